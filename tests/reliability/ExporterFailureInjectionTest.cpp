// Failures injected into both exporters: a missing target folder, targets
// that are folders, and writes that fail part-way under a file size limit set
// in a forked child. A good pair that was there before must come out of each
// byte for byte, nothing may be left behind, and the export must say it failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ExpectedText.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "brickfile/PairNames.h"

namespace {

struct ExporterKind {
    const char* deliverable;
    const char* suffix;
    const char* headerSuffix;
    rlim_t recordBytes;
};

const ExporterKind kExporters[] = {
    {"brick_data_exporter", "datavolume.brk", "datavolume.xml", 8204},
    {"brick_selection_exporter", "selectionvolume.brk", "selectionvolume.xml", 2060},
};

enum class Target {
    ExistingPair,        // the name of a good pair
    MissingFolder,       // a name inside a folder that does not exist
    BrickNameIsFolder,   // the brick file's name is taken by a folder
    HeaderNameIsFolder,  // a good brick file whose header's name is taken by a folder
};

// No file may grow beyond limitBytes + limitRecords records; a negative
// limitRecords sets no limit.
struct Injection {
    const char* name;
    Target target;
    rlim_t limitBytes;
    double limitRecords;
    bool emptyVolume;     // all bricks empty: the brick file is empty and only the header is written
    const char* errLine;  // "{}" stands for the brick file's path, "{h}" for the header's; "" when it succeeds
};

const Injection kInjections[] = {
    {"TargetFolderMissing", Target::MissingFolder, 0, -1, false, "Cannot create brick file: {} (No such file or directory)"},
    {"BrickNameIsAFolder", Target::BrickNameIsFolder, 0, -1, false,
     "Cannot create brick file: {} (it is a folder, not a regular file)"},
    {"HeaderNameIsAFolder", Target::HeaderNameIsFolder, 0, -1, false,
     "Cannot create header file: {h} (it is a folder, not a regular file)"},
    {"NothingCanBeWritten", Target::ExistingPair, 0, 0, false, "Cannot write brick file: {} (File too large)"},
    {"WriteFailsInTheFirstRecord", Target::ExistingPair, 0, 0.5, false, "Cannot write brick file: {} (File too large)"},
    {"WriteFailsInTheLastRecord", Target::ExistingPair, 0, 1.5, false, "Cannot write brick file: {} (File too large)"},
    {"HeaderWriteFails", Target::ExistingPair, 50, 0, true, "Cannot write header file: {h} (File too large)"},
    {"NoFailureReplacesThePair", Target::ExistingPair, 0, -1, false, ""},
};

rlim_t fileSizeLimit(const Injection& injection, const ExporterKind& kind) {
    if (injection.limitRecords < 0) return RLIM_INFINITY;
    return injection.limitBytes + rlim_t(injection.limitRecords * double(kind.recordBytes));
}

void PrintTo(const ExporterKind& kind, std::ostream* os) { *os << kind.deliverable; }
void PrintTo(const Injection& injection, std::ostream* os) { *os << injection.name; }

// Every file below a folder with its bytes; folders as "<folder>".
using FolderContents = std::map<std::string, std::string>;

FolderContents contentsOf(const std::filesystem::path& root) {
    FolderContents files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_directory() ? "<folder>" : readFile(entry.path().string());
    return files;
}

// The entries that differ between two listings, for a readable failure message.
std::string differences(const FolderContents& a, const FolderContents& b) {
    std::string names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) names += " " + name;
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names += " " + name + " (new)";
    return names;
}

class ExporterFailureInjection : public testing::TestWithParam<std::tuple<ExporterKind, Injection>> {
protected:
    void SetUp() override {
        captureConsole([this] { environment.resizeVolumes(16, 16, 8); });
        environment.currentDataVolume().scale = {1.0f, 2.0f, 0.5f};
        environment.currentSelectionVolume().scale = {1.0f, 2.0f, 0.5f};
        fill(1.0f);
    }

    // Non-empty bricks at blocks 0 and 3 of both volumes.
    void fill(float value) {
        std::vector<DataCell> data(512, DataCell{0, 0, 0, value});
        std::vector<float> selection(512, value);
        for (std::uint32_t origin : {0u, 8u}) {
            environment.currentDataVolume().setBrick(origin, origin, 0, DataVolume::Ref(data.data()));
            environment.currentSelectionVolume().setBrick(origin, origin, 0, SelectionVolume::Ref(selection.data()));
        }
    }

