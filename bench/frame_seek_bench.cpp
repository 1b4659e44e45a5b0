// Frame seek and sequential delivery against peers measured in the same run,
// on the decoding threads of each side's default and on one thread each:
//   1. random access: tarvokSeekFrame over the full index vs ffms2's
//      FFMS_GetFrame, the same 200 random frames (seed printed), mean time,
//      best of 3 runs taken in turns; default threads on both sides (tarvok
//      0, ffms2's FFMS_CreateVideoSource threads 0), then one thread on both;
//   2. backwards frame by frame over the whole file, the same two, mean time
//      (default threads);
//   3. sequential: tarvokSeekFrame(0) + tarvokGetNextFrame in I420 on the
//      default threads against our own figure on one thread, and the
//      one-thread figure against libavformat + libavcodec decoding the same
//      stream directly on one thread, frames/s, best of 3 taken in turns.
// Opening and indexing are not timed. The core count and the load average
// (before and after) are printed: the figures mean little on a loaded machine.
//
//   frame_seek_bench [file ...]   (without files: three made with ffmpeg into
//                                  /tmp and removed after: SD with B pictures,
//                                  SD with I and P pictures only, 1280x720)
//
// Beside the times it prints how many pictures each side handed to
// libavcodec per random frame: the bench defines avcodec_send_packet itself
// (the executable exports it, so ffms2's calls land here too) and forwards to
// libavcodec's. That count is the floor of the time ratio, since both sides
// spend most of a seek inside libavcodec.
#include <ffms.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include "bench_support.h"
#include "picture_count.h"
#include "tarvok.h"

namespace {

using bench::Clock;
using bench::Run;
using bench::Seconds_Since;

constexpr int kRuns = 3;

bool Open_Tarvok(tarvokInfo *info, const char *path, int32_t threads) {
  tarvokInfoInitExtended(info, sizeof *info);  // for threads
  info->file_name = path;
  info->fast_open = 0;
  info->flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES | TARVOK_FLAG_TS;
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  info->threads = threads;
  if (tarvokOpenMPEG(info) == 0) return true;
  std::printf("  tarvok cannot open %s: %s\n", path, tarvokGetLastErrString());
  return false;
}

// Mean seconds per tarvokSeekFrame over `frames` (a record opened for the
// run, not timed); -1 on a failed seek. *pictures receives the pictures
// decoded for them.
double Tarvok_Seeks(const char *path, int32_t threads, const std::vector<int> &frames,
                    long *pictures) {
  tarvokInfo info;
  if (!Open_Tarvok(&info, path, threads)) return -1;
  const long sent_before = bench::sent_pictures;
  const Clock::time_point start = Clock::now();
  for (int n : frames) {
    if (tarvokSeekFrame(&info, n) != 0) {
      std::printf("  tarvok seek to %d failed: %s\n", n, tarvokGetLastErrString());
      tarvokCloseMPEG(&info);
      return -1;
    }
  }
  const double mean = Seconds_Since(start) / static_cast<double>(frames.size());
  *pictures = bench::sent_pictures - sent_before;
  tarvokCloseMPEG(&info);
  return mean;
}

// Frames per second of the linear delivery; *count receives the frames.
double Tarvok_Sequential(const char *path, int32_t threads, int *count) {
  tarvokInfo info;
  if (!Open_Tarvok(&info, path, threads)) return -1;
  const Clock::time_point start = Clock::now();
  int frames = 0;
  if (tarvokSeekFrame(&info, 0) == 0) {
    do {
      frames += 1;
    } while (tarvokGetNextFrame(&info) == 0);
  }
  const double seconds = Seconds_Since(start);
  tarvokCloseMPEG(&info);
  *count = frames;
  return frames / seconds;
}

// Whether the stream has B pictures (anchors further apart than one
// picture), and the picture height.
bool Has_B_Pictures(const char *path, int *height) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path;
  info.fast_open = 0;
  info.flags = TARVOK_FLAG_TS;
  if (tarvokOpenMPEG(&info) != 0) return false;
  *height = info.vertical_size;
  const bool found = info.gop_m > 1;
  tarvokCloseMPEG(&info);
  return found;
}

struct Ffms_Source {
  FFMS_VideoSource *source = nullptr;
  int frames = 0;
  ~Ffms_Source() {
    if (source != nullptr) FFMS_DestroyVideoSource(source);
  }
};

struct Ffms_Index {
  FFMS_Index *index = nullptr;
  int track = -1;
  ~Ffms_Index() {
    if (index != nullptr) FFMS_DestroyIndex(index);
  }
};

bool Index_Ffms(const char *path, Ffms_Index *out) {
  char message[1024];
  FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
  message[0] = 0;
  FFMS_Indexer *indexer = FFMS_CreateIndexer(path, &error);
  if (indexer == nullptr) {
    std::printf("  ffms2 cannot index %s: %s\n", path, message);
    return false;
  }
  out->index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
  if (out->index == nullptr) {
    std::printf("  ffms2 indexing failed: %s\n", message);
    return false;
  }
  out->track = FFMS_GetFirstTrackOfType(out->index, FFMS_TYPE_VIDEO, &error);
  return out->track >= 0;
}

