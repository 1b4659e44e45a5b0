// The splitter over the input bytes as a caller stream: open (fast and
// full), time seeks on both paths, byte seeks, close.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "tarvok.h"

namespace {

// Cursor over the input, which it borrows; Stream_Seek keeps pos at or below size, and Stream_Read
// moves it on by the bytes copied.
struct Memory_Stream {
  const uint8_t *data;
  uint64_t size;
  uint64_t pos;
};

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  auto *stream = static_cast<Memory_Stream *>(context);
  const uint64_t position = static_cast<uint64_t>(high) << 32 | low;
  // Seeking exactly to the end is accepted, and the next read then returns 0; a refused seek
  // leaves pos where it was.
  if (position > stream->size) return 1;
  stream->pos = position;
  return 0;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  auto *stream = static_cast<Memory_Stream *>(context);
  if (stream->pos >= stream->size) return 0;
  uint64_t n = stream->size - stream->pos;
  // Capping n at the 32-bit request also makes the cast in the return lossless.
  if (n > size) n = size;
  std::memcpy(destination, stream->data + stream->pos, n);
  stream->pos += n;
  return static_cast<uint32_t>(n);
}

void Drive(const uint8_t *data, size_t size, int fast_open) {
  Memory_Stream stream{data, size, 0};
  tarvokInfo info;
  fuzz_support::Init_Silent(&info);
  info.fast_open = fast_open;
  info.flags |= TARVOK_FLAG_TS;
  info.stream_size = size;
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  if (mpegSplitOpenFile(&info, &stream) != 0) {
    mpegSplitClose(&info);
    return;
  }
  const int64_t second = 27000000;
  // Includes a time before zero and one far beyond the input; second / 25 is 1080000 units.
  const int64_t times[] = {0, 1, second / 25, second, 10 * second, -second, INT64_MAX / 4};
  for (int prefer_audio = 0; prefer_audio < 2; ++prefer_audio) {
    for (const int64_t time : times) {
      int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
      mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time, &start_pos, &stream,
                        prefer_audio);
    }
    // The last entry splits into high word 1 and low word 7, so losing the high word would turn it
    // into offset 7.
    const uint64_t positions[] = {0,    size / 3,    size / 2,          size - 1,
                                  size, size + 4096, 0x100000000ull + 7};
    for (const uint64_t position : positions) {
      int64_t found_time = 0;
      mpegSplitSeekByte(&info, static_cast<uint32_t>(position),
                        static_cast<uint32_t>(position >> 32), &found_time, &stream, prefer_audio);
    }
  }
  mpegSplitClose(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Drive computes size - 1, which would wrap around for an empty input.
  if (size == 0) return 0;
  Drive(data, size, 1);
  Drive(data, size, 0);
  return 0;
}
