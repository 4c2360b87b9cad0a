#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "FrameScene.h"

// One Render of the arrow in an 800 x 600 headless view, against a frame
// that only clears, run side by side; the ratio of their times is printed.

namespace {

// The selection (one full brick) is shown moved to the right of where it
// lies in the data volume, so that a bowed arrow is drawn.
struct ArrowScene : FrameScene<Renderer> {
    ArrowScene() : FrameScene("arrow_renderer") {
        const std::vector<float> cells(Brick<float>::kLevelZeroCells, 1.0f);
        environment.currentSelectionVolume().setBrick(8, 16, 8, BrickRef<float>(cells.data()));
        environment.selectionVolumeMatrices[0] = Matrix::translation(Vector(0.5, 0.1, 0.05));
        plugin->Resize(kWidth, kHeight);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ArrowScene scene;
    registerClearOnlyFrame();
    benchmark::RegisterBenchmark("ArrowFrame", [&scene](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            scene.plugin->Render();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);

    // Interleaved repetitions: the first benchmark of a process no longer
    // pays alone for waking the rasteriser's threads.
    const auto& t = runBenchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                                           "--benchmark_enable_random_interleaving=true"})
                        .timings;
    if (t.count("ClearOnlyFrame") && t.count("ArrowFrame"))
        std::printf("arrow frame / clear-only frame: real time %.2f, CPU time %.2f\n",
                    t.at("ArrowFrame").real / t.at("ClearOnlyFrame").real,
                    t.at("ArrowFrame").cpu / t.at("ClearOnlyFrame").cpu);
    benchmark::Shutdown();
    return 0;
}
