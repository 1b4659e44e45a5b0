// The video DecoderStream: assembles pictures from the fed bytes, decodes
// each one with libavcodec as soon as it is complete (low delay, so pictures
// come out in decoding order) and writes it into the output descriptor.
//
// References. After a reset libavcodec has no reference pictures, and it
// would decode a P or B picture against grey stand-ins. The stream counts the
// anchors (I and P pictures) that were decoded without error since the reset,
// up to two (the forward and the backward reference):
//   - an I picture needs nothing;
//   - a P picture needs one; without it, it is not sent to libavcodec;
//   - a B picture needs two, except right after the first anchor of a closed
//     GOP (it then predicts from that anchor only). Right after the first
//     anchor of a GOP whose broken_link is set (and that is not closed), its
//     forward reference is known to be wrong, so it needs more than two.
// A picture that is not decodable, or that libavcodec reports damaged, is
// reported complete without the written bits. A damaged anchor also makes
// the pictures that depend on it undecodable until the next I picture.
//
// Held anchors. In mode 1 (pictures passed over on the way to a target) the
// anchor just decoded is kept as a frame reference instead of being copied
// into the output planes: only the last anchor of such a run is ever shown,
// so it is written once, when the caller asks (QORVATEK_CTL_WRITE_HELD) or
// when an anchor is decoded in mode 0. A newer anchor in mode 1 or a reset
// drops the held one, whose planes then belong to nothing the caller shows.
//
// Threads. libavcodec decodes the slices of one picture on several threads
// (slice threads; frame threads would hold pictures back, which low delay
// forbids). The count is fixed when the codec opens, at the first picture.
// A picture copied into the output planes as it is (4:2:0 into I420 or YV12)
// is copied in bands on the same threads: with the slices decoded in
// parallel, a copy on one thread would take a good part of the time.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include "codec_packet.h"
#include "picture_assembler.h"
#include "streams.h"
#include "video_output.h"

