// Next_Timed_Picture: the next picture header together with its display time.
#include "video/video.h"

namespace {

bool Pulldown(const tarvokInfo *info) { return info->film_rate != info->frame_rate; }

// Display time of the GOP's first frame from its time code (elementary streams).
int64_t Gop_Time(const tarvokInfo *info, const tarvok_state *state) {
  int64_t seconds =
      (static_cast<int64_t>(info->time_code_hours) * 60 + info->time_code_minutes) * 60 +
      info->time_code_seconds;
  int64_t frames = 0;
  if (info->frame_rate_code == 4 && state->first_drop_frame == 0) {
    frames = seconds * 30;
  } else {
    // Rounded up; a product that is a whole number in exact arithmetic may
    // come out a hair above it in floating point, which is not rounded up.
    double exact = static_cast<double>(seconds) * info->frame_rate - 1e-6;
    frames = static_cast<int64_t>(exact);
    if (static_cast<double>(frames) < exact) frames += 1;
  }
  frames += info->time_code_pictures;
  return frames * state->frame_ticks;
}

}  // namespace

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
    if (info->system_type == 0) state->gop_time = Gop_Time(info, state);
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
