/*
 * Copies a rectangle of bytes between two planes whose rows may lie at different distances. Planes
 * without row padding go in a single memcpy; others go row by row, through AVX2 moves where the
 * processor has them and memcpy otherwise. Source and destination must not overlap.
 */
#include "plane_copy.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qorvatek {

namespace {

void Copy_Rows_Memcpy(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                      size_t width, int height) {
  // The strides are ptrdiff_t, so the row offset is computed at pointer width and a negative
  // stride steps backwards through memory.
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, width);
}

#if defined(__x86_64__)
// Picture rows are a few hundred to a few thousand bytes: a memcpy call per
// row spends a good part of its time choosing how to copy, and a plain loop
// of 32-byte moves copies a 720x576 picture about a quarter faster.
__attribute__((target("avx2"))) void Copy_Rows_Avx2(uint8_t *dst, ptrdiff_t dst_stride,
                                                    const uint8_t *src, ptrdiff_t src_stride,
                                                    size_t width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t *d = dst + y * dst_stride;
    const uint8_t *s = src + y * src_stride;
    size_t i = 0;
    // Unaligned loads and stores let rows start at any address. A width of 720 takes five rounds
    // here (640 bytes), two 32-byte moves (to 704) and a 16-byte memcpy, so nothing past width is
    // touched.
    for (; i + 128 <= width; i += 128) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 32));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 64));
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 96));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + 32), b);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + 64), c);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + 96), e);
    }
    for (; i + 32 <= width; i += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)));
    }
    if (i < width) std::memcpy(d + i, s + i, width - i);
  }
}

bool Has_Avx2() {
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

}  // namespace

void Copy_Plane(uint8_t *dst, int32_t dst_stride, const uint8_t *src, int src_stride, int width,
                int height) {
  // Must precede the cast: a negative width would become a huge size_t.
  if (width <= 0 || height <= 0) return;
  const auto count = static_cast<size_t>(width);
  // Equal strides alone are not enough: with padding, width * height bytes would not cover the
  // rows.
  if (dst_stride == src_stride && dst_stride == width) {
    std::memcpy(dst, src, count * static_cast<size_t>(height));
    return;
  }
#if defined(__x86_64__)
  if (Has_Avx2()) {
    Copy_Rows_Avx2(dst, dst_stride, src, src_stride, count, height);
    return;
  }
#endif
  Copy_Rows_Memcpy(dst, dst_stride, src, src_stride, count, height);
}

}  // namespace qorvatek
