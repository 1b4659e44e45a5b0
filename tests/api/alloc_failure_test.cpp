// Allocation failures on every open path: a record whose malloc callback
// fails the k-th request, for every k that a successful open makes. Each
// attempt either fails, says why and leaves no block behind, or succeeds,
// still serves a frame or samples, and gives back every block at close.
// Paths: by name (full scan, fast estimate, reopen from the cache), from
// index files (loaded and on disk), the splitter (fast and full) and a
// record made for a host's own handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "open_support.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

namespace {

using open_support::All_Messages;
using open_support::Bad_Frees;
using open_support::Heap;
using open_support::Init_Counted;
using open_support::Messages;
using open_support::Reset_Heap;

// One way to open a record; returns the open's result. The record has the
// counting allocator and the keeping sinks installed before the call.
using Opener = std::function<int32_t(tarvokInfo *info)>;

// Uses what an open made: a frame and some samples, whatever they answer.
void Use(tarvokInfo *info) {
  static int16_t pcm[2048 * 2];
  if (info->has_video != 0 && info->total_frames > 0 && info->split_open == 0) {
    const int32_t seek = tarvokSeekFrame(info, info->total_frames / 2);
    EXPECT_TRUE(seek == 0 || seek == 1) << seek;
  }
  if (info->has_audio != 0 && info->total_samples > 0 && info->split_open == 0) {
    const int32_t got = tarvokSeekSample(info, reinterpret_cast<uint8_t *>(pcm), 0, 2048);
    EXPECT_TRUE(got >= -1 && got <= 2048) << got;
  }
}

// Counts the requests of a successful open, then fails each in turn.
// `expected` lists messages that the sweep as a whole must have produced.
// `must_fail` asks that some attempt fail (a failed reopen from the cache
// falls back to the whole open instead).
void Sweep(const std::string &file_name, const Opener &open, const std::set<std::string> &expected,
           bool must_fail = true) {
  Reset_Heap();
  tarvokInfo info;
  Init_Counted(&info, file_name);
  ASSERT_EQ(open(&info), 0) << All_Messages();
  const int requests = Heap().requests;
  tarvokCloseMPEG(&info);
  ASSERT_TRUE(Heap().live.empty());
  ASSERT_GT(requests, 0);

  std::set<std::string> seen;
  int failures = 0;
  const int descriptors = open_support::Open_Descriptors();
  for (int k = 1; k <= requests; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k) + " of " + std::to_string(requests));
    Reset_Heap(k);
    Init_Counted(&info, file_name);
    const int32_t result = open(&info);
    ASSERT_TRUE(result == 0 || result == 1) << result;
    if (result == 0) {
      EXPECT_EQ(info.is_open, 1);
      Use(&info);
    } else {
      ++failures;
      EXPECT_EQ(info.is_open, 0);
      EXPECT_EQ(info.state, nullptr);
      EXPECT_FALSE(Messages().empty()) << "a failed open must say why";
    }
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left";
    EXPECT_EQ(open_support::Open_Descriptors(), descriptors) << "descriptors left open";
    seen.insert(Messages().begin(), Messages().end());
  }
  EXPECT_EQ(Bad_Frees(), 0);
  std::printf("%s: %d allocations, %d failed opens\n", file_name.c_str(), requests, failures);
  if (must_fail) {
    EXPECT_GT(failures, 0) << "no allocation failure made the open fail";
  }
  for (const std::string &message : expected) {
    EXPECT_EQ(seen.count(message), 1u) << "never reported: " << message << "\nseen: " << [&] {
      std::string all;
      for (const std::string &s : seen) all += "[" + s + "] ";
      return all;
    }();
  }
}

const std::set<std::string> kCoreMessages = {"Unable to allocate memory for decoders",
                                             "Unable to allocate memory for file buffer"};

struct Name_Case {
  const char *fixture;
  uint32_t flags;
  int32_t fast_open;
  const char *fourcc;  // null: derived from flags
};

class AllocFailureByName : public ::testing::TestWithParam<Name_Case> {};

