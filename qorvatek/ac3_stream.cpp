// AC-3 decoding for the audio DecoderStream: whole AC-3 frames are assembled
// from the fed bytes and decoded by libavcodec's floating-point AC-3 decoder
// into 16-bit samples, all channels interleaved in the decoder's order.
//
// The samples are converted as FFmpeg's own sample format conversion does:
// scaled by 2^15, rounded to the nearest (ties to even) and saturated, which
// is what `ffmpeg -c:a ac3 ... -f s16le` writes.
//
// The generator that dithers zero-bit mantissas is seeded from each frame's
// own bytes (libavcodec's consistent noise), so the dither carries nothing
// from frame to frame. The decoder carries the second half of each block's
// transform, which overlaps the next block and which a caller rebuilds by
// decoding the frame before the one it wants, and one more state: at the
// first block of its life that mixes long and short transforms among the
// channels it rewrites the overlap of some channels once (ac3_blocks.h).
// A full reset is a decode from the stream's first frame, which a new
// decoder reproduces as it is. After the other reset the decoder is put into
// the state of a continuous decode (kept when it is in it already, else a new
// one, primed when it must have passed such a block): at once when the
// caller says whether the stream before held such a block, or else at the
// first such frame fed, asking the caller then.
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "ac3_blocks.h"
#include "ac3_frames.h"
#include "codec_packet.h"
#include "streams.h"

