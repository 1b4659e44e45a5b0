// Multiplexing of elementary stream pieces into MPEG-1 system streams and
// MPEG-2 program streams.
#ifndef TARVOK_STREAMGEN_MUX_H
#define TARVOK_STREAMGEN_MUX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamgen.h"
#include "video_writer.h"

namespace streamgen {

struct Mux_Track {
  uint8_t stream_id = 0xE0;
  uint8_t substream_id = 0;     // private stream 1 (0xBD): sub-stream id
  Bytes substream_header;       // private stream 1: bytes after the id in every packet
  std::vector<Bytes> payloads;  // one PES packet each
  std::vector<int64_t> pts;     // per payload (90 kHz), -1 for none; may be shorter
  std::vector<int64_t> dts;     // per payload, -1 for none; may be shorter
  Pes_Options options;          // for every packet; pts and dts come from above
};

struct Mux_Options {
  bool mpeg2 = true;  // MPEG-2 pack headers, else MPEG-1
  int packets_per_pack = 1;
  bool system_header = true;  // in the first pack
  bool end_code = true;
  uint32_t mux_rate = 25200;  // units of 50 bytes/s
  int64_t first_scr = 0;
};

// The packets of all tracks, interleaved so that each track advances at the
// same pace, behind pack headers. 'offsets', when given, receives for every
// track the file offset of each of its packets.
Bytes Mux(const std::vector<Mux_Track> &tracks, const Mux_Options &options,
          std::vector<std::vector<size_t>> *offsets = nullptr);

// The video track of a stream made by Make_Video: one piece per coded frame
// (starting at its sequence/GOP header or first field), cut further into
// pieces of at most 'max_payload' bytes; the first piece of each frame has
// PTS = base + (display index + 1) * ticks and, when different, DTS = base +
// coding index * ticks.
Mux_Track Video_Track(const Video_Stream &video, size_t max_payload = 2000, int64_t base = 18000,
                      int64_t ticks = 3600);

// A layer I audio track (48 kHz) of 'frames' frames, 'per_packet' frames to a
// packet, with PTS on every packet.
Mux_Track Audio_Track(uint8_t stream_id, int frames, int per_packet = 4, int64_t base = 18000);

// A copy of a system or program stream whose PES packets of stream 'from'
// carry stream id 'to'.
Bytes Remap_Stream_Id(const Bytes &stream, uint8_t from, uint8_t to);

}  // namespace streamgen

#endif
