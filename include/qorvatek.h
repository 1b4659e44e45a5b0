/*
 * qorvatek: the decoder objects that tarvok drives.
 *
 * A DecoderStream is created by qorvatekCreateVideo or qorvatekCreateAudio and
 * used only through its table of operations; every operation takes the object
 * first.  The caller feeds elementary-stream bytes in chunks of any size (down
 * to one byte) and steers the object with control identifiers:
 *
 *   DecoderStream *d = qorvatekCreateVideo();
 *   d->ops->control(d, 0, QORVATEK_CTL_VIDEO_OPEN, NULL, 0);
 *   d->ops->control(d, 0, QORVATEK_CTL_VIDEO_SEQUENCE, NULL, 0);
 *   d->ops->control(d, threads, QORVATEK_CTL_THREADS, NULL, 0);  // optional
 *   d->ops->feed(d, first_150_bytes_from_sequence_header, 150);
 *   if (d->ops->control(d, 0, QORVATEK_CTL_READY, NULL, 0) != 0) fail();
 *   d->ops->control(d, 0, QORVATEK_CTL_RESET, NULL, 0);
 *   d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &video_out, sizeof video_out);
 *   while (more) {
 *       uint32_t taken = d->ops->feed(d, bytes, n);
 *       uint32_t status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, NULL, 0);
 *       bytes += taken; n -= taken;
 *       if (status & QORVATEK_STATUS_COMPLETE) { ... one picture done ... }
 *   }
 *   d->ops->finish(d, 1);
 *   d->ops->release(d);   // frees the object and everything it holds
 *
 * The object never crashes on damaged input: a picture that cannot be decoded
 * is reported complete without the written bits.
 *
 * Threads: a video object decodes the slices of each picture on the number of
 * threads that QORVATEK_CTL_THREADS gives it (offset = count; 0 or less: one
 * per core, at most 16; more than 16 is taken as 16, and no more are used
 * than the picture has rows of 16 lines). Without that control
 * it decodes on the caller's thread alone. The control counts only before
 * the first picture is decoded (it then answers 0; afterwards 1 and nothing
 * changes), so it belongs with the opening controls. The pictures do not
 * depend on the count. Audio objects decode on the caller's thread.
 */
#ifndef QORVATEK_H
#define QORVATEK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QORVATEK_BUILDING) && !defined(_WIN32)
#define QORVATEK_API __attribute__((visibility("default")))
#else
#define QORVATEK_API
#endif

/* Control identifiers. */
#define QORVATEK_CTL_RESET 0x10000u  /* both: discard buffered bytes, references, output */
#define QORVATEK_CTL_OUTPUT 0x10001u /* both: set the output descriptor (video: offset = mode) */
#define QORVATEK_CTL_VIDEO_OPEN 0x10002u /* video: sent once after creation */
#define QORVATEK_CTL_STATUS 0x10003u     /* both: status word of the latest feed */
#define QORVATEK_CTL_WRITE_HELD 0x10004u /* video: write the anchor held back in mode 1 */
/* video: drop buffered bytes, keep the references; audio (AC-3): drop buffered bytes and
 * pending samples, and decode on as from a frame other than the stream's first (for a
 * caller that decodes a frame first; see QORVATEK_CTL_AC3_HISTORY) */
#define QORVATEK_CTL_DROP_INPUT 0x10005u
#define QORVATEK_CTL_PICTURE 0x10006u        /* video: pointer to QorvatekPictureInfo words */
#define QORVATEK_CTL_THREADS 0x10007u        /* video: offset = decoding threads (see above) */
#define QORVATEK_CTL_VIDEO_SEQUENCE 0x101B3u /* video: sent once after creation */
#define QORVATEK_CTL_READY 0x10202u          /* both: 0 once the priming header was understood */
#define QORVATEK_CTL_AUDIO_OPEN 0x10FFFu     /* audio: sent once after creation */
/* AC-3, after QORVATEK_CTL_DROP_INPUT: offset = 1 when the stream before the next frame
 * fed holds a block that mixes long and short transforms among its channels, 0 when it
 * holds none, -1 (the default) when that is not known. libavcodec's decoder changes
 * state once, at the first such block it decodes; the object puts a new decoder into the
 * state a continuous decode has there. Not known, it asks (QORVATEK_STATUS_AC3_HISTORY)
 * at the first such frame it is fed. */
#define QORVATEK_CTL_AC3_HISTORY 0x10008u
/* AC-3: examine bytes for whole frames without decoding them, apart from the frames fed
 * (pointer to a QorvatekAc3Scan; offset = 1 starts a new scan). */
#define QORVATEK_CTL_AC3_SCAN 0x10009u

/* Status bits. */
#define QORVATEK_STATUS_COMPLETE 0x1u  /* a picture or audio frame is complete */
#define QORVATEK_STATUS_NEW_RUN 0x400u /* first picture after a sequence or GOP header */
/* AC-3: a whole frame that mixes long and short transforms was taken but not decoded:
 * send QORVATEK_CTL_AC3_HISTORY with 0 or 1 and feed again (it is decoded first). */
