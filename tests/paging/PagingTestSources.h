/*
 * Supplies the paging tests with volumes of seeded random values, a brick source whose reads a
 * test can stall or make fail, and helpers that turn bricks back into comparable floats. The
 * source shares one mutex between its controls and its reads, so a test thread can steer reads
 * that run on other threads. A held key must be let go before its read can end. The helpers build
 * on each other: a level is put together by listing the keys, sampling each brick and copying its
 * payload into place.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "paging/BrickSource.h"
#include "paging/DenseSource.h"

namespace paging {

// Lives in the namespace of BrickKey because GoogleTest finds PrintTo by argument-dependent
// lookup; a failed comparison then shows a key as {level 2: 0, 1, 1}.
inline void PrintTo(const BrickKey& key, std::ostream* out) {
    *out << "{level " << key.level << ": " << key.x << ", " << key.y << ", " << key.z << "}";
}

}  // namespace paging

// Sources for the paging tests: a volume of random values in memory, and a
// layout whose ranges a test chooses and whose bricks say which they are.

namespace paging_test {

using namespace paging;

inline VoxelValues randomValues(ValueType type, std::size_t count, unsigned seed) {
    // The generator is seeded by the caller alone, so the same type, count and seed give the same
    // volume again.
    std::mt19937 random(seed);
    switch (type) {
    case ValueType::U8: {
        std::vector<std::uint8_t> v(count);
        for (auto& x : v) x = std::uint8_t(random() % 256);
        return v;
    }
    case ValueType::U16: {
        std::vector<std::uint16_t> v(count);
        for (auto& x : v) x = std::uint16_t(random() % 65536);
        return v;
    }
    case ValueType::F32: {
        std::vector<float> v(count);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (auto& x : v) x = unit(random);
        return v;
    }
    }
    return {};
}

inline std::size_t voxelsOf(const Extent& e) { return std::size_t(e[0] * e[1] * e[2]); }

// The first 8 bytes of every brick it reads are its key's hash, the rest
// zero. Reads of the keys a test holds wait until it lets them go, and a
// key may be made to fail.
class LabelledSource : public BrickSource {
public:
    using Ranges = std::function<BrickRanges(const BrickKey&)>;

    // Without a ranges function, every brick reports 0 to 1 both for itself and for what lies
    // beneath it.
    explicit LabelledSource(BrickLayout layout, Ranges ranges = {})
        : layout_(std::move(layout)), ranges_(std::move(ranges)) {}

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override { return ValueType::U8; }
    BrickRanges ranges(const BrickKey& key) const override {
        return ranges_ ? ranges_(key) : BrickRanges{{0.0f, 1.0f}, {0.0f, 1.0f}};
    }
    void readPadded(const BrickKey& key, int apron, void* out) const override {
        std::unique_lock<std::mutex> lock(lock_);
        // Counted before the wait, so a test can see through reads() that a held read has begun;
        // reads that fail count too.
        ++reads_;
        // Waiting gives up the mutex, so the controls stay usable meanwhile. The condition is
        // checked again at each wake-up, so a reader whose key is still held goes back to sleep.
        released_.wait(lock, [&] { return !held_.count(key); });
        // Checked after the wait, so a key marked as failing while it is held throws once
        // released, with the output untouched.
        if (failing_.count(key)) throw std::runtime_error("the brick cannot be read");
        lock.unlock();
        // The voxel count serves as the byte count because the values are U8.
        std::memset(out, 0, layout_.paddedVoxels(apron));
        const std::uint64_t label = labelOf(key);
        std::memcpy(out, &label, sizeof label);
    }

    // Setting the lowest bit keeps a label from being zero, so it differs from a cleared buffer.
    // Two hashes that differ only in that bit share a label: 6 and 7 both give 7.
    static std::uint64_t labelOf(const BrickKey& key) { return BrickKeyHash()(key) | 1; }

    void hold(const BrickKey& key) {
        const std::lock_guard<std::mutex> lock(lock_);
        held_.insert(key);
    }
    void releaseAll() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            held_.clear();
        }
        // Readers of different keys wait on this one condition, so all of them are woken.
        released_.notify_all();
    }
    void fail(const BrickKey& key) {
        const std::lock_guard<std::mutex> lock(lock_);
        failing_.insert(key);
    }
    void heal() {
        const std::lock_guard<std::mutex> lock(lock_);
        failing_.clear();
    }
    int reads() const {
        const std::lock_guard<std::mutex> lock(lock_);
        return reads_;
    }

private:
    BrickLayout layout_;
    Ranges ranges_;
    // Mutable, as are the condition and the counter, because the const reads lock, wait and count.
    mutable std::mutex lock_;
    mutable std::condition_variable released_;
    std::unordered_set<BrickKey, BrickKeyHash> held_, failing_;
    mutable int reads_ = 0;
};

// Every brick of every level of a layout.
inline std::vector<BrickKey> allBricks(const BrickLayout& layout) {
    // Finest level first, x fastest within a level: 64^3 voxels in bricks of 8 give 512 + 64 + 8 +
    // 1 = 585 keys, the single coarsest brick last.
    std::vector<BrickKey> keys;
    for (int level = 0; level < layout.levelCount(); ++level) {
        const Extent grid = layout.brickGrid(level);
        for (std::int64_t z = 0; z < grid[2]; ++z)
            for (std::int64_t y = 0; y < grid[1]; ++y)
                for (std::int64_t x = 0; x < grid[0]; ++x) keys.push_back({level, x, y, z});
    }
    return keys;
}

// A stored brick's values as floats in sampling units.
inline std::vector<float> sampledValues(const BrickSource& source, const BrickKey& key) {
    std::vector<unsigned char> bytes(source.brickBytes());
    source.read(key, bytes.data());
    std::vector<float> values(source.layout().storedVoxels());
    for (std::size_t i = 0; i < values.size(); ++i) {
        switch (source.valueType()) {
        // Integers are scaled by their type's maximum, so 255 here and 65535 below both become 1;
        // floats pass unchanged.
        case ValueType::U8: values[i] = bytes[i] / 255.0f; break;
        case ValueType::U16: {
            std::uint16_t v;
            // Copied bytewise, since the byte buffer holds no uint16_t objects to point at.
            std::memcpy(&v, &bytes[2 * i], 2);
            values[i] = v / 65535.0f;
            break;
        }
        case ValueType::F32: std::memcpy(&values[i], &bytes[4 * i], 4); break;
        }
    }
    return values;
}

// A level of a source put together from its bricks' payloads, x fastest.
inline std::vector<float> levelFromPayloads(const BrickSource& source, int level) {
    const BrickLayout& layout = source.layout();
    const Extent& e = layout.levelExtent(level);
    const std::int64_t stored = layout.storedEdge();
    std::vector<float> values(voxelsOf(e));
    for (const BrickKey& key : allBricks(layout)) {
        if (key.level != level) continue;
        const std::vector<float> brick = sampledValues(source, key);
        const VoxelBox box = layout.payloadBox(key);
        for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
            for (std::int64_t y = box.low[1]; y < box.high[1]; ++y)
                for (std::int64_t x = box.low[0]; x < box.high[0]; ++x) {
                    // A stored brick begins one voxel before its payload on each axis, hence the +
                    // 1: with box.low[0] = 8, x = 8 is read from sx = 1.
                    const std::int64_t sx = x - box.low[0] + 1, sy = y - box.low[1] + 1, sz = z - box.low[2] + 1;
                    values[std::size_t(x + e[0] * (y + e[1] * z))] = brick[std::size_t(sx + stored * (sy + stored * sz))];
                }
    }
    return values;
}

}  // namespace paging_test
