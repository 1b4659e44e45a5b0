// tarvok info: what a file holds, for people or (--json) as one JSON object
// whose keys stay the same whatever the file holds.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli.h"

namespace {

// Describes an opened file by gathering everything into one list of Field entries and printing
// that list either as a JSON object or as aligned text. Each entry carries both renderings, so the
// output loops do no formatting of values. Transport streams get extra entries from a second
// query, whose printed lines are captured and parsed back. The list of files read is built
// separately, since its text form spans several lines.
const Command_Spec kInfo = {
    "usage: tarvok info FILE [--json] [--full] [--video-stream N] [--audio-stream N]\n"
    "                   [--video-index V] [--audio-index A] [--quiet]\n"
    "  Streams, picture size, rates, GOP structure, counts, durations and the audio\n"
    "  format. --json prints one JSON object (\"files\": the files read, with their\n"
    "  sizes); --full counts frames and samples by a\n"
    "  full scan instead of the fast estimate; --video-index/--audio-index open from\n"
    "  index files written by tarvok index.\n",
    {"json", "full"},
    {"video-stream", "audio-stream", "video-index", "audio-index"},
    1,
    1};

// Cmd_Info compares with the same number 3 to decide whether to add the transport stream fields.
const char *System_Name(int32_t type) {
  switch (type) {
    case 0:
      return "elementary stream";
    case 1:
      return "MPEG-1 system stream";
    case 3:
      return "transport stream";
    case 2:
      return "MPEG-2 program stream";
    default:
      return "unknown";
  }
}

// Channel_Layout relies on the same numbering: kind 5 is the one whose channels come from the AC-3
// header.
const char *Audio_Name(int32_t kind) {
  switch (kind) {
    case 1:
      return "MPEG audio layer I";
    case 2:
      return "MPEG audio layer II";
    case 3:
      return "MPEG audio layer III (not decoded)";
    case 4:
      return "LPCM";
    case 5:
      return "AC-3";
    default:
      return "none";
  }
}

// The channels of the delivered samples, in their order: for AC-3 the coding
// mode of its header (front/rear channels, +LFE), for the others mono or
// stereo; "none" without audio.
std::string Channel_Layout(const tarvokInfo &info) {
  if (info.has_audio == 0) return "none";
  if (info.audio_kind != 5) {
    return info.channels == 1   ? "mono (FC)"
           : info.channels == 2 ? "stereo (FL FR)"
                                : std::to_string(info.channels) + " channels";
  }
  // The three tables share one index, the AC-3 coding mode, so their entries must stay in step.
  // The rear entries bring their own leading space, and an empty one adds nothing.
  static const char *const kModes[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  // libavcodec's order: the front channels, the LFE, then the surrounds.
  static const char *const kFronts[8] = {"FL FR", "FC",       "FL FR", "FL FR FC",
                                         "FL FR", "FL FR FC", "FL FR", "FL FR FC"};
  static const char *const kRears[8] = {"", "", "", "", " BC", " BC", " SL SR", " SL SR"};
  // The mask keeps the index inside the eight entries whatever the record holds.
  const int mode = info.ac3_acmod & 7;
  const bool lfe = info.ac3_lfeon != 0;
  // Mode 7 with the LFE flag becomes "3/2+LFE (FL FR FC LFE SL SR)"; mode 2 without it is "2/0 (FL
  // FR)".
  return std::string(kModes[mode]) + (lfe ? "+LFE" : "") + " (" + kFronts[mode] +
         (lfe ? " LFE" : "") + kRears[mode] + ")";
}

const char *Class_Name(int32_t format_class) {
  static const char *names[] = {"generic", "VCD",       "generic MPEG-2", "SVCD",
                                "DVD",     "transport", "unknown"};
  // The bound has to follow the table: it has seven names, so 6 is the last index, and other
  // values read as "unknown".
  return format_class >= 0 && format_class <= 6 ? names[format_class] : "unknown";
}

// Sets which entries the text output drops when a file has no video or no audio; JSON prints them
// regardless.
enum class group { file, video, audio };

// The json member goes into the output as it stands, so a string must have been through Quote
// before it is stored here.
struct Field {
  group part;
  // Not owned: the keys are string literals, which outlive the list.
  const char *key;
  std::string json;  // already formatted for JSON (numbers bare, strings quoted)
  std::string text;  // for people
};

std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where plain char is signed, bytes above 0x7f are negative and would pass for control
    // characters in the comparison below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest text that reads back as the same double (whole numbers
// without an exponent), for JSON.
std::string Num(double v) {
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(v)) return "0";
  // Within this bound the conversion to a 64-bit integer is exact, so 25.0 is printed as "25",
  // while 29.97 goes on to to_chars.
  if (v == std::trunc(v) && std::abs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v);
  // to_chars writes no terminating zero, so the string is built from the start and the returned
  // end.
  return {text, result.ptr};
}

// A number for people: ten significant digits at most.
std::string Text(double v) {
  char text[64];
  // 30000/1001 comes out as "29.97002997", where the JSON form keeps all the digits needed to read
  // it back.
  std::snprintf(text, sizeof text, "%.10g", std::isfinite(v) ? v : 0.0);
  return text;
}

// Callers wrap narrower integers as int64_t{...} to select this overload; a plain int converts
// equally well to double and to int64_t, and the call would be ambiguous.
std::string Num(int64_t v) { return std::to_string(v); }

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// A 27 MHz time for people: ticks and seconds, or "unknown".
std::string Time_Text(int64_t ticks) {
  // Negative ticks mark a time that is not known. 13500000 gives "13500000 (0.5 s)".
  if (ticks < 0) return "unknown";
  return Num(ticks) + " (" + Text(static_cast<double>(ticks) / 27000000.0) + " s)";
}

// For plain counts, whose JSON and text forms are the same.
Field Count(group part, const char *key, int64_t v) { return {part, key, Num(v), Num(v)}; }

std::string Index_Kind(const Args &args, const tarvokInfo &info) {
  // An index file given on the command line is named first, whatever fast_open says.
  if (args.Has("video-index") || args.Has("audio-index")) return "index file";
  return info.fast_open != 0 ? "fast" : "full";
}

// The transport stream's program as the library's information query tells
// it (in its progress lines): packet size, program, map PID, and the PIDs of
// the program's streams with their types.
std::vector<std::string> transport_lines;

// Stands in for printf in the library query and stores each formatted message as one entry. The
// signature has no context argument, so the lines go to a variable at namespace scope. Messages
// longer than 255 characters are cut.
int Keep_Line(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // The analyzer loses track of the va_start above (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  transport_lines.emplace_back(line);
  return 0;
}

const char *Stream_Type_Name(unsigned type) {
  switch (type) {
    case 0x01:
      return "MPEG-1 video";
    case 0x02:
      return "MPEG-2 video";
    case 0x03:
      return "MPEG-1 audio";
    case 0x04:
      return "MPEG-2 audio";
    case 0x06:
      return "private data";
    case 0x81:
      return "AC-3";
    default:
      return "other";
  }
}

// Runs a query on a record of its own, apart from the one Cmd_Info has open, and reads the
// captured lines with sscanf. The formats below must match the library's wording; if no line
// matches, the fields are still added, with zeros and an empty list.
void Add_Transport_Fields(const std::string &name, std::vector<Field> *fields) {
  // Lines kept from an earlier query would otherwise be parsed again.
  transport_lines.clear();
  tarvokInfo probe;
  tarvokInfoInit(&probe);
  probe.file_name = name.c_str();
  probe.flags = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3 | TARVOK_FLAG_TS;
  // The wanted facts arrive as progress messages, so the query must not be silenced.
  probe.quiet = 0;
  probe.inf_printf = Keep_Line;
  tarvokGetInfo(&probe);
  unsigned packet_size = 0;
  int program = 0;
  unsigned pmt_pid = 0;
  std::string streams;
  std::string streams_json = "[";
  for (const std::string &line : transport_lines) {
    unsigned pid = 0;
    unsigned type = 0;
    // One converted value is enough: a line that gives only the packet size leaves program at 0,
    // which is shown below as having no program tables.
    if (std::sscanf(line.c_str(),
                    "Transport stream: %u-byte packets, program %d, program map PID %u",
                    &packet_size, &program, &pmt_pid) >= 1) {
      continue;
    }
    // Both numbers have to be present for an entry. PID 0x1011 with type 2 adds "0x1011 MPEG-2
    // video (type 0x02)" to the text and pid 4113 to the JSON.
    if (std::sscanf(line.c_str(), "Transport stream PID %u: stream type 0x%X", &pid, &type) == 2) {
      char text[96];
      std::snprintf(text, sizeof text, "%s0x%04X %s (type 0x%02X)", streams.empty() ? "" : ", ",
                    pid, Stream_Type_Name(type), type);
      streams += text;
      // The opening bracket is already in the string, so a size above 1 means an entry came before
      // and a comma is due.
      std::snprintf(text, sizeof text, "%s{\"pid\": %u, \"stream_type\": %u}",
                    streams_json.size() > 1 ? ", " : "", pid, type);
      streams_json += text;
    }
  }
  streams_json += "]";
  char pmt[32];
  std::snprintf(pmt, sizeof pmt, "0x%04X", pmt_pid);
  fields->push_back({group::file, "ts_packet_size", Num(int64_t{packet_size}),
                     Num(int64_t{packet_size}) + " bytes"});
  fields->push_back({group::file, "ts_program", Num(int64_t{program}),
                     program != 0 ? Num(int64_t{program}) + " (map PID " + pmt + ")"
                                  : "none (no program tables)"});
  fields->push_back({group::file, "ts_streams", streams_json, streams});
}

}  // namespace

