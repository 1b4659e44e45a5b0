// tarvok audio: decoded audio as a 16-bit PCM WAV file; tarvok audiomd5: one
// hash line per block of samples_per_frame samples.
#include <cstdlib>
#include <string>

#include "cli.h"

namespace {

void Put16(std::string *s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string *s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::string Wav_Header(const tarvokInfo &info, uint32_t data_bytes) {
  const uint32_t channels = static_cast<uint32_t>(info.bytes_per_sample / 2);
  std::string h = "RIFF";
  Put32(&h, 36 + data_bytes);
  h += "WAVEfmt ";
  Put32(&h, 16);
  Put16(&h, 1);
  Put16(&h, channels);
  Put32(&h, static_cast<uint32_t>(info.sample_rate));
  Put32(&h, static_cast<uint32_t>(info.sample_rate * info.bytes_per_sample));
  Put16(&h, static_cast<uint32_t>(info.bytes_per_sample));
  Put16(&h, 16);
  h += "data";
  Put32(&h, data_bytes);
  return h;
}

// Delivers samples from `start` in blocks of `block` samples; calls `sink` for
// each block. Returns an exit code.
template <typename Sink>
int Deliver(tarvokInfo *info, const std::string &file, uint32_t start, int64_t count, int32_t block,
            Sink sink) {
  std::vector<uint8_t> buffer(static_cast<size_t>(block) * static_cast<size_t>(info->bytes_per_sample));
  int64_t left = count;
  bool first = true;
  while (left > 0) {
    const int32_t want = left < block ? static_cast<int32_t>(left) : block;
    const int32_t got = first ? tarvokSeekSample(info, buffer.data(), start, want)
                              : tarvokGetNextSample(info, buffer.data(), want);
    first = false;
    if (got < 0) {
      Report(file, tarvokGetLastErrString());
      return kExitFailure;
    }
    if (got == 0) break;
    sink(buffer.data(), got);
    left -= got;
  }
  return kExitOk;
}

bool Open_Audio(const Args &args, tarvokInfo *info) {
  if (!Open_File(args, info, TARVOK_FLAG_AUDIO, 0)) return false;
  if (info->has_audio == 0) {
    Report(args.positional[0], "no audio stream that can be decoded");
    tarvokCloseMPEG(info);
    return false;
  }
  return true;
}

}  // namespace

int Cmd_Audio(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"output", "start", "count", "audio-stream", "video-index", "audio-index"},
                  &args) ||
      args.positional.size() != 1 || !args.Has("output") || args.Has("help")) {
    std::fprintf(stderr,
                 "usage: tarvok audio FILE -o OUT.wav [--start SAMPLE] [--count N] "
                 "[--audio-stream N] [--full] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  int64_t start = 0;
  int64_t count = -1;
  if (!args.Number("start", &start) || !args.Number("count", &count)) return kExitUsage;
  tarvokInfo info;
  if (!Open_Audio(args, &info)) return kExitFailure;
  if (start < 0 || start >= info.total_samples) {
    Report(args.positional[0], "start sample out of range (0 .. " + std::to_string(info.total_samples) + ")");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  if (count < 0 || start + count > info.total_samples) count = info.total_samples - start;
  const std::string out = args.Get("output");
  std::FILE *file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) {
    Report(out, "cannot open the output");
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  std::string header = Wav_Header(info, 0);
  std::fwrite(header.data(), 1, header.size(), file);
  uint64_t bytes = 0;
  const int code = Deliver(&info, args.positional[0], static_cast<uint32_t>(start), count, 4608,
                           [&](const uint8_t *data, int32_t n) {
                             const size_t size = static_cast<size_t>(n) * info.bytes_per_sample;
                             bytes += std::fwrite(data, 1, size, file);
                           });
  header = Wav_Header(info, static_cast<uint32_t>(bytes));
  std::fseek(file, 0, SEEK_SET);
  std::fwrite(header.data(), 1, header.size(), file);
  std::fclose(file);
  tarvokCloseMPEG(&info);
  return code;
}

int Cmd_Audiomd5(int argc, char **argv) {
  Args args;
  if (!Parse_Args(argc, argv, {"audio-stream", "video-index", "audio-index"}, &args) ||
      args.positional.size() != 1 || args.Has("help")) {
    std::fprintf(stderr, "usage: tarvok audiomd5 FILE [--full] [--audio-stream N] [--quiet]\n");
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  tarvokInfo info;
  if (!Open_Audio(args, &info)) return kExitFailure;
  std::printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/%d\n"
              "#media_type 0: audio\n#codec_id 0: pcm_s16le\n#sample_rate 0: %d\n"
              "#stream#, dts,        pts, duration,     size, hash\n",
              info.sample_rate, info.sample_rate);
  int64_t pts = 0;
  const int code = Deliver(&info, args.positional[0], 0, info.total_samples, info.samples_per_frame,
                           [&](const uint8_t *data, int32_t n) {
                             const size_t size = static_cast<size_t>(n) * info.bytes_per_sample;
                             std::printf("0, %10lld, %10lld, %8d, %8zu, %s\n",
                                         static_cast<long long>(pts), static_cast<long long>(pts), n,
                                         size, Md5_Hex(data, size).c_str());
                             pts += n;
                           });
  tarvokCloseMPEG(&info);
  return code;
}
