#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "environment/Environment.h"
#include "paging/BrickSource.h"
#include "plugin/Plugin.h"
#include "scene/Clipping.h"
#include "scene/FigureOverlays.h"
#include "scene/SliceGeometry.h"
#include "scene/VolumePrograms.h"
#include "scene/TransferFunction.h"
#include "scene/VolumeTexels.h"
#include "voxels/Selection.h"

// One frame of the scene: the drawing area in pixels, and the plug-ins that
// draw over the volumes (each left out when null), called with identity
// matrices loaded in the frame's viewport.
struct SceneFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Interactor* ring = nullptr;  // the active trackball: its Draw shows its ring
    Renderer* arrow = nullptr;   // the renderer plug-in: its Render draws the arrow
    // The outlines are left out without frameOverlays; the scale bar, the
    // axes and the measure are drawn over the plug-ins.
    FigureOverlays figure;
};

// The host's own picture of an Environment's volumes with their matrices,
// drawn with an OpenGL context current (GLEW initialised): the data volume
// as a volume rendering of w through the transfer function, shaded by the
// stored gradient against a light that moves with the camera (composited,
// or cut at the nearest iso surface found by bisection between samples, by
// a ray per pixel through the 3D textures, which starts at a fixed offset
// per pixel, samples w in 16 bits, leaps over the bricks and cells where
// nothing can show and stops once opaque; kept to the maximum by
// axis-aligned slices over the bricks that can show), the selection tinted orange in its own placement, the
// selection's occupied box outlined where it lies in the data volume
// (dashed) and where it is shown now (solid), then the frame's plug-ins.
// Who hosts the plug-ins is not the scene's business: it draws whatever
// Environment and plug-ins it is given.
class PagedVolume;
class PagedSelection;
struct DrawingMode;

class SceneRenderer {
public:
    explicit SceneRenderer(Environment& environment);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Rebuilds both textures from the current volumes; call after a volume
    // changed. Throws std::runtime_error naming the limit when OpenGL cannot
    // hold a volume as a 3D texture, OutOfMemory before building textures
    // that do not fit in memory.
    void upload();
    // Rebuilds only the selection's texture: call after only the selection changed.
    void uploadSelection();

    // From now on the composite of the data volume is drawn through a cache
    // of source's bricks, each at the level its size on the screen asks for,
    // within cacheBytes of resident memory (0: half of what the process can
    // get). The current data volume stands in for the source: a coarse
    // level of it over the same box, which the plug-ins see and the slice
    // modes draw. Rebuilds the textures (upload). Throws what PagedVolume's
    // constructor throws.
    void setPagedSource(std::shared_ptr<const paging::BrickSource> source, std::uint64_t cacheBytes);
    // Whether the last frame drew every brick at its level: always without
    // a paged source.
    bool complete() const;
    // Lets in the bricks the last frame waits for until all are resident or
    // the deadline passes; the next frame draws them.
    void loadBricks(std::chrono::steady_clock::time_point deadline);
    // The rule the current selection was made by, in the paged source's
    // level-0 voxels (the stand-in's selection follows it at the stand-in's
    // level): from now on the selection is drawn through the cache, each
    // page at the level the data is drawn at there, and the frames ask for
    // the bricks it may select even where the data cannot show. Needs a
    // paged source (setPagedSource).
    void setPagedSelection(const SelectionRule& rule);

    // How w becomes colour and opacity from the next frame on; no 3D
    // texture is rebuilt. Throws std::invalid_argument for an unknown colour map.
    void setTransferFunction(const TransferFunction& transfer);
    const TransferFunction& transferFunction() const { return transfer_; }

    // What of the data volume is drawn from the next frame on, in its voxels
    // (a paged source's level-0 voxels): rays start and end where the clip
    // box and planes let them and shade a cut face where the data there
    // shows, slices leave out what is clipped away.
    void setClipping(const Clipping& clipping) { clipping_ = clipping; }
    const Clipping& clipping() const { return clipping_; }

    // While a drag goes on, frames are drawn at half the resolution: the
    // bricks' first reduced level, every second slice or ray sample.
    void setInteracting(bool interacting) { interacting_ = interacting; }

