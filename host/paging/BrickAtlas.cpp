/*
 * Keeps bricks of a volume in slots of one large 3D texture, with a page directory in a buffer
 * texture that tells the shader which slot to sample at a point. The constructor fits a grid of
 * slots into the given bytes and the driver's limits and creates the textures; write fills one
 * slot, and setDirectory uploads the directory that refers to the slots. bind and bindGradients
 * hand the textures and the layout to a program containing pagingShaderSource, whose functions
 * mirror the slot arithmetic of write. Construction, uploads, binding and destruction need a
 * current OpenGL context.
 */
#include "paging/BrickAtlas.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "paging/BrickBlocks.h"
#include "paging/BrickGradients.h"
#include "volume/MemoryBudget.h"
#include "volume/Volume.h"

namespace paging {

namespace {

struct TexelFormat {
    GLint internal;
    GLenum type;
    GLenum channels = GL_RED;
};

// The integer types are stored normalised, so the shader reads 255 of a u8 or 65535 of a u16 as
// 1.0, while F32 values arrive unchanged.
TexelFormat formatOf(ValueType type) {
    switch (type) {
    case ValueType::U8: return {GL_R8, GL_UNSIGNED_BYTE};
    case ValueType::U16: return {GL_R16, GL_UNSIGNED_SHORT};
    case ValueType::F32: return {GL_R32F, GL_FLOAT};
    }
    return {GL_R8, GL_UNSIGNED_BYTE};
}

const TexelFormat kGradientFormat{GL_RGBA8, GL_UNSIGNED_BYTE, GL_RGBA};
const TexelFormat kPeakFormat{GL_R32F, GL_FLOAT};

// Whether the driver would hold a texture of that many texels.
bool driverHolds(const TexelFormat& format, const Extent& texels) {
    // A proxy texture allocates nothing; the driver reports a width of 0 for a size it would
    // refuse.
    glTexImage3D(GL_PROXY_TEXTURE_3D, 0, format.internal, GLsizei(texels[0]), GLsizei(texels[1]),
                 GLsizei(texels[2]), 0, format.channels, format.type, nullptr);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
    return width != 0;
}

// Slots along each axis, no axis past perAxis, as many as can be up to
// `slots` of them.
Extent gridFor(std::uint64_t slots, std::int64_t perAxis) {
    // Tries the z and y within the limits and takes the largest x that still fits. For 10 slots
    // and at most 4 per axis, 4 x 2 x 1 gives 8 and 3 x 3 x 1 gives 9, which nothing later beats.
    // On a tie the first grid found stays, the one with fewer slices.
    Extent best{1, 1, 1};
    std::uint64_t most = 0;
    for (std::int64_t z = 1; z <= perAxis && std::uint64_t(z) <= slots; ++z)
        for (std::int64_t y = 1; y <= perAxis && std::uint64_t(y * z) <= slots; ++y) {
            const std::int64_t x = std::min<std::int64_t>(perAxis, std::int64_t(slots / std::uint64_t(y * z)));
            if (std::uint64_t(x * y * z) > most) {
                most = std::uint64_t(x * y * z);
                best = {x, y, z};
            }
        }
    return best;
}

std::uint64_t slotsOf(const Extent& grid) { return std::uint64_t(grid[0] * grid[1] * grid[2]); }

std::uint64_t directoryBytes(const BrickLayout& layout, std::uint64_t slots) {
    return PageDirectory::entriesAtMost(layout, std::size_t(slots)) * sizeof(PageEntry);
}

std::uint64_t blocksPerSlot(const BrickLayout& layout) {
    const std::uint64_t blocks = std::uint64_t(blocksPerBrick(layout.brickEdge()));
    return blocks * blocks * blocks;
}

// u8 values with their gradients share one RGBA8 texel: a sample that is
// shaded reads its gradient from the memory its value came from.
bool valuesInGradients(ValueType type, SlotGradients gradients) {
    return gradients == SlotGradients::Stored && type == ValueType::U8;
}

// The bytes of a slot's voxels, and of their gradients when stored.
std::uint64_t voxelBytes(const BrickLayout& layout, ValueType type, SlotGradients gradients) {
    // The value sits in the gradient texel's red byte, so it costs nothing extra.
    if (valuesInGradients(type, gradients)) return gradientBytes(layout);
    return layout.storedVoxels() * bytesPerValue(type) + (gradients == SlotGradients::Stored ? gradientBytes(layout) : 0);
}

// A slot's voxels, their gradients when stored and the peaks of its
// blocks, and the directory.
std::uint64_t atlasBytes(const BrickLayout& layout, ValueType type, SlotGradients gradients, std::uint64_t slots) {
    const std::uint64_t slotBytes = voxelBytes(layout, type, gradients) + blocksPerSlot(layout) * sizeof(float);
    return brickvis::addBytes(brickvis::multiplyBytes(slots, slotBytes), directoryBytes(layout, slots));
}

// Binds a new 3D texture of the texels in the format, filtered by filter and
// clamped to its edges, its texels undefined.
unsigned int newTexture(const TexelFormat& format, const Extent& texels, GLint filter) {
    unsigned int name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_3D, name);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
    glTexImage3D(GL_TEXTURE_3D, 0, format.internal, GLsizei(texels[0]), GLsizei(texels[1]), GLsizei(texels[2]), 0,
                 format.channels, format.type, nullptr);
    glBindTexture(GL_TEXTURE_3D, 0);
    return name;
}

// Writes a box of texels, tightly packed, at first in the texture.
void writeTexels(unsigned int texture, const Extent& first, const Extent& size, const TexelFormat& format,
                 const void* texels) {
    glBindTexture(GL_TEXTURE_3D, texture);
    // The pop brings the caller's unpack settings back. Alignment 1 matters for narrow texels: a
    // u8 row of 34 bytes would be read as 36 under the default alignment of 4, shearing the brick.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    glTexSubImage3D(GL_TEXTURE_3D, 0, GLint(first[0]), GLint(first[1]), GLint(first[2]), GLsizei(size[0]),
                    GLsizei(size[1]), GLsizei(size[2]), format.channels, format.type, texels);
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_3D, 0);
}

