/*
 * Inflates a zlib or gzip stream from a bounded stretch of a file into a buffer of fixed size. A
 * loop hands compressed chunks to zlib, sends the output to a scratch buffer until the skipped
 * bytes are gone and then straight to the caller's memory, and stops once the declared bytes are
 * there. Input comes through CheckedFile, so a file that changes meanwhile ends the work with its
 * error.
 */
#include "voxels/readers/BoundedInflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kDeflateMostRatio = 1032;
// Compressed bytes read from the file at a time.
constexpr std::size_t kInputChunk = std::size_t(1) << 20;

class Inflater {
public:
    Inflater() {
        // 15 + 32: a zlib or a gzip stream, told by its first bytes.
        if (inflateInit2(&stream_, 15 + 32) != Z_OK) throw std::bad_alloc();
    }
    // Runs on every way out of inflateExactly, so a refusal thrown in the middle still frees
    // zlib's state.
    ~Inflater() { inflateEnd(&stream_); }
    // zlib's state points back at its z_stream, so a copied stream would not work.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    // Zeroed because zlib reads the allocator fields at the start: null ones select its own
    // allocator.
    z_stream stream_{};
};

}  // namespace

std::uint64_t leastCompressedBytes(std::uint64_t bytes) { return bytes / kDeflateMostRatio; }

void inflateExactly(const CheckedFile& file, std::uint64_t offset, std::uint64_t length, unsigned char* out,
                    std::uint64_t bytes, std::uint64_t skip) {
    const auto refuse = [&](const std::string& why) {
        throw std::runtime_error("cannot read " + file.path() + ": its compressed voxels " + why);
    };
    // The two shares are divided before they are added, so a huge skip and bytes cannot wrap their
    // sum. Example: 1032000 bytes with no skip need a length of at least 1000.
    if (length < leastCompressedBytes(skip) + leastCompressedBytes(bytes))
        refuse("(" + std::to_string(length) + " bytes) cannot hold the " + std::to_string(bytes) +
               " bytes it declares");
    Inflater inflater;
    z_stream& stream = inflater.stream();
    std::vector<unsigned char> input, skipped(std::size_t(std::min<std::uint64_t>(skip, kInputChunk)));
    std::uint64_t read = 0, made = 0, dropped = 0;
    while (made < bytes || dropped < skip) {
        if (stream.avail_in == 0) {
            if (read == length) refuse("end after " + std::to_string(made) + " of the " + std::to_string(bytes) + " bytes it declares");
            input.resize(std::size_t(std::min<std::uint64_t>(kInputChunk, length - read)));
            file.readAt(offset + read, input.data(), input.size());
            read += input.size();
            stream.next_in = input.data();
            stream.avail_in = uInt(input.size());
        }
        const bool dropping = dropped < skip;
        stream.next_out = dropping ? skipped.data() : out + made;
        // avail_out is 32 bits wide, so output beyond UINT_MAX bytes is made in several rounds.
        stream.avail_out = uInt(std::min<std::uint64_t>(dropping ? std::min<std::uint64_t>(skip - dropped, skipped.size())
                                                                 : bytes - made,
                                                        UINT_MAX));
        const uInt room = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        (dropping ? dropped : made) += room - stream.avail_out;
        // The reset keeps the input position, so the next member starts at the bytes left over
        // from this one.
        if (status == Z_STREAM_END) {
            // Another gzip member may follow; anything else ends the voxels.
            if ((made < bytes || dropped < skip) && inflateReset(&stream) != Z_OK) refuse("are damaged");
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0) continue;  // more input is needed
        if (status != Z_OK) refuse("are damaged (" + std::string(stream.msg ? stream.msg : "zlib error") + ")");
    }
}
