// AC-3 (ATSC A/52) in private stream 1: syncinfo and bit stream information of
// the first frame, the same-stream re-check and the frame locator.
#include <cstdint>
#include <cstring>

#include "api/api.h"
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

// The bits of the audio reader.
struct Reader_Bits {
  bit_reader *reader;
  uint32_t Read(int n) { return Read_Bits(reader, n); }
};

// The bits of stored bytes; reading past them gives zeros and sets overrun.
struct Stored_Bits {
  const uint8_t *bytes;
  size_t size;
  size_t bit = 0;
  bool overrun = false;
  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      value <<= 1;
      if ((bit >> 3) < size) {
        value |= (bytes[bit >> 3] >> (7 - (bit & 7))) & 1u;
      } else {
        overrun = true;
      }
    }
    return value;
  }
};

template <typename Source>
int32_t Bits(Source &bits, int n) {
  return static_cast<int32_t>(bits.Read(n));
}

// An optional field: its 1-bit flag, then `width` bits when the flag is set.
template <typename Source>
void Optional(Source &bits, int32_t *flag, int32_t *value, int width) {
  *flag = Bits(bits, 1);
  *value = *flag != 0 ? Bits(bits, width) : 0;
}

// The bit stream information after acmod, in A/52 order.
template <typename Source>
void Read_Bsi_Rest(tarvokInfo *info, Source &bits) {
  const int32_t acmod = info->ac3_acmod;
  info->ac3_cmixlev = (acmod & 1) != 0 && acmod != 1 ? Bits(bits, 2) : 0;
  info->ac3_surmixlev = (acmod & 4) != 0 ? Bits(bits, 2) : 0;
  info->ac3_dsurmod = acmod == 2 ? Bits(bits, 2) : 0;
  info->ac3_lfeon = Bits(bits, 1);
  info->ac3_dialnorm = Bits(bits, 5);
  Optional(bits, &info->ac3_compre, &info->ac3_compr, 8);
  Optional(bits, &info->ac3_langcode, &info->ac3_langcod, 8);
  info->ac3_audprodie = Bits(bits, 1);
  info->ac3_mixlevel = info->ac3_audprodie != 0 ? Bits(bits, 5) : 0;
  info->ac3_roomtyp = info->ac3_audprodie != 0 ? Bits(bits, 2) : 0;
  if (acmod == 0) {
    info->ac3_dialnorm2 = Bits(bits, 5);
    Optional(bits, &info->ac3_compr2e, &info->ac3_compr2, 8);
    Optional(bits, &info->ac3_langcod2e, &info->ac3_langcod2, 8);
    info->ac3_audprodi2e = Bits(bits, 1);
    info->ac3_mixlevel2 = info->ac3_audprodi2e != 0 ? Bits(bits, 5) : 0;
    info->ac3_roomtyp2 = info->ac3_audprodi2e != 0 ? Bits(bits, 2) : 0;
  } else {
    info->ac3_dialnorm2 = 0;
    info->ac3_compr2e = info->ac3_compr2 = 0;
    info->ac3_langcod2e = info->ac3_langcod2 = 0;
    info->ac3_audprodi2e = info->ac3_mixlevel2 = info->ac3_roomtyp2 = 0;
  }
  info->ac3_copyrightb = Bits(bits, 1);
  info->ac3_origbs = Bits(bits, 1);
  Optional(bits, &info->ac3_timecod1e, &info->ac3_timecod1, 14);
  Optional(bits, &info->ac3_timecod2e, &info->ac3_timecod2, 14);
  info->ac3_addbsie = Bits(bits, 1);
  if (info->ac3_addbsie != 0) {
    info->ac3_addbsil = Bits(bits, 6);
    for (int32_t i = 0; i <= info->ac3_addbsil; ++i) {
      info->ac3_addbsi[i] = static_cast<uint8_t>(Bits(bits, 8));
    }
  } else {
    info->ac3_addbsil = 0;
    std::memset(info->ac3_addbsi, 0, sizeof info->ac3_addbsi);
  }
}

