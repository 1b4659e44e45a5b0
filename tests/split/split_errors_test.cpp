// The splitter's refusals and messages, callbacks replaced between seeks, and
// callers whose streams fail, run short or lie about their length.
#include <gtest/gtest.h>

#include <random>

#include "split_support.h"
#include "support.h"

using namespace open_support;
using namespace split_support;

namespace {

// The status starts at -1, a value no test here expects from a seek, so a result that was never
// filled in cannot pass for a success or a refusal.
struct Seek_Result {
  int32_t status = -1;
  int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
  // Compares the status and all four outputs at once, so two seeks count as equal only if the
  // start point agrees as well as the found point. A member added later joins the comparison by
  // itself.
  bool operator==(const Seek_Result &) const = default;
};

// Bundles one seek into a value that can be compared whole. It asserts nothing about the status,
// so callers that need a success must check it themselves.
Seek_Result Seek_Time(tarvokInfo *info, int64_t time, void *context, int32_t audio) {
  Seek_Result r;
  r.status = mpegSplitSeekTime(info, time, &r.found_time, &r.found_pos, &r.start_time, &r.start_pos,
                               context, audio);
  return r;
}

TEST(SplitOpen, RefusalsBeforeAnyCallback) {
  const std::vector<uint8_t> bytes = Read_File(Fixture("vcd.mpg"));
  EXPECT_EQ(1, mpegSplitOpenFile(nullptr, nullptr));
  struct Case {
    bool no_seek, no_read, zero_size;
    const char *message;
  };
  // Each row breaks a single condition, so the expected message can only be due to that one.
  const Case cases[] = {{true, false, false, "Invalid seek or read callback"},
                        {false, true, false, "Invalid seek or read callback"},
                        {false, false, true, "Invalid file length"}};
  for (const Case &c : cases) {
    Source source = Memory_Source(bytes);
    tarvokInfo info;
    Init_Split(&info, &source, 1);
    if (c.no_seek) info.stream_seek = nullptr;
    if (c.no_read) info.stream_read = nullptr;
    if (c.zero_size) info.stream_size = 0;
    EXPECT_EQ(1, mpegSplitOpenFile(&info, &source));
    EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    // Neither counter may have moved: the refusal has to come before the stream is touched.
    EXPECT_EQ(0, source.reads + source.seeks);
    EXPECT_EQ(0, info.is_open);
    EXPECT_TRUE(Heap().live.empty());
  }
}

TEST(SplitOpen, AlreadyOpenLeavesTheFileUntouched) {
  const std::vector<uint8_t> bytes = Read_File(Fixture("vcd.mpg"));
  Source source = Memory_Source(bytes);
  tarvokInfo info;
  Init_Split(&info, &source, 1);
  ASSERT_EQ(0, mpegSplitOpenFile(&info, &source)) << All_Messages();
  EXPECT_EQ(1, info.split_open);
  EXPECT_EQ(150, info.video_header_size);
  EXPECT_EQ(0xB3, info.video_header[3]);
  EXPECT_EQ(4, info.audio_header_size);
  EXPECT_EQ(0xFF, info.audio_header[0]);
  const Seek_Result before = Seek_Time(&info, 27000000, nullptr, 0);
  // Taken after the seek above, which may itself read, so the later comparison covers the refused
  // second open alone.
  const int reads = source.reads;
  EXPECT_EQ(1, mpegSplitOpenFile(&info, &source));
  EXPECT_TRUE(Has_Message("An MPEG file is already open"));
  EXPECT_EQ(reads, source.reads);
  // The same seek as before the refused open must give the same five values, which shows that the
  // open state survived it.
  EXPECT_EQ(before, Seek_Time(&info, 27000000, nullptr, 0));
  mpegSplitClose(&info);
  EXPECT_TRUE(Heap().live.empty());
}

TEST(SplitSeek, EntryChecks) {
  // One variable serves for all the outputs because these calls are judged by status and message,
  // not by what they store.
  int64_t out = 0;
  EXPECT_EQ(1, mpegSplitSeekTime(nullptr, 0, &out, &out, &out, &out, nullptr, 0));
  EXPECT_EQ(1, mpegSplitSeekByte(nullptr, 0, 0, &out, nullptr, 0));
  tarvokInfo closed;
  Init_Counted(&closed, "none");
  EXPECT_EQ(1, mpegSplitSeekTime(&closed, 0, &out, &out, &out, &out, nullptr, 0));
  EXPECT_TRUE(Has_Message("An MPEG file is not open"));

  const std::vector<uint8_t> bytes = Read_File(Fixture("vcd.mpg"));
  Source source = Memory_Source(bytes);
  tarvokInfo info;
  Init_Split(&info, &source, 0);
  ASSERT_EQ(0, mpegSplitOpenFile(&info, &source)) << All_Messages();
  // Drops whatever the open logged, so that the count of 2 below belongs to the two calls with a
  // missing output pointer, one message each.
  Messages().clear();
  EXPECT_EQ(1, mpegSplitSeekTime(&info, 0, &out, nullptr, &out, &out, nullptr, 0));
  EXPECT_EQ(1, mpegSplitSeekByte(&info, 0, 0, nullptr, nullptr, 0));
  EXPECT_EQ(2, static_cast<int>(Messages().size()));
  EXPECT_TRUE(Has_Message("Invalid parameter"));
  // Overwrites the flags of an open file to reach the check for missing streams. They are set back
  // to 1 before the seeks that follow.
  info.has_audio = info.has_video = 0;
  EXPECT_EQ(1, mpegSplitSeekByte(&info, 0, 0, &out, nullptr, 0));
  EXPECT_TRUE(Has_Message("No audio or video streams available for searching"));
  info.has_audio = info.has_video = 1;
  Messages().clear();
  // The first position argument is 0, so the 1 in the next one alone has to carry the target past
  // the end.
  EXPECT_EQ(1, mpegSplitSeekByte(&info, 0, 1, &out, nullptr, 0));
  EXPECT_TRUE(Has_Message("Seek position is past the end of the file")) << All_Messages();
  // Time 0: the first frame, decoded from the first I picture.
  const Seek_Result zero = Seek_Time(&info, 0, nullptr, 0);
  EXPECT_EQ(0, zero.status);
  EXPECT_EQ(0, zero.found_time);
  EXPECT_EQ(0, zero.start_time);
  EXPECT_EQ(zero.found_pos, zero.start_pos);
  mpegSplitClose(&info);
  EXPECT_TRUE(Heap().live.empty());
}

// The host moves its stream and hands new callbacks and a new context between
// seeks: the seeks read through the new ones and give the same answers.
TEST(SplitSeek, CallbacksAndContextReplacedBetweenSeeks) {
  const std::vector<uint8_t> bytes = Read_File(Fixture("dvd_mp2.mpg"));
  for (int fast = 0; fast < 2; ++fast) {
    Source first = Memory_Source(bytes);
    tarvokInfo info;
    Init_Split(&info, &first, fast);
    ASSERT_EQ(0, mpegSplitOpenFile(&info, &first)) << All_Messages();
    const unsigned seed = Test_Seed();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < 20; ++i) {
      // Times run from 1 to 3999 * 27000 + 1 = 107973001, and the added 1 keeps them off exact
      // multiples of 27000.
      const int64_t time = static_cast<int64_t>(random() % 4000) * 27000 + 1;
      const int32_t audio = i % 2;
      const Seek_Result expected = Seek_Time(&info, time, nullptr, audio);
      ASSERT_EQ(0, expected.status) << All_Messages();
      // The host used the stream meanwhile: it stands elsewhere.
      first.pos = random() % bytes.size();
      Seek_Result again = Seek_Time(&info, time, nullptr, audio);
      EXPECT_EQ(expected, again) << "time " << time;
      // This source lives only for one pass of the loop, so the first one has to be handed back
      // before the pass ends.
      Source second = Memory_Source(bytes);
      second.pos = random() % bytes.size();
      // Saved after the last seek through the first source. If the count is unchanged below, the
      // seeks given the second source read nothing from the old one.
      const int first_reads = first.reads;
      // Far away first; whatever is read now comes from the new source.
      Seek_Time(&info, time > 54000000 ? 0 : 100000000, &second, audio);
      // Returns from the far seek: a time of 60000000 went to 0 first, a time of 5000000 to
      // 100000000. The answer must still match the one obtained through the first source.
      again = Seek_Time(&info, time, &second, audio);
      EXPECT_EQ(expected, again) << "time " << time;
      EXPECT_EQ(first_reads, first.reads);
      // Hand the first source back.
      Seek_Time(&info, 0, &first, audio);
    }
    mpegSplitClose(&info);
    EXPECT_TRUE(Heap().live.empty());
  }
}

