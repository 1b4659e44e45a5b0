// Audio delivery and sample seek against FFmpeg's continuous decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

struct Audio_Case {
  const char *file;
  const char *decoder;  // forced FFmpeg decoder, "" for the default
  int stream;           // audio stream index for FFmpeg
};

const Audio_Case kCases[] = {
    {"mp2_44k_stereo.mp2", "mp2float", 0}, {"mp2_48k_mono.mp2", "mp2float", 0},
    {"mp2_32k_stereo.mp2", "mp2float", 0}, {"mp2_48k_stereo.mp2", "mp2float", 0},
    {"mp1_44k_stereo.mp1", "mp1float", 0}, {"vcd.mpg", "mp2float", 0},
    {"dvd_mp2.mpg", "mp2float", 0},
};

std::string Name(const testing::TestParamInfo<Audio_Case> &info) {
  std::string name = info.param.file;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

// Opens a record for audio only: no pictures, samples decoded.
bool Open_Audio(tarvokInfo *info, const std::string &path, int fast_open) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->flags = TARVOK_FLAG_AUDIO;
  info->fast_open = fast_open;
  return tarvokOpenMPEG(info) == 0;
}

// Delivers runs of 1, 100, 1152 and 5000 samples after a seek to `sample`.
std::vector<int16_t> Seek_And_Deliver(tarvokInfo *info, uint32_t sample, std::string *error) {
  const int channels = info->bytes_per_sample / 2;
  std::vector<int16_t> got;
  if (tarvokSeekSample(info, nullptr, sample, 0) != 0) {
    *error = tarvokGetLastErrString();
    return got;
  }
  uint32_t next = sample;
  for (int32_t run : {1, 100, 1152, 5000}) {
    // Past the last sample a delivery fails with the range message.
    if (next >= info->total_samples) break;
    std::vector<int16_t> buffer(static_cast<size_t>(run) * channels);
    const int32_t n = tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(buffer.data()), run);
    if (n < 0) {
      *error = tarvokGetLastErrString();
      return got;
    }
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n) * channels);
    next += static_cast<uint32_t>(n);
    if (n < run) break;
  }
  return got;
}

class AudioExactness : public testing::TestWithParam<Audio_Case> {};

// Whether `got` equals `want` from `at` on.
bool Equal_At(const std::vector<int16_t> &got, const std::vector<int16_t> &want, size_t at) {
  return at + got.size() <= want.size() &&
         std::equal(got.begin(), got.end(), want.begin() + static_cast<ptrdiff_t>(at));
}

// Seeks with the full index deliver exactly FFmpeg's continuous decode from
// the sample asked for (MPEG audio through FFmpeg's floating-point decoders,
// as the decoder library uses them; linear PCM: the stream's own samples).
TEST_P(AudioExactness, FullIndexSeeksDeliverTheContinuousDecode) {
  const Audio_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  tarvokInfo info;
  ASSERT_TRUE(Open_Audio(&info, path, 0)) << tarvokGetLastErrString();
  ASSERT_EQ(1, info.has_audio);
  const int channels = info.bytes_per_sample / 2;
  Reference_Audio reference = Decode_Reference_Audio(path, c.stream, c.decoder, channels);
  ASSERT_TRUE(reference.ok);
  EXPECT_EQ(reference.Frames(), info.total_samples) << "full scan sample count";

  const uint32_t seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("[ seed ] %u\n", seed);
  const uint32_t total =
      std::min<uint32_t>(info.total_samples, static_cast<uint32_t>(reference.Frames()));
  std::vector<uint32_t> targets = {0, 1, 1000, 1151, 1152, 1153, 2304, total - 1};
  while (targets.size() < 108) targets.push_back(random() % total);
  int mismatches = 0;
  for (uint32_t s : targets) {
    if (s >= total) continue;
    std::string error;
    std::vector<int16_t> got = Seek_And_Deliver(&info, s, &error);
    ASSERT_TRUE(error.empty()) << "sample " << s << ": " << error;
    const size_t want = std::min<size_t>(6253, total - s) * channels;
    ASSERT_EQ(want, got.size()) << "sample " << s;
    const bool same = Equal_At(got, reference.samples, static_cast<size_t>(s) * channels);
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << c.file << ": samples differ after a seek to " << s;
  }
  EXPECT_EQ(0, mismatches);
  tarvokCloseMPEG(&info);
}

