/*
 * Copies rows into a second buffer in reverse, leaving the input untouched.
 */
#include "image/RowOrder.h"

#include <algorithm>

std::vector<unsigned char> flippedRows(const std::vector<unsigned char>& picture, std::size_t rowBytes) {
    std::vector<unsigned char> flipped(picture.size());
    // Zero rowBytes means no rows, which avoids dividing by zero.
    const std::size_t rows = rowBytes == 0 ? 0 : picture.size() / rowBytes;
    for (std::size_t y = 0; y < rows; ++y)
        std::copy_n(&picture[(rows - 1 - y) * rowBytes], rowBytes, &flipped[y * rowBytes]);
    return flipped;
}
