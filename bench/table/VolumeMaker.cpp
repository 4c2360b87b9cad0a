// bench_volume_maker dense|dense16|sparse EDGE OUT.raw: writes an EDGE^3 u8
// (u16 for dense16) raw volume made of the demo's phantom.
//   dense   the phantom fills the cube and no voxel is 0 (values 1..230):
//           converted with u8 mapped to v / 255, every brick holds a
//           non-empty cell and is stored;
//   dense16 the same in u16 voxels, values 1..59000;
//   sparse  a phantom of two fifths of the edge lies at the centre of a volume
//           of zeros: a few percent of the bricks are stored.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "voxels/Phantom.h"

namespace {

unsigned char toByte(float value) { return static_cast<unsigned char>(std::lround(value * 254.0f)); }

// Layers [firstZ, firstZ + count) of the dense volume, as bytes of u8 or
// u16 voxels.
std::vector<unsigned char> denseLayers(std::uint32_t edge, std::uint32_t firstZ, std::uint32_t count, bool wide) {
    const ScalarField phantom = makePhantomLayers(edge, firstZ, count);
    std::vector<unsigned char> voxels(phantom.values.size() * (wide ? 2 : 1));
    for (std::size_t i = 0; i < phantom.values.size(); ++i) {
        if (!wide) {
            voxels[i] = static_cast<unsigned char>(1 + toByte(phantom.values[i]));
            continue;
        }
        const std::uint16_t value = static_cast<std::uint16_t>(1 + std::lround(phantom.values[i] * 59000.0f));
        std::memcpy(&voxels[2 * i], &value, 2);
    }
    return voxels;
}

// The dense volume made and written slab by slab on every core, so that a
// 1024^3 or larger one needs a few slabs of memory, not the whole phantom in floats.
bool writeDense(std::uint32_t edge, bool wide, std::ofstream& out) {
    // About 16 MB of the phantom's floats per slab.
    const std::uint32_t slab = std::max(1u, std::uint32_t((std::uint64_t(1) << 22) / (std::uint64_t(edge) * edge)));
    const std::uint32_t slabs = (edge + slab - 1) / slab;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (std::uint32_t first = 0; first < slabs; first += threads) {
        std::vector<std::vector<unsigned char>> made(std::min(threads, slabs - first));
        std::vector<std::thread> workers;
        for (std::uint32_t i = 0; i < made.size(); ++i)
            workers.emplace_back([&, i] {
                const std::uint32_t z = (first + i) * slab;
                made[i] = denseLayers(edge, z, std::min(slab, edge - z), wide);
            });
        for (std::thread& worker : workers) worker.join();
        for (const std::vector<unsigned char>& layers : made)
            out.write(reinterpret_cast<const char*>(layers.data()), std::streamsize(layers.size()));
    }
    return bool(out);
}

std::vector<unsigned char> sparseVoxels(std::uint32_t edge) {
    const std::uint32_t inner = edge * 2 / 5;
    const std::uint32_t offset = (edge - inner) / 2;
    const ScalarField phantom = makePhantom(inner);
    std::vector<unsigned char> voxels(std::size_t(edge) * edge * edge, 0);
    for (std::uint32_t z = 0; z < inner; ++z)
        for (std::uint32_t y = 0; y < inner; ++y)
            for (std::uint32_t x = 0; x < inner; ++x)
                voxels[(std::size_t(z + offset) * edge + y + offset) * edge + x + offset] = toByte(phantom.at(x, y, z));
    return voxels;
}

}  // namespace

int main(int argc, char** argv) {
    const bool wide = argc == 4 && std::strcmp(argv[1], "dense16") == 0;
    const bool dense = wide || (argc == 4 && std::strcmp(argv[1], "dense") == 0);
    const bool sparse = argc == 4 && std::strcmp(argv[1], "sparse") == 0;
    const long edge = argc == 4 ? std::atol(argv[2]) : 0;
    if (!(dense || sparse) || edge < 3 || edge > 4096) {
        std::fprintf(stderr, "usage: bench_volume_maker dense|dense16|sparse EDGE OUT.raw\n");
        return 2;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (dense) {
        writeDense(std::uint32_t(edge), wide, out);
    } else {
        const std::vector<unsigned char> voxels = sparseVoxels(std::uint32_t(edge));
        out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size()));
    }
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
