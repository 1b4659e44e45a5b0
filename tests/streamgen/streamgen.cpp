#include "streamgen.h"

namespace streamgen {

Bytes Pts_Bytes(uint64_t pts, int prefix) {
  Bytes b(5);
  b[0] = static_cast<uint8_t>((prefix << 4) | (((pts >> 30) & 7) << 1) | 1);
  b[1] = static_cast<uint8_t>(pts >> 22);
  b[2] = static_cast<uint8_t>((((pts >> 15) & 0x7F) << 1) | 1);
  b[3] = static_cast<uint8_t>(pts >> 7);
  b[4] = static_cast<uint8_t>(((pts & 0x7F) << 1) | 1);
  return b;
}

}  // namespace streamgen
