#pragma once

#include <iostream>
#include <string>

#include "brickfile/BrickFile.h"
#include "brickfile/BrickRecords.h"
#include "brickfile/VolumeKind.h"
#include "filesafety/Replacement.h"
#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "xml/ErrorLine.h"
#include "xml/XmlWriter.h"

namespace brickfile {

// Writes the pair fileName and its header all or nothing: writeRecords(file)
// writes the records into the new brick file and returns their count, which
// goes into the header with the other values. On any failure it writes one
// error line and returns false; the files that were there stay, and nothing
// new is left behind (also when writeRecords throws). A name of the pair that
// holds what is not ours to replace (a FIFO, a device, a folder, ...) is
// refused before anything is written.
template <typename WriteRecords>
bool writePair(const std::string& fileName, HeaderValues values, WriteRecords writeRecords) {
    using filesafety::PairReplacement;
    const std::string headerName = headerFileName(fileName);
    const auto fail = [](const std::string& line) {
        brickvis::writeErrorLine(line);
        return false;
    };
    PairReplacement pair(fileName, headerName);
    switch (pair.begin()) {
        case filesafety::WriterStem::Start::Refused:
            return fail(pair.secondRefused() ? "Cannot create header file: " + headerName + " (" + pair.refusal() + ")"
                                             : "Cannot create brick file: " + fileName + " (" + pair.refusal() + ")");
        case filesafety::WriterStem::Start::CannotCreate:
            return fail("Cannot create brick file: " + fileName);
        case filesafety::WriterStem::Start::Taken:
            break;
    }
    filesafety::NewFile* bricks = pair.createFirst(sharedStreamBuffer(), kStreamBufferBytes);
    if (!bricks) return fail("Cannot create brick file: " + fileName);
    values.blocks = writeRecords(*bricks);
    if (!bricks->finish()) return fail("Cannot write brick file: " + fileName);

    char headerBuffer[4096];  // a header is a few hundred bytes
    filesafety::NewFile* header = pair.createSecond(headerBuffer, sizeof headerBuffer);
    if (!header) return fail("Cannot create header file: " + headerName);
    XmlWriter(header->stream).write(headerDocument(values, fileName), 0);
    if (!header->finish()) return fail("Cannot write header file: " + headerName);

    switch (pair.replace()) {
        case PairReplacement::Outcome::FirstNotReplaced:
            return fail("Cannot replace brick file: " + fileName);
        case PairReplacement::Outcome::SecondNotReplaced:
            return fail("Cannot replace header file: " + headerName);
        case PairReplacement::Outcome::Replaced:
            break;
    }
    return true;
}

// The export of a volume kind, shared by both exporters: writes every
// non-empty brick of the current volume as a record (z outermost, x
// innermost), then the header. On any failure it writes one error line and
// no success line, leaves progress below 1 and keeps the files that were
// there; the pair is replaced all or nothing.
template <typename Cell>
class VolumeExport {
public:
    bool canExport(const std::string& fileName) const {
        return filesafety::hasSuffixIgnoringCase(fileName, VolumeKind<Cell>::kSuffix);
    }

    void run(Environment* environment, const std::string& fileName) {
        progress = 0.0f;
        std::cout << "Saving file: " << fileName << " ... " << std::endl;
        const Volume<Cell>& volume = VolumeKind<Cell>::of(*environment);
        std::cout << "Volume dimensions: (" << volume.width() << "," << volume.height() << "," << volume.depth()
                  << ")" << std::endl;

        if (!writePair(fileName, valuesOf(volume), [&](filesafety::NewFile& file) { return writeRecords(volume, file); })) return;
        std::cout << "Success saving file." << std::endl << std::endl;
        progress = 1.0f;
    }

    float progress = 0.0f;

private:
    static HeaderValues valuesOf(const Volume<Cell>& volume) {
        HeaderValues v;
        v.width = volume.width();
        v.height = volume.height();
        v.depth = volume.depth();
        v.scale = volume.scale;
        return v;
    }

    // Returns the number of records written. Progress follows z alone.
    std::uint32_t writeRecords(const Volume<Cell>& volume, filesafety::NewFile& file) {
        RecordOutput<Cell> records(file);
        const std::uint32_t endZ = volume.blocksZ() * 8;
        const std::uint32_t endY = volume.blocksY() * 8;
        const std::uint32_t endX = volume.blocksX() * 8;
        std::uint32_t count = 0;
        for (std::uint32_t z = 0; z < endZ; z += 8) {
            for (std::uint32_t y = 0; y < endY; y += 8) {
                for (std::uint32_t x = 0; x < endX; x += 8) {
                    writeProgressLine(std::cout, 100 * z / endZ);
                    progress = float(z) / float(endZ);
                    const Brick<Cell>& brick = *volume.brickAt(x, y, z);
                    if (brick.box.isEmpty()) continue;
                    records.add({x, y, z}, brick);
                    ++count;
                }
            }
        }
        records.finish();
        return count;
    }
};

}  // namespace brickfile

// An exporter plug-in class CLASS of cell type CELL: an Exporter whose only
// field is the shared export (its progress).
#define BRICKVIS_VOLUME_EXPORTER(CLASS, CELL)                                                   \
    class CLASS : public Exporter {                                                             \
    public:                                                                                     \
        explicit CLASS(Environment* env) : Exporter(env) {}                                     \
        bool CanExport(const std::string& fileName) override { return export_.canExport(fileName); } \
        void Export(const std::string& fileName) override { export_.run(environment, fileName); }   \
        float GetProgress() override { return export_.progress; }                              \
                                                                                                \
    private:                                                                                    \
        brickfile::VolumeExport<CELL> export_;                                                  \
    }
