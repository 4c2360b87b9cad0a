/*
 * Carries out `info`, which prints a text description of one file or of one voxel in it. runInfo
 * reads the arguments and picks a path: a raw file goes to the volume readers, a store without
 * --at is described from its metadata, and otherwise a HostSession is asked for an importer, with
 * the volume readers standing in when none accepts a known volume name. A brick file pair is
 * imported into the session first, and the printing functions then take its volume from the
 * session's environment. Usage errors are thrown as std::invalid_argument, and results go to
 * answers().
 */
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/VolumeInput.h"
#include "filesafety/Descriptor.h"
#include "filesafety/Folder.h"
#include "filesafety/Replacement.h"
#include "hosting/HostSession.h"
#include "hosting/InputFile.h"
#include "scene/VoxelSpacing.h"
#include "volume/MemoryBudget.h"
#include "voxels/CellAt.h"
#include "voxels/SettledStore.h"
#include "voxels/VolumeConversion.h"
#include "xml/XmlReader.h"

namespace {

using VoxelAt = std::array<std::uint32_t, 3>;

// The line layouts promised here are produced by the print and describe functions below, so a
// change to a label or an order there has to be made here too.
const char kUsage[] =
    "usage: brickvis info FILE [--size WxHxD --type T [--offset N] [--endian E]] [--at X,Y,Z]\n"
    "\n"
    "A brick file pair FILE is imported through the importer plug-in that accepts\n"
    "it; then the values of its header and, from the imported volume, the occupied\n"
    "box in voxel coordinates and the smallest and largest value are printed:\n"
    "\n"
    "  Header: <header file>\n"
    "  Size: <width> x <height> x <depth>\n"
    "  Scale: <x> <y> <z>\n"
    "  Blocks: <records>\n"
    "  Occupied box: (<x>,<y>,<z>) - (<x>,<y>,<z>)   or   Occupied box: empty\n"
    "  Smallest w: <w>         (a selection pair: Smallest value: <value>)\n"
    "  Largest w: <w>          (a selection pair: Largest value: <value>)\n"
    "\n"
    "Any other FILE is described as a volume file before conversion (see\n"
    "'brickvis convert --help' for the formats; a raw file with --size and --type,\n"
    "as convert takes them):\n"
    "\n"
    "  File: <file>\n"
    "  Format: <format>\n"
    "  Size: <width> x <height> x <depth>\n"
    "  Time points: <count>     (files of more than one)\n"
    "  Channels: <count>        (files of more than one)\n"
    "  Voxel type: <type>       (scaled values: <type> (<stored type> in the file,\n"
    "                           scaled: <slope> * v + <intercept>))\n"
    "  Spacing: <x> <y> <z> [<unit>]   (the unit where the file names one:\n"
    "                           mm, \u00b5m, ...; or: none usable (<why>))\n"
    "  Orientation: <code>      (formats that have one: RAS, LPS, ..., the letters\n"
    "                           the x, y and z axes run towards)\n"
    "  Value range: <smallest> .. <largest>\n"
    "                           or   Value range: none (no finite value)\n"
    "\n"
    "x, y and z are the file's stored column, row and slice; a left-handed grid\n"
    "has its z axis turned round, and the orientation says so. The value range is\n"
    "that of every time point and channel, in the file's units.\n"

