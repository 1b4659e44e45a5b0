// AC-3 decoded on request (TARVOK_FLAG_AC3 with the audio bit): the frame
// steps that pass over each frame's body, the landings that put the reader
// on the frame that holds the sample (or the one before it), the decoding
// there and the delivery that follows.
//
// Each block's transform overlaps the next block, so the first block of the
// landing frame (its first 256 samples) is only complete with the last block
// of the frame before it; the other five depend on the landing frame alone.
// A sample in the first block is therefore reached by decoding the frame
// before first (the warm-up frame); a later one needs no warm-up. The
// decoder dithers zero-bit mantissas from each frame's own bytes, so a
// landing delivers the samples of a continuous decode to the bit: on the
// stream's first frame by a decoder as newly opened, on any other by one that
// the decoder library puts into the continuous decode's state (see
// ac3_history.cpp for the one state that reaches across frames).
#include <cmath>

#include "audio/audio.h"
#include "decoder/decoder.h"
#include "probe/probe.h"

namespace {

constexpr int64_t kBackOffNoFrame = 0x200000;
constexpr int64_t kBackOffLate = 0x80000;
constexpr int64_t kMinBackOff = 0x4000;
// Frames short of the target from which the fast landing jumps rather than
// steps, and how often it may.
constexpr int64_t kJumpFrames = 4;
constexpr int kMaxJumps = 4;
constexpr int32_t kCapturedHeaderBytes = 84;
// Samples of an AC-3 block: the part of a frame that overlaps the frame before.
constexpr uint32_t kBlockSamples = 256;

// Where a frame found by a step lies: the position the reader can be put at
// to reach it again, and its sync word's position.
struct frame_place {
  int64_t reach = -1;
  int64_t header = -1;
  bool Known() const { return header >= 0; }
};

// Frame steps over whole frames, as the full scan counts them: after a
// header the next step first passes over the frame's body, so that a sync
// pattern inside it is never taken for a frame (the decoder follows the frame
// lengths in the same way), and the first header after a position is one
// that a sync word follows at its length.
struct whole_frames {
  tarvokInfo *info;
  int64_t position = 0;  // where the reader was put last

