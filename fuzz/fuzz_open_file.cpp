// A file-by-name open of the input (fast, then full; each on one decoding
// thread and on the default) with pictures and audio wanted, then frame seeks
// forwards and backwards, next frames, sample seeks, deliveries and close;
// once more with AC-3 decoded on request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tarvok.h"

namespace {

// fail_at > 0: the record's fail_at-th allocation fails.
void Drive(const std::string &path, int fast_open, int32_t threads, uint32_t fourcc,
           fuzz_support::Random *random, int fail_at = 0, uint32_t more_flags = 0) {
  tarvokInfo info;
  fuzz_support::Init_Silent(&info);
  info.threads = threads;
  if (fail_at > 0) {
    fuzz_support::Failing() = {0, fail_at};
    info.malloc = fuzz_support::Failing_Malloc;
  }
  info.file_name = path.c_str();
  info.fast_open = fast_open;
  info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO | more_flags;
  info.output_fourcc = fourcc;
  if (tarvokOpenMPEG(&info) != 0) {
    if (info.is_open != 0 || info.state != nullptr) std::abort();  // a failed open stays closed
    tarvokCloseMPEG(&info);
    return;
  }
  if (info.has_video != 0) {
    const int32_t total = info.total_frames;
    const int32_t frames[] = {
        0,     total / 2, total - 1,
        total, -1,        total > 0 ? static_cast<int32_t>(random->Below(total)) : 0};
    for (const int32_t frame : frames) {
      if (tarvokSeekFrame(&info, frame) == 0) {
        for (int step = 0; step < 3; ++step) {
          if (tarvokGetNextFrame(&info) != 0) break;
        }
      }
    }
    // Backwards frame by frame from a random frame (B pictures decoded again
    // against the references held), then onwards.
    if (total > 0) {
      const auto from = static_cast<int32_t>(random->Below(total));
      for (int32_t frame = from; frame >= 0 && frame > from - 4; --frame) {
        tarvokSeekFrame(&info, frame);
      }
      tarvokGetNextFrame(&info);
    }
  }
  if (info.has_audio != 0) {
    static int16_t pcm[4 * 1536 * 6];
    // Room in samples of all channels (AC-3 5.1: 12 bytes each).
    const int32_t frame_bytes = info.bytes_per_sample > 0 ? info.bytes_per_sample : 4;
    const int32_t room = static_cast<int32_t>(sizeof pcm / static_cast<size_t>(frame_bytes));
    const uint32_t total = info.total_samples;
    const uint32_t samples[] = {0,     total / 2,    total > 0 ? total - 1 : 0,
                                total, total + 1000, total > 0 ? random->Below(total) : 0};
    for (const uint32_t sample : samples) {
      const int32_t count = 1 + static_cast<int32_t>(random->Below(room));
      int32_t n = tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(pcm), sample, count);
      for (int step = 0; step < 2 && n > 0; ++step) {
        n = tarvokGetNextSample(&info, reinterpret_cast<uint8_t *>(pcm), count);
      }
    }
    tarvokSeekSample(&info, nullptr, total / 3, 0);
  }
  tarvokCloseMPEG(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string path = fuzz_support::Write_Input("open", data, size);
  if (path.empty()) return 0;
  fuzz_support::Random random(data, size);
  static const uint32_t kFormats[] = {
      TARVOK_FOURCC('I', '4', '2', '0'), TARVOK_FOURCC('Y', 'U', 'Y', '2'),
      TARVOK_FOURCC('B', 'G', 'R', '3'), TARVOK_FOURCC('B', 'G', 'R', 'A'),
      TARVOK_FOURCC('R', '5', '6', '5'), TARVOK_FOURCC('U', 'Y', 'V', 'Y')};
  const uint32_t fourcc = kFormats[random.Below(sizeof kFormats / sizeof kFormats[0])];
  for (const int fast_open : {1, 0}) {
    for (const int32_t threads : {0, 1}) Drive(path, fast_open, threads, fourcc, &random);
  }
  // AC-3 decoded on request, fast or full.
  Drive(path, static_cast<int>(random.Below(2)), 0, fourcc, &random, 0, TARVOK_FLAG_AC3);
  // Transport streams on request, fast or full, with AC-3 taken.
  Drive(path, static_cast<int>(random.Below(2)), static_cast<int32_t>(random.Below(2)), fourcc,
        &random, 0, TARVOK_FLAG_TS | TARVOK_FLAG_AC3);
  // Once more with one of the open's allocations failing.
  Drive(path, static_cast<int>(random.Below(2)), static_cast<int32_t>(random.Below(2)), fourcc,
        &random, 1 + static_cast<int>(random.Below(12)),
        (random.Below(2) != 0 ? TARVOK_FLAG_AC3 : 0) | (random.Below(2) != 0 ? TARVOK_FLAG_TS : 0));
  std::remove(path.c_str());
  return 0;
}
