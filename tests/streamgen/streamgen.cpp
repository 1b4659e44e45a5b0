/*
 * Builds MPEG-1 and MPEG-2 system stream syntax byte by byte, and cuts, searches, damages and
 * saves the resulting buffers. Each writer returns a self-contained buffer, so callers decide the
 * order of packs, headers and packets by appending them. Packets funnel through Pes_Packet, which
 * puts the optional header fields between the length and the payload; the private stream and
 * padding writers only prepare a body for it. No state is kept between calls, so equal arguments
 * give equal bytes.
 */
#include "streamgen.h"

#include <algorithm>
#include <cstdio>

namespace streamgen {

// Splits 33 bits into groups of 3, 15 and 15, each followed by a 1 marker bit, which keeps long
// zero runs out of the field. With pts 90000 and prefix 2 the bytes are 21 00 05 BF 21. The same
// layout serves the MPEG-1 SCR (prefix 2) and a DTS (prefix 1).
Bytes Pts_Bytes(uint64_t pts, int prefix) {
  Bytes b(5);
  b[0] = static_cast<uint8_t>((prefix << 4) | (((pts >> 30) & 7) << 1) | 1);
  b[1] = static_cast<uint8_t>(pts >> 22);
  b[2] = static_cast<uint8_t>((((pts >> 15) & 0x7F) << 1) | 1);
  b[3] = static_cast<uint8_t>(pts >> 7);
  b[4] = static_cast<uint8_t>(((pts & 0x7F) << 1) | 1);
  return b;
}

void Append(Bytes &dst, const Bytes &src) { dst.insert(dst.end(), src.begin(), src.end()); }

namespace {

Bytes Start_Code(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

// Big-endian; bits above 16 are dropped, which lets the 24-bit rate fields push their top byte
// first and pass the whole value here.
void Put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

}  // namespace

Bytes Pack_Header_Mpeg1(uint64_t scr, uint32_t mux_rate) {
  Bytes b = Start_Code(0xBA);
  Append(b, Pts_Bytes(scr, 2));
  // The 22-bit rate sits between two marker bits: 25200 becomes 80 C4 E1.
  uint32_t rate = ((mux_rate & 0x3FFFFF) << 1) | 0x800001;
  b.push_back(static_cast<uint8_t>(rate >> 16));
  Put16(b, rate);
  return b;
}

Bytes Pack_Header_Mpeg2(uint64_t scr, uint32_t mux_rate, int stuffing, int scr_ext) {
  Bytes b = Start_Code(0xBA);
  const auto ext = static_cast<uint32_t>(scr_ext) & 0x1FF;
  // 0x44 holds the '01' that marks an MPEG-2 pack and the first marker bit. The SCR is split 3,
  // 15, 15 as in a PTS, but shifted so that the 9-bit extension fits behind it.
  b.push_back(static_cast<uint8_t>(0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3)));
  b.push_back(static_cast<uint8_t>(scr >> 20));
  b.push_back(static_cast<uint8_t>((((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3)));
  b.push_back(static_cast<uint8_t>(scr >> 5));
  b.push_back(static_cast<uint8_t>(((scr & 0x1F) << 3) | 4 | (ext >> 7)));
  b.push_back(static_cast<uint8_t>(((ext & 0x7F) << 1) | 1));
  uint32_t rate = ((mux_rate & 0x3FFFFF) << 2) | 3;
  b.push_back(static_cast<uint8_t>(rate >> 16));
  Put16(b, rate);
  // Clamped before both uses, so the 3-bit count and the number of 0xFF bytes that follow agree.
  stuffing = std::clamp(stuffing, 0, 7);
  b.push_back(static_cast<uint8_t>(0xF8 | stuffing));
  b.insert(b.end(), static_cast<size_t>(stuffing), 0xFF);
  return b;
}

Bytes System_Header(uint32_t rate_bound, int audio_bound, int video_bound,
                    const std::vector<uint8_t> &stream_ids, int buffer_kib) {
  Bytes body;
  uint32_t rate = 0x800001 | ((rate_bound & 0x3FFFFF) << 1);
  body.push_back(static_cast<uint8_t>(rate >> 16));
  Put16(body, rate);
  // audio_bound, fixed 0, CSPS 0; then both locks, marker, video_bound.
  body.push_back(static_cast<uint8_t>((audio_bound & 0x3F) << 2));
  body.push_back(static_cast<uint8_t>(0xE0 | (video_bound & 0x1F)));
  body.push_back(0x7F);  // packet rate restriction 0, reserved bits
  for (uint8_t id : stream_ids) {
    body.push_back(id);
    bool video = id >= 0xE0 && id <= 0xEF;
    // Bit 13 is the scale: 230 KiB for video gives E0 E6 after the OR below, while other ids get
    // 32 units of 128 bytes, C0 20.
    uint32_t bound = video ? (0x2000u | static_cast<uint32_t>(buffer_kib & 0x1FFF))
                           : static_cast<uint32_t>(4096 / 128);
    Put16(body, 0xC000u | bound);
  }
  Bytes b = Start_Code(0xBB);
  // Counts only what follows the length field: 6 fixed bytes plus 3 per stream id, so 12 for two
  // ids.
  Put16(b, static_cast<uint32_t>(body.size()));
  Append(b, body);
  return b;
}

Bytes End_Code() { return Start_Code(0xB9); }

namespace {

Bytes Pes_Header_Fields(uint8_t stream_id, const Pes_Options &o) {
  Bytes h;
  if (stream_id == 0xBE || stream_id == 0xBF) return h;
  const bool has_pts = o.pts >= 0;
  // A DTS without a PTS is dropped, since the flags have no code for it alone.
  const bool has_dts = has_pts && o.dts >= 0;
  if (o.mpeg2) {
    h.push_back(
        static_cast<uint8_t>(0x80 | ((o.scrambling & 3) << 4) | (o.data_alignment ? 4 : 0)));
    h.push_back(static_cast<uint8_t>(has_dts ? 0xC0 : has_pts ? 0x80 : 0x00));
    const int fields = has_dts ? 10 : has_pts ? 5 : 0;
    // One byte covers time stamps and stuffing together, so their sum has to stay within 255; a
    // PTS with 9 stuffing bytes gives 14.
    h.push_back(static_cast<uint8_t>(fields + std::max(o.stuffing, 0)));
    // Prefix 3 announces that a DTS follows, 2 that the PTS stands alone.
    if (has_pts) Append(h, Pts_Bytes(static_cast<uint64_t>(o.pts), has_dts ? 3 : 2));
    if (has_dts) Append(h, Pts_Bytes(static_cast<uint64_t>(o.dts), 1));
    h.insert(h.end(), static_cast<size_t>(std::max(o.stuffing, 0)), 0xFF);
    return h;
  }
  // MPEG-1 has no header length, so a parser finds each field by its leading bits; stuffing, STD
  // field and time stamps must keep this order.
  h.insert(h.end(), static_cast<size_t>(std::max(o.stuffing, 0)), 0xFF);
  if (o.mpeg1_std) {
    h.push_back(0x60);  // '01', scale 1, size 46 KiB
    h.push_back(0x2E);
  }
  if (has_pts) Append(h, Pts_Bytes(static_cast<uint64_t>(o.pts), has_dts ? 3 : 2));
  if (has_dts) Append(h, Pts_Bytes(static_cast<uint64_t>(o.dts), 1));
  // Without time stamps this byte ends the MPEG-1 header.
  if (!has_pts) h.push_back(0x0F);
  return h;
}

}  // namespace

Bytes Pes_Packet(uint8_t stream_id, const Bytes &payload, const Pes_Options &options) {
  Bytes fields = Pes_Header_Fields(stream_id, options);
  // Signed arithmetic lets a negative delta declare less than is written. Only the declared length
  // changes; fields and payload are appended whole, even when the value is clamped to 16 bits.
  long length = static_cast<long>(fields.size() + payload.size()) + options.length_delta;
  length = std::clamp(length, 0L, 65535L);
  Bytes b = Start_Code(stream_id);
  Put16(b, static_cast<uint32_t>(length));
  Append(b, fields);
  Append(b, payload);
  return b;
}

Bytes Ac3_Substream_Header(int frame_count, int first_access) {
  return {static_cast<uint8_t>(frame_count), static_cast<uint8_t>(first_access >> 8),
          static_cast<uint8_t>(first_access)};
}

Bytes Lpcm_Substream_Header(int frame_count, int first_access, uint8_t emphasis_byte,
                            uint8_t format_byte, uint8_t dynamic_range) {
  return {static_cast<uint8_t>(frame_count),
          static_cast<uint8_t>(first_access >> 8),
          static_cast<uint8_t>(first_access),
          emphasis_byte,
          format_byte,
          dynamic_range};
}

// 24 bits, 96000 Hz and 6 channels give 0x95. Other bit depths than 20 and 24 are coded as 16, and
// other rates than 96000 as 48000.
uint8_t Lpcm_Format_Byte(int bits, int rate, int channels) {
  int q = bits == 24 ? 2 : bits == 20 ? 1 : 0;
  int f = rate == 96000 ? 1 : 0;
  return static_cast<uint8_t>((q << 6) | (f << 4) | ((channels - 1) & 7));
}

Bytes Private1_Packet(uint8_t substream_id, const Bytes &substream_header, const Bytes &payload,
                      const Pes_Options &options) {
  // The id and sub-stream header count as PES payload, so the packet length includes them.
  Bytes body{substream_id};
  Append(body, substream_header);
  Append(body, payload);
  return Pes_Packet(0xBD, body, options);
}

Bytes Padding_Packet(size_t total_size) {
  // Six bytes are the start code and length field, the least a packet can take; the size is exact
  // because 0xBE gets no header fields.
  total_size = std::max<size_t>(total_size, 6);
  return Pes_Packet(0xBE, Bytes(total_size - 6, 0xFF));
}

// Sizes {100, 50} cut 260 bytes into 100, 50, 50, 50 and 10. A size of 0 is raised to 1 so that
// the loop always advances; empty data gives no pieces, and an empty size list gives one piece.
std::vector<Bytes> Split_Sizes(const Bytes &es, const std::vector<size_t> &sizes) {
  std::vector<Bytes> pieces;
  size_t pos = 0;
  size_t i = 0;
  while (pos < es.size()) {
    size_t size =
        sizes.empty() ? es.size() : std::max<size_t>(sizes[std::min(i, sizes.size() - 1)], 1);
    size = std::min(size, es.size() - pos);
    pieces.emplace_back(es.begin() + static_cast<long>(pos),
                        es.begin() + static_cast<long>(pos + size));
    pos += size;
    ++i;
  }
  return pieces;
}

std::vector<Bytes> Split_At(const Bytes &es, const std::vector<size_t> &offsets) {
  std::vector<Bytes> pieces;
  size_t pos = 0;
  for (size_t cut : offsets) {
    // Keeps cuts in order and inside the data: offsets {4, 2} on 10 bytes give pieces of 4, 0 and
    // 6. There is always one piece more than there are offsets, though some may be empty.
    cut = std::clamp(cut, pos, es.size());
    pieces.emplace_back(es.begin() + static_cast<long>(pos), es.begin() + static_cast<long>(cut));
    pos = cut;
  }
  pieces.emplace_back(es.begin() + static_cast<long>(pos), es.end());
  return pieces;
}

size_t Find_Start_Code(const Bytes &es, uint8_t code, size_t from) {
  // All four bytes must lie inside the data, so a start code cut off at the end is not found.
  for (size_t i = from; i + 3 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) return i;
  }
  return es.size();
}

void Damage(Bytes &bytes, size_t offset, size_t count, uint32_t seed) {
  uint32_t x = seed;
  for (size_t i = offset; i < bytes.size() && i < offset + count; ++i) {
    x = x * 1664525u + 1013904223u;
    // The modulo gives 0..254 and the added 1 shifts that to 1..255, so no byte becomes 00.
    bytes[i] = static_cast<uint8_t>(1 + (x >> 24) % 255);
  }
}

bool Write_Bytes(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so the file is closed even after a short write; it also
  // reports errors from flushing buffered data.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace streamgen
