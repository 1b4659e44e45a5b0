// Sample seeks on the multiplexes of other muxers than the suite's own: MPEG
// audio in DVD-style program streams with one to three streams (FFmpeg), in
// VCD-style and generic MPEG-1 system streams (mjpegtools), and LPCM from
// FFmpeg's DVD muxer. Every stream of every file, with the full index and
// the fast one: seeded targets spread over the stream, each delivery
// compared with FFmpeg's continuous decode and with the linear delivery of
// the same open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_oracle.h"
#include "open_support.h"
#include "ps_packets.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr int kTargets = 150;
constexpr int32_t kRun = 4096;

struct Multiplex_Case {
  const char *file;
  int streams;           // audio streams in the file, chosen by audio_stream 1..streams
  const char *decoder;   // FFmpeg decoder of the oracle, "" for the default
  int oracle_first = 0;  // FFmpeg's index of audio_stream 1 among the file's audio streams
};

std::string Case_Name(const testing::TestParamInfo<Multiplex_Case> &info) {
  std::string name = info.param.file;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

uint32_t Seed() {
  static const uint32_t seed = [] {
    const uint32_t s = Test_Seed();
    std::printf("[ seed ] %u\n", s);
    return s;
  }();
  return seed;
}

bool Open_Stream(tarvokInfo *info, const std::string &path, int stream, int fast_open) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->flags = TARVOK_FLAG_AUDIO | TARVOK_FLAG_TS;
  info->fast_open = fast_open;
  info->audio_stream = stream;
  return tarvokOpenMPEG(info) == 0;
}

// Every sample of the open from sample 0, in runs of kRun.
std::vector<int16_t> Linear_Delivery(tarvokInfo *info) {
  const int channels = info->bytes_per_sample / 2;
  std::vector<int16_t> all;
  std::vector<int16_t> run(static_cast<size_t>(kRun) * channels);
  auto *destination = reinterpret_cast<uint8_t *>(run.data());
  int32_t n = tarvokSeekSample(info, destination, 0, kRun);
  while (n > 0) {
    all.insert(all.end(), run.begin(), run.begin() + static_cast<ptrdiff_t>(n) * channels);
    if (all.size() / channels >= info->total_samples) break;
    n = tarvokGetNextSample(info, destination, kRun);
  }
  return all;
}

// One target in each of kTargets equal parts of [0, total).
std::vector<uint32_t> Spread_Targets(uint32_t total, std::mt19937 *random) {
  std::vector<uint32_t> targets;
  for (int i = 0; i < kTargets; ++i) {
    const uint64_t low = static_cast<uint64_t>(total) * i / kTargets;
    const uint64_t high = static_cast<uint64_t>(total) * (i + 1) / kTargets;
    if (high > low) targets.push_back(static_cast<uint32_t>(low + (*random)() % (high - low)));
  }
  return targets;
}

bool Same_At(const std::vector<int16_t> &got, const std::vector<int16_t> &want, size_t at) {
  return at + got.size() <= want.size() &&
         std::equal(got.begin(), got.end(), want.begin() + static_cast<ptrdiff_t>(at));
}

// Where in `want` near sample `s` the run `got` stands, searching d = 0,
// -1, ... down to -reach (samples); reach + 1 when it is not found there.
long Distance_Back(const std::vector<int16_t> &got, const std::vector<int16_t> &want, uint32_t s,
                   int channels, long reach) {
  for (long d = 0; d <= reach; ++d) {
    if (d > static_cast<long>(s)) break;
    if (Same_At(got, want, (s - static_cast<size_t>(d)) * channels)) return -d;
  }
  return reach + 1;
}

