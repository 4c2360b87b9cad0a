/*
 * Builds the GLSL programs that draw volumes, hands them out by kind and sets their samplers and
 * uniforms. A program's source is put together from a version line, defines, shared functions and
 * a body, then compiled and linked on first request, and its name is kept in programs_. Dense
 * volumes are read from 3D textures, paged ones through the functions of
 * paging::pagingShaderSource, with one body that a define specialises for each paged kind. The
 * uniform setters act on the current program, so they follow use; release clears the texture
 * bindings and the program after drawing. An OpenGL context must be current throughout.
 */
#include "scene/VolumePrograms.h"

#include <GL/glew.h>

#include <iterator>
#include <stdexcept>
#include <string>

#include "paging/BrickAtlas.h"

namespace {

// The dense programs keep to GLSL 1.20; the paged ones sample the page
// directory's buffer texture, which takes 1.40 or later.
const char kDenseVersion[] = "#version 120\n";
// The compatibility profile, because the vertex shader both families share uses gl_Vertex and
// ftransform, which the core profile does not have.
const char kPagedVersion[] = "#version 330 compatibility\n";

// Passes the vertex on untransformed as voxel, so the quad's own coordinates decide what a program
// reads: voxel positions for Maximum and the dense selections, 0..1 for ShowMaximum. The ray
// programs do not read voxel; they rebuild their ray from gl_FragCoord and clipToVoxel, and the
// quad only decides which pixels run. It has no #version of its own because use puts in front the
// same one the fragment shader gets.
const char kVertexShader[] = R"(
varying vec3 voxel;
void main() {
    voxel = gl_Vertex.xyz;
    gl_Position = ftransform();
}
)";

// What the fragment programs share. The table's first and last entries sit
// half a texel inside its ends.
const char kCommon[] = R"(
uniform sampler3D volume;
uniform sampler3D values;
uniform sampler3D mask;
uniform sampler1D table;
uniform sampler2D maxima;
uniform vec3 voxelToTexture;
uniform vec3 maskOrigin;
uniform vec3 voxelToMask;
uniform vec3 light;
uniform vec3 tint;
uniform float isoLevel;
uniform float leastAlpha;
uniform float stopAlpha;
uniform sampler3D brickDistances;
uniform sampler3D cells;
uniform vec3 voxelToBricks;
uniform vec3 voxelToCells;
uniform float brickVoxels;
uniform float cellVoxels;
uniform float hiddenUpTo;
uniform mat4 clipToVoxel;
uniform vec2 viewportSize;
uniform vec3 boxLow;
uniform vec3 boxHigh;
uniform float stepLength;
uniform int maxSteps;
uniform mat3 gradientToEye;
uniform vec3 clipLow;
uniform vec3 clipHigh;
uniform vec4 clipPlanes[2];
varying vec3 voxel;

vec4 tableAt(float unit) { return texture1D(table, unit * (255.0 / 256.0) + 0.5 / 256.0); }

// Two-sided diffuse light on a gradient given in voxel coordinates; a
// region without a gradient takes half the light.
float shade(vec3 gradient) {
    vec3 normal = gradientToEye * gradient;
    float facing = abs(dot(normal, light)) * inversesqrt(max(dot(normal, normal), 1e-20));
    return dot(gradient, gradient) < 0.0025 ? 0.5 : 0.5 + 0.5 * facing;
}

vec4 dataAt(vec3 p) { return texture3D(volume, p * voxelToTexture); }
float valueAt(vec3 p) { return texture3D(values, p * voxelToTexture).r; }
vec3 gradientOf(vec4 texel) { return texel.rgb * 2.0 - 1.0; }

// w at p, and the gradient there given what wAt left in texel: with
// WIDE_VALUES, w from the 16-bit values and the data texel fetched only
// where a gradient is wanted; otherwise both from one data texel.
#ifdef WIDE_VALUES
float wAt(vec3 p, out vec4 texel) { texel = vec4(0.0); return valueAt(p); }
vec3 gradientThere(vec4 texel, vec3 p) { return gradientOf(dataAt(p)); }
#else
float wAt(vec3 p, out vec4 texel) { texel = dataAt(p); return texel.a; }
vec3 gradientThere(vec4 texel, vec3 p) { return gradientOf(texel); }
#endif
float maskAt(vec3 p) { return texture3D(mask, (p - maskOrigin) * voxelToMask).r; }

