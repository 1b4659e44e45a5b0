// AC-3 decoded on request (TARVOK_FLAG_AC3 with the audio bit) against
// FFmpeg's continuous decode with consistent noise (`ffmpeg -cons_noisegen 1
// -c:a ac3 -i x -map 0:a:0 -f s16le -`): delivery from the first sample and
// after every seek is exact. Streams from FFmpeg's muxer and from mplex, with
// NAV packs, in transport streams, 2.0 and 5.1 at 96 to 448 kbit/s, of tones, noise, noise under
// tones and silence with bursts, an authoring tool's DVD stream, and written
// frames whose blocks mix long and short transforms.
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
    {"dvd_ac3_noise_20_96.mpg", false, 2},
    {"mplex_ac3_noise_51_448.mpg", false, 6},
    {"mplex_ac3_undertone_20_192.mpg", false, 2},
    {"dvd_ac3_undertone_51_384.mpg", false, 6},
    {"dvd_ac3_bursts_20_256.mpg", false, 2},
    {"mplex_ac3_bursts_51_448.mpg", false, 6},
    {"thalter__DVDStyler__empty_ntsc_ac3.mpg", true, 2},
    // Transport streams: ATSC's stream type, DVB's private data with the
    // AC-3 descriptor, and a real one with soft telecined video.
    {"ts_1080i30_ac3.ts", false, 2},
    {"ts_1080i25_dvb.ts", false, 2},
    {"bbgdzxng1__interlace-detection-test-patterns__bt601-525_480_telecined_soft.ts", true, 2},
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

constexpr uint32_t kAc3Audio = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3 | TARVOK_FLAG_TS;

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

// 150 seeded targets with each index: the samples delivered after each seek
// are the continuous decode's at the target, to the bit.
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
    std::vector<uint32_t> targets = {0, 1, 255, 256, 1535, 1536, 1537, 3071, 3072, 5000, total - 1};
    while (targets.size() < 150) targets.push_back(static_cast<uint32_t>(random() % total));
    std::shuffle(targets.begin() + 1, targets.end(), random);
    for (uint32_t s : targets) {
      const int32_t count = 1 + static_cast<int32_t>(random() % 4000);
      std::vector<int16_t> got(static_cast<size_t>(channels) * static_cast<size_t>(count));
      const int32_t n = tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(got.data()), s, count);
      const int32_t want = static_cast<int32_t>(std::min<uint32_t>(count, total - s));
      ASSERT_GE(n, want) << "sample " << s << (fast ? ", fast" : ", full")
                         << " index: " << tarvokGetLastErrString();
      const auto from = reference_.samples.begin() + static_cast<ptrdiff_t>(s) * channels;
      const auto mismatch =
          std::mismatch(got.begin(), got.begin() + static_cast<ptrdiff_t>(want) * channels, from);
      ASSERT_TRUE(mismatch.first == got.begin() + static_cast<ptrdiff_t>(want) * channels)
          << "sample " << s << " + " << (mismatch.first - got.begin()) / channels << ", channel "
          << (mismatch.first - got.begin()) % channels << (fast ? ", fast" : ", full")
          << " index: " << *mismatch.first << " against " << *mismatch.second;
    }
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Ac3Delivery, testing::ValuesIn(kCases), Name);

std::string Synthetic_Stream(const streamgen::Bytes &es, const std::string &name) {
  const std::string path = Temp_Path(name);
  Write_File(path, streamgen::Ac3_Program_Stream(es));
  return path;
}

// Seeks of 3000 samples to `targets` on an open record against the oracle;
// the count of samples that differ.
size_t Differing_After_Seeks(tarvokInfo *info, const Reference_Audio &reference,
                             const std::vector<uint32_t> &targets) {
  size_t differing = 0;
  for (uint32_t s : targets) {
    std::vector<int16_t> got(2 * 3000);
    EXPECT_EQ(tarvokSeekSample(info, reinterpret_cast<uint8_t *>(got.data()), s, 3000), 3000)
        << tarvokGetLastErrString();
    for (size_t k = 0; k < got.size(); ++k) {
      differing += got[k] != reference.samples[2 * static_cast<size_t>(s) + k] ? 1 : 0;
    }
  }
  return differing;
}

// Streams whose blocks leave no mantissa at zero bits (coded) or give every
// mantissa zero bits (the others, dithered when the flags say so): with the
// dither from each frame's own bytes, seeks are exact either way. The stream
// with blocks that mix a short and a long transform (frames 10 and 50)
// shows the state libavcodec's decoder changes once, at the first such block
// it decodes: a decoder that begins between the two such blocks must be put
// into the state of one that decoded the first, or the second block differs.
// Targets before, between and after them, each from a record just opened
// (nothing known of the stream yet) and all from one record. The last
// stream has a sync word and a header inside every fourth frame, which no
// frame count may take for a frame.
TEST(Ac3Synthetic, SeeksAreExactWithDitherAndMixedTransforms) {
  const uint32_t seed = Test_Seed();
  std::printf("[ seed ] %u\n", seed);
  std::mt19937 random(seed);
  struct Row {
    const char *name;
    bool dither;
    std::vector<int> switched;
    bool sync_inside;
    streamgen::Ac3_Options Options() const {
      streamgen::Ac3_Options options;
      options.dither = dither;
      options.switched = switched;
      options.sync_inside = sync_inside;
      return options;
    }
  };
  const Row rows[] = {{"ac3_no_dither.mpg", false, {}, false},
                      {"ac3_dither.mpg", true, {}, false},
                      {"ac3_mixed.mpg", true, {6 * 10 + 2, 6 * 50 + 3}, false},
                      {"ac3_sync_inside.mpg", true, {}, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Synthetic_Stream(streamgen::Ac3_Frames(120, row.Options()), row.name);
    const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", 2);
    ASSERT_TRUE(reference.ok);
    for (int fast : {0, 1}) {
      std::vector<uint32_t> targets = {0,         1536 * 5,      1536 * 11 + 300, 1536 * 30,
                                       1536 * 49, 1536 * 50 + 5, 1536 * 51 + 100, 1536 * 80};
      for (int i = 0; i < 40; ++i) {
        targets.push_back(static_cast<uint32_t>(random() % (reference.Frames() - 3000)));
      }
      size_t fresh = 0;
      for (uint32_t s : targets) {
        tarvokInfo info;
        ASSERT_TRUE(Open_Ac3(&info, path, fast)) << tarvokGetLastErrString();
        fresh += Differing_After_Seeks(&info, reference, {s});
        tarvokCloseMPEG(&info);
      }
      tarvokInfo info;
      ASSERT_TRUE(Open_Ac3(&info, path, fast)) << tarvokGetLastErrString();
      std::shuffle(targets.begin(), targets.end(), random);
      EXPECT_EQ(fresh, 0u) << (fast ? "fast" : "full") << " index, each seek on a new record";
      EXPECT_EQ(Differing_After_Seeks(&info, reference, targets), 0u)
          << (fast ? "fast" : "full") << " index, one record";
      tarvokCloseMPEG(&info);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
