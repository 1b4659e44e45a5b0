// The fast video builders against the full scan over hand-made streams: the
// frame count from GOP time codes (elementary streams) and from PTS (program
// streams), the first and end times, and the cases where they give up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video_index_support.h"

namespace {

using vindex::Bytes;
using vindex::Group;
using vindex::Index_Fixture;
using vindex::Sequence;

constexpr int64_t kTicks25 = 1080000;  // one frame at 25 frames/s

struct Built {
  int32_t total_frames;
  int64_t first_time;
  int64_t end_time;
};

Built Full_Scan(const std::string &path, int32_t system_type) {
  Index_Fixture f(path, system_type);
  EXPECT_TRUE(f.ok());
  f.info()->fast_open = 0;
  Scan_Video_Frames(f.info());
  return {f.info()->total_frames, f.info()->first_time, f.info()->end_time};
}

Built Fast(const std::string &path, int32_t system_type) {
  Index_Fixture f(path, system_type);
  EXPECT_TRUE(f.ok());
  f.info()->fast_open = 1;
  if (system_type == 0) {
    Estimate_Video_Frames_ES(f.info());
  } else {
    Estimate_Video_Frames_PS(f.info());
  }
  return {f.info()->total_frames, f.info()->first_time, f.info()->end_time};
}

TEST(VideoEstimate, ElementaryStreamCountFromTimeCodes) {
  // 40 groups of 12 at 25 frames/s, about 2.9 MB: the end window does not
  // reach the start.
  struct Case {
    const char *name;
    int groups;
    size_t filler;
  } cases[] = {{"es_small.m1v", 6, 24},
               {"es_ten.m1v", 10, 24},  // last I picture at 4.4 s: not exact in binary
               {"es_large.m1v", 40, 6000}};
  for (const Case &c : cases) {
    std::string path = vindex::Temp_Stream(
        c.name, vindex::Make_Es(Sequence{}, vindex::Regular_Groups(c.groups, 12, 3, 25), c.filler));
    Built full = Full_Scan(path, 0);
    Built fast = Fast(path, 0);
    EXPECT_EQ(full.total_frames, c.groups * 12) << c.name;
    EXPECT_EQ(fast.total_frames, full.total_frames) << c.name;
    EXPECT_EQ(fast.first_time, 0) << c.name;
    EXPECT_EQ(full.first_time, 0) << c.name;
    EXPECT_EQ(fast.end_time, int64_t{c.groups} * 12 * kTicks25) << c.name;
  }
}

TEST(VideoEstimate, ElementaryStreamFirstTimeOverMissingLeadingPictures) {
  // The file starts inside an open group: time code 00:00:10:00, I at tr 2
  // and only the B picture at tr 1 before it; the first frame present is
  // displayed one frame after the time code.
  std::vector<Group> groups = vindex::Regular_Groups(8, 12, 3, 25);
  for (Group &g : groups) g.time.seconds += 10;
  groups[0].closed = false;
  groups[0].pictures = {{2, 1}, {1, 3}, {5, 2},  {3, 3}, {4, 3}, {8, 2},
                        {6, 3}, {7, 3}, {11, 2}, {9, 3}, {10, 3}};
  std::string path = vindex::Temp_Stream("es_lead.m1v", vindex::Make_Es(Sequence{}, groups));
  Built full = Full_Scan(path, 0);
  Built fast = Fast(path, 0);
  EXPECT_EQ(full.total_frames, 11 + 7 * 12);
  EXPECT_EQ(fast.total_frames, full.total_frames);
  EXPECT_EQ(full.first_time, (250 + 1) * kTicks25);
  EXPECT_EQ(fast.first_time, full.first_time);
}

TEST(VideoEstimate, ElementaryStreamGivesUp) {
  // No GOP header at all: nothing to take a time from. A short stream ends
  // the search at its end; a long one at 5 MiB, with a message.
  for (int pictures : {6, 100}) {
    vindex::Bit_Writer w;
    vindex::Write_Sequence(w, Sequence{});
    for (int i = 0; i < pictures; ++i)
      vindex::Write_Picture(w, {i % 12, i % 12 == 0 ? 1 : 2}, false, 60000);
    std::string no_gop = vindex::Temp_Stream("es_nogop.m1v", w.bytes());
    Index_Fixture f(no_gop);
    ASSERT_TRUE(f.ok());
    Estimate_Video_Frames_ES(f.info());
    EXPECT_EQ(f.info()->total_frames, 0);
    if (pictures == 100) {
      ASSERT_FALSE(vindex::Errors().empty());
      EXPECT_EQ(vindex::Errors().back(),
                "First gop header not found, unable to open file in fast mode");
    }
  }
  // Time codes that run backwards near the end.
  std::vector<Group> groups = vindex::Regular_Groups(8, 12, 3, 25);
  groups[7].time = groups[2].time;
  std::string backwards = vindex::Temp_Stream("es_back.m1v", vindex::Make_Es(Sequence{}, groups));
  EXPECT_EQ(Fast(backwards, 0).total_frames, 0);
  EXPECT_EQ(Full_Scan(backwards, 0).total_frames, 96);
}

Bytes Program_Stream(const std::vector<Group> &groups, size_t filler, int64_t first_pts,
                     std::vector<size_t> untimed = {}) {
  std::vector<vindex::Picture_Place> places;
  Bytes es = vindex::Make_Es(Sequence{}, groups, filler, &places);
  return vindex::Make_Ps(es, places, first_pts, 3600, untimed);
}

TEST(VideoEstimate, ProgramStreamCountFromPts) {
  struct Case {
    const char *name;
    int groups;
    size_t filler;
  } cases[] = {{"ps_small.mpg", 6, 24}, {"ps_large.mpg", 40, 6000}};
  for (const Case &c : cases) {
    std::string path = vindex::Temp_Stream(
        c.name, Program_Stream(vindex::Regular_Groups(c.groups, 12, 3, 25), c.filler, 90000));
    Built full = Full_Scan(path, 2);
    Built fast = Fast(path, 2);
    EXPECT_EQ(full.total_frames, c.groups * 12) << c.name;
    EXPECT_EQ(fast.total_frames, full.total_frames) << c.name;
    EXPECT_EQ(full.first_time, 90000 * 300) << c.name;
    EXPECT_EQ(fast.first_time, full.first_time) << c.name;
    EXPECT_EQ(fast.end_time, fast.first_time + int64_t{c.groups} * 12 * kTicks25) << c.name;
  }
}

TEST(VideoEstimate, ProgramStreamEntriesCarryTheirPts) {
  // Every third picture has no time stamp: its time is carried forward from
  // the picture before by the display distance.
  std::vector<size_t> untimed;
  for (size_t i = 1; i < 72; i += 3) untimed.push_back(i);
  std::vector<vindex::Picture_Place> places;
  Bytes es = vindex::Make_Es(Sequence{}, vindex::Regular_Groups(6, 12, 3, 25), 24, &places);
  std::string path =
      vindex::Temp_Stream("ps_times.mpg", vindex::Make_Ps(es, places, 45000, 3600, untimed));
  Index_Fixture f(path, 2);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  ASSERT_EQ(f.info()->total_frames, 72);
  for (int32_t i = 0; i < 72; ++i) {
    EXPECT_EQ(f.Entry(i).display_time, (45000 + int64_t{i} * 3600) * 300) << i;
  }
}

TEST(VideoEstimate, ProgramStreamRetriesFurtherBack) {
  // The last group alone is longer than 2 MiB, so the last window holds no
  // I picture; the next window, 512 KiB further back, holds two.
  std::vector<Group> groups = vindex::Regular_Groups(11, 12, 3, 25);
  std::vector<vindex::Picture_Place> places;
  vindex::Bit_Writer w;
  int64_t base = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    size_t start = w.bytes().size();
    if (g == 0 || groups[g].sequence) vindex::Write_Sequence(w, Sequence{});
    vindex::Write_Gop(w, groups[g].time, groups[g].closed);
    bool first = true;
    for (const vindex::Picture &p : groups[g].pictures) {
      places.push_back({first ? start : w.bytes().size(), base + p.tr});
      first = false;
      vindex::Write_Picture(w, p, false, g + 1 == groups.size() ? 180000 : 4000);
    }
    base += 12;
  }
  w.Start_Code(0xB7);
  Bytes ps = vindex::Make_Ps(w.bytes(), places, 90000, 3600);
  ASSERT_GT(ps.size(), size_t{2097152 + 524288 / 2});
  std::string path = vindex::Temp_Stream("ps_retry.mpg", ps);
  Built full = Full_Scan(path, 2);
  Built fast = Fast(path, 2);
  EXPECT_EQ(full.total_frames, 132);
  EXPECT_EQ(fast.total_frames, full.total_frames);
}

