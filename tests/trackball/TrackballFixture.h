#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestHost.h"
#include "math/Vector.h"
#include "plugin/Plugin.h"
#include "volume/Volume.h"

// The setting the trackball cases share: identity matrices everywhere, a
// 64 x 64 x 64 data and selection volume whose occupied box spans voxel
// (16, 16, 16) to (48, 48, 48), one counting view, and an interactor plug-in
// loaded as a host loads it.
struct TrackballSetting {
    explicit TrackballSetting(const std::string& deliverable, const Vector& low = {16, 16, 16},
                              const Vector& high = {48, 48, 48})
        : library(loadPlugin(deliverable)) {
        environment.resizeVolumes(64, 64, 64);
        occupy(environment.currentDataVolume(), low, high, DataCell{1, 1, 1, 1});
        occupy(environment.currentSelectionVolume(), low, high, 1.0f);
        environment.views.insert(&view);
        interactor = library->create<Interactor>(environment);
    }

    // One non-empty cell at each of the two voxels, so the occupied box is
    // spanned by exactly these two points.
    template <typename Cell>
    static void occupy(Volume<Cell>& volume, const Vector& low, const Vector& high, const Cell& value) {
        std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::vector<Cell>> bricks;
        for (const Vector& p : {low, high}) {
            const auto x = std::uint32_t(p.x), y = std::uint32_t(p.y), z = std::uint32_t(p.z);
            auto& cells = bricks[{x / 8 * 8, y / 8 * 8, z / 8 * 8}];
            cells.resize(Brick<Cell>::kLevelZeroCells, brickvis::CellTraits<Cell>::zero());
            cells[brickvis::brickCellIndex(x, y, z)] = value;
        }
        for (const auto& [origin, cells] : bricks) {
            const auto [x, y, z] = origin;
            volume.setBrick(x, y, z, BrickRef<Cell>(cells.data()));
        }
    }

    void press(float x, float y, std::int32_t button, float z = 0.0f) {
        const brickvis::PointerEvent event{x, y, z, 0, button};
        interactor->MousePress(&event);
    }
    void move(float x, float y, float z = 0.0f) {
        const brickvis::PointerEvent event{x, y, z, 0, 0};
        interactor->MouseMove(&event);
    }
    void release() {
        const brickvis::PointerEvent event{};
        interactor->MouseRelease(&event);
    }

    TestEnvironment environment;
    CountingView view;
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<Interactor> interactor;  // destroyed before its library
};

// The rotation about +y (or about another axis) by the 27.75-degree turn of a
// drag from the centre to (0.1, 0): cos and sin of the angle as printed.
constexpr float kTurnCos = 0.884984f;
constexpr float kTurnSin = 0.465621f;

inline Matrix rotationAboutZ90() {
    Matrix m;
    m[0] = 0.0f;
    m[1] = 1.0f;
    m[4] = -1.0f;
    m[5] = 0.0f;
    return m;
}
