#include "voxels/StoreAcrossProcesses.h"

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kZ = 2, kY = 3, kX = 4;
constexpr int kPieceTag = 7;

using Bytes = std::vector<unsigned char>;

// MPI stays initialised until the process ends.
void initialiseOnce() {
    int started = 0;
    MPI_Initialized(&started);
    if (started) return;
    MPI_Init(nullptr, nullptr);
    std::atexit([] { MPI_Finalize(); });
}

// Where each process's layers of level 0 begin: starts[r] to starts[r + 1],
// in whole multiples of the alignment.
std::vector<std::uint64_t> partStarts(std::uint64_t depth, std::uint64_t alignment, int processes) {
    const std::uint64_t units = (depth + alignment - 1) / alignment;
    std::vector<std::uint64_t> starts;
    for (int r = 0; r <= processes; ++r) starts.push_back(std::min(depth, units * std::uint64_t(r) / processes * alignment));
    return starts;
}

// The layers of a level that a process holds: level 0's halved level times.
struct LevelRange {
    std::uint64_t first, end;
};

LevelRange rangeAt(const std::vector<std::uint64_t>& starts, int rank, std::size_t level, std::uint64_t levelDepth) {
    const std::uint64_t depth = starts.back();
    const std::uint64_t end = starts[rank + 1] == depth ? levelDepth : starts[rank + 1] >> level;
    return {std::min(starts[rank] >> level, end), end};
}

// True on every process when all of them succeeded.
bool allSucceeded(bool succeeded) {
    int mine = succeeded ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return all == 1;
}

// Runs work, then agrees with the other processes whether all succeeded;
// the failing process throws its own error, the others one that says so.
template <typename Work>
void together(Work work) {
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (allSucceeded(!failure)) return;
    if (failure) std::rethrow_exception(failure);
    throw std::runtime_error("another process of the convert failed");
}

