// A straightforward byte-at-a-time model of the bit reader, written from the
// algorithm's description with indexes instead of pointers, for differential
// tests of the library's block-scanning reader. It models one reader over a
// Mem_Source-like source with the same short-read pattern.
#ifndef TARVOK_TESTS_BIT_READER_REFERENCE_H
#define TARVOK_TESTS_BIT_READER_REFERENCE_H

#include <cstdint>
#include <vector>

#include "io/io.h"

// buf holds count bytes of the stream from start_pos on, and rp, count and pe are indexes into it.
// file_pos is the stream position of the next byte to take, so it runs ahead of the bits still in
// the window.
struct Ref_Reader {
  const std::vector<uint8_t> *data = nullptr;
  uint32_t short_reads = 0;
  uint64_t source_pos = 0;
  uint64_t next_fill = kReadBufferSize;

  std::vector<uint8_t> buf = std::vector<uint8_t>(kReadBufferSize);
  int64_t start_pos = kEmptyBufferStart;
  int64_t count = 0;  // data_end
  int64_t rp = 0;     // read_ptr
  int64_t pe = 0;     // payload_end

  uint32_t window = 0;
  int32_t bits_valid = 0;
  uint64_t file_pos = 0;
  uint64_t search_limit = 0;
  int32_t demux_mode = 0;
  uint32_t stream_code = 0;
  uint32_t substream_id = 0;
  int32_t resume_payload = 0;
  int32_t error = 0;
  int32_t at_end = 0;
  uint64_t end_pos = 0;
  int64_t cur_time = -1;
  int64_t time_hist[4] = {-1, -1, -1, -1};
  uint64_t pos_hist[4] = {};
  int64_t sync_pos = -1;
  uint32_t remain_hist[4] = {};
  uint8_t substream_hdr[7] = {};
  int32_t lpcm_frames = 0;
  uint32_t lpcm_first_unit = 0;
  int32_t lpcm_seen = 0;

  uint32_t Source_Read(int64_t into, int64_t size) {
    uint64_t n = static_cast<uint64_t>(size);
    if (short_reads != 0) {
      // The length depends only on the position, so two readers with the same pattern get equal
      // reads at equal places. It lies in 1 to short_reads; at position 0 it is 1.
      const uint64_t cap = 1 + (source_pos * 2654435761u >> 7) % short_reads;
      if (cap < n) n = cap;
    }
    if (source_pos >= data->size()) return 0;
    if (n > data->size() - source_pos) n = data->size() - source_pos;
    for (uint64_t i = 0; i < n; ++i) buf[into + i] = (*data)[source_pos + i];
    source_pos += n;
    return static_cast<uint32_t>(n);
  }

  // Reading on from the end of the data fills the rest of the block first;
  // otherwise the block starts afresh at file_pos.
  void Refill() {
    const int64_t distance = pe - rp;
    uint64_t size =
        next_fill >= kFirstFill && next_fill < kReadBufferSize ? next_fill : kReadBufferSize;
    next_fill = size * kFillGrowth < kReadBufferSize ? size * kFillGrowth : kReadBufferSize;
    const int64_t room = static_cast<int64_t>(kReadBufferSize) - count;
    // Appending needs the block read to its end and file_pos right behind it. After a jump
    // elsewhere, or once zeros have been handed out past the data, the positions differ and the
    // block starts over.
    const bool append = start_pos >= 0 && count > 0 && room > 0 && rp == count &&
                        static_cast<int64_t>(file_pos) == start_pos + count;
    if (append && size > static_cast<uint64_t>(room)) size = static_cast<uint64_t>(room);
    if (file_pos + size > end_pos) size = end_pos > file_pos ? end_pos - file_pos : 0;
    const int64_t into = append ? count : 0;
    if (!append) start_pos = static_cast<int64_t>(file_pos);
    uint32_t got = 0;
    if (size >= 1) {
      got = Source_Read(into, static_cast<int64_t>(size));
      if (got == 0) at_end = 1;
    }
    rp = into;
    count = into + got;
    // The number of payload bytes still to come survives a refill, so pe may lie past count: with
    // 500 left and 200 read, pe is into + 500 and count is into + 200.
    pe = demux_mode != 0 ? into + distance : count;
  }

  uint32_t Raw() {
    if (rp >= count) {
      Refill();
      if (rp >= count) {
        // Past the data zeros are returned but file_pos still advances, so that a search running
        // on Raw reaches end_pos and stops.
        file_pos++;
        return 0;
      }
    }
    file_pos++;
    return buf[rp++];
  }
  uint32_t Word16() {
    const uint32_t h = Raw();
    return (h << 8) | Raw();
  }
  uint32_t Word32() {
    const uint32_t h = Word16();
    return (h << 16) | Word16();
  }

