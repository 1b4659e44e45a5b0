// Video frame index storage and picture timing: the block chain, its error
// reports, GOP time codes and frame durations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "video_index_support.h"

namespace {

using vindex::Errors;

// A record with a zeroed state and nothing else: enough for the storage.
class Storage : public ::testing::Test {
 protected:
  // The state is zeroed, so its block chain starts out null. The counters are static and outlive
  // each test, so they are reset here; otherwise one test's allocations or failure point would
  // carry over into the next.
  void SetUp() override {
    tarvokInfoInit(&info_);
    vindex::Capture_Setup(&info_);
    info_.malloc = Counting_Malloc;
    allocations_ = 0;
    fail_from_ = -1;
    state_ = static_cast<tarvok_state *>(std::calloc(1, sizeof(tarvok_state)));
    info_.state = state_;
  }
  // The index is released first because Free_Video_Index reaches the chain through info_.state,
  // which the second line frees.
  void TearDown() override {
    Free_Video_Index(&info_);
    std::free(state_);
  }
  // Builds an entry whose fields follow from marker, so a reader can recompute what a slot should
  // hold. The memset gives every byte a known value, since the tests compare entries with memcmp.
  static video_index_entry Entry_With(int32_t marker) {
    video_index_entry e;
    std::memset(&e, 0, sizeof e);
    e.sync_pos = 1000 + marker;
    e.pack_ordinal = 1;
    e.picture_type = 2;
    e.temporal_reference = static_cast<int16_t>(marker % 1024);
    e.ref_frame = marker - 1;
    e.coded_index = marker;
    e.display_index = marker;
    // Widened before multiplying: marker 200000 gives 216,000,000,000, which does not fit in 32
    // bits.
    e.display_time = int64_t{marker} * 1080000;
    return e;
  }
  // Stands in for the record's allocator. With fail_from_ negative it never refuses; otherwise it
  // refuses once allocations_ has reached fail_from_. Refused calls are not counted, so it keeps
  // refusing until fail_from_ is changed.
  static void *Counting_Malloc(size_t size) {
    if (fail_from_ >= 0 && allocations_ >= fail_from_) return nullptr;
    ++allocations_;
    return std::malloc(size);
  }
  int Blocks() const {
    int n = 0;
    for (video_index_block *b = state_->video_index; b != nullptr; b = b->next) ++n;
    return n;
  }

  tarvokInfo info_;
  tarvok_state *state_ = nullptr;
  // Static because info_.malloc is a plain function pointer and Counting_Malloc has no fixture
  // object to read from.
  static int allocations_;
  static int fail_from_;
};
int Storage::allocations_ = 0;
int Storage::fail_from_ = -1;

TEST_F(Storage, EntriesRoundTripAcrossTheBlockBoundary) {
  // 53,999 is the last slot of the first block, 54,000 the first of the second.
  const int32_t slots[] = {0, 1, 53998, 53999, 54000, 54001, 107999, 108000, 200000};
  // All writes come before any read, so an entry damaged by later growth of the chain would show
  // up in the second loop.
  for (int32_t slot : slots) {
    video_index_entry e = Entry_With(slot);
    ASSERT_EQ(Put_Video_Entry(&info_, slot, &e), 0) << slot;
  }
  // Blocks hold 54,000 entries, so the fourth covers slots 162,000 to 215,999.
  EXPECT_EQ(Blocks(), 4);  // 200,000 lies in the fourth block
  for (int32_t slot : slots) {
    video_index_entry got;
    ASSERT_EQ(Get_Video_Entry(&info_, slot, &got), 0) << slot;
    video_index_entry want = Entry_With(slot);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << slot;
  }
  // The chain is linked both ways.
  video_index_block *second = state_->video_index->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, state_->video_index);
  EXPECT_EQ(second->capacity, 54000);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Storage, UnwrittenSlotsReadEmpty) {
  video_index_entry e = Entry_With(5);
  ASSERT_EQ(Put_Video_Entry(&info_, 5, &e), 0);
  // These slots share the block that the write to slot 5 created, so reading them succeeds
  // although nothing was stored there. An empty slot is told by its content, not by the return
  // value.
  for (int32_t slot : {0, 4, 6, 53999}) {
    video_index_entry got;
    ASSERT_EQ(Get_Video_Entry(&info_, slot, &got), 0) << slot;
    // Checking raw offsets also pins the byte layout of the entry, not just its values.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&got);
    EXPECT_EQ(bytes[9], 0xFF);   // picture_type
    EXPECT_EQ(bytes[10], 0xFF);  // temporal_reference
    EXPECT_EQ(bytes[11], 0xFF);
    EXPECT_EQ(got.ref_frame, -1);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 20, 24, 31}) EXPECT_EQ(bytes[i], 0) << i;
  }
}

