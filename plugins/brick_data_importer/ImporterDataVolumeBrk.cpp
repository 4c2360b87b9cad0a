#include <iostream>
#include <sstream>
#include <string>

#include "brickfile/BrickFile.h"
#include "brickfile/DescriptorStream.h"
#include "brickfile/PairReplacement.h"
#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"
#include "volume/MemoryBudget.h"
#include "xml/ErrorLine.h"
#include "xml/XmlReader.h"

using namespace brickvis;

namespace {

// The cells of one record, once per process and reused by every import.
DataCell* recordBuffer() {
    static DataCell cells[DataBrick::kLevelZeroCells];
    return cells;
}

// Opens one file of the pair; false after an error line naming it.
bool openInput(brickfile::Descriptor& file, const std::string& name, const char* what) {
    switch (brickfile::openRegularFile(name, file)) {
        case brickfile::InputFile::Open:
            return true;
        case brickfile::InputFile::CannotOpen:
            writeErrorLine(std::string("Cannot open ") + what + " file: " + name);
            return false;
        case brickfile::InputFile::NotRegular:
            writeErrorLine(std::string("Cannot open ") + what + " file: " + name + " (not a regular file)");
            return false;
    }
    return false;
}

// The whole header, at most kMaxHeaderBytes; false after an error line.
bool readHeaderText(const brickfile::Descriptor& file, const std::string& name, std::string& text) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            writeErrorLine("Cannot read header file: " + name);
            return false;
        }
        if (got == 0) return true;
        text.append(chunk, std::size_t(got));
        if (text.size() > brickfile::kMaxHeaderBytes) {
            writeErrorLine("Header file too large: " + name + " (more than " +
                           std::to_string(brickfile::kMaxHeaderBytes) + " bytes)");
            return false;
        }
    }
}

// Memory for the grids of both volumes and for one new brick per record of
// the brick file (at most one per block): the import is refused before
// anything changes when the process cannot hold them.
void requireImportMemory(const brickfile::HeaderValues& v, std::uint64_t brickFileBytes) {
    const std::uint64_t records = brickFileBytes / brickfile::kRecordBytes<DataCell>;
    const std::uint64_t blocks = DataVolume::bricksFor(v.width, v.height, v.depth);
    const std::uint64_t bricks = multiplyBytes(records < blocks ? records : blocks, sizeof(DataBrick));
    const std::uint64_t grids =
        addBytes(DataVolume::bytesFor(v.width, v.height, v.depth), SelectionVolume::bytesFor(v.width, v.height, v.depth));
    requireMemory(addBytes(grids, bricks), "a data volume of " + describeVoxels(v.width, v.height, v.depth) +
                                               " with " + std::to_string(records) + " bricks");
}

std::uint64_t fileSize(const brickfile::Descriptor& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

}  // namespace

// Reads a data-volume brick file pair into the current data volume. Both files
// are opened and the header read and checked before anything in the
// Environment changes, so a pair that cannot be opened, a header that is not
// one, or a volume too large for the process leaves the Environment as it was
// and progress at 0.
class ImporterDataVolumeBrk : public Importer {
public:
    explicit ImporterDataVolumeBrk(Environment* env) : Importer(env) {}

    bool CanImport(const std::string& fileName) override {
        return brickfile::hasSuffixIgnoringCase(fileName, "datavolume.brk");
    }

    void Import(const std::string& fileName) override {
        progress = 0.0f;
        std::cout << "Loading file: " << fileName << " ... " << std::endl;

        const std::string headerName = brickfile::headerFileName(fileName);
        brickfile::Descriptor header;
        brickfile::Descriptor bricks;
        if (!openPair(fileName, headerName, header, bricks)) return;
        std::string headerText;
        if (!readHeaderText(header, headerName, headerText)) return;

        XmlElement root;
        std::istringstream headerStream(headerText);
        if (!XmlReader(headerStream).read(root)) {
            writeErrorLine("Invalid header file: " + headerName);
            return;
        }
        const brickfile::HeaderValues values = brickfile::readHeaderValues(root);
        if (!values.problem.empty()) {
            writeErrorLine("Invalid header file: " + headerName + ": " + values.problem);
            return;
        }
        requireImportMemory(values, fileSize(bricks));
        std::cout << "Volume dimensions: (" << values.width << "," << values.height << "," << values.depth << ")"
                  << std::endl;
        environment->resizeVolumes(values.width, values.height, values.depth);
        environment->currentDataVolume().clear();
        environment->currentDataVolume().scale = values.scale;
        environment->currentSelectionVolume().scale = values.scale;

        if (!readRecords(bricks, values.blocks, fileName)) return;
        std::cout << "Success loading file." << std::endl << std::endl;
        progress = 1.0f;
        environment->updateViews();
    }

