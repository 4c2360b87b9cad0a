#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "cli/Arguments.h"
#include "ConsoleCapture.h"
#include "cli/DrawingRequest.h"
#include "cli/SelectionOption.h"
#include "TestHost.h"
#include "voxels/VoxelField.h"
#include "scene/DrawingModes.h"
#include "viewer/ViewerControls.h"

namespace {

// 22 voxels in a row: w = 0 and 1 at the ends of the data's range, and
// 0.025, 0.075, ..., 0.975 between the steps of the key scale (twentieths),
// so that no threshold step lands on a voxel's value.
// Scaled by valueScale for the cases of another range of w.
ScalarField steppedRow(float valueScale = 1.0f) {
    ScalarField field(22, 1, 1);
    field.values[0] = 0.0f;
    field.values[1] = 1.0f;
    for (int i = 0; i < 20; ++i) field.values[std::size_t(i) + 2] = 0.025f + 0.05f * float(i);
    for (float& value : field.values) value *= valueScale;
    return field;
}

TransferFunction transferWith(float windowLow, float windowHigh, float opacityLow, float opacityHigh) {
    TransferFunction transfer;
    transfer.windowLow = windowLow;
    transfer.windowHigh = windowHigh;
    transfer.opacityLow = opacityLow;
    transfer.opacityHigh = opacityHigh;
    return transfer;
}

TransferFunction isoAt(float level) {
    TransferFunction transfer;
    transfer.mode = RenderMode::Isosurface;
    transfer.isoLevel = level;
    return transfer;
}

const std::vector<std::string> kColormaps = {"grey", "viridis", "magma"};

struct KeyCase {
    const char* name;
    const char* keys;
    const char* out;          // everything the keys printed on stdout
    const char* err;          // and on stderr
    KeyEffect lastEffect;     // what the last key asks of the window
    TransferFunction start;   // the transfer function the viewer starts with
    const char* select = "";  // the --select rule the viewer starts with
    float valueScale = 1.0f;  // the data's highest w
    const char* clip = "";    // the --clip values the viewer starts with, separated by spaces
    float highestW = 0.0f;    // that of the volume the data stands in for; 0 when it stands in for none
};

// The clipping of --clip values separated by spaces.
Clipping clippingOf(const std::string& clips) {
    DrawingRequest request;
    std::vector<std::string> args;
    for (const std::string& clip : split(clips, ' '))
        if (!clip.empty()) args.insert(args.end(), {"--clip", clip});
    for (std::size_t i = 0; i < args.size(); ++i) parseDrawingOption(args, i, request, kClipOption);
    return request.clipping;
}

const KeyCase kKeyCases[] = {
    {"NextColormap", "c", "colour map: viridis\n", "", KeyEffect::TransferChanged, {}},
    {"PreviousColormapWrapsRound", "C", "colour map: magma\n", "", KeyEffect::TransferChanged, {}},
    {"ColormapThereAndBack", "cC", "colour map: viridis\ncolour map: grey\n", "", KeyEffect::TransferChanged, {}},
    {"ModesGoRound", "mmm", "mode: mip\nmode: iso:0.5\nmode: composite\n", "", KeyEffect::TransferChanged, {}},
    {"PreviousModeIsIso", "M", "mode: iso:0.5\n", "", KeyEffect::TransferChanged, {}},
    // The level is kept while another mode is drawn, and shows in the iso mode.
    {"IsoLevelOutsideIsoMode", "ii", "iso level: 0.45\niso level: 0.4\n", "", KeyEffect::Unchanged, {}},
    {"IsoLevelInIsoMode", "MI", "mode: iso:0.5\niso level: 0.55\n", "", KeyEffect::TransferChanged, {}},
    {"IsoLevelStopsAtTheTop", "II", "iso level: 1\niso level: 1\n", "", KeyEffect::Unchanged, isoAt(0.95f)},
    {"IsoLevelStopsAtTheBottom", "i", "iso level: 0\n", "", KeyEffect::Unchanged, isoAt(0.0f)},
    {"WindowLowEndUp", ".", "window: 0.05:1\n", "", KeyEffect::TransferChanged, {}},
    {"WindowLowEndStopsAtTheBottom", ",", "window: 0:1\n", "", KeyEffect::Unchanged, {}},
    {"WindowHighEndDown", "<", "window: 0:0.95\n", "", KeyEffect::TransferChanged, {}},
    {"WindowHighEndStopsAtTheTop", ">", "window: 0:1\n", "", KeyEffect::Unchanged, {}},
    // Off the scale's steps a value goes to the next step in the direction.
    {"WindowOffTheStepsUp", ".", "window: 0.15:0.9\n", "", KeyEffect::TransferChanged,
     transferWith(0.12f, 0.9f, 0, 1)},
    {"WindowOffTheStepsDown", ",", "window: 0.1:0.9\n", "", KeyEffect::TransferChanged,
     transferWith(0.12f, 0.9f, 0, 1)},
    {"OpacityLowEndUp", "=", "opacity: 0.45:0.6\n", "", KeyEffect::TransferChanged, transferWith(0, 1, 0.4f, 0.6f)},
    {"OpacityLowEndStopsBeforeTheHighEnd", "==", "opacity: 0.45:0.5\nopacity: 0.45:0.5\n", "", KeyEffect::Unchanged,
     transferWith(0, 1, 0.4f, 0.5f)},
    {"OpacityHighEndStopsAboveTheLowEnd", "__", "opacity: 0.4:0.45\nopacity: 0.4:0.45\n", "", KeyEffect::Unchanged,
     transferWith(0, 1, 0.4f, 0.5f)},
    {"OpacityHighEndUp", "+", "opacity: 0.4:0.65\n", "", KeyEffect::TransferChanged, transferWith(0, 1, 0.4f, 0.6f)},
    {"OpacityLowEndDown", "-", "opacity: 0.35:0.6\n", "", KeyEffect::TransferChanged, transferWith(0, 1, 0.4f, 0.6f)},
    // Voxels from 0.525 to 0.975 and the one at 1: eleven from 0.5 up.
    {"ThresholdLowEndUp", "]", "select: threshold:0.55:1\nselected 10 voxels\n", "", KeyEffect::SelectionChanged, {}},
    {"ThresholdLowEndDown", "[", "select: threshold:0.45:1\nselected 12 voxels\n", "", KeyEffect::SelectionChanged,
     {}},
    {"ThresholdHighEndDown", "{", "select: threshold:0.5:0.95\nselected 9 voxels\n", "",
     KeyEffect::SelectionChanged, {}},
    // An open upper end is the data's highest w; at the top the selection is still made.
    {"ThresholdFromAnOpenRule", "}", "select: threshold:0.9:1\nselected 3 voxels\n", "",
     KeyEffect::SelectionChanged, {}, "threshold:0.9"},
    {"ThresholdFromAClosedRule", "]", "select: threshold:0.35:0.6\nselected 5 voxels\n", "",
     KeyEffect::SelectionChanged, {}, "threshold:0.3:0.6"},
    {"ThresholdFromABoxStartsAtTheDefault", "]", "select: threshold:0.55:1\nselected 10 voxels\n", "",
     KeyEffect::SelectionChanged, {}, "box:0,0,0,3,0,0"},
    {"EmptySelectionWarns", "{", "select: threshold:0.93:0.95\n", "brickvis: warning: selected 0 voxels\n",
     KeyEffect::SelectionChanged, {}, "threshold:0.93:0.96"},
    {"OtherKeysAreTheWindows", "x", "", "", KeyEffect::NotMine, {}},
    // Data up to w = 0.9: the step is 0.05 (the round step nearest 0.045), so
    // that the keys land on round values and leave none by a fraction of a step.
    {"IsoLevelMovesByARoundStep", "iII", "iso level: 0.45\niso level: 0.5\niso level: 0.55\n", "",
     KeyEffect::Unchanged, {}, "", 0.9f},
    {"WindowLowEndOnRoundSteps", "..", "window: 0.05:1\nwindow: 0.1:1\n", "", KeyEffect::TransferChanged,
     {}, "", 0.9f},
    // Ends the options set beyond the data's range move a step at a time and
    // can be brought back to where they started, not beyond.
    {"OpacityHighEndAboveTheDataStepsDownAndBack", "__++", "opacity: 0:2.95\nopacity: 0:2.9\nopacity: 0:2.95\nopacity: 0:3\n",
     "", KeyEffect::TransferChanged, transferWith(0, 1, 0, 3), "", 0.9f},
    {"OpacityHighEndStopsWhereItStarted", "+", "opacity: 0:3\n", "", KeyEffect::Unchanged,
     transferWith(0, 1, 0, 3), "", 0.9f},
    {"WindowHighEndAboveTheDataStepsDownAndBack", "<>", "window: 0:2.95\nwindow: 0:3\n", "",
     KeyEffect::TransferChanged, transferWith(0, 3, 0, 1), "", 0.9f},
    {"WindowLowEndBelowTheDataStepsUpAndBack", ".,,", "window: -0.45:1\nwindow: -0.5:1\nwindow: -0.5:1\n", "",
     KeyEffect::Unchanged, transferWith(-0.5f, 1, 0, 1), "", 0.9f},
    // Off the multiples of the step the next multiple is taken, the data's end at the top.
    // The clip faces of the row of 22 x 1 x 1 voxels, moved a voxel at a
    // time; the box starts as the volume's, printed as --clip takes it.
    {"ClipFacesGoRound", "fffffff",
     "clip face: x high\nclip face: y low\nclip face: y high\nclip face: z low\nclip face: z high\n"
     "clip face: x low\nclip face: x high\n",
     "", KeyEffect::Unchanged, {}},
    {"ClipLowFaceUp", ")", "clip: box:1,0,0,21,0,0\n", "", KeyEffect::ClippingChanged, {}},
    {"ClipHighFaceDown", "f((", "clip face: x high\nclip: box:0,0,0,20,0,0\nclip: box:0,0,0,19,0,0\n", "",
     KeyEffect::ClippingChanged, {}},
    {"ClipLowFaceStopsAtTheVolumesSide", "(", "clip: box:0,0,0,21,0,0\n", "", KeyEffect::Unchanged, {}},
    {"ClipHighFaceStopsAtTheVolumesSide", "f)", "clip face: x high\nclip: box:0,0,0,21,0,0\n", "",
     KeyEffect::Unchanged, {}},
    {"ClipFacesKeepAVoxelBetweenThem", "ff)", "clip face: x high\nclip face: y low\nclip: box:0,0,0,21,0,0\n", "",
     KeyEffect::Unchanged, {}},
    {"ClipBoxGivenMoves", ")", "clip: box:3,0,0,9,0,0\n", "", KeyEffect::ClippingChanged, {}, "", 1.0f,
     "box:2,0,0,9,0,0"},
    {"ClipFacesGoOnToThePlanes", "Ff)", "clip face: plane 1\nclip face: x low\nclip: box:1,0,0,21,0,0\n", "",
     KeyEffect::ClippingChanged, {}, "", 1.0f, "plane:0,0,2,3"},
    {"ClipPlaneMovesAlongItsNormal", "F))(", "clip face: plane 2\nclip: plane:-1,0,0,-5\nclip: plane:-1,0,0,-4\n"
     "clip: plane:-1,0,0,-5\n", "", KeyEffect::ClippingChanged, {}, "", 1.0f, "plane:0,0,2,3 plane:-1,0,0,-6"},
    {"OpacityOffTheStepsToTheDatasTop", "+++", "opacity: 0:0.85\nopacity: 0:0.9\nopacity: 0:0.9\n", "",
     KeyEffect::Unchanged, transferWith(0, 0.9f, 0, 0.83f), "", 0.9f},
    // Data that stands in for a volume of higher values (their means): an
    // open upper end, and the keys' reach, is that volume's highest w.
    {"ThresholdFromAnOpenRuleOverAStandIn", "}", "select: threshold:0.9:1.2\nselected 1 voxels\n", "",
     KeyEffect::SelectionChanged, {}, "threshold:0.9", 0.9f, "", 1.2f},
    {"OpacityToTheTopOfTheVolumeStoodInFor", "+", "opacity: 0:1.2\n", "", KeyEffect::TransferChanged,
     transferWith(0, 1, 0, 1.15f), "", 0.9f, "", 1.2f},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name << " '" << c.keys << "'"; }

class ViewerKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(ViewerKeys, PrintTheNewValueAndSayWhatToRedraw) {
    const KeyCase& c = GetParam();
    TestEnvironment environment;
    captureConsole([&] { loadField(environment, steppedRow(c.valueScale), Vector(1, 1, 1)); });
    const SelectionRule rule = *c.select ? parseSelection(c.select) : SelectionRule();
    const std::optional<float> highestW = c.highestW > 0.0f ? std::optional<float>(c.highestW) : std::nullopt;
    ViewerControls controls(environment, c.start, kColormaps, rule, clippingOf(c.clip), nullptr, highestW);
    std::ostringstream out, err;
    KeyEffect effect = KeyEffect::NotMine;
    for (const char* key = c.keys; *key; ++key) effect = controls.press(static_cast<unsigned char>(*key), out, err);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(effect, c.lastEffect);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewerKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The mode key goes round every drawing mode and back, each printed as
// --mode takes it.
TEST(ViewerModeKey, GoesRoundEveryModeAsTheCommandLineNamesIt) {
    TestEnvironment environment;
    captureConsole([&] { loadField(environment, steppedRow(), Vector(1, 1, 1)); });
    ViewerControls controls(environment, TransferFunction(), kColormaps, SelectionRule());
    std::set<RenderMode> shown;
    for (std::size_t n = 0; n < drawingModes().size(); ++n) {
        std::ostringstream out, err;
        controls.press('m', out, err);
        const std::string prefix = "mode: ", line = out.str();
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::vector<std::string> args = {"--mode", line.substr(prefix.size(), line.size() - prefix.size() - 1)};
        DrawingRequest request;
        std::size_t i = 0;
        ASSERT_TRUE(parseDrawingOption(args, i, request, kTransferOptions));
        EXPECT_EQ(request.transfer.mode, controls.transfer().mode) << line;
        shown.insert(controls.transfer().mode);
    }
    EXPECT_EQ(shown.size(), drawingModes().size());
    EXPECT_EQ(controls.transfer().mode, TransferFunction().mode);
}

// What a clip key prints is the clipping it leaves, as --clip takes it.
TEST(ViewerClipKeys, PrintTheClipAsTheCommandLineTakesIt) {
    TestEnvironment environment;
    captureConsole([&] { loadField(environment, steppedRow(), Vector(1, 1, 1)); });
    ViewerControls controls(environment, TransferFunction(), kColormaps, SelectionRule(), clippingOf("plane:1,2,2,3"));
    for (const char* keys : {")", "f((", "FF)"}) {
        std::ostringstream out, err;
        for (const char* key = keys; *key; ++key) controls.press(static_cast<unsigned char>(*key), out, err);
        const std::vector<std::string> lines = split(out.str(), '\n');
        const std::string prefix = "clip: ", line = lines[lines.size() - 2];
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const Clipping printed = clippingOf(line.substr(prefix.size()));
        const Clipping& clipping = controls.clipping();
        if (printed.box) {
            EXPECT_EQ(*printed.box, *clipping.box) << line;
        }
        for (std::size_t k = 0; k < printed.planes.size(); ++k) {
            for (std::size_t a = 0; a < 3; ++a)
                EXPECT_NEAR(printed.planes[k].normal[a], clipping.planes[0].normal[a], 1e-5f) << line;
            EXPECT_NEAR(printed.planes[k].offset, clipping.planes[0].offset, 1e-5f) << line;
        }
    }
}

// Every key the list names does something: the window's own keys are left
// to the window, all others are taken by the controls.
TEST(ViewerKeyList, EveryListedKeyIsHandled) {
    TestEnvironment environment;
    captureConsole([&] { loadField(environment, steppedRow(), Vector(1, 1, 1)); });
    const std::string windowKeys = "taepq\x1b";
    for (const KeyHelp& help : viewerKeys())
        for (const std::string& name : split(help.keys, ' ')) {
            ASSERT_TRUE(name.size() == 1 || name == "Esc") << name;
            const unsigned char key = name == "Esc" ? 27 : static_cast<unsigned char>(name[0]);
            ViewerControls controls(environment, TransferFunction(), kColormaps, SelectionRule());
            std::ostringstream out, err;
            const bool windows = windowKeys.find(char(key)) != std::string::npos;
            EXPECT_EQ(controls.press(key, out, err) == KeyEffect::NotMine, windows) << name;
        }
}

// One key per line; with the usage text's indent no line is wider than 80.
TEST(ViewerKeyList, OneLinePerKeyWithinEightyColumns) {
    const std::string list = viewerKeyList("  ");
    EXPECT_EQ(std::size_t(std::count(list.begin(), list.end(), '\n')), viewerKeys().size());
    for (const std::string& line : split(list, '\n')) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