// A video source on `threads` decoding threads (0: ffms2's default).
bool Open_Ffms(const char *path, const Ffms_Index &index, int threads, Ffms_Source *out) {
  char message[1024];
  FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
  message[0] = 0;
  out->source =
      FFMS_CreateVideoSource(path, index.track, index.index, threads, FFMS_SEEK_NORMAL, &error);
  if (out->source == nullptr) {
    std::printf("  ffms2 cannot open the video: %s\n", message);
    return false;
  }
  out->frames = FFMS_GetVideoProperties(out->source)->NumFrames;
  return true;
}

double Ffms_Seeks(Ffms_Source *source, const std::vector<int> &frames, long *pictures) {
  char message[1024];
  FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
  const long sent_before = bench::sent_pictures;
  const Clock::time_point start = Clock::now();
  for (int n : frames) {
    if (FFMS_GetFrame(source->source, n, &error) == nullptr) {
      std::printf("  ffms2 frame %d failed: %s\n", n, message);
      return -1;
    }
  }
  const double mean = Seconds_Since(start) / static_cast<double>(frames.size());
  *pictures = bench::sent_pictures - sent_before;
  return mean;
}

// libavcodec straight over the demuxed stream, on one thread.
double Libavcodec_Sequential(const char *path, int *count) {
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const AVCodec *decoder = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0) {
    avformat_close_input(&format);
    return -1;
  }
  AVCodecContext *codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
  codec->thread_count = 1;
  avcodec_open2(codec, decoder, nullptr);
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  int frames = 0;
  const Clock::time_point start = Clock::now();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
      while (avcodec_receive_frame(codec, frame) == 0) frames += 1;
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec, nullptr);
  while (avcodec_receive_frame(codec, frame) == 0) frames += 1;
  const double seconds = Seconds_Since(start);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  *count = frames;
  return frames / seconds;
}

// The runs taken in turns, kRuns times each (so that a change in the
// machine's load falls on all of them), each one's best figure kept: the
// lowest (times) or, with `highest`, the highest (rates). Empty when a run
// fails.
std::vector<double> Best_In_Turns(const std::vector<std::function<double()>> &runs, bool highest) {
  std::vector<double> best(runs.size(), highest ? 0 : 1e30);
  for (int i = 0; i < kRuns; ++i) {
    for (size_t k = 0; k < runs.size(); ++k) {
      const double figure = runs[k]();
      if (figure < 0) return {};
      best[k] = highest ? std::max(best[k], figure) : std::min(best[k], figure);
    }
  }
  return best;
}