TEST(VideoEstimate, FieldPicturesAreCountedAsFrames) {
  // Every frame coded as two field pictures (an I frame as I + P fields),
  // PTS on the first field: both estimates count frames, not fields.
  Sequence s;
  s.mpeg2 = true;
  s.progressive_sequence = false;
  std::vector<Group> groups = vindex::Regular_Groups(10, 12, 3, 25);
  for (Group &g : groups) {
    std::vector<vindex::Picture> fields;
    for (const vindex::Picture &p : g.pictures) {
      fields.push_back({p.tr, p.type, 1});
      fields.push_back({p.tr, p.type == 1 ? 2 : p.type, 2});
    }
    g.pictures = fields;
  }
  std::vector<vindex::Picture_Place> places;
  Bytes es = vindex::Make_Es(s, groups, 400, &places);
  std::vector<size_t> second_fields;
  for (size_t i = 1; i < places.size(); i += 2) second_fields.push_back(i);
  std::string es_path = vindex::Temp_Stream("fields_es.m2v", es);
  std::string ps_path =
      vindex::Temp_Stream("fields_ps.mpg", vindex::Make_Ps(es, places, 90000, 3600, second_fields));
  for (int32_t system_type : {0, 2}) {
    const std::string &path = system_type == 0 ? es_path : ps_path;
    Built full = Full_Scan(path, system_type);
    Built fast = Fast(path, system_type);
    EXPECT_EQ(full.total_frames, 120) << system_type;
    EXPECT_EQ(fast.total_frames, full.total_frames) << system_type;
    EXPECT_EQ(fast.first_time, full.first_time) << system_type;
  }
}

TEST(VideoEstimate, ProgramStreamGivesUpOnJumpingTimeStamps) {
  // The third group's time stamps jump by 100 seconds: the probe refuses the
  // fast mode; the full scan indexes every picture.
  std::vector<vindex::Picture_Place> places;
  Bytes es = vindex::Make_Es(Sequence{}, vindex::Regular_Groups(6, 12, 3, 25), 24, &places);
  for (size_t i = 24; i < places.size(); ++i) places[i].display_frame += 2500;
  std::string path = vindex::Temp_Stream("ps_jump.mpg", vindex::Make_Ps(es, places, 90000, 3600));
  EXPECT_EQ(Fast(path, 2).total_frames, 0);
  EXPECT_EQ(Full_Scan(path, 2).total_frames, 72);
}

}  // namespace