// Short reads are taken as they come; the answers are those of whole reads.
TEST(SplitSeek, ShortReadsGiveTheSameAnswers) {
  const std::vector<uint8_t> bytes = Read_File(Fixture("vcd.mpg"));
  for (int fast = 0; fast < 2; ++fast) {
    Source whole = Memory_Source(bytes);
    Source chunked = Memory_Source(bytes);
    // An odd limit, so that shortened reads end at uneven offsets rather than on round block
    // boundaries.
    chunked.max_chunk = 7001;
    tarvokInfo a, b;
    Init_Split(&a, &whole, fast);
    ASSERT_EQ(0, mpegSplitOpenFile(&a, &whole));
    Init_Split(&b, &chunked, fast);
    ASSERT_EQ(0, mpegSplitOpenFile(&b, &chunked));
    // The opens read through the two sources as well, so their totals are compared before any
    // seek.
    EXPECT_EQ(a.total_frames, b.total_frames);
    EXPECT_EQ(a.total_samples, b.total_samples);
    // The step is no multiple of 1080000: the second time, 3456789, is 3 * 1080000 + 216789. The
    // loop visits 47 times, the last being 159012294.
    for (int64_t time = 0; time < 150 * 1080000; time += 3456789) {
      for (int32_t audio = 0; audio < 2; ++audio) {
        EXPECT_EQ(Seek_Time(&a, time, nullptr, audio), Seek_Time(&b, time, nullptr, audio))
            << "time " << time << " audio " << audio;
      }
    }
    mpegSplitClose(&a);
    mpegSplitClose(&b);
  }
  // Checked only after both are closed, because a and b allocate from the same tracked heap.
  EXPECT_TRUE(Heap().live.empty());
}

