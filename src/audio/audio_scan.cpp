// The full audio scans: one index entry per audio frame.
#include <cmath>

#include "audio/audio.h"

namespace {

// Tracks pack ordinals: frames found after the same sync position count up.
struct ordinal_counter {
  int64_t previous_sync = -1;
  int32_t ordinal = 0;

  int32_t Next(const bit_reader *reader, int64_t sync) {
    if (reader->demux_mode == 0) return 1;
    if (sync != previous_sync) {
      previous_sync = sync;
      ordinal = 1;
    } else {
      ordinal += 1;
    }
    return ordinal;
  }
};

// Stores entry n; on failure reports and empties the sample count.
bool Store_Entry(tarvokInfo *info, int32_t n, const bit_reader *reader, int64_t sync, double time,
                 ordinal_counter *ordinals) {
  audio_index_entry entry;
  entry.sync_pos = sync;
  entry.pack_ordinal = ordinals->Next(reader, sync);
  entry.time = static_cast<int64_t>(time);
  if (State(info)->put_audio_entry(info, n, &entry) != 0) {
    info->err_printf("Error creating audio index");
    info->total_samples = 0;
    return false;
  }
  return true;
}

void Count_Frame(tarvokInfo *info) {
  info->total_samples += static_cast<uint32_t>(info->samples_per_frame);
  if (info->quiet == 0 && info->total_samples % 250000 == 0) {
    info->inf_printf("%8d samples found", static_cast<int32_t>(info->total_samples));
  }
}

// The MPEG audio and AC-3 scans differ in the frame step and in how the
// frame body is skipped by its known length (not at all: null).
void Scan_Headed_Frames(tarvokInfo *info, int (*step)(tarvokInfo *),
                        void (*skip_body)(tarvokInfo *)) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  reader->scan_active = 1;
  if (info->quiet == 0) info->inf_printf("Searching for audio samples");
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  info->audio_first_time = 0;
  Set_Audio_Ticks(info);
  ordinal_counter ordinals;
  int32_t n = 0;
  if (step(info) == 0) {
    while (reader->error == 0 && reader->at_end == 0) {
      if (info->audio_first_time == 0 && state->frame_time > 0.0) {
        info->audio_first_time = static_cast<int64_t>(std::ceil(state->frame_time));
      }
      if (!Store_Entry(info, n, reader, state->frame_sync_pos, state->running_time, &ordinals)) {
        reader->scan_active = 0;
        return;
      }
      n += 1;
      if (skip_body != nullptr) skip_body(info);
      Count_Frame(info);
      if (step(info) != 0) break;
    }
  }
  reader->scan_active = 0;
}

// The scan over the audio packets that the video scan kept, when they are
// all the scan would read (a transport stream's full open), else over the file.
void Scan_Kept_Or_Read(tarvokInfo *info, int (*step)(tarvokInfo *),
                       void (*skip_body)(tarvokInfo *)) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  const bool kept =
      Begin_Ts_Replay(reader, &state->audio_tap, static_cast<uint64_t>(state->stream_start));
  Scan_Headed_Frames(info, step, skip_body);
  if (kept) End_Ts_Replay(reader);
}

}  // namespace

void Scan_Audio_Frames(tarvokInfo *info) {
  Scan_Kept_Or_Read(info, Next_Timed_Audio_Frame, Skip_Audio_Frame_Body);
}

// The AC-3 index passes over each frame's body, as a decoder does: a sync
// pattern inside a frame must not count as a frame.
void Scan_AC3_Frames(tarvokInfo *info) {
  Scan_Kept_Or_Read(info, Next_Timed_AC3_Frame, Skip_AC3_Frame_Body);
}

void Scan_LPCM_Frames(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  reader->scan_active = 1;
  if (info->quiet == 0) info->inf_printf("Searching for audio samples");
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  if (reader->lpcm_seen == 0) {
    reader->scan_active = 0;
    return;
  }
  state->frame_time = static_cast<double>(reader->time_hist[0]);
  info->audio_first_time = static_cast<int64_t>(std::ceil(state->frame_time));
  Set_Audio_Ticks(info);
  reader->lpcm_frame_pos = 0;
  // Frames run on from payload to payload, and a muxer's first-access-unit
  // pointers need not say where they begin: an entry gives a frame's place by
  // the payload bytes between the first payload after its pack and its first
  // byte (as a negative pack_ordinal, see audio_index_entry). The bytes are
  // counted as they enter the window's first place.
  int64_t front = 0;  // payload bytes before the window's first byte
  int64_t group_sync = Byte_Sync_Pos(reader, reader->pos_hist[0]);
  int64_t group_start = 0;  // payload bytes before the first payload after group_sync
  // Moves the window on by up to `wanted` bytes; returns how many.
  auto advance = [&](int32_t wanted) -> int32_t {
    // The rest of the window and the bytes after it all in the payload the
    // window's first byte is in: no pack can come between them, and they are
    // passed over in the buffer, the last four taken into the window.
    const uint8_t *end =
        reader->payload_end < reader->data_end ? reader->payload_end : reader->data_end;
    if (wanted >= 8 && reader->bits_valid == 32 && reader->pos_hist[0] >= reader->payload_start &&
        end - reader->read_ptr >= wanted) {
      Skip_Bytes(reader, wanted - 4);
      Skip_Bits(reader, 32);
      front += wanted;
      return wanted;
    }
    Skip_Bits(reader, 8);
    front += 1;
    const int64_t sync = Byte_Sync_Pos(reader, reader->pos_hist[0]);
    if (sync != group_sync) {
      group_sync = sync;
      group_start = front;
    }
    return 1;
  };
  ordinal_counter ordinals;
  int32_t n = 0;
  for (;;) {
    audio_index_entry entry;
    entry.sync_pos = group_sync;
    entry.pack_ordinal = ordinals.Next(reader, group_sync);
    const int64_t offset = front - group_start;
    if (group_sync >= 0 && offset < 0x7FFFFFFF)
      entry.pack_ordinal = static_cast<int32_t>(-1 - offset);
    entry.time = static_cast<int64_t>(state->frame_time);
    if (state->put_audio_entry(info, n, &entry) != 0) {
      info->err_printf("Error creating audio index");
      info->total_samples = 0;
      break;
    }
    n += 1;
    Count_Frame(info);
    // One frame on, keeping the frame time as Next_LPCM_Frame does.
    const int64_t noted = reader->time_hist[0];
    while (reader->lpcm_frame_pos < info->frame_size && reader->error == 0 && reader->at_end == 0) {
      reader->lpcm_frame_pos += advance(info->frame_size - reader->lpcm_frame_pos);
    }
    if (reader->error != 0 || reader->at_end != 0) break;
    reader->lpcm_frame_pos = 0;
    if (reader->time_hist[0] == noted) {
      state->frame_time += state->ticks_per_frame;
    } else {
      state->frame_time = static_cast<double>(reader->time_hist[0]);
    }
  }
  reader->scan_active = 0;
}
