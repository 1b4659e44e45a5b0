// Elementary streams timed by their GOP time codes. mpeg2enc's 3:2 pulldown
// streams count film frames (24 a second) in them at a display rate of 29.97
// or 30, so the time codes cannot time the frames: the fast open sees that
// and scans the file. Time codes that do count the display frames keep the
// fast index: 24000/1001 time codes past 42 s (24 a second, not 23.976),
// drop-frame codes past the minute, the stream writer's 3:2 stream counting
// fields, and mpeg2enc's own where its groups span whole seconds of film.
// Either way every frame count is the full scan's, no in-range seek fails,
// and every frame reached by a seek is the one linear delivery gives, which
// is FFmpeg's decode of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

uint32_t Seed() {
  const uint32_t seed = Test_Seed();
  std::printf("random seed %u\n", seed);
  return seed;
}

using Record = Frame_Record;

struct Es_Case {
  const char *name;
  bool keeps_fast;  // the time codes count the display frames
};

void PrintTo(const Es_Case &c, std::ostream *os) { *os << c.name; }

const Es_Case kCases[] = {
    {"pd_es_240.m2v", false},     // 240 film frames, I/P groups of 15
    {"pd_es_open_b.m2v", false},  // open groups of 9 with B pictures
    {"pd_es_closed.m2v", false},  // closed groups of 12
    {"pd_es_24.m2v", false},      // 24 fps film shown at 30
    {"pd_es_no_rff.m2v", false},  // repeated fields dropped: film at 29.97
    {"m2v_pulldown.m2v", false},  // 720x480, groups of 18
    {"sg_rff.m2v", false},        // the writer's time codes counting coded frames
    {"pd_es_gop24.m2v", true},    // groups of 24 film frames: whole seconds
    {"sg_rff_display_tc.m2v", true}, {"ff_es_23976.m2v", true},  // 62.5 s at 24000/1001
    {"ff_es_drop.m2v", true},  // drop-frame codes from 00:00:58;00 on
};

class Es_Time_Codes : public testing::TestWithParam<Es_Case> {};

TEST_P(Es_Time_Codes, FastOpenSeeksWhatLinearDeliveryAndFfmpegShow) {
  const Es_Case &c = GetParam();
  const std::string path = Fixture(c.name);
  ASSERT_TRUE(File_Exists(path)) << path;
  Record full(path, 0);
  ASSERT_TRUE(full.ok) << full.error;
  const std::vector<std::string> linear = Linear_Md5(&full.info);
  ASSERT_EQ(static_cast<int32_t>(linear.size()), full.info.total_frames);

  // FFmpeg's decode, from where its first frame lies in ours (it drops the
  // B pictures of an open group at the start).
  const Reference_Decode reference = Decode_Reference(path);
  ASSERT_TRUE(reference.ok) << reference.error;
  const int offset = Reference_Offset(linear, reference);
  ASSERT_GE(offset, 0) << "linear delivery is not FFmpeg's decode";
  EXPECT_LE(offset, 2);
  EXPECT_EQ(reference.md5.size() + static_cast<size_t>(offset), linear.size());

  Record fast(path, 1);
  ASSERT_TRUE(fast.ok) << fast.error;
  EXPECT_EQ(fast.info.fast_open, c.keeps_fast ? 1 : 0)
      << (c.keeps_fast ? "the open fell back" : "the open kept the fast index");
  const int32_t total = fast.info.total_frames;
  ASSERT_EQ(total, full.info.total_frames);

  std::mt19937 random(Seed());
  std::uniform_int_distribution<int32_t> any(0, total - 1);
  std::uniform_int_distribution<int32_t> kind(0, 3);
  const int32_t near = std::max(1, fast.info.frame_rate_int);
  int32_t at = any(random);
  int mismatches = 0;
  for (int i = 0; i < 80; ++i) {
    // Far jumps, steps within frame_rate_int, and steps back.
    const int k = kind(random);
    int32_t n = k < 2    ? any(random)
                : k == 2 ? at + 1 + any(random) % near
                         : at - 1 - any(random) % 3;
    n = std::clamp(n, 0, total - 1);
    ASSERT_EQ(tarvokSeekFrame(&fast.info, n), 0)
        << "frame " << n << ": " << tarvokGetLastErrString();
    if (Delivered_Md5(fast.info) != linear[static_cast<size_t>(n)] && ++mismatches <= 5) {
      ADD_FAILURE() << "frame " << n << " sought from " << at << " differs";
    }
    at = n;
  }
  EXPECT_EQ(mismatches, 0);
  // The last frame, and nothing past it.
  ASSERT_EQ(tarvokSeekFrame(&fast.info, total - 1), 0) << tarvokGetLastErrString();
  EXPECT_EQ(Delivered_Md5(fast.info), linear.back());
  EXPECT_EQ(tarvokGetNextFrame(&fast.info), 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Es_Time_Codes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Es_Case> &p) {
                           std::string name = p.param.name;
                           for (char &ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