    "An OME-Zarr store FILE (a .ome.zarr folder, or a Zarr group of one image) is\n"
    "described from its metadata alone, sizes x, y, z first:\n"
    "\n"
    "  File: <store>\n"
    "  Format: OME-Zarr <version> (Zarr v<2 or 3>)\n"
    "  Size: <width> x <height> x <depth>\n"
    "  Time points: <count>      (when it has a t axis)\n"
    "  Channels: <count>         (when it has a c axis)\n"
    "  Voxel type: <type>        (uint8, int16, float32, ...)\n"
    "  Axes: <name> (<kind>, <unit>) ...\n"
    "  Orientation: <code>      (when its axes name anatomical directions)\n"
    "  Chunks: <x> x <y> x <z>\n"
    "  Shards: <x> x <y> x <z>   (when sharded)\n"
    "  Coding: <codecs>\n"
    "  Level <n>: <width> x <height> x <depth>, scale <x> <y> <z>   (each level)\n"
    "  Window: <start> .. <end>  (each channel's omero window)   or   Window: none\n"
    "\n"
    "With --at X,Y,Z (voxel coordinates from 0), only that voxel of a brick file\n"
    "pair or a volume file is described: its coordinates, its position through the\n"
    "spacing (the pair's scale, the file's spacing) and its value (w for a data\n"
    "pair, the value in the file's units and type for a volume file, of its first\n"
    "time point and channel):\n"
    "\n"
    "  Voxel: <x> <y> <z>\n"
    "  Position: <x> <y> <z> <unit>   (the unit the file names: mm, \u00b5m, ...; a\n"
    "                                 pair names none: voxels for a spacing of 1 or\n"
    "                                 none usable, units otherwise)\n"
    "  Value: <value>                 (a data pair: w: <w>)\n"
    "\n"
    "A voxel outside the volume is a usage error.\n"
    "\n"
    "Exits with 1 when the import or the reading fails.\n";

// Coordinates are joined by commas without spaces, as in (1,2,3), the form the usage text gives
// for the occupied box; triple is the form with spaces.
std::string point(const Vector& p) {
    using brickfile::formatFloat;
    return "(" + formatFloat(p.x) + "," + formatFloat(p.y) + "," + formatFloat(p.z) + ")";
}

std::string triple(const Vector& v) {
    using brickfile::formatFloat;
    return formatFloat(v.x) + " " + formatFloat(v.y) + " " + formatFloat(v.z);
}

// Takes the header as text already in memory, so that importAndPrintHeader can pass what it read
// from the file it held open. Opening headerName again here could show the values of a newer pair.
void printHeader(const std::string& headerName, const std::string& headerText) {
    std::istringstream in(headerText);
    XmlElement root;
    XmlReader(in).read(root);
    const brickfile::HeaderValues v = brickfile::readHeaderValues(root);
    answers() << "Header: " << headerName << "\n"
              << "Size: " << v.width << " x " << v.height << " x " << v.depth << "\n"
              << "Scale: " << triple(v.scale) << "\n"
              << "Blocks: " << v.blocks << "\n";
}

// Both files of a pair, opened under the folder's lock as an import opens
// them (after completing an interrupted replacement of the pair), and held
// open: while they are, no other file can take their place on disk, so the
// pair's names lead to them again only if they were never replaced (exports
// put new files in a pair's place, under the same lock). A replacement that
// cannot be completed ends the command with its one error line, as the
// import would.
class HeldPair {
public:
    // The PairReading comes first and lives to the end of the constructor, so both files are
    // opened while it is in force. Opening them before settled() has been checked could pick up
    // one file from before a replacement and one from after it.
    explicit HeldPair(const std::string& brickFile)
        : brickFile_(brickFile), headerFile_(brickfile::headerFileName(brickFile)) {
        const filesafety::PairReading reading(brickFile);
        if (!reading.settled()) throw PluginFailure("importing " + brickFile + " failed");
        filesafety::openRegularFile(headerFile_, header_);
        filesafety::openRegularFile(brickFile_, bricks_);
    }

    // Whether the pair's names lead to these files now, under the folder's
    // lock: then an import since the pair was held has read them.
    bool isInPlace() const {
        // The lock is held across both comparisons, so a replacement under the same lock cannot
        // fall between the header's check and the bricks' one. The folder is declared before its
        // lock and so outlives it.
        const filesafety::Folder folder(brickFile_);
        const filesafety::FolderLock lock(folder);
        // Each side is a file identity: fileAt looks up what the name leads to now, identityOf
        // asks the descriptor that was opened earlier. Both files have to match, since a pair with
        // one new file is no longer the pair held.
        return header_ && bricks_ && fileAt(headerFile_) == identityOf(header_) &&
               fileAt(brickFile_) == identityOf(bricks_);
    }

