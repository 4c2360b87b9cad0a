/*
 * Takes a snapshot of a fixed list of OpenGL settings as a map from name to numbers, so that two
 * snapshots can be compared with ==. Local helpers wrap the integer, float and enable queries and
 * store the results as doubles, which hold these ints and floats exactly. A context must be
 * current, and the call must come outside glBegin and glEnd, where these queries are errors.
 */
#include "gl/GlState.h"

#include <GL/glew.h>

GlState readGlState() {
    GlState state;
    const auto integers = [&state](const char* name, GLenum query, int count) {
        // glGet writes as many values as the query has, whatever count says, so the buffer has
        // room for a 4 x 4 matrix. count sets how many are kept, such as 4 for the colour mask.
        GLint values[16] = {};
        glGetIntegerv(query, values);
        state[name] = std::vector<double>(values, values + count);
    };
    const auto floats = [&state](const char* name, GLenum query, int count) {
        GLfloat values[16] = {};
        glGetFloatv(query, values);
        state[name] = std::vector<double>(values, values + count);
    };
    const auto enabled = [&state](const char* name, GLenum capability) {
        state[name] = {double(glIsEnabled(capability))};
    };
    integers("matrix mode", GL_MATRIX_MODE, 1);
    floats("projection", GL_PROJECTION_MATRIX, 16);
    floats("modelview", GL_MODELVIEW_MATRIX, 16);
    integers("projection stack depth", GL_PROJECTION_STACK_DEPTH, 1);
    integers("modelview stack depth", GL_MODELVIEW_STACK_DEPTH, 1);
    integers("attribute stack depth", GL_ATTRIB_STACK_DEPTH, 1);
    enabled("blend", GL_BLEND);
    enabled("depth test", GL_DEPTH_TEST);
    integers("blend src rgb", GL_BLEND_SRC_RGB, 1);
    integers("blend dst rgb", GL_BLEND_DST_RGB, 1);
    integers("blend src alpha", GL_BLEND_SRC_ALPHA, 1);
    integers("blend dst alpha", GL_BLEND_DST_ALPHA, 1);
    integers("depth func", GL_DEPTH_FUNC, 1);
    integers("depth mask", GL_DEPTH_WRITEMASK, 1);
    integers("colour mask", GL_COLOR_WRITEMASK, 4);
    floats("line width", GL_LINE_WIDTH, 1);
    floats("polygon offset factor", GL_POLYGON_OFFSET_FACTOR, 1);
    floats("polygon offset units", GL_POLYGON_OFFSET_UNITS, 1);
    floats("current colour", GL_CURRENT_COLOR, 4);
    return state;
}
