// Linear PCM in private stream 1: the audio description from the LPCM header
// bytes that the audio reader captured from the first packet of the sub-stream.
#include <cstdint>

#include "probe/probe.h"

namespace {

constexpr int32_t kLpcmRate[2] = {48000, 96000};
constexpr int32_t kLpcmBits[3] = {16, 20, 24};
constexpr int32_t kLpcmRateFigure[2] = {96, 192};

}  // namespace

int Decode_LPCM_Header(tarvokInfo *info, const uint8_t bytes[3]) {
  info->lpcm_emphasis = (bytes[0] >> 7) & 1;
  info->lpcm_mute = (bytes[0] >> 6) & 1;
  info->lpcm_quantization = (bytes[1] >> 6) & 3;
  if (info->lpcm_quantization != 0) {
    info->err_printf("Unsupported PCM quantization");
    return 1;
  }
  info->lpcm_frequency = (bytes[1] >> 4) & 3;
  if (info->lpcm_frequency > 1) {
    info->err_printf("Invalid PCM frequency");
    return 1;
  }
  info->lpcm_channels = bytes[1] & 7;
  if (info->lpcm_channels > 1) {
    info->err_printf("Unsupported number of PCM channels");
    return 1;
  }
  info->lpcm_dynamic_range = bytes[2];

  info->bits_per_sample = kLpcmBits[info->lpcm_quantization];
  info->stereo = info->lpcm_channels > 0 ? 1 : 0;
  info->channels = static_cast<uint16_t>(info->lpcm_channels + 1);
  info->bytes_per_sample = 2 * info->channels;
  info->sample_rate = kLpcmRate[info->lpcm_frequency];
  info->audio_bit_rate = kLpcmRateFigure[info->lpcm_frequency] * (info->stereo != 0 ? 2 : 1);
  info->samples_per_frame = info->sample_rate == 48000 ? 80 : 160;
  info->frame_size = info->samples_per_frame * info->bytes_per_sample;
  info->audio_kind = 4;
  if (State(info) != nullptr) State(info)->audio_header_parsed = 1;
  return 0;
}

int Parse_LPCM_Header(tarvokInfo *info) {
  const bit_reader *reader = &State(info)->audio_reader;
  if (reader->lpcm_seen == 0) return 1;
  // Sub-stream id, frame count and first-unit pointer come first.
  return Decode_LPCM_Header(info, &reader->substream_hdr[4]);
}
