#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "hosting/HostSession.h"
#include "voxels/Phantom.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A phantom of 32 voxels along each axis as a pair in folder.
void writePhantomPair(const fs::path& folder) {
    HostSession session;
    captureConsole([&] {
        loadField(session.environment(), makePhantom(32), Vector(1, 1, 1));
        session.exportVolume((folder / "phantom.datavolume.brk").string());
    });
}

// 5 frames of 64 x 48: a whole turn and one drag spread over them, the
// selection attached (each frame starts from where the volumes stood).
const std::vector<std::string> kMovieOptions = {"--size", "64x48", "--seconds", "0.2", "--fps", "25",
                                                "--turn", "360", "--select", "threshold:0.8",
                                                "--attach", "0.3,0.2", "--drag", "data:rotate:0,0:0.5,0"};
constexpr int kFrames = 5;

std::vector<std::string> movieTo(const std::string& output) {
    std::vector<std::string> args = {"movie", "phantom.datavolume.brk", output, "--quiet"};
    args.insert(args.end(), kMovieOptions.begin(), kMovieOptions.end());
    return args;
}

// Render's picture of frame k: the drag up to k / 4 of its way, the turn at 72 k degrees.
Picture renderedFrame(const fs::path& folder, int k) {
    std::vector<std::string> args = {"render", "phantom.datavolume.brk", "-o", "frame.png", "--quiet",
                                     "--size", "64x48", "--select", "threshold:0.8", "--attach", "0.3,0.2",
                                     "--turn", std::to_string(72 * k)};
    if (k > 0) {
        char drag[64];
        std::snprintf(drag, sizeof drag, "data:rotate:0,0:%g,0", 0.5 * k / (kFrames - 1));
        args.insert(args.end(), {"--drag", drag});
    }
    const ProgramRun run = runBrickvis(args, folder);
    EXPECT_EQ(run.status, 0) << run.err;
    return readPicture(folder / "frame.png");
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every frame of a movie file, decoded through libavformat and libavcodec, as RGBA.
std::vector<Picture> decodedFrames(const fs::path& movie) {
    std::vector<Picture> frames;
    AVFormatContext* container = nullptr;
    if (avformat_open_input(&container, movie.c_str(), nullptr, nullptr) < 0) return frames;
    avformat_find_stream_info(container, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(container, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, container->streams[stream]->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            Picture picture;
            picture.width = std::uint32_t(frame->width);
            picture.height = std::uint32_t(frame->height);
            picture.rgba.resize(std::size_t(frame->width) * frame->height * 4);
            SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                                frame->width, frame->height, AV_PIX_FMT_RGBA,
                                                SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            std::uint8_t* out[1] = {picture.rgba.data()};
            const int stride[1] = {frame->width * 4};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, stride);
            sws_freeContext(scaler);
            frames.push_back(std::move(picture));
        }
    };
    while (av_read_frame(container, packet) >= 0) {
        if (packet->stream_index == stream)
            while (avcodec_send_packet(decoder, packet) == AVERROR(EAGAIN)) receive();
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&container);
    return frames;
}

// How far a decoded frame lies from the picture: the mean and the largest
// difference of a colour channel, and the share of channels more than 32 off.
struct FrameError {
    double mean = 0;
    int largest = 0;
    double farShare = 0;
};

FrameError errorOf(const Picture& decoded, const Picture& picture) {
    FrameError error;
    std::size_t channels = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(decoded.rgba[i]) - int(picture.rgba[i]));
        error.mean += d;
        error.largest = std::max(error.largest, d);
        error.farShare += d > 32;
        ++channels;
    }
    error.mean /= double(channels);
    error.farShare /= double(channels);
    return error;
}

class HostMovie : public testing::Test {
protected:
    void SetUp() override { writePhantomPair(scratch_.path()); }
    const fs::path& folder() const { return scratch_.path(); }

    ScratchFolder scratch_;
};

// A folder of PNGs holds render's pictures of the camera steps, exactly.
TEST_F(HostMovie, AFolderOfFramesHoldsRendersPictures) {
    const ProgramRun run = runBrickvis(movieTo("frames"), folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "selected 196 voxels\nwrote frames (5 frames)\n");
    EXPECT_EQ(namesIn(folder() / "frames"), (std::vector<std::string>{"frame-0001.png", "frame-0002.png",
                                                                       "frame-0003.png", "frame-0004.png",
                                                                       "frame-0005.png"}));
    Picture previous;
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const Picture frame = readPicture(folder() / "frames" / ("frame-000" + std::to_string(k + 1) + ".png"));
        EXPECT_TRUE(frame.rgba == renderedFrame(folder(), k).rgba);
        EXPECT_FALSE(frame.rgba == previous.rgba) << "the frame did not move";
        previous = frame;
    }
}

