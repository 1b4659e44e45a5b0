// The frame seek over the fast index: only the frame count and the time of the
// first frame are known, so the target is found by its display time.
//
//  1. Turn the frame number into a target time, and into a byte position about
//     1.3 seconds of frames before it (the file is assumed to have an even
//     byte rate).
//  2. From there, read picture headers and their display times until an I
//     picture at or before the target time is met; when the first picture
//     read is already too late, back off by 512 KiB and try again (by 2 MiB
//     when no picture follows the position at all).
//  3. Far before the target (more than 2 seconds), jump ahead by one second of
//     bytes, as long as the search has not backed off yet.
//  4. Read on to the last I picture before the target, keeping the one before
//     it as well (open GOPs need it); too few of them: back off again.
//  5. Re-enter the start I picture (the later of the two) at its header
//     group, with the time it had when the search met it.
//  6. Count the pictures from there to the target, which is recognised by its
//     temporal reference (when times repeat in the stream) or by its display
//     time; if the data runs out, try the other way once.
//  7. Reposition at the start picture's header group and decode the counted
//     pictures, delivering the last (the splitter only records the times).
//
// Field pictures: the search examines first fields only; each second field is
// passed over before the next frame's first field is read.
#include <cmath>
#include <cstdlib>

#include "api/api.h"
#include "video/video.h"

