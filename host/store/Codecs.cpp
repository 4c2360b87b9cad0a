/*
 * Turns a chunk's voxels into stored bytes and back. encodeChunk runs the codecs from first to
 * last and decodeChunk from last to first, both going through the one-codec functions, which
 * choose by kind. An encoder returns a new buffer, while a decoder fills the caller's buffer up to
 * a capacity and returns how much it made. Each decoder has its own way of noticing output beyond
 * that capacity, and failures throw StoreError. Only the zstd contexts outlive a call, one of each
 * sort per thread.
 */
#include "store/Codecs.h"

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/Crc32c.h"
#include "store/StoreError.h"

namespace store {

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& why) { throw StoreError(where + ": " + why); }

const char* codecName(ByteCodecKind kind) {
    // Indexed by the enum's value, so the names must stay in the order of ByteCodecKind.
    static const char* const kNames[] = {"blosc", "zstd", "gzip", "zlib", "crc32c"};
    return kNames[static_cast<int>(kind)];
}

std::string moreThan(ByteCodecKind kind, std::size_t capacity) {
    return std::string(codecName(kind)) + " data decompress to more than " + std::to_string(capacity) + " bytes";
}

// ---- blosc ----

Bytes bloscEncode(const ByteCodec& codec, const unsigned char* data, std::size_t size) {
    // BLOSC_MAX_OVERHEAD is the most blosc adds to data it cannot shrink, so incompressible input
    // still fits.
    Bytes out(size + BLOSC_MAX_OVERHEAD);
    // BloscShuffle's values are blosc's own shuffle numbers, hence the plain cast. The _ctx call
    // uses no global blosc state, and the final 1 keeps it to one thread.
    const int written = blosc_compress_ctx(codec.level, static_cast<int>(codec.shuffle), codec.typesize, size, data,
                                           out.data(), out.size(), codec.bloscCompressor.c_str(), codec.blocksize, 1);
    if (written <= 0) throw StoreError("blosc cannot compress " + std::to_string(size) + " bytes");
    out.resize(std::size_t(written));
    return out;
}

std::size_t bloscDecode(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity,
                        const std::string& where) {
    std::size_t made = 0;
    // Validation reads the decoded size from the header into made, so the capacity can be checked
    // before anything is written to out.
    if (size < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(data, size, &made) != 0)
        fail(where, "not blosc data");
    if (made > capacity) fail(where, moreThan(ByteCodecKind::Blosc, capacity));
    // An empty result skips the call, as there is nothing to write. Otherwise the count must equal
    // the header's size exactly.
    if (made > 0 && blosc_decompress_ctx(data, out, made, 1) != int(made)) fail(where, "damaged blosc data");
    return made;
}

// ---- zstd ----

