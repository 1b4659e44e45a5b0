// One read of a transport stream for two passes: the packets of one PID that
// the video scan passes over are kept, and the audio index's pass takes them
// from there instead of reading the whole file a second time.
#include <cstring>

#include "io/io.h"
#include "io/reader_core.h"

namespace {

constexpr uint32_t kPacketBody = 188;
constexpr uint32_t kFirstCapacity = 4096;

// Room for one more packet: a block twice as large, the kept packets and
// positions moved over. False (the tap gives up) beyond the limit or when
// the memory is not there.
bool Grow(ts_tap *tap) {
  const uint64_t capacity = tap->capacity == 0 ? kFirstCapacity : 2ull * tap->capacity;
  const uint64_t bytes = capacity * (tap->stride + sizeof(uint64_t));
  if (bytes > kTsTapLimit) return false;
  auto *block = static_cast<uint8_t *>(tap->alloc(static_cast<size_t>(bytes)));
  if (block == nullptr) return false;
  uint8_t *packets = block;
  auto *positions = reinterpret_cast<uint64_t *>(block + capacity * tap->stride);
  if (tap->count != 0) {
    std::memcpy(packets, tap->packets, static_cast<size_t>(tap->count) * tap->stride);
    std::memcpy(positions, tap->positions, static_cast<size_t>(tap->count) * sizeof(uint64_t));
  }
  if (tap->block != nullptr) tap->release(tap->block);
  tap->block = block;
  tap->packets = packets;
  tap->positions = positions;
  tap->capacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

void Ts_Tap_Init(ts_tap *tap, uint32_t pid, uint32_t stride, void *(*alloc)(size_t),
                 void (*release)(void *)) {
  std::memset(static_cast<void *>(tap), 0, sizeof *tap);
  tap->pid = pid;
  tap->stride = stride;
  tap->alloc = alloc;
  tap->release = release;
  tap->usable = pid != kTsNoPid && stride >= kPacketBody ? 1 : 0;
}

void Ts_Tap_Restart(ts_tap *tap) {
  tap->count = 0;
  tap->started = 0;
  tap->usable = tap->pid != kTsNoPid && tap->stride >= kPacketBody ? 1 : 0;
}

void Ts_Tap_Free(ts_tap *tap) {
  if (tap->block != nullptr) tap->release(tap->block);
  tap->block = nullptr;
  tap->packets = nullptr;
  tap->positions = nullptr;
  tap->count = 0;
  tap->capacity = 0;
  tap->usable = 0;
}

void io_detail::Ts_Tap_Keep(ts_tap *tap, uint64_t at, const uint8_t *packet) {
  if (tap->count == tap->capacity && !Grow(tap)) {
    tap->usable = 0;
    return;
  }
  uint8_t *slot = tap->packets + static_cast<size_t>(tap->count) * tap->stride;
  std::memcpy(slot, packet, kPacketBody);
  // A timed packet's prefix is never read; it is kept as zeros.
  if (tap->stride > kPacketBody) std::memset(slot + kPacketBody, 0, tap->stride - kPacketBody);
  tap->positions[tap->count] = at;
  tap->count += 1;
}

bool Begin_Ts_Replay(bit_reader *reader, ts_tap *tap, uint64_t from) {
  if (tap == nullptr || tap->usable == 0 || tap->started == 0 || reader->demux_mode != 3 ||
      reader->tap != nullptr || tap->stride != reader->ts.packet_size ||
      tap->pid != Ts_Selected_Pid(reader)) {
    return false;
  }
  // The first packet the reader would take from `from`, on its own grid.
  const uint64_t first = io_detail::Ts_Grid_Sync(reader, from);
  if (first < tap->first || (first - tap->first) % tap->stride != 0) return false;
  // Every packet the pass takes before the end of its data was noted.
  if (tap->next + kPacketBody <= reader->end_pos) return false;
  reader->replay = tap;
  reader->buffer->owner = reader;
  tap->replay_at = 0;
  return true;
}

void End_Ts_Replay(bit_reader *reader) {
  if (reader->replay == nullptr) return;
  reader->replay = nullptr;
  read_buffer *buffer = reader->buffer;
  reader->read_ptr = buffer->base;
  reader->data_end = buffer->base;
  reader->payload_end = buffer->base;
  buffer->start_pos = kEmptyBufferStart;
  buffer->owner = reader;
  buffer->reseek = 1;
}