  // A time left from before must not pass for the first frame's.
  void Reposition(int64_t at) {
    tarvok_state *state = State(info);
    position = at;
    Begin_Audio_Landing(info, at);
    state->running_time = state->last_pes_time = state->frame_time = -1.0;
  }
  int Step() { return Next_Landing_AC3_Frame(info); }
  // The frame the last step found.
  frame_place Place() const {
    const tarvok_state *state = State(info);
    return {state->frame_sync_pos >= 0 ? state->frame_sync_pos : position, state->frame_header_pos};
  }
};

int64_t Clamp_Start(const tarvok_state *state, int64_t position) {
  return position < state->stream_start ? state->stream_start : position;
}

// The fast landing: a jump by proportion, step-backs of 2 MiB while no frame
// follows and of 512 KiB while the frames found lie after the target, steps
// to the frame that holds the target time, and, when a warm-up frame is
// wanted, a further step back when no frame before that one was read.
// *first is set when the landing frame is the stream's first.
int32_t Fast_Landing(tarvokInfo *info, uint32_t sample, bool want_warmup, frame_place *warmup,
                     frame_place *landing, bool *first) {
  tarvok_state *state = State(info);
  whole_frames frames{info};
  // 1-3. Two frames early: one for the estimate, one to warm up on.
  const double target =
      sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
  const auto spf = static_cast<uint32_t>(info->samples_per_frame);
  const uint32_t early = sample > 2 * spf ? sample - 2 * spf : 0;
  const double span = static_cast<double>(state->stream_end - state->stream_start);
  const int64_t proportional =
      static_cast<int64_t>(static_cast<double>(early) / info->total_samples * span) +
      state->stream_start;
  // Where the last landing found its frame, against where the proportion put
  // it: a multiplex keeps its audio about that far from the proportional
  // place throughout, so the next guess starts there.
  int64_t position = proportional + state->ac3_drift;
  if (proportional < 0) {
    info->err_printf("SeekSamples(), file pos <= 0");
    return -1;
  }
  position = Clamp_Start(state, position);

  // 4.
  frames.Reposition(position);
  while (frames.Step() != 0) {
    if (position <= state->stream_start) {
      info->err_printf("Could not get an audio frame");
      return -1;
    }
    position = Clamp_Start(state, position - kBackOffNoFrame);
    frames.Reposition(position);
  }
  frame_place previous;
  frame_place current = frames.Place();
  // A step back goes as far as the frame found lies after the target, and two
  // frames more, by the stream's mean rate: a multiplex places audio some way
  // ahead of or behind its proportional position, and a fixed 512 KiB would
  // read that far again frame by frame. At least 16 KiB, at most 512 KiB.
  const double frame_span = span * spf / static_cast<double>(info->total_samples);
  auto step_back = [&](double late_ticks) {
    const double bytes = late_ticks / state->ticks_per_frame * frame_span + 2 * frame_span;
    const int64_t back = bytes < static_cast<double>(kMinBackOff)    ? kMinBackOff
                         : bytes > static_cast<double>(kBackOffLate) ? kBackOffLate
                                                                     : static_cast<int64_t>(bytes);
    position = Clamp_Start(state, position - back);
    frames.Reposition(position);
    previous = current = frame_place{};
  };
  auto step = [&]() -> int {
    if (frames.Step() != 0) return 1;
    previous = current;
    current = frames.Place();
    return 0;
  };

  int jumps = 0;
  for (;;) {
    // 5-6. A frame whose time is known and not after the target.
    for (;;) {
      if (state->frame_time >= 0.0 && state->frame_time <= target) break;
      if (state->frame_time > target) {
        if (position <= state->stream_start) {
          info->err_printf("Could not find a PTS before the search time 1");
          return -1;
        }
        step_back(state->frame_time - target);
      }
      while (step() != 0) {
        if (position <= state->stream_start) {
          info->err_printf("Could not find a PTS before the search time 2");
          return -1;
        }
        step_back(static_cast<double>(kBackOffLate) / frame_span * state->ticks_per_frame);
      }
    }
    // 7. Forward to the frame that holds the target time. Far from it, a jump
    // by the stream's mean rate to a few frames before it comes first (a
    // multiplex may hold the audio of a time a second or more away from its
    // proportional place, and stepping there frame by frame reads all of it).
    int64_t m = static_cast<int64_t>((target - state->frame_time) / state->ticks_per_sample + 0.5) -
                info->samples_per_frame;
    if (m >= kJumpFrames * info->samples_per_frame && jumps < kMaxJumps) {
      jumps += 1;
      const double ahead = static_cast<double>(m) / info->samples_per_frame - kJumpFrames / 2;
      frames.Reposition(position + static_cast<int64_t>(ahead * frame_span));
      position = frames.position;
      previous = current = frame_place{};
      while (step() != 0) {
        if (position <= state->stream_start) {
          info->err_printf("Could not find a PTS before the search time 2");
          return -1;
        }
        step_back(0.0);
      }
      continue;
    }
    while (m >= 0) {
      if (step() != 0) {
        info->err_printf("Could not find the next audio header 1");
        return -1;
      }
      m -= info->samples_per_frame;
    }
    if (previous.Known() || position <= state->stream_start || !want_warmup) break;
    // The landing frame came first after the position: start earlier.
    step_back(0.0);
    while (step() != 0) {
      if (position <= state->stream_start) {
        info->err_printf("Could not get an audio frame");
        return -1;
      }
      step_back(0.0);
    }
  }
  *warmup = want_warmup ? previous : frame_place{};
  *landing = current;
  // The time grid starts at the first frame: the first frame's samples are
  // those below samples_per_frame.
  *first = sample < spf;
  state->seek_time = target;
  state->seek_pos = current.reach;
  const double landed =
      (target - static_cast<double>(info->audio_first_time)) / state->ticks_per_sample;
  state->ac3_drift = current.reach - (static_cast<int64_t>(landed / info->total_samples * span) +
                                      state->stream_start);
  return 0;
}

// The accurate landing: the index entries of the landing frame and, when a
// warm-up frame is wanted, of the frame before it.
int32_t Accurate_Landing(tarvokInfo *info, uint32_t sample, bool want_warmup, frame_place *warmup,
                         frame_place *landing, bool *first) {
  tarvok_state *state = State(info);
  const auto frame = static_cast<int32_t>(state->cur_sample / info->samples_per_frame);
  auto locate = [&](int32_t n, frame_place *place) -> int32_t {
    audio_index_entry entry;
    if (state->get_audio_entry(info, n, &entry) != 0 || entry.sync_pos < 0 ||
        entry.pack_ordinal < 1 ||
        static_cast<uint64_t>(entry.sync_pos) > state->audio_reader.end_pos) {
      info->err_printf("Could not get audio index %d, accurate", n);
      return -1;
    }
    whole_frames frames{info};
    frames.Reposition(entry.sync_pos);
    for (int32_t i = 0; i < entry.pack_ordinal; ++i) {
      if (frames.Step() != 0) {
        info->err_printf("Could not find the next AC3 audio header, accurate");
        return -1;
      }
    }
    *place = frames.Place();
    if (n == frame) state->seek_pos = entry.sync_pos;
    return 0;
  };
  state->seek_time = 0.0;
  // The frame before first: the landing frame is then mostly in the bytes
  // that positioning read.
  *warmup = frame_place{};
  if (want_warmup && frame > 0 && locate(frame - 1, warmup) != 0) return -1;
  if (locate(frame, landing) != 0) return -1;
  *first = frame == 0;
  state->seek_time = sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
  return 0;
}

}  // namespace

