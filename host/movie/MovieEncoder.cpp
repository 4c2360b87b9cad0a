/*
 * Turns RGBA pictures into an MP4 or GIF by driving libavcodec and libavformat, whose output goes
 * through stdio callbacks into the file of a PictureReplacement. State's constructor sets things
 * up in a fixed order: muxer, I/O, encoder, stream, header, then one frame and one packet that are
 * reused. A picture passes through fill, which converts it to the encoder's pixel format, and
 * encode, which moves the finished packets to the muxer. finish has to come last: it drains the
 * encoder, writes the trailer, checks for write errors and only then commits the output.
 */
#include "movie/MovieEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "image/PictureReplacement.h"

namespace {

constexpr int kIoBufferBytes = 1 << 16;
constexpr int kPaletteCubeLevels = 6;  // 6 x 6 x 6 colours
// 216 cube colours and 40 greys make the 256 entries an 8-bit index can reach, so changing one
// count means changing the other.
constexpr int kPaletteGreys = 40;

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// libavformat writes through these into the replacement's file; an MP4 seeks
// back to complete its index.
int writeOut(void* opaque, std::uint8_t* bytes, int size) {
    std::FILE* file = static_cast<std::FILE*>(opaque);
    // A short write has to return a negative code; EIO stands in when errno is 0, which would not
    // read as an error.
    return std::fwrite(bytes, 1, std::size_t(size), file) == std::size_t(size) ? size : AVERROR(errno ? errno : EIO);
}

std::int64_t seekOut(void* opaque, std::int64_t offset, int whence) {
    std::FILE* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) return -1;
    if (::fseeko(file, off_t(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ::ftello(file);
}

// The GIF's palette entry nearest a colour: the nearest of the colour cube's
// and of the greys'.
struct Palette {
    std::uint32_t argb[256] = {};

    Palette() {
        int n = 0;
        for (int r = 0; r < kPaletteCubeLevels; ++r)
            for (int g = 0; g < kPaletteCubeLevels; ++g)
                for (int b = 0; b < kPaletteCubeLevels; ++b)
                    argb[n++] = entry(cubeLevel(r), cubeLevel(g), cubeLevel(b));
        for (int i = 0; i < kPaletteGreys; ++i) {
            const int v = greyLevel(i);
            argb[n++] = entry(v, v, v);
        }
    }

    // Rounds each channel to its cube level, then tries the greys around the mean and keeps the
    // smallest squared error; on a tie the cube wins. For (130, 130, 130) the cube gives 153 per
    // channel, an error of 3 * 23 * 23 = 1587, while grey 20 is exactly 130, so the result is 216
    // + 20 = 236.
    std::uint8_t nearest(int r, int g, int b) const {
        const int cr = cubeIndex(r), cg = cubeIndex(g), cb = cubeIndex(b);
        const int cube = (cr * kPaletteCubeLevels + cg) * kPaletteCubeLevels + cb;
        const int cubeError = squared(r - cubeLevel(cr)) + squared(g - cubeLevel(cg)) + squared(b - cubeLevel(cb));
        // This rounds down, giving 19 for a mean of 130 although grey 20 is nearer, so the
        // neighbours on both sides are tried as well.
        const int grey = std::clamp((r + g + b) * (kPaletteGreys - 1) / (3 * 255), 0, kPaletteGreys - 1);
        int best = cube, bestError = cubeError;
        for (int i = std::max(grey - 1, 0); i <= std::min(grey + 1, kPaletteGreys - 1); ++i) {
            const int v = greyLevel(i);
            const int error = squared(r - v) + squared(g - v) + squared(b - v);
            if (error < bestError) {
                best = kPaletteCubeLevels * kPaletteCubeLevels * kPaletteCubeLevels + i;
                bestError = error;
            }
        }
        return std::uint8_t(best);
    }

private:
    static int squared(int v) { return v * v; }
    static int cubeLevel(int i) { return i * 255 / (kPaletteCubeLevels - 1); }
    // Adding 127 rounds to the nearest level: 76 gives 507 / 255 = 1 (level 51), 77 gives 512 /
    // 255 = 2 (level 102).
    static int cubeIndex(int v) { return (v * (kPaletteCubeLevels - 1) + 127) / 255; }
    static int greyLevel(int i) { return i * 255 / (kPaletteGreys - 1); }
    static std::uint32_t entry(int r, int g, int b) {
        return 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    }
};

const AVCodec* encoderFor(MovieFormat format) {
    if (format == MovieFormat::Gif) return avcodec_find_encoder(AV_CODEC_ID_GIF);
    // libx264 is asked for by name first, since the crf and preset options set in openEncoder are
    // its own. The result is null when libavcodec has no H.264 encoder at all.
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

}  // namespace

struct MovieEncoder::State {
    State(const std::string& path, MovieFormat format, std::uint32_t width, std::uint32_t height, int fps)
        : output(path), format(format), width(int(width)), height(int(height)) {
        // The libraries' reports of their settings and statistics are no line of ours; their errors reach us as results.
        av_log_set_level(AV_LOG_QUIET);
        check(avformat_alloc_output_context2(&container, nullptr, format == MovieFormat::Mp4 ? "mp4" : "gif",
                                             nullptr),
              "no muxer");
        // The header is written through container->pb and the stream copies the opened encoder's
        // parameters, so both calls come before those steps.
        openIo();
        openEncoder(fps);
        stream = avformat_new_stream(container, nullptr);
        if (!stream) fail("no stream");
        stream->time_base = encoder->time_base;
        check(avcodec_parameters_from_context(stream->codecpar, encoder), "stream parameters");
        // The muxer may replace the stream's time base here, which is why encode rescales the
        // timestamps.
        check(avformat_write_header(container, nullptr), "header");
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) fail("out of memory");
        frame->format = encoder->pix_fmt;
        frame->width = this->width;
        frame->height = this->height;
        check(av_frame_get_buffer(frame, 0), "frame");
        // A GIF keeps scaler null, which is how fill tells the two formats apart.
        if (format == MovieFormat::Mp4) {
            scaler = sws_getContext(this->width, this->height, AV_PIX_FMT_RGBA, this->width, this->height,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!scaler) fail("no colour conversion");
        }
    }

    ~State() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        // The buffer is freed through io because libavformat may have replaced the one openIo
        // allocated; freeing the context does not free it.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        avformat_free_context(container);
    }

    void openIo() {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (!buffer) fail("out of memory");
        io = avio_alloc_context(buffer, kIoBufferBytes, 1, output.file(), nullptr, writeOut, seekOut);
        if (!io) {
            av_free(buffer);
            fail("out of memory");
        }
        container->pb = io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    void openEncoder(int fps) {
        const AVCodec* codec = encoderFor(format);
        if (!codec) fail(format == MovieFormat::Mp4 ? "libavcodec has no H.264 encoder" : "libavcodec has no GIF encoder");
        encoder = avcodec_alloc_context3(codec);
        if (!encoder) fail("out of memory");
        encoder->width = width;
        encoder->height = height;
        // One tick is one frame, so pts can simply count frames.
        encoder->time_base = AVRational{1, fps};
        encoder->framerate = AVRational{fps, 1};
        encoder->pix_fmt = format == MovieFormat::Mp4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_PAL8;
        if (format == MovieFormat::Mp4) {
            encoder->gop_size = fps;
            // Nearly transparent to the eye, a few levels per channel.
            av_opt_set(encoder->priv_data, "crf", "16", 0);
            av_opt_set(encoder->priv_data, "preset", "fast", 0);
        }
        // Such a container keeps the codec's headers once for the whole stream; the flag has to be
        // set before avcodec_open2 to take effect.
        if (container->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(encoder, codec, nullptr), "encoder");
    }

    void fill(const unsigned char* rgba) {
        // The encoder may still hold a reference to the previous picture's buffer; without this
        // the new picture would overwrite it.
        check(av_frame_make_writable(frame), "frame");
        if (scaler) {
            const std::uint8_t* source[1] = {rgba};
            const int stride[1] = {width * 4};
            sws_scale(scaler, source, stride, 0, height, frame->data, frame->linesize);
            return;
        }
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = rgba + std::size_t(y) * std::size_t(width) * 4;
            std::uint8_t* out = frame->data[0] + std::size_t(y) * std::size_t(frame->linesize[0]);
            for (int x = 0; x < width; ++x) out[x] = palette.nearest(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
        }
        std::copy(std::begin(palette.argb), std::end(palette.argb), reinterpret_cast<std::uint32_t*>(frame->data[1]));
    }

    // Sends a frame (none: the end) and writes every packet it gives back.
    void encode(AVFrame* next) {
        check(avcodec_send_frame(encoder, next), "encoding");
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants another frame before it gives a packet, EOF that it
            // is drained; neither is a failure.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, "encoding");
            // Each frame lasts one tick: without it an MP4's edit list ends at the last frame's start, cutting it.
            packet->duration = 1;
            // From frames to the muxer's ticks: at 25 fps and a stream time base of 1/100, pts 3
            // becomes 12.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(container, packet), "writing");
        }
    }

    void check(int result, const char* what) const {
        if (result < 0) fail(std::string(what) + ": " + errorText(result));
    }
    [[noreturn]] void fail(const std::string& reason) const { output.fail(reason); }

    PictureReplacement output;
    MovieFormat format;
    int width;
    int height;
    Palette palette;
    AVFormatContext* container = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::int64_t frames = 0;
};

MovieEncoder::MovieEncoder(const std::string& path, MovieFormat format, std::uint32_t width, std::uint32_t height,
                           int fps)
    : state_(std::make_unique<State>(path, format, width, height, fps)) {}

MovieEncoder::~MovieEncoder() = default;

void MovieEncoder::addFrame(const unsigned char* rgba) {
    state_->fill(rgba);
    state_->frame->pts = state_->frames++;
    state_->encode(state_->frame);
}

void MovieEncoder::finish() {
    state_->encode(nullptr);
    state_->check(av_write_trailer(state_->container), "trailer");
    // avio_flush returns nothing; write errors, earlier ones included, stay in io->error. Checking
    // it before commit keeps a cut-off movie from being put in place.
    avio_flush(state_->io);
    if (state_->io->error < 0) state_->check(state_->io->error, "writing");
    state_->output.commit();
}
