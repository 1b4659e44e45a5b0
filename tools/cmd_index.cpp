// tarvok index: a full scan, then the indexes saved to index files that
// info, frame, frames, audio and the md5 commands can open from.
#include <string>

#include "cli.h"

namespace {

const Command_Spec kIndex = {
    "usage: tarvok index FILE [--video-index V] [--audio-index A] [--video-stream N]\n"
    "                    [--audio-stream N] [--quiet]\n"
    "  Scans the whole file and saves its video index to V and its audio index to A\n"
    "  (at least one of them). Other commands open from them with the same options.\n",
    {},
    {"video-index", "audio-index", "video-stream", "audio-stream"},
    1,
    1};

}  // namespace

int Cmd_Index(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kIndex, &args); code != kParsed) return code;
  const std::string video = args.Get("video-index");
  const std::string audio = args.Get("audio-index");
  if (video.empty() && audio.empty()) {
    return Usage_Error("index", "--video-index or --audio-index is required");
  }
  // The open scans the file; the index files are written, not read.
  Args open_args;
  open_args.positional = args.positional;
  for (const auto &option : args.options) {
    if (option.first != "video-index" && option.first != "audio-index") {
      open_args.options.push_back(option);
    }
  }
  open_args.options.emplace_back("full", "");
  tarvokInfo info;
  // With the audio bit, AC-3 audio is indexed too.
  if (const int code = Open_File(open_args, &info, TARVOK_FLAG_AUDIO, 0); code != kExitOk) {
    return code;
  }
  const std::string &name = args.positional[0];
  if (!video.empty() && info.has_video == 0) {
    Report(name, "there is no video stream to index");
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  if (!audio.empty() && info.has_audio == 0) {
    Report(name, "there is no audio stream to index");
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  const int32_t result = tarvokSaveIdx(&info, audio.empty() ? nullptr : audio.c_str(),
                                       video.empty() ? nullptr : video.c_str());
  if (result != 0) {
    Report(name, Library_Message("the indexes could not be saved"));
  } else if (!args.Has("quiet")) {
    std::printf("%d frames, %u samples indexed\n", info.total_frames, info.total_samples);
  }
  tarvokCloseMPEG(&info);
  return result == 0 ? kExitOk : kExitFailure;
}
