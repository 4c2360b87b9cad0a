// brickvis host benchmarks, each against a baseline run side by side:
// converting a 256^3 u8 raw volume (read, gradients, bricks, export through
// the data volume exporter) against reading the raw file plainly, and one
// frame of the demo volume at 800 x 600 (volume slices, selection, outlines,
// ring, arrow, read back) against clearing and reading back one frame.
#include <GL/glew.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BenchSupport.h"
#include "cli/DragScript.h"
#include "gl/HeadlessContext.h"
#include "plugins/HostSession.h"
#include "scene/Camera.h"
#include "scene/SceneRenderer.h"
#include "volumes/Phantom.h"
#include "volumes/Selection.h"
#include "volumes/VoxelField.h"

using namespace brickvis;

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::temp_directory_path() / "brickvis-host-bench";
const fs::path kRaw = kFolder / "phantom256.raw";

void writePhantomRaw() {
    fs::create_directories(kFolder);
    const ScalarField field = makePhantom(256);
    std::vector<char> bytes(field.values.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(field.values[i] * 255.0f + 0.5f);
    std::ofstream(kRaw, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void ReadRawPlainly(benchmark::State& state) {
    std::vector<char> bytes(fs::file_size(kRaw));
    for (auto _ : state) {
        std::ifstream file(kRaw, std::ios::binary);
        file.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

void Convert(benchmark::State& state) {
    QuietStdout quiet;
    HostSession session;
    const std::string out = (kFolder / "phantom256.datavolume.brk").string();
    for (auto _ : state) {
        const ScalarField field = readRawVolume(kRaw.string(), 256, 256, 256, VoxelType::U8);
        loadField(session.environment(), field, Vector(1, 1, 1));
        session.exportVolume(out);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(kRaw)));
}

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
        scene = std::make_unique<SceneRenderer>(session);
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
        demo.scene->draw(Trackball::Selection);
        benchmark::DoNotOptimize(demo.context.readPixels().data());
    }
}

BENCHMARK(ReadRawPlainly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Convert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ClearAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(RenderDemoFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    writePhantomRaw();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* measured, const char* baseline) {
        return reporter.timings[measured].real / reporter.timings[baseline].real;
    };
    std::printf("convert 256^3 u8 / plain read of the raw file: %.1f\n", ratio("Convert", "ReadRawPlainly"));
    std::printf("demo frame 800x600 / clear and read back: %.1f\n", ratio("RenderDemoFrame", "ClearAndReadBack"));
    fs::remove_all(kFolder);
    benchmark::Shutdown();
    return 0;
}
