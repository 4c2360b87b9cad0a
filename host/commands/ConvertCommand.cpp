/*
 * Implements the convert command: parses its options, checks them and the output name, then takes
 * one of two paths chosen by OUT's ending. A .zarr name goes to the store writer, either from an
 * imported brick pair or straight from a file reader. A data volume name opens a reader, decides
 * whether to hold all voxels or read them in slabs, settles the value window and writes the brick
 * file with its header. Option and name checks come before the input is opened, so a mistyped
 * command fails before voxels are read. The registration at the end makes the command known during
 * static initialisation.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "brickfile/PairNames.h"
#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/StoreOutputOptions.h"
#include "cli/VolumeInput.h"
#include "filesafety/FileNames.h"
#include "hosting/HostSession.h"
#include "hosting/InputFile.h"
#include "volume/MemoryBudget.h"
#include "voxels/StageMeter.h"
#include "voxels/Parallel.h"
#include "voxels/StoreExport.h"
#include "voxels/VolumeConversion.h"
#include "voxels/VolumeFormats.h"

namespace {

// The usage, with the formats of the format table between its two parts.
const char kUsageBeforeFormats[] =
    "usage: brickvis convert IN [OPTIONS] OUT.datavolume.brk\n"
    "       brickvis convert IN [OPTIONS] OUT.ome.zarr\n"
    "\n"
    "Turns a volume into a data volume: each cell holds the value in w and the\n"
    "unit gradient of w (central differences) in x, y, z. Or writes it as an\n"
    "OME-Zarr store (see below). IN is one of\n"
    "\n";
const char kUsageAfterFormats[] =
    "\n"
    "Voxels of type u8, i8, u16, i16, u32, i32, f32 or f64 are read; x, y and z\n"
    "are the file's stored column, row and slice (the first stored row is y = 0),\n"
    "and a left-handed grid has its z axis turned round. A file's scaling of its\n"
    "values (NIfTI scl_slope and scl_inter, DICOM rescale) is applied first: the\n"
    "values are then f32 (f64 where f32 cannot hold them exactly). A file of\n"
    "several time points or channels needs --frame and --channel. Values map to\n"
    "w = (v - LOW) / (HIGH - LOW), clamped to 0..1; the window LOW..HIGH is the\n"
    "data's own finite range unless --range gives it (a volume of one value is all\n"
    "0; NaN gives 0). The file's voxel spacing becomes the volume's scale (TIFF\n"
    "and PNG slices: 1,1,1, or an ImageJ file's own). The volume is written 8 layers\n"
    "at a time, as the data volume exporter writes it, to OUT.datavolume.brk and its\n"
    "header OUT.datavolume.xml; bricks without any non-empty cell are not stored.\n"
    "An OUT whose brick file or header is IN (the same file, by any name) is refused.\n"
    "The file is read 8 layers at a time too when --range is given or the volume\n"
    "does not fit in memory at once, otherwise whole first; compressed and\n"
    "text-encoded NRRD, MetaImage and NIfTI files are always read whole.\n"
    "\n"
    "  --size WxHxD      raw: voxel counts along x, y and z\n"
    "  --type T          raw: voxel type u8, i8, u16, i16, u32, i32, f32 or f64\n"
    "  --offset N        raw: bytes before the first voxel (default 0)\n"
    "  --endian E        raw: byte order little (default) or big\n"
    "  --frame T         the time point to convert, from 0 (files of several)\n"
    "  --channel C       the channel to convert, from 0 (files of several)\n"
    "  --series UID      the DICOM series to convert (folders of several)\n"
    "  --range LOW:HIGH  the values that map to w 0 and 1 (default: the data's)\n"
    "  --scale X,Y,Z     voxel spacing, each above 0 (default: the file's, or 1,1,1)\n"
    "  --stream          read 8 layers at a time even when the volume fits in memory\n"
    "                    (not compressed or text-encoded files; the data's range\n"
    "                    reads them twice)\n"
    "  --level N         a store: the level to read (default 0, the finest)\n"
    "  --threads N       threads to work on (default: every core; under mpirun, the\n"
    "                    cores shared among the processes on each machine)\n"
    "\n"
    "A store's channel window (omero) is the default window; 16-bit floats are read\n"
    "as f32, 64-bit integers as f64.\n"
    "\n"
    "OUT.ome.zarr: the voxels are written in their own type (a data volume pair IN:\n"
    "its w, as f32), level 0 and levels halving each axis by averaging until the\n"
    "coarsest fits in one chunk, slab by slab on every core; the spacing becomes\n"
    "the levels' scale, with its unit where the file names one (NRRD units, NIfTI\n"
    "xyzt_units, DICOM's millimetres, a store's axes), and the window (--range, else the file's own, else the\n"
    "data's range; 0..1 for a pair's w) the channel window. A store already at\n"
    "OUT is replaced all or nothing; a regular file or a folder holding no store\n"
    "is refused.\n"
    "\n"
    "  --chunks X,Y,Z    voxels per chunk (default 64,64,64; at most the volume)\n"
    "  --compression C   none, blosc-lz4, blosc-zstd (default; both with byte\n"
    "                    shuffle), zstd or gzip\n"
    "  --ome-zarr V      0.4 (default: Zarr v2) or 0.5 (Zarr v3, with shards)\n"
    "  --shards X,Y,Z    0.5: chunks per shard (default 4,4,4)\n"
    "\n"
    "Under mpirun (brickvis built with MPI), each process reads and writes its own\n"
    "slabs of z of a store output, into a folder every process reaches; the store\n"
    "is the one a single process writes, byte for byte.\n";

// Gives no value unless the whole text is one finite number: "1.5" gives 1.5, while "1.5x", "nan",
// "inf" and "1e999" give none.
std::optional<double> parseFiniteNumber(const std::string& text) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look bad.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The empty text needs its own test: strtod then leaves end at the start, which is also the
    // terminator, and the result would pass as 0.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Voxel spacing: a 0 would draw the volume flat, a negative one mirrored.
Vector parseScale(const std::string& text) {
    const Vector scale = parseVector("--scale", text);
    // Written as the negation of "all above 0" so that a NaN, for which each comparison is false,
    // is refused too.
    if (!(scale.x > 0 && scale.y > 0 && scale.z > 0))
        throw std::invalid_argument("bad --scale '" + text + "': expected 3 numbers above 0 separated by commas");
    return scale;
}

// A thread count from 1 to 1024.
unsigned parseThreads(const std::string& text) {
    const std::optional<std::uint64_t> threads = parseWhole(text);
    // The bounds are tested on the 64-bit value, before the narrowing below, so a huge number
    // cannot wrap round into the accepted range.
    if (!threads || *threads < 1 || *threads > 1024)
        throw std::invalid_argument("bad --threads '" + text + "': expected a whole number from 1 to 1024");
    return unsigned(*threads);
}

// Every core, or under mpirun the cores divided among the processes it
// started on this machine, so that processes times threads is the cores.
unsigned defaultThreads() {
    // hardware_concurrency may return 0 when the count is unknown; that becomes one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Open MPI's launcher sets this variable to the number of processes on this machine. When it
    // is unset, zero or not a whole number, this process takes every core.
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    const std::optional<std::uint64_t> processes = local ? parseWhole(local) : std::nullopt;
    if (!processes || *processes < 1) return cores;
    // Integer division rounds down, so 16 cores with 3 processes give 5 threads each. With 4 cores
    // and 8 processes it gives 0, which is raised to 1.
    return unsigned(std::max<std::uint64_t>(1, cores / *processes));
}

// Reads "-100:300" as the window from -100 to 300. A bound may be a fraction, whatever the voxel
// type.
ValueWindow parseRange(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    // The part count is tested first so that "5", which has no second part, is refused rather than
    // indexed past its end. "1:2:3" fails the same way.
    const std::optional<double> low = parts.size() == 2 ? parseFiniteNumber(parts[0]) : std::nullopt;
    const std::optional<double> high = parts.size() == 2 ? parseFiniteNumber(parts[1]) : std::nullopt;
    // Equal bounds are refused as well, because the mapping divides by HIGH - LOW.
    if (!low || !high || !(*low < *high))
        throw std::invalid_argument("bad --range '" + text + "': expected LOW:HIGH, two numbers with LOW below HIGH");
    return {*low, *high};
}

// Whether to read the file slab by slab, refusing what fits neither way:
// by slabs when asked, when the window is given (the voxels are then read
// once either way, and each slab is read as it is converted rather than all
// of them before) or when only a slab at a time fits; whole otherwise, so
// that finding the data's range does not read the file twice.
bool chooseStreaming(const VolumeReader& reader, const std::string& file, bool asked, bool windowGiven) {
    const VolumeDescription& volume = reader.description();
    const std::string what = "converting " + volume.voxelsText();
    // The two estimates are for holding all voxels at once (true) and for holding a slab at a time
    // (false).
    const std::uint64_t whole = convertingBytes(volume, true), streamed = convertingBytes(volume, false);
    // This comes before the memory checks, so --stream on such a format is refused even when the
    // volume would fit.
    if (asked && !volume.readsLayersAlone())
        throw std::runtime_error("cannot stream " + file + ": " + volume.format +
                                 " files are read whole; convert it without --stream");
    // A known window alone is no reason to refuse a format that must be read whole; such a file
    // goes on to the whole-volume checks below. With a window and a format read by layers,
    // streaming is chosen even for a small volume.
    if (asked || (windowGiven && volume.readsLayersAlone())) {
        brickvis::requireMemory(streamed, asked ? what + " in slabs" : what);
        return true;
    }
    // Reached with no --stream, and with either no known window or a format read whole.
    if (fitsInMemory(whole)) return false;
    if (!volume.readsLayersAlone()) {
        try {
            brickvis::requireMemory(whole, what);
        } catch (const brickvis::OutOfMemory& e) {
            // Rethrown with the reason added, so the user learns why reading in slabs does not
            // help with this format.
            throw brickvis::OutOfMemory(e.what() + ("; " + volume.format + " files are read whole, not in slabs"));
        }
    }
    // The smaller estimate is used, so the volume is refused only when neither way of reading it
    // fits.
    brickvis::requireMemory(std::min(whole, streamed), what);
    answers() << "streaming: " << volume.voxelsText() << " do not fit in memory at once; converting them 8 layers "
              << "at a time" << std::endl;
    return true;
}

// "window: LOW .. HIGH (why)", the numbers as the voxel type writes them.
void sayWindow(const ValueWindow& window, VoxelType type, const char* why) {
    answers() << "window: " << formatVoxelValue(window.low, type) << " .. " << formatVoxelValue(window.high, type)
              << " (" << why << ")" << std::endl;
}

// The window given, or the file's own, or the data's range; says which.
ValueWindow chooseWindow(HeldVoxels& voxels, const std::optional<ValueWindow>& given) {
    // The order is the rule: --range wins over the window in the file, and the voxels are searched
    // only when both are absent.
    if (given) {
        // Printed as F64 because the bounds are doubles: a bound of 0.5 is no value of a u8
        // volume. The data's own range below is printed in the voxel type instead.
        sayWindow(*given, VoxelType::F64, "--range");
        return *given;
    }
    if (const std::optional<ValueWindow>& own = voxels.description().window) {
        sayWindow(*own, VoxelType::F64, "the file's channel window");
        return *own;
    }
    // This goes through the voxels, so when they are not held in memory it costs an extra pass
    // over the file.
    const ValueRange range = rangeOfSource(voxels);
    const ValueWindow window = windowOf(range);
    // A range is empty when no voxel is finite, for example when all are NaN; windowOf still
    // supplies a window, and the message says why.
    sayWindow(window, voxels.description().type, range.empty() ? "the data has no finite value" : "the data's range");
    return window;
}

// Writes IN as the store OUT: a pair's w as f32, any other input's voxels
// in their own type.
int convertToStore(const std::vector<std::string>& files, const VolumeInput& input, const std::optional<Vector>& scale,
                   const std::optional<ValueWindow>& range, const StoreOutputOptions& options) {
    StoreExport out;
    out.options = options.writerOptions();
    out.window = range;
    // The raw options take precedence over the name: a file described by --size and --type is read
    // as raw even if it is called something.datavolume.brk.
    if (!input.isRaw() && brickfile::DataPair::matches(files[0])) {
        HostSession session;
        session.importVolume(files[0]);
        // The reference points into the session's environment, so the session has to live until
        // writeStore returns.
        const DataVolume& volume = session.environment().currentDataVolume();
        out.spacing = scale.value_or(volume.scale);
        // The w of a pair is already mapped to 0..1, so that is its window unless --range gives
        // another.
        if (!out.window) out.window = ValueWindow{0.0, 1.0};
        writeStore(volume, out, files[1]);
    } else {
        const std::unique_ptr<VolumeReader> reader = input.open(files[0]);
        const VolumeDescription& volume = reader->description();
        // Only formats read whole need room for all voxels, so only they are checked here. A
        // 512x512x100 volume of u16 needs 52,428,800 bytes.
        if (!volume.readsLayersAlone())
            brickvis::requireMemory(brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type)),
                                    "reading " + volume.voxelsText() + " (" + volume.format + " files are read whole)");
        out.spacing = scale.value_or(volume.spacing);
        // A spacing given instead of the file's is in no unit the file names.
        if (!scale) out.spacingUnit = volume.spacingUnit;
        out.orientation = volume.orientation;
        // May stay unset when neither --range nor the file gives a window; unlike in the pair
        // branch, no default is filled in here.
        if (!out.window) out.window = reader->description().window;
        // When writeStore returns false the command still ends with 0 but does not print the
        // "wrote" line.
        if (!writeStore(*reader, out, files[1])) return 0;
    }
    answers() << "wrote " << files[1] << "\n";
    return 0;
}

// Tests for .zarr alone, in any case, so both out.zarr and OUT.OME.ZARR select the store path.
bool isStoreOutput(const std::string& file) { return filesafety::hasSuffixIgnoringCase(file, ".zarr"); }

// Parses all arguments before acting on them, so options and files may come in any order. When an
// option without a list is repeated, the last one counts.
int runConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    VolumeInput input;
    StoreOutputOptions storeOptions;
    std::optional<Vector> scale;
    std::optional<ValueWindow> range;
    bool stream = false;
    unsigned threads = defaultThreads();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Both takeOption calls get i by reference so that they can step over an option's value.
        // The storeOptions call runs only when the input has not taken the argument.
        if (input.takeOption(args, i) || storeOptions.takeOption(args, i)) continue;
        if (args[i] == "--scale") {
            scale = parseScale(optionValue(args, i));
        } else if (args[i] == "--range") {
            range = parseRange(optionValue(args, i));
        } else if (args[i] == "--stream") {
            stream = true;
        } else if (args[i] == "--threads") {
            threads = parseThreads(optionValue(args, i));
        } else if (args[i].rfind("-", 0) == 0) {
            // Tested after the known options, so what still begins with "-" here is refused and
            // cannot be taken for a file name.
            throw std::invalid_argument("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    // Has to come before the first use of files[0] and files[1] below.
    requireFiles("convert", files, {"IN", "OUT.datavolume.brk"});
    if (!input.isComplete()) missingArgument("convert", "both --size and --type for a raw file");
    // Called only for its check: a misspelt type fails here, before the input is opened.
    // VolumeInput::open parses the type again for its own use.
    if (input.isRaw()) parseVoxelType(input.type);
    // Set before the branch below, so the count holds for store and brick output alike.
    chooseParallelThreads(threads);
    if (isStoreOutput(files[1])) return convertToStore(files, input, scale, range, storeOptions);
    if (storeOptions.given())
        throw std::invalid_argument("--chunks, --shards, --compression and --ome-zarr are for a store: OUT.ome.zarr");
    requireOutputEnding("convert", files[1], brickfile::DataPair::kSuffix, "data volumes");
    // Both output names are compared, since writing the header over IN would destroy it as surely
    // as writing the brick file. This must precede any writing.
    refuseOutputsThatAreInputs({files[0]}, {files[1], brickfile::headerFileName(files[1])});
    const std::unique_ptr<VolumeReader> reader = input.open(files[0]);
    requireOneVolume(*reader, files[0]);
    // Only a missing --scale makes a spacing problem fatal, because a given scale replaces the
    // file's spacing altogether.
    if (!scale && !reader->description().spacingProblem.empty())
        throw std::runtime_error("cannot convert " + files[0] + ": " + reader->description().spacingProblem +
                                 "; give --scale");
    // A window stored in the file counts as given, as chooseWindow will use it without searching
    // the voxels for their range.
    const bool streaming =
        chooseStreaming(*reader, files[0], stream, range.has_value() || reader->description().window.has_value());
    HeldVoxels voxels(*reader, !streaming);
    if (!streaming) {
        // Read once here, on a progress line of its own; the window and
        // the bricks are made of what is held then.
        const StageMeter progress("reading", 1);
        voxels.readWhole();
    }
    // Must follow readWhole: when the voxels are held, the range is then found in memory and the
    // file is read just once.
    const ValueWindow window = chooseWindow(voxels, range);
    const Vector spacing = scale.value_or(reader->description().spacing);
    convertSource(voxels, window, spacing, files[1]);
    answers() << "wrote " << files[1] << " and " << brickfile::headerFileName(files[1]) << "\n";
    return 0;
}

// Built on the first call and kept for the rest of the run, so the pointer that the registration
// below takes from it stays valid.
const std::string& usage() {
    static const std::string text = kUsageBeforeFormats + volumeFormatsUsage() + kUsageAfterFormats;
    return text;
}

const CommandRegistration registration({"convert", "turn a volume file into a data volume brick file pair",
                                        usage().c_str(), runConvert, true});

}  // namespace
