// Writing one picture to a file.
#ifndef TARVOK_CLI_IMAGE_OUT_H
#define TARVOK_CLI_IMAGE_OUT_H

#include <cstdint>
#include <string>
#include <vector>

enum class image_kind { png, ppm, pgm, raw };

// By the file name's extension: .png, .ppm, .pgm, anything else raw.
image_kind Image_Kind(const std::string &path);
// Top-down BGRA rows to packed RGB.
void Bgra_To_Rgb(const std::vector<uint8_t> &bgra, int width, int height, std::vector<uint8_t> *rgb);
// png/ppm take packed RGB, pgm a luma plane, raw any bytes.
bool Write_Image(const std::string &path, image_kind kind, const std::vector<uint8_t> &pixels,
                 int width, int height);

#endif
