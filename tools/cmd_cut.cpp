// tarvok cut: the splitter's cut point for a time or a byte position, with
// the file read through the caller-stream callbacks as a cutting host would.
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"

namespace {

const Command_Spec kCut = {
    "usage: tarvok cut FILE --time SECONDS | --byte POSITION [--audio] [--full]\n"
    "                  [--video-stream N] [--audio-stream N] [--quiet]\n"
    "  --time: the frame shown at SECONDS after the first frame (found_time and\n"
    "  found_position) and the I picture its decoding starts from (start_time and\n"
    "  start_position). --byte: the time of the picture at byte POSITION. --audio\n"
    "  asks the same of the audio stream. Times in 27 MHz ticks and seconds.\n",
    {"audio", "full"},
    {"time", "byte", "video-stream", "audio-stream"},
    1,
    1};

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  const auto position = static_cast<off_t>(static_cast<uint64_t>(high) << 32 | low);
  return fseeko(static_cast<std::FILE *>(context), position, SEEK_SET) == 0 ? 0 : 1;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  return static_cast<uint32_t>(std::fread(destination, 1, size, static_cast<std::FILE *>(context)));
}

double Seconds(int64_t ticks) { return static_cast<double>(ticks) / 27000000.0; }

bool Parse_Seconds(const std::string &text, double *seconds) {
  char *end = nullptr;
  *seconds = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == 0 && std::isfinite(*seconds) && *seconds >= 0 &&
         *seconds < 1e9;
}

}  // namespace

int Cmd_Cut(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kCut, &args); code != kParsed) return code;
  if (args.Has("time") == args.Has("byte")) {
    return Usage_Error("cut", "give either --time or --byte");
  }
  double seconds = 0;
  int64_t position = 0;
  if (args.Has("time") && !Parse_Seconds(args.Get("time"), &seconds)) {
    return Usage_Error("cut", "--time needs a number of seconds, not '" + args.Get("time") + "'");
  }
  if (args.Has("byte") && (!Parse_Integer(args.Get("byte"), &position) || position < 0)) {
    return Usage_Error("cut", "--byte needs a byte position, not '" + args.Get("byte") + "'");
  }
  int64_t video_stream = 1;
  int64_t audio_stream = 1;
  if (!args.Number("video-stream", 1, 32, &video_stream) ||
      !args.Number("audio-stream", 1, 32, &audio_stream)) {
    return kExitUsage;
  }
  const std::string &name = args.positional[0];
  std::FILE *file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    Report(name, std::string("cannot open the file: ") + std::strerror(errno));
    return kExitFailure;
  }
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);

  const bool full = args.Has("full");
  const bool progress = Progress_Wanted(args);
  const int32_t expected = progress && full ? Estimate_Frames(name.c_str()) : 0;
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = name.c_str();
  info.fast_open = full ? 0 : 1;
  info.flags |= TARVOK_FLAG_TS;
  info.stream_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  info.video_stream = static_cast<int32_t>(video_stream);
  info.audio_stream = static_cast<int32_t>(audio_stream);
  if (progress) Progress_Attach(&info, expected);
  const int32_t opened = mpegSplitOpenFile(&info, file);
  if (progress) Progress_Done();
  if (opened != 0) {
    Report(name, Library_Message(info.format_class == 5 ? "transport streams are not supported"
                                                        : "no MPEG-1 or MPEG-2 stream found"));
    std::fclose(file);
    return kExitFailure;
  }
  const int32_t audio = args.Has("audio") ? 1 : 0;
  if (audio != 0 && info.has_audio == 0) {
    Report(name, "there is no audio stream");
    mpegSplitClose(&info);
    std::fclose(file);
    return kExitFailure;
  }
  int code = kExitOk;
  if (args.Has("time")) {
    int64_t found_time = 0;
    int64_t found_pos = 0;
    int64_t start_time = 0;
    int64_t start_pos = 0;
    const auto ticks = static_cast<int64_t>(std::llround(seconds * 27000000.0));
    if (mpegSplitSeekTime(&info, ticks, &found_time, &found_pos, &start_time, &start_pos, file,
                          audio) != 0) {
      Report(name, "time " + args.Get("time") + " s: " + Library_Message("no cut point found"));
      code = kExitFailure;
    } else {
      std::printf(
          "found_time %lld (%.6f s)\nfound_position %lld\nstart_time %lld (%.6f s)\n"
          "start_position %lld\n",
          static_cast<long long>(found_time), Seconds(found_time),
          static_cast<long long>(found_pos), static_cast<long long>(start_time),
          Seconds(start_time), static_cast<long long>(start_pos));
    }
  } else {
    int64_t found_time = 0;
    const auto at = static_cast<uint64_t>(position);
    if (mpegSplitSeekByte(&info, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32),
                          &found_time, file, audio) != 0) {
      Report(name, "byte " + args.Get("byte") + ": " + Library_Message("no picture found there"));
      code = kExitFailure;
    } else {
      std::printf("found_time %lld (%.6f s)\n", static_cast<long long>(found_time),
                  Seconds(found_time));
    }
  }
  mpegSplitClose(&info);
  std::fclose(file);
  return code;
}
