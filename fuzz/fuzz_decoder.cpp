// The decoder library on its own: a video or an audio object fed the input
// in random chunks, with priming, resets, output changes and status queries
// in between. Output planes are allocated to the descriptor's exact size,
// so that a write outside them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "qorvatek.h"

namespace {

struct Format {
  uint32_t fourcc;
  int bytes_per_pixel;
  bool planar;
  bool rgb;
};

constexpr uint32_t Code(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

const Format kFormats[] = {
    {Code('I', '4', '2', '0'), 1, true, false},  {Code('Y', 'V', '1', '2'), 1, true, false},
    {Code('Y', 'U', 'Y', '2'), 2, false, false}, {Code('Y', 'U', 'Y', 'V'), 2, false, false},
    {Code('U', 'Y', 'V', 'Y'), 2, false, false}, {Code('B', 'G', 'R', '3'), 3, false, true},
    {Code('R', '5', '5', '5'), 2, false, true},  {Code('R', '5', '6', '5'), 2, false, true},
    {Code('B', 'G', 'R', 'A'), 4, false, true},  {Code('B', 'G', 'R', '4'), 4, false, true},
    {Code('R', '3', '2', 'C'), 4, false, true},
};

// Planes of exactly the size the descriptor announces, each followed by
// guard bytes: libswscale is not instrumented, so its writes past a plane
// are found by checking the guards after every feed.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardValue = 0xA5;

struct Planes {
  std::vector<uint8_t> luma, u, v;
  size_t luma_size = 0, chroma_size = 0;
  QorvatekVideoOut out{};

  static void Check(const std::vector<uint8_t> &plane, size_t size) {
    for (size_t i = size; i < plane.size(); ++i) {
      if (plane[i] != kGuardValue) {
        std::fprintf(stderr, "write past the end of a %zu-byte plane\n", size);
        std::abort();
      }
    }
  }
  void Check_Guards() const {
    Check(luma, luma_size);
    Check(u, chroma_size);
    Check(v, chroma_size);
  }

  void Make(const Format &format, int width, int height) {
    out = QorvatekVideoOut{};
    out.width = width;
    out.height = height;
    out.fourcc = format.fourcc;
    const int stride = width * format.bytes_per_pixel;
    luma_size = static_cast<size_t>(stride) * height;
    chroma_size = 0;
    luma.assign(luma_size + kGuard, kGuardValue);
    u.clear();
    v.clear();
    if (format.rgb) {
      out.plane[0] = luma.data() + static_cast<size_t>(stride) * (height - 1);
      out.stride[0] = -stride;
    } else {
      out.plane[0] = luma.data();
      out.stride[0] = stride;
    }
    if (format.planar) {
      const int chroma_stride = width / 2 > 0 ? width / 2 : 1;
      chroma_size = static_cast<size_t>(chroma_stride) * ((height + 1) / 2);
      u.assign(chroma_size + kGuard, kGuardValue);
      v.assign(chroma_size + kGuard, kGuardValue);
      out.plane[1] = u.data();
      out.plane[2] = v.data();
      out.stride[1] = out.stride[2] = chroma_stride;
    }
  }
};

// The picture size from the first sequence header among the bytes, or a
// small size chosen by the input when there is none or it is too large.
void Picture_Size(const uint8_t *data, size_t size, fuzz_support::Random *random, int *width,
                  int *height) {
  for (size_t i = 0; i + 7 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
      *width = data[i + 4] << 4 | data[i + 5] >> 4;
      *height = (data[i + 5] & 15) << 8 | data[i + 6];
      break;
    }
  }
  if (*width <= 0 || *height <= 0 || *width > 768 || *height > 576) {
    *width = 1 + static_cast<int>(random->Below(96));
    *height = 1 + static_cast<int>(random->Below(96));
  }
}

uint32_t Chunk(fuzz_support::Random *random) {
  switch (random->Below(4)) {
    case 0:
      return 1 + random->Below(4);
    case 1:
      return 1 + random->Below(64);
    case 2:
      return 1 + random->Below(2048);
    default:
      return 1 + random->Below(65536);
  }
}

void Run_Video(const uint8_t *data, size_t size, uint8_t options, int32_t threads,
               fuzz_support::Random *random) {
  DecoderStream *d = qorvatekCreateVideo();
  if (d == nullptr) return;
  const Format &format = kFormats[(options >> 1) % (sizeof kFormats / sizeof kFormats[0])];
  int width = 0, height = 0;
  Picture_Size(data, size, random, &width, &height);
  d->ops->control(d, 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
  d->ops->control(d, 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
  d->ops->control(d, threads, QORVATEK_CTL_THREADS, nullptr, 0);
  const size_t priming = size < 150 ? size : 150;
  d->ops->feed(d, data, static_cast<uint32_t>(priming));
  d->ops->control(d, 0, QORVATEK_CTL_READY, nullptr, 0);
  d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
  Planes planes;
  planes.Make(format, width, height);
  int32_t mode = (options & 0x40) != 0 ? QORVATEK_MODE_SKIP_B : QORVATEK_MODE_NORMAL;
  d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &planes.out, sizeof planes.out);
  size_t pos = (options & 0x80) != 0 ? priming : 0;
  int stalls = 0;
  while (pos < size) {
    uint32_t n = Chunk(random);
    if (n > size - pos) n = static_cast<uint32_t>(size - pos);
    const uint32_t taken = d->ops->feed(d, data + pos, n);
    if (taken > n) std::abort();  // more taken than given
    pos += taken;
    // A picture that ends exactly at the chunk's start completes with nothing
    // taken; a second empty feed means no progress, so skip a byte.
    stalls = taken == 0 ? stalls + 1 : 0;
    if (stalls >= 3) {
      ++pos;
      stalls = 0;
    }
    planes.Check_Guards();
    const uint32_t status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    if ((status & QORVATEK_STATUS_COMPLETE) != 0) {
      QorvatekPictureInfo *picture = nullptr;
      if (d->ops->control(d, 0, QORVATEK_CTL_PICTURE, &picture, sizeof picture) == 0 &&
          picture != nullptr) {
        volatile int32_t type = picture->picture_type;
        (void)type;
      }
    }
    switch (random->Below(64)) {
      case 0:
        d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
        break;
      case 1:
        mode ^= 1;
        d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &planes.out, sizeof planes.out);
        break;
      case 2:
        d->ops->control(d, 0, 0x10004u + random->Below(8), nullptr, 0);
        break;
      default:
        break;
    }
  }
  d->ops->feed(d, nullptr, 0);
  d->ops->finish(d, static_cast<int32_t>(random->Below(2)));
  planes.Check_Guards();
  d->ops->release(d);
}

void Run_Audio(const uint8_t *data, size_t size, uint8_t options, fuzz_support::Random *random) {
  DecoderStream *d = qorvatekCreateAudio();
  if (d == nullptr) return;
  d->ops->control(d, 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  const size_t priming = size < 4 ? size : 4;
  d->ops->feed(d, data, static_cast<uint32_t>(priming));
  d->ops->control(d, 0, QORVATEK_CTL_READY, nullptr, 0);
  if ((options & 0x40) != 0) d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
  std::vector<uint8_t> room;
  QorvatekAudioOut block{};
  d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
  size_t pos = 0;
  int stalls = 0;
  while (pos < size) {
    uint32_t n = Chunk(random);
    if (n > size - pos) n = static_cast<uint32_t>(size - pos);
    const uint32_t capacity = random->Below(4) == 0 ? random->Below(64) : random->Below(20000);
    room.assign(capacity, 0);
    block.destination = capacity != 0 ? room.data() : nullptr;
    block.size = capacity;
    const uint32_t taken = d->ops->feed(d, data + pos, n);
    if (taken > n || block.size > capacity) std::abort();
    pos += taken;
    stalls = taken == 0 ? stalls + 1 : 0;
    if (stalls >= 3) {
      ++pos;
      stalls = 0;
    }
    d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    if (random->Below(64) == 0) d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
  }
  room.assign(4608, 0);
  block.destination = room.data();
  block.size = static_cast<uint32_t>(room.size());
  d->ops->feed(d, nullptr, 0);
  d->ops->finish(d, static_cast<int32_t>(random->Below(2)));
  d->ops->release(d);
}

}  // namespace

// Byte 0 chooses: bit 0 audio, bits 1-5 the output format, bit 6 the skip-B
// mode (audio: a reset after priming), bit 7 whether the priming bytes are
// fed again as stream data. Video runs on one decoding thread, then on one
// per core.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  fuzz_support::Random random(data, size);
  if ((options & 1) != 0) {
    Run_Audio(data + 1, size - 1, options, &random);
  } else {
    for (const int32_t threads : {1, 0}) Run_Video(data + 1, size - 1, options, threads, &random);
  }
  return 0;
}
