// A stream with a damaged anchor (sg_damaged.m2v: broken slices in a P
// picture) delivered with the record's memory filled with a pattern in every
// fresh block: what is delivered must not depend on memory no decode wrote.
// Each frame is delivered linearly and by a seek, after an open by name and
// after an open by handle, on one decoding thread and on the default; with
// two fill patterns the MD5s of every frame must agree across all of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
constexpr uint32_t kYv12 = TARVOK_FOURCC('Y', 'V', '1', '2');

// The byte every fresh block of the record is filled with.
unsigned char fill_byte = 0;

void *TARVOK_CALL Filling_Malloc(size_t size) {
  void *pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer != nullptr) std::memset(pointer, fill_byte, size);
  return pointer;
}

void TARVOK_CALL Plain_Free(void *pointer) { std::free(pointer); }

int32_t threads_asked = 0;

tarvokProc TARVOK_CALL Resolver(const char *name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<tarvokProc>(&Filling_Malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<tarvokProc>(&Plain_Free);
  if (std::strcmp(name, "flags") == 0) {
    // Pictures without the RGB bit: YV12.
    return reinterpret_cast<tarvokProc>(
        +[]() -> uint32_t { return TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO; });
  }
  if (std::strcmp(name, "threads") == 0) {
    return reinterpret_cast<tarvokProc>(+[]() -> int32_t { return threads_asked; });
  }
  return nullptr;
}

struct Deliveries {
  std::vector<std::string> linear;
  std::vector<std::string> seek;
};

// By name, I420, with the default picture cache.
Deliveries By_Name(const std::string &path, int32_t threads) {
  Deliveries d;
  tarvokInfo info;
  tarvokInfoInitExtended(&info, sizeof info);
  info.file_name = path.c_str();
  info.threads = threads;
  info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES;
  info.output_fourcc = kI420;
  info.malloc = Filling_Malloc;
  info.free = Plain_Free;
  if (tarvokOpenMPEG(&info) != 0) {
    ADD_FAILURE() << path << ": " << tarvokGetLastErrString();
    tarvokCloseMPEG(&info);
    return d;
  }
  d.linear = Linear_Md5(&info);
  for (int32_t n = info.total_frames - 1; n >= 0; --n) {
    d.seek.insert(d.seek.begin(), tarvokSeekFrame(&info, n) == 0 ? Delivered_Md5(info) : "");
  }
  tarvokCloseMPEG(&info);
  return d;
}

// By handle (YV12, compared through I420), with its default picture cache.
Deliveries By_Handle(const std::string &path, int32_t threads) {
  Deliveries d;
  threads_asked = threads;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return d;
  }
  tarvokInfo *info = tarvokOpenExisting(Resolver, fd);
  if (info == nullptr) {
    ADD_FAILURE() << path << ": " << tarvokGetLastErrString();
    close(fd);
    return d;
  }
  EXPECT_EQ(info->output_fourcc, kYv12);
  for (int32_t result = tarvokSeekFrameExisting(info, 0, 0); result == 0;
       result = tarvokGetNextFrameExisting(info, 0)) {
    d.linear.push_back(Delivered_Md5(*info));
  }
  for (int32_t n = info->total_frames - 1; n >= 0; --n) {
    d.seek.insert(d.seek.begin(),
                  tarvokSeekFrameExisting(info, n, 0) == 0 ? Delivered_Md5(*info) : "");
  }
  tarvokCloseExisting(info);
  close(fd);
  return d;
}

TEST(DamagedPictureFill, DeliveryDoesNotDependOnUnwrittenMemory) {
  const std::string path = Fixture("sg_damaged.m2v");
  SKIP_IF_MISSING(path);
  std::vector<std::string> first;
  for (const unsigned char pattern : {0x00, 0xA5}) {
    fill_byte = pattern;
    for (const int32_t threads : {1, 0}) {
      for (const bool handle : {false, true}) {
        const Deliveries d = handle ? By_Handle(path, threads) : By_Name(path, threads);
        const std::string run = std::string(handle ? "handle" : "name") + ", fill " +
                                std::to_string(pattern) + ", threads " + std::to_string(threads);
        ASSERT_FALSE(d.linear.empty()) << run;
        ASSERT_EQ(d.seek.size(), d.linear.size()) << run;
        if (first.empty()) first = d.linear;
        ASSERT_EQ(d.linear.size(), first.size()) << run;
        for (size_t n = 0; n < first.size(); ++n) {
          EXPECT_EQ(d.linear[n], first[n]) << run << ": frame " << n << " delivered linearly";
          EXPECT_EQ(d.seek[n], first[n]) << run << ": frame " << n << " reached by a seek";
        }
      }
    }
  }
}

}  // namespace
