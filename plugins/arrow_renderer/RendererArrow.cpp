#include <GL/glew.h>

#include <cmath>

#include "ArrowGeometry.h"
#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// GLEW's value: the attribute groups of OpenGL 1.1, all of them.
static_assert(GL_ALL_ATTRIB_BITS == 0x000FFFFF, "GL_ALL_ATTRIB_BITS must come from GLEW");

namespace {

// Anchors closer than this (in pixels, depth included) draw no arrow.
constexpr double kMinimumArrowLength = 4.0;

// Where one Draw puts the arrow, in window coordinates.
struct ArrowAnchors {
    Vector start;    // the selection's occupied region placed in the data volume
    Vector end;      // the same region where the selection volume is shown
    Vector rectMin;  // window rectangle of that region at the end (x and y)
    Vector rectMax;
};

bool isFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// An empty selection, a degenerate end rectangle or anchors that coincide in
// the window plane give non-finite points; such an arrow is not drawn. A
// rectangle with an infinite extent may still give a finite arrow.
bool isDrawable(const ArrowGeometry& arrow) {
    for (const Vector& p : arrow.controlPoints)
        if (!isFinite(p)) return false;
    for (const Vector& p : arrow.head)
        if (!isFinite(p)) return false;
    return true;
}

void drawShaft(const ControlPoints& line) {
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < kShaftSamples; ++i) {
        const float t = shaftParameter(i);
        const ColorRGBA color = colorGradient(shaftRamp(), t);
        const ShaftEdges edges = shaftEdges(line, t);
        glColor4ubv(&color.r);
        glVertex3fv(&edges.left.x);
        glVertex3fv(&edges.right.x);
    }
    glEnd();
}

void drawHead(GLenum mode, const ArrowGeometry& arrow) {
    glBegin(mode);
    for (const Vector& p : arrow.head) glVertex3fv(&p.x);
    glEnd();
}

void drawEdgeLine(const ControlPoints& line, Vector ShaftEdges::*side) {
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < kShaftSamples; ++i) {
        const Vector p = shaftEdges(line, shaftParameter(i)).*side;
        glVertex3fv(&p.x);
    }
    glEnd();
}

// The head keeps the shaft's last colour; the black outline traces the
// shaft's edges exactly, sampled at the same parameters.
void drawArrow(const ArrowGeometry& arrow) {
    glPolygonOffset(1.0f, 1.0f);
    drawShaft(arrow.controlPoints);
    drawHead(GL_POLYGON, arrow);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glLineWidth(3.0f);
    drawEdgeLine(arrow.controlPoints, &ShaftEdges::left);
    drawEdgeLine(arrow.controlPoints, &ShaftEdges::right);
    drawHead(GL_LINE_LOOP, arrow);
}

}  // namespace

class RendererArrow : public Renderer {
public:
    explicit RendererArrow(Environment* env) : Renderer(env) {}

    // Draws in the Environment's projection and modelview, multiplied onto
    // whatever the host has loaded.
    void Render() override {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMultMatrixf(environment->projection().data());
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glMultMatrixf(environment->modelview().data());
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        Draw();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glPopAttrib();
    }

    void Resize(std::uint32_t width, std::uint32_t height) override {
        viewportWidth = width;
        viewportHeight = height;
    }

    // Draws in window pixels over the whole viewport; every fragment passes
    // the depth test, so the arrow lies on top of the scene.
    void Draw() override {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0.0, double(viewportWidth), 0.0, double(viewportHeight), -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();

        const ArrowAnchors anchors = gatherAnchors();
        glDepthFunc(GL_ALWAYS);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        if ((anchors.end - anchors.start).length() > kMinimumArrowLength) {
            const ArrowGeometry arrow = buildArrow(anchors.start, anchors.end, anchors.rectMin, anchors.rectMax);
            if (isDrawable(arrow)) drawArrow(arrow);
        }

        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
    }

private:
    // Normalised device coordinates to window pixels, with the depth negated
    // so that the orthographic projection of Draw gives every vertex back the
    // scene depth of the point it stands for.
    Vector toWindow(const Vector& ndc) const {
        const Vector scale(float(double(viewportWidth) * 0.5), float(double(viewportHeight) * 0.5), -1.0);
        return (ndc + Vector(1, 1, 0)) * scale;
    }

    ArrowAnchors gatherAnchors() const {
        Environment& env = *environment;
        const Matrix dataClip = env.projection() * (env.modelview() * env.dataVolumeMatrix());
        const Matrix selectionClip = env.projection() * (env.modelview() * env.selectionVolumeMatrix());
        const BoundingBox box = env.currentSelectionVolume().occupiedBox();
        const Vector centre = box.center();
        return {toWindow(dataClip.transformPoint(centre)), toWindow(selectionClip.transformPoint(centre)),
                toWindow(box.projectedMin(selectionClip)), toWindow(box.projectedMax(selectionClip))};
    }

    std::uint32_t viewportWidth = 32;
    std::uint32_t viewportHeight = 32;
};

BRICKVIS_PLUGIN(Renderer, RendererArrow, "Renderer", "RendererArrow", "Renderer Arrow Version 1.0", kPluginIcon)
