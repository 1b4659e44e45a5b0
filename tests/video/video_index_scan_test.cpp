// The full scan and the probe over hand-made streams: display slots and
// references from temporal references, missing and gapped pictures, field
// pairs, pack ordinals and the GOP structure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video_index_support.h"

namespace {

using vindex::Group;
using vindex::Index_Fixture;
using vindex::Picture;
using vindex::Sequence;

struct Expected {
  int type;
  int tr;
  int ref;
  int coded;
};

void Expect_Entries(Index_Fixture &f, const std::vector<Expected> &want) {
  ASSERT_EQ(f.info()->total_frames, static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    video_index_entry e = f.Entry(static_cast<int32_t>(i));
    EXPECT_EQ(e.picture_type, want[i].type) << "frame " << i;
    EXPECT_EQ(e.temporal_reference, want[i].tr) << "frame " << i;
    EXPECT_EQ(e.ref_frame, want[i].ref) << "frame " << i;
    EXPECT_EQ(e.coded_index, want[i].coded) << "frame " << i;
    EXPECT_EQ(e.display_index, static_cast<int32_t>(i)) << "frame " << i;
  }
  // Beyond the last frame the slots read empty.
  EXPECT_EQ(f.Entry(static_cast<int32_t>(want.size())).picture_type, 0xFF);
}

// Every reference chain ends at an I picture within total_frames steps.
void Expect_Chains_End_At_I(Index_Fixture &f) {
  const int32_t total = f.info()->total_frames;
  for (int32_t frame = 0; frame < total; ++frame) {
    int32_t slot = frame;
    int steps = 0;
    video_index_entry e = f.Entry(slot);
    while (e.ref_frame >= 0 && steps <= total) {
      ASSERT_LT(e.ref_frame, total) << "frame " << frame;
      slot = e.ref_frame;
      e = f.Entry(slot);
      ++steps;
    }
    EXPECT_EQ(e.picture_type, 1) << "frame " << frame << " ends at slot " << slot;
  }
}

std::string Write(const std::string &name, const Sequence &s, const std::vector<Group> &groups) {
  return vindex::Temp_Stream(name, vindex::Make_Es(s, groups));
}

Group Gop(std::vector<Picture> pictures, bool closed = false) {
  Group g;
  g.pictures = std::move(pictures);
  g.closed = closed;
  return g;
}

TEST(VideoScan, OpenGroupDisplaySlotsAndReferences) {
  // I B B P B B coded with temporal references 2 0 1 5 3 4.
  vindex::Bytes es =
      vindex::Make_Es(Sequence{}, {Gop({{2, 1}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}})});
  std::string path = vindex::Temp_Stream("ibbp.m1v", es);
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(
      f, {{3, 0, 2, 1}, {3, 1, 2, 2}, {1, 2, -1, 0}, {3, 3, 2, 4}, {3, 4, 2, 5}, {2, 5, 2, 3}});
  // The I picture's header group starts at the sequence header at byte 0;
  // every other picture starts at its own picture start code.
  EXPECT_EQ(f.Entry(2).sync_pos, 0);
  for (int32_t i : {0, 1, 3, 4, 5}) {
    auto at = static_cast<size_t>(f.Entry(i).sync_pos);
    ASSERT_LT(at + 3, es.size());
    EXPECT_EQ(es[at + 2] * 256 + es[at + 3], 0x100) << i;
    EXPECT_EQ(f.Entry(i).pack_ordinal, 1);
  }
}