// glUniform calls act on the program in use, so program has to be the current one; a name the
// linker dropped gives location -1, which OpenGL ignores.
void setUniform(unsigned int program, const char* name, const Extent& v) {
    glUniform3i(glGetUniformLocation(program, name), GLint(v[0]), GLint(v[1]), GLint(v[2]));
}

void setUniform(unsigned int program, const char* name, float x, float y, float z) {
    glUniform3f(glGetUniformLocation(program, name), x, y, z);
}

}  // namespace

// The slots are as many as bytes holds, fewer where a 3D texture is
// smaller or the driver refuses the size, halving the slices of slots
// until it accepts.
BrickAtlas::BrickAtlas(const BrickLayout& layout, ValueType type, ResidentBudget& budget, std::uint64_t bytes,
                       SlotGradients gradients)
    : layout_(layout), type_(type) {
    // Errors of earlier calls are not the atlas's.
    while (glGetError() != GL_NO_ERROR) {
    }
    const bool shared = valuesInGradients(type, gradients);
    const TexelFormat format = shared ? kGradientFormat : formatOf(type);
    const std::int64_t edge = layout.storedEdge();
    GLint largest = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &largest);
    const std::uint64_t slotBytes = atlasBytes(layout, type, gradients, 1);
    // Each slot's share of the directory is at most the directory of one slot.
    const std::uint64_t slots = std::max<std::uint64_t>(1, bytes / slotBytes);
    // Only whole slots fit along an axis: with a limit of 2048 texels and a stored edge of 34
    // there are 60 of them, 2040 texels.
    slotGrid_ = gridFor(slots, std::max<std::int64_t>(1, largest / edge));
    const auto holds = [&](const Extent& texels) {
        return driverHolds(format, texels) &&
               (shared || gradients == SlotGradients::None || driverHolds(kGradientFormat, texels));
    };
    // Only the slices shrink, for example from 7 to 3 to 1; the width and height stay as gridFor
    // chose them.
    while (slotGrid_[2] > 1 && !holds({slotGrid_[0] * edge, slotGrid_[1] * edge, slotGrid_[2] * edge}))
        slotGrid_[2] /= 2;
    // The max above lets one slot through even when bytes holds none, so this is where too small a
    // budget is caught.
    if (slotsOf(slotGrid_) < 2)
        throw brickvis::OutOfMemory("a brick atlas needs " + brickvis::memory_budget::describeBytes(2 * slotBytes) +
                                    " for two bricks, but has " + brickvis::memory_budget::describeBytes(bytes));
    reserved_ = Reservation(budget, atlasBytes(layout, type, gradients, slotsOf(slotGrid_)), "the brick atlas");
    directoryCapacity_ = PageDirectory::entriesAtMost(layout, std::size_t(slotsOf(slotGrid_)));

    const Extent texels{slotGrid_[0] * edge, slotGrid_[1] * edge, slotGrid_[2] * edge};
    atlas_ = newTexture(format, texels, GL_LINEAR);
    // gradients_ has three states that write and deleteObjects rely on: 0 when none are stored,
    // equal to atlas_ when values and gradients share a texture, or else a texture of its own.
    if (gradients == SlotGradients::Stored) gradients_ = shared ? atlas_ : newTexture(kGradientFormat, texels, GL_LINEAR);
    const std::int64_t blocks = blocksPerBrick(layout.brickEdge());
    // Peaks are not filtered: blending neighbouring blocks could give less than a block's own
    // largest value.
    blocks_ = newTexture(kPeakFormat, {slotGrid_[0] * blocks, slotGrid_[1] * blocks, slotGrid_[2] * blocks}, GL_NEAREST);
    glGenBuffers(1, &directoryBuffer_);
    glGenTextures(1, &directoryTexture_);
    // OpenGL reports a failed allocation through glGetError, not by an exception. The destructor
    // does not run for an object whose constructor throws, so the names are deleted here.
    if (glGetError() != GL_NO_ERROR) {
        deleteObjects();
        throw std::runtime_error("the OpenGL driver cannot hold a brick atlas of " +
                                 brickvis::describeSize(slotGrid_[0] * edge, slotGrid_[1] * edge, slotGrid_[2] * edge) + " texels");
    }
}

