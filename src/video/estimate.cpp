// The fast video builders: the frame count from the first and the last time
// stamps, reading only the start and the end of the stream. Elementary streams
// take their times from GOP time codes, system streams from PTS.
#include <cmath>

#include "video/video.h"

namespace {

constexpr uint64_t kStartWindow = 5242880;  // stream bytes searched for the first time
constexpr int64_t kEndWindow = 2097152;     // first window read at the end
constexpr int64_t kPsStep = 524288;         // further back per retry (system streams)
constexpr double kTicksPerSecond = 27000000.0;
constexpr int64_t kClockSlack = 27000000;  // one second of reordering between I pictures

bool Pulldown(const tarvokInfo *info) { return info->film_rate != info->frame_rate; }

int64_t Ceil_To_Int(double value) {
  auto whole = static_cast<int64_t>(value);
  return static_cast<double>(whole) < value ? whole + 1 : whole;
}

// The film frames a time spans, to the nearest. Without pulldown times are
// whole multiples of the frame duration (up to the hair that binary floating
// point adds to a quotient such as 4.4 s x 25). Under 3:2 pulldown a frame
// begins on a field: every other frame starts half a field late against
// even film frames, 0.2 of a frame, which rounding up counted as one more.
int64_t Nearest_Frames(double frames) { return static_cast<int64_t>(std::floor(frames + 0.5)); }

void Set_End_Time(tarvokInfo *info) {
  // A damaged sequence header can leave no frame rate: the end is unknown.
  if (!(info->film_rate > 0.0)) {
    info->end_time = -1;
    return;
  }
  info->end_time = info->first_time + Ceil_To_Int(static_cast<double>(info->total_frames) /
                                                  info->film_rate * kTicksPerSecond);
}

void Raise_Stream_End(tarvok_state *state) {
  auto seen = static_cast<int64_t>(state->video_reader.pos_hist[0]);
  if (seen > state->stream_end) state->stream_end = seen;
}

}  // namespace

void Estimate_Video_Frames_ES(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;

  if (info->quiet == 0) info->inf_printf("Searching for video frames");
  if (Probe_Video(info) != 0) return;
  const bool pulldown = Pulldown(info);

  state->pic_pts = -1;
  state->pic_time = -1;
  state->gop_time = -1;
  info->gop_seen = 0;
  const auto start = static_cast<uint64_t>(state->stream_start);
  Seek_Reader(reader, start, 0);
  for (;;) {
    if (Next_Timed_Picture(info) != 0) return;
    if (info->gop_seen != 0 && state->gop_time >= 0) break;
    if (reader->file_pos >= start + kStartWindow) break;
  }
  if (info->gop_seen == 0) {
    info->err_printf("First gop header not found, unable to open file in fast mode");
    info->total_frames = 0;
    return;
  }
  // Frames that cannot be stepped through by their temporal references or
  // timed by their time codes: the open scans them instead.
  if (state->probe_contradicts != 0) return;

  // The time of the first frame present in display order: forward to the
  // first picture's own slot, then back over the pictures displayed before it.
  info->first_time = state->gop_time;
  const int32_t tr0 = info->temporal_reference;
  frame_counter leading;
  Begins_Frame(info, &leading);
  if (tr0 > 0) {
    int32_t rff = info->repeat_first_field;
    for (int32_t i = 0; i < tr0; ++i) {
      info->first_time += state->frame_ticks;
      if (pulldown) {
        if (rff == 0) info->first_time += state->field_ticks;
        rff = rff != 0 ? 0 : 1;
      }
    }
    for (int32_t i = 0; i < tr0;) {
      if (Next_Timed_Picture(info) != 0 || reader->error != 0) break;
      if (!Begins_Frame(info, &leading)) continue;
      if (info->temporal_reference >= tr0) break;
      ++i;
      info->first_time -= state->frame_ticks;
      if (pulldown && info->repeat_first_field == 1) info->first_time -= state->field_ticks;
    }
  }
  if (info->first_time < 0) return;

  // The last I picture's time, from windows read backwards from the end.
  int64_t last = -1;
  uint64_t last_pos = 0;  // where that picture's header was read
  int64_t highest_gop_time = -1;
  int64_t after = 0;
  state->gop_time = -1;
  state->pic_pts = -1;
  state->pic_time = -1;
  int64_t back = state->stream_end < kEndWindow ? state->stream_end : kEndWindow;
  while (back <= state->stream_end && last < 0 && reader->error == 0) {
    Seek_Reader(reader, static_cast<uint64_t>(state->stream_end - back), 0);
    after = 0;
    last = state->pic_pts;
    frame_counter frames_seen;
    group_check groups;
    Group_Check_Start(&groups, info, state->stream_end - back <= state->stream_start);
    time_code_check time_codes;
    Time_Code_Check_Start(&time_codes);
    while (Next_Timed_Picture(info) == 0) {
      if (!Group_Check_Picture(&groups, info)) return;
      Time_Code_Picture(&time_codes, info);
      if (highest_gop_time >= 0 && state->gop_time < highest_gop_time) return;
      if (state->gop_time >= 0) highest_gop_time = state->gop_time;
      if (info->picture_coding_type == 1 && state->pic_pts > last) {
        last = state->pic_pts;
        last_pos = reader->file_pos;
      }
      if (Begins_Frame(info, &frames_seen)) {
        if (info->picture_coding_type == 1) {
          after = -info->temporal_reference;
        } else {
          after += 1;
        }
      }
      Raise_Stream_End(state);
    }
    if (!Time_Codes_Agree(&time_codes, pulldown)) return;
    if (back < state->stream_end) {
      back += kEndWindow;
      if (back > state->stream_end) back = state->stream_end;
    } else {
      back = state->stream_end + 1;
    }
  }
  if (last < 0) return;

  int64_t frames = Nearest_Frames(static_cast<double>(last - info->first_time) / kTicksPerSecond *
                                  info->film_rate) +
                   1;
  if (frames < 0) {
    info->total_frames = 0;
    return;
  }
  // Time codes that restart or jump between the two ends (streams cut
  // together) make the count wrong: the open scans instead.
  if (!Stamps_On_One_Clock(info, info->first_time, last, last_pos)) {
    info->total_frames = 0;
    return;
  }
  info->total_frames = static_cast<int32_t>(frames + after);
  Set_End_Time(info);
}

