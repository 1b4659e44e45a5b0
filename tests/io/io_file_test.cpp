// File access layer: open, size, close and stat over POSIX, reads that loop
// until the count, and positions and sizes beyond 4 GiB (sparse file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "io/io.h"
#include "support.h"

namespace {

// Checks the file layer directly through a bare reader, with no stream opened on top. Each
// File_Reader ties a record, a buffer and a reader together, and its record sends error messages
// through Capture into last_message. That string is shared by the tests, so a test clears it
// before the call it checks; otherwise an older message could satisfy the comparison. The mode
// given to the reader decides whether the file comes from a name, a host handle or a caller's
// length.
std::string last_message;

// Each call overwrites the message before it, and text beyond 511 characters is cut.
int Capture(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // The analyzer loses track of the va_start above (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  last_message = text;
  return 0;
}

// Owns buffer.base, so it must not be copied: both copies would free the same block.
struct File_Reader {
  tarvokInfo info{};
  read_buffer buffer{};
  bit_reader reader{};
  explicit File_Reader(int32_t mode = 0) {
    tarvokInfoInit(&info);
    info.err_printf = Capture;
    buffer.base = static_cast<uint8_t *>(std::malloc(kReadBufferSize));
    Init_Reader(&reader, &buffer, mode);
  }
  ~File_Reader() {
    // Also runs after a test has closed the reader itself, so a second File_Close has to be
    // harmless.
    File_Close(&reader);
    std::free(buffer.base);
  }
};

TEST(FileAccess, OpenFailureAndSizeFailureMessages) {
  File_Reader r;
  last_message.clear();
  const std::string missing = Temp_Path("no_such_file.mpg");
  EXPECT_EQ(1, File_Open(&r.info, &r.reader, missing.c_str()));
  EXPECT_EQ("Unable to open file " + missing, last_message);
  EXPECT_EQ(kNoHandle, r.reader.file_handle);

  File_Reader handle_mode(1);  // a host handle that is not valid
  last_message.clear();
  EXPECT_EQ(1, File_Size(&handle_mode.info, &handle_mode.reader));
  EXPECT_EQ("Unable to get the size of the input file", last_message);
}

TEST(FileAccess, TwoReadersOnOneFileAndStat) {
  const std::string path = Temp_Path("two_readers.bin");
  std::vector<uint8_t> bytes(100000);
  // The pattern repeats after 256 bytes and gives the two seek targets different values: 777 * 13
  // ends in 0x75, 99990 * 13 in 0x9E. Readers that shared a position would show up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  Write_File(path, bytes);
  File_Reader a, b;
  ASSERT_EQ(0, File_Open(&a.info, &a.reader, path.c_str()));
  ASSERT_EQ(0, File_Open(&b.info, &b.reader, path.c_str()));
  EXPECT_NE(a.reader.file_handle, b.reader.file_handle);
  EXPECT_EQ(bytes.size(), a.reader.end_pos);
  Seek_Reader(&a.reader, 777, 0);
  Seek_Reader(&b.reader, 99990, 0);
  // After a seek the byte at the target is the top byte of the window.
  EXPECT_EQ(static_cast<uint32_t>(bytes[777]), a.reader.window >> 24);
  EXPECT_EQ(static_cast<uint32_t>(bytes[99990]), b.reader.window >> 24);

  struct stat status {};
  ASSERT_EQ(0, stat(path.c_str(), &status));
  uint64_t time = 0, size = 0, time2 = 0, size2 = 0;
  ASSERT_EQ(0, File_Stat_Name(path.c_str(), &time, &size));
  ASSERT_EQ(0, File_Stat_Handle(a.reader.file_handle, &time2, &size2));
  EXPECT_EQ(bytes.size(), size);
  EXPECT_EQ(size, size2);
  EXPECT_EQ(time, time2);
  // File times are nanoseconds since the epoch, so seconds and remainder are joined in 64 bits.
  EXPECT_EQ(static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                static_cast<uint64_t>(status.st_mtim.tv_nsec),
            time);
  EXPECT_EQ(1, File_Stat_Name((path + ".missing").c_str(), &time, &size));

  File_Close(&a.reader);
  EXPECT_EQ(kNoHandle, a.reader.file_handle);
}

TEST(FileAccess, HostHandleStaysOpen) {
  const std::string path = Temp_Path("host_handle.bin");
  Write_File(path, std::vector<uint8_t>(5000, 0x42));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  File_Reader r(1);
  // In mode 1 the handle must be set before File_Open, which then only measures the file.
  r.reader.file_handle = fd;
  ASSERT_EQ(0, File_Open(&r.info, &r.reader, "ignored"));
  EXPECT_EQ(5000u, r.reader.end_pos);
  File_Close(&r.reader);
  EXPECT_EQ(fd, r.reader.file_handle);
  uint8_t byte = 0;
  // Succeeds only while the descriptor is still open.
  EXPECT_EQ(1, pread(fd, &byte, 1, 10));
  EXPECT_EQ(0x42, byte);
  close(fd);
  // The number may be reused once closed, so the destructor must not find it in the reader.
  r.reader.file_handle = kNoHandle;
}

TEST(FileAccess, StreamModeTakesTheCallerLength) {
  File_Reader r(2);
  // Needs more than 32 bits: a cut value would read 0x23456789.
  r.info.stream_size = 0x123456789ull;
  EXPECT_EQ(0, File_Open(&r.info, &r.reader, nullptr));  // nothing to open
  EXPECT_EQ(0u, r.reader.end_pos);
  EXPECT_EQ(0, File_Size(&r.info, &r.reader));
  EXPECT_EQ(0x123456789ull, r.reader.end_pos);
  EXPECT_EQ(kNoHandle, r.reader.file_handle);
}

TEST(FileAccess, ReadLoopsUntilTheCount) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      // Only the first byte carries i, the rest are zero, so out[400] is the start of the fifth
      // chunk.
      const uint8_t chunk[100] = {static_cast<uint8_t>(i)};
      EXPECT_EQ(100, write(fds[1], chunk, sizeof chunk));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without this the reader, asked for 1000 bytes, would wait forever after 500.
    close(fds[1]);
  });
  bit_reader reader{};
  reader.file_handle = fds[0];
  std::vector<uint8_t> out(1000);
  EXPECT_EQ(500u, File_Read(&reader, out.data(), 1000));  // all five chunks, then the end
  EXPECT_EQ(4, out[400]);
  writer.join();
  close(fds[0]);
  reader.file_handle = -1;
  EXPECT_EQ(0u, File_Read(&reader, out.data(), 10));  // a failing read gives 0
}

