// Audio against peers measured in the same run, on a ~150 MB DVD-style
// program stream (MPEG-2 video, MPEG audio layer II 48 kHz stereo):
//   1. full scan: the combined full-scan open (fast_open 0, flags 0: video
//      and audio indexes, no decoders) against `ffmsindex -t -1`, throughput
//      (and against ffms2's indexer called in this process);
//   2. sequential delivery: tarvokSeekSample(0) + tarvokGetNextSample in
//      blocks of 1152 samples against libavformat + libavcodec's mp2float
//      decoding the same stream, samples per second;
//   3. random access: tarvokSeekSample to a random sample plus 1152 samples
//      over the full index, mean cost in units of one audio frame decoded by
//      mp2float from memory.
// Timings are the best of several rounds; opening is not timed in 2 and 3.
//
//   audio_bench [program.mpg]   (without an argument the stream is made with
//                                ffmpeg into /tmp and removed after)
#include <fcntl.h>
#include <ffms.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench_support.h"
#include "ffms_support.h"
#include "libav_audio.h"
#include "tarvok.h"

namespace {

using bench::Audio_Packets;
using bench::Best_Of;
using bench::Clock;
using bench::Demuxed;
using bench::Ffms_Index;
using bench::File_Size;
using bench::Libavcodec_Sequential;
using bench::Open_Audio_Decoder;
using bench::Open_Demuxer;
using bench::Quiet;
using bench::Run;
using bench::Seconds_Since;
using bench::Tarvok_Sequential;

constexpr int kBlock = 1152;

bool Open(tarvokInfo *info, const std::string &path, uint32_t flags) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->fast_open = 0;
  info->flags = flags;
  info->wrn_printf = Quiet;
  if (tarvokOpenMPEG(info) == 0) return true;
  std::printf("  tarvok cannot open %s: %s\n", path.c_str(), tarvokGetLastErrString());
  tarvokCloseMPEG(info);
  return false;
}

bool Full_Scan(const std::string &path, uint32_t *samples, int32_t *frames) {
  tarvokInfo info;
  if (!Open(&info, path, 0)) return false;
  *samples = info.total_samples;
  *frames = info.total_frames;
  tarvokCloseMPEG(&info);
  return true;
}

