// tarvok index: a full scan, then the indexes saved to the two files.
#include "cli.h"

int Cmd_Index(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"video-index", "audio-index", "video-stream", "audio-stream"}, &args) ||
      args.positional.size() != 1 || (!args.Has("video-index") && !args.Has("audio-index")) ||
      args.Has("help")) {
    std::fprintf(stderr,
                 "usage: tarvok index FILE --video-index V [--audio-index A] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  Args open_args = args;
  open_args.options.emplace_back("full", "");
  // The index files are written, not read.
  std::erase_if(open_args.options, [](const auto &o) { return o.first == "video-index" || o.first == "audio-index"; });
  tarvokInfo info;
  if (!Open_File(open_args, &info, 0, 0)) return kExitFailure;
  const std::string video = args.Get("video-index");
  const std::string audio = info.has_audio != 0 ? args.Get("audio-index") : "";
  const int32_t result = tarvokSaveIdx(&info, audio.empty() ? nullptr : audio.c_str(),
                                       video.empty() || info.has_video == 0 ? nullptr : video.c_str());
  if (result != 0) Report(args.positional[0], tarvokGetLastErrString());
  else if (!args.Has("quiet")) {
    std::printf("%d frames, %u samples indexed\n", info.total_frames, info.total_samples);
  }
  tarvokCloseMPEG(&info);
  return result == 0 ? kExitOk : kExitFailure;
}
