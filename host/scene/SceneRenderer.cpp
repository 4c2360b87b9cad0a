#include "scene/SceneRenderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gl/ContextLimits.h"
#include "scene/ColorMaps.h"
#include "scene/DrawingModes.h"
#include "scene/PagedSelection.h"
#include "scene/PagedVolume.h"
#include "volume/MemoryBudget.h"
#include "volume/Volume.h"

namespace {

// The light's direction in eye space: from the upper right of the viewer,
// so that it turns with the camera and faces seen head-on stay lit.
const Vector kLight = Vector(0.4, 0.5, 0.75).normalized();

// The tint of selected voxels, and their least opacity per voxel so that a
// selection of faint values still shows.
const Vector kSelectionTint(1.0, 0.55, 0.15);
constexpr float kSelectionLeastAlpha = 0.06f;
// The opacity per voxel of a selection drawn without data of its size beneath it.
constexpr float kSelectionAloneAlpha = 0.45f;

constexpr int kTableEntries = 256;

// An iso surface takes its colour from the upper part of the colour map,
// from this far along it up, so that a surface of any level is bright
// enough to show its shading (the low end of most maps is near black).
constexpr float kSurfaceColourFloor = 0.4f;

// An opacity ramp over fewer entries of the table than this is sharp: rays
// sample it through w in 16 bits.
constexpr float kSharpRampEntries = 64.0f;

// The opacity at which a ray stops: what lies behind could change its pixel
// by 1 % at most (2.5 levels of 8 bits against white), and the last 1 % of a
// ray through faint matter costs as many samples as the first 99.
constexpr float kStopAlpha = 0.99f;

// The paged program drawing in a mode.
VolumeProgram pagedProgramFor(RenderMode mode) {
    switch (mode) {
    case RenderMode::Composite: return VolumeProgram::PagedComposite;
    case RenderMode::MaximumIntensity: return VolumeProgram::PagedMaximum;
    case RenderMode::Isosurface: break;
    }
    return VolumeProgram::PagedSurface;
}

// The box of the cells whose peak is above hiddenUpTo, within the volume's box.
VoxelBox visibleBox(const CellGrid& grid, int hiddenUpTo, const VoxelBox& volume) {
    std::uint32_t low[3] = {grid.cells[0], grid.cells[1], grid.cells[2]}, high[3] = {0, 0, 0};
    for (std::uint32_t z = 0; z < grid.cells[2]; ++z)
        for (std::uint32_t y = 0; y < grid.cells[1]; ++y)
            for (std::uint32_t x = 0; x < grid.cells[0]; ++x) {
                if (int(grid.at(x, y, z)) <= hiddenUpTo) continue;
                const std::uint32_t at[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], at[a]);
                    high[a] = std::max(high[a], at[a] + 1);
                }
            }
    VoxelBox box;
    for (int a = 0; a < 3; ++a) {
        if (high[a] <= low[a]) return VoxelBox();
        box.origin[a] = low[a] * grid.cellVoxels;
        box.size[a] = std::min(high[a] * grid.cellVoxels, volume.size[a]) - box.origin[a];
    }
    return box;
}

// The scale from voxel coordinates to the texture coordinates of a grid's texture.
Vector voxelToGrid(const CellGrid& grid) {
    const double voxels = grid.cellVoxels;
    return Vector(1.0 / (voxels * grid.cells[0]), 1.0 / (voxels * grid.cells[1]), 1.0 / (voxels * grid.cells[2]));
}

// The matrix that turns gradients in voxel coordinates into eye
// coordinates: the inverse transpose of voxelToEye's upper 3 x 3, by columns.
std::array<float, 9> gradientToEye(const Matrix& voxelToEye) {
    const Matrix inverse = voxelToEye.inverse();
    std::array<float, 9> columns{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) columns[3 * c + r] = inverse[4 * r + c];
    return columns;
}

// How far w lies along the ramp from low to high: 0 at or below low, 1 at
// or above high (a flat ramp is a step), NaN as 0.
float rampAt(float w, float low, float high) {
    if (!(w > low)) return 0.0f;
    if (!(w < high)) return 1.0f;
    return (w - low) / (high - low);
}

// Where along the colour map w falls: through the window, and for a surface
// into the map's upper part.
float colourPosition(const TransferFunction& transfer, float w) {
    const float t = rampAt(w, transfer.windowLow, transfer.windowHigh);
    if (transfer.mode != RenderMode::Isosurface) return t;
    return kSurfaceColourFloor + (1.0f - kSurfaceColourFloor) * t;
}

template <typename Cell>
std::uint64_t texelBytes(const Volume<Cell>& volume) {
    return std::uint64_t(volume.width()) * volume.height() * volume.depth() * 4;
}