// A fresh cache_tag for every attempt: the reopen cache never answers, and
// each attempt runs the whole open.
TEST_P(AllocFailureByName, EveryFailureIsCleanAndReported) {
  const Name_Case c = GetParam();
  static int32_t tag = 1000;
  const std::string path = Fixture(c.fixture);
  std::set<std::string> expected = kCoreMessages;
  if ((c.flags & TARVOK_FLAG_PICTURES) != 0) {
    const bool planar =
        c.fourcc != nullptr && (std::string(c.fourcc) == "I420" || std::string(c.fourcc) == "YV12");
    expected.insert(planar ? "pic_buffer[0][0] malloc failed" : "pic_buffer[0] malloc failed");
  }
  Sweep(
      path,
      [&](tarvokInfo *info) {
        info->flags = c.flags;
        info->fast_open = c.fast_open;
        info->cache_tag = ++tag;
        if (c.fourcc != nullptr) {
          info->output_fourcc = TARVOK_FOURCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        }
        return tarvokOpenMPEG(info);
      },
      expected);
}

INSTANTIATE_TEST_SUITE_P(Opens, AllocFailureByName,
                         ::testing::Values(Name_Case{"vcd.mpg", 7, 0, "I420"},
                                           Name_Case{"vcd.mpg", 7, 1, "I420"},
                                           Name_Case{"dvd_ac3.mpg", 5, 0, "YV12"},
                                           Name_Case{"dvd_lpcm.mpg", 5, 1, "YUY2"},
                                           Name_Case{"m2v_open.m2v", 3, 0, nullptr},
                                           Name_Case{"mp2_48k_stereo.mp2", 4, 0, nullptr},
                                           Name_Case{"mp1_44k_stereo.mp1", 4, 1, nullptr},
                                           Name_Case{"sg_fields_ps.mpg", 7, 0, "BGRA"},
                                           // The full open keeps the audio packets the
                                           // video scan passes over, in memory of its own.
                                           Name_Case{"ts.ts", 5 | TARVOK_FLAG_TS, 0, "YV12"}),
                         [](const ::testing::TestParamInfo<Name_Case> &param) {
                           std::string name = param.param.fixture;
                           for (char &c : name) {
                             if (c == '.') c = '_';
                           }
                           return name + (param.param.fast_open != 0 ? "_fast" : "_full");
                         });

// The reopen from the cache allocates the state, the buffers, the picture
// buffers and the audio frame buffer again; a failed reopen falls back to
// the whole open, which must be as clean.
TEST(AllocFailureReopenCache, EveryFailureIsCleanAndReported) {
  const std::string path = Fixture("vcd.mpg");
  const int32_t tag = 77001;
  tarvokInfo warm;
  tarvokInfoInit(&warm);
  warm.file_name = path.c_str();
  warm.cache_tag = tag;
  ASSERT_EQ(tarvokOpenMPEG(&warm), 0);
  tarvokCloseMPEG(&warm);
  Sweep(
      path,
      [&](tarvokInfo *info) {
        info->cache_tag = tag;
        return tarvokOpenMPEG(info);
      },
      {}, false);
}

// Index files from a full open of the same file, then opens from them with
// the entries loaded and left on disk.
class AllocFailureIndexFiles : public ::testing::TestWithParam<int32_t> {};

TEST_P(AllocFailureIndexFiles, EveryFailureIsCleanAndReported) {
  const int32_t load = GetParam();
  const std::string path = Fixture("vcd.mpg");
  const std::string audio_index = Temp_Path("alloc_vcd.aidx");
  const std::string video_index = Temp_Path("alloc_vcd.vidx");
  tarvokInfo full;
  tarvokInfoInit(&full);
  full.file_name = path.c_str();
  full.fast_open = 0;
  full.flags = 0;
  ASSERT_EQ(tarvokOpenMPEG(&full), 0) << tarvokGetLastErrString();
  ASSERT_EQ(tarvokSaveIdx(&full, audio_index.c_str(), video_index.c_str()), 0)
      << tarvokGetLastErrString();
  tarvokCloseMPEG(&full);

  std::set<std::string> expected = {"Unable to allocate memory for decoders",
                                    "Unable to allocate memory for file buffer"};
  if (load != 0) {
    expected.insert("Unable to allocate memory for the video index buffer");
    expected.insert("Unable to allocate memory for the audio index buffer");
  }
  Sweep(
      path,
      [&](tarvokInfo *info) {
        info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
        return tarvokOpenMPEGIdx(info, audio_index.c_str(), video_index.c_str(), load);
      },
      expected);
  unlink(audio_index.c_str());
  unlink(video_index.c_str());
}