    // The text of the header held; the importer's error line when it
    // cannot be read.
    std::string headerText() const {
        // Reads through the held descriptor rather than by name, so the text belongs to the pair
        // this object opened even if the name has since moved on to another file.
        std::string text;
        if (!brickfile::readHeaderText(header_, headerFile_, text)) throw PluginFailure("reading " + headerFile_);
        return text;
    }

private:
    // Gives no identity when fstat fails. The call inside to filesafety::identityOf is qualified
    // because this member hides the function of the same name.
    static std::optional<filesafety::FileIdentity> identityOf(const filesafety::Descriptor& file) {
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) return std::nullopt;
        return filesafety::identityOf(info);
    }

    std::string brickFile_;
    std::string headerFile_;
    filesafety::Descriptor header_;
    filesafety::Descriptor bricks_;
};

// The pair is imported again when another process replaced it during an
// import, up to this many times in all.
constexpr int kImportAttempts = 100;

// Imports the pair and prints the values of the header that very import
// read, not those of a pair that replaced it since.
void importAndPrintHeader(HostSession& session, const std::string& brickFile) {
    // The loop ends only by the return or by an exception. Each round holds the pair before
    // importing and compares after it: if the names still lead to the held files, the import in
    // between read those files. Holding the pair only after the import would prove nothing about
    // what was imported.
    for (int attempt = 1;; ++attempt) {
        const HeldPair held(brickFile);
        session.importVolume(brickFile);
        if (held.isInPlace()) return printHeader(brickfile::headerFileName(brickFile), held.headerText());
        // Attempts count from 1 and the test follows the import, so with a limit of 100 the error
        // comes after the hundredth import and there is no hundred and first.
        if (attempt == kImportAttempts)
            throw std::runtime_error(brickFile + " was replaced during each of " + std::to_string(kImportAttempts) +
                                     " imports of it");
    }
}

// The occupied box and the extreme values of an imported volume; a data
// volume's values are its cells' w.
template <typename Cell>
void printVolume(const Volume<Cell>& volume, const char* valueName) {
    // The box may be empty, in which case its corners are not printed. The extremes need no pass
    // over the cells: the octree's root already carries the minimum and maximum, and CellTraits
    // turns each of them into the number to show.
    const BoundingBox box = volume.occupiedBox();
    answers() << "Occupied box: " << (box.isEmpty() ? "empty" : point(box.min) + " - " + point(box.max)) << "\n";
    const auto& root = volume.octree().root();
    answers() << "Smallest " << valueName << ": "
              << brickfile::formatFloat(brickvis::CellTraits<Cell>::ordering(root.minimum)) << "\n"
              << "Largest " << valueName << ": " << brickfile::formatFloat(brickvis::CellTraits<Cell>::ordering(root.maximum))
              << "\n";
}

// "f32 (i16 in the file, scaled: 0.5 * v - 100)", or the type alone.
std::string voxelTypeText(const VolumeDescription& volume) {
    // The sign is written apart from the number, which is why the intercept goes through fabs:
    // with -100 the text ends in "- 100", where the plain value would give "+ -100". An intercept
    // of 0 beside a slope other than 1 still shows as "+ 0".
    const std::string type = voxelTypeName(volume.type);
    if (volume.scaling.isIdentity()) return type;
    const double intercept = volume.scaling.intercept;
    return type + " (" + voxelTypeName(volume.storedType) + " in the file, scaled: " +
           formatVoxelValue(volume.scaling.slope, VoxelType::F64) + " * v " + (intercept < 0 ? "- " : "+ ") +
           formatVoxelValue(std::fabs(intercept), VoxelType::F64) + ")";
}

// Without a flip the result is the bare code and may be empty, which makes describeVolumeFile
// leave out its Orientation line. With a flip the text is never empty, as the remark about the
// grid is added even when no code is known.
std::string orientationText(const VolumeDescription& volume) {
    if (!volume.zFlipped) return volume.orientation.code();
    Orientation file = volume.orientation;
    // Turns the z axis back in a copy to recover the direction the file stores. A volume described
    // as RAS after the flip has the stored code RAI, giving "RAS (the file's grid, RAI, is
    // left-handed: z is turned round)".
    for (double& component : file.axes[2]) component = -component;
    const std::string stored = file.code();
    return volume.orientation.code() + " (the file's grid" + (stored.empty() ? "" : ", " + stored + ",") +
           " is left-handed: z is turned round)";
}