namespace {

constexpr int64_t kBackOffLarge = 0x200000;
constexpr int64_t kBackOffSmall = 0x80000;
constexpr int64_t kTimeWindow = 54000000;  // 2 seconds

enum class Outcome { kRestart, kFail, kQuiet, kFound };

// An I picture met by the search: where its header group begins and the
// time state as it stood when its header had been read.
struct i_mark {
  bool valid;
  uint64_t group_pos;
  uint32_t group_remain;
  int64_t pic_time;
  int64_t gop_time;
  int32_t gop_frames;
  int64_t sync_pos;  // the reader's sync_pos at the picture's header
};

struct search {
  tarvokInfo *info;
  tarvok_state *st;
  bit_reader *reader;
  int32_t frame;
  int64_t target_time;
  int64_t byte_rate;
  int32_t mode;
  int32_t retried;
  int32_t backed;
  int64_t pos;
  // The start picture and the pictures counted from it to the target.
  uint64_t start_pos;
  uint32_t start_remain;
  int32_t read;
  int64_t steps;     // display frames from the start picture to the target
  int32_t start_tr;  // the start picture's temporal reference
  i_mark start;
};

void Mark_Start(search *s) {
  s->start = {true,
              static_cast<uint64_t>(s->st->group_pos),
              s->st->group_remain,
              s->st->pic_time,
              s->st->gop_time,
              s->info->gop_frames,
              Picture_Sync_Pos(s->info)};
}

bool Field_Pictures(const tarvokInfo *info) { return info->picture_structure != 3; }

Outcome Back_Off(search *s, int64_t bytes) {
  s->pos -= bytes;
  s->backed = 1;
  return Outcome::kRestart;
}

Outcome Fail_Or_Back_Off(search *s, int64_t bytes) {
  return s->pos <= s->st->stream_start ? Outcome::kFail : Back_Off(s, bytes);
}

// A read failed after the search had settled: a message already recorded by
// the failing step stands, else the search's own.
Outcome Quiet_Or_Fail() { return Last_Error_Empty() ? Outcome::kFail : Outcome::kQuiet; }

// Positions the reader so that the next times come from the stream. In
// elementary streams pictures before the first GOP header read then carry no
// time at all, rather than one made from a GOP met before the repositioning.
void Reposition(search *s) {
  Seek_Reader(s->reader, static_cast<uint64_t>(s->pos), 0);
  s->st->pic_time = -1;
  s->st->pic_pts = -1;
  s->st->gop_time = -1;
}

// Passes over the second field of the frame read last, then reads the next
// frame's first picture. 0 ok, 1 when either read fails.
int Next_Frame_Picture(search *s) {
  if (Field_Pictures(s->info) && Next_Video_Header(s->info, 0) != 0) return 1;
  return Next_Timed_Picture(s->info);
}

// After the first picture read at pos: for field pictures, makes sure that
// the picture read last is a first field. 0 ok, 1 when the second read fails,
// 2 when the re-read fails.
int Align_First_Field(search *s) {
  if (!Field_Pictures(s->info)) return 0;
  const int32_t tr = s->info->temporal_reference;
  if (Next_Timed_Picture(s->info) != 0) return 1;
  if (s->info->temporal_reference != tr) return 0;  // the first was a lone second field
  Reposition(s);
  return Next_Timed_Picture(s->info) != 0 ? 2 : 0;
}

// Steps 2 to 6 of the summary above; kFound leaves start_pos, start_remain
// and read set and the reader just after the target's header.
Outcome Search_Pass(search *s) {
  tarvokInfo *info = s->info;
  tarvok_state *st = s->st;
  if (s->pos > st->stream_end) {
    s->pos = st->stream_end - kBackOffLarge;
    s->backed = 1;
  }
  if (s->pos < st->stream_start) s->pos = st->stream_start;

  Reposition(s);
  if (Next_Timed_Picture(info) != 0) return Fail_Or_Back_Off(s, kBackOffLarge);
  if (info->system_type == 0) {
    // Times come from GOP time codes; the picture after a GOP header is
    // always a first field, so no further alignment is needed.
    while (info->gop_seen == 0) {
      if (Next_Timed_Picture(info) != 0) return Fail_Or_Back_Off(s, kBackOffSmall);
    }
  } else {
    const int aligned = Align_First_Field(s);
    if (aligned == 1) return Fail_Or_Back_Off(s, kBackOffSmall);
    if (aligned == 2) return Outcome::kFail;
  }

  // Loop A: an I picture at or before the target.
  for (;;) {
    if (info->picture_coding_type == 1 && st->pic_time >= 0 && st->pic_time <= s->target_time) {
      break;
    }
    if (st->pic_time >= s->target_time) {
      if (s->pos > st->stream_start) return Back_Off(s, kBackOffSmall);
      break;
    }
    if (Field_Pictures(info) && Next_Video_Header(info, 0) != 0) return Quiet_Or_Fail();
    if (Next_Timed_Picture(info) != 0) return Fail_Or_Back_Off(s, kBackOffSmall);
  }

  // Far too early: jump ahead by a second of bytes, until the search backs off.
  if (s->backed == 0 && info->mpeg2_video != 0 && s->byte_rate > 0 &&
      s->target_time - info->first_time > kTimeWindow &&
      st->pic_time < s->target_time - kTimeWindow) {
    s->pos += s->byte_rate;
    return Outcome::kRestart;
  }

  s->start.valid = false;
  if (info->picture_coding_type == 1 && st->pic_time >= 0) Mark_Start(s);

  // Loop B: the last I picture before the target and the one before it.
  int32_t count = 1;
  int64_t cand = Picture_Sync_Pos(info);
  if (Next_Frame_Picture(s) == 0) {
    for (;;) {
      if (info->picture_coding_type == 1 && st->pic_time >= 0) {
        if (st->pic_time >= s->target_time) break;
        count += 1;
        Mark_Start(s);
        if (count > 2) {
          s->pos = cand;
          cand = Picture_Sync_Pos(info);
          count = 2;
        }
      }
      if (Next_Frame_Picture(s) != 0) break;
    }
  }
  if (count < 2 && s->pos > st->stream_start) return Back_Off(s, kBackOffSmall);

  if (s->start.valid) {
    // Re-enter the start picture at its header group with the time state it
    // had when the search met it. Re-reading from an earlier position could
    // count the I pictures differently where pictures carry no time of their
    // own (time stamps on some packets only, or a second I picture inside a
    // GOP of an elementary stream).
    s->reader->resume_payload = 1;
    Seek_Reader(s->reader, s->start.group_pos, s->start.group_remain);
    s->reader->resume_payload = 0;
    st->pic_time = -1;
    st->pic_pts = -1;
    st->gop_time = s->start.gop_time;
    info->gop_frames = s->start.gop_frames;
    if (Next_Timed_Picture(info) != 0) return Quiet_Or_Fail();
    // Entered inside a packet, the reader has passed no pack header yet:
    // the one passed before the picture when the search met it still holds.
    if (s->reader->sync_pos < 0) s->reader->sync_pos = s->start.sync_pos;
    if (info->system_type != 0) st->group_sync_pos = s->start.sync_pos;
    st->pic_time = s->start.pic_time;
    st->gop_time = s->start.gop_time;
    s->start_pos = s->start.group_pos;
    s->start_remain = s->start.group_remain;
  } else {
    // Re-read up to the start picture, the last of the count I pictures.
    Reposition(s);
    if (Next_Timed_Picture(info) != 0 || Align_First_Field(s) != 0) return Quiet_Or_Fail();
    for (int32_t seen = 0;;) {
      if (info->picture_coding_type == 1 && st->pic_time >= 0) {
        s->start_pos = st->group_pos;
        s->start_remain = st->group_remain;
        if (++seen == count) break;
      }
      if (Next_Frame_Picture(s) != 0) return Quiet_Or_Fail();
    }
  }
  info->start_time = st->pic_time;
  info->start_gop_time = st->gop_time;
  info->start_sync_pos = Picture_Sync_Pos(info);

  // The distance in frames from the start picture to the target.
  int64_t steps = 0;
  int64_t d = s->target_time - st->pic_time;
  if (info->film_rate == info->frame_rate) {
    const double frames = static_cast<double>(d) / static_cast<double>(st->frame_ticks);
    steps = static_cast<int64_t>(d >= 0 ? frames + 0.5 : frames - 0.5);
  } else {
    // Frames of two and three fields alternate. A remainder below half the
    // next frame's duration is rounding in the time stamps (90 kHz), not a
    // frame: the count rounds to the nearest frame as it does without
    // pulldown.
    bool repeat = info->repeat_first_field != 0;
    while (d > 0) {
      const int64_t duration = st->frame_ticks + (repeat ? st->field_ticks : 0);
      if (d < duration / 2) break;
      d -= duration;
      repeat = !repeat;
      steps += 1;
    }
    while (d < 0) {
      const int64_t duration = st->frame_ticks + (repeat ? st->field_ticks : 0);
      if (-d < duration / 2) break;
      d += duration;
      repeat = !repeat;
      steps -= 1;
    }
  }
  int64_t target_tr = info->temporal_reference + steps;
  s->steps = steps;
  s->start_tr = info->temporal_reference;
  s->read = 0;
  st->group_pic_count = 1;

  // Loop C: count the pictures up to the target.
  while (steps != 0) {
    s->read += 1;
    if (Next_Frame_Picture(s) != 0) {
      if (s->retried != 0) return Quiet_Or_Fail();
      s->retried = 1;
      s->mode = s->mode == 0 ? 1 : 0;
      return Outcome::kRestart;
    }
    if (st->group_pic_count == 0) {
      st->group_pic_count = 1;
      target_tr -= st->prev_gop_frames;
    }
    bool found;
    if (s->mode != 0) {
      found = info->temporal_reference == target_tr;
    } else {
      const int64_t gap = s->target_time - st->pic_time;
      int64_t span = st->frame_ticks;
      if (info->film_rate != info->frame_rate && info->repeat_first_field == 0) {
        span += st->field_ticks;
      }
      found = gap == 0 || std::llabs(gap) < span / 2;
    }
    if (s->frame == info->total_frames - 1 && st->pic_time > s->target_time) found = true;
    if (found) break;
    if (s->mode == 0 && st->pic_time > s->target_time + kTimeWindow) return Outcome::kFail;
  }
  return Outcome::kFound;
}

}  // namespace

