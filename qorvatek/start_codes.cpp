#include "start_codes.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qorvatek {

namespace {

#if defined(__x86_64__)
// The first h in [from, stop) that ends a 00 00 01 prefix, 32 positions at a
// time; stops (with *hit false) where fewer than 32 positions are left.
__attribute__((target("avx2"))) const uint8_t *Prefix_End_Avx2(const uint8_t *h,
                                                               const uint8_t *stop, bool *hit) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  for (; stop - h >= 32; h += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h - 2));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h - 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h));
    const __m256i hits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(first, zero), _mm256_cmpeq_epi8(second, zero)),
        _mm256_cmpeq_epi8(third, one));
    const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (bits != 0) {
      *hit = true;
      return h + __builtin_ctz(bits);
    }
  }
  *hit = false;
  return h;
}

bool Has_Avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// The first m in [from, stop) with p[m - 2] == 0, p[m - 1] == 0, p[m] == 1,
// or stop; p[from - 2] must be readable. A 01 byte comes every 256 bytes or
// so in coded data, a prefix once per slice: with AVX2 the three bytes are
// compared 32 positions at a time, else memchr finds each 01.
size_t Prefix_End(const uint8_t *p, size_t from, size_t stop) {
#if defined(__x86_64__)
  if (Has_Avx2()) {
    bool hit = false;
    const uint8_t *h = Prefix_End_Avx2(p + from, p + stop, &hit);
    if (hit) return static_cast<size_t>(h - p);
    from = static_cast<size_t>(h - p);
  }
#endif
  while (from < stop) {
    const auto *one = static_cast<const uint8_t *>(std::memchr(p + from, 1, stop - from));
    if (one == nullptr) return stop;
    const auto m = static_cast<size_t>(one - p);
    if (p[m - 1] == 0 && p[m - 2] == 0) return m;
    from = m + 1;
  }
  return stop;
}

}  // namespace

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
  // (positions 2 .. n-2).
  const size_t m = Prefix_End(p, 2, n - 1);
  if (m < n - 1) {
    *window = (static_cast<uint32_t>(p[m - 2]) << 24) | (static_cast<uint32_t>(p[m - 1]) << 16) |
              (static_cast<uint32_t>(p[m]) << 8) | p[m + 1];
    return m + 1;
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
