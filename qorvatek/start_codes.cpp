#include "start_codes.h"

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
  // Look for 00 00 01 at k..k+2 with the code byte at k+3. A byte above 1 at
  // k+2 rules out prefixes starting at k, k+1 and k+2.
  size_t k = 0;
  while (k + 3 < n) {
    const uint8_t c = p[k + 2];
    if (c > 1) {
      k += 3;
    } else if (c == 0) {
      k += 1;
    } else if (p[k] == 0 && p[k + 1] == 0) {
      *window = (static_cast<uint32_t>(p[k]) << 24) | (static_cast<uint32_t>(p[k + 1]) << 16) |
                (static_cast<uint32_t>(p[k + 2]) << 8) | p[k + 3];
      return k + 3;
    } else {
      k += 3;
    }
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
