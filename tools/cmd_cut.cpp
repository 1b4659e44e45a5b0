// tarvok cut: the splitter's cut point for a time or a byte position, with
// the file read through the caller-stream callbacks as a cutting host would.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// Works out where a stream can be cut by opening it through the mpegSplit calls, which get no file
// of their own but read through Stream_Seek and Stream_Read. Files_Of settles which files take
// part, Cmd_Cut opens them and lays them end to end in a Joined_Stream, and the two callbacks turn
// a position in that stream into a file and an offset. The stream has to outlive the splitter,
// because the open and the later seeks are handed its address. Results go to stdout and failures
// through Report.
const Command_Spec kCut = {
    "usage: tarvok cut FILE --time SECONDS | --byte POSITION [--audio] [--full]\n"
    "                  [--video-stream N] [--audio-stream N] [--join] [--append F]\n"
    "                  [--quiet]\n"
    "  --time: the frame shown at SECONDS after the first frame (found_time and\n"
    "  found_position) and the I picture its decoding starts from (start_time and\n"
    "  start_position). --byte: the time of the picture at byte POSITION. --audio\n"
    "  asks the same of the audio stream. Times in 27 MHz ticks and seconds.\n"
    "  --join reads the rest of FILE's VOB set (VTS_nn_m.VOB, m+1, ...) after it;\n"
    "  --append F reads F after them (repeatable). The splitter is given the files\n"
    "  as one stream, and its positions count over all of them.\n",
    {"audio", "full", "join"},
    {"time", "byte", "video-stream", "audio-stream", "append"},
    1,
    1};

// The files the splitter reads, one after another, as one stream: the caller
// stream of a cutting host that joins a VOB set.
struct Joined_Stream {
  // Members lie back to back: each start is the sum of the sizes before it. With files of 100 and
  // 50 bytes the starts are 0 and 100 and the stream's size is 150.
  struct Member {
    std::FILE *file;
    uint64_t start;  // position of its first byte in the stream
    uint64_t size;
    uint64_t offset;  // where the file is positioned now
  };
  std::vector<Member> members;
  uint64_t size = 0;
  uint64_t position = 0;

  Joined_Stream() = default;
  // The destructor closes the files, so a copy would close the same handles a second time.
  Joined_Stream(const Joined_Stream &) = delete;
  Joined_Stream &operator=(const Joined_Stream &) = delete;
  ~Joined_Stream() {
    for (const Member &m : members) std::fclose(m.file);
  }
};

// Only records the new position; the file itself is moved by the next Stream_Read. The end of the
// stream is a valid target, anything past it returns 1 and leaves the old position standing.
int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  auto *stream = static_cast<Joined_Stream *>(context);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 0 give 4294967296.
  const uint64_t position = static_cast<uint64_t>(high) << 32 | low;
  if (position > stream->size) return 1;
  stream->position = position;
  return 0;
}

// Fills one request from as many members as it spans and returns the bytes delivered, which is
// fewer than asked at the end of the stream or after a file error. With members of 100 and 50
// bytes, a read of 20 at position 90 takes 10 from the first, moves the position to 100 and takes
// 10 from the second.
uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  auto *stream = static_cast<Joined_Stream *>(context);
  auto *out = static_cast<uint8_t *>(destination);
  uint32_t done = 0;
  for (Joined_Stream::Member &m : stream->members) {
    if (done == size) break;
    // Members that end at or before the position are passed over, empty ones included. This also
    // guarantees that the subtraction below cannot go under zero.
    if (stream->position >= m.start + m.size) continue;
    const uint64_t offset = stream->position - m.start;
    const auto want = static_cast<size_t>(std::min<uint64_t>(size - done, m.size - offset));
    // Reads that follow each other keep the file's own buffer.
    if (offset != m.offset && fseeko(m.file, static_cast<off_t>(offset), SEEK_SET) != 0) break;
    const size_t got = std::fread(out + done, 1, want, m.file);
    m.offset = offset + got;
    done += static_cast<uint32_t>(got);
    stream->position += got;
    if (got < want) {
      // No real offset equals this value, so the next read from this member has to seek first.
      m.offset = UINT64_MAX;  // position unknown after a short read
      break;
    }
  }
  return done;
}

