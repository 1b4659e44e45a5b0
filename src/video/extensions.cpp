// Parsers of the MPEG-2 extensions, each called after the 4-bit extension
// identifier. What an extension parser leaves unread is passed over by the
// next start-code search.
#include <cstdint>

#include "internal.h"
#include "video/header_fields.h"

namespace {

bit_reader *Reader(tarvokInfo *info) { return &State(info)->video_reader; }

// The cast keeps values non-negative: the widest field read through here is 23 bits, well inside
// an int32_t.
int32_t Bits(bit_reader *reader, int n) { return static_cast<int32_t>(Read_Bits(reader, n)); }

// How many frame centre offsets a picture display extension carries, from
// the sequence and picture coding extensions read before it.
int Frame_Centre_Offsets(const tarvokInfo *info) {
  // In a progressive sequence the offsets count whole frames shown: with repeat_first_field at 1,
  // three when top_field_first is 1 and two when it is 0. Without the repeat the frame is shown
  // once and has one offset.
  if (info->progressive_sequence == 1) {
    if (info->repeat_first_field == 1) return info->top_field_first == 1 ? 3 : 2;
    return 1;
  }
  // Structure 3 is a frame picture; a single field has one offset. An interlaced frame has one per
  // displayed field, so two, or three when the first field repeats.
  if (info->picture_structure != 3) return 1;
  return info->repeat_first_field == 1 ? 3 : 2;
}

}  // namespace

void Parse_Sequence_Extension(tarvokInfo *info) {
  video_header::Stream_Bits bits{Reader(info)};
  video_header::Fill_Sequence_Extension(info, bits);
}

void Parse_Sequence_Display_Extension(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  info->video_format = Bits(reader, 3);
  info->colour_description = Bits(reader, 1);
  // With the flag at 0 the three colour codes are absent from the stream, and the fields keep
  // whatever they held before.
  if (info->colour_description == 1) {
    info->colour_primaries = Bits(reader, 8);
    info->transfer_characteristics = Bits(reader, 8);
    info->matrix_coefficients = Bits(reader, 8);
  }
  // The 15 bits are a 14-bit width and the marker: a width of 720 is read as 1441, and the shift
  // gives 720 back.
  info->display_horizontal_size = Bits(reader, 15) >> 1;  // marker bit last
  info->display_vertical_size = Bits(reader, 14);
}

// Matrices whose flag is 0 stay as they were, apart from the chroma copies made when a luma matrix
// is loaded.
void Parse_Quant_Matrix_Extension(tarvokInfo *info) {
  video_header::Stream_Bits bits{Reader(info)};
  info->load_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_intra_quantiser_matrix) {
    video_header::Read_Matrix(bits, info->intra_quantiser_matrix);
    // A new luma matrix also becomes the chroma one. The copy has to come before the chroma flags
    // are read below, or it would overwrite a chroma matrix sent in the same extension.
    video_header::Copy_Matrix(info->chroma_intra_quantiser_matrix, info->intra_quantiser_matrix);
  }
  info->load_non_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_non_intra_quantiser_matrix) {
    video_header::Read_Matrix(bits, info->non_intra_quantiser_matrix);
    video_header::Copy_Matrix(info->chroma_non_intra_quantiser_matrix,
                              info->non_intra_quantiser_matrix);
  }
  info->load_chroma_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_chroma_intra_quantiser_matrix) {
    video_header::Read_Matrix(bits, info->chroma_intra_quantiser_matrix);
  }
  info->load_chroma_non_intra_quantiser_matrix = static_cast<int32_t>(bits.Read(1));
  if (info->load_chroma_non_intra_quantiser_matrix) {
    video_header::Read_Matrix(bits, info->chroma_non_intra_quantiser_matrix);
  }
}

void Parse_Copyright_Extension(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  info->copyright_flag = Bits(reader, 1);
  info->copyright_identifier = Bits(reader, 8);
  info->original_or_copy = Bits(reader, 1);
  Skip_Bits(reader, 8);                              // reserved bits and a marker bit
  // The parts are 20, 22 and 22 bits wide, 64 together. The last has no marker after it here, so
  // it is not shifted.
  info->copyright_number_1 = Bits(reader, 21) >> 1;  // each part ends with a marker bit
  info->copyright_number_2 = Bits(reader, 23) >> 1;
  info->copyright_number_3 = Bits(reader, 22);
}

void Parse_Picture_Display_Extension(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  // The count rests on fields of the current picture's coding extension, which must be parsed
  // first; a stale count would read too many or too few bits. The offset arrays need room for
  // three entries.
  const int offsets = Frame_Centre_Offsets(info);
  for (int i = 0; i < offsets; i++) {
    info->frame_centre_horizontal_offset[i] = Bits(reader, 17) >> 1;
    info->frame_centre_vertical_offset[i] = Bits(reader, 17) >> 1;
  }
}

// The reads follow the bitstream order and cannot be rearranged. The structure, top_field_first
// and repeat_first_field values set here decide how many offsets Parse_Picture_Display_Extension
// reads.
void Parse_Picture_Coding_Extension(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  info->f_code[0][0] = Bits(reader, 4);
  info->f_code[0][1] = Bits(reader, 4);
  info->f_code[1][0] = Bits(reader, 4);
  info->f_code[1][1] = Bits(reader, 4);
  info->intra_dc_precision = Bits(reader, 2);
  info->picture_structure = Bits(reader, 2);
  info->top_field_first = Bits(reader, 1);
  info->frame_pred_frame_dct = Bits(reader, 1);
  info->concealment_motion_vectors = Bits(reader, 1);
  info->q_scale_type = Bits(reader, 1);
  info->intra_vlc_format = Bits(reader, 1);
  info->alternate_scan = Bits(reader, 1);
  info->repeat_first_field = Bits(reader, 1);
  info->chroma_420_type = Bits(reader, 1);
  info->progressive_frame = Bits(reader, 1);
  info->composite_display_flag = Bits(reader, 1);
  // These 20 bits exist in the stream when the flag is 1; otherwise the fields keep their earlier
  // values.
  if (info->composite_display_flag == 1) {
    info->v_axis = Bits(reader, 1);
    info->field_sequence = Bits(reader, 3);
    info->sub_carrier = Bits(reader, 1);
    info->burst_amplitude = Bits(reader, 7);
    info->sub_carrier_phase = Bits(reader, 8);
  }
}
