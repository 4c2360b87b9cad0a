#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// 3 x 2 x 2 u16 voxels valued 0..11 in file order, 0.5 x 0.25 x 2 apart.
void writeSpacedNrrd(const fs::path& path) {
    writeFile(path,
              "NRRD0004\ntype: uint16\ndimension: 3\nsizes: 3 2 2\nspacings: 0.5 0.25 2\nencoding: text\n\n"
              "0 1 2 3 4 5 6 7 8 9 10 11\n");
}

// 2 x 2 x 2 f32 voxels valued -1.5, -0.5, 0.5, ... in file order, without a spacing.
void writeFloatRaw(const fs::path& path) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        const float value = i - 1.5f;
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
    }
    writeFile(path, bytes);
}

struct VoxelCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

}  // namespace

TEST(HostInfoAt, DescribesOneVoxel) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeSpacedNrrd(folder / "v.nrrd");
    writeFloatRaw(folder / "f.raw");
    ASSERT_EQ(runBrickvis(quietly({"convert", "v.nrrd", "v.datavolume.brk"}), folder).status, 0);
    const std::vector<VoxelCase> cases = {
        {"a spaced file's last voxel", {"info", "v.nrrd", "--at", "2,1,1"}, 0,
         "Voxel: 2 1 1\nPosition: 1 0.25 2 units\nValue: 11\n", ""},
        {"its first voxel", {"info", "v.nrrd", "--at", "0,0,0"}, 0, "Voxel: 0 0 0\nPosition: 0 0 0 units\nValue: 0\n",
         ""},
        {"a raw file: no spacing, float values",
         {"info", "f.raw", "--size", "2x2x2", "--type", "f32", "--at", "1,0,1"}, 0,
         "Voxel: 1 0 1\nPosition: 1 0 1 voxels\nValue: 3.5\n", ""},
        // The pair keeps the spacing as its scale and the values as w: 0..11 onto 0..1.
        {"a data pair", quietly({"info", "v.datavolume.brk", "--at", "1,1,0"}), 0,
         "Voxel: 1 1 0\nPosition: 0.5 0.25 0 units\nw: 0.363636\n", ""},
        {"outside along x", {"info", "v.nrrd", "--at", "3,0,0"}, 2, "",
         "brickvis: --at 3,0,0 lies outside v.nrrd, 3 x 2 x 2 voxels\n"},
        {"outside a pair along z", quietly({"info", "v.datavolume.brk", "--at", "0,0,2"}), 2, "",
         "brickvis: --at 0,0,2 lies outside v.datavolume.brk, 3 x 2 x 2 voxels\n"},
        {"two coordinates", {"info", "v.nrrd", "--at", "1,1"}, 2, "",
         "brickvis: bad --at '1,1': expected X,Y,Z, a voxel's whole coordinates from 0\n"},
        {"a negative coordinate", {"info", "v.nrrd", "--at", "0,-1,0"}, 2, "",
         "brickvis: bad --at '0,-1,0': expected X,Y,Z, a voxel's whole coordinates from 0\n"},
        {"a fraction", {"info", "v.nrrd", "--at", "0,0.5,0"}, 2, "",
         "brickvis: bad --at '0,0.5,0': expected X,Y,Z, a voxel's whole coordinates from 0\n"},
    };
    for (const VoxelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runBrickvis(c.args, folder);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}