// The voxel under the pixel at a depth in normalised device coordinates.
vec3 unproject(float ndcZ) {
    vec4 p = clipToVoxel * vec4(gl_FragCoord.xy / viewportSize * 2.0 - 1.0, ndcZ, 1.0);
    return p.xyz / p.w;
}

// Whether p lies outside what the clip box and planes keep (a plane keeps
// where dot(normal, p) >= its w).
bool clippedAway(vec3 p) {
    return any(lessThan(p, clipLow)) || any(greaterThan(p, clipHigh)) ||
           dot(clipPlanes[0].xyz, p) < clipPlanes[0].w || dot(clipPlanes[1].xyz, p) < clipPlanes[1].w;
}

// The pixel's ray in voxel coordinates through the box from boxLow to
// boxHigh and what the clip box and planes keep of it, entered at enter
// (not behind the eye) and left at leave, which is not past enter when the
// ray misses the box. cut: the ray enters through a clip face inside the
// box, whose normal is cutNormal (in voxel coordinates).
struct Ray {
    vec3 origin;
    vec3 direction;
    vec3 inverse;  // 1 / direction
    float enter;
    float leave;
    bool cut;
    vec3 cutNormal;
};

// The ray enters a kept half-space or box face at t with that normal: it
// is cut there when that lies past where it entered so far.
void enterAt(inout Ray ray, float t, vec3 normal) {
    if (t <= ray.enter) return;
    ray.enter = t;
    ray.cut = true;
    ray.cutNormal = normal;
}

// What the clip box and planes keep of the ray.
void clipRay(inout Ray ray) {
    vec3 toLow = (clipLow - ray.origin) * ray.inverse, toHigh = (clipHigh - ray.origin) * ray.inverse;
    vec3 nearest = min(toLow, toHigh), farthest = max(toLow, toHigh);
    ray.leave = min(ray.leave, min(min(farthest.x, farthest.y), farthest.z));
    float boxEnter = max(max(nearest.x, nearest.y), nearest.z);
    // The face entered is across the axis that enters last, facing the ray.
    vec3 axis = vec3(equal(nearest, vec3(boxEnter)));
    enterAt(ray, boxEnter, -sign(ray.direction) * axis);
    for (int k = 0; k < 2; ++k) {
        vec3 normal = clipPlanes[k].xyz;
        float facing = dot(normal, ray.direction), kept = dot(normal, ray.origin) - clipPlanes[k].w;
        if (facing > 0.0) enterAt(ray, -kept / facing, normal);
        else if (facing < 0.0) ray.leave = min(ray.leave, -kept / facing);
        else if (kept < 0.0) ray.leave = -1.0;
    }
}

// The gradient a sample at t shades with: the cut face's normal for the
// samples within the first step of a cut ray, so that the face reads as a
// surface, otherwise its own.
vec3 shadingGradient(Ray ray, float t, float firstStep, vec3 gradient) {
    return ray.cut && t < ray.enter + firstStep ? ray.cutNormal : gradient;
}

Ray pixelRay() {
    Ray ray;
    ray.origin = unproject(-1.0);
    ray.direction = normalize(unproject(1.0) - ray.origin);
    // Axes the ray runs across never bound it: it heads a little up them,
    // for the box tests and the leaps alike.
    vec3 across = vec3(lessThan(abs(ray.direction), vec3(1e-7)));
    ray.inverse = 1.0 / mix(ray.direction, vec3(1e-7), across);
    vec3 toLow = (boxLow - ray.origin) * ray.inverse, toHigh = (boxHigh - ray.origin) * ray.inverse;
    vec3 nearest = min(toLow, toHigh), farthest = max(toLow, toHigh);
    ray.enter = max(max(nearest.x, nearest.y), max(nearest.z, 0.0));
    ray.leave = min(min(farthest.x, farthest.y), farthest.z);
    ray.cut = false;
    ray.cutNormal = vec3(0.0);
    clipRay(ray);
    return ray;
}

