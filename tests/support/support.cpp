#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

extern "C" {
#include <libavutil/md5.h>
}

#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0  // Windows: handles are not inherited by default
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer: libavcodec and libavutil are not instrumented. Their slice
// threads hand work back through C11 atomics that the sanitizer cannot see,
// so the memsets that libavcodec makes on a picture's slice contexts from its
// different threads would look unordered although the thread pool orders
// them. Only such calls of the intercepted memory functions are visible from
// those libraries at all (their own loads and stores are not), so races are
// looked for in calls from instrumented code only. Our own code is checked.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

std::string Fixture(const std::string &name) {
  const char *dir = std::getenv("TARVOK_FIXTURE_DIR");
  return std::string(dir != nullptr ? dir : TARVOK_FIXTURE_DIR) + "/" + name;
}

std::string Media_Dir() {
  const char *dir = std::getenv("TARVOK_MEDIA_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TARVOK_MEDIA_DIR;
}

std::string Media(const std::string &name) { return Media_Dir() + "/" + name; }

bool File_Exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

namespace {

bool Is_Media(const std::string &path) {
  const std::string dir = Media_Dir() + "/";
  return path.compare(0, dir.size(), dir) == 0;
}

void Record_Media_Skip(const std::string &path) {
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  std::string line = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                     : std::string("?");
  line += " " + path + "\n";
  // One write with O_APPEND, so that parallel test processes do not interleave.
  const std::string log = std::string(TARVOK_BUILD_DIR) + "/media-skips.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
}

}  // namespace

std::string Missing(const std::string &path) {
  if (!Is_Media(path)) return "missing " + path;
  Record_Media_Skip(path);
  const std::string dir = Media_Dir();
  return File_Exists(dir)
             ? "real file not found: " + path
             : "real files not found: no folder " + dir + " (TARVOK_MEDIA_DIR names another)";
}

bool Present(const std::string &path) {
  if (File_Exists(path)) return true;
  if (Is_Media(path)) Record_Media_Skip(path);
  return false;
}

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
  // Made here rather than by a shell: under load a fork can fail, and the old
  // fallback to the bare name let parallel test processes write one file.
  const std::string dir = std::string(TARVOK_BUILD_DIR) + "/tmp";
  std::error_code error;
  std::filesystem::create_directory(dir, error);
  if (error) return "/tmp/" + std::to_string(getpid()) + "_" + name;
  return dir + "/" + std::to_string(getpid()) + "_" + name;
}

uint32_t Test_Seed() {
  const char *given = std::getenv("TARVOK_SEED");
  if (given != nullptr && *given != '\0') {
    return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device{}();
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

long long Process_Bytes_Read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}
