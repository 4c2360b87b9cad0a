#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "brickfile/Records.h"
#include "brickfile/VolumeKind.h"
#include "environment/Environment.h"
#include "filesafety/Descriptor.h"
#include "filesafety/Replacement.h"
#include "plugin/Plugin.h"
#include "volume/MemoryBudget.h"
#include "xml/ErrorLine.h"
#include "xml/XmlReader.h"

namespace brickfile {

// Opens one file of the pair; false after an error line naming it.
inline bool openInput(filesafety::Descriptor& file, const std::string& name, const char* what) {
    switch (filesafety::openRegularFile(name, file)) {
        case filesafety::OpenOutcome::Open:
            return true;
        case filesafety::OpenOutcome::CannotOpen:
            brickvis::writeErrorLine(std::string("Cannot open ") + what + " file: " + name);
            return false;
        case filesafety::OpenOutcome::NotRegular:
            brickvis::writeErrorLine(std::string("Cannot open ") + what + " file: " + name + " (not a regular file)");
            return false;
    }
    return false;
}

inline std::uint64_t fileSize(const filesafety::Descriptor& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

// "1 record", "2 records".
inline std::string countOfRecords(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

// What a brick file of fileBytes lacks of the records its header declares
// ("" when nothing): the exporter declares the count of the records it wrote,
// so a file that ends inside a record or holds fewer records was cut short
// and holds part of a volume only. More records than declared lack nothing.
template <typename Cell>
std::string missingRecords(std::uint64_t fileBytes, std::uint32_t blocks) {
    const std::uint64_t records = fileBytes / brickfile::kRecordBytes<Cell>;
    const std::uint64_t partial = fileBytes % brickfile::kRecordBytes<Cell>;
    if (partial != 0)
        return "ends " + std::to_string(partial) + " bytes into record " + std::to_string(records + 1) +
               "; its header declares " + countOfRecords(blocks);
    if (records < blocks)
        return "holds " + std::to_string(records) + " of the " + countOfRecords(blocks) + " its header declares";
    return "";
}

// The import of a volume kind, shared by both importers: reads the pair into
// the current volume of the kind. Both files are opened and the header read
// and checked before anything in the Environment changes, so a pair that
// cannot be opened, a header that is not one, a brick file that lacks records
// the header declares, or a volume too large for the process leaves the
// Environment as it was and progress at 0.
template <typename Cell>
class VolumeImport {
public:
    using Kind = brickfile::VolumeKind<Cell>;

    bool canImport(const std::string& fileName) const { return Kind::matches(fileName); }

    void run(Environment* environment, const std::string& fileName) {
        progress = 0.0f;
        std::cout << "Loading file: " << fileName << " ... " << std::endl;

        const std::string headerName = brickfile::headerFileName(fileName);
        filesafety::Descriptor header;
        filesafety::Descriptor bricks;
        if (!openPair(fileName, headerName, header, bricks)) return;
        std::string headerText;
        if (!brickfile::readHeaderText(header, headerName, headerText)) return;

        XmlElement root;
        std::istringstream headerStream(headerText);
        if (!XmlReader(headerStream).read(root)) {
            brickvis::writeErrorLine("Invalid header file: " + headerName);
            return;
        }
        const brickfile::HeaderValues values = brickfile::readHeaderValues(root);
        if (!values.problem.empty()) {
            brickvis::writeErrorLine("Invalid header file: " + headerName + ": " + values.problem);
            return;
        }
        const std::uint64_t brickFileBytes = fileSize(bricks);
        if (!holdsEveryRecord(brickFileBytes, values.blocks, fileName)) return;
        requireImportMemory(values, brickFileBytes);
        std::cout << "Volume dimensions: (" << values.width << "," << values.height << "," << values.depth << ")"
                  << std::endl;
        Kind::prepareImport(*environment, values.width, values.height, values.depth, values.scale);

        if (!readRecords(Kind::of(*environment), bricks, values.blocks, fileName)) return;
        std::cout << "Success loading file." << std::endl << std::endl;
        progress = 1.0f;
        environment->updateViews();
    }

    float progress = 0.0f;

private:
    // Opens both files under the folder's lock, after completing an
    // interrupted replacement of the pair, so that they belong together.
    static bool openPair(const std::string& fileName, const std::string& headerName, filesafety::Descriptor& header,
                         filesafety::Descriptor& bricks) {
        const filesafety::PairReading reading(fileName);
        return reading.settled() && openInput(header, headerName, "header") && openInput(bricks, fileName, "brick");
    }

    // Memory for the grids the import resizes and for one new brick per
    // record of the brick file (at most one per block): the import is
    // refused before anything changes when the process cannot hold them.
    static void requireImportMemory(const brickfile::HeaderValues& v, std::uint64_t brickFileBytes) {
        const std::uint64_t records = brickFileBytes / brickfile::kRecordBytes<Cell>;
        const std::uint64_t blocks = Volume<Cell>::bricksFor(v.width, v.height, v.depth);
        const std::uint64_t bricks = brickvis::multiplyBytes(records < blocks ? records : blocks, sizeof(Brick<Cell>));
        brickvis::requireMemory(brickvis::addBytes(Kind::gridBytes(v.width, v.height, v.depth), bricks),
                      std::string(Kind::kWords) + " of " + brickvis::describeVoxels(v.width, v.height, v.depth) + " with " +
                          std::to_string(records) + " bricks");
    }

    // False after an error line when the brick file lacks records its header declares.
    static bool holdsEveryRecord(std::uint64_t brickFileBytes, std::uint32_t blocks, const std::string& fileName) {
        const std::string missing = missingRecords<Cell>(brickFileBytes, blocks);
        if (missing.empty()) return true;
        brickvis::writeErrorLine("Incomplete brick file: " + fileName + " (" + missing + ")");
        return false;
    }

    // A header without a record count (or with 0) gives no scale to show
    // progress on: every line then shows 0 % and progress stays 0 until the end.
    void showProgress(std::uint32_t record, std::uint32_t blocks) {
        brickfile::writeProgressLine(std::cout, blocks == 0 ? 0 : 100 * record / blocks);
        progress = blocks == 0 ? 0.0f : float(record) / float(blocks);
    }

    // Installs every record; false (after an error line) when the file could
    // not be read to its end or what was read lacks records.
    bool readRecords(Volume<Cell>& volume, const filesafety::Descriptor& file, std::uint32_t blocks,
                     const std::string& fileName) {
        const std::uint64_t expected = fileSize(file) / brickfile::kRecordBytes<Cell>;
        const std::uint64_t positions = volume.brickCount();
        brickfile::BrickSupply<Cell> supply(std::size_t(expected < positions ? expected : positions));
        brickfile::RecordInput<Cell> records(file.get(), supply, expected);
        typename brickfile::RecordInput<Cell>::Record record;
        std::uint64_t outside = 0;
        for (std::uint32_t i = 0;; ++i) {
            showProgress(i, blocks);
            if (!records.next(record)) break;
            const brickfile::Origin& o = record.origin;
            if (!volume.contains(o.x, o.y, o.z)) {
                ++outside;
                supply.giveBack(record.brick);
                continue;
            }
            record.brick->completeFromLevelZero();
            volume.setBrick(o.x, o.y, o.z, BrickRef<Cell>::adopt(record.brick));
        }
        const bool readToTheEnd = !records.failed();
        if (!readToTheEnd) brickvis::writeErrorLine("Cannot read brick file: " + fileName);
        // What was read is checked again: the file may have been cut meanwhile.
        if (!readToTheEnd || !holdsEveryRecord(records.consumed(), blocks, fileName)) {
            // With more records than "blocks" progress may already be past 1;
            // a failed import must never look complete to the host.
            progress = 0.0f;
            return false;
        }
        // What a brick file under a stale header looks like.
        if (outside > 0)
            brickvis::writeErrorLine("Ignored " + countOfRecords(outside) +
                           " outside the volume (" + brickvis::describeVoxels(volume.width(), volume.height(), volume.depth()) +
                           ") in brick file: " + fileName);
        return true;
    }
};

}  // namespace brickfile

// An importer plug-in class CLASS of cell type CELL: an Importer whose only
// field is the shared import (its progress).
#define BRICKVIS_VOLUME_IMPORTER(CLASS, CELL)                                                       \
    class CLASS : public Importer {                                                                 \
    public:                                                                                         \
        explicit CLASS(Environment* env) : Importer(env) {}                                         \
        bool CanImport(const std::string& fileName) override { return import_.canImport(fileName); } \
        void Import(const std::string& fileName) override { import_.run(environment, fileName); }    \
        float GetProgress() override { return import_.progress; }                                  \
                                                                                                    \
    private:                                                                                        \
        brickfile::VolumeImport<CELL> import_;                                                      \
    }
