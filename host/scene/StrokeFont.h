#pragma once

#include <string>

// A small stroke font of our own for the labels drawn over pictures: digits,
// '.', '-', '+', the letters of lengths' units ("mm", "µm" in UTF-8,
// "voxels", "units", ...) and of axes (x, y, z and the anatomical R, A, S,
// L, P, I). Glyphs are lines on a grid 4 wide and 6 high over the baseline
// (descenders to -2), 6 apart; a character without a glyph leaves a gap.

// The width of text drawn height pixels high (a capital's height).
float textWidth(const std::string& text, float height);

// Draws text as GL_LINES in the current colour and line width, its
// baseline starting at (x, y) in the coordinates loaded (pixels).
void drawText(const std::string& text, float x, float y, float height);
