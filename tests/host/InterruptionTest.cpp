#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "voxels/Interruption.h"
#include "voxels/Parallel.h"

namespace {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Throws at its third call, and on the thread that installed it only.
std::thread::id installer;
std::atomic<int> checks{0};
void throwAtTheThirdCheck() {
    if (std::this_thread::get_id() != installer) throw std::logic_error("checked on a helper thread");
    if (++checks == 3) throw Interrupted();
}

}  // namespace

// A parallel loop checks for an interruption after each item the calling
// thread does; the check's exception stops the loop as a failing item does:
// the items not yet begun are skipped, every thread stops, and the exception
// reaches the caller. Without a check installed the loop runs to its end.
TEST(Interruption, StopsAParallelLoopOnTheCallingThread) {
    constexpr std::size_t kItems = 100000;
    std::atomic<std::size_t> done{0};
    forEachInParallel(kItems, [&](std::size_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), kItems);

    done = 0;
    installer = std::this_thread::get_id();
    {
        const InterruptionPoints points(throwAtTheThirdCheck);
        // The helpers' items wait for the interruption (a second at most),
        // then take a millisecond each: the loop cannot end before the
        // interruption, nor long after it.
        const auto work = [&](std::size_t) {
            if (std::this_thread::get_id() != installer) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (checks.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.fetch_add(1);
        };
        EXPECT_THROW(forEachInParallel(kItems, work), Interrupted);
        EXPECT_EQ(checks.load(), 3);
        EXPECT_LT(done.load(), kItems / 10);
        // The check is the thread's own: another thread runs none.
        std::thread([] { checkInterruption(); }).join();
    }
    done = 0;
    forEachInParallel(kItems, [&](std::size_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), kItems) << "the check outlived its points";
}
