// Temporal references that contradict the coding order (anchors numbered
// ahead of the B pictures coded after them, B pictures numbered in reverse or
// outside their anchors, gaps, repeats): the probe tells the fast open it
// cannot step through such groups, the open scans them, and the frames are
// numbered in the order a decoder shows the pictures. Every coded picture is
// then a frame; linear delivery gives FFmpeg's frames one for one, each frame
// reached by a seek is the one linear delivery gives, and each is the picture
// the stream writer coded for that index entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "oracle.h"
#include "support.h"
#include "video_index_support.h"

namespace {

uint32_t Seed() {
  const uint32_t seed = Test_Seed();
  std::printf("random seed %u\n", seed);
  return seed;
}

using Record = Frame_Record;

struct Tr_Case {
  const char *name;
  bool real_file;                 // from the media folder, else a fixture
  bool written;                   // made by the stream writer: its pictures are known
  streamgen::Tr_Pattern pattern;  // the pattern, when written
};

void PrintTo(const Tr_Case &c, std::ostream *os) { *os << c.name; }

const Tr_Case kCases[] = {
    {"sg_tr_anchors_ahead.m2v", false, true, streamgen::Tr_Pattern::kAnchorsAhead},
    {"sg_tr_anchors_ahead_ps.mpg", false, true, streamgen::Tr_Pattern::kAnchorsAhead},
    {"sg_tr_b_reversed.m2v", false, true, streamgen::Tr_Pattern::kBReversed},
    {"sg_tr_gap.m2v", false, true, streamgen::Tr_Pattern::kGap},
    {"sg_tr_repeated.m2v", false, true, streamgen::Tr_Pattern::kRepeated},
    {"sg_tr_leading_late.m2v", false, true, streamgen::Tr_Pattern::kLeadingLate},
    {"sg_tr_leading_late_ps.mpg", false, true, streamgen::Tr_Pattern::kLeadingLate},
    {"sg_tr_coding_order.m2v", false, true, streamgen::Tr_Pattern::kCodingOrder},
    {"sg_tr_all_zero.m2v", false, true, streamgen::Tr_Pattern::kAllZero},
    {"sg_tr_fields_reversed.m2v", false, true, streamgen::Tr_Pattern::kFieldsReversed},
    // I0 B4 B5 I1 P4 B2 B3 and I0 B5 B6 among regular groups: 476 pictures.
    {"JianpingZeng__xcc-project__smoker.mpg", true, false, streamgen::Tr_Pattern::kAnchorsAhead},
};

// Whether the delivered I420 picture shows the frame the writer coded with
// display index `display` (its regions, within 1 for the rounding of
// interpolated B pictures).
bool Shows_Frame(const tarvokInfo &info, const streamgen::Video_Stream &v, int display) {
  const I420_Picture p = Delivered_I420(info);
  if (p.data.empty()) return false;
  const streamgen::Frame_Content &want = v.frames[static_cast<size_t>(display)];
  for (int plane = 0; plane < 3; ++plane) {
    const int scale = plane == 0 ? 1 : 2;
    const std::vector<uint8_t> &values = plane == 0 ? want.y : plane == 1 ? want.cb : want.cr;
    const uint8_t *pixels = p.Plane(plane);
    for (int y = 0; y < p.height / scale; ++y) {
      for (int x = 0; x < p.width / scale; ++x) {
        const int expected =
            streamgen::Region_Value(v, values, x * scale / 16, y * scale / v.region_height, y % 2);
        if (std::abs(pixels[y * p.Stride(plane) + x] - expected) > 1) return false;
      }
    }
  }
  return true;
}

class Contradicting_Tr : public testing::TestWithParam<Tr_Case> {};

TEST_P(Contradicting_Tr, EveryFrameDeliveredAndEverySeekLandsOnIt) {
  const Tr_Case &c = GetParam();
  const std::string path = c.real_file ? Media(c.name) : Fixture(c.name);
  SKIP_IF_MISSING(path);
  Record full(path, 0);
  ASSERT_TRUE(full.ok) << full.error;
  const int32_t total = full.info.total_frames;
  ASSERT_GT(total, 20);
  const std::vector<std::string> linear = Linear_Md5(&full.info);
  ASSERT_EQ(static_cast<int32_t>(linear.size()), total)
      << "linear delivery stopped: " << tarvokGetLastErrString();

  // FFmpeg's frames, one for one (it drops B pictures at the start that lack
  // their forward reference).
  const Reference_Decode reference = Decode_Reference(path);
  ASSERT_TRUE(reference.ok) << reference.error;
  const int offset = Reference_Offset(linear, reference);
  ASSERT_GE(offset, 0) << "the frames are not FFmpeg's";
  EXPECT_EQ(static_cast<size_t>(total - offset), reference.md5.size());
  if (c.real_file) {
    EXPECT_EQ(offset, 0);
  }

  if (c.written) {
    // Each index entry's picture, by its place in coding order; every coded
    // picture is a frame.
    const streamgen::Video_Stream v =
        streamgen::Make_Video(streamgen::Contradicting_Tr_Options(c.pattern));
    std::vector<int> coded_frames;  // display index of each coded frame
    for (const streamgen::Coded_Picture &p : v.pictures) {
      if (!p.second_field) coded_frames.push_back(p.display_index);
    }
    EXPECT_EQ(static_cast<size_t>(total), coded_frames.size());
    tarvok_state *st = State(&full.info);
    for (int32_t n = 0; n < total; ++n) {
      ASSERT_EQ(tarvokSeekFrame(&full.info, n), 0) << n;
      video_index_entry e;
      ASSERT_EQ(st->get_video_entry(&full.info, st->first_slot + n, &e), 0);
      ASSERT_LT(static_cast<size_t>(e.coded_index), coded_frames.size());
      const int display = coded_frames[static_cast<size_t>(e.coded_index)];
      EXPECT_TRUE(Shows_Frame(full.info, v, display))
          << "frame " << n << " is not coded picture " << e.coded_index;
    }
  }

  for (int fast_open : {0, 1}) {
    SCOPED_TRACE(fast_open != 0 ? "fast open" : "full open");
    Record record(path, fast_open);
    ASSERT_TRUE(record.ok) << record.error;
    EXPECT_EQ(record.info.fast_open, 0) << "the fast index was kept";
    ASSERT_EQ(record.info.total_frames, total);
    std::mt19937 random(Seed());
    std::uniform_int_distribution<int32_t> any(0, total - 1);
    std::uniform_int_distribution<int32_t> kind(0, 3);
    int32_t at = any(random);
    int mismatches = 0;
    for (int i = 0; i < 80; ++i) {
      // Far, a few frames on (decoding onward), or a step back.
      const int k = kind(random);
      int32_t n = k < 2    ? any(random)
                  : k == 2 ? at + 1 + any(random) % 8
                           : at - 1 - any(random) % 3;
      n = std::clamp(n, 0, total - 1);
      ASSERT_EQ(tarvokSeekFrame(&record.info, n), 0)
          << "frame " << n << ": " << tarvokGetLastErrString();
      if (Delivered_Md5(record.info) != linear[static_cast<size_t>(n)] && ++mismatches <= 5) {
        ADD_FAILURE() << "frame " << n << " sought from " << at << " differs";
      }
      at = n;
      // Linear delivery goes on from any frame reached.
      if (at + 1 < total && i % 4 == 0) {
        ASSERT_EQ(tarvokGetNextFrame(&record.info), 0) << at + 1;
        at += 1;
        EXPECT_EQ(Delivered_Md5(record.info), linear[static_cast<size_t>(at)]) << "after " << n;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Contradicting_Tr, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Tr_Case> &p) {
                           std::string name = p.param.name;
                           for (char &ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// What the probe makes of the first groups: whether their temporal
// references (and in elementary streams their time codes) can be used by
// the fast index. The second group is the one that varies.
TEST(GroupCheck, ProbeTellsWhichGroupsTheFastIndexCannotUse) {
  using vindex::Group;
  using vindex::Picture;
  struct Case {
    const char *what;
    std::vector<Picture> second;  // tr, type (1 I, 2 P, 3 B), coding order
    bool contradicts;
  };
  const std::vector<Case> cases = {
      {"closed I P B B", {{0, 1}, {3, 2}, {1, 3}, {2, 3}, {5, 2}, {4, 3}}, false},
      {"open B B I", {{2, 1}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}}, false},
      {"anchors ahead", {{0, 1}, {4, 3}, {5, 3}, {1, 1}, {4, 2}, {2, 3}}, true},
      {"B reversed", {{0, 1}, {3, 2}, {2, 3}, {1, 3}, {5, 2}, {4, 3}}, true},
      {"gap", {{0, 1}, {3, 2}, {1, 3}, {2, 3}, {6, 2}, {4, 3}}, true},
      {"repeat", {{0, 1}, {3, 2}, {1, 3}, {1, 3}, {5, 2}, {4, 3}}, true},
      {"B after its anchors", {{0, 1}, {2, 2}, {3, 3}, {1, 3}, {5, 2}, {4, 3}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Group> groups = vindex::Regular_Groups(4, 6, 3, 25);
    for (size_t g = 0; g < groups.size(); ++g) {
      groups[g].time.seconds = 0;
      groups[g].time.pictures = static_cast<int>(6 * g);
    }
    groups[1].pictures = c.second;
    const std::string path = vindex::Temp_Stream("groups.m1v", vindex::Make_Es({}, groups));
    vindex::Index_Fixture f(path);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(Probe_Video(f.info()), 0);
    EXPECT_EQ(f.state()->probe_contradicts, c.contradicts ? 1 : 0);
  }
}

// Time codes under 3:2 pulldown: counting display frames (two fields each,
// a frame either way for the odd field) the fast index can use; counting
// coded frames it cannot. A first group cut at its start is not counted.
TEST(GroupCheck, ProbeComparesTimeCodesWithTheFieldsCounted) {
  using vindex::Group;
  struct Case {
    const char *what;
    int first_tr;    // temporal reference of the first picture of the stream
    bool by_fields;  // time codes from fields / 2, else from pictures
    bool contradicts;
  };
  const std::vector<Case> cases = {
      {"display frames", 0, true, false},
      {"coded frames", 0, false, true},
      {"display frames after a cut", 2, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vindex::Sequence s;
    s.mpeg2 = true;
    s.progressive_sequence = false;
    s.frame_rate_code = 4;
    std::vector<Group> groups;
    int fields = 0;
    int pictures = 0;
    for (int g = 0; g < 5; ++g) {
      Group group;
      group.closed = true;
      const int frames = c.by_fields ? fields / 2 : pictures;
      group.time.seconds = frames / 30;
      group.time.pictures = frames % 30;
      for (int p = g == 0 ? c.first_tr : 0; p < 10; ++p) {
        const bool rff = pictures % 2 == 0;
        group.pictures.push_back({p, p == (g == 0 ? c.first_tr : 0) ? 1 : 2, 3, rff, rff});
        fields += rff ? 3 : 2;
        pictures += 1;
      }
      groups.push_back(group);
    }
    const std::string path = vindex::Temp_Stream("rff_codes.m2v", vindex::Make_Es(s, groups));
    vindex::Index_Fixture f(path);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(Probe_Video(f.info()), 0);
    EXPECT_NE(f.info()->film_rate, f.info()->frame_rate) << "no pulldown seen";
    EXPECT_EQ(f.state()->probe_contradicts, c.contradicts ? 1 : 0);
  }
}

}  // namespace
