/*
 * Finds a map by its exact name and blends linearly between the two control points around t,
 * directly in sRGB. The table and the list of names derived from it are built on first use and
 * then kept, so the returned references stay valid. A map added to the table is thereby known to
 * the other functions too.
 */
#include "scene/ColorMaps.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

// A map: its name and its sRGB control points (0xRRGGBB), evenly spaced
// from t = 0 to t = 1.
struct Colormap {
    const char* name;
    // Needs at least two entries, as colormapColour subtracts 2 from the unsigned size.
    std::vector<std::uint32_t> anchors;
};

const std::vector<Colormap>& colormaps() {
    static const std::vector<Colormap> maps = {
        {"grey", {0x000000, 0xffffff}},
        {"viridis", {0x440154, 0x472d7b, 0x3b528b, 0x2c728e, 0x21918c, 0x28ae80, 0x5ec962, 0xaddc30, 0xfde725}},
        {"magma", {0x000004, 0x1c1044, 0x4f127b, 0x812581, 0xb5367a, 0xe55064, 0xfb8761, 0xfec287, 0xfcfdbf}},
        {"inferno", {0x000004, 0x1f0c48, 0x550f6d, 0x88226a, 0xba3655, 0xe35933, 0xf98e09, 0xf9cb35, 0xfcffa4}},
        {"plasma", {0x0d0887, 0x4c02a1, 0x7e03a8, 0xa92395, 0xcc4778, 0xe56b5d, 0xf89441, 0xfdc328, 0xf0f921}},
        {"cividis", {0x00224e, 0x123570, 0x3b496c, 0x575d6d, 0x707173, 0x8a8779, 0xa69d75, 0xc4b56c, 0xe4cf5b,
                     0xfee838}},
    };
    return maps;
}

const Colormap& colormapNamed(const std::string& name) {
    for (const Colormap& map : colormaps())
        if (name == map.name) return map;
    throw std::invalid_argument("unknown colour map '" + name + "'");
}

Vector anchorColour(std::uint32_t rgb) {
    return Vector((rgb >> 16 & 0xff) / 255.0f, (rgb >> 8 & 0xff) / 255.0f, (rgb & 0xff) / 255.0f);
}

}  // namespace

const std::vector<std::string>& colormapNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Colormap& map : colormaps()) list.push_back(map.name);
        return list;
    }();
    return names;
}

bool isColormap(const std::string& name) {
    const std::vector<std::string>& names = colormapNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Vector colormapColour(const std::string& name, float t) {
    const std::vector<std::uint32_t>& anchors = colormapNamed(name).anchors;
    // A NaN fails t > 0 and so becomes 0 before the conversion to an index.
    const float position = (t > 0.0f ? std::min(t, 1.0f) : 0.0f) * float(anchors.size() - 1);
    // For viridis, with 9 anchors, t = 0.3 gives position 2.4: 0.6 of anchor 2 plus 0.4 of anchor
    // 3. At t = 1 the position is 8, and the cap at 7 keeps below + 1 inside the list, with along
    // = 1.
    const std::size_t below = std::min(std::size_t(position), anchors.size() - 2);
    const float along = position - float(below);
    return anchorColour(anchors[below]) * (1.0f - along) + anchorColour(anchors[below + 1]) * along;
}
