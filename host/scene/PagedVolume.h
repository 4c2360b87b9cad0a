#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "math/Matrix.h"
#include "paging/BrickAtlas.h"
#include "paging/BrickCache.h"
#include "paging/LevelSelection.h"
#include "paging/PageDirectory.h"
#include "paging/ResidentBudget.h"
#include "scene/VolumeTexels.h"

// A volume of any size drawn through a cache of its bricks: each frame
// chooses the level of every brick the view needs, asks the cache for them,
// lets in what has loaded and points the page directory at the best brick
// resident for each region, for the paged programs to sample. Needs the GL
// context current for its whole life.
class PagedVolume {
public:
    // cacheBytes of 0 means ResidentBudget::defaultLimit(). Throws
    // brickvis::OutOfMemory when the budget cannot hold the atlas and the
    // cache's buffers, and what the source throws reading its coarsest level.
    PagedVolume(std::shared_ptr<const paging::BrickSource> source, std::uint64_t cacheBytes);

    const paging::BrickSource& source() const { return *source_; }
    // The range of w of the values sampling gives, 0 included: what the
    // transfer table spans.
    const ValueScale& valueScale() const { return scale_; }
    // The same range in the samples themselves, which the source's window
    // (BrickSource::window) turns into w: what the shader's values are
    // measured against.
    ValueScale sampleScale() const;
    // A sample's place on valueScale, clamped to 0..1.
    float unitOfSample(float sample) const;

    // Chooses and requests the bricks of a frame, voxelToEye placing the
    // source's level-0 voxels, lets in what has loaded and uploads the page
    // directory. hidden says whether no value of a range can show, clipped
    // whether nothing of a region of level-0 voxels is drawn, holdsSelection
    // whether a brick may hold selected voxels, which show even where its
    // values are hidden (paging::SelectionOptions). Returns false when the
    // view shows nothing of the volume.
    bool prepareFrame(const Matrix& projection, const Matrix& voxelToEye, std::uint32_t width, std::uint32_t height,
                      bool interacting, const std::function<bool(const paging::ValueRange&)>& hidden,
                      const std::function<bool(const std::array<std::array<double, 3>, 2>&)>& clipped,
                      const decltype(paging::SelectionOptions::selected)& holdsSelection = {});
    // Binds the atlas and the directory to their texture units and sets the
    // paging uniforms of the program in use.
    void bind(unsigned int program) const;
    // The finest level the last frame draws.
    int finestLevel() const { return finestLevel_; }

    // Whether every brick the last frame asked for is resident.
    bool complete() const { return cache_->complete(); }
    // Lets in the bricks the last frame asked for as they load, until all
    // of them are resident, nothing more is loading, or the deadline passes.
    void loadRequested(std::chrono::steady_clock::time_point deadline);

private:
    std::shared_ptr<const paging::BrickSource> source_;
    paging::ResidentBudget budget_;
    unsigned loaders_;  // the cache's worker threads
    std::unique_ptr<paging::BrickAtlas> atlas_;
    std::unique_ptr<paging::BrickCache> cache_;
    std::optional<paging::PageDirectory> directory_;
    ValueScale scale_;
    int finestLevel_ = 0;
};

// The w of a paged source's coarsest bricks, with everything beneath them,
// 0 included as the dense volumes' scale includes it; 0..1 when flat: the
// range of w its levels can hold.
ValueScale valueScaleOf(const paging::BrickSource& source);

// The matrix from a paged source's level-0 voxels to those of a volume of
// standIn voxels along each axis that covers the same box.
Matrix pagedToStandIn(const paging::BrickSource& source, const std::uint32_t standIn[3]);
