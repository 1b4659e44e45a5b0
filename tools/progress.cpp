// A progress bar on stderr: while a full scan runs, fed by the library's
// progress lines ("%8d frames found", every 100 frames of the video scan),
// and for work the CLI counts itself (Progress_Begin, Progress_Update).
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace {

int64_t expected_units;
const char *unit_name = "frames";
bool shown;
std::chrono::steady_clock::time_point started;
std::chrono::steady_clock::time_point drawn;

void Draw(int64_t done) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  // An estimate can be short of the truth; the bar then stays full.
  const int64_t total = expected_units > done ? expected_units : done;
  constexpr int kWidth = 30;
  const int filled =
      total > 0 ? static_cast<int>(kWidth * static_cast<double>(done) / static_cast<double>(total))
                : 0;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  std::fprintf(stderr, "\r[%s] %lld/%lld %s  %.0f %s/s  %.0f s left \033[K", bar,
               static_cast<long long>(done), static_cast<long long>(total), unit_name, rate,
               unit_name, left);
  shown = true;
}

int Progress_Printf(const char *format, ...) {
  char text[256];
  va_list list;
  va_start(list, format);
  // The analyzer loses track of the va_start above (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = std::vsnprintf(text, sizeof text, format, list);
  va_end(list);
  if (length < 0) return 0;
  if (std::strstr(text, "frames found") == nullptr) return 0;
  Draw(std::strtol(text, nullptr, 10));
  return 0;
}

}  // namespace

bool Progress_Wanted(const Args &args) { return !args.Has("quiet") && isatty(2) != 0; }

int32_t Estimate_Frames(const char *file_name, uint32_t join, const char *const *more,
                        int32_t more_count) {
  tarvokInfo probe;
  tarvokInfoInitExtended(&probe, sizeof probe);
  probe.file_name = file_name;
  // No decoders: the count is all that is wanted, over the same files.
  probe.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_TS | (join & TARVOK_FLAG_JOIN);
  probe.append_files = more;
  probe.append_count = more_count;
  const int32_t frames = tarvokOpenMPEG(&probe) == 0 ? probe.total_frames : 0;
  tarvokCloseMPEG(&probe);
  return frames;
}

void Progress_Attach(tarvokInfo *info, int32_t expected) {
  Progress_Begin("frames", expected);
  info->quiet = 0;
  info->inf_printf = Progress_Printf;
}

void Progress_Begin(const char *unit, int64_t total) {
  expected_units = total;
  unit_name = unit;
  shown = false;
  started = std::chrono::steady_clock::now();
  drawn = started;
}

void Progress_Update(int64_t done) {
  // A few redraws a second are enough for the eye and cost nothing.
  const auto now = std::chrono::steady_clock::now();
  if (done < expected_units && now - drawn < std::chrono::milliseconds(100)) return;
  drawn = now;
  Draw(done);
}

void Progress_Done() {
  if (shown) std::fputc('\n', stderr);
  shown = false;
}
