// Damaged files: each fixture cut at 64 points and with 64 sets of flipped
// bytes (in headers and in payload), opened fast and in full by name (on one
// decoding thread and on the default, one per core) and through the
// splitter, then driven through frame and sample seeks and reads. Every call
// must answer one of its documented results, every open that fails must
// leave the record closed, and every close must give back all memory (the
// sanitizer build also watches every access).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "open_support.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using open_support::Heap;
using open_support::Init_Counted;
using open_support::Messages;
using open_support::Reset_Heap;

constexpr int kCuts = 64;
constexpr int kFlipSets = 64;
constexpr size_t kLongestBase = 96 * 1024;  // longer fixtures are swept over their start

// The seed of the flips: fixed, so that a failure repeats, unless
// TARVOK_DAMAGE_SEED names another.
uint32_t Sweep_Seed() {
  const char *text = std::getenv("TARVOK_DAMAGE_SEED");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20261231u;
}

bool Sample_Result_Ok(int32_t result, int32_t count) {
  return result == -1 || (result >= 0 && result <= count);
}

// Positions just after start codes: the header words that the parsers read.
std::vector<size_t> Header_Positions(const std::vector<uint8_t> &bytes) {
  std::vector<size_t> positions;
  for (size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) positions.push_back(i + 3);
  }
  return positions;
}

// Drives an open record through seeks and reads, checking each result.
void Drive_Record(tarvokInfo *info) {
  static int16_t pcm[4096 * 2];
  if (info->has_video != 0) {
    const int32_t total = info->total_frames;
    for (const int32_t frame : {0, total / 2, total - 1, total, total + 7}) {
      const int32_t result = tarvokSeekFrame(info, frame);
      EXPECT_TRUE(result == 0 || result == 1 || result == 2)
          << "seek frame " << frame << ": " << result;
      if (result != 0) continue;
      for (int step = 0; step < 2; ++step) {
        const int32_t next = tarvokGetNextFrame(info);
        EXPECT_TRUE(next == 0 || next == 1 || next == 2) << "next frame: " << next;
        if (next != 0) break;
      }
    }
  }
  if (info->has_audio != 0) {
    const uint32_t total = info->total_samples;
    for (const uint32_t sample : {0u, total / 2, total > 0 ? total - 1 : 0u, total + 100}) {
      const int32_t count = 1500;
      const int32_t got = tarvokSeekSample(info, reinterpret_cast<uint8_t *>(pcm), sample, count);
      EXPECT_TRUE(Sample_Result_Ok(got, count)) << "seek sample " << sample << ": " << got;
      if (got <= 0) continue;
      const int32_t next = tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(pcm), count);
      EXPECT_TRUE(Sample_Result_Ok(next, count)) << "next sample: " << next;
    }
    const int32_t positioned = tarvokSeekSample(info, nullptr, total / 3, 0);
    EXPECT_TRUE(positioned == 0 || positioned == -1)
        << "seek sample without delivery: " << positioned;
  }
}

void Open_By_Name(const std::string &path, int fast_open, int32_t threads) {
  Reset_Heap();
  tarvokInfo info;
  // One thread is what a record without the extension fields gets: such a
  // record takes the damage too.
  const bool extended = threads != 1;
  Init_Counted(&info, path, extended);
  info.fast_open = fast_open;
  if (extended) info.threads = threads;
  info.flags = (info.flags & TARVOK_FLAG_EXTENDED) | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO;
  const int32_t opened = tarvokOpenMPEG(&info);
  ASSERT_TRUE(opened == 0 || opened == 1) << "open: " << opened;
  if (opened == 0) {
    EXPECT_EQ(info.is_open, 1);
    Drive_Record(&info);
  } else {
    EXPECT_EQ(info.is_open, 0);
    EXPECT_EQ(info.state, nullptr);
  }
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left after close";
}

void Open_Split(const std::vector<uint8_t> &bytes) {
  if (bytes.empty()) return;  // a zero length is refused before any reading
  Reset_Heap();
  split_support::Source source = split_support::Memory_Source(bytes);
  tarvokInfo info;
  split_support::Init_Split(&info, &source, 1);
  const int32_t opened = mpegSplitOpenFile(&info, &source);
  ASSERT_TRUE(opened == 0 || opened == 1) << "split open: " << opened;
  if (opened == 0) {
    for (const int prefer_audio : {0, 1}) {
      for (const int64_t time : {int64_t{0}, int64_t{27000000} / 3, int64_t{27000000} * 60}) {
        int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
        const int32_t result = mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time,
                                                 &start_pos, &source, prefer_audio);
        EXPECT_TRUE(result == 0 || result == 1) << "split seek time: " << result;
      }
      for (const uint64_t position :
           {uint64_t{0}, uint64_t{bytes.size() / 2}, uint64_t{bytes.size()}}) {
        int64_t found_time = 0;
        const int32_t result = mpegSplitSeekByte(&info, static_cast<uint32_t>(position),
                                                 static_cast<uint32_t>(position >> 32), &found_time,
                                                 &source, prefer_audio);
        EXPECT_TRUE(result == 0 || result == 1) << "split seek byte: " << result;
      }
    }
  } else {
    EXPECT_EQ(info.is_open, 0);
  }
  mpegSplitClose(&info);
  EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left after split close";
}