TEST(FileAccess, SparseFileBeyondFourGiB) {
  const std::string path = Temp_Path("sparse_5g.bin");
  const uint64_t size = (5ull << 30) + 17;
  // High word 1, low word 0x20000003.
  const uint64_t at = (4ull << 30) + (1ull << 29) + 3;  // 4.5 GiB + 3
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      GTEST_SKIP() << "no sparse files here";
    }
    // The hole around these bytes reads as zeros, so the start code occurs once.
    const uint8_t code[] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0};
    ASSERT_EQ(static_cast<ssize_t>(sizeof code), pwrite(fd, code, sizeof code, at));
    close(fd);
  }
  File_Reader r;
  ASSERT_EQ(0, File_Open(&r.info, &r.reader, path.c_str()));
  EXPECT_EQ(size, r.reader.end_pos);
  uint64_t time = 0, stat_size = 0;
  ASSERT_EQ(0, File_Stat_Name(path.c_str(), &time, &stat_size));
  EXPECT_EQ(size, stat_size);

  Seek_Reader(&r.reader, at - 1000, 0);
  ASSERT_EQ(0x000001B3u, Find_Pattern(&r.reader, 0xFFFFFFFF, 0x000001B3));
  EXPECT_EQ(at, r.reader.pos_hist[0]);
  EXPECT_EQ(at + 3, r.reader.pos_hist[3]);
  EXPECT_EQ(at + 4, r.reader.file_pos);
  // The buffer still begins at the seek target: the match came from the first fill.
  EXPECT_EQ(static_cast<int64_t>(at - 1000), r.buffer.start_pos);
  // The end of the file, past the 4 GiB mark: the search stops there.
  Seek_Reader(&r.reader, size - 100, 0);
  EXPECT_EQ(0u, Find_Pattern(&r.reader, 0xFFFFFFFF, 0x000001B3));
  EXPECT_EQ(1, r.reader.at_end);
  // The seek wrapper takes the high word.
  ASSERT_EQ(0, File_Seek(&r.reader, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32)));
  uint8_t bytes[4] = {};
  ASSERT_EQ(4u, File_Read(&r.reader, bytes, 4));
  // With the high word lost, the read would land in the hole at 0x20000003 and give 0.
  EXPECT_EQ(0xB3, bytes[3]);
  std::remove(path.c_str());
}

}  // namespace