#define QORVATEK_STATUS_AC3_HISTORY 0x800u
#define QORVATEK_STATUS_WRITTEN_A 0x200000u /* with WRITTEN_B and COMPLETE: the picture */
#define QORVATEK_STATUS_WRITTEN_B 0x400000u /* was written to the output planes */
#define QORVATEK_STATUS_WRITTEN \
  (QORVATEK_STATUS_COMPLETE | QORVATEK_STATUS_WRITTEN_A | QORVATEK_STATUS_WRITTEN_B)

/* Video output modes (the offset argument of QORVATEK_CTL_OUTPUT). */
#define QORVATEK_MODE_NORMAL 0
/* Mode 1: B pictures are neither decoded nor written, and the latest anchor
 * (I or P) picture is held back instead of written: it is reported written
 * and lands in the planes it was decoded for at QORVATEK_CTL_WRITE_HELD, or
 * when the next anchor is decoded in mode 0. The next anchor in mode 1 or a
 * reset discards it unwritten, so a run of pictures passed over costs one
 * copy at most. */
#define QORVATEK_MODE_SKIP_B 1

typedef struct DecoderStream DecoderStream;

/* The table of operations; slots 0, 1, 2, 4 and 6 are reserved (null). */
typedef struct DecoderOps {
  void *reserved0;
  void *reserved1;
  void *reserved2;
  /* slot 3: takes bytes of the elementary stream; returns the count taken.
   * feed(d, NULL, 0) completes what is buffered (end of data). */
  uint32_t (*feed)(DecoderStream *d, const uint8_t *bytes, uint32_t count);
  void *reserved4;
  /* slot 5: control identifier with its arguments; returns a status word. */
  uint32_t (*control)(DecoderStream *d, int32_t offset, uint32_t id, void *pointer, uint32_t size);
  void *reserved6;
  /* slot 7: stops decoding (abort != 0 drops pending work). */
  void (*finish)(DecoderStream *d, int32_t abort);
  /* slot 8: frees the object. */
  void (*release)(DecoderStream *d);
} DecoderOps;

struct DecoderStream {
  const DecoderOps *ops;
};

/* Video output descriptor (64 bytes): where and how pictures are written.
 * RGB formats are written bottom-up: plane[0] is the last row, stride[0] < 0. */
typedef struct QorvatekVideoOut {
  int32_t width;
  int32_t height;
  uint32_t fourcc; /* I420 YV12 YUY2 YUYV UYVY BGR3 R555 R565 BGRA BGR4 R32C */
  int32_t reserved0;
  uint8_t *plane[3];
  int32_t stride[3]; /* bytes per row, signed */
  int32_t reserved1[3];
} QorvatekVideoOut;

/* Audio output block: destination and its room in bytes; after each feed the
 * object has replaced size by the bytes it wrote there. */
typedef struct QorvatekAudioOut {
  uint8_t *destination;
  uint32_t size;
  uint32_t reserved;
} QorvatekAudioOut;

/* QORVATEK_CTL_AC3_SCAN: bytes in; taken out, up to the end of the first whole frame
 * completed in them (or all of them); result bit 0: a frame was completed, bit 1: it has
 * a block that mixes long and short transforms. */
typedef struct QorvatekAc3Scan {
  const uint8_t *bytes;
  uint32_t size;
  uint32_t taken;
  uint32_t result;
} QorvatekAc3Scan;

/* What QORVATEK_CTL_PICTURE points the caller's pointer variable at: 32-bit words
 * temporal reference, picture type (1 I, 2 P, 3 B), reserved, VBV delay, then
 * how the picture is shown: the structure of its (first) picture (1 top field,
 * 2 bottom field, 3 frame) and the top_field_first, repeat_first_field and
 * progressive_frame flags of that picture's coding extension (0, 0, 1 for
 * MPEG-1). */
typedef struct QorvatekPictureInfo {
  int32_t temporal_reference;
  int32_t picture_type;
  int32_t reserved;
  int32_t vbv_delay;
  int32_t picture_structure;
  int32_t top_field_first;
  int32_t repeat_first_field;
  int32_t progressive_frame;
} QorvatekPictureInfo;

/* Ordinal 1: a new video decoder (MPEG-1/MPEG-2 video), or null. */
QORVATEK_API DecoderStream *qorvatekCreateVideo(void);
/* Ordinal 2: a new audio decoder, or null: MPEG audio layers I and II, or AC-3 when the
 * priming bytes fed after QORVATEK_CTL_AUDIO_OPEN begin with an AC-3 frame (sync word
 * 0x0B77 and its syncinfo). AC-3 comes out 16-bit with all channels interleaved in
 * libavcodec's order, its zero-bit mantissas dithered from each frame's own bytes
 * (libavcodec's cons_noisegen); QORVATEK_CTL_RESET starts its decoder as newly opened. */
QORVATEK_API DecoderStream *qorvatekCreateAudio(void);

#ifdef __cplusplus
}
#endif

#endif /* QORVATEK_H */
