// Bytes that mpegSplitSeekTime reads from a 1 GiB program stream opened with
// the fast index, over 100 random times (the read callback counts them), and
// the time per seek. The stream is a fixture looped by ffmpeg into /tmp and
// deleted afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tarvok.h"

namespace {

// The state behind the two callbacks, handed to them as context. The position is kept here rather
// than in the descriptor, and bytes counts what Read delivered until main sets it back to zero.
struct Source {
  int fd = -1;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint64_t bytes = 0;
};

int32_t Seek(void *context, uint32_t low, uint32_t high) {
  auto *s = static_cast<Source *>(context);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0 give 4 GiB.
  s->pos = static_cast<uint64_t>(high) << 32 | low;
  // The end of the stream itself is a valid position; only a target beyond it is refused.
  return s->pos <= s->size ? 0 : 1;
}

uint32_t Read(void *context, void *destination, uint32_t size) {
  auto *s = static_cast<Source *>(context);
  // pread leaves the descriptor's own offset alone, so the lseek to the end in main needs no
  // rewind. End of file and a read error both come back as 0 bytes, and a short read is passed on
  // and counted as it is.
  const ssize_t got = pread(s->fd, destination, size, static_cast<off_t>(s->pos));
  if (got <= 0) return 0;
  s->pos += static_cast<uint64_t>(got);
  s->bytes += static_cast<uint64_t>(got);
  return static_cast<uint32_t>(got);
}

}  // namespace

int main() {
  const std::string input = std::string(TARVOK_FIXTURE_DIR) + "/dvd_mp2.mpg";
  const std::string path = "/tmp/split_bench_" + std::to_string(getpid()) + ".mpg";
  const std::string command =
      "ffmpeg -v error -y -stream_loop 230 -i " + input + " -c copy -f dvd -fs 1073741824 " + path;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make %s\n", path.c_str());
    return 1;
  }
  Source source;
  source.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  source.size = static_cast<uint64_t>(lseek(source.fd, 0, SEEK_END));

  tarvokInfo info;
  tarvokInfoInit(&info);
  info.fast_open = 1;
  info.stream_size = source.size;
  info.stream_seek = Seek;
  info.stream_read = Read;
  const auto open_start = std::chrono::steady_clock::now();
  if (mpegSplitOpenFile(&info, &source) != 0) {
    std::fprintf(stderr, "open failed: %s\n", tarvokGetLastErrString());
    close(source.fd);
    unlink(path.c_str());
    return 1;
  }
  const double open_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open_start)
          .count();
  // Saved now because the seek loop resets the counter.
  const uint64_t open_bytes = source.bytes;
  // Length in ticks of the 27 MHz MPEG system clock: 15000 frames at 25 per second are 600 s, or
  // 16200000000 ticks, too many for 32 bits.
  const double duration = info.total_frames / info.frame_rate * 27e6;

  const unsigned seed = std::random_device{}();
  std::mt19937_64 random(seed);
  uint64_t total = 0;
  uint64_t most = 0;
  int failures = 0;
  const auto seek_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    // The factor 0.999 keeps the targets short of the very end of the stream.
    const auto time =
        static_cast<int64_t>(std::uniform_real_distribution<double>(0, duration * 0.999)(random));
    source.bytes = 0;
    int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
    if (mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time, &start_pos, nullptr,
                          0) != 0) {
      ++failures;
    }
    // A failed seek's bytes and time stay in the totals, and the means below divide by all 100
    // attempts.
    total += source.bytes;
    if (source.bytes > most) most = source.bytes;
  }
  const double seek_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - seek_start)
          .count();
  const double mib = 1024.0 * 1024.0;
  std::printf("seed %u\n", seed);
  std::printf("stream %.1f MiB, %d frames; open read %.2f MiB in %.1f ms\n", source.size / mib,
              info.total_frames, open_bytes / mib, open_ms);
  std::printf("100 seeks: mean %.2f MiB read, most %.2f MiB, %.2f ms per seek, %d failed\n",
              total / 100.0 / mib, most / mib, seek_ms / 100.0, failures);
  std::printf("mean read / 4 MiB budget: %.3f; mean read / stream size: %.5f\n",
              total / 100.0 / (4 * mib), total / 100.0 / static_cast<double>(source.size));
  // The callbacks read through source.fd, so the splitter is closed while the descriptor is still
  // open.
  mpegSplitClose(&info);
  close(source.fd);
  unlink(path.c_str());
  return 0;
}