// Writes the lines that need only the description first and goes through the values last, since
// the range takes a pass over every time point and channel. The description is a reference into
// the reader, so the reader has to stay alive to the end.
void describeVolumeFile(const std::string& file, const VolumeInput& input) {
    const std::unique_ptr<VolumeReader> reader = input.open(file);
    const VolumeDescription& volume = reader->description();
    answers() << "File: " << file << "\n"
              << "Format: " << volume.format << "\n"
              << "Size: " << volume.width << " x " << volume.height << " x " << volume.depth << "\n";
    if (volume.timePoints > 1) answers() << "Time points: " << volume.timePoints << "\n";
    if (volume.channels > 1) answers() << "Channels: " << volume.channels << "\n";
    answers() << "Voxel type: " << voxelTypeText(volume) << "\n"
              << "Spacing: "
              << (volume.spacingProblem.empty() ? triple(volume.spacing) : "none usable (" + volume.spacingProblem + ")")
              << (volume.spacingUnit.empty() ? "" : " " + volume.spacingUnit) << "\n";
    const std::string orientation = orientationText(volume);
    if (!orientation.empty()) answers() << "Orientation: " << orientation << "\n";
    // The values are read slab by slab when they would not fit at once.
    const bool bySlabs =
        volume.readsLayersAlone() && !fitsInMemory(brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type)));
    // One range gathers the values of the whole file. It stays empty if no voxel has a finite
    // value, and the last line then says so instead of printing limits.
    ValueRange range;
    for (std::uint32_t t = 0; t < volume.timePoints; ++t)
        for (std::uint32_t c = 0; c < volume.channels; ++c) {
            // The second argument asks for the volume to be held whole, or for reading by slabs
            // when it is false. The object lives for one time point and channel only, so the data
            // of one are let go before the next are read.
            HeldVoxels voxels(*reader, !bySlabs, t, c);
            range.include(rangeOfSource(voxels));
        }
    // The limits are formatted in the type of the values after scaling, not in the stored type:
    // integers scaled by 0.5 need fractions.
    answers() << "Value range: "
              << (range.empty() ? std::string("none (no finite value)")
                                : formatVoxelValue(range.low, volume.type) + " .. " +
                                      formatVoxelValue(range.high, volume.type))
              << "\n";
}

// A voxel outside the volume means nothing: a usage error, as a point
// outside the picture is.
void requireVoxelInside(const VoxelAt& at, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                        const std::string& file) {
    // The coordinates are unsigned and count from 0, so only the upper ends need a test: with a
    // width of 64, x = 63 passes and x = 64 is refused.
    if (at[0] < width && at[1] < height && at[2] < depth) return;
    throw std::invalid_argument("--at " + std::to_string(at[0]) + "," + std::to_string(at[1]) + "," +
                                std::to_string(at[2]) + " lies outside " + file + ", " +
                                brickvis::describeVoxels(width, height, depth));
}

// Shared by pairs and volume files. The caller hands over the finished value line, because the
// label and the number format differ between the two, while the position comes from the same
// spacing rule.
void printVoxel(const VoxelAt& at, const VoxelSpacing& spacing, const std::string& valueLine) {
    const Vector position = spacing.physical(Vector(at[0], at[1], at[2]));
    answers() << "Voxel: " << at[0] << " " << at[1] << " " << at[2] << "\n"
              << "Position: " << formatPhysical(position.x) << " " << formatPhysical(position.y) << " "
              << formatPhysical(position.z) << " " << spacing.unitText() << "\n"
              << valueLine << "\n";
}

// One voxel of the first time point and channel, in the file's units.
double voxelValue(VolumeReader& reader, const VoxelAt& at) {
    const VolumeDescription& d = reader.description();
    VoxelRun run;
    // Voxels are numbered with x running fastest, then y, then z: in a volume of 10 x 20 x 5, the
    // voxel 3,2,1 is number (1 * 20 + 2) * 10 + 3 = 223. The cast comes before the first product
    // so that large volumes do not overflow 32 bits.
    run.first = (std::uint64_t(at[2]) * d.height + at[1]) * d.width + at[0];
    run.count = 1;
    // Eight bytes hold a 64-bit float; a narrower type fills only the front of them.
    unsigned char bytes[8] = {};
    reader.read(run, bytes);
    // The argument serves only to give the lambda the C++ type that belongs to d.type; its value
    // is overwritten. memcpy is used because the byte array need not be aligned for that type.
    return withVoxelType(d.type, [&bytes](auto value) {
        std::memcpy(&value, bytes, sizeof value);
        return double(value);
    });
}

