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

// One Render of the arrow in an 800 x 600 headless view, against a frame
// that only clears, run side by side; the ratio of their times is printed.

namespace {

constexpr std::uint32_t kWidth = 800;
constexpr std::uint32_t kHeight = 600;

// A 64^3 host scene whose selection (one full brick) is shown moved to the
// right of where it lies in the data volume, so that a bowed arrow is drawn.
struct ArrowScene {
    ArrowScene() {
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        environment.dataVolumeMatrices.resize(1);
        environment.selectionVolumeMatrices.resize(1);
        environment.resizeVolumes(64, 64, 64);
        const std::vector<float> cells(Brick<float>::kLevelZeroCells, 1.0f);
        environment.currentSelectionVolume().setBrick(8, 16, 8, BrickRef<float>(cells.data()));
        environment.selectionVolumeMatrices[0] = Matrix::translation(Vector(0.5, 0.1, 0.05));
        renderer->Resize(kWidth, kHeight);
    }

    HeadlessContext context{kWidth, kHeight};
    Environment environment;
    PluginLibrary library{std::string(BRICKVIS_PLUGIN_DIR) + "/arrow_renderer.so"};
    std::unique_ptr<Renderer> renderer = library.create<Renderer>(environment);
};

void clearFrame() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

// Keeps each benchmark's real time per iteration (the median when run with
// repetitions) so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || !medians.count(run.run_name.function_name))
                (median ? medians : times)[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        return medians.count(name) ? medians.at(name) : times.at(name);
    }
    bool has(const std::string& name) const { return medians.count(name) || times.count(name); }

private:
    std::map<std::string, double> medians;
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    ArrowScene scene;
    benchmark::RegisterBenchmark("ClearOnlyFrame", [](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ArrowFrame", [&scene](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            scene.renderer->Render();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.has("ClearOnlyFrame") && reporter.has("ArrowFrame"))
        std::printf("arrow frame / clear-only frame: %.2f\n",
                    reporter.time("ArrowFrame") / reporter.time("ClearOnlyFrame"));
    benchmark::Shutdown();
    return 0;
}