BrickAtlas::~BrickAtlas() { deleteObjects(); }

std::uint64_t BrickAtlas::slotBytes(const BrickLayout& layout, ValueType type, SlotGradients gradients) {
    return atlasBytes(layout, type, gradients, 1);
}

// Shared gradients carry the atlas's own name and are not deleted a second time. Zeroing the names
// makes another call do nothing.
void BrickAtlas::deleteObjects() {
    if (atlas_) glDeleteTextures(1, &atlas_);
    if (blocks_) glDeleteTextures(1, &blocks_);
    if (gradients_ && gradients_ != atlas_) glDeleteTextures(1, &gradients_);
    if (directoryTexture_) glDeleteTextures(1, &directoryTexture_);
    if (directoryBuffer_) glDeleteBuffers(1, &directoryBuffer_);
    atlas_ = blocks_ = gradients_ = directoryTexture_ = directoryBuffer_ = 0;
}

std::uint32_t BrickAtlas::slotCount() const { return std::uint32_t(slotsOf(slotGrid_)); }

void BrickAtlas::write(std::uint32_t slot, const BrickKey&, const void* brick, const unsigned char* gradients) {
    const std::int64_t edge = layout_.storedEdge(), blocks = blocksPerBrick(layout_.brickEdge());
    // Slots run along x first, then y, then z; pagingPageAt splits the number the same way, so
    // both have to change together. In a grid of 4 x 3 x 2, slot 17 is x = 1, y = 4 % 3 = 1, z =
    // 17 / 12 = 1.
    const std::int64_t x = slot % slotGrid_[0], y = slot / slotGrid_[0] % slotGrid_[1],
                       z = slot / (slotGrid_[0] * slotGrid_[1]);
    const Extent first{x * edge, y * edge, z * edge};
    // With a shared texture the values travel in the red byte of gradients, so brick is not
    // uploaded itself; it is still read for the peaks below.
    if (gradients_ != atlas_) writeTexels(atlas_, first, {edge, edge, edge}, formatOf(type_), brick);
    if (gradients_) writeTexels(gradients_, first, {edge, edge, edge}, kGradientFormat, gradients);
    const std::vector<float> peaks = blockPeaks(type_, brick, layout_.brickEdge());
    writeTexels(blocks_, {x * blocks, y * blocks, z * blocks}, {blocks, blocks, blocks}, kPeakFormat, peaks.data());
}

