// A store replaces what is at its name all or nothing: a store already there
// or a link (never a user's other files), and across a kill the name holds
// the old store or the new one whole, what dead writers left being settled by
// the next writer into the folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "store/StoreError.h"
#include "store/StoreReplacement.h"

using namespace store;
namespace fs = std::filesystem;

namespace {

// Two stores of different sizes: A on disk first, B written over it.
struct TwoStores {
    Volume<std::uint16_t> a = patternVolume<std::uint16_t>(6, 10, 12, 1);
    Volume<std::uint16_t> b = patternVolume<std::uint16_t>(40, 64, 64, 2);

    static StoreImage imageOf(const Volume<std::uint16_t>& v) {
        StoreImage image;
        image.shape = {1, 1, v.depth, v.height, v.width};
        image.type = DataType::U16;
        return image;
    }
    static StoreOptions quiet(std::vector<std::string>* lines) {
        StoreOptions options;
        options.chunks = {8, 16, 16};
        options.notice = [lines](const std::string& line) {
            if (lines) lines->push_back(line);
        };
        return options;
    }
    void write(const std::string& path, const Volume<std::uint16_t>& v, std::vector<std::string>* lines = nullptr) const {
        writeInSlabs(path, imageOf(v), quiet(lines), v, 4);
    }
    // "A", "B", "nothing" or "other" for what the path holds.
    std::string found(const std::string& path) const {
        if (!fs::exists(path)) return "nothing";
        try {
            const Volume<std::uint16_t> v = readLevel<std::uint16_t>(StoreReader(path), 0, 0, 0);
            return v.values == a.values ? "A" : v.values == b.values ? "B" : "other";
        } catch (const StoreError& e) {
            return std::string("unreadable: ") + e.what();
        }
    }
};


}  // namespace

