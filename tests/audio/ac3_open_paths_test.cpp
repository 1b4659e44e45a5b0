// AC-3 taken on request through every open: the flag bits that ask for it
// (and that without them nothing changes), index files, the reopen cache,
// records for a host's handle, the splitter (which keeps refusing to decode).
// Deliveries are checked against FFmpeg's continuous decode (consistent
// noise): from sample 0 and after every seek exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ac3_writer.h"
#include "api/api.h"
#include "audio_oracle.h"
#include "mux.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr uint32_t kAc3Audio = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;

void Init(tarvokInfo *info, const std::string &path, uint32_t flags, int fast_open) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->flags = flags;
  info->fast_open = fast_open;
}

// What an open delivers, checked against the reference: everything from
// sample 0, then a few seeded seeks, exactly. Empty when all holds, else
// what went wrong.
std::string Check_Delivery(tarvokInfo *info, const Reference_Audio &reference, uint32_t seed) {
  const int channels = info->bytes_per_sample / 2;
  if (info->has_audio == 0 || info->audio_kind != 5 || channels != reference.channels) {
    return "no AC-3 audio of " + std::to_string(reference.channels) + " channels";
  }
  const auto total =
      static_cast<uint32_t>(std::min<size_t>(info->total_samples, reference.Frames()));
  std::vector<int16_t> got(static_cast<size_t>(total) * channels);
  const int32_t n = tarvokSeekSample(info, reinterpret_cast<uint8_t *>(got.data()), 0,
                                     static_cast<int32_t>(total));
  if (n != static_cast<int32_t>(total)) return "delivered " + std::to_string(n) + " from 0";
  if (!std::equal(got.begin(), got.end(), reference.samples.begin())) return "differs from 0";
  std::mt19937 random(seed);
  for (int i = 0; i < 20; ++i) {
    const uint32_t s = static_cast<uint32_t>(random() % (total - 2000));
    std::vector<int16_t> run(static_cast<size_t>(2000) * channels);
    if (tarvokSeekSample(info, reinterpret_cast<uint8_t *>(run.data()), s, 2000) != 2000) {
      return std::string("seek to ") + std::to_string(s) + ": " + tarvokGetLastErrString();
    }
    for (size_t k = 0; k < run.size(); ++k) {
      if (run[k] != reference.samples[static_cast<size_t>(s) * channels + k]) {
        return "seek to " + std::to_string(s) + " differs at value " + std::to_string(k);
      }
    }
  }
  return "";
}

class Ac3Opens : public testing::Test {
 protected:
  void SetUp() override {
    path_ = Fixture("dvd_ac3_51_448.mpg");
    reference_ = Decode_Reference_Audio(path_, 0, "ac3", 6);
    ASSERT_TRUE(reference_.ok);
    seed_ = Test_Seed();
    std::printf("[ seed ] %u\n", seed_);
  }
  std::string path_;
  Reference_Audio reference_;
  uint32_t seed_ = 0;
};

// The AC-3 bit and the audio bit together take AC-3; either alone changes
// nothing. LPCM is still chosen before AC-3, and the format class stays what
// the video gives.
TEST_F(Ac3Opens, TheTwoBitsTogetherTakeAc3) {
  struct Row {
    const char *file;
    uint32_t flags;
    int has_audio;
    int audio_kind;
  };
  const Row rows[] = {
      {"dvd_ac3_51_448.mpg", TARVOK_FLAG_AUDIO, 0, 0},
      {"dvd_ac3_51_448.mpg", TARVOK_FLAG_AC3, 0, 0},
      {"dvd_ac3_51_448.mpg", TARVOK_FLAG_AC3 | TARVOK_FLAG_PICTURES, 0, 0},
      {"dvd_ac3_51_448.mpg", kAc3Audio, 1, 5},
      {"dvd_ac3.mpg", kAc3Audio | TARVOK_FLAG_PICTURES, 1, 5},
      {"dvd_lpcm_ac3.mpg", kAc3Audio, 1, 4},
      {"dvd_mp2.mpg", kAc3Audio, 1, 2},
  };
  for (const Row &row : rows) {
    for (int fast : {0, 1}) {
      const std::string path = Fixture(row.file);
      SCOPED_TRACE(std::string(row.file) + " flags " + std::to_string(row.flags) +
                   (fast ? " fast" : " full"));
      tarvokInfo info;
      Init(&info, path, row.flags, fast);
      ASSERT_EQ(tarvokOpenMPEG(&info), 0) << tarvokGetLastErrString();
      EXPECT_EQ(info.has_audio, row.has_audio);
      if (row.has_audio != 0) {
        EXPECT_EQ(info.audio_kind, row.audio_kind);
      }
      const int32_t format_class = info.format_class;
      tarvokCloseMPEG(&info);
      tarvokInfo plain;
      Init(&plain, path, row.flags & ~TARVOK_FLAG_AC3, fast);
      ASSERT_EQ(tarvokOpenMPEG(&plain), 0);
      EXPECT_EQ(format_class, plain.format_class);
      tarvokCloseMPEG(&plain);
    }
  }
}

