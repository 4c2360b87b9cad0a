#pragma once

#include <cstdint>
#include <vector>

#include "plugins/HostSession.h"
#include "scene/TransferFunction.h"

using namespace brickvis;

// The host's own picture of a session, drawn with the session's OpenGL
// context current (GLEW initialised): the data volume as a volume rendering
// of w (axis-aligned 3D-texture slices blended back to front, shaded by the
// stored gradient), the selection tinted orange in its own placement, the
// selection's occupied box outlined where it lies in the data volume (dashed)
// and where it is shown now (solid), then the active trackball's ring and the
// renderer's arrow.
class SceneRenderer {
public:
    explicit SceneRenderer(HostSession& session);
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

    // How w becomes colour and opacity from the next frame on; no texture is rebuilt.
    void setTransferFunction(const TransferFunction& transfer);
    const TransferFunction& transferFunction() const { return transfer_; }

    // While a drag goes on, frames may be drawn at a reduced level of detail.
    void setInteracting(bool interacting) { interacting_ = interacting; }

    // Applies pending trackball motion, then draws one frame into the
    // session's width x height viewport.
    void draw(Trackball active);

private:
    struct VolumeTexture {
        unsigned int name = 0;
        std::uint32_t width = 0, height = 0, depth = 0;
    };

    void uploadTexture(VolumeTexture& texture, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                       const std::vector<unsigned char>& rgba);
    void drawSlices(const VolumeTexture& texture, const Matrix& voxelToEye);
    void drawOutlines();

    HostSession& session_;
    VolumeTexture data_;
    VolumeTexture selection_;
    TransferFunction transfer_;
    bool interacting_ = false;
};

// Background of every picture, as 8-bit RGB.
constexpr unsigned char kBackground[3] = {28, 30, 38};
