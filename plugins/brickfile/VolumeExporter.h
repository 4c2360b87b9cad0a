#pragma once

#include <iostream>
#include <string>

#include "brickfile/Header.h"
#include "brickfile/PairWriter.h"
#include "brickfile/Records.h"
#include "brickfile/VolumeKind.h"
#include "environment/Environment.h"
#include "filesafety/Descriptor.h"
#include "plugin/Plugin.h"

namespace brickfile {

// The export of a volume kind, shared by both exporters: writes every
// non-empty brick of the current volume as a record (z outermost, x
// innermost), then the header. On any failure it writes one error line and
// no success line, leaves progress below 1 and keeps the files that were
// there; the pair is replaced all or nothing.
template <typename Cell>
class VolumeExport {
public:
    using Kind = brickfile::VolumeKind<Cell>;

    bool canExport(const std::string& fileName) const { return Kind::matches(fileName); }

    void run(Environment* environment, const std::string& fileName) {
        progress = 0.0f;
        const Volume<Cell>& volume = Kind::of(*environment);
        const brickfile::PairWriter pair(fileName, valuesOf(volume));
        if (!pair.write([&](filesafety::NewFile& file) { return writeRecords(volume, file); })) return;
        progress = 1.0f;
    }

    float progress = 0.0f;

private:
    static brickfile::HeaderValues valuesOf(const Volume<Cell>& volume) {
        brickfile::HeaderValues v;
        v.width = volume.width();
        v.height = volume.height();
        v.depth = volume.depth();
        v.scale = volume.scale;
        return v;
    }

    // Returns the number of records written. Progress follows z alone.
    std::uint32_t writeRecords(const Volume<Cell>& volume, filesafety::NewFile& file) {
        brickfile::RecordOutput<Cell> records(file);
        const std::uint32_t endZ = volume.blocksZ() * 8;
        const std::uint32_t endY = volume.blocksY() * 8;
        const std::uint32_t endX = volume.blocksX() * 8;
        std::uint32_t count = 0;
        for (std::uint32_t z = 0; z < endZ; z += 8) {
            for (std::uint32_t y = 0; y < endY; y += 8) {
                for (std::uint32_t x = 0; x < endX; x += 8) {
                    brickfile::writeProgressLine(std::cout, 100 * z / endZ);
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
