#include "volumes/VolumeConversion.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "brickfile/BrickFile.h"
#include "brickfile/BrickRecords.h"
#include "brickfile/VolumeExporter.h"
#include "plugins/PluginFailure.h"
#include "volume/MemoryBudget.h"
#include "volumes/Parallel.h"
#include "volumes/ProgressLine.h"

using namespace brickvis;

namespace {

// A slab: the 8 layers of a block layer and one on each side.
constexpr std::uint32_t kSlabLayers = 10;
// Voxels per piece of work when mapping or scanning values: large enough
// that handing out pieces costs nothing, small enough to keep every thread busy.
constexpr std::size_t kVoxelsPerPiece = std::size_t(1) << 18;
// Records of one slab are built and written in batches of rows of about this size.
constexpr std::size_t kRecordBatchBytes = std::size_t(16) << 20;

constexpr std::size_t kRecordBytes = brickfile::kRecordBytes<DataCell>;

std::size_t piecesOf(std::size_t voxels) { return (voxels + kVoxelsPerPiece - 1) / kVoxelsPerPiece; }

std::uint32_t slabLayers(const VolumeDescription& volume) { return std::min(volume.depth, kSlabLayers); }

// Rows of blocks in a batch of records: about kRecordBatchBytes, at least one row.
std::uint32_t recordBatchRows(const VolumeDescription& volume) {
    const std::size_t rowBytes = std::size_t((volume.width + 7) / 8) * kRecordBytes;
    return std::uint32_t(std::clamp<std::size_t>(kRecordBatchBytes / rowBytes, 1, (volume.height + 7) / 8));
}

// Maps count voxels of the type to w, spread over the threads.
void mapInParallel(const void* voxels, VoxelType type, std::size_t count, const ValueWindow& window, float* w) {
    withVoxelType(type, [&](auto sample) {
        using T = decltype(sample);
        const T* values = static_cast<const T*>(voxels);
        forEachInParallel(piecesOf(count), [&](std::size_t piece) {
            const std::size_t first = piece * kVoxelsPerPiece;
            mapToW(values + first, std::min(kVoxelsPerPiece, count - first), window, w + first);
        });
    });
}

ValueRange rangeInParallel(const void* voxels, VoxelType type, std::size_t count) {
    return withVoxelType(type, [&](auto sample) {
        using T = decltype(sample);
        const T* values = static_cast<const T*>(voxels);
        ValueRange range;
        std::mutex lock;
        forEachInParallel(piecesOf(count), [&](std::size_t piece) {
            const std::size_t first = piece * kVoxelsPerPiece;
            const ValueRange part = rangeOf(values + first, std::min(kVoxelsPerPiece, count - first));
            const std::lock_guard<std::mutex> hold(lock);
            range.include(part);
        });
        return range;
    });
}

// Floats made without filling them: each is written before it is read.
std::unique_ptr<float[]> unfilledFloats(std::uint64_t count) { return std::unique_ptr<float[]>(new float[count]); }

// The first layer of block layer bz's slab and how many layers it has.
std::pair<std::uint32_t, std::uint32_t> slabOf(std::uint32_t bz, std::uint32_t depth) {
    const std::uint32_t first = bz == 0 ? 0 : bz * 8 - 1;
    const std::uint32_t end = std::min(depth, bz * 8 + 9);
    return {first, end - first};
}

// A record of the brick file: origin, then the 512 cells as little-endian floats.
void encodeRecord(const brickfile::Origin& origin, DataCell* cells, unsigned char* record) {
    brickfile::encodeOrigin(origin, record);
    brickfile::swapCellsToOrFromLittleEndian(cells);
    std::memcpy(record + brickfile::kOriginBytes, cells, brickfile::kCellBytes<DataCell>);
}

// A batch of rows of records: a slot for the record of every block and
// whether the block has one.
struct RecordBatch {
    std::unique_ptr<unsigned char[]> slots;
    std::vector<char> occupied;

