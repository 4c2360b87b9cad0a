#pragma once

#include <GL/glew.h>

#include <cmath>

#include "trackball/TrackballGeometry.h"

namespace trackball {

// Paints the soft blue ring around the projected bounding sphere: three
// concentric bands in one quad strip, given directly in normalised device
// coordinates at the depth of the sphere's centre. All OpenGL state, both
// matrix stacks and the matrix mode are restored afterwards. Without a sphere
// (an empty occupied box gives NaN radii) only the ring itself is left out.
inline void drawRing(const ProjectedSphere& sphere, bool hasSphere) {
    struct Band {
        float innerFactor, innerAlpha, outerFactor, outerAlpha;
    };
    static constexpr Band kBands[] = {{1.0f, 0.0f, 1.05f, 0.5f}, {1.05f, 0.66f, 1.15f, 0.66f},
                                      {1.15f, 0.5f, 1.2f, 0.0f}};
    constexpr float kRadiansPerDegree = 0.017453292f;
    constexpr float kRed = 0.125f, kGreen = 0.125f, kBlue = 1.0f;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // Depth is tested (if the host has it on) but always passes and is never written.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    if (hasSphere) {
        const Vector& c = sphere.centerNdc;
        const double rx = sphere.radiusX, ry = sphere.radiusY;
        glBegin(GL_QUAD_STRIP);
        for (const Band& band : kBands) {
            // Angle 0 is straight above the centre, 90 degrees to its right.
            for (int i = 0; i <= 360; ++i) {
                const double a = i * double(kRadiansPerDegree);
                const double s = std::sin(a), k = std::cos(a);
                const GLfloat inner[3] = {float(c.x + rx * band.innerFactor * s),
                                          float(c.y + ry * band.innerFactor * k), c.z};
                const GLfloat outer[3] = {float(c.x + rx * band.outerFactor * s),
                                          float(c.y + ry * band.outerFactor * k), c.z};
                glColor4f(kRed, kGreen, kBlue, band.innerAlpha);
                glVertex3fv(inner);
                glColor4f(kRed, kGreen, kBlue, band.outerAlpha);
                glVertex3fv(outer);
            }
        }
        glEnd();
    }

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

}  // namespace trackball