// The samples delivered by a seek to `s` (kRun of them, fewer at the end).
std::vector<int16_t> Seek_Run(tarvokInfo *info, uint32_t s, std::string *error) {
  const int channels = info->bytes_per_sample / 2;
  std::vector<int16_t> got(static_cast<size_t>(kRun) * channels);
  int32_t n = tarvokSeekSample(info, reinterpret_cast<uint8_t *>(got.data()), s, kRun);
  if (n < 0) {
    *error = tarvokGetLastErrString();
    n = 0;
  }
  got.resize(static_cast<size_t>(n) * channels);
  return got;
}

// --- MPEG audio: every seek exact, full and fast ---------------------------

const Multiplex_Case kDvdCases[] = {
    {"dvd_mp2.mpg", 1, "mp2float"},
    {"mx_dvd_2mono.mpg", 2, "mp2float"},
    {"mx_dvd_3mix.mpg", 3, "mp2float"},
    {"mx_dvd_2x44k.mpg", 2, "mp2float"},
    // A one-channel sine at rates only two channels may use: every frame holds
    // the same bytes, so a sync pattern in its data recurs at the frame length.
    {"cnt_dvd_sine384.mpg", 2, "mp2float"},
    {"cnt_dvd_sine224.mpg", 2, "mp2float"},
};

const Multiplex_Case kMplexCases[] = {
    {"mx_vcd_mp2enc.mpg", 1, "mp2float"},   {"mx_vcd_ffmp2.mpg", 1, "mp2float"},
    {"mx_vcd_mono.mpg", 1, "mp2float"},     {"mx_mplex_two.mpg", 2, "mp2float"},
    {"mx_mplex_layer1.mpg", 1, "mp1float"}, {"cnt_mplex_sine384.mpg", 1, "mp2float"},
};

class MpegAudioMultiplex : public testing::TestWithParam<Multiplex_Case> {};

TEST_P(MpegAudioMultiplex, EverySeekOfEveryStreamIsExactFullAndFast) {
  const Multiplex_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  for (int stream = 1; stream <= c.streams; ++stream) {
    for (int fast_open = 0; fast_open <= 1; ++fast_open) {
      SCOPED_TRACE(std::string(c.file) + " audio_stream " + std::to_string(stream) +
                   (fast_open != 0 ? " fast" : " full") + ", seed " + std::to_string(Seed()));
      tarvokInfo info;
      ASSERT_TRUE(Open_Stream(&info, path, stream, fast_open)) << tarvokGetLastErrString();
      ASSERT_EQ(1, info.has_audio);
      const int channels = info.bytes_per_sample / 2;
      const Reference_Audio reference =
          Decode_Reference_Audio(path, stream - 1 + c.oracle_first, c.decoder, channels);
      ASSERT_TRUE(reference.ok);
      if (fast_open == 0) {
        EXPECT_EQ(reference.Frames(), info.total_samples);
      }
      const std::vector<int16_t> linear = Linear_Delivery(&info);
      const size_t common = std::min(linear.size(), reference.samples.size());
      ASSERT_EQ(reference.samples.size(), common) << "linear delivery ends early";
      ASSERT_TRUE(std::equal(linear.begin(), linear.begin() + static_cast<ptrdiff_t>(common),
                             reference.samples.begin()))
          << "linear delivery differs from FFmpeg's decode";

      const auto total =
          static_cast<uint32_t>(std::min<size_t>(info.total_samples, reference.Frames()));
      std::mt19937 random(Seed() + static_cast<uint32_t>(stream * 2 + fast_open));
      int mismatches = 0;
      for (const uint32_t s : Spread_Targets(total, &random)) {
        std::string error;
        const std::vector<int16_t> got = Seek_Run(&info, s, &error);
        ASSERT_TRUE(error.empty()) << "sample " << s << ": " << error;
        const size_t want = std::min<size_t>(kRun, std::min<size_t>(info.total_samples, total) - s);
        ASSERT_LE(want * channels, got.size()) << "sample " << s;
        const std::vector<int16_t> head(got.begin(),
                                        got.begin() + static_cast<ptrdiff_t>(want) * channels);
        const bool same = Same_At(head, reference.samples, static_cast<size_t>(s) * channels) &&
                          Same_At(head, linear, static_cast<size_t>(s) * channels);
        if (!same && ++mismatches <= 3) {
          ADD_FAILURE() << "seek to sample " << s << " (frame " << s / info.samples_per_frame
                        << ") delivers other samples; found at distance "
                        << Distance_Back(head, reference.samples, s, channels, 3 * 1152);
        }
      }
      EXPECT_EQ(0, mismatches);
      tarvokCloseMPEG(&info);
    }
  }
}

