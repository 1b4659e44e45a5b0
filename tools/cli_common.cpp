// Opening a file for a subcommand, and reporting what went wrong.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

void Report(const std::string &file, const std::string &message) {
  std::fprintf(stderr, "tarvok: %s: %s\n", file.c_str(), message.c_str());
}

std::string Library_Message(const std::string &fallback) {
  const char *text = tarvokGetLastErrString();
  return text != nullptr && text[0] != 0 ? std::string(text) : fallback;
}

std::string Frame_Failure(const tarvokInfo &info, int64_t frame) {
  std::string text = "frame " + std::to_string(frame) + ": " + Library_Message("cannot be decoded");
  if (info.fast_open != 0) {
    text += " (the " + std::to_string(info.total_frames) +
            " frames are a fast estimate; --full counts them exactly)";
  }
  return text;
}

namespace {

// The library's warnings on stderr, a line each.
int Warn_On_Stderr(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("tarvok: ", stderr);
  // The analyzer loses track of the va_start above (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int written = std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return written;
}

// Why an open failed: the library's message, with the system's reason when
// the file cannot even be looked at, and a reason of our own where the
// library refuses without one (transport streams).
std::string Open_Failure(const tarvokInfo &info, const std::string &name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    const std::string reason = std::strerror(errno);
    return Library_Message("cannot open the file") + " (" + reason + ")";
  }
  if (S_ISDIR(st.st_mode)) return Library_Message("cannot open the file") + " (a directory)";
  if (info.format_class == 5) {
    return Library_Message("transport streams are not supported");
  }
  return Library_Message("no MPEG-1 or MPEG-2 stream that can be opened");
}

// The number of streams of the kind the chosen audio stream is ranked among.
int32_t Audio_Streams_Of_Kind(const tarvokInfo &info) {
  switch (info.audio_kind) {
    case 4:
      return info.lpcm_stream_count;
    case 5:
      return info.ac3_stream_count;
    default:
      return info.audio_stream_count;
  }
}

// The decoding threads of a command that decodes pictures: --threads, else
// TARVOK_THREADS (for callers of the CLI that cannot change its command
// line), else 0 (the library's default, one per core). False after a message
// when either is not such a number.
bool Decoding_Threads(const Args &args, uint32_t flags, int64_t *threads) {
  if (args.Has("threads")) return args.Number("threads", 0, kMostThreads, threads);
  if ((flags & TARVOK_FLAG_PICTURES) == 0) return true;
  const char *text = std::getenv("TARVOK_THREADS");
  if (text == nullptr || text[0] == 0) return true;
  int64_t parsed = 0;
  if (!Parse_Integer(text, &parsed) || parsed < 0 || parsed > kMostThreads) {
    std::fprintf(stderr, "tarvok: TARVOK_THREADS needs a whole number from 0 to %d, not '%s'\n",
                 kMostThreads, text);
    return false;
  }
  *threads = parsed;
  return true;
}

}  // namespace

int Open_File(const Args &args, tarvokInfo *info, uint32_t flags, uint32_t fourcc) {
  const std::string &name = args.positional[0];
  int64_t video_stream = 1;
  int64_t audio_stream = 1;
  int64_t threads = 0;
  auto cache_mb = static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT >> 20);
  if (!args.Number("video-stream", 1, 32, &video_stream) ||
      !args.Number("audio-stream", 1, 32, &audio_stream) ||
      !Decoding_Threads(args, flags, &threads) ||
      (args.Has("cache-mb") && !args.Number("cache-mb", 0, kMostCacheMb, &cache_mb))) {
    return kExitUsage;
  }
  const std::string video_index = args.Get("video-index");
  const std::string audio_index = args.Get("audio-index");
  const bool from_index = !video_index.empty() || !audio_index.empty();
  const bool full = args.Has("full") && !from_index;

  // A full scan shows its progress against the fast estimate of the total;
  // a fast open that falls back to the full scan by itself shows it too.
  const bool progress = Progress_Wanted(args);
  // --join and --append: the files after FILE, in the order given. The
  // library takes the list during the open only.
  static std::vector<const char *> appended;
  appended.clear();
  for (const auto &option : args.options) {
    if (option.first == "append") appended.push_back(option.second.c_str());
  }
  const uint32_t join = args.Has("join") ? TARVOK_FLAG_JOIN : 0u;
  const int32_t expected = progress && full ? Estimate_Frames(name.c_str(), join, appended.data(),
                                                              static_cast<int32_t>(appended.size()))
                                            : 0;

  // The CLI's record has the extension fields: the decoding threads and the
  // description of the delivered frame.
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = name.c_str();
  info->append_files = appended.empty() ? nullptr : appended.data();
  info->append_count = static_cast<int32_t>(appended.size());
  // AC-3 is decoded wherever audio is: every command that opens with the
  // audio bit handles AC-3 files. Transport streams are opened too.
  info->flags = TARVOK_FLAG_EXTENDED | flags | TARVOK_FLAG_AC3 | TARVOK_FLAG_TS | join;
  // Where a VOB set ends early (a file missing after it) the library says so
  // in one line: with --join, a person sees it.
  if (join != 0 && !args.Has("quiet")) {
    info->quiet = 0;
    info->wrn_printf = Warn_On_Stderr;
  }
  info->output_fourcc = fourcc;
  info->fast_open = full ? 0 : 1;
  info->video_stream = static_cast<int32_t>(video_stream);
  info->audio_stream = static_cast<int32_t>(audio_stream);
  info->threads = static_cast<int32_t>(threads);
  info->picture_cache_bytes = static_cast<uint64_t>(cache_mb) << 20;
  if (progress) Progress_Attach(info, expected);
  int32_t result = 0;
  if (from_index) {
    result = tarvokOpenMPEGIdx(info, audio_index.empty() ? nullptr : audio_index.c_str(),
                               video_index.empty() ? nullptr : video_index.c_str(), 1);
  } else {
    result = tarvokOpenMPEG(info);
  }
  if (progress) Progress_Done();
  if (result != 0) {
    Report(name, Open_Failure(*info, name));
    tarvokCloseMPEG(info);
    return kExitFailure;
  }
  // The library quietly falls back to the first stream; a person asked for
  // this one and is told instead.
  if (args.Has("video-stream") && video_stream > info->video_stream_count) {
    Report(name, "there is no video stream " + std::to_string(video_stream) + " (the file has " +
                     std::to_string(info->video_stream_count) + ")");
    tarvokCloseMPEG(info);
    return kExitRange;
  }
  if (args.Has("audio-stream") && audio_stream > Audio_Streams_Of_Kind(*info)) {
    Report(name, "there is no audio stream " + std::to_string(audio_stream) + " (the file has " +
                     std::to_string(Audio_Streams_Of_Kind(*info)) + ")");
    tarvokCloseMPEG(info);
    return kExitRange;
  }
  return kExitOk;
}
