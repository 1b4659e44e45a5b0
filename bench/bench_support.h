// Small pieces the benchmarks share: timing, running a peer's command,
// file sizes, /proc/self fields and a silent message sink.
#ifndef TARVOK_BENCH_SUPPORT_H
#define TARVOK_BENCH_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds_Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of `runs` timings of `work`; -1 when a run fails.
inline double Best_Of(int runs, const std::function<bool()> &work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    if (!work()) return -1;
    best = std::min(best, Seconds_Since(start));
  }
  return best;
}

// Runs a shell command, printing it first; true when it succeeded.
inline bool Run(const std::string &command) {
  std::printf("$ %s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

inline long File_Size(const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

// A field of a /proc/self file ("VmRSS:", "rchar:"), in its own unit; -1 when
// the file or the field is not there.
inline long long Proc_Field(const char *file, const char *name) {
  std::FILE *f = std::fopen(file, "r");
  if (f == nullptr) return -1;
  char line[256];
  long long value = -1;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, name, length) == 0) {
      value = std::atoll(line + length);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Bytes this process has read so far (rchar).
inline long long Read_Bytes() { return Proc_Field("/proc/self/io", "rchar:"); }

inline int Quiet(const char * /*format*/, ...) { return 0; }

}  // namespace bench

#endif
