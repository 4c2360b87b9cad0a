/*
 * Counts bytes against a fixed limit under one mutex, and ties each count to the lifetime of an
 * object. A Reservation takes its bytes when constructed and gives the same number back when
 * destroyed or overwritten. Nothing is allocated here, so a caller must hold its reservation
 * before it allocates and for as long as it keeps the memory.
 */
#include "paging/ResidentBudget.h"

#include <algorithm>
#include <utility>

#include "volume/MemoryBudget.h"

namespace paging {

ResidentBudget::ResidentBudget(std::uint64_t limitBytes) : limit_(limitBytes) {}

std::uint64_t ResidentBudget::defaultLimit() { return brickvis::availableMemoryBytes() / 2; }

void ResidentBudget::take(std::uint64_t bytes, const std::string& what) {
    const std::lock_guard<std::mutex> lock(lock_);
    // Written as a subtraction because used_ + bytes could wrap. With a limit of 100 and 70 used,
    // 30 more passes and 31 throws, leaving both counts untouched.
    if (bytes > limit_ - used_)
        throw brickvis::OutOfMemory(what + " needs " + brickvis::memory_budget::describeBytes(bytes) +
                                    " of memory, but only " +
                                    brickvis::memory_budget::describeBytes(limit_ - used_) +
                                    " of the paging budget are left");
    brickvis::requireMemory(bytes, what);
    used_ += bytes;
    peak_ = std::max(peak_, used_);
}

void ResidentBudget::give(std::uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(lock_);
    // Giving back more than is counted stops at zero instead of wrapping the unsigned count.
    used_ -= std::min(bytes, used_);
}

std::uint64_t ResidentBudget::used() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return used_;
}

std::uint64_t ResidentBudget::peak() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return peak_;
}

std::uint64_t ResidentBudget::remaining() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return limit_ - used_;
}

Reservation::Reservation(ResidentBudget& budget, std::uint64_t bytes, const std::string& what)
    : budget_(&budget), bytes_(bytes) {
    budget.take(bytes, what);
}

Reservation::~Reservation() { release(); }

// The source is left without a budget, so its destructor cannot give the bytes back a second time.
Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void Reservation::release() {
    if (budget_) budget_->give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

}  // namespace paging
