#include "scene/SceneRenderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "gl/ContextLimits.h"
#include "volume/MemoryBudget.h"

using namespace brickvis;

namespace {

// Light direction for the baked shading, in voxel space (towards the viewer,
// from the upper right).
const Vector kLight = Vector(0.4, 0.5, 0.75).normalized();

// Opacity of one slice for value w: the soft body stays see-through, the
// skin and the inner parts build up, the densest part is nearly opaque.
float sliceOpacity(float w) {
    if (!(w > 0.02f)) return 0.0f;
    return std::min(1.0f, 0.45f * w * w + 0.006f);
}

// v clamped to 0..1, with NaN taken as 0 (std::clamp passes NaN through).
float unitInterval(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// A cell without a finite gradient (NaN or infinite values around it) is
// shaded as one in a flat region.
float shade(const DataCell& cell) {
    const float facing = std::fabs(cell.x * kLight.x + cell.y * kLight.y + cell.z * kLight.z);
    return 0.5f + 0.5f * (std::isfinite(facing) ? unitInterval(facing) : 0.0f);
}

// Grey-blue for low values, warm white for high ones (NaN as low).
Vector valueColour(float w) {
    const float t = unitInterval(w);
    return Vector(0.45 + 0.55 * t, 0.55 + 0.43 * t, 0.75 + 0.15 * t);
}

unsigned char byte(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

void putTexel(std::vector<unsigned char>& rgba, std::size_t texel, const Vector& colour, float alpha) {
    rgba[texel * 4 + 0] = byte(colour.x);
    rgba[texel * 4 + 1] = byte(colour.y);
    rgba[texel * 4 + 2] = byte(colour.z);
    rgba[texel * 4 + 3] = byte(alpha);
}

// Visits every voxel inside the volume that lies in a stored (non-empty) brick.
template <typename Cell, typename Visit>
void forEachStoredVoxel(const Volume<Cell>& volume, Visit visit) {
    const Brick<Cell>* empty = &Brick<Cell>::emptyBrick();
    volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const Brick<Cell>& brick) {
        if (&brick == empty) return;
        forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            if (volume.contains(x, y, z)) visit(x, y, z, brick.cells[i]);
        });
    });
}

std::vector<unsigned char> dataTexels(const DataVolume& data) {
    std::vector<unsigned char> rgba(std::size_t(data.width()) * data.height() * data.depth() * 4, 0);
    forEachStoredVoxel(data, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z, const DataCell& cell) {
        const std::size_t texel = (std::size_t(z) * data.height() + y) * data.width() + x;
        putTexel(rgba, texel, valueColour(cell.w) * shade(cell), sliceOpacity(cell.w));
    });
    return rgba;
}

// Selected voxels in orange, with the structure of the data beneath them
// when both volumes have the same size.
std::vector<unsigned char> selectionTexels(const SelectionVolume& selection, const DataVolume& data) {
    const bool sameSize =
        data.width() == selection.width() && data.height() == selection.height() && data.depth() == selection.depth();
    std::vector<unsigned char> rgba(std::size_t(selection.width()) * selection.height() * selection.depth() * 4, 0);
    forEachStoredVoxel(selection, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z, float value) {
        if (value == 0.0f) return;
        const DataCell cell = sameSize ? data.brickAt(x, y, z)->cells[brickCellIndex(x, y, z)]
                                       : DataCell{0, 0, 1, 1};
        const std::size_t texel = (std::size_t(z) * selection.height() + y) * selection.width() + x;
        putTexel(rgba, texel, Vector(1.0, 0.55, 0.15) * shade(cell), std::max(0.06f, sliceOpacity(cell.w)));
    });
    return rgba;
}

template <typename Cell>
std::uint64_t texelBytes(const Volume<Cell>& volume) {
    return std::uint64_t(volume.width()) * volume.height() * volume.depth() * 4;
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

// A volume without voxels has no texture.
template <typename Cell>
void require3DTextureFor(const Volume<Cell>& volume) {
    if (texelBytes(volume) > 0) require3DTexture(volume.width(), volume.height(), volume.depth());
}

// What OpenGL cannot hold is refused first, whatever the memory. Each texture
// is built in memory, then copied by the driver, which keeps its copy: both
// copies held by the driver and the larger of the two built ones.
void requireTextureRoom(const DataVolume& data, const SelectionVolume& selection) {
    require3DTextureFor(data);
    require3DTextureFor(selection);
    const std::uint64_t dataBytes = texelBytes(data), selectionBytes = texelBytes(selection);
    requireMemory(dataBytes + selectionBytes + std::max(dataBytes, selectionBytes),
                  "drawing " + sizeText(data.width(), data.height(), data.depth()) + " voxels");
}

}  // namespace

