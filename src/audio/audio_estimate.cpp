// Fast sample counts: from the stream length (elementary MPEG audio) or from
// the first and last time found in the stream (system streams, AC-3, LPCM).
#include <cmath>

#include "audio/audio.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

constexpr int64_t kEndWindow = 0x80000;
// How far from the start the first frame with a packet time is looked for.
constexpr int64_t kFirstTimed = 5242880;

enum class audio_family { mpeg, ac3, lpcm };

// Room past the place where a later window's count began, so that the walk
// reaches the first frame counted there even across a few packs.
constexpr uint64_t kSeamMargin = 0x10000;

// A frame step for the end windows. Frames are walked by their lengths from a
// first header that the next one confirms, as the full scan passes over them,
// so that a sync pattern inside frame data is no frame (and brings no later
// packet's time).
int Walk_Step(tarvokInfo *info, audio_family family) {
  return family == audio_family::mpeg ? Next_Landing_Audio_Frame(info)
                                      : Next_Landing_AC3_Frame(info);
}

// The packet time of the first frame from `pos` on that carries one of its
// own, -1 when none does within `window` bytes: the clock check's reading of
// a stream of MPEG audio or AC-3 alone.
template <audio_family family>
int64_t Audio_Time_After(tarvokInfo *info, uint64_t pos, uint64_t window) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  Begin_Audio_Landing(info, static_cast<int64_t>(pos));
  reader->search_limit = pos + window;
  state->last_pes_time = -1.0;
  state->frame_time = -1.0;
  state->running_time = -1.0;
  int64_t time = -1;
  while (time < 0 && reader->error == 0 && Walk_Step(info, family) == 0) {
    if (state->last_pes_time >= 0.0) time = static_cast<int64_t>(state->last_pes_time);
  }
  reader->search_limit = 0;
  return time;
}

// MPEG audio and AC-3: the frame count from the first frame's time, the time
// of the last frame that carries a packet time of its own, and the frames
// that follow that one to the end of the stream. The windows grow backwards
// from the end until one holds a time-stamped frame; each stops where the
// window after it began counting, whose frames all come after.
void Count_To_End(tarvokInfo *info, audio_family family, double first) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  int64_t window = kEndWindow < state->stream_end ? kEndWindow : state->stream_end;
  int64_t stop = -1;  // frames from here on were counted by a later window
  int64_t later = 0;  // those frames
  double stamped_time = -1.0;
  uint64_t stamped_pos = 0;
  int64_t after = 0;  // frames after the time-stamped one
  bool stamped = false;
  while (!stamped && reader->error == 0 && window <= state->stream_end && window > 0) {
    const int64_t start = state->stream_end - window;
    reader->search_limit = stop < 0 ? 0 : static_cast<uint64_t>(stop) + kSeamMargin;
    Begin_Audio_Landing(info, start);
    state->last_pes_time = -1.0;
    state->frame_time = -1.0;
    state->running_time = -1.0;
    int64_t frames = 0;
    for (;;) {
      const double packet_time = state->last_pes_time;
      if (Walk_Step(info, family) != 0) break;
      if (stop >= 0 && state->frame_header_pos >= stop) break;
      frames += 1;
      if (state->last_pes_time != packet_time && state->last_pes_time >= 0.0) {
        stamped = true;
        stamped_time = state->last_pes_time;
        stamped_pos = static_cast<uint64_t>(state->frame_header_pos);
        after = 0;
      } else {
        after += 1;
      }
      if (reader->pos_hist[0] > static_cast<uint64_t>(state->stream_end)) {
        state->stream_end = static_cast<int64_t>(reader->pos_hist[0]);
      }
    }
    if (stamped) break;
    later += frames;
    stop = start;
    if (window < state->stream_end) {
      window += kEndWindow;
      if (window > state->stream_end) window = state->stream_end;
    } else {
      window = state->stream_end + 1;
    }
  }
  reader->search_limit = 0;
  if (!stamped || stamped_time < first || state->ticks_per_frame <= 0.0) return;
  // Without video, nothing else has checked that the stream's times run on
  // one clock (pieces of recordings cut together restart it); when they do
  // not, no count is made and the open scans the whole stream.
  if (info->has_video == 0 &&
      !Stamps_On_One_Clock(info, static_cast<int64_t>(first), static_cast<int64_t>(stamped_time),
                           stamped_pos,
                           family == audio_family::mpeg ? Audio_Time_After<audio_family::mpeg>
                                                        : Audio_Time_After<audio_family::ac3>)) {
    return;
  }
  after += later;
  const double before = std::nearbyint((stamped_time - first) / state->ticks_per_frame);
  const int64_t total = static_cast<int64_t>(before) + 1 + after;
  info->audio_end_time = static_cast<int64_t>(
      std::ceil(stamped_time + static_cast<double>(after) * state->ticks_per_frame));
  const int64_t samples = total * info->samples_per_frame;
  info->total_samples = samples > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(samples);
}

// Linear PCM: the latest time found in the end windows, then the samples
// from the first to that time and one frame more.
void Lpcm_End_Time(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  int64_t window = kEndWindow < state->stream_end ? kEndWindow : state->stream_end;
  while (info->audio_end_time < 0 && reader->error == 0 && window <= state->stream_end &&
         window > 0) {
    Seek_Reader(reader, static_cast<uint64_t>(state->stream_end - window), 0);
    state->frame_time = static_cast<double>(reader->time_hist[0]);
    info->audio_end_time = static_cast<int64_t>(std::ceil(state->frame_time));
    while (Next_LPCM_Frame(info) == 0) {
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

// MPEG audio and AC-3: the time of the stream's first frame, from the first
// frame that carries a packet time of its own less the frames before it
// (a packet may leave its time out); -1.0 when none does within kFirstTimed.
double First_Frame_Time(tarvokInfo *info, audio_family family) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  Begin_Audio_Landing(info, state->stream_start);
  state->last_pes_time = -1.0;
  state->frame_time = -1.0;
  state->running_time = -1.0;
  int64_t before = 0;
  for (;;) {
    if (Walk_Step(info, family) != 0) return -1.0;
    if (state->last_pes_time >= 0.0) break;
    before += 1;
    if (static_cast<int64_t>(reader->file_pos) - state->stream_start > kFirstTimed) return -1.0;
  }
  return state->last_pes_time - static_cast<double>(before) * state->ticks_per_frame;
}

void Estimate_From_Times(tarvokInfo *info, audio_family family) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (info->quiet == 0) {
    info->inf_printf(family == audio_family::lpcm ? "Searching for PCM audio samples"
                                                  : "Searching for audio samples");
  }
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  Set_Audio_Ticks(info);
  info->audio_end_time = -1;

  if (family == audio_family::lpcm) {
    if (reader->lpcm_seen == 0) return;
    state->frame_time = static_cast<double>(reader->time_hist[0]);
    info->audio_first_time = static_cast<int64_t>(std::ceil(state->frame_time));
    Lpcm_End_Time(info);
    return;
  }
  const double first = First_Frame_Time(info, family);
  if (first < 0.0) return;
  info->audio_first_time = static_cast<int64_t>(std::ceil(first));
  Count_To_End(info, family, first);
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
