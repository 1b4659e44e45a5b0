// Sixteen threads, each with records of its own, open (fast and full, many
// on the same files, so that the reopen cache is read and written from every
// thread), seek, read and close for a bounded number of rounds; each record
// decodes its pictures on two to four threads of libavcodec's. Pictures and
// samples must equal those of the same seeks made on one thread (and one
// decoding thread) beforehand, every thread's allocations must all come
// back, and the ThreadSanitizer build must stay silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "split_support.h"
#include "support.h"
#include "tarvok.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 6;
constexpr int32_t kSamples = 1152;

// Blocks handed out on this thread and not yet freed.
thread_local int64_t live_blocks = 0;

void *Thread_Malloc(size_t size) {
  void *pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer != nullptr) ++live_blocks;
  return pointer;
}

void Thread_Free(void *pointer) {
  if (pointer == nullptr) return;
  --live_blocks;
  std::free(pointer);
}

int Silent(const char * /*format*/, ...) { return 0; }

struct File_Case {
  const char *fixture;
  bool video;
  bool audio;
};

const File_Case kFiles[] = {
    {"vcd.mpg", true, true},
    {"sg_fields_ps.mpg", true, true},
    {"m1v_ibbp.m1v", true, false},
    {"mp2_48k_stereo.mp2", false, true},
    {"mp1_44k_stereo.mp1", false, true},
    {"dvd_mp2.mpg", true, true},
};
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];

void Init_Record(tarvokInfo *info, const std::string &path, int fast_open, int32_t threads) {
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = path.c_str();
  info->fast_open = fast_open;
  info->threads = threads;
  info->flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO;
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  info->malloc = Thread_Malloc;
  info->free = Thread_Free;
  info->err_printf = Silent;
  info->wrn_printf = Silent;
  info->inf_printf = Silent;
}

std::string Picture_Md5(const tarvokInfo &info) {
  const size_t luma = static_cast<size_t>(info.y_stride) * info.y_height;
  const size_t chroma = static_cast<size_t>(info.uv_stride) * info.uv_height;
  return Md5_Hex(info.out_planes[0], luma) + Md5_Hex(info.out_planes[1], chroma) +
         Md5_Hex(info.out_planes[2], chroma);
}

// What one record of a file answers to a fixed set of requests.
struct Answers {
  int32_t total_frames = 0;
  uint32_t total_samples = 0;
  std::vector<int32_t> frames;        // the frames asked for
  std::vector<std::string> pictures;  // their md5, "" when the seek failed
  std::vector<uint32_t> samples;      // the sample positions asked for
  std::vector<std::string> pcm;       // md5 of what was delivered there
};

// Opens `path` in `fast_open` mode, decoding on `threads`, and answers the
// requests in `asked` (its frames and samples lists); a fresh Answers (with
// both lists chosen here from the totals) when asked is null. False when the
// open failed.
bool Answer(const std::string &path, int fast_open, int32_t threads, const Answers *asked,
            Answers *out) {
  tarvokInfo info;
  Init_Record(&info, path, fast_open, threads);
  if (tarvokOpenMPEG(&info) != 0) return false;
  *out = Answers{};
  out->total_frames = info.has_video != 0 ? info.total_frames : 0;
  out->total_samples = info.has_audio != 0 ? info.total_samples : 0;
  if (asked != nullptr) {
    out->frames = asked->frames;
    out->samples = asked->samples;
  } else {
    const int32_t n = out->total_frames;
    if (n > 0) out->frames = {n / 2, 0, n - 1, n / 3, n / 3 + 1};
    const uint32_t s = out->total_samples;
    if (s > kSamples) out->samples = {s / 2, 0, s - kSamples};
  }
  for (const int32_t frame : out->frames) {
    out->pictures.push_back(tarvokSeekFrame(&info, frame) == 0 ? Picture_Md5(info) : "");
  }
  std::vector<int16_t> pcm(kSamples * 2);
  for (const uint32_t sample : out->samples) {
    const int32_t got =
        tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(pcm.data()), sample, kSamples);
    out->pcm.push_back(
        got > 0 ? Md5_Hex(pcm.data(), static_cast<size_t>(got) * info.bytes_per_sample) : "");
  }
  tarvokCloseMPEG(&info);
  return true;
}

