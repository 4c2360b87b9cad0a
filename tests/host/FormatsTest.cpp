// Volume files through the imaging library: each format written by the
// library's own writer (NRRD by hand, as the library has no NRRD writer),
// read back voxel for voxel in every voxel type it holds, converted to w, and
// every kind of bad file refused with one line.

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkMetaImageWriter.h>
#include <vtkNIFTIImageWriter.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFWriter.h>
#include <vtkXMLImageDataWriter.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "ConsoleCapture.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "VtkWriters.h"
#include "hosting/HostSession.h"
#include "voxels/NaturalOrder.h"
#include "voxels/ValueWindow.h"
#include "voxels/VolumeConversion.h"
#include "voxels/VolumeFormats.h"

namespace fs = std::filesystem;

namespace {

// VTK's writers run on this thread alone: a pool of threads started here
// could hold a lock (the allocator's, under the sanitizers) at the moment a
// reader process is forked, which would then wait for it for ever.
const bool kVtkOnOneThread = vtkSMPTools::SetBackend("Sequential");

// The three extents differ, so a reader that swaps two axes fails the size checks. A volume has 12
// x 10 x 9 = 1080 voxels. The handwritten headers and the expected messages in
// BadFilesAreRefusedWithOneLine spell these numbers out, so they must change together.
constexpr int kWidth = 12, kHeight = 10, kDepth = 9;  // the reader takes a first axis under 10 for channels

// I8 maps to VTK_SIGNED_CHAR, not VTK_CHAR, whose sign depends on the platform. writeNrrd searches
// this mapping backwards to find the type of an image, so no two voxel types may share a VTK type.
int vtkTypeOf(VoxelType type) {
    switch (type) {
        case VoxelType::U8: return VTK_UNSIGNED_CHAR;
        case VoxelType::I8: return VTK_SIGNED_CHAR;
        case VoxelType::U16: return VTK_UNSIGNED_SHORT;
        case VoxelType::I16: return VTK_SHORT;
        case VoxelType::U32: return VTK_UNSIGNED_INT;
        case VoxelType::I32: return VTK_INT;
        case VoxelType::F32: return VTK_FLOAT;
        case VoxelType::F64: return VTK_DOUBLE;
    }
    return VTK_VOID;
}

// Values that use each type's whole span, negative ones for the signed
// types, integers beyond a float's 24 bits for the 32-bit ones.
double valueOf(VoxelType type, std::size_t i) {
    // The multiplier is odd, so modulo 2^32 different indices give different values: 0 for i = 0,
    // 2654435761 for i = 1, which makes 177 as U8 and 49 as I8. In 8 bits the values repeat every
    // 256 voxels, which is no whole number of 120-voxel layers, so a layer read from the wrong
    // place still shows.
    const std::uint64_t mixed = (i * 2654435761u) & 0xffffffffu;
    switch (type) {
        case VoxelType::U8: return double(mixed % 256);
        case VoxelType::I8: return double(mixed % 256) - 128;
        case VoxelType::U16: return double(mixed % 65536);
        case VoxelType::I16: return double(mixed % 65536) - 32768;
        case VoxelType::U32: return double(mixed);
        case VoxelType::I32: return double(mixed) - 2147483648.0;
        // Rounded to float before it is returned, so the value is exactly the one voxelBytesOf
        // stores. The expected w is computed from this value and compared for equality, which an
        // unrounded product would fail.
        case VoxelType::F32: return double(float((double(i) - 500.0) * 0.37));
        // Small steps on top of large offsets: -0.5 for i = 0, about 1e10 - 0.499 for i = 1 and
        // 2e10 - 0.498 for i = 2. A reader that passed these through float would lose the
        // thousandths.
        case VoxelType::F64: return (double(i) - 500.0) * 1e-3 + 1e10 * (i % 3);
    }
    return 0.0;
}

// The voxels of a volume of the type, as bytes in the host's order.
std::vector<unsigned char> voxelBytesOf(VoxelType type, std::size_t count) {
    std::vector<unsigned char> bytes(count * voxelBytes(type));
    // The lambda is generic and takes its C++ type from the sample it is called with, so one body
    // serves all the voxel types. The sample's value is not used.
    withVoxelType(type, [&](auto sample) {
        using T = decltype(sample);
        for (std::size_t i = 0; i < count; ++i) {
            // The cast loses nothing: valueOf keeps integers within the range of their type, and a
            // double holds 32-bit integers exactly.
            const T value = T(valueOf(type, i));
            std::memcpy(&bytes[i * sizeof(T)], &value, sizeof(T));
        }
    });
    return bytes;
}

// Makes an image whose scalars are valueOf of their running index, the same sequence voxelBytesOf
// gives, so a test can regenerate what was written without keeping the image. With several
// components the index counts scalars, not points. A width other than kWidth serves to make a
// slice that does not match its neighbours.
vtkSmartPointer<vtkImageData> imageOf(VoxelType type, int depth, int components = 1, int width = kWidth) {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(width, kHeight, depth);
    // Three different values that a float holds exactly, so that the spacing read back can be
    // compared for equality and a swap of axes is noticed.
    image->SetSpacing(0.5, 1.25, 2.0);
    // The dimensions must be set before this call, since it sizes the memory from them; the copy
    // below fills exactly that much.
    image->AllocateScalars(vtkTypeOf(type), components);
    const std::size_t count = std::size_t(width) * kHeight * depth * components;
    const std::vector<unsigned char> bytes = voxelBytesOf(type, count);
    std::memcpy(image->GetScalarPointer(), bytes.data(), bytes.size());
    return image;
}

void writeMetaImage(vtkImageData* image, const std::string& path) {
    vtkNew<vtkMetaImageWriter> writer;
    writer->SetInputData(image);
    writer->SetFileName(path.c_str());
    // Uncompressed voxels can be read a layer at a time, which the MetaImage rows of kFormats
    // expect. It also gives a .mhd header a data file named .raw, the one
    // DamagedFilesNeverCrashTheReader looks for.
    writer->SetCompression(false);
    writer->Write();
}

const char* nrrdTypeName(VoxelType type) {
    switch (type) {
        case VoxelType::U8: return "uchar";
        case VoxelType::I8: return "signed char";
        case VoxelType::U16: return "ushort";
        case VoxelType::I16: return "short";
        case VoxelType::U32: return "uint";
        case VoxelType::I32: return "int";
        case VoxelType::F32: return "float";
        case VoxelType::F64: return "double";
    }
    return "";
}

// Compresses in a single call. The buffer is sized from deflateBound, so Z_FINISH can complete the
// stream without a loop that supplies more output, and the string is then cut to the bytes really
// produced.
std::string gzipped(const std::vector<unsigned char>& bytes) {
    z_stream stream{};
    // Adding 16 to the 15 window bits asks zlib for a gzip header and trailer instead of its own
    // wrapper, as NRRD's gzip encoding needs.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(bytes.size())) + 32, '\0');
    // zlib declares its input pointer without const, but deflate does not write through it.
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The width and height are fixed at kWidth and kHeight, so only images of that size can be
// described. The bytes that follow are copied from memory, so the little-endian line holds on a
// little-endian host. The last of the two newlines makes the empty line that separates header from
// voxels.
std::string nrrdHeader(VoxelType type, const char* encoding, int depth = kDepth) {
    return std::string("NRRD0004\ntype: ") + nrrdTypeName(type) + "\ndimension: 3\nsizes: " + std::to_string(kWidth) +
           " " + std::to_string(kHeight) + " " + std::to_string(depth) +
           "\nspacings: 0.5 1.25 2\nendian: little\nencoding: " + encoding + "\n\n";
}

// Writes the header and then the voxels raw, gzipped, or in a file of their own. The image must
// have one component, because the byte count comes from its number of points. A detached data file
// is written uncompressed, so detached goes with gzip false.
void writeNrrd(vtkImageData* image, const std::string& path, bool gzip, bool detached = false) {
    const std::size_t count = std::size_t(image->GetNumberOfPoints());
    const auto* first = static_cast<const unsigned char*>(image->GetScalarPointer());
    VoxelType type = VoxelType::U8;
    // Finds the voxel type by trying each one against the image's scalar type, the reverse of
    // vtkTypeOf.
    for (VoxelType t : {VoxelType::U8, VoxelType::I8, VoxelType::U16, VoxelType::I16, VoxelType::U32, VoxelType::I32,
                        VoxelType::F32, VoxelType::F64})
        if (vtkTypeOf(t) == image->GetScalarType()) type = t;
    const std::vector<unsigned char> bytes(first, first + count * voxelBytes(type));
    std::ofstream out(path, std::ios::binary);
    out << nrrdHeader(type, gzip ? "gzip" : "raw", image->GetDimensions()[2]);
    if (detached) {
        // The header names its data file, beside it, and ends before the empty line.
        out.seekp(-1, std::ios::cur);
        // This line is written over the newline that made the empty line, so it joins the header
        // as one more field. The name is fixed, so two detached headers in one folder would share
        // their data.
        out << "data file: v.raw\n";
        std::ofstream(fs::path(path).replace_filename("v.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else if (gzip)
        out << gzipped(bytes);
    else
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One row of the table that drives the tests of all formats: how to write a file, and what its
// reader must then report. ReadEveryFormatAndTypeVoxelForVoxel uses every field;
// DamagedFilesNeverCrashTheReader takes the name, the file and the writer.
struct FormatCase {
    const char* name;
    const char* file;  // a folder when it has no extension
    // The voxel types tried in this format; the TIFF and PNG rows list fewer than the others.
    std::vector<VoxelType> types;
    // A plain function pointer, so a lambda given here must not capture anything.
    void (*write)(vtkImageData*, const std::string&);
    int depth;
    // The name the reader must give for the format, compared exactly.
    const char* format;
    bool fileSpacing;  // slices and TIFF give 1, 1, 1
    // What readsLayersAlone must answer. It is false for the two gzip rows, where a layer cannot
    // be reached without unpacking what comes before it.
    bool streams;
    // VTK's TIFF and PNG writers put a 2D image's bottom row first without
    // saying so; the readers, as for any such file, take the first row
    // stored as y = 0.
    bool flipsRows = false;
};

// Must stay above kFormats, which copies it while the file's globals are initialised in the order
// of their definition.
const std::vector<VoxelType> kAllTypes = {VoxelType::U8,  VoxelType::I8,  VoxelType::U16, VoxelType::I16,
                                          VoxelType::U32, VoxelType::I32, VoxelType::F32, VoxelType::F64};

// The slice rows are 12 deep instead of 9 so that their names pass slice9: sorted as plain text,
// slice10 and slice11 would come before slice2, and the layers would be read in the wrong order.
const FormatCase kFormats[] = {
    {"raw NRRD", "v.nrrd", kAllTypes, [](vtkImageData* i, const std::string& p) { writeNrrd(i, p, false); }, kDepth,
     "NRRD", true, true},
    {"detached NRRD header", "v.nhdr", kAllTypes,
     [](vtkImageData* i, const std::string& p) { writeNrrd(i, p, false, true); }, kDepth, "NRRD", true, true},
    {"gzip NRRD", "v.nrrd", kAllTypes, [](vtkImageData* i, const std::string& p) { writeNrrd(i, p, true); }, kDepth,
     "NRRD", true, false},
    {"MetaImage", "v.mha", kAllTypes, writeMetaImage, kDepth, "MetaImage", true, true},
    {"MetaImage with a data file", "v.mhd", kAllTypes, writeMetaImage, kDepth, "MetaImage", true, true},
    {"NIfTI", "v.nii", kAllTypes, writeWith<vtkNIFTIImageWriter>, kDepth, "NIfTI", true, true},
    {"gzip NIfTI", "v.nii.gz", kAllTypes, writeWith<vtkNIFTIImageWriter>, kDepth, "NIfTI", true, false},
    {"VTK image data", "v.vti", kAllTypes, writeWith<vtkXMLImageDataWriter>, kDepth, "VTK image data", true, true},
    {"multi-page TIFF", "v.tif", {VoxelType::U8, VoxelType::U16, VoxelType::F32}, writeMultiPageTiff, kDepth, "TIFF",
     false, true},
    {"TIFF slices", "slices", {VoxelType::U8, VoxelType::U16},
     [](vtkImageData* i, const std::string& p) { writeSlices<vtkTIFFWriter>(i, p, "tif"); }, 12, "TIFF slices", false,
     true, true},
    {"PNG slices", "slices", {VoxelType::U8, VoxelType::U16},
     [](vtkImageData* i, const std::string& p) { writeSlices<vtkPNGWriter>(i, p, "png"); }, 12, "PNG slices", false,
     true, true},
};

// The index of the voxel written at (x, y, z) among the voxels read.
std::size_t writtenIndex(const FormatCase& f, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Turns the row round within its layer when the writer stored the bottom row first. For (3, 2,
    // 1) the index is (10 + 2) * 12 + 3 = 147, or with flipped rows (10 + 7) * 12 + 3 = 207.
    return (std::size_t(z) * kHeight + (f.flipsRows ? kHeight - 1 - y : y)) * kWidth + x;
}

// Views the bytes as values of T. The length must be a multiple of T's size, and the vector's
// memory is aligned for any of the voxel types.
template <typename T>
ValueRange rangeOfBytes(const std::vector<unsigned char>& bytes) {
    return rangeOf(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T));
}

}  // namespace

TEST(HostValueWindow, MapsValuesToWClamped) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        ValueWindow window;
        float w;
    } cases[] = {
        {-1000, {-1000, 3000}, 0.0f},   {-2000, {-1000, 3000}, 0.0f}, {1000, {-1000, 3000}, 0.5f},
        {3000, {-1000, 3000}, 1.0f},    {5000, {-1000, 3000}, 1.0f},  {nan, {0, 1}, 0.0f},
        {-inf, {0, 1}, 0.0f},           {inf, {0, 1}, 1.0f},          {0.25, {0, 1}, 0.25f},
        {1.0 / 3.0, {0, 1}, float(1.0 / 3.0)},
        // A flat window is a step at its value: a flat volume is all 0.
        {5, {5, 5}, 0.0f},              {5.5, {5, 5}, 1.0f},          {4, {5, 5}, 0.0f},
        // Integers beyond a float's precision are windowed before rounding.
        {4294967295.0, {4294967294.0, 4294967296.0}, 0.5f},
        // A window wider than the largest double still maps its middle to 0.5.
        {0.0, {-1e308, 1e308}, 0.5f},           {5e307, {-1e308, 1e308}, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Exact equality, not nearness: the format test compares the w stored in a converted
        // volume with mapToW in the same way. The case of 1/3 pins the rounding to the nearest
        // float.
        EXPECT_EQ(mapToW(c.value, c.window), c.w);
    }
}

TEST(HostValueWindow, TheDataRangeIsItsFiniteValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN and an infinity come first, so a range that started from the first element without
    // checking it would fail here.
    const float floats[] = {nan, -inf, 3.5f, -2.0f, inf, 7.0f, nan};
    const ValueRange floatRange = rangeOf(floats, 7);
    EXPECT_EQ(floatRange.low, -2.0);
    EXPECT_EQ(floatRange.high, 7.0);
    const std::int16_t shorts[] = {12, -32768, 32767, 0};
    EXPECT_EQ(rangeOf(shorts, 4).low, -32768.0);
    EXPECT_EQ(rangeOf(shorts, 4).high, 32767.0);
    // Without a finite value the range is empty, and windowOf must still give a usable window: the
    // flat one from 0 to 0.
    const float none[] = {nan, inf, -inf};
    EXPECT_TRUE(rangeOf(none, 3).empty());
    EXPECT_EQ(windowOf(rangeOf(none, 3)).low, 0.0);
    EXPECT_EQ(windowOf(rangeOf(none, 3)).high, 0.0);
}

TEST(HostVolumeFiles, SlicesComeInTheNaturalOrderOfTheirNames) {
    const std::vector<std::string> sorted = {"a.png", "s2.png", "s9.png", "s010.png", "s10.png", "s11.png",
                                             "s100.png", "t1.png"};
    // Compares all 64 ordered pairs, each name with itself included, where the answer must be
    // false: sorting needs a strict order. s010.png and s10.png hold the same number, and the one
    // with the leading zero comes first.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(naturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
}

// Each format and type: what the reader declares, every voxel as written,
// and the w that conversion makes of it.
TEST(HostVolumeFiles, ReadEveryFormatAndTypeVoxelForVoxel) {
    for (const FormatCase& f : kFormats) {
        for (VoxelType type : f.types) {
            SCOPED_TRACE(std::string(f.name) + " " + voxelTypeName(type));
            // A new folder for each case: the TIFF and PNG rows both write to "slices", and a
            // folder that holds both kinds is refused.
            const ScratchFolder scratch;
            const std::string path = scratch / f.file;
            const vtkSmartPointer<vtkImageData> image = imageOf(type, f.depth);
            f.write(image, path);
            // No raw layout is given, so the reader has to tell the format from the path.
            const std::unique_ptr<VolumeReader> reader = openVolume({path, std::nullopt});
            const VolumeDescription& volume = reader->description();
            EXPECT_EQ(volume.format, f.format);
            EXPECT_EQ(volume.type, type);
            // The sizes are asserted, not just expected, because the loops below index the written
            // and the read bytes by them and would run past the end if they were wrong.
            ASSERT_EQ(volume.width, std::uint32_t(kWidth));
            ASSERT_EQ(volume.height, std::uint32_t(kHeight));
            ASSERT_EQ(volume.depth, std::uint32_t(f.depth));
            EXPECT_EQ(volume.spacing, f.fileSpacing ? Vector(0.5f, 1.25f, 2.0f) : Vector(1, 1, 1));
            EXPECT_EQ(volume.readsLayersAlone(), f.streams);
            // Generated afresh from type and index, which gives the same bytes imageOf put into
            // the image.
            const std::vector<unsigned char> written = voxelBytesOf(type, volume.voxels());
            const std::size_t size = voxelBytes(type);
            std::vector<unsigned char> read(volume.voxels() * size);
            reader->readLayers(0, volume.depth, read.data());
            // Mismatches are counted and checked once, so a broken reader gives one failure for
            // the case and not one for each of its thousand or so voxels.
            std::size_t differ = 0;
            for (std::uint32_t z = 0; z < volume.depth; ++z)
                for (std::uint32_t y = 0; y < volume.height; ++y)
                    for (std::uint32_t x = 0; x < volume.width; ++x)
                        differ += std::memcmp(&read[((std::size_t(z) * kHeight + y) * kWidth + x) * size],
                                              &written[writtenIndex(f, x, y, z) * size], size) != 0;
            EXPECT_EQ(differ, 0u);
            // The same reader is read again here and once more for the conversion below, so it
            // must be able to deliver its voxels repeatedly.
            HeldVoxels whole(*reader, true);
            const ValueRange range = rangeOfSource(whole);
            const ValueRange expected =
                withVoxelType(type, [&](auto sample) { return rangeOfBytes<decltype(sample)>(written); });
            EXPECT_EQ(range.low, expected.low);
            EXPECT_EQ(range.high, expected.high);

            // Declared outside the block below because the imported volume is still examined after
            // the block ends.
            HostSession session;
            {
                // Lives only as long as this block, so the conversion and import stay quiet while
                // failures reported further down are still printed.
                const ConsoleCapture quiet;
                const std::string pair = scratch / "v.datavolume.brk";
                HeldVoxels slabs(*reader, false);
                convertSource(slabs, windowOf(range), volume.spacing, pair);
                // The pair is read back from disk, so the check of w below covers what conversion
                // wrote to the files as well as what it computed.
                session.importVolume(pair);
            }
            const DataVolume& data = session.environment().currentDataVolume();
            EXPECT_EQ(data.scale, volume.spacing);
            std::size_t wrong = 0;
            for (std::uint32_t z = 0; z < volume.depth; ++z)
                for (std::uint32_t y = 0; y < volume.height; ++y)
                    for (std::uint32_t x = 0; x < volume.width; ++x) {
                        // The expected value comes from the generator, not from the bytes read
                        // above, so a mistake in reading cannot hide one in conversion.
                        const double v = valueOf(type, writtenIndex(f, x, y, z));
                        wrong += data.brickAt(x, y, z)->cells[brickvis::brickCellIndex(x, y, z)].w != mapToW(v, windowOf(range));
                    }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Each way a reader reaches its voxels (layers alone, the whole file kept,
// any offset from any thread) delivers any run of them into the caller's
// memory, again and in any order: whole layers, runs that begin and end
// inside a layer and cross what a streamed read takes at a time, the last
// voxel. A run outside what the file declares is refused.
TEST(HostVolumeFiles, ReadersDeliverAnyRunOfVoxels) {
    const ScratchFolder scratch;
    const vtkSmartPointer<vtkImageData> image = imageOf(VoxelType::I16, kDepth);
    writeNrrd(image, scratch / "raw.nrrd", false);
    writeNrrd(image, scratch / "gzip.nrrd", true);
    const std::vector<unsigned char> written = voxelBytesOf(VoxelType::I16, std::size_t(kWidth) * kHeight * kDepth);
    writeFile(scratch / "v.raw", std::string(written.begin(), written.end()));
    RawLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.depth = kDepth;
    layout.type = VoxelType::I16;
    const struct {
        VolumeRequest request;
        VoxelAccess access;
    } cases[] = {
        {{scratch / "raw.nrrd", std::nullopt}, VoxelAccess::Concurrent},
        {{scratch / "gzip.nrrd", std::nullopt}, VoxelAccess::Whole},
        {{scratch / "v.raw", layout}, VoxelAccess::Concurrent},
    };
    // A layer is 120 voxels and the whole file 1080.
    const std::uint64_t layer = std::uint64_t(kWidth) * kHeight, all = layer * kDepth;
    // In voxels: everything; layers 3 and 4; the last layer; 60 to 1019, which starts and ends in
    // the middle of a layer; 17 voxels inside layer 7; the last voxel; and the first two layers.
    // That final run makes a reader that has reached the end go back to the start.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = {
        {0, all}, {3 * layer, 2 * layer}, {8 * layer, layer}, {layer / 2, 8 * layer}, {7 * layer + 5, 17}, {all - 1, 1},
        {0, 2 * layer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.path);
        // One reader serves all the runs of a case, so what it keeps between reads must not depend
        // on their order.
        const std::unique_ptr<VolumeReader> reader = openVolume(c.request);
        EXPECT_EQ(reader->description().access, c.access);
        for (const auto& [first, count] : runs) {
            SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(count));
            // Two bytes to a voxel, as all three files hold I16; the offset into the written bytes
            // is doubled for the same reason.
            std::vector<unsigned char> voxels(count * 2);
            reader->read({first, count}, voxels.data());
            EXPECT_EQ(std::memcmp(voxels.data(), &written[first * 2], count * 2), 0);
        }
        unsigned char voxel[2];
        // Voxel 1080 is one past the last, the smallest step outside the file.
        EXPECT_THROW(reader->read({all, 1}, voxel), std::out_of_range);
        // A 1 in the third or in the fourth field is refused as well, although voxel 0 itself
        // exists.
        EXPECT_THROW(reader->read({0, 1, 1, 0}, voxel), std::out_of_range);
        EXPECT_THROW(reader->read({0, 1, 0, 1}, voxel), std::out_of_range);
    }
}

// What readers know of a file's scaling and orientation is told as the
// file says it; the identity where a file says nothing of them.
TEST(HostVolumeFiles, TellTheFilesScalingAndOrientation) {
    const ScratchFolder scratch;
    const vtkSmartPointer<vtkImageData> plain = imageOf(VoxelType::I16, kDepth);
    writeWith<vtkNIFTIImageWriter>(plain, scratch / "plain.nii");
    writeWith<vtkXMLImageDataWriter>(plain, scratch / "plain.vti");
    vtkNew<vtkNIFTIImageWriter> scaled;
    scaled->SetInputData(plain);
    scaled->SetFileName((scratch / "scaled.nii").c_str());
    // The writer records slope and intercept in the header, so a stored value s stands for 0.5 * s
    // - 100. The reader is to report the pair.
    scaled->SetRescaleSlope(0.5);
    scaled->SetRescaleIntercept(-100);
    scaled->Write();
    // Axes turned a quarter about z: x runs along y, y against x.
    const vtkSmartPointer<vtkImageData> turned = imageOf(VoxelType::I16, kDepth);
    // The nine numbers are given row by row, and the columns are the directions of the axes: x
    // runs along (0, 1, 0) and y along (-1, 0, 0).
    turned->SetDirectionMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1);
    writeWith<vtkXMLImageDataWriter>(turned, scratch / "turned.vti");
    // Starts as the identity. Each entry of axes is the direction of one axis, so the columns of
    // the matrix above appear here as rows; z stays as it was.
    Orientation quarter;
    quarter.axes[0][0] = quarter.axes[1][1] = 0;
    quarter.axes[0][1] = 1;
    quarter.axes[1][0] = -1;
    const struct {
        const char* file;
        ValueScaling scaling;
        Orientation orientation;
    } cases[] = {
        {"plain.nii", {}, {}},
        {"scaled.nii", {0.5, -100}, {}},
        {"plain.vti", {}, {}},
        {"turned.vti", {}, quarter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<VolumeReader> reader = openVolume({scratch / c.file, std::nullopt});
        EXPECT_EQ(reader->description().scaling, c.scaling);
        EXPECT_EQ(reader->description().orientation, c.orientation);
    }
}

// A raw file of two voxels and the values they must be read as. A double holds the values of every
// voxel type here exactly, so one pair of fields serves all rows.
struct RawCase {
    const char* type;
    bool bigEndian;
    std::uint64_t offset;
    std::vector<unsigned char> bytes;  // after the offset: two voxels
    double first, second;
};

// A raw file says nothing about itself, so type, offset and byte order come from the layout alone.
// Several rows put the voxels at an offset that is no multiple of their size, such as u16 at 1 and
// f32 at 2, so reading must not count on alignment.
TEST(HostVolumeFiles, RawFilesWithOffsetAndByteOrder) {
    const ScratchFolder scratch;
    const RawCase cases[] = {
        {"u8", false, 0, {0, 255}, 0, 255},
        {"i8", false, 3, {0x80, 0x7f}, -128, 127},
        {"u16", false, 0, {0xff, 0x7f, 0xff, 0xff}, 32767, 65535},
        {"u16", true, 1, {0x7f, 0xff, 0xff, 0xff}, 32767, 65535},
        {"i16", true, 0, {0x80, 0x00, 0xff, 0xfe}, -32768, -2},
        {"u32", true, 0, {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x01, 0x00}, 4294967295.0, 256},
        {"i32", false, 0, {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff}, -2147483648.0, -1},
        {"f32", false, 0, {0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x20, 0xc1}, 1.5, -10},
        {"f32", true, 2, {0x3f, 0xc0, 0x00, 0x00, 0xc1, 0x20, 0x00, 0x00}, 1.5, -10},
        {"f64", true, 0, {0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0xc0, 0x24, 0, 0, 0, 0, 0, 0}, 1.5, -10},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.bigEndian ? " big" : " little") + " offset " + std::to_string(c.offset));
        // The bytes skipped are not zero, so a reader that ignored the offset would return wrong
        // values instead of plausible ones.
        std::string bytes(c.offset, 'h');
        bytes.append(c.bytes.begin(), c.bytes.end());
        writeFile(scratch / "v.raw", bytes);
        RawLayout layout;
        layout.width = 2;
        // With a height and depth of 1 the only layer is the whole file, so reading layer 0 gives
        // both voxels.
        layout.height = layout.depth = 1;
        layout.type = parseVoxelType(c.type);
        layout.offset = c.offset;
        layout.bigEndian = c.bigEndian;
        const std::unique_ptr<VolumeReader> reader = openVolume({scratch / "v.raw", layout});
        withVoxelType(layout.type, [&](auto sample) {
            decltype(sample) voxels[2];
            reader->readLayers(0, 1, voxels);
            EXPECT_EQ(double(voxels[0]), c.first);
            EXPECT_EQ(double(voxels[1]), c.second);
        });
        HeldVoxels slabs(*reader, false);
        const ValueRange range = rangeOfSource(slabs);
        // Sorted here because in some rows, such as 1.5 and -10, the second voxel is the smaller.
        EXPECT_EQ(range.low, std::min(c.first, c.second));
        EXPECT_EQ(range.high, std::max(c.first, c.second));
    }
}

// Every bad input ends convert and info with one line of ours, exit 1, no
// output files, and nothing of the library's on the console.
TEST(HostVolumeFiles, BadFilesAreRefusedWithOneLine) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    // Three values to each voxel; convert is run without --channel and must ask for one.
    writeMetaImage(imageOf(VoxelType::U8, kDepth, 3), scratch / "vector.mha");
    writeMetaImage(imageOf(VoxelType::U16, 1), scratch / "flat.mha");
    writeWith<vtkPNGWriter>(imageOf(VoxelType::U8, 1), scratch / "picture.png");
    writeWith<vtkXMLImageDataWriter>(imageOf(VoxelType::F64, kDepth, 2), scratch / "vector.vti");
    writeMultiPageTiff(imageOf(VoxelType::U8, 1), scratch / "page.tif");
    writeFile(folder / "empty.nrrd", "");
    writeFile(folder / "unknown.dat", "data");
    fs::create_directories(folder / "no-slices");
    writeFile(folder / "no-slices" / "notes.txt", "none");
    // Both writers fill the same folder, which leaves two kinds of slices side by side.
    writeSlices<vtkPNGWriter>(imageOf(VoxelType::U8, 2), scratch / "mixed", "png");
    writeSlices<vtkTIFFWriter>(imageOf(VoxelType::U8, 2), scratch / "mixed", "tif");
    writeSlices<vtkPNGWriter>(imageOf(VoxelType::U8, 1), scratch / "one-slice", "png");
    // Slices of another size or type than the first: the reader would read past them.
    writeSlices<vtkPNGWriter>(imageOf(VoxelType::U8, 3), scratch / "sizes", "png");
    // Replaces the second of three good slices with one 8 pixels wide, so the mismatch only shows
    // after the first slice has been accepted.
    writeWith<vtkPNGWriter>(imageOf(VoxelType::U8, 1, 1, 8), scratch / "sizes/slice1.png");
    writeSlices<vtkTIFFWriter>(imageOf(VoxelType::U8, 3), scratch / "types", "tif");
    // Here the size agrees and only the voxel type differs, in the last slice.
    writeWith<vtkTIFFWriter>(imageOf(VoxelType::U16, 1), scratch / "types/slice2.tif");
    writeSlices<vtkTIFFWriter>(imageOf(VoxelType::U8, 2), scratch / "pages", "tif");
    writeMultiPageTiff(imageOf(VoxelType::U8, 2), scratch / "pages/slice1.tif");
    // No empty line ends the header, so the compressed bytes fall on its sixth line, the one the
    // message names. The length 8 is given because the bytes contain zeros, at which a plain
    // string literal would be cut off.
    writeFile(folder / "endless.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 12 10 9\nencoding: gzip\n" +
                                           std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
    // The sizes stand on the line of the dimension, so the header has no sizes field. The voxels
    // are all there, which leaves the header as the only thing wrong.
    writeFile(folder / "no-sizes.nrrd", "NRRD0004\ntype: uchar\ndimension: 3 sizes: 12 10 9\nencoding: raw\n\n" +
                                            std::string(12 * 10 * 9, '\0'));
    writeWith<vtkNIFTIImageWriter>(imageOf(VoxelType::I16, kDepth), scratch / "bad-type.nii");
    std::string nifti = readFile(folder / "bad-type.nii");
    // The data type is a 16-bit number whose low byte, 4 for I16, stays: 0xcf04 read as signed is
    // -12540. The field for the bits per voxel is untouched, so the message still says 16.
    nifti[71] = char(0xcf);  // the high byte of the data type
    writeFile(folder / "bad-type.nii", nifti);
    // int64 is a valid NRRD type with all its voxels present, so it is refused as unsupported and
    // not as damaged, unlike the unknown name in the next file.
    writeFile(folder / "long.nrrd", "NRRD0004\ntype: int64\ndimension: 3\nsizes: 12 10 9\nencoding: raw\n\n" +
                                        std::string(12 * 10 * 9 * 8, '\0'));
    writeFile(folder / "unknown-type.nrrd", "NRRD0004\ntype: long\ndimension: 3\nsizes: 12 10 9\nencoding: raw\n\n");
    struct Case {
        std::string file;
        // Everything expected on the error stream, final newline included. It is compared whole,
        // so a further line from a library would fail the test.
        std::string line;
        bool alsoInfo = true;  // info takes a name it does not know for a brick file
        int status = 1;        // a name that tells no format is a usage error
    } cases[] = {
        {"vector.mha", "brickvis: vector.mha holds 3 channels (0 to 2) of 12x10x9 u8 voxels: choose one with "
                       "--channel C\n", false},
        {"vector.vti", "brickvis: vector.vti holds 2 values per voxel (a vector or multi-channel image); brickvis "
                       "converts one value per voxel\n"},
        {"flat.mha", "brickvis: flat.mha is a 2D image of 12 x 10 pixels, not a volume: give a folder of slices or a "
                     "volume file\n"},
        {"page.tif", "brickvis: page.tif is a 2D image of 12 x 10 pixels, not a volume: give a folder of slices or a "
                     "volume file\n"},
        {"one-slice", "brickvis: one-slice is a 2D image of 12 x 10 pixels, not a volume: give a folder of slices or "
                      "a volume file\n"},
        {"picture.png", "brickvis: picture.png is a 2D image, not a volume: give a folder of PNG slices\n"},
        {"missing.nii", "brickvis: cannot read missing.nii: No such file or directory\n"},
        {"unknown.dat", "brickvis: cannot tell the format of unknown.dat from its name: expected .nrrd, .nhdr, .mha, "
                        ".mhd, .nii, .nii.gz, .tif, .tiff, .vti, .dcm, a folder of slices, or a raw file with --size and "
                        "--type\n",
         false, 2},
        {"no-slices", "brickvis: no-slices holds no TIFF, PNG or DICOM slices\n"},
        {"sizes", "brickvis: slice sizes/slice1.png is 8 x 10 pixels of u8, unlike the first slice "
                  "sizes/slice0.png (12 x 10 pixels of u8)\n"},
        {"types", "brickvis: slice types/slice2.tif is 12 x 10 pixels of u16, unlike the first slice "
                  "types/slice0.tif (12 x 10 pixels of u8)\n"},
        {"pages", "brickvis: slice pages/slice1.tif holds more than one image: a folder of slices holds 2D images\n"},
        {"mixed", "brickvis: mixed holds both TIFF and PNG files: a folder of slices holds one kind\n"},
        {"empty.nrrd", "brickvis: cannot read empty.nrrd: its NRRD header is damaged (it does not begin with NRRD0001 to NRRD0005)\n"},
        {"long.nrrd", "brickvis: long.nrrd holds voxels of type int64; brickvis converts u8, i8, u16, i16, u32, "
                      "i32, f32 and f64\n"},
        {"unknown-type.nrrd", "brickvis: cannot read unknown-type.nrrd: its NRRD header is damaged (unknown type long)\n"},
        // Headers the readers would loop on or read beyond.
        {"endless.nrrd", "brickvis: cannot read endless.nrrd: its NRRD header is damaged (bytes that are no text in "
                         "line 6)\n"},
        {"no-sizes.nrrd", "brickvis: cannot read no-sizes.nrrd: its NRRD header is damaged (dimension 3 sizes: 12 10 "
                          "9)\n"},
        {"bad-type.nii", "brickvis: cannot read bad-type.nii: its NIfTI header is damaged (data type -12540 of 16 "
                         "bits)\n"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"convert", "info"}) {
            if (!c.alsoInfo && std::string(command) == "info") continue;
            SCOPED_TRACE(std::string(command) + " " + c.file);
            std::vector<std::string> args = {command, c.file};
            // convert needs the name of an output, while info takes just the input.
            if (std::string(command) == "convert") args.push_back("out.datavolume.brk");
            // Run inside the folder with relative names, so the messages do not contain the path
            // of the scratch folder.
            const ProgramRun run = runBrickvis(args, folder);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.err, c.line);
            EXPECT_EQ(run.out, "");
            // All cases share this folder and this name, so a file wrongly left by one case makes
            // the later ones fail too; look at the first failure.
            EXPECT_FALSE(fs::exists(folder / "out.datavolume.brk"));
        }
    }
}

// A file cut short or overwritten with noise, in every format: refused with
// one line, never a crash, whatever the reader makes of it.
TEST(HostVolumeFiles, DamagedFilesNeverCrashTheReader) {
    // The seed is fixed, so each run makes the same noise. The generator is shared by all cases,
    // so adding or moving a format changes the bytes the later ones get.
    std::mt19937 random(7);
    for (const FormatCase& f : kFormats) {
        // These rows write a folder, while the damage below is done to a single file.
        if (std::string(f.file) == "slices") continue;
        for (const char* damage : {"truncated", "garbage", "garbage after the header"}) {
            SCOPED_TRACE(std::string(f.name) + ", " + damage);
            const ScratchFolder scratch;
            const std::string path = scratch / f.file;
            f.write(imageOf(VoxelType::I16, kDepth), path);
            // A .mhd or .nhdr header keeps its voxels in a .raw file beside it: that is what gets damaged.
            const fs::path target = fs::exists(scratch / "v.raw") ? fs::path(scratch / "v.raw") : fs::path(path);
            std::string bytes = readFile(target);
            if (std::string(damage) == "truncated") {
                bytes.resize(bytes.size() / 2);
            } else {
                // Starting at byte 400 is meant to leave a header intact; a shorter file is left
                // as it is. In a data file that holds voxels alone it is voxel 200, at two bytes
                // each.
                const std::size_t from = std::string(damage) == "garbage" ? 0 : std::min<std::size_t>(bytes.size(), 400);
                for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = char(random());
            }
            writeFile(target, bytes);
            const ProgramRun run = runBrickvis({"convert", f.file, "out.datavolume.brk"}, scratch.path());
            // Noise in the voxels of an uncompressed file is a valid volume.
            const bool voxelsOnly = std::string(damage) == "garbage after the header" ||
                                    (std::string(damage) == "garbage" && target != fs::path(path));
            // Success is accepted only where noise may have hit nothing but voxels. A truncated
            // file must fail in every format, and where a noisy one is refused the checks below
            // still apply.
            if (run.status == 0 && voxelsOnly) continue;
            // Exactly 1, not merely nonzero, so a usage error with status 2 does not pass for a
            // refusal.
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err.rfind("brickvis: ", 0), 0u) << run.err;
            // One newline in all: the message is a single line, with nothing printed by a library
            // before or after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(fs::exists(scratch / "out.datavolume.brk"));
        }
    }
}
