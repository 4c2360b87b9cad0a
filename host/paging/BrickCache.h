#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "paging/BrickSource.h"
#include "paging/ResidentBudget.h"

namespace paging {

// Where resident bricks live: the slots of a texture atlas, or of memory.
// Written on the drawing thread only.
class SlotStore {
public:
    virtual ~SlotStore() = default;
    virtual std::uint32_t slotCount() const = 0;
    // Whether the slots hold each brick's gradients beside its values (BrickGradients).
    virtual bool takesGradients() const { return false; }
    // brick holds the source's brickBytes() for key; gradients its
    // gradientBytes() when the store takes them, else null.
    virtual void write(std::uint32_t slot, const BrickKey& key, const void* brick, const unsigned char* gradients) = 0;
};

struct ResidentBrick {
    BrickKey key;
    std::uint32_t slot = 0;
};

// Which bricks are resident in a store's slots, and the loading of more.
// Each frame the drawing thread says which bricks it needs (request), then
// lets finished loads into their slots and starts new ones (update), then
// draws from what is resident, falling back to the nearest coarser resident
// brick where a brick is not resident yet (bestResident): slots change only
// inside update, so what a frame draws from stays in place until the next.
//
// Loads run on worker threads, in the order of the request, into buffers
// counted in the budget; a load takes a free slot, or else the slot used
// longest ago by a brick that the current request does not need: a needed
// brick is never evicted, and when every slot is needed, the rest of the
// request waits. The coarsest level is loaded at construction and pinned.
// For a store that takes gradients, each load also reads the brick's
// wider apron and makes its gradients, on its worker thread.
// Every member function is for the drawing thread.
class BrickCache {
public:
    // threads of 0 means one per hardware thread. Throws brickvis::OutOfMemory
    // when the budget cannot hold the read buffers or the store has no room
    // beside the coarsest level, and what the source throws reading it.
    BrickCache(const BrickSource& source, SlotStore& store, ResidentBudget& budget, unsigned threads = 0);
    ~BrickCache();
    BrickCache(const BrickCache&) = delete;
    BrickCache& operator=(const BrickCache&) = delete;

    // What a cache takes from the budget beside the store's slots: the
    // buffers its threads read into (and make gradients in, for a store
    // that takes them) and its bookkeeping of the slots.
    static std::uint64_t bytesBeside(const BrickSource& source, std::size_t slots, unsigned threads = 0,
                                     bool gradients = false);

    std::uint32_t capacity() const { return std::uint32_t(slots_.size()); }
    // The bricks a view may ask for at once and all get: the slots beside
    // the pinned ones (SelectionOptions::maxBricks).
    std::size_t roomForView() const { return slots_.size() - pinned_; }

    // The bricks this frame needs, the most wanted first. Marks those
    // resident as used; drops what earlier requests still wait for.
    void request(const std::vector<BrickKey>& needed);
    // Writes the loads that finished into their slots and starts loads of
    // what the request still waits for; returns the bricks written. Throws
    // what a source's read threw (that brick stays unloaded).
    std::size_t update();
    // Blocks until a load has finished (true) or the timeout passes, or
    // nothing is loading (false).
    bool waitForLoads(std::chrono::milliseconds timeout);

    // Whether every brick of the last request is resident.
    bool complete() const;
    std::optional<std::uint32_t> slotOf(const BrickKey& key) const;
    // The brick itself when resident, else its nearest resident ancestor:
    // there always is one, the coarsest level being pinned. Throws
    // std::out_of_range for a key outside the layout.
    ResidentBrick bestResident(const BrickKey& key) const;

    struct Counts {
        std::uint64_t loaded = 0;
        std::uint64_t evicted = 0;
        std::size_t loading = 0;  // started, not yet written
        std::size_t waiting = 0;  // requested and not yet started (some may have become resident meanwhile)
    };
    Counts counts() const;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    enum class State { Free, Loading, Resident };
    struct Slot {
        BrickKey key;
        State state = State::Free;
        bool pinned = false;
        std::uint64_t lastUsed = 0;
        // The list of resident, unpinned slots, the most recently used first.
        std::uint32_t newer = kNone, older = kNone;
    };
    struct Job {
        BrickKey key;
        std::uint32_t slot = 0;
        std::size_t buffer = 0;
    };
    struct Finished {
        Job job;
        std::exception_ptr failure;
    };

    void loadPinned();
    // Reads the brick into a buffer, and makes its gradients after the values when the store takes them.
    void load(const BrickKey& key, unsigned char* buffer) const;
    void write(std::uint32_t slot, const BrickKey& key, const unsigned char* buffer);
    std::size_t gradientsOffset() const;
    void work();
    void stopWorkers();
    std::uint32_t takeSlot();
    void startLoads();
    void writeFinished(const Finished& done);
    void link(std::uint32_t slot, bool front);
    void unlink(std::uint32_t slot);

    const BrickSource& source_;
    SlotStore& store_;
    const bool gradients_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::unordered_map<BrickKey, std::uint32_t, BrickKeyHash> index_;  // loading and resident
    std::uint32_t newest_ = kNone, oldest_ = kNone;
    std::size_t pinned_ = 0;
    std::uint64_t frame_ = 0;
    std::vector<BrickKey> needed_;
    std::vector<BrickKey> waiting_;
    std::size_t nextWaiting_ = 0;
    Counts counts_;

    Reservation buffersReserved_;
    std::vector<std::vector<unsigned char>> buffers_;
    std::vector<std::size_t> freeBuffers_;

    std::mutex lock_;
    std::condition_variable jobsReady_, loadsDone_;
    std::deque<Job> jobs_;
    std::vector<Finished> finished_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace paging
