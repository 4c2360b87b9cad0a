// A brick file against the count of records its header declares, through
// both importers (they share the check). The exporter declares the count of
// the records it wrote, so a brick file that ends inside a record or holds
// fewer records is a volume cut short: it is refused before anything in the
// Environment changes. More records than declared are read, and progress
// passes 100 %.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "BrickFileTestSupport.h"
#include "brickfile/PairNames.h"
#include "brickfile/VolumeKind.h"

namespace {

// What the test needs of each importer besides brickfile::VolumeKind (its
// suffix and volume).
template <typename Cell>
struct ImportedKind;

template <>
struct ImportedKind<DataCell> {
    static constexpr const char* kPlugin = "brick_data_importer";
    static constexpr int kResizedVolumes = 2;  // both current volumes take the header's size
    static std::vector<DataCell> cells(float seed) { return dataCells(seed); }
};

template <>
struct ImportedKind<float> {
    static constexpr const char* kPlugin = "brick_selection_importer";
    static constexpr int kResizedVolumes = 1;
    static std::vector<float> cells(float seed) { return selectionCells(seed); }
};

struct RecordCountCase {
    const char* title;
    const char* blocks;
    int records;            // whole records in the brick file, at x = 0, 8, 16
    std::size_t cutRecord;  // bytes of one more record after them
    const char* err;        // NAME stands for the brick file
    const char* progress;   // the progress lines of an import that completes; nullptr: refused
};

const RecordCountCase kCases[] = {
    {"cut inside a record", "3", 1, 100,
     "Incomplete brick file: NAME (ends 100 bytes into record 2; its header declares 3 records)\n", nullptr},
    {"cut at a record boundary", "3", 2, 0,
     "Incomplete brick file: NAME (holds 2 of the 3 records its header declares)\n", nullptr},
    {"exactly the records declared", "3", 3, 0, "", "  0 %\r  33 %\r  66 %\r  100 %\r"},
    {"more records than declared", "2", 3, 0, "", "  0 %\r  50 %\r  100 %\r  150 %\r"},
};

template <typename Cell>
class RecordCountTest : public testing::Test {
protected:
    using Kind = ImportedKind<Cell>;

    std::string pair(const RecordCountCase& c, const std::string& stem) {
        std::string records;
        for (int i = 0; i < c.records; ++i) records += record(8 * i, 0, 0, Kind::cells(float(i + 1)));
        records += record(8 * c.records, 0, 0, Kind::cells(0)).substr(0, c.cutRecord);
        const std::string name = folder / (stem + "." + brickfile::VolumeKind<Cell>::kSuffix);
        writeFile(brickfile::headerFileName(name), header("x='24' y='8' z='8'", "", c.blocks, stem));
        writeFile(name, records);
        return name;
    }

    ScratchFolder folder;
};

// The host before each import: the current volume of the kind 8 x 8 x 8,
// with one brick and scale 3, which a refused import must leave as it is.
template <typename Cell>
struct Host {
    using Kind = ImportedKind<Cell>;

    Host() {
        env.views.insert(&view);
        captureConsole([this] { env.resizeVolumes(8, 8, 8); });
        volume().setBrick(0, 0, 0, BrickRef<Cell>(Kind::cells(9).data()));
        volume().scale = Vector(3, 3, 3);
    }

    Volume<Cell>& volume() { return brickfile::VolumeKind<Cell>::of(env); }

    int occupiedBricks() {
        int occupied = 0;
        volume().forEachBlock(
            [&](std::uint32_t, std::uint32_t, std::uint32_t, const Brick<Cell>& b) { occupied += !b.box.isEmpty(); });
        return occupied;
    }

    TestEnvironment env;
    CountingView view;
};

struct KindNames {
    template <typename Cell>
    static std::string GetName(int) {
        return std::is_same<Cell, DataCell>::value ? "DataImporter" : "SelectionImporter";
    }
};

using Kinds = testing::Types<DataCell, float>;
TYPED_TEST_SUITE(RecordCountTest, Kinds, KindNames);

TYPED_TEST(RecordCountTest, ABrickFileMustHoldEveryRecordItsHeaderDeclares) {
    using Kind = typename TestFixture::Kind;
    int row = 0;
    for (const RecordCountCase& c : kCases) {
        SCOPED_TRACE(c.title);
        const std::string name = this->pair(c, "r" + std::to_string(row++));
        Host<TypeParam> host;
        const Brick<TypeParam>* before = host.volume().brickAt(0, 0, 0).get();
        auto importer = sharedPlugin(Kind::kPlugin).template create<Importer>(host.env);
        const ConsoleText console = captureConsole([&] { importer->Import(name); });

        std::string err = c.err;
        if (err.find("NAME") != std::string::npos) err.replace(err.find("NAME"), 4, name);
        EXPECT_EQ(console.err, err);
        const std::string loading = "Loading file: " + name + " ... \n";
        if (!c.progress) {
            EXPECT_EQ(console.out, loading);
            EXPECT_EQ(host.env.currentDataVolume().width(), 8u);
            EXPECT_EQ(host.env.currentSelectionVolume().width(), 8u);
            EXPECT_EQ(host.volume().scale, Vector(3, 3, 3));
            EXPECT_EQ(host.volume().brickAt(0, 0, 0).get(), before);
            EXPECT_EQ(importer->GetProgress(), 0.0f);
            EXPECT_EQ(host.view.updates, 0);
            continue;
        }
        std::string resized;
        for (int i = 0; i < Kind::kResizedVolumes; ++i) resized += resizeLines(24, 8, 8);
        EXPECT_EQ(console.out, loading + "Volume dimensions: (24,8,8)\n" + resized + c.progress +
                                   "Success loading file.\n\n");
        EXPECT_EQ(host.occupiedBricks(), c.records);
        EXPECT_EQ(importer->GetProgress(), 1.0f);
        EXPECT_EQ(host.view.updates, 1);
    }
}

}  // namespace
