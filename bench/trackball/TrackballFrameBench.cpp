#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "FrameScene.h"

// One trackball frame in an 800 x 600 headless view (clear, a rotate
// MouseMove, Update, Draw, finish) against a frame that only clears and
// finishes, run side by side; the ratio, the frame rates and the share of a
// 60 Hz frame are printed. MoveAndUpdate times the drag arithmetic alone.

namespace {

// One full brick near the centre of the data volume, and a rotate drag in
// progress on the data trackball.
struct TrackballScene : FrameScene<Interactor> {
    TrackballScene() : FrameScene("data_trackball_interactor") {
        const std::vector<DataCell> cells(Brick<DataCell>::kLevelZeroCells, DataCell{1, 1, 1, 1});
        environment.currentDataVolume().setBrick(24, 24, 24, BrickRef<DataCell>(cells.data()));
        const brickvis::PointerEvent press{0.0f, 0.0f, 0.0f, 0, 0};
        plugin->MousePress(&press);
    }

    // Alternates between two pointer positions, so every step turns the volume.
    void moveAndUpdate() {
        const brickvis::PointerEvent move{(++moves % 2) ? 0.05f : -0.05f, 0.02f, 0.0f, 0, 0};
        plugin->MouseMove(&move);
        plugin->Update();
    }
    void frame() {
        moveAndUpdate();
        plugin->Draw();
    }

    unsigned moves = 0;
};

}  // namespace

int main(int argc, char** argv) {
    TrackballScene scene;
    registerClearOnlyFrame();
    benchmark::RegisterBenchmark("TrackballFrame", [&scene](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            scene.frame();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MoveAndUpdate", [&scene](benchmark::State& state) {
        for (auto _ : state) scene.moveAndUpdate();
    })->Unit(benchmark::kMicrosecond);

    // Interleaved repetitions: the first benchmark of a process no longer
    // pays alone for waking the rasteriser's threads.
    const auto& t = runBenchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                                           "--benchmark_enable_random_interleaving=true"})
                        .timings;
    constexpr double kFrame60Hz = 1.0 / 60.0;
    if (t.count("ClearOnlyFrame") && t.count("TrackballFrame")) {
        const double clear = t.at("ClearOnlyFrame").real, full = t.at("TrackballFrame").real;
        std::printf("trackball frame / clear-only frame: %.2f\n", full / clear);
        std::printf("frames per second: clear-only %.0f, trackball %.0f\n", 1.0 / clear, 1.0 / full);
        std::printf("trackball work per frame: %.1f us = %.2f %% of a 60 Hz frame\n", (full - clear) * 1e6,
                    (full - clear) / kFrame60Hz * 100.0);
    }
    if (t.count("MoveAndUpdate")) {
        const double move = t.at("MoveAndUpdate").real;
        std::printf("MouseMove + Update: %.2f us = %.4f %% of a 60 Hz frame\n", move * 1e6, move / kFrame60Hz * 100.0);
    }
    benchmark::Shutdown();
    return 0;
}
