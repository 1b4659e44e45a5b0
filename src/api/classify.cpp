// The delivery-format class of a file: which disc format its video, audio
// and multiplex conform to.
#include "api/api.h"

namespace {

constexpr int32_t kGeneric = 0;
constexpr int32_t kVcd = 1;
constexpr int32_t kGenericMpeg2 = 2;
constexpr int32_t kSvcd = 3;
constexpr int32_t kDvd = 4;

constexpr int32_t kRate25 = 3;    // frame_rate_code of 25 frames/s
constexpr int32_t kRate2997 = 4;  // frame_rate_code of 30000/1001 frames/s

// The picture display extension keeps its offsets as 16-bit codes; their
// meaning is a signed count of 1/16 samples or lines.
int32_t Signed_Offset(int32_t code) { return static_cast<int16_t>(static_cast<uint16_t>(code)); }

bool Vcd_Video(const tarvokInfo *info) {
  const int32_t h = info->vertical_size;
  const int32_t code = info->frame_rate_code;
  return info->constrained_parameters_flag != 0 && info->horizontal_size == 352 &&
         info->bit_rate >= 1140000.0 && info->bit_rate <= 1151929.0 &&
         ((h == 240 && code == kRate2997) || (h == 288 && code == kRate25));
}

bool Svcd_Video(const tarvokInfo *info) {
  const int32_t aspect = info->aspect_ratio_information;
  const int32_t max_n = info->frame_rate_code == kRate25 ? 15 : 18;
  return info->gop_m <= 3 && info->profile == 4 && info->level == 8 &&
         info->progressive_sequence == 0 && (aspect == 2 || aspect == 3) &&
         info->vbv_buffer_size <= 112 && info->gop_n <= max_n;
}

bool Dvd_Video(const tarvokInfo *info) {
  const int32_t w = info->horizontal_size;
  const int32_t h = info->vertical_size;
  const int32_t aspect = info->aspect_ratio_information;
  if (info->frame_rate_code == kRate25) {
    if (info->gop_n > 15 || (h != 576 && h != 288) || info->colour_primaries != 5 ||
        info->transfer_characteristics != 5) {
      return false;
    }
  } else if (info->gop_n > 18 || (h != 480 && h != 240)) {
    return false;
  }
  if ((info->profile != 4 && info->profile != 5) || info->level != 8) return false;
  if (h == 240 && info->progressive_sequence == 0) return false;
  if ((aspect != 2 && aspect != 3) || (aspect == 3 && w == 352)) return false;
  if (info->bit_rate > 9800000.0) return false;
  if (!((w == 352 && h <= 288) || ((w == 704 || w == 720) && h >= 480))) return false;
  const int32_t limit = w == 720 ? 1440 : 1312;
  for (int i = 0; i < 3; ++i) {
    if (w != 352) {
      const int32_t horizontal = Signed_Offset(info->frame_centre_horizontal_offset[i]);
      if (horizontal < -limit || horizontal > limit) return false;
    }
    if (Signed_Offset(info->frame_centre_vertical_offset[i]) != 0) return false;
  }
  return true;
}

int32_t Video_Class(const tarvokInfo *info) {
  if (info->mpeg2_video == 0) return Vcd_Video(info) ? kVcd : kGeneric;
  const int32_t h = info->vertical_size;
  const int32_t code = info->frame_rate_code;
  if (info->horizontal_size == 480 &&
      ((h == 480 && code == kRate2997) || (h == 576 && code == kRate25))) {
    return Svcd_Video(info) ? kSvcd : kGenericMpeg2;
  }
  if (code == kRate25 || code == kRate2997) return Dvd_Video(info) ? kDvd : kGenericMpeg2;
  return kGenericMpeg2;
}

// Bit rate index allowed for the audio of an SVCD or a DVD: 1..10 (SVCD) or
// 4..10 (DVD) for a single channel, at least 4 for more channels.
bool Disc_Bitrate(const tarvokInfo *info, int32_t single_low) {
  const int32_t index = info->bitrate_index;
  if (info->audio_mode == 3) return index >= single_low && index <= 10;
  return index >= 4;
}

int32_t With_Audio(const tarvokInfo *info, int32_t video_class) {
  switch (video_class) {
    case kVcd:
      return info->layer == 2 && (info->audio_mode == 0 || info->audio_mode == 3) &&
                     info->bitrate_index == 11 && info->sample_rate == 44100
                 ? kVcd
                 : kGeneric;
    case kSvcd:
      return info->layer == 2 && info->protection_bit == 0 && info->emphasis == 0 &&
                     info->sample_rate == 44100 && Disc_Bitrate(info, 1)
                 ? kSvcd
                 : kGenericMpeg2;
    case kDvd:
      return info->layer == 2 && info->protection_bit == 0 && info->emphasis == 0 &&
                     info->private_bit == 0 && info->sample_rate == 48000 &&
                     info->audio_mode != 2 && Disc_Bitrate(info, 4)
                 ? kDvd
                 : kGenericMpeg2;
    default:
      return video_class;
  }
}

// The disc formats each have their own multiplex.
int32_t With_Multiplex(const tarvokInfo *info, int32_t format_class) {
  if (format_class == kVcd) return info->system_type == 1 ? kVcd : kGenericMpeg2;
  if (format_class == kSvcd || format_class == kDvd) {
    return info->system_type == 2 ? format_class : kGeneric;
  }
  return format_class;
}

}  // namespace

void Classify_Format(tarvokInfo *info) {
  if (info->has_video == 0) {
    info->format_class = kGeneric;
    return;
  }
  int32_t format_class = Video_Class(info);
  // The audio tests are MPEG audio's; AC-3 audio that an open takes on
  // request leaves the class as the video gives it, as an open without the
  // request does.
  const bool requested_ac3 = info->audio_kind == 5 && AC3_Delivery(info->flags);
  if (info->has_audio != 0 && !requested_ac3) {
    format_class = With_Multiplex(info, With_Audio(info, format_class));
  }
  info->format_class = format_class;
}
