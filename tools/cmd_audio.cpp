// tarvok audio: decoded audio as a 16-bit PCM WAV file; tarvok audiomd5: one
// hash line per block of samples_per_frame samples, in the line format of
// FFmpeg's framemd5 muxer.
#include <cerrno>
#include <cstring>
#include <string>

#include "cli.h"

namespace {

// Implements two subcommands that decode a file's audio, one writing it as a WAV file and the
// other printing an MD5 line per block. Both parse their arguments, open the file through
// Open_Audio, and then let Deliver pull blocks from the library into a sink lambda that writes or
// hashes them. Once Open_Audio has succeeded, the command owns the open record and must close it
// on every way out. Samples are counted per channel throughout, and bytes_per_sample covers all
// the channels of one such sample.
const Command_Spec kAudio = {
    "usage: tarvok audio FILE -o OUT.wav [--start SAMPLE] [--count N] [--audio-stream N]\n"
    "                    [--full] [--video-index V] [--audio-index A] [--quiet]\n"
    "  Writes N samples (per channel) from sample SAMPLE as 16-bit PCM WAV: from 0 and\n"
    "  to the end unless given. A --count that runs past the end writes the samples\n"
    "  there are and exits with 2. AC-3 comes out with all its channels, in FFmpeg's\n"
    "  order (5.1: FL FR FC LFE SL SR).\n",
    {"full"},
    {"output", "start", "count", "video-stream", "audio-stream", "video-index", "audio-index"},
    1,
    1};

const Command_Spec kAudiomd5 = {
    "usage: tarvok audiomd5 FILE [--full] [--audio-stream N] [--video-index V]\n"
    "                       [--audio-index A] [--quiet]\n"
    "  One MD5 line per block of one audio frame's samples (16-bit, interleaved), in\n"
    "  the line format of FFmpeg's framemd5 output.\n",
    {"full"},
    {"video-stream", "audio-stream", "video-index", "audio-index"},
    1,
    1};

void Put16(std::string *s, uint32_t v) {
  // WAV fields are little-endian whatever the host's byte order: 0x1234 is stored as 34 12.
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string *s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The header is 44 bytes long whatever the data size, which lets Cmd_Audio overwrite it in place
// once the size is known.
std::string Wav_Header(const tarvokInfo &info, uint32_t data_bytes) {
  // Each channel takes two bytes of a sample, so 4 bytes mean stereo and 12 mean six channels.
  const auto channels = static_cast<uint32_t>(info.bytes_per_sample / 2);
  std::string h = "RIFF";
  // The RIFF size leaves out its own 8-byte preamble: 4 bytes for "WAVE", 24 for the fmt chunk and
  // 8 for the data chunk's header make 36.
  Put32(&h, 36 + data_bytes);
  h += "WAVEfmt ";
  Put32(&h, 16);
  Put16(&h, 1);  // PCM
  Put16(&h, channels);
  Put32(&h, static_cast<uint32_t>(info.sample_rate));
  Put32(&h, static_cast<uint32_t>(info.sample_rate * info.bytes_per_sample));
  Put16(&h, static_cast<uint32_t>(info.bytes_per_sample));
  Put16(&h, 16);
  h += "data";
  Put32(&h, data_bytes);
  return h;
}

// The outcome failed covers both a decoding error, which Deliver has already reported, and a sink
// that refused a block, which it hasn't.
enum class delivery { ok, short_end, failed };

// Delivers up to `count` samples from `start` in blocks of `block` samples
// and hands each block to `sink`; *delivered counts the samples.
template <typename Sink>
delivery Deliver(tarvokInfo *info, const std::string &file, uint32_t start, int64_t count,
                 int32_t block, int64_t *delivered, Sink sink) {
  // One buffer serves every block, so a sink must finish with the bytes before it returns.
  std::vector<uint8_t> buffer(static_cast<size_t>(block) *
                              static_cast<size_t>(info->bytes_per_sample));
  *delivered = 0;
  while (*delivered < count) {
    const int64_t left = count - *delivered;
    // The last block is cut to what remains: 10000 samples in blocks of 4608 are requested as
    // 4608, 4608 and 784.
    const int32_t want = left < block ? static_cast<int32_t>(left) : block;
    // Only the first request seeks; later ones carry on from the library's current position, so a
    // sink must not move it by reading from the same record.
    const int32_t got = *delivered == 0 ? tarvokSeekSample(info, buffer.data(), start, want)
                                        : tarvokGetNextSample(info, buffer.data(), want);
    if (got < 0) {
      Report(file, "sample " + std::to_string(start + *delivered) + ": " +
                       Library_Message("cannot be decoded"));
      return delivery::failed;
    }
    // Without this exit, a source that ends early would keep the loop running, as *delivered would
    // no longer grow.
    if (got == 0) return delivery::short_end;
    // A refused block is left out of *delivered, because the count is raised only after the sink
    // accepts it.
    if (!sink(buffer.data(), got)) return delivery::failed;
    *delivered += got;
  }
  return delivery::ok;
}

int Open_Audio(const Args &args, tarvokInfo *info) {
  // Open_File has already reported the reason and left nothing open when it fails, so its code is
  // simply passed on.
  if (const int code = Open_File(args, info, TARVOK_FLAG_AUDIO, 0); code != kExitOk) return code;
  // Opening can succeed for a file without usable audio. Checking bytes_per_sample here lets the
  // rest of the code size its buffers and derive the channel count from it.
  if (info->has_audio == 0 || info->bytes_per_sample <= 0) {
    const bool ac3 = info->audio_kind == 5 || (info->audio_kind == 0 && info->ac3_stream_count > 0);
    const std::string why = ac3                     ? "its AC-3 audio is not decoded"
                            : info->audio_kind == 3 ? "its layer III audio is not decoded"
                                                    : "no audio stream that can be decoded";
    Report(args.positional[0], why);
    tarvokCloseMPEG(info);
    return kExitFailure;
  }
  return kExitOk;
}

const char *Layout_Name(int channels) {
  // Null for other channel counts, for which Cmd_Audiomd5 prints the number of channels instead.
  return channels == 1 ? "mono" : channels == 2 ? "stereo" : nullptr;
}

}  // namespace

int Cmd_Audio(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kAudio, &args); code != kParsed) return code;
  if (!args.Has("output")) return Usage_Error("audio", "-o OUT.wav is required");
  int64_t start = 0;
  // -1 stands for "to the end"; --count itself must be at least 1, so the two can't be confused.
  int64_t count = -1;
  // The upper limit on start matches the 32-bit sample position that Deliver takes.
  if (!args.Number("start", 0, UINT32_MAX, &start) || !args.Number("count", 1, INT64_MAX, &count)) {
    return kExitUsage;
  }
  tarvokInfo info;
  if (const int code = Open_Audio(args, &info); code != kExitOk) return code;
  const std::string &name = args.positional[0];
  const int64_t total = info.total_samples;
  if (start >= total) {
    Report(name, "start sample " + std::to_string(start) + " is out of range (the file has " +
                     std::to_string(total) + " samples)");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  // The library refuses to read past the last sample; a longer request is cut
  // to what there is and reported once the samples are written.
  const bool to_end = count < 0;
  // Keeps the request as typed, since count may be shortened next. With 1000 samples, start 900
  // and a count of 300, count becomes 100 while asked stays 300, and the command ends with
  // kExitRange.
  const int64_t asked = count;
  if (to_end || start + count > total) count = total - start;
  // A WAV file counts its bytes in 32 bits.
  if (count * info.bytes_per_sample > int64_t{UINT32_MAX} - 36) {
    Report(name, "that many samples do not fit in one WAV file; use --start and --count");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  const std::string out = args.Get("output");
  // Opening with "wb" empties an existing file, so this waits until the input and the requested
  // range have been accepted.
  std::FILE *file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) {
    Report(out, std::string("cannot open the output: ") + std::strerror(errno));
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  // A placeholder with a zero data size, which reserves the space so that the samples land right
  // behind it.
  std::string header = Wav_Header(info, 0);
  bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  uint64_t bytes = 0;
  int64_t delivered = 0;
  const delivery result = Deliver(&info, name, static_cast<uint32_t>(start), count, 4608,
                                  &delivered, [&](const uint8_t *data, int32_t n) {
                                    const size_t size = static_cast<size_t>(n) *
                                                        static_cast<size_t>(info.bytes_per_sample);
                                    // Once a write has failed, written stays false and nothing
                                    // more is written; returning it makes Deliver stop.
                                    written = written && std::fwrite(data, 1, size, file) == size;
                                    bytes += size;
                                    return written;
                                  });
  // The data size is known only now: the header is written again.
  header = Wav_Header(info, static_cast<uint32_t>(bytes));
  written = written && std::fseek(file, 0, SEEK_SET) == 0 &&
            std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // fclose comes first in the expression so that it runs even after an earlier failure. It can
  // fail itself, when the last buffered bytes can't be written out.
  written = std::fclose(file) == 0 && written;
  int code = kExitOk;
  // Tested before the delivery result because a failed write also makes Deliver return failed, and
  // only this branch prints a message for it.
  if (!written) {
    Report(out, std::string("cannot write the audio: ") + std::strerror(errno));
    code = kExitFailure;
  } else if (result == delivery::failed) {
    code = kExitFailure;
  } else if (!to_end && (result == delivery::short_end || delivered < asked)) {
    // Names the last sample by its position in the file: start 900 with 100 samples delivered
    // gives 999.
    Report(name, "the audio ends after sample " + std::to_string(start + delivered - 1) + " (" +
                     std::to_string(delivered) + " of " + std::to_string(asked) +
                     " samples written)");
    code = kExitRange;
  }
  tarvokCloseMPEG(&info);
  return code;
}

int Cmd_Audiomd5(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kAudiomd5, &args); code != kParsed) return code;
  tarvokInfo info;
  if (const int code = Open_Audio(args, &info); code != kExitOk) return code;
  const int channels = info.bytes_per_sample / 2;
  std::printf(
      "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/%d\n"
      "#media_type 0: audio\n#codec_id 0: pcm_s16le\n#sample_rate 0: %d\n",
      info.sample_rate, info.sample_rate);
  if (const char *layout = Layout_Name(channels)) {
    std::printf("#channel_layout_name 0: %s\n", layout);
  } else {
    std::printf("#channel_layout_name 0: %d channels\n", channels);
  }
  std::printf("#stream#, dts,        pts, duration,     size, hash\n");
  // Falls back to a fixed size because a block of zero would give Deliver an empty buffer and
  // requests for no samples.
  const int32_t block = info.samples_per_frame > 0 ? info.samples_per_frame : 1152;
  int64_t pts = 0;
  int64_t delivered = 0;
  const delivery result = Deliver(
      &info, args.positional[0], 0, info.total_samples, block, &delivered,
      [&](const uint8_t *data, int32_t n) {
        const size_t size = static_cast<size_t>(n) * static_cast<size_t>(info.bytes_per_sample);
        // The header declares a time base of one sample, so times and durations are plain sample
        // counts: blocks of 1152 start at 0, 1152 and 2304.
        std::printf("0, %10lld, %10lld, %8d, %8zu, %s\n", static_cast<long long>(pts),
                    static_cast<long long>(pts), n, size, Md5_Hex(data, size).c_str());
        pts += n;
        return true;
      });
  tarvokCloseMPEG(&info);
  // Deliver has already printed the reason for a decoding failure; the hash lines before it stay
  // on stdout, and only the exit code marks the list as incomplete.
  return result == delivery::failed ? kExitFailure : kExitOk;
}
