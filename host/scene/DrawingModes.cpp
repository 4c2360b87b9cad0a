/*
 * Keeps the drawing modes in one table, from which both the lookup by mode and the text of choices
 * are read.
 */
#include "scene/DrawingModes.h"

#include <stdexcept>

const std::vector<DrawingMode>& drawingModes() {
    // Built at the first call and kept until exit, so references to its rows stay valid.
    static const std::vector<DrawingMode> modes = {
        {RenderMode::Composite, "composite", false, VolumeProgram::Composite, ModeDrawing::Rays,
         ModeHides::Transparent, true},
        {RenderMode::MaximumIntensity, "mip", false, VolumeProgram::Maximum, ModeDrawing::MaximumSlices,
         ModeHides::Transparent, false},
        {RenderMode::Isosurface, "iso", true, VolumeProgram::SurfaceRays, ModeDrawing::Rays,
         ModeHides::BelowIsoLevel, false},
    };
    return modes;
}

const DrawingMode& drawingMode(RenderMode mode) {
    for (const DrawingMode& row : drawingModes())
        if (row.mode == mode) return row;
    // Reached when a RenderMode has no row in the table, so a new mode needs one.
    throw std::logic_error("no row for a drawing mode");
}

std::string drawingModeChoices() {
    const std::vector<DrawingMode>& modes = drawingModes();
    std::string choices;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // With three rows, i = 1 adds a comma and i = 2, the last, adds the or.
        if (i > 0) choices += i + 1 == modes.size() ? " or " : ", ";
        choices += std::string(modes[i].name) + (modes[i].takesLevel ? ":LEVEL" : "");
    }
    return choices;
}