// A fixed offset in [0, 1) per pixel, as even over neighbouring pixels as
// a dither (interleaved gradient noise): rays start that far into their
// first step, so that the grid of samples leaves no rings.
float pixelOffset() { return fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715)))); }

// Where the ray leaves the box that starts at low and spans size voxels
// along each axis.
float boxExit(vec3 low, vec3 size, vec3 origin, vec3 inverse) {
    vec3 exits = (low + step(0.0, inverse) * size - origin) * inverse;
    return min(min(exits.x, exits.y), exits.z);
}

// The first sample past the far faces, along the ray, of the box that
// starts at low and spans size voxels along each axis; the ray is at t, in
// the box. At least the next sample.
float pastBox(vec3 low, float size, float t, Ray ray) {
    float beyond = boxExit(low, vec3(size), ray.origin, ray.inverse);
    return t + stepLength * max(1.0, ceil((beyond - t) / stepLength));
}

// A dense ray at p (t along it) entering the cell of cellVoxels there:
// true when a sample in the cell can show, cellExit then where the ray
// leaves it; otherwise t moves past the hidden cell, or past the cube of
// hidden bricks around it (a brick shows where any of its cells does).
// Cells are looked up once per cell a ray crosses.
bool entersCell(Ray ray, vec3 p, inout float t, inout float cellExit) {
    vec3 cellLow = floor(p / cellVoxels) * cellVoxels;
    if (texture3D(cells, p * voxelToCells).r > hiddenUpTo) {
        cellExit = boxExit(cellLow, vec3(cellVoxels), ray.origin, ray.inverse);
        return true;
    }
    float away = floor(texture3D(brickDistances, p * voxelToBricks).r * 255.0 + 0.5);
    t = away == 0.0 ? pastBox(cellLow, cellVoxels, t, ray)
                    : pastBox((floor(p / brickVoxels) - (away - 1.0)) * brickVoxels, (2.0 * away - 1.0) * brickVoxels, t,
                              ray);
    return false;
}
)";

// The sampler each texture unit feeds.
struct Sampler {
    // Its number is both the value of the sampler uniform and the offset from GL_TEXTURE0 in
    // bindTexture, which keeps the two sides in step.
    TextureUnit unit;
    // Must match the uniform's name in the GLSL letter for letter: a name OpenGL does not find is
    // ignored without an error, and the sampler then stays at unit 0.
    const char* name;
};

// The samplers are set from this list and release unbinds the units in it, so a new texture unit
// needs an entry here. A sampler left out would read unit 0, and OpenGL refuses to draw when
// samplers of different types share a unit. The order counts too: release walks the list backwards
// and so leaves the first entry's unit active.
const Sampler kSamplers[] = {
    {TextureUnit::Data, "volume"},   {TextureUnit::Values, "values"}, {TextureUnit::Mask, "mask"},
    {TextureUnit::Table, "table"},   {TextureUnit::Maxima, "maxima"},
    {TextureUnit::BrickDistances, "brickDistances"}, {TextureUnit::Cells, "cells"},
    {TextureUnit::PagingAtlas, "pagingAtlas"},  {TextureUnit::PagingDirectory, "pagingDirectory"},
    {TextureUnit::PagingBlocks, "pagingBlocks"}, {TextureUnit::PagingGradients, "pagingGradients"},
};

// Cast per pixel through the volume near to far on a quad over the pixels
// it covers, from the pixel's offset into the first step. Each ray leaps
// over the cells where no sample can show, and over whole cubes of such
// bricks, and stops once it is nearly opaque; the colour is premultiplied
// by the opacity, for blending over the background.
const char kCompositeBody[] = R"(void main() {
    Ray ray = pixelRay();
    if (!(ray.leave > ray.enter)) discard;
    vec4 sum = vec4(0.0);
    float t = ray.enter + pixelOffset() * stepLength, cellExit = t;
    for (int i = 0; i < maxSteps; ++i) {
        if (t >= ray.leave || sum.a >= stopAlpha) break;
        vec3 p = ray.origin + ray.direction * t;
        if (t >= cellExit && !entersCell(ray, p, t, cellExit)) continue;
        vec4 texel;
        vec4 colour = tableAt(wAt(p, texel));
        if (colour.a > 0.0) {
            float alpha = colour.a * (1.0 - sum.a);
            vec3 gradient = shadingGradient(ray, t, stepLength, gradientThere(texel, p));
            sum += vec4(colour.rgb * (shade(gradient) * alpha), alpha);
        }
        t += stepLength;
    }
    gl_FragColor = sum;
})";