template <typename Cell>
VoxelBox wholeVolume(const Volume<Cell>& volume) {
    VoxelBox box;
    box.size[0] = volume.width();
    box.size[1] = volume.height();
    box.size[2] = volume.depth();
    return box;
}

std::string glErrorCode(GLenum error) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", unsigned(error));
    return text;
}

void boxEdges(const BoundingBox& box) {
    static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                      {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    glBegin(GL_LINES);
    for (const auto& edge : kEdges)
        for (int end : edge) {
            const Vector p = box.corner(end);
            glVertex3f(p.x, p.y, p.z);
        }
    glEnd();
}

// The box around the voxels of a volume: voxel i spans [i, i + 1).
template <typename Cell>
BoundingBox voxelBounds(const Volume<Cell>& volume) {
    return {Vector(0, 0, 0), Vector(volume.width(), volume.height(), volume.depth())};
}

BoundingBox occupiedVoxels(const SelectionVolume& selection) {
    const BoundingBox box = selection.occupiedBox();
    return {box.min, box.max + Vector(1, 1, 1)};
}

// Binds the 3D texture name, made first when it is 0, filtered by filter
// and clamped to its edges.
void bind3DTexture(unsigned int& name, GLenum filter) {
    if (!name) glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_3D, name);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
}

// How a texel of that many bytes is held: RGBA8 (the gradient and w), R16
// (w alone) or R8 (the mask).
struct TexelFormat {
    GLint internal;
    GLenum layout;
    GLenum type;
};

TexelFormat texelFormatOf(int channels) {
    if (channels == 4) return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    if (channels == 2) return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
}

// A volume without voxels has no texture.
template <typename Cell>
void require3DTextureFor(const Volume<Cell>& volume) {
    if (texelBytes(volume) > 0) require3DTexture(volume.width(), volume.height(), volume.depth());
}

// What OpenGL cannot hold is refused first, whatever the memory. Each texture
// is built in memory, then copied by the driver, which keeps its copy: the
// driver's copies of the data at full and half resolution and of a mask over
// at most the whole selection, and the largest one built.
void requireTextureRoom(const DataVolume& data, const SelectionVolume& selection) {
    require3DTextureFor(data);
    require3DTextureFor(selection);
    const std::uint64_t dataBytes = texelBytes(data), maskBytes = texelBytes(selection) / 4;
    brickvis::requireMemory(2 * dataBytes + dataBytes / 8 + maskBytes,
                  "drawing " + brickvis::describeVoxels(data.width(), data.height(), data.depth()));
}

// The 16-bit values of a level beside the textures already held: the
// driver's copy and the one built, two bytes a texel each.
void requireValueRoom(const DataVolume& data, int level) {
    const std::uint64_t bytes = texelBytes(data) >> (3 * level);
    brickvis::requireMemory(bytes, "drawing the values of " +
                                       brickvis::describeVoxels(data.width(), data.height(), data.depth()) +
                                       " in 16 bits");
}

// A new mask beside the textures already held: the driver's copy and the one built.
void requireMaskRoom(const SelectionVolume& selection) {
    require3DTextureFor(selection);
    const std::uint64_t maskBytes = texelBytes(selection) / 4;
    brickvis::requireMemory(2 * maskBytes,
                  "drawing the selection of " +
                      brickvis::describeVoxels(selection.width(), selection.height(), selection.depth()));
}

}  // namespace

