// A progress bar on stderr while a full scan runs, fed by the library's
// progress lines ("%8d frames found").
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace {

int32_t expected_frames;
bool shown;
std::chrono::steady_clock::time_point started;

int Progress_Printf(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (std::strstr(text, "frames found") == nullptr) return 0;
  const long found = std::strtol(text, nullptr, 10);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate = elapsed > 0 ? found / elapsed : 0;
  const int32_t total = expected_frames > found ? expected_frames : static_cast<int32_t>(found);
  const int width = 30;
  const int filled = total > 0 ? static_cast<int>(width * static_cast<double>(found) / total) : 0;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = 0;
  const double left = rate > 0 ? (total - found) / rate : 0;
  std::fprintf(stderr, "\r[%s] %ld/%d frames  %.0f fps  %.0f s left ", bar, found, total, rate,
               left);
  shown = true;
  return 0;
}

}  // namespace

void Progress_Attach(tarvokInfo *info, int32_t expected) {
  expected_frames = expected;
  shown = false;
  started = std::chrono::steady_clock::now();
  info->quiet = 0;
  info->inf_printf = Progress_Printf;
}

void Progress_Done() {
  if (shown) std::fprintf(stderr, "\n");
}
