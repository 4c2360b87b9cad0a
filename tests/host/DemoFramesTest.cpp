#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ProgramRun.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// The ring is (0.125, 0.125, 1) over the scene; nothing else drawn is that blue.
bool ringBlue(const unsigned char* p) { return p[2] > p[0] + 100 && p[2] > p[1] + 100; }
// The arrow's shaft ends and its head are opaque yellow.
bool arrowYellow(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; }

// Distance from (x, y) to the first ring pixel in direction (dx, dy); -1 when none.
int distanceToRing(const Picture& picture, int x, int y, int dx, int dy) {
    // Starts at 1, so the pixel at (x, y) itself is not tested. Leaving the picture is what ends a
    // walk that meets no ring, so dx and dy must not both be 0.
    for (int d = 1;; ++d) {
        const int px = x + d * dx, py = y + d * dy;
        if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) return -1;
        if (ringBlue(picture.at(px, py))) return d;
    }
}

// The area is a square clipped to the picture, not a circle. Radius 400 round (400, 300) therefore
// takes in a whole 800 x 600 frame.
int yellowPixelsNear(const Picture& picture, int x, int y, int radius) {
    int count = 0;
    for (int py = std::max(0, y - radius); py < std::min(int(picture.height), y + radius); ++py)
        for (int px = std::max(0, x - radius); px < std::min(int(picture.width), x + radius); ++px)
            count += arrowYellow(picture.at(px, py));
    return count;
}

// Pixel of a point in normalised device coordinates on an 800 x 600 frame.
int pixelX(float ndcX) { return int((ndcX + 1.0f) * 400.0f); }
// Device y grows upwards and picture rows grow downwards, hence the subtraction: -0.4 gives 1.4 *
// 300, row 420.
int pixelY(float ndcY) { return int((1.0f - ndcY) * 300.0f); }

class HostDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to exist first, as the program runs inside it and the frames are read
        // from it until the last test is done.
        folder_ = new ScratchFolder;
        run_ = new ProgramRun(runBrickvis({"demo", "out"}, folder_->path()));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete folder_;
    }
    static Picture frame(const char* name) { return readPicture(folder_->path() / "out" / name); }

    static ScratchFolder* folder_;
    static ProgramRun* run_;
};

ScratchFolder* HostDemo::folder_ = nullptr;
ProgramRun* HostDemo::run_ = nullptr;

}  // namespace

TEST_F(HostDemo, PrintsWhatItWrote) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    std::string wrote;
    std::istringstream out(run_->out);
    for (std::string line; std::getline(out, line);)
        if (line.rfind("wrote ", 0) == 0) wrote += line + "\n";
    EXPECT_EQ(wrote,
              "wrote out/phantom.datavolume.brk and out/phantom.datavolume.xml\n"
              "wrote out/phantom-ball.selectionvolume.brk and out/phantom-ball.selectionvolume.xml\n"
              "wrote out/frame-1-volume.png\n"
              "wrote out/frame-2-selection-moved.png\n"
              "wrote out/frame-3-volume-turned.png\n"
              "wrote out/frame-4-selection-attached.png\n");
    EXPECT_NE(run_->err.find("Success loading file."), std::string::npos);
}

TEST_F(HostDemo, ListsThePluginsAndWritesTheirIcons) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    std::string listed;
    std::istringstream out(run_->out);
    // The listing comes first; the demo's own lines begin with the volume it wrote.
    for (std::string line; std::getline(out, line) && line.rfind("wrote ", 0) != 0;) listed += line + "\n";
    EXPECT_EQ(listed,
              "Renderer\tRendererArrow\tRenderer Arrow Version 1.0\n"
              "\twrote out/icons/arrow_renderer.png\n"
              "Exporter\tExporterDataVolumeBrk\tBRK Data Volume Exporter (*.datavolume.brk)\n"
              "\twrote out/icons/brick_data_exporter.png\n"
              "Importer\tImporterDataVolumeBrk\tBRK Data Volume Importer (*.datavolume.brk)\n"
              "\twrote out/icons/brick_data_importer.png\n"
              "Exporter\tExporterSelectionVolumeBrk\tBRK Selection Volume Exporter (*.selectionvolume.brk)\n"
              "\twrote out/icons/brick_selection_exporter.png\n"
              "Importer\tImporterSelectionVolumeBrk\tBRK Selection Volume Importer (*.selectionvolume.brk)\n"
              "\twrote out/icons/brick_selection_importer.png\n"
              "Interactor\tInteractorDataTrackball\tInteractor DataTrackball Version 1.0\n"
              "\twrote out/icons/data_trackball_interactor.png\n"
              "Interactor\tInteractorSelectionTrackball\tInteractor SelectionTrackball Version 1.0\n"
              "\twrote out/icons/selection_trackball_interactor.png\n");
    const Picture icon = readPicture(folder_->path() / "out/icons/brick_data_importer.png");
    EXPECT_EQ(icon.width, 64u);
    EXPECT_EQ(icon.height, 64u);
}

// The volume sits at the centre of the first frame, with the data trackball's
// ring round it and no arrow: the selection is still in its place.
TEST_F(HostDemo, FirstFrameShowsTheRingRoundTheVolumeAndNoArrow) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Picture picture = frame("frame-1-volume.png");
    ASSERT_EQ(picture.width, 800u);
    ASSERT_EQ(picture.height, 600u);
    const int left = distanceToRing(picture, 400, 300, -1, 0), right = distanceToRing(picture, 400, 300, 1, 0);
    const int up = distanceToRing(picture, 400, 300, 0, -1), down = distanceToRing(picture, 400, 300, 0, 1);
    // Also rules out -1. Without this line four failed walks would agree with each other and pass
    // the three checks below.
    EXPECT_GT(left, 100);
    EXPECT_NEAR(right, left, 3);
    EXPECT_NEAR(up, left, 3);
    EXPECT_NEAR(down, left, 3);
    EXPECT_EQ(yellowPixelsNear(picture, 400, 300, 400), 0);
}

TEST_F(HostDemo, MovedSelectionFramesShowTheArrow) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    for (const char* name : {"frame-2-selection-moved.png", "frame-3-volume-turned.png"}) {
        SCOPED_TRACE(name);
        EXPECT_GT(yellowPixelsNear(frame(name), 400, 300, 400), 200);
    }
}

// Attached, the selection trackball's ring is centred on the attach point
// (-0.45, -0.4), and the arrow's head ends beside it.
TEST_F(HostDemo, AttachedFrameCentresTheRingOnTheAttachPoint) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Picture picture = frame("frame-4-selection-attached.png");
    // The attach point falls on pixel (220, 420).
    const int x = pixelX(-0.45f), y = pixelY(-0.4f);
    const int left = distanceToRing(picture, x, y, -1, 0), down = distanceToRing(picture, x, y, 0, 1);
    const int up = distanceToRing(picture, x, y, 0, -1);
    EXPECT_GT(left, 20);
    EXPECT_NEAR(down, left, 3);
    EXPECT_NEAR(up, left, 3);
    // The square grows with the measured ring, so the arrow has to be near the attach point and
    // not just somewhere in the frame.
    EXPECT_GT(yellowPixelsNear(picture, x, y, 3 * left), 200);
}