// Uploads the whole directory, growing the buffer by doubling up to the capacity. With room for
// 100 entries, a directory of 120 reallocates to max(120, 200) = 200, and later ones of up to 200
// are written in place.
void BrickAtlas::setDirectory(const PageDirectory& directory) {
    const std::vector<PageEntry>& entries = directory.entries();
    // Past the capacity the min below would also allocate less than the upload writes, so this
    // check has to come first.
    if (entries.size() > directoryCapacity_)
        throw std::length_error("a page directory of " + std::to_string(entries.size()) +
                                " entries passes the atlas's room for " + std::to_string(directoryCapacity_));
    const GLsizeiptr bytes = GLsizeiptr(entries.size() * sizeof(PageEntry));
    glBindBuffer(GL_TEXTURE_BUFFER, directoryBuffer_);
    if (entries.size() > directoryAllocated_) {
        directoryAllocated_ = std::min(directoryCapacity_, std::max(entries.size(), 2 * directoryAllocated_));
        glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(directoryAllocated_ * sizeof(PageEntry)), nullptr, GL_DYNAMIC_DRAW);
    }
    glBufferSubData(GL_TEXTURE_BUFFER, 0, bytes, entries.data());
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    glBindTexture(GL_TEXTURE_BUFFER, directoryTexture_);
    // An entry reads as two unsigned 32-bit numbers, flags and index in x and the level in y, so
    // PageEntry's layout has to match what pagingPageAt decodes.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, directoryBuffer_);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
}

// program has to be in use. The units have to differ: on a shared one the blocks would replace the
// atlas, and samplers of different types may not use the same unit. The textures stay bound, and
// unit 0 is left active.
void BrickAtlas::bind(unsigned int program, int atlasUnit, int directoryUnit, int blocksUnit) const {
    glActiveTexture(GLenum(GL_TEXTURE0 + atlasUnit));
    glBindTexture(GL_TEXTURE_3D, atlas_);
    glActiveTexture(GLenum(GL_TEXTURE0 + blocksUnit));
    glBindTexture(GL_TEXTURE_3D, blocks_);
    glActiveTexture(GLenum(GL_TEXTURE0 + directoryUnit));
    glBindTexture(GL_TEXTURE_BUFFER, directoryTexture_);
    glActiveTexture(GL_TEXTURE0);
    const std::int64_t edge = layout_.storedEdge();
    glUniform1i(glGetUniformLocation(program, "pagingAtlas"), atlasUnit);
    glUniform1i(glGetUniformLocation(program, "pagingDirectory"), directoryUnit);
    glUniform1i(glGetUniformLocation(program, "pagingBlocks"), blocksUnit);
    glUniform1i(glGetUniformLocation(program, "pagingBlocksPerBrick"), blocksPerBrick(layout_.brickEdge()));
    setUniform(program, "pagingTopBricks", layout_.brickGrid(layout_.coarsestLevel()));
    // A brick's edge covers twice as many level-0 voxels with each level: 32 voxels at level 3
    // span 32 * 8 = 256.
    glUniform1f(glGetUniformLocation(program, "pagingTopBrickVoxels"),
                float(std::ldexp(double(layout_.brickEdge()), layout_.coarsestLevel())));
    glUniform1f(glGetUniformLocation(program, "pagingBrickEdge"), float(layout_.brickEdge()));
    const Extent& extent = layout_.extent();
    setUniform(program, "pagingExtent", float(extent[0]), float(extent[1]), float(extent[2]));
    setUniform(program, "pagingSlotGrid", slotGrid_);
    setUniform(program, "pagingAtlasTexels", float(slotGrid_[0] * edge), float(slotGrid_[1] * edge),
               float(slotGrid_[2] * edge));
}

