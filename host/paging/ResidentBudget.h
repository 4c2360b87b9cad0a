#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The memory the paging renderer may keep resident: brick slots (in memory
// or in textures, which a software driver keeps in process memory), the
// buffers bricks are read into, the page directory. Bytes are counted here
// before they are allocated, and never pass the limit.

namespace paging {

class ResidentBudget {
public:
    explicit ResidentBudget(std::uint64_t limitBytes);

    // Half of what the process can still get (the machine's available
    // memory, its resource limits and its control group's).
    static std::uint64_t defaultLimit();

    // Counts bytes as taken; throws brickvis::OutOfMemory naming what needs
    // them when they would pass the limit or what the process can get.
    void take(std::uint64_t bytes, const std::string& what);
    void give(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const;
    std::uint64_t peak() const;
    std::uint64_t remaining() const;

private:
    const std::uint64_t limit_;
    mutable std::mutex lock_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
};

// Bytes taken from a budget for as long as the reservation lives.
class Reservation {
public:
    Reservation() = default;
    Reservation(ResidentBudget& budget, std::uint64_t bytes, const std::string& what);
    ~Reservation();
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;

    std::uint64_t bytes() const { return bytes_; }

private:
    void release();

    ResidentBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace paging
