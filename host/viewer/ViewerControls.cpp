#include "viewer/ViewerControls.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

#include "cli/SelectionOption.h"
#include "scene/DrawingModes.h"

namespace {

// The key scale: about this many steps across the data's range of w.
constexpr int kSteps = 20;

// The round value (1, 2 or 5 times a power of ten) nearest span / kSteps.
double roundStep(double span) {
    const double wanted = span / kSteps;
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    const double mantissa = wanted / power;
    if (mantissa < 1.5) return power;
    if (mantissa < 3.5) return 2 * power;
    if (mantissa < 7.5) return 5 * power;
    return 10 * power;
}

// Which range a key moves.
enum class RangeKind { Window, Opacity, Threshold };

// A key that moves one end of a range one step down or up. Each pair of
// keys moves the low end, the same keys with Shift the high end.
struct RangeKey {
    unsigned char key;
    RangeKind kind;
    bool highEnd;
    int direction;
};

constexpr RangeKey kRangeKeys[] = {
    {',', RangeKind::Window, false, -1},    {'.', RangeKind::Window, false, 1},
    {'<', RangeKind::Window, true, -1},     {'>', RangeKind::Window, true, 1},
    {'-', RangeKind::Opacity, false, -1},   {'=', RangeKind::Opacity, false, 1},
    {'_', RangeKind::Opacity, true, -1},    {'+', RangeKind::Opacity, true, 1},
    {'[', RangeKind::Threshold, false, -1}, {']', RangeKind::Threshold, false, 1},
    {'{', RangeKind::Threshold, true, -1},  {'}', RangeKind::Threshold, true, 1},
};

const RangeKey* rangeKey(unsigned char key) {
    for (const RangeKey& k : kRangeKeys)
        if (k.key == key) return &k;
    return nullptr;
}

// A value in the viewer's lines: six significant digits, enough for every
// step of the key scale, without trailing zeros.
std::string valueText(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string rangeText(float low, float high) { return valueText(low) + ":" + valueText(high); }

// The mode as the --mode option takes it: its name, or NAME:LEVEL.
std::string modeText(const TransferFunction& transfer) {
    const DrawingMode& mode = drawingMode(transfer.mode);
    return mode.takesLevel ? std::string(mode.name) + ":" + valueText(transfer.isoLevel) : mode.name;
}

// The data volume's voxels along each axis.
std::array<float, 3> dataExtent(Environment& environment) {
    const DataVolume& data = environment.currentDataVolume();
    return {float(data.width()), float(data.height()), float(data.depth())};
}

}  // namespace

const std::vector<KeyHelp>& viewerKeys() {
    static const std::vector<KeyHelp> keys = {
        {"t", "switch between the data and the selection trackball"},
        {"a", "attach the selection where it is shown, or detach it"},
        {"e", "export both volumes next to FILE as NAME-saved.*volume.brk"},
        {"p", "write the window's picture next to FILE as NAME-view-N.png"},
        {"c C", "next, previous colour map"},
        {"m M", "next, previous mode (composite, mip, iso)"},
        {"i I", "lower, raise the iso level"},
        {", .", "lower, raise the window's low end (where the colour map starts)"},
        {"< >", "lower, raise the window's high end (where the colour map ends)"},
        {"- =", "lower, raise the opacity ramp's low end (transparent below)"},
        {"_ +", "lower, raise the opacity ramp's high end (opaque above)"},
        {"[ ]", "lower, raise the selection threshold's low end"},
        {"{ }", "lower, raise the selection threshold's high end"},
        {"f F", "next, previous clip face (the box's x, y, z low and high, the planes)"},
        {"( )", "move the clip face down, up its axis (a plane along its normal)"},
        {"h", "print these keys"},
        {"q Esc", "quit"},
    };
    return keys;
}

std::string viewerKeyList(const std::string& indent) {
    std::string list;
    for (const KeyHelp& key : viewerKeys()) {
        std::string keys = key.keys;
        keys.resize(std::max<std::size_t>(keys.size() + 1, 7), ' ');
        list += indent + keys + key.action + "\n";
    }
    return list;
}

ViewerControls::ViewerControls(Environment& environment, const TransferFunction& transfer,
                               std::vector<std::string> colormaps, const SelectionRule& selection,
                               const Clipping& clipping, const std::array<float, 3>* clipExtent,
                               std::optional<float> highestW)
    : environment_(environment), transfer_(transfer), colormaps_(std::move(colormaps)),
      clip_(clipping, clipExtent ? *clipExtent : dataExtent(environment)) {
    if (selection.kind == SelectionRule::Kind::Threshold) threshold_ = selection;
    // A flat or non-finite range of w still gets a scale to move along.
    const auto& root = environment.currentDataVolume().octree().root();
    if (std::isfinite(root.minimum.w) && std::isfinite(root.maximum.w) && root.maximum.w > root.minimum.w) {
        scaleLow_ = root.minimum.w;
        scaleHigh_ = root.maximum.w;
    }
    step_ = roundStep(double(scaleHigh_) - scaleLow_);
    if (highestW) scaleHigh_ = std::max(scaleHigh_, *highestW);
    // An open upper end of the threshold ("threshold:LOW") is the data's highest w.
    threshold_.high = std::min(threshold_.high, scaleHigh_);
    // A value the viewer started with outside the data's range can be gone
    // back to once a key moved it.
    for (float start : {transfer_.windowLow, transfer_.windowHigh, transfer_.opacityLow, transfer_.opacityHigh,
                        transfer_.isoLevel, threshold_.low}) {
        scaleLow_ = std::min(scaleLow_, start);
        scaleHigh_ = std::max(scaleHigh_, start);
    }
    if (std::find(colormaps_.begin(), colormaps_.end(), transfer_.colormap) == colormaps_.end())
        colormaps_.insert(colormaps_.begin(), transfer_.colormap);
}

KeyEffect ViewerControls::press(unsigned char key, std::ostream& out, std::ostream& err) {
    if (ClipControls::takes(key)) return clip_.press(key, out) ? KeyEffect::ClippingChanged : KeyEffect::Unchanged;
    if (const RangeKey* move = rangeKey(key)) {
        switch (move->kind) {
            case RangeKind::Window: {
                const bool changed = moveEnd(transfer_.windowLow, transfer_.windowHigh, move->highEnd, move->direction);
                out << "window: " << rangeText(transfer_.windowLow, transfer_.windowHigh) << std::endl;
                return changed ? KeyEffect::TransferChanged : KeyEffect::Unchanged;
            }
            case RangeKind::Opacity: {
                const bool changed =
                    moveEnd(transfer_.opacityLow, transfer_.opacityHigh, move->highEnd, move->direction);
                out << "opacity: " << rangeText(transfer_.opacityLow, transfer_.opacityHigh) << std::endl;
                return changed ? KeyEffect::TransferChanged : KeyEffect::Unchanged;
            }
            case RangeKind::Threshold:
                moveEnd(threshold_.low, threshold_.high, move->highEnd, move->direction);
                out << "select: threshold:" << rangeText(threshold_.low, threshold_.high) << std::endl;
                return reselect(out, err);
        }
    }
    switch (key) {
        case 'c':
        case 'C':
            cycleColormap(key == 'c' ? 1 : -1);
            out << "colour map: " << transfer_.colormap << std::endl;
            return colormaps_.size() > 1 ? KeyEffect::TransferChanged : KeyEffect::Unchanged;
        case 'm':
        case 'M':
            cycleMode(key == 'm' ? 1 : -1);
            out << "mode: " << modeText(transfer_) << std::endl;
            return KeyEffect::TransferChanged;
        case 'i':
        case 'I': {
            const bool changed = moveIsoLevel(key == 'i' ? -1 : 1);
            out << "iso level: " << valueText(transfer_.isoLevel) << std::endl;
            // The level shows only in a mode that takes it.
            const bool shown = drawingMode(transfer_.mode).takesLevel;
            return changed && shown ? KeyEffect::TransferChanged : KeyEffect::Unchanged;
        }
        case 'h':
            out << viewerKeyList("") << std::flush;
            return KeyEffect::Unchanged;
        default:
            return KeyEffect::NotMine;
    }
}

// The multiple of the step below or above value, within the key scale; a
// value between two multiples goes to the next one in the direction of the
// move.
float ViewerControls::stepped(float value, int direction) const {
    const double position = double(value) / step_;
    // Within a thousandth of a step a value counts as on the step.
    const double next = direction > 0 ? std::floor(position + 1e-3) + 1 : std::ceil(position - 1e-3) - 1;
    const double moved = next * step_;
    if (!(moved > scaleLow_)) return scaleLow_;
    if (!(moved < scaleHigh_)) return scaleHigh_;
    return float(moved);
}

// Moves one end of [low, high] a step; an end stops before it would meet the
// other. Returns whether the end moved.
bool ViewerControls::moveEnd(float& low, float& high, bool highEnd, int direction) const {
    float& end = highEnd ? high : low;
    const float moved = stepped(end, direction);
    if (highEnd ? !(moved > low) : !(moved < high)) return false;
    if (moved == end) return false;
    end = moved;
    return true;
}

bool ViewerControls::moveIsoLevel(int direction) {
    const float moved = stepped(transfer_.isoLevel, direction);
    if (moved == transfer_.isoLevel) return false;
    transfer_.isoLevel = moved;
    return true;
}

void ViewerControls::cycleColormap(int direction) {
    const int count = int(colormaps_.size());
    const int index = int(std::find(colormaps_.begin(), colormaps_.end(), transfer_.colormap) - colormaps_.begin());
    transfer_.colormap = colormaps_[std::size_t((index + direction + count) % count)];
}

void ViewerControls::cycleMode(int direction) {
    const std::vector<DrawingMode>& modes = drawingModes();
    const int count = int(modes.size());
    const int index = int(&drawingMode(transfer_.mode) - modes.data());
    transfer_.mode = modes[std::size_t((index + direction + count) % count)].mode;
}

KeyEffect ViewerControls::reselect(std::ostream& out, std::ostream& err) {
    reportSelection(selectVoxels(environment_, threshold_), out, err);
    return KeyEffect::SelectionChanged;
}