// The pixels of a width x height viewport that the box (voxel coordinates)
// can cover through voxelToClip; the whole viewport when a corner of the box
// lies behind the eye.
SceneRenderer::PixelRect SceneRenderer::pixelsCovered(const Matrix& voxelToClip, const VoxelBox& box, int width,
                                                      int height) {
    float low[2] = {1.0f, 1.0f}, high[2] = {-1.0f, -1.0f};
    for (int corner = 0; corner < 8; ++corner) {
        float p[3];
        for (int a = 0; a < 3; ++a) p[a] = float(box.origin[a] + ((corner >> a) & 1) * box.size[a]);
        const float* m = voxelToClip.data();
        const float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        if (!(w > 0.0f)) return {0, 0, width, height};
        for (int a = 0; a < 2; ++a) {
            const float ndc = (m[a] * p[0] + m[4 + a] * p[1] + m[8 + a] * p[2] + m[12 + a]) / w;
            low[a] = std::min(low[a], ndc);
            high[a] = std::max(high[a], ndc);
        }
    }
    const auto pixel = [](float ndc, int size) { return std::clamp(int(std::floor((ndc + 1.0f) * 0.5f * size)), 0, size); };
    const int x0 = pixel(low[0], width), x1 = std::min(width, pixel(high[0], width) + 1);
    const int y0 = pixel(low[1], height), y1 = std::min(height, pixel(high[1], height) + 1);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

SceneRenderer::SceneRenderer(Environment& environment)
    : environment_(environment), programs_(std::make_unique<VolumePrograms>()) {
    glGenTextures(1, &table_);
    glGenTextures(1, &maxima_);
    try {
        upload();
    } catch (...) {
        deleteTextures();
        throw;
    }
}

SceneRenderer::~SceneRenderer() { deleteTextures(); }

void SceneRenderer::deleteTextures() {
    for (unsigned int* name : {&data_.name, &reducedData_.name, &values_.name, &reducedValues_.name, &mask_.name,
                               &table_, &maxima_,
                               &neighbourBricks_.name, &cells_.name, &brickDistances_.name})
        if (*name) glDeleteTextures(1, name);
}

void SceneRenderer::upload() {
    const DataVolume& data = environment_.currentDataVolume();
    requireTextureRoom(data, environment_.currentSelectionVolume());
    scale_ = paged_ ? paged_->valueScale() : valueScaleOf(data);
    // The texels are built on the other cores while this thread has the
    // driver allocate (and clear) the texture and works out the peaks.
    std::future<TexelBlock> texels = std::async(std::launch::async, [&] { return dataTexels(data, scale_, 0); });
    allocateTexture(data_, data.width(), data.height(), data.depth(), 4);
    neighbourBricks_.grid = brickPeaks(data, scale_);
    const TexelBlock levelZero = texels.get();
    // The cells' peaks are worked out on the other cores while the driver copies the texels.
    std::future<CellGrid> cells = std::async(std::launch::async, [&] { return cellPeaks(levelZero); });
    fillTexture(data_, levelZero);
    cells_.grid = cells.get();
    rimBricks_ = coarserPeaks(cells_.grid);
    for (GridTexture* grid : {&neighbourBricks_, &cells_}) uploadGrid(*grid);
    shownOf_ = nullptr;
    // The half resolution follows on the first drag.
    reducedData_.width = reducedData_.height = reducedData_.depth = 0;
    // The 16-bit values follow when a frame first needs them.
    values_.width = values_.height = values_.depth = 0;
    reducedValues_.width = reducedValues_.height = reducedValues_.depth = 0;
    tableCurrent_ = false;
    uploadMask();
}

// A grid of peaks as a texture of one byte per cell, for rays to leap over hidden cells.
void SceneRenderer::uploadGrid(GridTexture& texture) {
    const CellGrid& grid = texture.grid;
    bind3DTexture(texture.name, GL_NEAREST);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, GLsizei(grid.cells[0]), GLsizei(grid.cells[1]), GLsizei(grid.cells[2]), 0,
                 GL_RED, GL_UNSIGNED_BYTE, grid.values.data());
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_3D, 0);
}

void SceneRenderer::uploadSelection() {
    requireMaskRoom(environment_.currentSelectionVolume());
    uploadMask();
}

void SceneRenderer::uploadMask() {
    const DataVolume& data = environment_.currentDataVolume();
    const SelectionVolume& selection = environment_.currentSelectionVolume();
    selectionOverData_ = data.hasDimensions(selection.width(), selection.height(), selection.depth());
    maskBox_ = selectedBricks(selection);
    if (!maskBox_.empty()) return uploadTexture(mask_, selectionMask(selection, maskBox_));
    // Nothing selected: no mask at all.
    if (mask_.name) glDeleteTextures(1, &mask_.name);
    mask_.name = 0;
}

void SceneRenderer::setTransferFunction(const TransferFunction& transfer) {
    if (!isColormap(transfer.colormap)) throw std::invalid_argument("unknown colour map '" + transfer.colormap + "'");
    transfer_ = transfer;
    tableCurrent_ = false;
}

void SceneRenderer::uploadTexture(VolumeTexture& texture, const TexelBlock& texels) {
    allocateTexture(texture, texels.width, texels.height, texels.depth, texels.channels);
    fillTexture(texture, texels);
}

void SceneRenderer::allocateTexture(VolumeTexture& texture, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t depth, int channels) {
    texture.width = width;
    texture.height = height;
    texture.depth = depth;
    texture.channels = channels;
    if (std::uint64_t(width) * height * depth == 0) return;
    bind3DTexture(texture.name, GL_LINEAR);
    // Errors of earlier calls are not this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    const TexelFormat format = texelFormatOf(channels);
    glTexImage3D(GL_TEXTURE_3D, 0, format.internal, GLsizei(width), GLsizei(height), GLsizei(depth), 0, format.layout,
                 format.type, nullptr);
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_3D, 0);
    // Without its texture the volume would not be drawn at all.
    if (error != GL_NO_ERROR)
        throw std::runtime_error("cannot draw " + brickvis::describeVoxels(width, height, depth) +
                                 ": OpenGL refused their 3D texture (error " + glErrorCode(error) + ")");
}

