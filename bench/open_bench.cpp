// The costs of opening a video file, with their peers measured in the same run:
//   1. resident memory of a full-scan open (fast_open 0) of a ~150 MB
//      DVD-style program stream: VmRSS before and after and the peak during
//      the open, each open in a process of its own, against 8 MiB + two
//      pictures + 40 bytes per frame; the bytes the library holds through its
//      malloc callback are printed beside, and the same for the 1 GiB stream
//      gives the cost of each further frame;
//   2. bytes read by a fast open of a 1 GiB program stream: /proc/self/io
//      rchar around tarvokOpenMPEG, and the splitter's read callback, whose
//      reads are listed by place (start of the file, end, elsewhere); the
//      same rchar figure for that stream remuxed into a transport stream and
//      for the 1920x1080 interlaced transport stream below;
//   3. full-scan open (flags 0) of the 150 MB stream against `ffmsindex`
//      indexing its video, throughput (best of 3, page cache warm), and
//      against ffms2's indexer called in this process;
//   4. full-scan open with pictures and audio (flags 5, I420) of the same
//      stream in a fresh process (open_scan_child, a host that links the
//      library alone, making one open)
//      against `ffmsindex -t -1` indexing video and audio in a fresh process,
//      whole processes timed, the two taking turns, best of 5 with the spread,
//      CPU time and the bytes the open read; and three such opens one after
//      another in one fresh process, the first against the third. The same
//      for a ~460 MB 1920x1080 interlaced transport stream with audio.
//
//   open_bench [program.mpg [large.mpg [transport.ts]]]
//                           (a missing stream is made with ffmpeg into /tmp
//                            and removed after; transport streams are opened too)
#include <fcntl.h>
#include <ffms.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "bench_support.h"
#include "ffms_support.h"
#include "internal.h"
#include "tarvok.h"