TEST(VideoScan, MissingLeadingPicturesMoveTheFirstPictureToSlotZero) {
  // I (tr 2) followed directly by P (tr 5): the B pictures at tr 0 and 1 are
  // not in the file; a regular open group follows.
  std::string path = Write("lead.m1v", Sequence{},
                           {Gop({{2, 1}, {5, 2}, {3, 3}, {4, 3}}),
                            Gop({{2, 1}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}})});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(f, {{1, 2, -1, 0},
                     {3, 3, 0, 2},
                     {3, 4, 0, 3},
                     {2, 5, 0, 1},
                     {3, 0, 3, 5},
                     {3, 1, 3, 6},
                     {1, 2, -1, 4},
                     {3, 3, 6, 8},
                     {3, 4, 6, 9},
                     {2, 5, 6, 7}});
  Expect_Chains_End_At_I(f);
}

TEST(VideoScan, OnlyTheFirstLeadingPictureMissingKeepsEveryEntry) {
  // I tr 2, B tr 1 (tr 0 missing), P tr 5, B 3, B 4: the group spans slots
  // 1..5, so the next group must start at slot 6, not at its picture count 5.
  std::string path = Write("lead1.m1v", Sequence{},
                           {Gop({{2, 1}, {1, 3}, {5, 2}, {3, 3}, {4, 3}}),
                            Gop({{2, 1}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}})});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(f, {{3, 1, 1, 1},
                     {1, 2, -1, 0},
                     {3, 3, 1, 3},
                     {3, 4, 1, 4},
                     {2, 5, 1, 2},
                     {3, 0, 4, 6},
                     {3, 1, 4, 7},
                     {1, 2, -1, 5},
                     {3, 3, 7, 9},
                     {3, 4, 7, 10},
                     {2, 5, 7, 8}});
  Expect_Chains_End_At_I(f);
}

TEST(VideoScan, TemporalReferenceGapIsClosed) {
  // Closed group I0 P3 B1 P6 B4 B5: the B picture at tr 2 is missing. The
  // frames are the filled slots; references follow the moved anchors.
  std::string path = Write("gap.m1v", Sequence{},
                           {Gop({{0, 1}, {3, 2}, {1, 3}, {6, 2}, {4, 3}, {5, 3}}, true),
                            Gop({{0, 1}, {2, 2}, {1, 3}}, true)});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(f, {{1, 0, -1, 0},
                     {3, 1, 0, 2},
                     {2, 3, 0, 1},
                     {3, 4, 2, 4},
                     {3, 5, 2, 5},
                     {2, 6, 2, 3},
                     {1, 0, -1, 6},
                     {3, 1, 6, 8},
                     {2, 2, 6, 7}});
  Expect_Chains_End_At_I(f);
}

TEST(VideoScan, GapBeforeTheFirstAnchorMovesForwardReferences) {
  // I tr 3 with B 0 and B 1 before it (tr 2 missing): those B pictures
  // refer forward to the I picture, which moves from slot 3 to slot 2.
  std::string path =
      Write("fwd.m1v", Sequence{}, {Gop({{3, 1}, {0, 3}, {1, 3}, {6, 2}, {4, 3}, {5, 3}})});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(
      f, {{3, 0, 2, 1}, {3, 1, 2, 2}, {1, 3, -1, 0}, {3, 4, 2, 4}, {3, 5, 2, 5}, {2, 6, 2, 3}});
  Expect_Chains_End_At_I(f);
}

TEST(VideoScan, LeadingEmptySlotsAreClosed) {
  // An open group whose first B picture is missing and whose second refers
  // forward: I tr 2, B tr 1, then the group ends; frame 0 is the B picture.
  std::string path = Write("lead2.m1v", Sequence{}, {Gop({{2, 1}, {1, 3}})});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  Expect_Entries(f, {{3, 1, 1, 1}, {1, 2, -1, 0}});
  EXPECT_EQ(f.state()->first_slot, 0);
}

