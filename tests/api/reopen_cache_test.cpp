// The reopen cache: a second fast open of an unchanged file reads only the
// headers and reports and delivers what a fresh open does; changed files,
// other stream choices and cache tags miss; six slots in rotation; no use in
// full mode or after a fallback; the host's callbacks survive a reopen; long
// names are not kept; concurrent opens from eight threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "index_file_support.h"
#include "internal.h"
#include "streamgen.h"

namespace {

using namespace open_support;
using namespace index_support;

// A copy of a fixture under a name of its own, so that no other test's
// opens share its cache slots.
std::string Copy_Of(const std::string &fixture, const std::string &name) {
  const std::string path = Temp_Path(name);
  Write_File(path, Read_File(Fixture(fixture)));
  return path;
}

struct Opened {
  int result = 1;
  uint64_t bytes = 0;   // read during the open
  bool stored = false;  // the open went into a slot
};

Opened Open_Fast(tarvokInfo *info, const std::string &path, int32_t audio_stream = 1,
                 int32_t cache_tag = 0) {
  Init_Delivering(info, path, 1);
  info->audio_stream = audio_stream;
  info->cache_tag = cache_tag;
  Opened opened;
  const int slot = Cache_Next_Slot();
  const long long before = Process_Bytes_Read();
  opened.result = tarvokOpenMPEG(info);
  opened.bytes = static_cast<uint64_t>(Process_Bytes_Read() - before);
  opened.stored = Cache_Next_Slot() != slot;
  return opened;
}

void Expect_Same_Description(const tarvokInfo &a, const tarvokInfo &b) {
  EXPECT_EQ(a.system_type, b.system_type);
  EXPECT_EQ(a.has_video, b.has_video);
  EXPECT_EQ(a.has_audio, b.has_audio);
  EXPECT_EQ(a.total_frames, b.total_frames);
  EXPECT_EQ(a.total_samples, b.total_samples);
  EXPECT_EQ(a.horizontal_size, b.horizontal_size);
  EXPECT_EQ(a.vertical_size, b.vertical_size);
  EXPECT_DOUBLE_EQ(a.frame_rate, b.frame_rate);
  EXPECT_EQ(a.first_time, b.first_time);
  EXPECT_EQ(a.end_time, b.end_time);
  EXPECT_EQ(a.audio_first_time, b.audio_first_time);
  EXPECT_EQ(a.audio_end_time, b.audio_end_time);
  EXPECT_EQ(a.video_stream_mask, b.video_stream_mask);
  EXPECT_EQ(a.audio_stream_mask, b.audio_stream_mask);
  EXPECT_EQ(a.audio_stream, b.audio_stream);
  EXPECT_EQ(a.sample_rate, b.sample_rate);
  EXPECT_EQ(a.format_class, b.format_class);
  EXPECT_EQ(a.fast_open, b.fast_open);
}

// Two readers filling their 2 MiB buffers once each, and a little more.
constexpr uint64_t kHeaderReadBound = 2 * 2 * 1024 * 1024 + 64 * 1024;

// A large program stream: the DVD fixture three times over on one clock
// (FFmpeg's stream copy carries the time stamps on), so that the fast open's
// reads at the end of the data are far from its start. The bytes copied
// three times would restart their stamps twice, which the fast open does
// not count from the two ends.
std::string Large_Stream(const std::string &name) {
  const std::string path = Temp_Path(name);
  const std::string command = "ffmpeg -nostdin -v error -y -stream_loop 2 -i '" +
                              Fixture("dvd_mp2.mpg") + "' -c copy -fflags +bitexact -f dvd '" +
                              path + "'";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}

TEST(ReopenCache, HitReadsOnlyHeadersAndDeliversTheSame) {
  const std::string path = Large_Stream("cache_hit.mpg");
  tarvokInfo first;
  const Opened a = Open_Fast(&first, path);
  ASSERT_EQ(a.result, 0) << All_Messages();
  ASSERT_TRUE(a.stored);
  ASSERT_EQ(first.fast_open, 1);
  tarvokCloseMPEG(&first);

  Reset_Heap();
  tarvokInfo second;
  const Opened b = Open_Fast(&second, path);
  ASSERT_EQ(b.result, 0) << All_Messages();
  EXPECT_FALSE(b.stored);
  std::printf("fast open read %llu bytes, cache hit %llu\n",
              static_cast<unsigned long long>(a.bytes), static_cast<unsigned long long>(b.bytes));
  EXPECT_LE(b.bytes, kHeaderReadBound);
  EXPECT_LT(b.bytes, a.bytes);
  Expect_Same_Description(second, first);

  // A fresh open (another tag misses) delivers the same frames and samples.
  tarvokInfo fresh;
  const Opened c = Open_Fast(&fresh, path, 1, 99);
  ASSERT_EQ(c.result, 0);
  EXPECT_TRUE(c.stored);
  Expect_Same_Description(second, fresh);
  const std::vector<int32_t> frames = {0, 1, 40, 7, second.total_frames - 1, 100};
  EXPECT_EQ(Seek_Md5s(&second, frames), Seek_Md5s(&fresh, frames));
  ASSERT_EQ(second.has_audio, 1);
  for (uint32_t sample : {0u, 48000u, 1152u * 20 + 17, second.total_samples - 2000}) {
    int32_t r1 = 0;
    int32_t r2 = 0;
    EXPECT_EQ(Seek_Samples(&second, sample, 1152, &r1), Seek_Samples(&fresh, sample, 1152, &r2))
        << "sample " << sample;
    EXPECT_EQ(r1, r2);
  }
  tarvokCloseMPEG(&fresh);
  tarvokCloseMPEG(&second);
  EXPECT_TRUE(Heap().live.empty());
  std::remove(path.c_str());
}

TEST(ReopenCache, ChangedFileScansAgain) {
  const std::string path = Copy_Of("vcd.mpg", "cache_changed.mpg");
  tarvokInfo info;
  ASSERT_EQ(Open_Fast(&info, path).result, 0);
  tarvokCloseMPEG(&info);
  ASSERT_FALSE(Open_Fast(&info, path).stored);
  tarvokCloseMPEG(&info);

  // A new last-write time.
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  timespec times[2] = {status.st_atim, status.st_mtim};
  times[1].tv_sec += 10;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Opened touched = Open_Fast(&info, path);
  EXPECT_EQ(touched.result, 0);
  EXPECT_TRUE(touched.stored);
  tarvokCloseMPEG(&info);
  EXPECT_FALSE(Open_Fast(&info, path).stored);
  tarvokCloseMPEG(&info);

  // A new size.
  std::FILE *file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  const std::vector<uint8_t> tail(2324, 0);
  std::fwrite(tail.data(), 1, tail.size(), file);
  std::fclose(file);
  Opened appended = Open_Fast(&info, path);
  EXPECT_EQ(appended.result, 0) << All_Messages();
  EXPECT_TRUE(appended.stored);
  tarvokCloseMPEG(&info);
}

TEST(ReopenCache, StreamChoiceAndTagAreKeys) {
  const std::string path = Copy_Of("dvd_two_mp2.mpg", "cache_keys.mpg");
  tarvokInfo info;
  struct Step {
    int32_t audio_stream;
    int32_t tag;
    bool stored;
  };
  for (const Step &s : {Step{1, 0, true}, Step{1, 0, false}, Step{2, 0, true}, Step{2, 0, false},
                        Step{1, 5, true}, Step{1, 5, false}, Step{2, 5, true}}) {
    SCOPED_TRACE("audio_stream " + std::to_string(s.audio_stream) + " tag " +
                 std::to_string(s.tag));
    const Opened opened = Open_Fast(&info, path, s.audio_stream, s.tag);
    ASSERT_EQ(opened.result, 0) << All_Messages();
    EXPECT_EQ(opened.stored, s.stored);
    EXPECT_EQ(info.audio_stream, s.audio_stream);
    EXPECT_EQ(info.cache_tag, s.tag);
    tarvokCloseMPEG(&info);
  }
}

TEST(ReopenCache, SixSlotsInRotation) {
  std::vector<std::string> paths;
  for (int i = 0; i < 7; ++i)
    paths.push_back(Copy_Of("m1v_ibbp.m1v", "rotation_" + std::to_string(i) + ".m1v"));
  tarvokInfo info;
  const int start = Cache_Next_Slot();
  for (int i = 0; i < 7; ++i) {
    const Opened opened = Open_Fast(&info, paths[static_cast<size_t>(i)]);
    ASSERT_EQ(opened.result, 0);
    EXPECT_TRUE(opened.stored);
    EXPECT_EQ(Cache_Next_Slot(), (start + i + 1) % 6);
    tarvokCloseMPEG(&info);
  }
  // The seventh overwrote the slot of the first: files 2..7 hit, the first
  // misses.
  for (int i = 6; i >= 1; --i) {
    SCOPED_TRACE(paths[static_cast<size_t>(i)]);
    EXPECT_FALSE(Open_Fast(&info, paths[static_cast<size_t>(i)]).stored);
    tarvokCloseMPEG(&info);
  }
  EXPECT_TRUE(Open_Fast(&info, paths[0]).stored);
  tarvokCloseMPEG(&info);
}

TEST(ReopenCache, FullModeNeitherReadsNorWrites) {
  const std::string path = Copy_Of("m2v_closed.m2v", "cache_full.m2v");
  tarvokInfo info;
  ASSERT_TRUE(Open_Fast(&info, path).stored);
  tarvokCloseMPEG(&info);
  const int slot = Cache_Next_Slot();
  Init_Delivering(&info, path, 0);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  // A cached record would say fast_open 1 and have no entries.
  EXPECT_EQ(info.fast_open, 0);
  EXPECT_NE(State(&info)->video_index, nullptr);
  EXPECT_EQ(Cache_Next_Slot(), slot);
  tarvokCloseMPEG(&info);
}

// A system stream without time stamps: the fast open falls back to the full
// scan, and such an open is not kept.
TEST(ReopenCache, FallbackIsNotStored) {
  const std::vector<uint8_t> es = Read_File(Fixture("m1v_ibbp.m1v"));
  streamgen::Bytes stream;
  uint64_t scr = 0;
  bool first = true;
  for (const streamgen::Bytes &piece : streamgen::Split_Sizes(es, {2000})) {
    streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(scr, 3000));
    if (first) streamgen::Append(stream, streamgen::System_Header(3000, 0, 1, {0xE0}));
    first = false;
    streamgen::Pes_Options options;
    options.mpeg2 = false;
    streamgen::Append(stream, streamgen::Pes_Packet(0xE0, piece, options));
    scr += 600;
  }
  streamgen::Append(stream, streamgen::End_Code());
  const std::string path = Temp_Path("cache_untimed.mpg");
  ASSERT_TRUE(streamgen::Write_Bytes(path, stream));
  tarvokInfo info;
  for (int round = 0; round < 2; ++round) {
    const Opened opened = Open_Fast(&info, path);
    ASSERT_EQ(opened.result, 0) << All_Messages();
    EXPECT_EQ(info.fast_open, 0);
    EXPECT_FALSE(opened.stored);
    tarvokCloseMPEG(&info);
  }
}

