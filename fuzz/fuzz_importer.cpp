// The importer on an arbitrary header and an arbitrary brick file. The input
// is the header's bytes, a NUL byte, then the brick file's bytes (no NUL: the
// whole input is the header and the brick file is empty).
//
// An import either completes (progress 1) or leaves the Environment as it was
// with progress 0: a pair it refuses, a malformed entity reference (the
// Exception) and a declared size larger than the process may hold (the
// standard out-of-memory exception) all leave before anything changes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "brickfile/PairNames.h"
#include "volume/MemoryBudget.h"
#include "xml/Exception.h"

namespace {

// The octree spans the longest edge, so 2 MB of room admits up to 128
// voxels an edge (0.7 MB, milliseconds under the sanitizers) and refuses 129
// and more (5 MB and up; 512 takes a second), well clear of the few hundred
// kilobytes an import touches before it asks.
constexpr std::uint64_t kImportRoomBytes = std::uint64_t(2) << 20;

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameBits(const Vector& a, const Vector& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename Cell>
bool sameShape(const Volume<Cell>& a, const Volume<Cell>& b) {
    return a.hasDimensions(b.width(), b.height(), b.depth()) && sameBits(a.scale, b.scale);
}

// Every run starts from a copy of one Environment with a size, a scale and a
// brick of its own, so that a failed import that changed any of them shows.
// It is only ever copied.
TestEnvironment& startingEnvironment() {
    static TestEnvironment* const made = [] {
        auto* env = new TestEnvironment;
        env->resizeVolumes(24, 16, 8);
        const Vector scale(0.5, 3.0, 7.0);
        env->currentDataVolume().scale = scale;
        env->currentSelectionVolume().scale = scale;
        const std::vector<DataCell> cells(DataBrick::kLevelZeroCells, DataCell{1.0f, 2.0f, 3.0f, 4.0f});
        env->currentDataVolume().setBrick(8, 8, 0, DataVolume::Ref(cells.data()));
        return env;
    }();
    return *made;
}

bool unchanged(Environment& env) {
    Environment& start = startingEnvironment();
    const DataVolume& data = env.currentDataVolume();
    return sameShape(data, start.currentDataVolume()) &&
           sameShape(env.currentSelectionVolume(), start.currentSelectionVolume()) &&
           data.brickAt(8, 8, 0).get() == start.currentDataVolume().brickAt(8, 8, 0).get();
}

void requireRefused(Importer& importer, Environment& env) {
    require(importer.GetProgress() == 0.0f && unchanged(env));
}

// Whatever the outcome, the two current volumes keep one size and one scale.
bool volumesAgree(Environment& env) {
    const SelectionVolume& selection = env.currentSelectionVolume();
    const DataVolume& data = env.currentDataVolume();
    return data.hasDimensions(selection.width(), selection.height(), selection.depth()) &&
           sameBits(data.scale, selection.scale);
}

const std::string& brickFile() {
    static const std::string name = scratchFolder().file("input.datavolume.brk");
    return name;
}

const std::string& headerFile() {
    static const std::string name = brickfile::headerFileName(brickFile());
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
    writeFile(headerFile(), std::string(bytes, nul ? nul : bytes + size));
    writeFile(brickFile(), nul ? std::string(nul + 1, bytes + size) : std::string());

    TestEnvironment environment = startingEnvironment();
    auto importer = sharedPlugin("brick_data_importer").create<Importer>(environment);
    limitResidentSizeToRoom(kImportRoomBytes);
    try {
        importer->Import(brickFile());
    } catch (const Exception&) {
        requireRefused(*importer, environment);  // a malformed entity reference
        return 0;
    } catch (const std::bad_alloc&) {
        requireRefused(*importer, environment);  // a declared size beyond the room
        return 0;
    }
    if (importer->GetProgress() != 1.0f) requireRefused(*importer, environment);
    require(volumesAgree(environment));
    return 0;
}
