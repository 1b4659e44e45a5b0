// Helpers shared by the tests: where the media are, and small utilities.
#ifndef TARVOK_TEST_SUPPORT_H
#define TARVOK_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

// A file made by tests/fixtures/make_fixtures.sh.
std::string Fixture(const std::string &name);
// A real file from elsewhere (../shared/media).
std::string Media(const std::string &name);
bool File_Exists(const std::string &path);
std::vector<uint8_t> Read_File(const std::string &path);
void Write_File(const std::string &path, const std::vector<uint8_t> &bytes);
// A fresh path in the test's temporary directory.
std::string Temp_Path(const std::string &name);
// Hex MD5 of a byte range.
std::string Md5_Hex(const void *data, size_t size);

#endif