int Cmd_Info(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kInfo, &args); code != kParsed) return code;
  tarvokInfo info;
  // The audio bit lets the open take AC-3 audio, so that it is described.
  if (const int code = Open_File(args, &info, TARVOK_FLAG_AUDIO, 0); code != kExitOk) return code;

  const double rate = Delivery_Rate(&info);
  // Guards against division by zero: without a rate the duration is 0. 2400 frames at 24 per
  // second give 100 s.
  const double video_seconds = rate > 0 ? info.total_frames / rate : 0;
  const double audio_seconds =
      info.sample_rate > 0 ? static_cast<double>(info.total_samples) / info.sample_rate : 0;
  // A film rate counts as pulldown only when it is set and differs from the coded frame rate.
  const bool pulldown = info.film_rate > 0 && info.film_rate != info.frame_rate;
  int64_t sar_num = 0;
  int64_t sar_den = 0;
  Sample_Aspect(&info, &sar_num, &sar_den);
  const std::string sar = Num(sar_num) + ":" + Num(sar_den);
  const std::string index = Index_Kind(args, info);
  const group F = group::file;
  const group V = group::video;
  const group A = group::audio;
  // The order here is the order of output in both forms. The has_video and has_audio entries
  // belong to the file group, so the text shows them even when the entries of that kind are left
  // out.
  std::vector<Field> fields = {
      {F, "file", Quote(args.positional[0]), args.positional[0]},
      {F, "system_type", Num(int64_t{info.system_type}), System_Name(info.system_type)},
      {F, "format_class", Num(int64_t{info.format_class}), Class_Name(info.format_class)},
      {F, "index", Quote(index),
       index == "fast"   ? "fast estimate"
       : index == "full" ? "full scan"
                         : index},
      {F, "video_stream_mask", Num(int64_t{info.video_stream_mask}), Hex(info.video_stream_mask)},
      Count(F, "video_stream_count", info.video_stream_count),
      Count(F, "video_stream", info.video_stream),
      {F, "audio_stream_mask", Num(int64_t{info.audio_stream_mask}), Hex(info.audio_stream_mask)},
      Count(F, "audio_stream_count", info.audio_stream_count),
      {F, "ac3_stream_mask", Num(int64_t{info.ac3_stream_mask}), Hex(info.ac3_stream_mask)},
      Count(F, "ac3_stream_count", info.ac3_stream_count),
      {F, "lpcm_stream_mask", Num(int64_t{info.lpcm_stream_mask}), Hex(info.lpcm_stream_mask)},
      Count(F, "lpcm_stream_count", info.lpcm_stream_count),
      {F, "dts_stream_mask", Num(int64_t{info.dts_stream_mask}), Hex(info.dts_stream_mask)},
      Count(F, "dts_stream_count", info.dts_stream_count),
      {F, "sdds_stream_mask", Num(int64_t{info.sdds_stream_mask}), Hex(info.sdds_stream_mask)},
      Count(F, "sdds_stream_count", info.sdds_stream_count),
      Count(F, "audio_stream", info.audio_stream),
      {F, "has_video", Num(int64_t{info.has_video}), info.has_video != 0 ? "yes" : "no"},
      {V, "mpeg2_video", Num(int64_t{info.mpeg2_video}),
       info.mpeg2_video != 0 ? "MPEG-2" : "MPEG-1"},
      Count(V, "width", info.horizontal_size),
      Count(V, "height", info.vertical_size),
      Count(V, "aspect_ratio_information", info.aspect_ratio_information),
      {V, "sample_aspect", Quote(sar), sar},
      {V, "frame_rate", Num(info.frame_rate), Text(info.frame_rate) + " frames/s"},
      {V, "film_rate", Num(info.film_rate), Text(info.film_rate) + " frames/s"},
      {V, "pulldown", pulldown ? "true" : "false", pulldown ? "3:2" : "none"},
      {V, "progressive_sequence", Num(int64_t{info.progressive_sequence}),
       info.progressive_sequence != 0 ? "yes" : "no"},
      Count(V, "chroma_format", info.chroma_format),
      Count(V, "profile", info.profile),
      Count(V, "level", info.level),
      Count(V, "gop_n", info.gop_n),
      Count(V, "gop_m", info.gop_m),
      {V, "gop_irregular", Num(int64_t{info.gop_irregular}),
       info.gop_irregular != 0 ? "yes" : "no"},
      {V, "bit_rate", Num(info.bit_rate), Text(info.bit_rate) + " bit/s"},
      Count(V, "total_frames", info.total_frames),
      {V, "video_duration", Num(video_seconds), Text(video_seconds) + " s"},
      {V, "first_time", Num(info.first_time), Time_Text(info.first_time)},
      {V, "end_time", Num(info.end_time), Time_Text(info.end_time)},
      {F, "has_audio", Num(int64_t{info.has_audio}), info.has_audio != 0 ? "yes" : "no"},
      {A, "audio_kind", Num(int64_t{info.audio_kind}), Audio_Name(info.audio_kind)},
      {A, "sample_rate", Num(int64_t{info.sample_rate}), Num(int64_t{info.sample_rate}) + " Hz"},
      Count(A, "channels", info.channels),
      {A, "channel_layout", Quote(Channel_Layout(info)), Channel_Layout(info)},
      Count(A, "bits_per_sample", info.bits_per_sample),
      {A, "audio_bit_rate", Num(int64_t{info.audio_bit_rate}),
       Num(int64_t{info.audio_bit_rate}) + " kbit/s"},
      Count(A, "samples_per_frame", info.samples_per_frame),
      Count(A, "total_samples", info.total_samples),
      {A, "audio_duration", Num(audio_seconds), Text(audio_seconds) + " s"},
      {A, "audio_first_time", Num(info.audio_first_time), Time_Text(info.audio_first_time)},
      {A, "audio_end_time", Num(info.audio_end_time), Time_Text(info.audio_end_time)},
  };
  if (info.system_type == 3) Add_Transport_Fields(args.positional[0], &fields);
  // The files read as one stream, with their sizes (a line each).
  std::string files_text;
  std::string files_json = "[";
  uint64_t size = 0;
  // The index runs until the library returns null, and each call also fills in size. This has to
  // happen while info is still open.
  for (int32_t i = 0; const char *file = tarvokGetFile(&info, i, &size); ++i) {
    // The indent puts further names under the first one, past the padded key column and its space.
    if (i > 0) files_text += "\n                           ";
    files_text += std::string(file) + " (" + Num(static_cast<int64_t>(size)) + " bytes)";
    files_json += std::string(i > 0 ? ", " : "") + "{\"name\": " + Quote(file) +
                  ", \"size\": " + Num(static_cast<int64_t>(size)) + "}";
  }
  files_json += "]";
  if (args.Has("json")) {
    std::string line = "{";
    for (const Field &f : fields) {
      // A length above 1 means something follows the opening brace, so the comma is left out only
      // before the first key.
      if (line.size() > 1) line += ", ";
      line += Quote(f.key) + ": " + f.json;
    }
    line += ", \"files\": " + files_json;
    std::printf("%s}\n", line.c_str());
  } else {
    if (!files_text.empty()) std::printf("%-26s %s\n", "files", files_text.c_str());
    for (const Field &f : fields) {
      // Without the stream, its entries would be only defaults, which mean nothing to a reader.
      if ((f.part == group::video && info.has_video == 0) ||
          (f.part == group::audio && info.has_audio == 0)) {
        continue;
      }
      std::printf("%-26s %s\n", f.key, f.text.c_str());
    }
  }
  tarvokCloseMPEG(&info);
  return kExitOk;
}
