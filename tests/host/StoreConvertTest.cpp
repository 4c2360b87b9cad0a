// OME-Zarr stores on the command line: convert into and out of them, info
// of one, the time point and channel of a store of several, damaged stores,
// and a failed convert over a store already there.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "StoreFiles.h"
#include "store/StoreWriter.h"

namespace fs = std::filesystem;

namespace {

// 20 x 12 x 10 u16 voxels of a ramp with some structure.
std::vector<std::uint16_t> rampVoxels() {
    std::vector<std::uint16_t> voxels(20 * 12 * 10);
    // Runs from 0 at i = 0 up to 1325 at i = 2378: 2378 * 37 = 87986 leaves 986, and 2378 / 7
    // gives 339. InfoTellsTheMetadata expects exactly this range as the window, so a change of the
    // formula changes that text too.
    for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = std::uint16_t((i * 37) % 1000 + i / 7);
    return voxels;
}

void writeRamp(const fs::path& path) {
    const std::vector<std::uint16_t> voxels = rampVoxels();
    // The file is the bare voxels in the byte order of the machine, 2400 * 2 = 4800 bytes. Having
    // no header, it can only be read with the size and type that kRampRaw gives.
    writeFile(path, std::string(reinterpret_cast<const char*>(voxels.data()), voxels.size() * 2));
}

// The name is relative, so these arguments work only in a run whose folder is the scratch folder
// that writeRamp wrote into.
const std::vector<std::string> kRampRaw = {"ramp.raw", "--size", "20x12x10", "--type", "u16"};

// Takes first by value and extends that copy, so the shared kRampRaw stays as it is from one
// command to the next.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// An EXPECT, not an ASSERT: after a failed run the test goes on, with the program's stderr in the
// report.
void expectSuccess(const ProgramRun& run) { EXPECT_EQ(run.status, 0) << run.err; }

// Looks at the direct entries of folder only. Searching with rfind from position 0 matches the
// prefix at the start of a name and nowhere else. Returning the paths, rather than a count, lets a
// failed comparison with an empty list show what was left.
std::vector<std::string> writersLeftIn(const fs::path& folder) {
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".brickvis-", 0) == 0) left.push_back(entry.path().string());
    return left;
}

TEST(HostStores, AStoreConvertsToThePairItsInputDoes) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    // The first layout names no version and so gives an NGFF 0.4 store. The second gives a 0.5
    // store whose shards group 2 x 2 x 1 chunks.
    for (const std::vector<std::string>& layout : std::vector<std::vector<std::string>>{
             {"--chunks", "8,8,4"}, {"--ome-zarr", "0.5", "--chunks", "8,4,4", "--shards", "2,2,1"}}) {
        SCOPED_TRACE(layout[1]);
        // The second layout must not meet the store of the first, or the round would also test
        // replacing a store.
        fs::remove_all(scratch / "ramp.ome.zarr");
        expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), joined(layout, {"ramp.ome.zarr"})), scratch.path()));
        // The store's window is the data's range, the raw file's default window.
        fs::create_directories(scratch.path() / "store");
        // The two pairs have one file name in two folders, so a name kept inside a file could not
        // make them differ.
        fs::create_directories(scratch.path() / "raw");
        expectSuccess(runBrickvis({"convert", "ramp.ome.zarr", "store/v.datavolume.brk"}, scratch.path()));
        expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), {"raw/v.datavolume.brk"}), scratch.path()));
        EXPECT_EQ(readFile(scratch / "store/v.datavolume.brk"), readFile(scratch / "raw/v.datavolume.brk"));
        EXPECT_EQ(readFile(scratch / "store/v.datavolume.xml"), readFile(scratch / "raw/v.datavolume.xml"));
    }
}