// What each program computes after what they share.
struct ProgramBody {
    VolumeProgram program;
    // Holds main and the helpers that only this body needs. It is placed last in the source, since
    // GLSL wants functions declared before they are called.
    const char* body;
};

// The ray bodies share one plan: clip the pixel's ray to the box, leap over what cannot show,
// sample the rest. Their loops are bounded by maxSteps, and a leap counts as a turn just as a
// sample does, so the limit must allow for both or the far part of a ray is lost. Dense
// compositing takes the table's opacity as it stands for one step, while paged compositing raises
// the transparency to the power of the spacing. Only PagedComposite is listed for the paged kinds;
// the others reach its text through use.
const ProgramBody kBodies[] = {
    {VolumeProgram::Composite, kCompositeBody},
    // The same with w from the 16-bit values.
    {VolumeProgram::CompositeWide, kCompositeBody},
    // The same rays, up to the first sample at or above the iso level; the
    // surface lies between it and the sample before, found by bisection,
    // and is drawn shaded and opaque.
    {VolumeProgram::SurfaceRays, R"(void main() {
    Ray ray = pixelRay();
    if (!(ray.leave > ray.enter)) discard;
    float t = ray.enter + pixelOffset() * stepLength, cellExit = t, below = ray.enter;
    // A cut through the inside of the surface shows the cut face.
    if (ray.cut && valueAt(ray.origin + ray.direction * ray.enter) >= isoLevel) {
        gl_FragColor = vec4(tableAt(isoLevel).rgb * shade(ray.cutNormal), 1.0);
        return;
    }
    for (int i = 0; i < maxSteps; ++i) {
        if (t >= ray.leave) break;
        vec3 p = ray.origin + ray.direction * t;
        if (t >= cellExit && !entersCell(ray, p, t, cellExit)) {
            // The sample before the next one lies in the hidden cell: below the level.
            below = max(t - stepLength, ray.enter);
            continue;
        }
        if (valueAt(p) >= isoLevel) {
            float low = below, high = t;
            for (int k = 0; k < 6; ++k) {
                float middle = 0.5 * (low + high);
                if (valueAt(ray.origin + ray.direction * middle) >= isoLevel) high = middle; else low = middle;
            }
            vec3 surface = ray.origin + ray.direction * high;
            gl_FragColor = vec4(tableAt(isoLevel).rgb * shade(gradientOf(dataAt(surface))), 1.0);
            return;
        }
        below = t;
        t += stepLength;
    }
    discard;
})"},
    {VolumeProgram::Maximum, R"(void main() {
    if (clippedAway(voxel)) discard;
    gl_FragColor = vec4(vec3(dataAt(voxel).a), 1.0);
})"},
    {VolumeProgram::Selection, R"(void main() {
    vec4 texel = dataAt(voxel);
    float alpha = max(leastAlpha, tableAt(texel.a).a);
    gl_FragColor = vec4(tint * shade(gradientOf(texel)), alpha * maskAt(voxel));
})"},
    {VolumeProgram::SelectionAlone,
     R"(void main() { gl_FragColor = vec4(tint * shade(vec3(0.0, 0.0, 1.0)), leastAlpha * maskAt(voxel)); })"},
    // Its quad spans 0..1 in x and y, the picture's texture coordinates;
    // alpha marks the pixels the volume covers.
    {VolumeProgram::ShowMaximum, R"(void main() {
    vec4 maximum = texture2D(maxima, voxel.xy);
    vec4 colour = tableAt(maximum.r);
    gl_FragColor = vec4(colour.rgb, colour.a * maximum.a);
})"},
    // A paged volume's rays: each walks the page directory, leaps over the
    // pages the frame skips and, inside the others, over the blocks whose
    // values cannot show (hiddenEntries: the table entries they stay within),
    // and samples the rest at the spacing of the level drawn there. pagedMode 0 composites (each sample's opacity
    // standing for that spacing), 1 keeps the largest value, 2 stops at the
    // first value at or above isoLevel, found between the samples by
    // bisection, and shades it, 3 composites the selection's tint where its
    // mask is set, shaded by the data there, over the pages the frame
    // skips too (a selection moved by its trackball shows data the frame's
    // view of the data need not draw) and leaping over the blocks that hold
    // no selected value. Rays start at a fixed offset per pixel within
    // the first step, so that the sample grid leaves no rings. Every paged
    // program has this body, its mode fixed when it is built (PAGED_MODE): a
    // driver that runs neighbouring pixels together may run each branch of
    // the loop, masked, for every sample, and the other modes' branches would
    // cost every sample theirs.
    {VolumeProgram::PagedComposite, R"(uniform float valueLow;
uniform float valueSpan;
const int pagedMode = PAGED_MODE;
uniform float hiddenEntries;
uniform int selectionIsBox;
uniform vec2 selectionSamples;   // the samples a threshold selects, both ends included
uniform vec3 selectionRampLow;   // where a box's mask starts rising, along each axis
uniform vec3 selectionRampHigh;  // and where it has fallen to 0
uniform float selectedFrom;      // the least sample a block must reach to hold a selected voxel
uniform int sliceAxis;           // the axis the selection's samples lie on planes across

float unitOf(float value) { return clamp((value - valueLow) / valueSpan, 0.0, 1.0); }

bool blockShows(Block block) {
    return pagedMode == 3 ? block.peak >= selectedFrom : unitOf(block.peak) * 255.0 > hiddenEntries;
}

// The selection's mask at p, filtered linearly between voxel centres as a
// mask texture is: a box's from its level-0 voxels, a threshold's from the
// voxels of the page's own level around p, each 1 where its sample lies in
// the selected range (the apron holds them all in the page's slot).
float selectionMaskIn(Page page, vec3 p) {
    if (selectionIsBox != 0) {
        vec3 inside = clamp(p - selectionRampLow, 0.0, 1.0) * clamp(selectionRampHigh - p, 0.0, 1.0);
        return inside.x * inside.y * inside.z;
    }
    vec3 texel = clamp((p - page.brickLow) / exp2(page.level), vec3(-0.5), vec3(pagingBrickEdge + 0.5)) + 0.5;
    ivec3 first = ivec3(floor(texel));
    vec3 along = texel - vec3(first);
    ivec3 slot = ivec3(page.slotTexel + 0.5);
    ivec3 last = ivec3(int(pagingBrickEdge) + 1);
    float mask = 0.0;
    for (int k = 0; k < 8; ++k) {
        ivec3 corner = ivec3(k & 1, (k >> 1) & 1, k >> 2);
        float value = texelFetch(pagingAtlas, slot + min(first + corner, last), 0).r;
        vec3 weight = mix(1.0 - along, along, vec3(corner));
        if (value >= selectionSamples.x && value <= selectionSamples.y) mask += weight.x * weight.y * weight.z;
    }
    return mask;
}

// The first sample at or after t on the ray's grid of the spacing. A t on
// the grid, which rounding leaves a little past its sample, stays there:
// the sample is not skipped where a ray passes into another page.
float sampleFrom(Ray ray, float t, float spacing, float offset) {
    return ray.enter + (max(ceil((t - ray.enter) / spacing - offset - 1e-3), 0.0) + offset) * spacing;
}

// The unit gradient of the drawn level at p from its samples, for the one
// point a surface is shaded at; none where the values are flat.
vec3 pagedGradient(Page page, vec3 p) {
    vec3 g = pagingGradientIn(page, p) * exp2(page.level);
    return dot(g, g) > 1e-8 ? normalize(g) : vec3(0.0);
}

// The surface between a sample below the iso level at t0 and one at or
// above it at t1 of the ray, its colour shaded and opaque; the cut face
// where a cut ray enters inside the surface.
vec4 surfaceBetween(Ray ray, float t0, float t1) {
    if (ray.cut && t0 == ray.enter && unitOf(sampleVolume(ray.origin + ray.direction * t0)) >= isoLevel)
        return vec4(tableAt(isoLevel).rgb * shade(ray.cutNormal), 1.0);
    for (int i = 0; i < 6; ++i) {
        float t = 0.5 * (t0 + t1);
        if (unitOf(sampleVolume(ray.origin + ray.direction * t)) >= isoLevel) t1 = t; else t0 = t;
    }
    vec3 p = ray.origin + ray.direction * t1;
    Page page = pagingPageAt(p);
    return vec4(tableAt(isoLevel).rgb * shade(pagedGradient(page, p)), 1.0);
}

void main() {
    Ray ray = pixelRay();
    if (!(ray.leave > ray.enter)) discard;
    float offset = pixelOffset();
    vec4 sum = vec4(0.0);
    float maximum = -1.0;
    float t = ray.enter, below = ray.enter;
    // Each ray leaps to its next sample that can show in a loop that samples
    // nothing: looking pages up, passing the pages the frame skips and the
    // blocks that stay hidden. Neighbouring rays, which cross pages and
    // blocks at different samples, then wait for each other in that cheap
    // work alone, and sample together.
    Page page;
    float spacing = stepLength, pageExit = t, blockExit = t;
    for (int i = 0; i < maxSteps; ++i) {
        if (sum.a >= stopAlpha) break;
        for (; i < maxSteps && t < ray.leave; ++i) {
            if (t >= pageExit) {
                page = pagingPageAt(ray.origin + ray.direction * t);
                // A little past the page's far faces, so that the next look-up falls beyond it.
                pageExit = min(max(boxExit(page.low, vec3(page.size), ray.origin, ray.inverse), t) + 1e-5 * abs(t) + 1e-4,
                               ray.leave);
                if (page.skippable && pagedMode != 3) {
                    t = below = pageExit;
                    continue;
                }
                spacing = stepLength * exp2(page.level);
                if (pagedMode == 3) {
                    // Where the ray crosses the planes through the level's voxel
                    // centres across sliceAxis, as slices of the level sample.
                    float first = (0.5 * spacing - ray.origin[sliceAxis]) * ray.inverse[sliceAxis];
                    spacing *= abs(ray.inverse[sliceAxis]);
                    offset = fract((first - ray.enter) / spacing);
                }
                t = sampleFrom(ray, t, spacing, offset);
                blockExit = t;
                continue;
            }
            if (t < blockExit) break;
            Block block = pagingBlockAt(page, ray.origin + ray.direction * t);
            blockExit = boxExit(block.low, block.size, ray.origin, ray.inverse);
            if (blockShows(block)) break;
            // The sample before the next one lies in this block: below the iso level.
            t = max(sampleFrom(ray, blockExit, spacing, offset), t + spacing);
            below = t - spacing;
        }
        if (i >= maxSteps || t >= ray.leave) break;
        vec3 p = ray.origin + ray.direction * t;
        float unit = unitOf(pagingSampleIn(page, p));
        if (pagedMode == 1) {
            maximum = max(maximum, unit);
        } else if (pagedMode == 2) {
            if (unit >= isoLevel) sum = surfaceBetween(ray, below, t);
            below = t;
        } else if (pagedMode == 3) {
            float mask = selectionMaskIn(page, p);
            if (mask > 0.0) {
                float opacity = 1.0 - pow(1.0 - min(max(leastAlpha, tableAt(unit).a), 1.0), spacing);
                float alpha = opacity * mask * (1.0 - sum.a);
                sum += vec4(tint * (shade(pagedGradient(page, p)) * alpha), alpha);
            }
        } else {
            vec4 colour = tableAt(unit);
            if (colour.a > 0.0) {
                float alpha = (1.0 - pow(1.0 - min(colour.a, 1.0), spacing)) * (1.0 - sum.a);
                vec3 gradient = shadingGradient(ray, t, spacing, pagingStoredGradientIn(page, p));
                sum += vec4(colour.rgb * (shade(gradient) * alpha), alpha);
            }
        }
        t += spacing;
    }
    if (pagedMode == 1) {
        if (maximum < 0.0) discard;
        vec4 colour = tableAt(maximum);
        sum = vec4(colour.rgb * colour.a, colour.a);
    }
    gl_FragColor = sum;
})"},
};