    void clearVolumes() {
        environment.currentDataVolume().clear();
        environment.currentSelectionVolume().clear();
    }

    void exportHere(const std::string& brickFile) {
        auto exporter = library->create<Exporter>(environment);
        const ConsoleText console = captureConsole([&] { exporter->Export(brickFile); });
        ASSERT_EQ(console.err, "");
        ASSERT_EQ(exporter->GetProgress(), 1.0f);
    }

    const ExporterKind& kind() const { return std::get<0>(GetParam()); }
    const Injection& injection() const { return std::get<1>(GetParam()); }
    std::string pairName(const std::string& stem) const { return folder.file(stem + "." + kind().suffix); }
    std::string headerName(const std::string& stem) const { return folder.file(stem + "." + kind().headerSuffix); }

    ScratchFolder folder;
    TestEnvironment environment;
    std::unique_ptr<PluginLibrary> library = loadPlugin(kind().deliverable);
};

TEST_P(ExporterFailureInjection, KeepsWhatWasThereAndReportsTheFailure) {
    const Injection& injection = this->injection();
    // A good pair of an earlier state of the volume, always present beside the target.
    exportHere(pairName("pair"));
    std::string brickFile = pairName("pair");
    switch (injection.target) {
        case Target::ExistingPair:
            break;
        case Target::MissingFolder:
            brickFile = folder.file(std::string("missing/pair.") + kind().suffix);
            break;
        case Target::BrickNameIsFolder:
            brickFile = pairName("taken");
            std::filesystem::create_directory(brickFile);
            writeFile(brickFile + "/inside", "kept");
            break;
        case Target::HeaderNameIsFolder:
            brickFile = pairName("half");
            exportHere(brickFile);
            std::filesystem::remove(headerName("half"));
            std::filesystem::create_directory(headerName("half"));
            break;
    }
    const std::string headerFile = brickfile::headerFileName(brickFile);
    const auto before = contentsOf(folder.path());

    fill(2.0f);  // what the failed export tried to write
    if (injection.emptyVolume) clearVolumes();
    auto exporter = library->create<Exporter>(environment);
    const ChildOutcome child = runWithFileSizeLimit(fileSizeLimit(injection, kind()), [&] {
        exporter->Export(brickFile);
        if (exporter->GetProgress() >= 1.0f) throw std::runtime_error("progress 1");
    });
    ASSERT_TRUE(child.exited) << "killed by signal " << child.signal;

    const std::string opening = "Saving file: " + brickFile + " ... \nVolume dimensions: (16,16,8)\n";
    EXPECT_EQ(child.out.substr(0, opening.size()), opening);
    if (injection.errLine[0] == '\0') {
        EXPECT_EQ(child.exitCode, 1) << "a complete export ends at progress 1";
        EXPECT_EQ(child.err, "child: progress 1\n");
        EXPECT_NE(child.out.find("Success saving file.\n\n"), std::string::npos);
        EXPECT_FALSE(contentsOf(folder.path()) == before);
        const std::string reference = folder.file(std::string("reference/pair.") + kind().suffix);
        std::filesystem::create_directory(folder.file("reference"));
        exportHere(reference);
        EXPECT_TRUE(readFile(brickFile) == readFile(reference));
        EXPECT_EQ(readFile(headerFile), readFile(brickfile::headerFileName(reference)));
        return;
    }
    EXPECT_EQ(child.exitCode, 0) << "progress must stay below 1";
    EXPECT_EQ(child.out.find("Success saving file."), std::string::npos) << child.out;
    EXPECT_EQ(child.err, withPaths(injection.errLine, brickFile, headerFile) + "\n");
    const FolderContents after = contentsOf(folder.path());
    EXPECT_TRUE(after == before) << "changed on disk:" << differences(before, after);
}

INSTANTIATE_TEST_SUITE_P(BothExporters, ExporterFailureInjection,
                         testing::Combine(testing::ValuesIn(kExporters), testing::ValuesIn(kInjections)),
                         [](const testing::TestParamInfo<std::tuple<ExporterKind, Injection>>& info) {
                             const std::string exporter = std::get<0>(info.param).deliverable;
                             return std::string(exporter == "brick_data_exporter" ? "Data" : "Selection") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
