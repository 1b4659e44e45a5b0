// A growable byte array over malloc, reused across pictures and frames so
// that the steady state allocates nothing.
#ifndef QORVATEK_BYTE_BUFFER_H
#define QORVATEK_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace qorvatek {

struct byte_buffer {
  uint8_t *data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// Makes room for `wanted` bytes plus a little slack; false when memory runs
// out, the contents unchanged.
bool Reserve(byte_buffer *b, size_t wanted);
// Appends count bytes; false when memory runs out (nothing appended).
bool Append(byte_buffer *b, const uint8_t *bytes, size_t count);
void Free_Buffer(byte_buffer *b);

}  // namespace qorvatek

#endif
