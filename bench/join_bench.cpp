// Joined streams, with the single file as the peer in the same run:
//   1. full-scan open (flags 0) of a ~150 MB DVD-style program stream cut at
//      pack boundaries into VTS_01_1.VOB .. VTS_01_3.VOB and opened with
//      TARVOK_FLAG_JOIN, against the same bytes as one file: best of 7 each,
//      page cache warm, runs interleaved, in wall time and in the process's
//      CPU time (which a loaded machine disturbs less); target: set <= 1.05 x
//      single;
//   2. bytes read (/proc/self/io rchar) by a fast open of a 3 GiB set (one
//      stream on one clock, FFmpeg's stream copy of the first one looped, cut
//      into three 1 GiB files) and of its first 1 GiB file alone; target
//      <= 12 MiB.
//
//   join_bench [program.mpg [--no-large]]   (a missing stream is made with ffmpeg
//                                            into /tmp; everything made is removed
//                                            after; --no-large skips part 2)
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarvok.h"

namespace {

using bench::Best_Of;
using bench::Clock;
using bench::File_Size;
using bench::Quiet;
using bench::Read_Bytes;
using bench::Run;
using bench::Seconds_Since;

constexpr double kMiB = 1024.0 * 1024.0;

double Cpu_Seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool Open_Once(const std::string &path, bool join, int fast, int32_t tag, int32_t *frames) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = join ? TARVOK_FLAG_JOIN : 0;
  info.fast_open = fast;
  info.cache_tag = tag;
  info.wrn_printf = Quiet;
  const bool ok = tarvokOpenMPEG(&info) == 0;
  if (!ok) std::printf("  open failed: %s\n", tarvokGetLastErrString());
  *frames = info.total_frames;
  tarvokCloseMPEG(&info);
  return ok;
}

// Cuts `path` at pack boundaries (multiples of 2048 bytes) into files of the
// given shares, named VTS_nn_1.VOB, ...
bool Cut(const std::string &path, const std::string &dir, int title,
         const std::vector<double> &shares) {
  const long size = File_Size(path);
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr || size <= 0) return false;
  std::vector<char> chunk(1 << 20);
  long done = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    long end =
        i + 1 == shares.size() ? size : done + static_cast<long>(shares[i] * size) / 2048 * 2048;
    char name[64];
    std::snprintf(name, sizeof name, "/VTS_%02d_%zu.VOB", title, i + 1);
    std::FILE *out = std::fopen((dir + name).c_str(), "wb");
    if (out == nullptr) return false;
    while (done < end) {
      const size_t want = static_cast<size_t>(std::min<long>(end - done, 1 << 20));
      const size_t got = std::fread(chunk.data(), 1, want, in);
      if (got == 0 || std::fwrite(chunk.data(), 1, got, out) != got) return false;
      done += static_cast<long>(got);
    }
    std::fclose(out);
  }
  std::fclose(in);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = "/tmp/tarvok_join_bench_" + std::to_string(getpid());
  std::string program = argc > 1 ? argv[1] : "";
  const std::string ff = "ffmpeg -v error -y -nostdin ";
  bool ok = Run("mkdir -p " + dir);
  if (ok && program.empty()) {
    program = dir + "/program.mpg";
    ok = Run(ff +
             "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:"
             "sample_rate=48000 -t 170 -target pal-dvd -b:v 8000k -c:a mp2 -ac 2 -b:a 224k " +
             program);
  }
  ok = ok && Cut(program, dir, 1, {0.41, 0.34, 0.25});
  if (ok) {
    const std::string set = dir + "/VTS_01_1.VOB";
    std::printf("%s: %.1f MB, as one file and as three\n", program.c_str(),
                static_cast<double>(File_Size(program)) / 1e6);
    int32_t frames_single = 0;
    int32_t frames_set = 0;
    double single = 1e30;
    double joined = 1e30;
    double single_cpu = 1e30;
    double joined_cpu = 1e30;
    for (int round = 0; round < 7 && ok; ++round) {
      double cpu = Cpu_Seconds();
      const double s = Best_Of(1, [&] { return Open_Once(program, false, 0, 0, &frames_single); });
      single_cpu = std::min(single_cpu, Cpu_Seconds() - cpu);
      cpu = Cpu_Seconds();
      const double j = Best_Of(1, [&] { return Open_Once(set, true, 0, 0, &frames_set); });
      joined_cpu = std::min(joined_cpu, Cpu_Seconds() - cpu);
      ok = s > 0 && j > 0;
      single = std::min(single, s);
      joined = std::min(joined, j);
    }
    if (ok) {
      std::printf(
          "full-scan open, flags 0: one file %.1f ms (%d frames), set %.1f ms (%d frames)\n",
          single * 1e3, frames_single, joined * 1e3, frames_set);
      std::printf("  wall ratio set / one file: %.3f: target <= 1.05 %s\n", joined / single,
                  joined / single <= 1.05 ? "met" : "NOT met");
      std::printf("  CPU: one file %.1f ms, set %.1f ms, ratio %.3f: target <= 1.05 %s\n",
                  single_cpu * 1e3, joined_cpu * 1e3, joined_cpu / single_cpu,
                  joined_cpu / single_cpu <= 1.05 ? "met" : "NOT met");
    }
  }

  // 3 GiB on one clock, cut into three files of 1 GiB.
  const std::string big = dir + "/big.mpg";
  if (argc > 2 && std::strcmp(argv[2], "--no-large") == 0) {
    Run("rm -rf " + dir);
    return ok ? 0 : 1;
  }
  ok = ok && Run(ff + "-stream_loop 24 -i " + program + " -c copy -f dvd -fs 3221225472 " + big);
  ok = ok && Cut(big, dir, 2, {1.0 / 3, 1.0 / 3, 1.0 / 3});
  if (ok) Run("rm -f " + big);
  if (ok) {
    const std::string set = dir + "/VTS_02_1.VOB";
    int32_t tag = 9000;
    for (const bool join : {true, false}) {
      int32_t frames = 0;
      const long long before = Read_Bytes();
      const Clock::time_point start = Clock::now();
      if (!Open_Once(set, join, 1, ++tag, &frames)) continue;
      const double seconds = Seconds_Since(start);
      const long long after = Read_Bytes();
      const long long again = Read_Bytes();
      const double bytes = static_cast<double>((after - before) - (again - after));
      std::printf(
          "fast open of %s (flags 0): read %.2f MiB (rchar) in %.1f ms, %d frames: target "
          "<= 12 MiB %s\n",
          join ? "the 3 GiB set" : "its first 1 GiB file", bytes / kMiB, seconds * 1e3, frames,
          bytes <= 12 * kMiB ? "met" : "NOT met");
    }
  }
  Run("rm -rf " + dir);
  return ok ? 0 : 1;
}
