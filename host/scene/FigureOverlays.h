#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "environment/Environment.h"
#include "scene/VoxelSpacing.h"

// What a frame draws over the volumes for a figure, besides the plug-ins.
struct FigureOverlays {
    // The ring, the arrow and the outlines of the volume's and the
    // selection's boxes: all of them, or none for a clean figure.
    bool frameOverlays = true;
    // A bar of a round physical length with its label, in the lower right corner.
    bool scaleBar = false;
    // The data volume's axes as a small triad with their letters, in the lower left corner.
    bool axes = false;
    std::array<std::string, 3> axisLetters{"x", "y", "z"};
    // A line between the centres of two voxels of the data volume, with its physical length.
    std::optional<std::array<std::array<std::uint32_t, 3>, 2>> measure;
    // The spacing lengths are given in, when not the data volume's scale: a
    // paged source's stand-in spans several of the source's voxels with each of its own.
    std::optional<VoxelSpacing> spacing;
};

// A scale bar: its physical length and how many pixels it spans.
struct ScaleBar {
    double length = 0;
    double pixels = 0;
};

// The largest length of 1, 2 or 5 times a power of ten that spans at most
// a fifth of width pixels at pixelsPerUnit; none when nothing is drawn to scale.
std::optional<ScaleBar> scaleBarFor(double pixelsPerUnit, std::uint32_t width);

// The spacing of the data volume's voxels the figure's lengths are given
// in: its own, or without one the volume's scale, in no named unit.
VoxelSpacing figureSpacing(Environment& environment, const FigureOverlays& figure);

// How many pixels of a picture width pixels wide one physical unit of the
// spacing spans, parallel to the picture, at the depth of the data volume's centre.
double pixelsPerUnit(Environment& environment, const VoxelSpacing& spacing, std::uint32_t width);

// The physical distance between the centres of the two measured voxels.
double measuredLength(const VoxelSpacing& spacing, const std::array<std::array<std::uint32_t, 3>, 2>& voxels);

// Draws the figure's scale bar, axes and measure over a width x height
// viewport with an OpenGL context current; what the matrices and state were
// stays as it was.
void drawFigureOverlays(Environment& environment, const FigureOverlays& figure, std::uint32_t width,
                        std::uint32_t height);
