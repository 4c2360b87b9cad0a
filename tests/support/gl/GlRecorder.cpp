/*
 * Records a chosen set of OpenGL calls with their arguments while still passing them on to the
 * real library. Functions with libGL's own names take the calls bound by the dynamic linker, and
 * glBlendFuncSeparate, which GLEW reaches through a pointer, is taken by swapping that pointer.
 * Both routes append to the one active GlRecording through record. Arguments are held as a double
 * and a kind, and become names and numbers only when text is asked for.
 */
#include "gl/GlRecorder.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Null while no recording runs; the wrappers are then plain pass-throughs. It points into the live
// GlRecording, which clears it when destroyed.
std::vector<GlCall>* activeRecording = nullptr;
PFNGLBLENDFUNCSEPARATEPROC realBlendFuncSeparate = nullptr;

using Kind = GlArgument::Kind;

void record(const char* name, std::vector<GlArgument> arguments) {
    if (activeRecording) activeRecording->push_back({name, std::move(arguments)});
}

// Copies the values, so the record stays right when the caller reuses its array after the call.
std::vector<GlArgument> floats(const GLfloat* v, int count) {
    std::vector<GlArgument> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back({Kind::Float, v[i]});
    return arguments;
}

// The next definition of an entry point after the test executable: libGL's.
template <typename Function>
Function real(const char* name) {
    // RTLD_NEXT starts the search behind the object that holds this code. A default lookup could
    // find the wrapper of the same name, which would then call itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        // Without the real function there is nothing to forward to, so the process ends instead of
        // dropping the call.
        std::fprintf(stderr, "GL recorder: %s not found after the test executable\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// The static pointer makes the lookup happen once per wrapper, on its first call. The macro
// expands to two statements and declares a name, so it fits once in a function body and not under
// an unbraced if.
#define FORWARD(name, signature, ...)                                  \
    static const auto next = real<void(GLAPIENTRY*) signature>(#name); \
    next(__VA_ARGS__)

// Returns null for a value not listed, which named then prints as hex; a newly used enum needs a
// case here to be shown by name.
const char* enumName(double value) {
    switch (GLenum(value)) {
        case GL_PROJECTION: return "GL_PROJECTION";
        case GL_MODELVIEW: return "GL_MODELVIEW";
        case GL_TEXTURE: return "GL_TEXTURE";
        case GL_NEVER: return "GL_NEVER";
        case GL_LESS: return "GL_LESS";
        case GL_EQUAL: return "GL_EQUAL";
        case GL_LEQUAL: return "GL_LEQUAL";
        case GL_GREATER: return "GL_GREATER";
        case GL_NOTEQUAL: return "GL_NOTEQUAL";
        case GL_GEQUAL: return "GL_GEQUAL";
        case GL_ALWAYS: return "GL_ALWAYS";
        case GL_BLEND: return "GL_BLEND";
        case GL_DEPTH_TEST: return "GL_DEPTH_TEST";
        case GL_CULL_FACE: return "GL_CULL_FACE";
        case GL_LIGHTING: return "GL_LIGHTING";
        case GL_TEXTURE_2D: return "GL_TEXTURE_2D";
        case GL_LINE_SMOOTH: return "GL_LINE_SMOOTH";
        case GL_POLYGON_SMOOTH: return "GL_POLYGON_SMOOTH";
        case GL_POLYGON_OFFSET_FILL: return "GL_POLYGON_OFFSET_FILL";
        case GL_POLYGON_OFFSET_LINE: return "GL_POLYGON_OFFSET_LINE";
        case GL_ALPHA_TEST: return "GL_ALPHA_TEST";
        default: return nullptr;
    }
}

// Primitives and blend factors have tables of their own because their small values overlap: 1 is
// GL_LINES here but GL_ONE as a blend factor.
const char* primitiveName(double value) {
    switch (GLenum(value)) {
        case GL_POINTS: return "GL_POINTS";
        case GL_LINES: return "GL_LINES";
        case GL_LINE_LOOP: return "GL_LINE_LOOP";
        case GL_LINE_STRIP: return "GL_LINE_STRIP";
        case GL_TRIANGLES: return "GL_TRIANGLES";
        case GL_TRIANGLE_STRIP: return "GL_TRIANGLE_STRIP";
        case GL_TRIANGLE_FAN: return "GL_TRIANGLE_FAN";
        case GL_QUADS: return "GL_QUADS";
        case GL_QUAD_STRIP: return "GL_QUAD_STRIP";
        case GL_POLYGON: return "GL_POLYGON";
        default: return nullptr;
    }
}

const char* blendFactorName(double value) {
    switch (GLenum(value)) {
        case GL_ZERO: return "GL_ZERO";
        case GL_ONE: return "GL_ONE";
        case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
        case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
        case GL_DST_ALPHA: return "GL_DST_ALPHA";
        case GL_ONE_MINUS_DST_ALPHA: return "GL_ONE_MINUS_DST_ALPHA";
        case GL_SRC_COLOR: return "GL_SRC_COLOR";
        case GL_ONE_MINUS_SRC_COLOR: return "GL_ONE_MINUS_SRC_COLOR";
        default: return nullptr;
    }
}

// Pads to at least four digits, so 0x100 gives 0x0100. A 32-bit value takes at most ten characters
// and the terminator, which fits the buffer.
std::string hexText(double value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(value));
    return hex;
}

std::string named(const char* name, double value) { return name ? name : hexText(value); }

// Gives the shortest text that reads back as the same value. A float has to be narrowed again
// first: 0.1f held as a double would print as 0.10000000149011612, but as a float it prints as
// 0.1.
std::string number(double value, bool single) {
    char buffer[64];
    const auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, float(value))
                               : std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so the end comes from result.ptr.
    return std::string(buffer, result.ptr);
}

std::string argumentText(const GlArgument& argument) {
    switch (argument.kind) {
        case Kind::Enum:
            return named(enumName(argument.value), argument.value);
        case Kind::Primitive:
            return named(primitiveName(argument.value), argument.value);
        case Kind::BlendFactor:
            return named(blendFactorName(argument.value), argument.value);
        case Kind::Boolean:
            return argument.value != 0 ? "GL_TRUE" : "GL_FALSE";
        case Kind::Bitfield:
            // Only the exact full mask gets a name; other combinations of bits stay in hex.
            if (GLbitfield(argument.value) == GL_ALL_ATTRIB_BITS) return "GL_ALL_ATTRIB_BITS";
            return hexText(argument.value);
        case Kind::Number:
            return number(argument.value, false);
        case Kind::Float:
            return number(argument.value, true);
    }
    // Reached only if kind holds none of the values above.
    return {};
}

// GLEW callers go through its function pointer, so defining a function of this name would not
// catch them. The call is forwarded through the pointer saved when the recording began.
void GLAPIENTRY recordingBlendFuncSeparate(GLenum srcRgb, GLenum dstRgb, GLenum srcAlpha, GLenum dstAlpha) {
    record("glBlendFuncSeparate",
           {{Kind::BlendFactor, double(srcRgb)},
            {Kind::BlendFactor, double(dstRgb)},
            {Kind::BlendFactor, double(srcAlpha)},
            {Kind::BlendFactor, double(dstAlpha)}});
    realBlendFuncSeparate(srcRgb, dstRgb, srcAlpha, dstAlpha);
}

}  // namespace

