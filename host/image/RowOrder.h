#pragma once

#include <cstddef>
#include <vector>

// The rows of a picture in the opposite order: OpenGL reads pictures from the
// bottom row up, PNG files hold them from the top down. rowBytes is the size
// of one row; the picture holds whole rows.
std::vector<unsigned char> flippedRows(const std::vector<unsigned char>& picture, std::size_t rowBytes);