int Quiet_Sink(const char * /*format*/, ...) { return 0; }

// A reopen keeps the host's name, word, options, format and all seven
// callbacks; the open's memory comes from the host's allocator.
TEST(ReopenCache, HostSettingsSurviveTheReopen) {
  const std::string path = Copy_Of("vcd.mpg", "cache_callbacks.mpg");
  tarvokInfo first;
  tarvokInfoInit(&first);
  first.file_name = path.c_str();
  first.err_printf = Quiet_Sink;
  first.user_data = 1;
  ASSERT_EQ(tarvokOpenMPEG(&first), 0);
  tarvokCloseMPEG(&first);

  Reset_Heap();
  const int bad_frees = Bad_Frees();
  tarvokInfo info;
  const Opened opened = Open_Fast(&info, path);
  tarvokCloseMPEG(&info);
  ASSERT_FALSE(opened.stored);

  const std::string other_name = path;  // equal bytes, another buffer
  Init_Delivering(&info, other_name, 1);
  info.user_data = 42;
  info.flags = TARVOK_FLAG_PICTURES;
  info.output_fourcc = TARVOK_FOURCC('Y', 'U', 'Y', '2');
  info.prg_printf = Keep_Message;
  const tarvokResolver resolver = info.resolver;
  const int slot = Cache_Next_Slot();
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  EXPECT_EQ(Cache_Next_Slot(), slot);
  EXPECT_EQ(info.file_name, other_name.c_str());
  EXPECT_EQ(info.user_data, 42u);
  EXPECT_EQ(info.flags, static_cast<uint32_t>(TARVOK_FLAG_PICTURES));
  EXPECT_EQ(info.output_fourcc, TARVOK_FOURCC('Y', 'U', 'Y', '2'));
  EXPECT_EQ(info.err_printf, Keep_Message);
  EXPECT_EQ(info.wrn_printf, Keep_Message);
  EXPECT_EQ(info.inf_printf, Keep_Message);
  EXPECT_EQ(info.prg_printf, Keep_Message);
  EXPECT_EQ(info.malloc, Counting_Malloc);
  EXPECT_EQ(info.free, Counting_Free);
  EXPECT_EQ(info.resolver, resolver);
  EXPECT_EQ(State(&info)->audio_decoder, nullptr);  // no audio wanted now
  EXPECT_FALSE(Heap().live.empty());
  EXPECT_EQ(tarvokSeekFrame(&info, 10), 0) << All_Messages();
  EXPECT_EQ(info.y_stride, 2 * info.horizontal_size);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
  EXPECT_EQ(Bad_Frees(), bad_frees);
}

