// Landing the audio reader on the frame that holds a sample: by proportion
// of the stream length and the times found there (fast indexes), or through
// the audio index (full scan); then, for MPEG audio, decoding the landing
// frame so that the next sample delivered is exactly the one asked for.
#include "audio/audio.h"
#include "decoder/decoder.h"

namespace {

constexpr int64_t kBackOffNoFrame = 0x200000;
constexpr int64_t kBackOffLate = 0x80000;
constexpr int64_t kBackOffWarmup = 0x10000;

// Frames decoded and dropped before a landing frame so that the decoder's
// synthesis filter holds what continuous decoding would have put there (it
// spans 480 samples: one layer II frame, two layer I frames).
int32_t Warmup_Frames_Wanted(const tarvokInfo *info) { return info->layer == 1 ? 2 : 1; }

void Reposition(tarvokInfo *info, int64_t position) { Begin_Audio_Landing(info, position); }

int64_t Clamp_Start(const tarvok_state *state, int64_t position) {
  return position < state->stream_start ? state->stream_start : position;
}

}  // namespace

int32_t Fast_Audio_Landing(tarvokInfo *info, uint32_t sample, bool ac3) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  int (*step)(tarvokInfo *) = ac3                      ? Next_Landing_AC3_Frame
                              : info->system_type == 0 ? Next_Landing_Grid_Frame
                                                       : Next_Landing_Audio_Frame;
  // A caller stream is only located: its landing frame must be where the host
  // can cut, a frame whose pack is known, for AC-3 as for MPEG audio. Files
  // count AC-3 frames from 0 and replay to the second frame before it.
  const bool counted_from_zero = ac3 && state->source_mode != kSourceStream;
  const int32_t first_k = counted_from_zero ? 0 : 1;

  // 1-3: the target time and a position one frame early by proportion. A
  // landing that is decoded starts earlier still by the warm-up frames, so
  // that the replay has them to decode before the landing frame.
  const double target =
      sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
  const bool decoded = !ac3 && state->source_mode != kSourceStream;
  const uint32_t spf = static_cast<uint32_t>(info->samples_per_frame);
  const uint32_t lead = spf * static_cast<uint32_t>(1 + (decoded ? Warmup_Frames_Wanted(info) : 0));
  const uint32_t early = sample > lead ? sample - lead : 0;
  const double span = static_cast<double>(state->stream_end - state->stream_start);
  int64_t position = static_cast<int64_t>(static_cast<double>(early) / info->total_samples * span) +
                     state->stream_start;
  if (position < 0) {
    info->err_printf("SeekSamples(), file pos <= 0");
    return -1;
  }
  position = Clamp_Start(state, position);

  // 4: a first frame, backing off by 2 MiB while none follows the position.
  Reposition(info, position);
  state->running_time = state->last_pes_time = -1.0;
  // A time left from an earlier seek must not pass for the first frame's.
  if (state->source_mode == kSourceStream) state->frame_time = -1.0;
  while (step(info) != 0) {
    if (position <= state->stream_start) {
      info->err_printf("Could not get an audio frame");
      return -1;
    }
    position = Clamp_Start(state, position - kBackOffNoFrame);
    Reposition(info, position);
    state->running_time = state->last_pes_time = -1.0;
    if (!counted_from_zero) state->frame_time = -1.0;
  }
  int32_t k = first_k;

  // 5-6: a frame whose time is known and not after the target, stepping
  // back 512 KiB while the frames found lie after it.
  auto step_back = [&](int64_t distance) {
    position = Clamp_Start(state, position - distance);
    Reposition(info, position);
    state->running_time = -1.0;
    k = first_k;
    state->last_pes_time = -1.0;
    if (!counted_from_zero) state->frame_time = -1.0;
  };
  // A decoded landing needs its warm-up frames after the position too: a
  // frame found closer to the target than they reach counts as late, unless
  // the position is the start of the stream, where decoding starts afresh
  // as it does from the start.
  const double warmup_ticks = decoded ? Warmup_Frames_Wanted(info) * state->ticks_per_frame : 0.0;
  for (;;) {
    const double latest = position > state->stream_start ? target - warmup_ticks : target;
    // In a caller stream the frame must also come with a known pack, where
    // the host can cut; the first frame after a position inside a packet has
    // none.
    const int64_t pack = reader->demux_mode == 0 ? reader->sync_pos : state->frame_sync_pos;
    const bool cut_known = state->source_mode != kSourceStream || pack >= 0;
    if (state->frame_time >= 0.0 && state->frame_time <= latest && cut_known) break;
    k += 1;
    if (state->frame_time > latest) {
      if (position <= state->stream_start) {
        info->err_printf("Could not find a PTS before the search time 1");
        return -1;
      }
      // Short of warm-up frames only: their packets lie just before.
      step_back(state->frame_time > target ? kBackOffLate : kBackOffWarmup);
    }
    for (;;) {
      const int r = step(info);
      const int64_t known = reader->demux_mode == 0 ? reader->sync_pos : state->frame_sync_pos;
      if (r == 0 && (counted_from_zero || state->source_mode != kSourceStream || known >= 0)) break;
      if (position <= state->stream_start) {
        info->err_printf("Could not find a PTS before the search time 2");
        return -1;
      }
      step_back(kBackOffLate);
    }
  }

  // 7: step forward to the frame that holds the target time.
  int64_t m = static_cast<int64_t>((target - state->frame_time) / state->ticks_per_sample + 0.5) -
              info->samples_per_frame;
  while (m >= 0) {
    if (step(info) != 0) {
      info->err_printf("Could not find the next audio header 1");
      return -1;
    }
    m -= info->samples_per_frame;
    k += 1;
  }

  // 8: replay from the position; stop early enough to warm the decoder up.
  int32_t replay = counted_from_zero ? k - 1 : k;
  state->warmup_frames = 0;
  // A caller stream is only located, never decoded: the landing frame itself
  // is where its host cuts.
  if (decoded) {
    const int32_t wanted = Warmup_Frames_Wanted(info);
    state->warmup_frames = replay - 1 < wanted ? (replay - 1 > 0 ? replay - 1 : 0) : wanted;
    replay -= state->warmup_frames;
  }
  Reposition(info, position);
  state->running_time = state->last_pes_time = -1.0;
  for (int32_t i = 0; i < replay; ++i) {
    if (step(info) != 0) {
      info->err_printf("Could not find the next audio header 2");
      return -1;
    }
  }
  if (!ac3 || state->source_mode == kSourceStream) {
    state->seek_time = target;
    // The pack of the last frame header read; with no frame read since the
    // positioning (a short AC-3 replay), the pack the reader stands at.
    const int64_t sync =
        reader->demux_mode == 0 || replay <= 0 ? reader->sync_pos : state->frame_sync_pos;
    state->seek_pos = sync >= 0 ? sync : static_cast<int64_t>(reader->file_pos) - 4;
  }
  return 0;
}