bool AC3_Decoded(const tarvokInfo *info) {
  const tarvok_state *state = State(info);
  return info->audio_kind == 5 && state != nullptr && state->source_mode != kSourceStream &&
         AC3_Delivery(state->flags) && state->audio_decoder != nullptr;
}

void Skip_AC3_Frame_Body(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  // The header ended inside a byte; the rest of that byte belongs to the body.
  Skip_Bits(reader, reader->bits_valid & 7);
  const int32_t header_bytes = (AC3_Header_Bits(info) + 7) / 8;
  const int32_t left = 2 * info->frame_size - header_bytes;
  const int32_t in_window = reader->bits_valid / 8;
  // The window holds the body's next bytes; the rest is passed over in the
  // buffer, and the sync search that follows takes fresh bytes into the
  // cleared window (a sync word cannot form from zeros).
  if (in_window == 4 && left > in_window) {
    Skip_Bytes(reader, left - in_window);
    return;
  }
  for (int32_t i = 0; i < left && reader->error == 0 && reader->at_end == 0; ++i) {
    Skip_Bits(reader, 8);
  }
}

int Reach_AC3_Frame(tarvokInfo *info, int64_t from, int64_t header) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (from < 0 || header < from) return 1;
  Seek_Reader(reader, static_cast<uint64_t>(from), 0);
  for (;;) {
    Find_Pattern(reader, 0xFFFF0000u, 0x0B770000u);
    if (reader->error != 0 || reader->at_end != 0) return 1;
    const auto at = static_cast<int64_t>(reader->pos_hist[0]);
    if (at == header) break;
    if (at > header) return 1;
    Skip_Bits(reader, 8);
  }
  // The frame's first four bytes stand in the window; they are what the
  // decoder gets first, and on their own they tell it that the data ended.
  state->audio_header = reader->window;
  return 0;
}