// A name longer than the slot's 260 bytes is not kept; the open goes on.
TEST(ReopenCache, LongNameIsNotCached) {
  std::string dir = Temp_Path("long");
  while (dir.size() < 280) dir += "/directory_with_a_long_name";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string path = dir + "/file.m1v";
  Write_File(path, Read_File(Fixture("m1v_ibbp.m1v")));
  tarvokInfo info;
  for (int round = 0; round < 2; ++round) {
    const Opened opened = Open_Fast(&info, path);
    EXPECT_EQ(opened.result, 0) << All_Messages();
    EXPECT_FALSE(opened.stored);
    EXPECT_GT(info.total_frames, 0);
    tarvokCloseMPEG(&info);
  }
}

// An open record is refused, not reopened over.
TEST(ReopenCache, OpenRecordIsRefused) {
  const std::string path = Copy_Of("m1v_ibbp.m1v", "cache_open_record.m1v");
  tarvokInfo info;
  ASSERT_TRUE(Open_Fast(&info, path).stored);
  void *state = info.state;
  EXPECT_EQ(tarvokOpenMPEG(&info), 1);
  EXPECT_TRUE(Has_Message("An MPEG file is already open"));
  EXPECT_EQ(info.state, state);
  tarvokCloseMPEG(&info);
}