TEST(StoreReplacement, ReplacesAStoreOrALinkButNoOtherFiles) {
    const TwoStores stores;
    ScratchFolder scratch;
    const std::string path = scratch / "s.ome.zarr";
    stores.write(path, stores.a);
    ::chmod(path.c_str(), 0750);
    stores.write(path, stores.b);
    EXPECT_EQ(stores.found(path), "B");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(temporariesIn(scratch.path()), "");

    // A link at the name is replaced; the store it leads to stays as it was.
    const std::string elsewhere = scratch / "elsewhere.ome.zarr";
    stores.write(elsewhere, stores.a);
    const std::string link = scratch / "link.ome.zarr";
    fs::create_directory_symlink(elsewhere, link);
    stores.write(link, stores.b);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(stores.found(link), "B");
    EXPECT_EQ(stores.found(elsewhere), "A");

    // Links inside the store replaced go with it; what they lead to stays.
    fs::create_directory_symlink(elsewhere, scratch.path() / "s.ome.zarr" / "0" / "folder-link");
    fs::create_symlink(scratch / "notes.txt", scratch.path() / "s.ome.zarr" / "file-link");
    writeFile(scratch / "notes.txt", "mine");
    stores.write(path, stores.a);
    EXPECT_EQ(stores.found(path), "A");
    EXPECT_FALSE(fs::exists(scratch.path() / "s.ome.zarr" / "0" / "folder-link"));
    EXPECT_EQ(stores.found(elsewhere), "A");
    EXPECT_EQ(readFile(scratch / "notes.txt"), "mine");

    EXPECT_EQ(refusal([&] { stores.write(scratch / "notes.txt", stores.b); }),
              scratch / "notes.txt" + ": is a file, not a Zarr store; it is not replaced");
    fs::create_directory(scratch / "photos");
    writeFile(scratch.path() / "photos" / "a.jpg", "jpeg");
    EXPECT_EQ(refusal([&] { stores.write(scratch / "photos", stores.b); }),
              scratch / "photos" + ": is a folder that holds no Zarr store; it is not replaced");
    EXPECT_EQ(readFile(scratch / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(scratch.path() / "photos" / "a.jpg"));
    EXPECT_EQ(temporariesIn(scratch.path()), "");
}

TEST(StoreReplacement, TheNextWriterSettlesWhatDeadWritersLeft) {
    const TwoStores stores;
    const auto settled = [](const std::string& target) {
        std::vector<std::string> lines;
        settleStoreReplacements(target, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    };
    for (const char* journal : {"", "s.ome"}) {
        // Died while writing, or while writing its journal, before any
        // rename: its folder goes, the old store stays.
        ScratchFolder scratch;
        const std::string path = scratch / "s.ome.zarr";
        stores.write(path, stores.a);
        stores.write(scratch / ".brickvis-dead1.zarr-new", stores.b);
        if (*journal) writeFile(scratch / ".brickvis-dead1.zarr-journal", journal);
        EXPECT_EQ(settled(path), std::vector<std::string>{"Removed 1 temporary folders left by interrupted store "
                                                          "writes in folder: " + scratch.path().string()});
        EXPECT_EQ(stores.found(path), "A");
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
    for (const bool movedAway : {false, true}) {
        // Died after its journal, with the old store still under the name or
        // already renamed away: the swap is completed.
        ScratchFolder scratch;
        const std::string path = scratch / "s.ome.zarr";
        stores.write(path, stores.a);
        stores.write(scratch / ".brickvis-dead2.zarr-new", stores.b);
        writeFile(scratch / ".brickvis-dead2.zarr-journal", "s.ome.zarr\n");
        if (movedAway) fs::rename(path, scratch / ".brickvis-dead2.zarr-old");
        std::vector<std::string> lines;
        stores.write(scratch / "other.ome.zarr", stores.a, &lines);
        EXPECT_EQ(lines, std::vector<std::string>{"Completed an interrupted replacement of store: " + path});
        EXPECT_EQ(stores.found(path), "B") << movedAway;
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
    {
        // Died after its rename into place: only the old store was left to remove.
        ScratchFolder scratch;
        const std::string path = scratch / "s.ome.zarr";
        stores.write(path, stores.b);
        stores.write(scratch / ".brickvis-dead3.zarr-old", stores.a);
        writeFile(scratch / ".brickvis-dead3.zarr-journal", "s.ome.zarr\n");
        EXPECT_EQ(settled(path), std::vector<std::string>{"Completed an interrupted replacement of store: " + path});
        EXPECT_EQ(stores.found(path), "B");
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
}

// SIGKILL at random moments of a write over a store: the name holds A or B
// whole, the settling says what it did in one line, and nothing is left.
TEST(StoreReplacement, KilledAtRandomMomentsLeavesTheOldStoreOrTheNewOneWhole) {
    const TwoStores stores;
    // Each delay is a fraction of the time the same write takes just before
    // it: the flush of a store waits for whatever else the file system has
    // to write, so that time changes with what other processes do.
    const auto secondsOfAWrite = [&stores](const std::string& path) {
        stores.write(path, stores.a);
        const auto start = std::chrono::steady_clock::now();
        stores.write(path, stores.b);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::mt19937 random(20270101);
    std::uniform_real_distribution<double> fraction(0.0, 1.2);
    int killedEarly = 0, completed = 0;
    for (int round = 0; round < 40; ++round) {
        ScratchFolder scratch;
        const double wait = fraction(random) * secondsOfAWrite(scratch / "timed.ome.zarr");
        SCOPED_TRACE("killed after " + std::to_string(wait) + " s");
        const std::string path = scratch / "s.ome.zarr";
        stores.write(path, stores.a);
        // The child kills itself from a second thread while it writes; once
        // the write is done it says so and waits for the kill.
        const ChildOutcome child = runInChild([&] {
            std::thread killer([wait] {
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                ::kill(::getpid(), SIGKILL);
            });
            stores.write(path, stores.b);
            std::printf("written\n");
            std::fflush(stdout);
            killer.join();
        });
        ASSERT_EQ(child.signal, SIGKILL) << child.err;
        const std::string before = stores.found(path);
        std::vector<std::string> lines;
        settleStoreReplacements(path, [&](const std::string& line) { lines.push_back(line); });
        const std::string after = stores.found(path);
        EXPECT_TRUE(after == "A" || after == "B") << after;
        if (child.out.empty() && after == "A") ++killedEarly;
        for (const std::string& line : lines) {
            if (line.rfind("Completed", 0) == 0) {
                EXPECT_EQ(line, "Completed an interrupted replacement of store: " + path);
                EXPECT_EQ(after, "B");
                ++completed;
            } else {
                EXPECT_EQ(line, "Removed 1 temporary folders left by interrupted store writes in folder: " +
                                    scratch.path().string());
                EXPECT_EQ(after, before);
            }
        }
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
    std::printf("%d kills left A whole, %d swaps completed by the next writer\n", killedEarly, completed);
    EXPECT_GE(killedEarly, 10) << "the delays should end most writes early";
}