TEST(HostStores, TheStoreIsTheSameOnAnyNumberOfThreads) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    // Level 0 has 5 x 3 x 5 chunks of 4 x 4 x 2 voxels, in 3 x 3 x 3 = 27 shards, those at the far
    // x and z ends only partly filled. Of the thread counts below, 3 is less than that and 64 is
    // more.
    const std::vector<std::string> layout = {"--ome-zarr", "0.5", "--chunks", "4,4,2", "--shards", "2,1,2"};
    expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), joined(layout, {"all.ome.zarr"})), scratch.path()));
    // The reference comes from a run without --threads, so the default count is compared as well.
    const std::map<std::string, std::string> onAll = storeTreeOf(scratch / "all.ome.zarr");
    for (const char* threads : {"1", "3", "64"}) {
        SCOPED_TRACE(threads);
        // From the second round on, t.ome.zarr is already there and is replaced. A file left over
        // from the round before would show as a difference in the tree.
        expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), joined(layout, {"--threads", threads, "t.ome.zarr"})),
                                  scratch.path()));
        EXPECT_EQ(storeTreeOf(scratch / "t.ome.zarr"), onAll);
    }
}

TEST(HostStores, InfoTellsTheMetadata) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    expectSuccess(runBrickvis(
        joined(joined({"convert"}, kRampRaw), {"--scale", "0.5,0.5,2", "--chunks", "8,8,8", "--range", "10:900", "v4.ome.zarr"}),
        scratch.path()));
    expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), {"--ome-zarr", "0.5", "--chunks", "4,4,4",
                                                                     "--compression", "zstd", "v5.ome.zarr"}),
                              scratch.path()));
    const ProgramRun v4 = runBrickvis({"info", "v4.ome.zarr"}, scratch.path());
    expectSuccess(v4);
    // Each level halves the one before, rounding up (5 becomes 3), and doubles its scale. The
    // levels end with the first that fits in one chunk: 10 x 6 x 5 is still wider than 8, 5 x 3 x
    // 3 is not. The window is the one given with --range.
    EXPECT_EQ(v4.out,
              "File: v4.ome.zarr\n"
              "Format: OME-Zarr 0.4 (Zarr v2)\n"
              "Size: 20 x 12 x 10\n"
              "Voxel type: uint16\n"
              "Axes: z (space) y (space) x (space)\n"
              "Chunks: 8 x 8 x 8\n"
              "Coding: blosc zstd shuffle\n"
              "Level 0: 20 x 12 x 10, scale 0.5 0.5 2\n"
              "Level 1: 10 x 6 x 5, scale 1 1 4\n"
              "Level 2: 5 x 3 x 3, scale 2 2 8\n"
              "Window: 10 .. 900\n");
    const ProgramRun v5 = runBrickvis({"info", "v5.ome.zarr"}, scratch.path());
    expectSuccess(v5);
    // With chunks of 4, the 5 x 3 x 3 level does not yet fit in one, so there is a fourth level
    // here. A shard's 4 x 3 x 3 chunks make 16 x 12 x 12 voxels. No --range was given, so the
    // window is the range of the data.
    EXPECT_EQ(v5.out,
              "File: v5.ome.zarr\n"
              "Format: OME-Zarr 0.5 (Zarr v3)\n"
              "Size: 20 x 12 x 10\n"
              "Voxel type: uint16\n"
              "Axes: z (space) y (space) x (space)\n"
              "Chunks: 4 x 4 x 4\n"
              "Shards: 16 x 12 x 12\n"
              "Coding: shards of 4x3x3 chunks, zstd\n"
              "Level 0: 20 x 12 x 10, scale 1 1 1\n"
              "Level 1: 10 x 6 x 5, scale 2 2 2\n"
              "Level 2: 5 x 3 x 3, scale 4 4 4\n"
              "Level 3: 3 x 2 x 2, scale 8 8 8\n"
              "Window: 0 .. 1325\n");
}

// Two channels of 4 x 4 x 4 u8 voxels: channel c holds 10 * c + i.
void writeTwoChannels(const std::string& path) {
    store::StoreImage image;
    image.axes = "czyx";
    // The shape has five entries, t, c, z, y and x, even though the axes leave out t, whose entry
    // is then 1.
    image.shape = {1, 2, 4, 4, 4};
    store::StoreOptions options;
    options.chunks = {4, 4, 4};
    store::StoreWriter writer(path, image, options);
    for (std::uint64_t c = 0; c < 2; ++c) {
        std::vector<std::uint8_t> voxels(64);
        // Channel 0 holds 0 to 63 and channel 1 holds 10 to 73, so a pair made from the wrong
        // channel has other voxels.
        for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = std::uint8_t(10 * c + i);
        writer.write(0, c, 0, 4, voxels.data());
    }
    writer.finish();
}

