// Where pictures are decoded: a record without the extension fields (and a
// record of tarvokOpenExisting whose resolver names no threads) decodes on
// the caller's thread, so the process has no more threads while its file is
// open and decoding than before; an extended record that asks for threads
// gets them. The decoder's threads live as long as the decoder, from the
// open to the close, so counting between calls sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "tarvok.h"
#include "thread_count.h"

namespace {

// A plain record in a block whose bytes after it are 0xA5: a library that
// read threads there would find a negative count, one thread per core.
struct Guarded_Record {
  alignas(tarvokInfo) unsigned char bytes[sizeof(tarvokInfo) + 64];
  Guarded_Record() { std::memset(bytes, 0xA5, sizeof bytes); }
  tarvokInfo *info() { return reinterpret_cast<tarvokInfo *>(bytes); }
};

// Decodes frames and samples all over the open file and answers the most
// threads the process had between the calls.
int Most_Threads_While_Decoding(tarvokInfo *info, bool existing) {
  int most = Process_Thread_Count();
  std::vector<uint8_t> pcm(4096 * 16);
  const int32_t frames = info->total_frames;
  for (const int32_t frame : {frames / 2, frames - 1, 0, frames / 3}) {
    EXPECT_EQ(0, existing ? tarvokSeekFrameExisting(info, frame, 0) : tarvokSeekFrame(info, frame));
    most = std::max(most, Process_Thread_Count());
    for (int i = 0; i < 5; ++i) {
      existing ? tarvokGetNextFrameExisting(info, 0) : tarvokGetNextFrame(info);
    }
    most = std::max(most, Process_Thread_Count());
  }
  if (info->has_audio != 0 && info->total_samples > 0) {
    tarvokSeekSample(info, pcm.data(), info->total_samples / 2, 2048);
    tarvokGetNextSample(info, pcm.data(), 2048);
    most = std::max(most, Process_Thread_Count());
  }
  return most;
}

class Decoding_Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Process_Thread_Count() < 0) GTEST_SKIP() << "no /proc/self/task to count threads in";
    path = Fixture("dvd_mp2.mpg");
    SKIP_IF_MISSING(path);
  }
  std::string path;
};

TEST_F(Decoding_Threads, APlainRecordDecodesOnTheCallersThread) {
  for (const int fast : {1, 0}) {
    SCOPED_TRACE(fast != 0 ? "fast open" : "full open");
    Guarded_Record record;
    tarvokInfo *info = record.info();
    tarvokInfoInit(info);
    info->file_name = path.c_str();
    info->fast_open = fast;
    info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
    const int before = Process_Thread_Count();
    ASSERT_EQ(0, tarvokOpenMPEG(info)) << tarvokGetLastErrString();
    EXPECT_EQ(before, Most_Threads_While_Decoding(info, false));
    tarvokCloseMPEG(info);
  }
}

TEST_F(Decoding_Threads, AnExtendedRecordGetsTheThreadsItAsksFor) {
  tarvokInfo info;
  tarvokInfoInitExtended(&info, sizeof info);
  info.file_name = path.c_str();
  info.output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  info.threads = 4;
  const int before = Process_Thread_Count();
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  EXPECT_GT(Most_Threads_While_Decoding(&info, false), before);
  tarvokCloseMPEG(&info);

  // threads 1 asks for the caller's thread as well.
  info.threads = 1;
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  EXPECT_EQ(before, Most_Threads_While_Decoding(&info, false));
  tarvokCloseMPEG(&info);
}

int32_t Four_Threads() { return 4; }
tarvokProc Without_Threads(const char * /*name*/) { return nullptr; }
tarvokProc With_Four_Threads(const char *name) {
  if (std::strcmp(name, "threads") == 0) return reinterpret_cast<tarvokProc>(&Four_Threads);
  return nullptr;
}

TEST_F(Decoding_Threads, OpenExistingDecodesOnTheCallersThreadUnlessTheResolverSaysOtherwise) {
  struct Resolver_Case {
    const char *what;
    tarvokResolver resolver;
    bool more_threads;
  };
  const Resolver_Case cases[] = {{"a resolver without threads", Without_Threads, false},
                                 {"a resolver answering 4 threads", With_Four_Threads, true}};
  for (const Resolver_Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int before = Process_Thread_Count();
    tarvokInfo *info = tarvokOpenExisting(c.resolver, fd);
    ASSERT_NE(nullptr, info) << tarvokGetLastErrString();
    EXPECT_NE(0u, info->flags & TARVOK_FLAG_EXTENDED) << "the library's own record is extended";
    const int most = Most_Threads_While_Decoding(info, true);
    if (c.more_threads) {
      EXPECT_GT(most, before);
    } else {
      EXPECT_EQ(before, most);
    }
    tarvokCloseExisting(info);
    close(fd);
  }
}

}  // namespace
