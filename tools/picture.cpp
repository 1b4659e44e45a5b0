// The delivered picture as plain bytes, and the rates and aspect that go with it.
#include <cmath>
#include <numeric>

#include "cli.h"

namespace {

// Turns the picture a record currently holds into tightly packed bytes, and its rate and aspect
// codes into plain fractions. Layout_Of sorts a fourcc into a memory layout, and Known_Fourcc,
// Picture_Size and Copy_Picture all build on that answer, so a new format has to be right in each
// of them. Nothing is kept between calls: results depend only on the arguments.
enum class layout { planar, packed, rgb, unknown };

layout Layout_Of(uint32_t fourcc) {
  switch (fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      return layout::planar;
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      return layout::packed;
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
    case TARVOK_FOURCC('R', '5', '5', '5'):
    case TARVOK_FOURCC('R', '5', '6', '5'):
    case TARVOK_FOURCC('B', 'G', 'R', 'A'):
    case TARVOK_FOURCC('B', 'G', 'R', '4'):
    case TARVOK_FOURCC('R', '3', '2', 'C'):
      return layout::rgb;
    default:
      return layout::unknown;
  }
}

// Bytes of one RGB pixel; the rows the library delivers may be padded beyond.
size_t Rgb_Pixel_Bytes(uint32_t fourcc) {
  switch (fourcc) {
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
      return 3;
    case TARVOK_FOURCC('R', '5', '5', '5'):
    case TARVOK_FOURCC('R', '5', '6', '5'):
      return 2;
    default:
      return 4;
  }
}

}  // namespace

uint32_t Fourcc_Of(const std::string &text) {
  // Text of any other length gives 0, which Layout_Of puts under unknown. Four characters are
  // packed without a check, so Known_Fourcc still has to be asked.
  if (text.size() != 4) return 0;
  return TARVOK_FOURCC(text[0], text[1], text[2], text[3]);
}

bool Known_Fourcc(uint32_t fourcc) { return Layout_Of(fourcc) != layout::unknown; }

size_t Picture_Size(const tarvokInfo *info) {
  const auto w = static_cast<size_t>(info->horizontal_size);
  const auto h = static_cast<size_t>(info->vertical_size);
  switch (Layout_Of(info->output_fourcc)) {
    case layout::planar:
      // Chroma is halved both ways, rounding down just as Copy_Picture does: 720x576 gives 414720
      // + 2 * 360 * 288 = 622080 bytes.
      return w * h + 2 * (w / 2) * (h / 2);
    case layout::packed:
      return 2 * w * h;
    case layout::rgb:
      return Rgb_Pixel_Bytes(info->output_fourcc) * w * h;
    case layout::unknown:
      break;
  }
  return 0;
}

void Copy_Picture(const tarvokInfo *info, std::vector<uint8_t> *out) {
  const auto w = static_cast<size_t>(info->horizontal_size);
  const auto h = static_cast<size_t>(info->vertical_size);
  // Replaces the old content but keeps the capacity, so a vector reused from frame to frame need
  // not grow again. An unknown layout leaves it empty.
  out->clear();
  out->reserve(Picture_Size(info));
  auto rows = [out](const uint8_t *base, size_t stride, size_t width, size_t count) {
    for (size_t r = 0; r < count; ++r) {
      // Steps by the stride but takes only width bytes, which drops the padding at the end of a
      // row.
      out->insert(out->end(), base + r * stride, base + r * stride + width);
    }
  };
  switch (Layout_Of(info->output_fourcc)) {
    case layout::planar:
      // The planes in the order the format stores them (YV12: V before U),
      // which is the order of out_planes.
      rows(info->out_planes[0], static_cast<size_t>(info->y_stride), w, h);
      rows(info->out_planes[1], static_cast<size_t>(info->uv_stride), w / 2, h / 2);
      rows(info->out_planes[2], static_cast<size_t>(info->uv_stride), w / 2, h / 2);
      return;
    case layout::packed:
      rows(info->out_picture, static_cast<size_t>(info->y_stride), 2 * w, h);
      return;
    case layout::rgb: {
      // RGB pictures are stored bottom-up: the first row in memory is the last.
      const auto stride = static_cast<size_t>(info->rgb_stride);
      const size_t width = Rgb_Pixel_Bytes(info->output_fourcc) * w;
      for (size_t r = 0; r < h; ++r) {
        // Reading from the last stored row back to the first makes the output top-down: with h =
        // 576, r = 0 takes row 575.
        const uint8_t *row = info->out_picture + (h - 1 - r) * stride;
        out->insert(out->end(), row, row + width);
      }
      return;
    }
    case layout::unknown:
      return;
  }
}

double Delivery_Rate(const tarvokInfo *info) {
  return info->film_rate > 0 ? info->film_rate : info->frame_rate;
}

void Rate_Fraction(double rate, int64_t *num, int64_t *den) {
  // The negated test also catches NaN, which fails every comparison. Such rates become 0/1, so the
  // denominator is never zero.
  if (!(rate > 0) || !std::isfinite(rate)) {
    *num = 0;
    *den = 1;
    return;
  }
  const double whole = std::round(rate);
  if (std::abs(rate - whole) < 1e-6) {
    *num = static_cast<int64_t>(whole);
    *den = 1;
    return;
  }
  // The NTSC family: 24000/1001, 30000/1001, 60000/1001.
  const double ntsc = std::round(rate * 1.001);
  // The tolerance is tight: 30000/1001 passes, but a rounded 29.97 gives 29999.97 against 30000
  // and falls through to the thousandths below, ending as 2997/100.
  if (std::abs(rate * 1001.0 - ntsc * 1000.0) < 1e-3) {
    *num = static_cast<int64_t>(ntsc) * 1000;
    *den = 1001;
    return;
  }
  const auto scaled = static_cast<int64_t>(std::llround(rate * 1000.0));
  const int64_t g = std::gcd(scaled, int64_t{1000});
  *num = scaled / g;
  *den = 1000 / g;
}

// The result is the width of a pixel over its height. 0/0 stands for unknown, so a caller must
// test both values before dividing, as Tile_Size does.
void Sample_Aspect(const tarvokInfo *info, int64_t *num, int64_t *den) {
  const int64_t w = info->horizontal_size;
  const int64_t h = info->vertical_size;
  *num = 0;
  *den = 0;
  const int code = info->aspect_ratio_information;
  if (info->mpeg2_video != 0) {
    // MPEG-2 codes a display aspect ratio; the sample aspect follows from the size.
    static const int64_t dar[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
    // Code 1 means square samples and needs no size. For the others, 720x576 with code 3 gives (16
    // * 576) / (9 * 720) = 9216/6480, reduced below to 64/45.
    if (code == 1) {
      *num = *den = 1;
    } else if (code >= 2 && code <= 4 && w > 0 && h > 0) {
      *num = dar[code][0] * h;
      *den = dar[code][1] * w;
    }
  } else {
    // MPEG-1 codes the pel aspect ratio (height over width of a pel), in 1/10000.
    static const int64_t pel[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                    9157, 9815,  10255, 10695, 10950, 11575, 12015};
    // The table holds height over width, so its value goes into the denominator: code 2 gives
    // 10000/6735, reduced to 2000/1347.
    if (code >= 1 && code <= 14) {
      *num = 10000;
      *den = pel[code];
    }
  }
  if (*num > 0 && *den > 0) {
    const int64_t g = std::gcd(*num, *den);
    *num /= g;
    *den /= g;
  }
}
