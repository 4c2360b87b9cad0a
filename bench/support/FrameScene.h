#pragma once

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "TestHost.h"
#include "gl/HeadlessContext.h"
#include "hosting/PluginLibrary.h"

// What the frame benchmarks share: a headless 800 x 600 view, a host
// Environment with a 64^3 data and selection volume, and one instance of a
// drawing plug-in, created before the volumes are sized as a host would.
template <typename Base>
struct FrameScene {
    static constexpr std::uint32_t kWidth = 800;
    static constexpr std::uint32_t kHeight = 600;

    explicit FrameScene(const char* deliverable)
        : library(loadPlugin(deliverable)), plugin(library->create<Base>(environment)) {
        environment.resizeVolumes(64, 64, 64);
    }

    HeadlessContext context{kWidth, kHeight};
    TestEnvironment environment;
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<Base> plugin;
};

inline void clearFrame() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

// The baseline of every frame benchmark: a frame that only clears and finishes.
inline void registerClearOnlyFrame() {
    benchmark::RegisterBenchmark("ClearOnlyFrame", [](benchmark::State& state) {
        for (auto _ : state) {
            clearFrame();
            glFinish();
        }
    })->Unit(benchmark::kMicrosecond);
}
