// bench_volume_maker dense|sparse EDGE OUT.raw: writes an EDGE^3 u8 raw
// volume made of the demo's phantom.
//   dense   the phantom fills the cube and no voxel is 0 (values 1..230):
//           converted with u8 mapped to v / 255, every brick holds a
//           non-empty cell and is stored;
//   sparse  a phantom of two fifths of the edge lies at the centre of a volume
//           of zeros: a few percent of the bricks are stored.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "voxels/Phantom.h"

namespace {

unsigned char toByte(float value) { return static_cast<unsigned char>(std::lround(value * 254.0f)); }

std::vector<unsigned char> denseVoxels(std::uint32_t edge) {
    const ScalarField phantom = makePhantom(edge);
    std::vector<unsigned char> voxels(phantom.values.size());
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = static_cast<unsigned char>(1 + toByte(phantom.values[i]));
    return voxels;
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
    const bool dense = argc == 4 && std::strcmp(argv[1], "dense") == 0;
    const bool sparse = argc == 4 && std::strcmp(argv[1], "sparse") == 0;
    const long edge = argc == 4 ? std::atol(argv[2]) : 0;
    if (!(dense || sparse) || edge < 3 || edge > 4096) {
        std::fprintf(stderr, "usage: bench_volume_maker dense|sparse EDGE OUT.raw\n");
        return 2;
    }
    const std::vector<unsigned char> voxels =
        dense ? denseVoxels(std::uint32_t(edge)) : sparseVoxels(std::uint32_t(edge));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
