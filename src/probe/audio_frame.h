// Tables and small helpers shared by the probe and the audio header parsers.
#ifndef TARVOK_PROBE_AUDIO_FRAME_H
#define TARVOK_PROBE_AUDIO_FRAME_H

#include <cstdint>

#include "internal.h"

// ISO/IEC 11172-3 bit rates in kbit/s by layer number - 1 and bitrate index.
// Index 0 (free format) counts as 1000; index 15 is forbidden (0).
inline constexpr int32_t kMpegBitrate[3][16] = {
    {1000, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {1000, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {1000, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
// Sampling rates by sampling-frequency index (the ID bit does not change them).
inline constexpr int32_t kMpegSampleRate[3] = {44100, 48000, 32000};
inline constexpr double kMpegSampleRateKhz[3] = {44.1, 48.0, 32.0};

// Bytes of an unpadded frame: 12 four-byte slots per kbit/s in layer I,
// 144 bytes per kbit/s in layers II and III, per kHz of sampling rate.
constexpr int32_t Mpeg_Frame_Bytes(int layer, int32_t bitrate, int32_t rate) {
  return layer == 1 ? bitrate * 12000 / rate * 4 : bitrate * 144000 / rate;
}

// Fields of an MPEG audio header word, first byte most significant.
constexpr uint32_t Header_Field(uint32_t h, int shift, uint32_t width) {
  return (h >> shift) & ((1u << width) - 1);
}

// Records where an audio frame header found by a locator lies: in a system
// stream its packet time becomes the frame time when it differs from the last
// one taken; in an elementary stream its position becomes the reader's
// sync_pos. `time` and `position` describe the header's first byte.
inline void Note_Audio_Frame(tarvokInfo *info, bit_reader *reader, int64_t time,
                             uint64_t position) {
  tarvok_state *state = State(info);
  // The frame is reached from the pack before its header's first byte, not
  // from the pack of the bytes read after the header.
  state->frame_sync_pos =
      reader->demux_mode != 0 ? Byte_Sync_Pos(reader, position) : static_cast<int64_t>(position);
  state->frame_header_pos = static_cast<int64_t>(position);
  if (reader->demux_mode != 0) {
    const double packet_time = static_cast<double>(time);
    if (packet_time != state->last_pes_time) {
      state->frame_time = packet_time;
      state->last_pes_time = packet_time;
    }
  } else {
    reader->sync_pos = static_cast<int64_t>(position);
  }
}

#endif