namespace {

using bench::Best_Of;
using bench::Clock;
using bench::Ffms_Index;
using bench::File_Size;
using bench::Proc_Field;
using bench::Quiet;
using bench::Run;
using bench::Seconds_Since;

constexpr double kMiB = 1024.0 * 1024.0;
// Runs of each side in the fresh-process comparison.
constexpr int kTurns = 5;

// The malloc and free callbacks with a count of the bytes held.
long long g_held = 0;
long long g_most_held = 0;

void *Counting_Malloc(size_t size) {
  auto *block = static_cast<unsigned char *>(std::malloc(size + 16));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  g_held += static_cast<long long>(size);
  g_most_held = std::max(g_most_held, g_held);
  return block + 16;
}

void Counting_Free(void *pointer) {
  if (pointer == nullptr) return;
  auto *block = static_cast<unsigned char *>(pointer) - 16;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  g_held -= static_cast<long long>(size);
  std::free(block);
}

// One full-scan open measured in a child process, so that no memory freed by
// an earlier open is reused. Returns false when the child failed.
// The child's figures, handed back through a pipe.
struct Memory_Figures {
  double grown = 0;          // VmRSS growth, bytes
  double after_picture = 0;  // VmRSS growth once the first picture is decoded, bytes
  double held = 0;           // bytes held through the malloc callback
  int32_t frames = 0;
  double samples = 0;
  int32_t samples_per_frame = 1;
};

bool Memory_Case(const std::string &path, uint32_t flags, int32_t threads, const char *label,
                 Memory_Figures *figures) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child > 0) {
    close(channel[1]);
    const bool got = read(channel[0], figures, sizeof *figures) == sizeof *figures;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  close(channel[0]);
  tarvokInfo info;
  tarvokInfoInitExtended(&info, sizeof info);  // for threads
  info.file_name = path.c_str();
  info.fast_open = 0;
  info.flags = TARVOK_FLAG_EXTENDED | flags | TARVOK_FLAG_TS;
  info.wrn_printf = Quiet;
  info.malloc = Counting_Malloc;
  info.free = Counting_Free;
  info.threads = threads;
  const long long before = Proc_Field("/proc/self/status", "VmRSS:");
  if (std::FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);  // restarts the peak (VmHWM) from the current size
    std::fclose(clear);
  }
  if (tarvokOpenMPEG(&info) != 0) {
    std::printf("  open failed: %s\n", tarvokGetLastErrString());
    std::fflush(stdout);
    _exit(1);
  }
  const long long after = Proc_Field("/proc/self/status", "VmRSS:");
  const long long peak = Proc_Field("/proc/self/status", "VmHWM:");
  const double kib = 1024.0;
  const double picture = 1.5 * info.horizontal_size * info.vertical_size;
  const double rgb_picture = 4.0 * info.horizontal_size * info.vertical_size;
  const double held_picture = (flags & TARVOK_FLAG_PICTURES) != 0 ? rgb_picture : picture;
  const double budget = 8 * kMiB + 2 * held_picture + 40.0 * info.total_frames;
  const double grown = static_cast<double>(after - before) * kib;
  std::printf(
      "%s: %d frames %dx%d, %u samples; VmRSS %.2f -> %.2f MiB: +%.2f MiB (peak during the "
      "open +%.2f MiB); budget 8 MiB + 2 x %.0f-byte picture + 40 x %d = %.2f MiB: %.2f of it "
      "(target <= 1)\n",
      label, info.total_frames, info.horizontal_size, info.vertical_size, info.total_samples,
      before / kib, after / kib, grown / kMiB, static_cast<double>(peak - before) * kib / kMiB,
      held_picture, info.total_frames, budget / kMiB, grown / budget);
  std::printf(
      "  held through the malloc callback: %.2f MiB after the open (most %.2f MiB): %.2f MiB "
      "beyond the 2 x 2 MiB read buffers%s\n",
      g_held / kMiB, g_most_held / kMiB,
      (static_cast<double>(g_held) - 4 * kMiB -
       ((flags & TARVOK_FLAG_PICTURES) != 0 ? 2 * rgb_picture : 0)) /
          kMiB,
      (flags & TARVOK_FLAG_PICTURES) != 0 ? " and the two pictures" : "");
  std::fflush(stdout);
  // The decoder's codec opens with the first picture: its buffers, one set
  // per slice thread, come then.
  double after_picture = 0;
  if ((flags & TARVOK_FLAG_PICTURES) != 0 && tarvokSeekFrame(&info, 0) == 0) {
    after_picture = static_cast<double>(Proc_Field("/proc/self/status", "VmRSS:") - before) * kib;
  }
  const Memory_Figures mine{grown,
                            after_picture,
                            static_cast<double>(g_held),
                            info.total_frames,
                            static_cast<double>(info.total_samples),
                            info.samples_per_frame > 0 ? info.samples_per_frame : 1};
  const bool sent = write(channel[1], &mine, sizeof mine) == sizeof mine;
  tarvokCloseMPEG(&info);
  _exit(sent ? 0 : 1);
}

// Reads through the splitter's callbacks, recorded one by one.
struct Read_Log {
  int fd = -1;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint64_t bytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> reads;  // offset, bytes
};

int32_t Log_Seek(void *context, uint32_t low, uint32_t high) {
  auto *log = static_cast<Read_Log *>(context);
  log->pos = static_cast<uint64_t>(high) << 32 | low;
  return log->pos <= log->size ? 0 : 1;
}

uint32_t Log_Read(void *context, void *destination, uint32_t size) {
  auto *log = static_cast<Read_Log *>(context);
  const ssize_t got = pread(log->fd, destination, size, static_cast<off_t>(log->pos));
  if (got <= 0) return 0;
  log->reads.emplace_back(log->pos, static_cast<uint64_t>(got));
  log->pos += static_cast<uint64_t>(got);
  log->bytes += static_cast<uint64_t>(got);
  return static_cast<uint32_t>(got);
}

// rchar read by one fast open (a new cache tag: never a reopen-cache hit).
bool Fast_Open_Rchar(const std::string &path, uint32_t flags, int32_t tag, long long *bytes,
                     double *seconds, int32_t *frames) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.fast_open = 1;
  info.flags = flags | TARVOK_FLAG_TS;
  info.cache_tag = tag;
  info.wrn_printf = Quiet;
  const long long before = Proc_Field("/proc/self/io", "rchar:");
  const Clock::time_point start = Clock::now();
  const bool ok = tarvokOpenMPEG(&info) == 0;
  *seconds = Seconds_Since(start);
  // The read of /proc/self/io itself is counted too: the figure is taken
  // twice in a row to subtract it.
  const long long after = Proc_Field("/proc/self/io", "rchar:");
  const long long again = Proc_Field("/proc/self/io", "rchar:");
  *bytes = (after - before) - (again - after);
  *frames = info.total_frames;
  if (!ok) std::printf("  fast open failed: %s\n", tarvokGetLastErrString());
  tarvokCloseMPEG(&info);
  return ok;
}