// The splitter over a file in memory: open, time seeks, close.
bool Split_Round(const std::vector<uint8_t> &bytes) {
  split_support::Source source = split_support::Memory_Source(bytes);
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.fast_open = 1;
  info.stream_size = source.size;
  info.stream_seek = split_support::Source_Seek;
  info.stream_read = split_support::Source_Read;
  info.malloc = Thread_Malloc;
  info.free = Thread_Free;
  info.err_printf = Silent;
  info.wrn_printf = Silent;
  if (mpegSplitOpenFile(&info, &source) != 0) {
    mpegSplitClose(&info);
    return false;
  }
  bool ok = true;
  for (const int64_t time : {int64_t{0}, int64_t{27000000} / 5}) {
    int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
    ok = ok && mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time, &start_pos,
                                 &source, 0) == 0;
  }
  mpegSplitClose(&info);
  return ok;
}

TEST(Concurrency, SixteenThreadsOpenSeekReadAndClose) {
  av_log_set_level(AV_LOG_QUIET);
  const char *seed_text = std::getenv("TARVOK_CONCURRENCY_SEED");
  const uint32_t seed =
      seed_text != nullptr ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 0)) : 4242u;
  std::printf("concurrency seed %u (TARVOK_CONCURRENCY_SEED)\n", seed);

  // The answers of one thread, per file and mode, first.
  std::vector<std::string> paths;
  std::map<std::pair<int, int>, Answers> reference;
  for (int f = 0; f < kFileCount; ++f) {
    paths.push_back(Fixture(kFiles[f].fixture));
    for (const int fast_open : {0, 1}) {
      Answers answers;
      ASSERT_TRUE(Answer(paths[f], fast_open, 1, nullptr, &answers)) << paths[f];
      EXPECT_EQ(answers.total_frames > 0, kFiles[f].video) << paths[f];
      EXPECT_EQ(answers.total_samples > 0, kFiles[f].audio) << paths[f];
      reference[{f, fast_open}] = answers;
    }
  }
  const std::vector<uint8_t> split_bytes = Read_File(Fixture("vcd.mpg"));
  ASSERT_TRUE(Split_Round(split_bytes));
  ASSERT_EQ(live_blocks, 0);

  std::atomic<int> mismatches{0};
  std::atomic<int> failed_opens{0};
  std::atomic<int> leaks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(seed + static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        // Threads 0-7 share the first two files (cache hits and stores racing
        // on the same slots); the others spread over all of them.
        const int f =
            t < 8 ? static_cast<int>(random() % 2) : static_cast<int>(random() % kFileCount);
        const int fast_open = static_cast<int>(random() % 2);
        if (round == kRounds - 1 && t % 4 == 0) {
          if (!Split_Round(split_bytes)) mismatches.fetch_add(1);
          continue;
        }
        const Answers &want = reference.at({f, fast_open});
        Answers got;
        const auto threads = static_cast<int32_t>(2 + random() % 3);
        if (!Answer(paths[f], fast_open, threads, &want, &got)) {
          failed_opens.fetch_add(1);
          continue;
        }
        if (got.total_frames != want.total_frames || got.total_samples != want.total_samples ||
            got.pictures != want.pictures || got.pcm != want.pcm) {
          mismatches.fetch_add(1);
        }
      }
      if (live_blocks != 0) leaks.fetch_add(1);
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failed_opens.load(), 0);
  EXPECT_EQ(mismatches.load(), 0) << "a record answered differently than on one thread";
  EXPECT_EQ(leaks.load(), 0) << "a thread's allocations were not all given back";
}

}  // namespace
