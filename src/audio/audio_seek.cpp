// tarvokSeekSample and its branches for AC-3 and linear PCM, and the audio
// side of the byte-position seek.
#include "api/api.h"
#include "audio/audio.h"

namespace {

// Turns a sample number, or a byte position, into a place in the audio stream. tarvokSeekSample
// checks the request, stores it in cur_sample, trims count and branches on audio_kind. With
// fast_open, linear PCM is placed by a proportional guess corrected with packet times; otherwise
// an index entry gives the place. A landing ends with a decode or delivery call, or leaves just
// the reader's position and the seek fields for the host. Seek_Audio_Byte goes straight to a
// position and takes its time from the frame found there.
constexpr int64_t kBackOffNoFrame = 0x200000;
// Both steps are in bytes: 2 MiB back when no audio packet was met, 512 KiB when the packet met is
// too late or untimed.
constexpr int64_t kBackOffLate = 0x80000;

// Skips n stream bytes one at a time, stopping at an error or the end.
void Skip_Stream_Bytes(bit_reader *reader, int64_t n) {
  // A zero or negative n skips nothing. A skip cut short shows only in the reader's error and
  // at_end flags.
  for (int64_t i = 0; i < n && reader->error == 0 && reader->at_end == 0; ++i) Skip_Bits(reader, 8);
}

// Moves from the start of a packet's payload to its first access unit.
void Skip_To_First_Unit(bit_reader *reader) {
  // With lpcm_first_unit 10, six bytes are skipped; with 4 or less the unit starts right here.
  if (reader->lpcm_first_unit > 4) Skip_Stream_Bytes(reader, reader->lpcm_first_unit - 4);
  reader->lpcm_frame_pos = 0;
}

// Without a destination, with a negative count or with no delivery routine, the seek is a landing
// only and gives 0.
int32_t Deliver_After_Landing(tarvokInfo *info, uint8_t *destination, int32_t count) {
  tarvok_state *state = State(info);
  if (count >= 0 && destination != nullptr && state->deliver_samples != nullptr) {
    return state->deliver_samples(info, destination, count);
  }
  return 0;
}

}  // namespace

int32_t Seek_AC3_Sample(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count) {
  // When AC-3 is decoded, Prime_AC3 has set seek_decode; otherwise destination and count go unused
  // and only the landing is done.
  if (AC3_Decoded(info)) {
    if (Land_AC3(info, sample) != 0) return -1;
    return State(info)->seek_decode(info, destination, sample, count);
  }
  if (info->fast_open != 0) return Fast_Audio_Landing(info, sample, true) != 0 ? -1 : 0;
  return Accurate_Audio_Landing(info, sample, true) != 0 ? -1 : 0;
}

int32_t Seek_LPCM_Sample(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (info->fast_open != 0) {
    const double target =
        sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
    const auto spf = static_cast<uint32_t>(info->samples_per_frame);
    // Aims one frame early, so that the guess tends to fall before the target; the test keeps the
    // unsigned subtraction from wrapping.
    const uint32_t early = sample > spf ? sample - spf : 0;
    const double span = static_cast<double>(state->stream_end - state->stream_start);
    // For example, early 250 of 1000 samples in a span of 8000000 bytes gives 2000000 past
    // stream_start.
    int64_t position =
        static_cast<int64_t>(static_cast<double>(early) / info->total_samples * span) +
        state->stream_start;
    if (position < state->stream_start) position = state->stream_start;
    reader->lpcm_seen = 0;
    Seek_Reader(reader, static_cast<uint64_t>(position), 0);
    // lpcm_seen is cleared before each seek, so a set flag means this seek met a packet.
    // stream_start itself is tried once before giving up.
    while (reader->lpcm_seen == 0) {
      if (position <= state->stream_start) {
        info->err_printf("Could not get an audio frame");
        return -1;
      }
      position -= kBackOffNoFrame;
      if (position < state->stream_start) position = state->stream_start;
      reader->lpcm_seen = 0;
      Seek_Reader(reader, static_cast<uint64_t>(position), 0);
    }
    state->frame_time = static_cast<double>(reader->time_hist[0]);
    // A packet without a time stamp gives no place to count from: step back
    // as from one that is late.
    while (state->frame_time > target || state->frame_time < 0.0) {
      if (position <= state->stream_start) {
        info->err_printf("Could not find a PTS before the search time 1");
        return -1;
      }
      position -= kBackOffLate;
      if (position < state->stream_start) position = state->stream_start;
      Seek_Reader(reader, static_cast<uint64_t>(position), 0);
      state->frame_time = static_cast<double>(reader->time_hist[0]);
    }
    Skip_To_First_Unit(reader);
    // The loop above left frame_time at or before target, so adding 0.5 rounds to the nearest
    // sample: 7 ticks at 2 per sample give 4.
    const auto samples =
        static_cast<int64_t>((target - state->frame_time) / state->ticks_per_sample + 0.5);
    Skip_Stream_Bytes(reader, samples * info->bytes_per_sample);
    if (reader->source_mode >= kSourceStream) {
      state->seek_time = target;
      state->seek_pos = reader->sync_pos;
      return 0;
    }
    return Deliver_After_Landing(info, destination, count);
  }

  // Relies on cur_sample, which tarvokSeekSample sets first. Sample 1000 at 400 per frame is frame
  // 2, with 200 samples left to skip below.
  const auto frame = static_cast<int32_t>(state->cur_sample / info->samples_per_frame);
  audio_index_entry entry;
  if (state->get_audio_entry(info, frame, &entry) != 0) {
    info->err_printf("Could not get audio index %d, accurate", frame);
    return -1;
  }
  // The sign is tested first, since a negative position would turn into a huge unsigned one.
  if (entry.sync_pos < 0 || static_cast<uint64_t>(entry.sync_pos) > reader->end_pos) {
    info->err_printf("Could not get audio index %d, accurate", frame);
    return -1;
  }
  Seek_Reader(reader, static_cast<uint64_t>(entry.sync_pos), 0);
  // A failure below leaves 0 here rather than the time of an earlier seek.
  state->seek_time = 0.0;
  // A negative ordinal codes a byte count: -1 is 0 bytes, -101 is 100. Otherwise it numbers units
  // from 1, so 3 takes two steps.
  if (entry.pack_ordinal < 0) {
    // The frame's place in payload bytes from the pack, as the scan counted it.
    Skip_Stream_Bytes(reader, -1 - static_cast<int64_t>(entry.pack_ordinal));
    reader->lpcm_frame_pos = 0;
  } else {
    Skip_To_First_Unit(reader);
    for (int32_t i = 1; i < entry.pack_ordinal; ++i) {
      if (Next_LPCM_Frame(info) != 0) {
        info->err_printf("Could not find the next PCM audio header, accurate");
        return -1;
      }
    }
  }
  const int64_t within = state->cur_sample % info->samples_per_frame;
  if (within != 0) Skip_Stream_Bytes(reader, within * info->bytes_per_sample);
  state->seek_time = sample * state->ticks_per_sample + static_cast<double>(info->audio_first_time);
  state->seek_pos = entry.sync_pos;
  if (state->source_mode == kSourceStream) return 0;
  return Deliver_After_Landing(info, destination, count);
}