void SceneRenderer::fillTexture(const VolumeTexture& texture, const TexelBlock& texels) {
    if (texels.count() == 0) return;
    glBindTexture(GL_TEXTURE_3D, texture.name);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const TexelFormat format = texelFormatOf(texels.channels);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, GLsizei(texels.width), GLsizei(texels.height), GLsizei(texels.depth),
                    format.layout, format.type, texels.bytes.get());
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_3D, 0);
}

// The texture a frame draws the data with: half the resolution during a drag.
const SceneRenderer::VolumeTexture& SceneRenderer::dataTexture() {
    if (!interacting_) return data_;
    if (reducedData_.width == 0) {
        uploadTexture(reducedData_, dataTexels(environment_.currentDataVolume(), scale_, 1));
        reducedData_.voxelsPerTexel = 2.0f;
    }
    return reducedData_;
}

// The 16-bit values beside the data texture of the frame, made on first use.
const SceneRenderer::VolumeTexture& SceneRenderer::valueTexture() {
    VolumeTexture& values = interacting_ ? reducedValues_ : values_;
    if (values.width == 0) {
        const int level = interacting_ ? 1 : 0;
        const DataVolume& data = environment_.currentDataVolume();
        requireValueRoom(data, level);
        uploadTexture(values, valueTexels(data, scale_, level));
        values.voxelsPerTexel = float(1 << level);
    }
    return values;
}

// Rays sample w in 16 bits where 8 would show as steps: on an iso surface,
// whose place along the ray is found between samples, and through an
// opacity ramp that rises over fewer than kSharpRampEntries of the 256
// steps, where each step of w is a visible step of opacity (bands).
bool SceneRenderer::wideValuesFor(const DrawingMode& mode) const {
    if (mode.hides == ModeHides::BelowIsoLevel) return true;
    return (scale_.unit(transfer_.opacityHigh) - scale_.unit(transfer_.opacityLow)) * 255.0f < kSharpRampEntries;
}

// The table for slices spacingRatio voxels apart; rebuilt only when that or
// the transfer function changed.
void SceneRenderer::updateTable(float spacingRatio) {
    if (tableCurrent_ && spacingRatio == tableRatio_) return;
    std::vector<float> rgba(kTableEntries * 4);
    transparentUpTo_ = -1;
    bool allTransparent = true;
    for (int i = 0; i < kTableEntries; ++i) {
        const float w = scale_.valueAt(float(i) / (kTableEntries - 1));
        const Vector colour = colormapColour(transfer_.colormap, colourPosition(transfer_, w));
        const float alpha = rampAt(w, transfer_.opacityLow, transfer_.opacityHigh);
        allTransparent = allTransparent && alpha == 0.0f;
        if (allTransparent) transparentUpTo_ = i;
        rgba[i * 4 + 0] = colour.x;
        rgba[i * 4 + 1] = colour.y;
        rgba[i * 4 + 2] = colour.z;
        rgba[i * 4 + 3] = alphaForSpacing(alpha, spacingRatio);
    }
    bindTexture(TextureUnit::Table, GL_TEXTURE_1D, table_);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, kTableEntries, 0, GL_RGBA, GL_FLOAT, rgba.data());
    tableCurrent_ = true;
    tableRatio_ = spacingRatio;
}

void SceneRenderer::setDataUniforms(unsigned int program, const VolumeTexture& texture, const Matrix& voxelToEye) {
    setUniformMatrix(program, "gradientToEye", gradientToEye(voxelToEye).data(), 3);
    const float span = texture.voxelsPerTexel;
    setUniform(program, "voxelToTexture", 1.0f / (texture.width * span), 1.0f / (texture.height * span),
               1.0f / (texture.depth * span));
    setUniform(program, "light", kLight.x, kLight.y, kLight.z);
}

void SceneRenderer::setPagedSource(std::shared_ptr<const paging::BrickSource> source, std::uint64_t cacheBytes) {
    paged_ = std::make_unique<PagedVolume>(std::move(source), cacheBytes);
    upload();
}

bool SceneRenderer::complete() const { return !paged_ || paged_->complete(); }

void SceneRenderer::loadBricks(std::chrono::steady_clock::time_point deadline) {
    if (paged_) paged_->loadRequested(deadline);
}

