// Headers that declare volumes too large for the process, run through the
// brickvis program in a child under a memory limit: each must end with one
// error line and exit 1, never with a signal from the kernel, and leave
// every file as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "volume/MemoryBudget.h"

namespace {

// AddressSanitizer maps terabytes of shadow memory and cannot start under an
// address-space limit; the resident-size limit, which brickvis honours
// though Linux does not enforce it, stands in for it there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLimitedResource = RLIMIT_RSS;
#else
constexpr int kLimitedResource = RLIMIT_AS;
#endif
constexpr rlim_t kLimitBytes = rlim_t(2) << 30;

// Quietly: standard error holds the line of the failure alone.
ChildOutcome runBrickvisUnderLimit(std::vector<std::string> args) {
    args.push_back("--quiet");
    const BrickvisCommand command(args);
    return runWithLimit(kLimitedResource, kLimitBytes, [&] { command.exec(); });
}

TEST(MemoryLimit, VolumesBeyondTheLimitEndWithOneLine) {
    const struct {
        const char* title;
        std::string header;
        const char* line;  // the error line up to the memory figures, which vary
    } cases[] = {
        // An octree over 512 x 1 x 1 blocks is a full cube of 512^3 leaves.
        {"a 63-byte header", "<volume><size x='4096' y='8' z='8'/></volume>",
         "brickvis: a data volume of 4096 x 8 x 8 voxels with 0 bricks needs 20.9 GB of memory, but only "},
        {"a 2048 x 8 x 8 header", "<volume><size x='2048' y='8' z='8'/></volume>",
         "brickvis: a data volume of 2048 x 8 x 8 voxels with 0 bricks needs 2.61 GB of memory, but only "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchFolder folder;
        writeFile(folder / "big.datavolume.xml", c.header);
        writeFile(folder / "big.datavolume.brk", "");
        writeFile(folder / "good.datavolume.brk", "good bricks");
        writeFile(folder / "good.datavolume.xml", "good header");
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", folder / "big.datavolume.brk"},
              std::vector<std::string>{"copy", folder / "big.datavolume.brk", folder / "good.datavolume.brk"}}) {
            SCOPED_TRACE(command[0]);
            const ChildOutcome outcome = runBrickvisUnderLimit(command);
            EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(outcome.err.rfind(c.line, 0), 0u) << outcome.err;
            EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
            EXPECT_EQ(readFile(folder / "good.datavolume.brk"), "good bricks");
            EXPECT_EQ(readFile(folder / "good.datavolume.xml"), "good header");
        }
    }
}

// Room for the data volume's new grid but not for the selection's as well:
// neither volume may change, the data volume must keep its bricks.
TEST(MemoryLimit, ResizeVolumesChangesBothVolumesOrNeither) {
    const ChildOutcome outcome = runInChild([] {
        TestEnvironment env;
        captureConsole([&] { env.resizeVolumes(16, 8, 8); });
        env.currentDataVolume().setBrick(8, 0, 0, DataVolume::Ref(std::vector<DataCell>(512, {0, 0, 1, 2}).data()));
        const std::uint32_t edge = 1024;
        const std::uint64_t data = DataVolume::bytesFor(edge, edge, edge);
        const std::uint64_t both = data + SelectionVolume::bytesFor(edge, edge, edge);
        // Only this process's own limit may decide, whatever the machine has.
        if (brickvis::availableMemoryBytes() < both) throw std::runtime_error("the machine cannot tell the two apart");
        const rlimit limit{rlim_t(brickvis::memory_budget::pageCounts().resident * ::sysconf(_SC_PAGESIZE) + (data + both) / 2),
                           RLIM_INFINITY};
        if (::setrlimit(RLIMIT_RSS, &limit) != 0) throw std::runtime_error("cannot set the resident limit");
        bool refused = false;
        const ConsoleText console = captureConsole([&] {
            try {
                env.resizeVolumes(edge, edge, edge);
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        });
        if (!refused) throw std::runtime_error("the resize was not refused");
        if (console.out != "") throw std::runtime_error("a refused resize printed: " + console.out);
        if (env.currentDataVolume().width() != 16 || env.currentSelectionVolume().width() != 16)
            throw std::runtime_error("a volume was resized");
        if (env.currentDataVolume().brickAt(8, 0, 0)->maximum.w != 2.0f)
            throw std::runtime_error("the data volume lost its brick");
    });
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.err;
}

}  // namespace
