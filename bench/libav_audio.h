// The audio peers of the benchmarks: libavformat demuxing a file and a named
// libavcodec decoder ("mp2float", "ac3") decoding its first audio stream on one
// thread, and the 16-bit interleaving a host that wants what tarvok delivers
// has to add; plus tarvok's own sequential delivery in blocks.
#ifndef TARVOK_BENCH_LIBAV_AUDIO_H
#define TARVOK_BENCH_LIBAV_AUDIO_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench_support.h"
#include "tarvok.h"

namespace bench {

// All samples from sample 0 in blocks of `block`; returns samples per channel
// (-1 when a delivery fails before the last sample).
inline int64_t Tarvok_Sequential(tarvokInfo *info, int32_t block, std::vector<int16_t> *pcm) {
  auto *out = reinterpret_cast<uint8_t *>(pcm->data());
  const int64_t end = info->total_samples;
  int64_t total = 0;
  int32_t n = tarvokSeekSample(info, out, 0, block);
  while (n > 0) {
    total += n;
    if (total >= end) break;
    n = tarvokGetNextSample(info, out, block);
  }
  return n < 0 ? -1 : total;
}

inline int16_t To_S16(float x) {
  const long v = lrintf(x * 32768.0f);
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Interleaves a planar float frame into 16-bit samples.
inline void Interleave(const AVFrame *frame, std::vector<int16_t> *pcm) {
  const int channels = frame->ch_layout.nb_channels;
  const size_t need = static_cast<size_t>(frame->nb_samples) * channels;
  if (pcm->size() < need) pcm->resize(need);
  for (int c = 0; c < channels; ++c) {
    const auto *in = reinterpret_cast<const float *>(frame->extended_data[c]);
    for (int i = 0; i < frame->nb_samples; ++i) (*pcm)[i * channels + c] = To_S16(in[i]);
  }
}

struct Demuxed {
  AVFormatContext *format = nullptr;
  int stream = -1;
  Demuxed() = default;
  Demuxed(const Demuxed &) = delete;
  Demuxed &operator=(const Demuxed &) = delete;
  ~Demuxed() { avformat_close_input(&format); }
};

inline bool Open_Demuxer(const std::string &path, Demuxed *d) {
  if (avformat_open_input(&d->format, path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(d->format, nullptr);
  d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  return d->stream >= 0;
}

// The decoder `name` on one thread; null when it cannot be opened.
inline AVCodecContext *Open_Audio_Decoder(const char *name, const AVCodecParameters *parameters) {
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  AVCodecContext *context = avcodec_alloc_context3(codec);
  if (parameters != nullptr) avcodec_parameters_to_context(context, parameters);
  context->thread_count = 1;
  // AC-3 with its noise from each frame's bytes, as the decoder library has it.
  AVDictionary *options = nullptr;
  if (std::string(name) == "ac3") av_dict_set(&options, "cons_noisegen", "1", 0);
  if (avcodec_open2(context, codec, &options) < 0) avcodec_free_context(&context);
  av_dict_free(&options);
  return context;
}

// libavformat demuxing the file and decoder `name` decoding its audio (the
// opening not timed; with `interleave` the samples are also turned into 16-bit
// interleaved ones); returns samples per channel, -1 on failure.
inline int64_t Libavcodec_Sequential(const std::string &path, const char *name, bool interleave,
                                     double *seconds) {
  Demuxed d;
  if (!Open_Demuxer(path, &d)) return -1;
  AVCodecContext *codec = Open_Audio_Decoder(name, d.format->streams[d.stream]->codecpar);
  if (codec == nullptr) return -1;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<int16_t> pcm;
  int64_t total = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      total += frame->nb_samples;
      if (interleave) Interleave(frame, &pcm);
      av_frame_unref(frame);
    }
  };
  const Clock::time_point start = Clock::now();
  while (av_read_frame(d.format, packet) >= 0) {
    if (packet->stream_index == d.stream && avcodec_send_packet(codec, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  *seconds = Seconds_Since(start);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  return total;
}

// The audio packets of the file's first audio stream, cloned into memory.
inline std::vector<AVPacket *> Audio_Packets(Demuxed *d) {
  std::vector<AVPacket *> packets;
  AVPacket *packet = av_packet_alloc();
  while (av_read_frame(d->format, packet) >= 0) {
    if (packet->stream_index == d->stream) packets.push_back(av_packet_clone(packet));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return packets;
}

// Sequential delivery against the peer, best of three each, printed: tarvok
// from sample 0 in blocks of `block`, the decoder `name` as libavcodec gives
// its samples, and with them interleaved into 16 bits as tarvok delivers
// them. tarvok's rate in samples per second, -1 when a side fails.
inline double Compare_Sequential(tarvokInfo *info, const std::string &path, const char *name,
                                 int32_t block) {
  std::vector<int16_t> pcm(static_cast<size_t>(block) * 8);
  int64_t delivered = 0;
  const double sequential = Best_Of(3, [&] {
    delivered = Tarvok_Sequential(info, block, &pcm);
    return delivered > 0;
  });
  int64_t decoded = 0, decoded_s16 = 0;
  double direct = 1e30, direct_s16 = 1e30;
  for (int i = 0; i < 3; ++i) {
    double seconds = 0;
    decoded = Libavcodec_Sequential(path, name, false, &seconds);
    direct = std::min(direct, seconds);
    decoded_s16 = Libavcodec_Sequential(path, name, true, &seconds);
    direct_s16 = std::min(direct_s16, seconds);
  }
  if (sequential < 0 || decoded <= 0 || decoded_s16 <= 0) return -1;
  const double tarvok_rate = static_cast<double>(delivered) / sequential;
  const double direct_rate = static_cast<double>(decoded) / direct;
  const double direct_s16_rate = static_cast<double>(decoded_s16) / direct_s16;
  std::printf(
      "sequential, blocks of %d: tarvok %.1f ms (%lld samples, %.2f Msamples/s); libavcodec "
      "%s %.1f ms (%lld samples, %.2f Msamples/s): ratio %.3f (target >= 0.9)\n",
      block, sequential * 1e3, static_cast<long long>(delivered), tarvok_rate / 1e6, name,
      direct * 1e3, static_cast<long long>(decoded), direct_rate / 1e6, tarvok_rate / direct_rate);
  std::printf(
      "  libavcodec with the float samples interleaved into 16 bits as tarvok delivers them: "
      "%.1f ms (%.2f Msamples/s): ratio %.3f\n",
      direct_s16 * 1e3, direct_s16_rate / 1e6, tarvok_rate / direct_s16_rate);
  return tarvok_rate;
}

}  // namespace bench

#endif