int Capture_AC3_Header(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  state->last_pes_time = -1.0;
  if (reader->error != 0 || Find_AC3_Frame(info) != 0) return 1;
  const int64_t from = state->frame_sync_pos >= 0 ? state->frame_sync_pos : state->stream_start;
  if (Reach_AC3_Frame(info, from, state->frame_header_pos) != 0) return 1;
  int32_t taken = 0;
  while (taken < kCapturedHeaderBytes && reader->error == 0 &&
         reader->pos_hist[0] < reader->end_pos) {
    info->audio_header[taken++] = static_cast<uint8_t>(Peek_Bits(reader, 8));
    Skip_Bits(reader, 8);
  }
  info->audio_header_size = taken;
  for (int i = 0; i < 4; ++i) info->lpcm_header[i] = reader->substream_hdr[i];
  info->lpcm_header_size = 4;
  return 0;
}

int32_t Land_AC3(tarvokInfo *info, uint32_t sample) {
  tarvok_state *state = State(info);
  frame_place warmup;
  frame_place landing;
  bool stream_first = false;
  // A warm-up frame for a sample in the first block of a frame that has one
  // before it.
  if (info->samples_per_frame <= 0) return -1;  // no AC-3 header was read
  const auto spf = static_cast<uint32_t>(info->samples_per_frame);
  const bool want_warmup = sample >= spf && sample % spf < kBlockSamples;
  const int32_t landed =
      info->fast_open != 0
          ? Fast_Landing(info, sample, want_warmup, &warmup, &landing, &stream_first)
          : Accurate_Landing(info, sample, want_warmup, &warmup, &landing, &stream_first);
  if (landed != 0) return -1;
  const frame_place &first = warmup.Known() ? warmup : landing;
  if (Reach_AC3_Frame(info, first.reach, first.header) != 0) {
    info->err_printf(info->fast_open != 0 ? "Could not find the next audio header 2"
                                          : "Could not find the next AC3 audio header, accurate");
    return -1;
  }
  state->warmup_frames = warmup.Known() ? 1 : 0;
  state->fresh_decoder = stream_first ? 1 : 0;
  state->ac3_landing_header = first.header;
  return 0;
}

int32_t Decode_AC3_Landing(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (state->audio_decoder == nullptr) {
    info->err_printf("No audio decoder: audio delivery was not requested at open");
    return -1;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(info->samples_per_frame) *
                               static_cast<uint32_t>(info->bytes_per_sample);
  // The stream's first frame is decoded by a decoder as newly opened; any
  // other landing by a decoder that the decoder library puts into the state
  // of a continuous decode, told what is known of the frames before.
  if (state->fresh_decoder != 0) {
    Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_RESET, nullptr, 0);
  } else {
    Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_DROP_INPUT, nullptr, 0);
    Decoder_Control(state->audio_decoder, AC3_Known_History(info, state->ac3_landing_header),
                    QORVATEK_CTL_AC3_HISTORY, nullptr, 0);
  }
  state->audio_out.destination = state->audio_frame_buffer;
  state->audio_out.size = 2 * frame_bytes;
  Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_OUTPUT, &state->audio_out,
                  sizeof state->audio_out);
  uint8_t first[4];
  for (int i = 0; i < 4; ++i) first[i] = static_cast<uint8_t>(reader->window >> (24 - 8 * i));
  Decoder_Feed(state->audio_decoder, first, 4);

  return Decode_From_Landing(info, destination, sample, count);
}

int32_t Decode_Next_AC3_Samples(tarvokInfo *info, uint8_t *destination, int32_t count) {
  tarvok_state *state = State(info);
  // Delivery before any seek starts at the first sample.
  if (state->cur_sample < 0) {
    state->cur_sample = 0;
    if (Land_AC3(info, 0) != 0 || Decode_AC3_Landing(info, nullptr, 0, 0) != 0) return -1;
  }
  return Decode_Next_Audio_Samples(info, destination, count);
}
