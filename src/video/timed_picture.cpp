// Next_Timed_Picture: the next picture header together with its display time.
#include <cmath>

#include "video/video.h"

namespace {

bool Pulldown(const tarvokInfo *info) { return info->film_rate != info->frame_rate; }

}  // namespace

// A time code counts whole seconds of the nominal rate (24 for 24000/1001, 30
// for 30000/1001, 60 for 60000/1001) and the frames of the second after them.
// Drop-frame time codes (at 30000/1001 and 60000/1001) skip the first two
// (four) frame numbers of every minute except every tenth, so that they keep
// pace with the clock; the skipped numbers are counted back out here. Read
// with the real rate instead, the seconds of a 24000/1001 time code lose a
// frame every 42 seconds, and drop-frame codes land a frame off on either
// side of each minute.
int64_t Time_Code_Frames(const tarvokInfo *info, const tarvok_state *state) {
  const int64_t minutes =
      static_cast<int64_t>(info->time_code_hours) * 60 + info->time_code_minutes;
  const int64_t seconds = minutes * 60 + info->time_code_seconds;
  const auto nominal = static_cast<int64_t>(std::llround(info->frame_rate));
  int64_t frames = seconds * nominal + info->time_code_pictures;
  if (state->first_drop_frame == 1 && (nominal == 30 || nominal == 60)) {
    frames -= nominal / 15 * (minutes - minutes / 10);
  }
  return frames;
}

int Next_Timed_Picture(tarvokInfo *info) {
  tarvok_state *state = State(info);
  const int32_t prev_tr = info->temporal_reference;
  const int32_t prev_rff = info->repeat_first_field;

  if (info->system_type != 0 && state->pic_time >= 0) {
    int r = Next_Video_Header(info, 0);
    if (r != 0) return r;
    const int32_t tr = info->temporal_reference;
    if (info->gop_seen != 0) {
      state->prev_gop_frames = info->gop_frames;
      info->gop_frames = tr + 1;
    } else if (tr + 1 > info->gop_frames) {
      info->gop_frames = tr + 1;
    }
    if (state->pic_pts >= 0) {
      state->pic_time = state->pic_pts;
      return 0;
    }
    // No time stamp of its own: carry the time forward by the display distance.
    const int64_t d = info->gop_seen != 0 ? state->prev_gop_frames - prev_tr + tr : tr - prev_tr;
    state->pic_time += d * state->frame_ticks;
    if (Pulldown(info)) {
      state->pic_time += (d / 2) * state->field_ticks;
      if (d % 2 != 0 && prev_rff == 1) state->pic_time += state->field_ticks;
    }
    return 0;
  }

  int r = Next_Video_Header(info, 0);
  if (r != 0) return r;
  const int32_t tr = info->temporal_reference;
  if (info->gop_seen != 0) {
    state->prev_gop_frames = info->gop_frames;
    info->gop_frames = tr + 1;
    if (info->system_type == 0)
      state->gop_time = Time_Code_Frames(info, state) * state->frame_ticks;
  } else if (tr + 1 > info->gop_frames) {
    info->gop_frames = tr + 1;
  }
  if (info->system_type == 0) {
    if (state->gop_time < 0) {
      state->pic_pts = -1;
    } else {
      state->pic_pts = state->gop_time + tr * state->frame_ticks;
      if (Pulldown(info)) {
        state->pic_pts += (tr / 2) * state->field_ticks;
        if (tr % 2 != 0 && prev_rff == 1) state->pic_pts += state->field_ticks;
      }
    }
  }
  state->pic_time = state->pic_pts;
  return 0;
}