int32_t Accurate_Audio_Landing(tarvokInfo *info, uint32_t sample, bool ac3) {
  tarvok_state *state = State(info);
  int (*step)(tarvokInfo *) = ac3 ? Next_Landing_AC3_Frame : Next_Landing_Audio_Frame;
  const auto frame = static_cast<int32_t>(state->cur_sample / info->samples_per_frame);
  audio_index_entry target_entry;
  if (state->get_audio_entry(info, frame, &target_entry) != 0) {
    info->err_printf("Could not get audio index %d, accurate", frame);
    return -1;
  }
  // Land a frame or two early (when there are such frames) to warm up the
  // decoder; an AC-3 landing decodes nothing and lands on the frame itself.
  int32_t warmup = 0;
  if (!ac3) {
    warmup = Warmup_Frames_Wanted(info);
    if (warmup > frame) warmup = frame;
  }
  audio_index_entry entry = target_entry;
  if (warmup > 0 && state->get_audio_entry(info, frame - warmup, &entry) != 0) {
    info->err_printf("Could not get audio index %d, accurate", frame - warmup);
    return -1;
  }
  if (entry.sync_pos < 0 || entry.pack_ordinal < 1 ||
      static_cast<uint64_t>(entry.sync_pos) > state->audio_reader.end_pos) {
    info->err_printf("Could not get audio index %d, accurate", frame - warmup);
    return -1;
  }
  Reposition(info, entry.sync_pos);
  state->seek_time = 0.0;
  for (int32_t i = 0; i < entry.pack_ordinal; ++i) {
    if (step(info) != 0) {
      info->err_printf(ac3 ? "Could not find the next AC3 audio header, accurate"
                           : "Could not find the next audio header, accurate");
      return -1;
    }
  }
  state->warmup_frames = warmup;
  state->seek_time = sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
  state->seek_pos = target_entry.sync_pos;
  return 0;
}

int32_t Decode_Landing_Frame(tarvokInfo *info, uint8_t *destination, uint32_t sample,
                             int32_t count) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (state->audio_decoder == nullptr) {
    info->err_printf("No audio decoder: audio delivery was not requested at open");
    return -1;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(info->samples_per_frame) *
                               static_cast<uint32_t>(info->bytes_per_sample);
  Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_RESET, nullptr, 0);
  state->audio_out.destination = state->audio_frame_buffer;
  state->audio_out.size = 2 * frame_bytes;
  Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_OUTPUT, &state->audio_out,
                  sizeof state->audio_out);

  // The reader stands after the frame's header: hand the header over again.
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(state->audio_header >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(reader->window >> (24 - 8 * i));
  if (reader->window == state->audio_header) {
    Decoder_Feed(state->audio_decoder, bytes + 4, 4);
  } else {
    Decoder_Feed(state->audio_decoder, bytes, 8);
  }

  return Decode_From_Landing(info, destination, sample, count);
}
