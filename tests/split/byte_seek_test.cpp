// mpegSplitSeekByte: the time of the picture at a byte position, against the
// full-scan index and the picture start codes found in the file's bytes.
#include <gtest/gtest.h>

#include <random>

#include "split_support.h"
#include "support.h"

using namespace split_support;

namespace {

// Positions of the picture start codes (00 00 01 00) in coding order.
std::vector<int64_t> Picture_Starts(const std::vector<uint8_t> &bytes) {
  std::vector<int64_t> starts;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0) {
      starts.push_back(static_cast<int64_t>(i));
    }
  }
  return starts;
}

struct Byte_Case {
  const char *file;
  int fast_open;
};

class Split_Seek_Byte : public testing::TestWithParam<Byte_Case> {};

// Elementary streams: the last picture that begins before the position, also
// when the position lies inside that picture's start code or header. System
// streams: the first picture after the position, when it carries a time
// stamp, is the answer at once; past the last picture's start code, where no
// picture follows, the answer is the last picture.
TEST_P(Split_Seek_Byte, TimeOfThePictureAtThePosition) {
  const Byte_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const Reference ref = Full_Reference(path);
  ASSERT_TRUE(ref.ok) << ref.error;
  const std::vector<uint8_t> bytes = Read_File(path);
  const std::vector<int64_t> starts = Picture_Starts(bytes);
  ASSERT_EQ(static_cast<size_t>(ref.first_slot + ref.total_frames), starts.size());
  std::vector<int64_t> time_by_coded(starts.size(), -1);
  for (size_t slot = 0; slot < ref.video.size(); ++slot) {
    time_by_coded.at(ref.video[slot].coded_index) = ref.Relative_Time(static_cast<int32_t>(slot));
  }

  Source source = Memory_Source(bytes);
  tarvokInfo info;
  Init_Split(&info, &source, c.fast_open);
  ASSERT_EQ(0, mpegSplitOpenFile(&info, &source)) << open_support::All_Messages();
  const bool system = info.system_type != 0;

  // k: the first picture that begins at or after the position.
  auto check = [&](uint64_t position) {
    int64_t found = -7;
    ASSERT_EQ(0, mpegSplitSeekByte(&info, static_cast<uint32_t>(position),
                                   static_cast<uint32_t>(position >> 32), &found, nullptr, 0))
        << "position " << position << " " << open_support::All_Messages();
    const auto k = static_cast<size_t>(
        std::lower_bound(starts.begin(), starts.end(), static_cast<int64_t>(position)) -
        starts.begin());
    std::vector<int64_t> allowed;
    if (system) {
      // The first picture after the position when it carries a time stamp;
      // else the search answers like an elementary stream's.
      if (k >= 1) allowed.push_back(time_by_coded[k - 1]);
      if (k < starts.size()) allowed.push_back(time_by_coded[k]);
      if (k + 1 < starts.size()) allowed.push_back(time_by_coded[k + 1]);
      if (k == starts.size()) allowed.push_back(time_by_coded.back());
    } else {
      allowed.push_back(time_by_coded[k - 1]);
    }
    EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), found))
        << "position " << position << " (picture start " << starts[k - 1] << " + "
        << static_cast<int64_t>(position) - starts[k - 1] << ") picture " << k << " found " << found
        << " expected " << allowed.front() << " start " << info.start_sync_pos << " start_time "
        << info.start_time - info.first_time << " k at " << (k < starts.size() ? starts[k] : -1);
  };

  // The first bytes of each picture from the second on, the start code and
  // the header the reader takes in with it, last picture included.
  for (size_t n = 1; n < starts.size(); ++n) {
    for (int64_t d = 0; d <= 8; ++d) {
      check(static_cast<uint64_t>(starts[n] + d));
      if (HasFailure()) return;
    }
  }

  const unsigned seed = Test_Seed();
  std::mt19937_64 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 100; ++i) {
    // Past the first picture: before it no picture begins.
    const auto span = static_cast<uint64_t>(ref.stream_end - starts[1]);
    uint64_t position = static_cast<uint64_t>(starts[1]) + random() % span;
    if (i == 0) position = static_cast<uint64_t>(ref.stream_end);
    check(position);
    if (HasFailure()) break;
  }

  // One byte past the end of the data is refused, the record stays usable.
  open_support::Messages().clear();
  const uint64_t past = static_cast<uint64_t>(ref.stream_end) + 1;
  int64_t found = -7;
  EXPECT_EQ(1, mpegSplitSeekByte(&info, static_cast<uint32_t>(past), 0, &found, nullptr, 0));
  EXPECT_TRUE(open_support::Has_Message("Seek position is past the end of the file"));
  EXPECT_EQ(-7, found);
  EXPECT_EQ(0, mpegSplitSeekByte(&info, static_cast<uint32_t>(starts[1]), 0, &found, nullptr, 0));
  mpegSplitClose(&info);
  EXPECT_TRUE(open_support::Heap().live.empty());
}

const Byte_Case kByteCases[] = {
    {"m1v_ibbp.m1v", 0},     {"m1v_ibbp.m1v", 1}, {"m2v_open.m2v", 1}, {"m2v_closed.m2v", 0},
    {"m2v_pulldown.m2v", 1}, {"vcd.mpg", 0},      {"vcd.mpg", 1},
};

INSTANTIATE_TEST_SUITE_P(Files, Split_Seek_Byte, testing::ValuesIn(kByteCases),
                         [](const testing::TestParamInfo<Byte_Case> &param) {
                           std::string name = param.param.file;
                           for (char &ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name + (param.param.fast_open != 0 ? "_fast" : "_full");
                         });

}  // namespace
