// Probe_Video: the first sequence header and a few groups of pictures give the
// frame duration, the GOP structure and whether 3:2 pulldown is used.
#include "video/video.h"

double Film_Rate(const tarvokInfo *info, int rff_seen) {
  if (rff_seen != 0) {
    if (info->frame_rate_code == 3 || info->frame_rate_code == 5) return 24.0;
    if (info->frame_rate_code == 4) return 24000.0 / 1001.0;
  }
  return info->frame_rate;
}

int Probe_Video(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;

  state->group_pic_count = 0;
  info->seq_seen = 0;
  state->probe_pictures = 1;
  int r = Next_Video_Header(info, 1);
  if (info->seq_seen == 0) {
    info->err_printf("First sequence header not found, invalid MPEG file");
    return 1;
  }
  if (r != 0) return 1;
  // Every time in the index is a multiple of the frame duration; a frame rate
  // of 0 (the forbidden frame_rate_code 0) gives none, so such a stream is not
  // indexed at all.
  if (!(info->frame_rate > 0.0)) return 1;
  state->frame_ticks = static_cast<int64_t>(27000000.0 / info->frame_rate);
  state->field_ticks = state->frame_ticks / 2;

  // The fast mode steps through frames by temporal references and, in
  // elementary streams, times them by GOP time codes: both are checked on
  // the groups read here, for the fast builders to consult.
  state->probe_contradicts = 0;
  bool groups_agree = true;
  group_check groups;
  Group_Check_Start(&groups, info, true);
  time_code_check time_codes;
  Time_Code_Check_Start(&time_codes);

  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  state->first_drop_frame = -1;
  if (Next_Video_Header(info, 0) != 0) return 1;
  if (info->gop_seen != 0) state->first_drop_frame = info->drop_frame_flag;
  Group_Check_Picture(&groups, info);
  Time_Code_Picture(&time_codes, info);
  info->rff_phase = info->repeat_first_field;
  if (info->temporal_reference % 2 != 0) info->rff_phase = info->rff_phase != 0 ? 0 : 1;

  info->gop_n = -1;
  info->gop_m = -1;
  info->gop_irregular = 0;
  state->pic_pts = -1;
  state->pts_repeat = 0;
  int32_t i_count = 0;
  int64_t first_i_time = -1;
  const int32_t limit = info->probe_gops + 3;
  bool rff_seen = false;
  // The picture just read is a first field (or a frame): a field picture that
  // follows it is its second field.
  bool second_field = true;

  while (i_count < limit) {
    if (Next_Video_Header(info, 0) != 0 || reader->error != 0) break;
    if (info->repeat_first_field == 1) rff_seen = true;
    if (state->first_drop_frame < 0 && info->gop_seen != 0) {
      state->first_drop_frame = info->drop_frame_flag;
    }
    groups_agree = Group_Check_Picture(&groups, info) && groups_agree;
    Time_Code_Picture(&time_codes, info);
    if (info->picture_structure != 3 && second_field) {
      second_field = false;
      continue;
    }
    second_field = true;
    // Counts what the full scan would index: frames and first fields.
    state->probe_pictures += 1;

    switch (info->picture_coding_type) {
      case 1:
        if (info->fast_open != 0 && info->system_type != 0) {
          if (first_i_time < 0) {
            first_i_time = state->pic_pts;
          } else if (state->pic_pts - first_i_time >
                     (state->probe_pictures + 2) * state->frame_ticks) {
            return 1;  // the time stamps jump: the fast mode cannot use them
          }
        }
        i_count += 1;
        if (i_count >= limit) break;
        info->gop_n = 1;
        info->gop_m = 1;
        break;
      case 2:
      case 3:
        info->gop_n += 1;
        info->gop_m = info->picture_coding_type == 2 ? 1 : info->gop_m + 1;
        if (first_i_time >= 0 && state->pic_pts == first_i_time) state->pts_repeat = 1;
        break;
      default:
        break;
    }
  }

  if (info->gop_m < 1 || info->gop_n < 1) {
    info->gop_n = 0;
    info->gop_m = 0;
  } else if (info->gop_n % info->gop_m != 0) {
    info->gop_irregular = 1;
  }
  info->film_rate = Film_Rate(info, rff_seen ? 1 : 0);
  const bool times_agree =
      info->system_type != 0 || Time_Codes_Agree(&time_codes, info->film_rate != info->frame_rate);
  state->probe_contradicts = groups_agree && times_agree ? 0 : 1;
  return 0;
}