TEST(VideoScan, FieldPairsIndexOnlyTheFirstField) {
  Sequence s;
  s.mpeg2 = true;
  s.progressive_sequence = false;
  // Pairs: I/P, P/P, B/B, B/B in coding order; then a frame picture followed
  // by a lone field, which counts as that frame's second field.
  std::vector<Picture> pictures = {{0, 1, 1}, {0, 2, 2}, {3, 2, 1}, {3, 2, 2}, {1, 3, 1},
                                   {1, 3, 2}, {2, 3, 1}, {2, 3, 2}, {4, 2, 3}, {4, 2, 2}};
  std::string path = Write("fields.m2v", s, {Gop(pictures, true), Gop(pictures, true)});
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  std::vector<Expected> one = {
      {1, 0, -1, 0}, {3, 1, 0, 2}, {3, 2, 0, 3}, {2, 3, 0, 1}, {2, 4, 3, 4}};
  std::vector<Expected> want = one;
  for (Expected e : one) {
    e.coded += 5;
    if (e.ref >= 0) e.ref += 5;
    want.push_back(e);
  }
  Expect_Entries(f, want);
  // The probe counts what the index holds, so a short field stream whose
  // pictures all fit in the probe still passes the open's check.
  EXPECT_LE(f.state()->probe_pictures, f.info()->total_frames);
}

TEST(VideoScan, PackOrdinalsCountPicturesAfterOnePackHeader) {
  // Program stream: the first pack holds the headers and two pictures, the
  // next pack one picture each.
  std::vector<vindex::Picture_Place> places;
  vindex::Bytes es =
      vindex::Make_Es(Sequence{}, {Gop({{0, 1}, {1, 2}, {2, 2}, {3, 2}}, true)}, 24, &places);
  std::vector<vindex::Picture_Place> packets = {places[0], places[2], places[3]};
  vindex::Bytes ps = vindex::Make_Ps(es, packets, 90000, 3600);
  std::string path = vindex::Temp_Stream("ordinal.mpg", ps);
  Index_Fixture f(path, 2);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  ASSERT_EQ(f.info()->total_frames, 4);
  int want_ordinal[] = {1, 2, 1, 1};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(f.Entry(i).pack_ordinal, want_ordinal[i]) << i;
  // The pictures of one pack share its position; the pack start codes are
  // where the writer put them.
  EXPECT_EQ(f.Entry(0).sync_pos, 0);
  EXPECT_EQ(f.Entry(1).sync_pos, 0);
  EXPECT_GT(f.Entry(2).sync_pos, 0);
  EXPECT_EQ(ps[static_cast<size_t>(f.Entry(2).sync_pos) + 3], 0xBA);
  EXPECT_EQ(ps[static_cast<size_t>(f.Entry(3).sync_pos) + 3], 0xBA);
  EXPECT_GT(f.Entry(3).sync_pos, f.Entry(2).sync_pos);
  // The second picture has no time stamp of its own: one frame after the first.
  EXPECT_EQ(f.Entry(0).display_time, 90000 * 300);
  EXPECT_EQ(f.Entry(1).display_time, 90000 * 300 + 1080000);
  EXPECT_EQ(f.Entry(3).display_time, (90000 + 3 * 3600) * 300);
  EXPECT_EQ(f.info()->first_time, 90000 * 300);
}