// The bytes of fast opens with and without decoders, against a target in
// MiB.
void Fast_Open_Reads(const std::string &path, double target) {
  const double size = static_cast<double>(File_Size(path));
  std::printf("%s: %.1f MiB\n", path.c_str(), size / kMiB);
  const uint32_t cases[] = {TARVOK_FLAG_PICTURES | TARVOK_FLAG_RGB | TARVOK_FLAG_AUDIO,
                            TARVOK_FLAG_AUDIO, 0};
  static int32_t tag = 5000;
  for (uint32_t flags : cases) {
    long long bytes = 0;
    double seconds = 0;
    int32_t frames = 0;
    if (!Fast_Open_Rchar(path, flags, ++tag, &bytes, &seconds, &frames)) continue;
    std::printf(
        "fast open (flags %u): read %.2f MiB (rchar) in %.1f ms, %d frames: target <= %.0f MiB "
        "%s\n",
        flags, bytes / kMiB, seconds * 1e3, frames, target,
        bytes <= target * kMiB ? "met" : "NOT met");
  }
}

void Fast_Open(const std::string &path) {
  Fast_Open_Reads(path, 10);

  Read_Log log;
  log.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (log.fd < 0) return;
  log.size = static_cast<uint64_t>(lseek(log.fd, 0, SEEK_END));
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.fast_open = 1;
  info.flags |= TARVOK_FLAG_TS;
  info.wrn_printf = Quiet;
  info.stream_size = log.size;
  info.stream_seek = Log_Seek;
  info.stream_read = Log_Read;
  if (mpegSplitOpenFile(&info, &log) != 0) {
    std::printf("  splitter open failed: %s\n", tarvokGetLastErrString());
    close(log.fd);
    return;
  }
  mpegSplitClose(&info);
  close(log.fd);
  // Consecutive reads joined into runs, each placed against the file.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const auto &[offset, bytes] : log.reads) {
    if (!runs.empty() && runs.back().first + runs.back().second == offset) {
      runs.back().second += bytes;
    } else {
      runs.emplace_back(offset, bytes);
    }
  }
  // Bytes of the file read at least once.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const auto &[offset, bytes] : runs) spans.emplace_back(offset, offset + bytes);
  std::sort(spans.begin(), spans.end());
  uint64_t distinct = 0, covered = 0;
  for (const auto &[from, to] : spans) {
    const uint64_t start = std::max(from, covered);
    if (to > start) distinct += to - start;
    covered = std::max(covered, to);
  }
  uint64_t head = 0, tail = 0, middle = 0;
  const uint64_t near = 16u << 20;
  for (const auto &[offset, bytes] : runs) {
    if (offset < near) {
      head += bytes;
    } else if (offset + near >= log.size) {
      tail += bytes;
    } else {
      middle += bytes;
    }
  }
  std::printf(
      "splitter fast open: read %.2f MiB in %zu calls, %zu runs: first 16 MiB %.2f MiB, last "
      "16 MiB %.2f MiB, elsewhere %.2f MiB; distinct bytes %.2f MiB (the rest are refills of "
      "the same 2 MiB read buffer windows)\n",
      log.bytes / kMiB, log.reads.size(), runs.size(), head / kMiB, tail / kMiB, middle / kMiB,
      distinct / kMiB);
  const size_t shown = std::min<size_t>(runs.size(), 24);
  for (size_t i = 0; i < shown; ++i) {
    std::printf("  run at %.2f MiB (%.4f of the file): %.2f MiB\n", runs[i].first / kMiB,
                static_cast<double>(runs[i].first) / static_cast<double>(log.size),
                runs[i].second / kMiB);
  }
  if (shown < runs.size()) std::printf("  ... %zu more runs\n", runs.size() - shown);
}

