#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ScratchFolder.h"
#include "store/ChunkRanges.h"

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
