/*
 * Turns the text of --select into a SelectionRule and reports how many voxels a rule selected.
 * parseSelection splits off the kind at the first colon, leaves the numbers to parseNumbers, and
 * then compares the ends, so an inverted rule is refused before it reaches a volume.
 */
#include "cli/SelectionOption.h"

#include <stdexcept>

#include "cli/Arguments.h"

namespace {

// A rule that selects nothing whatever the volume: its ends the wrong way round.
[[noreturn]] void inverted(const std::string& text, const std::string& expected) {
    throw std::invalid_argument("bad --select '" + text + "': expected " + expected);
}

}  // namespace

SelectionRule parseSelection(const std::string& text) {
    SelectionRule rule;
    const std::size_t colon = text.find(':');
    // Without a colon the whole text is the kind and values is empty.
    const std::string kind = text.substr(0, colon);
    const std::string values = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "threshold") {
        const std::size_t second = values.find(':');
        rule.low = parseNumbers("--select threshold", values.substr(0, second), 1)[0];
        // "threshold:0.2:0.8" sets both ends; with "threshold:0.2" high keeps the default of
        // SelectionRule, as kind does for every threshold.
        if (second != std::string::npos)
            rule.high = parseNumbers("--select threshold", values.substr(second + 1), 1)[0];
        if (rule.low > rule.high) inverted(text, "threshold:LOW:HIGH with LOW at most HIGH");
        return rule;
    }
    if (kind == "box") {
        const std::vector<float> corners = parseNumbers("--select box", values, 6);
        rule.kind = SelectionRule::Kind::Box;
        rule.boxMin = Vector(corners[0], corners[1], corners[2]);
        rule.boxMax = Vector(corners[3], corners[4], corners[5]);
        // Equal corners pass, since they are included: such a box is one voxel thick along that
        // axis.
        if (rule.boxMin.x > rule.boxMax.x || rule.boxMin.y > rule.boxMax.y || rule.boxMin.z > rule.boxMax.z)
            inverted(text, "box:X0,Y0,Z0,X1,Y1,Z1 with X0, Y0, Z0 at most X1, Y1, Z1");
        return rule;
    }
    throw std::invalid_argument("bad --select '" + text +
                                "': expected threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1");
}

void reportSelection(std::size_t voxels, std::ostream& out, std::ostream& err) {
    if (voxels == 0)
        err << "brickvis: warning: selected 0 voxels" << std::endl;
    else
        out << "selected " << voxels << " voxels" << std::endl;
}
