#pragma once

#include <array>

// The GLSL programs the scene draws its volumes with, compiled once per
// context as they are needed. The slice programs read their vertices in
// voxel coordinates (the modelview maps voxels to the eye), the programs
// drawn on one quad over the viewport find their voxels from the pixel
// (clipToVoxel); all shade against the light uniform, a direction in eye
// space, so the light stays with the camera (gradientToEye turns gradients
// from voxel coordinates into eye coordinates).
//
// Texture units: 0 the data texture (unit gradient as 0.5 + 0.5 * g in RGB,
// w on the scale in A), 1 the selection mask, 2 the transfer table (colour
// and opacity over w on the scale, 256 entries), 3 the picture of maxima,
// 4 the distances to the nearest brick that shows, 5 the peaks of cells of 4
// voxels (CellGrid, one texel per cell).
enum class SliceProgram {
    Composite,       // rays through the table's colour and opacity, shaded, premultiplied, on a quad over the viewport
    Maximum,         // w itself (alpha 1: the volume covers the pixel), for maximum blending
    Surface,         // the surface colour where w reaches the iso level, shaded, opaque
    Selection,       // the tint where the mask is set, shaded by the data beneath
    SelectionAlone,  // the tint where the mask is set, for a selection without its data
    ShowMaximum,     // the picture of maxima through the table, one quad over the viewport
};

class SliceShaders {
public:
    SliceShaders() = default;
    ~SliceShaders();
    SliceShaders(const SliceShaders&) = delete;
    SliceShaders& operator=(const SliceShaders&) = delete;

    // Makes the program current and returns its name. Each program is built
    // on its first use (a frame needs one or two of them); throws
    // std::runtime_error with the compiler's log when it does not build.
    unsigned int use(SliceProgram program);

private:
    std::array<unsigned int, 6> programs_{};
};

// Uniforms of the current program; a name the program does not use is ignored.
void setUniform(unsigned int program, const char* name, float value);
void setUniform(unsigned int program, const char* name, float x, float y, float z);
void setUniform(unsigned int program, const char* name, float x, float y);
void setUniform(unsigned int program, const char* name, int value);
// A 3 x 3 or 4 x 4 matrix, column by column.
void setUniformMatrix(unsigned int program, const char* name, const float* columns, int size);
void setSampler(unsigned int program, const char* name, int unit);
