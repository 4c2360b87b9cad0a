// Export then import: volumes made from the fuzzer's bytes are written by both
// exporters; the data pair is read back by the importer and the selection
// brick file is decoded here. Every non-empty brick must come back bit for
// bit at its place, every empty one as empty, with the dimensions, the
// record count and the scale as the header text carries it.
//
// Input: width, height, depth (one byte each, taken modulo 25: at most three
// bricks an edge, the last one partial or whole, keep each run short), the
// scale (three raw floats), then for each data brick and after them each
// selection brick one byte k: 0 leaves the brick empty, otherwise k raw
// cells follow, repeated to fill the brick's 512 cells. Missing bytes read
// as zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "brickfile/Records.h"
#include "xml/XmlReader.h"

namespace {

class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

    template <typename T>
    T raw() {
        unsigned char bytes[sizeof(T)];
        for (unsigned char& b : bytes) b = byte();
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

constexpr int kCells = Brick<float>::kLevelZeroCells;

template <typename Cell>
void fillBricks(Volume<Cell>& volume, ByteSource& source) {
    std::vector<Cell> pattern;
    std::vector<Cell> cells(kCells);
    for (std::uint32_t z = 0; z < volume.blocksZ() * 8; z += 8)
        for (std::uint32_t y = 0; y < volume.blocksY() * 8; y += 8)
            for (std::uint32_t x = 0; x < volume.blocksX() * 8; x += 8) {
                const int patternLength = source.byte();
                if (patternLength == 0) continue;
                pattern.resize(patternLength);
                for (Cell& c : pattern) c = source.raw<Cell>();
                for (int i = 0; i < kCells; ++i) cells[i] = pattern[i % patternLength];
                volume.setBrick(x, y, z, typename Volume<Cell>::Ref(cells.data()));
            }
}

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameBits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// The scale as it comes back through the header text.
Vector scaleThroughText(const Vector& s) {
    using brickfile::formatFloat;
    using brickfile::parseFloat;
    return {parseFloat(formatFloat(s.x), 1.0f), parseFloat(formatFloat(s.y), 1.0f),
            parseFloat(formatFloat(s.z), 1.0f)};
}

void requireHeader(const std::string& brickFile, const Volume<float>& volume, std::uint32_t records) {
    std::istringstream text(readFile(brickfile::headerFileName(brickFile)));
    XmlElement root;
    require(XmlReader(text).read(root));
    const brickfile::HeaderValues v = brickfile::readHeaderValues(root);
    require(v.width == volume.width() && v.height == volume.height() && v.depth == volume.depth());
    require(v.blocks == records);
    const Vector expected = scaleThroughText(volume.scale);
    require(sameBits(&v.scale, &expected, sizeof expected));
}

void requireSameDataVolume(const DataVolume& original, const DataVolume& imported) {
    require(imported.width() == original.width() && imported.height() == original.height() &&
            imported.depth() == original.depth());
    const Vector expected = scaleThroughText(original.scale);
    require(sameBits(&imported.scale, &expected, sizeof expected));
    for (std::uint32_t z = 0; z < original.blocksZ() * 8; z += 8)
        for (std::uint32_t y = 0; y < original.blocksY() * 8; y += 8)
            for (std::uint32_t x = 0; x < original.blocksX() * 8; x += 8) {
                const DataBrick& before = *original.brickAt(x, y, z);
                const DataBrick& after = *imported.brickAt(x, y, z);
                if (before.box.isEmpty())
                    require(after.box.isEmpty() && after.persistent);
                else
                    require(sameBits(before.cells, after.cells, sizeof before.cells));
            }
}

// Decodes the selection brick file: one record per non-empty brick, in brick
// index order, each holding that brick's level-0 cells.
void requireSelectionRecords(const std::string& brickFile, const SelectionVolume& volume) {
    const std::string bytes = readFile(brickFile);
    constexpr std::size_t kRecord = brickfile::kRecordBytes<float>;
    require(bytes.size() % kRecord == 0);
    std::size_t offset = 0;
    for (std::uint32_t z = 0; z < volume.blocksZ() * 8; z += 8)
        for (std::uint32_t y = 0; y < volume.blocksY() * 8; y += 8)
            for (std::uint32_t x = 0; x < volume.blocksX() * 8; x += 8) {
                const SelectionBrick& brick = *volume.brickAt(x, y, z);
                if (brick.box.isEmpty()) continue;
                require(offset + kRecord <= bytes.size());
                const auto* record = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
                require(brickfile::loadLittleEndian(record) == x && brickfile::loadLittleEndian(record + 4) == y &&
                        brickfile::loadLittleEndian(record + 8) == z);
                require(sameBits(record + brickfile::kOriginBytes, brick.cells, brickfile::kCellBytes<float>));
                offset += kRecord;
            }
    require(offset == bytes.size());
    requireHeader(brickFile, volume, std::uint32_t(bytes.size() / kRecord));
}

void exportVolume(Exporter& exporter, const std::string& brickFile) {
    exporter.Export(brickFile);
    require(exporter.GetProgress() == 1.0f);
}

// Gives the Environment's two volumes the size, every brick empty.
void makeEmptyVolumes(Environment& environment, std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    environment.resizeVolumes(width, height, depth);
    environment.currentDataVolume().clear();
    environment.currentSelectionVolume().clear();
}

const std::string& dataFile() {
    static const std::string name = scratchFolder().file("round.datavolume.brk");
    return name;
}

const std::string& selectionFile() {
    static const std::string name = scratchFolder().file("round.selectionvolume.brk");
    return name;
}

// The two Environments of every run, kept in place as a host keeps its
// own, and the plug-ins made once for them: the exporters write the volumes
// made from the input, the importer reads the data pair back into the
// volumes of the run before, which it must empty.
TestEnvironment& originalEnvironment() {
    static TestEnvironment* const made = new TestEnvironment;
    return *made;
}

TestEnvironment& restoredEnvironment() {
    static TestEnvironment* const made = new TestEnvironment;
    return *made;
}

Exporter& dataExporter() {
    static Exporter* const made = sharedPlugin("brick_data_exporter").create<Exporter>(originalEnvironment()).release();
    return *made;
}

Exporter& selectionExporter() {
    static Exporter* const made =
        sharedPlugin("brick_selection_exporter").create<Exporter>(originalEnvironment()).release();
    return *made;
}

Importer& dataImporter() {
    static Importer* const made = sharedPlugin("brick_data_importer").create<Importer>(restoredEnvironment()).release();
    return *made;
}

void roundTrip(const std::uint8_t* data, std::size_t size) {
    ByteSource source(data, size);
    const std::uint32_t width = source.byte() % 25, height = source.byte() % 25, depth = source.byte() % 25;
    TestEnvironment& original = originalEnvironment();
    makeEmptyVolumes(original, width, height, depth);
    const Vector scale = source.raw<Vector>();
    original.currentDataVolume().scale = scale;
    original.currentSelectionVolume().scale = scale;
    fillBricks(original.currentDataVolume(), source);
    fillBricks(original.currentSelectionVolume(), source);

    exportVolume(dataExporter(), dataFile());
    exportVolume(selectionExporter(), selectionFile());

    TestEnvironment& restored = restoredEnvironment();
    Importer& importer = dataImporter();
    importer.Import(dataFile());
    require(importer.GetProgress() == 1.0f);
    requireSameDataVolume(original.currentDataVolume(), restored.currentDataVolume());
    requireSelectionRecords(selectionFile(), original.currentSelectionVolume());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        roundTrip(data, size);
    } catch (const std::bad_alloc&) {
        // The volumes take a few kilobytes: refused only while the machine
        // itself has next to no memory left, when nothing can be checked.
        return -1;
    }
    return 0;
}
