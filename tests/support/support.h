// Helpers shared by the tests: where the media are, and small utilities.
#ifndef TARVOK_TEST_SUPPORT_H
#define TARVOK_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

// A file made by tests/fixtures/make_fixtures.sh.
std::string Fixture(const std::string &name);
// The real files from elsewhere: TARVOK_MEDIA_DIR when set, else
// ../shared/media next to the source tree. A clone elsewhere may have none.
std::string Media_Dir();
// A real file from Media_Dir().
std::string Media(const std::string &name);
bool File_Exists(const std::string &path);
// The skip message for a file that is not there. A real file's absence is
// also recorded in the build tree's list of real-file skips (media-skips.log),
// which scripts/test counts and CI requires to be empty.
std::string Missing(const std::string &path);
// For loops over several files: false (and the absence recorded) when a real
// file is missing, so that the loop can go on with the others.
bool Present(const std::string &path);

// Skips the running test (from its body or SetUp) when its file is missing.
#define SKIP_IF_MISSING(path)                              \
  do {                                                     \
    if (!File_Exists(path)) GTEST_SKIP() << Missing(path); \
  } while (0)
std::vector<uint8_t> Read_File(const std::string &path);
void Write_File(const std::string &path, const std::vector<uint8_t> &bytes);
// A fresh path in the test's temporary directory.
std::string Temp_Path(const std::string &name);
// A seed for a seeded random test: TARVOK_SEED when it is set (to replay
// a failure from the seed the test printed), else a fresh one.
uint32_t Test_Seed();
// Hex MD5 of a byte range.
std::string Md5_Hex(const void *data, size_t size);
// Bytes this process has read through read() so far (rchar of
// /proc/self/io); -1 where the system does not say.
long long Process_Bytes_Read();

#endif