// The PAGED_MODE of a paged program; empty for the others.
std::string pagedModeOf(VolumeProgram program) {
    // Besides the define's value, the result tells use whether a program is paged at all, so a new
    // paged kind must get a case here: without one it would be treated as a dense program, with
    // GLSL 1.20 and no paging functions.
    switch (program) {
    // A sample stands for the length to the next one, so coarser pages give more opaque samples:
    // with stepLength 1, level 1 is sampled every 2 voxels, and a table opacity of 0.5 becomes 1 -
    // 0.5^2 = 0.75. The ray ends once the sum reaches stopAlpha.
    case VolumeProgram::PagedComposite: return "0";
    // The running maximum starts at -1, below what unitOf can give, so a ray that met no sample is
    // told apart from one whose largest value is 0, and its pixel is discarded. sum stays 0 until
    // the loop is over, so a positive stopAlpha does not end these rays early.
    case VolumeProgram::PagedMaximum: return "1";
    // A hit makes sum opaque, and it is the stopAlpha test that then ends the ray, so stopAlpha
    // must not exceed 1 here; otherwise a later sample could replace the surface found. Six
    // halvings narrow the gap between the samples around the hit to 1/64 of itself: from 2 voxels
    // to about 0.03.
    case VolumeProgram::PagedSurface: return "2";
    // Samples lie where the ray crosses the level's voxel planes across sliceAxis, so the spacing
    // grows as the ray slants: with stepLength 1, level 1 and a direction component of 0.5 along
    // that axis, it is 2 / 0.5 = 4 voxels. The opacity follows, and 0.5 becomes 1 - 0.5^4 =
    // 0.9375. Pages are not skipped in this mode; only blocks whose peak is below selectedFrom are
    // leapt over.
    case VolumeProgram::PagedSelection: return "3";
    default: return "";
    }
}

