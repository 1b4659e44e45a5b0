// tarvok info: what a file holds.
#include <string>

#include "cli.h"

namespace {

const char *System_Name(int32_t type) {
  switch (type) {
    case 0:
      return "elementary stream";
    case 1:
      return "MPEG-1 system stream";
    case 2:
      return "MPEG-2 program stream";
    default:
      return "unknown";
  }
}

const char *Audio_Name(int32_t kind) {
  switch (kind) {
    case 1:
      return "MPEG audio layer I";
    case 2:
      return "MPEG audio layer II";
    case 3:
      return "MPEG audio layer III";
    case 4:
      return "LPCM";
    case 5:
      return "AC-3";
    default:
      return "none";
  }
}

const char *Class_Name(int32_t format_class) {
  static const char *names[] = {"generic", "VCD",       "generic MPEG-2",   "SVCD",
                                "DVD",     "transport", "unknown"};
  return format_class >= 0 && format_class <= 6 ? names[format_class] : "unknown";
}

struct Field {
  const char *key;
  std::string value;  // already formatted for JSON (numbers bare, strings quoted)
  std::string text;   // for people
};

std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string Num(int64_t v) { return std::to_string(v); }

double Seconds(int64_t ticks) { return ticks / 27000000.0; }

}  // namespace

int Cmd_Info(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv,
                  {"video-stream", "audio-stream", "video-index", "audio-index"}, &args) ||
      args.positional.size() != 1 || args.Has("help")) {
    std::fprintf(stderr,
                 "usage: tarvok info FILE [--json] [--full] [--video-stream N] [--audio-stream N]\n"
                 "                        [--video-index V] [--audio-index A] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  tarvokInfo info;
  if (!Open_File(args, &info, 0, 0)) return kExitFailure;

  const double duration_video = info.film_rate > 0 ? info.total_frames / info.film_rate : 0;
  const double duration_audio = info.sample_rate > 0 ? static_cast<double>(info.total_samples) / info.sample_rate : 0;
  const bool pulldown = info.film_rate != info.frame_rate;
  std::vector<Field> fields = {
      {"file", Quote(args.positional[0]), args.positional[0]},
      {"system_type", Num(int64_t{info.system_type}), System_Name(info.system_type)},
      {"format_class", Num(int64_t{info.format_class}), Class_Name(info.format_class)},
      {"index", Quote(info.fast_open != 0 ? "fast" : "full"), info.fast_open != 0 ? "fast estimate" : "full scan"},
      {"video_stream_mask", Num(int64_t{info.video_stream_mask}), Num(int64_t{info.video_stream_mask})},
      {"video_stream_count", Num(int64_t{info.video_stream_count}), Num(int64_t{info.video_stream_count})},
      {"video_stream", Num(int64_t{info.video_stream}), Num(int64_t{info.video_stream})},
      {"audio_stream_mask", Num(int64_t{info.audio_stream_mask}), Num(int64_t{info.audio_stream_mask})},
      {"audio_stream_count", Num(int64_t{info.audio_stream_count}), Num(int64_t{info.audio_stream_count})},
      {"ac3_stream_count", Num(int64_t{info.ac3_stream_count}), Num(int64_t{info.ac3_stream_count})},
      {"lpcm_stream_count", Num(int64_t{info.lpcm_stream_count}), Num(int64_t{info.lpcm_stream_count})},
      {"audio_stream", Num(int64_t{info.audio_stream}), Num(int64_t{info.audio_stream})},
      {"has_video", Num(int64_t{info.has_video}), info.has_video != 0 ? "yes" : "no"},
      {"mpeg2_video", Num(int64_t{info.mpeg2_video}), info.mpeg2_video != 0 ? "MPEG-2" : "MPEG-1"},
      {"width", Num(int64_t{info.horizontal_size}), Num(int64_t{info.horizontal_size})},
      {"height", Num(int64_t{info.vertical_size}), Num(int64_t{info.vertical_size})},
      {"aspect_ratio_information", Num(int64_t{info.aspect_ratio_information}),
       Num(int64_t{info.aspect_ratio_information})},
      {"frame_rate", Num(info.frame_rate), Num(info.frame_rate)},
      {"film_rate", Num(info.film_rate), Num(info.film_rate)},
      {"pulldown", pulldown ? "true" : "false", pulldown ? "3:2" : "none"},
      {"progressive_sequence", Num(int64_t{info.progressive_sequence}), Num(int64_t{info.progressive_sequence})},
      {"chroma_format", Num(int64_t{info.chroma_format}), Num(int64_t{info.chroma_format})},
      {"gop_n", Num(int64_t{info.gop_n}), Num(int64_t{info.gop_n})},
      {"gop_m", Num(int64_t{info.gop_m}), Num(int64_t{info.gop_m})},
      {"gop_irregular", Num(int64_t{info.gop_irregular}), Num(int64_t{info.gop_irregular})},
      {"bit_rate", Num(info.bit_rate), Num(info.bit_rate) + " bit/s"},
      {"total_frames", Num(int64_t{info.total_frames}), Num(int64_t{info.total_frames})},
      {"video_duration", Num(duration_video), Num(duration_video) + " s"},
      {"first_time", Num(info.first_time), Num(info.first_time) + " (" + Num(Seconds(info.first_time)) + " s)"},
      {"has_audio", Num(int64_t{info.has_audio}), info.has_audio != 0 ? "yes" : "no"},
      {"audio_kind", Num(int64_t{info.audio_kind}), Audio_Name(info.audio_kind)},
      {"sample_rate", Num(int64_t{info.sample_rate}), Num(int64_t{info.sample_rate}) + " Hz"},
      {"channels", Num(int64_t{info.channels}), Num(int64_t{info.channels})},
      {"audio_bit_rate", Num(int64_t{info.audio_bit_rate}), Num(int64_t{info.audio_bit_rate}) + " kbit/s"},
      {"samples_per_frame", Num(int64_t{info.samples_per_frame}), Num(int64_t{info.samples_per_frame})},
      {"total_samples", Num(int64_t{info.total_samples}), Num(int64_t{info.total_samples})},
      {"audio_duration", Num(duration_audio), Num(duration_audio) + " s"},
      {"audio_first_time", Num(info.audio_first_time),
       Num(info.audio_first_time) + " (" + Num(Seconds(info.audio_first_time)) + " s)"},
  };
  if (args.Has("json")) {
    std::printf("{");
    for (size_t i = 0; i < fields.size(); ++i) {
      std::printf("%s\"%s\": %s", i == 0 ? "" : ", ", fields[i].key, fields[i].value.c_str());
    }
    std::printf("}\n");
  } else {
    for (const Field &f : fields) std::printf("%-26s %s\n", f.key, f.text.c_str());
  }
  tarvokCloseMPEG(&info);
  return kExitOk;
}
