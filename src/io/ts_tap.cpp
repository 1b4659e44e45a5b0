// One read of a transport stream for two passes: the packets of one PID that
// the video scan passes over are kept, and the audio index's pass takes them
// from there instead of reading the whole file a second time.
#include <cstddef>
#include <cstring>

#include "io/io.h"
#include "io/reader_core.h"

// Kept packets, stride bytes apart with the sync byte first, and the file
// position of each one's sync byte. Chunks are filled one after another and
// never moved, so that keeping a packet copies it once.
struct ts_tap_chunk {
  ts_tap_chunk *next;
  uint32_t count;
  uint32_t capacity;
  uint64_t *positions;
  uint8_t *packets;
};

namespace {

constexpr uint32_t kPacketBody = 188;
constexpr uint32_t kChunkPackets = 5000;  // about 1 MiB

bool Usable_Pid(const ts_tap *tap) { return tap->pid != kTsNoPid && tap->stride >= kPacketBody; }

// A chunk after the last one; false (the tap gives up) beyond the limit or
// when the memory is not there.
bool Add_Chunk(ts_tap *tap) {
  const size_t bytes = sizeof(ts_tap_chunk) + kChunkPackets * sizeof(uint64_t) +
                       static_cast<size_t>(kChunkPackets) * tap->stride;
  if (tap->bytes + bytes > kTsTapLimit) return false;
  auto *chunk = static_cast<ts_tap_chunk *>(tap->alloc(bytes));
  if (chunk == nullptr) return false;
  auto *base = reinterpret_cast<uint8_t *>(chunk);
  chunk->next = nullptr;
  chunk->count = 0;
  chunk->capacity = kChunkPackets;
  chunk->positions = reinterpret_cast<uint64_t *>(base + sizeof(ts_tap_chunk));
  chunk->packets = base + sizeof(ts_tap_chunk) + kChunkPackets * sizeof(uint64_t);
  if (tap->tail != nullptr) {
    tap->tail->next = chunk;
  } else {
    tap->head = chunk;
  }
  tap->tail = chunk;
  tap->bytes += bytes;
  return true;
}

const uint8_t *Packet(const ts_tap *tap, const ts_tap_chunk *chunk, uint32_t index) {
  return chunk->packets + static_cast<size_t>(index) * tap->stride;
}

}  // namespace

void Ts_Tap_Init(ts_tap *tap, uint32_t pid, uint32_t stride, void *(*alloc)(size_t),
                 void (*release)(void *)) {
  std::memset(static_cast<void *>(tap), 0, sizeof *tap);
  tap->pid = pid;
  tap->stride = stride;
  tap->alloc = alloc;
  tap->release = release;
  Ts_Tap_Restart(tap);
}

void Ts_Tap_Restart(ts_tap *tap) {
  for (ts_tap_chunk *chunk = tap->head; chunk != nullptr; chunk = chunk->next) chunk->count = 0;
  tap->tail = tap->head;
  tap->started = 0;
  tap->next = kTsTapNever;
  tap->usable = Usable_Pid(tap) ? 1 : 0;
}

void Ts_Tap_Free(ts_tap *tap) {
  ts_tap_chunk *chunk = tap->head;
  while (chunk != nullptr) {
    ts_tap_chunk *next = chunk->next;
    tap->release(chunk);
    chunk = next;
  }
  tap->head = nullptr;
  tap->tail = nullptr;
  tap->bytes = 0;
  io_detail::Ts_Tap_Give_Up(tap);
}

void io_detail::Ts_Tap_Give_Up(ts_tap *tap) {
  tap->usable = 0;
  tap->next = kTsTapNever;
}

void io_detail::Ts_Tap_Keep(ts_tap *tap, uint64_t at, const uint8_t *packet) {
  // Once given up, nothing more is kept (nor memory asked for).
  if (tap->usable == 0) return;
  ts_tap_chunk *chunk = tap->tail;
  if (chunk != nullptr && chunk->count == chunk->capacity) {
    chunk = chunk->next;
    // A chunk left from before a restart is used again.
    if (chunk != nullptr) tap->tail = chunk;
  }
  if (chunk == nullptr || chunk->count == chunk->capacity) {
    if (!Add_Chunk(tap)) {
      io_detail::Ts_Tap_Give_Up(tap);
      return;
    }
    chunk = tap->tail;
  }
  auto *slot = const_cast<uint8_t *>(Packet(tap, chunk, chunk->count));
  std::memcpy(slot, packet, kPacketBody);
  // A timed packet's prefix is never read; it is kept as zeros.
  if (tap->stride > kPacketBody) std::memset(slot + kPacketBody, 0, tap->stride - kPacketBody);
  chunk->positions[chunk->count] = at;
  chunk->count += 1;
}

void io_detail::Ts_Tap_Position_Other(ts_tap *tap, uint64_t at) {
  if (tap->usable == 0) return;
  // A packet passed over unnoted, or one noted twice: the notes no longer say
  // which packets the file holds.
  if (tap->started != 0) {
    io_detail::Ts_Tap_Give_Up(tap);
    return;
  }
  tap->started = 1;
  tap->first = at;
  tap->next = at + tap->stride;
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

void io_detail::Ts_Replay_Start(bit_reader *reader) {
  ts_tap *tap = reader->replay;
  tap->replay_chunk = tap->head;
  tap->replay_at = 0;
  // Nothing taken yet: the first intake moves to the first kept packet.
  static const uint8_t kNone = 0;
  const uint8_t *start = tap->head != nullptr ? tap->head->packets : &kNone;
  reader->read_ptr = start;
  reader->data_end = start;
  reader->payload_end = start;
}

bool io_detail::Ts_Replay_Position(bit_reader *reader, uint64_t target) {
  ts_tap *tap = reader->replay;
  ts_tap_chunk *chunk = tap->replay_chunk;
  uint32_t at = tap->replay_at;
  while (chunk != nullptr && (at == chunk->count || chunk->positions[at] < target)) {
    if (at == chunk->count) {
      chunk = chunk == tap->tail ? nullptr : chunk->next;
      at = 0;
    } else {
      at += 1;
    }
  }
  tap->replay_chunk = chunk;
  tap->replay_at = at;
  if (chunk == nullptr) return false;
  // The chunk's packets follow each other as the file's would, sync byte
  // after sync byte; nothing is read past the last of them.
  reader->read_ptr = Packet(tap, chunk, at);
  reader->data_end = Packet(tap, chunk, chunk->count);
  reader->file_pos = chunk->positions[at];
  reader->ts_grid = reader->file_pos;
  return true;
}

void io_detail::Ts_Replay_Refill(bit_reader *reader) {
  // The reader stands at the end of a chunk's last packet, with its payload
  // taken: the next chunk's first packet comes next, through Next_Payload.
  ts_tap *tap = reader->replay;
  ts_tap_chunk *chunk = tap->replay_chunk;
  ts_tap_chunk *next = chunk != nullptr && chunk != tap->tail ? chunk->next : nullptr;
  const ptrdiff_t distance = reader->payload_end - reader->read_ptr;
  if (next == nullptr || next->count == 0 || distance != 0) {
    // Past the last kept packet: the file holds no more of the PID's data.
    reader->at_end = 1;
    reader->read_ptr = reader->data_end;
    reader->payload_end = reader->data_end + distance;
    return;
  }
  tap->replay_chunk = next;
  tap->replay_at = 0;
  reader->read_ptr = Packet(tap, next, 0);
  reader->data_end = Packet(tap, next, next->count);
  reader->payload_end = reader->read_ptr;
}