    // Draws one frame into its width x height viewport.
    void draw(const SceneFrame& frame);

private:
    struct VolumeTexture {
        unsigned int name = 0;
        std::uint32_t width = 0, height = 0, depth = 0;
        int channels = 4;
        float voxelsPerTexel = 1.0f;  // along each axis
    };

    void deleteTextures();
    void uploadTexture(VolumeTexture& texture, const TexelBlock& texels);
    void allocateTexture(VolumeTexture& texture, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                         int channels);
    void fillTexture(const VolumeTexture& texture, const TexelBlock& texels);
    void uploadMask();
    struct GridTexture {
        CellGrid grid;
        unsigned int name = 0;
    };
    void uploadGrid(GridTexture& texture);
    const VolumeTexture& dataTexture();
    const VolumeTexture& valueTexture();
    bool wideValuesFor(const DrawingMode& mode) const;
    void updateTable(float spacingRatio);
    // A rectangle of the viewport in pixels, from its lower left corner.
    struct PixelRect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    static PixelRect pixelsCovered(const Matrix& voxelToClip, const VoxelBox& box, int width, int height);
    PixelRect wholeViewport() const;
    void drawViewportQuad(const PixelRect& rect) const;

    void drawData(const Matrix& voxelToEye);
    void drawPaged(const Matrix& standInToEye);
    void drawPagedSelection(const Matrix& standInToEye);
    Matrix pagedVoxelToEye(const Matrix& standInToEye) const;
    void setPagedRayUniforms(unsigned int program, const Matrix& voxelToEye);
    int hiddenUpToFor(const DrawingMode& mode) const;
    void drawRays(unsigned int program, const Matrix& voxelToEye, const VoxelBox& volume, float stepLength,
                  int hiddenUpTo);
    const VoxelBox& updateShownBricks(const CellGrid& bricks, int hiddenUpTo, const VoxelBox& volume);
    static void setGridUniforms(unsigned int program, const char* toGrid, const char* cellVoxels, const CellGrid& grid);
    void drawMaximum(const SliceStack& stack, const VoxelBox& box, const BrickVisible& visible);
    void drawSelection(const Matrix& voxelToEye);
    void drawOutlines();
    void setDataUniforms(unsigned int program, const VolumeTexture& texture, const Matrix& voxelToEye);

    Environment& environment_;
    // The drawing area of the frame being drawn.
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::unique_ptr<VolumePrograms> programs_;
    ValueScale scale_;
    // Where samples can show: per brick with its neighbours (for slices and
    // the reduced level), and, for rays at full detail, per brick and per
    // cell of 4 voxels, each with the voxel around it; and, for the grid and
    // hidden values rays last used, the box of the bricks that show and how
    // far each brick is from one that does.
    GridTexture neighbourBricks_;
    CellGrid rimBricks_;
    GridTexture cells_;
    const CellGrid* shownOf_ = nullptr;
    int shownHiddenUpTo_ = 0;
    VoxelBox shownBox_;
    GridTexture brickDistances_;
    // One texel per voxel, and one per 2 x 2 x 2 voxels, made on the first drag.
    VolumeTexture data_;
    VolumeTexture reducedData_;
    // w alone in 16 bits, at the same two resolutions, each made on first use.
    VolumeTexture values_;
    VolumeTexture reducedValues_;
    // The selection's mask over the bricks that hold selected voxels.
    VolumeTexture mask_;
    VoxelBox maskBox_;
    bool selectionOverData_ = false;
    // The transfer table: colour and opacity at 256 values of w on the scale,
    // the opacity made to stand for the distance between samples it was built for.
    unsigned int table_ = 0;
    bool tableCurrent_ = false;
    float tableRatio_ = 0.0f;
    // The largest table entry below which everything is transparent; -1 when none is.
    int transparentUpTo_ = -1;
    unsigned int maxima_ = 0;
    TransferFunction transfer_;
    Clipping clipping_;
    bool interacting_ = false;
    // The source the composite is drawn from, when the data volume stands in for one.
    std::unique_ptr<PagedVolume> paged_;
    // The rule of the selection drawn through the cache, when it has one.
    std::unique_ptr<PagedSelection> pagedSelection_;
};

// Background of every picture, as 8-bit RGB.
constexpr unsigned char kBackground[3] = {28, 30, 38};
