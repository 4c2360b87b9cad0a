// The importer on an arbitrary header and an arbitrary brick file. The input
// is the header's bytes, a NUL byte, then the brick file record by record:
// each record's 12-byte origin as the file holds it, then a byte k and k
// cells of 16 bytes that, repeated, fill its 512 cells (k = 0: every cell
// zero). An input that ends inside an origin, or before its record's k cells,
// ends the brick file with what there is of that record: a file cut short.
// No NUL: the whole input is the header and the brick file is empty. So the
// fuzzer spends its bytes on headers and origins instead of 8 KB of cells a
// record.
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
#include "brickfile/Records.h"
#include "volume/MemoryBudget.h"
#include "xml/Exception.h"

namespace {

// The octree spans the longest edge. The memory budget grants up to 256 KB
// unasked: an import of up to 64 voxels an edge (80 KB of grids and octrees
// and the few records an input holds) takes well under a millisecond under
// the sanitizers. 65 to 128 an edge needs 637 KB (milliseconds), more than
// 512 KB of room can leave, and is refused quickly, as is anything larger:
// the fuzzer's time goes to headers and records, not to ever larger empty
// grids.
constexpr std::uint64_t kImportRoomBytes = std::uint64_t(512) << 10;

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

// The Environment every run imports into, kept in place as a host keeps
// it, and the one importer made for it: each run first puts the starting
// Environment's contents back.
TestEnvironment& runEnvironment() {
    static TestEnvironment* const made = new TestEnvironment(startingEnvironment());
    return *made;
}

Importer& runImporter() {
    static Importer* const made = sharedPlugin("brick_data_importer").create<Importer>(runEnvironment()).release();
    return *made;
}

// The brick file the bytes from at to end describe (see the top), in one
// buffer that every run reuses: most of a brick file is 8 KB records, and a
// new string grown record by record would allocate and fill afresh each run.
const std::string& brickFileOf(const char* at, const char* end) {
    static std::string file;
    file.clear();
    while (at < end) {
        const std::size_t origin = std::min<std::size_t>(brickfile::kOriginBytes, std::size_t(end - at));
        file.append(at, origin);
        at += origin;
        if (at == end) break;
        const std::size_t patternBytes = std::size_t(std::uint8_t(*at++)) * sizeof(DataCell);
        if (std::size_t(end - at) < patternBytes) {
            file.append(at, end);
            break;
        }
        const std::size_t cellBytes = brickfile::kCellBytes<DataCell>;
        if (patternBytes == 0) file.append(cellBytes, '\0');
        for (std::size_t filled = 0; patternBytes != 0 && filled < cellBytes; filled += patternBytes)
            file.append(at, std::min(patternBytes, cellBytes - filled));
        at += patternBytes;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
    overwriteFile(headerFile(), std::string(bytes, nul ? nul : bytes + size));
    overwriteFile(brickFile(), brickFileOf(nul ? nul + 1 : bytes + size, bytes + size));

    TestEnvironment& environment = runEnvironment();
    environment = startingEnvironment();
    Importer& importer = runImporter();
    limitResidentSizeToRoom(kImportRoomBytes);
    try {
        importer.Import(brickFile());
    } catch (const Exception&) {
        requireRefused(importer, environment);  // a malformed entity reference
        return 0;
    } catch (const std::bad_alloc&) {
        requireRefused(importer, environment);  // a declared size beyond the room
        return 0;
    }
    if (importer.GetProgress() != 1.0f) requireRefused(importer, environment);
    require(volumesAgree(environment));
    return 0;
}