    explicit RecordBatch(std::size_t blocks) : slots(new unsigned char[blocks * kRecordBytes]), occupied(blocks) {}
};

// Writes the records of every non-empty block in the exporter's order (z
// outermost, x innermost); returns their number. The blocks of a batch of
// rows are built on all threads while the batch before is written on a
// thread of its own.
std::uint32_t writeRecords(VoxelSource& source, const ValueWindow& window, std::ostream& out) {
    const VolumeDescription& volume = source.description();
    const std::uint32_t blocksX = (volume.width + 7) / 8, blocksY = (volume.height + 7) / 8;
    const std::uint32_t blocksZ = (volume.depth + 7) / 8;
    const std::unique_ptr<float[]> w = unfilledFloats(volume.layerVoxels() * slabLayers(volume));
    const std::uint32_t batch = recordBatchRows(volume);
    RecordBatch batches[2] = {RecordBatch(std::size_t(batch) * blocksX), RecordBatch(std::size_t(batch) * blocksX)};
    std::future<void> writing;  // declared after the batches: it ends before they go
    int next = 0;
    std::uint32_t count = 0;
    for (std::uint32_t bz = 0; bz < blocksZ; ++bz) {
        brickfile::writeProgressLine(std::cout, 100 * bz / blocksZ);
        const auto [first, layers] = slabOf(bz, volume.depth);
        mapInParallel(source.layers(first, layers), volume.type, volume.layerVoxels() * layers, window, w.get());
        const WLayers slab{w.get(), volume.width, volume.height, volume.depth, first, layers};
        for (std::uint32_t firstRow = 0; firstRow < blocksY; firstRow += batch) {
            const std::size_t blocks = std::size_t(std::min(batch, blocksY - firstRow)) * blocksX;
            RecordBatch& built = batches[next];
            forEachInParallel(blocks, [&](std::size_t i) {
                const std::uint32_t bx = std::uint32_t(i % blocksX), by = firstRow + std::uint32_t(i / blocksX);
                DataCell cells[512];
                built.occupied[i] = blockCells(slab, bx, by, bz, cells);
                if (built.occupied[i]) encodeRecord({bx * 8, by * 8, bz * 8}, cells, &built.slots[i * kRecordBytes]);
            });
            count += std::uint32_t(std::count(built.occupied.begin(), built.occupied.begin() + blocks, 1));
            if (writing.valid()) writing.get();
            writing = std::async(std::launch::async, [&out, &built, blocks] {
                for (std::size_t i = 0; i < blocks; ++i)
                    if (built.occupied[i])
                        out.write(reinterpret_cast<const char*>(&built.slots[i * kRecordBytes]), kRecordBytes);
            });
            next = 1 - next;
        }
    }
    if (writing.valid()) writing.get();
    return count;
}

}  // namespace

namespace {

// blockCells for a block whose voxels and their neighbours all lie inside
// the volume and the layers: the same differences (all central, over two
// voxels) and the same normalisation as unitGradient, without its border
// cases, walking the values by pointer.
bool interiorBlockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz,
                        DataCell* cells) {
    const std::ptrdiff_t row = layers.width, layer = std::ptrdiff_t(layers.width) * layers.height;
    bool occupied = false;
    DataCell* cell = cells;
    for (std::uint32_t z = bz * 8; z < bz * 8 + 8; ++z)
        for (std::uint32_t y = by * 8; y < by * 8 + 8; ++y) {
            const float* w = &layers.w[(std::size_t(z - layers.first) * layers.height + y) * layers.width + bx * 8];
            for (int x = 0; x < 8; ++x, ++w, ++cell) {
                const Vector g = Vector((w[1] - w[-1]) / 2u, (w[row] - w[-row]) / 2u, (w[layer] - w[-layer]) / 2u)
                                     .normalized();
                *cell = {g.x, g.y, g.z, *w};
                occupied = occupied || !isEmptyCell(*cell);
            }
        }
    return occupied;
}

