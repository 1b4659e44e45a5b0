// Byte-position seek: the display time of the picture at a byte position and
// the I picture from which it could be decoded. Nothing is decoded.
//
// 1. Read the first timed picture after the position; in a system stream a
//    time stamp found there is the answer.
// 2. Otherwise (elementary streams time their pictures by GOP time codes)
//    move back until an I picture with a known time lies at or before the
//    position (loop A), keeping the last two such I pictures before it
//    (loop B), backing off by 512 KiB (2 MiB when nothing follows at all).
// 3. Re-read from the earlier of the two and walk forward to the last
//    picture whose start code begins before the position.
#include "api/api.h"
#include "video/video.h"

namespace {

constexpr int64_t kBackOffNoPicture = 0x200000;
constexpr int64_t kBackOff = 0x80000;

enum class step { ok, back_off, fail, give_up };

bool Field_Picture(const tarvokInfo *info) { return info->picture_structure != 3; }

void Reposition(tarvokInfo *info, int64_t p) {
  tarvok_state *state = State(info);
  Seek_Reader(&state->video_reader, static_cast<uint64_t>(p), 0);
  state->pic_time = -1;
  state->pic_pts = -1;
  // Pictures before the next GOP header must not take a stale time code.
  state->gop_time = -1;
}

// Reads the next picture and, for field pictures, passes over its second field.
step Next_Frame_Picture(tarvokInfo *info, int64_t p) {
  tarvok_state *state = State(info);
  if (Next_Timed_Picture(info) != 0) return p <= state->stream_start ? step::fail : step::back_off;
  if (Field_Picture(info) && Next_Video_Header(info, 0) != 0) {
    return Last_Error_Empty() ? step::fail : step::give_up;
  }
  return step::ok;
}

}  // namespace

int Seek_Video_Byte(tarvokInfo *info, uint64_t position) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  if (position > static_cast<uint64_t>(state->stream_end)) {
    info->err_printf("Seek position is past the end of the file");
    return 2;
  }
  reader->error = 0;
  Clear_Last_Error();
  const auto target = static_cast<int64_t>(position);
  int64_t p = target;
  auto fail = [&]() {
    info->err_printf("Unable to find timestamp for byte %u", static_cast<uint32_t>(position));
    return 1;
  };

  int32_t count = 0;
  for (;;) {
    int64_t back = 0;
    // 4-5.
    if (p > state->stream_end) p = state->stream_end - kBackOffNoPicture;
    if (p < state->stream_start) p = state->stream_start;
    Reposition(info, p);
    if (Next_Timed_Picture(info) != 0) {
      if (p <= state->stream_start) return fail();
      p -= kBackOffNoPicture;
      continue;
    }
    // 6. A time stamp on the first picture after the position answers at
    // once; only there, and only in system streams: after a back-off the
    // picture lies far before the position, and an elementary stream's first
    // timed picture after a GOP header is not the one at the position.
    if (info->system_type != 0 && p == target && state->pic_time > 0) {
      info->found_time = state->pic_time;
      info->found_gop_time = state->gop_time;
      return 0;
    }
    // 7.
    if (info->system_type == 0) {
      while (info->gop_seen == 0) {
        if (Next_Timed_Picture(info) != 0) {
          back = kBackOff;
          break;
        }
      }
      if (back != 0) {
        if (p <= state->stream_start) return fail();
        p -= back;
        continue;
      }
    }
    // 8. Start on the first field of a frame.
    if (Field_Picture(info)) {
      const int32_t tr = info->temporal_reference;
      if (Next_Timed_Picture(info) != 0) {
        if (p <= state->stream_start) return fail();
        p -= kBackOff;
        continue;
      }
      if (info->temporal_reference == tr) {
        Reposition(info, p);
        if (Next_Timed_Picture(info) != 0) return fail();
      }
    }
    // 9. Loop A: an I picture with a known time at or before the position.
    bool restart = false;
    for (;;) {
      if (info->picture_coding_type == 1 && state->pic_time >= 0 &&
          static_cast<int64_t>(reader->file_pos) <= target) {
        break;
      }
      if (target < static_cast<int64_t>(reader->file_pos)) {
        if (p > state->stream_start) {
          p -= kBackOff;
          restart = true;
        }
        break;
      }
      const step s = Next_Frame_Picture(info, p);
      if (s == step::fail) return fail();
      if (s == step::give_up) return 1;
      if (s == step::back_off) {
        p -= kBackOff;
        restart = true;
        break;
      }
    }
    if (restart) continue;
    // 10. Loop B: the last two such I pictures before the position.
    count = 1;
    int64_t cand = Picture_Sync_Pos(info);
    if (Next_Frame_Picture(info, p) == step::ok) {
      for (;;) {
        if (info->picture_coding_type == 1 && state->pic_time >= 0) {
          if (target <= static_cast<int64_t>(reader->file_pos)) break;
          count += 1;
          if (count > 2) {
            p = cand;
            cand = Picture_Sync_Pos(info);
            count = 2;
          }
        }
        if (Next_Frame_Picture(info, p) != step::ok) break;
      }
    }
    // 11.
    if (count < 2 && p > state->stream_start) {
      p -= kBackOff;
      continue;
    }
    break;
  }

  // 12. Re-read from p up to the last of the counted I pictures.
  Reposition(info, p);
  for (int32_t seen = 0; seen < count;) {
    if (Next_Timed_Picture(info) != 0) return Last_Error_Empty() ? fail() : 1;
    if (info->picture_coding_type == 1 && state->pic_time >= 0) seen += 1;
  }
  // 13.
  info->start_time = state->pic_time;
  info->start_gop_time = state->gop_time;
  info->start_sync_pos = Picture_Sync_Pos(info);
  // 14. The last picture that begins before the position. The reader's
  // file_pos runs ahead of the picture it has just read (the bytes taken in
  // with its header and the start code after it), so it would pass a
  // position inside a picture's first bytes before that picture counts; the
  // picture's own start code position decides instead.
  int64_t t = state->pic_time;
  int64_t g = state->gop_time;
  for (;;) {
    if (Next_Timed_Picture(info) != 0) {
      // A position inside the last picture: the data ends before a picture
      // begins past it, and the picture read last is the answer.
      if (reader->error == 0 && reader->at_end != 0) break;
      return Last_Error_Empty() ? fail() : 1;
    }
    if (state->picture_pos >= target) break;
    t = state->pic_time;
    g = state->gop_time;
  }
  info->found_time = t;
  info->found_gop_time = g;
  return 0;
}
