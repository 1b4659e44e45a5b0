// The frame index of encoded files against ffprobe: frame count, picture
// types in display order, presentation times of system streams, and the fast
// estimates against the full scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "video_index_support.h"

namespace {

using vindex::Index_Fixture;

struct Probe_Frame {
  int type;     // 1 I, 2 P, 3 B, 0 other
  int64_t pts;  // 90 kHz, -1 when ffprobe has none
};

// ffprobe's decoded frames of the first video stream, in display order.
std::vector<Probe_Frame> Ffprobe_Frames(const std::string &path) {
  std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts,pict_type "
      "-of csv=p=0 '" +
      path + "'";
  std::vector<Probe_Frame> frames;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return frames;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    size_t comma = text.find(',');
    if (comma == std::string::npos) continue;
    std::string pts = text.substr(0, comma);
    char type = comma + 1 < text.size() ? text[comma + 1] : '?';
    Probe_Frame f;
    f.type = type == 'I' ? 1 : type == 'P' ? 2 : type == 'B' ? 3 : 0;
    f.pts = pts == "N/A" || pts.empty() ? -1 : std::stoll(pts);
    frames.push_back(f);
  }
  pclose(pipe);
  return frames;
}

// The fast estimate gives up (total_frames 0, so that the open falls back to
// the full scan).
constexpr int kFastGivesUp = INT32_MIN;

struct Media_Case {
  const char *name;
  bool fixture;  // made by the fixture script, else from the shared media
  // The fast estimate minus the full scan's count, where the two differ for
  // an understood reason (see the notes at the table); 0 when they match.
  int fast_difference;
};

std::string Path_Of(const Media_Case &c) { return c.fixture ? Fixture(c.name) : Media(c.name); }

void Full_Scan_Against_Ffprobe(const Media_Case &c) {
  const std::string path = Path_Of(c);
  SKIP_IF_MISSING(path);
  std::vector<Probe_Frame> want = Ffprobe_Frames(path);
  ASSERT_FALSE(want.empty()) << path;

  Index_Fixture f(path, Index_Fixture::probed{});
  ASSERT_TRUE(f.ok() && f.probe_ok()) << path;
  f.info()->fast_open = 0;
  Scan_Video_Frames(f.info());
  const int32_t total = f.info()->total_frames;
  std::string messages;
  for (const std::string &m : vindex::Errors()) messages += " [" + m + "]";
  // ffprobe drops the B pictures displayed before the first I picture of an
  // open group at the start (nothing to predict them from); the index keeps
  // them.
  int32_t leading_b = 0;
  while (leading_b < total && f.Entry(leading_b).picture_type == 3) ++leading_b;
  const int32_t skip = total - static_cast<int32_t>(want.size());
  EXPECT_TRUE(skip == 0 || skip == leading_b)
      << c.name << ": " << total << " frames, ffprobe " << want.size() << messages;
  want.insert(want.begin(), static_cast<size_t>(skip > 0 ? skip : 0), Probe_Frame{3, -1});
  EXPECT_LE(f.state()->probe_pictures, total) << c.name;

  const bool system = f.info()->system_type != 0;
  int type_mismatches = 0;
  int time_mismatches = 0;
  for (int32_t frame = 0; frame < total && frame < static_cast<int32_t>(want.size()); ++frame) {
    video_index_entry e = f.Entry(frame);
    if (e.picture_type != want[frame].type && type_mismatches++ < 5) {
      ADD_FAILURE() << c.name << " frame " << frame << " type " << int{e.picture_type}
                    << " ffprobe " << want[frame].type;
    }
    if (system && want[frame].pts >= 0 && e.display_time != want[frame].pts * 300 &&
        time_mismatches++ < 5) {
      ADD_FAILURE() << c.name << " frame " << frame << " time " << e.display_time << " ffprobe "
                    << want[frame].pts * 300;
    }
    // The reference chain leads to an I picture.
    int32_t slot = frame;
    int steps = 0;
    while (e.ref_frame >= 0 && steps++ <= total) {
      ASSERT_LT(e.ref_frame, total) << c.name << " frame " << frame;
      slot = e.ref_frame;
      e = f.Entry(slot);
    }
    ASSERT_EQ(e.picture_type, 1) << c.name << " frame " << frame << " chain ends at " << slot;
  }
  EXPECT_EQ(type_mismatches, 0) << c.name;
  EXPECT_EQ(time_mismatches, 0) << c.name;
  if (system && skip == 0 && want[0].pts >= 0) {
    EXPECT_EQ(f.info()->first_time, want[0].pts * 300) << c.name;
  }
  // Beyond the last frame the slots read empty.
  video_index_entry past;
  ASSERT_EQ(Get_Video_Entry(f.info(), total, &past), 0);
  EXPECT_EQ(past.picture_type, 0xFF);

  // The fast estimate.
  Index_Fixture fast(path, Index_Fixture::probed{});
  ASSERT_TRUE(fast.ok() && fast.probe_ok());
  fast.info()->fast_open = 1;
  if (fast.info()->system_type == 0) {
    Estimate_Video_Frames_ES(fast.info());
  } else {
    Estimate_Video_Frames_PS(fast.info());
  }
  if (c.fast_difference == kFastGivesUp) {
    EXPECT_EQ(fast.info()->total_frames, 0) << c.name;
  } else {
    EXPECT_EQ(fast.info()->total_frames - total, c.fast_difference) << c.name;
  }
  if (fast.info()->total_frames != 0) {
    EXPECT_EQ(fast.info()->first_time, f.info()->first_time) << c.name;
    const double seconds =
        static_cast<double>(fast.info()->end_time - fast.info()->first_time) / 27000000.0;
    EXPECT_NEAR(seconds * fast.info()->film_rate, fast.info()->total_frames, 1.0) << c.name;
  }
}