bool Full_Scan(const std::string &path, int32_t *frames) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.fast_open = 0;
  info.flags = TARVOK_FLAG_TS;
  info.wrn_printf = Quiet;
  const bool ok = tarvokOpenMPEG(&info) == 0;
  if (!ok) std::printf("  full-scan open failed: %s\n", tarvokGetLastErrString());
  *frames = info.total_frames;
  tarvokCloseMPEG(&info);
  return ok;
}

// CPU time (user + system) of the waited-for children so far, in seconds.
double Children_Cpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run of a fresh process: wall time of the whole process and its CPU time.
struct Process_Run {
  double wall = -1;
  double cpu = 0;
};

// Runs the lean host (open_scan_child) as the fresh process of section 4.
// *times receives the child's open times (ms), *read the bytes its opens read.
Process_Run Fresh_Scan(const std::string &path, int opens, std::vector<double> *times,
                       long long *read) {
  const std::string command =
      std::string("'") + TARVOK_SCAN_CHILD + "' '" + path + "' " + std::to_string(opens);
  std::fflush(stdout);
  Process_Run run;
  const double cpu = Children_Cpu();
  const Clock::time_point start = Clock::now();
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char line[1024] = {0};
  char second[128] = {0};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr &&
                   std::fgets(second, sizeof second, pipe) != nullptr;
  const int status = pclose(pipe);
  const double seconds = Seconds_Since(start);
  run.cpu = Children_Cpu() - cpu;
  if (!got || status != 0 || std::strncmp(line, "open", 4) != 0 ||
      std::sscanf(second, "read %lld", read) != 1) {
    return run;
  }
  times->clear();
  char *cursor = line + 4;
  char *end = nullptr;
  for (double value = std::strtod(cursor, &end); end != cursor; value = std::strtod(cursor, &end)) {
    times->push_back(value);
    cursor = end;
  }
  if (static_cast<int>(times->size()) == opens) run.wall = seconds;
  return run;
}

Process_Run Timed_Command(const std::string &command) {
  Process_Run run;
  const double cpu = Children_Cpu();
  const Clock::time_point start = Clock::now();
  const bool ok = std::system(command.c_str()) == 0;
  run.wall = ok ? Seconds_Since(start) : -1;
  run.cpu = Children_Cpu() - cpu;
  return run;
}

// best / median / worst of the walls (ms) and the median CPU time (ms).
std::string Spread(std::vector<Process_Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Process_Run &a, const Process_Run &b) { return a.wall < b.wall; });
  std::vector<double> cpu;
  for (const Process_Run &run : runs) cpu.push_back(run.cpu);
  std::sort(cpu.begin(), cpu.end());
  char text[160];
  std::snprintf(text, sizeof text, "best %.1f, median %.1f, worst %.1f ms; CPU median %.1f ms",
                runs.front().wall * 1e3, runs[runs.size() / 2].wall * 1e3, runs.back().wall * 1e3,
                cpu[cpu.size() / 2] * 1e3);
  return text;
}