void describeVoxelOfFile(const std::string& file, const VolumeInput& input, const VoxelAt& at) {
    const std::unique_ptr<VolumeReader> reader = input.open(file);
    const VolumeDescription& volume = reader->description();
    // Has to come before voxelValue: an x beyond the width would otherwise yield the index of a
    // voxel in a later row, and with it a wrong value rather than an error.
    requireVoxelInside(at, volume.width, volume.height, volume.depth, file);
    VoxelSpacing spacing;
    // If the file's spacing is unusable, both step and unit keep the defaults of VoxelSpacing, so
    // a unit is never shown beside a step that does not belong to it.
    if (volume.spacingProblem.empty()) {
        spacing.step = volume.spacing;
        spacing.unit = volume.spacingUnit;
    }
    printVoxel(at, spacing, "Value: " + formatVoxelValue(voxelValue(*reader, at), volume.type));
}

// The counterpart of describeVoxelOfFile for an imported pair. The cell comes from the volume in
// memory, and the spacing gets the pair's scale but no unit, as a pair names none.
template <typename Cell>
void describeVoxelOfPair(const Volume<Cell>& volume, const std::string& file, const VoxelAt& at,
                         const char* valueName) {
    requireVoxelInside(at, volume.width(), volume.height(), volume.depth(), file);
    VoxelSpacing spacing;
    spacing.step = volume.scale;
    const float value = brickvis::CellTraits<Cell>::ordering(cellAt(volume, at[0], at[1], at[2]));
    printVoxel(at, spacing, std::string(valueName) + ": " + brickfile::formatFloat(value));
}

// A number of a store's metadata in the fewest digits that read back.
std::string number(double value) { return formatVoxelValue(value, VoxelType::F64); }

// "<x> x <y> x <z>" of extents in t, c, z, y, x order.
std::string spatialSize(const store::Extents& extents) {
    // The indices run backwards because x is stored last: extents of 1, 2, 30, 256, 512 give "512
    // x 256 x 30".
    return std::to_string(extents[4]) + " x " + std::to_string(extents[3]) + " x " + std::to_string(extents[2]);
}

// "z (space, micrometer) y (space, micrometer) x (space, micrometer)".
std::string axesText(const store::StoreDescription& d) {
    std::string text;
    for (const store::ImageAxis& axis : d.axes) {
        std::string kind = axis.type;
        // Either part may be missing: "space" and "micrometer" give "(space, micrometer)", a unit
        // alone gives "(micrometer)", and with neither the axis name stands without brackets.
        if (!axis.unit.empty()) kind += (kind.empty() ? "" : ", ") + axis.unit;
        text += (text.empty() ? "" : " ") + axis.name + (kind.empty() ? "" : " (" + kind + ")");
    }
    return text;
}