// FFmpeg's transport streams: 188 and 192-byte packets, null packets at a
// constant rate, 44.1 kHz in the second of two programs (the first, audio
// only, is not the one read), 384 kbit/s with HDV video.
const Multiplex_Case kTsCases[] = {
    {"ts.ts", 1, "mp2float"},
    {"ts_m2ts.m2ts", 1, "mp2float"},
    {"ts_ntsc_cbr.ts", 1, "mp2float"},
    {"ts_hdv.ts", 1, "mp2float"},
    {"ts_programs.ts", 2, "mp2float", 1},
};

INSTANTIATE_TEST_SUITE_P(TransportStreams, MpegAudioMultiplex, testing::ValuesIn(kTsCases),
                         Case_Name);
INSTANTIATE_TEST_SUITE_P(DvdProgramStreams, MpegAudioMultiplex, testing::ValuesIn(kDvdCases),
                         Case_Name);
INSTANTIATE_TEST_SUITE_P(MplexSystemStreams, MpegAudioMultiplex, testing::ValuesIn(kMplexCases),
                         Case_Name);

// --- LPCM from FFmpeg's muxer ----------------------------------------------
//
// FFmpeg writes the same first-access-unit pointer into every packet (the
// first frame at the payload's start) and time stamps that run ahead of the
// payload's first sample by up to one payload. The full index counts payload
// bytes and is exact. The fast index lands by the time stamp of the packet
// it reaches: the samples it delivers are the stream's own, in order, at
// most one pack's payload early, never late.

const Multiplex_Case kLpcmCases[] = {
    {"dvd_lpcm.mpg", 1, ""},        {"mx_lpcm_48k_1ch.mpg", 1, ""}, {"mx_lpcm_48k_2ch.mpg", 1, ""},
    {"mx_lpcm_96k_1ch.mpg", 1, ""}, {"mx_lpcm_96k_2ch.mpg", 1, ""}, {"mx_lpcm_two.mpg", 2, ""},
    {"dvd_lpcm_ac3.mpg", 1, ""},
};

class LpcmMultiplex : public testing::TestWithParam<Multiplex_Case> {};

