// tarvok frame: one frame as PNG, PPM, PGM or raw bytes of a picture format;
// tarvok frames: a range of frames as YUV4MPEG2.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "cli.h"
#include "image_out.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
constexpr uint32_t kBGRA = TARVOK_FOURCC('B', 'G', 'R', 'A');

bool Parse_Int(const std::string &text, int64_t *value) {
  char *end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && end != nullptr && *end == 0;
}

// Result of a seek as an exit code, with the library's message.
int Seek_Result(const tarvokInfo &info, const std::string &file, int32_t result) {
  if (result == 0) return kExitOk;
  Report(file, tarvokGetLastErrString());
  return result == 2 ? kExitRange : kExitFailure;
}

std::string Rate_Text(double rate) {
  int64_t num = 0;
  int64_t den = 1;
  Rate_Fraction(rate, &num, &den);
  return std::to_string(num) + ":" + std::to_string(den);
}

std::string Aspect_Text(const tarvokInfo &info) {
  const int64_t w = info.horizontal_size;
  const int64_t h = info.vertical_size;
  int64_t num = 0;
  int64_t den = 0;
  if (info.mpeg2_video != 0) {
    // Display aspect ratio -> sample aspect ratio.
    static const int dar[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
    const int code = info.aspect_ratio_information;
    if (code == 1) {
      num = den = 1;
    } else if (code >= 2 && code <= 4) {
      num = dar[code][0] * h;
      den = dar[code][1] * w;
    }
  } else {
    switch (info.aspect_ratio_information) {
      case 1: num = den = 1; break;
      case 8: num = 59; den = 54; break;
      case 12: num = 10; den = 11; break;
      default: break;
    }
  }
  if (num == 0 || den == 0) return "0:0";
  const int64_t g = std::gcd(num, den);
  return std::to_string(num / g) + ":" + std::to_string(den / g);
}

}  // namespace

int Cmd_Frame(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"output", "format", "video-stream", "video-index", "audio-index"},
                  &args) ||
      args.positional.size() != 2 || !args.Has("output") || args.Has("help")) {
    std::fprintf(stderr,
                 "usage: tarvok frame FILE N -o OUT.png|.ppm|.pgm|.raw [--format FOURCC] [--full]\n"
                 "                        [--video-index V] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  int64_t n = 0;
  if (!Parse_Int(args.positional[1], &n)) {
    std::fprintf(stderr, "tarvok: frame number '%s' is not a number\n", args.positional[1].c_str());
    return kExitUsage;
  }
  const std::string out = args.Get("output");
  const image_kind kind = Image_Kind(out);
  uint32_t fourcc = kind == image_kind::raw ? Fourcc_Of(args.Get("format", "I420"))
                                            : (kind == image_kind::pgm ? kI420 : kBGRA);
  if (fourcc == 0) {
    std::fprintf(stderr, "tarvok: --format needs a four-character code\n");
    return kExitUsage;
  }
  tarvokInfo info;
  if (!Open_File(args, &info, 1, fourcc)) return kExitFailure;
  const int code = Seek_Result(info, args.positional[0], tarvokSeekFrame(&info, static_cast<int32_t>(n)));
  if (code != kExitOk) {
    tarvokCloseMPEG(&info);
    return code;
  }
  std::vector<uint8_t> pixels;
  Copy_Picture(&info, &pixels);
  const int w = info.horizontal_size;
  const int h = info.vertical_size;
  if (kind == image_kind::png || kind == image_kind::ppm) {
    std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y) * info.rgb_stride, 4 * w,
                  packed.begin() + static_cast<ptrdiff_t>(y) * 4 * w);
    }
    std::vector<uint8_t> rgb;
    Bgra_To_Rgb(packed, w, h, &rgb);
    pixels.swap(rgb);
  } else if (kind == image_kind::pgm) {
    pixels.resize(static_cast<size_t>(w) * h);
  }
  const bool ok = Write_Image(out, kind, pixels, w, h);
  tarvokCloseMPEG(&info);
  if (!ok) {
    Report(out, "cannot write the picture");
    return kExitFailure;
  }
  return kExitOk;
}

int Cmd_Frames(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"output", "video-stream", "video-index", "audio-index"}, &args) ||
      args.positional.size() != 3 || !args.Has("output") || args.Has("help")) {
    std::fprintf(stderr, "usage: tarvok frames FILE START COUNT -o OUT.y4m|- [--full] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  int64_t start = 0;
  int64_t count = 0;
  if (!Parse_Int(args.positional[1], &start) || !Parse_Int(args.positional[2], &count)) {
    std::fprintf(stderr, "tarvok: START and COUNT must be numbers\n");
    return kExitUsage;
  }
  tarvokInfo info;
  if (!Open_File(args, &info, 1, kI420)) return kExitFailure;
  const std::string out = args.Get("output");
  std::FILE *file = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (file == nullptr) {
    Report(out, "cannot open the output");
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  const char interlace = info.progressive_sequence != 0 ? 'p' : (info.top_field_first != 0 ? 't' : 'b');
  std::fprintf(file, "YUV4MPEG2 W%d H%d F%s I%c A%s C%s\n", info.horizontal_size,
               info.vertical_size, Rate_Text(info.frame_rate).c_str(), interlace,
               Aspect_Text(info).c_str(), info.mpeg2_video != 0 ? "420mpeg2" : "420jpeg");
  int code = kExitOk;
  std::vector<uint8_t> picture;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t result = i == 0 ? tarvokSeekFrame(&info, static_cast<int32_t>(start))
                                  : tarvokGetNextFrame(&info);
    if (result != 0) {
      if (i == 0 || result != 2) code = Seek_Result(info, args.positional[0], result);
      break;
    }
    Copy_Picture(&info, &picture);
    std::fputs("FRAME\n", file);
    if (std::fwrite(picture.data(), 1, picture.size(), file) != picture.size()) {
      code = kExitFailure;
      break;
    }
  }
  if (file != stdout) std::fclose(file);
  else std::fflush(stdout);
  tarvokCloseMPEG(&info);
  return code;
}
