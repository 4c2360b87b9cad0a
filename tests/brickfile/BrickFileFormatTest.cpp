/*
 * Checks the rules that a brick file and its XML header rest on: how the header's name follows
 * from the brick file's, how numbers become text and come back, how a record's origin is laid out
 * in bytes, and what a header yields when parts are missing. The tests call the functions directly
 * on literal inputs and need no plugin, volume or file on disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "brickfile/Records.h"
#include "filesafety/FileNames.h"

namespace {

using namespace brickfile;
using filesafety::hasSuffixIgnoringCase;
using filesafety::nameInFolder;

TEST(BrickFileNames, HeaderNameCutsAtTheLastDotOfTheFileNamePart) {
    // The last dot counts only after the last slash, and without one ".xml" is appended, so
    // "my.dir/volume" keeps its folder's dot. In "my.dir\volume" the backslash does not end a
    // folder, so the dot after "my" is the one cut.
    const struct {
        const char* brickFile;
        const char* header;
    } cases[] = {
        {"head.datavolume.brk", "head.datavolume.xml"},
        {"/data/head.selectionvolume.brk", "/data/head.selectionvolume.xml"},
        {"/data/HEAD.DataVolume.BRK", "/data/HEAD.DataVolume.xml"},
        {"volume", "volume.xml"},
        {"my.dir/volume", "my.dir/volume.xml"},
        {"my.dir\\volume", "my.xml"},
        {"my.dir/.hidden", "my.dir/.xml"},
        {"a.b/c.d\\e.f.brk", "a.b/c.d\\e.f.xml"},
        {"", ".xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(headerFileName(c.brickFile), c.header) << c.brickFile;
}

// A backslash is an ordinary character of a file name: only the header's
// "filename" text cuts there.
TEST(BrickFileNames, OnlyTheHeadersFilenameCutsAtABackslash) {
    const struct {
        const char* path;
        const char* nameInFolder;
        const char* filenameText;
    } cases[] = {
        {"head.datavolume.brk", "head.datavolume.brk", "head.datavolume.brk"},
        {"/a/b\\c.brk", "b\\c.brk", "c.brk"},
        {"a\\b/c.brk", "c.brk", "c.brk"},
        {"back\\slash.datavolume.brk", "back\\slash.datavolume.brk", "slash.datavolume.brk"},
        {"folder/", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameInFolder(c.path), c.nameInFolder) << c.path;
        EXPECT_EQ(headerFilenameText(c.path), c.filenameText) << c.path;
    }
}

TEST(BrickFileNames, SuffixTestIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(hasSuffixIgnoringCase("Head.DATAVOLUME.BRK", "datavolume.brk"));
    EXPECT_TRUE(hasSuffixIgnoringCase("mydatavolume.brk", "datavolume.brk"));
    EXPECT_TRUE(hasSuffixIgnoringCase("datavolume.brk", "datavolume.brk"));
    EXPECT_FALSE(hasSuffixIgnoringCase("head.datavolume.xml", "datavolume.brk"));
    // A name shorter than the suffix must give false without looking before its start.
    EXPECT_FALSE(hasSuffixIgnoringCase("a.brk", "datavolume.brk"));
    EXPECT_FALSE(hasSuffixIgnoringCase("head.selectionvolume.brk", "datavolume.brk") &&
                 hasSuffixIgnoringCase("head.datavolume.brk", "selectionvolume.brk"));
    // 0xC1 is 'A' with its top bit set, so a comparison that dropped that bit would match here.
    EXPECT_FALSE(hasSuffixIgnoringCase("x.dat\xC1volume.brk", "datavolume.brk"));
}

TEST(BrickFileNumbers, FloatsUseTheDefaultStreamFormatting) {
    // Six significant digits, with an exponent from a million upwards: 100000 prints in full,
    // 1000000 as 1e+06.
    const struct {
        float value;
        const char* text;
    } cases[] = {{1.0f, "1"}, {0.5f, "0.5"}, {0.3f, "0.3"}, {2.0f, "2"}, {1.2345678f, "1.23457"},
                 {123456789.0f, "1.23457e+08"}, {1e-7f, "1e-07"}, {-0.0f, "-0"}, {100000.0f, "100000"},
                 {1000000.0f, "1e+06"}};
    for (const auto& c : cases) EXPECT_EQ(formatFloat(c.value), c.text);
    EXPECT_EQ(formatUnsigned(4294967295u), "4294967295");
}

TEST(BrickFileNumbers, ParsingExtractsTheLeadingNumberClampedOrGivesTheFallback) {
    // 99 is the fallback for text with no leading number; "0" must give 0, not 99. 99999999999
    // does not fit 32 bits and becomes 4294967295.
    const struct {
        const char* text;
        std::uint32_t value;
    } unsignedCases[] = {{"2048", 2048}, {"  17 ", 17}, {"12abc", 12}, {"0", 0}, {"abc", 99}, {"", 99},
                         {"99999999999", 4294967295u}, {"4294967295", 4294967295u}};
    for (const auto& c : unsignedCases) EXPECT_EQ(parseUnsigned(c.text, 99), c.value) << c.text;
    const struct {
        const char* text;
        float value;
    } floatCases[] = {{"1.23457", 1.23457f}, {" 2", 2.0f}, {"0.5x", 0.5f}, {"1e-07", 1e-7f}, {"x", 7.0f},
                      {"", 7.0f}, {"-0", -0.0f}, {"1e39", 3.4028235e38f}};
    for (const auto& c : floatCases) EXPECT_EQ(parseFloat(c.text, 7.0f), c.value) << c.text;
}

TEST(BrickFileNumbers, AScaleKeepsSixSignificantDigitsThroughText) {
    // Rounding to six digits moves a value by at most half a unit of the sixth, a relative error
    // of up to 5e-6: 1.2345678 comes back as 1.23457, off by about 2.2e-6. The fallback -1 lies
    // outside every tolerance, so text that fails to parse shows up.
    for (float value : {1.2345678f, 0.001234567f, 98765.4321f, 3.4e38f, 1.17549e-38f}) {
        const float back = parseFloat(formatFloat(value), -1.0f);
        EXPECT_NEAR(back, value, std::fabs(value) * 5e-6) << formatFloat(value);
    }
}

TEST(BrickFileRecords, OriginsAreLittleEndianWhateverTheHost) {
    unsigned char bytes[kOriginBytes];
    encodeOrigin({0x01020304u, 8u, 0xFFFFFFF8u}, bytes);
    const unsigned char expected[kOriginBytes] = {4, 3, 2, 1, 8, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, kOriginBytes), 0);
    // Decoding starts from the literal bytes, not the encoder's output, so matching mistakes in
    // both cannot cancel out.
    EXPECT_EQ(loadLittleEndian(expected), 0x01020304u);
    EXPECT_EQ(loadLittleEndian(expected + 8), 0xFFFFFFF8u);
}

TEST(BrickFileRecords, HeaderValuesTakeTheirDefaultsWhenMissingOrNotANumber) {
    XmlElement root("anything");
    XmlElement& size = root.addChild(XmlElement("size"));
    size.attribute(XmlAttribute("x", "10"));
    size.attribute(XmlAttribute("y", "twelve"));
    XmlElement& scale = root.addChild(XmlElement("scale"));
    scale.attribute(XmlAttribute("z", "2.5"));
    root.addChild(XmlElement("size")).attribute(XmlAttribute("z", "99"));  // only the first counts
    // Sizes fall back to 0 and scales to 1. "twelve" counts as missing, and depth stays 0 because
    // the z of 99 sits on the second size element.
    const HeaderValues v = readHeaderValues(root);
    EXPECT_EQ(v.width, 10u);
    EXPECT_EQ(v.height, 0u);
    EXPECT_EQ(v.depth, 0u);
    EXPECT_EQ(v.scale, Vector(1, 1, 2.5));
    EXPECT_EQ(v.blocks, 0u);
}

}  // namespace