    float GetProgress() override { return progress; }

private:
    // Opens both files under the folder's lock, after completing an
    // interrupted replacement of the pair, so that they belong together.
    static bool openPair(const std::string& fileName, const std::string& headerName, brickfile::Descriptor& header,
                         brickfile::Descriptor& bricks) {
        const brickfile::PairReading reading(fileName);
        return reading.settled() && openInput(header, headerName, "header") && openInput(bricks, fileName, "brick");
    }

    // A header without a record count (or with 0) gives no scale to show
    // progress on: every line then shows 0 % and progress stays 0 until the end.
    void showProgress(std::uint32_t record, std::uint32_t blocks) {
        brickfile::writeProgressLine(std::cout, blocks == 0 ? 0 : 100 * record / blocks);
        progress = blocks == 0 ? 0.0f : float(record) / float(blocks);
    }

    // Installs every complete record; false (after an error line) when the
    // file could not be read to its end.
    bool readRecords(const brickfile::Descriptor& file, std::uint32_t blocks, const std::string& fileName) {
        brickfile::DescriptorInput buffer(file.get(), brickfile::sharedStreamBuffer(), brickfile::kStreamBufferBytes);
        std::istream bricks(&buffer);
        DataCell* cells = recordBuffer();
        char* cellBytes = reinterpret_cast<char*>(cells);
        unsigned char origin[brickfile::kOriginBytes];
        char* originBytes = reinterpret_cast<char*>(origin);
        DataVolume& volume = environment->currentDataVolume();
        std::uint64_t outside = 0;
        for (std::uint32_t i = 0;; ++i) {
            showProgress(i, blocks);
            bricks.read(originBytes, 4);
            bricks.read(originBytes + 4, 4);
            bricks.read(originBytes + 8, 4);
            bricks.read(cellBytes, brickfile::kCellBytes<DataCell>);
            if (!bricks) break;
            brickfile::swapCellsToOrFromLittleEndian(cells);
            const std::uint32_t x = brickfile::loadLittleEndian(origin);
            const std::uint32_t y = brickfile::loadLittleEndian(origin + 4);
            const std::uint32_t z = brickfile::loadLittleEndian(origin + 8);
            if (x >= volume.width() || y >= volume.height() || z >= volume.depth()) ++outside;
            volume.setBrick(x, y, z, DataVolume::Ref(cells));
        }
        if (buffer.failed()) {
            writeErrorLine("Cannot read brick file: " + fileName);
            // With more records than "blocks" progress may already be past 1;
            // a failed import must never look complete to the host.
            progress = 0.0f;
            return false;
        }
        reportIncompleteRecord(buffer.consumed(), fileName);
        // What a brick file under a stale header looks like.
        if (outside > 0)
            writeErrorLine("Ignored " + std::to_string(outside) + (outside == 1 ? " record" : " records") +
                           " outside the volume (" + describeVoxels(volume.width(), volume.height(), volume.depth()) +
                           ") in brick file: " + fileName);
        return true;
    }

    // The stream stops at the first short read, after the bytes of the
    // incomplete record.
    static void reportIncompleteRecord(std::uint64_t fileBytes, const std::string& fileName) {
        const std::uint64_t trailing = fileBytes % brickfile::kRecordBytes<DataCell>;
        if (trailing != 0)
            writeErrorLine("Ignored " + std::to_string(trailing) +
                           " trailing bytes of an incomplete record in brick file: " + fileName);
    }

    float progress = 0.0f;
};

BRICKVIS_PLUGIN(Importer, ImporterDataVolumeBrk, "Importer", "ImporterDataVolumeBrk",
                "BRK Data Volume Importer (*.datavolume.brk)", kPluginIcon)
