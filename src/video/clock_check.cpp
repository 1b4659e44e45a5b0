// Whether the times of a stream (the time stamps of a system or program
// stream, the GOP time codes of an elementary one) run on one clock from the
// first picture to the last: the fast estimate counts frames from the first
// and the last time alone, which a stream whose clock restarts (two
// recordings cut together), jumps ahead or wraps at 2^33 would make wrong.
// A few small reads spread over the stream give the time of the first timed
// picture (or, for a stream of audio alone, audio frame) after each point;
// the times must rise from point to point, at a pace that matches the bytes
// between them.
#include <algorithm>

#include "video/video.h"

namespace {

// Reads between the two ends and the bytes searched at each: a system stream
// stamps nearly every picture; an elementary stream times its pictures from
// the time code of the next group's header, up to a group further on.
constexpr int kPoints = 15;
constexpr uint64_t kPointWindow = 262144;
constexpr int kGroupPoints = 7;
constexpr uint64_t kGroupWindow = 1048576;
constexpr int64_t kSlack = 27000000;   // one second: reordering, rounding
constexpr double kPaceFactor = 8.0;    // a stretch this much slower than usual
constexpr int32_t kUnknownGroup = 60;  // frames of a group whose length is unknown

struct clock_point {
  uint64_t pos;
  int64_t time;
};

// The time of the first timed picture from `pos` on, -1 when the
// window holds none.
int64_t Time_After(tarvokInfo *info, uint64_t pos, uint64_t window) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  Seek_Reader(reader, pos, 0);
  reader->search_limit = pos + window;
  state->pic_pts = -1;
  state->pic_time = -1;
  state->gop_time = -1;
  int64_t time = -1;
  while (time < 0 && reader->error == 0 && Next_Timed_Picture(info) == 0) {
    if (state->pic_pts >= 0) time = state->pic_pts;
  }
  reader->search_limit = 0;
  return time;
}

}  // namespace

bool Stamps_On_One_Clock(tarvokInfo *info, int64_t first_time, int64_t last_time, uint64_t last_pos,
                         stamp_reader time_after) {
  if (time_after == nullptr) time_after = Time_After;
  const tarvok_state *state = State(info);
  const auto start = static_cast<uint64_t>(state->stream_start);
  if (last_pos <= start) return true;
  const bool groups = info->system_type == 0;
  const int count = groups ? kGroupPoints : kPoints;
  clock_point points[kPoints + 2];
  int n = 0;
  points[n++] = {start, first_time};
  const uint64_t span = last_pos - start;
  for (int i = 1; i <= count; ++i) {
    const uint64_t pos = start + span / static_cast<uint64_t>(count + 1) * static_cast<uint64_t>(i);
    const int64_t time = time_after(info, pos, groups ? kGroupWindow : kPointWindow);
    if (time >= 0) points[n++] = {pos, time};
  }
  points[n++] = {last_pos, last_time};
  // The times of an elementary stream are those of the next group's header:
  // each may lie a group's duration after the point.
  const int64_t group = static_cast<int64_t>(info->gop_n > 0 ? info->gop_n : kUnknownGroup);
  const int64_t slack = kSlack + (groups ? group * state->frame_ticks : 0);

  // Time per byte of each stretch; a clock that went back fails at once.
  double pace[kPoints + 1];
  for (int i = 0; i + 1 < n; ++i) {
    const int64_t elapsed = points[i + 1].time - points[i].time;
    if (elapsed < -slack) return false;
    const uint64_t bytes = points[i + 1].pos - points[i].pos;
    pace[i] = bytes > 0
                  ? static_cast<double>(elapsed > 0 ? elapsed : 0) / static_cast<double>(bytes)
                  : 0.0;
  }
  // A jump ahead: one stretch takes far longer than its bytes would at the
  // usual pace: the median, which one jump cannot move, or half the pace of
  // the whole, where times that change only from group to group leave most
  // stretches without time of their own.
  const int stretches = n - 1;
  double sorted[kPoints + 1];
  std::copy(pace, pace + stretches, sorted);
  std::nth_element(sorted, sorted + stretches / 2, sorted + stretches);
  const double whole = static_cast<double>(last_time > first_time ? last_time - first_time : 0) /
                       static_cast<double>(last_pos - start);
  const double usual = std::max(sorted[stretches / 2], whole / 2);
  for (int i = 0; i < stretches; ++i) {
    const double bytes = static_cast<double>(points[i + 1].pos - points[i].pos);
    const double elapsed = pace[i] * bytes;
    if (elapsed > kPaceFactor * usual * bytes + static_cast<double>(slack)) return false;
  }
  return true;
}