bool Fresh_Process_Scans(const std::string &path, const std::string &dir) {
  const double megabytes = static_cast<double>(File_Size(path)) / 1e6;
  // A file just written is still being written back to the disk: that work
  // would land on whichever process runs meanwhile. It is done first, and the
  // page cache is warm for both.
  Run("sync");
  Run("cat " + path + " > /dev/null");
  const std::string index = dir + "/open_bench_av.ffindex";
  const std::string command = "ffmsindex -t -1 -f -p " + path + " " + index + " > /dev/null";
  std::printf("$ %s (%d runs, taking turns with tarvok's)\n", command.c_str(), kTurns);
  // The two take turns, so that what else the machine does falls on both.
  std::vector<Process_Run> ours, ffms;
  std::vector<double> times;
  double open_ms = 1e30;
  long long read = 0;
  double worst_turn = 1e30, best_turn = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    const Process_Run mine = Fresh_Scan(path, 1, &times, &read);
    const Process_Run theirs = Timed_Command(command);
    if (mine.wall < 0 || theirs.wall < 0) return false;
    open_ms = std::min(open_ms, times[0]);
    ours.push_back(mine);
    ffms.push_back(theirs);
    worst_turn = std::min(worst_turn, theirs.wall / mine.wall);
    best_turn = std::max(best_turn, theirs.wall / mine.wall);
  }
  std::remove(index.c_str());
  const auto best = [](const std::vector<Process_Run> &runs) {
    double b = 1e30;
    for (const Process_Run &run : runs) b = std::min(b, run.wall);
    return b;
  };
  const double mine = best(ours);
  const double theirs = best(ffms);
  std::printf(
      "full-scan open, flags 5 (pictures and audio, I420), fresh process (best of %d): tarvok "
      "%.1f ms for the process (%.0f MB/s; the open inside it %.1f ms, reading %.1f MB), "
      "ffmsindex -t -1 %.1f ms (%.0f MB/s): %.2fx (target >= 2.5x: %s)\n",
      kTurns, mine * 1e3, megabytes / mine, open_ms, static_cast<double>(read) / 1e6, theirs * 1e3,
      megabytes / theirs, theirs / mine, theirs / mine >= 2.5 ? "met" : "NOT met");
  std::printf("  tarvok: %s\n  ffmsindex: %s\n  ratio turn by turn: %.2fx to %.2fx\n",
              Spread(ours).c_str(), Spread(ffms).c_str(), worst_turn, best_turn);
  // Three opens in one fresh process, three times; each place's best.
  std::vector<double> best_place(3, 1e30);
  for (int run = 0; run < 3; ++run) {
    if (Fresh_Scan(path, 3, &times, &read).wall < 0) return false;
    for (size_t i = 0; i < 3; ++i) best_place[i] = std::min(best_place[i], times[i]);
  }
  std::printf(
      "  three full-scan opens in one fresh process (best of 3 per place): %.1f, %.1f, %.1f ms: "
      "first / third %.3f (target <= 1.15: %s)\n",
      best_place[0], best_place[1], best_place[2], best_place[0] / best_place[2],
      best_place[0] / best_place[2] <= 1.15 ? "met" : "NOT met");
  return true;
}

