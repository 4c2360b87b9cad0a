/*
 * Draws slices of small random volumes through a brick atlas and its page directory, and compares
 * each pixel with a dense texture of the level drawn there. One fragment shader takes both samples
 * and writes them side by side into a float framebuffer, which is read back and also checked
 * against the directory's own lookup on the CPU. The order matters: bricks are loaded through the
 * cache, then the directory is built and set, then the atlas and the dense levels are bound to the
 * slice program, then slices are drawn. A second test creates atlases within a fixed number of
 * bytes and follows what the budget counts.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <memory>
#include <string>

#include "PagingTestSources.h"
#include "gl/HeadlessContext.h"
#include "paging/BrickAtlas.h"
#include "paging/BrickGradients.h"
#include "paging/SyntheticSource.h"
#include "volume/MemoryBudget.h"

using namespace paging;
using namespace paging_test;

namespace {

// Units 2 to 5 belong to the shader's dense[4], one per level, so the blocks unit comes after them
// at 6. A longer dense array would have to move it as well.
constexpr int kAtlasUnit = 0, kDirectoryUnit = 1, kFirstDenseUnit = 2, kBlocksUnit = kFirstDenseUnit + 4;

// A compile error is a non-fatal test failure carrying the driver's log. The shader is returned
// all the same, so the link that follows fails too.
unsigned int compile(GLenum kind, const std::string& source) {
    const unsigned int shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

// The vertex shader passes positions through untransformed, so a quad from -1 to 1 fills the
// viewport whatever the matrices are.
unsigned int link(const std::string& fragment) {
    const unsigned int program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, "#version 330 compatibility\nvoid main() { gl_Position = gl_Vertex; }\n"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return program;
}

// Each pixel of a slice at z: the paged sample and the same from the dense
// texture of the level drawn there, the level, whether the page is
// skippable; or the paged gradient less the dense one, and the dense one's
// length. A pixel is a quarter voxel, from (-1.5, -1.5) on.
const char kSliceShader[] = R"(
uniform sampler3D dense[4];
uniform vec3 denseExtent[4];
uniform float sliceZ;
uniform int gradients;

float denseAt(int level, vec3 p) {
    vec3 t = p / exp2(float(level)) / denseExtent[level];
    if (level == 0) return texture(dense[0], t).r;
    if (level == 1) return texture(dense[1], t).r;
    if (level == 2) return texture(dense[2], t).r;
    return texture(dense[3], t).r;
}

vec3 denseGradientAt(int level, vec3 p) {
    float h = 0.5 * exp2(float(level));
    vec3 dx = vec3(h, 0.0, 0.0), dy = vec3(0.0, h, 0.0), dz = vec3(0.0, 0.0, h);
    return vec3(denseAt(level, p + dx) - denseAt(level, p - dx), denseAt(level, p + dy) - denseAt(level, p - dy),
                denseAt(level, p + dz) - denseAt(level, p - dz)) / (2.0 * h);
}

void main() {
    vec3 p = vec3(gl_FragCoord.xy * 0.25 - 1.5, sliceZ);
    Page page = pagingPageAt(p);
    int level = int(page.level);
    if (gradients == 0) {
        gl_FragData[0] = vec4(sampleVolume(p), denseAt(level, p), page.level, page.skippable ? 1.0 : 0.0);
    } else {
        vec3 reference = denseGradientAt(level, p);
        gl_FragData[0] = vec4(gradientAt(p) - reference, length(reference));
    }
}
)";

// A float framebuffer to draw slices into, with the program that draws them.
class SliceDrawing {
public:
    // The colour buffer is RGBA32F because the gradient pass writes signed differences, which a
    // normalized format would clamp to 0..1 and round.
    SliceDrawing(int width, int height) : width_(width), height_(height) {
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // The #version line has to come first, and the paging source before the slice shader,
        // which calls its pagingPageAt, sampleVolume and gradientAt.
        program_ = link(std::string("#version 330 compatibility\n") + pagingShaderSource() + kSliceShader);
    }
    ~SliceDrawing() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &colour_);
        glDeleteProgram(program_);
    }

    unsigned int program() const { return program_; }

    // Returns four floats per pixel, row by row from the bottom, so pixel (i, j) starts at 4 * (i
    // + width * j). Only sliceZ and gradients are set here: the textures and the other uniforms
    // must already be in place for this program.
    std::vector<float> draw(float z, bool gradients) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // The viewport is set to the slice's size, as the context's own surface may be smaller (8
        // x 8 in the tests here).
        glViewport(0, 0, width_, height_);
        glUseProgram(program_);
        glUniform1f(glGetUniformLocation(program_, "sliceZ"), z);
        glUniform1i(glGetUniformLocation(program_, "gradients"), gradients);
        glBegin(GL_QUADS);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<float> pixels(std::size_t(width_ * height_ * 4));
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    }

private:
    int width_, height_;
    unsigned int colour_ = 0, framebuffer_ = 0, program_ = 0;
};

// Each level of a source as a dense texture in the atlas's format (the
// driver filters 8-bit texels with 8-bit weights), filtered linearly and
// clamped to its edges, bound to the units after the atlas's.
class DenseLevels {
public:
    // glUniform acts on the program in use, hence glUseProgram first. The object must outlive the
    // draws that sample it, since its destructor deletes the textures.
    DenseLevels(const BrickSource& source, unsigned int program) {
        const BrickLayout& layout = source.layout();
        glUseProgram(program);
        for (int level = 0; level < layout.levelCount(); ++level) {
            const Extent& e = layout.levelExtent(level);
            const std::vector<float> values = levelFromPayloads(source, level);
            unsigned int name = 0;
            glGenTextures(1, &name);
            glActiveTexture(GLenum(GL_TEXTURE0 + kFirstDenseUnit + level));
            glBindTexture(GL_TEXTURE_3D, name);
            // Only mipmap level 0 is uploaded. The default minifying filter expects a full mipmap
            // chain and would leave the texture incomplete.
            glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
                glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
            const GLint format = source.valueType() == ValueType::U8    ? GL_R8
                                 : source.valueType() == ValueType::U16 ? GL_R16
                                                                        : GL_R32F;
            // The values go in as floats whatever the format, and the driver rounds them to the
            // format's steps. Rows of floats also fit the default unpack alignment of 4 at odd
            // widths such as 45.
            glTexImage3D(GL_TEXTURE_3D, 0, format, GLsizei(e[0]), GLsizei(e[1]), GLsizei(e[2]), 0, GL_RED, GL_FLOAT,
                         values.data());
            const std::string index = "[" + std::to_string(level) + "]";
            glUniform1i(glGetUniformLocation(program, ("dense" + index).c_str()), kFirstDenseUnit + level);
            glUniform3f(glGetUniformLocation(program, ("denseExtent" + index).c_str()), float(e[0]), float(e[1]),
                        float(e[2]));
            names_.push_back(name);
        }
        // Later texture calls that name no unit expect unit 0 to be active.
        glActiveTexture(GL_TEXTURE0);
    }
    ~DenseLevels() { glDeleteTextures(GLsizei(names_.size()), names_.data()); }

private:
    std::vector<unsigned int> names_;
};

// A mixed cut over a volume of 45 x 38 x 27 voxels in bricks of 8 (levels
// 0 to 3): level 0 where x < 16, level 1 for 16 <= x < 32, level 2 beyond.
std::vector<BrickKey> mixedCut(const BrickLayout& layout) {
    // The three conditions meet without gap or overlap along x: a level-1 brick spans 8 * 2 = 16
    // voxels, so x == 1 covers 16 to 31, and a level-2 brick spans 32, so x == 1 covers 32 up to
    // the volume's end at 45. Bricks of every y and z are taken.
    std::vector<BrickKey> cut;
    for (const BrickKey& key : allBricks(layout))
        if ((key.level == 0 && key.x < 2) || (key.level == 1 && key.x == 1) || (key.level == 2 && key.x == 1))
            cut.push_back(key);
    return cut;
}

struct SamplingCase {
    const char* name;
    // A function rather than a source, so that each source is made only when its case runs and
    // freed before the next.
    std::function<std::unique_ptr<BrickSource>()> make;
    float tolerance;  // of a sample, against the dense level's
};

// Slices through a volume drawn through the atlas with a mix of levels, a
// third of the level-0 bricks not resident (drawn from their parents):
// every sample, inside bricks, on their faces, past the volume's edges,
// equals the dense level's drawn there, and so does the gradient.
TEST(BrickAtlas, SamplesAsTheDenseLevelDrawnThereWouldAcrossBrickFacesAndLevels) {
    // Declared first and so destroyed last: the objects below delete their GL names in their
    // destructors and need the context until then.
    HeadlessContext context(8, 8);
    const Extent extent{45, 38, 27};
    const SamplingCase cases[] = {
        {"f32", [&] { return std::make_unique<DenseSource>(extent, randomValues(ValueType::F32, voxelsOf(extent), 1), 8); }, 1e-4f},
        {"u16", [&] { return std::make_unique<DenseSource>(extent, randomValues(ValueType::U16, voxelsOf(extent), 2), 8); }, 1e-4f},
        {"u8", [&] { return std::make_unique<DenseSource>(extent, randomValues(ValueType::U8, voxelsOf(extent), 3), 8); }, 1e-4f},
    };
    // At a quarter voxel per pixel, 192 x 164 pixels span 48 x 41 voxels from -1.5 on, which is
    // 1.5 voxels past the 45 x 38 volume on every side.
    SliceDrawing slices(192, 164);
    for (const SamplingCase& c : cases) {
        const auto source = c.make();
        const BrickLayout& layout = source->layout();
        ASSERT_EQ(layout.levelCount(), 4);
        ResidentBudget budget(std::uint64_t(1) << 30);
        // Room for about 200 bricks is far more than the cut and its parents need (the cut has 2 *
        // 5 * 4 = 40 bricks at level 0), so bricks are missing only where the test leaves them
        // out.
        BrickAtlas atlas(layout, source->valueType(), budget, 200 * source->brickBytes());
        BrickCache cache(*source, atlas, budget, 2);
        const std::vector<BrickKey> cut = mixedCut(layout);
        std::vector<BrickKey> wanted;
        for (std::size_t i = 0; i < cut.size(); ++i)
            if (cut[i].level > 0 || i % 3 != 0) wanted.push_back(cut[i]);
        // The parent of every level-0 brick is requested, so those left out above have a resident
        // brick to fall back on. Siblings share a parent, so the request holds duplicates.
        for (const BrickKey& key : cut)
            if (key.level == 0) wanted.push_back(layout.parent(key));
        cache.request(wanted);
        while (!cache.complete()) {
            cache.update();
            cache.waitForLoads(std::chrono::milliseconds(100));
        }
        // Built after the loads are complete, so that bestResident answers from the final set of
        // resident bricks: for a level-0 brick left out, its level-1 parent.
        const PageDirectory directory(layout, cut, [&](const BrickKey& key) { return cache.bestResident(key); });
        atlas.setDirectory(directory);

        glUseProgram(slices.program());
        atlas.bind(slices.program(), kAtlasUnit, kDirectoryUnit, kBlocksUnit);
        const DenseLevels dense(*source, slices.program());
        int levelsSeen[4] = {0, 0, 0, 0};
        // 8 lies on a level-0 brick face and 16 on faces of levels 0 and 1, while 12.37 is inside
        // a brick. 0.2 and 26.9 are within half a voxel of the volume's ends at 0 and 27, where
        // filtering clamps to the edge.
        for (float z : {0.2f, 8.0f, 12.37f, 16.0f, 26.9f}) {
            const std::vector<float> samples = slices.draw(z, false);
            const std::vector<float> gradients = slices.draw(z, true);
            float worstSample = 0.0f, worstGradient = 0.0f;
            int wrongPages = 0;
            for (int j = 0; j < 164; ++j)
                for (int i = 0; i < 192; ++i) {
                    const float* s = &samples[std::size_t(4 * (i + 192 * j))];
                    const float* g = &gradients[std::size_t(4 * (i + 192 * j))];
                    worstSample = std::max(worstSample, std::abs(s[0] - s[1]));
                    worstGradient = std::max({worstGradient, std::abs(g[0]), std::abs(g[1]), std::abs(g[2])});
                    // The same point the shader computes: gl_FragCoord is at pixel centres, so
                    // pixel 0 is at 0.5 * 0.25 - 1.5 = -1.375.
                    const PageDirectory::Page page = directory.lookup((i + 0.5) * 0.25 - 1.5, (j + 0.5) * 0.25 - 1.5, z);
                    if (s[2] != float(page.drawn.key.level) || s[3] != float(page.skippable)) ++wrongPages;
                    ++levelsSeen[page.drawn.key.level];
                }
            EXPECT_LE(worstSample, c.tolerance) << c.name << " z " << z;
            // At level 0 the central difference divides by 2h = 1, so two samples each off by the
            // tolerance can put a component off by twice that. Four times leaves some margin.
            EXPECT_LE(worstGradient, 4 * c.tolerance) << c.name << " z " << z;
            EXPECT_EQ(wrongPages, 0) << c.name << " z " << z;
        }
        // Guards against a comparison that passes without a level having been drawn. Level 3 is
        // left out because the cut has no brick of it.
        for (int level = 0; level < 3; ++level) EXPECT_GT(levelsSeen[level], 0) << c.name << " level " << level;
    }
}

// The atlas and the directory it can need take no more than the bytes given
// them, counted in the budget, the bricks' gradients included where it
// keeps them; too few bytes for two bricks are refused.
TEST(BrickAtlas, TakesNoMoreThanTheBytesGivenIt) {
    HeadlessContext context(8, 8);
    const SyntheticSource wide(SyntheticParameters{4096, 1}, ValueType::U16, 32);
    const SyntheticSource narrow(SyntheticParameters{4096, 1}, ValueType::U8, 32);
    const BrickLayout& layout = wide.layout();
    const struct {
        const char* name;
        const SyntheticSource& source;
        SlotGradients gradients;
        std::uint64_t brickBytes;  // what a slot holds of each brick
    } cases[] = {
        {"u16", wide, SlotGradients::None, wide.brickBytes()},
        {"u16 and gradients", wide, SlotGradients::Stored, wide.brickBytes() + gradientBytes(layout)},
        // The gradients' texels hold u8 values too.
        {"u8 and gradients", narrow, SlotGradients::Stored, gradientBytes(layout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueType type = c.source.valueType();
        // The budget's limit is far above the bytes given to the atlas, so it is the atlas's own
        // share that bounds the slots and causes the refusal below.
        ResidentBudget budget(std::uint64_t(1) << 32);
        const std::uint64_t bytes = 100 * c.brickBytes;
        {
            BrickAtlas atlas(layout, type, budget, bytes, c.gradients);
            EXPECT_GE(atlas.slotCount(), 95u);
            // The directory's entries come out of the same bytes, so fewer than 100 slots fit. The
            // lower bound of 95 keeps that overhead small.
            EXPECT_LE(atlas.slotCount(), 99u);
            EXPECT_LE(budget.used(), bytes);
            // The budget has to count both the slots and the largest directory that many slots can
            // need, not the slots alone.
            EXPECT_GE(budget.used(), atlas.slotCount() * c.brickBytes +
                                         PageDirectory::entriesAtMost(layout, atlas.slotCount()) * sizeof(PageEntry));
            const Extent& grid = atlas.slotGrid();
            EXPECT_EQ(std::uint64_t(grid[0] * grid[1] * grid[2]), atlas.slotCount());
            // GL reports a failed texture allocation only through its error flag, so it is asked
            // for here.
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
        // The atlas went out of scope with the block above and must have given back all it
        // reserved.
        EXPECT_EQ(budget.used(), 0u);
        EXPECT_THROW(BrickAtlas(layout, type, budget, c.brickBytes, c.gradients), brickvis::OutOfMemory);
        // A constructor that throws gets no destructor call, so anything it had reserved must be
        // returned before the exception leaves it.
        EXPECT_EQ(budget.used(), 0u);
    }
}

}  // namespace
