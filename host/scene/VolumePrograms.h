#pragma once

#include <map>

// The texture units the programs sample; each feeds its own sampler.
enum class TextureUnit {
    Data,            // the data texture: unit gradient as 0.5 + 0.5 * g in RGB, w on the scale in A
    Values,          // w on the scale alone, in 16 bits, for rays
    Mask,            // the selection mask
    Table,           // the transfer table: colour and opacity over w on the scale, 256 entries
    Maxima,          // the picture of maxima
    BrickDistances,  // the distances to the nearest brick that shows
    Cells,           // the peaks of cells of 4 voxels (CellGrid, one texel per cell)
    PagingAtlas,     // the resident bricks of a paged volume (paging::BrickAtlas)
    PagingDirectory, // the page directory of the frame, a buffer texture
    PagingBlocks,    // the peaks of the blocks of the atlas's bricks
    PagingGradients, // the unit gradients of the atlas's bricks
};

// The GLSL programs the scene draws its volumes with. The slice programs
// read their vertices in voxel coordinates (the modelview maps voxels to
// the eye), the programs drawn on one quad over the viewport find their
// voxels from the pixel (clipToVoxel); all shade against the light uniform,
// a direction in eye space, so the light stays with the camera
// (gradientToEye turns gradients from voxel coordinates into eye coordinates).
enum class VolumeProgram {
    Composite,       // rays through the table's colour and opacity, shaded, premultiplied, on a quad over the viewport
    CompositeWide,   // the same, w sampled from the 16-bit values
    Maximum,         // w itself (alpha 1: the volume covers the pixel), for maximum blending
    SurfaceRays,     // rays to the first surface where w reaches the iso level, shaded, opaque
    Selection,       // the tint where the mask is set, shaded by the data beneath
    SelectionAlone,  // the tint where the mask is set, for a selection without its data
    ShowMaximum,     // the picture of maxima through the table, one quad over the viewport
    PagedComposite,  // rays through a paged volume's atlas, each page at the level drawn there, composited
    PagedMaximum,    // the same rays keeping the largest value
    PagedSurface,    // the same rays to the first surface at the iso level
    PagedSelection,  // the same rays through the selection in its own placement, tinted where its mask is set
};

// The volume programs of one context, each compiled on its first use,
// the ray caster among them.
class VolumePrograms {
public:
    VolumePrograms() = default;
    ~VolumePrograms();
    VolumePrograms(const VolumePrograms&) = delete;
    VolumePrograms& operator=(const VolumePrograms&) = delete;

    // Makes the program current, its samplers reading their texture units,
    // and returns its name. Each program is built on its first use (a frame
    // needs one or two of them); throws std::runtime_error with the
    // compiler's log when it does not build.
    unsigned int use(VolumeProgram program);

    // No program current and no texture bound on any of the units, the
    // first unit active: what the OpenGL state saved around a frame does not hold.
    static void release();

private:
    std::map<VolumeProgram, unsigned int> programs_;
};

// Binds the texture name to target (GL_TEXTURE_1D, _2D or _3D) on the unit,
// leaving that unit active.
void bindTexture(TextureUnit unit, unsigned int target, unsigned int name);

// Uniforms of the current program; a name the program does not use is ignored.
void setUniform(unsigned int program, const char* name, float value);
void setUniform(unsigned int program, const char* name, float x, float y, float z);
void setUniform(unsigned int program, const char* name, float x, float y);
void setUniform(unsigned int program, const char* name, int value);
// A 3 x 3 or 4 x 4 matrix, column by column.
void setUniformMatrix(unsigned int program, const char* name, const float* columns, int size);
