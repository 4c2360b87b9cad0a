#pragma once

#include <string>
#include <vector>

#include "scene/TransferFunction.h"
#include "scene/VolumePrograms.h"

// How a mode draws the data volume.
enum class ModeDrawing {
    Rays,           // one ray per pixel, over the cells that can show
    MaximumSlices,  // slices blended to their maximum, then shown through the table
};

// Which values of w a mode cannot show: bricks and cells that hold only
// those are skipped.
enum class ModeHides {
    Transparent,    // those the transfer function makes transparent
    BelowIsoLevel,  // those below the iso level
};

// A drawing mode: its name, its program, how it draws, what it hides and
// whether a sample's opacity is made to stand for the distance between
// samples (where samples blend over each other) or stays that of one
// voxel's length.
struct DrawingMode {
    RenderMode mode;
    const char* name;  // as --mode takes it and the viewer prints it
    bool takesLevel;   // named NAME:LEVEL, the level being the iso level
    VolumeProgram program;
    ModeDrawing drawing;
    ModeHides hides;
    bool opacityFollowsSpacing;
};

// Every mode, in the order the viewer's mode keys go round them.
const std::vector<DrawingMode>& drawingModes();

// The row of a mode.
const DrawingMode& drawingMode(RenderMode mode);

// The modes as --mode takes them, for messages: "composite, mip or iso:LEVEL".
std::string drawingModeChoices();
