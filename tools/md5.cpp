// MD5 of a byte range as hex digits, through libavutil (the same MD5 that
// FFmpeg's framemd5 output uses).
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/md5.h>
}

#include "cli.h"

std::string Md5_Hex(const uint8_t *data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (const uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}
