// Pictures whose rows are not whole 16-pixel groups, in every output format:
// the decoder library converts through libswscale, which stores rows in
// vector-sized pieces and is not watched by the sanitizers. Every block of the
// record is followed by guard bytes that must be intact after each delivery
// and at close, and each delivered picture must carry the decoded image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support.h"
#include "tarvok.h"

namespace {

constexpr size_t kGuard = 128;
constexpr uint8_t kGuardValue = 0x5A;
constexpr size_t kHeader = 16;

std::map<uint8_t *, size_t> &Blocks() {
  static std::map<uint8_t *, size_t> blocks;
  return blocks;
}

void *Guarded_Malloc(size_t size) {
  auto *block = static_cast<uint8_t *>(std::malloc(kHeader + size + kGuard));
  if (block == nullptr) return nullptr;
  std::memset(block + kHeader + size, kGuardValue, kGuard);
  Blocks()[block + kHeader] = size;
  return block + kHeader;
}

void Guarded_Free(void *pointer) {
  auto *user = static_cast<uint8_t *>(pointer);
  Blocks().erase(user);
  std::free(user - kHeader);
}

// The first damaged guard byte over all live blocks, or an empty text.
std::string Damaged_Guards() {
  for (const auto &[user, size] : Blocks()) {
    for (size_t i = 0; i < kGuard; ++i) {
      if (user[size + i] != kGuardValue) {
        return "guard byte " + std::to_string(i) + " after a block of " + std::to_string(size);
      }
    }
  }
  return "";
}

// A short MPEG-2 stream of the given size, made with FFmpeg.
std::string Make_Stream(int width, int height) {
  const std::string path =
      Temp_Path("bounds_" + std::to_string(width) + "x" + std::to_string(height) + ".m2v");
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -bitexact -f lavfi -i "
      "testsrc=size=" +
      std::to_string(width) + "x" + std::to_string(height) +
      ":rate=25 -frames:v 6 -c:v mpeg2video -g 3 -bf 1 '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : "";
}

bool Has_Nonzero(const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

struct Size_Case {
  int width;
  int height;
};

class PictureBounds : public ::testing::TestWithParam<Size_Case> {};

TEST_P(PictureBounds, EveryFormatStaysInsideItsBuffers) {
  const Size_Case size = GetParam();
  const std::string path = Make_Stream(size.width, size.height);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
  static const char *const kFormats[] = {"I420", "YV12", "YUY2", "YUYV", "UYVY", "BGR3",
                                         "R555", "R565", "BGRA", "BGR4", "R32C"};
  for (const char *format : kFormats) {
    SCOPED_TRACE(format);
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.fast_open = 0;
    info.malloc = Guarded_Malloc;
    info.free = Guarded_Free;
    info.output_fourcc = TARVOK_FOURCC(format[0], format[1], format[2], format[3]);
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << tarvokGetLastErrString();
    ASSERT_EQ(info.horizontal_size, size.width);
    for (int32_t frame = 0; frame < info.total_frames; ++frame) {
      ASSERT_EQ(tarvokSeekFrame(&info, frame), 0) << "frame " << frame;
      EXPECT_EQ(Damaged_Guards(), "") << "after frame " << frame;
      const bool rgb = format[0] == 'B' || format[0] == 'R';
      if (rgb) {
        // Plane 0 is the last row of a bottom-up picture: check the rows
        // from the lowest address on.
        const uint8_t *lowest = info.out_picture;
        EXPECT_TRUE(Has_Nonzero(lowest, static_cast<size_t>(info.rgb_stride)))
            << "frame " << frame << " has an empty first row";
      } else {
        EXPECT_TRUE(Has_Nonzero(info.out_planes[0], static_cast<size_t>(info.y_stride)))
            << "frame " << frame << " has an empty first row";
      }
    }
    EXPECT_EQ(Damaged_Guards(), "");
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Blocks().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureBounds,
                         ::testing::Values(Size_Case{100, 60}, Size_Case{34, 18}, Size_Case{33, 17},
                                           Size_Case{720, 48}),
                         [](const ::testing::TestParamInfo<Size_Case> &param) {
                           return std::to_string(param.param.width) + "x" +
                                  std::to_string(param.param.height);
                         });

}  // namespace