// Streams that fail at every point in turn, lie about their length or are
// damaged: clear results, no crash, nothing left allocated.
TEST(SplitBadInput, FailingLyingAndDamagedStreams) {
  const std::vector<uint8_t> clean = Read_File(Fixture("vcd.mpg"));
  const unsigned seed = Test_Seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The open may succeed or fail, and the seek results are ignored, since bad input has no single
  // right answer. What must hold either way is checked at the end: not open, and nothing
  // allocated. After a failed open there is no close, so the open has to free its own memory.
  auto exercise = [&](tarvokInfo *info, Source *source) {
    if (mpegSplitOpenFile(info, source) == 0) {
      for (int i = 0; i < 10; ++i) {
        const int64_t time = static_cast<int64_t>(random() % 6000) * 27000;
        Seek_Time(info, time, nullptr, i % 2);
        int64_t found = 0;
        // Reaches up to 4095 bytes beyond the end of the undamaged data, so some seeks may aim
        // past the end.
        const uint64_t position = random() % (clean.size() + 4096);
        mpegSplitSeekByte(info, static_cast<uint32_t>(position), 0, &found, nullptr, i % 2);
      }
      mpegSplitClose(info);
    }
    EXPECT_EQ(0, info->is_open);
    EXPECT_TRUE(Heap().live.empty());
  };
  // Runs 12 * 2 * 2 = 48 streams: each failing call number, as a single failure or a lasting one,
  // on reads or on seeks.
  for (int at = 1; at <= 12; ++at) {
    for (int all_after = 0; all_after < 2; ++all_after) {
      for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE("failing call " + std::to_string(at));
        Source source = Memory_Source(clean);
        (which == 0 ? source.fail_read_at : source.fail_seek_at) = at;
        source.fail_all_after = all_after != 0;
        tarvokInfo info;
        Init_Split(&info, &source, at % 2);
        exercise(&info, &source);
      }
    }
  }
  for (const int64_t delta : {-500000, -1, 1, 3000000}) {
    SCOPED_TRACE("size off by " + std::to_string(delta));
    Source source = Memory_Source(clean);
    tarvokInfo info;
    Init_Split(&info, &source, delta > 0 ? 1 : 0);
    info.stream_size = static_cast<uint64_t>(static_cast<int64_t>(clean.size()) + delta);
    // A smaller size is applied to the source too, so the stream really ends early. With a larger
    // one the source keeps its true size, and the info promises bytes that cannot be delivered.
    if (delta < 0) source.size = info.stream_size;
    exercise(&info, &source);
  }
  for (int round = 0; round < 8; ++round) {
    std::vector<uint8_t> damaged = clean;
    // At most 200 bytes change, since a position can be drawn twice or be given the value it
    // already had.
    for (int i = 0; i < 200; ++i)
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    Source source = Memory_Source(damaged);
    tarvokInfo info;
    Init_Split(&info, &source, round % 2);
    exercise(&info, &source);
  }
}

}  // namespace
