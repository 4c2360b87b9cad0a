#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace store {

// Threads that run queued work, with a bound on the bytes the queued work
// holds: a batch of work names the bytes it keeps until its last item has
// run, and queueing waits while the bytes of the batches in flight would pass
// the bound (a batch alone may pass it). The first failure of any item is
// kept; later items are skipped and wait() or the next queueing throws it.
class WorkQueue {
public:
    WorkQueue(unsigned threads, std::uint64_t maxBytes) : maxBytes_(maxBytes) {
        try {
            for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // A thread the system refuses leaves its share to the others.
        }
        if (workers_.empty()) workers_.emplace_back([this] { run(); });
    }

    ~WorkQueue() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues the items of a batch that holds bytes until they have all run.
    void submit(std::vector<std::function<void()>> items, std::uint64_t bytes) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return failure_ || inFlight_ == 0 || inFlight_ + bytes <= maxBytes_; });
        if (failure_) std::rethrow_exception(failure_);
        if (items.empty()) return;
        const auto batch = std::make_shared<Batch>(Batch{items.size(), bytes});
        inFlight_ += bytes;
        for (std::function<void()>& item : items) queue_.push_back({std::move(item), batch});
        lock.unlock();
        changed_.notify_all();
    }

    // Items not yet begun are skipped from now on.
    void cancel() {
        const std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
    }

    // Waits until every item queued has run; throws the first failure.
    void wait() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Batch {
        std::size_t left;
        std::uint64_t bytes;
    };
    struct Item {
        std::function<void()> work;
        std::shared_ptr<Batch> batch;
    };

    void run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            const bool skip = failure_ || cancelled_;
            lock.unlock();
            std::exception_ptr failed;
            if (!skip) {
                try {
                    item.work();
                } catch (...) {
                    failed = std::current_exception();
                }
            }
            // What the item held goes before its bytes are counted free.
            item.work = nullptr;
            lock.lock();
            if (failed && !failure_) failure_ = failed;
            if (--item.batch->left == 0) inFlight_ -= item.batch->bytes;
            --running_;
            changed_.notify_all();
        }
    }

    const std::uint64_t maxBytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    std::vector<std::thread> workers_;
    std::uint64_t inFlight_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};

}  // namespace store
