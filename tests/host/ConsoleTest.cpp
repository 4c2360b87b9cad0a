#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "ChildProcess.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "cli/ProgressLineFilter.h"

namespace fs = std::filesystem;

namespace {

// In a list of chunks: flush the stream here.
const std::string kFlush = "<flush>";

// What the filter makes of the chunks, written one after another.
std::string collapsed(const std::vector<std::string>& chunks) {
    // The target is declared outside the inner block because the filter writes to it until the
    // end. A run that ends with the stream has its last line still held back, and it comes out
    // when the filter is destroyed, so the text may be read only after the block.
    std::stringbuf target;
    {
        ProgressLineFilter filter(target);
        std::ostream stream(&filter);
        for (const std::string& chunk : chunks) {
            if (chunk == kFlush)
                stream.flush();
            else
                stream << chunk;
        }
    }
    return target.str();
}

// "  FROM %\r" ... "  TO %\r", one line per percent.
std::string percents(int from, int to) {
    // Both ends are included: percents(0, 100) gives 101 lines.
    std::string lines;
    for (int p = from; p <= to; ++p) lines += "  " + std::to_string(p) + " %\r";
    return lines;
}

// The exporter's pattern: each value of `steps` repeated `repeats` times.
std::string repeated(const std::vector<int>& steps, int repeats) {
    // For example, steps 0 and 6 with 2 repeats give "  0 %\r  0 %\r  6 %\r  6 %\r".
    std::string lines;
    for (int p : steps)
        for (int i = 0; i < repeats; ++i) lines += "  " + std::to_string(p) + " %\r";
    return lines;
}

// Every split of text into two chunks, each giving the same bytes.
std::vector<std::string> splits(const std::string& text) {
    std::vector<std::string> outputs;
    // The position runs up to and including the size, so the first and last splits have an empty
    // chunk and a text of n bytes gives n + 1 outputs.
    for (std::size_t at = 0; at <= text.size(); ++at) outputs.push_back(collapsed({text.substr(0, at), text.substr(at)}));
    return outputs;
}

// What brickvis writes to a terminal: run in folder with its standard output
// and error on a pseudo-terminal that passes bytes as they are written, or
// only its standard error there when its standard output goes to the file
// outputFile (a name in folder).
std::string onTerminal(const std::vector<std::string>& args, const fs::path& folder, const char* outputFile = nullptr) {
    const BrickvisCommand command(args);
    termios raw{};
    ::cfmakeraw(&raw);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, &raw, nullptr);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        if (outputFile) {
            const int file = ::open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(127);
        }
        command.exec();
    }
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(got));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("brickvis failed: " + out);
    return out;
}

// Only a newline ends a line here; a carriage return counts as one more character. "  0 %\r  5
// %\r\n" therefore has length 12, and a long run of progress lines shows up as one very long line.
std::size_t longestLine(const std::string& text) {
    std::size_t longest = 0, current = 0;
    for (char c : text) {
        current = c == '\n' ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    return longest;
}

}  // namespace

