// Writing one picture: PNG (libpng), PPM/PGM, or the raw bytes of its format.
#include "image_out.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only the path's characters are lowered, so the suffix must be passed in lower case: "OUT.PNG"
// matches ".png". The cast to unsigned char is needed because tolower is undefined for negative
// char values.
bool Ends_With(const std::string &s, const std::string &suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[s.size() - suffix.size() + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

bool Write_Png(std::FILE *file, const std::vector<uint8_t> &rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop png_info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // If png is null, png_info is null too, and the short circuit keeps png_jmpbuf from touching it.
  // Any libpng error further down jumps back here with a nonzero value, so this one branch cleans
  // up for all the calls below.
  if (png_info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &png_info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, png_info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, png_info);
  for (int y = 0; y < height; ++y) {
    // Rows are packed without padding, so rgb must hold width * height * 3 bytes.
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &png_info);
  return true;
}

}  // namespace

image_kind Image_Kind(const std::string &path) {
  if (Ends_With(path, ".png")) return image_kind::png;
  if (Ends_With(path, ".ppm")) return image_kind::ppm;
  if (Ends_With(path, ".pgm")) return image_kind::pgm;
  return image_kind::raw;
}

// Works in place, front to back: pixel 1 is read from bytes 4 to 6 and written to 3 to 5, so
// unread pixels, which start at byte 8, stay intact. The locals are needed because a pixel's own
// source and target overlap. Alpha is dropped.
void Bgra_To_Rgb(std::vector<uint8_t> *pixels) {
  std::vector<uint8_t> &p = *pixels;
  const size_t n = p.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[4 * i];
    const uint8_t g = p[4 * i + 1];
    const uint8_t r = p[4 * i + 2];
    p[3 * i] = r;
    p[3 * i + 1] = g;
    p[3 * i + 2] = b;
  }
  p.resize(3 * n);
}

bool Write_Image(const std::string &path, image_kind kind, const std::vector<uint8_t> &pixels,
                 int width, int height, std::string *error) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bool ok = false;
  switch (kind) {
    case image_kind::png:
      ok = Write_Png(file, pixels, width, height);
      break;
    case image_kind::ppm:
    case image_kind::pgm: {
      // For 640 by 360 the colour header is "P6\n640 360\n255\n". The pixels follow unconverted,
      // so the caller must supply three bytes each for PPM and one for PGM.
      const std::string header = (kind == image_kind::ppm ? "P6\n" : "P5\n") + size;
      ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
           std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
      break;
    }
    case image_kind::raw:
      ok = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
      break;
  }
  if (!ok) *error = errno != 0 ? std::strerror(errno) : "write failed";
  // Closing flushes buffered data, so a full disk may show up only here. The file is closed either
  // way, but an earlier error message is kept.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  return ok;
}
