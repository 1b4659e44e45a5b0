// Drives the audio calls of an open record over damaged data: every call must
// answer with its documented result (a count within what was asked for, 0, or
// -1 with a message), whatever the data holds.
#ifndef TARVOK_AUDIO_DRIVE_H
#define TARVOK_AUDIO_DRIVE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "open_support.h"
#include "tarvok.h"

namespace audio_drive {

inline bool Count_Ok(int32_t result, int32_t count) { return result >= -1 && result <= count; }

// A sample call's result is within [-1, count], and a -1 comes with a message.
#define EXPECT_SAMPLE_RESULT(call, count)                                               \
  do {                                                                                  \
    open_support::Messages().clear();                                                   \
    const int32_t result_ = (call);                                                     \
    EXPECT_TRUE(audio_drive::Count_Ok(result_, (count))) << #call << " -> " << result_; \
    if (result_ == -1) {                                                                \
      EXPECT_FALSE(open_support::Messages().empty()) << #call << " said nothing";       \
    }                                                                                   \
  } while (0)

// Seeks to the first samples, the first frame boundaries, the middle, the
// ends, past the end and at random, each followed by a delivery; a seek that
// delivers nothing; then delivery to the end in bounded steps.
inline void Drive_Damaged_Audio(tarvokInfo *info, std::mt19937 *random) {
  static int16_t pcm[4096 * 8];
  auto *destination = reinterpret_cast<uint8_t *>(pcm);
  const uint32_t total = info->total_samples;
  std::vector<uint32_t> picks = {
      0, 1, 1152, 1536, total / 2, total > 0 ? total - 1 : 0, total, total + 1000, total + 5000};
  for (int i = 0; i < 8 && total > 0; ++i) picks.push_back((*random)() % total);
  for (const uint32_t sample : picks) {
    SCOPED_TRACE("sample " + std::to_string(sample));
    EXPECT_SAMPLE_RESULT(tarvokSeekSample(info, destination, sample, 2000), 2000);
    EXPECT_SAMPLE_RESULT(tarvokGetNextSample(info, destination, 1500), 1500);
  }
  EXPECT_SAMPLE_RESULT(tarvokSeekSample(info, nullptr, 3, 0), 0);
  const uint32_t limit = total / 4096 + 16;
  for (uint32_t i = 0; i < limit; ++i) {
    open_support::Messages().clear();
    const int32_t got = tarvokGetNextSample(info, destination, 4096);
    EXPECT_TRUE(Count_Ok(got, 4096)) << got;
    if (got == -1) {
      EXPECT_FALSE(open_support::Messages().empty());
    }
    if (got <= 0) break;
  }
}

}  // namespace audio_drive

#endif
