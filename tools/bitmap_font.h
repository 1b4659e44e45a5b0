// A tiny bitmap font for the captions of contact sheets: digits and the few
// signs a frame number and a time need.
#ifndef TARVOK_CLI_BITMAP_FONT_H
#define TARVOK_CLI_BITMAP_FONT_H

#include <cstdint>
#include <string>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // glyph and one column of space

// Width in pixels of text drawn at the given scale (no trailing space).
int Text_Width(const std::string &text, int scale);
// Draws text into packed RGB24 rows (stride bytes apart), its top left corner
// at (x, y); pixels outside width x height are left alone. Characters other
// than 0-9, ':', '.', '#', '-' and ' ' are drawn as blanks.
void Draw_Text(uint8_t *rgb, int stride, int width, int height, int x, int y,
               const std::string &text, int scale, const uint8_t colour[3]);

#endif