TEST(VideoScan, GopStructureFromTheIndex) {
  // The probe describes the group that ended at its last I picture in coding
  // order (gop_m: 1 + the B pictures after its last anchor); the scan reads
  // it in display order (gop_m: the anchor distance).
  struct Case {
    int n, m;
    int scan_n, scan_m, scan_irregular, probe_n, probe_m, probe_irregular;
  } cases[] = {
      {12, 3, 12, 3, 0, 12, 3, 0},  // I B B P ...
      {15, 3, 15, 3, 0, 15, 3, 0},
      {4, 1, 0, 0, 0, 4, 1, 0},     // no B pictures: the scan reports 0 and 0
      {10, 4, 10, 4, 1, 10, 2, 0},  // B B B I B B B P B P
  };
  for (const Case &c : cases) {
    std::string path = Write("gops.m1v", Sequence{}, vindex::Regular_Groups(6, c.n, c.m, 25));
    Index_Fixture probe(path);
    ASSERT_TRUE(probe.ok());
    ASSERT_EQ(Probe_Video(probe.info()), 0);
    EXPECT_EQ(probe.info()->gop_n, c.probe_n) << c.n << "/" << c.m;
    EXPECT_EQ(probe.info()->gop_m, c.probe_m) << c.n << "/" << c.m;
    EXPECT_EQ(probe.info()->gop_irregular, c.probe_irregular);

    Index_Fixture scan(path);
    ASSERT_TRUE(scan.ok());
    Scan_Video_Frames(scan.info());
    EXPECT_EQ(scan.info()->total_frames, 6 * c.n);
    EXPECT_EQ(scan.info()->gop_n, c.scan_n) << c.n << "/" << c.m;
    EXPECT_EQ(scan.info()->gop_m, c.scan_m) << c.n << "/" << c.m;
    EXPECT_EQ(scan.info()->gop_irregular, c.scan_irregular);
    Expect_Chains_End_At_I(scan);
  }
}

TEST(VideoProbe, ProbeGopsSetsHowManyGroupsAreRead) {
  // Groups of 12 pictures: the probe reads on until the (probe_gops + 3)-th
  // I picture after the first picture.
  struct Case {
    int probe_gops;
    int pictures;
    int gop_n;
  } cases[] = {{-3, 1, 0}, {-1, 25, 12}, {0, 37, 12}, {2, 61, 12}};
  std::string path = Write("probe.m1v", Sequence{}, vindex::Regular_Groups(8, 12, 3, 25));
  for (const Case &c : cases) {
    Index_Fixture f(path);
    ASSERT_TRUE(f.ok());
    f.info()->probe_gops = c.probe_gops;
    ASSERT_EQ(Probe_Video(f.info()), 0);
    EXPECT_EQ(f.state()->probe_pictures, c.pictures) << c.probe_gops;
    EXPECT_EQ(f.info()->gop_n, c.gop_n) << c.probe_gops;
  }
}

TEST(VideoProbe, NoSequenceHeaderIsReported) {
  vindex::Bit_Writer w;
  vindex::Write_Gop(w, {});
  vindex::Write_Picture(w, {0, 1}, false);
  std::string path = vindex::Temp_Stream("noseq.m1v", w.bytes());
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(Probe_Video(f.info()), 1);
  ASSERT_FALSE(vindex::Errors().empty());
  EXPECT_EQ(vindex::Errors().back(), "First sequence header not found, invalid MPEG file");
  Scan_Video_Frames(f.info());
  EXPECT_EQ(f.info()->total_frames, 0);
}

TEST(VideoProbe, PulldownSetsTheFilmRate) {
  // 29.97 frames/s with repeat_first_field on every other picture: 24000/1001.
  Sequence s;
  s.mpeg2 = true;
  s.frame_rate_code = 4;
  std::vector<Group> groups;
  for (int g = 0; g < 5; ++g) {
    Group group;
    group.closed = true;
    group.time.pictures = 0;
    group.time.seconds = g;
    for (int p = 0; p < 8; ++p) {
      group.pictures.push_back({p, p == 0 ? 1 : 2, 3, p % 2 == 0, p % 2 == 0});
    }
    groups.push_back(group);
  }
  std::string path = Write("rff.m2v", s, groups);
  Index_Fixture f(path);
  ASSERT_TRUE(f.ok());
  Scan_Video_Frames(f.info());
  EXPECT_EQ(f.info()->total_frames, 40);
  EXPECT_DOUBLE_EQ(f.info()->film_rate, 24000.0 / 1001.0);
  EXPECT_EQ(f.state()->frame_ticks, 900900);
  EXPECT_EQ(f.state()->field_ticks, 450450);
  EXPECT_EQ(f.info()->rff_phase, 1);  // frame 0 carries repeat_first_field
}

}  // namespace
