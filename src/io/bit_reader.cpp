// The buffered bit reader: positioning, block refills, the 32-bit bit window
// with its per-byte records, byte skipping and pattern search.
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "io/io.h"
#include "io/reader_core.h"

using io_detail::Check_Owner;
using io_detail::Intake_Limit;
using io_detail::Raw_Byte;
using io_detail::Settle_Window;
using io_detail::Take_Buffered_Byte;
using io_detail::Take_Byte;
using io_detail::Take_Entered_Byte;

namespace {

// Bytes of a region that the search takes one at a time before it switches to
// the block scan: afterwards the whole window lies in the region, with
// contiguous positions, so the block scan can rebuild every record.
constexpr int kPlainLead = 4;
// Below this many bytes before a boundary the block scan is not worth starting.
constexpr ptrdiff_t kMinScan = 16;

void Reset_Records(bit_reader *reader) {
  reader->bits_valid = 0;
  reader->window = 0;
  reader->error = 0;
  reader->at_end = 0;
  reader->cur_time = -1;
  reader->sync_pos = -1;
  reader->payload_sync = -1;
  reader->prev_payload_sync = -1;
  reader->payload_start = 0;
  reader->ts_skip = 0;
  reader->ts_cc = -1;
  reader->ts_wait_start = 1;
  for (int i = 0; i < 4; ++i) {
    reader->time_hist[i] = -1;
    reader->pos_hist[i] = 0;
    reader->remain_hist[i] = 0;
  }
}

// Fills the window to at least 25 bits; the boundary checks are made once when
// four bytes remain before both the payload end and the data end.
void Fill_Window(bit_reader *reader) {
  if (reader->bits_valid > 24) return;
  const bool clear = Intake_Limit(reader) - reader->read_ptr >= 4;
  while (reader->bits_valid <= 24) {
    const uint32_t byte = clear ? Take_Buffered_Byte(reader) : Take_Byte(reader);
    // A skip of more bits than the window held leaves bits_valid negative:
    // the high bits of the bytes taken now belong to the skip, and a byte
    // that lies wholly inside it (a shift of 32 or more) contributes nothing.
    const int shift = 24 - reader->bits_valid;
    reader->window |= shift < 32 ? byte << shift : 0;
    reader->bits_valid += 8;
  }
}

// A pattern fit for the block scan: one byte of (mask, value) that is fully
// significant and non-zero serves as the anchor that memchr looks for (for a
// start code the 0x01, for the sync words their first byte).
struct anchor {
  int index;  // 0 = most significant byte of the window
  int byte;
};

anchor Choose_Anchor(uint32_t mask, uint32_t value) {
  anchor best{-1, 0};
  for (int i = 0; i < 4; ++i) {
    const int shift = 24 - 8 * i;
    const uint32_t mask_byte = (mask >> shift) & 0xFF;
    const uint32_t value_byte = (value >> shift) & 0xFF;
    if (mask_byte == 0xFF && value_byte != 0) return anchor{i, static_cast<int>(value_byte)};
  }
  return best;
}

// Whether (mask, value) asks for a start code prefix 00 00 01 in the top
// three bytes of the window (any start code, or a particular one).
bool Start_Code_Pattern(uint32_t mask, uint32_t value) {
  return (mask & 0xFFFFFF00u) == 0xFFFFFF00u && (value & 0xFFFFFF00u) == 0x00000100u;
}

#if defined(__x86_64__)
// 32 positions at a time where AVX2 is there; returns where it stopped
// (fewer than 32 positions left) or the hit.
__attribute__((target("avx2"))) const uint8_t *Find_Prefix_Avx2(const uint8_t *h,
                                                                const uint8_t *stop, bool *hit) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  for (; stop - h >= 32; h += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h - 2));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h - 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h));
    const __m256i hits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(first, zero), _mm256_cmpeq_epi8(second, zero)),
        _mm256_cmpeq_epi8(third, one));
    const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (bits != 0) {
      *hit = true;
      return h + __builtin_ctz(bits);
    }
  }
  *hit = false;
  return h;
}