SceneRenderer::SceneRenderer(HostSession& session) : session_(session) { upload(); }

SceneRenderer::~SceneRenderer() {
    for (VolumeTexture* texture : {&data_, &selection_})
        if (texture->name) glDeleteTextures(1, &texture->name);
}

void SceneRenderer::upload() {
    Environment& env = session_.environment();
    const DataVolume& data = env.currentDataVolume();
    const SelectionVolume& selection = env.currentSelectionVolume();
    requireTextureRoom(data, selection);
    uploadTexture(data_, data.width(), data.height(), data.depth(), dataTexels(data));
    uploadTexture(selection_, selection.width(), selection.height(), selection.depth(),
                  selectionTexels(selection, data));
}

void SceneRenderer::uploadSelection() {
    Environment& env = session_.environment();
    const SelectionVolume& selection = env.currentSelectionVolume();
    requireTextureRoom(env.currentDataVolume(), selection);
    uploadTexture(selection_, selection.width(), selection.height(), selection.depth(),
                  selectionTexels(selection, env.currentDataVolume()));
}

void SceneRenderer::setTransferFunction(const TransferFunction& transfer) { transfer_ = transfer; }

void SceneRenderer::uploadTexture(VolumeTexture& texture, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                                  const std::vector<unsigned char>& rgba) {
    texture.width = w;
    texture.height = h;
    texture.depth = d;
    if (rgba.empty()) return;
    if (!texture.name) glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_3D, texture.name);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Errors of earlier calls are not this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), GLsizei(d), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_3D, 0);
    // Without its texture the volume would be drawn as plain white slices.
    if (error != GL_NO_ERROR)
        throw std::runtime_error("cannot draw " + sizeText(w, h, d) +
                                 " voxels: OpenGL refused their 3D texture (error " + glErrorCode(error) + ")");
}

// One textured quad per voxel layer across the axis that faces the eye most,
// drawn from the far side to the near side.
void SceneRenderer::drawSlices(const VolumeTexture& texture, const Matrix& voxelToEye) {
    if (!texture.name || texture.width == 0 || texture.height == 0 || texture.depth == 0) return;
    const float dims[3] = {float(texture.width), float(texture.height), float(texture.depth)};
    const Vector eye = voxelToEye.inverse().transformPoint(Vector(0, 0, 0));
    const float toEye[3] = {eye.x - dims[0] / 2, eye.y - dims[1] / 2, eye.z - dims[2] / 2};
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(toEye[a] / dims[a]) > std::fabs(toEye[axis] / dims[axis])) axis = a;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const int layers = int(dims[axis]);
    const bool upwards = toEye[axis] > 0;

    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(voxelToEye.data());
    glEnable(GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, texture.name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    for (int n = 0; n < layers; ++n) {
        const int layer = upwards ? n : layers - 1 - n;
        const float s = layer + 0.5f;
        for (int corner = 0; corner < 4; ++corner) {
            float p[3];
            p[axis] = s;
            p[u] = (corner == 1 || corner == 2) ? dims[u] : 0.0f;
            p[v] = (corner >= 2) ? dims[v] : 0.0f;
            glTexCoord3f(p[0] / dims[0], p[1] / dims[1], p[2] / dims[2]);
            glVertex3fv(p);
        }
    }
    glEnd();
    glBindTexture(GL_TEXTURE_3D, 0);
    glDisable(GL_TEXTURE_3D);
}

void SceneRenderer::drawOutlines() {
    Environment& env = session_.environment();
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

void SceneRenderer::draw(Trackball active) {
    Environment& env = session_.environment();
    session_.trackball(Trackball::Data).Update();
    session_.trackball(Trackball::Selection).Update();

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glViewport(0, 0, GLsizei(session_.width()), GLsizei(session_.height()));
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
    drawSlices(data_, view * env.dataVolumeMatrix());
    if (!env.currentSelectionVolume().occupiedBox().isEmpty()) drawSlices(selection_, view * env.selectionVolumeMatrix());
    drawOutlines();
    glPopAttrib();

    // The plug-ins set up their own matrices on top of what is loaded.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // An empty occupied box has no finite ring or arrow.
    const bool activeEmpty = active == Trackball::Data ? env.currentDataVolume().occupiedBox().isEmpty()
                                                       : env.currentSelectionVolume().occupiedBox().isEmpty();
    if (!activeEmpty) session_.trackball(active).Draw();
    if (!env.currentSelectionVolume().occupiedBox().isEmpty()) session_.renderer().Render();
}
