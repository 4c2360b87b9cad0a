#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleCapture.h"
#include "volume/Brick.h"
#include "volume/Volume.h"

// 512 zero cells with the given level-0 cells set.
template <typename Cell>
std::vector<Cell> levelZero(std::initializer_list<std::pair<int, Cell>> set = {}) {
    std::vector<Cell> cells(BrickRef<Cell>::BrickType::kLevelZeroCells, brickvis::CellTraits<Cell>::zero());
    for (const auto& [index, cell] : set) cells[index] = cell;
    return cells;
}

template <typename Cell>
BrickRef<Cell> makeBrick(std::initializer_list<std::pair<int, Cell>> set) {
    return BrickRef<Cell>(levelZero<Cell>(set).data());
}

// Resizes the volume with its messages captured; returns them.
template <typename Cell>
std::string resizeQuietly(Volume<Cell>& volume, std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    const ConsoleCapture console;
    volume.resize(w, h, d);
    return console.out();
}

// Current reference count of the empty brick of a cell type.
template <typename Cell>
int emptyRefCount() {
    return Brick<Cell>::emptyBrick().refCount;
}