bool Has_Avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// The first h in [from, stop) with h[-2] == 0, h[-1] == 0 and h[0] == 1, or
// null; from[-2] and from[-1] must be readable. In coded video a lone 0x01
// byte comes every 256 bytes or so, a start code prefix once per slice: the
// three bytes are compared many positions at a time instead of stopping at
// every 0x01.
const uint8_t *Find_Prefix(const uint8_t *from, const uint8_t *stop) {
  const uint8_t *h = from;
#if defined(__x86_64__)
  if (Has_Avx2()) {
    bool hit = false;
    h = Find_Prefix_Avx2(h, stop, &hit);
    if (hit) return h;
  }
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; stop - h >= 16; h += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h - 2));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h - 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    const __m128i hits =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                      _mm_cmpeq_epi8(third, one));
    const int bits = _mm_movemask_epi8(hits);
    if (bits != 0) return h + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  for (; h < stop; ++h) {
    if (h[0] == 1 && h[-1] == 0 && h[-2] == 0) return h;
  }
  return nullptr;
}

// Looks, among the windows that end at region[k] for k in [0, count), for the
// first with (window & mask) == value. region[-3..-1] must be readable and be
// the window's low three bytes. Returns k, or -1 when none matches.
ptrdiff_t Scan_Block(const uint8_t *region, ptrdiff_t count, uint32_t mask, uint32_t value,
                     anchor a) {
  // The anchor of the window ending at region[k] lies at region[k - 3 + index].
  const ptrdiff_t offset = 3 - a.index;
  const uint8_t *from = region - offset;
  const uint8_t *const stop = region + count - offset;
  // A start code's anchor is its 0x01 (index 2), with the two bytes before
  // it in the window: readable from region[-3] on.
  const bool prefix = a.index == 2 && Start_Code_Pattern(mask, value);
  while (from < stop) {
    const auto *hit = prefix ? Find_Prefix(from, stop)
                             : static_cast<const uint8_t *>(
                                   std::memchr(from, a.byte, static_cast<size_t>(stop - from)));
    if (hit == nullptr) return -1;
    const ptrdiff_t k = hit - region + offset;
    if ((io_detail::Load_Be32(region + k - 3) & mask) == value) return k;
    from = hit + 1;
  }
  return -1;
}

// Just after the intake moved into the next payload: when none of the three
// windows that straddle the boundary (the old window's low bytes followed by
// the payload's first one, two or three) matches, takes the payload's first
// four bytes at once, leaving the records as the one-by-one intake would, and
// returns true. False, taking nothing, when one of them matches or when the
// payload, the buffered data, the end or the search limit is too near for the
// checks the one-by-one intake makes between those bytes to be skipped.
bool Take_Payload_Lead(bit_reader *reader, uint32_t mask, uint32_t value) {
  const uint8_t *p = reader->read_ptr;
  if (reader->error != 0 || reader->at_end != 0 || Intake_Limit(reader) - p < kPlainLead) {
    return false;
  }
  const uint64_t after = reader->file_pos + kPlainLead;
  if (after > reader->end_pos || (reader->search_limit != 0 && after > reader->search_limit)) {
    return false;
  }
  uint32_t window = reader->window;
  for (int i = 0; i < kPlainLead - 1; ++i) {
    window = (window << 8) | p[i];
    if ((window & mask) == value) return false;
  }
  Settle_Window(reader, p + kPlainLead - 1);
  return true;
}

}  // namespace

void Init_Reader(bit_reader *reader, read_buffer *buffer, int32_t source_mode) {
  std::memset(static_cast<void *>(reader), 0, sizeof *reader);
  reader->buffer = buffer;
  buffer->start_pos = kEmptyBufferStart;
  buffer->reseek = 0;
  buffer->owner = nullptr;
  reader->read_ptr = buffer->base;
  reader->data_end = buffer->base;
  reader->payload_end = buffer->base;
  reader->file_handle = kNoHandle;
  reader->seek_cb = File_Seek;
  reader->read_cb = File_Read;
  reader->cb_context = reader;
  reader->source_mode = source_mode;
  Reset_Records(reader);
}

