#include "ac3_frames.h"

#include <cstring>

namespace qorvatek {

namespace {

constexpr int kFrameCodes = 38;
// 16-bit words per frame by fscod and frmsizecod.
constexpr uint16_t kFrameWords[3][kFrameCodes] = {
    {64,  64,  80,  80,  96,  96,  112,  112,  128,  128,  160,  160, 192,
     192, 224, 224, 256, 256, 320, 320,  384,  384,  448,  448,  512, 512,
     640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121,  122,  139,  140,  174,  175, 208,
     209, 243, 244, 278, 279, 348, 349,  417,  418,  487,  488,  557, 558,
     696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120,  120,  144,  144,  168,  168,  192,  192,  240,  240, 288,
     288, 336, 336,  384,  384,  480,  480,  576,  576,  672,  672,  768, 768,
     960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};
// Bit stream ids above this one are not AC-3 (E-AC-3 uses 11 to 16).
constexpr int kMaxBsid = 10;

}  // namespace

size_t AC3_Frame_Bytes(const uint8_t *p) {
  if (p[0] != 0x0B || p[1] != 0x77) return 0;
  const int fscod = p[4] >> 6;
  const int frmsizecod = p[4] & 0x3F;
  const int bsid = p[5] >> 3;
  if (fscod == 3 || frmsizecod >= kFrameCodes || bsid > kMaxBsid) return 0;
  return static_cast<size_t>(kFrameWords[fscod][frmsizecod]) * 2;
}

size_t Take_AC3_Frame(ac3_assembler *a, const uint8_t *p, size_t n, bool *done) {
  *done = false;
  size_t i = 0;
  byte_buffer *f = &a->frame;
  while (a->need == 0) {
    if (f->size == 0) {
      // Skip to the next byte that can begin a sync word.
      const void *sync = i < n ? std::memchr(p + i, 0x0B, n - i) : nullptr;
      if (sync == nullptr) return n;
      i = static_cast<size_t>(static_cast<const uint8_t *>(sync) - p);
    }
    while (f->size < kAc3HeaderBytes && i < n) {
      if (!Append(f, p + i, 1)) return n;  // out of memory: the bytes are dropped
      ++i;
    }
    if (f->size < kAc3HeaderBytes) return i;
    const size_t bytes = AC3_Frame_Bytes(f->data);
    if (bytes != 0) {
      a->need = bytes;
      break;
    }
    // No frame begins here: search on from the byte after the first.
    const uint8_t *next = static_cast<const uint8_t *>(std::memchr(f->data + 1, 0x0B, f->size - 1));
    const size_t keep = next != nullptr ? f->size - static_cast<size_t>(next - f->data) : 0;
    std::memmove(f->data, f->data + f->size - keep, keep);
    f->size = keep;
  }
  const size_t wanted = a->need - f->size;
  const size_t k = wanted < n - i ? wanted : n - i;
  if (!Append(f, p + i, k)) return n;
  i += k;
  if (f->size == a->need) *done = true;
  return i;
}

void Next_AC3_Frame(ac3_assembler *a) {
  a->frame.size = 0;
  a->need = 0;
}

}  // namespace qorvatek
