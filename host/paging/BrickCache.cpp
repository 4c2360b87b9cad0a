/*
 * Keeps a fixed set of slots filled with the bricks the latest request names, reading them on
 * worker threads and evicting those used longest ago. The drawing thread alone owns the index, the
 * slot records, the recency list and the free lists; under lock_ it shares just the job queue, the
 * finished list and the stop flag with the workers. A brick passes from request through startLoads
 * into a job, is read by work, and reaches the store in the next update. Calling request before
 * update matters, since the frame number set there decides which slots may be evicted.
 */
#include "paging/BrickCache.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "paging/BrickGradients.h"
#include "volume/MemoryBudget.h"

namespace paging {

namespace {

// The slot records and index entries of the bookkeeping, per slot, beside the bricks.
constexpr std::uint64_t kBookkeepingPerSlot = 128;

// hardware_concurrency may return 0 when the count is unknown, hence the floor of one; 8 threads
// give 16 buffers.
unsigned workerCount(unsigned threads) { return threads ? threads : std::max(1u, std::thread::hardware_concurrency()); }

// Two buffers per thread: one being read into, one waiting to be written.
std::size_t bufferCount(unsigned threads) { return 2 * std::size_t(workerCount(threads)); }

// A buffer holds the brick as read; with gradients, read with their wider
// apron, then the gradients after it.
std::size_t bufferBytes(const BrickSource& source, bool gradients) {
    if (!gradients) return source.brickBytes();
    const BrickLayout& layout = source.layout();
    // Sized for the padded read, the larger form, because load crops the values in place
    // afterwards.
    return layout.paddedVoxels(kGradientApron) * bytesPerValue(source.valueType()) + gradientBytes(layout);
}

}  // namespace

std::uint64_t BrickCache::bytesBeside(const BrickSource& source, std::size_t slots, unsigned threads, bool gradients) {
    return brickvis::addBytes(brickvis::multiplyBytes(bufferCount(threads), bufferBytes(source, gradients)),
                              brickvis::multiplyBytes(slots, kBookkeepingPerSlot));
}

BrickCache::BrickCache(const BrickSource& source, SlotStore& store, ResidentBudget& budget, unsigned threads)
    : source_(source), store_(store), gradients_(store.takesGradients()), slots_(store.slotCount()) {
    // Reserved before the buffers are allocated, so a budget that is too small throws before that
    // memory is taken.
    buffersReserved_ = Reservation(budget, bytesBeside(source, slots_.size(), threads, gradients_),
                                   "the buffers bricks are read into");
    const std::size_t coarsest = source.layout().coarsestBricks().size();
    // Equality fails too: with 8 coarsest bricks, 8 slots would all be pinned and no other brick
    // could ever load, so 9 is the least.
    if (slots_.size() <= coarsest)
        throw brickvis::OutOfMemory("the brick cache holds " + std::to_string(slots_.size()) +
                                    " bricks, but the coarsest level alone needs " + std::to_string(coarsest) +
                                    " and a view at least one more");
    buffers_.assign(bufferCount(threads), std::vector<unsigned char>(bufferBytes(source, gradients_)));
    // Filled in reverse so that back() hands out index 0 first; the slots below likewise.
    for (std::size_t b = buffers_.size(); b-- > 0;) freeBuffers_.push_back(b);
    for (std::uint32_t s = capacity(); s-- > 0;) free_.push_back(s);
    // Runs before any worker exists, so it can use buffer 0 without taking it from the free list,
    // and needs no lock.
    loadPinned();
    try {
        for (unsigned i = 0; i < workerCount(threads); ++i) workers_.emplace_back(&BrickCache::work, this);
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the program, so the workers already started are joined here.
        stopWorkers();
        throw;
    }
}

BrickCache::~BrickCache() { stopWorkers(); }

void BrickCache::stopWorkers() {
    {
        // Set under the lock so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up. Queued jobs are dropped; a read under way finishes before join
        // returns.
        const std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    jobsReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void BrickCache::loadPinned() {
    for (const BrickKey& key : source_.layout().coarsestBricks()) {
        const std::uint32_t slot = free_.back();
        free_.pop_back();
        load(key, buffers_[0].data());
        write(slot, key, buffers_[0].data());
        slots_[slot].key = key;
        slots_[slot].state = State::Resident;
        // A pinned slot is never linked into the recency list, which is what keeps takeSlot from
        // evicting it.
        slots_[slot].pinned = true;
        index_[key] = slot;
        ++pinned_;
    }
}

// The values read with the gradients' apron come first, the gradients after them.
std::size_t BrickCache::gradientsOffset() const {
    return source_.layout().paddedVoxels(kGradientApron) * bytesPerValue(source_.valueType());
}

void BrickCache::load(const BrickKey& key, unsigned char* buffer) const {
    if (!gradients_) return source_.read(key, buffer);
    source_.readPadded(key, kGradientApron, buffer);
    brickGradients(source_.layout(), source_.valueType(), source_.window(), key, buffer, buffer + gradientsOffset());
    // Cropping comes last because the gradients are made from the wider apron; they stay at
    // gradientsOffset(), which counts the padded size, not the cropped one.
    cropToStored(source_.layout(), source_.valueType(), buffer);
}

void BrickCache::write(std::uint32_t slot, const BrickKey& key, const unsigned char* buffer) {
    store_.write(slot, key, buffer, gradients_ ? buffer + gradientsOffset() : nullptr);
}

void BrickCache::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(lock_);
            jobsReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        Finished done{job, nullptr};
        try {
            // Read without the lock: the buffer's index left the free list with this job and
            // returns only in update, so no other thread touches it meanwhile.
            load(job.key, buffers_[job.buffer].data());
        } catch (...) {
            // An exception leaving a thread function would terminate the program, so it travels to
            // update, which rethrows it on the drawing thread.
            done.failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(lock_);
            finished_.push_back(done);
        }
        loadsDone_.notify_all();
    }
}

void BrickCache::request(const std::vector<BrickKey>& needed) {
    ++frame_;
    needed_ = needed;
    waiting_.clear();
    nextWaiting_ = 0;
    for (const BrickKey& key : needed) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            waiting_.push_back(key);
            continue;
        }
        Slot& slot = slots_[found->second];
        slot.lastUsed = frame_;
        // A brick still loading is in no list yet; its new lastUsed is enough for writeFinished to
        // place it at the front.
        if (slot.state == State::Resident && !slot.pinned) {
            unlink(found->second);
            link(found->second, true);
        }
    }
}

