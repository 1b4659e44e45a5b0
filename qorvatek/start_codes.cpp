#include "start_codes.h"

#include <cstring>

namespace qorvatek {

size_t Find_Start_Code(const uint8_t *p, size_t n, uint32_t *window) {
  uint32_t w = *window;
  // The first three bytes may complete a prefix begun before p.
  size_t j = 0;
  for (; j < n && j < 3; ++j) {
    const bool hit = (w & 0xFFFFFFu) == 0x000001u;
    w = (w << 8) | p[j];
    if (hit) {
      *window = w;
      return j;
    }
  }
  if (n <= 3) {
    *window = w;
    return n;
  }
  // Look for the 01 of a 00 00 01 prefix with its code byte still in p
  // (positions 2 .. n-2); memchr passes over the bytes in between far faster
  // than a byte loop, and 01 bytes are rare in coded data.
  size_t from = 2;
  while (from + 1 < n) {
    const auto *one = static_cast<const uint8_t *>(std::memchr(p + from, 1, n - 1 - from));
    if (one == nullptr) break;
    const auto m = static_cast<size_t>(one - p);
    if (p[m - 1] == 0 && p[m - 2] == 0) {
      *window = (static_cast<uint32_t>(p[m - 2]) << 24) | (static_cast<uint32_t>(p[m - 1]) << 16) |
                (static_cast<uint32_t>(p[m]) << 8) | p[m + 1];
      return m + 1;
    }
    from = m + 1;
  }
  *window = (static_cast<uint32_t>(p[n - 4]) << 24) | (static_cast<uint32_t>(p[n - 3]) << 16) |
            (static_cast<uint32_t>(p[n - 2]) << 8) | p[n - 1];
  return n;
}

size_t Complete_Sequence_Length(const uint8_t *h, size_t n) {
  if (n < 12 || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xB3) return 0;
  // Bit 1 of byte 11 loads an intra matrix; the non-intra flag follows it,
  // so it sits in bit 0 of byte 11 or, after the 64 matrix bytes, of byte 75.
  size_t length = 12;
  bool non_intra = (h[11] & 1) != 0;
  if ((h[11] & 2) != 0) {
    if (n < 76) return 0;
    non_intra = (h[75] & 1) != 0;
    length += 64;
  }
  if (non_intra) length += 64;
  if (length > n) return 0;
  // Extensions whose size is known from their first bytes.
  while (length + 5 <= n && h[length] == 0 && h[length + 1] == 0 && h[length + 2] == 1 &&
         h[length + 3] == 0xB5) {
    const uint8_t id = h[length + 4] >> 4;
    size_t size = 0;
    if (id == 1) {
      size = 10;
    } else if (id == 2) {
      size = (h[length + 4] & 1) != 0 ? 12 : 9;
    } else {
      break;
    }
    if (length + size > n) break;
    length += size;
  }
  return length;
}

}  // namespace qorvatek