namespace {

int Seek_Timestamp(tarvokInfo *info, int32_t frame, int32_t longest, timestamp_walk *walk) {
  tarvok_state *st = State(info);
  search s{};
  s.info = info;
  s.st = st;
  s.reader = &st->video_reader;
  s.frame = frame;

  Clear_Last_Error();
  if (st->frame_ticks <= 0) {
    // No usable frame duration: times cannot be turned into frame counts.
    info->err_printf("Unable to find frame %d", frame);
    return 1;
  }
  s.byte_rate = static_cast<int64_t>(info->bit_rate * 0.125);
  s.mode = st->pts_repeat;
  s.target_time = Nominal_Frame_Time(info, frame);
  const auto lead = static_cast<int64_t>(std::ceil(info->film_rate * 1.3));
  const int64_t first = frame > lead ? frame - lead : 0;
  s.pos = st->stream_start +
          static_cast<int64_t>(static_cast<double>(first) / info->total_frames *
                               static_cast<double>(st->stream_end - st->stream_start));

  Outcome outcome;
  do {
    outcome = Search_Pass(&s);
  } while (outcome == Outcome::kRestart);
  if (outcome == Outcome::kFail) {
    info->err_printf("Unable to find frame %d", frame);
    return 1;
  }
  if (outcome == Outcome::kQuiet) return 1;

  info->found_time = st->pic_time;
  info->found_gop_time = st->gop_time;
  info->found_sync_pos = Picture_Sync_Pos(s.info);
  if (st->source_mode == kSourceStream) {
    st->shown_fields = Header_Frame_Fields(info);
    return 0;
  }

  s.reader->resume_payload = 1;
  Seek_Reader(s.reader, s.start_pos, s.start_remain);
  s.reader->resume_payload = 0;
  st->next_coded = -1;  // no index: no coded places
  const bool from_start =
      walk != nullptr && s.steps > 0 && s.steps < longest && frame - s.steps >= 0;
  if (walk != nullptr) {
    walk->target_tr = info->temporal_reference;
    walk->target_type = info->picture_coding_type;
    walk->start_frame = frame;
  }
  if (from_start) {
    // The start picture is delivered as the frame it is by its time; the
    // caller steps on from there to the target.
    st->cur_frame = frame - static_cast<int32_t>(s.steps);
    walk->start_frame = st->cur_frame;
    if (st->cur_frame == 0) st->anchor_frame = -1;
    if (st->decode_to_target(info, 0, s.start_tr) != 0) return 1;
  } else if (st->decode_to_target(info, s.read, info->temporal_reference) != 0) {
    return 1;
  }
  info->frame_type = info->picture_coding_type;
  if (s.reader->error != 0) {
    if (Last_Error_Empty()) info->err_printf("Unable to find frame %d", frame);
    return 1;
  }
  return 0;
}

}  // namespace

int Seek_By_Timestamp(tarvokInfo *info, int32_t frame) {
  return Seek_Timestamp(info, frame, 0, nullptr);
}

int Seek_By_Timestamp_Walk(tarvokInfo *info, int32_t frame, int32_t longest, timestamp_walk *walk) {
  return Seek_Timestamp(info, frame, longest, walk);
}
