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
    // A line between two points of the measured voxels (voxel indices: whole
    // ones are voxels' centres), with its physical length.
    std::optional<std::array<Vector, 2>> measure;
    // The voxels positions and lengths are given in, when not the data
    // volume's own at its scale: a paged source's, which its stand-in spans
    // with fewer.
    std::optional<MeasuredVoxels> voxels;
};

// A scale bar: its physical length and how many pixels it spans.
struct ScaleBar {
    double length = 0;
    double pixels = 0;
};

// The largest length of 1, 2 or 5 times a power of ten that spans at most
// a fifth of width pixels at pixelsPerUnit; none when nothing is drawn to scale.
std::optional<ScaleBar> scaleBarFor(double pixelsPerUnit, std::uint32_t width);

// The data volume's own voxels at its scale, in no named unit.
MeasuredVoxels dataVolumeVoxels(Environment& environment);

// The voxels the figure's positions and lengths are given in: its own, or
// without them the data volume's.
MeasuredVoxels figureVoxels(Environment& environment, const FigureOverlays& figure);

// How many pixels of a picture width pixels wide one physical unit of the
// voxels' spacing spans, parallel to the picture, at the depth of the data
// volume's centre.
double pixelsPerUnit(Environment& environment, const MeasuredVoxels& voxels, std::uint32_t width);

// The physical distance between the two measured points.
double measuredLength(const VoxelSpacing& spacing, const std::array<Vector, 2>& points);

// Draws the figure's scale bar, axes and measure over a width x height
// viewport with an OpenGL context current; what the matrices and state were
// stays as it was.
void drawFigureOverlays(Environment& environment, const FigureOverlays& figure, std::uint32_t width,
                        std::uint32_t height);
