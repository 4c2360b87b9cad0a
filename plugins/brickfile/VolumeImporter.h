#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

#include "brickfile/BrickFile.h"
#include "brickfile/DescriptorStream.h"
#include "brickfile/PairReplacement.h"
#include "brickfile/BrickRecords.h"
#include "brickfile/VolumeKind.h"
#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "volume/MemoryBudget.h"
#include "xml/ErrorLine.h"
#include "xml/XmlReader.h"

namespace brickfile {

// Opens one file of the pair; false after an error line naming it.
inline bool openInput(Descriptor& file, const std::string& name, const char* what) {
    switch (openRegularFile(name, file)) {
        case InputFile::Open:
            return true;
        case InputFile::CannotOpen:
            brickvis::writeErrorLine(std::string("Cannot open ") + what + " file: " + name);
            return false;
        case InputFile::NotRegular:
            brickvis::writeErrorLine(std::string("Cannot open ") + what + " file: " + name + " (not a regular file)");
            return false;
    }
    return false;
}

// The whole header, at most kMaxHeaderBytes; false after an error line.
inline bool readHeaderText(const Descriptor& file, const std::string& name, std::string& text) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            brickvis::writeErrorLine("Cannot read header file: " + name);
            return false;
        }
        if (got == 0) return true;
        text.append(chunk, std::size_t(got));
        if (text.size() > kMaxHeaderBytes) {
            brickvis::writeErrorLine("Header file too large: " + name + " (more than " + std::to_string(kMaxHeaderBytes) +
                           " bytes)");
            return false;
        }
    }
}

inline std::uint64_t fileSize(const Descriptor& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

// The import of a volume kind, shared by both importers: reads the pair into
// the current volume of the kind. Both files are opened and the header read
// and checked before anything in the Environment changes, so a pair that
// cannot be opened, a header that is not one, or a volume too large for the
// process leaves the Environment as it was and progress at 0.
template <typename Cell>
class VolumeImport {
public:
    using Kind = VolumeKind<Cell>;

    bool canImport(const std::string& fileName) const { return hasSuffixIgnoringCase(fileName, Kind::kSuffix); }

    void run(Environment* environment, const std::string& fileName) {
        progress = 0.0f;
        std::cout << "Loading file: " << fileName << " ... " << std::endl;

        const std::string headerName = headerFileName(fileName);
        Descriptor header;
        Descriptor bricks;
        if (!openPair(fileName, headerName, header, bricks)) return;
        std::string headerText;
        if (!readHeaderText(header, headerName, headerText)) return;

        XmlElement root;
        std::istringstream headerStream(headerText);
        if (!XmlReader(headerStream).read(root)) {
            brickvis::writeErrorLine("Invalid header file: " + headerName);
            return;
        }
        const HeaderValues values = readHeaderValues(root);
        if (!values.problem.empty()) {
            brickvis::writeErrorLine("Invalid header file: " + headerName + ": " + values.problem);
            return;
        }
        requireImportMemory(values, fileSize(bricks));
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
    static bool openPair(const std::string& fileName, const std::string& headerName, Descriptor& header,
                         Descriptor& bricks) {
        const PairReading reading(fileName);
        return reading.settled() && openInput(header, headerName, "header") && openInput(bricks, fileName, "brick");
    }

    // Memory for the grids the import resizes and for one new brick per
    // record of the brick file (at most one per block): the import is
    // refused before anything changes when the process cannot hold them.
    static void requireImportMemory(const HeaderValues& v, std::uint64_t brickFileBytes) {
        const std::uint64_t records = brickFileBytes / kRecordBytes<Cell>;
        const std::uint64_t blocks = Volume<Cell>::bricksFor(v.width, v.height, v.depth);
        const std::uint64_t bricks = brickvis::multiplyBytes(records < blocks ? records : blocks, sizeof(Brick<Cell>));
        brickvis::requireMemory(brickvis::addBytes(Kind::gridBytes(v.width, v.height, v.depth), bricks),
                      std::string(Kind::kWords) + " of " + brickvis::describeVoxels(v.width, v.height, v.depth) + " with " +
                          std::to_string(records) + " bricks");
    }

    // A header without a record count (or with 0) gives no scale to show
    // progress on: every line then shows 0 % and progress stays 0 until the end.
    void showProgress(std::uint32_t record, std::uint32_t blocks) {
        writeProgressLine(std::cout, blocks == 0 ? 0 : 100 * record / blocks);
        progress = blocks == 0 ? 0.0f : float(record) / float(blocks);
    }

    // Installs every complete record; false (after an error line) when the
    // file could not be read to its end.
    bool readRecords(Volume<Cell>& volume, const Descriptor& file, std::uint32_t blocks,
                     const std::string& fileName) {
        const std::uint64_t expected = fileSize(file) / kRecordBytes<Cell>;
        const std::uint64_t positions = volume.brickCount();
        BrickSupply<Cell> supply(std::size_t(expected < positions ? expected : positions));
        RecordInput<Cell> records(file.get(), supply, expected);
        typename RecordInput<Cell>::Record record;
        std::uint64_t outside = 0;
        for (std::uint32_t i = 0;; ++i) {
            showProgress(i, blocks);
            if (!records.next(record)) break;
            const Origin& o = record.origin;
            if (!volume.contains(o.x, o.y, o.z)) {
                ++outside;
                supply.giveBack(record.brick);
                continue;
            }
            record.brick->completeFromLevelZero();
            volume.setBrick(o.x, o.y, o.z, BrickRef<Cell>::adopt(record.brick));
        }
        if (records.failed()) {
            brickvis::writeErrorLine("Cannot read brick file: " + fileName);
            // With more records than "blocks" progress may already be past 1;
            // a failed import must never look complete to the host.
            progress = 0.0f;
            return false;
        }
        reportIncompleteRecord(records.consumed(), fileName);
        // What a brick file under a stale header looks like.
        if (outside > 0)
            brickvis::writeErrorLine("Ignored " + std::to_string(outside) + (outside == 1 ? " record" : " records") +
                           " outside the volume (" + brickvis::describeVoxels(volume.width(), volume.height(), volume.depth()) +
                           ") in brick file: " + fileName);
        return true;
    }

    // Reading stops at the first short read, after the bytes of the
    // incomplete record.
    static void reportIncompleteRecord(std::uint64_t fileBytes, const std::string& fileName) {
        const std::uint64_t trailing = fileBytes % kRecordBytes<Cell>;
        if (trailing != 0)
            brickvis::writeErrorLine("Ignored " + std::to_string(trailing) +
                           " trailing bytes of an incomplete record in brick file: " + fileName);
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