struct ZstdFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Bytes zstdEncode(const ByteCodec& codec, const unsigned char* data, std::size_t size) {
    // Kept for the thread's lifetime to save allocating a context for each chunk. The reset below
    // clears the settings of the previous call, which may have been for another codec.
    thread_local std::unique_ptr<ZSTD_CCtx, ZstdFree> context(ZSTD_createCCtx());
    ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, codec.level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, codec.checksum ? 1 : 0);
    Bytes out(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress2(context.get(), out.data(), out.size(), data, size);
    if (ZSTD_isError(written)) throw StoreError(std::string("zstd cannot compress: ") + ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

std::size_t zstdDecode(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity,
                       const std::string& where) {
    // Only an early refusal: a frame may leave its size out, and this reads the first frame alone.
    // The loop below enforces the capacity in every case.
    const unsigned long long declared = ZSTD_getFrameContentSize(data, size);
    if (declared == ZSTD_CONTENTSIZE_ERROR) fail(where, "not zstd data");
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > capacity) fail(where, moreThan(ByteCodecKind::Zstd, capacity));
    thread_local std::unique_ptr<ZSTD_DCtx, ZstdFree> context(ZSTD_createDCtx());
    // A call that threw midway leaves the context inside a frame; without this reset the next
    // chunk would be read as its continuation.
    ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
    ZSTD_inBuffer input{data, size, 0};
    ZSTD_outBuffer output{out, capacity, 0};
    unsigned char spare = 0;
    std::size_t pending = 1;
    // pending is 0 once a frame is complete and flushed. Going on while input remains decodes
    // frames that follow one another into the same output.
    while (input.pos < input.size || pending != 0) {
        const std::size_t before = input.pos + output.pos;
        // Once the output is full, one more byte would be one too many.
        ZSTD_outBuffer beyond{&spare, 1, 0};
        // A full output does not mean the frame is finished, as its end or checksum may still be
        // unread. At capacity 4096, a frame of 4096 bytes ends with spare untouched, while one of
        // 4097 writes to it and is refused.
        ZSTD_outBuffer& target = output.pos == output.size ? beyond : output;
        pending = ZSTD_decompressStream(context.get(), &target, &input);
        if (ZSTD_isError(pending)) fail(where, std::string("damaged zstd data (") + ZSTD_getErrorName(pending) + ")");
        if (beyond.pos > 0) fail(where, moreThan(ByteCodecKind::Zstd, capacity));
        // The frame wants more, but the input is used up and this round moved nothing. Without
        // this test the loop would never end.
        if (pending != 0 && input.pos == input.size && input.pos + output.pos == before)
            fail(where, "zstd data cut short");
    }
    return output.pos;
}

// ---- gzip and zlib ----

Bytes deflateEncode(const ByteCodec& codec, const unsigned char* data, std::size_t size) {
    z_stream stream{};
    // 15 is zlib's largest window, 32 KiB; adding 16 asks for a gzip wrapper instead of a zlib
    // one.
    const int windowBits = codec.kind == ByteCodecKind::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, codec.level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw StoreError("zlib cannot start compressing");
    // deflateBound needs the initialised stream, since the bound depends on its settings. The
    // buffer must hold everything, because deflate is called just once with Z_FINISH.
    Bytes out(deflateBound(&stream, uLong(size)) + 32);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is checked, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw StoreError("zlib cannot compress " + std::to_string(size) + " bytes");
    return out;
}

// Either header is taken for either codec: gzip and zlib streams differ
// only in their wrapping.
std::size_t deflateDecode(ByteCodecKind kind, const unsigned char* data, std::size_t size, unsigned char* out,
                          std::size_t capacity, const std::string& where) {
    z_stream stream{};
    // Adding 32 makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) throw StoreError("zlib cannot start decompressing");
    // Calls inflateEnd on every way out, including the throws in fail.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out;
    stream.avail_out = uInt(capacity);
    int result = inflate(&stream, Z_FINISH);
    // Taken before the probe below, which points the stream at spare and changes avail_out.
    const std::size_t made = capacity - stream.avail_out;
    if ((result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0) {
        // Full: the stream must end here, making nothing more.
        unsigned char spare = 0;
        stream.next_out = &spare;
        stream.avail_out = 1;
        // A stream that fits exactly may still have its trailer to read; it then ends here with
        // spare unused.
        result = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0) fail(where, moreThan(kind, capacity));
    }
    // Room was left in the output, so a buffer error here means that the input ran out.
    if (result == Z_BUF_ERROR) fail(where, std::string(codecName(kind)) + " data cut short");
    if (result != Z_STREAM_END) fail(where, std::string("damaged ") + codecName(kind) + " data");
    return made;
}

// ---- crc32c ----

Bytes crc32cEncode(const unsigned char* data, std::size_t size) {
    Bytes out(data, data + size);
    const std::uint32_t crc = crc32c(data, size);
    // Lowest byte first on any host: 0x11223344 is stored as 44 33 22 11. crc32cDecode puts it
    // together again with the same shifts.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return out;
}

std::size_t crc32cDecode(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity,
                         const std::string& where) {
    // Must come first, or size - 4 would wrap round to a huge length.
    if (size < 4) fail(where, "too short for its crc32c checksum");
    const std::size_t made = size - 4;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= std::uint32_t(data[made + i]) << (8 * i);
    if (crc32c(data, made) != stored) fail(where, "crc32c checksum does not match");
    if (made > capacity) fail(where, "holds more than " + std::to_string(capacity) + " bytes");
    std::memcpy(out, data, made);
    return made;
}

}  // namespace