// Needs an atlas built with stored gradients; otherwise gradients_ is 0 and the unit ends up
// without a texture. Shared gradients bind the atlas a second time, and the shader then reads its
// gba channels instead of r.
void BrickAtlas::bindGradients(unsigned int program, int unit) const {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_3D, gradients_);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(glGetUniformLocation(program, "pagingGradients"), unit);
}

// pagingPageAt starts at the top brick holding the point and, while the entry's inner bit is set,
// halves the region and follows one of eight consecutive children, x varying fastest. With a brick
// edge of 32 and coarsest level 2 the top region spans 128 voxels; for p = (70, 10, 10) an inner
// entry leads to octant (1, 0, 0), low (64, 0, 0) and the child at index + 1. The leaf's level
// then gives the brick, which may be coarser than the region: at level 1 it is 64 voxels wide and
// starts at x = 64.
const char* pagingShaderSource() {
    // In that example x is (70 - 64) / 2 = 3 of the brick's own voxels and is read at slotTexel +
    // 3 + 1. The clamp to -0.5 and edge + 0.5 ends at the centres of the outermost stored texels,
    // so linear filtering does not reach a neighbouring slot, and gradient taps half a voxel
    // outside the brick still fit. pagingBlockAt gets the slot back from slotTexel, adding 0.5 so
    // that a quotient just under a whole number is not cut to the slot before.
    return R"(
uniform sampler3D pagingAtlas;
uniform sampler3D pagingGradients;   // per stored voxel of each slot its unit gradient as 0.5 + 0.5 * g in GBA
uniform usamplerBuffer pagingDirectory;
uniform sampler3D pagingBlocks;      // per block of each slot, the largest value a sample there blends
uniform int pagingBlocksPerBrick;    // blocks along each axis of a brick
uniform ivec3 pagingTopBricks;       // bricks of the coarsest level along each axis
uniform float pagingTopBrickVoxels;  // level-0 voxels along the edge of one of them
uniform float pagingBrickEdge;       // voxels along a brick's edge, without the apron
uniform vec3 pagingExtent;           // the volume's level-0 voxels
uniform ivec3 pagingSlotGrid;        // slots along each axis of the atlas
uniform vec3 pagingAtlasTexels;      // texels along each axis of the atlas

struct Page {
    vec3 low;        // the corner of the directory's region, in level-0 voxels
    float size;      // its edge
    float level;     // the level of the brick drawn there
    vec3 brickLow;   // that brick's corner, in level-0 voxels
    vec3 slotTexel;  // its slot's first texel in the atlas
    bool skippable;  // the view does not draw the region
};

const uint pagingInner = 0x80000000u;
const uint pagingSkippable = 0x40000000u;
const uint pagingIndexBits = 0x3fffffffu;

Page pagingPageAt(vec3 p) {
    vec3 q = clamp(p, vec3(0.0), pagingExtent - 0.5);
    ivec3 top = min(ivec3(q / pagingTopBrickVoxels), pagingTopBricks - 1);
    float size = pagingTopBrickVoxels;
    vec3 low = vec3(top) * size;
    uvec2 entry = texelFetch(pagingDirectory, top.x + pagingTopBricks.x * (top.y + pagingTopBricks.y * top.z)).rg;
    // No octree is deeper than 62 levels; a damaged directory ends the walk.
    for (int depth = 0; depth < 62 && (entry.x & pagingInner) != 0u; ++depth) {
        size *= 0.5;
        ivec3 octant = ivec3(greaterThanEqual(q, low + size));
        low += vec3(octant) * size;
        entry = texelFetch(pagingDirectory, int(entry.x & pagingIndexBits) + octant.x + 2 * octant.y + 4 * octant.z).rg;
    }
    Page page;
    page.low = low;
    page.size = size;
    page.level = float(entry.y);
    float brickVoxels = pagingBrickEdge * exp2(page.level);
    page.brickLow = floor(q / brickVoxels) * brickVoxels;
    uint slot = entry.x & pagingIndexBits;
    uvec3 grid = uvec3(pagingSlotGrid);
    page.slotTexel = vec3(uvec3(slot % grid.x, slot / grid.x % grid.y, slot / (grid.x * grid.y))) * (pagingBrickEdge + 2.0);
    page.skippable = (entry.x & pagingSkippable) != 0u;
    return page;
}

// The brick's stored voxel j along an axis is centred at j - 0.5 of the
// brick's own voxels from its corner; the apron keeps every sample within
// one slot.
vec3 pagingAtlasCoordinate(Page page, vec3 p) {
    vec3 local = clamp((p - page.brickLow) / exp2(page.level), vec3(-0.5), vec3(pagingBrickEdge + 0.5));
    return (page.slotTexel + local + 1.0) / pagingAtlasTexels;
}

float pagingSampleIn(Page page, vec3 p) { return texture(pagingAtlas, pagingAtlasCoordinate(page, p)).r; }

vec3 pagingStoredGradientIn(Page page, vec3 p) {
    return texture(pagingGradients, pagingAtlasCoordinate(page, p)).gba * 2.0 - 1.0;
}

float sampleVolume(vec3 p) { return pagingSampleIn(pagingPageAt(p), p); }

// Central differences half a voxel of the drawn level either side: the
// apron holds every tap in the same brick, and at a voxel's centre this is
// the usual difference of its neighbours over two voxels.
vec3 pagingGradientIn(Page page, vec3 p) {
    float h = 0.5 * exp2(page.level);
    vec3 dx = vec3(h, 0.0, 0.0), dy = vec3(0.0, h, 0.0), dz = vec3(0.0, 0.0, h);
    return vec3(pagingSampleIn(page, p + dx) - pagingSampleIn(page, p - dx),
                pagingSampleIn(page, p + dy) - pagingSampleIn(page, p - dy),
                pagingSampleIn(page, p + dz) - pagingSampleIn(page, p - dz)) / (2.0 * h);
}

// The block of the page's brick at p: its corner and extent in level-0
// voxels (cut at the brick's far faces), and the largest value a sample
// inside it can take.
struct Block {
    vec3 low;
    vec3 size;
    float peak;
};

Block pagingBlockAt(Page page, vec3 p) {
    float voxel = exp2(page.level);
    float blockVoxels = 8.0 * voxel;
    ivec3 index = clamp(ivec3(floor((p - page.brickLow) / blockVoxels)), ivec3(0), ivec3(pagingBlocksPerBrick - 1));
    ivec3 slot = ivec3(page.slotTexel / (pagingBrickEdge + 2.0) + 0.5);
    Block block;
    block.low = page.brickLow + vec3(index) * blockVoxels;
    block.size = min(vec3(blockVoxels), page.brickLow + pagingBrickEdge * voxel - block.low);
    block.peak = texelFetch(pagingBlocks, slot * pagingBlocksPerBrick + index, 0).r;
    return block;
}

vec3 gradientAt(vec3 p) { return pagingGradientIn(pagingPageAt(p), p); }
)";
}

}  // namespace paging
