// What no volume file can do to brickvis: a reader run in a child process
// that crashes, hangs, fails or takes too much ends with one line; a file
// cut short or rewritten while it is read fails the read, whichever format
// reads it layer by layer, and so does one read whole that changes between
// its opening and its read.

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkPNGWriter.h>
#include <vtkSmartPointer.h>
#include <vtkXMLImageDataWriter.h>
#include <sys/resource.h>
#include <valgrind/valgrind.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "VtkWriters.h"
#include "voxels/ContainedReader.h"
#include "voxels/VolumeFormats.h"

namespace fs = std::filesystem;

namespace {

// The test reader program (TestReaderProgram.cpp) serves a reader of
// 16 x 8 x 4 u16 voxels whose value is their index, that misbehaves as its
// argument tells when opened or read.
std::unique_ptr<VolumeReader> contained(const std::string& behaviour, const ReaderLimits& limits = ReaderLimits()) {
    const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "test_reader_program").string();
    return openContained({program, {behaviour}}, "t.test", "test reader", limits);
}

// The line a failure of the contained reader ends with.
std::string failureOf(const std::string& behaviour, const ReaderLimits& limits = ReaderLimits()) {
    try {
        const std::unique_ptr<VolumeReader> reader = contained(behaviour, limits);
        std::vector<std::uint16_t> voxels(reader->description().voxels());
        reader->readLayers(0, 4, voxels.data());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

bool memoryLimitsHold() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return !RUNNING_ON_VALGRIND;
#endif
}

}  // namespace

TEST(ContainedReaders, DeliverWhatTheReaderReadsAndDescribes) {
    const std::unique_ptr<VolumeReader> reader = contained("delivers");
    const VolumeDescription& d = reader->description();
    EXPECT_EQ(d.format, "test");
    EXPECT_EQ(d.voxelsText(), "16x8x4 u16 voxels");
    EXPECT_EQ(d.spacing, Vector(0.5f, 1, 2));
    for (const auto& [first, count] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 512}, {100, 17}, {511, 1}}) {
        std::vector<std::uint16_t> voxels(count);
        reader->read({first, count}, voxels.data());
        for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(voxels[i], first + i);
    }
}

TEST(ContainedReaders, EndsEveryMisbehaviourWithOneLine) {
    // Only the limit a case is about is short: the reader program starts
    // afresh, which under valgrind takes seconds of its own. On a loaded
    // machine a second of processor time takes longer than a second.
    ReaderLimits hangs;
    hangs.answerSeconds = 1;
    ReaderLimits spins;
    spins.processorSeconds = 1;
    ReaderLimits small;
    small.openingBytes = std::uint64_t(256) << 20;
    struct Case {
        std::string behaviour;
        std::string line;
        ReaderLimits limits = ReaderLimits();
        bool needsMemoryLimit = false;
    } cases[] = {
        {"crashes-on-open", "cannot read t.test: its test reader crashed on it (Segmentation fault)"},
        {"crashes-on-read", "cannot read t.test: its test reader crashed on it (Segmentation fault)"},
        {"hangs", "cannot read t.test: its test reader gave no answer within 1 s", hangs},
        {"throws", "cannot read t.test: its voxels are damaged"},
        {"takes-memory", "cannot read t.test: it needs more memory than its reader may have", small, true},
        {"spins", "cannot read t.test: its test reader took more than 1 s of processor time", spins},
        {"writes", "cannot read t.test: it may write no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.needsMemoryLimit && !memoryLimitsHold()) continue;
        EXPECT_EQ(failureOf(c.behaviour, c.limits), c.line);
    }
}

TEST(ContainedReaders, AReaderProgramThatCannotBeStartedIsOneLine) {
    const ScratchFolder scratch;
    const std::string missing = scratch / "no-such-program";
    try {
        openContained({missing, {}}, "t.test", "test reader");
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read t.test: its test reader cannot be started (" + missing + ")");
    }
}

namespace {

// Writes the same 32 x 16 x 12 u8 volume in a format that reads layer by
// layer; returns the file that holds its voxels (to cut or rewrite).
struct StreamedCase {
    const char* name;
    std::string (*write)(const ScratchFolder& scratch, const std::string& voxels);
};

constexpr int kW = 32, kH = 16, kD = 12;

vtkSmartPointer<vtkImageData> imageOfBytes(const std::string& voxels) {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kW, kH, kD);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memcpy(image->GetScalarPointer(), voxels.data(), voxels.size());
    return image;
}

std::string nrrdHeader() {
    return "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 32 16 12\nencoding: raw\n\n";
}

const StreamedCase kStreamed[] = {
    {"raw", [](const ScratchFolder& s, const std::string& v) {
         writeFile(s / "v.raw", v);
         return s / "v.raw";
     }},
    {"NRRD", [](const ScratchFolder& s, const std::string& v) {
         writeFile(s / "v.nrrd", nrrdHeader() + v);
         return s / "v.nrrd";
     }},
    {"MetaImage", [](const ScratchFolder& s, const std::string& v) {
         writeFile(s / "v.mha", "NDims = 3\nDimSize = 32 16 12\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + v);
         return s / "v.mha";
     }},
    {"NIfTI", [](const ScratchFolder& s, const std::string& v) {
         std::string header(352, '\0');
         const std::int32_t size = 348;
         const std::int16_t dims[4] = {3, kW, kH, kD}, type = 2, bits = 8;
         const float offset = 352, pixdim[4] = {1, 1, 1, 1};
         std::memcpy(&header[0], &size, 4);
         std::memcpy(&header[40], dims, sizeof dims);
         std::memcpy(&header[70], &type, 2);
         std::memcpy(&header[72], &bits, 2);
         std::memcpy(&header[76], pixdim, sizeof pixdim);
         std::memcpy(&header[108], &offset, 4);
         std::memcpy(&header[344], "n+1", 4);
         writeFile(s / "v.nii", header + v);
         return s / "v.nii";
     }},
    {"TIFF", [](const ScratchFolder& s, const std::string& v) {
         writeMultiPageTiff(imageOfBytes(v), s / "v.tif");
         return s / "v.tif";
     }},
};

std::string volumeBytes() {
    std::string voxels(std::size_t(kW) * kH * kD, '\0');
    for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = char(i * 7);
    return voxels;
}

// What a test does to a file while it is read, and the reason the read
// then gives.
struct Damage {
    const char* what;
    void (*damage)(const std::string& file);
    const char* why;
};

const Damage kDamages[] = {
    {"cut short", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 3); },
     "it became shorter while it was read"},
    {"rewritten", [](const std::string& file) {
         const std::string bytes = readFile(file);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), 1);
     },
     "it changed while it was read"},
};

