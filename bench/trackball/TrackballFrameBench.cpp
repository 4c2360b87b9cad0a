#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "environment/Environment.h"
#include "gl/HeadlessContext.h"

// One trackball frame in an 800 x 600 headless view (clear, a rotate
// MouseMove, Update, Draw, finish) against a frame that only clears and
// finishes, run side by side; the ratio, the frame rates and the share of a
// 60 Hz frame are printed. MoveAndUpdate times the drag arithmetic alone.

namespace {

constexpr std::uint32_t kWidth = 800;
constexpr std::uint32_t kHeight = 600;

// A 64^3 data volume with one full brick near its centre, and a rotate drag
// in progress on the data trackball.
struct TrackballScene {
    TrackballScene() {
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        environment.dataVolumeMatrices.resize(1);
        environment.selectionVolumeMatrices.resize(1);
        environment.resizeVolumes(64, 64, 64);
        const std::vector<DataCell> cells(Brick<DataCell>::kLevelZeroCells, DataCell{1, 1, 1, 1});
        environment.currentDataVolume().setBrick(24, 24, 24, BrickRef<DataCell>(cells.data()));
        const PointerEvent press{0.0f, 0.0f, 0.0f, 0, 0};
        interactor->MousePress(&press);
    }

    // Alternates between two pointer positions, so every step turns the volume.
    void moveAndUpdate() {
        const PointerEvent move{(++moves % 2) ? 0.05f : -0.05f, 0.02f, 0.0f, 0, 0};
        interactor->MouseMove(&move);
        interactor->Update();
    }
    void frame() {
        moveAndUpdate();
        interactor->Draw();
    }

    HeadlessContext context{kWidth, kHeight};
    Environment environment;
    PluginLibrary library{std::string(BRICKVIS_PLUGIN_DIR) + "/data_trackball_interactor.so"};
    std::unique_ptr<Interactor> interactor = library.create<Interactor>(environment);
    unsigned moves = 0;
};

void clearFrame() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

// Keeps each run's wall time per iteration, in seconds, for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    TrackballScene scene;
    benchmark::RegisterBenchmark("ClearOnlyFrame", [](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);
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

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.seconds;
    constexpr double kFrame60Hz = 1.0 / 60.0;
    if (t.count("ClearOnlyFrame") && t.count("TrackballFrame")) {
        const double clear = t.at("ClearOnlyFrame"), full = t.at("TrackballFrame");
        std::printf("trackball frame / clear-only frame: %.2f\n", full / clear);
        std::printf("frames per second: clear-only %.0f, trackball %.0f\n", 1.0 / clear, 1.0 / full);
        std::printf("trackball work per frame: %.1f us = %.2f %% of a 60 Hz frame\n", (full - clear) * 1e6,
                    (full - clear) / kFrame60Hz * 100.0);
    }
    if (t.count("MoveAndUpdate"))
        std::printf("MouseMove + Update: %.2f us = %.4f %% of a 60 Hz frame\n", t.at("MoveAndUpdate") * 1e6,
                    t.at("MoveAndUpdate") / kFrame60Hz * 100.0);
    benchmark::Shutdown();
    return 0;
}