void Seek_Reader(bit_reader *reader, uint64_t position, uint32_t remaining) {
  // A tapped reader's notes run from where it was positioned last.
  if (reader->tap != nullptr) Ts_Tap_Restart(reader->tap);
  if (reader->replay != nullptr) {
    // Within the kept packets: the first payload comes from the first of them
    // on the grid at or after the position.
    Reset_Records(reader);
    reader->file_pos = position;
    io_detail::Ts_Replay_Start(reader);
    Skip_Bits(reader, 0);
    return;
  }
  Check_Owner(reader);
  read_buffer *buffer = reader->buffer;
  Reset_Records(reader);
  reader->file_pos = position;
  const ptrdiff_t held = reader->data_end - buffer->base;
  const auto signed_position = static_cast<int64_t>(position);
  if (signed_position >= 0 && buffer->start_pos <= signed_position &&
      signed_position <= buffer->start_pos + held - 4) {
    reader->read_ptr = buffer->base + (signed_position - buffer->start_pos);
  } else {
    const int32_t failed = reader->seek_cb(reader->cb_context, static_cast<uint32_t>(position),
                                           static_cast<uint32_t>(position >> 32));
    buffer->owner = reader;
    buffer->next_fill = kFirstFill;
    // Used up: the first byte taken refills from position.
    reader->read_ptr = reader->data_end;
    if (failed != 0) {
      reader->payload_end = reader->data_end;
      reader->error = 1;
      return;
    }
  }
  if (reader->demux_mode == 0) {
    reader->payload_end = reader->data_end;
  } else if (reader->resume_payload != 0 && remaining != 0) {
    reader->ts_wait_start = 0;
    // A refill keeps the distance to read_ptr, so this also holds when the
    // buffer is refilled before the first byte.
    reader->payload_end = reader->read_ptr + remaining;
  } else {
    reader->payload_end = reader->read_ptr;
  }
  Skip_Bits(reader, 0);
}

// Reads the block at file_pos. A count of 0 although bytes were asked for is
// the end of the data (a failed or exhausted read): at_end is set, so that the
// searches stop instead of asking the source again for every byte.
void Refill_Buffer(bit_reader *reader) {
  read_buffer *buffer = reader->buffer;
  const ptrdiff_t distance = reader->payload_end - reader->read_ptr;
  if (reader->replay != nullptr) {
    io_detail::Ts_Replay_Refill(reader);
    return;
  }
  uint64_t size = buffer->next_fill >= kFirstFill && buffer->next_fill < kReadBufferSize
                      ? buffer->next_fill
                      : kReadBufferSize;
  buffer->next_fill = static_cast<uint32_t>(
      size * kFillGrowth < kReadBufferSize ? size * kFillGrowth : kReadBufferSize);
  if (buffer->fill_cap != 0 && size > buffer->fill_cap) size = buffer->fill_cap;
  // Reading on from the end of this reader's data fills the rest of the block
  // before starting it afresh: the small refills after a jump then add up to
  // one block from the jump's position, and a seek back into that stretch (a
  // frame seek re-entering the I picture it has just found) reads nothing
  // again.
  const ptrdiff_t held = reader->data_end - buffer->base;
  const bool on_from_end = buffer->owner == reader && buffer->start_pos >= 0 && held > 0 &&
                           reader->read_ptr == reader->data_end &&
                           static_cast<int64_t>(reader->file_pos) == buffer->start_pos + held;
  bool append = on_from_end && held < static_cast<ptrdiff_t>(kReadBufferSize);
  if (append && size > kReadBufferSize - static_cast<uint64_t>(held)) {
    size = kReadBufferSize - static_cast<uint64_t>(held);
  }
  if (reader->file_pos + size > reader->end_pos) {
    size = reader->end_pos > reader->file_pos ? reader->end_pos - reader->file_pos : 0;
  }
  // At the end of the data nothing is read, and a full block stays as it is:
  // a pass that then goes back into the last bytes (the fast estimate's
  // count from the last I picture to the end) finds them buffered.
  if (size == 0 && on_from_end) append = true;
  uint8_t *const into = append ? buffer->base + held : buffer->base;
  if (!append) buffer->start_pos = static_cast<int64_t>(reader->file_pos);
  uint32_t count = 0;
  if (size >= 1) {
    // The source stands elsewhere when asked to, or when the other reader of
    // a shared buffer moved it last. A pending reseek waits for a real read.
    if (buffer->reseek != 0 || buffer->owner != reader) {
      buffer->reseek = 0;
      buffer->owner = reader;
      if (reader->seek_cb(reader->cb_context, static_cast<uint32_t>(reader->file_pos),
                          static_cast<uint32_t>(reader->file_pos >> 32)) != 0) {
        reader->error = 1;
        size = 0;
      }
    }
    if (size >= 1) {
      count = reader->read_cb(reader->cb_context, into, static_cast<uint32_t>(size));
      if (count > size) count = static_cast<uint32_t>(size);
      if (count == 0) reader->at_end = 1;
    }
  }
  buffer->owner = reader;
  reader->read_ptr = into;
  reader->data_end = into + count;
  reader->payload_end = reader->demux_mode != 0 ? into + distance : reader->data_end;
}

