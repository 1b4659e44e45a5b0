// tarvok cut: the splitter's cut point for a time or a byte position, with
// the file read through the caller-stream callbacks as a host would.
#include <cstdlib>
#include <string>

#include "cli.h"

namespace {

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  const auto position = static_cast<off_t>(static_cast<uint64_t>(high) << 32 | low);
  return fseeko(static_cast<std::FILE *>(context), position, SEEK_SET) == 0 ? 0 : 1;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  return static_cast<uint32_t>(std::fread(destination, 1, size, static_cast<std::FILE *>(context)));
}

double Seconds(int64_t ticks) { return ticks / 27000000.0; }

}  // namespace

int Cmd_Cut(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"time", "byte", "video-stream", "audio-stream"}, &args) ||
      args.positional.size() != 1 || args.Has("time") == args.Has("byte") || args.Has("help")) {
    std::fprintf(stderr, "usage: tarvok cut FILE --time SECONDS | --byte POSITION [--audio] [--full]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  const std::string &name = args.positional[0];
  std::FILE *file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    Report(name, "cannot open the file");
    return kExitFailure;
  }
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);

  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = name.c_str();
  info.fast_open = args.Has("full") ? 0 : 1;
  info.stream_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  int64_t video_stream = 1;
  int64_t audio_stream = 1;
  if (!args.Number("video-stream", &video_stream) || !args.Number("audio-stream", &audio_stream)) {
    std::fclose(file);
    return kExitUsage;
  }
  info.video_stream = static_cast<int32_t>(video_stream);
  info.audio_stream = static_cast<int32_t>(audio_stream);
  if (mpegSplitOpenFile(&info, file) != 0) {
    Report(name, tarvokGetLastErrString());
    std::fclose(file);
    return kExitFailure;
  }
  const int32_t audio = args.Has("audio") ? 1 : 0;
  int code = kExitOk;
  if (args.Has("time")) {
    const double seconds = std::strtod(args.Get("time").c_str(), nullptr);
    int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
    if (mpegSplitSeekTime(&info, static_cast<int64_t>(seconds * 27000000.0), &found_time, &found_pos,
                          &start_time, &start_pos, file, audio) != 0) {
      Report(name, tarvokGetLastErrString());
      code = kExitFailure;
    } else {
      std::printf("found_time %lld (%.6f s)\nfound_position %lld\nstart_time %lld (%.6f s)\n"
                  "start_position %lld\n",
                  static_cast<long long>(found_time), Seconds(found_time),
                  static_cast<long long>(found_pos), static_cast<long long>(start_time),
                  Seconds(start_time), static_cast<long long>(start_pos));
    }
  } else {
    char *end = nullptr;
    const unsigned long long position = std::strtoull(args.Get("byte").c_str(), &end, 0);
    int64_t found_time = 0;
    if (mpegSplitSeekByte(&info, static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32),
                          &found_time, file, audio) != 0) {
      Report(name, tarvokGetLastErrString());
      code = kExitFailure;
    } else {
      std::printf("found_time %lld (%.6f s)\n", static_cast<long long>(found_time), Seconds(found_time));
    }
  }
  mpegSplitClose(&info);
  std::fclose(file);
  return code;
}
