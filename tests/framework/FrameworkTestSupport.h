#pragma once

#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "volume/Brick.h"

using namespace brickvis;

// Collects what std::cout receives while it lives.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// 512 zero cells with the given level-0 cells set.
template <typename Cell>
std::vector<Cell> levelZero(std::initializer_list<std::pair<int, Cell>> set = {}) {
    std::vector<Cell> cells(BrickRef<Cell>::BrickType::kLevelZeroCells, CellTraits<Cell>::zero());
    for (const auto& [index, cell] : set) cells[index] = cell;
    return cells;
}

template <typename Cell>
BrickRef<Cell> makeBrick(std::initializer_list<std::pair<int, Cell>> set) {
    return BrickRef<Cell>(levelZero<Cell>(set).data());
}


// Current reference count of the empty brick of a cell type.
template <typename Cell>
int emptyRefCount() {
    return Brick<Cell>::emptyBrick().refCount;
}
