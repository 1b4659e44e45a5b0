// Opening without scanning: a reopen-cache hit against the fast open it
// replaces, opening from an index file with the entries left on disk for a
// short and a long index, and with the entries loaded against the full scan
// it replaces. The media are made with ffmpeg into /tmp and removed after.
//
//   index_bench [seconds of the large stream, default 170]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_support.h"
#include "tarvok.h"

namespace {

using bench::Best_Of;
using bench::Clock;
using bench::File_Size;
using bench::Quiet;
using bench::Run;
using bench::Seconds_Since;

void Init(tarvokInfo *info, const std::string &path, int fast_open, int32_t tag) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->fast_open = fast_open;
  info->cache_tag = tag;
  info->wrn_printf = Quiet;
}

bool Open_Close(const std::string &path, int fast_open, int32_t tag) {
  tarvokInfo info;
  Init(&info, path, fast_open, tag);
  const bool ok = tarvokOpenMPEG(&info) == 0;
  if (!ok) std::printf("open failed: %s\n", tarvokGetLastErrString());
  tarvokCloseMPEG(&info);
  return ok;
}

bool Save_Index(const std::string &path, const std::string &audio, const std::string &video,
                int32_t *frames) {
  tarvokInfo info;
  Init(&info, path, 0, 0);
  info.flags = 0;
  bool ok = tarvokOpenMPEG(&info) == 0;
  if (ok) {
    *frames = info.total_frames;
    ok = tarvokSaveIdx(&info, audio.empty() || info.has_audio == 0 ? nullptr : audio.c_str(),
                       video.c_str()) == 0;
  }
  if (!ok) std::printf("save failed: %s\n", tarvokGetLastErrString());
  tarvokCloseMPEG(&info);
  return ok;
}

bool Open_Index(const std::string &path, const std::string &audio, const std::string &video,
                int load) {
  tarvokInfo info;
  Init(&info, path, 0, 0);
  const bool ok =
      tarvokOpenMPEGIdx(&info, audio.empty() ? nullptr : audio.c_str(), video.c_str(), load) == 0;
  if (!ok) std::printf("index open failed: %s\n", tarvokGetLastErrString());
  tarvokCloseMPEG(&info);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const int duration = argc > 1 ? std::atoi(argv[1]) : 170;
  const std::string dir = "/tmp/tarvok_index_bench_" + std::to_string(getpid());
  const std::string large = dir + "/large.mpg";
  const std::string tiny_long = dir + "/tiny_100000.m2v";
  const std::string ff = "ffmpeg -v error -y -nostdin ";
  bool ok = Run("mkdir -p " + dir) &&
            Run(ff +
                "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:"
                "sample_rate=48000 -t " +
                std::to_string(duration) +
                " -target pal-dvd -b:v 8000k "
                "-c:a mp2 -b:a 224k " +
                large) &&
            Run(ff +
                "-f lavfi -i testsrc2=size=16x16:rate=25 -frames:v 100000 -c:v mpeg2video "
                "-g 12 -bf 0 -q:v 4 -f mpeg2video " +
                tiny_long);
  if (!ok) {
    std::printf("could not make the media\n");
    Run("rm -rf " + dir);
    return 1;
  }
  std::printf("large stream: %.1f MB\n", static_cast<double>(File_Size(large)) / 1e6);

  // 1. Cache hit against the fast open it replaces (a new tag makes every
  // fast open a miss; the file is in the page cache for both).
  int32_t tag = 1000;
  Open_Close(large, 1, 0);
  const double fast = Best_Of(20, [&] { return Open_Close(large, 1, ++tag); });
  Open_Close(large, 1, 7);
  const double hit = Best_Of(20, [&] { return Open_Close(large, 1, 7); });
  std::printf("fast open %.3f ms, cache hit %.3f ms: hit %.1fx faster (target >= 20x)\n",
              fast * 1e3, hit * 1e3, fast / hit);

  // 2. Index left on disk: 1,000 against 100,000 frames, over the same
  // MPEG file (the short index is the long one cut after 1,000 entries), so
  // that only the index differs.
  int32_t long_frames = 0;
  const std::string long_index = dir + "/long.vidx";
  const std::string short_index = dir + "/short.vidx";
  ok = Save_Index(tiny_long, "", long_index, &long_frames) &&
       Run("head -c " + std::to_string(174 + 32 * 1000) + " " + long_index + " > " + short_index);
  if (ok) {
    const double short_open =
        Best_Of(50, [&] { return Open_Index(tiny_long, "", short_index, 0); });
    const double long_open = Best_Of(50, [&] { return Open_Index(tiny_long, "", long_index, 0); });
    std::printf("index on disk: 1000 frames %.3f ms, %d frames %.3f ms: ratio %.2f (target <= 2)\n",
                short_open * 1e3, long_frames, long_open * 1e3, long_open / short_open);
  }

  // 3. Index loaded against the full scan it replaces.
  int32_t large_frames = 0;
  ok = ok && Save_Index(large, dir + "/large.aidx", dir + "/large.vidx", &large_frames);
  if (ok) {
    const double full = Best_Of(3, [&] { return Open_Close(large, 0, 0); });
    const double loaded =
        Best_Of(5, [&] { return Open_Index(large, dir + "/large.aidx", dir + "/large.vidx", 1); });
    const double on_disk =
        Best_Of(5, [&] { return Open_Index(large, dir + "/large.aidx", dir + "/large.vidx", 0); });
    std::printf(
        "full scan %.1f ms (%d frames), index loaded %.3f ms: %.1fx faster (target >= 10x); "
        "index on disk %.3f ms\n",
        full * 1e3, large_frames, loaded * 1e3, full / loaded, on_disk * 1e3);
  }
  Run("rm -rf " + dir);
  return ok ? 0 : 1;
}