const char* bodyOf(VolumeProgram program) {
    for (const ProgramBody& body : kBodies)
        if (body.program == program) return body.body;
    // Reached when a kind has no entry in kBodies, as the paged kinds other than PagedComposite
    // have none. That is a mistake in the calling code, hence logic_error, while a failed build
    // throws runtime_error.
    throw std::logic_error("no shader body for a volume program");
}

std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length OpenGL reports includes the closing NUL, and is 0 when there is no log. At least
    // one character is kept so that &log[0] is valid storage, and the result is then empty.
    std::string log(std::size_t(length > 0 ? length : 1), '\0');
    program ? glGetProgramInfoLog(object, length, nullptr, &log[0]) : glGetShaderInfoLog(object, length, nullptr, &log[0]);
    // Going through c_str cuts the string at the first NUL: a log of 11 characters is reported as
    // 12 and comes back as 11.
    return log.c_str();
}

// A shader that did not compile, or a program that did not link, is
// deleted and reported with the driver's log.
void requireBuilt(GLuint object, bool program) {
    // Starts as failed, so that a name of 0 from a failed glCreateShader or glCreateProgram, for
    // which the query writes nothing, is reported too and not taken for a success.
    GLint built = GL_FALSE;
    program ? glGetProgramiv(object, GL_LINK_STATUS, &built) : glGetShaderiv(object, GL_COMPILE_STATUS, &built);
    if (built == GL_TRUE) return;
    // Read before the object is deleted, since the log goes with it.
    const std::string log = infoLog(object, program);
    program ? glDeleteProgram(object) : glDeleteShader(object);
    throw std::runtime_error(std::string("OpenGL cannot ") + (program ? "link" : "compile") +
                             " the volume shader: " + log);
}

