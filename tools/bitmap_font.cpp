// The glyphs: 5 columns by 7 rows, one byte per row, bit 4 the left column.
#include "bitmap_font.h"

namespace {

// Draws short captions straight into an RGB24 buffer from glyph tables built into the code.
// Draw_Text looks up each character with Glyph, enlarges its bits by a whole-number scale and
// clips every pixel against the picture. A null glyph means nothing is drawn, but the character
// still takes up its cell. Text_Width uses the same advance, so a caller can work out the position
// before drawing.
const uint8_t *Glyph(char c) {
  static const uint8_t kDigits[10][kGlyphHeight] = {
      {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
      {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
      {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
      {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
      {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
      {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
      {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
      {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
      {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
      {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
  };
  static const uint8_t kColon[kGlyphHeight] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
  static const uint8_t kPoint[kGlyphHeight] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C};
  static const uint8_t kHash[kGlyphHeight] = {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A};
  static const uint8_t kMinus[kGlyphHeight] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  switch (c) {
    case ':':
      return kColon;
    case '.':
      return kPoint;
    case '#':
      return kHash;
    case '-':
      return kMinus;
    default:
      return nullptr;
  }
}

}  // namespace

int Text_Width(const std::string &text, int scale) {
  if (text.empty()) return 0;
  // The last glyph's spacing column is dropped: two characters at scale 2 are (2 * 6 - 1) * 2 = 22
  // pixels wide.
  return (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

void Draw_Text(uint8_t *rgb, int stride, int width, int height, int x, int y,
               const std::string &text, int scale, const uint8_t colour[3]) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t *glyph = Glyph(text[i]);
    if (glyph == nullptr) continue;
    const int left = x + static_cast<int>(i) * kGlyphAdvance * scale;
    // With a scale of zero or less this loop never starts, so the divisions by scale below aren't
    // reached.
    for (int row = 0; row < kGlyphHeight * scale; ++row) {
      const int py = y + row;
      if (py < 0 || py >= height) continue;
      const uint8_t bits = glyph[row / scale];
      for (int column = 0; column < kGlyphWidth * scale; ++column) {
        const int px = left + column;
        // Dividing by scale repeats each glyph column: at scale 2, column 5 belongs to glyph
        // column 2 and tests bit 0x04.
        if (px < 0 || px >= width || (bits & (0x10 >> (column / scale))) == 0) continue;
        // Widened to 64 bits before multiplying, so that the byte offset into a large picture
        // doesn't overflow an int.
        uint8_t *pixel = rgb + static_cast<int64_t>(py) * stride + static_cast<int64_t>(px) * 3;
        pixel[0] = colour[0];
        pixel[1] = colour[1];
        pixel[2] = colour[2];
      }
    }
  }
}