TEST_P(LpcmMultiplex, FullIndexIsExactFastIndexWithinAPackEarly) {
  const Multiplex_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  constexpr long kPackBytes = 2048;
  for (int stream = 1; stream <= c.streams; ++stream) {
    for (int fast_open = 0; fast_open <= 1; ++fast_open) {
      SCOPED_TRACE(std::string(c.file) + " audio_stream " + std::to_string(stream) +
                   (fast_open != 0 ? " fast" : " full") + ", seed " + std::to_string(Seed()));
      tarvokInfo info;
      ASSERT_TRUE(Open_Stream(&info, path, stream, fast_open)) << tarvokGetLastErrString();
      ASSERT_EQ(1, info.has_audio);
      ASSERT_EQ(4, info.audio_kind);
      const int channels = info.bytes_per_sample / 2;
      const Reference_Audio reference = Decode_Reference_Audio(path, stream - 1, "", channels);
      ASSERT_TRUE(reference.ok);
      if (fast_open == 0) {
        // Whole frames: the last one may be cut short.
        EXPECT_GE(info.total_samples, reference.Frames());
        EXPECT_LT(info.total_samples,
                  reference.Frames() + static_cast<size_t>(info.samples_per_frame));
      }
      const std::vector<int16_t> linear = Linear_Delivery(&info);
      ASSERT_EQ(reference.samples, linear) << "linear delivery differs from FFmpeg's decode";

      const auto total =
          static_cast<uint32_t>(std::min<size_t>(info.total_samples, reference.Frames()));
      const long reach = kPackBytes / info.bytes_per_sample;
      std::mt19937 random(Seed() + static_cast<uint32_t>(stream * 2 + fast_open));
      int misses = 0;
      for (const uint32_t s : Spread_Targets(total, &random)) {
        std::string error;
        const std::vector<int16_t> got = Seek_Run(&info, s, &error);
        ASSERT_TRUE(error.empty()) << "sample " << s << ": " << error;
        // The fast landing may start a little early, so its run may reach
        // past what is left after s: compare what the stream holds.
        ASSERT_FALSE(got.empty()) << "sample " << s;
        const long d =
            Distance_Back(got, reference.samples, s, channels, fast_open != 0 ? reach : 0);
        const bool linear_too =
            d <= 0 && Same_At(got, linear, (s - static_cast<size_t>(-d)) * channels);
        if ((d > 0 || !linear_too) && ++misses <= 3) {
          ADD_FAILURE() << "seek to sample " << s << " delivers samples not found "
                        << (fast_open != 0 ? "up to a pack's payload before it" : "there");
        }
        if (fast_open == 0) {
          EXPECT_EQ(0, d) << "sample " << s;
        }
      }
      EXPECT_EQ(0, misses);
      tarvokCloseMPEG(&info);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FfmpegDvdMuxer, LpcmMultiplex, testing::ValuesIn(kLpcmCases), Case_Name);

// LPCM is read as 16-bit samples: 20- and 24-bit quantization is refused
// with its message, and the file opens with its video alone, whether
// pictures are asked for or not.
TEST(LpcmMultiplex, QuantizationsBeyondSixteenBitsAreRefused) {
  // FFmpeg writes 24 bits; 20 bits: the quantization field of its 16-bit
  // stream's packets set to 20 (the samples are not looked at).
  std::vector<uint8_t> twenty = Read_File(Fixture("mx_lpcm_48k_2ch.mpg"));
  int patched = 0;
  for (const ps_packets::Packet &p : ps_packets::Walk(twenty)) {
    if (p.stream_id != 0xBD || p.substream_id != 0xA0 || p.payload + 7 > p.end) continue;
    uint8_t &format = twenty[p.payload + 5];
    format = static_cast<uint8_t>((format & 0x3F) | 0x40);
    ++patched;
  }
  ASSERT_GT(patched, 0);
  const std::string twenty_path = Temp_Path("lpcm_20bit.mpg");
  Write_File(twenty_path, twenty);

  for (const std::string &path : {Fixture("mx_lpcm_24bit.mpg"), twenty_path}) {
    SCOPED_TRACE(path);
    for (const uint32_t flags : {TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO, TARVOK_FLAG_AUDIO}) {
      tarvokInfo info;
      open_support::Reset_Heap();
      open_support::Init_Counted(&info, path);
      info.flags = flags;
      info.fast_open = 0;
      const int32_t opened = tarvokOpenMPEG(&info);
      const std::vector<std::string> &messages = open_support::Messages();
      EXPECT_NE(messages.end(),
                std::find(messages.begin(), messages.end(), "Unsupported PCM quantization"))
          << open_support::All_Messages();
      ASSERT_EQ(0, opened) << open_support::All_Messages();
      EXPECT_EQ(1, info.has_video);
      EXPECT_EQ(0, info.has_audio);
      uint8_t sample[4];
      EXPECT_EQ(-1, tarvokSeekSample(&info, sample, 0, 1));
      tarvokCloseMPEG(&info);
      EXPECT_TRUE(open_support::Heap().live.empty());
    }
  }
  std::remove(twenty_path.c_str());
}

}  // namespace