extern "C" TARVOK_API int32_t tarvokSeekSample(tarvokInfo *info, uint8_t *destination,
                                               uint32_t sample, int32_t count) {
  if (info == nullptr) {
    Report_Null_Info();
    return -1;
  }
  tarvok_state *state = State(info);
  // This also turns away a stream of zero samples, which keeps the division by total_samples
  // valid.
  if (sample >= info->total_samples || state == nullptr || info->has_audio == 0) {
    info->err_printf("Requested sample (%u) is greater than the total number of samples (%u)",
                     sample, info->total_samples);
    return -1;
  }
  if (info->split_open == 0 && state->cur_sample >= 0 && state->cur_sample == sample) {
    // Already there: nothing is sought again. Samples asked for come from
    // here, as the next delivery would give them (not 0 with none written).
    if (destination == nullptr || count < 1) return 0;
    return tarvokGetNextSample(info, destination, count);
  }
  state->cur_sample = sample;
  // The sum is taken in 64 bits so it can't wrap. Sample 990 with count 50 of 1000 becomes count
  // 10.
  if (static_cast<int64_t>(sample) + count >= info->total_samples) {
    count = static_cast<int32_t>(info->total_samples - sample);
  }
  // An error left by an earlier read would stop Skip_Stream_Bytes at once.
  state->audio_reader.error = 0;
  if (info->audio_kind == 4) return Seek_LPCM_Sample(info, destination, sample, count);
  if (info->audio_kind == 5) return Seek_AC3_Sample(info, destination, sample, count);

  const int32_t landed = info->fast_open != 0 ? Fast_Audio_Landing(info, sample, false)
                                              : Accurate_Audio_Landing(info, sample, false);
  if (landed != 0) return -1;
  if (state->source_mode == kSourceStream) return 0;
  // Tested after the landing, so for layer III the reader has moved although the call fails.
  if (info->layer == 3) {
    info->err_printf("MPEG Layer 3 decoding not supported");
    return -1;
  }
  if (state->seek_decode == nullptr) return 0;
  return state->seek_decode(info, destination, sample, count);
}

extern "C" TARVOK_API int32_t tarvokSeekSampleExisting(tarvokInfo *info, uint8_t *destination,
                                                       uint32_t sample, int32_t count) {
  if (info == nullptr) {
    Report_Null_Info();
    return -1;
  }
  // A null state is passed on, for tarvokSeekSample to report.
  if (State(info) != nullptr) State(info)->audio_reader.buffer->reseek = 1;
  return tarvokSeekSample(info, destination, sample, count);
}

int Seek_Audio_Byte(tarvokInfo *info, int64_t position) {
  if (info == nullptr) {
    Report_Null_Info();
    return -1;
  }
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  // A position equal to stream_end is let through; a negative one becomes 0 below.
  if (position > state->stream_end) {
    info->err_printf("Seek position is past the end of the file");
    return 2;
  }
  reader->error = 0;
  if (position < 0) position = 0;
  if (info->audio_kind == 4) {
    reader->lpcm_seen = 0;
    Seek_Reader(reader, static_cast<uint64_t>(position), 0);
    if (reader->lpcm_seen == 0) {
      info->err_printf("No audio frame after seek byte");
      return 2;
    }
    state->frame_time = static_cast<double>(reader->time_hist[0]);
    state->seek_time = state->frame_time;
    return 0;
  }
  const bool ac3 = info->audio_kind == 5;
  // Must precede the frame step: it clears landing_walk, so the step checks candidate headers
  // instead of skipping a frame body.
  Begin_Audio_Landing(info, position);
  // Set before the step, which saves these times and restores them for each candidate it tries.
  state->running_time = state->last_pes_time = -1.0;
  if ((ac3 ? Next_Landing_AC3_Frame(info) : Next_Landing_Audio_Frame(info)) != 0) {
    info->err_printf(ac3 ? "No audio frame after seek byte"
                         : "No audio frame found after seek byte");
    return 2;
  }
  state->seek_time = state->running_time;
  return 0;
}