// One damaged variant: written under a name of its own (so the reopen cache
// never mistakes it for another variant of the same size), opened three ways
// (the splitter, which decodes nothing, once: with the one-thread sweep).
void Sweep_Variant(const std::vector<uint8_t> &bytes, const std::string &path,
                   const std::string &what, int32_t threads) {
  SCOPED_TRACE(what);
  Write_File(path, bytes);
  Open_By_Name(path, 1, threads);
  Open_By_Name(path, 0, threads);
  if (threads == 1) Open_Split(bytes);
  unlink(path.c_str());
  Messages().clear();
}

// A fixture and the records' decoding threads (1, or 0 for the default).
using Fixture_Threads = std::tuple<const char *, int32_t>;

class DamageSweep : public ::testing::TestWithParam<Fixture_Threads> {};

TEST_P(DamageSweep, EveryCallAnswersADocumentedResult) {
  const char *const name = std::get<0>(GetParam());
  const int32_t threads = std::get<1>(GetParam());
  std::vector<uint8_t> base = Read_File(Fixture(name));
  ASSERT_FALSE(base.empty()) << Fixture(name);
  av_log_set_level(AV_LOG_QUIET);  // the decoder's complaints about damage are expected
  if (base.size() > kLongestBase) base.resize(kLongestBase);
  const uint32_t seed = Sweep_Seed();
  std::printf("damage sweep of %s (%zu bytes), threads %d, seed %u (TARVOK_DAMAGE_SEED)\n", name,
              base.size(), threads, seed);
  std::mt19937 random(seed);
  const std::string stem =
      Temp_Path(std::string("damage_") + name + "_threads" + std::to_string(threads));

  // Truncations: spread over the whole length, the first ones tiny.
  for (int cut = 0; cut < kCuts; ++cut) {
    const size_t length =
        cut < 8 ? static_cast<size_t>(cut) * 3 : base.size() * static_cast<size_t>(cut) / kCuts;
    const std::vector<uint8_t> bytes(base.begin(), base.begin() + static_cast<long>(length));
    Sweep_Variant(bytes, stem + ".cut" + std::to_string(cut), "cut at " + std::to_string(length),
                  threads);
  }

  // Flips: even sets hit header words after start codes, odd sets any byte.
  const std::vector<size_t> headers = Header_Positions(base);
  for (int set = 0; set < kFlipSets; ++set) {
    std::vector<uint8_t> bytes = base;
    const int flips = 1 + static_cast<int>(random() % 8);
    std::string what = "flip set " + std::to_string(set) + ":";
    for (int f = 0; f < flips; ++f) {
      size_t at = 0;
      if (set % 2 == 0 && !headers.empty()) {
        at = headers[random() % headers.size()] + random() % 12;
        if (at >= bytes.size()) at = bytes.size() - 1;
      } else {
        at = random() % bytes.size();
      }
      const auto mask = static_cast<uint8_t>(1u + random() % 255u);
      bytes[at] ^= mask;
      what += " " + std::to_string(at) + "^" + std::to_string(mask);
    }
    Sweep_Variant(bytes, stem + ".flip" + std::to_string(set), what, threads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamageSweep,
    ::testing::Combine(::testing::Values("sg_fields_ibbp.m2v", "sg_rff.m2v", "m1v_ibbp.m1v",
                                         "mp2_48k_mono.mp2", "mp1_44k_stereo.mp1", "mp3_44k.mp3",
                                         "sg_fields_ps.mpg", "vcd.mpg", "svcd.mpg", "pulldown.mpg",
                                         "dvd_ac3.mpg", "dvd_lpcm.mpg", "sg_scrambled.mpg",
                                         "sg_tr1023.m2v", "sg_open_gop_cut.m2v"),
                       ::testing::Values(1, 0)),
    [](const ::testing::TestParamInfo<Fixture_Threads> &param) {
      std::string name = std::get<0>(param.param);
      for (char &c : name) {
        if (c == '.' || c == '-') c = '_';
      }
      return name + (std::get<1>(param.param) == 1 ? "_one_thread" : "_default_threads");
    });

}  // namespace
