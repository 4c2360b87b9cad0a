/*
 * Builds the cells, record bytes, header text and console lines that the brick file tests write as
 * input or expect as output. Header and console text is spelled out here, so a change in the
 * program's wording has to be repeated here.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "hosting/PluginLibrary.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "brickfile/Records.h"
#include "environment/Environment.h"

// The 512 level-0 cells of a data brick, from a seed; every cell non-empty.
inline std::vector<DataCell> dataCells(float seed) {
    std::vector<DataCell> cells(512);
    for (int i = 0; i < 512; ++i) cells[i] = {seed, float(i), -seed, seed * 1000 + float(i)};
    return cells;
}

// 512 selection cells from a seed; every cell non-empty.
inline std::vector<float> selectionCells(float seed) {
    std::vector<float> cells(512);
    for (int i = 0; i < 512; ++i) cells[i] = seed + float(i) / 512.0f;
    return cells;
}

// One record as the file holds it (little-endian on a little-endian host).
template <typename Cell>
std::string record(std::uint32_t x, std::uint32_t y, std::uint32_t z, const std::vector<Cell>& cells) {
    // A record is 12 origin bytes followed by 512 raw cells, so cells must hold at least 512
    // entries: a selection record takes 12 + 512 * 4 = 2060 bytes.
    unsigned char origin[brickfile::kOriginBytes];
    brickfile::encodeOrigin({x, y, z}, origin);
    return std::string(reinterpret_cast<const char*>(origin), sizeof origin) +
           std::string(reinterpret_cast<const char*>(cells.data()), brickfile::kCellBytes<Cell>);
}

inline std::string header(const std::string& sizeAttributes, const std::string& scaleAttributes,
                          const std::string& blocks, const std::string& fileName) {
    // The name goes in as it stands, so a caller that expects escaped characters passes them
    // already escaped.
    return "<volume>\n\t<blocks>" + blocks + "</blocks>\n\t<filename>" + fileName + "</filename>\n\t<scale " +
           scaleAttributes + "/>\n\t<size " + sizeAttributes + "/>\n</volume>\n";
}

inline std::string resizeLines(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    // Counts a partly filled block as a whole one: 9 gives 2 and 16 also gives 2. Adding 7 before
    // dividing would overflow near the top of the range.
    const auto blocks = [](std::uint32_t n) { return std::to_string(n / 8 + (n % 8 != 0)); };
    return "Resizing volume ...\nVolume dimensions: (" + std::to_string(w) + "," + std::to_string(h) + "," +
           std::to_string(d) + ")\nVolume blocks: (" + blocks(w) + "," + blocks(h) + "," + blocks(d) +
           ")\nSuccess resizing volume.\n";
}

template <typename Cell>
bool sameBits(const Cell* a, const Cell* b) {
    // Compares bits, so NaNs with the same bits match and 0 differs from -0.
    return std::memcmp(a, b, brickfile::kCellBytes<Cell>) == 0;
}
