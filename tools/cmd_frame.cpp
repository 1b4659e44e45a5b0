// tarvok frame: one frame as PNG, PPM, PGM or the raw bytes of a picture format.
#include <string>

#include "cli.h"
#include "image_out.h"

namespace {

// Decodes a single frame and writes it as an image or as raw bytes. The output name decides the
// image kind, the kind decides which picture format the library is asked for, and the pixels are
// then trimmed or converted to suit. Arguments are checked before the file is opened, and from
// then on each way out closes the record.
const Command_Spec kFrame = {
    "usage: tarvok frame FILE N [-o] OUT [--format FOURCC] [--full] [--video-stream N]\n"
    "                    [--video-index V] [--audio-index A] [--threads N] [--quiet]\n"
    "  Writes display frame N (0-based). OUT's extension picks the form: .png (RGB),\n"
    "  .ppm (RGB), .pgm (the luma plane); anything else is the raw picture in the\n"
    "  --format FOURCC (I420 unless given; I420 YV12 YUY2 YUYV UYVY BGR3 R555 R565\n"
    "  BGRA BGR4 R32C): planes one after another, RGB rows top-down, no padding.\n"
    "  --threads N: decoding threads (0: one per core, the default; TARVOK_THREADS).\n"
    "  --cache-mb N: MiB of decoded pictures kept for revisits and steps back (0: none; 64).\n",
    {"full"},
    {"output", "format", "video-stream", "audio-stream", "video-index", "audio-index", "threads",
     "cache-mb"},
    2,
    3};

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
constexpr uint32_t kBGRA = TARVOK_FOURCC('B', 'G', 'R', 'A');

}  // namespace

int Cmd_Frame(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kFrame, &args); code != kParsed) return code;
  // The two sides are equal when the output is given twice (-o and a third positional) or not at
  // all.
  if (args.Has("output") == (args.positional.size() == 3)) {
    return Usage_Error("frame", "give the output file once: OUT or -o OUT");
  }
  int64_t n = 0;
  if (!Parse_Integer(args.positional[1], &n)) {
    return Usage_Error("frame", "frame number '" + args.positional[1] + "' is not a number");
  }
  const std::string out = args.Has("output") ? args.Get("output") : args.positional[2];
  const image_kind kind = Image_Kind(out);
  if (kind != image_kind::raw && args.Has("format")) {
    return Usage_Error("frame", "--format is for raw output only (not .png, .ppm or .pgm)");
  }
  // PGM asks for I420 because its luma plane comes first and can be cut off the front; PNG and PPM
  // start from BGRA and lose the fourth byte later.
  const uint32_t fourcc = kind == image_kind::raw   ? Fourcc_Of(args.Get("format", "I420"))
                          : kind == image_kind::pgm ? kI420
                                                    : kBGRA;
  if (!Known_Fourcc(fourcc)) {
    return Usage_Error("frame", "unknown picture format '" + args.Get("format") + "'");
  }
  tarvokInfo info;
  if (const int code = Open_File(args, &info, TARVOK_FLAG_PICTURES, fourcc); code != kExitOk) {
    return code;
  }
  const std::string &file = args.positional[0];
  // The frame count is known only after the open. Passing this check also means that n fits the
  // 32-bit argument of the seek.
  if (n < 0 || n >= info.total_frames) {
    Report(file, "frame " + std::to_string(n) + " is out of range (the file has " +
                     std::to_string(info.total_frames) + " frames, 0 to " +
                     std::to_string(info.total_frames - 1) + ")");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  const int32_t result = tarvokSeekFrame(&info, static_cast<int32_t>(n));
  if (result != 0) {
    Report(file, Frame_Failure(info, n));
    tarvokCloseMPEG(&info);
    // Result 2 stands for a position past the end and gets the range exit code.
    return result == 2 ? kExitRange : kExitFailure;
  }
  std::vector<uint8_t> pixels;
  Copy_Picture(&info, &pixels);
  // The size is copied out because the record is closed before the image is written.
  const int w = info.horizontal_size;
  const int h = info.vertical_size;
  if (kind == image_kind::png || kind == image_kind::ppm) {
    Bgra_To_Rgb(&pixels);
  } else if (kind == image_kind::pgm) {
    // Keeps just the luma plane: at 720x480 the I420 picture has 518400 bytes, of which the first
    // 345600 stay.
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  }
  tarvokCloseMPEG(&info);
  std::string error;
  if (!Write_Image(out, kind, pixels, w, h, &error)) {
    Report(out, "cannot write the picture: " + error);
    return kExitFailure;
  }
  return kExitOk;
}
