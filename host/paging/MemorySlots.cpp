#include "paging/MemorySlots.h"

#include <cstring>

#include "volume/MemoryBudget.h"

namespace paging {

MemorySlots::MemorySlots(std::size_t brickBytes, std::uint32_t slots, ResidentBudget& budget)
    : brickBytes_(brickBytes),
      slots_(slots),
      reserved_(budget, brickvis::multiplyBytes(brickBytes, slots), "the brick slots in memory"),
      bytes_(brickBytes * slots) {}

void MemorySlots::write(std::uint32_t slot, const BrickKey&, const void* brick, const unsigned char*) {
    std::memcpy(bytes_.data() + slot * brickBytes_, brick, brickBytes_);
}

}  // namespace paging
