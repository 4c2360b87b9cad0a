#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

// The same voxels in LPS space along its axes, 0.5 x 0.25 x 2 millimetres apart.
void writeNrrdInMillimetres(const fs::path& path) {
    writeFile(path,
              "NRRD0004\ntype: uint16\ndimension: 3\nspace: left-posterior-superior\nsizes: 3 2 2\n"
              "space directions: (0.5,0,0) (0,0.25,0) (0,0,2)\nspace units: \"mm\" \"mm\" \"mm\"\nencoding: text\n\n"
              "0 1 2 3 4 5 6 7 8 9 10 11\n");
}

// A NIfTI-1 file of 2 x 2 x 2 u8 voxels valued 0..7, 0.5 x 0.5 x 1 apart in
// the unit xyztUnits names (its low three bits: 1 metre, 2 mm, 3 micrometre);
// with an sform (its three rows of four), the axes run where its columns say.
void writeNifti(const fs::path& path, unsigned char xyztUnits, const std::array<float, 12>* sform = nullptr) {
    std::string bytes(352, '\0');
    const auto put = [&bytes](std::size_t at, auto value) { std::memcpy(&bytes[at], &value, sizeof value); };
    put(0, std::int32_t(348));
    const std::int16_t dims[4] = {3, 2, 2, 2};
    for (int i = 0; i < 4; ++i) put(40 + 2 * i, dims[i]);
    put(70, std::int16_t(2));  // unsigned char
    put(72, std::int16_t(8));
    const float pixdim[4] = {1, 0.5f, 0.5f, 1};
    for (int i = 0; i < 4; ++i) put(76 + 4 * i, pixdim[i]);
    put(108, 352.0f);
    bytes[123] = char(xyztUnits);
    if (sform) {
        put(254, std::int16_t(1));
        for (std::size_t i = 0; i < 12; ++i) put(280 + 4 * i, (*sform)[i]);
    }
    std::memcpy(&bytes[344], "n+1", 4);
    for (char v = 0; v < 8; ++v) bytes.push_back(v);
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
    writeNrrdInMillimetres(folder / "mm.nrrd");
    writeNifti(folder / "mm.nii", 2);
    writeNifti(folder / "um.nii", 3 | 0x08);  // micrometres, and seconds between time points
    writeNifti(folder / "unknown.nii", 0);
    // A store keeps the file's unit; a spacing given instead has none.
    ASSERT_EQ(runBrickvis(quietly({"convert", "mm.nrrd", "mm.ome.zarr"}), folder).status, 0);
    ASSERT_EQ(runBrickvis(quietly({"convert", "mm.nrrd", "--scale", "1,2,3", "scaled.ome.zarr"}), folder).status, 0);
    ASSERT_EQ(runBrickvis(quietly({"convert", "v.nrrd", "v.datavolume.brk"}), folder).status, 0);
    const std::vector<VoxelCase> cases = {
        {"a spaced file's last voxel", {"info", "v.nrrd", "--at", "2,1,1"}, 0,
         "Voxel: 2 1 1\nPosition: 1 0.25 2 units\nValue: 11\n", ""},
        {"its first voxel", {"info", "v.nrrd", "--at", "0,0,0"}, 0, "Voxel: 0 0 0\nPosition: 0 0 0 units\nValue: 0\n",
         ""},
        {"a file in millimetres", {"info", "mm.nrrd", "--at", "1,1,1"}, 0,
         "Voxel: 1 1 1\nPosition: 0.5 0.25 2 mm\nValue: 10\n", ""},
        {"NIfTI in millimetres", {"info", "mm.nii", "--at", "1,0,1"}, 0,
         "Voxel: 1 0 1\nPosition: 0.5 0 1 mm\nValue: 5\n", ""},
        {"NIfTI in micrometres", {"info", "um.nii", "--at", "1,1,1"}, 0,
         "Voxel: 1 1 1\nPosition: 0.5 0.5 1 \u00b5m\nValue: 7\n", ""},
        {"NIfTI in no unit", {"info", "unknown.nii", "--at", "0,1,0"}, 0,
         "Voxel: 0 1 0\nPosition: 0 0.5 0 units\nValue: 2\n", ""},
        {"a store of a file in millimetres", {"info", "mm.ome.zarr", "--at", "1,1,1"}, 0,
         "Voxel: 1 1 1\nPosition: 0.5 0.25 2 mm\nValue: 10\n", ""},
        {"a store of a spacing given", {"info", "scaled.ome.zarr", "--at", "1,1,1"}, 0,
         "Voxel: 1 1 1\nPosition: 1 2 3 units\nValue: 10\n", ""},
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

// A store drawn through the cache of bricks keeps its axes' unit: its
// lengths read in millimetres, as the file it was converted from names them.
TEST(HostMeasure, AStoreDrawnThroughTheCacheMeasuresInItsAxesUnit) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeNrrdInMillimetres(folder / "mm.nrrd");
    ASSERT_EQ(runBrickvis(quietly({"convert", "mm.nrrd", "mm.ome.zarr"}), folder).status, 0);
    const ProgramRun run = runBrickvis(
        quietly({"render", "mm.ome.zarr", "-o", "out.png", "--size", "160x120", "--scale-bar", "--measure", "0,0,0:2,1,1"}),
        folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("measured: 2.25 mm\n"), std::string::npos) << run.out;
    const std::size_t bar = run.out.find("scale bar: ");
    ASSERT_NE(bar, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.find('\n', bar) - 3, 4), " mm\n") << run.out;
}