// The files FILE stands for: itself, with --join its VOB set as the library
// finds it, then the --append files.
std::vector<std::string> Files_Of(const Args &args, const std::vector<const char *> &appended) {
  const std::string &name = args.positional[0];
  // A single file needs no probe by the library.
  if (!args.Has("join") && appended.empty()) return {name};
  tarvokInfo probe;
  tarvokInfoInitExtended(&probe, sizeof probe);
  probe.file_name = name.c_str();
  probe.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_TS | (args.Has("join") ? TARVOK_FLAG_JOIN : 0u);
  probe.append_files = appended.empty() ? nullptr : appended.data();
  probe.append_count = static_cast<int32_t>(appended.size());
  std::vector<std::string> files;
  // If the open fails or yields no names, the list falls back to FILE and the appended files as
  // given, without the rest of the VOB set.
  if (tarvokOpenMPEG(&probe) == 0) {
    uint64_t size = 0;
    for (int32_t i = 0; const char *file = tarvokGetFile(&probe, i, &size); ++i) {
      // The name is copied into a string here, ahead of the close of the record it was obtained
      // from.
      files.emplace_back(file);
    }
  }
  tarvokCloseMPEG(&probe);
  if (files.empty()) {
    files.push_back(name);
    for (const char *more : appended) files.emplace_back(more);
  }
  return files;
}

double Seconds(int64_t ticks) { return static_cast<double>(ticks) / 27000000.0; }

bool Parse_Seconds(const std::string &text, double *seconds) {
  char *end = nullptr;
  *seconds = std::strtod(text.c_str(), &end);
  // The whole text has to be a number, so "12x" is refused. strtod also accepts "inf" and "nan",
  // hence the finite check, and the upper bound keeps the tick count below 2.7e16, well inside 64
  // bits.
  return !text.empty() && end != nullptr && *end == 0 && std::isfinite(*seconds) && *seconds >= 0 &&
         *seconds < 1e9;
}

}  // namespace

int Cmd_Cut(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kCut, &args); code != kParsed) return code;
  // Equal answers mean both options or neither were given.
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
  std::vector<const char *> appended;
  // Repeated --append options are taken in the order they are stored. The pointers borrow the
  // strings inside args, so args.options must not change while appended is in use.
  for (const auto &option : args.options) {
    if (option.first == "append") appended.push_back(option.second.c_str());
  }
  const uint32_t join = args.Has("join") ? TARVOK_FLAG_JOIN : 0u;
  Joined_Stream stream;
  for (const std::string &path : Files_Of(args, appended)) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      Report(path, std::string("cannot open the file: ") + std::strerror(errno));
      // Files opened so far are closed by the destructor of stream.
      return kExitFailure;
    }
    fseeko(file, 0, SEEK_END);
    const off_t size = ftello(file);
    // A failed ftello returns -1, which is counted as an empty member just like a size of 0.
    const uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    // Measuring left the file at its end, so the offset is entered as unknown and the first read
    // seeks.
    stream.members.push_back({file, stream.size, bytes, UINT64_MAX});
    stream.size += bytes;
  }
  // The callbacks cast this pointer straight back to Joined_Stream, so it must be the address of
  // exactly that type.
  void *const file = &stream;

  const bool full = args.Has("full");
  const bool progress = Progress_Wanted(args);
  // The estimate serves only the progress display of a full scan; otherwise 0 is passed on.
  const int32_t expected = progress && full ? Estimate_Frames(name.c_str(), join, appended.data(),
                                                              static_cast<int32_t>(appended.size()))
                                            : 0;
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = name.c_str();
  info.fast_open = full ? 0 : 1;
  info.flags |= TARVOK_FLAG_TS;
  info.stream_size = stream.size;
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
    return kExitFailure;
  }
  const int32_t audio = args.Has("audio") ? 1 : 0;
  if (audio != 0 && info.has_audio == 0) {
    Report(name, "there is no audio stream");
    mpegSplitClose(&info);
    return kExitFailure;
  }
  int code = kExitOk;
  if (args.Has("time")) {
    int64_t found_time = 0;
    int64_t found_pos = 0;
    int64_t start_time = 0;
    int64_t start_pos = 0;
    // Seconds become 27 MHz ticks, rounded to the nearest: 12.5 s is 337500000.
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
    // The position was checked to be non-negative, and is passed as two 32-bit halves: 5000000000
    // goes in as low 705032704 and high 1.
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
  return code;
}