  uint32_t Take() {
    // The payload check comes before the refill because a packet header may end exactly where the
    // buffered data ends, and the first payload byte then needs a refill. The history is recorded
    // after both, so it holds that byte's own position.
    if (demux_mode != 0 && rp >= pe) Next_Payload();
    if (rp >= count) Refill();
    for (int i = 0; i < 3; ++i) {
      pos_hist[i] = pos_hist[i + 1];
      time_hist[i] = time_hist[i + 1];
      remain_hist[i] = remain_hist[i + 1];
    }
    pos_hist[3] = file_pos;
    time_hist[3] = cur_time;
    remain_hist[3] = pe > rp ? static_cast<uint32_t>(pe - rp) : 0;
    file_pos++;
    if (rp >= count) return 0;
    return buf[rp++];
  }

  void Seek(uint64_t position, uint32_t remaining) {
    bits_valid = 0;
    window = 0;
    error = 0;
    at_end = 0;
    file_pos = position;
    cur_time = -1;
    sync_pos = -1;
    for (int i = 0; i < 4; ++i) {
      time_hist[i] = -1;
      // Old history has to go: a pos_hist[0] at or past end_pos would make the Skip_Bits(0) below
      // return without filling the window.
      pos_hist[i] = 0;
      remain_hist[i] = 0;
    }
    const auto p = static_cast<int64_t>(position);
    // All four bytes for the window must be in the block: with 100 bytes held from position 0, a
    // seek to 96 stays in it and one to 97 reads again.
    if (start_pos <= p && p <= start_pos + count - 4) {
      rp = p - start_pos;
    } else {
      source_pos = position;
      rp = count;
      next_fill = kFirstFill;
    }
    if (demux_mode == 0) {
      pe = count;
    } else if (resume_payload != 0 && remaining != 0) {
      pe = rp + remaining;
    } else {
      pe = rp;
    }
    Skip_Bits(0);
  }

  void Skip_Bits(int n) {
    if (pos_hist[0] >= end_pos) {
      at_end = 1;
      return;
    }
    window = n >= 32 ? 0 : window << n;
    bits_valid -= n;
    while (bits_valid <= 24) {
      // With bits_valid at 25 and n at 32 the count drops to -7. The first byte is then shifted by
      // 31, which keeps only its last bit, and the seven skipped bits fall off the top. Four bytes
      // bring the count back to 25.
      window |= Take() << (24 - bits_valid);
      bits_valid += 8;
    }
  }

  uint32_t Read_Bits(int n) {
    const uint32_t v = n >= 32 ? window : window >> (32 - n);
    Skip_Bits(n);
    return v;
  }

  uint32_t Find_Pattern(uint32_t mask, uint32_t value) {
    // Patterns are matched at byte boundaries: with 27 valid bits, the 3 left of a partly read
    // byte are dropped, and one more byte makes 32.
    const int drop = bits_valid & 7;
    window <<= drop;
    bits_valid -= drop;
    if (pos_hist[0] >= end_pos) {
      at_end = 1;
      return 0;
    }
    while (bits_valid <= 24) {
      window |= Take() << (24 - bits_valid);
      bits_valid += 8;
    }
    if ((window & mask) == value) return window;
    for (;;) {
      if (pos_hist[0] >= end_pos) {
        at_end = 1;
        return 0;
      }
      if (at_end != 0 || error != 0) return 0;
      if (search_limit != 0 && file_pos > search_limit) {
        at_end = 1;
        return 0;
      }
      window = (window << 8) | Take();
      if ((window & mask) == value) return window;
    }
  }

  int Skip_Bytes(int32_t n) {
    int64_t left = n;
    while (left > 0 && error == 0 && at_end == 0) {
      const bool demux = demux_mode != 0;
      if (demux && rp >= pe) {
        Next_Payload();
        continue;
      }
      const int64_t to_data = count - rp;
      const int64_t to_payload = demux ? pe - rp : to_data;
      if (left < to_data && left < to_payload) {
        rp += left;
        file_pos += static_cast<uint64_t>(left);
        left = 0;
      } else if (to_data <= to_payload) {
        rp += to_data;
        file_pos += static_cast<uint64_t>(to_data);
        left -= to_data;
        Refill();
        if (rp == count) {
          at_end = 1;
          break;
        }
        if (demux && rp >= pe) Next_Payload();
      } else {
        rp += to_payload;
        file_pos += static_cast<uint64_t>(to_payload);
        left -= to_payload;
        Next_Payload();
      }
    }
    // The old window no longer fits the position. bits_valid keeps its value, so a search after
    // this begins with zeros and shifts fresh bytes in.
    window = 0;
    if (file_pos >= end_pos) at_end = 1;
    return error != 0 || at_end != 0 ? 1 : 0;
  }

  void Pts(uint32_t first) {
    const uint64_t hi = (first >> 1) & 7;
    const uint64_t mid = Word16() >> 1;
    // The shift drops the marker bit below each 15-bit part. A PTS of 90000 arrives as 0, 2 and
    // 24464, and 2 * 32768 + 24464 times 300 gives 27000000.
    const uint64_t lo = Word16() >> 1;
    cur_time = static_cast<int64_t>(((hi << 30) | (mid << 15) | lo) * 300);
  }

