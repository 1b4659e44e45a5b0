// tarvok framemd5: one hash line per frame, in the line format of FFmpeg's
// framemd5 muxer, so that frame exactness can be checked with diff.
#include "cli.h"

int Cmd_Framemd5(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"format", "video-stream", "video-index", "audio-index"}, &args) ||
      args.positional.size() != 1 || args.Has("help")) {
    std::fprintf(stderr, "usage: tarvok framemd5 FILE [--full] [--format FOURCC] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  const uint32_t fourcc = Fourcc_Of(args.Get("format", "I420"));
  if (fourcc == 0) {
    std::fprintf(stderr, "tarvok: --format needs a four-character code\n");
    return kExitUsage;
  }
  tarvokInfo info;
  if (!Open_File(args, &info, 1, fourcc)) return kExitFailure;
  int64_t rate_num = 0;
  int64_t rate_den = 1;
  Rate_Fraction(info.frame_rate, &rate_num, &rate_den);
  std::printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: %d/%d\n"
              "#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n"
              "#stream#, dts,        pts, duration,     size, hash\n",
              static_cast<int>(rate_den), static_cast<int>(rate_num), info.horizontal_size, info.vertical_size);
  std::vector<uint8_t> picture;
  int code = kExitOk;
  for (int32_t n = 0; n < info.total_frames; ++n) {
    const int32_t result = n == 0 ? tarvokSeekFrame(&info, 0) : tarvokGetNextFrame(&info);
    if (result != 0) {
      if (result != 2) {
        Report(args.positional[0], tarvokGetLastErrString());
        code = kExitFailure;
      }
      break;
    }
    Copy_Picture(&info, &picture);
    std::printf("0, %10d, %10d, %8d, %8zu, %s\n", n, n, 1, picture.size(),
                Md5_Hex(picture.data(), picture.size()).c_str());
  }
  tarvokCloseMPEG(&info);
  return code;
}
