// The read buffers: on every way of opening a file each reader's buffer
// begins on a page boundary inside the block that the record's malloc
// returned (the kernel copies file data several times faster there), the
// reads land in it, and the close gives that block back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "api/api.h"
#include "open_support.h"
#include "split_support.h"
#include "support.h"

namespace {

using namespace open_support;

// The buffer starts on a page and lies inside its block, which is live.
void Expect_Aligned(const read_buffer &buffer, const char *which) {
  SCOPED_TRACE(which);
  ASSERT_NE(buffer.base, nullptr);
  ASSERT_NE(buffer.block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.base) % 4096, 0u);
  const auto block = Heap().live.find(buffer.block);
  ASSERT_NE(block, Heap().live.end()) << "the block comes from the record's malloc";
  const auto *start = static_cast<const uint8_t *>(buffer.block);
  EXPECT_GE(buffer.base, start);
  EXPECT_LE(buffer.base + kReadBufferSize, start + block->second);
}

tarvokProc Counting_Resolver(const char *name) {
  const std::string n(name);
  if (n == "malloc") return reinterpret_cast<tarvokProc>(&Counting_Malloc);
  if (n == "free") return reinterpret_cast<tarvokProc>(&Counting_Free);
  if (n == "err_printf") return reinterpret_cast<tarvokProc>(&Keep_Message);
  return nullptr;
}

TEST(ReadBuffers, StartOnPageBoundariesInTheirBlocks) {
  const std::string path = Fixture("dvd_mp2.mpg");
  enum class how { full, fast, cache_hit, host_handle };
  for (const how open : {how::full, how::fast, how::cache_hit, how::host_handle}) {
    SCOPED_TRACE("open " + std::to_string(static_cast<int>(open)));
    Reset_Heap();
    tarvokInfo record;
    tarvokInfo *info = &record;
    int fd = -1;
    if (open == how::host_handle) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      info = tarvokOpenExisting(Counting_Resolver, fd);
      ASSERT_NE(info, nullptr) << All_Messages();
    } else {
      Init_Counted(info, path);
      info->fast_open = open == how::full ? 0 : 1;
      info->cache_tag = 4096;
      ASSERT_EQ(tarvokOpenMPEG(info), 0) << All_Messages();
      if (open == how::cache_hit) {
        tarvokCloseMPEG(info);
        Init_Counted(info, path);
        info->cache_tag = 4096;
        ASSERT_EQ(tarvokOpenMPEG(info), 0) << All_Messages();
      }
    }
    tarvok_state *state = State(info);
    Expect_Aligned(state->video_buffer, "video");
    Expect_Aligned(state->audio_buffer, "audio");
    // Reads land in the buffers: a seek after a jump refills them.
    ASSERT_EQ(tarvokSeekFrame(info, info->total_frames / 2), 0) << All_Messages();
    EXPECT_GE(state->video_reader.read_ptr, state->video_buffer.base);
    EXPECT_LE(state->video_reader.data_end, state->video_buffer.base + kReadBufferSize);
    EXPECT_GT(state->video_reader.data_end, state->video_buffer.base);
    if (open == how::host_handle) {
      tarvokCloseExisting(info);
      close(fd);
    } else {
      tarvokCloseMPEG(info);
    }
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left";
    EXPECT_EQ(Bad_Frees(), 0);
  }
}

// The splitter's readers share one buffer, aligned the same way.
TEST(ReadBuffers, TheSplittersSharedBufferToo) {
  const std::vector<uint8_t> bytes = Read_File(Fixture("vcd.mpg"));
  ASSERT_FALSE(bytes.empty());
  split_support::Source source = split_support::Memory_Source(bytes);
  Reset_Heap();
  tarvokInfo info;
  split_support::Init_Split(&info, &source, 1);  // with the counting allocator
  ASSERT_EQ(mpegSplitOpenFile(&info, &source), 0) << tarvokGetLastErrString();
  const tarvok_state *state = State(&info);
  Expect_Aligned(state->video_buffer, "shared");
  EXPECT_EQ(state->audio_reader.buffer, &state->video_buffer);
  EXPECT_EQ(state->audio_buffer.block, nullptr);
  mpegSplitClose(&info);
  EXPECT_TRUE(Heap().live.empty());
}

}  // namespace