TEST_F(Storage, OutOfRangeIndexesAreReported) {
  video_index_entry e = Entry_With(1);
  video_index_entry got;
  // Empty chain: nothing is readable.
  EXPECT_EQ(Get_Video_Entry(&info_, 0, &got), 1);
  // One write to slot 10 makes the whole first block readable, slots 0 to 53,999, so 54000 below
  // is the first index past the end. Unlike a put, a get does not extend the chain.
  ASSERT_EQ(Put_Video_Entry(&info_, 10, &e), 0);
  Errors().clear();
  EXPECT_EQ(Get_Video_Entry(&info_, -1, &got), 1);
  EXPECT_EQ(Get_Video_Entry(&info_, 54000, &got), 1);
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0], "Invalid video index entry -1");
  EXPECT_EQ(Errors()[1], "Invalid video index entry 54000");
}

TEST_F(Storage, NegativePutIsRefusedWithoutTouchingTheIndex) {
  video_index_entry e = Entry_With(3);
  ASSERT_EQ(Put_Video_Entry(&info_, 0, &e), 0);
  video_index_entry before;
  ASSERT_EQ(Get_Video_Entry(&info_, 0, &before), 0);
  Errors().clear();
  // -54000 is exactly one block below slot 0, so a lookup by remainder would land on slot 0. That
  // is the slot compared before and after.
  for (int32_t slot : {-1, -54000, INT32_MIN}) {
    video_index_entry other = Entry_With(7);
    EXPECT_EQ(Put_Video_Entry(&info_, slot, &other), 1) << slot;
  }
  ASSERT_EQ(Errors().size(), 3u);
  EXPECT_EQ(Errors()[0], "Invalid video index entry -1");
  EXPECT_EQ(Blocks(), 1);
  video_index_entry after;
  ASSERT_EQ(Get_Video_Entry(&info_, 0, &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
}

TEST_F(Storage, AllocationFailureLeavesTheChainUsable) {
  video_index_entry e = Entry_With(1);
  ASSERT_EQ(Put_Video_Entry(&info_, 1, &e), 0);
  // Fail the block record, then (next round) the entry array.
  for (int allowed : {0, 1}) {
    // Counted from the current total because the second round's block record succeeds and raises
    // allocations_. With allowed 0 the first request fails; with 1 the record is granted and the
    // entry array refused. Either way the chain must stay at one block.
    fail_from_ = allocations_ + allowed;
    Errors().clear();
    EXPECT_EQ(Put_Video_Entry(&info_, 54000, &e), 1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Unable to allocate additional memory for the video indicies");
    EXPECT_EQ(Blocks(), 1);
  }
  fail_from_ = -1;
  // The same put succeeds once memory is available, so a failed growth leaves nothing behind that
  // blocks a retry.
  EXPECT_EQ(Put_Video_Entry(&info_, 54000, &e), 0);
  EXPECT_EQ(Blocks(), 2);
  video_index_entry got;
  EXPECT_EQ(Get_Video_Entry(&info_, 1, &got), 0);
}

TEST_F(Storage, ChainWithAShortFirstBlockAsLoadedFromAnIndexFile) {
  // A loaded index is one block sized to the file; growth appends full blocks.
  auto *block = static_cast<video_index_block *>(std::calloc(1, sizeof(video_index_block)));
  block->capacity = 10;
  block->entries = static_cast<video_index_entry *>(std::malloc(10 * sizeof(video_index_entry)));
  for (int i = 0; i < 10; ++i) block->entries[i] = Entry_With(i);
  // From here the block belongs to the chain, which TearDown passes to Free_Video_Index; the test
  // does not free it itself.
  state_->video_index = block;
  video_index_entry e = Entry_With(77);
  // Slots are located by adding up block capacities, not by dividing by 54,000. After the 10-entry
  // block, the second covers slots 10 to 54,009, so 54,010 is the first to need a third.
  ASSERT_EQ(Put_Video_Entry(&info_, 10, &e), 0);
  ASSERT_EQ(Put_Video_Entry(&info_, 54009, &e), 0);
  EXPECT_EQ(Blocks(), 2);
  ASSERT_EQ(Put_Video_Entry(&info_, 54010, &e), 0);
  EXPECT_EQ(Blocks(), 3);
  video_index_entry got;
  ASSERT_EQ(Get_Video_Entry(&info_, 9, &got), 0);
  EXPECT_EQ(got.coded_index, 9);
  ASSERT_EQ(Get_Video_Entry(&info_, 54009, &got), 0);
  EXPECT_EQ(got.coded_index, 77);
  EXPECT_EQ(Video_Index_Capacity(&info_), 10 + 2 * 54000);
}

// --- Picture timing ----------------------------------------------------------

TEST(VideoTiming, FrameTicksFollowTheFrameRate) {
  // Ticks are those of a 27 MHz clock: 27,000,000 / 25 = 1,080,000 for code 3, and 27,000,000 x
  // 1001 / 30000 = 900,900 for code 4.
  struct Case {
    int code;
    int64_t frame_ticks;
  } cases[] = {{1, 1126125}, {2, 1125000}, {3, 1080000}, {4, 900900},
               {5, 900000},  {6, 540000},  {7, 450450},  {8, 450000}};
  for (const Case &c : cases) {
    vindex::Sequence seq;
    seq.frame_rate_code = c.code;
    std::vector<vindex::Group> groups = vindex::Regular_Groups(1, 3, 1, 25);
    std::string path = vindex::Temp_Stream("ticks" + std::to_string(c.code) + ".m1v",
                                           vindex::Make_Es(seq, groups));
    vindex::Index_Fixture f(path);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(Probe_Video(f.info()), 0) << c.code;
    EXPECT_EQ(f.state()->frame_ticks, c.frame_ticks) << c.code;
    // Integer division rounds down: code 1 has an odd 1,126,125 ticks per frame, so its field
    // lasts 562,562 + 500 = 563,062.
    EXPECT_EQ(f.state()->field_ticks, c.frame_ticks / 2) << c.code;
  }
}

TEST(VideoTiming, GopTimeCodesCountFramesByTheFirstDropFrameFlag) {
  // Time codes count whole seconds of the nominal rate. 00:01:00:00 is frame
  // 1,800 at 30000/1001 without drop-frame time codes and 1,500 at 25
  // frames/s, 1,440 at 24000/1001 (24 a second, not 60 x 23.976 rounded up).
  // Drop-frame codes skip frame numbers 0 and 1 of each minute but every
  // tenth: 00:01:00;02 is frame 1,800, 00:10:00;00 is 17,982.
  struct Case {
    int code;
    int first_drop_frame;
    int minutes;
    int pictures;
    // Expected frame number of the time code. For 11 minutes and 2 pictures with drop-frame: 11 x
    // 1,800 + 2 = 19,802, less 2 for each of the 10 minutes that drop numbers, gives 19,782. At 25
    // frames/s the flag changes nothing.
    int64_t frames;
  } cases[] = {{4, 0, 1, 0, 1800}, {4, 1, 1, 2, 1800}, {4, 1, 10, 0, 17982}, {4, 1, 11, 2, 19782},
               {3, 0, 1, 0, 1500}, {3, 1, 1, 0, 1500}, {1, 0, 1, 0, 1440},   {1, 0, 10, 5, 14405}};
  for (const Case &c : cases) {
    vindex::Sequence seq;
    seq.frame_rate_code = c.code;
    vindex::Group g;
    g.time.minutes = c.minutes;
    g.time.pictures = c.pictures;
    g.time.drop = c.first_drop_frame == 1;
    g.pictures = {{0, 1}, {1, 2}};
    std::string path = vindex::Temp_Stream("tc.m1v", vindex::Make_Es(seq, {g}));
    vindex::Index_Fixture f(path);
    ASSERT_TRUE(f.ok());
    tarvokInfo *info = f.info();
    tarvok_state *state = f.state();
    // Reading the sequence header first supplies frame_rate, from which the timing fields below
    // are set by hand instead of by Probe_Video.
    ASSERT_EQ(Next_Video_Header(info, 1), 0);
    info->film_rate = info->frame_rate;
    state->frame_ticks = static_cast<int64_t>(27000000.0 / info->frame_rate);
    state->first_drop_frame = c.first_drop_frame;
    // Back to the start, so that the first timed picture is found after its group header and takes
    // that header's time code.
    Seek_Reader(&state->video_reader, 0, 0);
    ASSERT_EQ(Next_Timed_Picture(info), 0);
    EXPECT_EQ(state->gop_time, c.frames * state->frame_ticks)
        << c.code << "/" << c.first_drop_frame << " at " << c.minutes << " min";
    // The first picture has temporal reference 0 and so falls on the group's own time; the next,
    // with reference 1, comes one frame later.
    EXPECT_EQ(state->pic_time, state->gop_time);
    ASSERT_EQ(Next_Timed_Picture(info), 0);
    EXPECT_EQ(state->pic_time, (c.frames + 1) * state->frame_ticks);
  }
}

}  // namespace