namespace qorvatek {

namespace {

// Slice threads gain nothing beyond this many on pictures of broadcast sizes.
constexpr int kMostThreads = 16;

struct video_stream {
  DecoderStream base;  // first: the object the caller sees
  picture_assembler assembler;
  AVCodecContext *context = nullptr;
  AVFrame *frame = nullptr;
  codec_packet packet;
  video_writer writer;
  QorvatekVideoOut out{};
  bool have_out = false;
  AVFrame *held = nullptr;  // the anchor held back in mode 1 (no buffers: none)
  QorvatekVideoOut held_out{};
  int32_t mode = QORVATEK_MODE_NORMAL;
  uint32_t status = 0;
  QorvatekPictureInfo picture{};
  bool priming = false;
  bool codec_failed = false;
  // Reference tracking (see above).
  int references = 0;
  int gop_anchors = 0;
  bool gop_closed = false;
  bool gop_broken = false;
  bool need_sequence = true;  // the next picture sent gets the stored header
  int32_t threads = 1;        // as asked for: 0 or less means one per core
};

video_stream *Of(DecoderStream *d) { return reinterpret_cast<video_stream *>(d); }

// The stored header has no sequence extension: an MPEG-1 stream.
bool Stored_Is_Mpeg1(const picture_assembler *a) {
  const byte_buffer &h = a->sequence;
  for (size_t i = 12; i + 4 <= h.size; ++i) {
    if (h.data[i] == 0 && h.data[i + 1] == 0 && h.data[i + 2] == 1 && h.data[i + 3] == 0xB5) {
      return false;
    }
  }
  return h.size > 0;
}

// The slice threads for a count asked for (one per core for 0 or less), no
// more than the picture has rows of macroblocks: a thread decodes whole rows.
int Thread_Count(int32_t asked, int height) {
  const int count = asked > 0 ? asked : av_cpu_count();
  const int rows = height > 0 ? (height + 15) / 16 : 1;
  return std::clamp(std::min(count, rows), 1, kMostThreads);
}

bool Open_Codec(video_stream *s) {
  if (s->context != nullptr) return true;
  if (s->codec_failed) return false;
  const AVCodec *codec = avcodec_find_decoder(
      Stored_Is_Mpeg1(&s->assembler) ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
  if (codec != nullptr) s->context = avcodec_alloc_context3(codec);
  if (s->context != nullptr) {
    s->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The simple IDCT by name: what libavcodec takes by default on x86-64, and
    // the same transform (bit for bit) on every other processor, where the
    // default may be an approximation (32-bit x86 takes an MMX one).
    s->context->idct_algo = FF_IDCT_SIMPLE;
    int width = 0, height = 0;
    Stored_Size(&s->assembler, &width, &height);
    s->context->thread_count = Thread_Count(s->threads, height);
    s->context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(s->context, codec, nullptr) < 0) avcodec_free_context(&s->context);
  }
  if (s->frame == nullptr) s->frame = av_frame_alloc();
  if (s->held == nullptr) s->held = av_frame_alloc();
  if (s->context == nullptr || s->frame == nullptr || s->held == nullptr) {
    s->codec_failed = true;
    return false;
  }
  return true;
}

// Takes out any picture libavcodec still holds, so that the next one
// received belongs to the packet just sent.
void Drain_Codec(video_stream *s) {
  if (s->context == nullptr) return;
  while (avcodec_receive_frame(s->context, s->frame) == 0) av_frame_unref(s->frame);
}

// Sends the completed picture; true when libavcodec returned it undamaged
// (it is then in s->frame).
bool Decode_Unit(video_stream *s) {
  if (!Open_Codec(s)) return false;
  picture_assembler *a = &s->assembler;
  const byte_buffer &header = a->sequence;
  const bool prefix = s->need_sequence && !a->facts.has_sequence && header.size > 0;
  if (!Fill_Packet(&s->packet, prefix ? header.data : nullptr, prefix ? header.size : 0,
                   a->unit.data, a->end)) {
    return false;
  }
  Drain_Codec(s);
  s->need_sequence = false;
  if (Send_Packet(s->context, &s->packet) < 0) {
    Drain_Codec(s);
    return false;
  }
  if (avcodec_receive_frame(s->context, s->frame) != 0) return false;
  if (s->frame->decode_error_flags != 0 || (s->frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    av_frame_unref(s->frame);
    return false;
  }
  return true;
}

bool B_Decodable(const video_stream *s) {
  if (s->gop_anchors == 1) {
    if (s->gop_closed) return s->references >= 1;
    if (s->gop_broken) return false;
  }
  return s->references >= 2;
}

void Drop_Held(video_stream *s) {
  if (s->held != nullptr) av_frame_unref(s->held);
}

bool Has_Held(const video_stream *s) { return s->held != nullptr && s->held->buf[0] != nullptr; }

// One picture copied in bands. The thread pool orders its jobs after the
// caller's preparations and the caller's return after the jobs, but does so
// out of sight of this code (and of thread sanitizers); the two atomics make
// that order our own.
struct copy_work {
  const AVFrame *frame;
  const QorvatekVideoOut *out;
  std::atomic<int> done{0};
};

struct copy_band {
  std::atomic<copy_work *> work;  // stored last by the caller
  int first;
  int count;
};

int Copy_Band(AVCodecContext * /*context*/, void *argument) {
  auto *band = static_cast<copy_band *>(argument);
  copy_work *work = band->work.load(std::memory_order_acquire);
  Write_Rows(work->frame, work->out, band->first, band->count);
  work->done.fetch_add(1, std::memory_order_release);
  return 0;
}

// Bytes of picture that are worth a band of their own: waking a thread for
// less costs about as much as the copy it takes over.
constexpr int64_t kBandBytes = 256 * 1024;

// Writes a picture into `out`; plane copies go in bands over the slice
// threads (the codec's thread pool is idle between pictures).
bool Write_Frame(video_stream *s, const AVFrame *frame, const QorvatekVideoOut *out) {
  AVCodecContext *c = s->context;
  const int64_t bytes = static_cast<int64_t>(out->width) * out->height * 3 / 2;
  const int bands = c != nullptr && (c->active_thread_type & FF_THREAD_SLICE) != 0
                        ? static_cast<int>(std::min<int64_t>(
                              std::min(c->thread_count, kMostThreads), bytes / kBandBytes))
                        : 1;
  if (bands <= 1 || !Copies_Planes(frame, out) || out->height < 2 * bands) {
    return Write_Picture(&s->writer, frame, out);
  }
  copy_work work{frame, out};
  copy_band jobs[kMostThreads];
  int first = 0;
  for (int k = 0; k < bands; ++k) {
    const int end = k + 1 == bands ? out->height : ((k + 1) * out->height / bands) & ~1;
    jobs[k].first = first;
    jobs[k].count = end - first;
    jobs[k].work.store(&work, std::memory_order_release);
    first = end;
  }
  c->execute(c, Copy_Band, jobs, nullptr, bands, sizeof jobs[0]);
  return work.done.load(std::memory_order_acquire) == bands;
}

// Writes the held anchor into the planes it was decoded for.
void Write_Held(video_stream *s) {
  if (!Has_Held(s)) return;
  Write_Frame(s, s->held, &s->held_out);
  Drop_Held(s);
}

// Writes the decoded picture in s->frame, or holds it back (an anchor in
// mode 1); true when it was written or will be.
bool Deliver_Frame(video_stream *s, bool anchor) {
  if (!s->have_out) return false;
  if (anchor && s->mode == QORVATEK_MODE_SKIP_B && Can_Write(s->frame, &s->out)) {
    av_frame_move_ref(s->held, s->frame);
    s->held_out = s->out;
    return true;
  }
  return Write_Frame(s, s->frame, &s->out);
}

// A picture is complete in the assembler: decode, write, report.
void Complete_Picture(video_stream *s) {
  picture_assembler *a = &s->assembler;
  const picture_facts &f = a->facts;
  s->status = QORVATEK_STATUS_COMPLETE;
  if (f.has_sequence || f.has_gop) s->status |= QORVATEK_STATUS_NEW_RUN;
  if (a->lost) {
    s->references = 0;
    a->lost = false;
  }
  if (f.has_gop) {
    s->gop_closed = f.gop_closed;
    s->gop_broken = f.gop_broken;
    s->gop_anchors = 0;
  }
  s->picture.temporal_reference = f.temporal_reference;
  s->picture.picture_type = f.picture_type;
  s->picture.reserved = 0;
  s->picture.vbv_delay = f.vbv_delay;
  s->picture.picture_structure = f.picture_structure;
  s->picture.top_field_first = f.top_field_first ? 1 : 0;
  s->picture.repeat_first_field = f.repeat_first_field ? 1 : 0;
  s->picture.progressive_frame = f.progressive_frame ? 1 : 0;

  const bool anchor = f.picture_type == 1 || f.picture_type == 2;
  // A new anchor displaces the held one: in mode 1 it is dropped; a picture
  // decoded to be shown (mode 0) writes it first, so that the buffer it was
  // decoded for holds the previous anchor beside the new one.
  if (anchor && s->mode == QORVATEK_MODE_SKIP_B) Drop_Held(s);
  if (anchor && s->mode != QORVATEK_MODE_SKIP_B) Write_Held(s);
  bool send = false;
  if (f.picture_type == 1) {
    send = true;
  } else if (f.picture_type == 2) {
    send = s->references >= 1;
  } else if (f.picture_type == 3) {
    send = s->mode != QORVATEK_MODE_SKIP_B && B_Decodable(s);
  }
  const bool decoded = send && Decode_Unit(s);
  if (anchor && send) {
    if (decoded) {
      if (s->references < 2) ++s->references;
      if (s->gop_anchors < 2) ++s->gop_anchors;
    } else {
      s->references = 0;
    }
  }
  if (decoded) {
    if (Deliver_Frame(s, anchor)) s->status |= QORVATEK_STATUS_WRITTEN;
    av_frame_unref(s->frame);
  }
  Next_Picture(a);
}

void Reset(video_stream *s) {
  Clear_Assembler(&s->assembler);
  Drop_Held(s);
  if (s->context != nullptr) {
    Drain_Codec(s);
    avcodec_flush_buffers(s->context);
  }
  s->status = 0;
  s->references = 0;
  s->gop_anchors = 0;
  s->gop_closed = false;
  s->gop_broken = false;
  s->need_sequence = true;
  s->priming = false;
}

}  // namespace

DecoderStream *Create_Video_Stream(const DecoderOps *ops) {
  void *memory = std::calloc(1, sizeof(video_stream));
  if (memory == nullptr) return nullptr;
  auto *s = new (memory) video_stream();
  s->base.ops = ops;
  return &s->base;
}

uint32_t Video_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count) {
  if (d == nullptr) return 0;
  video_stream *s = Of(d);
  if (s->priming) {
    // The bytes from the first sequence header: remember the header.
    if (bytes == nullptr || count == 0) return 0;
    return Prime_Sequence(&s->assembler, bytes, count) ? count : 0;
  }
  s->status = 0;
  if (bytes == nullptr || count == 0) {
    if (bytes == nullptr && Assemble_Flush(&s->assembler)) Complete_Picture(s);
    return 0;
  }
  bool complete = false;
  const uint32_t taken = Assemble(&s->assembler, bytes, count, &complete);
  if (complete) Complete_Picture(s);
  return taken;
}

uint32_t Video_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer,
                       uint32_t size) {
  if (d == nullptr) return 1;
  video_stream *s = Of(d);
  switch (id) {
    case QORVATEK_CTL_VIDEO_OPEN:
    case QORVATEK_CTL_VIDEO_SEQUENCE:
      s->priming = true;
      return 0;
    case QORVATEK_CTL_READY: {
      int width = 0, height = 0;
      Stored_Size(&s->assembler, &width, &height);
      return width > 0 && height > 0 ? 0 : 1;
    }
    case QORVATEK_CTL_RESET:
      Reset(s);
      return 0;
    case QORVATEK_CTL_OUTPUT:
      s->priming = false;
      s->mode = offset;
      s->have_out = pointer != nullptr && size >= sizeof(QorvatekVideoOut);
      if (s->have_out) s->out = *static_cast<const QorvatekVideoOut *>(pointer);
      return s->have_out ? 0 : 1;
    case QORVATEK_CTL_STATUS:
      return s->status;
    case QORVATEK_CTL_WRITE_HELD:
      Write_Held(s);
      return 0;
    case QORVATEK_CTL_DROP_INPUT:
      // The caller goes on elsewhere in the stream with the pictures decoded
      // so far as references (a B picture decoded again).
      Clear_Assembler(&s->assembler);
      s->status = 0;
      return 0;
    case QORVATEK_CTL_THREADS:
      // Only before the codec opens; a decoder already running keeps its count.
      if (s->context != nullptr) return 1;
      s->threads = offset;
      return 0;
    case QORVATEK_CTL_PICTURE:
      if (pointer == nullptr || size < sizeof(void *)) return 1;
      *static_cast<QorvatekPictureInfo **>(pointer) = &s->picture;
      return 0;
    default:
      return 0;
  }
}

void Video_Finish(DecoderStream *d, int32_t abort) {
  if (d == nullptr) return;
  video_stream *s = Of(d);
  if (abort == 0 && !s->priming) Video_Feed(d, nullptr, 0);
  Reset(s);
}

void Video_Release(DecoderStream *d) {
  if (d == nullptr) return;
  video_stream *s = Of(d);
  avcodec_free_context(&s->context);
  av_frame_free(&s->frame);
  av_frame_free(&s->held);
  Free_Packet(&s->packet);
  Free_Writer(&s->writer);
  Free_Assembler(&s->assembler);
  s->~video_stream();
  std::free(s);
}

}  // namespace qorvatek
