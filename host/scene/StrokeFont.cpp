/*
 * Draws short labels as line segments and measures them, without font files or textures. Text is
 * split into code points, each is looked up in a table of polylines on a small grid, and the
 * points are scaled from the grid to pixels and sent to OpenGL in immediate mode. Measuring and
 * drawing share the decoding and the advance, so a measured width matches what is drawn.
 */
#include "scene/StrokeFont.h"

#include <GL/glew.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

struct Point {
    float x, y;
};
using Stroke = std::vector<Point>;

// Each stroke is one polyline; the pen lifts between strokes, so '+' needs two.
struct Glyph {
    char32_t character;
    std::vector<Stroke> strokes;
};

constexpr float kGridHeight = 6.0f;
constexpr float kAdvance = 6.0f;

// Built on the first call and kept until the program ends, so pointers into it stay valid.
const std::vector<Glyph>& glyphs() {
    static const std::vector<Glyph> table = {
        {U'0', {{{0, 0}, {4, 0}, {4, 6}, {0, 6}, {0, 0}}, {{0, 0}, {4, 6}}}},
        {U'1', {{{1, 5}, {2, 6}, {2, 0}}, {{1, 0}, {3, 0}}}},
        {U'2', {{{0, 6}, {4, 6}, {4, 3}, {0, 3}, {0, 0}, {4, 0}}}},
        {U'3', {{{0, 6}, {4, 6}, {4, 0}, {0, 0}}, {{1, 3}, {4, 3}}}},
        {U'4', {{{0, 6}, {0, 3}, {4, 3}}, {{3, 6}, {3, 0}}}},
        {U'5', {{{4, 6}, {0, 6}, {0, 3}, {4, 3}, {4, 0}, {0, 0}}}},
        {U'6', {{{4, 6}, {0, 6}, {0, 0}, {4, 0}, {4, 3}, {0, 3}}}},
        {U'7', {{{0, 6}, {4, 6}, {1, 0}}}},
        {U'8', {{{0, 0}, {4, 0}, {4, 6}, {0, 6}, {0, 0}}, {{0, 3}, {4, 3}}}},
        {U'9', {{{4, 3}, {0, 3}, {0, 6}, {4, 6}, {4, 0}, {0, 0}}}},
        {U'.', {{{1.5f, 0}, {2.5f, 0}, {2.5f, 1}, {1.5f, 1}, {1.5f, 0}}}},
        {U'-', {{{0.5f, 3}, {3.5f, 3}}}},
        {U'+', {{{0.5f, 3}, {3.5f, 3}}, {{2, 1.5f}, {2, 4.5f}}}},
        {U'a', {{{0, 4}, {4, 4}, {4, 0}, {0, 0}, {0, 2}, {4, 2}}}},
        {U'c', {{{4, 4}, {0, 4}, {0, 0}, {4, 0}}}},
        {U'e', {{{0, 2}, {4, 2}, {4, 4}, {0, 4}, {0, 0}, {4, 0}}}},
        {U'i', {{{2, 0}, {2, 4}}, {{2, 5}, {2, 6}}}},
        {U'l', {{{2, 6}, {2, 0}}}},
        {U'm', {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{2, 4}, {2, 0}}}},
        {U'n', {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}}},
        {U'o', {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}},
        {U's', {{{4, 4}, {0, 4}, {0, 2}, {4, 2}, {4, 0}, {0, 0}}}},
        {U't', {{{2, 6}, {2, 0}, {4, 0}}, {{0, 4}, {4, 4}}}},
        {U'u', {{{0, 4}, {0, 0}, {4, 0}, {4, 4}}}},
        {U'v', {{{0, 4}, {2, 0}, {4, 4}}}},
        {U'x', {{{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}}},
        {U'y', {{{0, 4}, {0, 0}, {4, 0}}, {{4, 4}, {4, -2}, {0, -2}}}},
        {U'z', {{{0, 4}, {4, 4}, {0, 0}, {4, 0}}}},
        {U'\u00b5', {{{0, -2}, {0, 4}}, {{0, 0}, {4, 0}, {4, 4}}}},
        {U'A', {{{0, 0}, {0, 6}, {4, 6}, {4, 0}}, {{0, 3}, {4, 3}}}},
        {U'I', {{{2, 0}, {2, 6}}, {{1, 0}, {3, 0}}, {{1, 6}, {3, 6}}}},
        {U'L', {{{0, 6}, {0, 0}, {4, 0}}}},
        {U'P', {{{0, 0}, {0, 6}, {4, 6}, {4, 3}, {0, 3}}}},
        {U'R', {{{0, 0}, {0, 6}, {4, 6}, {4, 3}, {0, 3}}, {{1, 3}, {4, 0}}}},
        {U'S', {{{4, 6}, {0, 6}, {0, 3}, {4, 3}, {4, 0}, {0, 0}}}},
    };
    return table;
}

const Glyph* glyphOf(char32_t character) {
    for (const Glyph& glyph : glyphs())
        if (glyph.character == character) return &glyph;
    return nullptr;
}

// The characters of UTF-8 text; a byte that starts no sequence stands for itself.
std::vector<char32_t> characters(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char first = static_cast<unsigned char>(text[i]);
        // A two-byte sequence: µ arrives as C2 B5 and gives 2 << 6 | 0x35 = 0xB5. A lead byte that
        // ends the text has no partner and is kept as it is.
        if ((first & 0xE0) == 0xC0 && i + 1 < text.size()) {
            out.push_back(char32_t((first & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            out.push_back(first);
        }
    }
    return out;
}

}  // namespace

float textWidth(const std::string& text, float height) {
    const std::size_t count = characters(text).size();
    // The last character's 2 units of spacing are not part of the width: two characters at height
    // 12 take (2 * 6 - 2) * 12 / 6 = 20 pixels. Empty text is tested for, as the formula would go
    // negative.
    return count == 0 ? 0.0f : (float(count) * kAdvance - 2.0f) * height / kGridHeight;
}

void drawText(const std::string& text, float x, float y, float height) {
    const float unit = height / kGridHeight;
    glBegin(GL_LINES);
    float left = x;
    for (char32_t character : characters(text)) {
        // GL_LINES takes separate pairs, so inner points are sent twice: the three points of '7'
        // make four vertices.
        if (const Glyph* glyph = glyphOf(character))
            for (const Stroke& stroke : glyph->strokes)
                for (std::size_t i = 1; i < stroke.size(); ++i)
                    for (const Point& p : {stroke[i - 1], stroke[i]}) glVertex2f(left + p.x * unit, y + p.y * unit);
        // Outside the test above, so that a character without a glyph still takes its place, as
        // textWidth counts it.
        left += kAdvance * unit;
    }
    glEnd();
}
