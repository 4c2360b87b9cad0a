// One frame of the demo volume at 800 x 600 (volume slices, selection,
// outlines, ring, arrow, read back) against clearing and reading back one
// frame, run side by side. Convert and the drawing of large volumes are
// measured by the benchmark table (bench/table) in fresh processes.
#include <GL/glew.h>

#include <cstdio>

#include "BenchSupport.h"
#include "cli/DragScript.h"
#include "gl/HeadlessContext.h"
#include "hosting/HostSession.h"
#include "drawing/SessionDrawing.h"
#include "voxels/Phantom.h"
#include "voxels/Selection.h"
#include "voxels/VoxelField.h"

namespace {

// One headless 800 x 600 context and the demo scene, made on first use.
struct DemoScene {
    DemoScene() : context(800, 600) {
        QuietStdout quiet;
        loadField(session.environment(), makePhantom(128), Vector(1, 1, 1));
        SelectionRule ball;
        ball.low = kPhantomBallValue - 0.1f;
        selectVoxels(session.environment(), ball);
        resizeView(session, 800, 600);
        playDrag(session, {Trackball::Selection, 1, Vector(0, 0, 0), Vector(0.55f, 0.45f, 0)});
        scene = std::make_unique<SceneRenderer>(session.environment());
    }
    HeadlessContext context;
    HostSession session;
    std::unique_ptr<SceneRenderer> scene;
};

DemoScene& demoScene() {
    static DemoScene scene;
    return scene;
}

void ClearAndReadBack(benchmark::State& state) {
    DemoScene& demo = demoScene();
    for (auto _ : state) {
        glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        benchmark::DoNotOptimize(demo.context.readPixels().data());
    }
}

void RenderDemoFrame(benchmark::State& state) {
    DemoScene& demo = demoScene();
    for (auto _ : state) {
        drawSession(*demo.scene, demo.session, Trackball::Selection);
        benchmark::DoNotOptimize(demo.context.readPixels().data());
    }
}

BENCHMARK(ClearAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(RenderDemoFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* measured, const char* baseline) {
        return reporter.timings[measured].real / reporter.timings[baseline].real;
    };
    std::printf("demo frame 800x600 / clear and read back: %.1f\n", ratio("RenderDemoFrame", "ClearAndReadBack"));
    benchmark::Shutdown();
    return 0;
}