// Returns a shader the caller owns. When compiling fails, requireBuilt has deleted it before the
// exception leaves, so the caller has nothing to clean up for this one.
GLuint compile(GLenum stage, const std::string& source) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    requireBuilt(shader, false);
    return shader;
}

// Either returns a linked program that the caller owns or throws with the objects it made deleted.
// The vertex shader is the one to clean up by hand when the fragment shader fails, because compile
// deletes only its own.
GLuint link(const std::string& vertexSource, const std::string& fragmentSource) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = 0;
    try {
        fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The program keeps what it needs of its shaders.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    // Checked after the shaders are marked for deletion, so a failed link needs no cleanup of its
    // own: they are still attached, and deleting the program in requireBuilt frees them as well.
    requireBuilt(program, true);
    return program;
}

}  // namespace

// The context the programs were built in, or one sharing its objects, must be current here. An
// entry whose build failed holds 0, which glDeleteProgram ignores.
VolumePrograms::~VolumePrograms() {
    for (const auto& built : programs_) glDeleteProgram(built.second);
}

// Call it before setting the uniforms of a draw, and pass them the name it returns. Throws
// std::runtime_error with the driver's log when the program cannot be built; the program current
// until then stays current.
unsigned int VolumePrograms::use(VolumeProgram which) {
    // The entry is made with 0 on the first request and filled through the reference. If link
    // throws it stays 0, so the next request tries the build again.
    GLuint& program = programs_[which];
    if (!program) {
        const std::string mode = pagedModeOf(which);
        const bool paged = !mode.empty();
        const std::string version = paged ? kPagedVersion : kDenseVersion;
        // Makes wAt in kCommon read w from the values texture instead of the data texture's alpha,
        // and fetch the data texel just for gradients. The body is the same as Composite's.
        const char* wide = which == VolumeProgram::CompositeWide ? "#define WIDE_VALUES\n" : "";
        const std::string defines = wide + (paged ? "#define PAGED_MODE " + mode + "\n" : std::string());
        // The order matters. GLSL accepts nothing but comments and blanks ahead of #version;
        // WIDE_VALUES must be defined before kCommon, whose #ifdef is decided where it stands; and
        // the body comes last as it calls both the paging functions and the shared ones. The paged
        // kinds are all sent to the PagedComposite text, where PAGED_MODE picks the branches.
        program = link(version + kVertexShader, version + defines + (paged ? paging::pagingShaderSource() : "") +
                                                    kCommon + bodyOf(paged ? VolumeProgram::PagedComposite : which));
    }
    // Comes before the samplers, because glUniform calls write to the current program.
    glUseProgram(program);
    // The whole list is set for dense and paged programs alike: a sampler the program lacks has
    // location -1, which OpenGL ignores.
    for (const Sampler& sampler : kSamplers) setUniform(program, sampler.name, int(sampler.unit));
    return program;
}

