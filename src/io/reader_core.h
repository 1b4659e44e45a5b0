// Byte intake shared by the bit reader's operations (io/ only).
#ifndef TARVOK_IO_READER_CORE_H
#define TARVOK_IO_READER_CORE_H

#include <cstddef>
#include <cstdint>

#include "io/io.h"

namespace io_detail {

// Value of a byte that enters past the end of the data: no stream data is
// behind it, and 0x00 cannot complete an MPEG audio or AC-3 sync word.
constexpr uint8_t kFillerByte = 0x00;

inline uint32_t Load_Be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The nearer of payload_end and data_end (data_end in elementary mode).
inline const uint8_t *Intake_Limit(const bit_reader *reader) {
  if (reader->demux_mode != 0 && reader->payload_end < reader->data_end) {
    return reader->payload_end;
  }
  return reader->data_end;
}

inline uint32_t Remain_At(const bit_reader *reader, const uint8_t *at) {
  const ptrdiff_t left = reader->payload_end - at;
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// When two readers share one buffer and the other one has refilled it (or
// moved the source), the data this reader points into is gone: treat its
// buffer as used up, keeping the distance to the payload end, so that the next
// intake refills at file_pos (with a seek, because the owner differs).
inline void Check_Owner(bit_reader *reader) {
  read_buffer *buffer = reader->buffer;
  if (buffer->owner == reader || reader->data_end == buffer->base) return;
  const ptrdiff_t distance = reader->payload_end - reader->read_ptr;
  reader->read_ptr = buffer->base;
  reader->data_end = buffer->base;
  reader->payload_end = reader->demux_mode != 0 ? buffer->base + distance : buffer->base;
}

// Read_Byte without the owner check: refills when the buffer is used up; past
// the data it yields the filler byte and still advances file_pos.
inline uint32_t Raw_Byte(bit_reader *reader) {
  if (reader->read_ptr >= reader->data_end) {
    Refill_Buffer(reader);
    if (reader->read_ptr >= reader->data_end) {
      reader->file_pos++;
      return kFillerByte;
    }
  }
  reader->file_pos++;
  return *reader->read_ptr++;
}

inline void Push_Records(bit_reader *reader) {
  reader->pos_hist[0] = reader->pos_hist[1];
  reader->pos_hist[1] = reader->pos_hist[2];
  reader->pos_hist[2] = reader->pos_hist[3];
  reader->time_hist[0] = reader->time_hist[1];
  reader->time_hist[1] = reader->time_hist[2];
  reader->time_hist[2] = reader->time_hist[3];
  reader->remain_hist[0] = reader->remain_hist[1];
  reader->remain_hist[1] = reader->remain_hist[2];
  reader->remain_hist[2] = reader->remain_hist[3];
  reader->pos_hist[3] = reader->file_pos;
  reader->time_hist[3] = reader->cur_time;
}

// Take_Byte once the move to the next payload (when there was one) is done.
inline uint32_t Take_Entered_Byte(bit_reader *reader) {
  if (reader->read_ptr >= reader->data_end) Refill_Buffer(reader);
  Push_Records(reader);
  reader->remain_hist[3] = Remain_At(reader, reader->read_ptr);
  reader->file_pos++;
  if (reader->read_ptr >= reader->data_end) return kFillerByte;
  return *reader->read_ptr++;
}

// One byte into the window's records, with every boundary check.
inline uint32_t Take_Byte(bit_reader *reader) {
  if (reader->demux_mode != 0 && reader->read_ptr >= reader->payload_end) Next_Payload(reader);
  return Take_Entered_Byte(reader);
}

// One byte into the records when the caller knows that it lies before both
// the payload end and the data end.
inline uint32_t Take_Buffered_Byte(bit_reader *reader) {
  Push_Records(reader);
  reader->remain_hist[3] = Remain_At(reader, reader->read_ptr);
  reader->file_pos++;
  return *reader->read_ptr++;
}

// Leaves the records as if every byte up to and including `last` had been
// taken one by one; the four bytes ending at `last` come from this buffer
// region, with contiguous positions and the current cur_time.
inline void Settle_Window(bit_reader *reader, const uint8_t *last) {
  const uint64_t last_pos = reader->file_pos + static_cast<uint64_t>(last - reader->read_ptr);
  for (int i = 0; i < 4; ++i) {
    reader->pos_hist[i] = last_pos - 3 + static_cast<uint64_t>(i);
    reader->time_hist[i] = reader->cur_time;
    reader->remain_hist[i] = Remain_At(reader, last - 3 + i);
  }
  reader->window = Load_Be32(last - 3);
  reader->file_pos = last_pos + 1;
  reader->read_ptr = last + 1;
}

// The sync byte position of the first packet on the reader's grid at or
// after `at`.
inline uint64_t Ts_Grid_Sync(const bit_reader *reader, uint64_t at_position) {
  const auto size = static_cast<int64_t>(reader->ts.packet_size);
  const auto grid = static_cast<int64_t>(reader->ts_grid);
  const auto at = static_cast<int64_t>(at_position);
  // Packet after packet the reader stands on the grid or one packet past it.
  if (at >= grid && at - grid <= size)
    return static_cast<uint64_t>(at == grid ? grid : grid + size);
  int64_t k = (at - grid) / size;
  if (grid + k * size < at) ++k;
  const int64_t sync = grid + k * size;
  return sync < 0 ? static_cast<uint64_t>(grid % size) : static_cast<uint64_t>(sync);
}

// The tap keeps nothing more: a packet was missed or could not be kept, and
// the later pass reads the file itself.
void Ts_Tap_Give_Up(ts_tap *tap);
// Keeps the packet whose sync byte, at file position `at`, is packet[0]
// (188 bytes); the tap gives up when there is no room (ts_tap.cpp).
void Ts_Tap_Keep(ts_tap *tap, uint64_t at, const uint8_t *packet);
// Ts_Tap_Position for a packet other than the one expected: the first one,
// or one after a gap (the tap gives up then).
void Ts_Tap_Position_Other(ts_tap *tap, uint64_t at);

// Notes that the reader takes the packet on the grid whose sync byte lies at
// `at`; a packet of the tap's PID is kept besides (Ts_Tap_Keep).
inline void Ts_Tap_Position(ts_tap *tap, uint64_t at) {
  if (at == tap->next) {  // the packet after the one noted last
    tap->next = at + tap->stride;
    return;
  }
  Ts_Tap_Position_Other(tap, at);
}

// The replay of a reader whose packets come from a tap (ts_tap.cpp): the
// positioning before the first packet; the move to the first kept packet on
// the grid at or after `target` (false when none is left); and the refill at
// the end of a chunk of kept packets (at_end after the last).
void Ts_Replay_Start(bit_reader *reader);
bool Ts_Replay_Position(bit_reader *reader, uint64_t target);
void Ts_Replay_Refill(bit_reader *reader);

}  // namespace io_detail

#endif