// Syncinfo after the sync word and the bit stream information; 0 ok, 1 for
// a reserved rate ("Invalid AC3 frequency") or frame size code.
template <typename Source>
int Read_Syncinfo_And_Bsi(tarvokInfo *info, Source &bits) {
  info->ac3_crc1 = Bits(bits, 16);
  const int32_t fscod = Bits(bits, 2);
  if (fscod == 3) {
    info->err_printf("Invalid AC3 frequency");
    return 1;
  }
  info->ac3_fscod = fscod;
  info->ac3_frmsizecod = Bits(bits, 6);
  info->ac3_bsid = Bits(bits, 5);
  info->ac3_bsmod = Bits(bits, 3);
  info->ac3_acmod = Bits(bits, 3);
  Read_Bsi_Rest(info, bits);
  return 0;
}

// The audio description that follows from the header fields just read.
int Describe_AC3(tarvokInfo *info) {
  // Reserved frame size codes have no size or rate.
  if (info->ac3_frmsizecod >= kAc3FrameCodes) return 1;
  const int32_t fscod = info->ac3_fscod;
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
  Reader_Bits bits{reader};
  if (Read_Syncinfo_And_Bsi(info, bits) != 0) return 1;
  if (reader->error != 0 || reader->at_end != 0) return 1;
  return Describe_AC3(info);
}

int Decode_AC3_Header(tarvokInfo *info, const uint8_t *bytes, int32_t size) {
  if (size < 7 || bytes[0] != 0x0B || bytes[1] != 0x77) return 1;
  // Parsed into a copy, so that stored bytes cut short leave the record as it was.
  tarvokInfo parsed;
  Read_Record(&parsed, info);
  Stored_Bits bits{bytes, static_cast<size_t>(size)};
  bits.bit = 16;
  if (Read_Syncinfo_And_Bsi(&parsed, bits) != 0 || bits.overrun) return 1;
  if (Describe_AC3(&parsed) != 0) return 1;
  Write_Record(info, &parsed);
  return 0;
}

int32_t AC3_Header_Bits(const tarvokInfo *info) {
  const int32_t acmod = info->ac3_acmod;
  // Sync word, crc1, fscod, frmsizecod, bsid, bsmod, acmod.
  int32_t bits = 16 + 16 + 2 + 6 + 5 + 3 + 3;
  if ((acmod & 1) != 0 && acmod != 1) bits += 2;
  if ((acmod & 4) != 0) bits += 2;
  if (acmod == 2) bits += 2;
  bits += 1 + 5;  // lfeon, dialnorm
  bits += 1 + (info->ac3_compre != 0 ? 8 : 0);
  bits += 1 + (info->ac3_langcode != 0 ? 8 : 0);
  bits += 1 + (info->ac3_audprodie != 0 ? 7 : 0);
  if (acmod == 0) {
    bits += 5;
    bits += 1 + (info->ac3_compr2e != 0 ? 8 : 0);
    bits += 1 + (info->ac3_langcod2e != 0 ? 8 : 0);
    bits += 1 + (info->ac3_audprodi2e != 0 ? 7 : 0);
  }
  bits += 1 + 1;  // copyrightb, origbs
  bits += 1 + (info->ac3_timecod1e != 0 ? 14 : 0);
  bits += 1 + (info->ac3_timecod2e != 0 ? 14 : 0);
  bits += 1 + (info->ac3_addbsie != 0 ? 6 + 8 * (info->ac3_addbsil + 1) : 0);
  return bits;
}

int AC3_Recheck(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  Reader_Bits bits{reader};
  info->ac3_crc1 = Bits(bits, 16);
  if (Bits(bits, 2) != info->ac3_fscod) return 1;
  const int32_t frmsizecod = Bits(bits, 6);
  if (frmsizecod >= kAc3FrameCodes) return 1;
  info->ac3_frmsizecod = frmsizecod;
  info->ac3_bsid = Bits(bits, 5);
  info->ac3_bsmod = Bits(bits, 3);
  if (Bits(bits, 3) != info->ac3_acmod) return 1;
  Read_Bsi_Rest(info, bits);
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
