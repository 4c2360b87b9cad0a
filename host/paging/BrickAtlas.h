#pragma once

#include <cstdint>

#include "paging/BrickCache.h"
#include "paging/PageDirectory.h"
#include "paging/ResidentBudget.h"

// The GL side of paging: resident bricks in the slots of one 3D texture,
// and the frame's page directory in a buffer texture, for
// pagingShaderSource() to sample. Every call needs the GL context current
// (GLEW initialised).

namespace paging {

// Whether an atlas keeps each brick's gradients (BrickGradients) beside its values.
enum class SlotGradients { None, Stored };

class BrickAtlas : public SlotStore {
public:
    // An atlas of as many slots as fit in bytes of the budget with the page
    // directory they can need, and in the current context's limits: slots
    // of brickEdge + 2 texels along each axis, in the values' own format
    // (R8, R16 or R32F), filtered linearly, and beside them the peaks of
    // their blocks (blockPeaks) and, when stored, the bricks' gradients in
    // RGBA8 slots of the same layout, filtered linearly; u8 values are then
    // kept in the gradients' texels alone (BrickGradients). Throws
    // brickvis::OutOfMemory when not even two slots fit, std::runtime_error
    // when the driver refuses the textures. The layout must outlive the atlas.
    BrickAtlas(const BrickLayout& layout, ValueType type, ResidentBudget& budget, std::uint64_t bytes,
               SlotGradients gradients = SlotGradients::None);
    ~BrickAtlas() override;
    BrickAtlas(const BrickAtlas&) = delete;
    BrickAtlas& operator=(const BrickAtlas&) = delete;

    std::uint32_t slotCount() const override;
    bool takesGradients() const override { return gradients_ != 0; }
    void write(std::uint32_t slot, const BrickKey& key, const void* brick, const unsigned char* gradients) override;

    // Uploads a frame's directory.
    void setDirectory(const PageDirectory& directory);

    // Binds the atlas, the directory and the blocks' peaks to three texture
    // units and sets the paging uniforms of the program in use.
    void bind(unsigned int program, int atlasUnit, int directoryUnit, int blocksUnit) const;
    // Binds the gradients, when stored, to a texture unit for pagingStoredGradientIn.
    void bindGradients(unsigned int program, int unit) const;

    // The bytes of the budget each slot takes, with its share of the directory.
    static std::uint64_t slotBytes(const BrickLayout& layout, ValueType type,
                                   SlotGradients gradients = SlotGradients::None);

    // Slots along each axis of the atlas texture.
    const Extent& slotGrid() const { return slotGrid_; }

private:
    void deleteObjects();

    const BrickLayout& layout_;
    ValueType type_;
    Extent slotGrid_{0, 0, 0};
    Reservation reserved_;
    unsigned int atlas_ = 0;
    unsigned int blocks_ = 0;  // per block of each slot its peak (BrickBlocks), R32F
    // per stored voxel of each slot its gradient, RGBA8 (the atlas itself
    // for u8 values); none when not stored
    unsigned int gradients_ = 0;
    unsigned int directoryBuffer_ = 0;
    unsigned int directoryTexture_ = 0;
    std::size_t directoryCapacity_ = 0;  // entries
    std::size_t directoryAllocated_ = 0;
};

// GLSL (1.40 or later, after the #version line) that samples a paged
// volume at positions in level-0 voxel units through the uniforms
// BrickAtlas::bind sets:
//   Page pagingPageAt(vec3 p): the directory's leaf at p (its region, the
//     level drawn there, the brick and slot, whether the view skips it);
//   float sampleVolume(vec3 p): trilinear through the page table and the
//     atlas, as the dense level drawn there would sample with clamp-to-edge;
//   vec3 gradientAt(vec3 p): central differences half a voxel of the level
//     drawn at p either side, per level-0 voxel, all in p's brick;
//   vec3 pagingStoredGradientIn(page, p): the brick's stored unit gradients
//     (BrickGradients) filtered at p, as the dense data texture's are, where
//     the atlas stores them;
//   Block pagingBlockAt(page, p): the block of the page's brick at p, its
//     box and the largest value a sample inside it can take;
//   pagingSampleIn(page, p) and pagingGradientIn(page, p) do the same in a
//     page already looked up (a ray stays in one for many samples).
const char* pagingShaderSource();

}  // namespace paging
