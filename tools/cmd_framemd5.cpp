// tarvok framemd5: one hash line per frame, in the line format of FFmpeg's
// framemd5 muxer, so that frame exactness can be checked with diff.
#include <string>

#include "cli.h"

namespace {

// Hashes each picture in turn and prints a text header followed by a line per frame. The header is
// built from the opened record, so the open comes first; the loop then seeks to frame 0 and steps
// until the library stops delivering.
const Command_Spec kFramemd5 = {
    "usage: tarvok framemd5 FILE [--full] [--format FOURCC] [--video-stream N]\n"
    "                       [--video-index V] [--audio-index A] [--threads N] [--quiet]\n"
    "  One MD5 line per frame in display order, over the picture in FOURCC (I420\n"
    "  unless given: FFmpeg's yuv420p), in the line format of FFmpeg's framemd5 output.\n"
    "  --threads N: decoding threads (0: one per core, the default; TARVOK_THREADS).\n"
    "  --cache-mb N: MiB of decoded pictures kept for revisits and steps back (0: none; 64).\n",
    {"full"},
    {"format", "video-stream", "audio-stream", "video-index", "audio-index", "threads", "cache-mb"},
    1,
    1};

}  // namespace

int Cmd_Framemd5(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kFramemd5, &args); code != kParsed) return code;
  const uint32_t fourcc = Fourcc_Of(args.Get("format", "I420"));
  if (!Known_Fourcc(fourcc)) {
    return Usage_Error("framemd5", "unknown picture format '" + args.Get("format") + "'");
  }
  tarvokInfo info;
  if (const int code = Open_File(args, &info, TARVOK_FLAG_PICTURES, fourcc); code != kExitOk) {
    return code;
  }
  int64_t rate_num = 0;
  int64_t rate_den = 1;
  Rate_Fraction(Delivery_Rate(&info), &rate_num, &rate_den);
  int64_t sar_num = 0;
  int64_t sar_den = 0;
  Sample_Aspect(&info, &sar_num, &sar_den);
  // A zero denominator would make the ratio unreadable, so an unknown aspect of 0:0 is printed as
  // 0/1.
  if (sar_num == 0 || sar_den == 0) sar_den = 1;
  // The time base is the inverse of the frame rate, which is why the denominator is printed first:
  // a rate of 30000/1001 gives 1001/30000.
  std::printf(
      "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: %lld/%lld\n"
      "#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n"
      "#sar 0: %lld/%lld\n#stream#, dts,        pts, duration,     size, hash\n",
      static_cast<long long>(rate_den), static_cast<long long>(rate_num), info.horizontal_size,
      info.vertical_size, static_cast<long long>(sar_num), static_cast<long long>(sar_den));
  std::vector<uint8_t> picture;
  int code = kExitOk;
  // Frame after frame to the end, however good the estimate of their number was.
  for (int32_t n = 0;; ++n) {
    const int32_t result = n == 0 ? tarvokSeekFrame(&info, 0) : tarvokGetNextFrame(&info);
    if (result != 0) {
      // Result 2 after the first frame is the regular end and leaves the exit code at success; at
      // frame 0 it means nothing could be hashed and counts as a failure.
      if (result != 2 || n == 0) {
        Report(args.positional[0], Frame_Failure(info, n));
        code = kExitFailure;
      }
      break;
    }
    Copy_Picture(&info, &picture);
    // One frame lasts one unit of the time base, so the frame number serves as both dts and pts,
    // and the duration is 1.
    std::printf("0, %10d, %10d, %8d, %8zu, %s\n", n, n, 1, picture.size(),
                Md5_Hex(picture.data(), picture.size()).c_str());
  }
  tarvokCloseMPEG(&info);
  return code;
}