bool Scan_Against_Ffmsindex(const std::string &path, const std::string &dir) {
  const double megabytes = static_cast<double>(File_Size(path)) / 1e6;
  Run("cat " + path + " > /dev/null");
  int32_t frames = 0;
  const double scan = Best_Of(3, [&] { return Full_Scan(path, &frames); });
  const std::string index = dir + "/open_bench.ffindex";
  const std::string command = "ffmsindex -f -p " + path + " " + index + " > /dev/null";
  std::printf("$ %s (3 runs)\n", command.c_str());
  const double ffms = Best_Of(3, [&] { return std::system(command.c_str()) == 0; });
  std::remove(index.c_str());
  if (scan < 0 || ffms < 0) return false;
  std::printf(
      "full-scan open (flags 0): tarvok %.1f ms (%.0f MB/s, %d frames), ffmsindex (video) %.1f "
      "ms (%.0f MB/s): throughput ratio %.2fx (target >= 1.5x)\n",
      scan * 1e3, megabytes / scan, frames, ffms * 1e3, megabytes / ffms, ffms / scan);
  const double in_process = Best_Of(3, [&] { return Ffms_Index(path, false); });
  if (in_process > 0) {
    std::printf("  ffms2 indexer in this process, video: %.1f ms (%.0f MB/s): ratio %.2fx\n",
                in_process * 1e3, megabytes / in_process, in_process / scan);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  FFMS_Init(0, 0);
  const std::string dir = "/tmp/tarvok_open_bench_" + std::to_string(getpid());
  std::string program = argc > 1 ? argv[1] : "";
  std::string large = argc > 2 ? argv[2] : "";
  const std::string ff = "ffmpeg -v error -y -nostdin ";
  bool ok = Run("mkdir -p " + dir);
  if (ok && program.empty()) {
    program = dir + "/program.mpg";
    ok = Run(ff +
             "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:"
             "sample_rate=48000 -t 170 -target pal-dvd -b:v 8000k -c:a mp2 -ac 2 -b:a 224k " +
             program);
  }
  if (ok && large.empty()) {
    large = dir + "/large.mpg";
    ok = Run(ff + "-stream_loop 8 -i " + program + " -c copy -f dvd -fs 1073741824 " + large);
  }
  if (ok) {
    // Memory first, each case in its own child.
    std::printf("%s: %.1f MB\n", program.c_str(), static_cast<double>(File_Size(program)) / 1e6);
    Memory_Figures small, pictures, one_thread, big;
    const uint32_t all = TARVOK_FLAG_PICTURES | TARVOK_FLAG_RGB | TARVOK_FLAG_AUDIO;
    ok = Memory_Case(program, 0, 0, "full-scan open, flags 0 (no decoders, no pictures)", &small) &&
         Memory_Case(program, all, 0,
                     "full-scan open, flags 7 (decoders, two RGB32 pictures), default threads",
                     &pictures) &&
         Memory_Case(program, all, 1, "the same on one decoding thread", &one_thread);
    if (ok) {
      std::printf(
          "  after the first picture (the codec opens then): VmRSS +%.2f MiB on the default "
          "threads (%d cores), +%.2f MiB on one: libavcodec's per-thread buffers %.2f MiB\n",
          pictures.after_picture / kMiB, av_cpu_count(), one_thread.after_picture / kMiB,
          (pictures.after_picture - one_thread.after_picture) / kMiB);
    }
    // The same on the 1 GiB stream: what each further frame costs.
    std::printf("%s:\n", large.c_str());
    if (ok && Memory_Case(large, 0, 0, "full-scan open, flags 0", &big) &&
        big.frames > small.frames) {
      const double frames = big.frames - small.frames;
      std::printf(
          "  per further frame (%d against %d frames): VmRSS %.1f bytes, malloc callback %.1f "
          "bytes: both fit the index blocks allocated up front (%d video, %d audio entries)\n",
          big.frames, small.frames, (big.grown - small.grown) / frames,
          (big.held - small.held) / frames, kVideoBlockEntries, kAudioBlockEntries);
      // Once those blocks are full, each frame costs its own entry and the
      // entries of the audio frames that play with it.
      const double audio_per_frame =
          static_cast<double>(big.samples) / big.samples_per_frame / big.frames;
      std::printf(
          "  beyond them: %zu bytes per video entry + %.3f audio frames per video frame x %zu "
          "bytes = %.1f bytes per frame (budget 40; video alone %zu)\n",
          sizeof(video_index_entry), audio_per_frame, sizeof(audio_index_entry),
          sizeof(video_index_entry) + audio_per_frame * sizeof(audio_index_entry),
          sizeof(video_index_entry));
    }
    Fast_Open(large);
    // The same stream as a transport stream.
    const std::string large_ts = dir + "/large.ts";
    if (Run(ff + "-i " + large + " -c copy -f mpegts -fs 1073741824 " + large_ts)) {
      Fast_Open_Reads(large_ts, 12);
      std::remove(large_ts.c_str());
    }
    ok = Scan_Against_Ffmsindex(program, dir) && ok;
    ok = Fresh_Process_Scans(program, dir) && ok;
    // The same on a broadcast-style transport stream: 1920x1080 interlaced
    // MPEG-2 at 20 Mbit/s with MPEG audio, ~460 MB, so that the process
    // start-up, the same for both, no longer hides the scan.
    const std::string clip = dir + "/clip_1080i.ts";
    const bool given = argc > 3;
    const std::string transport = given ? argv[3] : dir + "/1080i.ts";
    if (ok && given) {
      Fast_Open_Reads(transport, 12);
      ok = Fresh_Process_Scans(transport, dir);
    } else if (ok &&
               Run(ff +
                   "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:"
                   "sample_rate=48000 -t 20 -c:v mpeg2video -flags +ilme+ildct -top 1 -b:v 20M "
                   "-minrate 18M -maxrate 25M -bufsize 9M -qmin 1 -g 12 -bf 2 -c:a mp2 -ac 2 "
                   "-b:a 256k -f mpegts " +
                   clip) &&
               Run(ff + "-stream_loop 7 -i " + clip + " -c copy -f mpegts " + transport)) {
      std::remove(clip.c_str());
      std::printf("%s: %.1f MB\n", transport.c_str(),
                  static_cast<double>(File_Size(transport)) / 1e6);
      Fast_Open_Reads(transport, 12);
      ok = Fresh_Process_Scans(transport, dir) && ok;
      std::remove(transport.c_str());
    } else {
      ok = false;
    }
  }
  if (!ok) std::printf("open_bench failed\n");
  Run("rm -rf " + dir);
  return ok ? 0 : 1;
}
