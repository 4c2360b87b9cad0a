/*
 * Draws a scale bar, an axis triad and a measured line over the picture, in pixel coordinates with
 * OpenGL's fixed-function calls. drawFigureOverlays saves the matrices and state, sets up a pixel
 * projection, draws what the figure asks for and restores what it saved. Places and scales come
 * from the environment's current matrices, so the overlays follow the volume as it is shown, while
 * lengths come from the spacing of the measured voxels.
 */
#include "scene/FigureOverlays.h"

#include <GL/glew.h>

#include <cmath>

#include "scene/StrokeFont.h"

namespace {

// In pixels: between an overlay and the picture's edges, the height of the
// labels' capitals, the length of the triad's axes and the bar's thickness.
constexpr float kMargin = 16.0f;
constexpr float kLabelHeight = 10.0f;
constexpr float kTriadReach = 26.0f;
constexpr float kBarThickness = 4.0f;

// Dividing by 2.0 keeps the half voxel of an odd size: a width of 5 gives 2.5.
Vector volumeCentre(Environment& environment) {
    const DataVolume& data = environment.currentDataVolume();
    return {data.width() / 2.0, data.height() / 2.0, data.depth() / 2.0};
}

Matrix voxelToEye(Environment& environment) { return environment.modelview() * environment.dataVolumeMatrix(); }

// Where a point in voxel coordinates lands in pixels from the lower left corner.
Vector pixelOf(Environment& environment, const Vector& voxel, std::uint32_t width, std::uint32_t height) {
    const Vector ndc = (environment.projection() * voxelToEye(environment)).transformPoint(voxel);
    // Device coordinates run from -1 to 1: x = 0.5 in a picture 800 wide lands at 1.5 * 0.5 * 800
    // = 600.
    return {(ndc.x + 1.0) * 0.5 * width, (ndc.y + 1.0) * 0.5 * height, 0.0};
}

// Pixel coordinates, y up, from the lower left corner.
void loadPixelMatrices(std::uint32_t width, std::uint32_t height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Text in the current colour over a dark backing that keeps it legible on
// whatever lies beneath, its baseline starting at (x, y).
void drawLabel(const std::string& text, float x, float y) {
    // The backing's colour replaces the current one, so the caller's is read first and put back
    // for the text.
    float colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glColor4f(0.0f, 0.0f, 0.0f, 0.55f);
    glRectf(x - 3.0f, y - 5.0f, x + textWidth(text, kLabelHeight) + 3.0f, y + kLabelHeight + 3.0f);
    glColor4fv(colour);
    drawText(text, x, y, kLabelHeight);
}

void drawScaleBar(Environment& environment, const MeasuredVoxels& voxels, std::uint32_t width) {
    const std::optional<ScaleBar> bar = scaleBarFor(pixelsPerUnit(environment, voxels, width), width);
    if (!bar) return;
    // Laid out from the right margin, so a longer bar grows to the left.
    const float right = float(width) - kMargin, left = right - float(bar->pixels);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glRectf(left, kMargin, right, kMargin + kBarThickness);
    // The label ends where the bar does, however much longer it is.
    const std::string label = lengthText(bar->length, voxels.spacing);
    drawLabel(label, right - textWidth(label, kLabelHeight), kMargin + kBarThickness + 8.0f);
}

void drawAxes(Environment& environment, const std::array<std::string, 3>& letters) {
    const Matrix toEye = voxelToEye(environment);
    const Vector origin = toEye.transformPoint(Vector(0, 0, 0));
    // Leaves room for an axis and its letter on the side of the edges: 16 + 26 + 10 = 52 pixels
    // from the left and from the bottom.
    const float centre = kMargin + kTriadReach + kLabelHeight;
    static const float kColours[3][3] = {{1.0f, 0.35f, 0.3f}, {0.4f, 0.9f, 0.4f}, {0.45f, 0.6f, 1.0f}};
    for (int axis = 0; axis < 3; ++axis) {
        Vector unit;
        (axis == 0 ? unit.x : axis == 1 ? unit.y : unit.z) = 1.0f;
        // Subtracting the origin removes the translation and normalising removes the scale. Only x
        // and y are drawn, so an axis looks shorter the more it points along the line of sight.
        const Vector direction = (toEye.transformPoint(unit) - origin).normalized();
        const float x = centre + direction.x * kTriadReach, y = centre + direction.y * kTriadReach;
        glColor4f(kColours[axis][0], kColours[axis][1], kColours[axis][2], 1.0f);
        glBegin(GL_LINES);
        glVertex2f(centre, centre);
        glVertex2f(x, y);
        glEnd();
        // The letter beyond the axis's end, centred on the line's direction.
        const float labelWidth = textWidth(letters[axis], kLabelHeight);
        drawText(letters[axis], x + direction.x * 8.0f - labelWidth / 2.0f,
                 y + direction.y * 8.0f - kLabelHeight / 2.0f, kLabelHeight);
    }
}

void drawMeasure(Environment& environment, const std::array<Vector, 2>& points, const MeasuredVoxels& voxels,
                 std::uint32_t width, std::uint32_t height) {
    // The points are in measured voxels; toData brings them to the data volume's coordinates,
    // which pixelOf takes.
    const Vector from = pixelOf(environment, voxels.toData(points[0]), width, height);
    const Vector to = pixelOf(environment, voxels.toData(points[1]), width, height);
    glColor4f(1.0f, 0.9f, 0.2f, 1.0f);
    // The length is taken from the points as given, not from the converted ones, since the spacing
    // belongs to the measured voxels.
    const std::string label = lengthText(measuredLength(voxels.spacing, points), voxels.spacing);
    drawLabel(label, (from.x + to.x) / 2.0f + 8.0f, (from.y + to.y) / 2.0f + 8.0f);
    // The line and its ends over the label: a short line's ends may lie beneath it.
    glBegin(GL_LINES);
    glVertex2f(from.x, from.y);
    glVertex2f(to.x, to.y);
    glEnd();
    for (const Vector& end : {from, to}) glRectf(end.x - 2.0f, end.y - 2.0f, end.x + 2.0f, end.y + 2.0f);
}

}  // namespace

std::optional<ScaleBar> scaleBarFor(double pixelsPerUnit, std::uint32_t width) {
    // For 800 pixels at 3 pixels per unit, most is 160 / 3 = 53.3 and power is 10; factor 5 fits,
    // giving a bar of length 50 that spans 150 pixels.
    const double most = 0.2 * width / pixelsPerUnit;
    // A scale of 0 makes most infinite, and NaN fails the first test; neither has a usable power
    // of ten.
    if (!(most > 0) || !std::isfinite(most)) return std::nullopt;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    // Tried from the largest down, so the first that fits is the longest bar.
    for (double factor : {5.0, 2.0, 1.0})
        if (factor * power <= most) return ScaleBar{factor * power, factor * power * pixelsPerUnit};
    // log10 rounded up past most: 5 times the power below.
    return ScaleBar{power / 2.0, power / 2.0 * pixelsPerUnit};
}

MeasuredVoxels dataVolumeVoxels(Environment& environment) {
    const DataVolume& data = environment.currentDataVolume();
    MeasuredVoxels voxels;
    voxels.spacing.step = data.scale;
    voxels.extent = {data.width(), data.height(), data.depth()};
    return voxels;
}

MeasuredVoxels figureVoxels(Environment& environment, const FigureOverlays& figure) {
    return figure.voxels ? *figure.voxels : dataVolumeVoxels(environment);
}

// Goes from one unit to data voxels, then to a length in eye space, then to pixels. With a step of
// 0.5 and a perDataVoxel of 4, a unit is 1 / (0.5 * 4) = 0.5 data voxels.
double pixelsPerUnit(Environment& environment, const MeasuredVoxels& voxels, std::uint32_t width) {
    const Matrix toEye = voxelToEye(environment);
    const Vector centre = volumeCentre(environment);
    const Vector eye = toEye.transformPoint(centre);
    // One unit along x spans 1 / step of the measured voxels.
    const double dataVoxels = 1.0 / (double(voxels.spacing.step.x) * voxels.perDataVoxel.x);
    const double eyePerUnit = (toEye.transformPoint(centre + Vector(dataVoxels, 0, 0)) - eye).length();
    const Matrix projection = environment.projection();
    // The length is laid along the eye's own x axis, so turning the volume does not foreshorten
    // it.
    const Vector a = projection.transformPoint(eye), b = projection.transformPoint(eye + Vector(eyePerUnit, 0, 0));
    // The picture's width spans 2 in device coordinates, hence the half.
    return std::fabs(double(b.x) - a.x) * 0.5 * width;
}

double measuredLength(const VoxelSpacing& spacing, const std::array<Vector, 2>& points) {
    return spacing.distance(points[0], points[1]);
}

void drawFigureOverlays(Environment& environment, const FigureOverlays& figure, std::uint32_t width,
                        std::uint32_t height) {
    if (!figure.scaleBar && !figure.axes && !figure.measure) return;
    // The attribute stack does not hold the matrices, so each of the two is pushed on its own
    // stack below.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glUseProgram(0);
    // Otherwise the volume's depths could hide the overlays, and lighting or a texture would
    // change their plain colours.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_3D);
    glEnable(GL_BLEND);
    // Alpha has a source factor of one so that an opaque picture stays opaque: a backing of 0.55
    // gives 0.55 + 0.45 = 1, where GL_SRC_ALPHA would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.5f);
    loadPixelMatrices(width, height);
    const MeasuredVoxels voxels = figureVoxels(environment, figure);
    if (figure.measure) drawMeasure(environment, *figure.measure, voxels, width, height);
    if (figure.scaleBar) drawScaleBar(environment, voxels, width);
    if (figure.axes) drawAxes(environment, figure.axisLetters);
    // Each pop works on the stack the matrix mode selects. glPopAttrib comes last, as it also
    // brings back the matrix mode saved before the first change.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}
