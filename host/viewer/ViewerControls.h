#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "environment/Environment.h"
#include "scene/TransferFunction.h"
#include "viewer/ClipControls.h"
#include "voxels/Selection.h"

// One line of the viewer's key list: the keys and what they do.
struct KeyHelp {
    const char* keys;
    const char* action;
};

// Every key of the viewer, those of the window (trackball, attach, export,
// picture, quit) and those of ViewerControls, in the order they are listed.
const std::vector<KeyHelp>& viewerKeys();

// The key list, one key per line, each line starting with indent.
std::string viewerKeyList(const std::string& indent);

// What the window does after a key press the controls took.
enum class KeyEffect {
    NotMine,          // not a key of the controls
    Unchanged,        // a line was printed, the picture stays
    TransferChanged,  // the transfer function changed: hand it to the scene
    SelectionChanged,  // the selection volume was rebuilt: upload it
    ClippingChanged    // a clip face moved: hand the clipping to the scene
};

// The viewer's live controls, apart from the window: the keys that change
// the transfer function (window, opacity ramp, colour map, mode, iso level)
// the threshold the selection is made with and the clip faces (ClipControls). Every key the controls take
// prints a line saying the new value (a threshold key then the number of
// voxels selected, h the key list). Values move in round steps (1, 2 or 5
// times a power of ten) near a twentieth of the data's range of w, on the
// multiples of the step, as far as the data's range or the farthest value the
// viewer started with reaches; each range keeps its low end below its high
// end.
class ViewerControls {
public:
    // The colour map keys go round colormaps (the transfer's own map joins
    // them when it is not among them). The threshold keys start from selection when it is a threshold
    // rule, from the default threshold otherwise; the selection volume is
    // only rebuilt once a threshold key is pressed. The clip keys start from
    // clipping, over a volume of clipExtent voxels (without one, the data volume's).
    // highestW, where the data volume stands in for a larger one, is the
    // highest w that one can hold: an open upper end of the threshold, and
    // as far as the keys move values.
    ViewerControls(Environment& environment, const TransferFunction& transfer,
                   std::vector<std::string> colormaps, const SelectionRule& selection,
                   const Clipping& clipping = Clipping(), const std::array<float, 3>* clipExtent = nullptr,
                   std::optional<float> highestW = std::nullopt);

    KeyEffect press(unsigned char key, std::ostream& out, std::ostream& err);

    const TransferFunction& transfer() const { return transfer_; }
    const Clipping& clipping() const { return clip_.clipping(); }
    // The threshold rule the selection keys last made the selection by.
    const SelectionRule& threshold() const { return threshold_; }

private:
    bool moveEnd(float& low, float& high, bool highEnd, int direction) const;
    bool moveIsoLevel(int direction);
    void cycleColormap(int direction);
    void cycleMode(int direction);
    KeyEffect reselect(std::ostream& out, std::ostream& err);
    float stepped(float value, int direction) const;

    Environment& environment_;
    TransferFunction transfer_;
    std::vector<std::string> colormaps_;
    SelectionRule threshold_;
    ClipControls clip_;
    // How far the keys move values: the data's range of w and the values the
    // viewer started with, and the step they move by.
    float scaleLow_ = 0.0f;
    float scaleHigh_ = 1.0f;
    double step_ = 0.05;
};
