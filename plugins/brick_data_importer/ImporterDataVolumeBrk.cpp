#include <fstream>
#include <iostream>
#include <string>

#include "brickfile/BrickFile.h"
#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"
#include "xml/XmlReader.h"

namespace {

// The cells of one record, once per process and reused by every import.
DataCell* recordBuffer() {
    static DataCell cells[DataBrick::kLevelZeroCells];
    return cells;
}

void reportError(const std::string& line) { std::cerr << line << std::endl; }

}  // namespace

// Reads a data-volume brick file pair into the current data volume. Both files
// are opened before anything in the Environment changes, so a pair that cannot
// be opened leaves the Environment as it was and progress at 0.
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
        std::ifstream header;
        if (!brickfile::openForReading(header, headerName, std::ios::in)) {
            reportError("Cannot open header file: " + headerName);
            return;
        }
        brickfile::StreamBuffer buffer;
        std::ifstream bricks;
        buffer.attachTo(bricks);
        if (!brickfile::openForReading(bricks, fileName, std::ios::in | std::ios::binary)) {
            reportError("Cannot open brick file: " + fileName);
            return;
        }

        XmlElement root;
        XmlReader(header).read(root);
        if (header.bad()) {
            reportError("Cannot read header file: " + headerName);
            return;
        }
        const brickfile::HeaderValues values = brickfile::readHeaderValues(root);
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
    // A header without a record count (or with 0) gives no scale to show
    // progress on: every line then shows 0 % and progress stays 0 until the end.
    void showProgress(std::uint32_t record, std::uint32_t blocks) {
        brickfile::writeProgressLine(std::cout, blocks == 0 ? 0 : 100 * record / blocks);
        progress = blocks == 0 ? 0.0f : float(record) / float(blocks);
    }

    // Installs every complete record; false (after an error line) when the
    // file could not be read to its end.
    bool readRecords(std::ifstream& bricks, std::uint32_t blocks, const std::string& fileName) {
        DataCell* cells = recordBuffer();
        char* cellBytes = reinterpret_cast<char*>(cells);
        unsigned char origin[brickfile::kOriginBytes];
        char* originBytes = reinterpret_cast<char*>(origin);
        DataVolume& volume = environment->currentDataVolume();
        for (std::uint32_t i = 0;; ++i) {
            showProgress(i, blocks);
            bricks.read(originBytes, 4);
            bricks.read(originBytes + 4, 4);
            bricks.read(originBytes + 8, 4);
            bricks.read(cellBytes, brickfile::kCellBytes<DataCell>);
            if (!bricks) break;
            brickfile::swapCellsToOrFromLittleEndian(cells);
            volume.setBrick(brickfile::loadLittleEndian(origin), brickfile::loadLittleEndian(origin + 4),
                            brickfile::loadLittleEndian(origin + 8), DataVolume::Ref(cells));
        }
        if (bricks.bad()) {
            reportError("Cannot read brick file: " + fileName);
            // With more records than "blocks" progress may already be past 1;
            // a failed import must never look complete to the host.
            progress = 0.0f;
            return false;
        }
        reportIncompleteRecord(bricks, fileName);
        return true;
    }

    // The stream stops at the first short read; the bytes read before it
    // within the record are the incomplete record's.
    static void reportIncompleteRecord(std::ifstream& bricks, const std::string& fileName) {
        bricks.clear();
        const std::streamoff end = bricks.tellg();
        if (end < 0) return;
        const std::streamoff trailing = end % std::streamoff(brickfile::kRecordBytes<DataCell>);
        if (trailing != 0)
            std::cerr << "Ignored " << trailing << " trailing bytes of an incomplete record in brick file: "
                      << fileName << std::endl;
    }

    float progress = 0.0f;
};

BRICKVIS_PLUGIN(Importer, ImporterDataVolumeBrk, "Importer", "ImporterDataVolumeBrk",
                "BRK Data Volume Importer (*.datavolume.brk)", kPluginIcon)