// Seconds per audio frame of mp2float decoding packets already in memory
// (no demuxing, no conversion): the unit of the random access figure.
double Frame_Decode_Cost(const std::string &path, int *frames_out) {
  Demuxed d;
  if (!Open_Demuxer(path, &d)) return -1;
  std::vector<AVPacket *> packets = Audio_Packets(&d);
  AVFrame *frame = av_frame_alloc();
  int frames = 0;
  const double best = Best_Of(5, [&] {
    AVCodecContext *codec = Open_Audio_Decoder("mp2float", d.format->streams[d.stream]->codecpar);
    if (codec == nullptr) return false;
    frames = 0;
    for (AVPacket *p : packets) {
      if (avcodec_send_packet(codec, p) < 0) continue;
      while (avcodec_receive_frame(codec, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    }
    avcodec_free_context(&codec);
    return true;
  });
  av_frame_free(&frame);
  for (AVPacket *p : packets) av_packet_free(&p);
  *frames_out = frames;
  return frames > 0 ? best / frames : -1;
}

// Seconds per 2 MiB read at the byte positions proportional to `targets`:
// what refilling the read buffer costs on its own.
double Refill_Cost(const std::string &path, const std::vector<uint32_t> &targets,
                   uint32_t total_samples) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto size = static_cast<double>(lseek(fd, 0, SEEK_END));
  std::vector<uint8_t> buffer(2u << 20);
  const double best = Best_Of(3, [&] {
    for (uint32_t t : targets) {
      const auto at = static_cast<off_t>(size * t / total_samples) & ~static_cast<off_t>(2047);
      if (pread(fd, buffer.data(), buffer.size(), at) < 0) return false;
    }
    return true;
  });
  close(fd);
  return best < 0 ? -1 : best / static_cast<double>(targets.size());
}

bool Bench(const std::string &path, const std::string &dir) {
  const double megabytes = static_cast<double>(File_Size(path)) / 1e6;
  std::printf("%s: %.1f MB\n", path.c_str(), megabytes);
  Run("cat " + path + " > /dev/null");  // page cache warm for every contender

  // 1. Full scan against ffmsindex with every audio track indexed.
  uint32_t samples = 0;
  int32_t frames = 0;
  const double scan = Best_Of(3, [&] { return Full_Scan(path, &samples, &frames); });
  const std::string index = dir + "/audio_bench.ffindex";
  const std::string command = "ffmsindex -f -p -t -1 " + path + " " + index + " > /dev/null";
  std::printf("$ %s (3 runs)\n", command.c_str());
  const double ffms = Best_Of(3, [&] { return std::system(command.c_str()) == 0; });
  std::remove(index.c_str());
  if (scan < 0 || ffms < 0) return false;
  std::printf(
      "full scan (video + audio index): tarvok %.1f ms (%.0f MB/s; %d frames, %u samples), "
      "ffmsindex -t -1 %.1f ms (%.0f MB/s): throughput ratio %.2fx (target >= 2x)\n",
      scan * 1e3, megabytes / scan, frames, samples, ffms * 1e3, megabytes / ffms, ffms / scan);
  const double in_process = Best_Of(3, [&] { return Ffms_Index(path, true); });
  if (in_process > 0) {
    std::printf(
        "  ffms2 indexer in this process, every audio track: %.1f ms (%.0f MB/s): ratio %.2fx\n",
        in_process * 1e3, megabytes / in_process, in_process / scan);
  }

  // 2. Sequential delivery against libavcodec over libavformat.
  tarvokInfo info;
  if (!Open(&info, path, TARVOK_FLAG_AUDIO)) return false;
  if (info.has_audio == 0 || info.layer != 2) {
    std::printf("  no MPEG layer II audio in %s\n", path.c_str());
    tarvokCloseMPEG(&info);
    return false;
  }
  std::printf("audio: layer %d, %d Hz, %d channels, %d kbit/s, %u samples\n", info.layer,
              info.sample_rate, info.channels, info.audio_bit_rate, info.total_samples);
  std::vector<int16_t> pcm(static_cast<size_t>(kBlock) * 2);
  const double tarvok_rate = bench::Compare_Sequential(&info, path, "mp2float", kBlock);
  if (tarvok_rate < 0) {
    tarvokCloseMPEG(&info);
    return false;
  }

  // 3. Random seeks over the full index, in units of one frame decode.
  int unit_frames = 0;
  const double unit = Frame_Decode_Cost(path, &unit_frames);
  if (unit > 0) {
    const double alone = unit * unit_frames;
    std::printf(
        "  mp2float alone on packets already in memory (no demuxing): %.1f ms: ratio %.3f\n",
        alone * 1e3, tarvok_rate / (static_cast<double>(unit_frames) * kBlock / alone));
  }
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  const uint32_t last = info.total_samples > kBlock ? info.total_samples - kBlock : 0;
  std::vector<uint32_t> targets(500);
  for (uint32_t &t : targets) t = static_cast<uint32_t>(random() % (last + 1));
  auto *out = reinterpret_cast<uint8_t *>(pcm.data());
  int short_blocks = 0;
  const double seeks = Best_Of(3, [&] {
    short_blocks = 0;
    for (uint32_t t : targets) {
      const int32_t n = tarvokSeekSample(&info, out, t, kBlock);
      if (n < 0) return false;
      if (n != kBlock) ++short_blocks;
    }
    return true;
  });
  const double positioning = Best_Of(3, [&] {
    for (uint32_t t : targets) {
      if (tarvokSeekSample(&info, nullptr, t, 0) < 0) return false;
    }
    return true;
  });
  tarvokCloseMPEG(&info);
  if (seeks < 0 || unit < 0) return false;
  const double refill = Refill_Cost(path, targets, info.total_samples);
  const double mean = seeks / static_cast<double>(targets.size());
  std::printf(
      "random seek + %d samples, %zu targets (seed %u): %.1f us each (%d short); one mp2float "
      "frame decode %.1f us (%d frames): %.2f frame decodes (target <= 3)\n",
      kBlock, targets.size(), seed, mean * 1e6, short_blocks, unit * 1e6, unit_frames, mean / unit);
  std::printf("  seek without delivery (count 0): %.1f us each (%.2f frame decodes)\n",
              positioning / static_cast<double>(targets.size()) * 1e6,
              positioning / static_cast<double>(targets.size()) / unit);
  std::printf(
      "  one 2 MiB read from the page cache at the same places (the read buffer refilled by "
      "each far seek): %.1f us (%.2f frame decodes)\n",
      refill * 1e6, refill / unit);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  FFMS_Init(0, 0);
  av_log_set_level(AV_LOG_ERROR);
  const std::string dir = "/tmp/tarvok_audio_bench_" + std::to_string(getpid());
  if (!Run("mkdir -p " + dir)) return 1;
  std::string path = argc > 1 ? argv[1] : "";
  bool ok = true;
  if (path.empty()) {
    path = dir + "/program.mpg";
    ok =
        Run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 170 -target pal-dvd -b:v 8000k -c:a mp2 "
            "-ac 2 -b:a 224k " +
            path);
  }
  if (ok) ok = Bench(path, dir);
  if (!ok) std::printf("audio_bench failed\n");
  Run("rm -rf " + dir);
  return ok ? 0 : 1;
}