// Eight threads open and close the same file and files of their own, in
// fast mode, many times over: every open succeeds with the counts a single
// open reports, whether it hit or missed, and the picture in the middle of
// the file, decoded on two to four threads of libavcodec's, is the one a
// single open decodes on one.
TEST(ReopenCache, ConcurrentOpens) {
  const std::string shared = Copy_Of("vcd.mpg", "cache_shared.mpg");
  std::vector<std::string> own;
  for (int i = 0; i < 8; ++i)
    own.push_back(
        Copy_Of(i % 2 == 0 ? "m1v_ibbp.m1v" : "dvd_mp2.mpg", "cache_thread_" + std::to_string(i)));
  struct Expected {
    int32_t frames = 0;
    uint32_t samples = 0;
    std::string middle;  // md5 of the I420 picture of frame frames / 2
  };
  auto init = [](tarvokInfo *info, const std::string &path, int32_t threads) {
    tarvokInfoInitExtended(info, sizeof *info);
    info->file_name = path.c_str();
    info->flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES;
    info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
    info->threads = threads;
  };
  auto middle = [](tarvokInfo *info) {
    if (tarvokSeekFrame(info, info->total_frames / 2) != 0) return std::string();
    return Md5_Hex(info->out_planes[0],
                   static_cast<size_t>(info->y_stride) * info->y_height +
                       2 * static_cast<size_t>(info->uv_stride) * info->uv_height);
  };
  auto expected = [&](const std::string &path, Expected *out) {
    tarvokInfo info;
    init(&info, path, 1);
    info.cache_tag = -1;  // kept apart from the threads' slots
    if (tarvokOpenMPEG(&info) != 0) return false;
    out->frames = info.total_frames;
    out->samples = info.total_samples;
    out->middle = middle(&info);
    tarvokCloseMPEG(&info);
    return !out->middle.empty();
  };
  Expected shared_expected;
  ASSERT_TRUE(expected(shared, &shared_expected));
  std::vector<Expected> own_expected(8);
  for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(expected(own[i], &own_expected[i]));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        const bool use_shared = (i + t) % 2 == 0;
        const std::string &path = use_shared ? shared : own[static_cast<size_t>(t)];
        const Expected &want = use_shared ? shared_expected : own_expected[static_cast<size_t>(t)];
        tarvokInfo info;
        init(&info, path, 2 + (i + t) % 3);
        info.err_printf = Quiet_Sink;
        info.wrn_printf = Quiet_Sink;
        if (tarvokOpenMPEG(&info) != 0 || info.total_frames != want.frames ||
            info.total_samples != want.samples || middle(&info) != want.middle) {
          failures.fetch_add(1);
        }
        tarvokCloseMPEG(&info);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
