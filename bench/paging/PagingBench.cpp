#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <filesystem>

#include "BenchSupport.h"
#include "ScratchFolder.h"
#include "paging/BrickCache.h"
#include "paging/LevelSelection.h"
#include "paging/MemorySlots.h"
#include "paging/StoreSource.h"
#include "paging/SyntheticSource.h"
#include "store/StoreWriter.h"

// synthetic:65536 (2.8e14 voxels) at 800 x 600: the cut of the whole volume
// chosen with a cold and with a warm memory of brick bounds, and a zoom into
// a 256^3 region of it loaded to full detail on every core against on one
// thread, run side by side; the ratios and the zoom's levels are printed.
// And a store of 4096 chunk files at level 0 (the grid of a 1024^3 store in
// chunks of 64^3) opened for drawing with its chunk ranges, each chunk file
// stat'ed to see that the ranges still hold, against the same store without
// them.

using namespace paging;

namespace {

constexpr std::uint32_t kWidth = 800, kHeight = 600;
const SyntheticParameters kParameters{65536, 1};

// 35 degrees across vertically, the near plane at 1e-5 (a sixth of a voxel), no far plane.
Matrix perspective() {
    const double f = 1.0 / std::tan(35.0 * M_PI / 360.0);
    Matrix p;
    p[0] = float(f * kHeight / kWidth);
    p[5] = float(f);
    p[10] = -1.0f;
    p[11] = -1.0f;
    p[14] = -2e-5f;
    p[15] = 0.0f;
    return p;
}

// The volume scaled to a unit cube, its point `centre` (in voxels) on the
// axis eyeDistance in front of the eye; voxel z grows towards the eye.
Matrix placement(double eyeDistance, const Vector& centre) {
    Matrix m = Matrix::translation(Vector(0, 0, float(-eyeDistance)));
    m.scale(Vector(float(1.0 / kParameters.edge), float(1.0 / kParameters.edge), float(1.0 / kParameters.edge)));
    return m.translated(Vector(-centre.x, -centre.y, -centre.z));
}

SelectionOptions options(std::size_t room) {
    SelectionOptions o;
    o.maxBricks = room;
    o.hidden = [](const ValueRange& r) { return r.high < 0.2f; };
    return o;
}

const Camera kCamera{perspective(), kWidth, kHeight};
const Matrix kWhole = placement(2.2, Vector(32768, 32768, 32768));
// A region 256 voxels across on the volume's near face filling the view.
const Matrix kZoomed = placement(256.0 / 65536 * 1.6, Vector(20000, 41000, 65536));

void selectWhole(benchmark::State& state, bool warm) {
    SyntheticSource kept(kParameters);
    std::size_t bricks = 0;
    for (auto _ : state) {
        SyntheticSource fresh(kParameters);
        bricks = selectBricks(warm ? kept : fresh, kCamera, kWhole, options(30000)).size();
    }
    state.counters["bricks"] = double(bricks);
}

void loadZoomed(benchmark::State& state, unsigned threads) {
    const SyntheticSource source(kParameters);
    std::vector<BrickKey> needed;
    for (const SelectedBrick& b : selectBricks(source, kCamera, kZoomed, options(3000))) needed.push_back(b.key);
    for (auto _ : state) {
        ResidentBudget budget(std::uint64_t(1) << 31);
        MemorySlots slots(source.brickBytes(), std::uint32_t(needed.size() + 16), budget);
        BrickCache cache(source, slots, budget, threads);
        cache.request(needed);
        while (!cache.complete()) {
            cache.update();
            cache.waitForLoads(std::chrono::milliseconds(100));
        }
    }
    state.counters["bricks"] = double(needed.size());
}

// 256^3 u8 voxels in chunks of 16^3, twice: once with its chunk ranges and
// once without.
class RangedStores {
public:
    RangedStores() {
        store::StoreImage image;
        image.shape = {1, 1, kEdge, kEdge, kEdge};
        store::StoreOptions options;
        options.chunks = {16, 16, 16};
        std::vector<std::uint8_t> voxels(std::size_t(kEdge * kEdge * kEdge));
        for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = std::uint8_t(i / (kEdge * kEdge));
        for (const std::string& path : {withRanges(), withoutRanges()}) {
            store::StoreWriter writer(path, image, options);
            writer.write(0, 0, 0, kEdge, voxels.data());
            writer.finish();
        }
        std::filesystem::remove_all(withoutRanges() + "/.brickvis-ranges");
    }
    std::string withRanges() const { return scratch_ / "ranged.ome.zarr"; }
    std::string withoutRanges() const { return scratch_ / "plain.ome.zarr"; }

private:
    static constexpr std::uint64_t kEdge = 256;
    ScratchFolder scratch_;
};

void openStore(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const StoreSource source(store::StoreReader(path), StoreImageChoice{});
        benchmark::DoNotOptimize(source.ranges(BrickKey{0, 0, 0, 0}));
    }
}

void printZoomLevels() {
    const SyntheticSource source(kParameters);
    std::map<int, int> levels;
    for (const SelectedBrick& b : selectBricks(source, kCamera, kZoomed, options(3000))) ++levels[b.key.level];
    std::printf("Zoom into a 256^3 region of synthetic:65536: bricks by level:");
    for (const auto& [level, count] : levels) std::printf(" %d at level %d", count, level);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("SelectWholeVolumeCold", [](benchmark::State& s) { selectWhole(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SelectWholeVolumeWarm", [](benchmark::State& s) { selectWhole(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoadZoomedViewOneThread", [](benchmark::State& s) { loadZoomed(s, 1); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoadZoomedViewEveryCore", [](benchmark::State& s) { loadZoomed(s, 0); })
        ->Unit(benchmark::kMillisecond);
    const RangedStores stores;
    benchmark::RegisterBenchmark("OpenStoreWithCheckedRanges",
                                 [&](benchmark::State& s) { openStore(s, stores.withRanges()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OpenStoreWithoutRanges",
                                 [&](benchmark::State& s) { openStore(s, stores.withoutRanges()); })
        ->Unit(benchmark::kMillisecond);
    RatioReporter& reporter = runBenchmarks(argc, argv, {"--benchmark_min_time=0.5"});
    auto& t = reporter.timings;
    if (t.count("SelectWholeVolumeCold") && t.count("SelectWholeVolumeWarm"))
        std::printf("Choosing the cut with brick bounds found before: %.1f times faster\n",
                    t["SelectWholeVolumeCold"].real / t["SelectWholeVolumeWarm"].real);
    if (t.count("LoadZoomedViewOneThread") && t.count("LoadZoomedViewEveryCore"))
        std::printf("Loading a view on every core: %.1f times faster than on one thread\n",
                    t["LoadZoomedViewOneThread"].real / t["LoadZoomedViewEveryCore"].real);
    if (t.count("OpenStoreWithCheckedRanges") && t.count("OpenStoreWithoutRanges"))
        std::printf("Opening a store of 4096 chunk files with its ranges checked: %.2f ms more than without ranges\n",
                    (t["OpenStoreWithCheckedRanges"].real - t["OpenStoreWithoutRanges"].real) * 1e3);
    printZoomLevels();
    return 0;
}
