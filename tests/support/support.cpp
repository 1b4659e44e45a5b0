#include "support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/md5.h>
}

std::string Fixture(const std::string &name) {
  const char *dir = std::getenv("TARVOK_FIXTURE_DIR");
  return std::string(dir != nullptr ? dir : TARVOK_FIXTURE_DIR) + "/" + name;
}

std::string Media(const std::string &name) { return std::string(TARVOK_MEDIA_DIR) + "/" + name; }

bool File_Exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

std::vector<uint8_t> Read_File(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write_File(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Temp_Path(const std::string &name) {
  // mkdir(2) rather than a shell: under load a fork can fail, and the old
  // fallback to the bare name let parallel test processes write one file.
  const std::string dir = std::string(TARVOK_BUILD_DIR) + "/tmp";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return "/tmp/" + std::to_string(getpid()) + "_" + name;
  return dir + "/" + std::to_string(getpid()) + "_" + name;
}

std::string Md5_Hex(const void *data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, static_cast<const uint8_t *>(data), size);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return text;
}
