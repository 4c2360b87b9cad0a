// `brickvis copy` of a pair whose header is damaged, or declares more records
// than its brick file holds, over a good pair: the copy must fail with one
// error line and exit 1, and the good pair must come out byte for byte,
// whatever the header holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExpectedText.h"
#include "ScratchFolder.h"

namespace {

// Builds the command before the fork, so the child only has to call exec(); its exit code and
// error text come back in the ChildOutcome.
ChildOutcome runBrickvis(const std::vector<std::string>& args) {
    const BrickvisCommand command(args);
    return runInChild([&] { command.exec(); });
}

// Opens 300 elements and closes none. The expected error names the nesting, so the reader has to
// stop at its depth limit before it reaches the end of the text.
std::string deepNesting() {
    std::string text = "<volume><size x='64' y='64' z='64'/>";
    for (int i = 0; i < 300; ++i) text += "<a>";
    return text;
}

TEST(DamagedHeaderCopy, LeavesTheGoodPairAsItWas) {
    const struct {
        const char* title;
        std::string header;
        std::string errorLines;  // "{}" and "{h}" stand for the damaged pair's paths
    } cases[] = {
        {"cut inside a tag", "<volume><size x='64' y='64'", "Invalid header file: {h}\n"},
        {"empty", "", "Invalid header file: {h}\n"},
        {"plain text", "64 64 64\n", "Invalid header file: {h}\n"},
        {"random bytes", std::string("\x8e\x01<\x02\x7f\xfe", 6),
         "Found invalid start tag: \x8e\x01\nInvalid header file: {h}\n"},
        {"nested beyond the depth limit", deepNesting(),
         "Found element nested too deeply: <a>\nInvalid header file: {h}\n"},
        {"a negative size", "<volume><size x='-64' y='64' z='64'/></volume>",
         "Invalid header file: {h}: size x is negative (-64)\n"},
        {"more records than the brick file holds", "<volume><size x='64' y='64' z='64'/><blocks>3</blocks></volume>",
         "Incomplete brick file: {} (holds 2 of the 3 records its header declares)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchFolder folder;
        const std::string damagedHeader = folder / "in.datavolume.xml";
        writeFile(damagedHeader, c.header);
        writeFile(folder / "in.datavolume.brk", std::string(2 * 8204, '\x01'));
        const std::string goodBricks = std::string(8204, '\x02');
        const std::string goodHeader = "<volume>\n\t<blocks>1</blocks>\n</volume>\n";
        writeFile(folder / "good.datavolume.brk", goodBricks);
        writeFile(folder / "good.datavolume.xml", goodHeader);

        const ChildOutcome outcome =
            runBrickvis({"copy", folder / "in.datavolume.brk", folder / "good.datavolume.brk", "--quiet"});
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 1) << outcome.err;
        EXPECT_EQ(outcome.err, withPaths(c.errorLines, folder / "in.datavolume.brk", damagedHeader));
        EXPECT_EQ(readFile(folder / "good.datavolume.brk"), goodBricks);
        EXPECT_EQ(readFile(folder / "good.datavolume.xml"), goodHeader);
    }
}

}  // namespace
