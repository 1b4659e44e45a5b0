// Helpers of the index file, information query and reopen cache tests:
// records that deliver I420 pictures, frame and sample captures to compare
// two opens with, and little-endian field reads of stored bytes.
#ifndef TARVOK_INDEX_FILE_SUPPORT_H
#define TARVOK_INDEX_FILE_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "open_support.h"
#include "oracle.h"
#include "support.h"
#include "tarvok.h"

namespace index_support {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');

// A counted record over path that delivers I420 pictures and audio samples.
inline void Init_Delivering(tarvokInfo *info, const std::string &path, int fast_open) {
  open_support::Init_Counted(info, path);
  info->flags = TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO;
  info->output_fourcc = kI420;
  info->fast_open = fast_open;
}

// MD5 of each of the given frames, each reached by its own seek ("" when the
// seek failed).
inline std::vector<std::string> Seek_Md5s(tarvokInfo *info, const std::vector<int32_t> &frames) {
  std::vector<std::string> md5s;
  for (int32_t frame : frames) {
    md5s.push_back(tarvokSeekFrame(info, frame) == 0 ? Delivered_Md5(*info) : "");
  }
  return md5s;
}

// Every frame in display order: a seek to frame 0, then steps.
inline std::vector<std::string> Stepped_Md5s(tarvokInfo *info) {
  std::vector<std::string> md5s;
  if (tarvokSeekFrame(info, 0) != 0) return md5s;
  md5s.push_back(Delivered_Md5(*info));
  while (tarvokGetNextFrame(info) == 0) md5s.push_back(Delivered_Md5(*info));
  return md5s;
}

// The samples a seek to `sample` delivers (count sample frames asked for);
// the result code is put into *result.
inline std::vector<uint8_t> Seek_Samples(tarvokInfo *info, uint32_t sample, int32_t count,
                                         int32_t *result) {
  const size_t frame_bytes = info->bytes_per_sample > 0 ? info->bytes_per_sample : 4;
  std::vector<uint8_t> pcm(static_cast<size_t>(count) * frame_bytes);
  *result = tarvokSeekSample(info, pcm.data(), sample, count);
  pcm.resize(*result > 0 ? static_cast<size_t>(*result) * frame_bytes : 0);
  return pcm;
}

inline uint32_t Le32(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

inline uint64_t Le64(const std::vector<uint8_t> &bytes, size_t at) {
  return static_cast<uint64_t>(Le32(bytes, at)) | static_cast<uint64_t>(Le32(bytes, at + 4)) << 32;
}

inline void Put_Le32(std::vector<uint8_t> *bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline void Put_Le64(std::vector<uint8_t> *bytes, size_t at, uint64_t value) {
  Put_Le32(bytes, at, static_cast<uint32_t>(value));
  Put_Le32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace index_support

#endif
