// The audio DecoderStream: assembles whole MPEG audio frames from the fed
// bytes and decodes them with libavcodec's floating-point layer I and II
// decoders into 16-bit interleaved samples. Primed with the first bytes of an
// AC-3 frame instead, it hands every operation to the AC-3 decoding of
// ac3_stream.cpp.
//
// A feed first writes the samples kept from earlier feeds, then takes whole
// frames while the output block has room; the samples of the last frame that
// do not fit are kept for the next feed. The block's byte count becomes the
// count written.
//
// End of data: when a frame is cut short, the caller hands over the stream's
// header on its own (4 bytes) or calls feed(NULL, 0); either way the frame
// held so far is decoded as it is, as libavcodec's own parser does with the
// last frame of a cut file.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio_frames.h"
#include "codec_packet.h"
#include "streams.h"

namespace qorvatek {

namespace {

struct audio_stream {
  DecoderStream base;  // first: the object the caller sees
  audio_assembler assembler;
  AVCodecContext *context = nullptr;
  int codec_layer = 0;
  AVFrame *frame = nullptr;
  codec_packet packet;
  QorvatekAudioOut *out = nullptr;
  byte_buffer pending;  // decoded bytes not yet written
  size_t pending_pos = 0;
  uint32_t status = 0;
  bool priming = false;
  bool ready = false;
  ac3_stream *ac3 = nullptr;  // set when the priming bytes were AC-3
};

audio_stream *Of(DecoderStream *d) { return reinterpret_cast<audio_stream *>(d); }

bool Open_Codec(audio_stream *s, int layer) {
  if (s->context != nullptr && s->codec_layer == layer) return true;
  avcodec_free_context(&s->context);
  // The floating-point decoders: the fixed-point ones carry a rounding
  // remainder from sample to sample across the whole stream, which no decoding
  // run that starts at a seek could reproduce. Samples are converted to 16 bits
  // as FFmpeg's own sample format conversion does.
  const AVCodec *codec = avcodec_find_decoder_by_name(layer == 1 ? "mp1float" : "mp2float");
  if (codec == nullptr) return false;
  s->context = avcodec_alloc_context3(codec);
  if (s->context == nullptr) return false;
  if (avcodec_open2(s->context, codec, nullptr) < 0) {
    avcodec_free_context(&s->context);
    return false;
  }
  if (s->frame == nullptr) s->frame = av_frame_alloc();
  if (s->frame == nullptr) return false;
  s->codec_layer = layer;
  return true;
}

// A float sample in 16 bits: scaled by 2^15, rounded to the nearest, clipped.
int16_t To_S16(float x) {
  const long v = lrintf(x * 32768.0f);
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Appends the samples of s->frame to pending, channels interleaved.
void Keep_Samples(audio_stream *s) {
  const AVFrame *f = s->frame;
  const int channels = f->ch_layout.nb_channels;
  if (channels <= 0 || f->nb_samples <= 0) return;
  const size_t bytes = static_cast<size_t>(f->nb_samples) * channels * 2;
  if (!Reserve(&s->pending, s->pending.size + bytes)) return;
  uint8_t *out = s->pending.data + s->pending.size;
  auto *o = reinterpret_cast<int16_t *>(out);
  if (f->format == AV_SAMPLE_FMT_FLTP) {
    for (int c = 0; c < channels; ++c) {
      const auto *in = reinterpret_cast<const float *>(f->extended_data[c]);
      for (int i = 0; i < f->nb_samples; ++i) o[i * channels + c] = To_S16(in[i]);
    }
  } else if (f->format == AV_SAMPLE_FMT_FLT) {
    const auto *in = reinterpret_cast<const float *>(f->data[0]);
    for (int i = 0; i < f->nb_samples * channels; ++i) o[i] = To_S16(in[i]);
  } else if (f->format == AV_SAMPLE_FMT_S16) {
    std::memcpy(out, f->data[0], bytes);
  } else {
    return;
  }
  s->pending.size += bytes;
}

// Decodes the frame in the assembler into pending.
void Decode_Frame(audio_stream *s) {
  const byte_buffer &f = s->assembler.frame;
  audio_header h;
  if (f.size < 4) return;
  const uint32_t word = (static_cast<uint32_t>(f.data[0]) << 24) |
                        (static_cast<uint32_t>(f.data[1]) << 16) |
                        (static_cast<uint32_t>(f.data[2]) << 8) | f.data[3];
  if (!Parse_Audio_Header(word, &h) || !Open_Codec(s, h.layer)) return;
  if (!Fill_Packet(&s->packet, nullptr, 0, f.data, f.size)) return;
  if (Send_Packet(s->context, &s->packet) < 0) return;
  while (avcodec_receive_frame(s->context, s->frame) == 0) {
    Keep_Samples(s);
    av_frame_unref(s->frame);
  }
}

// Writes pending bytes to dst (room bytes); returns the count written.
size_t Write_Pending(audio_stream *s, uint8_t *dst, size_t room) {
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

bool Pending_Empty(const audio_stream *s) { return s->pending.size == s->pending_pos; }

// Whether the 4 bytes are a header of this stream given on their own while
// a frame is being assembled: the caller's sign that the data has ended.
bool Is_End_Header(const audio_stream *s, const uint8_t *p, uint32_t n) {
  const audio_assembler &a = s->assembler;
  if (n != 4 || a.need == 0 || a.frame.size < 4) return false;
  const uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                        (static_cast<uint32_t>(p[2]) << 8) | p[3];
  audio_header h;
  return Parse_Audio_Header(word, &h) && (word & kSameHeaderMask) == a.stream;
}

bool Prime(audio_stream *s, const uint8_t *p, uint32_t n) {
  if (AC3_Primes(p, n)) {
    if (s->ac3 == nullptr) s->ac3 = Create_AC3_Stream();
    s->ready = s->ac3 != nullptr;
    return s->ready;
  }
  for (uint32_t i = 0; i + 4 <= n; ++i) {
    const uint32_t word = (static_cast<uint32_t>(p[i]) << 24) |
                          (static_cast<uint32_t>(p[i + 1]) << 16) |
                          (static_cast<uint32_t>(p[i + 2]) << 8) | p[i + 3];
    audio_header h;
    if (Parse_Audio_Header(word, &h)) {
      s->assembler.stream = word & kSameHeaderMask;
      s->ready = true;
      return true;
    }
  }
  return false;
}

void Reset(audio_stream *s) {
  Clear_Frames(&s->assembler);
  s->pending.size = 0;
  s->pending_pos = 0;
  s->status = 0;
  s->priming = false;
  if (s->context != nullptr) avcodec_flush_buffers(s->context);
}

}  // namespace

DecoderStream *Create_Audio_Stream(const DecoderOps *ops) {
  void *memory = std::calloc(1, sizeof(audio_stream));
  if (memory == nullptr) return nullptr;
  auto *s = new (memory) audio_stream();
  s->base.ops = ops;
  return &s->base;
}

uint32_t Audio_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count) {
  if (d == nullptr) return 0;
  audio_stream *s = Of(d);
  if (s->priming) {
    if (bytes == nullptr || count < 4) return 0;
    return Prime(s, bytes, count) ? count : 0;
  }
  if (s->ac3 != nullptr) return AC3_Feed(s->ac3, s->out, bytes, count, &s->status);
  s->status = 0;
  uint8_t *dst = s->out != nullptr ? s->out->destination : nullptr;
  const size_t room = dst != nullptr ? s->out->size : 0;
  size_t written = Write_Pending(s, dst, room);
  uint32_t taken = 0;
  if (bytes == nullptr || Is_End_Header(s, bytes, count)) {
    // End of data: decode what is held of the last frame.
    if (s->assembler.need != 0 && s->assembler.frame.size >= 4 && written < room) {
      Decode_Frame(s);
      Next_Frame(&s->assembler);
      s->status |= QORVATEK_STATUS_COMPLETE;
      written += Write_Pending(s, dst + written, room - written);
    }
    taken = bytes == nullptr ? 0 : count;
  } else {
    while (taken < count && written < room && Pending_Empty(s)) {
      bool done = false;
      taken +=
          static_cast<uint32_t>(Take_Frame(&s->assembler, bytes + taken, count - taken, &done));
      if (!done) break;
      s->status |= QORVATEK_STATUS_COMPLETE;
      Decode_Frame(s);
      Next_Frame(&s->assembler);
      written += Write_Pending(s, dst + written, room - written);
    }
  }
  if (s->out != nullptr) s->out->size = static_cast<uint32_t>(written);
  return taken;
}

uint32_t Audio_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer,
                       uint32_t size) {
  if (d == nullptr) return 1;
  audio_stream *s = Of(d);
  switch (id) {
    case QORVATEK_CTL_AUDIO_OPEN:
      s->priming = true;
      return 0;
    case QORVATEK_CTL_READY:
      return s->ready ? 0 : 1;
    case QORVATEK_CTL_RESET:
      Reset(s);
      if (s->ac3 != nullptr) AC3_Reset(s->ac3, true);
      return 0;
    case QORVATEK_CTL_DROP_INPUT:
      // AC-3: buffered bytes and pending samples go; the decoding goes on
      // from a later frame, which a caller warms up on the frame before.
      if (s->ac3 == nullptr) return 1;
      AC3_Reset(s->ac3, false);
      return 0;
    case QORVATEK_CTL_AC3_HISTORY:
      if (s->ac3 == nullptr) return 1;
      AC3_Set_History(s->ac3, offset);
      return 0;
    case QORVATEK_CTL_AC3_SCAN:
      if (s->ac3 == nullptr || pointer == nullptr || size < sizeof(QorvatekAc3Scan)) return 1;
      AC3_Scan(s->ac3, offset == 1, static_cast<QorvatekAc3Scan *>(pointer));
      return 0;
    case QORVATEK_CTL_OUTPUT:
      s->priming = false;
      s->out =
          pointer != nullptr && size >= 12 ? static_cast<QorvatekAudioOut *>(pointer) : nullptr;
      return s->out != nullptr ? 0 : 1;
    case QORVATEK_CTL_STATUS:
      return s->status;
    default:
      return 0;
  }
}

void Audio_Finish(DecoderStream *d, int32_t /*abort*/) {
  if (d == nullptr) return;
  audio_stream *s = Of(d);
  s->out = nullptr;  // the caller's block may go away
  Reset(s);
  if (s->ac3 != nullptr) AC3_Reset(s->ac3, true);
}

void Audio_Release(DecoderStream *d) {
  if (d == nullptr) return;
  audio_stream *s = Of(d);
  avcodec_free_context(&s->context);
  av_frame_free(&s->frame);
  Free_Packet(&s->packet);
  Free_Buffer(&s->pending);
  Free_Buffer(&s->assembler.frame);
  AC3_Release(s->ac3);
  s->~audio_stream();
  std::free(s);
}

}  // namespace qorvatek