uint32_t Read_Byte(bit_reader *reader) {
  Check_Owner(reader);
  return Raw_Byte(reader);
}

uint32_t Read_Word16(bit_reader *reader) {
  const uint32_t high = Read_Byte(reader);
  return (high << 8) | Read_Byte(reader);
}

uint32_t Read_Word32(bit_reader *reader) {
  const uint32_t high = Read_Word16(reader);
  return (high << 16) | Read_Word16(reader);
}

uint32_t Peek_Bits(const bit_reader *reader, int n) {
  return n >= 32 ? reader->window : reader->window >> (32 - n);
}

uint32_t Read_Bit(bit_reader *reader) {
  const uint32_t bit = reader->window >> 31;
  Skip_Bits(reader, 1);
  return bit;
}

void Skip_Bits(bit_reader *reader, int n) {
  Check_Owner(reader);
  if (reader->pos_hist[0] >= reader->end_pos) {
    reader->at_end = 1;
    return;
  }
  reader->window = n >= 32 ? 0 : reader->window << n;
  reader->bits_valid -= n;
  Fill_Window(reader);
}

uint32_t Read_Bits(bit_reader *reader, int n) {
  const uint32_t bits = Peek_Bits(reader, n);
  Skip_Bits(reader, n);
  return bits;
}

uint32_t Find_Pattern(bit_reader *reader, uint32_t mask, uint32_t value) {
  Check_Owner(reader);
  const int drop = reader->bits_valid & 7;
  reader->window = drop == 0 ? reader->window : reader->window << drop;
  reader->bits_valid -= drop;
  if (reader->pos_hist[0] >= reader->end_pos) {
    reader->at_end = 1;
    return 0;
  }
  while (reader->bits_valid <= 24) {
    reader->window |= Take_Byte(reader) << (24 - reader->bits_valid);
    reader->bits_valid += 8;
  }
  if ((reader->window & mask) == value) return reader->window;

  const anchor a = Choose_Anchor(mask, value);
  int lead = 0;  // bytes taken in a row without a boundary
  for (;;) {
    if (reader->pos_hist[0] >= reader->end_pos) {
      reader->at_end = 1;
      return 0;
    }
    // An error (a failed seek) leaves no data to search.
    if (reader->at_end != 0 || reader->error != 0) return 0;
    if (reader->search_limit != 0 && reader->file_pos > reader->search_limit) {
      reader->at_end = 1;
      return 0;
    }
    const uint8_t *limit = Intake_Limit(reader);
    const bool in_region = reader->read_ptr < limit;
    if (in_region && lead >= kPlainLead && a.index >= 0 && limit - reader->read_ptr >= kMinScan) {
      // Block scan: how many bytes the plain loop could take before one of
      // its stop tests or a boundary would intervene.
      ptrdiff_t count = limit - reader->read_ptr;
      const uint64_t before_end = reader->end_pos + 4 - reader->file_pos;
      if (before_end < static_cast<uint64_t>(count)) count = static_cast<ptrdiff_t>(before_end);
      if (reader->search_limit != 0) {
        const uint64_t before_limit = reader->search_limit - reader->file_pos + 1;
        if (before_limit < static_cast<uint64_t>(count))
          count = static_cast<ptrdiff_t>(before_limit);
      }
      const ptrdiff_t k = Scan_Block(reader->read_ptr, count, mask, value, a);
      if (k >= 0) {
        Settle_Window(reader, reader->read_ptr + k);
        return reader->window;
      }
      Settle_Window(reader, reader->read_ptr + count - 1);
      continue;
    }
    if (!in_region && reader->demux_mode != 0 && reader->read_ptr >= reader->payload_end) {
      // A payload boundary: in a transport stream one every 184 bytes or so.
      Next_Payload(reader);
      if (a.index >= 0 && Take_Payload_Lead(reader, mask, value)) {
        lead = kPlainLead;
        if ((reader->window & mask) == value) return reader->window;
        continue;
      }
      reader->window = (reader->window << 8) | Take_Entered_Byte(reader);
      lead = 0;
    } else {
      reader->window =
          (reader->window << 8) | (in_region ? Take_Buffered_Byte(reader) : Take_Byte(reader));
      lead = in_region ? lead + 1 : 0;
    }
    if ((reader->window & mask) == value) return reader->window;
  }
}

