#pragma once

#include <string>
#include <vector>

// Records the OpenGL calls that plug-ins make, by name and arguments, while a
// GlRecording is alive. The immediate-mode entry points are interposed by the
// test executable itself (linking brickvis_test_gl exports them) and forward
// to the real libGL; glBlendFuncSeparate is caught by swapping GLEW's function
// pointer, so the recording must start after GLEW has been initialised
// (HeadlessContext does that). Every call is forwarded, recorded or not.
struct GlArgument {
    // Primitive and BlendFactor values overlap other enums (GL_LINES is
    // GL_ONE), so they are named by their own tables. Number: integers and
    // doubles; Float: single-precision values.
    enum class Kind { Enum, Primitive, BlendFactor, Boolean, Bitfield, Number, Float };
    Kind kind;
    double value;
};

struct GlCall {
    std::string name;
    std::vector<GlArgument> arguments;

    // The value of argument i as a number.
    double operator[](std::size_t i) const { return arguments.at(i).value; }
    // "glBegin(GL_QUAD_STRIP)", "glVertex3fv(0, 0.4330127, 0)": enums and
    // booleans by name, floats in their shortest exact decimal form.
    std::string text() const;
};

// One call per line, each ended by a newline.
std::string callText(const std::vector<GlCall>& calls);

// Only one recording may be alive at a time.
class GlRecording {
public:
    GlRecording();
    ~GlRecording();
    GlRecording(const GlRecording&) = delete;
    GlRecording& operator=(const GlRecording&) = delete;

    const std::vector<GlCall>& calls() const { return calls_; }

private:
    std::vector<GlCall> calls_;
    void* savedBlendFuncSeparate_;
};
