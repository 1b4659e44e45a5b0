// Time stamps that jump inside one file: DVD-style recordings cut together
// with cat (each clock from its own start), a clock that jumps a minute ahead,
// one that wraps at 2^33, and pieces of these together; elementary streams
// cut together, whose GOP time codes restart. Opened fast or by the
// full scan, the frame count and every frame reached are FFmpeg's decode of
// the same bytes, and the samples FFmpeg's continuous audio decode (its
// floating-point layer II decoder, as the decoder library's).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_oracle.h"
#include "index_file_support.h"

namespace {

using namespace open_support;
using namespace index_support;

struct jump_case {
  const char *name;
  std::vector<const char *> pieces;  // fixtures, joined in this order
  bool audio = true;
};

std::ostream &operator<<(std::ostream &out, const jump_case &c) { return out << c.name; }

class StampJump : public ::testing::TestWithParam<jump_case> {};

TEST_P(StampJump, CountsAndFramesAreThoseOfFfmpeg) {
  const jump_case &c = GetParam();
  std::vector<uint8_t> bytes;
  std::vector<size_t> piece_frames;
  for (const char *piece : c.pieces) {
    const std::string path = Fixture(piece);
    SKIP_IF_MISSING(path);
    const std::vector<uint8_t> more = Read_File(path);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  const std::string path = Temp_Path(std::string(c.name) + ".mpg");
  Write_File(path, bytes);
  const Reference_Decode reference = Decode_Reference(path);
  ASSERT_TRUE(reference.ok) << reference.error;
  const auto frames = static_cast<int32_t>(reference.md5.size());
  Reference_Audio audio;
  if (c.audio) {
    audio = Decode_Reference_Audio(path, 0, "mp2float", 2);
    ASSERT_TRUE(audio.ok);
  }

  // Frames near the start, the end and every third of the file, where the
  // pieces meet.
  std::vector<int32_t> targets = {0, 1, frames - 1};
  for (int i = 1; i < 6; ++i) targets.push_back(frames * i / 6);
  targets.push_back(frames / 2 + 1);

  for (const int fast : {1, 0}) {
    SCOPED_TRACE(fast != 0 ? "fast" : "full");
    tarvokInfo info;
    Init_Delivering(&info, path, fast);
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << All_Messages();
    EXPECT_EQ(frames, info.total_frames);
    const std::vector<std::string> sought = Seek_Md5s(&info, targets);
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(reference.md5[static_cast<size_t>(targets[i])], sought[i])
          << "frame " << targets[i];
    }
    if (fast == 0) {
      EXPECT_EQ(reference.md5, Stepped_Md5s(&info));
    }
    if (fast == 0 && c.audio) {
      EXPECT_EQ(audio.Frames(), info.total_samples);
      int32_t got = 0;
      const std::vector<uint8_t> pcm =
          Seek_Samples(&info, 0, static_cast<int32_t>(audio.Frames()), &got);
      ASSERT_EQ(audio.samples.size() * 2, pcm.size());
      EXPECT_EQ(0, std::memcmp(pcm.data(), audio.samples.data(), pcm.size()));
    }
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, StampJump,
    ::testing::Values(
        jump_case{"restart_three", {"jump_a.mpg", "jump_b.mpg", "jump_c.mpg"}},
        jump_case{"restart_long_first", {"jump_c.mpg", "jump_a.mpg"}},
        jump_case{"restart_five",
                  {"jump_b.mpg", "jump_a.mpg", "jump_b.mpg", "jump_c.mpg", "jump_a.mpg"}},
        jump_case{"ahead", {"jump_a.mpg", "jump_ahead.mpg"}},
        jump_case{"back", {"jump_ahead.mpg", "jump_c.mpg"}}, jump_case{"wrap", {"jump_wrap.mpg"}},
        jump_case{"wrap_then_restart", {"jump_wrap.mpg", "jump_b.mpg"}},
        jump_case{"es_restart", {"m2v_closed.m2v", "m2v_open.m2v", "m2v_ip.m2v"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