std::string broadcastFolder(const std::string& folder) {
    unsigned long long length = folder.size();
    MPI_Bcast(&length, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    std::string text(length, '\0');
    if (folder.size() == length) text = folder;
    MPI_Bcast(text.data(), int(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    return text;
}

// The bands of coarse levels that hold layers of several processes: each
// process sends its layers of such a band to the process that holds the
// band's first layer, which writes the whole band.
class SharedBands {
public:
    SharedBands(const std::vector<std::uint64_t>& starts, int rank, int processes, std::size_t voxelBytes)
        : starts_(starts), rank_(rank), processes_(processes), voxelBytes_(voxelBytes) {}

    void keep(std::size_t level, std::uint64_t firstZ, Bytes layers) {
        // One message each, whose size MPI counts in an int.
        if (layers.size() > std::size_t(std::numeric_limits<int>::max()) - 16)
            throw std::runtime_error("a band of level " + std::to_string(level) +
                                     " is too large to send to another process; give fewer processes or smaller chunks");
        pieces_[{level, firstZ}] = std::move(layers);
    }

    // In three steps, each of which every process ends before any goes
    // on, so that a failure in one never leaves another waiting for a
    // message: the messages are made (and this process's own pieces
    // placed), then sent and received, all of them even when one does not
    // fit its band, then the bands are written.
    void exchange(store::StoreWriter& writer) {
        const std::vector<store::StoreLevel>& levels = writer.levels();
        Bands bands;
        std::vector<Outgoing> outgoing;
        int expected = 0;
        together([&] {
            outgoing = messagesFor(levels, bands);
            expected = expectedPieces(levels);
        });
        together([&] { sendAndReceive(levels, bands, outgoing, expected); });
        together([&] {
            for (const auto& [key, voxels] : bands) writer.writeBand(key.first, key.second, voxels.data());
        });
    }

private:
    using Bands = std::map<std::pair<std::size_t, std::uint64_t>, Bytes>;  // owned here: level, first layer
    struct Outgoing {
        int owner;
        Bytes message;  // the level and first layer (two 64-bit numbers), then the layers
    };

    std::vector<Outgoing> messagesFor(const std::vector<store::StoreLevel>& levels, Bands& bands) const {
        std::vector<Outgoing> outgoing;
        for (const auto& [key, layers] : pieces_) {
            const auto [level, firstZ] = key;
            const store::StoreLevel& l = levels[level];
            const std::uint64_t band = firstZ - firstZ % l.files[kZ];
            const int owner = ownerOf(level, band, l.shape[kZ]);
            if (owner == rank_) {
                place(bands, levels, level, band, firstZ, layers);
                continue;
            }
            Bytes message(16 + layers.size());
            const std::uint64_t header[2] = {level, firstZ};
            std::memcpy(message.data(), header, 16);
            std::memcpy(message.data() + 16, layers.data(), layers.size());
            outgoing.push_back({owner, std::move(message)});
        }
        return outgoing;
    }

    // Receives every piece expected, placing each; the first that does not
    // fit is thrown once all have come and every send has ended.
    void sendAndReceive(const std::vector<store::StoreLevel>& levels, Bands& bands, std::vector<Outgoing>& outgoing,
                        int expected) const {
        std::vector<MPI_Request> requests(outgoing.size());
        for (std::size_t i = 0; i < outgoing.size(); ++i)
            MPI_Isend(outgoing[i].message.data(), int(outgoing[i].message.size()), MPI_BYTE, outgoing[i].owner,
                      kPieceTag, MPI_COMM_WORLD, &requests[i]);
        std::exception_ptr failure;
        for (; expected > 0; --expected) {
            MPI_Status status;
            MPI_Probe(MPI_ANY_SOURCE, kPieceTag, MPI_COMM_WORLD, &status);
            int size = 0;
            MPI_Get_count(&status, MPI_BYTE, &size);
            Bytes message(static_cast<std::size_t>(size));
            MPI_Recv(message.data(), size, MPI_BYTE, status.MPI_SOURCE, kPieceTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            try {
                placeMessage(levels, bands, message);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        MPI_Waitall(int(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
        if (failure) std::rethrow_exception(failure);
    }

    void placeMessage(const std::vector<store::StoreLevel>& levels, Bands& bands, const Bytes& message) const {
        std::uint64_t header[2];
        if (message.size() < 16) throw std::runtime_error("a piece of a band from another process is damaged");
        std::memcpy(header, message.data(), 16);
        if (header[0] == 0 || header[0] >= levels.size())
            throw std::runtime_error("a piece of a band from another process names no coarse level");
        const Bytes layers(message.begin() + 16, message.end());
        const store::StoreLevel& l = levels[header[0]];
        place(bands, levels, header[0], header[1] - header[1] % l.files[kZ], header[1], layers);
    }

    int ownerOf(std::size_t level, std::uint64_t layer, std::uint64_t levelDepth) const {
        for (int r = 0; r < processes_; ++r) {
            const LevelRange range = rangeAt(starts_, r, level, levelDepth);
            if (layer >= range.first && layer < range.end) return r;
        }
        throw std::logic_error("a layer no process holds");
    }

    // Pieces other processes send here: one from each process that holds
    // some but not all of a band this one owns.
    int expectedPieces(const std::vector<store::StoreLevel>& levels) const {
        int expected = 0;
        for (std::size_t level = 1; level < levels.size(); ++level) {
            const std::uint64_t depth = levels[level].shape[kZ], bandDepth = levels[level].files[kZ];
            for (std::uint64_t band = 0; band < depth; band += bandDepth) {
                if (ownerOf(level, band, depth) != rank_) continue;
                const std::uint64_t end = std::min(depth, band + bandDepth);
                for (int r = 0; r < processes_; ++r) {
                    const LevelRange range = rangeAt(starts_, r, level, depth);
                    const bool holdsSome = range.first < range.end && range.first < end && range.end > band;
                    const bool holdsAll = range.first <= band && range.end >= end;
                    if (r != rank_ && holdsSome && !holdsAll) ++expected;
                }
            }
        }
        return expected;
    }

    // Copies a process's layers of a band into the band.
    void place(Bands& bands, const std::vector<store::StoreLevel>& levels, std::size_t level, std::uint64_t band,
               std::uint64_t firstZ, const Bytes& layers) const {
        const store::StoreLevel& l = levels[level];
        const std::uint64_t layerBytes = l.shape[kY] * l.shape[kX] * voxelBytes_;
        Bytes& voxels = bands[{level, band}];
        voxels.resize(std::size_t(std::min(l.files[kZ], l.shape[kZ] - band) * layerBytes));
        if (firstZ < band || (firstZ - band) * layerBytes + layers.size() > voxels.size())
            throw std::runtime_error("layers of another process lie outside their band");
        std::memcpy(voxels.data() + (firstZ - band) * layerBytes, layers.data(), layers.size());
    }

    std::vector<std::uint64_t> starts_;
    int rank_, processes_;
    std::size_t voxelBytes_;
    std::map<std::pair<std::size_t, std::uint64_t>, Bytes> pieces_;
};

// This process's layers of level 0, slab by slab.
void writeSlabs(VolumeReader& reader, store::StoreWriter& writer, const store::StorePart& part, std::uint64_t slab) {
    const VolumeDescription& volume = reader.description();
    std::vector<unsigned char> voxels;
    for (std::uint64_t z = part.firstZ; z < part.endZ; z += slab) {
        const std::uint64_t count = std::min(slab, part.endZ - z);
        voxels.resize(count * volume.layerBytes());
        reader.readLayers(std::uint32_t(z), std::uint32_t(count), voxels.data());
        writer.write(0, 0, z, count, voxels.data());
    }
}

}  // namespace

bool runsAcrossProcesses() {
    for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE"}) {
        const char* value = std::getenv(variable);
        if (value) return std::atoi(value) > 1;
    }
    return false;
}

bool writeStoreAcrossProcesses(VolumeReader& reader, const store::StoreImage& image, const store::StoreOptions& options,
                               const std::string& path) {
    initialiseOnce();
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const std::vector<std::uint64_t> starts =
        partStarts(image.shape[kZ], store::StoreWriter::partAlignment(image, options), processes);
    SharedBands shared(starts, rank, processes, store::dataTypeBytes(image.type));
    store::StorePart part;
    part.firstZ = starts[rank];
    part.endZ = starts[rank + 1];
    part.shared = [&](std::size_t level, std::uint64_t firstZ, Bytes layers) {
        shared.keep(level, firstZ, std::move(layers));
    };
    std::unique_ptr<store::StoreWriter> writer;
    try {
        // The first process makes the new folder; the others write into it.
        together([&] {
            if (rank == 0) writer = std::make_unique<store::StoreWriter>(path, image, options, part);
        });
        part.folder = broadcastFolder(rank == 0 ? writer->folder() : std::string());
        together([&] {
            if (rank != 0) writer = std::make_unique<store::StoreWriter>(path, image, options, part);
        });
        together([&] { writeSlabs(reader, *writer, part, options.chunks[0]); });
        shared.exchange(*writer);
        together([&] {
            if (rank != 0) writer->finish();
        });
        // The range of every process's voxels: the window the first one
        // writes when none is given.
        const double none = std::numeric_limits<double>::infinity();
        const std::array<double, 2> range = rank == 0 ? std::array<double, 2>{none, -none} : writer->channelRange(0);
        double mine[2] = {range[0], -range[1]}, all[2] = {0, 0};
        MPI_Reduce(mine, all, 2, MPI_DOUBLE, MPI_MIN, 0, MPI_COMM_WORLD);
        together([&] {
            if (rank != 0) return;
            writer->includeRange(0, all[0], -all[1]);
            writer->finish();
        });
    } catch (...) {
        // The others stop writing before the first removes the folder.
        if (rank != 0) writer.reset();
        MPI_Barrier(MPI_COMM_WORLD);
        writer.reset();
        throw;
    }
    return rank == 0;
}
