// The record's defaults, the default callbacks and the last-error text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "tarvok.h"

namespace {

// Filling the record with 0xA5 first shows that the init writes each byte of the plain part
// itself: a field it skipped would still hold 0xA5A5... and fail the comparison.
TEST(Record, InitOnGarbageLeavesOnlyTheDefaults) {
  tarvokInfo info;
  std::memset(static_cast<void *>(&info), 0xA5, sizeof info);
  tarvokInfoInit(&info);

  tarvokInfo expected;
  // Zeroed as raw bytes, padding included, because memcmp below compares the padding between
  // fields as well.
  std::memset(static_cast<void *>(&expected), 0, sizeof expected);
  expected.flags = 7;
  expected.flags2 = 7;
  expected.fast_open = 1;
  expected.quiet = 1;
  expected.audio_stream = 1;
  expected.video_stream = 1;
  // Callbacks are compared on their own; the rest must be byte-equal.
  expected.err_printf = info.err_printf;
  expected.prg_printf = info.prg_printf;
  expected.wrn_printf = info.wrn_printf;
  expected.inf_printf = info.inf_printf;
  expected.malloc = info.malloc;
  expected.free = info.free;
  expected.resolver = info.resolver;
  EXPECT_EQ(0, std::memcmp(&info, &expected, kPlainRecordSize));
  // The record ends at state: what follows is the host's, and untouched.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
  // An assertion rather than an expectation, so a overrun stops at its first changed byte, whose
  // offset is printed.
  for (size_t i = kPlainRecordSize; i < sizeof info; ++i) ASSERT_EQ(0xA5, bytes[i]) << i;
  for (void *slot :
       {(void *)info.err_printf, (void *)info.prg_printf, (void *)info.wrn_printf,
        (void *)info.inf_printf, (void *)info.malloc, (void *)info.free, (void *)info.resolver}) {
    EXPECT_NE(nullptr, slot);
  }
}

TEST(Record, ExtendedInitOnGarbageLeavesOnlyTheDefaultsAndTheDeclaration) {
  tarvokInfo info;
  std::memset(static_cast<void *>(&info), 0xA5, sizeof info);
  tarvokInfoInitExtended(&info, sizeof info);
  tarvokInfo plain;
  // The plain init leaves the bytes past kPlainRecordSize alone, so they have to be zero
  // beforehand for the comparison over the whole struct.
  std::memset(static_cast<void *>(&plain), 0, sizeof plain);
  tarvokInfoInit(&plain);
  // Or-ed in, since the default flag bits (7) must survive next to the extended one.
  plain.flags |= TARVOK_FLAG_EXTENDED;
  plain.record_size = sizeof plain;
  plain.picture_cache_bytes = TARVOK_PICTURE_CACHE_DEFAULT;
  EXPECT_EQ(0, std::memcmp(&info, &plain, sizeof info))
      << "every extension field zero but the picture cache's default budget";
}

TEST(Record, NullRecordIsReportedInTheLastErrorText) {
  Clear_Last_Error();
  tarvokInfoInit(nullptr);
  EXPECT_STREQ("Invalid tarvokInfo parameter", tarvokGetLastErrString());
  // Cleared again so that the second check can't pass on the text left by the first call.
  Clear_Last_Error();
  tarvokInfoInitExtended(nullptr, sizeof(tarvokInfo));
  EXPECT_STREQ("Invalid tarvokInfo parameter", tarvokGetLastErrString());
}

TEST(Record, DefaultSinksWriteTheLastErrorText) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.err_printf("Unable to open file %s", "a.mpg");
  EXPECT_STREQ("Unable to open file a.mpg", tarvokGetLastErrString());
  // Warnings land there too and replace the error.
  info.wrn_printf("reserved extension start code ID, 0x%08X", 6);
  EXPECT_STREQ("reserved extension start code ID, 0x00000006", tarvokGetLastErrString());
  // Progress and information sinks write nothing.
  info.inf_printf("Searching for video frames");
  info.prg_printf("progress");
  EXPECT_STREQ("reserved extension start code ID, 0x00000006", tarvokGetLastErrString());
  // Compares the pointers, not the text: two calls must return the same address.
  EXPECT_EQ(tarvokGetLastErrString(), tarvokGetLastErrString()) << "always the same buffer";
}