void SceneRenderer::setPagedSelection(const SelectionRule& rule) {
    pagedSelection_ = std::make_unique<PagedSelection>(rule, paged_->source());
}

// The matrix from the paged source's level-0 voxels to the eye, for a
// volume the stand-in's size placed by standInToEye.
Matrix SceneRenderer::pagedVoxelToEye(const Matrix& standInToEye) const {
    const DataVolume& standIn = environment_.currentDataVolume();
    const std::uint32_t dims[3] = {standIn.width(), standIn.height(), standIn.depth()};
    return standInToEye * pagedToStandIn(paged_->source(), dims);
}

// What every paged program's rays take: the atlas, the table, the camera,
// the light and the values' scale, a step of one level-0 voxel, and every
// sample of the longest ray at the finest level drawn with a look-up for
// each page it can cross.
void SceneRenderer::setPagedRayUniforms(unsigned int program, const Matrix& voxelToEye) {
    paged_->bind(program);
    bindTexture(TextureUnit::Table, GL_TEXTURE_1D, table_);
    const Matrix voxelToClip = environment_.projection() * voxelToEye;
    setUniformMatrix(program, "clipToVoxel", voxelToClip.inverse().data(), 4);
    setUniformMatrix(program, "gradientToEye", gradientToEye(voxelToEye).data(), 3);
    setUniform(program, "light", kLight.x, kLight.y, kLight.z);
    setUniform(program, "viewportSize", float(width_), float(height_));
    const ValueScale samples = paged_->sampleScale();
    setUniform(program, "valueLow", samples.low);
    setUniform(program, "valueSpan", samples.high - samples.low);
    setUniform(program, "stepLength", 1.0f);
    setUniform(program, "stopAlpha", kStopAlpha);
    const paging::Extent& extent = paged_->source().layout().extent();
    const double voxel = std::ldexp(1.0, paged_->finestLevel());
    const double diagonal =
        std::sqrt(double(extent[0]) * extent[0] + double(extent[1]) * extent[1] + double(extent[2]) * extent[2]);
    const double brickEdge = paged_->source().layout().brickEdge();
    setUniform(program, "maxSteps", int(std::ceil(diagonal / voxel) + 3.0 * std::ceil(diagonal / (brickEdge * voxel))) + 8);
}

