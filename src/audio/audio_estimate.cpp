// Fast sample counts: from the stream length (elementary MPEG audio) or from
// the first and last time found in the stream (system streams, AC-3, LPCM).
#include <cmath>

#include "audio/audio.h"
#include "probe/probe.h"

namespace {

constexpr int64_t kEndWindow = 0x80000;

enum class audio_family { mpeg, ac3, lpcm };

int Step(tarvokInfo *info, audio_family family) {
  switch (family) {
    case audio_family::mpeg:
      return Next_Timed_Audio_Frame(info);
    case audio_family::ac3:
      // Whole frames, as the full scan counts them: no sync word inside a
      // frame's data passes for a frame (and brings a later packet's time).
      return Next_Landing_AC3_Frame(info);
    case audio_family::lpcm:
      return Next_LPCM_Frame(info);
  }
  return 1;
}

void Estimate_From_Times(tarvokInfo *info, audio_family family) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (info->quiet == 0) {
    info->inf_printf(family == audio_family::lpcm ? "Searching for PCM audio samples"
                                                  : "Searching for audio samples");
  }
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);

  // The time of the first frame.
  if (family == audio_family::lpcm) {
    if (reader->lpcm_seen == 0) return;
    state->frame_time = static_cast<double>(reader->time_hist[0]);
  } else {
    state->last_pes_time = -1.0;
    int found = family == audio_family::mpeg ? Find_Audio_Frame(info) : Find_AC3_Frame(info);
    if (found != 0) return;
  }
  info->audio_first_time = static_cast<int64_t>(std::ceil(state->frame_time));

  Set_Audio_Ticks(info);
  info->audio_end_time = -1;
  if (family != audio_family::lpcm) state->frame_time = -1.0;

  // The time of the last frame: windows that grow backwards from the end,
  // each stopping where the one before began.
  int64_t window = kEndWindow < state->stream_end ? kEndWindow : state->stream_end;
  while (info->audio_end_time < 0 && reader->error == 0 && window <= state->stream_end &&
         window > 0) {
    Begin_Audio_Landing(info, state->stream_end - window);
    if (family == audio_family::lpcm) state->frame_time = static_cast<double>(reader->time_hist[0]);
    info->audio_end_time = static_cast<int64_t>(std::ceil(state->frame_time));
    if (family != audio_family::lpcm) state->last_pes_time = -1.0;
    while (Step(info, family) == 0) {
      if (static_cast<double>(info->audio_end_time) < state->frame_time) {
        info->audio_end_time = static_cast<int64_t>(std::ceil(state->frame_time));
      }
      if (reader->pos_hist[0] > static_cast<uint64_t>(state->stream_end)) {
        state->stream_end = static_cast<int64_t>(reader->pos_hist[0]);
      }
    }
    if (window < state->stream_end) {
      reader->search_limit = static_cast<uint64_t>(state->stream_end - window);
      window += kEndWindow;
      if (window > state->stream_end) window = state->stream_end;
    } else {
      window = state->stream_end + 1;
    }
  }
  reader->search_limit = 0;
  if (info->audio_end_time < 0) return;

  const double seconds =
      static_cast<double>(info->audio_end_time - info->audio_first_time) / 27000000.0;
  const auto samples =
      static_cast<uint32_t>(static_cast<int64_t>(seconds * info->sample_rate + 0.51));
  if (samples == 0) {
    info->total_samples = 0;
    return;
  }
  // One frame more: the last frame's time marks its start.
  const auto per_frame = static_cast<uint32_t>(info->samples_per_frame);
  uint32_t total = samples + per_frame;
  if (per_frame > 0 && total % per_frame != 0) total += per_frame - total % per_frame;
  info->total_samples = total;
}

}  // namespace

void Estimate_Audio_Samples_ES(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (info->quiet == 0) info->inf_printf("Searching for audio samples ...");
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  info->audio_first_time = 0;
  if (Find_Audio_Frame(info) != 0) return;
  Set_Audio_Ticks(info);
  const int64_t length = state->stream_end - state->stream_start;
  int64_t frames = 0;
  if (info->sample_rate == 44100) {
    if (state->exact_frame_bytes > 0.0) {
      const double x = static_cast<double>(length) / state->exact_frame_bytes;
      const double f = std::floor(x);
      frames = static_cast<int64_t>(x - f < 0.5 ? f : std::ceil(x));
    }
  } else if (info->frame_size > 0) {
    frames = length / info->frame_size;
  }
  info->total_samples = static_cast<uint32_t>(frames * info->samples_per_frame);
  info->audio_end_time = static_cast<int64_t>(std::ceil(frames * state->ticks_per_frame));
}

void Estimate_Audio_Samples_PS(tarvokInfo *info) { Estimate_From_Times(info, audio_family::mpeg); }

void Estimate_AC3_Samples(tarvokInfo *info) { Estimate_From_Times(info, audio_family::ac3); }

void Estimate_LPCM_Samples(tarvokInfo *info) { Estimate_From_Times(info, audio_family::lpcm); }