// With the fast estimate a seek lands by proportion and time stamps: the
// samples delivered are the continuous decode's, at a fixed distance that
// the estimate is off by (0 when it is exact).
TEST_P(AudioExactness, FastIndexSeeksAreOffByAFixedDistance) {
  const Audio_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  tarvokInfo info;
  ASSERT_TRUE(Open_Audio(&info, path, 1)) << tarvokGetLastErrString();
  ASSERT_EQ(1, info.has_audio);
  EXPECT_EQ(0u, info.total_samples % static_cast<uint32_t>(info.samples_per_frame));
  const int channels = info.bytes_per_sample / 2;
  Reference_Audio reference = Decode_Reference_Audio(path, c.stream, c.decoder, channels);
  ASSERT_TRUE(reference.ok);
  const uint32_t seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const uint32_t total =
      std::min<uint32_t>(info.total_samples, static_cast<uint32_t>(reference.Frames()));
  std::vector<long> offsets;
  for (int i = 0; i < 30; ++i) {
    const uint32_t s = 20000 + random() % (total > 40000 ? total - 40000 : 1);
    if (s >= total) continue;
    std::string error;
    std::vector<int16_t> got = Seek_And_Deliver(&info, s, &error);
    ASSERT_TRUE(error.empty()) << "sample " << s << ": " << error;
    // Where in the reference do the delivered samples stand?
    long found = 0;
    bool located = false;
    for (long d = 0; d <= 4 * 1152 && !located; ++d) {
      for (long sign : {1L, -1L}) {
        const long at = static_cast<long>(s) + sign * d;
        if (at < 0 || static_cast<size_t>(at) * channels + got.size() > reference.samples.size())
          continue;
        if (Equal_At(got, reference.samples, static_cast<size_t>(at) * channels)) {
          found = sign * d;
          located = true;
          break;
        }
      }
    }
    ASSERT_TRUE(located) << c.file << ": delivered samples not found near " << s;
    offsets.push_back(found);
  }
  ASSERT_FALSE(offsets.empty());
  for (long d : offsets) EXPECT_EQ(offsets[0], d) << c.file << ": the fast landing drifts";
  std::printf("[ fast offset ] %s: %ld samples\n", c.file, offsets[0]);
  tarvokCloseMPEG(&info);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioExactness, testing::ValuesIn(kCases), Name);

TEST(AudioDelivery, RefusalsAndLimits) {
  const std::string path = Fixture("mp2_44k_stereo.mp2");
  tarvokInfo info;
  ASSERT_TRUE(Open_Audio(&info, path, 0)) << tarvokGetLastErrString();
  std::vector<int16_t> buffer(2 * 8192);
  auto *dst = reinterpret_cast<uint8_t *>(buffer.data());

  EXPECT_EQ(-1, tarvokSeekSample(&info, dst, info.total_samples, 10));
  EXPECT_EQ("Requested sample (" + std::to_string(info.total_samples) +
                ") is greater than the total number of samples (" +
                std::to_string(info.total_samples) + ")",
            tarvokGetLastErrString());
  EXPECT_EQ(0, tarvokGetNextSample(&info, dst, 0)) << "count 0 delivers nothing";
  EXPECT_EQ(0, tarvokGetNextSample(&info, nullptr, -5)) << "count is looked at before the buffer";
  EXPECT_EQ(-1, tarvokGetNextSample(&info, nullptr, 10));
  EXPECT_STREQ("Invalid destination buffer", tarvokGetLastErrString());

  // The last sample: a large request is cut to one sample; then nothing is left.
  EXPECT_EQ(1, tarvokSeekSample(&info, dst, info.total_samples - 1, 8000));
  EXPECT_EQ(-1, tarvokGetNextSample(&info, dst, 10));
  EXPECT_EQ("Requested sample (" + std::to_string(info.total_samples) +
                ") is greater then the total number of samples (" +
                std::to_string(info.total_samples) + ")",
            tarvokGetLastErrString());

  // A seek to the sample already held seeks nothing again, and delivers from
  // there what it is asked for: the samples a fresh record's seek gives.
  ASSERT_EQ(100, tarvokSeekSample(&info, dst, 5000, 100));
  std::vector<int16_t> held(2 * 100);
  EXPECT_EQ(0, tarvokSeekSample(&info, nullptr, 5100, 0)) << "nothing asked for";
  EXPECT_EQ(100, tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(held.data()), 5100, 100))
      << "5100 is the sample now held";
  tarvokInfo fresh;
  ASSERT_TRUE(Open_Audio(&fresh, path, 0)) << tarvokGetLastErrString();
  std::vector<int16_t> want(2 * 100);
  ASSERT_EQ(100, tarvokSeekSample(&fresh, reinterpret_cast<uint8_t *>(want.data()), 5100, 100));
  EXPECT_EQ(want, held);
  tarvokCloseMPEG(&fresh);
  tarvokCloseMPEG(&info);
}

