// The PES demultiplexer of the bit reader: finds the next payload of the
// selected stream in an MPEG-1 system stream or an MPEG-2 program stream.
#include <cstring>

#include "io/io.h"
#include "io/reader_core.h"

using io_detail::Load_Be32;
using io_detail::Raw_Byte;

namespace {

constexpr uint32_t kPackStart = 0x000001BA;

uint32_t Word16(bit_reader *reader) {
  const uint32_t high = Raw_Byte(reader);
  return (high << 8) | Raw_Byte(reader);
}

uint32_t Word32(bit_reader *reader) {
  const uint32_t high = Word16(reader);
  return (high << 16) | Word16(reader);
}

void Skip_Raw(bit_reader *reader, int count) {
  for (int i = 0; i < count; ++i) Raw_Byte(reader);
}

// PTS bits 32..30 in bits 3..1 of first, then two 16-bit words carrying 15
// bits each above their marker bit.
void Read_Pts(bit_reader *reader, uint32_t first) {
  const uint64_t high = (first >> 1) & 7;
  const uint64_t middle = Word16(reader) >> 1;
  const uint64_t low = Word16(reader) >> 1;
  const uint64_t pts = (high << 30) | (middle << 15) | low;
  reader->cur_time = static_cast<int64_t>(pts * 300);
}

// Moves past up to `count` bytes, but never past the buffered data: whatever
// lies beyond is scanned like any other data.
void Skip_Within_Buffer(bit_reader *reader, ptrdiff_t count) {
  const ptrdiff_t buffered = reader->data_end - reader->read_ptr;
  if (count > buffered) count = buffered;
  if (count <= 0) return;
  reader->read_ptr += count;
  reader->file_pos += static_cast<uint64_t>(count);
}

// First position in [from, stop) holding 0x01 after two zero bytes; from[-2]
// and from[-1] must be readable. Returns stop when there is none.
const uint8_t *Find_Prefix_End(const uint8_t *from, const uint8_t *stop) {
  while (from < stop) {
    const auto *hit =
        static_cast<const uint8_t *>(std::memchr(from, 0x01, static_cast<size_t>(stop - from)));
    if (hit == nullptr) return stop;
    if (hit[-1] == 0 && hit[-2] == 0) return hit;
    from = hit + 1;
  }
  return stop;
}

enum class scan_result { found, stopped, limit };

// Shifts bytes into *v until it holds a start code. Stops (leaving *v as it
// is) on an error, at end_pos, or once the data has ended; passing the search
// limit sets at_end. Inside the buffer the search runs on memchr over the
// buffered bytes and leaves read_ptr, file_pos and *v as the byte loop would.
scan_result Scan_Start_Code(bit_reader *reader, uint32_t *v) {
  for (;;) {
    if ((*v & 0xFFFFFF00) == 0x00000100) return scan_result::found;
    if (reader->error != 0 || reader->file_pos >= reader->end_pos || reader->at_end != 0) {
      return scan_result::stopped;
    }
    if (reader->search_limit != 0 && reader->file_pos > reader->search_limit) {
      reader->at_end = 1;
      return scan_result::limit;
    }
    const uint8_t *const base = reader->buffer->base;
    const uint8_t *const s = reader->read_ptr;
    ptrdiff_t count = reader->data_end - s;
    // The block scan needs *v's low three bytes in the buffer just before s.
    if (count >= 16 && s - base >= 3 &&
        (*v & 0xFFFFFF) ==
            ((static_cast<uint32_t>(s[-3]) << 16) | (static_cast<uint32_t>(s[-2]) << 8) | s[-1])) {
      const uint64_t before_end = reader->end_pos - reader->file_pos;
      if (before_end < static_cast<uint64_t>(count)) count = static_cast<ptrdiff_t>(before_end);
      if (reader->search_limit != 0) {
        const uint64_t before_limit = reader->search_limit - reader->file_pos + 1;
        if (before_limit < static_cast<uint64_t>(count))
          count = static_cast<ptrdiff_t>(before_limit);
      }
      // The window ending at s[k] is a start code when s[k-1] is the 0x01.
      const uint8_t *one = Find_Prefix_End(s - 1, s + count - 1);
      const uint8_t *last = one == s + count - 1 ? s + count - 1 : one + 1;
      reader->file_pos += static_cast<uint64_t>(last + 1 - s);
      reader->read_ptr = last + 1;
      *v = Load_Be32(last - 3);
      continue;
    }
    *v = (*v << 8) | Raw_Byte(reader);
  }
}

// MPEG-1 pack header bytes 4..7 (SCR marker bits) or MPEG-2 ('01' and markers).
bool Pack_Valid(int32_t mode, uint32_t w) {
  return mode == 1 ? (w & 0xF1000100) == 0x21000100 : (w & 0xC4000400) == 0x44000400;
}

bool Is_Pes(int32_t mode, uint32_t code) {
  if (code == 0x000001BD || (code >= 0x000001C0 && code <= 0x000001EF)) return true;
  if (mode != 2) return false;
  return (code >= 0x000001F3 && code <= 0x000001F7) || (code >= 0x000001F9 && code <= 0x000001FE);
}

// The sub-stream header of a private stream 1 packet after its id byte.
void Read_Substream_Header(bit_reader *reader, uint32_t id) {
  reader->substream_hdr[0] = static_cast<uint8_t>(id);
  if (id >= 0x80 && id <= 0x97) {
    for (int i = 1; i <= 3; ++i) reader->substream_hdr[i] = static_cast<uint8_t>(Raw_Byte(reader));
  } else if (id >= 0xA0 && id <= 0xA7) {
    reader->lpcm_seen = 1;
    for (int i = 1; i <= 6; ++i) reader->substream_hdr[i] = static_cast<uint8_t>(Raw_Byte(reader));
    reader->lpcm_frames = reader->substream_hdr[1] - 1;
    reader->lpcm_first_unit =
        static_cast<uint32_t>(reader->substream_hdr[2]) * 256u + reader->substream_hdr[3];
  }
}

enum class pes_result { payload, skip, done };

// The rest of the header of a packet of the selected stream, from b (its
// first byte after stuffing) on. `left` counts the packet's bytes after b.
pes_result Enter_Selected(bit_reader *reader, uint32_t b, ptrdiff_t left) {
  reader->payload_end = reader->read_ptr + left;
  if (reader->demux_mode == 2) {
    const uint32_t flags = Raw_Byte(reader);
    int32_t header_length = static_cast<int32_t>(Raw_Byte(reader));
    if ((flags & 0x80) != 0) {
      Read_Pts(reader, Raw_Byte(reader));
      header_length -= 5;
    }
    if (header_length > 0) Skip_Raw(reader, header_length);
  } else {
    if (b >= 0x40 && b < 0x80) {  // STD buffer field
      Raw_Byte(reader);
      b = Raw_Byte(reader);
    }
    if (b >= 0x40) {
      reader->error = 1;
      return pes_result::done;
    }
    if (b >= 0x30) {
      Read_Pts(reader, b);
      Skip_Raw(reader, 5);  // DTS
    } else if (b >= 0x20) {
      Read_Pts(reader, b);
    } else if (b != 0x0F) {
      reader->error = 1;
      return pes_result::done;
    }
  }
  if (reader->substream_id != 0) {
    const uint32_t id = Raw_Byte(reader);
    // Another sub-stream's packet is passed over whole, like another stream's:
    // its payload would be foreign data to the audio code.
    if (id != reader->substream_id) {
      Skip_Within_Buffer(reader, reader->payload_end - reader->read_ptr);
      return pes_result::skip;
    }
    Read_Substream_Header(reader, id);
  }
  // A header that fills (or overruns) its packet leaves no payload; scanning
  // goes on instead of handing out the bytes after it.
  if (reader->read_ptr >= reader->payload_end) return pes_result::skip;
  // The pack each payload byte came with: bytes from here on belong to this
  // packet's pack, the bytes before to the previous payload's.
  reader->prev_payload_sync = reader->payload_sync;
  reader->payload_sync = reader->sync_pos;
  reader->payload_start = reader->file_pos;
  return pes_result::payload;
}

// A PES packet whose start code is v; the length field comes next.
pes_result Enter_Packet(bit_reader *reader, uint32_t v) {
  const uint32_t length = Word16(reader);
  if (reader->file_pos + length > reader->end_pos) {
    reader->at_end = 1;
    return pes_result::done;
  }
  ptrdiff_t left = length == 0 ? 0 : static_cast<ptrdiff_t>(length) - 1;
  uint32_t b = Raw_Byte(reader);
  bool valid = false;
  if (reader->demux_mode == 1) {
    for (int stuffing = 0; b == 0xFF && stuffing < 16; ++stuffing) {
      b = Raw_Byte(reader);
      --left;
    }
    valid = (b & 0xC0) == 0x40 || (b & 0xF0) == 0x20 || (b & 0xF0) == 0x30 || b == 0x0F;
  } else {
    valid = (b & 0xF0) == 0x80;
  }
  if (!valid) return pes_result::skip;
  if (v != reader->stream_code) {
    Skip_Within_Buffer(reader, left);
    return pes_result::skip;
  }
  return Enter_Selected(reader, b, left);
}

}  // namespace

// Runs until read_ptr stands at a non-empty payload of the selected stream,
// or until error or at_end is set.
void Next_Payload(bit_reader *reader) {
  if (reader->demux_mode == 3) {
    Next_Ts_Payload(reader);
    return;
  }
  io_detail::Check_Owner(reader);
  if (reader->error != 0) return;
  for (;;) {
    uint32_t v = Word32(reader);
    if (Scan_Start_Code(reader, &v) == scan_result::limit) return;
    // Examine v (again, after an invalid pack header) as a candidate.
    for (;;) {
      if (reader->file_pos >= reader->end_pos) reader->at_end = 1;
      if (reader->error != 0 || reader->at_end != 0) return;
      if (v == kPackStart) {
        const uint32_t w = Word32(reader);
        if (Pack_Valid(reader->demux_mode, w)) {
          reader->sync_pos = static_cast<int64_t>(reader->file_pos - 8);
          Skip_Raw(reader, 4);
          break;
        }
        v = w;
        continue;
      }
      if (Is_Pes(reader->demux_mode, v)) {
        const pes_result result = Enter_Packet(reader, v);
        if (result == pes_result::payload || result == pes_result::done) return;
      }
      break;
    }
  }
}