INSTANTIATE_TEST_SUITE_P(Load, AllocFailureIndexFiles, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t> &param) {
                           return std::string(param.param != 0 ? "Loaded" : "OnDisk");
                         });

// The splitter over a caller stream in memory.
class AllocFailureSplitter : public ::testing::TestWithParam<int32_t> {};

TEST_P(AllocFailureSplitter, EveryFailureIsCleanAndReported) {
  const int32_t fast_open = GetParam();
  const std::vector<uint8_t> bytes = Read_File(Fixture("dvd_mp2.mpg"));
  ASSERT_FALSE(bytes.empty());
  split_support::Source source;
  Sweep("caller stream",
        [&](tarvokInfo *info) {
          source = split_support::Memory_Source(bytes);
          info->fast_open = fast_open;
          info->stream_size = source.size;
          info->stream_seek = split_support::Source_Seek;
          info->stream_read = split_support::Source_Read;
          const int32_t result = mpegSplitOpenFile(info, &source);
          if (result == 0) {
            int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
            const int32_t seek = mpegSplitSeekTime(info, 27000000, &found_time, &found_pos,
                                                   &start_time, &start_pos, &source, 0);
            EXPECT_TRUE(seek == 0 || seek == 1) << seek;
          }
          return result;
        },
        {"Unable to allocate memory for decoders"});
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocFailureSplitter, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t> &param) {
                           return std::string(param.param != 0 ? "Fast" : "Full");
                         });

// A record for the host's own handle: the record itself, the state and the
// buffers come from the resolver's malloc.
tarvokProc Counting_Resolver(const char *name) {
  const std::string wanted = name;
  if (wanted == "malloc") return reinterpret_cast<tarvokProc>(&open_support::Counting_Malloc);
  if (wanted == "free") return reinterpret_cast<tarvokProc>(&open_support::Counting_Free);
  if (wanted == "err_printf" || wanted == "wrn_printf" || wanted == "inf_printf" ||
      wanted == "prg_printf") {
    return reinterpret_cast<tarvokProc>(&open_support::Keep_Message);
  }
  return nullptr;
}

TEST(AllocFailureOpenExisting, EveryFailureIsCleanAndReported) {
  const int fd = open(Fixture("vcd.mpg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Reset_Heap();
  Messages().clear();
  tarvokInfo *info = tarvokOpenExisting(Counting_Resolver, fd);
  ASSERT_NE(info, nullptr) << All_Messages();
  const int requests = Heap().requests;
  tarvokCloseExisting(info);
  ASSERT_TRUE(Heap().live.empty());
  int failures = 0;
  for (int k = 1; k <= requests; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k) + " of " + std::to_string(requests));
    Reset_Heap(k);
    Messages().clear();
    info = tarvokOpenExisting(Counting_Resolver, fd);
    if (info != nullptr) {
      EXPECT_EQ(info->is_open, 1);
      tarvokCloseExisting(info);
    } else {
      ++failures;
      if (k == 1) {
        // No record yet, so no sinks of the host's: the text goes to the
        // process-wide last error.
        EXPECT_STREQ(tarvokGetLastErrString(), "Unable to allocate memory for a tarvok object");
      } else {
        EXPECT_FALSE(Messages().empty()) << "a failed open must say why";
      }
    }
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left";
    // The host's handle stays the host's.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(Bad_Frees(), 0);
  close(fd);
}

}  // namespace
