// AC-3 decoded on request (TARVOK_FLAG_AC3 with the audio bit) against
// FFmpeg's continuous decode (`ffmpeg -c:a ac3 -i x -map 0:a:0 -f s16le -`):
// delivery from the first sample is exact; after a seek the samples are those
// at the sample asked for, within the dither of zero-bit mantissas, which no
// decode that starts at a seek reproduces (the LFE channel has none and is
// exact). Streams from FFmpeg's muxer and from mplex, with NAV packs, 2.0 and
// 5.1 at 96 to 448 kbit/s, and an authoring tool's DVD stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ac3_writer.h"
#include "audio_oracle.h"
#include "mux.h"
#include "support.h"
#include "tarvok.h"

namespace {

struct Ac3_Case {
  const char *file;
  bool media;  // a real file from elsewhere, else a fixture
  int channels;
};

const Ac3_Case kCases[] = {
    {"dvd_ac3_20_96.mpg", false, 2},
    {"dvd_ac3_20_192.mpg", false, 2},
    {"dvd_ac3_51_384.mpg", false, 6},
    {"dvd_ac3_51_448.mpg", false, 6},
    {"mplex_ac3_20_192.mpg", false, 2},
    {"mplex_ac3_51_448.mpg", false, 6},
    {"thalter__DVDStyler__empty_ntsc_ac3.mpg", true, 2},
};

std::string Path_Of(const Ac3_Case &c) { return c.media ? Media(c.file) : Fixture(c.file); }

std::string Name(const testing::TestParamInfo<Ac3_Case> &info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

constexpr uint32_t kAc3Audio = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;

bool Open_Ac3(tarvokInfo *info, const std::string &path, int fast_open) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->flags = kAc3Audio;
  info->fast_open = fast_open;
  return tarvokOpenMPEG(info) == 0;
}

// Every sample from the current position to the end, in runs of varying size.
std::vector<int16_t> Deliver_To_End(tarvokInfo *info, std::mt19937 *random) {
  const int channels = info->bytes_per_sample / 2;
  std::vector<int16_t> got;
  std::vector<int16_t> buffer(static_cast<size_t>(channels) * 10000);
  for (;;) {
    const int32_t run = 1 + static_cast<int32_t>((*random)() % 9999);
    const int32_t n = tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(buffer.data()), run);
    if (n <= 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n) * channels);
  }
  return got;
}

class Ac3Delivery : public testing::TestWithParam<Ac3_Case> {
 protected:
  void SetUp() override {
    path_ = Path_Of(GetParam());
    SKIP_IF_MISSING(path_);
    reference_ = Decode_Reference_Audio(path_, 0, "ac3", GetParam().channels);
    ASSERT_TRUE(reference_.ok);
  }
  std::string path_;
  Reference_Audio reference_;
};

// From sample 0 to the end: FFmpeg's decode to the bit, full and fast index.
TEST_P(Ac3Delivery, ContinuousDeliveryEqualsFfmpeg) {
  const uint32_t seed = Test_Seed();
  std::printf("[ seed ] %u\n", seed);
  std::mt19937 random(seed);
  for (int fast : {0, 1}) {
    tarvokInfo info;
    ASSERT_TRUE(Open_Ac3(&info, path_, fast)) << tarvokGetLastErrString();
    ASSERT_EQ(info.has_audio, 1);
    EXPECT_EQ(info.audio_kind, 5);
    EXPECT_EQ(info.channels, GetParam().channels);
    EXPECT_EQ(info.bytes_per_sample, 2 * GetParam().channels);
    EXPECT_EQ(info.total_samples % 1536, 0u);
    if (fast == 0) {
      EXPECT_EQ(info.total_samples, reference_.Frames()) << "full scan count";
    }
    std::vector<int16_t> got(static_cast<size_t>(GetParam().channels) * 700);
    ASSERT_EQ(tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), 0, 700), 700);
    const std::vector<int16_t> rest = Deliver_To_End(&info, &random);
    got.insert(got.end(), rest.begin(), rest.end());
    const size_t common = std::min(got.size(), reference_.samples.size());
    EXPECT_GE(common, reference_.samples.size() - 1536 * static_cast<size_t>(GetParam().channels));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(common),
                           reference_.samples.begin()))
        << (fast ? "fast" : "full") << " index";
    tarvokCloseMPEG(&info);
  }
}