// Gives a line such as glDepthMask(GL_TRUE), or glEnd() when there are no arguments.
std::string GlCall::text() const {
    std::string line = name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ", ";
        line += argumentText(arguments[i]);
    }
    return line + ")";
}

std::string callText(const std::vector<GlCall>& calls) {
    std::string text;
    for (const GlCall& call : calls) text += call.text() + "\n";
    return text;
}

// Both checks come before any global is changed, so a refused second recording leaves the running
// one untouched. From here on calls_ is filled through its address, so the object must stay where
// it is.
GlRecording::GlRecording() : savedBlendFuncSeparate_(reinterpret_cast<void*>(__glewBlendFuncSeparate)) {
    if (activeRecording) throw std::logic_error("GL recorder: a recording is already running");
    if (!__glewBlendFuncSeparate) throw std::logic_error("GL recorder: GLEW is not initialised");
    // The real pointer is kept before the swap; in the other order the replacement would forward
    // to itself.
    realBlendFuncSeparate = __glewBlendFuncSeparate;
    __glewBlendFuncSeparate = recordingBlendFuncSeparate;
    activeRecording = &calls_;
}

// Puts back the pointer found at construction. realBlendFuncSeparate keeps its value, so a copy of
// the replacement pointer taken meanwhile still forwards correctly.
GlRecording::~GlRecording() {
    activeRecording = nullptr;
    __glewBlendFuncSeparate = reinterpret_cast<PFNGLBLENDFUNCSEPARATEPROC>(savedBlendFuncSeparate_);
}

