#include <cmath>
#include <cstdlib>
#include <numeric>
#include <cstring>
#include <unistd.h>

#include "cli.h"

bool Args::Has(const std::string &name) const {
  for (const auto &option : options) {
    if (option.first == name) return true;
  }
  return false;
}

std::string Args::Get(const std::string &name, const std::string &fallback) const {
  for (const auto &option : options) {
    if (option.first == name) return option.second;
  }
  return fallback;
}

bool Args::Number(const std::string &name, int64_t *value) const {
  if (!Has(name)) return true;
  const std::string text = Get(name);
  char *end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || end == nullptr || *end != 0) {
    std::fprintf(stderr, "tarvok: --%s needs a number, not '%s'\n", name.c_str(), text.c_str());
    return false;
  }
  *value = parsed;
  return true;
}

bool Parse_Args(int argc, char **argv, const std::vector<std::string> &with_value, Args *args) {
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-o") word = "--output";
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      std::string name = word.substr(2);
      std::string value;
      const size_t eq = name.find('=');
      bool takes = false;
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else {
        for (const std::string &w : with_value) takes |= w == name;
        if (takes) {
          if (i + 1 >= argc) {
            std::fprintf(stderr, "tarvok: --%s needs a value\n", name.c_str());
            return false;
          }
          value = argv[++i];
        }
      }
      args->options.emplace_back(name, value);
    } else {
      args->positional.push_back(word);
    }
  }
  return true;
}

void Report(const std::string &file, const std::string &message) {
  std::fprintf(stderr, "tarvok: %s: %s\n", file.c_str(), message.c_str());
}

uint32_t Fourcc_Of(const std::string &text) {
  if (text.size() != 4) return 0;
  return TARVOK_FOURCC(text[0], text[1], text[2], text[3]);
}

std::string Fourcc_Text(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return text;
}

bool Open_File(const Args &args, tarvokInfo *info, uint32_t flags, uint32_t fourcc) {
  const std::string &name = args.positional[0];
  int64_t video_stream = 1;
  int64_t audio_stream = 1;
  if (!args.Number("video-stream", &video_stream) || !args.Number("audio-stream", &audio_stream)) {
    return false;
  }
  const bool full = args.Has("full");
  const std::string video_index = args.Get("video-index");
  const std::string audio_index = args.Get("audio-index");
  const bool from_index = !video_index.empty() || !audio_index.empty();

  // A full scan shows its progress against the fast estimate of the total.
  int32_t expected = 0;
  const bool progress = full && !from_index && !args.Has("quiet") && isatty(2) != 0;
  if (progress) {
    tarvokInfo probe;
    tarvokInfoInit(&probe);
    probe.file_name = name.c_str();
    probe.flags = 0;
    if (tarvokOpenMPEG(&probe) == 0) expected = probe.total_frames;
    tarvokCloseMPEG(&probe);
  }

  tarvokInfoInit(info);
  info->file_name = name.c_str();
  info->flags = flags;
  info->output_fourcc = fourcc;
  info->fast_open = full ? 0 : 1;
  info->video_stream = static_cast<int32_t>(video_stream);
  info->audio_stream = static_cast<int32_t>(audio_stream);
  if (progress) Progress_Attach(info, expected);
  int result;
  if (from_index) {
    result = tarvokOpenMPEGIdx(info, audio_index.empty() ? nullptr : audio_index.c_str(),
                               video_index.empty() ? nullptr : video_index.c_str(), 1);
  } else {
    result = tarvokOpenMPEG(info);
  }
  if (progress) Progress_Done();
  if (result != 0) {
    Report(name, tarvokGetLastErrString());
    return false;
  }
  return true;
}

size_t Picture_Size(const tarvokInfo *info) {
  const size_t w = static_cast<size_t>(info->horizontal_size);
  const size_t h = static_cast<size_t>(info->vertical_size);
  switch (info->output_fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      return w * h + 2 * (w / 2) * (h / 2);
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      return 2 * w * h;
    default:
      return static_cast<size_t>(info->rgb_stride) * h;
  }
}

void Copy_Picture(const tarvokInfo *info, std::vector<uint8_t> *out) {
  const size_t w = static_cast<size_t>(info->horizontal_size);
  const size_t h = static_cast<size_t>(info->vertical_size);
  out->clear();
  auto rows = [out](const uint8_t *base, size_t stride, size_t width, size_t count) {
    for (size_t r = 0; r < count; ++r) out->insert(out->end(), base + r * stride, base + r * stride + width);
  };
  switch (info->output_fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      rows(info->out_planes[0], static_cast<size_t>(info->y_stride), w, h);
      rows(info->out_planes[1], static_cast<size_t>(info->uv_stride), w / 2, h / 2);
      rows(info->out_planes[2], static_cast<size_t>(info->uv_stride), w / 2, h / 2);
      return;
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'): {
      const uint8_t *base = info->out_planes[0] != nullptr ? info->out_planes[0] : info->out_picture;
      rows(base, static_cast<size_t>(info->y_stride), 2 * w, h);
      return;
    }
    default: {
      // RGB pictures are stored bottom-up: the first row in memory is the last.
      const size_t stride = static_cast<size_t>(info->rgb_stride);
      for (size_t r = 0; r < h; ++r) {
        const uint8_t *row = info->out_picture + (h - 1 - r) * stride;
        out->insert(out->end(), row, row + stride);
      }
      return;
    }
  }
}

void Rate_Fraction(double rate, int64_t *num, int64_t *den) {
  const double whole = static_cast<double>(static_cast<int64_t>(rate + 0.5));
  if (std::abs(rate - whole) < 1e-6) {
    *num = static_cast<int64_t>(whole);
    *den = 1;
    return;
  }
  const auto ntsc = static_cast<int64_t>(rate * 1001.0 + 0.5);
  if (ntsc % 1000 == 0 && std::abs(rate * 1001.0 - static_cast<double>(ntsc)) < 1e-3) {
    *num = ntsc;
    *den = 1001;
    return;
  }
  const auto scaled = static_cast<int64_t>(rate * 1000.0 + 0.5);
  const int64_t g = std::gcd(scaled, int64_t{1000});
  *num = g > 0 ? scaled / g : 0;
  *den = g > 0 ? 1000 / g : 1;
}