// True when w is 0 throughout the block and the voxels around it: then
// every cell of the block is empty, its gradients included.
bool isZeroAround(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
    const auto lowEnd = [](std::uint32_t start, std::uint32_t floor) { return start > floor ? start - 1 : floor; };
    const std::uint32_t x0 = lowEnd(bx * 8, 0), x1 = std::min(layers.width, bx * 8 + 9);
    const std::uint32_t y0 = lowEnd(by * 8, 0), y1 = std::min(layers.height, by * 8 + 9);
    const std::uint32_t z0 = lowEnd(bz * 8, layers.first), z1 = std::min(layers.first + layers.layers, bz * 8 + 9);
    for (std::uint32_t z = z0; z < z1; ++z)
        for (std::uint32_t y = y0; y < y1; ++y) {
            const float* w = &layers.w[(std::size_t(z - layers.first) * layers.height + y) * layers.width];
            for (std::uint32_t x = x0; x < x1; ++x)
                if (w[x] != 0.0f) return false;
        }
    return true;
}

bool isInterior(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
    return bx > 0 && by > 0 && bz * 8 > layers.first && bx * 8 + 9 <= layers.width && by * 8 + 9 <= layers.height &&
           bz * 8 + 9 <= layers.first + layers.layers;
}

}  // namespace

bool blockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz, DataCell* cells) {
    if (isZeroAround(layers, bx, by, bz)) return false;
    if (isInterior(layers, bx, by, bz)) return interiorBlockCells(layers, bx, by, bz, cells);
    const auto valueAt = [&layers](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return layers.at(x, y, z); };
    bool occupied = false;
    forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        if (x < layers.width && y < layers.height && z < layers.depth) {
            const Vector g = unitGradient(valueAt, layers.width, layers.height, layers.depth, x, y, z);
            cells[i] = {g.x, g.y, g.z, layers.at(x, y, z)};
        } else {
            cells[i] = DataCell();
        }
        occupied = occupied || !isEmptyCell(cells[i]);
    });
    return occupied;
}

namespace {

using BuiltRow = std::vector<std::pair<std::uint32_t, BrickRef<DataCell>>>;

// Rows of blocks built together: their bricks share one slab, and a slab of
// a few megabytes is faulted in as large pages.
constexpr std::size_t kRowsTogether = 16;

// The bricks of rows [first, first + count) (row = bz * blocksY + by), each
// with its block's x: the rows' cells are made first, then their non-empty
// blocks become bricks of one slab, whose pages are faulted in at once.
// Slabs and bricks belong to the thread that builds the rows until it is done.
void buildRows(const WLayers& all, std::uint32_t blocksX, std::uint32_t blocksY, std::size_t first, std::size_t count,
               BuiltRow* rows) {
    thread_local std::vector<DataCell> cells;
    cells.resize(count * blocksX * 512);
    std::vector<std::size_t> occupied;  // block indices among the rows' blocks
    for (std::size_t i = 0; i < count * blocksX; ++i) {
        const std::size_t row = first + i / blocksX;
        const std::uint32_t bx = std::uint32_t(i % blocksX);
        if (blockCells(all, bx, std::uint32_t(row % blocksY), std::uint32_t(row / blocksY), &cells[i * 512]))
            occupied.push_back(i);
    }
    brickfile::BrickSupply<DataCell> supply(occupied.size());
    for (std::size_t i : occupied) {
        DataBrick* brick = supply.take();
        std::copy_n(&cells[i * 512], 512, brick->cells);
        brick->completeFromLevelZero();
        rows[i / blocksX].emplace_back(std::uint32_t(i % blocksX), BrickRef<DataCell>::adopt(brick));
    }
}

}  // namespace