TEST(HostStores, AChannelOfSeveralIsPicked) {
    const ScratchFolder scratch;
    writeTwoChannels(scratch / "two.ome.zarr");
    const ProgramRun refused = runBrickvis({"convert", "two.ome.zarr", "out.datavolume.brk"}, scratch.path());
    // A store that needs a choice fails with status 1, while a channel it does not have is a
    // mistake in the arguments and gives 2.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "brickvis: two.ome.zarr holds 2 channels (0 to 1) of 4x4x4 u8 voxels: choose one with --channel C\n");
    const ProgramRun past = runBrickvis({"convert", "two.ome.zarr", "--channel", "2", "out.datavolume.brk"}, scratch.path());
    EXPECT_EQ(past.status, 2);
    EXPECT_EQ(past.err, "brickvis: --channel 2 is not in two.ome.zarr, which holds 2 channels (0 to 1)\n");
    EXPECT_FALSE(fs::exists(scratch / "out.datavolume.brk"));

    std::string second(64, '\0');
    // The same values as channel 1 in writeTwoChannels, 10 + i. The two must change together.
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = char(10 + i);
    writeFile(scratch / "second.raw", second);
    expectSuccess(runBrickvis({"convert", "two.ome.zarr", "--channel", "1", "store.datavolume.brk"}, scratch.path()));
    expectSuccess(runBrickvis({"convert", "second.raw", "--size", "4x4x4", "--type", "u8", "raw.datavolume.brk"},
                              scratch.path()));
    EXPECT_EQ(readFile(scratch / "store.datavolume.brk"), readFile(scratch / "raw.datavolume.brk"));
}

TEST(HostStores, DamagedStoresAreRefusedWithOneLine) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    // Writes a whole store and returns its path, so that each line below damages a store of its
    // own in one place.
    const auto storeNamed = [&](const std::string& name) {
        expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), {"--chunks", "8,8,4", name}), scratch.path()));
        return scratch.path() / name;
    };
    writeFile(storeNamed("group.ome.zarr") / ".zattrs", "{\"multiscales\": [");
    // This is valid JSON, but it lacks members that Zarr v2 requires, such as chunks and dtype.
    // The case before it breaks off in the middle of the JSON.
    writeFile(storeNamed("array.ome.zarr") / "0/.zarray", "{\"zarr_format\": 2, \"shape\": [10, 12, 20]}");
    // The path is level/z/y/x: with chunks 4 voxels deep, this one holds layers 4 to 7 of level 0.
    writeFile(storeNamed("chunk.ome.zarr") / "0/1/0/0", "not blosc at all");
    // Only the metadata of level 1 goes. Convert must refuse the store even though level 0 is
    // complete.
    fs::remove(storeNamed("level.ome.zarr") / "1/.zarray");
    struct Case {
        std::string store;
        bool infoReadsIt;  // info reads metadata only
    } cases[] = {{"group.ome.zarr", false}, {"array.ome.zarr", false}, {"chunk.ome.zarr", true},
                 {"level.ome.zarr", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        const ProgramRun convert = runBrickvis(quietly({"convert", c.store, "out.datavolume.brk"}), scratch.path());
        EXPECT_EQ(convert.status, 1);
        // Only the start is compared, so the line may name either the store or a file within it.
        EXPECT_EQ(convert.err.rfind("brickvis: " + c.store, 0), 0u) << convert.err;
        EXPECT_EQ(std::count(convert.err.begin(), convert.err.end(), '\n'), 1) << convert.err;
        EXPECT_FALSE(fs::exists(scratch / "out.datavolume.brk"));
        const ProgramRun info = runBrickvis({"info", c.store}, scratch.path());
        EXPECT_EQ(info.status, c.infoReadsIt ? 0 : 1) << info.err;
    }
}

TEST(HostStores, AConvertThatFailsLeavesTheStoreThereWhole) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), {"--chunks", "8,8,4", "broken.ome.zarr"}),
                              scratch.path()));
    // Its last slab cannot be read: the first ones are written by then.
    writeFile(scratch.path() / "broken.ome.zarr/0/2/0/0", "not blosc at all");
    // Other chunks and another compression than the failing convert asks for, so any file it put
    // in place would change the tree compared below.
    expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw), {"--compression", "gzip", "old.ome.zarr"}),
                              scratch.path()));
    const std::map<std::string, std::string> old = treeOf(scratch.path() / "old.ome.zarr");
    const ProgramRun run =
        runBrickvis({"convert", "broken.ome.zarr", "--chunks", "4,4,4", "old.ome.zarr"}, scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(treeOf(scratch.path() / "old.ome.zarr"), old);
    // The store half written before the failure must be gone as well, not only kept out of the old
    // one's place.
    EXPECT_EQ(writersLeftIn(scratch.path()), std::vector<std::string>());
}