// Call it after drawing, with the context current. The programs stay built, so a later use costs
// no compile.
void VolumePrograms::release() {
    glUseProgram(0);
    // Backwards, so that the first entry's unit, Data, is the active one at the end. A unit has a
    // separate binding for each target, and the list does not record which one was used, so all
    // four are cleared.
    for (auto sampler = std::rbegin(kSamplers); sampler != std::rend(kSamplers); ++sampler)
        for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_BUFFER})
            bindTexture(sampler->unit, target, 0);
}

// Leaves unit active, so later calls that act on the active unit, such as glTexParameteri, reach
// this texture. A name of 0 unbinds the target, which is how release uses it.
void bindTexture(TextureUnit unit, unsigned int target, unsigned int name) {
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(target, name);
}

// The location is looked up in program, but the value goes to whichever program is current, so the
// two must be the same one. The overload has to fit the uniform's GLSL type: a float sent to an
// int uniform is an OpenGL error and leaves it unchanged.
void setUniform(unsigned int program, const char* name, float value) {
    glUniform1f(glGetUniformLocation(program, name), value);
}

void setUniform(unsigned int program, const char* name, float x, float y, float z) {
    glUniform3f(glGetUniformLocation(program, name), x, y, z);
}

void setUniform(unsigned int program, const char* name, float x, float y) {
    glUniform2f(glGetUniformLocation(program, name), x, y);
}

// Serves int uniforms and also samplers, whose value is the number of a texture unit and not the
// name of a texture.
void setUniform(unsigned int program, const char* name, int value) {
    glUniform1i(glGetUniformLocation(program, name), value);
}

// columns holds size * size floats, already in the column order OpenGL expects, hence GL_FALSE for
// the transpose. A size other than 3 is taken as 4, and 16 floats are read.
void setUniformMatrix(unsigned int program, const char* name, const float* columns, int size) {
    const GLint location = glGetUniformLocation(program, name);
    size == 3 ? glUniformMatrix3fv(location, 1, GL_FALSE, columns) : glUniformMatrix4fv(location, 1, GL_FALSE, columns);
}

