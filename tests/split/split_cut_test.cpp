// The cut point of mpegSplitSeekTime is a real one: the stream copied from
// the start position on decodes, in FFmpeg, to the very picture that a frame
// seek of the original file delivers for the found frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace split_support;

namespace {

struct Cut_Case {
  const char *file;
  int fast_open;
};

std::string Case_Name(const testing::TestParamInfo<Cut_Case> &param) {
  std::string name = param.param.file;
  for (char &c : name) {
    if (c == '.') c = '_';
  }
  return name + (param.param.fast_open != 0 ? "_fast" : "_full");
}

std::string Extension(const std::string &file) { return file.substr(file.rfind('.')); }

// Where the copy may end without losing the found picture: the sync position
// of the second I picture after the found slot in coded order (its own
// references and every picture it waits for lie before that). The end of the
// stream when there is none.
size_t Copy_End(const Reference &ref, int32_t found_slot, size_t size) {
  int seen = 0;
  for (size_t slot = static_cast<size_t>(found_slot) + 1; slot < ref.video.size(); ++slot) {
    if (ref.video[slot].picture_type == 1 && ++seen == 2) {
      return static_cast<size_t>(ref.video[slot].sync_pos);
    }
  }
  return size;
}

class Split_Cut : public testing::TestWithParam<Cut_Case> {};

TEST_P(Split_Cut, CopyFromStartPositionDecodesTheFoundFrame) {
  const Cut_Case &c = GetParam();
  av_log_set_level(AV_LOG_ERROR);
  const std::string path = Fixture(c.file);
  const std::vector<uint8_t> bytes = Read_File(path);
  ASSERT_FALSE(bytes.empty()) << path;
  const Reference ref = Full_Reference(path);
  ASSERT_TRUE(ref.ok) << ref.error;
  ASSERT_EQ(1, ref.has_video);
  ASSERT_EQ(ref.frame_rate, ref.film_rate) << "the frame arithmetic below assumes no pulldown";
  const double frame_ticks = static_cast<double>(ref.frame_ticks);

  Source source = Memory_Source(bytes);
  tarvokInfo split;
  Init_Split(&split, &source, c.fast_open);
  ASSERT_EQ(0, mpegSplitOpenFile(&split, &source)) << open_support::All_Messages();
  ASSERT_EQ(ref.total_frames, split.total_frames);

  tarvokInfo original;
  std::string error;
  ASSERT_TRUE(Open_For_Frames(&original, path, 0, TARVOK_FOURCC('I', '4', '2', '0'), &error))
      << error;

  const unsigned seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("seed %u\n", seed);

  const std::string copy_path = Temp_Path(std::string("cut") + Extension(c.file));
  for (int i = 0; i < 20; ++i) {
    int32_t frame = static_cast<int32_t>(random() % static_cast<uint32_t>(ref.total_frames));
    if (i == 0) frame = 0;
    if (i == 1) frame = ref.total_frames - 1;
    const int64_t time =
        ref.Nominal(frame) - ref.first_time + static_cast<int64_t>(random() % 1000);
    SCOPED_TRACE("frame " + std::to_string(frame) + " time " + std::to_string(time));

    int64_t found_time = -7, found_pos = -7, start_time = -7, start_pos = -7;
    ASSERT_EQ(0, mpegSplitSeekTime(&split, time, &found_time, &found_pos, &start_time, &start_pos,
                                   &source, 0))
        << open_support::All_Messages();
    ASSERT_EQ(frame, ref.Frame_Of(time));
    EXPECT_EQ(frame, std::llround(static_cast<double>(found_time) / frame_ticks));
    ASSERT_GE(start_pos, 0);
    ASSERT_LT(static_cast<uint64_t>(start_pos), bytes.size());
    ASSERT_LE(start_time, found_time);
    const long frames_after_start =
        std::lround(static_cast<double>(found_time - start_time) / frame_ticks);

    const size_t end = Copy_End(ref, ref.first_slot + frame, bytes.size());
    ASSERT_GT(end, static_cast<size_t>(start_pos));
    Write_File(copy_path, std::vector<uint8_t>(bytes.begin() + start_pos, bytes.begin() + end));
    const Reference_Decode decoded = Decode_Reference(copy_path);
    ASSERT_TRUE(decoded.ok) << decoded.error;

    // The copy begins with the start I picture. In an open group of
    // pictures the B pictures coded after it but shown before it refer to a
    // picture that the copy lacks: libavcodec drops them, or shows them with
    // the reference it has. Either way they come before the first I picture
    // of the decode, which is the start picture; the found frame follows it
    // at the distance of the two times.
    size_t first_i = 0;
    while (first_i < decoded.picture_types.size() && decoded.picture_types[first_i] != 1) {
      EXPECT_EQ(3, decoded.picture_types[first_i]) << "picture " << first_i << " of the copy";
      ++first_i;
    }
    ASSERT_LT(first_i, decoded.picture_types.size()) << "no I picture in the copy";
    const size_t index = first_i + static_cast<size_t>(frames_after_start);
    ASSERT_LT(index, decoded.md5.size())
        << "copy of " << end - start_pos << " bytes has " << decoded.md5.size() << " frames";

    ASSERT_EQ(0, tarvokSeekFrame(&original, frame)) << tarvokGetLastErrString();
    EXPECT_EQ(decoded.md5[index], Delivered_Md5(original))
        << "start " << start_pos << " (" << start_time << ") found " << found_pos << " ("
        << found_time << ") copy frame " << index;
    if (HasFailure()) break;
  }
  tarvokCloseMPEG(&original);
  mpegSplitClose(&split);
  EXPECT_TRUE(open_support::Heap().live.empty());
}

const Cut_Case kCutCases[] = {
    {"vcd.mpg", 0},      {"vcd.mpg", 1},      {"dvd_mp2.mpg", 0},  {"dvd_mp2.mpg", 1},
    {"svcd.mpg", 0},     {"svcd.mpg", 1},     {"m2v_open.m2v", 0}, {"m2v_open.m2v", 1},
    {"m1v_ibbp.m1v", 0}, {"m1v_ibbp.m1v", 1},
};

INSTANTIATE_TEST_SUITE_P(Files, Split_Cut, testing::ValuesIn(kCutCases), Case_Name);

}  // namespace