// A movie file decodes, through the same library, to as many frames as the
// movie has, each within the encoder's loss of render's picture. H.264 at
// 4:2:0 holds colour at half resolution, which blurs the one-pixel outline
// and the saturated ring of so small a picture: a mean of at most 8 levels,
// at most 5 % of the channels more than 32 off. A GIF's palette (the nearest
// of 216 colours and 40 greys) is at most 44 levels off (sqrt(3) times half
// a step of the colour cube), a mean of at most 12.
TEST_F(HostMovie, AMovieFileDecodesToItsFramesWithinTheEncodersLoss) {
    const struct {
        const char* name;
        double meanBound;
        int largestBound;
        double farShareBound;
    } cases[] = {{"movie.mp4", 8.0, 255, 0.05}, {"movie.gif", 12.0, 44, 0.05}};
    std::vector<Picture> rendered;
    for (int k = 0; k < kFrames; ++k) rendered.push_back(renderedFrame(folder(), k));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runBrickvis(movieTo(c.name), folder());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Picture> frames = decodedFrames(folder() / c.name);
        ASSERT_EQ(frames.size(), std::size_t(kFrames));
        for (int k = 0; k < kFrames; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(frames[k].width, 64u);
            ASSERT_EQ(frames[k].height, 48u);
            const FrameError error = errorOf(frames[k], rendered[k]);
            EXPECT_LE(error.mean, c.meanBound);
            EXPECT_LE(error.largest, c.largestBound);
            EXPECT_LE(error.farShare, c.farShareBound);
        }
    }
}

// An output that is not ours to replace is refused in one line before a
// frame is drawn, and the folder stays as it was.
TEST_F(HostMovie, RefusesOutputsItMayNotReplace) {
    fs::create_directory(folder() / "taken");
    fs::create_directory(folder() / "folder.mp4");
    ASSERT_EQ(::mkfifo((folder() / "fifo.gif").c_str(), 0600), 0);
    const struct {
        const char* output;
        const char* err;
        int status;
    } cases[] = {
        {"taken", "brickvis: cannot write taken: it exists; the frames go into a new folder\n", 1},
        {"folder.mp4", "brickvis: cannot write folder.mp4: it is a folder, not a regular file\n", 1},
        {"fifo.gif", "brickvis: cannot write fifo.gif: ", 1},
    };
    const std::vector<std::string> before = namesIn(folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const ProgramRun run = runBrickvis(movieTo(c.output), folder());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(namesIn(folder()), before);
        EXPECT_TRUE(namesIn(folder() / "taken").empty());
    }
}

// Ctrl-C while the frames are drawn leaves no movie and no temporary.
TEST_F(HostMovie, AnInterruptedMovieLeavesNothing) {
    const std::vector<std::string> before = namesIn(folder());
    for (const char* output : {"long.mp4", "long"}) {
        SCOPED_TRACE(output);
        std::vector<std::string> args = {"movie", "phantom.datavolume.brk", output, "--quiet",
                                         "--size", "64x48", "--seconds", "1000", "--turn", "360"};
        const BrickvisCommand command(args);
        const fs::path current = fs::current_path();
        fs::current_path(folder());
        const ChildOutcome outcome = runInChildAlongside([&] { command.exec(); }, [&](pid_t pid) {
            // Once a temporary is there, the frames are being drawn.
            for (auto end = std::chrono::steady_clock::now() + 120s;
                 namesIn(folder()).size() == before.size() && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(100ms);
            kill(pid, SIGINT);
        });
        fs::current_path(current);
        EXPECT_FALSE(outcome.exited);
        EXPECT_EQ(outcome.signal, SIGINT);
        EXPECT_EQ(outcome.err, "brickvis: interrupted\n");
        EXPECT_EQ(namesIn(folder()), before);
    }
}

// A movie file that cannot be written out (the process may write no more
// than 16 KiB into a file) fails in one line and leaves nothing.
TEST_F(HostMovie, AMovieThatCannotBeWrittenLeavesNothing) {
    const std::vector<std::string> before = namesIn(folder());
    const BrickvisCommand command({"movie", "phantom.datavolume.brk", "big.mp4", "--quiet", "--size", "64x48",
                                   "--seconds", "40", "--turn", "360"});
    const fs::path current = fs::current_path();
    fs::current_path(folder());
    const ChildOutcome outcome = runWithFileSizeLimit(16 * 1024, [&] { command.exec(); });
    fs::current_path(current);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err.rfind("brickvis: cannot write big.mp4: ", 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(namesIn(folder()), before);
}

}  // namespace