// The paged source's bricks in the frame's mode, one ray per pixel that
// the volume covers, in the source's level-0 voxels.
void SceneRenderer::drawPaged(const Matrix& standInToEye) {
    const DataVolume& standIn = environment_.currentDataVolume();
    const std::uint32_t dims[3] = {standIn.width(), standIn.height(), standIn.depth()};
    const Matrix voxelToEye = pagedVoxelToEye(standInToEye);
    const Matrix projection = environment_.projection();
    // The table stands for one voxel; each sample's opacity is made to stand
    // for its level's spacing in the shader.
    updateTable(1.0f);
    const DrawingMode& mode = drawingMode(transfer_.mode);
    const int hiddenUpTo = hiddenUpToFor(mode);
    const PagedVolume& paged = *paged_;
    const auto hidden = [&paged, hiddenUpTo](const paging::ValueRange& range) {
        return paged.unitOfSample(range.high) * 255.0f <= float(hiddenUpTo);
    };
    const Clipping& clipping = clipping_;
    const auto clipped = [&clipping](const std::array<std::array<double, 3>, 2>& region) {
        return clipsAway(clipping, region);
    };
    decltype(paging::SelectionOptions::selected) selected;
    if (pagedSelection_)
        selected = [this](const paging::ValueRange& range, const std::array<std::array<double, 3>, 2>& region) {
            return pagedSelection_->mayHold(range, region);
        };
    if (!paged_->prepareFrame(projection, voxelToEye, width_, height_, interacting_, hidden, clipped, selected)) return;

    const paging::Extent& extent = paged_->source().layout().extent();
    const unsigned int program = programs_->use(pagedProgramFor(transfer_.mode));
    setUniform(program, "hiddenEntries", float(hiddenUpTo));
    setUniform(program, "isoLevel", scale_.unit(transfer_.isoLevel));
    setPagedRayUniforms(program, voxelToEye);
    setUniform(program, "boxLow", 0.0f, 0.0f, 0.0f);
    setUniform(program, "boxHigh", float(extent[0]), float(extent[1]), float(extent[2]));
    setClipUniforms(program, clipping_, {float(extent[0]), float(extent[1]), float(extent[2])});
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    VoxelBox standInBox;
    for (int a = 0; a < 3; ++a) standInBox.size[a] = dims[a];
    drawViewportQuad(pixelsCovered(projection * standInToEye, standInBox, int(width_), int(height_)));
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// The selection in its own placement through the frame's pages: a ray per
// pixel over the region its rule can select, sampling the data where the
// selection lies in it, as the dense selection samples the data texture;
// drawn whole, as that one is, whatever the clipping.
void SceneRenderer::drawPagedSelection(const Matrix& standInToEye) {
    const PagedSelection& selection = *pagedSelection_;
    if (selection.empty()) return;
    const Matrix voxelToEye = pagedVoxelToEye(standInToEye);
    const paging::Extent& extent = paged_->source().layout().extent();
    const unsigned int program = programs_->use(VolumeProgram::PagedSelection);
    setPagedRayUniforms(program, voxelToEye);
    selection.setUniforms(program);
    setUniform(program, "tint", kSelectionTint.x, kSelectionTint.y, kSelectionTint.z);
    setUniform(program, "leastAlpha", kSelectionLeastAlpha);
    const std::uint32_t dims[3] = {std::uint32_t(extent[0]), std::uint32_t(extent[1]), std::uint32_t(extent[2])};
    setUniform(program, "sliceAxis", sliceStackFor(voxelToEye, dims, 1.0f).axis);
    const std::array<std::array<float, 3>, 2>& region = selection.region();
    setUniform(program, "boxLow", region[0][0], region[0][1], region[0][2]);
    setUniform(program, "boxHigh", region[1][0], region[1][1], region[1][2]);
    setClipUniforms(program, Clipping(), {float(extent[0]), float(extent[1]), float(extent[2])});
    VoxelBox covered;
    for (std::size_t a = 0; a < 3; ++a) {
        covered.origin[a] = std::uint32_t(std::floor(region[0][a]));
        covered.size[a] = std::uint32_t(std::ceil(region[1][a])) - covered.origin[a];
    }
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    drawViewportQuad(pixelsCovered(environment_.projection() * voxelToEye, covered, int(width_), int(height_)));
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// A brick shows when a sample in it can reach the iso level, or a value
// whose opacity is above 0: the largest table entry that cannot.
int SceneRenderer::hiddenUpToFor(const DrawingMode& mode) const {
    return mode.hides == ModeHides::BelowIsoLevel ? int(std::ceil(scale_.unit(transfer_.isoLevel) * 255.0f)) - 1
                                                  : transparentUpTo_;
}

void SceneRenderer::drawData(const Matrix& voxelToEye) {
    if (paged_) return drawPaged(voxelToEye);
    const DataVolume& data = environment_.currentDataVolume();
    const VolumeTexture& texture = dataTexture();
    if (!texture.name || texture.width == 0 || texture.height == 0 || texture.depth == 0) return;
    // Made on first use before any texture is bound for the frame.
    const DrawingMode& mode = drawingMode(transfer_.mode);
    const bool wide = mode.drawing == ModeDrawing::Rays && wideValuesFor(mode);
    const unsigned int values = wide ? valueTexture().name : 0;
    const std::uint32_t dims[3] = {data.width(), data.height(), data.depth()};
    // While a drag goes on, every second slice or sample.
    const float spacing = interacting_ ? 2.0f : 1.0f;
    const SliceStack stack = sliceStackFor(voxelToEye, dims, spacing);
    // Samples lie spacing voxels apart along a ray; where they blend over
    // each other, their opacity stands for that distance.
    updateTable(mode.opacityFollowsSpacing ? spacing : 1.0f);
    const float isoUnit = scale_.unit(transfer_.isoLevel);
    const int hiddenUpTo = hiddenUpToFor(mode);
    const BrickVisible visible = [&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
        return int(neighbourBricks_.grid.at(bx, by, bz)) > hiddenUpTo;
    };

    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(voxelToEye.data());
    bindTexture(TextureUnit::Data, GL_TEXTURE_3D, texture.name);
    bindTexture(TextureUnit::Values, GL_TEXTURE_3D, values);
    bindTexture(TextureUnit::Table, GL_TEXTURE_1D, table_);
    const bool wideComposite = wide && mode.program == VolumeProgram::Composite;
    const unsigned int name = programs_->use(wideComposite ? VolumeProgram::CompositeWide : mode.program);
    setDataUniforms(name, texture, voxelToEye);
    setUniform(name, "isoLevel", isoUnit);
    setClipUniforms(name, clipping_, {float(dims[0]), float(dims[1]), float(dims[2])});
    const VoxelBox box = wholeVolume(data);
    // Nothing of the volume is left to draw: the background stays.
    if (clippedBox(box, clipping_).empty()) return;
    switch (mode.drawing) {
        case ModeDrawing::Rays:
            // Rays sample w in 16 bits, the peaks hold it rounded to 8: a
            // cell is hidden only when its peak is one entry below what can show.
            return drawRays(name, voxelToEye, box, spacing, hiddenUpTo - 1);
        case ModeDrawing::MaximumSlices:
            return drawMaximum(stack, clippedBox(box, clipping_), visible);
    }
}

// One ray per pixel that the box of visible cells covers, one sample every
// stepLength voxels along it; the background stays where nothing is left
// to show through. While a drag goes on, the samples of the reduced level
// blend more voxels than the cells' peaks hold: the rays leap over bricks
// by their peaks alone.
void SceneRenderer::drawRays(unsigned int program, const Matrix& voxelToEye, const VoxelBox& volume, float stepLength,
                             int hiddenUpTo) {
    const CellGrid& bricks = interacting_ ? neighbourBricks_.grid : rimBricks_;
    const GridTexture& cells = interacting_ ? neighbourBricks_ : cells_;
    const VoxelBox& shown = updateShownBricks(bricks, hiddenUpTo, volume);
    // The rays cover what the clip box keeps of the bricks that show; they
    // enter through the bricks' box, so that a clip face inside it is a cut.
    const VoxelBox covered = clippedBox(shown, clipping_);
    if (covered.empty()) return;
    const Matrix voxelToClip = environment_.projection() * voxelToEye;
    const int width = int(width_), height = int(height_);
    setUniformMatrix(program, "clipToVoxel", voxelToClip.inverse().data(), 4);
    setUniform(program, "viewportSize", float(width), float(height));
    setUniform(program, "boxLow", float(shown.origin[0]), float(shown.origin[1]), float(shown.origin[2]));
    setUniform(program, "boxHigh", float(shown.origin[0] + shown.size[0]), float(shown.origin[1] + shown.size[1]),
               float(shown.origin[2] + shown.size[2]));
    setGridUniforms(program, "voxelToBricks", "brickVoxels", bricks);
    setGridUniforms(program, "voxelToCells", "cellVoxels", cells.grid);
    setUniform(program, "hiddenUpTo", (hiddenUpTo + 0.5f) / 255.0f);
    setUniform(program, "stepLength", stepLength);
    setUniform(program, "stopAlpha", kStopAlpha);
    // Every sample of the longest ray, and a leap for each cell it can cross.
    const float diagonal = std::sqrt(float(shown.size[0]) * shown.size[0] + float(shown.size[1]) * shown.size[1] +
                                     float(shown.size[2]) * shown.size[2]);
    setUniform(program, "maxSteps", int(std::ceil(diagonal / stepLength) + 3 * diagonal / cells.grid.cellVoxels) + 2);
    bindTexture(TextureUnit::BrickDistances, GL_TEXTURE_3D, brickDistances_.name);
    bindTexture(TextureUnit::Cells, GL_TEXTURE_3D, cells.name);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    drawViewportQuad(pixelsCovered(voxelToClip, covered, width, height));
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// The box of the bricks of the grid that show, and each brick's distance to
// the nearest of them; rebuilt only when the grid or what is hidden changed.
const VoxelBox& SceneRenderer::updateShownBricks(const CellGrid& bricks, int hiddenUpTo, const VoxelBox& volume) {
    if (shownOf_ == &bricks && shownHiddenUpTo_ == hiddenUpTo) return shownBox_;
    shownBox_ = visibleBox(bricks, hiddenUpTo, volume);
    if (!shownBox_.empty()) {
        brickDistances_.grid = hiddenDistances(bricks, hiddenUpTo);
        uploadGrid(brickDistances_);
    }
    shownOf_ = &bricks;
    shownHiddenUpTo_ = hiddenUpTo;
    return shownBox_;
}

void SceneRenderer::setGridUniforms(unsigned int program, const char* toGrid, const char* cellVoxels,
                                    const CellGrid& grid) {
    const Vector scale = voxelToGrid(grid);
    setUniform(program, toGrid, scale.x, scale.y, scale.z);
    setUniform(program, cellVoxels, float(grid.cellVoxels));
}

// The largest w along each pixel's ray is kept in the picture (alpha marks
// the pixels the volume covers), copied to a texture, then drawn through
// the table over the background.
void SceneRenderer::drawMaximum(const SliceStack& stack, const VoxelBox& box, const BrickVisible& visible) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlendEquation(GL_MAX);
    drawSliceQuads(stack, box, visible);
    glBlendEquation(GL_FUNC_ADD);
    bindTexture(TextureUnit::Maxima, GL_TEXTURE_2D, maxima_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, GLsizei(width_), GLsizei(height_), 0);
    glClearColor(kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    programs_->use(VolumeProgram::ShowMaximum);
    drawViewportQuad(wholeViewport());
}

SceneRenderer::PixelRect SceneRenderer::wholeViewport() const {
    return {0, 0, int(width_), int(height_)};
}

// A quad over the rectangle of the viewport at the nearest depth, in
// coordinates that run 0..1 across the viewport (those of the picture texture).
void SceneRenderer::drawViewportQuad(const PixelRect& rect) const {
    const float width = float(width_), height = float(height_);
    const float x0 = rect.x / width, x1 = (rect.x + rect.width) / width;
    const float y0 = rect.y / height, y1 = (rect.y + rect.height) / height;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 1);
    glVertex3f(x1, y0, 1);
    glVertex3f(x1, y1, 1);
    glVertex3f(x0, y1, 1);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// The selection in its own placement: its mask over the data's values and
// gradients when the two volumes are of one size, a flat tint otherwise.
void SceneRenderer::drawSelection(const Matrix& voxelToEye) {
    if (maskBox_.empty() || !mask_.name) return;
    const SelectionVolume& selection = environment_.currentSelectionVolume();
    const std::uint32_t dims[3] = {selection.width(), selection.height(), selection.depth()};
    const SliceStack stack = sliceStackFor(voxelToEye, dims, interacting_ ? 2.0f : 1.0f);
    updateTable(stack.spacingRatio);
    const VolumeTexture& texture = dataTexture();

    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(voxelToEye.data());
    bindTexture(TextureUnit::Data, GL_TEXTURE_3D, texture.name);
    bindTexture(TextureUnit::Mask, GL_TEXTURE_3D, mask_.name);
    bindTexture(TextureUnit::Table, GL_TEXTURE_1D, table_);
    const unsigned int name =
        programs_->use(selectionOverData_ && texture.name ? VolumeProgram::Selection : VolumeProgram::SelectionAlone);
    setDataUniforms(name, texture, voxelToEye);
    setUniform(name, "maskOrigin", float(maskBox_.origin[0]), float(maskBox_.origin[1]), float(maskBox_.origin[2]));
    setUniform(name, "voxelToMask", 1.0f / maskBox_.size[0], 1.0f / maskBox_.size[1], 1.0f / maskBox_.size[2]);
    setUniform(name, "tint", kSelectionTint.x, kSelectionTint.y, kSelectionTint.z);
    const float least = selectionOverData_ ? kSelectionLeastAlpha : kSelectionAloneAlpha;
    setUniform(name, "leastAlpha", alphaForSpacing(least, stack.spacingRatio));
    drawSliceQuads(stack, maskBox_, [](std::uint32_t, std::uint32_t, std::uint32_t) { return true; });
}

void SceneRenderer::drawOutlines() {
    Environment& env = environment_;
    const Matrix view = env.modelview();
    glMatrixMode(GL_MODELVIEW);
    glLineWidth(1.0f);
    glColor4f(0.6f, 0.65f, 0.75f, 0.5f);
    glLoadMatrixf((view * env.dataVolumeMatrix()).data());
    boxEdges(voxelBounds(env.currentDataVolume()));
    const SelectionVolume& selection = env.currentSelectionVolume();
    if (selection.occupiedBox().isEmpty()) return;
    const BoundingBox occupied = occupiedVoxels(selection);
    // Where the selection lies in the data volume.
    glLineWidth(2.0f);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(3, 0xAAAA);
    glColor4f(1.0f, 0.6f, 0.2f, 0.9f);
    boxEdges(occupied);
    glDisable(GL_LINE_STIPPLE);
    // Where it is shown now.
    glLoadMatrixf((view * env.selectionVolumeMatrix()).data());
    glColor4f(1.0f, 0.7f, 0.25f, 1.0f);
    boxEdges(occupied);
}

void SceneRenderer::draw(const SceneFrame& frame) {
    Environment& env = environment_;
    width_ = frame.width;
    height_ = frame.height;

    // Outside the saved state: the ring and the arrow are drawn into this
    // viewport too.
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glClearColor(kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    // Colour blends over what is behind; alpha stays opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(env.projection().data());
    const Matrix view = env.modelview();
    drawData(view * env.dataVolumeMatrix());
    if (pagedSelection_)
        drawPagedSelection(view * env.selectionVolumeMatrix());
    else if (!env.currentSelectionVolume().occupiedBox().isEmpty())
        drawSelection(view * env.selectionVolumeMatrix());
    VolumePrograms::release();
    if (frame.figure.frameOverlays) drawOutlines();
    glPopAttrib();

    // The plug-ins set up their own matrices on top of what is loaded.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (frame.ring) frame.ring->Draw();
    if (frame.arrow) frame.arrow->Render();
    drawFigureOverlays(env, frame.figure, width_, height_);
}