// Reading on with explicit starts, each where the last delivery ended (what a
// host that keeps its own position does), gives the continuous decode: MPEG
// audio, LPCM and AC-3, full and fast index.
TEST(AudioDelivery, SeeksWhereTheLastDeliveryEndedReadOn) {
  const struct {
    const char *file;
    uint32_t flags;
  } cases[] = {{"mp2_48k_stereo.mp2", TARVOK_FLAG_AUDIO},
               {"dvd_mp2.mpg", TARVOK_FLAG_AUDIO},
               {"dvd_lpcm.mpg", TARVOK_FLAG_AUDIO},
               {"dvd_ac3_51_448.mpg", TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3}};
  for (const auto &c : cases) {
    for (int fast = 0; fast <= 1; ++fast) {
      SCOPED_TRACE(std::string(c.file) + (fast != 0 ? ", fast" : ", full"));
      const std::string path = Fixture(c.file);
      tarvokInfo linear{};
      tarvokInfo stepped{};
      for (tarvokInfo *info : {&linear, &stepped}) {
        tarvokInfoInit(info);
        info->file_name = path.c_str();
        info->flags = c.flags;
        info->fast_open = fast;
        ASSERT_EQ(0, tarvokOpenMPEG(info)) << tarvokGetLastErrString();
      }
      const int channels = linear.bytes_per_sample / 2;
      const uint32_t start = 7000;
      const int32_t total = 5 * 3001;
      std::vector<int16_t> want(static_cast<size_t>(total) * channels);
      ASSERT_EQ(total,
                tarvokSeekSample(&linear, reinterpret_cast<uint8_t *>(want.data()), start, total));
      std::vector<int16_t> got(want.size());
      uint32_t at = start;
      while (at < start + total) {
        auto *out = reinterpret_cast<uint8_t *>(got.data() + (at - start) * channels);
        const int32_t n = tarvokSeekSample(&stepped, out, at, 3001);
        ASSERT_EQ(3001, n) << "seek to " << at << ": " << tarvokGetLastErrString();
        at += static_cast<uint32_t>(n);
      }
      EXPECT_EQ(want, got);
      tarvokCloseMPEG(&linear);
      tarvokCloseMPEG(&stepped);
    }
  }
}

TEST(AudioDelivery, UnsupportedAudioOpensAsVideoOnly) {
  for (const char *file : {"ps_mp3.mpg", "dvd_ac3.mpg"}) {
    tarvokInfo info;
    const std::string path = Fixture(file);
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = TARVOK_FLAG_AUDIO;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << file << ": " << tarvokGetLastErrString();
    EXPECT_EQ(0, info.has_audio) << file;
    EXPECT_EQ(1, info.has_video) << file;
    tarvokCloseMPEG(&info);
  }
}

// FFmpeg's program stream muxer writes the same first-access-unit pointer
// (and frame count) into every LPCM packet, where a disc's packets point at
// the first frame that starts in each. The full index does not trust the
// pointer: it gives each frame's place in payload bytes, so a seek lands on
// the sample asked for.
TEST(AudioDelivery, LinearPcmWithConstantPointersLandsExactly) {
  const std::string path = Fixture("dvd_lpcm.mpg");
  tarvokInfo info;
  ASSERT_TRUE(Open_Audio(&info, path, 0)) << tarvokGetLastErrString();
  const int channels = info.bytes_per_sample / 2;
  Reference_Audio reference = Decode_Reference_Audio(path, 0, "", channels);
  ASSERT_TRUE(reference.ok);
  EXPECT_GE(info.total_samples, reference.Frames());
  EXPECT_LT(info.total_samples, reference.Frames() + static_cast<size_t>(info.samples_per_frame));
  const uint32_t seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 30; ++i) {
    const uint32_t s = 1000 + random() % static_cast<uint32_t>(reference.Frames() - 10000);
    std::vector<int16_t> got(static_cast<size_t>(channels) * 2000);
    ASSERT_EQ(2000, tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, 2000));
    EXPECT_TRUE(Equal_At(got, reference.samples, static_cast<size_t>(s) * channels))
        << "sample " << s;
  }
  tarvokCloseMPEG(&info);
}

}  // namespace
