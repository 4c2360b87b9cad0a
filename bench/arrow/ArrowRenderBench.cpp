#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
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

// Real and CPU time per iteration of one benchmark.
struct Timing {
    double real = 0.0;
    double cpu = 0.0;
};

// Keeps each benchmark's timing (the median when run with repetitions) so
// that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median) medians_.insert(name);
            if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))
                timings[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Timing> timings;

private:
    std::set<std::string> medians_;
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
    const auto& t = reporter.timings;
    if (t.count("ClearOnlyFrame") && t.count("ArrowFrame"))
        std::printf("arrow frame / clear-only frame: real time %.2f, CPU time %.2f\n",
                    t.at("ArrowFrame").real / t.at("ClearOnlyFrame").real,
                    t.at("ArrowFrame").cpu / t.at("ClearOnlyFrame").cpu);
    benchmark::Shutdown();
    return 0;
}
