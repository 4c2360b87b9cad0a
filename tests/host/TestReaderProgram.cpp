// test_reader_program: a reader program (ContainedReader.h) whose reader of
// 16 x 8 x 4 u16 voxels, valued by their index, misbehaves as its one
// argument tells: delivers, crashes-on-open, crashes-on-read, hangs,
// throws, takes-memory, spins, writes (a file, which it may not).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "voxels/ContainedReader.h"

namespace {

class TestReader : public VolumeReader {
public:
    explicit TestReader(const std::string& behaviour) : behaviour_(behaviour) {
        if (behaviour == "crashes-on-open") std::raise(SIGSEGV);
        description_.format = "test";
        description_.width = 16;
        description_.height = 8;
        description_.depth = 4;
        description_.type = description_.storedType = VoxelType::U16;
        description_.spacing = Vector(0.5f, 1, 2);
        description_.access = VoxelAccess::Layers;
    }

protected:
    void readRun(const VoxelRun& run, void* voxels) override {
        if (behaviour_ == "crashes-on-read") std::raise(SIGSEGV);
        if (behaviour_ == "hangs") std::this_thread::sleep_for(std::chrono::hours(1));
        if (behaviour_ == "throws") throw std::runtime_error("cannot read t.test: its voxels are damaged");
        if (behaviour_ == "takes-memory") std::vector<char>(std::size_t(8) << 30, 1);
        if (behaviour_ == "spins")
            for (volatile std::uint64_t i = 0;; ++i) {
            }
        if (behaviour_ == "writes" && !wroteAFile()) throw std::runtime_error("cannot read t.test: it may write no file");
        auto* values = static_cast<std::uint16_t*>(voxels);
        for (std::uint64_t i = 0; i < run.count; ++i) values[i] = std::uint16_t(run.first + i);
    }

private:
    // Whether a byte could be written into a new temporary file.
    static bool wroteAFile() {
        std::FILE* file = std::tmpfile();
        if (!file) return false;
        const bool wrote = std::fputc('x', file) != EOF && std::fflush(file) == 0;
        std::fclose(file);
        return wrote;
    }

    std::string behaviour_;
};

}  // namespace

int main(int argc, char** argv) {
    return serveReaderProcess(argc, argv, [](const std::vector<std::string>& arguments) {
        return std::make_unique<TestReader>(arguments.at(0));
    });
}
