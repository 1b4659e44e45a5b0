// The transport stream demultiplexer of the bit reader: finds the next payload
// of the selected stream's PID, packet by packet, and takes the presentation
// time stamp of each PES packet that starts in it.
//
// A payload is the part of one transport packet that belongs to the selected
// PES stream, so that `remaining` and the resume of a seek work as in a
// program stream. sync_pos is the start of the packet in which the current
// PES packet began (the time prefix of a 192-byte packet included): a cut or
// a byte seek there takes the whole PES packet.
#include "io/io.h"
#include "io/reader_core.h"

using io_detail::Raw_Byte;

namespace {

constexpr uint32_t kSyncByte = 0x47;
constexpr uint32_t kPacketBody = 188;
constexpr uint64_t kWrap = 1ull << 33;
// PTS values up to this far before the first one are earlier times (B
// pictures, audio that starts first), not times after the wrap.
constexpr uint64_t kBeforeFirst = 1ull << 31;

uint32_t Word16(bit_reader *reader) {
  const uint32_t high = Raw_Byte(reader);
  return (high << 8) | Raw_Byte(reader);
}

// Moves on to `target` (a position after file_pos), within the buffer when it
// is there, else byte by byte through the refills.
void Skip_To(bit_reader *reader, uint64_t target) {
  while (reader->file_pos < target && reader->error == 0) {
    const ptrdiff_t buffered = reader->data_end - reader->read_ptr;
    if (buffered > 0) {
      const uint64_t want = target - reader->file_pos;
      const ptrdiff_t step =
          want < static_cast<uint64_t>(buffered) ? static_cast<ptrdiff_t>(want) : buffered;
      reader->read_ptr += step;
      reader->file_pos += static_cast<uint64_t>(step);
      continue;
    }
    if (reader->file_pos >= reader->end_pos) return;
    Raw_Byte(reader);
  }
}

// The sync byte position of the first packet on the grid at or after file_pos.
uint64_t Next_Grid_Sync(const bit_reader *reader) {
  return io_detail::Ts_Grid_Sync(reader, reader->file_pos);
}

// How many of the next two sync positions after read_ptr hold sync bytes,
// counting those past the buffered data as holding one.
int Syncs_Ahead(const bit_reader *reader) {
  const auto size = static_cast<ptrdiff_t>(reader->ts.packet_size);
  const ptrdiff_t buffered = reader->data_end - reader->read_ptr;
  int syncs = 0;
  for (ptrdiff_t ahead = size; ahead <= 2 * size; ahead += size) {
    if (buffered <= ahead || reader->read_ptr[ahead] == kSyncByte) ++syncs;
  }
  return syncs;
}

// Stands on a sync byte (not yet taken) at or after file_pos: the grid's
// position when a sync byte there is followed by one at either of the next
// two sync positions (one damaged packet does not move the grid), else the
// first position after it whose sync byte both confirm. The grid then moves
// there. False at the end of the data.
bool Find_Sync(bit_reader *reader) {
  Skip_To(reader, Next_Grid_Sync(reader));
  bool on_grid = true;
  for (;;) {
    if (reader->error != 0 || reader->file_pos + kPacketBody > reader->end_pos) return false;
    if (reader->read_ptr >= reader->data_end) {
      Refill_Buffer(reader);
      if (reader->read_ptr >= reader->data_end) return false;
    }
    if (*reader->read_ptr == kSyncByte && Syncs_Ahead(reader) >= (on_grid ? 1 : 2)) {
      reader->ts_grid = reader->file_pos;
      return true;
    }
    on_grid = false;
    reader->read_ptr++;
    reader->file_pos++;
  }
}

// Stream ids whose PES packets have no optional header.
bool Bare_Pes(uint32_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || (id >= 0xF0 && id <= 0xF2) || id == 0xF8 ||
         id == 0xFF;
}

// The PES header at the start of a payload of `left` bytes: reads the PTS
// and returns the header's length, or -1 when no PES packet starts here.
// A header that runs on into the next packet returns more than `left`.
int32_t Read_Pes_Header(bit_reader *reader, uint32_t left) {
  if (left < 6) return -1;
  const uint32_t prefix = Word16(reader);
  const uint32_t one = Raw_Byte(reader);
  const uint32_t id = Raw_Byte(reader);
  Word16(reader);  // packet length: 0 for video, and the packets end it anyway
  if (prefix != 0 || one != 1 || id < 0xBC) return -1;
  if (Bare_Pes(id) || left < 9) return Bare_Pes(id) ? 6 : -1;
  const uint32_t marker = Raw_Byte(reader);
  const uint32_t flags = Raw_Byte(reader);
  const uint32_t header_length = Raw_Byte(reader);
  if ((marker & 0xC0) != 0x80) return -1;
  uint32_t used = 9;
  if ((flags & 0x80) != 0 && header_length >= 5 && left >= 14) {
    const uint64_t high = (Raw_Byte(reader) >> 1) & 7;
    const uint64_t middle = Word16(reader) >> 1;
    const uint64_t low = Word16(reader) >> 1;
    reader->cur_time = Ts_Time(&reader->ts, (high << 30) | (middle << 15) | low);
    used = 14;
  }
  if (9 + header_length < used) return -1;
  return static_cast<int32_t>(9 + header_length);
}

// Packets of other PIDs that lie whole in the buffered data, with a sync
// byte where the next one begins, are passed over without taking their
// bytes. The reader stands on a sync byte and stays on one.
void Pass_Other_Packets(bit_reader *reader, uint32_t pid) {
  const auto size = static_cast<ptrdiff_t>(reader->ts.packet_size);
  const uint8_t *p = reader->read_ptr;
  uint64_t at = reader->file_pos;
  const uint64_t stop = reader->search_limit != 0 && reader->search_limit < reader->end_pos
                            ? reader->search_limit
                            : reader->end_pos;
  // With a tap the packets passed are noted as one run, which must begin
  // where its notes stopped; those of its PID are kept on the way.
  ts_tap *tap = reader->tap != nullptr && reader->tap->usable != 0 ? reader->tap : nullptr;
  const uint64_t run_start = at;
  const bool in_step = tap != nullptr && (tap->next == at || tap->started == 0);
  const uint32_t kept = in_step ? tap->pid : kTsNoPid;
  while (reader->data_end - p > size && at + size + kPacketBody <= stop) {
    const uint32_t packet_pid = (static_cast<uint32_t>(p[1] & 0x1F) << 8) | p[2];
    if (packet_pid == pid || p[size] != kSyncByte) break;
    if (packet_pid == kept) io_detail::Ts_Tap_Keep(tap, at, p);
    p += size;
    at += static_cast<uint64_t>(size);
  }
  if (tap != nullptr && at != run_start) {
    if (!in_step) {
      io_detail::Ts_Tap_Give_Up(tap);
    } else if (tap->usable != 0) {
      if (tap->started == 0) tap->first = run_start;
      tap->started = 1;
      tap->next = at;
    }
  }
  reader->read_ptr = p;
  reader->file_pos = at;
  reader->ts_grid = at;
}

// A packet of the tap's PID taken in the general way, its first four bytes
// read: kept from the buffer when it lies there whole, else taken whole here
// (the reader then stands at its end).
void Keep_Taken(bit_reader *reader, uint64_t sync, uint32_t b1, uint32_t b2, uint32_t b3) {
  ts_tap *tap = reader->tap;
  const read_buffer *buffer = reader->buffer;
  const ptrdiff_t held = reader->read_ptr - buffer->base;
  if (held >= 4 && static_cast<uint64_t>(buffer->start_pos + held) == sync + 4 &&
      reader->data_end - reader->read_ptr >= static_cast<ptrdiff_t>(kPacketBody - 4)) {
    io_detail::Ts_Tap_Keep(tap, sync, reader->read_ptr - 4);
    return;
  }
  uint8_t packet[kPacketBody] = {static_cast<uint8_t>(kSyncByte), static_cast<uint8_t>(b1),
                                 static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)};
  for (uint32_t i = 4; i < kPacketBody; ++i) packet[i] = static_cast<uint8_t>(Raw_Byte(reader));
  if (reader->error != 0 || reader->at_end != 0) {
    io_detail::Ts_Tap_Give_Up(tap);
    return;
  }
  io_detail::Ts_Tap_Keep(tap, sync, packet);
}

