// What the fast index relies on in the groups of pictures it reads, checked
// where it reads them: that the temporal references of each group agree with
// the order its pictures are coded in (frame delivery steps by them), and,
// in elementary streams, that the GOP time codes count the display frames of
// the pictures between them (the fast seek times frames by them). A stream
// that fails either cannot be served exactly from times; its open scans the
// whole stream instead.
#include <cstring>

#include "video/video.h"

namespace {

constexpr int32_t kMaxTr = 1024;  // temporal references are 10-bit numbers

bool Seen(const group_check *check, int32_t tr) {
  return (check->seen[tr >> 3] & (1u << (tr & 7))) != 0;
}

// The group read so far must hold consecutive temporal references: from 0,
// except in the stream's first group, which may have lost its leading B
// pictures to a cut.
void End_Group(group_check *check) {
  if (check->count == 0 || check->overflow) return;
  if (check->max_tr - check->min_tr + 1 != check->count) check->broken = true;
  if (!check->first_group && check->min_tr != 0) check->broken = true;
}

void Begin_Group(group_check *check) {
  check->count = 0;
  check->min_tr = kMaxTr;
  check->max_tr = -1;
  check->newer_tr = -1;
  check->shown_tr = -1;
  check->overflow = false;
  std::memset(check->seen, 0, sizeof check->seen);
}

}  // namespace

void Group_Check_Start(group_check *check, tarvokInfo *info, bool from_stream_start) {
  *check = group_check{};
  // Only a header read from here on begins a group.
  State(info)->group_pic_count = 1;
  check->first_group = from_stream_start;
  Begin_Group(check);
}

bool Group_Check_Picture(group_check *check, tarvokInfo *info) {
  tarvok_state *state = State(info);
  // The header parsers clear group_pic_count: a sequence or GOP header came
  // before this picture, and its temporal references start again.
  const bool new_group = state->group_pic_count == 0;
  state->group_pic_count = 1;
  if (!Begins_Frame(info, &check->frames)) return !check->broken;
  if (new_group) {
    if (check->active) {
      End_Group(check);
      check->first_group = false;
    }
    check->active = true;
    Begin_Group(check);
  }
  // Before the window's first group header the group is only partly read.
  if (!check->active || check->overflow || check->broken) return !check->broken;
  const int32_t tr = info->temporal_reference;
  if (check->count >= kMaxTr || tr < 0 || tr >= kMaxTr) {
    check->overflow = true;  // a longer group wraps its numbers: not judged
    return true;
  }
  if (Seen(check, tr)) check->broken = true;
  check->seen[tr >> 3] = static_cast<uint8_t>(check->seen[tr >> 3] | (1u << (tr & 7)));
  const int32_t highest_before = check->max_tr;
  check->count += 1;
  if (tr < check->min_tr) check->min_tr = tr;
  if (tr > check->max_tr) check->max_tr = tr;
  if (info->picture_coding_type == 3) {
    // A B picture is shown as soon as it is decoded: after the pictures
    // shown before it and before the anchor decoded last.
    if (check->newer_tr < 0 || tr >= check->newer_tr || tr <= check->shown_tr) {
      check->broken = true;
    }
    check->shown_tr = tr;
  } else {
    // An anchor is shown after every picture coded before it in its group,
    // once the next anchor has been decoded.
    if (tr <= highest_before) check->broken = true;
    if (check->newer_tr >= 0) check->shown_tr = check->newer_tr;
    check->newer_tr = tr;
  }
  return !check->broken;
}

void Time_Code_Check_Start(time_code_check *check) { *check = time_code_check{}; }

void Time_Code_Picture(time_code_check *check, const tarvokInfo *info) {
  const tarvok_state *state = State(info);
  if (info->gop_seen != 0) {
    const int64_t frames = Time_Code_Frames(info, state);
    check->groups += 1;
    // A first group that begins with a temporal reference other than 0 has
    // lost pictures to a cut at its start: the count then runs from the
    // second group header.
    if (!check->counting && (check->groups == 2 || info->temporal_reference == 0)) {
      check->base = frames;
      check->fields = 0;
      check->fields_rff = 0;
      check->counting = true;
    } else if (check->counting && check->samples < kTimeCodeSamples) {
      time_code_sample &sample = check->sample[check->samples++];
      sample.frames = frames - check->base;
      sample.fields = check->fields;
      sample.fields_rff = check->fields_rff;
    }
  }
  if (!check->counting) return;
  if (info->picture_structure != 3) {
    check->fields += 1;
    check->fields_rff += 1;
  } else {
    check->fields += 2;
    check->fields_rff += info->repeat_first_field == 1 ? 3 : 2;
  }
}

bool Time_Codes_Agree(const time_code_check *check, bool pulldown) {
  // A time code names a whole display frame; the fields before a group may
  // be odd in number under 3:2 pulldown, so a frame either way is rounding.
  for (int32_t i = 0; i < check->samples; ++i) {
    const time_code_sample &sample = check->sample[i];
    const int64_t counted = pulldown ? sample.fields_rff : sample.fields;
    const int64_t off = 2 * sample.frames - counted;
    if (off > 2 || off < -2) return false;
  }
  return true;
}
