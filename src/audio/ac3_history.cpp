// Whether the AC-3 stream before a landing holds an audio block that mixes
// long and short transforms among its channels. libavcodec's decoder changes
// state once, at the first such block of its life (it rewrites the overlap of
// some channels); a decoder that begins at a landing is put into the state of
// a continuous decode there by the decoder library, which asks for this
// history when the frames after the landing hold such a block.
//
// The answer comes from the frames between the stream's start and the
// landing, read by a reader of their own and examined by the decoder
// library without being decoded. What is learnt is kept: the end of the first
// such frame once found, and how far the stream is known to hold none.
#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"

namespace {

// Nearer of the payload end and the buffered data, minus the read pointer.
int64_t Available(const bit_reader *reader) {
  const uint8_t *end =
      reader->payload_end < reader->data_end ? reader->payload_end : reader->data_end;
  return end - reader->read_ptr;
}

// Examines the `n` bytes at the reader's read_ptr; sets *mixed_end when a
// frame that mixes transforms ends at or before `before`, and *past when a
// frame ended after it. Returns the bytes taken.
uint32_t Examine(DecoderStream *decoder, bit_reader *scan, uint32_t n, int64_t before,
                 int64_t *mixed_end, bool *past) {
  QorvatekAc3Scan probe{scan->read_ptr, n, 0, 0};
  Decoder_Control(decoder, 0, QORVATEK_CTL_AC3_SCAN, &probe, sizeof probe);
  if ((probe.result & 1) == 0) return probe.taken;
  // One past the frame's last byte; the bytes lie in one payload.
  const int64_t end = static_cast<int64_t>(scan->file_pos) + static_cast<int64_t>(probe.taken);
  if (end > before) {
    *past = true;
  } else if ((probe.result & 2) != 0) {
    *mixed_end = end;
  }
  return probe.taken;
}

// Reads the frames from the stream's start to `before` through a reader of
// their own; 1 when one of them mixes transforms, 0 when none does, -1 when
// they could not be read.
int Scan_Before(tarvokInfo *info, int64_t before) {
  tarvok_state *state = State(info);
  const bit_reader &main = state->audio_reader;
  read_buffer buffer{};
  if (Allocate_Read_Buffer(info, &buffer) != 0) return -1;
  bit_reader scan;
  Init_Reader(&scan, &buffer, main.source_mode);
  scan.file_handle = main.file_handle;
  scan.seek_cb = main.seek_cb;
  scan.read_cb = main.read_cb;
  scan.cb_context = main.cb_context == &main ? &scan : main.cb_context;
  scan.end_pos = main.end_pos;
  scan.demux_mode = main.demux_mode;
  scan.stream_code = main.stream_code;
  scan.substream_id = main.substream_id;
  Seek_Reader(&scan, static_cast<uint64_t>(state->stream_start), 0);

  int64_t mixed_end = -1;
  bool past = false;
  // The window holds the first four bytes (no frame ends in them); the rest
  // follow from read_ptr.
  uint8_t first[4];
  for (int i = 0; i < 4; ++i) first[i] = static_cast<uint8_t>(scan.window >> (24 - 8 * i));
  QorvatekAc3Scan start{first, 4, 0, 0};
  Decoder_Control(state->audio_decoder, 1, QORVATEK_CTL_AC3_SCAN, &start, sizeof start);
  while (mixed_end < 0 && !past && scan.error == 0 && scan.at_end == 0) {
    int64_t avail = Available(&scan);
    if (avail <= 0) avail = Ready_Payload(&scan);
    if (avail <= 0) break;
    const uint32_t n = avail > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(avail);
    const uint32_t taken = Examine(state->audio_decoder, &scan, n, before, &mixed_end, &past);
    if (taken == 0 || Skip_Bytes(&scan, static_cast<int32_t>(taken)) != 0) break;
  }
  const bool failed = scan.error != 0;
  Free_Read_Buffer(info, &buffer);
  // The scan moved a handle that other readers may share: their next reads seek.
  if (state->audio_reader.buffer != nullptr) state->audio_reader.buffer->reseek = 1;
  if (state->video_reader.buffer != nullptr) state->video_reader.buffer->reseek = 1;
  if (mixed_end >= 0) {
    state->ac3_mixed_end = mixed_end;
    return 1;
  }
  if (failed) return -1;
  if (before > state->ac3_clean_before) state->ac3_clean_before = before;
  return 0;
}

}  // namespace

int32_t AC3_Known_History(const tarvokInfo *info, int64_t before) {
  const tarvok_state *state = State(info);
  if (state->ac3_mixed_end > 0) return state->ac3_mixed_end <= before ? 1 : 0;
  if (before <= state->ac3_clean_before || before <= state->stream_start) return 0;
  return -1;
}

int32_t AC3_History(tarvokInfo *info, int64_t before) {
  const int32_t known = AC3_Known_History(info, before);
  if (known >= 0) return known;
  // A stream that cannot be read back is taken to hold no such block.
  return Scan_Before(info, before) == 1 ? 1 : 0;
}
