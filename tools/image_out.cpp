// Writing one picture: PNG (libpng), PPM/PGM, or the raw bytes of its format.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_out.h"

namespace {

bool Ends_With(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Write_Png(const std::string &path, const std::vector<uint8_t> &rgb, int width, int height) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop png_info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png_info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &png_info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, png_info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, png_info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &png_info);
  return std::fclose(file) == 0;
}

bool Write_Bytes(const std::string &path, const std::string &header, const uint8_t *data, size_t size) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
            std::fwrite(data, 1, size, file) == size;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace

image_kind Image_Kind(const std::string &path) {
  if (Ends_With(path, ".png")) return image_kind::png;
  if (Ends_With(path, ".ppm")) return image_kind::ppm;
  if (Ends_With(path, ".pgm")) return image_kind::pgm;
  return image_kind::raw;
}

void Bgra_To_Rgb(const std::vector<uint8_t> &bgra, int width, int height, std::vector<uint8_t> *rgb) {
  rgb->resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
    (*rgb)[3 * i] = bgra[4 * i + 2];
    (*rgb)[3 * i + 1] = bgra[4 * i + 1];
    (*rgb)[3 * i + 2] = bgra[4 * i];
  }
}

bool Write_Image(const std::string &path, image_kind kind, const std::vector<uint8_t> &pixels,
                 int width, int height) {
  switch (kind) {
    case image_kind::png:
      return Write_Png(path, pixels, width, height);
    case image_kind::ppm:
      return Write_Bytes(path, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n",
                         pixels.data(), static_cast<size_t>(width) * height * 3);
    case image_kind::pgm:
      return Write_Bytes(path, "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n",
                         pixels.data(), static_cast<size_t>(width) * height);
    case image_kind::raw:
      return Write_Bytes(path, "", pixels.data(), pixels.size());
  }
  return false;
}
