#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "voxels/Interruption.h"

// The threads that parallel work runs on: every hardware thread unless the
// process chose fewer or more (convert --threads, so that several processes
// on one machine share its cores rather than each taking all of them).
inline std::atomic<unsigned>& chosenParallelThreads() {
    static std::atomic<unsigned> chosen{0};
    return chosen;
}

inline unsigned parallelThreads() {
    const unsigned chosen = chosenParallelThreads();
    return chosen ? chosen : std::max(1u, std::thread::hardware_concurrency());
}

// 0: every hardware thread again.
inline void chooseParallelThreads(unsigned threads) { chosenParallelThreads() = threads; }

// Runs work(item) for every item of [0, count) on up to parallelThreads()
// threads, the calling thread among them; items are handed out in
// ascending order. After each item the calling thread does, it checks for an
// interruption (Interruption.h) and report(done) gets the number of items
// done so far (for a progress line; it runs on the calling thread only). The
// first exception of any item, interruption check or report is thrown here
// once every thread has stopped; items not yet begun are then skipped.
inline void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work,
                              const std::function<void(std::size_t)>& report = {}) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&](bool reporting) {
        for (std::size_t item; (item = next.fetch_add(1)) < count;) {
            try {
                work(item);
                const std::size_t finished = done.fetch_add(1) + 1;
                if (reporting) {
                    checkInterruption();
                    if (report) report(finished);
                }
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(parallelThreads(), count);
    std::vector<std::thread> helpers;
    // A thread the system refuses leaves its share to the others.
    try {
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(run, false);
    } catch (const std::system_error&) {
    }
    run(true);
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}