// An AC-3 elementary stream stays outside the probe, flag or not. A program
// stream whose only stream is AC-3 fails to open without the flag, as it
// always did, and opens as audio only with it.
TEST_F(Ac3Opens, AudioOnlyStreams) {
  const std::string es = Fixture("ac3_20_192.ac3");
  for (uint32_t flags : {uint32_t{TARVOK_FLAG_AUDIO}, kAc3Audio}) {
    tarvokInfo info;
    Init(&info, es, flags, 1);
    EXPECT_EQ(tarvokOpenMPEG(&info), 1);
    EXPECT_STREQ(tarvokGetLastErrString(), "Unknown file type");
  }
  streamgen::Mux_Track track;
  track.stream_id = 0xBD;
  track.substream_id = 0x80;
  track.substream_header = streamgen::Ac3_Substream_Header(1, 1);
  track.payloads = streamgen::Split_Sizes(Read_File(es), {2016});
  for (size_t i = 0; i < track.payloads.size(); ++i) {
    // 2016 bytes hold 2.625 frames of 768 bytes: the first that begins in each.
    track.pts.push_back(18000 + static_cast<int64_t>((i * 2016 + 767) / 768) * 2880);
  }
  const std::string path = Temp_Path("ac3_only.mpg");
  Write_File(path, streamgen::Mux({track}, streamgen::Mux_Options{}));
  const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", 2);
  ASSERT_TRUE(reference.ok);
  for (int fast : {0, 1}) {
    tarvokInfo info;
    Init(&info, path, TARVOK_FLAG_AUDIO, fast);
    EXPECT_EQ(tarvokOpenMPEG(&info), 1);
    EXPECT_EQ(std::string(tarvokGetLastErrString()),
              "Unable to find any audio or video data in file " + path);
    Init(&info, path, kAc3Audio, fast);
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << tarvokGetLastErrString();
    EXPECT_EQ(info.has_video, 0);
    EXPECT_EQ(Check_Delivery(&info, reference, seed_), "");
    tarvokCloseMPEG(&info);
  }
  std::remove(path.c_str());
}

// Indexes of AC-3 audio save and open like the others (entries loaded or left
// in the file); without the flag the audio index is refused as before.
TEST_F(Ac3Opens, IndexFilesSaveAndOpen) {
  tarvokInfo info;
  Init(&info, path_, kAc3Audio, 0);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << tarvokGetLastErrString();
  const std::string audio = Temp_Path("ac3.aidx");
  const std::string video = Temp_Path("ac3.vidx");
  ASSERT_EQ(tarvokSaveIdx(&info, audio.c_str(), video.c_str()), 0) << tarvokGetLastErrString();
  const uint32_t total = info.total_samples;
  tarvokCloseMPEG(&info);
  for (int load : {0, 1}) {
    for (bool with_video : {true, false}) {
      SCOPED_TRACE(std::string(load ? "loaded" : "on disk") + (with_video ? ", with video" : ""));
      Init(&info, path_, kAc3Audio, 1);
      ASSERT_EQ(tarvokOpenMPEGIdx(&info, audio.c_str(), with_video ? video.c_str() : nullptr, load),
                0)
          << tarvokGetLastErrString();
      EXPECT_EQ(info.total_samples, total);
      EXPECT_EQ(info.channels, 6);
      EXPECT_EQ(info.ac3_acmod, 7);
      EXPECT_EQ(info.ac3_lfeon, 1);
      EXPECT_EQ(Check_Delivery(&info, reference_, seed_), "");
      tarvokCloseMPEG(&info);
    }
  }
  Init(&info, path_, TARVOK_FLAG_AUDIO, 1);
  EXPECT_EQ(tarvokOpenMPEGIdx(&info, audio.c_str(), video.c_str(), 1), 1);
  EXPECT_EQ(info.is_open, 0);
  std::remove(audio.c_str());
  std::remove(video.c_str());
}

// A fast open with the flag is stored and reopened from the cache; an open
// without the flag does not take that slot (it finds no audio), and the next
// open with the flag still does.
TEST_F(Ac3Opens, ReopenCacheKeysOnTheFlag) {
  const std::string copy = Temp_Path("ac3_cache.mpg");
  Write_File(copy, Read_File(path_));
  tarvokInfo info;
  const int before = Cache_Next_Slot();
  Init(&info, copy, kAc3Audio, 1);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << tarvokGetLastErrString();
  tarvokCloseMPEG(&info);
  EXPECT_NE(Cache_Next_Slot(), before) << "stored";
  const int stored = Cache_Next_Slot();
  Init(&info, copy, kAc3Audio, 1);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  EXPECT_EQ(Cache_Next_Slot(), stored) << "a hit stores nothing";
  EXPECT_EQ(Check_Delivery(&info, reference_, seed_), "");
  tarvokCloseMPEG(&info);
  Init(&info, copy, TARVOK_FLAG_AUDIO, 1);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  EXPECT_EQ(info.has_audio, 0);
  EXPECT_NE(Cache_Next_Slot(), stored) << "a miss, stored anew";
  tarvokCloseMPEG(&info);
  const int again = Cache_Next_Slot();
  Init(&info, copy, kAc3Audio, 1);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  EXPECT_EQ(Cache_Next_Slot(), again) << "the first slot still hits";
  EXPECT_EQ(Check_Delivery(&info, reference_, seed_), "");
  tarvokCloseMPEG(&info);
  std::remove(copy.c_str());
}