  void Skip_In_Buffer(int64_t n) {
    // There is no refill here: of a 600-byte packet with 100 bytes buffered only those 100 are
    // passed, and the search then runs through the other 500.
    if (n > count - rp) n = count - rp;
    if (n <= 0) return;
    rp += n;
    file_pos += static_cast<uint64_t>(n);
  }

  // Returns with rp before pe, or with error or at_end set. The outer loop searches for a start
  // code and the inner one handles it; a break from the inner loop goes back to searching.
  void Next_Payload() {
    if (error != 0) return;
    for (;;) {
      uint32_t v = Word32();
      while ((v & 0xFFFFFF00) != 0x100) {
        if (error != 0 || file_pos >= end_pos || at_end != 0) break;
        if (search_limit != 0 && file_pos > search_limit) {
          at_end = 1;
          return;
        }
        v = (v << 8) | Raw();
      }
      bool rescan = false;
      while (!rescan) {
        if (file_pos >= end_pos) at_end = 1;
        if (error != 0 || at_end != 0) return;
        if (v == 0x1BA) {
          const uint32_t w = Word32();
          const bool ok =
              demux_mode == 1 ? (w & 0xF1000100) == 0x21000100 : (w & 0xC4000400) == 0x44000400;
          if (ok) {
            sync_pos = static_cast<int64_t>(file_pos - 8);
            for (int i = 0; i < 4; ++i) Raw();
            rescan = true;
          } else {
            // The word that failed as a pack header is tested as a start code in its own right, so
            // a packet that directly follows a broken pack code is still found.
            v = w;
          }
          continue;
        }
        const bool pes =
            v == 0x1BD || (v >= 0x1C0 && v <= 0x1EF) ||
            (demux_mode == 2 && ((v >= 0x1F3 && v <= 0x1F7) || (v >= 0x1F9 && v <= 0x1FE)));
        if (!pes) break;
        const uint32_t length = Word16();
        if (file_pos + length > end_pos) {
          at_end = 1;
          return;
        }
        // length counts the bytes behind its own field, and b is the first of them. A length of 0
        // leaves nothing to deliver, so the packet is passed over.
        int64_t left = length == 0 ? 0 : static_cast<int64_t>(length) - 1;
        uint32_t b = Raw();
        bool valid = false;
        if (demux_mode == 1) {
          int stuffing = 0;
          while (b == 0xFF && stuffing < 16) {
            b = Raw();
            --left;
            ++stuffing;
          }
          valid = (b & 0xC0) == 0x40 || (b & 0xF0) == 0x20 || (b & 0xF0) == 0x30 || b == 0x0F;
        } else {
          valid = (b & 0xF0) == 0x80;
        }
        if (!valid) break;
        if (v != stream_code) {
          Skip_In_Buffer(left);
          break;
        }
        // pe is set before the rest of the header is read, so those bytes count against the length
        // simply by moving rp.
        pe = rp + left;
        if (demux_mode == 2) {
          const uint32_t f = Raw();
          int h = static_cast<int>(Raw());
          if ((f & 0x80) != 0) {
            Pts(Raw());
            // A header length below 5 goes negative and the loop below skips nothing: 3 gives -2,
            // with all five PTS bytes read.
            h -= 5;
          }
          for (int i = 0; i < h; ++i) Raw();
        } else {
          if (b >= 0x40 && b < 0x80) {
            Raw();
            b = Raw();
          }
          // A bad first byte only resumes the search, but a bad byte behind the two-byte field
          // sets error, which lasts until the next Seek.
          if (b >= 0x40) {
            error = 1;
            return;
          }
          if (b >= 0x30) {
            Pts(b);
            for (int i = 0; i < 5; ++i) Raw();
          } else if (b >= 0x20) {
            Pts(b);
          } else if (b != 0x0F) {
            error = 1;
            return;
          }
        }
        if (substream_id != 0) {
          const uint32_t s = Raw();
          // By now cur_time has already taken this packet's PTS, whether or not the substream is
          // the wanted one.
          if (s != substream_id) {
            Skip_In_Buffer(pe - rp);
            break;
          }
          substream_hdr[0] = static_cast<uint8_t>(s);
          if (s >= 0x80 && s <= 0x97) {
            for (int i = 1; i <= 3; ++i) substream_hdr[i] = static_cast<uint8_t>(Raw());
          } else if (s >= 0xA0 && s <= 0xA7) {
            lpcm_seen = 1;
            for (int i = 1; i <= 6; ++i) substream_hdr[i] = static_cast<uint8_t>(Raw());
            lpcm_frames = substream_hdr[1] - 1;
            lpcm_first_unit = substream_hdr[2] * 256u + substream_hdr[3];
          }
        }
        // An empty payload, or a header that used up the whole length, has no byte to deliver, so
        // the search goes on.
        if (rp < pe) return;
        break;
      }
    }
  }
};

#endif