void Estimate_Video_Frames_PS(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;

  if (info->quiet == 0) info->inf_printf("Searching for video frames");
  if (Probe_Video(info) != 0) return;
  if (state->probe_contradicts != 0) return;  // the open scans instead

  state->pic_pts = -1;
  state->pic_time = -1;
  info->seq_seen = 0;
  const auto start = static_cast<uint64_t>(state->stream_start);
  Seek_Reader(reader, start, 0);
  int32_t count = 0;
  for (;;) {
    if (Next_Timed_Picture(info) != 0) return;
    count += 1;
    if (info->seq_seen != 0 && state->pic_pts >= 0) break;
    if (reader->file_pos >= start + kStartWindow) break;
  }
  info->first_time = state->pic_pts;
  if (info->first_time < 0) return;

  // Pictures displayed before the first timed one.
  const int32_t tr0 = info->temporal_reference;
  int32_t skipped = 0;
  frame_counter leading;
  Begins_Frame(info, &leading);
  for (int32_t i = 0; i < count + tr0 - 1;) {
    if (Next_Timed_Picture(info) != 0 || reader->error != 0) break;
    if (!Begins_Frame(info, &leading)) continue;
    if (info->temporal_reference >= tr0) break;
    ++i;
    skipped += 1;
  }

  // The second-to-last timed I picture, from windows further and further
  // back; each retry stops where the window read before began. Where I
  // pictures lie further apart than a retry's bytes (high rates, long
  // groups), no one window holds two: the last one found is kept, and the
  // next window's latest I picture before it is the second-to-last.
  int64_t prev = -1;
  uint64_t prev_pos = 0;  // where that picture's header was read
  int64_t later = -1;     // the one timed I picture the windows after held
  int64_t back = state->stream_end < kEndWindow ? state->stream_end : kEndWindow;
  while (back <= state->stream_end && prev < 0 && reader->error == 0) {
    Seek_Reader(reader, static_cast<uint64_t>(state->stream_end - back), 0);
    state->pic_time = -1;
    state->pic_pts = -1;
    int64_t last = -1;
    uint64_t last_pos = 0;
    prev = -1;
    group_check groups;
    Group_Check_Start(&groups, info, state->stream_end - back <= state->stream_start);
    while (Next_Timed_Picture(info) == 0) {
      if (!Group_Check_Picture(&groups, info)) {
        reader->search_limit = 0;
        return;
      }
      // An I picture timed well before one read earlier: the clock went back
      // inside the window; the open scans instead.
      if (info->picture_coding_type == 1 && state->pic_pts >= 0 && last >= 0 &&
          state->pic_pts + kClockSlack < last) {
        reader->search_limit = 0;
        return;
      }
      if (info->picture_coding_type == 1 && state->pic_pts > last) {
        prev = last;
        prev_pos = last_pos;
        last = state->pic_pts;
        last_pos = reader->file_pos;
      }
    }
    if (prev < 0 && last >= 0) {
      if (later < 0) {
        later = last;
      } else if (last < later) {
        prev = last;
        prev_pos = last_pos;
      } else if (later + kClockSlack < last) {
        // Earlier bytes timed well after later ones: the clock went back.
        reader->search_limit = 0;
        return;
      }
    }
    if (prev < 0) {
      if (back < state->stream_end) {
        reader->search_limit = static_cast<uint64_t>(state->stream_end - back);
        back += kPsStep;
        if (back > state->stream_end) back = state->stream_end;
      } else {
        back = state->stream_end + 1;
      }
    }
  }
  reader->search_limit = 0;
  if (prev <= 0) return;

  // Frames displayed from that I picture to the end.
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_end - back), 0);
  state->pic_pts = -1;
  state->pic_time = -1;
  while (Next_Timed_Picture(info) == 0) {
    if (state->pic_pts == prev) break;
  }
  state->group_pic_count = 1;
  int64_t after = 1;
  const int32_t tr1 = info->temporal_reference;
  frame_counter trailing;
  Begins_Frame(info, &trailing);
  while (Next_Video_Header(info, 0) == 0) {
    if (Begins_Frame(info, &trailing) &&
        (state->group_pic_count == 0 || info->temporal_reference > tr1)) {
      after += 1;
    }
    Raise_Stream_End(state);
  }

  const bool pulldown = Pulldown(info);
  for (int32_t i = 0; i < skipped; ++i) {
    info->first_time -= state->frame_ticks;
    if (pulldown) {
      info->rff_phase = info->rff_phase != 0 ? 0 : 1;
      if (info->rff_phase == 1) info->first_time -= state->field_ticks;
    }
  }

  auto frames = static_cast<int64_t>(std::floor(
      static_cast<double>(prev - info->first_time) / kTicksPerSecond * info->film_rate + 0.5));
  if (frames < state->probe_pictures) {
    info->total_frames = 0;
    return;
  }
  // Stamps that restart or jump between the two ends make the count wrong:
  // the open scans instead.
  if (!Stamps_On_One_Clock(info, info->first_time, prev, prev_pos)) {
    info->total_frames = 0;
    return;
  }
  info->total_frames = static_cast<int32_t>(frames + after);
  Set_End_Time(info);
}
