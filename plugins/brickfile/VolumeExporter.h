#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "brickfile/BrickFile.h"
#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "xml/XmlWriter.h"

namespace brickfile {

// What tells the two exporters apart, besides their descriptors.
template <typename Cell>
struct ExportedVolume;

template <>
struct ExportedVolume<DataCell> {
    static constexpr const char* kSuffix = "datavolume.brk";
    static DataVolume& of(Environment& env) { return env.currentDataVolume(); }
};

template <>
struct ExportedVolume<float> {
    static constexpr const char* kSuffix = "selectionvolume.brk";
    static SelectionVolume& of(Environment& env) { return env.currentSelectionVolume(); }
};

// A file written under a fresh temporary name in the target's folder and
// renamed over the target only once it is complete, so that a failed export
// never destroys the pair that was there before. The temporary name is short
// and unique, so any name the folder accepts can be exported and no other
// file is ever overwritten. A target that is a symbolic link is followed: the
// file it points to is replaced and the link stays.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& target) : target_(followLinks(target)) {}
    ~ReplacingFile() {
        if (!temporary_.empty() && !committed_) std::remove(temporary_.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // A target that is a folder is refused here, before anything is written:
    // found only at the rename, it would fail the header after the brick file
    // had already replaced its predecessor.
    bool open(std::ios::openmode mode) {
        if (isFolder(target_)) return false;
        temporary_ = createTemporaryBeside(target_);
        if (temporary_.empty()) return false;
        stream.open(temporary_, mode | std::ios::out | std::ios::trunc);
        return stream.is_open();
    }

    // Closes the stream; true when everything reached the temporary file.
    bool finish() {
        stream.close();
        return !stream.fail();
    }

    bool commit() {
        committed_ = std::rename(temporary_.c_str(), target_.c_str()) == 0;
        return committed_;
    }

    std::ofstream stream;

private:
    static std::string followLinks(const std::string& name) {
        std::unique_ptr<char, void (*)(void*)> real(::realpath(name.c_str(), nullptr), std::free);
        return real ? std::string(real.get()) : name;
    }

    // The permissions of the file being replaced, or those a newly created file gets.
    static mode_t permissionsFor(const std::string& target) {
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }

    // Creates an empty file with a unique name in the target's folder and the
    // target's permissions; empty when that fails.
    static std::string createTemporaryBeside(const std::string& target) {
        const std::size_t slash = target.find_last_of('/');
        std::string name = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                           ".brickvis-XXXXXX";
        const int fd = ::mkstemp(&name[0]);
        if (fd < 0) return {};
        const bool ready = ::fchmod(fd, permissionsFor(target)) == 0;
        ::close(fd);
        if (ready) return name;
        std::remove(name.c_str());
        return {};
    }

    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

// The exporter of a volume kind: writes every non-empty brick of the current
// volume as a record (z outermost, x innermost), then the header. On any
// failure it writes one error line and no success line, leaves progress below
// 1 and keeps the files that were there.
template <typename Cell>
class VolumeExporter : public Exporter {
public:
    explicit VolumeExporter(Environment* env) : Exporter(env) {}

    bool CanExport(const std::string& fileName) override {
        return hasSuffixIgnoringCase(fileName, ExportedVolume<Cell>::kSuffix);
    }

    void Export(const std::string& fileName) override {
        progress = 0.0f;
        std::cout << "Saving file: " << fileName << " ... " << std::endl;
        const Volume<Cell>& volume = ExportedVolume<Cell>::of(*environment);
        std::cout << "Volume dimensions: (" << volume.width() << "," << volume.height() << "," << volume.depth()
                  << ")" << std::endl;

        StreamBuffer buffer;
        ReplacingFile bricks(fileName);
        buffer.attachTo(bricks.stream);
        if (!bricks.open(std::ios::binary)) return reportError("Cannot create brick file: " + fileName);
        const std::uint32_t count = writeRecords(bricks.stream);
        if (!bricks.finish()) return reportError("Cannot write brick file: " + fileName);

        const std::string headerName = headerFileName(fileName);
        ReplacingFile header(headerName);
        if (!header.open(std::ios::openmode())) return reportError("Cannot create header file: " + headerName);
        XmlWriter(header.stream).write(headerDocument(valuesOf(volume, count), fileName), 0);
        if (!header.finish()) return reportError("Cannot write header file: " + headerName);

        if (!bricks.commit()) return reportError("Cannot replace brick file: " + fileName);
        if (!header.commit()) return reportError("Cannot replace header file: " + headerName);
        std::cout << "Success saving file." << std::endl << std::endl;
        progress = 1.0f;
    }

    float GetProgress() override { return progress; }

private:
    static void reportError(const std::string& line) { std::cerr << line << std::endl; }

    static HeaderValues valuesOf(const Volume<Cell>& volume, std::uint32_t count) {
        HeaderValues v;
        v.width = volume.width();
        v.height = volume.height();
        v.depth = volume.depth();
        v.scale = volume.scale;
        v.blocks = count;
        return v;
    }

    // Returns the number of records written. Progress follows z alone.
    std::uint32_t writeRecords(std::ostream& out) {
        const Volume<Cell>& volume = ExportedVolume<Cell>::of(*environment);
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
                    writeRecord(out, {x, y, z}, brick);
                    ++count;
                }
            }
        }
        return count;
    }

    static void writeRecord(std::ostream& out, const Origin& origin, const Brick<Cell>& brick) {
        unsigned char originBytes[kOriginBytes];
        encodeOrigin(origin, originBytes);
        out.write(reinterpret_cast<const char*>(originBytes), kOriginBytes);
        if (kHostIsLittleEndian) {
            out.write(reinterpret_cast<const char*>(brick.cells), kCellBytes<Cell>);
        } else {
            static Cell swapped[Brick<Cell>::kLevelZeroCells];
            std::copy(brick.cells, brick.cells + Brick<Cell>::kLevelZeroCells, swapped);
            swapCellsToOrFromLittleEndian(swapped);
            out.write(reinterpret_cast<const char*>(swapped), kCellBytes<Cell>);
        }
    }

    float progress = 0.0f;
};

}  // namespace brickfile
