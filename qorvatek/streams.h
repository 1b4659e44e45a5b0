// The two kinds of DecoderStream and their operations, which qorvatek.cpp
// puts into the tables that the creators hand out.
#ifndef QORVATEK_STREAMS_H
#define QORVATEK_STREAMS_H

#include <cstdint>

#include "qorvatek.h"

namespace qorvatek {

// Video: MPEG-1 and MPEG-2 pictures into a QorvatekVideoOut.
DecoderStream *Create_Video_Stream(const DecoderOps *ops);
uint32_t Video_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count);
uint32_t Video_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer, uint32_t size);
void Video_Finish(DecoderStream *d, int32_t abort);
void Video_Release(DecoderStream *d);

// Audio: MPEG audio layers I and II into a QorvatekAudioOut.
DecoderStream *Create_Audio_Stream(const DecoderOps *ops);
uint32_t Audio_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count);
uint32_t Audio_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer, uint32_t size);
void Audio_Finish(DecoderStream *d, int32_t abort);
void Audio_Release(DecoderStream *d);

// AC-3, which the audio stream hands its work to when its priming bytes begin
// with an AC-3 frame.
struct ac3_stream;
ac3_stream *Create_AC3_Stream();
// Whether the bytes begin with an AC-3 frame's syncinfo.
bool AC3_Primes(const uint8_t *bytes, uint32_t count);
// feed for AC-3: writes into out (may be null) and sets *status.
uint32_t AC3_Feed(ac3_stream *s, QorvatekAudioOut *out, const uint8_t *bytes, uint32_t count,
                  uint32_t *status);
// Drops buffered bytes and pending samples; the next frame is decoded by a
// new decoder, as the stream's first frame (from_first) or as a later one
// whose history is not known yet.
void AC3_Reset(ac3_stream *s, bool from_first);
// QORVATEK_CTL_AC3_HISTORY: 1, 0 or -1 for the stream before the first frame
// fed since the reset.
void AC3_Set_History(ac3_stream *s, int32_t history);
// QORVATEK_CTL_AC3_SCAN (afresh: offset 1).
void AC3_Scan(ac3_stream *s, bool afresh, QorvatekAc3Scan *scan);
void AC3_Release(ac3_stream *s);

}  // namespace qorvatek

#endif
