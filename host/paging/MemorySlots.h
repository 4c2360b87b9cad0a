#pragma once

#include <cstdint>
#include <vector>

#include "paging/BrickCache.h"

namespace paging {

// Brick slots in memory, each holding a brick as its source read it; the
// memory is counted in the budget before it is allocated.
class MemorySlots : public SlotStore {
public:
    MemorySlots(std::size_t brickBytes, std::uint32_t slots, ResidentBudget& budget);

    std::uint32_t slotCount() const override { return slots_; }
    // Keeps the values; the slots take no gradients.
    void write(std::uint32_t slot, const BrickKey& key, const void* brick, const unsigned char* gradients) override;

    const unsigned char* brick(std::uint32_t slot) const { return bytes_.data() + slot * brickBytes_; }

private:
    std::size_t brickBytes_;
    std::uint32_t slots_;
    Reservation reserved_;
    std::vector<unsigned char> bytes_;
};

}  // namespace paging