// Rows of blocks are built on all threads, each into its own list; the
// bricks go into the volume afterwards, from this thread alone. A worker
// never touches the shared empty brick, whose count is a plain integer.
void loadLayers(Environment& environment, const WLayers& all, const Vector& scale) {
    environment.resizeVolumes(all.width, all.height, all.depth);
    DataVolume& volume = environment.currentDataVolume();
    volume.clear();
    volume.scale = scale;
    environment.currentSelectionVolume().scale = scale;
    const std::uint32_t blocksX = volume.blocksX(), blocksY = volume.blocksY();
    const std::size_t rows = std::size_t(blocksY) * volume.blocksZ();
    std::vector<BuiltRow> built(rows);
    {
        const std::size_t groups = (rows + kRowsTogether - 1) / kRowsTogether;
        ProgressLine progress("gradients and bricks", groups);
        forEachInParallel(
            groups,
            [&](std::size_t group) {
                const std::size_t first = group * kRowsTogether;
                buildRows(all, blocksX, blocksY, first, std::min(kRowsTogether, rows - first), &built[first]);
            },
            [&](std::size_t done) { progress.update(done); });
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint32_t by = std::uint32_t(row % blocksY), bz = std::uint32_t(row / blocksY);
        for (const auto& [bx, brick] : built[row]) volume.setBrick(bx * 8, by * 8, bz * 8, brick);
        built[row].clear();
    }
}

bool fitsInMemory(std::uint64_t bytes) {
    try {
        requireMemory(bytes, "");
        return true;
    } catch (const OutOfMemory&) {
        return false;
    }
}

std::uint64_t wholeConversionBytes(const VolumeDescription& volume) {
    const std::uint32_t w = volume.width, h = volume.height, d = volume.depth;
    return addBytes(multiplyBytes(volume.voxels(), voxelBytes(volume.type) + sizeof(float)),
                    addBytes(DataVolume::bytesFor(w, h, d), SelectionVolume::bytesFor(w, h, d)));
}

std::uint64_t streamedConversionBytes(const VolumeDescription& volume) {
    const std::uint64_t slab =
        multiplyBytes(volume.layerVoxels() * slabLayers(volume), voxelBytes(volume.type) + sizeof(float));
    const std::uint64_t batch = multiplyBytes(multiplyBytes((volume.width + 7) / 8, kRecordBytes), recordBatchRows(volume));
    return addBytes(slab, multiplyBytes(batch, 2));  // one batch built while the one before is written
}

ValueRange rangeOfSource(VoxelSource& source, bool bySlabs) {
    const VolumeDescription& volume = source.description();
    if (!bySlabs) return rangeInParallel(source.layers(0, volume.depth), volume.type, volume.voxels());
    ValueRange range;
    ProgressLine progress("reading the range", volume.depth);
    for (std::uint32_t first = 0; first < volume.depth; first += slabLayers(volume)) {
        const std::uint32_t layers = std::min(slabLayers(volume), volume.depth - first);
        range.include(rangeInParallel(source.layers(first, layers), volume.type, volume.layerVoxels() * layers));
        progress.update(first + layers);
    }
    return range;
}

void loadSource(Environment& environment, VoxelSource& source, const ValueWindow& window, const Vector& scale) {
    const VolumeDescription& volume = source.description();
    const void* voxels = source.layers(0, volume.depth);
    const std::unique_ptr<float[]> w = unfilledFloats(volume.voxels());
    mapInParallel(voxels, volume.type, volume.voxels(), window, w.get());
    loadLayers(environment, {w.get(), volume.width, volume.height, volume.depth, 0, volume.depth}, scale);
}

void streamSource(VoxelSource& source, const ValueWindow& window, const Vector& scale, const std::string& brickFile) {
    const VolumeDescription& volume = source.description();
    std::cout << "Saving file: " << brickFile << " ... " << std::endl;
    std::cout << "Volume dimensions: (" << volume.width << "," << volume.height << "," << volume.depth << ")"
              << std::endl;
    brickfile::HeaderValues values;
    values.width = volume.width;
    values.height = volume.height;
    values.depth = volume.depth;
    values.scale = scale;
    const auto records = [&](brickfile::NewFile& file) { return writeRecords(source, window, file.stream); };
    // The error line is written; the command ends with it.
    if (!brickfile::writePair(brickFile, values, records)) throw PluginFailure("streaming " + brickFile);
    std::cout << "Success saving file." << std::endl << std::endl;
}
