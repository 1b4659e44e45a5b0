// AC-3 (ATSC A/52) in private stream 1: syncinfo and bit stream information of
// the first frame, the same-stream re-check and the frame locator.
#include <cstdint>
#include <cstring>

#include "probe/audio_frame.h"
#include "probe/probe.h"

namespace {

constexpr int32_t kAc3Rate[3] = {48000, 44100, 32000};
// Full-bandwidth channels by acmod.
constexpr int32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Number of frmsizecod values; larger codes are reserved.
constexpr int32_t kAc3FrameCodes = 38;
// kbit/s by frmsizecod / 2.
constexpr int32_t kAc3Bitrate[kAc3FrameCodes / 2] = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
// 16-bit words per frame by fscod and frmsizecod.
constexpr int32_t kAc3FrameWords[3][kAc3FrameCodes] = {
    {64,  64,  80,  80,  96,  96,  112,  112,  128,  128,  160,  160, 192,
     192, 224, 224, 256, 256, 320, 320,  384,  384,  448,  448,  512, 512,
     640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121,  122,  139,  140,  174,  175, 208,
     209, 243, 244, 278, 279, 348, 349,  417,  418,  487,  488,  557, 558,
     696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120,  120,  144,  144,  168,  168,  192,  192,  240,  240, 288,
     288, 336, 336,  384,  384,  480,  480,  576,  576,  672,  672,  768, 768,
     960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};

int32_t Bits(bit_reader *reader, int n) { return static_cast<int32_t>(Read_Bits(reader, n)); }

// An optional field: its 1-bit flag, then `width` bits when the flag is set.
void Optional(bit_reader *reader, int32_t *flag, int32_t *value, int width) {
  *flag = Bits(reader, 1);
  *value = *flag != 0 ? Bits(reader, width) : 0;
}

// The bit stream information after acmod, in A/52 order.
void Read_Bsi_Rest(tarvokInfo *info, bit_reader *reader) {
  const int32_t acmod = info->ac3_acmod;
  info->ac3_cmixlev = (acmod & 1) != 0 && acmod != 1 ? Bits(reader, 2) : 0;
  info->ac3_surmixlev = (acmod & 4) != 0 ? Bits(reader, 2) : 0;
  info->ac3_dsurmod = acmod == 2 ? Bits(reader, 2) : 0;
  info->ac3_lfeon = Bits(reader, 1);
  info->ac3_dialnorm = Bits(reader, 5);
  Optional(reader, &info->ac3_compre, &info->ac3_compr, 8);
  Optional(reader, &info->ac3_langcode, &info->ac3_langcod, 8);
  info->ac3_audprodie = Bits(reader, 1);
  info->ac3_mixlevel = info->ac3_audprodie != 0 ? Bits(reader, 5) : 0;
  info->ac3_roomtyp = info->ac3_audprodie != 0 ? Bits(reader, 2) : 0;
  if (acmod == 0) {
    info->ac3_dialnorm2 = Bits(reader, 5);
    Optional(reader, &info->ac3_compr2e, &info->ac3_compr2, 8);
    Optional(reader, &info->ac3_langcod2e, &info->ac3_langcod2, 8);
    info->ac3_audprodi2e = Bits(reader, 1);
    info->ac3_mixlevel2 = info->ac3_audprodi2e != 0 ? Bits(reader, 5) : 0;
    info->ac3_roomtyp2 = info->ac3_audprodi2e != 0 ? Bits(reader, 2) : 0;
  } else {
    info->ac3_dialnorm2 = 0;
    info->ac3_compr2e = info->ac3_compr2 = 0;
    info->ac3_langcod2e = info->ac3_langcod2 = 0;
    info->ac3_audprodi2e = info->ac3_mixlevel2 = info->ac3_roomtyp2 = 0;
  }
  info->ac3_copyrightb = Bits(reader, 1);
  info->ac3_origbs = Bits(reader, 1);
  Optional(reader, &info->ac3_timecod1e, &info->ac3_timecod1, 14);
  Optional(reader, &info->ac3_timecod2e, &info->ac3_timecod2, 14);
  info->ac3_addbsie = Bits(reader, 1);
  if (info->ac3_addbsie != 0) {
    info->ac3_addbsil = Bits(reader, 6);
    for (int32_t i = 0; i <= info->ac3_addbsil; ++i) {
      info->ac3_addbsi[i] = static_cast<uint8_t>(Bits(reader, 8));
    }
  } else {
    info->ac3_addbsil = 0;
    std::memset(info->ac3_addbsi, 0, sizeof info->ac3_addbsi);
  }
}

}  // namespace

int Parse_AC3_Header(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  Skip_Bits(reader, reader->bits_valid & 7);
  while (Peek_Bits(reader, 16) != 0x0B77 && reader->error == 0 && reader->at_end == 0) {
    Skip_Bits(reader, 8);
  }
  // Syncinfo cut off by the end of the data is no header.
  if (reader->error != 0 || reader->at_end != 0 || reader->pos_hist[0] + 5 > reader->end_pos) {
    return 1;
  }
  Skip_Bits(reader, 16);
  info->ac3_crc1 = Bits(reader, 16);
  const int32_t fscod = Bits(reader, 2);
  if (fscod == 3) {
    info->err_printf("Invalid AC3 frequency");
    return 1;
  }
  info->ac3_fscod = fscod;
  info->ac3_frmsizecod = Bits(reader, 6);
  info->ac3_bsid = Bits(reader, 5);
  info->ac3_bsmod = Bits(reader, 3);
  info->ac3_acmod = Bits(reader, 3);
  Read_Bsi_Rest(info, reader);
  if (reader->error != 0 || reader->at_end != 0) return 1;
  // Reserved frame size codes have no size or rate.
  if (info->ac3_frmsizecod >= kAc3FrameCodes) return 1;

  info->sample_rate = kAc3Rate[fscod];
  info->bits_per_sample = 16;
  info->stereo = info->ac3_acmod != 1 ? 1 : 0;
  info->channels = static_cast<uint16_t>(kAc3Channels[info->ac3_acmod] + info->ac3_lfeon);
  info->bytes_per_sample = 2 * info->channels;
  info->audio_bit_rate = kAc3Bitrate[info->ac3_frmsizecod / 2];
  info->samples_per_frame = 1536;
  info->frame_size = kAc3FrameWords[fscod][info->ac3_frmsizecod];
  State(info)->audio_header_parsed = 1;
  info->audio_kind = 5;
  return 0;
}

int AC3_Recheck(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  info->ac3_crc1 = Bits(reader, 16);
  if (Bits(reader, 2) != info->ac3_fscod) return 1;
  const int32_t frmsizecod = Bits(reader, 6);
  if (frmsizecod >= kAc3FrameCodes) return 1;
  info->ac3_frmsizecod = frmsizecod;
  info->ac3_bsid = Bits(reader, 5);
  info->ac3_bsmod = Bits(reader, 3);
  if (Bits(reader, 3) != info->ac3_acmod) return 1;
  Read_Bsi_Rest(info, reader);
  info->frame_size = kAc3FrameWords[info->ac3_fscod][frmsizecod];
  return 0;
}

int Find_AC3_Frame(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  for (;;) {
    Find_Pattern(reader, 0xFFFF0000, 0x0B770000);
    if (reader->error != 0 || reader->at_end != 0) return 1;
    const int64_t time = reader->time_hist[0];
    const uint64_t position = reader->pos_hist[0];
    Skip_Bits(reader, 16);
    if (AC3_Recheck(info) == 0) {
      if (reader->error != 0) return 1;
      Note_Audio_Frame(info, reader, time, position);
      return 0;
    }
  }
}
