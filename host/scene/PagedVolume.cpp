#include "scene/PagedVolume.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "paging/LevelSelection.h"
#include "volume/MemoryBudget.h"
#include "scene/VolumePrograms.h"

namespace {

// The window of a source whose samples are w themselves.
constexpr paging::ValueRange kSamplesAreW{0.0f, 1.0f};

// w of a sample through a source's window, clamped to 0..1.
float wOfSample(float sample, const paging::ValueRange& window) {
    return std::clamp(float((double(sample) - window.low) / (double(window.high) - window.low)), 0.0f, 1.0f);
}

// The slots keep each brick's gradients, for the programs to shade with.
constexpr paging::SlotGradients kGradients = paging::SlotGradients::Stored;

std::uint64_t slotBytesOf(const paging::BrickSource& source) {
    return paging::BrickAtlas::slotBytes(source.layout(), source.valueType(), kGradients);
}

std::uint64_t bytesBesideSlots(const paging::BrickSource& source, std::size_t slots, unsigned loaders) {
    return paging::BrickCache::bytesBeside(source, slots, loaders, kGradients == paging::SlotGradients::Stored);
}

// One loader per hardware thread, fewer where their buffers would take
// more than an eighth of the budget: a small cache keeps its room for bricks.
unsigned loaderThreads(const paging::BrickSource& source, std::uint64_t limit) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::clamp<std::uint64_t>(limit / 8 / bytesBesideSlots(source, 0, 1), 1, hardware));
}

// The atlas takes what the budget holds beside the cache's own buffers for
// as many slots as the atlas could have, and no more than a slot (with its
// share of the directory) for every brick of every level: a small volume
// is all resident in what it needs (and a cache has two slots at least,
// even for a volume of one brick).
std::uint64_t atlasShare(const paging::BrickSource& source, const paging::ResidentBudget& budget, unsigned loaders) {
    const paging::BrickLayout& layout = source.layout();
    std::uint64_t bricks = 0;
    for (int level = 0; level < layout.levelCount(); ++level) bricks += std::uint64_t(layout.brickCount(level));
    const std::uint64_t slotBytes = slotBytesOf(source);
    const std::uint64_t remaining = budget.remaining();
    const std::uint64_t beside = bytesBesideSlots(source, std::size_t(remaining / source.brickBytes()), loaders);
    const std::uint64_t share = remaining > beside ? remaining - beside : 0;
    const std::uint64_t slots = std::max<std::uint64_t>(bricks, 2);
    return slots < share / slotBytes ? slots * slotBytes : share;
}

}  // namespace

ValueScale valueScaleOf(const paging::BrickSource& source) {
    paging::ValueRange range;
    for (const paging::BrickKey& key : source.layout().coarsestBricks()) range.include(source.ranges(key).below);
    if (const std::optional<paging::ValueRange> window = source.window()) {
        range.low = std::min(0.0f, wOfSample(range.low, *window));
        range.high = std::max(0.0f, wOfSample(range.high, *window));
    }
    if (!(range.high > range.low)) return ValueScale();
    return {range.low, range.high};
}

PagedVolume::PagedVolume(std::shared_ptr<const paging::BrickSource> source, std::uint64_t cacheBytes)
    : source_(std::move(source)), budget_(cacheBytes ? cacheBytes : paging::ResidentBudget::defaultLimit()),
      loaders_(loaderThreads(*source_, budget_.limit())), scale_(valueScaleOf(*source_)) {
    const std::uint64_t share = atlasShare(*source_, budget_, loaders_);
    // The cache's read buffers and at least two bricks, or no cache at all.
    const std::uint64_t least = bytesBesideSlots(*source_, 2, loaders_) + 2 * slotBytesOf(*source_);
    if (share < 2 * slotBytesOf(*source_))
        throw brickvis::OutOfMemory("a cache of bricks needs at least " + brickvis::memory_budget::describeBytes(least) +
                                    ", but has " + brickvis::memory_budget::describeBytes(budget_.limit()));
    atlas_ = std::make_unique<paging::BrickAtlas>(source_->layout(), source_->valueType(), budget_, share, kGradients);
    cache_ = std::make_unique<paging::BrickCache>(*source_, *atlas_, budget_, loaders_);
}

bool PagedVolume::prepareFrame(const Matrix& projection, const Matrix& voxelToEye, std::uint32_t width,
                               std::uint32_t height, bool interacting,
                               const std::function<bool(const paging::ValueRange&)>& hidden,
                               const std::function<bool(const std::array<std::array<double, 3>, 2>&)>& clipped,
                               const decltype(paging::SelectionOptions::selected)& holdsSelection) {
    paging::SelectionOptions options;
    options.coarserLevels = interacting ? 1 : 0;
    options.maxBricks = cache_->roomForView();
    options.hidden = hidden;
    options.clippedAway = clipped;
    options.selected = holdsSelection;
    const std::vector<paging::SelectedBrick> selected =
        paging::selectBricks(*source_, paging::Camera{projection, width, height}, voxelToEye, options);
    std::vector<paging::BrickKey> keys;
    keys.reserve(selected.size());
    finestLevel_ = source_->layout().coarsestLevel();
    for (const paging::SelectedBrick& brick : selected) {
        keys.push_back(brick.key);
        finestLevel_ = std::min(finestLevel_, brick.key.level);
    }
    cache_->request(keys);
    cache_->update();
    directory_.emplace(source_->layout(), keys,
                       [this](const paging::BrickKey& key) { return cache_->bestResident(key); });
    atlas_->setDirectory(*directory_);
    return !keys.empty();
}

void PagedVolume::bind(unsigned int program) const {
    atlas_->bind(program, int(TextureUnit::PagingAtlas), int(TextureUnit::PagingDirectory),
                 int(TextureUnit::PagingBlocks));
    atlas_->bindGradients(program, int(TextureUnit::PagingGradients));
}

void PagedVolume::loadRequested(std::chrono::steady_clock::time_point deadline) {
    cache_->update();
    while (!cache_->complete()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::seconds(1));
        cache_->waitForLoads(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        cache_->update();
        // Nothing loading after an update: what is missing cannot be loaded now.
        if (cache_->counts().loading == 0 && !cache_->complete()) return;
    }
}

ValueScale PagedVolume::sampleScale() const {
    const paging::ValueRange window = source_->window().value_or(kSamplesAreW);
    const float span = window.high - window.low;
    return {window.low + scale_.low * span, window.low + scale_.high * span};
}

float PagedVolume::unitOfSample(float sample) const {
    const std::optional<paging::ValueRange> window = source_->window();
    return scale_.unit(window ? wOfSample(sample, *window) : sample);
}

Matrix pagedToStandIn(const paging::BrickSource& source, const std::uint32_t standIn[3]) {
    const paging::Extent& extent = source.layout().extent();
    return Matrix::scaling(Vector(double(standIn[0]) / double(extent[0]), double(standIn[1]) / double(extent[1]),
                                  double(standIn[2]) / double(extent[2])));
}
