// Frame seek and sequential delivery against peers measured in the same run:
//   1. random access: tarvokSeekFrame over the full index vs ffms2's
//      FFMS_GetFrame, the same 200 random frames (seed printed), mean time;
//   2. backwards frame by frame over the whole file, the same two, mean time;
//   3. sequential: tarvokSeekFrame(0) + tarvokGetNextFrame in I420 vs
//      libavformat + libavcodec decoding the same stream directly, frames/s.
// Opening and indexing are not timed. Usage: frame_seek_bench [file ...].
//
// Beside the times it prints how many pictures each side handed to
// libavcodec per random frame: the bench defines avcodec_send_packet itself
// (the executable exports it, so ffms2's calls land here too) and forwards to
// libavcodec's. That count is the floor of the time ratio, since both sides
// spend most of a seek inside libavcodec.
#include <dlfcn.h>
#include <ffms.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tarvok.h"

namespace {

long sent_pictures = 0;  // non-empty packets given to libavcodec so far

}  // namespace

extern "C" int avcodec_send_packet(AVCodecContext *context, const AVPacket *packet) {
  using Send = int (*)(AVCodecContext *, const AVPacket *);
  static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
  if (packet != nullptr && packet->size > 0) ++sent_pictures;
  return real(context, packet);
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds_Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Open_Tarvok(tarvokInfo *info, const char *path) {
  tarvokInfoInit(info);
  info->file_name = path;
  info->fast_open = 0;
  info->flags = TARVOK_FLAG_PICTURES;
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  if (tarvokOpenMPEG(info) == 0) return true;
  std::printf("  tarvok cannot open %s: %s\n", path, tarvokGetLastErrString());
  return false;
}

// Mean seconds per tarvokSeekFrame over `frames`; -1 on a failed seek.
// *pictures receives the pictures decoded for them.
double Tarvok_Seeks(const char *path, const std::vector<int> &frames, long *pictures) {
  tarvokInfo info;
  if (!Open_Tarvok(&info, path)) return -1;
  const long sent_before = sent_pictures;
  const Clock::time_point start = Clock::now();
  for (int n : frames) {
    if (tarvokSeekFrame(&info, n) != 0) {
      std::printf("  tarvok seek to %d failed: %s\n", n, tarvokGetLastErrString());
      tarvokCloseMPEG(&info);
      return -1;
    }
  }
  const double mean = Seconds_Since(start) / static_cast<double>(frames.size());
  *pictures = sent_pictures - sent_before;
  tarvokCloseMPEG(&info);
  return mean;
}

// Frames per second of the linear delivery; *count receives the frames.
double Tarvok_Sequential(const char *path, int *count) {
  tarvokInfo info;
  if (!Open_Tarvok(&info, path)) return -1;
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

struct Ffms_Source {
  FFMS_VideoSource *source = nullptr;
  FFMS_Index *index = nullptr;
  int frames = 0;
  ~Ffms_Source() {
    if (source != nullptr) FFMS_DestroyVideoSource(source);
    if (index != nullptr) FFMS_DestroyIndex(index);
  }
};

bool Open_Ffms(const char *path, Ffms_Source *out) {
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
  const int track = FFMS_GetFirstTrackOfType(out->index, FFMS_TYPE_VIDEO, &error);
  if (track < 0) return false;
  out->source = FFMS_CreateVideoSource(path, track, out->index, 1, FFMS_SEEK_NORMAL, &error);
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
  const long sent_before = sent_pictures;
  const Clock::time_point start = Clock::now();
  for (int n : frames) {
    if (FFMS_GetFrame(source->source, n, &error) == nullptr) {
      std::printf("  ffms2 frame %d failed: %s\n", n, message);
      return -1;
    }
  }
  const double mean = Seconds_Since(start) / static_cast<double>(frames.size());
  *pictures = sent_pictures - sent_before;
  return mean;
}

// libavcodec straight over the demuxed stream, single-threaded like tarvok.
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

void Bench_File(const char *path, uint32_t seed) {
  std::printf("%s\n", path);
  Ffms_Source ffms;
  if (!Open_Ffms(path, &ffms)) return;
  tarvokInfo info;
  if (!Open_Tarvok(&info, path)) return;
  const int total = info.total_frames;
  tarvokCloseMPEG(&info);
  std::printf("  frames: tarvok %d, ffms2 %d\n", total, ffms.frames);
  const int common = total < ffms.frames ? total : ffms.frames;
  if (common <= 0) return;

  std::mt19937 random(seed);
  std::vector<int> frames(200);
  for (int &n : frames) n = static_cast<int>(random() % static_cast<uint32_t>(common));
  long tarvok_pictures = 0;
  long ffms_pictures = 0;
  const double tarvok_mean = Tarvok_Seeks(path, frames, &tarvok_pictures);
  const double ffms_mean = Ffms_Seeks(&ffms, frames, &ffms_pictures);
  std::printf(
      "  random seek, 200 frames: tarvok %.3f ms, ffms2 %.3f ms per frame, ratio %.3f "
      "(target <= 0.6)\n",
      tarvok_mean * 1e3, ffms_mean * 1e3, tarvok_mean / ffms_mean);
  const double count = static_cast<double>(frames.size());
  std::printf(
      "  pictures decoded per random frame: tarvok %.2f, ffms2 %.2f, ratio %.3f; time per "
      "picture decoded: tarvok %.3f ms, ffms2 %.3f ms\n",
      static_cast<double>(tarvok_pictures) / count, static_cast<double>(ffms_pictures) / count,
      static_cast<double>(tarvok_pictures) / static_cast<double>(ffms_pictures),
      tarvok_mean * count * 1e3 / static_cast<double>(tarvok_pictures),
      ffms_mean * count * 1e3 / static_cast<double>(ffms_pictures));

  std::vector<int> backwards(static_cast<size_t>(common));
  for (int i = 0; i < common; ++i) backwards[static_cast<size_t>(i)] = common - 1 - i;
  const double tarvok_back = Tarvok_Seeks(path, backwards, &tarvok_pictures);
  const double ffms_back = Ffms_Seeks(&ffms, backwards, &ffms_pictures);
  std::printf(
      "  backwards frame by frame, %d frames: tarvok %.3f ms, ffms2 %.3f ms per frame, ratio "
      "%.3f; pictures decoded per frame: tarvok %.2f, ffms2 %.2f\n",
      common, tarvok_back * 1e3, ffms_back * 1e3, tarvok_back / ffms_back,
      static_cast<double>(tarvok_pictures) / common, static_cast<double>(ffms_pictures) / common);

  int tarvok_count = 0;
  int codec_count = 0;
  const double tarvok_fps = Tarvok_Sequential(path, &tarvok_count);
  const double codec_fps = Libavcodec_Sequential(path, &codec_count);
  std::printf(
      "  sequential I420: tarvok %.1f frames/s (%d frames), libavcodec %.1f frames/s "
      "(%d frames), ratio %.3f (target >= 0.9)\n",
      tarvok_fps, tarvok_count, codec_fps, codec_count, tarvok_fps / codec_fps);
}

}  // namespace

int main(int argc, char **argv) {
  FFMS_Init(0, 0);
  av_log_set_level(AV_LOG_ERROR);
  const uint32_t seed = std::random_device{}();
  std::printf("random seed %u\n", seed);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    files = {TARVOK_FIXTURE_DIR "/dvd_mp2.mpg", TARVOK_FIXTURE_DIR "/m2v_open.m2v",
             TARVOK_MEDIA_DIR "/ndurner__libextractor__mpeg_alien.mpg",
             TARVOK_MEDIA_DIR "/cinelerra-cv-team__cinecutie__test.m2v"};
  }
  for (const std::string &file : files) Bench_File(file.c_str(), seed);
  return 0;
}
