#pragma once

// Stores' files as tests compare and change them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ScratchFolder.h"
#include "store/ArrayMetadata.h"
#include "store/ChunkRanges.h"
#include "store/Codecs.h"

// Every file under a store's folder with its bytes, as treeOf gives them,
// except that its chunk ranges files have the times of the chunk files
// they name set to 0: those differ between any two writes of one store.
inline std::map<std::string, std::string> storeTreeOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files = treeOf(folder);
    for (auto& [name, bytes] : files) {
        if (name.rfind(".brickvis-ranges/", 0) != 0) continue;
        std::optional<store::BandChunkRanges> band = store::parseChunkRanges(bytes, name);
        if (!band) continue;
        for (store::ChunkFileStamp& file : band->files) file.modifiedNs = 0;
        bytes = store::chunkRangesText(*band);
    }
    return files;
}

// Rewrites chunk file key of the Zarr v2 array in folder, as another Zarr
// writer would, with every byte 0xFF: each voxel of an unsigned type its
// largest value.
inline void rewriteChunkWithLargestValues(const std::filesystem::path& array, const std::string& key) {
    const store::ArrayMetadata metadata = store::parseZarray(readFile(array / ".zarray"), ".zarray");
    const std::string voxels(std::size_t(metadata.chunkBytes()), '\xff');
    const store::Bytes chunk = store::encodeChunk(metadata.chunkCoding(), voxels.data(), voxels.size());
    writeFile(array / key, std::string(chunk.begin(), chunk.end()));
}
