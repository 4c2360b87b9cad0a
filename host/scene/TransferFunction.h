#pragma once

#include <string>

// How values w of the data volume become colour and opacity in a picture.
enum class RenderMode { Composite, MaximumIntensity, Isosurface };

struct TransferFunction {
    // A colour map by name ("grey" and the perceptually uniform maps the
    // scene knows); the window's low end takes its first colour, the high
    // end its last.
    std::string colormap = "grey";
    float windowLow = 0.0f;
    float windowHigh = 1.0f;
    // The ramp of w that becomes visible: transparent at or below the low
    // end, fully opaque at or above the high end. The opacity is that of one
    // voxel's length of the volume; the scene makes each slice stand for the
    // distance a ray travels between slices.
    float opacityLow = 0.0f;
    float opacityHigh = 1.0f;
    RenderMode mode = RenderMode::Composite;
    // The w of the surface drawn in Isosurface mode.
    float isoLevel = 0.5f;
};