TEST(HostStores, ReadingAStoreCompletesItsInterruptedReplacement) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    for (const char* compression : {"gzip", "zstd"})
        expectSuccess(runBrickvis(joined(joined({"convert"}, kRampRaw),
                                         {"--compression", compression, std::string(compression) + ".ome.zarr"}),
                                  scratch.path()));
    // A writer died within its swap: the old store renamed away, the new
    // one not yet in place, the name free.
    fs::rename(scratch / "gzip.ome.zarr", scratch / ".brickvis-dead.zarr-new");
    // The two compressions tell the stores apart: gzip is the new one, so the Coding line shows
    // which of them ended up under the name.
    fs::rename(scratch / "zstd.ome.zarr", scratch / ".brickvis-dead.zarr-old");
    // The journal holds the name the store is to get, and shares its stem with the two renamed
    // stores.
    writeFile(scratch / ".brickvis-dead.zarr-journal", "s.ome.zarr\n");
    // The order matters: info comes first and completes the replacement, so convert finds the
    // store in place and must not report a completion again.
    for (const char* command : {"info", "convert"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "s.ome.zarr"};
        if (std::string(command) == "convert") args.push_back("out.datavolume.brk");
        const ProgramRun run = runBrickvis(args, scratch.path());
        expectSuccess(run);
        EXPECT_EQ(linesStarting(run.err, "Completed "),
                  std::string(command) == "info" ? "Completed an interrupted replacement of store: s.ome.zarr\n" : "");
        EXPECT_EQ(linesStarting(run.out, "Coding: "), std::string(command) == "info" ? "Coding: gzip\n" : "");
    }
    // Completing the swap also clears away the old store and the journal.
    EXPECT_EQ(writersLeftIn(scratch.path()), std::vector<std::string>());
}

TEST(HostStores, StoreOptionsOutsideAStoreAreUsageErrors) {
    const ScratchFolder scratch;
    writeRamp(scratch / "ramp.raw");
    // The output is the last argument in each case, which the check that nothing was written
    // relies on.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--compression", "lzma", "out.ome.zarr"},
         "brickvis: bad --compression 'lzma': expected none, blosc-lz4, blosc-zstd, zstd or gzip\n"},
        {{"--chunks", "8,0,8", "out.ome.zarr"},
         "brickvis: bad --chunks '8,0,8': expected X,Y,Z, whole numbers from 1 to 65536\n"},
        {{"--shards", "2,2,2", "out.ome.zarr"}, "brickvis: --shards needs --ome-zarr 0.5: NGFF 0.4 stores have no shards\n"},
        {{"--ome-zarr", "0.6", "out.ome.zarr"}, "brickvis: bad --ome-zarr '0.6': expected 0.4 or 0.5\n"},
        {{"--threads", "0", "out.ome.zarr"}, "brickvis: bad --threads '0': expected a whole number from 1 to 1024\n"},
        {{"--threads", "1025", "out.datavolume.brk"},
         "brickvis: bad --threads '1025': expected a whole number from 1 to 1024\n"},
        {{"--threads", "-2", "out.ome.zarr"}, "brickvis: bad --threads '-2': expected a whole number from 1 to 1024\n"},
        {{"--chunks", "8,8,8", "out.datavolume.brk"},
         "brickvis: --chunks, --shards, --compression and --ome-zarr are for a store: OUT.ome.zarr\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ProgramRun run = runBrickvis(joined(joined({"convert"}, kRampRaw), c.args), scratch.path());
        EXPECT_EQ(run.status, 2);
        // The whole of stderr is compared, so a second line or a usage text after the message
        // would fail the test.
        EXPECT_EQ(run.err, c.line);
        EXPECT_FALSE(fs::exists(scratch / c.args.back()));
    }
}

}  // namespace
