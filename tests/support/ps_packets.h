// Test helper: the PES packets of an MPEG-1 system stream or an MPEG-2
// program stream made by a muxer, found by walking pack headers and packet
// lengths (no searching), so that a test can change one stream's packets.
#ifndef TARVOK_TEST_PS_PACKETS_H
#define TARVOK_TEST_PS_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ps_packets {

struct Packet {
  size_t start = 0;    // the packet's start code
  size_t payload = 0;  // first byte after the PES header (private stream 1: the sub-stream id)
  size_t end = 0;      // one past the packet
  uint8_t stream_id = 0;
  uint8_t substream_id = 0;  // private stream 1 only
};

// The packets in file order; the walk stops at the first byte that is not a
// pack header, a system header or a packet (the end code included).
inline std::vector<Packet> Walk(const std::vector<uint8_t> &b) {
  std::vector<Packet> out;
  size_t i = 0;
  while (i + 6 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
    const uint8_t code = b[i + 3];
    if (code == 0xBA) {
      const bool mpeg2 = (b[i + 4] & 0xC0) == 0x40;
      if (i + 14 > b.size()) break;
      i += mpeg2 ? 14 + (b[i + 13] & 7) : 12;
      continue;
    }
    if (code < 0xBB) break;
    const size_t end = i + 6 + (static_cast<size_t>(b[i + 4]) << 8 | b[i + 5]);
    if (end > b.size()) break;
    Packet p;
    p.start = i;
    p.end = end;
    p.stream_id = code;
    p.payload = i + 6;
    const bool has_header = code == 0xBD || (code >= 0xC0 && code <= 0xEF);
    if (has_header && i + 9 <= end && (b[i + 6] & 0xC0) == 0x80) {
      p.payload = i + 9 + b[i + 8];
    } else if (has_header) {
      // MPEG-1: stuffing, an STD buffer field, then the time stamps.
      size_t h = i + 6;
      while (h < end && b[h] == 0xFF) ++h;
      if (h < end && (b[h] & 0xC0) == 0x40) h += 2;
      if (h < end) h += (b[h] & 0xF0) == 0x30 ? 10 : (b[h] & 0xF0) == 0x20 ? 5 : 1;
      p.payload = h;
    }
    if (code == 0xBD && p.payload < end) p.substream_id = b[p.payload];
    out.push_back(p);
    i = end;
  }
  return out;
}

}  // namespace ps_packets

#endif