TEST(ConsoleProgressLines, CollapsesEachRunToAFewLines) {
    // Within a run, the first line is shown, then a line whose percentage reaches a new ten, and
    // finally the last line. In the export case 0 is shown, 6 is in the same ten and is dropped,
    // 12 is shown, 18 is dropped, and 25, 31 and 93 are shown; the repeats add nothing. A flush
    // brings out a held line early: 5 appears in "a flush shows the held line", although it would
    // otherwise have given way to 9.
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {"ordinary lines pass", {"Loading file: a ... \n", "Volume dimensions: (8,8,8)\n"},
         "Loading file: a ... \nVolume dimensions: (8,8,8)\n"},
        {"a line without its end yet", {"Saving file: a ... "}, "Saving file: a ... "},
        {"an import: first, every 10 %, last", {"Loading ...\n" + percents(0, 100) + "Success loading file.\n\n"},
         "Loading ...\n  0 %\n  10 %\n  20 %\n  30 %\n  40 %\n  50 %\n  60 %\n  70 %\n  80 %\n  90 %\n  100 %\n"
         "Success loading file.\n\n"},
        {"an export: repeated lines shown once", {repeated({0, 6, 12, 18, 25, 31, 93}, 4) + "Success saving file.\n"},
         "  0 %\n  12 %\n  25 %\n  31 %\n  93 %\nSuccess saving file.\n"},
        {"the last line of a run is kept", {"  0 %\r  3 %\r  7 %\rSuccess\n"}, "  0 %\n  7 %\nSuccess\n"},
        {"two records", {"  0 %\r  100 %\rSuccess loading file.\n"}, "  0 %\n  100 %\nSuccess loading file.\n"},
        {"one line only", {"  0 %\rSuccess loading file.\n"}, "  0 %\nSuccess loading file.\n"},
        {"beyond 100 %", {"  0 %\r  50 %\r  100 %\r  150 %\r  200 %\r"}, "  0 %\n  50 %\n  100 %\n  150 %\n  200 %\n"},
        {"a run at the end of the stream", {"  0 %\r  50 %\r  55 %\r"}, "  0 %\n  50 %\n  55 %\n"},
        {"lines that are no percentage: first and last", {"|\r/\r-\r\\\rdone\n"}, "|\n\\\ndone\n"},
        {"two runs", {"  0 %\r  5 %\rA\n  0 %\r  5 %\rB\n"}, "  0 %\n  5 %\nA\n  0 %\n  5 %\nB\n"},
        {"carriage return and newline end an ordinary line", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
        {"carriage return and newline after a run", {"  0 %\r  5 %\rdone\r\n"}, "  0 %\n  5 %\ndone\r\n"},
        {"split inside a line", {"  4", "2 %", "\r  4", "3 %\r", "Succ", "ess\n"}, "  42 %\n  43 %\nSuccess\n"},
        {"split between carriage return and newline", {"a\r", "\nb\n"}, "a\r\nb\n"},
        {"flushes after ordinary lines, as std::endl makes them",
         {"Saving ...\n", kFlush, "  0 %\r  5 %\r  9 %\r", "Success\n", kFlush, "\n", kFlush},
         "Saving ...\n  0 %\n  9 %\nSuccess\n\n"},
        {"a flush shows the held line", {"  0 %\r  5 %\r", kFlush, "  8 %\r  9 %\rDone\n"},
         "  0 %\n  5 %\n  9 %\nDone\n"},
        {"a flush inside a line writes it as far as it came", {"  0 %\r  4", kFlush, "0 %\rDone\n"},
         "  0 %\n  40 %\nDone\n"},
        {"a flush after a carriage return ends the line", {"  0 %\r  5 %\r  7 %\r", kFlush, "Done\n"},
         "  0 %\n  7 %\nDone\n"},
        {"a line too long to hold passes",
         {"  0 %\r" + std::string(300, 'x') + "\r  1 %\rDone\n"},
         "  0 %\n" + std::string(300, 'x') + "\n  1 %\nDone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collapsed(c.chunks), c.expected);
    }
}

// Wherever the writes split the text, the output is the same.
TEST(ConsoleProgressLines, TheSplitOfTheWritesDoesNotMatter) {
    // Has a run after an ordinary line, a carriage return with a newline after a run, a run that
    // starts with plain text, and an end without a newline. Of the percentages, 9 is dropped, 10
    // reaches a new ten, and 19 stays as the last of its run.
    const std::string text = "Loading\n  0 %\r  9 %\r  10 %\r  19 %\rSuccess\r\nnext\r  0 %\rend";
    const std::string whole = collapsed({text});
    EXPECT_EQ(whole, "Loading\n  0 %\n  10 %\n  19 %\nSuccess\r\nnext\n  0 %\nend");
    for (const std::string& output : splits(text)) EXPECT_EQ(output, whole);
    // One byte per write puts a boundary at every place at once, which two chunks cannot do.
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(collapsed(bytes), whole);
}

// The demo's log of the plug-ins' lines, captured as a script captures
// standard error: the runs of progress lines collapsed, every other byte as
// it was, and no warning or error among them; with --verbatim, the
// plug-ins' bytes as they wrote them. Standard output holds the demo's own
// lines either way.
TEST(ConsoleProgressLines, TheDemoLogIsReadable) {
    const ScratchFolder scratch;
    const ProgramRun plain = runBrickvis({"demo", "out"}, scratch.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ProgramRun verbatim = runBrickvis({"demo", "--verbatim", "again"}, scratch.path());
    ASSERT_EQ(verbatim.status, 0) << verbatim.err;
    EXPECT_EQ(linesStarting(plain.err, "brickvis:"), "");
    EXPECT_LT(longestLine(plain.err), 200u);
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\r'), 0);
    EXPECT_GT(longestLine(verbatim.err), 10000u);
    const auto renamed = [](std::string text) {
        for (std::size_t at; (at = text.find("again/")) != std::string::npos;) text.replace(at, 6, "out/");
        return text;
    };
    EXPECT_EQ(collapsed({renamed(verbatim.err)}), plain.err);
    EXPECT_EQ(renamed(verbatim.out), plain.out);
    EXPECT_EQ(plain.out.find("Success"), std::string::npos);
}

// On a terminal the progress lines overwrite each other as the plug-ins
// wrote them, on standard error: a standard output sent to a file gets the
// facts alone.
TEST(ConsoleProgressLines, PassOnATerminal) {
    const ScratchFolder scratch;
    writeCubeRaw(scratch.path() / "cube.raw");
    ASSERT_EQ(
        runBrickvis({"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"}, scratch.path())
            .status,
        0);
    const std::string progress = "  0 %\r  100 %\rSuccess loading file.\n";
    EXPECT_NE(onTerminal({"info", "cube.datavolume.brk"}, scratch.path()).find(progress), std::string::npos);
    const std::string shown = onTerminal({"info", "cube.datavolume.brk"}, scratch.path(), "facts.txt");
    EXPECT_NE(shown.find(progress), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Header:"), std::string::npos) << shown;
    EXPECT_EQ(readFile(scratch.path() / "facts.txt"),
              "Header: cube.datavolume.xml\nSize: 16 x 16 x 8\nScale: 1 1 1\nBlocks: 1\n"
              "Occupied box: (2,2,1) - (5,5,6)\nSmallest w: 0\nLargest w: 1\n");
    EXPECT_NE(runBrickvis({"info", "cube.datavolume.brk", "--verbatim"}, scratch.path()).err.find(progress),
              std::string::npos);
    EXPECT_NE(runBrickvis({"info", "cube.datavolume.brk"}, scratch.path()).err.find("  0 %\n  100 %\nSuccess"),
              std::string::npos);
}

// --quiet leaves out the plug-ins' lines, and only those: the answers are
// the same, and a warning still shows.
TEST(ConsoleProgressLines, QuietLeavesOutThePlugInsLines) {
    const ScratchFolder scratch;
    writeCubeRaw(scratch.path() / "cube.raw");
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"},
        {"info", "cube.datavolume.brk"},
        {"copy", "cube.datavolume.brk", "none.selectionvolume.brk", "--select", "threshold:2"},
    };
    const std::vector<std::string> warnings = {"", "", "brickvis: warning: selected 0 voxels\n"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].front());
        const ProgramRun loud = runBrickvis(commands[i], scratch.path());
        const ProgramRun quiet = runBrickvis(quietly(commands[i]), scratch.path());
        EXPECT_EQ(quiet.status, 0);
        EXPECT_NE(loud.err.find("Success"), std::string::npos) << loud.err;
        EXPECT_EQ(quiet.err, warnings[i]);
        EXPECT_EQ(quiet.out, loud.out);
    }
}