uint32_t Ac3_Flags() { return kAc3Audio; }

tarvokProc Flags_Resolver(const char *name) {
  if (std::string(name) == "flags") return reinterpret_cast<tarvokProc>(&Ac3_Flags);
  return nullptr;
}

tarvokProc Plain_Resolver(const char * /*name*/) { return nullptr; }

// A record for the host's handle takes its flags from the resolver.
TEST_F(Ac3Opens, ExistingRecordsTakeTheResolversFlags) {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  tarvokInfo *info = tarvokOpenExisting(Flags_Resolver, fd);
  ASSERT_NE(info, nullptr) << tarvokGetLastErrString();
  EXPECT_EQ(info->flags, kAc3Audio | TARVOK_FLAG_EXTENDED) << "the library's record stays extended";
  EXPECT_EQ(Check_Delivery(info, reference_, seed_), "");
  std::vector<int16_t> run(6 * 100);
  EXPECT_EQ(tarvokSeekSampleExisting(info, reinterpret_cast<uint8_t *>(run.data()), 1536, 100),
            100);
  EXPECT_TRUE(
      std::equal(run.begin(), run.begin() + 6 * 100, reference_.samples.begin() + 6 * 1536));
  EXPECT_EQ(tarvokGetNextSampleExisting(info, reinterpret_cast<uint8_t *>(run.data()), 100), 100);
  tarvokCloseExisting(info);
  info = tarvokOpenExisting(Plain_Resolver, fd);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->flags, 7u | TARVOK_FLAG_EXTENDED);
  EXPECT_EQ(info->has_audio, 0);
  tarvokCloseExisting(info);
  close(fd);
}

// A record for the host's handle on written frames whose blocks mix a short
// and a long transform in frames 10 and 50: a seek between the two reads the
// frames before it back through the host's handle, which the delivery then
// goes on reading.
TEST_F(Ac3Opens, ExistingRecordsReadTheFramesBeforeALandingThroughTheHandle) {
  streamgen::Ac3_Options options;
  options.switched = {6 * 10 + 2, 6 * 50 + 3};
  const std::string path = Temp_Path("ac3_mixed_existing.mpg");
  Write_File(path, streamgen::Ac3_Program_Stream(streamgen::Ac3_Frames(120, options)));
  const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", 2);
  ASSERT_TRUE(reference.ok);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  tarvokInfo *info = tarvokOpenExisting(Flags_Resolver, fd);
  ASSERT_NE(info, nullptr) << tarvokGetLastErrString();
  std::vector<int16_t> run(2 * 40 * 1536);
  const uint32_t from = 20 * 1536 + 7;
  ASSERT_EQ(
      tarvokSeekSampleExisting(info, reinterpret_cast<uint8_t *>(run.data()), from, 40 * 1536),
      40 * 1536);
  EXPECT_TRUE(std::equal(run.begin(), run.end(), reference.samples.begin() + 2 * from));
  EXPECT_EQ(Check_Delivery(info, reference, seed_), "");
  tarvokCloseExisting(info);
  close(fd);
  std::remove(path.c_str());
}

struct Memory_Stream {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  auto *s = static_cast<Memory_Stream *>(context);
  s->position = (static_cast<uint64_t>(high) << 32) | low;
  return s->position <= s->bytes.size() ? 0 : 1;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  auto *s = static_cast<Memory_Stream *>(context);
  const uint64_t left = s->bytes.size() - std::min<uint64_t>(s->position, s->bytes.size());
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, size));
  std::copy_n(s->bytes.begin() + static_cast<ptrdiff_t>(s->position), n,
              static_cast<uint8_t *>(destination));
  s->position += n;
  return n;
}

// The splitter indexes AC-3 as it always did and still refuses to decode it,
// whatever the flags say.
TEST_F(Ac3Opens, SplitterKeepsRefusingToDecode) {
  Memory_Stream stream{Read_File(path_)};
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.flags = kAc3Audio;
  info.stream_size = stream.bytes.size();
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  ASSERT_EQ(mpegSplitOpenFile(&info, &stream), 0) << tarvokGetLastErrString();
  EXPECT_EQ(info.audio_kind, 5);
  std::vector<int16_t> run(6 * 100);
  EXPECT_EQ(tarvokGetNextSample(&info, reinterpret_cast<uint8_t *>(run.data()), 100), -1);
  EXPECT_STREQ(tarvokGetLastErrString(), "AC3 decoding not supported");
  mpegSplitClose(&info);
}

}  // namespace