// 150 seeded targets with each index: the samples delivered after the seek are
// the continuous decode's at the target, within 2 (the dither), the LFE channel
// and anything in the first frame exactly.
TEST_P(Ac3Delivery, SeeksLandOnTheSampleAskedFor) {
  const int channels = GetParam().channels;
  const uint32_t seed = Test_Seed();
  std::printf("[ seed ] %u\n", seed);
  std::mt19937 random(seed);
  for (int fast : {0, 1}) {
    tarvokInfo info;
    ASSERT_TRUE(Open_Ac3(&info, path_, fast)) << tarvokGetLastErrString();
    const auto total =
        static_cast<uint32_t>(std::min<size_t>(info.total_samples, reference_.Frames()));
    std::vector<uint32_t> targets = {0, 1, 1535, 1536, 1537, 3071, 3072, 5000, total - 1};
    while (targets.size() < 150) targets.push_back(static_cast<uint32_t>(random() % total));
    std::shuffle(targets.begin() + 1, targets.end(), random);
    int worst = 0;
    size_t differing = 0;
    size_t compared = 0;
    for (uint32_t s : targets) {
      const int32_t count = 1 + static_cast<int32_t>(random() % 4000);
      std::vector<int16_t> got(static_cast<size_t>(channels) * static_cast<size_t>(count));
      const int32_t n = tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, count);
      const int32_t want = static_cast<int32_t>(std::min<uint32_t>(count, total - s));
      ASSERT_GE(n, want) << "sample " << s << (fast ? ", fast" : ", full") << " index: "
                         << tarvokGetLastErrString();
      for (size_t i = 0; i < static_cast<size_t>(want) * channels; ++i) {
        const size_t at = static_cast<size_t>(s) * channels + i;
        const int diff = std::abs(got[i] - reference_.samples[at]);
        const bool exact =
            at < 1536u * static_cast<size_t>(channels) || (channels == 6 && i % 6 == 3);
        if (exact) {
          ASSERT_EQ(diff, 0) << "sample " << s << " + " << i / channels << ", channel "
                             << i % channels << (fast ? ", fast" : ", full") << " index";
        }
        ASSERT_LE(diff, 2) << "diff " << diff << " sample " << s << " + " << i / channels
                           << ", channel " << i % channels << (fast ? ", fast" : ", full")
                           << " index";
        worst = std::max(worst, diff);
        differing += diff != 0 ? 1 : 0;
        compared += 1;
      }
    }
    std::printf("[ dither ] %s, %s index: %zu of %zu samples differ, by %d at most\n",
                GetParam().file, fast ? "fast" : "full", differing, compared, worst);
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Ac3Delivery, testing::ValuesIn(kCases), Name);

// A program stream of the synthetic AC-3 frames (private stream 1, sub-stream
// 0x80, packets of 2000 bytes, each with the time of the first frame that
// begins in it).
std::string Synthetic_Stream(bool dither, const std::string &name) {
  const streamgen::Bytes es = streamgen::Ac3_Frames(120, dither);
  streamgen::Mux_Track track;
  track.stream_id = 0xBD;
  track.substream_id = 0x80;
  track.substream_header = streamgen::Ac3_Substream_Header(1, 1);
  track.payloads = streamgen::Split_Sizes(es, {2000});
  size_t offset = 0;
  for (const streamgen::Bytes &payload : track.payloads) {
    const size_t first = (offset + streamgen::kAc3FrameBytes - 1) / streamgen::kAc3FrameBytes;
    track.pts.push_back(18000 + static_cast<int64_t>(first) * 2880);
    offset += payload.size();
  }
  const std::string path = Temp_Path(name);
  Write_File(path, streamgen::Mux({track}, streamgen::Mux_Options{}));
  return path;
}

// Whether libavcodec is exact after a seek when the blocks set no dither
// flag: a stream whose coded blocks leave no mantissa at zero bits and whose
// other blocks give every mantissa zero bits. Without the dither flags every
// seek delivers the continuous decode to the bit, with either index: the
// dither is the only state a decode started one frame early lacks. With the
// flags set in the same stream the seeks differ, by far more than on encoded
// material, since every coefficient of those blocks is dithered.
TEST(Ac3Dither, WithoutDitherFlagsSeeksAreExact) {
  const uint32_t seed = Test_Seed();
  std::printf("[ seed ] %u\n", seed);
  std::mt19937 random(seed);
  for (bool dither : {false, true}) {
    const std::string path = Synthetic_Stream(dither, dither ? "dither.mpg" : "no_dither.mpg");
    const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", 2);
    ASSERT_TRUE(reference.ok);
    for (int fast : {0, 1}) {
      tarvokInfo info;
      ASSERT_TRUE(Open_Ac3(&info, path, fast)) << tarvokGetLastErrString();
      const auto total =
          static_cast<uint32_t>(std::min<size_t>(info.total_samples, reference.Frames()));
      int worst = 0;
      for (int i = 0; i < 150; ++i) {
        const uint32_t s = i == 0 ? 0 : static_cast<uint32_t>(random() % (total - 3000));
        std::vector<int16_t> got(2 * 3000);
        ASSERT_EQ(tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, 3000), 3000)
            << tarvokGetLastErrString();
        for (size_t k = 0; k < got.size(); ++k) {
          worst =
              std::max(worst, std::abs(got[k] - reference.samples[2 * static_cast<size_t>(s) + k]));
        }
        if (i == 0) {
          EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.samples.begin()));
        }
      }
      std::printf("[ dither ] synthetic stream, dither flags %s, %s index: differs by %d at most\n",
                  dither ? "set" : "clear", fast ? "fast" : "full", worst);
      if (dither) {
        EXPECT_GT(worst, 2);
      } else {
        EXPECT_EQ(worst, 0);
      }
      tarvokCloseMPEG(&info);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
