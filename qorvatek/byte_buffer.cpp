#include "byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace qorvatek {

namespace {
// Room kept after the end so that copies into decoder packets can add their
// zero padding without another allocation.
constexpr size_t kSlack = 64;
}  // namespace

bool Reserve(byte_buffer *b, size_t wanted) {
  if (wanted + kSlack <= b->capacity) return true;
  size_t capacity = b->capacity < 4096 ? 4096 : b->capacity;
  while (capacity < wanted + kSlack) capacity *= 2;
  auto *data = static_cast<uint8_t *>(std::realloc(b->data, capacity));
  if (data == nullptr) return false;
  b->data = data;
  b->capacity = capacity;
  return true;
}

bool Append(byte_buffer *b, const uint8_t *bytes, size_t count) {
  if (count == 0) return true;
  if (!Reserve(b, b->size + count)) return false;
  std::memcpy(b->data + b->size, bytes, count);
  b->size += count;
  return true;
}

void Free_Buffer(byte_buffer *b) {
  std::free(b->data);
  *b = byte_buffer{};
}

}  // namespace qorvatek