// Whether a packet with this continuity counter repeats the one before (it
// is then passed over); records the counter.
bool Repeated(bit_reader *reader, uint32_t b3, bool discontinuity) {
  const auto cc = static_cast<int32_t>(b3 & 0x0F);
  const bool repeated = reader->ts_cc == cc && !discontinuity;
  reader->ts_cc = cc;
  return repeated;
}

// The payload of a selected packet that continues a PES packet and lies whole
// in the buffered data, taken without going through the byte intake: 1 when
// the reader now stands at its payload, 0 when it was passed over (the reader
// at the next packet), -1 when the packet needs the general path.
int Take_Buffered_Continuation(bit_reader *reader, uint32_t pid) {
  const uint8_t *p = reader->read_ptr;
  if (reader->data_end - p < static_cast<ptrdiff_t>(kPacketBody) || reader->ts_wait_start != 0 ||
      reader->ts_skip != 0) {
    return -1;
  }
  const uint32_t b1 = p[1];
  const uint32_t b3 = p[3];
  const uint32_t packet_pid = ((b1 & 0x1F) << 8) | p[2];
  if (packet_pid != pid || (b1 & 0xC0) != 0 || (b3 & 0xD0) != 0x10) return -1;
  uint32_t start = 4;
  bool discontinuity = false;
  if ((b3 & 0x20) != 0) {
    if (p[4] > 183) return -1;
    start += 1u + p[4];
    discontinuity = p[4] > 0 && (p[5] & 0x80) != 0;
  }
  if (Repeated(reader, b3, discontinuity) || start >= kPacketBody) {
    reader->read_ptr += kPacketBody;
    reader->file_pos += kPacketBody;
    return 0;
  }
  reader->read_ptr = p + start;
  reader->file_pos += start;
  reader->payload_end = p + kPacketBody;
  reader->prev_payload_sync = reader->payload_sync;
  reader->payload_sync = reader->sync_pos;
  reader->payload_start = reader->file_pos;
  return 1;
}

}  // namespace