TEST(Record, LongMessagesAreCutTo259Characters) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  std::string name(400, 'x');
  // The prefix has 20 characters, so the full text would be 420; the cut at 259 keeps the prefix
  // and 239 of the x's.
  info.err_printf("Unable to open file %s", name.c_str());
  std::string text = tarvokGetLastErrString();
  ASSERT_EQ(259u, text.size());
  EXPECT_EQ(("Unable to open file " + name).substr(0, 259), text);
}

// Captures what the default resolver writes to standard output.
std::string Resolve_Capturing(const char *name, tarvokProc *result) {
  // Text still buffered from before must reach the real output, or it would end up in the captured
  // file.
  std::fflush(stdout);
  // Keeps the real standard output reachable while descriptor 1 points at the temporary file.
  int saved = dup(1);
  char path[] = "/tmp/tarvok_resolver_XXXXXX";
  int fd = mkstemp(path);
  dup2(fd, 1);
  *result = Default_Resolver(name);
  // Pushes the resolver's text into the file while descriptor 1 still leads there; after the
  // restore it would go to the real output.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Descriptor 1 shared its file offset with fd, which therefore stands at the end of the written
  // text.
  lseek(fd, 0, SEEK_SET);
  char text[256] = {0};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  unlink(path);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// The unknown names probe a different case, a trailing space, a missing last letter and the empty
// string, so folding, trimming or prefix matching would show up.
TEST(Record, DefaultResolverMatchesExactNamesOnly) {
  struct Case {
    const char *name;
    bool known;
  };
  const Case cases[] = {{"malloc", true},     {"free", true},       {"err_printf", true},
                        {"prg_printf", true}, {"wrn_printf", true}, {"inf_printf", true},
                        {"MALLOC", false},    {"malloc ", false},   {"mallo", false},
                        {"", false}};
  tarvokInfo info;
  tarvokInfoInit(&info);
  for (const Case &c : cases) {
    tarvokProc proc = nullptr;
    std::string out = Resolve_Capturing(c.name, &proc);
    std::string expected = std::string(c.name) + "\n";
    // The name is echoed for known and unknown alike; "mallo" gives "mallo\nNotInitialized:
    // mallo\n", while "malloc" gives just its own line.
    if (!c.known) expected += "NotInitialized: " + std::string(c.name) + "\n";
    EXPECT_EQ(expected, out) << c.name;
    EXPECT_EQ(c.known, proc != nullptr) << c.name;
  }
  tarvokProc proc = nullptr;
  Resolve_Capturing("malloc", &proc);
  // The resolver must hand out the very function that the init puts into the record.
  EXPECT_EQ(reinterpret_cast<tarvokProc>(info.malloc), proc);
}

TEST(Record, ConcurrentMessagesNeverTear) {
  // Each writer repeats one letter; a torn text would mix letters.
  std::vector<std::thread> writers;
  for (char letter = 'a'; letter < 'a' + 8; ++letter) {
    // The letter is captured by value because the loop goes on changing its variable while the
    // thread runs.
    writers.emplace_back([letter] {
      std::string text(200, letter);
      for (int i = 0; i < 2000; ++i) Set_Last_Error("%s", text.c_str());
    });
  }
  // Joining first means the text is read when no writer is left, so it is whichever message was
  // stored last.
  for (std::thread &t : writers) t.join();
  std::string last = tarvokGetLastErrString();
  // 200 characters stay below the 259 cut, so the length must be exact; stopping here also keeps
  // last[0] from being read out of an empty text.
  ASSERT_EQ(200u, last.size());
  EXPECT_EQ(std::string(200, last[0]), last);
}

}  // namespace
