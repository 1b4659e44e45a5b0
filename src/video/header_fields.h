// Field filling shared by the stream header parser and the parser of stored
// sequence headers. Both read through a bit source with
//   uint32_t Read(int n)   // the next n bits (1..32), most significant first
// so the two paths store every field in exactly the same way.
#ifndef TARVOK_VIDEO_HEADER_FIELDS_H
#define TARVOK_VIDEO_HEADER_FIELDS_H

#include <cstdint>

#include "io/io.h"
#include "tarvok.h"

namespace video_header {

// Scan position -> raster position of the zig-zag scan (alternate_scan 0).
inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The default intra quantiser matrix, raster order.
inline constexpr uint8_t kDefaultIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34,  //
                                              16, 16, 22, 24, 27, 29, 34, 37,  //
                                              19, 22, 26, 27, 29, 34, 34, 38,  //
                                              22, 22, 26, 27, 29, 34, 37, 40,  //
                                              22, 26, 27, 29, 32, 35, 40, 48,  //
                                              26, 27, 29, 32, 35, 40, 48, 58,  //
                                              26, 27, 29, 34, 38, 46, 56, 69,  //
                                              27, 29, 35, 38, 46, 56, 69, 83};

inline constexpr int32_t kDefaultNonIntra = 16;

// frame_rate_code -> frames per second; codes above 8 are folded to 0..7 first.
inline double Frame_Rate_For_Code(int32_t code) {
  static constexpr double kRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
                                       50.0, 60000.0 / 1001.0, 60.0};
  if (code < 0 || code > 8) return 0.0;
  return kRates[code];
}

// Bit source over the video reader.
struct Stream_Bits {
  bit_reader *reader;
  uint32_t Read(int n) { return Read_Bits(reader, n); }
};

// 64 values in zig-zag order, stored in raster order.
template <class Bits>
void Read_Matrix(Bits &bits, int32_t *matrix) {
  for (int i = 0; i < 64; i++) matrix[kZigzag[i]] = static_cast<int32_t>(bits.Read(8));
}

inline void Copy_Matrix(int32_t *to, const int32_t *from) {
  for (int i = 0; i < 64; i++) to[i] = from[i];
}

// The sequence header after its start code, matrices included.
template <class Bits>
void Fill_Sequence_Header(tarvokInfo *info, Bits &bits) {
  info->horizontal_size = static_cast<int32_t>(bits.Read(12));
  info->vertical_size = static_cast<int32_t>(bits.Read(12));
  info->aspect_ratio_information = static_cast<int32_t>(bits.Read(4));
  info->frame_rate_code = static_cast<int32_t>(bits.Read(4));
  info->bit_rate_value = static_cast<int32_t>(bits.Read(19) >> 1);  // marker bit last
  info->vbv_buffer_size = static_cast<int32_t>(bits.Read(10));
  info->constrained_parameters_flag = static_cast<int32_t>(bits.Read(1));
  info->bit_rate = info->bit_rate_value * 400.0;
  if (info->frame_rate_code > 8) info->frame_rate_code &= 7;
  info->frame_rate = Frame_Rate_For_Code(info->frame_rate_code);

  info->load_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_intra_quantiser_matrix) {
    Read_Matrix(bits, info->intra_quantiser_matrix);
  } else {
    for (int i = 0; i < 64; i++) info->intra_quantiser_matrix[i] = kDefaultIntra[i];
  }
  info->load_non_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_non_intra_quantiser_matrix) {
    Read_Matrix(bits, info->non_intra_quantiser_matrix);
  } else {
    for (int i = 0; i < 64; i++) info->non_intra_quantiser_matrix[i] = kDefaultNonIntra;
  }
  // A sequence header resets the chroma matrices to the luma ones; the
  // chroma load flags keep what the last quant matrix extension said.
  Copy_Matrix(info->chroma_intra_quantiser_matrix, info->intra_quantiser_matrix);
  Copy_Matrix(info->chroma_non_intra_quantiser_matrix, info->non_intra_quantiser_matrix);
}

// The sequence extension after its 4-bit identifier.
template <class Bits>
void Fill_Sequence_Extension(tarvokInfo *info, Bits &bits) {
  info->mpeg2_video = 1;
  info->profile_and_level_indication = static_cast<int32_t>(bits.Read(8));
  info->progressive_sequence = static_cast<int32_t>(bits.Read(1));
  info->chroma_format = static_cast<int32_t>(bits.Read(2));
  const uint32_t horizontal_extension = bits.Read(2);
  const uint32_t vertical_extension = bits.Read(2);
  const uint32_t bit_rate_extension = bits.Read(13) >> 1;  // marker bit last
  const uint32_t vbv_extension = bits.Read(8);
  info->low_delay = static_cast<int32_t>(bits.Read(1));
  info->frame_rate_extension_n = static_cast<int32_t>(bits.Read(2));
  info->frame_rate_extension_d = static_cast<int32_t>(bits.Read(5));

  info->frame_rate = Frame_Rate_For_Code(info->frame_rate_code) *
                     (info->frame_rate_extension_n + 1.0) / (info->frame_rate_extension_d + 1.0);

  const int32_t indication = info->profile_and_level_indication;
  if ((indication & 0x80) == 0) {
    info->profile = indication >> 4;
    info->level = indication & 15;
  } else if ((indication & 15) == 5) {
    info->profile = 133;
    info->level = 8;
  }

  info->horizontal_size = static_cast<int32_t>(
      (static_cast<uint32_t>(info->horizontal_size) & 0xFFFu) | (horizontal_extension << 12));
  info->vertical_size = static_cast<int32_t>((static_cast<uint32_t>(info->vertical_size) & 0xFFFu) |
                                             (vertical_extension << 12));
  // The extensions become the high bits of the sequence header's values; a
  // repeated extension replaces them instead of adding up.
  info->bit_rate_value = static_cast<int32_t>(
      (static_cast<uint32_t>(info->bit_rate_value) & 0x3FFFFu) | (bit_rate_extension << 18));
  info->bit_rate = info->bit_rate_value * 400.0;
  info->vbv_buffer_size = static_cast<int32_t>(
      (static_cast<uint32_t>(info->vbv_buffer_size) & 0x3FFu) | (vbv_extension << 10));
}

}  // namespace video_header

// Stream parsers, each called right after its start code or its 4-bit
// extension identifier; they read through the state's video_reader.
void Parse_Sequence_Header(tarvokInfo *info);
void Parse_GOP_Header(tarvokInfo *info);
void Parse_Picture_Header(tarvokInfo *info);
void Parse_Extensions(tarvokInfo *info);
void Parse_Sequence_Extension(tarvokInfo *info);
void Parse_Sequence_Display_Extension(tarvokInfo *info);
void Parse_Quant_Matrix_Extension(tarvokInfo *info);
void Parse_Copyright_Extension(tarvokInfo *info);
void Parse_Picture_Display_Extension(tarvokInfo *info);
void Parse_Picture_Coding_Extension(tarvokInfo *info);

#endif
