// The picture cache, measured in one run against the same library without it
// and against ffms2, on default decoding threads, fast and full index, I420:
//   1. forward stepping: a seek to frame m, then tarvokSeekFrame(m+1 .. m+150);
//      backward stepping: a seek to m+150, then tarvokSeekFrame(m+149 .. m);
//      mean time per step with the default budget and without a cache, and
//      the ratio backward / forward (target <= 1.2 with the cache);
//      and backward stepping again on a file that stepped back through
//      another 150 frames before (the cache's memory no longer fresh);
//   2. revisits: 200 seeks to random frames of the last two groups stepped
//      over (target <= 0.1 ms at 720x576);
//   3. random frames over the whole file (200, seed printed) with and without
//      the cache (target: no slower) and ffms2's FFMS_GetFrame on the same
//      frames (target: ratio <= 1.0);
//   4. memory: the peak resident set of a process that steps back through 10
//      groups, with the cache and without (target: the difference at most the
//      budget);
//   5. the budget: backward / forward stepping at 16, 32, 64 and 128 MiB in
//      I420 and in BGRA (what the default is chosen from);
//   6. the Python package: the same stepping and revisits through f.frame(n)
//      (target: its ratios within 10% of the C figures).
// Each figure is the best of 3 runs taken in turns; the machine's load is
// printed, since the figures mean little on a loaded machine.
//
//   picture_cache_bench [file ...]  (without files: a 720x576 DVD-style program
//                                    stream, groups of 15 IBBP, and a 1280x720
//                                    IBBP elementary stream, made with ffmpeg
//                                    into /tmp and removed after)
#include <ffms.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarvok.h"

namespace {

using bench::Clock;
using bench::Run;
using bench::Seconds_Since;

constexpr int kRuns = 3;
constexpr int kSteps = 150;

bool Open(tarvokInfo *info, const char *path, int fast_open, uint32_t fourcc, uint64_t budget) {
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = path;
  info->fast_open = fast_open;
  info->flags = TARVOK_FLAG_PICTURES | TARVOK_FLAG_EXTENDED;
  info->output_fourcc = fourcc;
  info->picture_cache_bytes = budget;
  if (tarvokOpenMPEG(info) == 0) return true;
  std::printf("  tarvok cannot open %s: %s\n", path, tarvokGetLastErrString());
  return false;
}

// Mean seconds per seek over `frames` after an untimed seek to `first`; -1
// on a failure. With `repeat`, a second pass over the same frames is timed.
double Seeks(const char *path, int fast_open, uint32_t fourcc, uint64_t budget, int first,
             const std::vector<int> &frames, bool repeat = false) {
  tarvokInfo info;
  if (!Open(&info, path, fast_open, fourcc, budget)) return -1;
  double mean = -1;
  if (tarvokSeekFrame(&info, first) == 0) {
    for (int pass = 0; pass < (repeat ? 2 : 1); ++pass) {
      const Clock::time_point start = Clock::now();
      bool ok = true;
      for (int n : frames) ok = ok && tarvokSeekFrame(&info, n) == 0;
      mean = ok ? Seconds_Since(start) / static_cast<double>(frames.size()) : -1;
    }
  }
  tarvokCloseMPEG(&info);
  return mean;
}

std::vector<double> Best_In_Turns(const std::vector<std::function<double()>> &runs) {
  std::vector<double> best(runs.size(), 1e30);
  for (int i = 0; i < kRuns; ++i) {
    for (size_t k = 0; k < runs.size(); ++k) {
      const double figure = runs[k]();
      if (figure < 0) return {};
      best[k] = std::min(best[k], figure);
    }
  }
  return best;
}

// In a process of its own (`picture_cache_bench --rss path fast budget
// groups gop`): steps back through `groups` groups from the middle of the
// file and exits with the peak resident set in MB.
int Rss_Child(char **argv) {
  tarvokInfo info;
  if (!Open(&info, argv[0], std::atoi(argv[1]), TARVOK_FOURCC('I', '4', '2', '0'),
            std::strtoull(argv[2], nullptr, 10))) {
    return 255;
  }
  const int groups = std::atoi(argv[3]);
  const int gop = std::atoi(argv[4]);
  const int from = info.total_frames / 2;
  for (int n = from; n >= std::max(0, from - groups * gop); --n) tarvokSeekFrame(&info, n);
  const long long peak = bench::Proc_Field("/proc/self/status", "VmHWM:");  // kB
  tarvokCloseMPEG(&info);
  return static_cast<int>(std::min(peak / 1024, 250LL));
}

// The peak resident set (MB) of a fresh process that steps back through
// `groups` groups from the middle of the file. (A forked child would start
// from this process's resident set, and its blocks could come from memory
// this process freed while it stayed resident.)
long Peak_Rss(const char *path, int fast_open, uint64_t budget, int groups, int gop) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string args[] = {std::to_string(fast_open), std::to_string(budget),
                                std::to_string(groups), std::to_string(gop)};
    execl("/proc/self/exe", "picture_cache_bench", "--rss", path, args[0].c_str(), args[1].c_str(),
          args[2].c_str(), args[3].c_str(), static_cast<char *>(nullptr));
    _exit(255);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

double Ffms_Random(const char *path, const std::vector<int> &frames) {
  char message[1024];
  FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
  FFMS_Indexer *indexer = FFMS_CreateIndexer(path, &error);
  if (indexer == nullptr) return -1;
  FFMS_Index *index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
  if (index == nullptr) return -1;
  const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error);
  FFMS_VideoSource *source =
      FFMS_CreateVideoSource(path, track, index, 0, FFMS_SEEK_NORMAL, &error);
  FFMS_DestroyIndex(index);
  if (source == nullptr) return -1;
  FFMS_GetFrame(source, 0, &error);
  const Clock::time_point start = Clock::now();
  for (int n : frames) {
    if (FFMS_GetFrame(source, n, &error) == nullptr) {
      FFMS_DestroyVideoSource(source);
      return -1;
    }
  }
  const double mean = Seconds_Since(start) / static_cast<double>(frames.size());
  FFMS_DestroyVideoSource(source);
  return mean;
}

