// Choosing the audio stream of an opened file, reading its first header and
// building its sample index, full or fast.
#include "api/api.h"
#include "audio/audio.h"
#include "probe/probe.h"

namespace {

void Select(tarvokInfo *info, uint32_t mask, int32_t count, uint32_t stream_code,
            uint32_t substream_base) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  const int bit = Choose_Stream(&info->audio_stream, mask, count);
  if (substream_base == 0) {
    reader->stream_code = stream_code + static_cast<uint32_t>(bit);
    reader->substream_id = 0;
  } else {
    reader->stream_code = stream_code;
    reader->substream_id = substream_base + static_cast<uint32_t>(bit);
  }
  Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
  state->last_pes_time = -1.0;
}

}  // namespace

audio_choice Audio_Kind(const tarvokInfo *info, bool with_ac3, uint32_t *mask, int32_t *count) {
  if (info->audio_stream_count != 0) {
    *mask = info->audio_stream_mask;
    *count = info->audio_stream_count;
    return audio_choice::mpeg;
  }
  if (info->lpcm_stream_count != 0) {
    *mask = info->lpcm_stream_mask;
    *count = info->lpcm_stream_count;
    return audio_choice::lpcm;
  }
  if (with_ac3 && info->ac3_stream_count != 0) {
    *mask = info->ac3_stream_mask;
    *count = info->ac3_stream_count;
    return audio_choice::ac3;
  }
  *mask = 0;
  *count = 0;
  return audio_choice::none;
}

audio_choice Select_Audio_Stream(tarvokInfo *info, bool with_ac3) {
  uint32_t mask = 0;
  int32_t count = 0;
  const audio_choice kind = Audio_Kind(info, with_ac3, &mask, &count);
  switch (kind) {
    case audio_choice::mpeg:
      Select(info, mask, count, 0x1C0, 0);
      break;
    case audio_choice::lpcm:
      Select(info, mask, count, 0x1BD, 0xA0);
      break;
    case audio_choice::ac3:
      Select(info, mask, count, 0x1BD, 0x80);
      break;
    case audio_choice::none:
      break;
  }
  return kind;
}

void Allocate_Audio_Frame_Buffer(tarvokInfo *info) {
  tarvok_state *state = State(info);
  const bool decoded_kind =
      info->audio_kind < 4 || (info->audio_kind == 5 && AC3_Delivery(info->flags));
  if (info->has_audio == 0 || info->total_samples == 0 || (info->flags & TARVOK_FLAG_AUDIO) == 0 ||
      !decoded_kind || state->audio_frame_buffer != nullptr) {
    return;
  }
  const size_t bytes = static_cast<size_t>(info->samples_per_frame) *
                       static_cast<size_t>(info->bytes_per_sample) * 2;
  state->audio_frame_buffer = static_cast<uint8_t *>(info->malloc(bytes));
  if (state->audio_frame_buffer == nullptr) {
    info->err_printf("Unable to allocate memory for audio frame buffer");
    info->has_audio = 0;
  }
}

void Index_Audio(tarvokInfo *info, bool splitter) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  reader->demux_mode = info->system_type;
  reader->end_pos = static_cast<uint64_t>(state->video_end);
  const bool fast = info->fast_open != 0;
  // AC-3 is indexed for the splitter, and for an open that decodes it.
  switch (Select_Audio_Stream(info, splitter || AC3_Delivery(info->flags))) {
    case audio_choice::mpeg:
      if (Parse_MPEG_Audio_Header(info) != 0) break;
      if (info->layer == 3 && !splitter) {
        // Layer III is indexed only for the splitter; an open drops it.
        info->has_audio = 0;
        Reader_Close(reader);
        return;
      }
      if (!fast) {
        Scan_Audio_Frames(info);
      } else if (info->system_type == 0) {
        Estimate_Audio_Samples_ES(info);
      } else {
        Estimate_Audio_Samples_PS(info);
      }
      return;
    case audio_choice::lpcm:
      if (Parse_LPCM_Header(info) != 0) break;
      if (fast) {
        Estimate_LPCM_Samples(info);
      } else {
        Scan_LPCM_Frames(info);
      }
      return;
    case audio_choice::ac3:
      if (Parse_AC3_Header(info) != 0) return;
      if (fast) {
        Estimate_AC3_Samples(info);
      } else {
        Scan_AC3_Frames(info);
      }
      return;
    case audio_choice::none:
      break;
  }
  // No stream, or a header that cannot be used (a free-format bit rate, an
  // LPCM quantization other than 16 bits): the file is opened without audio.
  info->has_audio = 0;
  Reader_Close(reader);
}

void Build_LPCM_Headers(tarvokInfo *info) {
  const bit_reader *reader = &State(info)->audio_reader;
  uint8_t *w = info->audio_header;
  auto put16 = [&w](uint32_t v) {
    *w++ = static_cast<uint8_t>(v);
    *w++ = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&put16](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // A 20-byte wave format block: format tag 1 (PCM), channels, rate, bytes
  // per second, block align, bits per sample, extra size 0, two bytes 0.
  put16(1);
  put16(info->channels);
  put32(static_cast<uint32_t>(info->sample_rate));
  put32(static_cast<uint32_t>(info->sample_rate * info->bytes_per_sample));
  put16(static_cast<uint32_t>(info->bytes_per_sample));
  put16(static_cast<uint32_t>(info->bits_per_sample));
  put16(0);
  put16(0);
  info->audio_header_size = 20;
  for (int i = 0; i < 6; ++i) info->lpcm_header[i] = reader->substream_hdr[i];
  info->lpcm_header_size = 6;
}
