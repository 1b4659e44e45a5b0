// AC-3 decoded on request (TARVOK_FLAG_AC3) against libavcodec measured in the
// same run, on a DVD-style program stream with 5.1 AC-3 at 448 kbit/s (and
// 2.0 at 192 kbit/s):
//   1. sequential delivery: tarvokSeekSample(0) + tarvokGetNextSample in
//      blocks of 1536 samples against libavformat + libavcodec's ac3 decoder
//      on the same stream (float out, as libavcodec gives it; and with the
//      samples interleaved into 16 bits as tarvok delivers them), samples per
//      second;
//   2. random access: tarvokSeekSample to a random sample plus 1536 samples,
//      full and fast index, mean cost in units of one AC-3 frame decoded by
//      libavcodec from packets already in memory (and, for comparison,
//      libavcodec decoding three frames at random places in memory, which is
//      what such a seek decodes).
// Timings are the best of several rounds; opening is not timed.
//
//   ac3_bench [program.mpg ...]   (without arguments the streams are made with
//                                  ffmpeg into /tmp and removed after)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench_support.h"
#include "libav_audio.h"
#include "tarvok.h"

namespace {

using bench::Audio_Packets;
using bench::Best_Of;
using bench::Clock;
using bench::Demuxed;
using bench::File_Size;
using bench::Libavcodec_Sequential;
using bench::Open_Audio_Decoder;
using bench::Open_Demuxer;
using bench::Quiet;
using bench::Run;
using bench::Seconds_Since;
using bench::Tarvok_Sequential;

constexpr int kBlock = 1536;

bool Open(tarvokInfo *info, const std::string &path, int fast_open) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->fast_open = fast_open;
  info->flags = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;
  info->wrn_printf = Quiet;
  if (tarvokOpenMPEG(info) == 0 && info->audio_kind == 5) return true;
  std::printf("  tarvok cannot open the AC-3 of %s: %s\n", path.c_str(), tarvokGetLastErrString());
  tarvokCloseMPEG(info);
  return false;
}

// Seconds per AC-3 frame decoded from packets already in memory, in order;
// and (*random_three) per run of three frames at random places (the frame
// before, the landing frame and the one after, as a seek decodes them).
double Frame_Decode_Cost(const std::string &path, double *random_three) {
  Demuxed d;
  if (!Open_Demuxer(path, &d)) return -1;
  std::vector<AVPacket *> packets = Audio_Packets(&d);
  AVFrame *frame = av_frame_alloc();
  int frames = 0;
  const double best = Best_Of(5, [&] {
    AVCodecContext *codec = Open_Audio_Decoder("ac3", d.format->streams[d.stream]->codecpar);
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
  std::mt19937 random(1);
  std::vector<size_t> places(500);
  for (size_t &at : places) at = 1 + random() % (packets.size() > 3 ? packets.size() - 3 : 1);
  *random_three = Best_Of(3,
                          [&] {
                            AVCodecContext *codec =
                                Open_Audio_Decoder("ac3", d.format->streams[d.stream]->codecpar);
                            if (codec == nullptr) return false;
                            for (size_t at : places) {
                              for (size_t k = at - 1; k <= at + 1 && k < packets.size(); ++k) {
                                if (avcodec_send_packet(codec, packets[k]) < 0) continue;
                                while (avcodec_receive_frame(codec, frame) == 0)
                                  av_frame_unref(frame);
                              }
                            }
                            avcodec_free_context(&codec);
                            return true;
                          }) /
                  static_cast<double>(places.size());
  av_frame_free(&frame);
  for (AVPacket *p : packets) av_packet_free(&p);
  return frames > 0 ? best / frames : -1;
}

bool Bench(const std::string &path) {
  std::printf("%s: %.1f MB\n", path.c_str(), static_cast<double>(File_Size(path)) / 1e6);
  Run("cat " + path + " > /dev/null");  // page cache warm for every contender
  tarvokInfo info;
  if (!Open(&info, path, 0)) return false;
  std::printf("AC-3: %d Hz, %d channels, %d kbit/s, %u samples\n", info.sample_rate, info.channels,
              info.audio_bit_rate, info.total_samples);

  // 1. Sequential delivery.
  std::vector<int16_t> pcm(static_cast<size_t>(kBlock) * 6);
  const double tarvok_rate = bench::Compare_Sequential(&info, path, "ac3", kBlock);
  if (tarvok_rate < 0) {
    tarvokCloseMPEG(&info);
    return false;
  }
  tarvokCloseMPEG(&info);

  // 2. Random seeks, in units of one frame decode.
  double three = 0;
  const double unit = Frame_Decode_Cost(path, &three);
  if (unit < 0) return false;
  std::printf(
      "  libavcodec on packets in memory: three frames at random places %.1f us (%.2f frame "
      "decodes): what a seek decodes, without reading or landing\n",
      three * 1e6, three / unit);
  for (int fast : {0, 1}) {
    if (!Open(&info, path, fast)) return false;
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
    tarvokCloseMPEG(&info);
    if (seeks < 0) return false;
    const double mean = seeks / static_cast<double>(targets.size());
    std::printf(
        "random seek + %d samples, %s index, %zu targets (seed %u): %.1f us each (%d short); one "
        "ac3 frame decode %.1f us: %.2f frame decodes (target <= 4)\n",
        kBlock, fast ? "fast" : "full", targets.size(), seed, mean * 1e6, short_blocks, unit * 1e6,
        mean / unit);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string dir = "/tmp/tarvok_ac3_bench_" + std::to_string(getpid());
  if (!Run("mkdir -p " + dir)) return 1;
  std::vector<std::string> paths(argv + 1, argv + argc);
  bool ok = true;
  if (paths.empty()) {
    const std::string video =
        "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
        "\"aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*60*t)"
        "|0.3*sin(2*PI*330*t)|0.3*sin(2*PI*880*t):s=48000\" -t 120 -target pal-dvd -b:v 6000k ";
    paths = {dir + "/ac3_51.mpg", dir + "/ac3_20.mpg"};
    ok = Run("ffmpeg -v error -y -nostdin " + video + "-c:a ac3 -b:a 448k " + paths[0]) &&
         Run("ffmpeg -v error -y -nostdin " + video + "-c:a ac3 -ac 2 -b:a 192k " + paths[1]);
  }
  for (const std::string &path : paths) ok = ok && Bench(path);
  if (!ok) std::printf("ac3_bench failed\n");
  Run("rm -rf " + dir);
  return ok ? 0 : 1;
}
