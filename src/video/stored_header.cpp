// Parses a sequence header, and a sequence extension right after it, from
// bytes kept outside the stream (the priming bytes of an index file). The
// bytes come from a file the library did not write in this run, so every
// read is bounds-checked and a header cut short is refused as a whole.
#include <cstddef>
#include <cstdint>

#include "api/api.h"
#include "video/header_fields.h"
#include "video/video.h"

namespace {

// Bit source over a byte array: bits past the end read as 0 and mark the
// source as overrun; nothing beyond `size` is ever touched.
struct Memory_Bits {
  const uint8_t *bytes;
  size_t size;
  size_t bit;
  bool overrun;

  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; i++, bit++) {
      const size_t byte = bit >> 3;
      value <<= 1;
      if (byte < size) {
        value |= (bytes[byte] >> (7 - (bit & 7))) & 1u;
      } else {
        overrun = true;
      }
    }
    return value;
  }
};

bool Has_Start_Code(const uint8_t *bytes, size_t size, size_t at, uint8_t code) {
  return at + 4 <= size && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
         bytes[at + 3] == code;
}

}  // namespace

int Parse_Stored_Sequence_Header(tarvokInfo *info, const uint8_t *bytes, int32_t size) {
  if (info == nullptr || bytes == nullptr || size < 4) return 1;
  const size_t count = static_cast<size_t>(size);
  if (!Has_Start_Code(bytes, count, 0, 0xB3)) return 1;

  // Parse into a copy so that a header cut short leaves the record as it was.
  tarvokInfo parsed;
  Read_Record(&parsed, info);
  Memory_Bits bits{bytes, count, 32, false};
  video_header::Fill_Sequence_Header(&parsed, bits);
  if (bits.overrun) return 1;

  // The sequence header always ends on a byte boundary (64 bits after the
  // start code, plus 512 per matrix).
  const size_t next = bits.bit >> 3;
  if (Has_Start_Code(bytes, count, next, 0xB5) && next + 4 < count && (bytes[next + 4] >> 4) == 1) {
    bits.bit = (next + 4) * 8 + 4;
    video_header::Fill_Sequence_Extension(&parsed, bits);
    if (bits.overrun) return 1;
  }
  Write_Record(info, &parsed);
  return 0;
}