std::size_t BrickCache::update() {
    std::vector<Finished> done;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        done.swap(finished_);
    }
    std::exception_ptr failure;
    for (const Finished& d : done) {
        freeBuffers_.push_back(d.job.buffer);
        --counts_.loading;
        if (d.failure) {
            // Only the first failure is kept, and it is thrown after the loop, so every other
            // finished load still gets its slot and gives back its buffer.
            if (!failure) failure = d.failure;
            index_.erase(d.job.key);
            slots_[d.job.slot].state = State::Free;
            free_.push_back(d.job.slot);
            continue;
        }
        writeFinished(d);
    }
    if (failure) std::rethrow_exception(failure);
    startLoads();
    return done.size();
}

// A brick the current request needs goes first in the list, one it no
// longer needs last, so that the list holds the needed bricks, then the
// others from the most recently used on.
void BrickCache::writeFinished(const Finished& done) {
    write(done.job.slot, done.job.key, buffers_[done.job.buffer].data());
    Slot& slot = slots_[done.job.slot];
    slot.state = State::Resident;
    link(done.job.slot, slot.lastUsed == frame_);
    ++counts_.loaded;
}

void BrickCache::startLoads() {
    std::size_t started = 0;
    while (!freeBuffers_.empty() && nextWaiting_ < waiting_.size()) {
        const BrickKey& key = waiting_[nextWaiting_];
        // Already loading or resident, as when the request names a key twice.
        if (index_.count(key)) {
            ++nextWaiting_;
            continue;
        }
        const std::uint32_t slot = takeSlot();
        // nextWaiting_ has not moved, so this brick is tried first at the next update unless a new
        // request replaces the list.
        if (slot == kNone) break;
        ++nextWaiting_;
        slots_[slot] = Slot{key, State::Loading, false, frame_};
        index_[key] = slot;
        const std::lock_guard<std::mutex> lock(lock_);
        jobs_.push_back({key, slot, freeBuffers_.back()});
        freeBuffers_.pop_back();
        ++started;
    }
    counts_.loading += started;
    if (started) jobsReady_.notify_all();
}

// A free slot, or the least recently used resident one if the current
// request does not need it.
std::uint32_t BrickCache::takeSlot() {
    if (!free_.empty()) {
        const std::uint32_t slot = free_.back();
        free_.pop_back();
        return slot;
    }
    // Needed slots sit ahead of the others, so if even the oldest carries this frame's number,
    // every slot in the list is needed.
    if (oldest_ == kNone || slots_[oldest_].lastUsed == frame_) return kNone;
    const std::uint32_t slot = oldest_;
    unlink(slot);
    index_.erase(slots_[slot].key);
    ++counts_.evicted;
    return slot;
}

// The ends of the list have no neighbour to patch, so newest_ or oldest_ takes the update instead;
// linking into an empty list sets both.
void BrickCache::link(std::uint32_t slot, bool front) {
    Slot& s = slots_[slot];
    if (front) {
        s.newer = kNone;
        s.older = newest_;
        (newest_ == kNone ? oldest_ : slots_[newest_].newer) = slot;
        newest_ = slot;
    } else {
        s.older = kNone;
        s.newer = oldest_;
        (oldest_ == kNone ? newest_ : slots_[oldest_].older) = slot;
        oldest_ = slot;
    }
}

void BrickCache::unlink(std::uint32_t slot) {
    Slot& s = slots_[slot];
    (s.newer == kNone ? newest_ : slots_[s.newer].older) = s.older;
    (s.older == kNone ? oldest_ : slots_[s.older].newer) = s.newer;
    s.newer = s.older = kNone;
}

bool BrickCache::waitForLoads(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    // counts_.loading falls only in update, so it still counts loads that have finished but are
    // not written; zero means no wake-up could come.
    if (finished_.empty() && counts_.loading == 0) return false;
    return loadsDone_.wait_for(lock, timeout, [&] { return !finished_.empty(); });
}

bool BrickCache::complete() const {
    return std::all_of(needed_.begin(), needed_.end(), [&](const BrickKey& key) {
        const auto found = index_.find(key);
        return found != index_.end() && slots_[found->second].state == State::Resident;
    });
}

std::optional<std::uint32_t> BrickCache::slotOf(const BrickKey& key) const {
    const auto found = index_.find(key);
    if (found == index_.end() || slots_[found->second].state != State::Resident) return std::nullopt;
    return found->second;
}

ResidentBrick BrickCache::bestResident(const BrickKey& key) const {
    const BrickLayout& layout = source_.layout();
    // Checked first because the climb below ends only by reaching a pinned coarsest brick, which a
    // key outside the layout might never do.
    if (!layout.contains(key)) throw std::out_of_range("not a brick of the volume");
    for (BrickKey k = key;; k = layout.parent(k))
        if (const auto slot = slotOf(k)) return {k, *slot};
}

BrickCache::Counts BrickCache::counts() const {
    Counts c = counts_;
    c.waiting = waiting_.size() - nextWaiting_;
    return c;
}

}  // namespace paging