// A store converted from a file of an anatomical space names the direction
// each axis runs towards, the nearest of the six to each, and says the
// orientation the file has (of the grid as stored, z turned round for a
// left-handed one); a store of it keeps it. A space of no anatomy and a raw
// file have none.
TEST(HostStoreOrientation, AStoreKeepsTheDirectionsItsAxesRunTowards) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeNrrdInMillimetres(folder / "lps.nrrd");
    writeFile(folder / "oblique.nrrd",
              "NRRD0004\ntype: uint8\ndimension: 3\nspace: right-anterior-superior\nsizes: 2 2 2\n"
              "space directions: (0.2,0.9,0) (0.95,-0.1,0) (0,0.1,-1)\nencoding: text\n\n0 1 2 3 4 5 6 7\n");
    writeFile(folder / "plain.nrrd",
              "NRRD0004\ntype: uint8\ndimension: 3\nspace: 3D-right-handed\nsizes: 2 2 2\n"
              "space directions: (1,0,0) (0,1,0) (0,0,1)\nencoding: text\n\n0 1 2 3 4 5 6 7\n");
    // x towards L, y towards I, z towards A: a left-handed grid.
    const std::array<float, 12> sform = {-1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0};
    writeNifti(folder / "lia.nii", 2, &sform);
    writeFloatRaw(folder / "f.raw");
    struct Case {
        const char* name;
        std::vector<std::string> convert;
        std::string orientation;
    };
    const Case cases[] = {
        {"an LPS NRRD", {"lps.nrrd", "lps.ome.zarr"}, "Orientation: LPS\n"},
        {"a store of it", {"lps.ome.zarr", "again.ome.zarr"}, "Orientation: LPS\n"},
        {"oblique axes", {"oblique.nrrd", "oblique.ome.zarr"}, "Orientation: ARI\n"},
        {"a left-handed NIfTI sform", {"lia.nii", "lia.ome.zarr"}, "Orientation: LIP\n"},
        {"a space of no anatomy", {"plain.nrrd", "plain.ome.zarr"}, ""},
        {"a raw file", {"f.raw", "--size", "2x2x2", "--type", "f32", "raw.ome.zarr"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> convert = {"convert"};
        convert.insert(convert.end(), c.convert.begin(), c.convert.end());
        const ProgramRun converted = runBrickvis(quietly(convert), folder);
        ASSERT_EQ(converted.status, 0) << converted.err;
        const ProgramRun info = runBrickvis({"info", c.convert.back()}, folder);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(linesStarting(info.out, "Orientation: "), c.orientation) << info.out;
    }
}
