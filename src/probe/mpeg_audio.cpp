// MPEG audio (ISO/IEC 11172-3) frame headers: the first-header parser, the
// same-stream test, the sync search and the frame locator of the audio index.
#include <cstdint>

#include "probe/audio_frame.h"
#include "probe/probe.h"

namespace {

constexpr uint32_t Field(uint32_t h, int shift, uint32_t width) {
  return Header_Field(h, shift, width);
}

// Holds the fields that may be rewritten for each matched frame. The ID, layer and sampling index
// are left out: Decode_MPEG_Audio_Header sets them once and MPEG_Header_Agrees compares later
// headers with them.
void Store_Frame_Fields(tarvokInfo *info, uint32_t h) {
  info->protection_bit = static_cast<int32_t>(Field(h, 16, 1));
  info->bitrate_index = static_cast<int32_t>(Field(h, 12, 4));
  info->padding_bit = static_cast<int32_t>(Field(h, 9, 1));
  info->private_bit = static_cast<int32_t>(Field(h, 8, 1));
  info->audio_mode = static_cast<int32_t>(Field(h, 6, 2));
  info->mode_extension = static_cast<int32_t>(Field(h, 4, 2));
  info->copyright = static_cast<int32_t>(Field(h, 3, 1));
  info->original = static_cast<int32_t>(Field(h, 2, 1));
  info->emphasis = static_cast<int32_t>(Field(h, 0, 2));
}

// Layer II codes 224 to 384 kbit/s for two channels only.
bool Wide_Mono(uint32_t h) {
  // Layer code 2 is layer II and mode 3 is one channel; index 11 is 224 kbit/s in that layer's
  // row. Index 15 would pass too, but both callers refuse it first.
  return Field(h, 17, 2) == 2 && Field(h, 6, 2) == 3 && Field(h, 12, 4) >= 11;
}

}  // namespace

// Returns 0 when the header is taken, 1 when refused. The checks come before the first store, so a
// refused header changes no field of the record. The sync bits and the ID are not tested here.
int Decode_MPEG_Audio_Header(tarvokInfo *info, uint32_t header) {
  const uint32_t h = header & 0x00FFFFFF;
  const uint32_t layer_bits = Field(h, 17, 2);
  if (layer_bits == 0) {
    info->err_printf("Invalid MPEG audio layer");
    return 1;
  }
  const uint32_t bitrate_index = Field(h, 12, 4);
  if (bitrate_index == 0) {
    info->err_printf("Cannot handle free-form MPEG bitrate");
    return 1;
  }
  // Index 15 is forbidden and has no bit rate.
  if (bitrate_index == 15) return 1;
  const uint32_t sampling = Field(h, 10, 2);
  if (sampling == 3) {
    info->err_printf("Invalid MPEG frequency");
    return 1;
  }

  info->audio_id = static_cast<int32_t>(Field(h, 19, 1));
  info->layer_bits = static_cast<int32_t>(layer_bits);
  info->sampling_frequency = static_cast<int32_t>(sampling);
  Store_Frame_Fields(info, h);

  const bool single = info->audio_mode == 3;
  // Layer codes run backwards: 3 is layer I, 1 is layer III. Code 0 was refused above, so layer -
  // 1 stays within the bit rate table.
  const int layer = 4 - static_cast<int>(layer_bits);
  info->bits_per_sample = 16;
  info->stereo = single ? 0 : 1;
  info->bytes_per_sample = single ? 2 : 4;
  info->channels = single ? 1 : 2;
  info->sample_rate = kMpegSampleRate[sampling];
  info->layer = layer;
  info->audio_kind = layer;
  info->audio_bit_rate = kMpegBitrate[layer - 1][bitrate_index];
  info->samples_per_frame = layer == 1 ? 384 : 1152;
  // Whole bytes without the padding slot: layer III at 128 kbit/s and 44100 Hz gives 128 * 144000
  // / 44100 = 417.
  info->frame_size = Mpeg_Frame_Bytes(layer, info->audio_bit_rate, info->sample_rate);

  tarvok_state *state = State(info);
  if (state != nullptr) {
    // Keeps the fraction that frame_size drops: 1152 * 128 / (8 * 44.1) is about 417.96 bytes.
    state->exact_frame_bytes = info->samples_per_frame * static_cast<double>(info->audio_bit_rate) /
                               (8.0 * kMpegSampleRateKhz[sampling]);
    state->audio_header_parsed = 1;
    state->wide_mono = Wide_Mono(h) ? 1 : 0;
  }
  return 0;
}

int Parse_MPEG_Audio_Header(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  // Drops the rest of a partly read byte, so that the search steps over whole bytes.
  Skip_Bits(reader, reader->bits_valid & 7);
  while (Peek_Bits(reader, 12) != 0xFFF && reader->error == 0 && reader->at_end == 0) {
    Skip_Bits(reader, 8);
  }
  // A header cut off by the end of the data is no header.
  if (reader->error != 0 || reader->at_end != 0 || reader->pos_hist[0] + 4 > reader->end_pos) {
    return 1;
  }
  const uint32_t header = Read_Bits(reader, 32);
  if (reader->error != 0 || reader->at_end != 0) return 1;
  // The first sync found decides: if its header is refused, the search does not go on.
  return Decode_MPEG_Audio_Header(info, header);
}

bool MPEG_Header_Agrees(const tarvokInfo *info, uint32_t h) {
  if (Field(h, 19, 1) != 1) return false;
  if (static_cast<int32_t>(Field(h, 17, 2)) != info->layer_bits) return false;
  if (Field(h, 12, 4) > 14) return false;
  if (static_cast<int32_t>(Field(h, 10, 2)) != info->sampling_frequency) return false;
  // A stream keeps its choice of a CRC, and a layer II header that claims a
  // rate one channel may not use is a sync pattern inside frame data, unless
  // the stream itself was written so.
  if (static_cast<int32_t>(Field(h, 16, 1)) != info->protection_bit) return false;
  const tarvok_state *state = State(info);
  if (Wide_Mono(h) && (state == nullptr || state->wide_mono == 0)) return false;
  const bool single = Field(h, 6, 2) == 3;
  // Only one channel against two matters: a change from stereo (0) to joint stereo (1) agrees, one
  // to single channel (3) does not.
  return (info->audio_mode == 3) == single;
}

// Returns 0 on a match, and only then stores. audio_bit_rate and frame_size are not recomputed,
// even when the bit rate index changes.
int MPEG_Header_Match(tarvokInfo *info, uint32_t h) {
  if (!MPEG_Header_Agrees(info, h)) return 1;
  Store_Frame_Fields(info, h);
  return 0;
}

// Needs the fields of an accepted first header to compare with. On success the matching header is
// still unread, for the caller to take.
int MPEG_Sync_Search(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  for (;;) {
    Find_Pattern(reader, 0xFFF00000, 0xFFF00000);
    if (reader->error != 0 || reader->at_end != 0) return 1;
    if (MPEG_Header_Match(info, Peek_Bits(reader, 32)) == 0) return 0;
    // Without this step the same false sync would be found again; a single byte keeps a true
    // header that starts inside the four bytes just tested.
    Skip_Bits(reader, 8);
  }
}

int Find_Audio_Frame(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  if (MPEG_Sync_Search(info) != 0) return 1;
  // Time and position are taken before the header is read, since they must describe its first
  // byte.
  const int64_t time = reader->time_hist[0];
  const uint64_t position = reader->pos_hist[0];
  State(info)->audio_header = Read_Bits(reader, 32);
  if (reader->error != 0) return 1;
  Note_Audio_Frame(info, reader, time, position);
  return 0;
}
