// Time-keeping frame steps shared by the audio index builders and the seeks.
#include <cmath>

#include "audio/audio.h"
#include "probe/audio_frame.h"
#include "probe/probe.h"

namespace {

double Round_Half_Up(double x) {
  double f = std::floor(x);
  return x - f < 0.5 ? f : std::ceil(x);
}

// Extrapolates the running time when the finder brought no new packet time.
void Carry_Running_Time(tarvok_state *state) {
  if (state->running_time == state->frame_time) {
    state->running_time += state->ticks_per_frame;
    state->frame_time = state->running_time;
  } else {
    state->running_time = state->frame_time;
  }
}

}  // namespace

int Next_Timed_Audio_Frame(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (state->running_time >= 0.0 && info->system_type != 0) {
    if (Find_Audio_Frame(info) != 0) return 1;
    Carry_Running_Time(state);
    return 0;
  }
  if (Find_Audio_Frame(info) != 0) return 1;
  if (info->system_type == 0) {
    // An elementary stream has no time stamps: the frame number follows
    // from the header's byte position.
    const double position = static_cast<double>(state->audio_reader.file_pos - 8);
    double frame = 0.0;
    if (info->sample_rate == 44100) {
      if (state->exact_frame_bytes > 0.0)
        frame = Round_Half_Up(position / state->exact_frame_bytes);
    } else if (info->frame_size > 0) {
      frame = position / info->frame_size;
    }
    state->frame_time = frame * state->ticks_per_frame;
  }
  state->running_time = state->frame_time;
  return 0;
}

int Next_Timed_AC3_Frame(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (Find_AC3_Frame(info) != 0) return 1;
  if (state->running_time >= 0.0) {
    Carry_Running_Time(state);
  } else {
    state->running_time = state->frame_time;
  }
  return 0;
}

int Next_LPCM_Frame(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  const int64_t noted = reader->time_hist[0];
  while (reader->lpcm_frame_pos < info->frame_size && reader->error == 0 && reader->at_end == 0) {
    Skip_Bits(reader, 8);
    reader->lpcm_frame_pos += 1;
  }
  if (reader->error != 0 || reader->at_end != 0) return 1;
  reader->lpcm_frame_pos = 0;
  if (reader->time_hist[0] == noted) {
    state->frame_time += state->ticks_per_frame;
  } else {
    state->frame_time = static_cast<double>(reader->time_hist[0]);
  }
  return 0;
}

int32_t Audio_Frame_Body_Bytes(const tarvokInfo *info) {
  // The length of this frame, from its own header: the bit rate may change
  // from frame to frame, and a padded frame is one slot longer (four bytes in
  // layer I, one byte in layers II and III).
  int32_t count = info->frame_size - 4;
  const int layer = info->layer;
  if (layer >= 1 && layer <= 3 && info->bitrate_index >= 1 && info->bitrate_index <= 14 &&
      info->sample_rate > 0) {
    count =
        Mpeg_Frame_Bytes(layer, kMpegBitrate[layer - 1][info->bitrate_index], info->sample_rate) -
        4;
  }
  if (info->padding_bit != 0) count += layer == 1 ? 4 : 1;
  return count;
}

void Skip_Audio_Frame_Body(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  const int32_t count = Audio_Frame_Body_Bytes(info);
  // The window holds the body's first four bytes; the rest is passed over in
  // the buffer. The sync search that follows takes four fresh bytes into the
  // cleared window before it can match (a sync word cannot form from zeros).
  if (reader->bits_valid == 32 && count > 4) {
    Skip_Bytes(reader, count - 4);
    return;
  }
  for (int32_t i = 0; i < count && reader->error == 0 && reader->at_end == 0; ++i) {
    Skip_Bits(reader, 8);
  }
}

void Set_Audio_Ticks(tarvokInfo *info) {
  tarvok_state *state = State(info);
  state->ticks_per_sample = info->sample_rate > 0 ? 27000000.0 / info->sample_rate : 0.0;
  state->ticks_per_frame = info->samples_per_frame * state->ticks_per_sample;
}