// Runs a Python script over the build tree's package; it prints numbers.
std::vector<double> Python(const std::string &script) {
  const std::string command =
      "PYTHONPATH='" TARVOK_BUILD_DIR "/python' /usr/bin/python3 -c \"" + script + "\"";
  std::vector<double> values;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return values;
  double value = 0;
  while (std::fscanf(pipe, "%lf", &value) == 1) values.push_back(value);
  if (pclose(pipe) != 0) values.clear();
  return values;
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
  constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
  constexpr uint64_t kDefault = TARVOK_PICTURE_CACHE_DEFAULT;
  tarvokInfo info;
  if (!Open(&info, path, 0, kI420, 0)) return;
  const int total = info.total_frames;
  const int gop = info.gop_n > 0 ? info.gop_n : 15;
  const bool sd = info.vertical_size <= 576;
  std::printf("  %dx%d, %d frames, groups of %d\n", info.horizontal_size, info.vertical_size, total,
              gop);
  tarvokCloseMPEG(&info);
  const int m = std::max(0, total / 2 - kSteps / 2);
  std::vector<int> forward, backward;
  for (int i = 1; i <= kSteps; ++i) forward.push_back(m + i);
  for (int i = kSteps - 1; i >= 0; --i) backward.push_back(m + i);
  std::mt19937 random(seed);
  std::vector<int> revisit(200), anywhere(200);
  for (int &n : revisit) n = m + static_cast<int>(random() % static_cast<uint32_t>(2 * gop));
  for (int &n : anywhere) n = static_cast<int>(random() % static_cast<uint32_t>(total));

  for (const int fast : {1, 0}) {
    const char *index = fast != 0 ? "fast" : "full";
    const std::vector<double> t = Best_In_Turns({
        [&] { return Seeks(path, fast, kI420, kDefault, m, forward); },
        [&] { return Seeks(path, fast, kI420, kDefault, m + kSteps, backward); },
        [&] { return Seeks(path, fast, kI420, 0, m, forward); },
        [&] { return Seeks(path, fast, kI420, 0, m + kSteps, backward); },
        [&] { return Seeks(path, fast, kI420, kDefault, m + 2 * gop, backward, false); },
        [&] { return Seeks(path, fast, kI420, kDefault, 0, anywhere); },
        [&] { return Seeks(path, fast, kI420, 0, 0, anywhere); },
    });
    if (t.empty()) {
      std::printf("  %s index: a seek failed\n", index);
      continue;
    }
    // Revisits: the groups stepped back over are kept; time the revisits alone.
    const double revisit_mean = Best_In_Turns({[&] {
      tarvokInfo r;
      if (!Open(&r, path, fast, kI420, kDefault)) return -1.0;
      for (int n = m + 2 * gop; n >= m; --n) tarvokSeekFrame(&r, n);
      const Clock::time_point start = Clock::now();
      for (int n : revisit) tarvokSeekFrame(&r, n);
      const double mean = Seconds_Since(start) / static_cast<double>(revisit.size());
      tarvokCloseMPEG(&r);
      return mean;
    }})[0];
    // Backward stepping on a file that has stepped back before: the cache's
    // blocks are reused, so this leaves out the first use of fresh memory.
    const bool room = m + 2 * kSteps < total;
    const double again = !room ? -1 : Best_In_Turns({[&] {
      tarvokInfo r;
      if (!Open(&r, path, fast, kI420, kDefault)) return -1.0;
      for (int n = m + 2 * kSteps; n > m + kSteps; --n) tarvokSeekFrame(&r, n);
      tarvokSeekFrame(&r, m + kSteps);
      const Clock::time_point start = Clock::now();
      for (int n : backward) tarvokSeekFrame(&r, n);
      const double mean = Seconds_Since(start) / static_cast<double>(backward.size());
      tarvokCloseMPEG(&r);
      return mean;
    }})[0];
    const double ratio = t[1] / t[0];
    std::printf(
        "  %s index, 150 steps: forward %.3f ms, backward %.3f ms, ratio %.2f (target <= 1.2: "
        "%s); without the cache: forward %.3f ms (with/without %.2f), backward %.3f ms (ratio "
        "%.2f)\n",
        index, t[0] * 1e3, t[1] * 1e3, ratio, ratio <= 1.2 ? "met" : "NOT met", t[2] * 1e3,
        t[0] / t[2], t[3] * 1e3, t[3] / t[2]);
    if (again > 0) {
      std::printf("    backward again on a file that stepped back before: %.3f ms (ratio %.2f)\n",
                  again * 1e3, again / t[0]);
    }
    std::printf("    revisits of the last two groups: %.4f ms (target <= 0.1 ms at SD: %s)\n",
                revisit_mean * 1e3, !sd || revisit_mean <= 1e-4 ? "met" : "NOT met");
    std::printf("    random frames: %.3f ms with the cache, %.3f ms without (ratio %.2f)\n",
                t[5] * 1e3, t[6] * 1e3, t[5] / t[6]);
    if (fast == 0) {
      double ffms = 1e30;
      for (int i = 0; i < kRuns; ++i) ffms = std::min(ffms, Ffms_Random(path, anywhere));
      std::printf(
          "    ffms2 random frames, default threads: %.3f ms; tarvok / ffms2 %.2f "
          "(target <= 1.0: %s)\n",
          ffms * 1e3, t[5] / ffms, t[5] / ffms <= 1.0 ? "met" : "NOT met");
    }
    const long with = Peak_Rss(path, fast, kDefault, 10, gop);
    const long without = Peak_Rss(path, fast, 0, 10, gop);
    std::printf(
        "    peak RSS stepping back 10 groups: %ld MB with the cache, %ld MB without; "
        "difference %ld MB (budget %llu MB: %s)\n",
        with, without, with - without, static_cast<unsigned long long>(kDefault >> 20),
        with - without <= static_cast<long>(kDefault >> 20) ? "within" : "NOT within");

    // A fresh File per run, as on the C side; revisits after a walk back over
    // two groups.
    const std::string py =
        "import time, tarvok\n"
        "def run(first, frames, before=()):\n"
        "    f = tarvok.open('" +
        std::string(path) + "', '" + index +
        "', audio=False)\n"
        "    f.frame(first)\n"
        "    for n in before: f.frame(n)\n"
        "    t = time.perf_counter()\n"
        "    for n in frames: f.frame(n)\n"
        "    t = (time.perf_counter() - t) / len(frames)\n"
        "    f.close()\n"
        "    return t\n"
        "m = " +
        std::to_string(m) + "; k = " + std::to_string(kSteps) + "; g = " + std::to_string(gop) +
        "\n"
        "fw = min(run(m, range(m + 1, m + k + 1)) for _ in range(3))\n"
        "bw = min(run(m + k, range(m + k - 1, m - 1, -1)) for _ in range(3))\n"
        "rv = min(run(m + 2 * g, [m + (i * 7) % (2 * g) for i in range(200)],\n"
        "             range(m + 2 * g, m - 1, -1)) for _ in range(3))\n"
        "print(fw, bw, rv)\n";
    const std::vector<double> p = Python(py);
    if (p.size() == 3) {
      const double py_ratio = p[1] / p[0];
      std::printf(
          "    Python: forward %.3f ms, backward %.3f ms, ratio %.2f (C %.2f: within 10%%: "
          "%s); revisit %.4f ms\n",
          p[0] * 1e3, p[1] * 1e3, py_ratio, ratio, py_ratio <= ratio * 1.1 ? "met" : "NOT met",
          p[2] * 1e3);
    } else {
      std::printf("    Python: the package did not run\n");
    }
  }

  std::printf("  budget (full index, backward / forward stepping):");
  for (const uint32_t fourcc : {kI420, TARVOK_FOURCC('B', 'G', 'R', 'A')}) {
    std::printf("\n    %s:", fourcc == kI420 ? "I420" : "BGRA");
    for (const uint64_t mb : {16u, 32u, 64u, 128u}) {
      const std::vector<double> t = Best_In_Turns({
          [&] { return Seeks(path, 0, fourcc, mb << 20, m, forward); },
          [&] { return Seeks(path, 0, fourcc, mb << 20, m + kSteps, backward); },
      });
      if (!t.empty())
        std::printf(" %llu MiB %.2f;", static_cast<unsigned long long>(mb), t[1] / t[0]);
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 7 && std::strcmp(argv[1], "--rss") == 0) return Rss_Child(argv + 2);
  FFMS_Init(0, 0);
  const uint32_t seed = std::random_device{}();
  std::printf("random seed %u\n", seed);
  Print_Load("before");
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  std::string dir;
  if (files.empty()) {
    dir = "/tmp/tarvok_picture_cache_bench_" + std::to_string(getpid());
    const std::string ff = "ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=";
    const bool made =
        Run("mkdir -p " + dir) &&
        Run(ff +
            "720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 "
            "-target pal-dvd -bf 2 -b:v 8000k -c:a mp2 -b:a 224k " +
            dir + "/sd_ibbp.mpg") &&
        Run(ff + "1280x720:rate=25 -t 40 -c:v mpeg2video -b:v 15000k -g 15 -bf 2 -f mpeg2video " +
            dir + "/hd720.m2v");
    if (!made) {
      Run("rm -rf " + dir);
      return 1;
    }
    files = {dir + "/sd_ibbp.mpg", dir + "/hd720.m2v"};
  }
  for (const std::string &file : files) Bench_File(file.c_str(), seed);
  Print_Load("after");
  if (!dir.empty()) Run("rm -rf " + dir);
  return 0;
}
