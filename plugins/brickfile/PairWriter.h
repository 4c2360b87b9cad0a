#pragma once

// Writing a brick file pair: the one writer of the exporter plug-ins and of
// the host's conversions, so that every pair is replaced the same way
// (filesafety::PairReplacement: the brick file first, then its header) and
// every writer says the same lines.

#include <cstddef>
#include <iostream>
#include <string>

#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "filesafety/Descriptor.h"
#include "filesafety/Replacement.h"
#include "xml/ErrorLine.h"
#include "xml/XmlWriter.h"

namespace brickfile {

// Large enough that a record loop makes few system calls.
constexpr std::size_t kStreamBufferBytes = std::size_t(1) << 20;

// The buffer of a library's brick file stream: one export runs at a time,
// so it is allocated once and reused.
inline char* sharedStreamBuffer() {
    static char* const buffer = new char[kStreamBufferBytes];
    return buffer;
}

// One pair written all or nothing, and its lines on the standard output
// stream, each ended by a newline and a flush: "Saving file: NAME ... " and
// "Volume dimensions: (W,H,D)" when the writer is made, "Success saving
// file." and an empty line once the pair is in place. The records' writer
// shows their progress (writeProgressLine) meanwhile.
class PairWriter {
public:
    // values: the header's, but for the count of records, which write adds.
    PairWriter(const std::string& brickFile, const HeaderValues& values) : brickFile_(brickFile), values_(values) {
        std::cout << "Saving file: " << brickFile_ << " ... " << std::endl;
        std::cout << "Volume dimensions: (" << values_.width << "," << values_.height << "," << values_.depth << ")"
                  << std::endl;
    }

    // writeRecords(file) writes the records into the new brick file and
    // returns their count, which goes into the header. On any failure one
    // error line goes to the standard error stream and the result is false:
    // the files that were there stay, and nothing new is left behind (also
    // when writeRecords throws). A name of the pair that holds what is not
    // ours to replace (a FIFO, a device, a folder, ...) is refused before
    // anything is written.
    template <typename WriteRecords>
    bool write(WriteRecords writeRecords) const {
        if (!replace(writeRecords)) return false;
        std::cout << "Success saving file." << std::endl << std::endl;
        return true;
    }

private:
    // " (the system's reason)" for a file that could not be created or
    // written, or nothing when the system gave none.
    static std::string because(const std::string& reason) { return reason.empty() ? reason : " (" + reason + ")"; }
    static std::string becauseOf(const filesafety::NewFile& file) { return because(file.failure()); }

    static bool fail(const std::string& line) {
        brickvis::writeErrorLine(line);
        return false;
    }

    template <typename WriteRecords>
    bool replace(WriteRecords writeRecords) const {
        using filesafety::PairReplacement;
        using filesafety::WriterStem;
        const std::string headerName = headerFileName(brickFile_);
        char headerBuffer[4096];  // a header is a few hundred bytes
        PairReplacement pair(brickFile_, headerName);
        switch (pair.begin()) {
            case WriterStem::Start::Refused:
                return fail(pair.secondRefused() ? "Cannot create header file: " + headerName + " (" + pair.refusal() + ")"
                                                 : "Cannot create brick file: " + brickFile_ + " (" + pair.refusal() + ")");
            case WriterStem::Start::CannotCreate:
                return fail("Cannot create brick file: " + brickFile_ + because(pair.failure()));
            case WriterStem::Start::Taken:
                break;
        }
        filesafety::NewFile* bricks = pair.createFirst(sharedStreamBuffer(), kStreamBufferBytes);
        if (!bricks) return fail("Cannot create brick file: " + brickFile_ + because(pair.failure()));
        HeaderValues values = values_;
        values.blocks = writeRecords(*bricks);
        if (!bricks->finish()) return fail("Cannot write brick file: " + brickFile_ + becauseOf(*bricks));

        filesafety::NewFile* header = pair.createSecond(headerBuffer, sizeof headerBuffer);
        if (!header) return fail("Cannot create header file: " + headerName + because(pair.failure()));
        XmlWriter(header->stream).write(headerDocument(values, brickFile_), 0);
        if (!header->finish()) return fail("Cannot write header file: " + headerName + becauseOf(*header));

        switch (pair.replace()) {
            case PairReplacement::Outcome::FirstNotReplaced:
                return fail("Cannot replace brick file: " + brickFile_);
            case PairReplacement::Outcome::SecondNotReplaced:
                return fail("Cannot replace header file: " + headerName);
            case PairReplacement::Outcome::Replaced:
                break;
        }
        return true;
    }

    std::string brickFile_;
    HeaderValues values_;
};

}  // namespace brickfile
