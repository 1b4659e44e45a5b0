/*
 * Runs the ffmpeg command line and libavcodec to produce expected audio samples for comparison.
 * One path pipes a whole stream through ffmpeg and collects its 16-bit output. The other copies an
 * MPEG audio stream out to a temporary file, reads it back and walks its headers to index the
 * frames. That index then lets a fresh libavcodec decoder start at a chosen frame, so extraction
 * has to come before a restarted decode.
 */
#include "audio_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "support.h"

Reference_Audio Decode_Reference_Audio(const std::string &path, int index,
                                       const std::string &decoder, int channels) {
  Reference_Audio out;
  out.channels = channels;
  std::string command = "ffmpeg -v error -nostdin ";
  // Options ahead of -i apply to the input; after it, -c:a would choose an encoder instead.
  if (!decoder.empty()) command += "-c:a " + decoder + " ";
  // AC-3's dither from each frame's own bytes, as the decoder library has it.
  if (decoder == "ac3") command += "-cons_noisegen 1 ";
  command +=
      "-i '" + path + "' -map 0:a:" + std::to_string(index) + " -f s16le -acodec pcm_s16le -";
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  int16_t buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), 8192, pipe)) > 0) {
    out.samples.insert(out.samples.end(), buffer, buffer + n);
  }
  // The exit status is known only once the pipe is closed, so a decode that fails midway keeps its
  // samples but leaves ok false.
  out.ok = pclose(pipe) == 0 && !out.samples.empty();
  return out;
}

namespace {

// Bytes of the MPEG audio frame with header h (0 when h is not a header).
size_t Frame_Bytes(uint32_t h) {
  static const int kRates[3] = {44100, 48000, 32000};
  static const int kBitrates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  // Requires the 11 sync bits and version bits 3, which mean MPEG-1, the only version the tables
  // cover.
  if ((h >> 21) != 0x7FF || ((h >> 19) & 3) != 3) return 0;
  // The layer bits count downwards: 3 is Layer I, 1 is Layer III, and 0 gives the reserved value
  // 4, rejected below.
  const int layer = 4 - static_cast<int>((h >> 17) & 3);
  const unsigned bitrate = (h >> 12) & 15, rate = (h >> 10) & 3, padding = (h >> 9) & 1;
  if (layer == 4 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
  const long bps = kBitrates[layer - 1][bitrate] * 1000L;
  if (layer == 1) return static_cast<size_t>((12 * bps / kRates[rate] + padding) * 4);
  // For example, Layer II at 192 kbit/s and 44100 Hz gives 626 bytes, or 627 with padding.
  return static_cast<size_t>(144 * bps / kRates[rate] + padding);
}

}  // namespace

Audio_Elementary Extract_Audio_Elementary(const std::string &path, int index) {
  Audio_Elementary out;
  const std::string es_path = Temp_Path("oracle_audio.es");
  const std::string command = "ffmpeg -v error -nostdin -y -i '" + path +
                              "' -map 0:a:" + std::to_string(index) + " -c copy -f mp2 '" +
                              es_path + "'";
  if (std::system(command.c_str()) != 0) return out;
  out.bytes = Read_File(es_path);
  std::remove(es_path.c_str());
  size_t at = 0;
  // Frames must follow one another from byte 0; the walk ends at the first invalid header or at a
  // frame cut short by the end of the data.
  while (at + 4 <= out.bytes.size()) {
    const uint32_t h = (uint32_t{out.bytes[at]} << 24) | (uint32_t{out.bytes[at + 1]} << 16) |
                       (uint32_t{out.bytes[at + 2]} << 8) | out.bytes[at + 3];
    const size_t n = Frame_Bytes(h);
    if (n == 0 || at + n > out.bytes.size()) break;
    if (out.frames.empty()) out.layer = 4 - static_cast<int>((h >> 17) & 3);
    out.frames.push_back(at);
    at += n;
  }
  out.samples_per_frame = out.layer == 1 ? 384 : 1152;
  out.ok = !out.frames.empty();
  return out;
}

std::vector<int16_t> Decode_Restarted(const Audio_Elementary &es, size_t first, size_t skip,
                                      size_t count, int channels) {
  std::vector<int16_t> out;
  const AVCodec *codec = avcodec_find_decoder_by_name(es.layer == 1 ? "mp1" : "mp2");
  AVCodecContext *context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (context == nullptr) return out;
  context->request_sample_fmt = AV_SAMPLE_FMT_S16;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<int16_t> all;
  // skip and count are per channel, while the vectors hold interleaved values: skip 100, count 50
  // in stereo wants 300 values, of which the first 200 are dropped.
  const size_t wanted = (skip + count) * static_cast<size_t>(channels);
  if (avcodec_open2(context, codec, nullptr) == 0 && packet != nullptr && frame != nullptr) {
    for (size_t f = first; f < es.frames.size() && all.size() < wanted; ++f) {
      const size_t end = f + 1 < es.frames.size() ? es.frames[f + 1] : es.bytes.size();
      if (av_new_packet(packet, static_cast<int>(end - es.frames[f])) != 0) break;
      std::copy(es.bytes.begin() + static_cast<ptrdiff_t>(es.frames[f]),
                es.bytes.begin() + static_cast<ptrdiff_t>(end), packet->data);
      if (avcodec_send_packet(context, packet) == 0) {
        while (avcodec_receive_frame(context, frame) == 0) {
          for (int i = 0; i < frame->nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
              // The requested format is only a preference, so planar output is accepted too and
              // interleaved here.
              const int16_t *plane = reinterpret_cast<const int16_t *>(
                  frame->format == AV_SAMPLE_FMT_S16P ? frame->extended_data[c] : frame->data[0]);
              all.push_back(frame->format == AV_SAMPLE_FMT_S16P ? plane[i]
                                                                : plane[i * channels + c]);
            }
          }
          av_frame_unref(frame);
        }
      }
      av_packet_unref(packet);
    }
  }
  // These calls accept null pointers, so this cleanup also serves a failed allocation or open.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  const size_t from = skip * static_cast<size_t>(channels);
  // Whole frames may overshoot the wanted end, which is trimmed; a stream that ends early gives
  // fewer samples, or none.
  if (all.size() > from) {
    out.assign(all.begin() + static_cast<ptrdiff_t>(from),
               all.begin() + static_cast<ptrdiff_t>(std::min(all.size(), wanted)));
  }
  return out;
}
