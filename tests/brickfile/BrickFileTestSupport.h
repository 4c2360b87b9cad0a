#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "brickfile/BrickFile.h"
#include "environment/Environment.h"

using namespace brickvis;

// Takes over std::cout and std::cerr (shared with the plug-ins) while it lives.
// It records the text, counts flushes, and samples a probe (GetProgress) at
// the first write after each carriage return: the value a progress line left.
class Console {
public:
    explicit Console(std::function<float()> probe = nullptr)
        : out_(std::move(probe)), err_(nullptr), oldOut_(std::cout.rdbuf(&out_)), oldErr_(std::cerr.rdbuf(&err_)) {}
    ~Console() {
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const std::string& out() const { return out_.text; }
    const std::string& err() const { return err_.text; }
    int outFlushes() const { return out_.flushes; }
    const std::vector<float>& progressSamples() const { return out_.samples; }

private:
    struct Recorder : std::streambuf {
        explicit Recorder(std::function<float()> p) : probe(std::move(p)) {}
        int overflow(int c) override {
            if (c != traits_type::eof()) put(static_cast<char>(c));
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            for (std::streamsize i = 0; i < n; ++i) put(s[i]);
            return n;
        }
        int sync() override {
            ++flushes;
            return 0;
        }
        void put(char c) {
            if (afterCarriageReturn && probe) samples.push_back(probe());
            afterCarriageReturn = c == '\r';
            text += c;
        }
        std::function<float()> probe;
        std::string text;
        std::vector<float> samples;
        int flushes = 0;
        bool afterCarriageReturn = false;
    };

    Recorder out_;
    Recorder err_;
    std::streambuf* oldOut_;
    std::streambuf* oldErr_;
};

// The 512 level-0 cells of a data brick, from a seed; every cell non-empty.
inline std::vector<DataCell> dataCells(float seed) {
    std::vector<DataCell> cells(512);
    for (int i = 0; i < 512; ++i) cells[i] = {seed, float(i), -seed, seed * 1000 + float(i)};
    return cells;
}

// One record as the file holds it (little-endian on a little-endian host).
template <typename Cell>
std::string record(std::uint32_t x, std::uint32_t y, std::uint32_t z, const std::vector<Cell>& cells) {
    unsigned char origin[brickfile::kOriginBytes];
    brickfile::encodeOrigin({x, y, z}, origin);
    return std::string(reinterpret_cast<const char*>(origin), sizeof origin) +
           std::string(reinterpret_cast<const char*>(cells.data()), brickfile::kCellBytes<Cell>);
}

inline std::string header(const std::string& sizeAttributes, const std::string& scaleAttributes,
                          const std::string& blocks, const std::string& fileName) {
    return "<volume>\n\t<blocks>" + blocks + "</blocks>\n\t<filename>" + fileName + "</filename>\n\t<scale " +
           scaleAttributes + "/>\n\t<size " + sizeAttributes + "/>\n</volume>\n";
}

inline std::string resizeLines(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    const auto blocks = [](std::uint32_t n) { return std::to_string(n / 8 + (n % 8 != 0)); };
    return "Resizing volume ...\nVolume dimensions: (" + std::to_string(w) + "," + std::to_string(h) + "," +
           std::to_string(d) + ")\nVolume blocks: (" + blocks(w) + "," + blocks(h) + "," + blocks(d) +
           ")\nSuccess resizing volume.\n";
}

template <typename Cell>
bool sameBits(const Cell* a, const Cell* b) {
    return std::memcmp(a, b, brickfile::kCellBytes<Cell>) == 0;
}
