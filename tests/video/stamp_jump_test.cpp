// Time stamps that jump inside one file: DVD-style recordings cut together
// with cat (each clock from its own start), a clock that jumps a minute ahead,
// one that wraps at 2^33, and pieces of these together; elementary streams
// cut together, whose GOP time codes restart. Opened fast or by the
// full scan, the frame count and every frame reached are FFmpeg's decode of
// the same bytes, and the samples FFmpeg's continuous audio decode (its
// floating-point layer II decoder, as the decoder library's). Program streams
// of audio alone, joined the same way, count and deliver FFmpeg's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio_oracle.h"
#include "index_file_support.h"

namespace {

using namespace open_support;
using namespace index_support;

// The fixtures cut together with cat, as a file in the test's folder.
std::string Joined(const char *name, const std::vector<const char *> &pieces) {
  std::vector<uint8_t> bytes;
  for (const char *piece : pieces) {
    const std::vector<uint8_t> more = Read_File(Fixture(piece));
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  const std::string path = Temp_Path(std::string(name) + ".mpg");
  Write_File(path, bytes);
  return path;
}

struct jump_case {
  const char *name;
  std::vector<const char *> pieces;  // fixtures, joined in this order
  bool audio = true;
};

std::ostream &operator<<(std::ostream &out, const jump_case &c) { return out << c.name; }

class StampJump : public ::testing::TestWithParam<jump_case> {};

TEST_P(StampJump, CountsAndFramesAreThoseOfFfmpeg) {
  const jump_case &c = GetParam();
  for (const char *piece : c.pieces) SKIP_IF_MISSING(Fixture(piece));
  const std::string path = Joined(c.name, c.pieces);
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

// Audio alone: no picture times to check, so the fast count comes from the
// audio's own stamps. Pieces cut together restart or jump them; a single
// piece keeps the fast count.
struct audio_jump_case {
  const char *name;
  std::vector<const char *> pieces;
  const char *decoder;  // FFmpeg's decoder for the reference
};

std::ostream &operator<<(std::ostream &out, const audio_jump_case &c) { return out << c.name; }

class AudioStampJump : public ::testing::TestWithParam<audio_jump_case> {};

TEST_P(AudioStampJump, CountsAndSamplesAreThoseOfFfmpeg) {
  const audio_jump_case &c = GetParam();
  for (const char *piece : c.pieces) SKIP_IF_MISSING(Fixture(piece));
  const std::string path = Joined(c.name, c.pieces);
  const Reference_Audio audio = Decode_Reference_Audio(path, 0, c.decoder, 2);
  ASSERT_TRUE(audio.ok);
  const auto total = static_cast<uint32_t>(audio.Frames());

  for (const int fast : {1, 0}) {
    SCOPED_TRACE(fast != 0 ? "fast" : "full");
    tarvokInfo info;
    Init_Delivering(&info, path, fast);
    info.flags |= TARVOK_FLAG_AC3;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << All_Messages();
    ASSERT_EQ(0, info.has_video);
    EXPECT_EQ(total, info.total_samples);
    if (fast != 0 && c.pieces.size() == 1) {
      EXPECT_EQ(1, info.fast_open) << "fell back";
    }
    // From the start, and from places where the pieces meet.
    for (const uint32_t at : {0u, total / 3, total / 2 + 577, total * 3 / 4, total - 2000}) {
      const int32_t count = static_cast<int32_t>(std::min<uint32_t>(4096, total - at));
      int32_t got = 0;
      const std::vector<uint8_t> pcm = Seek_Samples(&info, at, count, &got);
      ASSERT_EQ(count, got) << "sample " << at;
      EXPECT_EQ(0, std::memcmp(pcm.data(), audio.samples.data() + static_cast<size_t>(at) * 2,
                               pcm.size()))
          << "sample " << at;
    }
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, AudioStampJump,
    ::testing::Values(
        audio_jump_case{"mp2_alone", {"aud_a.mpg"}, "mp2float"},
        audio_jump_case{"mp2_restart_three", {"aud_a.mpg", "aud_b.mpg", "aud_a.mpg"}, "mp2float"},
        audio_jump_case{"mp2_ahead", {"aud_b.mpg", "aud_ahead.mpg"}, "mp2float"},
        audio_jump_case{"mp2_back", {"aud_ahead.mpg", "aud_b.mpg"}, "mp2float"},
        audio_jump_case{"ac3_alone", {"aud_ac3_a.mpg"}, "ac3"},
        audio_jump_case{"ac3_restart", {"aud_ac3_a.mpg", "aud_ac3_b.mpg"}, "ac3"},
        audio_jump_case{"system_alone", {"aud_sys.mpg"}, "mp2float"},
        audio_jump_case{
            "system_restart", {"aud_sys.mpg", "aud_sys.mpg", "aud_sys.mpg"}, "mp2float"},
        audio_jump_case{"mplex_alone", {"aud_mplex.mpg"}, "mp2float"},
        audio_jump_case{"mplex_restart", {"aud_mplex.mpg", "aud_mplex.mpg"}, "mp2float"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
