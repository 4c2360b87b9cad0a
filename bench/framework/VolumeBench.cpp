#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "volume/Volume.h"

// The octree of a 256^3 data volume (32768 bricks, 37449 nodes) kept up to
// date by setBrick's root-to-leaf update, against rebuilding the whole tree
// after each store, run side by side; the speed ratio is printed.

namespace {

constexpr std::uint32_t kEdge = 256;

DataVolume::Ref brickWithValue(float w) {
    std::vector<DataCell> cells(512);
    for (int i = 0; i < 512; ++i) cells[i] = {0.5f, float(i), 0.25f, w + float(i % 7)};
    return DataVolume::Ref(cells.data());
}

// Every position filled, with values that vary over the volume.
void fillVolume(DataVolume& volume) {
    {
        QuietStdout quiet;
        volume.resize(kEdge, kEdge, kEdge);
    }
    float w = 0.0f;
    for (std::uint32_t z = 0; z < kEdge; z += 8)
        for (std::uint32_t y = 0; y < kEdge; y += 8)
            for (std::uint32_t x = 0; x < kEdge; x += 8) volume.setBrick(x, y, z, brickWithValue(w += 1.0f));
}

// Cycles through block positions spread over the volume.
struct Positions {
    std::uint32_t next() {
        index = (index + 4099) % 32768;
        return index;
    }
    std::uint32_t index = 0;
};

void setBrickPathUpdate(benchmark::State& state, DataVolume& volume, const DataVolume::Ref* bricks) {
    Positions positions;
    int i = 0;
    for (auto _ : state) {
        const std::uint32_t block = positions.next();
        volume.setBrick(block % 32 * 8, block / 32 % 32 * 8, block / 1024 * 8, bricks[i ^= 1]);
        benchmark::DoNotOptimize(volume.octree().root());
    }
}

void fullRebuild(benchmark::State& state, const DataVolume& volume) {
    for (auto _ : state) {
        VolumeOctree<DataCell> octree(volume);
        octree.build();
        benchmark::DoNotOptimize(octree.root());
    }
}

}  // namespace

int main(int argc, char** argv) {
    DataVolume volume;
    fillVolume(volume);
    const DataVolume::Ref bricks[2] = {brickWithValue(-50.0f), brickWithValue(1e6f)};

    benchmark::RegisterBenchmark("SetBrickPathUpdate", [&](benchmark::State& state) {
        setBrickPathUpdate(state, volume, bricks);
    });
    benchmark::RegisterBenchmark("FullOctreeRebuild", [&](benchmark::State& state) { fullRebuild(state, volume); });

    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    arguments.insert(arguments.begin() + 1, repetitions.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Full octree rebuild / setBrick path update: %.0f times slower\n",
                reporter.timings["FullOctreeRebuild"].real / reporter.timings["SetBrickPathUpdate"].real);
    return 0;
}
