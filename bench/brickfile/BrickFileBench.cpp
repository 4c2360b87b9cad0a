#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PluginLibrary.h"
#include "TestHost.h"

using namespace brickvis;

// Import and export of a 256^3 data volume with every brick non-empty
// (32768 records, 268,828,672 bytes, from the page cache), each against a
// plain stream loop over the same bytes run side by side; the throughput
// ratios are printed. A separate run of this program measures the peak
// resident memory of one import against the memory of its bricks, grids and octrees.

namespace {

constexpr std::uint32_t kEdge = 256;
constexpr std::size_t kRecordBytes = 12 + 8192;

std::string folder() { return (std::filesystem::temp_directory_path() / "brickvis-bench").string(); }
std::string brickFile() { return folder() + "/bench.datavolume.brk"; }
std::string copyFile() { return folder() + "/copy.datavolume.brk"; }
std::string plainFile() { return folder() + "/plain.bin"; }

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

void plainRead(benchmark::State& state) {
    static char cells[8192];
    char origin[12];
    for (auto _ : state) {
        std::ifstream in(brickFile(), std::ios::binary);
        std::size_t records = 0;
        while (in.read(origin, 4) && in.read(origin + 4, 4) && in.read(origin + 8, 4) && in.read(cells, 8192))
            ++records;
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(32768 * kRecordBytes));
}

void plainWrite(benchmark::State& state, const DataVolume& volume) {
    for (auto _ : state) {
        std::ofstream out(plainFile(), std::ios::binary | std::ios::trunc);
        unsigned char origin[12] = {};
        for (std::uint32_t z = 0; z < kEdge; z += 8)
            for (std::uint32_t y = 0; y < kEdge; y += 8)
                for (std::uint32_t x = 0; x < kEdge; x += 8) {
                    std::memcpy(origin, &x, 4);
                    std::memcpy(origin + 4, &y, 4);
                    std::memcpy(origin + 8, &z, 4);
                    out.write(reinterpret_cast<const char*>(origin), 12);
                    out.write(reinterpret_cast<const char*>(volume.brickAt(x, y, z)->cells), 8192);
                }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(32768 * kRecordBytes));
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
    auto importerLibrary = loadPlugin("brick_data_importer");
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
    TestEnvironment target;
    auto importer = importerLibrary->create<Importer>(target);

    benchmark::RegisterBenchmark("PlainRead", plainRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Import", [&](benchmark::State& state) {
        QuietStdout quiet;
        for (auto _ : state) importer->Import(brickFile());
        state.SetBytesProcessed(state.iterations() * std::int64_t(32768 * kRecordBytes));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainWrite", [&](benchmark::State& state) {
        plainWrite(state, source.currentDataVolume());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Export", [&](benchmark::State& state) {
        QuietStdout quiet;
        for (auto _ : state) exporter->Export(copyFile());
        state.SetBytesProcessed(state.iterations() * std::int64_t(32768 * kRecordBytes));
    })->Unit(benchmark::kMillisecond);

    RatioReporter& reporter = runBenchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_min_time=0.5"});

    const auto ratio = [&](const char* measured, const char* baseline) {
        return reporter.timings[baseline].real / reporter.timings[measured].real;
    };
    std::printf("Import throughput / plain read: %.2f (at least 0.60)\n", ratio("Import", "PlainRead"));
    std::printf("Export throughput / plain write: %.2f (at least 0.60)\n", ratio("Export", "PlainWrite"));
    reportImportMemory(argv[0]);
    std::filesystem::remove_all(folder());
    return 0;
}
