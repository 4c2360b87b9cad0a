#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "paging/BrickCache.h"
#include "paging/LevelSelection.h"
#include "paging/MemorySlots.h"
#include "paging/SyntheticSource.h"

// synthetic:65536 (2.8e14 voxels) at 800 x 600: the cut of the whole volume
// chosen with a cold and with a warm memory of brick bounds, and a zoom into
// a 256^3 region of it loaded to full detail on every core against on one
// thread, run side by side; the ratios and the zoom's levels are printed.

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
    RatioReporter& reporter = runBenchmarks(argc, argv, {"--benchmark_min_time=0.5"});
    auto& t = reporter.timings;
    if (t.count("SelectWholeVolumeCold") && t.count("SelectWholeVolumeWarm"))
        std::printf("Choosing the cut with brick bounds found before: %.1f times faster\n",
                    t["SelectWholeVolumeCold"].real / t["SelectWholeVolumeWarm"].real);
    if (t.count("LoadZoomedViewOneThread") && t.count("LoadZoomedViewEveryCore"))
        std::printf("Loading a view on every core: %.1f times faster than on one thread\n",
                    t["LoadZoomedViewOneThread"].real / t["LoadZoomedViewEveryCore"].real);
    printZoomLevels();
    return 0;
}