// A reader that closed its end of the pipe before brickvis wrote its answer
// (brickvis convert ... | head -1, which has its line) ends the answer, not
// the work: no SIGPIPE, no error line, the work's own status, the pair
// written.
TEST(StandardOutput, AClosedPipeEndsTheAnswerNotTheWork) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"},
        {"info", "cube.datavolume.brk"},
        {"copy", "cube.datavolume.brk", "copy.datavolume.brk"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front());
        const BrickvisCommand command(args);
        const ChildOutcome run = runInChild([&] {
            int ends[2];
            if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0 ||
                ::chdir(folder.c_str()) != 0)
                throw std::runtime_error("cannot set up the closed pipe");
            std::signal(SIGPIPE, SIG_DFL);
            command.exec();
        });
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(linesStarting(run.err, "brickvis:"), "");
        EXPECT_NE(run.err.find("Success"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(folder / "copy.datavolume.brk"), readFile(folder / "cube.datavolume.brk"));
    EXPECT_EQ(fs::file_size(folder / "cube.datavolume.brk"), 8204u);
}

// An error line written in the middle of a run comes after the progress
// lines before it, as on a terminal: std::cerr flushes std::cout first.
TEST(ConsoleProgressLines, KeepTheirPlaceBeforeAnErrorLine) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    std::string voxels;
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) voxels += char((x * 7 + y * 3 + z * 5) % 256);
    writeFile(folder / "full.raw", voxels);
    ASSERT_EQ(runBrickvis({"convert", "full.raw", "--size", "16x16x16", "--type", "u8", "full.datavolume.brk"}, folder)
                  .status,
              0);
    // A header for half the depth: the four records of the upper half lie outside.
    std::string header = readFile(folder / "full.datavolume.xml");
    header.replace(header.find("z='16'"), 6, "z='8'");
    writeFile(folder / "half.datavolume.brk", readFile(folder / "full.datavolume.brk"));
    writeFile(folder / "half.datavolume.xml", header);
    const BrickvisCommand command({"info", "half.datavolume.brk"});
    const ChildOutcome both = runInChild([&] {
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder.string());
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        command.exec();
    });
    ASSERT_TRUE(both.exited && both.exitCode == 0) << both.err;
    EXPECT_NE(both.out.find("  0 %\n  12 %\n  25 %\n  37 %\n  50 %\n  62 %\n  75 %\n  87 %\n  100 %\nIgnored 4 records "
                            "outside the volume (16 x 16 x 8 voxels) in brick file: half.datavolume.brk\nSuccess loading "
                            "file.\n"),
              std::string::npos)
        << both.out;
}
