// Linear PCM seeks on a DVD-style program stream whose packets carry the
// first-access-unit pointers and time stamps of an authored disc: frames of
// 80 samples run across packet boundaries, and every delivered sample is the
// stream's own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "streamgen.h"
#include "support.h"
#include "tarvok.h"

namespace {

using streamgen::Bytes;

constexpr int kChannels = 2;
constexpr int kFrameSamples = 80;    // 1/600 s at 48 kHz
constexpr int kPacketSamples = 503;  // payloads end inside frames
constexpr int kPackets = 240;

int16_t Sample(int64_t i, int c) { return static_cast<int16_t>((i * 7919 + c * 12345) & 0xFFFF); }

// An audio-only program stream: one pack per LPCM packet; a time stamp in
// every `timed_every`-th packet.
Bytes Make_Stream(int packets = kPackets, int timed_every = 1) {
  Bytes out;
  const uint8_t format = streamgen::Lpcm_Format_Byte(16, 48000, kChannels);
  for (int p = 0; p < packets; ++p) {
    const int64_t first = static_cast<int64_t>(p) * kPacketSamples;
    const int64_t last = first + kPacketSamples;  // one past
    // The first frame that starts in this payload, and how many start there.
    const int64_t first_frame = (first + kFrameSamples - 1) / kFrameSamples;
    const int64_t frames = (last - 1) / kFrameSamples - first_frame + 1;
    const int64_t unit_offset = (first_frame * kFrameSamples - first) * kChannels * 2;
    Bytes payload;
    for (int64_t i = first; i < last; ++i) {
      for (int c = 0; c < kChannels; ++c) {
        const auto v = static_cast<uint16_t>(Sample(i, c));
        payload.push_back(static_cast<uint8_t>(v >> 8));
        payload.push_back(static_cast<uint8_t>(v));
      }
    }
    streamgen::Pes_Options options;
    const int64_t pts = 90000 + first_frame * kFrameSamples * 90000 / 48000;
    if (p % timed_every == 0) options.pts = pts;
    streamgen::Append(out, streamgen::Pack_Header_Mpeg2(static_cast<uint64_t>(pts - 9000), 25200));
    const Bytes header = streamgen::Lpcm_Substream_Header(
        static_cast<int>(frames), static_cast<int>(4 + unit_offset), 0, format);
    streamgen::Append(out, streamgen::Private1_Packet(0xA0, header, payload, options));
  }
  streamgen::Append(out, streamgen::End_Code());
  return out;
}

class LpcmSeek : public testing::TestWithParam<int> {};

TEST_P(LpcmSeek, SeeksDeliverTheStreamsOwnSamples) {
  const std::string path = Temp_Path("lpcm_authored.mpg");
  ASSERT_TRUE(streamgen::Write_Bytes(path, Make_Stream()));
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = TARVOK_FLAG_AUDIO;
  info.fast_open = GetParam();
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  ASSERT_EQ(4, info.audio_kind);
  ASSERT_EQ(4, info.bytes_per_sample);
  const int64_t total = static_cast<int64_t>(kPackets) * kPacketSamples;
  if (GetParam() == 0) {
    EXPECT_EQ(total / kFrameSamples * kFrameSamples, info.total_samples);
  }

  const uint32_t seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<uint32_t> targets = {0, 1, 79, 80, 81, 503, 1006, 4000};
  while (targets.size() < 100) targets.push_back(random() % (info.total_samples - 2000));
  for (uint32_t s : targets) {
    std::vector<int16_t> got(static_cast<size_t>(1000) * kChannels);
    const int32_t n = tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, 1000);
    ASSERT_EQ(1000, n) << "sample " << s << ": " << tarvokGetLastErrString();
    int bad = -1;
    for (int i = 0; i < 1000 && bad < 0; ++i) {
      for (int c = 0; c < kChannels; ++c) {
        if (got[static_cast<size_t>(i) * kChannels + c] != Sample(s + i, c)) bad = i;
      }
    }
    ASSERT_EQ(-1, bad) << "after a seek to " << s << ", sample " << s + bad << " differs";
  }
  tarvokCloseMPEG(&info);
  std::remove(path.c_str());
}

// The data ends inside the last frame: a delivery that runs into the end
// reports the samples it copied, not the ones the frame count promised.
TEST(LpcmSeek, CopyStopsAtTheEndOfTheData) {
  const int packets = kPackets - 1;
  const int64_t real = static_cast<int64_t>(packets) * kPacketSamples;
  ASSERT_NE(0, real % kFrameSamples);
  const std::string path = Temp_Path("lpcm_cut.mpg");
  ASSERT_TRUE(streamgen::Write_Bytes(path, Make_Stream(packets)));
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = TARVOK_FLAG_AUDIO;
  info.fast_open = 0;
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  ASSERT_GE(static_cast<int64_t>(info.total_samples), real);
  const auto start = static_cast<uint32_t>(real - 300);
  std::vector<int16_t> got(static_cast<size_t>(4000) * kChannels);
  const int32_t n = tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), start, 4000);
  EXPECT_EQ(300, n) << tarvokGetLastErrString();
  EXPECT_EQ(300 * info.bytes_per_sample, info.bytes_delivered);
  for (int i = 0; i < 300 && i < n; ++i) {
    ASSERT_EQ(Sample(start + i, 0), got[static_cast<size_t>(i) * kChannels]) << i;
  }
  tarvokCloseMPEG(&info);
  std::remove(path.c_str());
}

// Time stamps need not come with every packet: a fast seek that reaches a
// packet without one counts from an earlier packet that has one, and lands
// as exactly as from a timed packet.
TEST(LpcmSeek, FastSeeksReachingUntimedPacketsCountFromATimedOne) {
  for (const int timed_every : {2, 7}) {
    SCOPED_TRACE("a time stamp in every " + std::to_string(timed_every) + "th packet");
    const std::string path = Temp_Path("lpcm_sparse_pts.mpg");
    ASSERT_TRUE(streamgen::Write_Bytes(path, Make_Stream(kPackets, timed_every)));
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = TARVOK_FLAG_AUDIO;
    info.fast_open = 1;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
    const uint32_t seed = Test_Seed();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < 60; ++i) {
      const uint32_t s = random() % (kPackets * kPacketSamples - 1000);
      std::vector<int16_t> got(static_cast<size_t>(500) * kChannels);
      ASSERT_EQ(500, tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, 500))
          << "sample " << s << ": " << tarvokGetLastErrString();
      for (int j = 0; j < 500; ++j) {
        ASSERT_EQ(Sample(s + j, 0), got[static_cast<size_t>(j) * kChannels])
            << "after a seek to " << s << ", sample " << s + j;
      }
    }
    tarvokCloseMPEG(&info);
    std::remove(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Index, LpcmSeek, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(p.param == 0 ? "full" : "fast");
                         });

}  // namespace
