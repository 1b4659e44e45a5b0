#include "audio_frames.h"

#include <cstring>

namespace qorvatek {

namespace {

// Bit rates in kbit/s by [lower sampling frequencies][layer - 1][index].
constexpr int kBitRates[2][2][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

uint32_t Word_At(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A header that may begin this stream's next frame.
bool Fits_Stream(const audio_assembler *a, uint32_t word, audio_header *h) {
  if (!Parse_Audio_Header(word, h)) return false;
  return a->stream == 0 || (word & kSameHeaderMask) == a->stream;
}

}  // namespace

bool Parse_Audio_Header(uint32_t word, audio_header *h) {
  if ((word & 0xFFE00000u) != 0xFFE00000u) return false;
  const int version = (word >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer_bits = (word >> 17) & 3;
  const int rate_index = (word >> 12) & 15;
  const int frequency = (word >> 10) & 3;
  if (version == 1 || frequency == 3 || rate_index == 0 || rate_index == 15) return false;
  if (layer_bits != 3 && layer_bits != 2) return false;  // layer I or II only
  const int layer = 4 - layer_bits;
  const bool lower = version != 3;
  const int sample_rate = kSampleRates[frequency] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int bit_rate = kBitRates[lower ? 1 : 0][layer - 1][rate_index] * 1000;
  const int padding = (word >> 9) & 1;
  h->layer = layer;
  h->sample_rate = sample_rate;
  h->channels = ((word >> 6) & 3) == 3 ? 1 : 2;
  h->frame_bytes = layer == 1 ? (12 * bit_rate / sample_rate + padding) * 4
                              : 144 * bit_rate / sample_rate + padding;
  return true;
}

size_t Take_Frame(audio_assembler *a, const uint8_t *p, size_t n, bool *done) {
  *done = false;
  size_t i = 0;
  byte_buffer *f = &a->frame;
  while (a->need == 0) {
    if (f->size == 0) {
      // Skip to the next byte that can begin a header.
      const void *sync = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
      if (sync == nullptr) return n;
      i = static_cast<size_t>(static_cast<const uint8_t *>(sync) - p);
    }
    while (f->size < 4 && i < n) Append(f, p + i++, 1);
    if (f->size < 4) return i;
    audio_header h;
    if (Fits_Stream(a, Word_At(f->data), &h)) {
      a->need = static_cast<size_t>(h.frame_bytes);
      if (a->stream == 0) a->stream = Word_At(f->data) & kSameHeaderMask;
      break;
    }
    std::memmove(f->data, f->data + 1, 3);
    f->size = 3;
  }
  if (a->fresh) {
    // Right after a reset the caller may give a header on its own before the
    // header of the frame it starts at: decoding then starts at the second.
    while (f->size < 8 && f->size < a->need && i < n) Append(f, p + i++, 1);
    if (f->size < 8 && f->size < a->need) return i;
    a->fresh = false;
    audio_header h;
    if (f->size >= 8 && Fits_Stream(a, Word_At(f->data + 4), &h)) {
      std::memmove(f->data, f->data + 4, f->size - 4);
      f->size -= 4;
      a->need = static_cast<size_t>(h.frame_bytes);
    }
  }
  const size_t wanted = a->need - f->size;
  const size_t k = wanted < n - i ? wanted : n - i;
  if (!Append(f, p + i, k)) return n;  // out of memory: the bytes are dropped
  i += k;
  if (f->size == a->need) *done = true;
  return i;
}

void Next_Frame(audio_assembler *a) {
  a->frame.size = 0;
  a->need = 0;
}

void Clear_Frames(audio_assembler *a) {
  Next_Frame(a);
  a->fresh = true;
}

}  // namespace qorvatek