namespace qorvatek {

struct ac3_stream {
  ac3_assembler assembler;
  AVCodecContext *context = nullptr;
  bool used = false;  // the context has decoded since it was opened
  // Whether the stream before the first frame fed since the reset mixes
  // transforms somewhere: 0 no, 1 yes, -1 not known.
  int history = 0;
  // Whether the context has decoded a block that mixes transforms: 0 no
  // (a new context), 1 yes, -1 not known (it decoded frames unread).
  int context_mixed = 0;
  // The context is in the state of a continuous decode, or will be: nothing
  // more to watch until the next reset.
  bool settled = true;
  bool parked = false;    // assembler.frame is whole and waits for the history
  byte_buffer previous;   // the frame decoded last while not settled
  byte_buffer primer;     // a frame rewritten to mix transforms in its first block
  ac3_assembler scanned;  // QORVATEK_CTL_AC3_SCAN's frames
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
  s->context_mixed = 0;
  const AVCodec *codec = avcodec_find_decoder_by_name("ac3");
  if (codec == nullptr) return false;
  s->context = avcodec_alloc_context3(codec);
  if (s->context == nullptr) return false;
  // Each frame's dither from that frame's own bytes: the samples of a frame
  // are then the same whichever frame the decoding began at.
  AVDictionary *options = nullptr;
  av_dict_set(&options, "cons_noisegen", "1", 0);
  const int opened = avcodec_open2(s->context, codec, &options);
  av_dict_free(&options);
  if (opened < 0) {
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

// Decodes `size` bytes of one frame into pending (or, unless keep, for the
// decoder's state alone). libavcodec conceals what it cannot decode in a
// frame whose header it understood (a cut frame too).
void Decode(ac3_stream *s, const uint8_t *data, size_t size, bool keep = true) {
  if (size < kAc3HeaderBytes || !Open_Context(s)) return;
  if (!Fill_Packet(&s->packet, nullptr, 0, data, size)) return;
  s->used = true;
  if (Send_Packet(s->context, &s->packet) < 0) return;
  while (avcodec_receive_frame(s->context, s->frame) == 0) {
    if (keep) Keep_Samples(s);
    av_frame_unref(s->frame);
  }
}

// The next decode by a new context, which has decoded no block that mixes
// transforms.
void Replace_Context(ac3_stream *s) {
  avcodec_free_context(&s->context);
  s->context_mixed = 0;
}

// A new context that has been through a block mixing transforms: it decodes
// a copy of `frame` rewritten to mix them in its first block, then the frame
// decoded last (if any), whose last block the next frame overlaps.
void Prime_Mixed(ac3_stream *s, const uint8_t *frame, size_t size) {
  Replace_Context(s);
  const bool have_previous = s->previous.size > 0;
  const uint8_t *source = have_previous ? s->previous.data : frame;
  const size_t bytes = have_previous ? s->previous.size : size;
  s->primer.size = 0;
  if (!Append(&s->primer, source, bytes) || !AC3_Mix_First_Block(s->primer.data, bytes)) return;
  Decode(s, s->primer.data, bytes, false);
  if (have_previous) Decode(s, s->previous.data, s->previous.size, false);
  s->context_mixed = 1;
}

// Puts the context into the state `mixed` (0 or 1) before the frame at
// `frame` is decoded, keeping it when it is there already.
void Settle(ac3_stream *s, int mixed, const uint8_t *frame, size_t size) {
  s->settled = true;
  if (s->context_mixed == mixed) return;
  if (mixed == 1) {
    Prime_Mixed(s, frame, size);
    return;
  }
  Replace_Context(s);
  if (s->previous.size > 0) Decode(s, s->previous.data, s->previous.size, false);
}

// Whether the whole frame just assembled waits for the caller's history.
bool Needs_History(ac3_stream *s) {
  if (s->settled) return false;
  const byte_buffer &f = s->assembler.frame;
  if (s->history >= 0) {
    Settle(s, s->history, f.data, f.size);
    return false;
  }
  // Not known: the frames are read until one mixes transforms, by a context
  // whose own state is known.
  if (s->context_mixed < 0) Replace_Context(s);
  return AC3_Mixed_Transforms(f.data, f.size);
}

// Decodes the whole frame assembled, after the priming that the history
// asks for, and keeps a copy while the decoder is not yet settled.
void Decode_Frame(ac3_stream *s) {
  const byte_buffer &f = s->assembler.frame;
  const bool mixed = s->parked;
  if (s->parked) {
    s->parked = false;
    Settle(s, s->history, f.data, f.size);
  }
  Decode(s, f.data, f.size);
  if (mixed) {
    s->context_mixed = 1;
  } else if (s->settled && s->context_mixed == 0) {
    s->context_mixed = -1;  // a frame decoded unread may have mixed them
  }
  if (!s->settled) {
    s->previous.size = 0;
    if (!Append(&s->previous, f.data, f.size)) s->previous.size = 0;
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
  // A cut frame is concealed, never decoded as mixing transforms; the
  // decoder is settled all the same when the history is known.
  if (!s->settled && s->history >= 0 && a->frame.size >= kAc3HeaderBytes) {
    Settle(s, s->history, a->frame.data, a->frame.size);
  }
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
  if (s->parked) {
    if (s->history < 0) {
      *status |= QORVATEK_STATUS_AC3_HISTORY;
      if (out != nullptr) out->size = static_cast<uint32_t>(written);
      return 0;
    }
    Decode_Frame(s);
    Next_AC3_Frame(&s->assembler);
    *status |= QORVATEK_STATUS_COMPLETE;
    written += Write_Pending(s, dst + written, room - written);
  }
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
      if (Needs_History(s)) {
        s->parked = true;
        *status |= QORVATEK_STATUS_AC3_HISTORY;
        break;
      }
      *status |= QORVATEK_STATUS_COMPLETE;
      Decode_Frame(s);
      Next_AC3_Frame(&s->assembler);
      written += Write_Pending(s, dst + written, room - written);
    }
  }
  if (out != nullptr) out->size = static_cast<uint32_t>(written);
  return taken;
}

void AC3_Reset(ac3_stream *s, bool from_first) {
  Next_AC3_Frame(&s->assembler);
  s->pending.size = 0;
  s->pending_pos = 0;
  s->parked = false;
  s->previous.size = 0;
  s->history = from_first ? 0 : -1;
  s->settled = from_first;
  // The stream's first frame is decoded by a new context (its overlap from
  // before the stream is silence); a later one by the context there is when
  // its state is the one wanted (see Settle).
  if (from_first && s->context != nullptr && s->used) Replace_Context(s);
}

void AC3_Set_History(ac3_stream *s, int32_t history) {
  if (s->settled && !s->parked) return;
  s->history = history > 0 ? 1 : (history == 0 ? 0 : -1);
}

void AC3_Scan(ac3_stream *s, bool afresh, QorvatekAc3Scan *scan) {
  if (afresh) Next_AC3_Frame(&s->scanned);
  scan->taken = 0;
  scan->result = 0;
  if (scan->bytes == nullptr) return;
  bool done = false;
  scan->taken = static_cast<uint32_t>(Take_AC3_Frame(&s->scanned, scan->bytes, scan->size, &done));
  if (!done) return;
  scan->result = 1;
  if (AC3_Mixed_Transforms(s->scanned.frame.data, s->scanned.frame.size)) scan->result |= 2;
  Next_AC3_Frame(&s->scanned);
}

void AC3_Release(ac3_stream *s) {
  if (s == nullptr) return;
  avcodec_free_context(&s->context);
  av_frame_free(&s->frame);
  Free_Packet(&s->packet);
  Free_Buffer(&s->pending);
  Free_Buffer(&s->planes);
  Free_Buffer(&s->assembler.frame);
  Free_Buffer(&s->scanned.frame);
  Free_Buffer(&s->previous);
  Free_Buffer(&s->primer);
  s->~ac3_stream();
  std::free(s);
}

}  // namespace qorvatek
