#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "hosting/PluginLibrary.h"
#include "TestHost.h"

// The peak resident memory of one import of a 256^3 data volume with every
// brick non-empty (32768 records, 268,828,672 bytes), measured in a fresh
// process, against the memory its bricks, grids and octrees take. The speed
// of import and export is measured by the benchmark table (bench/table),
// as fresh `brickvis info` and `copy` processes against `cat` and `cp`.

namespace {

constexpr std::uint32_t kEdge = 256;

std::string folder() { return (std::filesystem::temp_directory_path() / "brickvis-bench").string(); }
std::string brickFile() { return folder() + "/bench.datavolume.brk"; }

// Every brick distinct and non-empty, so that export reads 268 MB of cells.
void fillVolume(DataVolume& volume) {
    volume.resize(kEdge, kEdge, kEdge);
    std::vector<DataCell> cells(512);
    float seed = 1.0f;
    for (std::uint32_t z = 0; z < kEdge; z += 8)
        for (std::uint32_t y = 0; y < kEdge; y += 8)
            for (std::uint32_t x = 0; x < kEdge; x += 8) {
                for (int i = 0; i < 512; ++i) cells[i] = {seed, float(i), 0.5f, seed + float(i)};
                volume.setBrick(x, y, z, DataVolume::Ref(cells.data()));
                seed += 1.0f;
            }
}

long statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Run as a fresh process: prints the growth of the peak resident set during
// one import and the bytes its bricks, grids and octrees take.
int measureImportMemory() {
    auto library = loadPlugin("brick_data_importer");
    TestEnvironment host;
    auto importer = library->create<Importer>(host);
    const long before = statusField("VmRSS:");
    {
        QuietStdout quiet;
        importer->Import(brickFile());
    }
    const long peak = statusField("VmHWM:");
    const DataVolume& data = host.currentDataVolume();
    const SelectionVolume& selection = host.currentSelectionVolume();
    const double modelBytes = double(data.brickCount()) * sizeof(DataBrick) +
                              double(data.brickCount()) * sizeof(DataVolume::Ref) +
                              double(data.octree().nodeCount()) * sizeof(OctreeNode<DataCell>) +
                              double(selection.brickCount()) * sizeof(SelectionVolume::Ref) +
                              double(selection.octree().nodeCount()) * sizeof(OctreeNode<float>);
    std::printf("%ld %.0f\n", (peak - before) * 1024, modelBytes);
    return importer->GetProgress() == 1.0f ? 0 : 1;
}

void reportImportMemory(const char* self) {
    const std::string command = std::string(self) + " --measure-import-memory";
    FILE* child = popen(command.c_str(), "r");
    long grown = 0;
    double model = 0;
    const bool read = child && std::fscanf(child, "%ld %lf", &grown, &model) == 2;
    const bool ok = child && pclose(child) == 0 && read;
    if (!ok) {
        std::printf("import memory: measurement failed\n");
        return;
    }
    std::printf("import peak resident growth %.1f MB / bricks, grids and octrees %.1f MB = %.3f (limit 1.15)\n",
                grown / 1e6, model / 1e6, grown / model);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure-import-memory") == 0) return measureImportMemory();

    std::filesystem::create_directories(folder());
    auto exporterLibrary = loadPlugin("brick_data_exporter");
    TestEnvironment source;
    {
        QuietStdout quiet;
        fillVolume(source.currentDataVolume());
    }
    auto exporter = exporterLibrary->create<Exporter>(source);
    {
        QuietStdout quiet;
        exporter->Export(brickFile());
    }
    reportImportMemory(argv[0]);
    std::filesystem::remove_all(folder());
    return 0;
}
