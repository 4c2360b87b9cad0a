/*
 * Runs childEnvironment over a table of base environments and settings, one independent case per
 * row. The whole returned list is compared, so the order of the entries counts as much as their
 * text. In each row the entries kept from the base come first in their old order, then the other
 * settings, and ASAN_OPTIONS goes last even where the base had it in front.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

// The environment a child runs brickvis with: the test's own with the
// settings put in, LeakSanitizer off and every other sanitizer option kept.
TEST(ChildEnvironment, PutsTheSettingsInAndTurnsOnlyLeakCheckingOff) {
    const struct {
        const char* title;
        std::vector<std::string> base;
        std::vector<std::string> settings;
        // Options already present stay in front and a colon joins them to detect_leaks=0. With
        // nothing to join, as for "ASAN_OPTIONS=", no colon is written.
        std::vector<std::string> expected;
    } cases[] = {
        {"no sanitizer options", {"HOME=/h", "PATH=/bin"}, {}, {"HOME=/h", "PATH=/bin", "ASAN_OPTIONS=detect_leaks=0"}},
        {"empty sanitizer options", {"ASAN_OPTIONS=", "HOME=/h"}, {}, {"HOME=/h", "ASAN_OPTIONS=detect_leaks=0"}},
        {"the test's sanitizer options are kept",
         {"ASAN_OPTIONS=abort_on_error=1:log_path=/tmp/a", "HOME=/h"},
         {},
         {"HOME=/h", "ASAN_OPTIONS=abort_on_error=1:log_path=/tmp/a:detect_leaks=0"}},
        {"a leak check asked for is overridden after it",
         {"ASAN_OPTIONS=detect_leaks=1"},
         {},
         {"ASAN_OPTIONS=detect_leaks=1:detect_leaks=0"}},
        {"a setting takes the place of the test's own",
         {"DISPLAY=:1", "HOME=/h"},
         {"DISPLAY=:7"},
         {"HOME=/h", "DISPLAY=:7", "ASAN_OPTIONS=detect_leaks=0"}},
        {"sanitizer options given as a setting", {"ASAN_OPTIONS=a=1"}, {"ASAN_OPTIONS=b=2"},
         {"ASAN_OPTIONS=b=2:detect_leaks=0"}},
        {"a name that another name begins with", {"ASAN_OPTIONS_SAVED=x=1", "DISPLAYS=2"}, {"DISPLAY=:7"},
         {"ASAN_OPTIONS_SAVED=x=1", "DISPLAYS=2", "DISPLAY=:7", "ASAN_OPTIONS=detect_leaks=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(childEnvironment(c.base, c.settings), c.expected);
    }
}