std::string failureAfterFirstLayer(const std::string& path, VolumeRequest request,
                                   void (*damage)(const std::string& file), const std::string& damaged) {
    const std::unique_ptr<VolumeReader> reader = openVolume(request);
    std::vector<unsigned char> voxels(reader->description().voxels());
    reader->readLayers(0, 1, voxels.data());
    damage(damaged);
    try {
        reader->readLayers(1, kD - 1, voxels.data());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "read " + path + " whole";
}

}  // namespace

TEST(StreamedReading, AFileCutShortOrRewrittenWhileItIsReadFails) {
    for (const StreamedCase& c : kStreamed)
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(c.name) + " " + damage.what);
            const ScratchFolder scratch;
            const std::string file = c.write(scratch, volumeBytes());
            VolumeRequest request(file);
            if (std::string(c.name) == "raw") {
                RawLayout layout;
                layout.width = kW;
                layout.height = kH;
                layout.depth = kD;
                request.raw = layout;
            }
            EXPECT_EQ(failureAfterFirstLayer(file, request, damage.damage, file),
                      "cannot read " + file + ": " + damage.why);
        }
}

// A VTK image data file is read whole, at the first read after it was
// opened (by its reader process): cut short or rewritten in between, that
// read fails.
TEST(StreamedReading, AFileReadWholeCutShortOrRewrittenAfterItWasOpenedFails) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        const ScratchFolder scratch;
        const std::string file = scratch / "v.vti";
        writeWith<vtkXMLImageDataWriter>(imageOfBytes(volumeBytes()), file);
        const std::unique_ptr<VolumeReader> reader = openVolume(VolumeRequest(file));
        damage.damage(file);
        std::vector<unsigned char> voxels(reader->description().voxels());
        try {
            reader->readLayers(0, kD, voxels.data());
            ADD_FAILURE() << "read " << file << " whole";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + file + ": " + damage.why);
        }
    }
}

// A slice folder is read a slice at a time: a slice cut short after the
// folder was opened is refused when its turn comes.
TEST(StreamedReading, ASliceCutShortAfterTheFolderWasOpenedFails) {
    const ScratchFolder scratch;
    writeSlices<vtkPNGWriter>(imageOfBytes(volumeBytes()), scratch / "slices", "png");
    const std::string last = scratch / ("slices/slice" + std::to_string(kD - 1) + ".png");
    EXPECT_EQ(failureAfterFirstLayer(scratch / "slices", VolumeRequest(scratch / "slices"),
                                     [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 3); },
                                     last),
              "cannot read " + last + ": it is too short for a PNG file");
}