int Skip_Bytes(bit_reader *reader, int32_t n) {
  Check_Owner(reader);
  ptrdiff_t left = n;
  while (left > 0 && reader->error == 0 && reader->at_end == 0) {
    const bool demux = reader->demux_mode != 0;
    if (demux && reader->read_ptr >= reader->payload_end) {
      Next_Payload(reader);
      continue;
    }
    const ptrdiff_t to_data = reader->data_end - reader->read_ptr;
    const ptrdiff_t to_payload = demux ? reader->payload_end - reader->read_ptr : to_data;
    if (left < to_data && left < to_payload) {
      reader->read_ptr += left;
      reader->file_pos += static_cast<uint64_t>(left);
      left = 0;
    } else if (to_data <= to_payload) {
      // The buffered data ends first: continue in the next block, in the same
      // packet when it goes on there.
      reader->read_ptr += to_data;
      reader->file_pos += static_cast<uint64_t>(to_data);
      left -= to_data;
      Refill_Buffer(reader);
      if (reader->read_ptr == reader->data_end) {
        // Nothing more to read: the end of the data.
        reader->at_end = 1;
        break;
      }
      if (demux && reader->read_ptr >= reader->payload_end) Next_Payload(reader);
    } else {
      // The payload ends first: the rest comes from the next selected packet.
      reader->read_ptr += to_payload;
      reader->file_pos += static_cast<uint64_t>(to_payload);
      left -= to_payload;
      Next_Payload(reader);
    }
  }
  reader->window = 0;
  if (reader->file_pos >= reader->end_pos) reader->at_end = 1;
  return reader->error != 0 || reader->at_end != 0 ? 1 : 0;
}

int32_t Ready_Payload(bit_reader *reader) {
  Check_Owner(reader);
  // Each round either finds bytes or sets error/at_end, or moves file_pos on.
  while (reader->error == 0 && reader->at_end == 0) {
    if (reader->demux_mode != 0 && reader->read_ptr >= reader->payload_end) {
      Next_Payload(reader);
      continue;
    }
    if (reader->read_ptr < reader->data_end) break;
    if (reader->file_pos >= reader->end_pos) break;
    Refill_Buffer(reader);
  }
  const ptrdiff_t ready = Intake_Limit(reader) - reader->read_ptr;
  if (reader->error != 0 || ready <= 0) return 0;
  return static_cast<int32_t>(ready);
}

int64_t Byte_Sync_Pos(const bit_reader *reader, uint64_t position) {
  if (reader->demux_mode == 0) return reader->sync_pos;
  return position >= reader->payload_start ? reader->payload_sync : reader->prev_payload_sync;
}
