// Writer of synthetic MPEG streams for the cases that no encoder makes.
//
// The pack and PES writers return the bytes of one syntax unit each; a test
// concatenates them (Append) into a stream and writes it (Write_Bytes).
#ifndef TARVOK_STREAMGEN_H
#define TARVOK_STREAMGEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamgen {

using Bytes = std::vector<uint8_t>;

// A 33-bit PTS in the 5-byte PES form with the given 4-bit prefix (2 or 3).
Bytes Pts_Bytes(uint64_t pts, int prefix);

// dst += src.
void Append(Bytes &dst, const Bytes &src);

// MPEG-1 pack header (12 bytes): SCR (90 kHz, 33 bits) and mux rate in units
// of 50 bytes/s (22 bits).
Bytes Pack_Header_Mpeg1(uint64_t scr, uint32_t mux_rate);

// MPEG-2 pack header (14 + stuffing bytes): SCR base (90 kHz), SCR extension
// (27 MHz remainder, 0..299), mux rate in units of 50 bytes/s and 0..7
// stuffing bytes (0xFF).
Bytes Pack_Header_Mpeg2(uint64_t scr, uint32_t mux_rate, int stuffing = 0, int scr_ext = 0);

// System header (0x000001BB) listing the given stream ids, each with a
// buffer bound of 'buffer_kib' KiB (scale 1) for video ids (0xE0..0xEF) and
// bytes*128 (scale 0) for the others.
Bytes System_Header(uint32_t rate_bound, int audio_bound, int video_bound,
                    const std::vector<uint8_t> &stream_ids, int buffer_kib = 230);

// Program end code 00 00 01 B9.
Bytes End_Code();

struct Pes_Options {
  bool mpeg2 = true;            // MPEG-2 PES header syntax, else MPEG-1
  int64_t pts = -1;             // 90 kHz, -1 for none
  int64_t dts = -1;             // 90 kHz, -1 for none (only written with a PTS)
  int stuffing = 0;             // MPEG-1: 0xFF bytes before the STD/PTS fields;
                                // MPEG-2: 0xFF bytes after the header fields,
                                // counted in the header data length
  bool mpeg1_std = false;       // MPEG-1: write the 2-byte STD buffer field
  int scrambling = 0;           // MPEG-2: 2-bit PES scrambling control
  bool data_alignment = false;  // MPEG-2: data_alignment_indicator
  int length_delta = 0;         // declared PES length = real length + delta
};

// One PES packet of 'stream_id' (0xC0.., 0xE0.., 0xBD ...) holding 'payload'.
// Padding (0xBE) and private stream 2 (0xBF) get no header fields at all.
Bytes Pes_Packet(uint8_t stream_id, const Bytes &payload, const Pes_Options &options = {});

// Private stream 1 sub-stream header for AC-3 (0x80..), DTS (0x88..) and
// SDDS (0x90..): frame count and the 16-bit first access unit pointer.
Bytes Ac3_Substream_Header(int frame_count, int first_access);
// LPCM (0xA0..) sub-stream header: frame count, first access unit pointer,
// the emphasis/mute/frame-number byte, the quantization/frequency/channels
// byte and the dynamic range byte.
Bytes Lpcm_Substream_Header(int frame_count, int first_access, uint8_t emphasis_byte,
                            uint8_t format_byte, uint8_t dynamic_range = 0x80);
// The LPCM format byte: bits per sample 16/20/24, rate 48000/96000,
// channels 1..8.
uint8_t Lpcm_Format_Byte(int bits, int rate, int channels);

// A private stream 1 packet: sub-stream id, its header bytes, then payload.
Bytes Private1_Packet(uint8_t substream_id, const Bytes &substream_header, const Bytes &payload,
                      const Pes_Options &options = {});

// A padding packet (0xBE) of exactly 'total_size' bytes (at least 6).
Bytes Padding_Packet(size_t total_size);

// Cuts 'es' into consecutive pieces of the given sizes; the last size is
// repeated until the data runs out; the final piece may be shorter.
std::vector<Bytes> Split_Sizes(const Bytes &es, const std::vector<size_t> &sizes);
// Cuts 'es' at the given increasing byte offsets.
std::vector<Bytes> Split_At(const Bytes &es, const std::vector<size_t> &offsets);

// Offset of the first occurrence of 00 00 01 'code' at or after 'from', or
// es.size() when there is none.
size_t Find_Start_Code(const Bytes &es, uint8_t code, size_t from = 0);

// Overwrites 'count' bytes from 'offset' (clipped to the data) with
// deterministic noise that holds no 00 byte, so no start code appears or
// survives inside the damaged range.
void Damage(Bytes &bytes, size_t offset, size_t count, uint32_t seed = 1);

// Writes the bytes to 'path'; false on failure.
bool Write_Bytes(const std::string &path, const Bytes &bytes);

}  // namespace streamgen

#endif
