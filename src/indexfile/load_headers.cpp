// Checks the two stored index headers and restores from them what the probe
// and the scans would have found.
#include <cstring>

#include "indexfile/indexfile.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

// Builds the value byte by byte, so it depends neither on the host's byte order nor on the
// alignment of the pointer: bytes AE 00 00 00 give 174. Widening each byte to unsigned before its
// shift keeps a top byte of 0x80 or more out of signed arithmetic.
uint32_t Get32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Must run before either header is loaded, because each loader fills in only the fields of its own
// stream. With one header absent, its has_ flag stays 0, and the open then skips that stream's
// section. The value -1 stands for "not known" where 0 would be a real time or count.
void Reset_Found_Fields(tarvokInfo *info) {
  tarvok_state *state = State(info);
  info->video_stream_mask = info->audio_stream_mask = info->lpcm_stream_mask = 0;
  info->video_stream_count = info->audio_stream_count = info->lpcm_stream_count = 0;
  info->ac3_stream_mask = 0;
  info->ac3_stream_count = 0;
  info->has_audio = info->has_video = info->system_type = info->mpeg2_video = 0;
  info->seq_seen = info->gop_seen = info->rff_phase = info->gop_irregular = 0;
  info->gop_m = info->gop_n = -1;
  info->first_time = info->end_time = info->audio_first_time = info->audio_end_time = -1;
  state->first_drop_frame = -1;
  state->probe_pictures = 1;
  state->group_pic_count = 0;
  state->stream_start = state->stream_end = 0;
  state->first_slot = 0;
}

// Offsets in the stored header: size 4, system type 8, stream code 12, sub-stream 16, kind 20,
// header size 24, header bytes 28, LPCM size 112, LPCM bytes 116. Checks and assignments are
// mixed, so a return of 1 can leave info partly filled; the open then closes it.
int Load_Audio_Header(tarvokInfo *info, const uint8_t *a) {
  tarvok_state *state = State(info);
  if (std::memcmp(a, "AINF", 4) != 0 || Get32(a + 4) != kAudioIndexHeaderSize) {
    info->err_printf("Invalid audio index header information");
    return 1;
  }
  const auto system = static_cast<int32_t>(Get32(a + 8));
  // A stored word of 0x80000000 or more turns negative in the signed cast, so the lower bound is
  // needed as well as the upper one.
  if (system < 0 || system > 3) {
    info->err_printf("Invalid audio index header information");
    return 1;
  }
  info->system_type = system;
  const uint32_t stream_code = Get32(a + 12);
  const uint32_t substream = Get32(a + 16);
  const int32_t kind = static_cast<int32_t>(Get32(a + 20));
  if (kind == 1 || kind == 2) {
    // MPEG audio streams 0x1C0..0x1DF.
    if (stream_code < 0x1C0 || stream_code > 0x1DF) {
      info->err_printf("Invalid audio index header information");
      return 1;
    }
    // The range check above keeps the shift within 0..31. Stream code 0x1C2 gives bit 2 and the
    // mask 4.
    info->audio_stream_mask = 1u << (stream_code - 0x1C0);
    info->audio_stream_count = 1;
    // The frame header is stored in stream order, highest byte first, unlike the little-endian
    // words around it. The first byte is taken to be 0xFF and is not read: FF FB 90 64 becomes
    // 0xFFFB9064.
    const uint32_t header = 0xFF000000u | static_cast<uint32_t>(a[29]) << 16 |
                            static_cast<uint32_t>(a[30]) << 8 | a[31];
    if (Decode_MPEG_Audio_Header(info, header) != 0) return 1;
    state->audio_header = header;
  } else if (kind == 4) {
    if (substream < 0xA0 || substream > 0xA7) {
      info->err_printf("Invalid audio index header information");
      return 1;
    }
    info->lpcm_stream_mask = 1u << (substream - 0xA0);
    info->lpcm_stream_count = 1;
    if (Decode_LPCM_Header(info, a + 120) != 0) return 1;
  } else if (kind == 5 && AC3_Delivery(info->flags)) {
    // AC-3 only for an open that decodes it: sub-streams 0x80..0x87 of
    // private stream 1, described by the frame's first bytes as stored.
    const auto stored = static_cast<int32_t>(Get32(a + 24));
    // The bytes from offset 28 have 84 bytes of room before the LPCM size at 112. A stored size
    // outside 0..84 is taken as 84, so the decode stays within that room.
    if (stream_code != 0x1BD || substream < 0x80 || substream > 0x87 ||
        Decode_AC3_Header(info, a + 28, stored < 0 || stored > 84 ? 84 : stored) != 0) {
      info->err_printf("Invalid audio index header information");
      return 1;
    }
    info->ac3_stream_mask = 1u << (substream - 0x80);
    info->ac3_stream_count = 1;
  } else {
    // Other kinds end here without a message, and so does kind 5 when the open's flags do not ask
    // for AC-3.
    return 1;
  }
  info->audio_kind = kind;
  std::memcpy(info->audio_header, a + 28, sizeof info->audio_header);
  const int32_t header_size = static_cast<int32_t>(Get32(a + 24));
  // A size that does not fit the array becomes 0 instead of being cut down, although the bytes
  // themselves are copied whole.
  info->audio_header_size =
      header_size >= 0 && header_size <= static_cast<int32_t>(sizeof info->audio_header)
          ? header_size
          : 0;
  const int32_t lpcm_size = static_cast<int32_t>(Get32(a + 112));
  info->lpcm_header_size =
      lpcm_size >= 0 && lpcm_size <= static_cast<int32_t>(sizeof info->lpcm_header) ? lpcm_size : 0;
  std::memcpy(info->lpcm_header, a + 116, sizeof info->lpcm_header);
  state->audio_reader.stream_code = stream_code;
  state->audio_reader.substream_id = kind == 4 || kind == 5 ? substream : 0;
  info->audio_stream = 1;
  // Times run on a 27 MHz clock: 48000 Hz gives 562.5 ticks per sample, and 1152 samples then make
  // a frame of 648000 ticks. A rate of 0 gives 0 ticks instead of a division by zero.
  state->ticks_per_sample = info->sample_rate > 0 ? 27000000.0 / info->sample_rate : 0.0;
  state->ticks_per_frame = info->samples_per_frame * state->ticks_per_sample;
  info->has_audio = 1;
  return 0;
}

