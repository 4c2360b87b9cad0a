/*
 * Serves padded bricks of a volume straight from its brick file, without importing the volume.
 * Construction opens and checks the pair, makes sure there is memory for the index, fixes the
 * layout and then loads or builds the index. Reads depend on that order, since the index refers to
 * the layout and is made from the same open descriptor that later reads use. A brick of level 0 is
 * assembled from the 8^3 records that the index locates, while coarser levels come from the index
 * file itself.
 */
#include "paging/PairSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "brickfile/VolumeImporter.h"
#include "filesafety/Replacement.h"
#include "xml/XmlReader.h"

namespace paging {

namespace {

constexpr std::int64_t kRecordEdge = 8;

// Standard error goes nowhere while the object lives: the XML reader says
// what it finds wrong there, and the importer says it again later.
class SilencedErrors {
public:
    // sink_ must stay declared before saved_, because members are initialised in declaration order
    // and its buffer is used here. The redirection is process-wide, so what other threads write to
    // std::cerr meanwhile is lost too.
    SilencedErrors() : saved_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~SilencedErrors() { std::cerr.rdbuf(saved_); }
    SilencedErrors(const SilencedErrors&) = delete;
    SilencedErrors& operator=(const SilencedErrors&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

std::optional<std::string> readWholeHeader(const std::string& headerName) {
    filesafety::Descriptor file;
    if (filesafety::openRegularFile(headerName, file) != filesafety::OpenOutcome::Open) return std::nullopt;
    std::string text;
    if (!brickfile::readHeaderText(file, headerName, text)) return std::nullopt;
    return text;
}

struct OpenPair {
    filesafety::Descriptor bricks;
    brickfile::HeaderValues header;
};

// The pair opened as the importer opens it, its header and the size of the
// brick file checked as the importer checks them.
OpenPair openChecked(const std::string& brickFile) {
    OpenPair pair;
    const std::string headerName = brickfile::headerFileName(brickFile);
    {
        // Held only while the brick file is opened; once open, the descriptor stays on that file
        // even if another is renamed over its name.
        const filesafety::PairReading reading(brickFile);
        if (!reading.settled()) throw std::runtime_error("cannot read the pair " + brickFile + ": its replacement is unsettled");
        if (filesafety::openRegularFile(brickFile, pair.bricks) != filesafety::OpenOutcome::Open)
            throw std::runtime_error("Cannot open brick file: " + brickFile);
    }
    const std::optional<brickfile::HeaderValues> header = readPairHeaderQuietly(brickFile);
    if (!header) throw std::runtime_error("Invalid header file: " + headerName);
    pair.header = *header;
    // The size comes from the open descriptor, not the name, so it is that of the file later read.
    // An empty string means that no record is missing.
    const std::string missing =
        brickfile::missingRecords<DataCell>(brickfile::fileSize(pair.bricks), pair.header.blocks);
    if (!missing.empty()) throw std::runtime_error("Incomplete brick file: " + brickFile + " (" + missing + ")");
    return pair;
}

Extent extentOf(const brickfile::HeaderValues& v) { return {v.width, v.height, v.depth}; }

}  // namespace

// Every failure, whether of opening, reading, parsing or the values themselves, gives nullopt, so
// a caller learns that the header is unusable but not why.
std::optional<brickfile::HeaderValues> readPairHeaderQuietly(const std::string& brickFile) {
    const SilencedErrors silenced;
    const std::optional<std::string> text = readWholeHeader(brickfile::headerFileName(brickFile));
    if (!text) return std::nullopt;
    XmlElement root;
    std::istringstream in(*text);
    try {
        if (!XmlReader(in).read(root)) return std::nullopt;
    } catch (const Exception&) {
        return std::nullopt;
    }
    const brickfile::HeaderValues values = brickfile::readHeaderValues(root);
    if (!values.problem.empty()) return std::nullopt;
    return values;
}

// layout_ starts with a 1 x 1 x 1 extent because the real one is known only once the header has
// been read.
PairSource::PairSource(const std::string& brickFile, int brickEdge) : name_(brickFile), layout_({1, 1, 1}, brickEdge) {
    OpenPair pair = openChecked(brickFile);
    if (pair.header.width == 0 || pair.header.height == 0 || pair.header.depth == 0)
        throw std::runtime_error("cannot draw " + brickFile + ": its volume is " +
                                 brickvis::describeVoxels(pair.header.width, pair.header.height, pair.header.depth) +
                                 ", none along some axis");
    // Must come before the layout is made, as a header can give an extent whose layout would
    // itself be too large.
    PairIndex::requireMemoryFor(extentOf(pair.header), brickEdge, brickFile);
    bricks_ = std::move(pair.bricks);
    layout_ = BrickLayout(extentOf(pair.header), brickEdge);
    spacing_ = {pair.header.scale.x, pair.header.scale.y, pair.header.scale.z};
    // PairIndex keeps a reference to layout_, so layout_ must have its final value by now and must
    // stay in place as long as index_ lives.
    index_ = std::make_unique<PairIndex>(brickFile, bricks_, layout_);
}

// The part of a box of level 0 inside each record it touches, from the
// record's cells (only the span of them the box needs) or zeros where the
// file holds no record.
void PairSource::readLevelZeroBox(const VoxelBox& box, float* out) const {
    const std::int64_t sx = box.size(0), sy = box.size(1);
    unsigned char cells[brickfile::kCellBytes<DataCell>];
    // Division truncates towards zero, so this counts on box.low not being negative. A box from 5
    // to 18 along an axis touches records 0, 1 and 2, giving the parts 5 to 8, 8 to 16 and 16 to
    // 18.
    for (std::int64_t rz = box.low[2] / kRecordEdge; rz * kRecordEdge < box.high[2]; ++rz)
        for (std::int64_t ry = box.low[1] / kRecordEdge; ry * kRecordEdge < box.high[1]; ++ry)
            for (std::int64_t rx = box.low[0] / kRecordEdge; rx * kRecordEdge < box.high[0]; ++rx) {
                const std::int64_t origin[3] = {rx * kRecordEdge, ry * kRecordEdge, rz * kRecordEdge};
                std::int64_t low[3], high[3];
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::max(box.low[a], origin[a]);
                    high[a] = std::min(box.high[a], origin[a] + kRecordEdge);
                }
                const std::int64_t offset = index_->recordOffset(rx, ry, rz);
                const auto cellOf = [&origin](std::int64_t x, std::int64_t y, std::int64_t z) {
                    return std::size_t((x - origin[0]) + kRecordEdge * ((y - origin[1]) + kRecordEdge * (z - origin[2])));
                };
                // Cells lie x fastest, so one read from first to last covers the part, along with
                // unneeded cells between its rows. For local cells x 2 to 4, y 1 to 2, z 0, first
                // is 10 and last is 20: 11 cells are read.
                const std::size_t first = cellOf(low[0], low[1], low[2]);
                const std::size_t last = cellOf(high[0] - 1, high[1] - 1, high[2] - 1);
                if (offset >= 0 && !readAllAt(bricks_.get(), cells, (last - first + 1) * sizeof(DataCell),
                                              std::uint64_t(offset) + brickfile::kOriginBytes + first * sizeof(DataCell)))
                    throw std::runtime_error("Cannot read brick file: " + name_);
                for (std::int64_t z = low[2]; z < high[2]; ++z)
                    for (std::int64_t y = low[1]; y < high[1]; ++y) {
                        // Rows are placed relative to the box, not the record, so the parts from
                        // neighbouring records join without gaps in out.
                        float* row = out + ((z - box.low[2]) * sy + (y - box.low[1])) * sx;
                        for (std::int64_t x = low[0]; x < high[0]; ++x)
                            row[x - box.low[0]] =
                                offset < 0 ? 0.0f : cellValue(cells + (cellOf(x, y, z) - first) * sizeof(DataCell));
                    }
            }
}

// The callback fills a packed box of floats, which is why ValueType::F32 is passed; out must have
// room for floats as well.
void PairSource::readPadded(const BrickKey& key, int apron, void* out) const {
    readBrickThroughBox(layout_, ValueType::F32, key, apron, [this](int level, const VoxelBox& box, void* to) {
        if (level == 0)
            readLevelZeroBox(box, static_cast<float*>(to));
        else
            index_->readLevelBox(level, box, static_cast<float*>(to));
    }, out);
}

}  // namespace paging
