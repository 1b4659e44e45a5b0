// mpegSplitSeekTime over caller streams (a buffer in memory and a file read
// through callbacks) against the index of a full-scan open of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "split_support.h"
#include "support.h"

using namespace split_support;

namespace {

struct Time_Case {
  const char *file;
  int fast_open;
  bool audio;
  bool from_file;  // read through a file descriptor rather than memory
};

std::string Case_Name(const testing::TestParamInfo<Time_Case> &param) {
  std::string name = param.param.file;
  for (char &c : name) {
    if (c == '.') c = '_';
  }
  name += param.param.audio ? "_audio" : "_video";
  name += param.param.fast_open != 0 ? "_fast" : "_full";
  name += param.param.from_file ? "_file" : "_memory";
  return name;
}

class Split_Seek_Time : public testing::TestWithParam<Time_Case> {};

TEST_P(Split_Seek_Time, AgreesWithFullScanIndex) {
  const Time_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const std::vector<uint8_t> bytes = Read_File(path);
  // An open by name indexes no AC-3; only the splitter's own full scan does.
  const bool ac3 = std::string(c.file) == "dvd_ac3.mpg";
  const Reference ref = ac3 && c.audio ? Split_Full_Reference(bytes) : Full_Reference(path);
  ASSERT_TRUE(ref.ok) << ref.error;
  ASSERT_EQ(c.audio ? 1 : 0, c.audio ? ref.has_audio : 0);
  Source source = c.from_file ? File_Source(path) : Memory_Source(bytes);
  ASSERT_EQ(source.size, bytes.size());

  tarvokInfo info;
  Init_Split(&info, &source, c.fast_open);
  ASSERT_EQ(0, mpegSplitOpenFile(&info, &source)) << open_support::All_Messages();

  const unsigned seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int i = 0; i < 100; ++i) {
    int64_t time = 0;
    if (c.audio) {
      const auto sample = static_cast<uint32_t>(random() % ref.total_samples);
      time = static_cast<int64_t>(std::ceil(sample * ref.ticks_per_sample));
    } else {
      const auto frame = static_cast<int32_t>(random() % static_cast<uint32_t>(ref.total_frames));
      time = ref.Nominal(frame) - ref.first_time + static_cast<int64_t>(random() % 1000);
    }
    if (i == 0) time = 0;
    int64_t found_time = -7, found_pos = -7, start_time = -7, start_pos = -7;
    ASSERT_EQ(0, mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time, &start_pos,
                                   nullptr, c.audio ? 1 : 0))
        << "time " << time << " " << open_support::All_Messages();
    if (c.audio) {
      const auto sample = static_cast<uint32_t>(static_cast<double>(time) / ref.ticks_per_sample);
      const uint32_t frame = sample / static_cast<uint32_t>(ref.samples_per_frame);
      if (c.fast_open != 0 && ref.audio_kind == 4) {
        // Linear PCM is landed by its packets' time stamps, which in these
        // files stand up to four frames apart from the sample count: the
        // landing packet holds one of the frames around the target.
        bool near = false;
        for (uint32_t e = frame >= 8 ? frame - 8 : 0; e <= frame + 8 && e < ref.audio.size(); ++e) {
          near = near || ref.audio[e].sync_pos == found_pos;
        }
        EXPECT_TRUE(near) << "time " << time << " frame " << frame << " at " << found_pos;
      } else if (c.fast_open != 0 && ref.audio_kind == 5) {
        // The fast AC-3 landing stops up to two frames before the frame
        // that holds the target.
        const uint32_t first = frame >= 2 ? frame - 2 : 0;
        EXPECT_TRUE(found_pos == ref.audio[frame].sync_pos ||
                    found_pos == ref.audio[first].sync_pos ||
                    found_pos == ref.audio[first + 1].sync_pos)
            << "time " << time << " frame " << frame << " at " << found_pos;
      } else {
        // A copy: the entries are packed, and EXPECT_EQ would bind a
        // reference to the misaligned field.
        const int64_t sync_pos = ref.audio[frame].sync_pos;
        EXPECT_EQ(sync_pos, found_pos) << "time " << time << " frame " << frame;
      }
      EXPECT_EQ(found_pos, start_pos);
      // The landing time is the sample's time, truncated after a round trip
      // through the absolute time: one tick of rounding either way.
      EXPECT_NEAR(static_cast<double>(sample) * ref.ticks_per_sample,
                  static_cast<double>(found_time), 1.0)
          << "time " << time;
      EXPECT_EQ(found_time, start_time);
    } else {
      const int32_t slot = ref.first_slot + ref.Frame_Of(time);
      int32_t start = ref.Start_Slot(slot);
      if (c.fast_open != 0 && start == slot) {
        // The fast search starts at the last I picture before the target's
        // nominal time: an I picture target at that very time may be decoded
        // from the I picture before it instead (field pictures meet the
        // target first and take it).
        int32_t previous = slot;
        for (int32_t k = slot - 1; k >= ref.first_slot && previous == slot; --k) {
          if (ref.video[k].picture_type == 1) previous = k;
        }
        if (start_pos == ref.video[previous].sync_pos) start = previous;
      }
      EXPECT_EQ(ref.video[slot].sync_pos, found_pos) << "time " << time << " slot " << slot;
      EXPECT_EQ(ref.Relative_Time(slot), found_time) << "time " << time << " slot " << slot;
      EXPECT_EQ(ref.video[start].sync_pos, start_pos) << "time " << time << " slot " << slot;
      EXPECT_EQ(ref.Relative_Time(start), start_time) << "time " << time << " slot " << slot;
      EXPECT_EQ(1, ref.video[start].picture_type);
    }
    if (HasFailure()) break;
  }
  mpegSplitClose(&info);
  EXPECT_TRUE(open_support::Heap().live.empty());
  if (source.fd >= 0) close(source.fd);
}

const Time_Case kTimeCases[] = {
    {"m1v_ibbp.m1v", 0, false, false},
    {"m1v_ibbp.m1v", 1, false, true},
    {"m2v_open.m2v", 0, false, true},
    {"m2v_open.m2v", 1, false, false},
    {"m2v_closed.m2v", 1, false, false},
    {"m2v_pulldown.m2v", 0, false, false},
    {"vcd.mpg", 0, false, false},
    {"vcd.mpg", 1, false, true},
    {"svcd.mpg", 1, false, false},
    {"dvd_mp2.mpg", 0, false, true},
    {"dvd_mp2.mpg", 1, false, false},
    {"pulldown.mpg", 1, false, false},
    {"pulldown.mpg", 0, false, false},
    {"sg_fields_ps.mpg", 0, false, false},
    {"sg_fields_ps.mpg", 1, false, false},
    // Audio: MPEG audio (elementary and multiplexed), linear PCM, AC-3.
    {"mp2_48k_stereo.mp2", 0, true, false},
    {"mp2_48k_stereo.mp2", 1, true, true},
    {"dvd_mp2.mpg", 0, true, false},
    {"dvd_mp2.mpg", 1, true, true},
    {"vcd.mpg", 1, true, false},
    {"dvd_lpcm.mpg", 0, true, false},
    {"dvd_lpcm.mpg", 1, true, true},
    {"dvd_ac3.mpg", 0, true, true},
    {"dvd_ac3.mpg", 1, true, false},
};

INSTANTIATE_TEST_SUITE_P(Files, Split_Seek_Time, testing::ValuesIn(kTimeCases), Case_Name);

}  // namespace