// For 1 MiB this gives 1048576 + 131072 + 65536 = 1245184 bytes. decodeChunk uses it as the room
// for each codec's output but the innermost's, so a codec that adds more than this would break
// decoding.
std::uint64_t maxEncodedBytes(std::uint64_t bytes) { return bytes + bytes / 8 + 65536; }

Bytes encodeBytes(const ByteCodec& codec, const unsigned char* data, std::size_t size) {
    switch (codec.kind) {
        case ByteCodecKind::Blosc: return bloscEncode(codec, data, size);
        case ByteCodecKind::Zstd: return zstdEncode(codec, data, size);
        case ByteCodecKind::Gzip:
        case ByteCodecKind::Zlib: return deflateEncode(codec, data, size);
        // Leaves the switch for the return below. A new kind needs its own case here and in
        // decodeBytes, or it would be treated as crc32c.
        case ByteCodecKind::Crc32c: break;
    }
    return crc32cEncode(data, size);
}

std::size_t decodeBytes(const ByteCodec& codec, const unsigned char* data, std::size_t size, unsigned char* out,
                        std::size_t capacity, const std::string& where) {
    switch (codec.kind) {
        case ByteCodecKind::Blosc: return bloscDecode(data, size, out, capacity, where);
        case ByteCodecKind::Zstd: return zstdDecode(data, size, out, capacity, where);
        case ByteCodecKind::Gzip:
        case ByteCodecKind::Zlib: return deflateDecode(codec.kind, data, size, out, capacity, where);
        case ByteCodecKind::Crc32c: break;
    }
    return crc32cDecode(data, size, out, capacity, where);
}

Bytes encodeChunk(const ChunkCoding& coding, const void* voxels, std::size_t bytes) {
    const unsigned char* from = static_cast<const unsigned char*>(voxels);
    const bool swapped = coding.bigEndian != kHostBigEndian;
    // The first codec reads the voxels where they are unless their bytes
    // are turned round first (or there is no codec to copy them).
    Bytes data;
    if (swapped || coding.codecs.empty()) {
        data.assign(from, from + bytes);
        // Swaps in the copy, so the caller's voxels stay as they are.
        if (swapped) swapBytes(data.data(), bytes / dataTypeBytes(coding.type), dataTypeBytes(coding.type));
        from = data.data();
    }
    for (const ByteCodec& codec : coding.codecs) {
        // from may point into data itself. That works because encodeBytes returns a separate
        // buffer, which replaces data only after the input was read; from must then be set anew.
        data = encodeBytes(codec, from, bytes);
        from = data.data();
        bytes = data.size();
    }
    return data;
}

void decodeChunk(const ChunkCoding& coding, const unsigned char* stored, std::size_t storedBytes, void* voxels,
                 std::size_t bytes, const std::string& where) {
    unsigned char* out = static_cast<unsigned char*>(voxels);
    Bytes outer(stored, stored + storedBytes);
    // Outer codecs make at most what any encoding of the chunk can be; the
    // innermost makes the chunk's voxels, exactly.
    for (std::size_t i = coding.codecs.size(); i-- > 1;) {
        Bytes inner(std::size_t(maxEncodedBytes(bytes)));
        inner.resize(decodeBytes(coding.codecs[i], outer.data(), outer.size(), inner.data(), inner.size(), where));
        outer.swap(inner);
    }
    std::size_t made = outer.size();
    if (coding.codecs.empty()) {
        // Checked before the copy, so out is not overrun; too few bytes are caught by the common
        // test below.
        if (made > bytes) fail(where, "holds " + std::to_string(made) + " bytes, more than the chunk's " + std::to_string(bytes));
        std::copy(outer.begin(), outer.end(), out);  // no memcpy: an empty chunk has no data pointer
    } else {
        made = decodeBytes(coding.codecs[0], outer.data(), outer.size(), out, bytes, where);
    }
    // A decoder refuses only too much output, so a chunk that comes out short is caught here. By
    // then out may already be partly written, so its contents mean nothing after a throw.
    if (made != bytes)
        fail(where, "decodes to " + std::to_string(made) + " bytes, not the chunk's " + std::to_string(bytes));
    // Done in place and last, once the length is known to be the whole chunk's.
    if (coding.bigEndian != kHostBigEndian)
        swapBytes(out, bytes / dataTypeBytes(coding.type), dataTypeBytes(coding.type));
}

}  // namespace store