class VideoIndexOracle : public ::testing::TestWithParam<Media_Case> {};

TEST_P(VideoIndexOracle, FullScanMatchesFfprobe) { Full_Scan_Against_Ffprobe(GetParam()); }

// m2v_pulldown.m2v: its encoder writes GOP time codes in film frames (24 per
// second) although the stream runs at 30000/1001 with repeat_first_field;
// they do not count the display frames between the groups, so the fast mode
// gives up (read as 30-frame time codes they would make the last I picture
// 3 frames early).
// sg_rff.m2v: the same with time codes of 12 film frames per group.
// sg_fields_ps.mpg (3 groups) lies within the probe's groups: the estimate,
// counted up to the second-to-last I picture, is below the probe's picture
// count, so the fast mode gives up (as for any program stream this short).
// avseq00.m1p (I pictures at frames 0 and 17 only) and flower.mpg (one I
// picture): the estimate counts from the second-to-last timed I picture,
// which is the first frame, so it is below the probe's picture count and the
// fast mode gives up.
// smoker.mpg and the sg_tr_ streams: temporal references that contradict the
// coding order, which the fast mode cannot step through.
// mpeg_alien.mpg starts with an open group: two leading B pictures that
// ffprobe does not count.
const Media_Case kCases[] = {
    {"m1v_ibbp.m1v", true, 0},
    {"m1v_ip.m1v", true, 0},
    {"m2v_open.m2v", true, 0},
    {"m2v_closed.m2v", true, 0},
    {"m2v_ip.m2v", true, 0},
    {"m2v_ntsc.m2v", true, 0},
    {"m2v_pulldown.m2v", true, kFastGivesUp},
    {"vcd.mpg", true, 0},
    {"svcd.mpg", true, 0},
    {"dvd_mp2.mpg", true, 0},
    {"pulldown.mpg", true, 0},
    {"sg_fields_ip.m2v", true, 0},
    {"sg_fields_ibbp.m2v", true, 0},
    {"sg_fields_bff.m2v", true, 0},
    {"sg_fields_ps.mpg", true, kFastGivesUp},
    {"sg_tr1023.m2v", true, 0},
    {"sg_rff.m2v", true, kFastGivesUp},
    {"mwgoldsmith__mpeg2__test.m2v", false, 0},
    {"ndurner__libextractor__mpeg_alien.mpg", false, 0},
    {"ndurner__libextractor__mpeg_melt.mpg", false, 0},
    {"KDE__k3b__k3bphotovcd.mpg", false, 0},
    {"KDE__k3b__k3bphotosvcd.mpg", false, 0},
    {"rocky__vcdimager__avseq00.m1p", false, kFastGivesUp},
    {"bombono-dvd__bombono-dvd__flower.mpg", false, kFastGivesUp},
    {"cinelerra-cv-team__cinecutie__test.m2v", false, 0},
    {"JianpingZeng__xcc-project__mei16v2.m2v", false, 0},
    {"directfb2__DirectFB-media-samples__IM.m2v", false, 0},
    {"JianpingZeng__xcc-project__smoker.mpg", false, kFastGivesUp},
    {"sg_tr_anchors_ahead_ps.mpg", true, kFastGivesUp},
    {"sg_tr_leading_late.m2v", true, kFastGivesUp},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoIndexOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Media_Case> &info) {
                           std::string name = info.param.name;
                           for (char &ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(VideoIndexLong, SecondBlockMatchesFfprobe) {
  // 54,010 frames: the index grows into a second block of 54,000 entries.
  const std::string path = Fixture("m2v_long_tiny.m2v");
  SKIP_IF_MISSING(path);
  std::vector<Probe_Frame> want = Ffprobe_Frames(path);
  ASSERT_GE(want.size(), 54001u);
  Index_Fixture f(path, Index_Fixture::probed{});
  ASSERT_TRUE(f.ok() && f.probe_ok());
  Scan_Video_Frames(f.info());
  ASSERT_EQ(f.info()->total_frames, static_cast<int32_t>(want.size()));
  ASSERT_NE(f.state()->video_index->next, nullptr);
  for (int32_t frame : {0, 53998, 53999, 54000, 54001, f.info()->total_frames - 1}) {
    video_index_entry e = f.Entry(frame);
    EXPECT_EQ(e.picture_type, want[static_cast<size_t>(frame)].type) << frame;
    EXPECT_EQ(e.coded_index, frame) << frame;  // no B pictures: coding order is display order
    EXPECT_EQ(e.display_index, frame) << frame;
  }
  Index_Fixture fast(path, Index_Fixture::probed{});
  ASSERT_TRUE(fast.ok());
  Estimate_Video_Frames_ES(fast.info());
  EXPECT_EQ(fast.info()->total_frames, f.info()->total_frames);
}

TEST(VideoIndexMalformed, ContradictingTemporalReferencesGiveEveryPictureAFrame) {
  // Its open groups code I0 B4 B5 I1 P4 B2 B3 (two pictures claim display
  // position 4) and I0 B5 B6: numbered as a decoder shows them, each of the
  // 476 coded pictures is a frame, and every chain still ends at an I picture.
  const std::string path = Media("JianpingZeng__xcc-project__smoker.mpg");
  SKIP_IF_MISSING(path);
  Index_Fixture f(path, Index_Fixture::probed{});
  ASSERT_TRUE(f.ok() && f.probe_ok());
  Scan_Video_Frames(f.info());
  const int32_t total = f.info()->total_frames;
  ASSERT_EQ(total, 476);
  std::vector<bool> coded(static_cast<size_t>(total), false);
  for (int32_t frame = 0; frame < total; ++frame) {
    video_index_entry e = f.Entry(frame);
    ASSERT_NE(e.picture_type, 0xFF) << frame;
    ASSERT_GE(e.coded_index, 0) << frame;
    ASSERT_LT(e.coded_index, total) << frame;
    EXPECT_FALSE(coded[static_cast<size_t>(e.coded_index)]) << "picture " << e.coded_index;
    coded[static_cast<size_t>(e.coded_index)] = true;
    EXPECT_EQ(e.display_index, frame);
    int steps = 0;
    while (e.ref_frame >= 0 && steps++ <= total) {
      ASSERT_LT(e.ref_frame, total) << frame;
      e = f.Entry(e.ref_frame);
    }
    ASSERT_EQ(e.picture_type, 1) << frame;
  }
  EXPECT_EQ(f.Entry(total).picture_type, 0xFF);
}

}  // namespace
