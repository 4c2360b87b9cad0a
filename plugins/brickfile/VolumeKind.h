#pragma once

#include <cstdint>
#include <string>

#include "environment/Environment.h"
#include "filesafety/FileNames.h"
#include "volume/MemoryBudget.h"

namespace brickfile {

// What tells the two kinds of pair apart, and the plug-ins that read and
// write them besides their descriptors: the suffix of their brick files'
// names (here and nowhere else), the volume they hold, the words messages
// use for it and what an import resizes.
template <typename Cell>
struct VolumeKind;

// Makes the current volume of kind Cell a new, empty volume of these
// dimensions and scale; the other current volume takes them too, and keeps
// its bricks when its size stays (Environment::resizeVolumes, which writes
// the resize messages). What a data import does, and what the host does to
// put a volume of its own in place. Returns the emptied volume.
template <typename Cell>
Volume<Cell>& makeNewVolume(Environment& env, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                            const Vector& scale);

// Makes the current selection volume a new, empty one of these dimensions
// and scale; the data volume stays as it is. What a selection import does.
inline SelectionVolume& makeNewSelection(Environment& env, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t depth, const Vector& scale) {
    SelectionVolume& selection = env.currentSelectionVolume();
    selection.resize(width, height, depth);
    selection.clear();
    selection.scale = scale;
    return selection;
}

// What a kind's suffix gives its names.
template <typename Kind>
struct PairSuffix {
    // The plug-ins' name test: whether a name is a brick file of the kind,
    // ending in its suffix, ASCII letter case ignored.
    static bool matches(const std::string& fileName) { return filesafety::hasSuffixIgnoringCase(fileName, Kind::kSuffix); }
    // The brick file of the kind named stem: stem, ".", the suffix.
    static std::string brickFileNamed(const std::string& stem) { return stem + "." + Kind::kSuffix; }
};

template <>
struct VolumeKind<DataCell> : PairSuffix<VolumeKind<DataCell>> {
    static constexpr const char* kSuffix = "datavolume.brk";
    static constexpr const char* kWords = "a data volume";
    static DataVolume& of(Environment& env) { return env.currentDataVolume(); }

    // Both current volumes take the header's dimensions and scale; the data
    // volume is emptied, the selection keeps its bricks when its size stays.
    static void prepareImport(Environment& env, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                              const Vector& scale) {
        makeNewVolume<DataCell>(env, w, h, d, scale);
    }
    static std::uint64_t gridBytes(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        return brickvis::addBytes(DataVolume::bytesFor(w, h, d), SelectionVolume::bytesFor(w, h, d));
    }
};

template <>
struct VolumeKind<float> : PairSuffix<VolumeKind<float>> {
    static constexpr const char* kSuffix = "selectionvolume.brk";
    static constexpr const char* kWords = "a selection volume";
    static SelectionVolume& of(Environment& env) { return env.currentSelectionVolume(); }

    // Only the selection volume takes the header's dimensions and scale, and
    // is emptied; the data volume stays as it is.
    static void prepareImport(Environment& env, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                              const Vector& scale) {
        makeNewSelection(env, w, h, d, scale);
    }
    static std::uint64_t gridBytes(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        return SelectionVolume::bytesFor(w, h, d);
    }
};

template <typename Cell>
Volume<Cell>& makeNewVolume(Environment& env, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                            const Vector& scale) {
    Volume<Cell>& emptied = VolumeKind<Cell>::of(env);
    // A volume that takes new dimensions gets a new grid that is empty
    // already: clearing it too would build its octree a second time.
    const bool resized = !emptied.hasDimensions(width, height, depth);
    env.resizeVolumes(width, height, depth);
    if (!resized) emptied.clear();
    env.currentDataVolume().scale = scale;
    env.currentSelectionVolume().scale = scale;
    return emptied;
}

// The kinds by what they hold, for code that names no cell type.
using DataPair = VolumeKind<DataCell>;
using SelectionPair = VolumeKind<float>;

}  // namespace brickfile
