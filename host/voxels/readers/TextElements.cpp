/*
 * Parses voxel values out of text, either as separated numbers or as pairs of hex digits, and
 * stores them as binary in the host's byte order. Both readers take the file in pieces of
 * kPieceBytes, so parsing state has to outlive a piece: Words keeps an unfinished word,
 * readHexElements a lone first digit. Number words go through parseValue, which decides by the
 * voxel type what it accepts.
 */
#include "voxels/readers/TextElements.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "voxels/readers/StoredElements.h"

namespace {

constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
// No number of any type is written in more characters than this.
constexpr std::size_t kLongestWord = 64;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\f' || c == '\v'; }

// The words of a file from an offset on, piece by piece.
class Words {
public:
    // Keeps a reference to the file, which must outlive this object.
    Words(const CheckedFile& file, std::uint64_t offset) : file_(file), at_(offset) {}

    // The next word; false at the end of the file.
    bool next(std::string& word) {
        word.clear();
        for (;;) {
            // Refilling leaves word alone, so a number cut by the end of a piece is completed from
            // the next one. At the end of the file, a word without a separator after it still
            // counts.
            if (next_ == piece_.size()) {
                if (at_ >= file_.length()) return !word.empty();
                piece_ = file_.readUpTo(at_, kPieceBytes);
                at_ += piece_.size();
                next_ = 0;
            }
            const char c = piece_[next_++];
            if (isSeparator(c)) {
                if (!word.empty()) return true;
                continue;
            }
            // Checked before appending: 64 characters pass, the 65th throws. This bounds the
            // memory taken by data without separators.
            if (word.size() == kLongestWord)
                throw std::runtime_error("cannot read " + file_.path() + ": its voxels hold a word of more than " +
                                         std::to_string(kLongestWord) + " characters");
            word += c;
        }
    }

private:
    const CheckedFile& file_;
    std::uint64_t at_;
    std::string piece_;
    std::size_t next_ = 0;
};

template <typename T>
bool parseValue(const std::string& word, T& value) {
    // The word must not be empty, which Words::next ensures: strtod and its kin would convert
    // nothing, end would point at the terminator and the value would pass as 0.
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const double v = std::strtod(word.c_str(), &end);
        // ERANGE is set for overflow and may be for underflow too. The size of v tells them apart:
        // 1e400 is refused, while 1e-400 is taken as the tiny value or zero strtod returns.
        if (*end != '\0' || (errno == ERANGE && std::fabs(v) > 1.0)) return false;
        // Such as 1e39, which fits a double but not a float. The isfinite test lets a written inf
        // through.
        if (std::is_same_v<T, float> && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
            return false;
        value = T(v);
        return true;
    } else if constexpr (std::is_signed_v<T>) {
        const long long v = std::strtoll(word.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return false;
        value = T(v);
        return true;
    } else {
        // strtoull accepts a minus sign and wraps the result, turning -18446744073709551615 into 1
        // without an error.
        if (word[0] == '-') return false;
        const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE || v > std::numeric_limits<T>::max()) return false;
        value = T(v);
        return true;
    }
}

[[noreturn]] void refuseCount(const CheckedFile& file, const char* how, std::uint64_t got, std::uint64_t count) {
    throw std::runtime_error("cannot read " + file.path() + ": it holds " + how + std::to_string(got) +
                             " values, fewer than the " + std::to_string(count) + " it declares");
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void readTextElements(const CheckedFile& file, std::uint64_t offset, VoxelType type, std::uint64_t count,
                      unsigned char* out) {
    withVoxelType(type, [&](auto sample) {
        using T = decltype(sample);
        Words words(file, offset);
        std::string word;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!words.next(word)) refuseCount(file, "only ", i, count);
            T value;
            if (!parseValue(word, value))
                throw std::runtime_error("cannot read " + file.path() + ": its value " + std::to_string(i + 1) +
                                         ", '" + word + "', is no " + voxelTypeName(type) + " number");
            std::memcpy(out + i * sizeof(T), &value, sizeof(T));
        }
        // A further word means the declared count does not match the data, so the values read are
        // refused as well.
        if (words.next(word))
            throw std::runtime_error("cannot read " + file.path() + ": it holds more than the " +
                                     std::to_string(count) + " values it declares");
    });
}

void readHexElements(const CheckedFile& file, std::uint64_t offset, VoxelType type, bool bigEndian,
                     std::uint64_t count, unsigned char* out) {
    const std::uint64_t bytes = count * voxelBytes(type);
    std::uint64_t made = 0, at = offset;
    int high = -1;
    while (made < bytes) {
        // Counts whole values: 7 bytes made of a 16-bit type are reported as 3.
        if (at >= file.length()) refuseCount(file, "only ", made / voxelBytes(type), count);
        const std::string piece = file.readUpTo(at, kPieceBytes);
        at += piece.size();
        for (std::size_t i = 0; i < piece.size() && made < bytes; ++i) {
            if (isSeparator(piece[i])) continue;
            const int digit = hexDigit(piece[i]);
            if (digit < 0)
                throw std::runtime_error("cannot read " + file.path() + ": its hex voxels hold '" +
                                         std::string(1, piece[i]) + "', no hex digit");
            if (high < 0) {
                high = digit;
                continue;
            }
            // The first digit is the high half: 3F gives 3 * 16 + 15 = 63.
            out[made++] = static_cast<unsigned char>(high * 16 + digit);
            high = -1;
        }
    }
    // Bytes were stored in the order written, so values are reversed here when that is not the
    // host's order.
    if (bigEndian == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) swapEachValue(out, std::size_t(count), voxelBytes(type));
}