// audio_given is passed separately because 0 is a valid system type, so audio_system alone could
// not show that there was no audio header to compare with.
int Load_Video_Header(tarvokInfo *info, const uint8_t *v, bool audio_given, int32_t audio_system) {
  tarvok_state *state = State(info);
  if (std::memcmp(v, "VINF", 4) != 0 || Get32(v + 4) != kVideoIndexHeaderSize) {
    info->err_printf("Invalid video index header information");
    return 1;
  }
  const auto system = static_cast<int32_t>(Get32(v + 8));
  if (system < 0 || system > 3) {
    info->err_printf("Invalid video index header information");
    return 1;
  }
  if (audio_given && audio_system != system) {
    info->err_printf("Program stream mismatch between audio and video index files");
    return 1;
  }
  info->system_type = system;
  const uint32_t stream_code = Get32(v + 12);
  // Only the low five bits choose the mask bit, which keeps the shift below 32: 0x1E0 gives bit 0,
  // 0x1E3 gives bit 3.
  info->video_stream_mask = 1u << (stream_code & 31);
  info->video_stream_count = 1;
  info->video_stream = 1;
  // The stored priming bytes must begin with a sequence header; they are
  // parsed within the bytes the size word declares, and never beyond the
  // 150 bytes the header holds.
  const uint8_t *stored = v + 24;
  constexpr auto kStored = static_cast<int32_t>(sizeof info->video_header);
  const auto declared = static_cast<int32_t>(Get32(v + 20));
  // A declared size of 151 or -1 becomes 150, while 0 to 3 stay as they are and fail the next
  // test.
  const int32_t size = declared < 0 || declared > kStored ? kStored : declared;
  if (size < 4 || !(stored[0] == 0 && stored[1] == 0 && stored[2] == 1 && stored[3] == 0xB3) ||
      Parse_Stored_Sequence_Header(info, stored, size) != 0) {
    info->err_printf("Invalid video index sequence header");
    return 1;
  }
  std::memcpy(info->video_header, stored, sizeof info->video_header);
  info->video_header_size = size;
  info->seq_seen = 1;
  // The rate is a divisor just below, so it has to be above zero first.
  if (info->frame_rate <= 0.0) {
    info->err_printf("Invalid video index sequence header");
    return 1;
  }
  // At 25 frames a second a frame lasts 1080000 ticks and a field 540000.
  state->frame_ticks = static_cast<int64_t>(27000000.0 / info->frame_rate);
  state->field_ticks = state->frame_ticks / 2;
  info->has_video = 1;
  return 0;
}

}  // namespace

// Audio goes first so that its system type is at hand when the video header is checked against it.
// A null header is skipped, and the fields of that stream stay as the reset left them.
int Load_Index_Headers(tarvokInfo *info, const uint8_t *audio_header, const uint8_t *video_header) {
  Reset_Found_Fields(info);
  int32_t audio_system = 0;
  if (audio_header != nullptr) {
    if (Load_Audio_Header(info, audio_header) != 0) return 1;
    audio_system = info->system_type;
  }
  if (video_header != nullptr &&
      Load_Video_Header(info, video_header, audio_header != nullptr, audio_system) != 0) {
    return 1;
  }
  State(info)->video_reader.demux_mode = info->system_type;
  return 0;
}