// What a store's metadata say, without reading a chunk.
void describeStore(const std::string& file) {
    const store::StoreReader reader = openSettledStore(file);
    const store::StoreDescription& d = reader.description();
    // The finest details below (size, chunks, shards) are those of the first level. front() needs
    // a store with at least one level.
    const store::StoreLevel& first = d.levels.front();
    answers() << "File: " << file << "\n"
              << "Format: " << (d.ngffVersion.empty() ? "Zarr" : "OME-Zarr " + d.ngffVersion) << " (Zarr v"
              << d.zarrFormat << ")\n"
              << "Size: " << spatialSize(first.shape) << "\n";
    // Decided by whether the axis exists, not by its length, so a store with a t axis of one entry
    // still gets this line; describeVolumeFile, by contrast, leaves out a count of 1.
    if (d.hasAxis(store::AxisRole::T)) answers() << "Time points: " << first.shape[0] << "\n";
    if (d.hasAxis(store::AxisRole::C)) answers() << "Channels: " << first.shape[1] << "\n";
    answers() << "Voxel type: " << store::dataTypeName(d.type) << "\n"
              << "Axes: " << axesText(d) << "\n";
    if (const std::optional<Orientation> orientation = storeOrientation(d))
        answers() << "Orientation: " << orientation->code() << "\n";
    answers() << "Chunks: " << spatialSize(first.chunks) << "\n";
    // Where a file holds exactly one chunk the two extents are equal and there is nothing to say
    // about shards.
    if (first.files != first.chunks) answers() << "Shards: " << spatialSize(first.files) << "\n";
    answers() << "Coding: " << d.coding << "\n";
    for (std::size_t i = 0; i < d.levels.size(); ++i) {
        const store::StoreLevel& level = d.levels[i];
        answers() << "Level " << i << ": " << spatialSize(level.shape) << ", scale " << number(level.scale[4]) << " "
                  << number(level.scale[3]) << " " << number(level.scale[2]) << "\n";
    }
    bool anyWindow = false;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        // A channel without a window is passed over, but the number printed is its place among all
        // the channels: if only the second of two has one, the line reads "Window of channel 1".
        if (!d.channels[c].hasWindow) continue;
        anyWindow = true;
        answers() << "Window" << (d.channels.size() > 1 ? " of channel " + std::to_string(c) : "") << ": "
                  << number(d.channels[c].start) << " .. " << number(d.channels[c].end) << "\n";
    }
    if (!anyWindow) answers() << "Window: none\n";
}

// The order of the branches matters: raw options decide before any file name is looked at, a store
// is described without starting a session, and an importer that accepts the file goes before the
// volume readers.
int runInfo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    VolumeInput input;
    std::optional<VoxelAt> at;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (input.takeOption(args, i)) continue;
        if (args[i] == "--at") {
            at = parseVoxel("--at", optionValue(args, i));
            continue;
        }
        if (args[i].rfind("-", 0) == 0) throw std::invalid_argument("unknown option " + args[i]);
        files.push_back(args[i]);
    }
    // The use of files[0] below relies on this check.
    requireFiles("info", files, {"FILE"});
    if (!input.isComplete()) missingArgument("info", "both --size and --type for a raw file");
    const std::string& file = files[0];
    if (input.isRaw()) {
        // Called for its check alone, with the result dropped, so that a bad type name is refused
        // before the file is opened.
        parseVoxelType(input.type);
        at ? describeVoxelOfFile(file, input, *at) : describeVolumeFile(file, input);
        return 0;
    }
    // With --at a store's metadata are not enough, so it goes on to the readers below, which
    // isStoreName lets in a second time.
    if (isStoreName(file) && !at) {
        describeStore(file);
        return 0;
    }
    HostSession session;
    Importer* importer = session.importerFor(file);
    // A file that neither an importer accepts nor a known name describes falls through to the
    // import below.
    if (!importer && (isVolumeFileName(file) || isStoreName(file))) {
        at ? describeVoxelOfFile(file, input, *at) : describeVolumeFile(file, input);
        return 0;
    }
    // No HeldPair is needed here: the voxel, its position and its value all come from the volume
    // in memory, so no second reading of the header has to agree with it.
    if (at) {
        session.importVolume(file);
        Environment& environment = session.environment();
        if (brickfile::SelectionPair::matches(file))
            describeVoxelOfPair(environment.currentSelectionVolume(), file, *at, "Value");
        else
            describeVoxelOfPair(environment.currentDataVolume(), file, *at, "w");
        return 0;
    }
    // Leaves the imported volume in the session, where printVolume finds it; the box and extremes
    // therefore belong to the same pair as the header values just printed.
    importAndPrintHeader(session, file);
    if (brickfile::SelectionPair::matches(file))
        printVolume(session.environment().currentSelectionVolume(), "value");
    else
        printVolume(session.environment().currentDataVolume(), "w");
    return 0;
}

const CommandRegistration registration({"info", "describe a brick file pair or a volume file", kUsage, runInfo, false});

}  // namespace
