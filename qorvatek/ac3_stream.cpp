// AC-3 decoding for the audio DecoderStream: whole AC-3 frames are assembled
// from the fed bytes and decoded by libavcodec's floating-point AC-3 decoder
// into 16-bit samples, all channels interleaved in the decoder's order.
//
// The samples are converted as FFmpeg's own sample format conversion does:
// scaled by 2^15, rounded to the nearest (ties to even) and saturated, which
// is what `ffmpeg -c:a ac3 ... -f s16le` writes.
//
// The decoder carries state from frame to frame: the second half of each
// block's transform, which overlaps the next block, and the generator that
// dithers zero-bit mantissas. A full reset starts it as newly opened, so that
// a run from the stream's first frame reproduces a continuous decode; a reset
// that keeps the state costs nothing and suits a caller that decodes a frame
// before the one it wants (the overlap is then rebuilt from that frame).
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ac3_frames.h"
#include "codec_packet.h"
#include "streams.h"

namespace qorvatek {

struct ac3_stream {
  ac3_assembler assembler;
  AVCodecContext *context = nullptr;
  bool used = false;  // the context has decoded since it was opened
  AVFrame *frame = nullptr;
  codec_packet packet;
  byte_buffer pending;  // decoded bytes not yet written
  size_t pending_pos = 0;
  byte_buffer planes;  // one channel's samples in 16 bits, before interleaving
};

namespace {

bool Open_Context(ac3_stream *s) {
  if (s->context != nullptr) return true;
  s->used = false;
  const AVCodec *codec = avcodec_find_decoder_by_name("ac3");
  if (codec == nullptr) return false;
  s->context = avcodec_alloc_context3(codec);
  if (s->context == nullptr) return false;
  if (avcodec_open2(s->context, codec, nullptr) < 0) {
    avcodec_free_context(&s->context);
    return false;
  }
  if (s->frame == nullptr) s->frame = av_frame_alloc();
  return s->frame != nullptr;
}

// n float samples into 16 bits: x * 2^15 rounded to the nearest, saturated.
void Float_To_S16(const float *in, int16_t *out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), scale));
    const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < n; ++i) {
    const long v = lrintf(in[i] * 32768.0f);
    out[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
}

// Appends the samples of s->frame to pending, channels interleaved.
void Keep_Samples(ac3_stream *s) {
  const AVFrame *f = s->frame;
  const int channels = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  if (channels <= 0 || n <= 0 || f->format != AV_SAMPLE_FMT_FLTP) return;
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(channels) * 2;
  if (!Reserve(&s->pending, s->pending.size + bytes)) return;
  if (!Reserve(&s->planes, static_cast<size_t>(n) * 2)) return;
  auto *out = reinterpret_cast<int16_t *>(s->pending.data + s->pending.size);
  auto *plane = reinterpret_cast<int16_t *>(s->planes.data);
  for (int c = 0; c < channels; ++c) {
    Float_To_S16(reinterpret_cast<const float *>(f->extended_data[c]), plane, n);
    int16_t *o = out + c;
    for (int i = 0; i < n; ++i, o += channels) *o = plane[i];
  }
  s->pending.size += bytes;
}

// Decodes `size` bytes of one frame into pending. libavcodec conceals what it
// cannot decode in a frame whose header it understood (a cut frame too).
void Decode(ac3_stream *s, const uint8_t *data, size_t size) {
  if (size < kAc3HeaderBytes || !Open_Context(s)) return;
  if (!Fill_Packet(&s->packet, nullptr, 0, data, size)) return;
  s->used = true;
  if (Send_Packet(s->context, &s->packet) < 0) return;
  while (avcodec_receive_frame(s->context, s->frame) == 0) {
    Keep_Samples(s);
    av_frame_unref(s->frame);
  }
}

size_t Write_Pending(ac3_stream *s, uint8_t *dst, size_t room) {
  const size_t have = s->pending.size - s->pending_pos;
  const size_t n = have < room ? have : room;
  if (n > 0) std::memcpy(dst, s->pending.data + s->pending_pos, n);
  s->pending_pos += n;
  if (s->pending_pos == s->pending.size) {
    s->pending.size = 0;
    s->pending_pos = 0;
  }
  return n;
}

bool Pending_Empty(const ac3_stream *s) { return s->pending.size == s->pending_pos; }

// Four bytes that begin with the sync word, given on their own while a frame
// is being assembled: the caller's sign that the data has ended.
bool Is_End_Header(const ac3_stream *s, const uint8_t *p, uint32_t n) {
  return n == 4 && p[0] == 0x0B && p[1] == 0x77 && s->assembler.frame.size > 0;
}

// The held part of a frame cut by the end of the data.
void Finish_Cut_Frame(ac3_stream *s) {
  ac3_assembler *a = &s->assembler;
  if (a->need != 0) Decode(s, a->frame.data, a->frame.size);
  Next_AC3_Frame(a);
}

}  // namespace

ac3_stream *Create_AC3_Stream() {
  void *memory = std::calloc(1, sizeof(ac3_stream));
  if (memory == nullptr) return nullptr;
  return new (memory) ac3_stream();
}

bool AC3_Primes(const uint8_t *bytes, uint32_t count) {
  return bytes != nullptr && count >= kAc3HeaderBytes && AC3_Frame_Bytes(bytes) != 0;
}

uint32_t AC3_Feed(ac3_stream *s, QorvatekAudioOut *out, const uint8_t *bytes, uint32_t count,
                  uint32_t *status) {
  *status = 0;
  uint8_t *dst = out != nullptr ? out->destination : nullptr;
  const size_t room = dst != nullptr ? out->size : 0;
  size_t written = Write_Pending(s, dst, room);
  uint32_t taken = 0;
  if (bytes == nullptr || Is_End_Header(s, bytes, count)) {
    if (s->assembler.frame.size > 0) {
      Finish_Cut_Frame(s);
      *status |= QORVATEK_STATUS_COMPLETE;
    }
    if (written < room) written += Write_Pending(s, dst + written, room - written);
    taken = bytes == nullptr ? 0 : count;
  } else {
    while (taken < count && written < room && Pending_Empty(s)) {
      bool done = false;
      taken +=
          static_cast<uint32_t>(Take_AC3_Frame(&s->assembler, bytes + taken, count - taken, &done));
      if (!done) break;
      *status |= QORVATEK_STATUS_COMPLETE;
      Decode(s, s->assembler.frame.data, s->assembler.frame.size);
      Next_AC3_Frame(&s->assembler);
      written += Write_Pending(s, dst + written, room - written);
    }
  }
  if (out != nullptr) out->size = static_cast<uint32_t>(written);
  return taken;
}

void AC3_Reset(ac3_stream *s, bool keep_state) {
  Next_AC3_Frame(&s->assembler);
  s->pending.size = 0;
  s->pending_pos = 0;
  // A used context is replaced by a fresh one at the next decode.
  if (!keep_state && s->context != nullptr && s->used) avcodec_free_context(&s->context);
}

void AC3_Release(ac3_stream *s) {
  if (s == nullptr) return;
  avcodec_free_context(&s->context);
  av_frame_free(&s->frame);
  Free_Packet(&s->packet);
  Free_Buffer(&s->pending);
  Free_Buffer(&s->planes);
  Free_Buffer(&s->assembler.frame);
  s->~ac3_stream();
  std::free(s);
}

}  // namespace qorvatek