uint32_t Ts_Selected_Pid(const bit_reader *reader) {
  const uint32_t code = reader->stream_code;
  if (code >= 0x1E0 && code <= 0x1EF) return reader->ts.video_pids[code - 0x1E0];
  if (code >= 0x1C0 && code <= 0x1DF) return reader->ts.audio_pids[code - 0x1C0];
  if (code == 0x1BD && reader->substream_id >= 0x80 && reader->substream_id <= 0x87) {
    return reader->ts.ac3_pids[reader->substream_id - 0x80];
  }
  return kTsNoPid;
}

int64_t Ts_Time(const ts_program *ts, uint64_t pts) {
  if (ts->base_pts < 0) return static_cast<int64_t>(pts * 300);
  const auto base = static_cast<uint64_t>(ts->base_pts);
  uint64_t ahead = (pts + kWrap - base) % kWrap;
  int64_t unwrapped = 0;
  if (ahead >= kWrap - kBeforeFirst) {
    unwrapped = static_cast<int64_t>(base) - static_cast<int64_t>(kWrap - ahead);
  } else {
    unwrapped = static_cast<int64_t>(base + ahead);
  }
  return unwrapped * 300;
}

// Runs until read_ptr stands at a non-empty payload of the selected PID, or
// until error or at_end is set. Packets of other PIDs, null packets, packets
// flagged with a transport error, scrambled packets and repeated packets
// (same continuity counter, no discontinuity flagged) are passed over. A gap
// in the continuity counter loses the packets' bytes and nothing else: the
// payload goes on with the next packet that arrived.
void Next_Ts_Payload(bit_reader *reader) {
  io_detail::Check_Owner(reader);
  if (reader->error != 0) return;
  const uint32_t pid = Ts_Selected_Pid(reader);
  if (pid == kTsNoPid || reader->ts.packet_size < kPacketBody) {
    reader->error = 1;
    return;
  }
  for (;;) {
    if (reader->search_limit != 0 && reader->file_pos > reader->search_limit) {
      reader->at_end = 1;
      return;
    }
    if (reader->replay != nullptr &&
        !io_detail::Ts_Replay_Position(reader, Next_Grid_Sync(reader))) {
      reader->at_end = 1;
      return;
    }
    if (!Find_Sync(reader)) {
      reader->at_end = 1;
      return;
    }
    Pass_Other_Packets(reader, pid);
    if (reader->tap != nullptr) io_detail::Ts_Tap_Position(reader->tap, reader->file_pos);
    const int taken = Take_Buffered_Continuation(reader, pid);
    if (taken > 0) return;
    if (taken == 0) continue;
    const uint64_t sync = reader->file_pos;
    const uint64_t packet_end = sync + kPacketBody;
    Raw_Byte(reader);
    const uint32_t b1 = Raw_Byte(reader);
    const uint32_t b2 = Raw_Byte(reader);
    const uint32_t b3 = Raw_Byte(reader);
    const uint32_t packet_pid = ((b1 & 0x1F) << 8) | b2;
    if (reader->tap != nullptr && reader->tap->usable != 0 && packet_pid == reader->tap->pid) {
      Keep_Taken(reader, sync, b1, b2, b3);
    }
    const bool payload = (b3 & 0x10) != 0;
    if (packet_pid != pid || (b1 & 0x80) != 0 || (b3 & 0xC0) != 0 || !payload) {
      Skip_To(reader, packet_end);
      continue;
    }
    bool discontinuity = false;
    if ((b3 & 0x20) != 0) {
      const uint32_t length = Raw_Byte(reader);
      if (length > 183) {
        Skip_To(reader, packet_end);
        continue;
      }
      if (length > 0) {
        discontinuity = (Raw_Byte(reader) & 0x80) != 0;
        Skip_To(reader, reader->file_pos + length - 1);
      }
    }
    // After a positioning, as in a program stream, the payload begins
    // with a PES packet: the bytes before it belong to one whose header
    // (and time stamp) was not read.
    if (reader->ts_wait_start != 0 && (b1 & 0x40) == 0) {
      Skip_To(reader, packet_end);
      continue;
    }
    reader->ts_wait_start = 0;
    if (Repeated(reader, b3, discontinuity)) {
      Skip_To(reader, packet_end);
      continue;
    }
    auto left = static_cast<uint32_t>(packet_end - reader->file_pos);
    if ((b1 & 0x40) != 0) {
      // A PES packet starts here: its header is not payload.
      reader->ts_skip = 0;
      const uint64_t packet_start = sync + kPacketBody - reader->ts.packet_size;
      const int32_t header = Read_Pes_Header(reader, left);
      if (header < 0) {
        Skip_To(reader, packet_end);
        continue;
      }
      reader->sync_pos = static_cast<int64_t>(packet_start);
      const auto taken = static_cast<uint32_t>(packet_end - reader->file_pos);
      const uint32_t read = left - taken;
      if (static_cast<uint32_t>(header) >= left) {
        reader->ts_skip = static_cast<uint32_t>(header) - left;
        Skip_To(reader, packet_end);
        continue;
      }
      Skip_To(reader, reader->file_pos + (static_cast<uint32_t>(header) - read));
      left = static_cast<uint32_t>(packet_end - reader->file_pos);
    } else if (reader->ts_skip != 0) {
      const uint32_t pass = reader->ts_skip < left ? reader->ts_skip : left;
      reader->ts_skip -= pass;
      Skip_To(reader, reader->file_pos + pass);
      left -= pass;
    }
    if (left == 0 || reader->error != 0) {
      Skip_To(reader, packet_end);
      continue;
    }
    if (reader->read_ptr >= reader->data_end) Refill_Buffer(reader);
    reader->payload_end = reader->read_ptr + left;
    reader->prev_payload_sync = reader->payload_sync;
    reader->payload_sync = reader->sync_pos;
    reader->payload_start = reader->file_pos;
    return;
  }
}