// The interposed entry points. The executable exports them, so the dynamic
// linker binds the plug-ins' references to these before libGL's.
#pragma GCC visibility push(default)
extern "C" {

// Like the wrappers below, this records before it forwards, so the list follows the order in which
// calls were made.
void GLAPIENTRY glPushAttrib(GLbitfield mask) {
    record("glPushAttrib", {{Kind::Bitfield, double(mask)}});
    FORWARD(glPushAttrib, (GLbitfield), mask);
}
void GLAPIENTRY glPopAttrib() {
    record("glPopAttrib", {});
    FORWARD(glPopAttrib, ());
}
void GLAPIENTRY glMatrixMode(GLenum mode) {
    record("glMatrixMode", {{Kind::Enum, double(mode)}});
    FORWARD(glMatrixMode, (GLenum), mode);
}
void GLAPIENTRY glPushMatrix() {
    record("glPushMatrix", {});
    FORWARD(glPushMatrix, ());
}
void GLAPIENTRY glPopMatrix() {
    record("glPopMatrix", {});
    FORWARD(glPopMatrix, ());
}
void GLAPIENTRY glLoadIdentity() {
    record("glLoadIdentity", {});
    FORWARD(glLoadIdentity, ());
}
// Reads all 16 elements in memory order, which is column by column for OpenGL, so the translation
// shows up as the 13th to 15th arguments.
void GLAPIENTRY glMultMatrixf(const GLfloat* m) {
    record("glMultMatrixf", floats(m, 16));
    FORWARD(glMultMatrixf, (const GLfloat*), m);
}
// These arguments are doubles, so Kind::Number prints them at full precision without narrowing.
void GLAPIENTRY glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
                        GLdouble zFar) {
    record("glOrtho", {{Kind::Number, left},
                       {Kind::Number, right},
                       {Kind::Number, bottom},
                       {Kind::Number, top},
                       {Kind::Number, zNear},
                       {Kind::Number, zFar}});
    FORWARD(glOrtho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble), left, right, bottom, top,
            zNear, zFar);
}
// Any nonzero flag is printed as GL_TRUE.
void GLAPIENTRY glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
    record("glColorMask", {{Kind::Boolean, double(red)},
                           {Kind::Boolean, double(green)},
                           {Kind::Boolean, double(blue)},
                           {Kind::Boolean, double(alpha)}});
    FORWARD(glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean), red, green, blue, alpha);
}
void GLAPIENTRY glDepthMask(GLboolean flag) {
    record("glDepthMask", {{Kind::Boolean, double(flag)}});
    FORWARD(glDepthMask, (GLboolean), flag);
}
void GLAPIENTRY glDepthFunc(GLenum func) {
    record("glDepthFunc", {{Kind::Enum, double(func)}});
    FORWARD(glDepthFunc, (GLenum), func);
}
void GLAPIENTRY glEnable(GLenum cap) {
    record("glEnable", {{Kind::Enum, double(cap)}});
    FORWARD(glEnable, (GLenum), cap);
}
void GLAPIENTRY glDisable(GLenum cap) {
    record("glDisable", {{Kind::Enum, double(cap)}});
    FORWARD(glDisable, (GLenum), cap);
}
// The mode needs Kind::Primitive; as Kind::Enum, GL_TRIANGLES would print as 0x0004.
void GLAPIENTRY glBegin(GLenum mode) {
    record("glBegin", {{Kind::Primitive, double(mode)}});
    FORWARD(glBegin, (GLenum), mode);
}
void GLAPIENTRY glEnd() {
    record("glEnd", {});
    FORWARD(glEnd, ());
}
void GLAPIENTRY glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
    record("glColor4f", {{Kind::Float, red}, {Kind::Float, green}, {Kind::Float, blue}, {Kind::Float, alpha}});
    FORWARD(glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat), red, green, blue, alpha);
}
// The four bytes are listed as integers from 0 to 255, so opaque red reads glColor4ubv(255, 0, 0,
// 255).
void GLAPIENTRY glColor4ubv(const GLubyte* v) {
    record("glColor4ubv", {{Kind::Number, double(v[0])},
                           {Kind::Number, double(v[1])},
                           {Kind::Number, double(v[2])},
                           {Kind::Number, double(v[3])}});
    FORWARD(glColor4ubv, (const GLubyte*), v);
}
// Exactly three floats are read, matching what the real call takes from the pointer.
void GLAPIENTRY glVertex3fv(const GLfloat* v) {
    record("glVertex3fv", floats(v, 3));
    FORWARD(glVertex3fv, (const GLfloat*), v);
}
void GLAPIENTRY glLineWidth(GLfloat width) {
    record("glLineWidth", {{Kind::Float, width}});
    FORWARD(glLineWidth, (GLfloat), width);
}
// Both values print as floats, so a factor of 1.5 and units of 1 read glPolygonOffset(1.5, 1).
void GLAPIENTRY glPolygonOffset(GLfloat factor, GLfloat units) {
    record("glPolygonOffset", {{Kind::Float, factor}, {Kind::Float, units}});
    FORWARD(glPolygonOffset, (GLfloat, GLfloat), factor, units);
}

}  // extern "C"
#pragma GCC visibility pop
