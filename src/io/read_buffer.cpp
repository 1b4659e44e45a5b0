// The read buffers' memory: each block starts on a page boundary. The kernel
// copies file data into a page-aligned destination several times faster than
// into one a few bytes past a boundary (where the allocator places a fresh
// large block), and a scan spends much of its time in that copy.
#include <cstdint>

#include "io/io.h"

namespace {

constexpr uintptr_t kPage = 4096;

}  // namespace

int Allocate_Read_Buffer(tarvokInfo *info, read_buffer *buffer) {
  void *block = info->malloc(kReadBufferSize + kPage);
  buffer->block = block;
  buffer->fill_cap = 0;
  if (block == nullptr) {
    buffer->base = nullptr;
    return 1;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  buffer->base = static_cast<uint8_t *>(block) + ((kPage - address % kPage) % kPage);
  return 0;
}

void Free_Read_Buffer(tarvokInfo *info, read_buffer *buffer) {
  if (buffer->block != nullptr) info->free(buffer->block);
  buffer->block = nullptr;
  buffer->base = nullptr;
}
