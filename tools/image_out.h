// Writing one picture to a file.
#ifndef TARVOK_CLI_IMAGE_OUT_H
#define TARVOK_CLI_IMAGE_OUT_H

#include <cstdint>
#include <string>
#include <vector>

enum class image_kind { png, ppm, pgm, raw };

// By the file name's extension (any letter case): .png, .ppm, .pgm, anything else raw.
image_kind Image_Kind(const std::string &path);
// Packed BGRA pixels to packed RGB, in place (the alpha bytes go).
void Bgra_To_Rgb(std::vector<uint8_t> *pixels);
// png/ppm take packed RGB rows top-down, pgm a luma plane, raw any bytes.
// On failure *error says why.
bool Write_Image(const std::string &path, image_kind kind, const std::vector<uint8_t> &pixels,
                 int width, int height, std::string *error);

#endif