void Print_Load(const char *when) {
  double load[3] = {0, 0, 0};
  if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void Bench_File(const char *path, uint32_t seed) {
  std::printf("%s (%.1f MB)\n", path, static_cast<double>(bench::File_Size(path)) / 1e6);
  int height = 0;
  const bool b_pictures = Has_B_Pictures(path, &height);
  Ffms_Index index;
  Ffms_Source ffms_default, ffms_one;
  if (!Index_Ffms(path, &index) || !Open_Ffms(path, index, 0, &ffms_default) ||
      !Open_Ffms(path, index, 1, &ffms_one)) {
    return;
  }
  tarvokInfo info;
  if (!Open_Tarvok(&info, path, 0)) return;
  const int total = info.total_frames;
  std::printf("  %dx%d, %s; frames: tarvok %d, ffms2 %d\n", info.horizontal_size,
              info.vertical_size, b_pictures ? "I, P and B pictures" : "I and P pictures only",
              total, ffms_default.frames);
  tarvokCloseMPEG(&info);
  const int common = std::min(total, ffms_default.frames);
  if (common <= 0) return;

  std::mt19937 random(seed);
  std::vector<int> frames(200);
  for (int &n : frames) n = static_cast<int>(random() % static_cast<uint32_t>(common));
  struct Side {
    const char *label;
    int32_t tarvok_threads;
    Ffms_Source *ffms;
    double target;
  };
  const Side sides[] = {{"default threads", 0, &ffms_default, 1.0},
                        {"one thread each", 1, &ffms_one, b_pictures ? 0.8 : 1.0}};
  for (const Side &side : sides) {
    long tarvok_pictures = 0;
    long ffms_pictures = 0;
    const std::vector<double> means = Best_In_Turns(
        {[&] { return Tarvok_Seeks(path, side.tarvok_threads, frames, &tarvok_pictures); },
         [&] { return Ffms_Seeks(side.ffms, frames, &ffms_pictures); }},
        false);
    if (means.empty()) return;
    const double tarvok_mean = means[0];
    const double ffms_mean = means[1];
    const double ratio = tarvok_mean / ffms_mean;
    std::printf(
        "  random frame, 200 seeks, %s (best of %d, in turns): tarvok %.3f ms, ffms2 %.3f ms per "
        "frame, ratio %.3f (target <= %.1f: %s)\n",
        side.label, kRuns, tarvok_mean * 1e3, ffms_mean * 1e3, ratio, side.target,
        ratio <= side.target ? "met" : "NOT met");
    const double count = static_cast<double>(frames.size());
    std::printf(
        "    pictures decoded per random frame: tarvok %.2f, ffms2 %.2f, ratio %.3f; time per "
        "picture decoded: tarvok %.3f ms, ffms2 %.3f ms\n",
        static_cast<double>(tarvok_pictures) / count, static_cast<double>(ffms_pictures) / count,
        static_cast<double>(tarvok_pictures) / static_cast<double>(ffms_pictures),
        tarvok_mean * count * 1e3 / static_cast<double>(tarvok_pictures),
        ffms_mean * count * 1e3 / static_cast<double>(ffms_pictures));
  }

  std::vector<int> backwards(static_cast<size_t>(common));
  for (int i = 0; i < common; ++i) backwards[static_cast<size_t>(i)] = common - 1 - i;
  long tarvok_pictures = 0;
  long ffms_pictures = 0;
  const double tarvok_back = Tarvok_Seeks(path, 0, backwards, &tarvok_pictures);
  const double ffms_back = Ffms_Seeks(&ffms_default, backwards, &ffms_pictures);
  std::printf(
      "  backwards frame by frame, %d frames, default threads: tarvok %.3f ms, ffms2 %.3f ms per "
      "frame, ratio %.3f; pictures decoded per frame: tarvok %.2f, ffms2 %.2f\n",
      common, tarvok_back * 1e3, ffms_back * 1e3, tarvok_back / ffms_back,
      static_cast<double>(tarvok_pictures) / common, static_cast<double>(ffms_pictures) / common);

  int tarvok_count = 0;
  int codec_count = 0;
  const std::vector<double> rates =
      Best_In_Turns({[&] { return Tarvok_Sequential(path, 0, &tarvok_count); },
                     [&] { return Tarvok_Sequential(path, 1, &tarvok_count); },
                     [&] { return Libavcodec_Sequential(path, &codec_count); }},
                    true);
  if (rates.empty()) return;
  const double fps_default = rates[0];
  const double fps_one = rates[1];
  const double codec_fps = rates[2];
  const double want = height >= 720 ? 1.8 : 1.6;
  const double speedup = fps_default / fps_one;
  std::printf(
      "  sequential I420 (best of %d, in turns): tarvok %.1f frames/s on the default threads, %.1f "
      "on one "
      "(%d frames): %.2fx (target >= %.1fx: %s)\n",
      kRuns, fps_default, fps_one, tarvok_count, speedup, want,
      speedup >= want ? "met" : "NOT met");
  std::printf(
      "    one thread against libavcodec directly on one (%.1f frames/s, %d frames): ratio %.3f "
      "(target >= 0.9)\n",
      codec_fps, codec_count, fps_one / codec_fps);
}

}  // namespace

int main(int argc, char **argv) {
  FFMS_Init(0, 0);
  av_log_set_level(AV_LOG_ERROR);
  const uint32_t seed = std::random_device{}();
  std::printf("random seed %u; cores: %u (libavcodec sees %d)\n", seed,
              std::thread::hardware_concurrency(), av_cpu_count());
  Print_Load("before");
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  std::string dir;
  if (files.empty()) {
    dir = "/tmp/tarvok_frame_seek_bench_" + std::to_string(getpid());
    const std::string ff = "ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=";
    const std::string tone = ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 ";
    const bool made =
        Run("mkdir -p " + dir) &&
        Run(ff + "720x576" + tone + "-target pal-dvd -b:v 8000k -c:a mp2 -b:a 224k " + dir +
            "/sd_ibbp.mpg") &&
        Run(ff + "720x576" + tone + "-target pal-dvd -b:v 8000k -bf 0 -c:a mp2 -b:a 224k " + dir +
            "/sd_ip.mpg") &&
        Run(ff + "1280x720" + tone +
            "-c:v mpeg2video -b:v 15000k -maxrate 20000k -bufsize 9781248 -g 12 -bf 2 -c:a mp2 "
            "-b:a 224k -f vob " +
            dir + "/hd720.mpg");
    if (!made) {
      std::printf("could not make the media\n");
      Run("rm -rf " + dir);
      return 1;
    }
    files = {dir + "/sd_ibbp.mpg", dir + "/sd_ip.mpg", dir + "/hd720.mpg"};
  }
  for (const std::string &file : files) Bench_File(file.c_str(), seed);
  Print_Load("after");
  if (!dir.empty()) Run("rm -rf " + dir);
  return 0;
}
