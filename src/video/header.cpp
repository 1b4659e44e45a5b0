// Video header parser: reads sequence, GOP and picture headers with the
// extensions and user data that follow them, and records where the header
// group of each picture begins and which time stamp belongs to it.
#include <cstdint>

#include "internal.h"
#include "video/header_fields.h"
#include "video/video.h"

namespace {

constexpr uint32_t kStartCodeMask = 0xFFFFFF00u;
constexpr uint32_t kStartCodePrefix = 0x00000100u;
constexpr uint32_t kPictureStartCode = 0x00000100u;
constexpr uint32_t kUserDataStartCode = 0x000001B2u;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3u;
constexpr uint32_t kExtensionStartCode = 0x000001B5u;
constexpr uint32_t kGroupStartCode = 0x000001B8u;

enum Extension_Id : uint32_t {
  kSequenceExtension = 1,
  kSequenceDisplayExtension = 2,
  kQuantMatrixExtension = 3,
  kCopyrightExtension = 4,
  kSequenceScalableExtension = 5,
  kPictureDisplayExtension = 7,
  kPictureCodingExtension = 8,
  kPictureSpatialScalableExtension = 9,
  kPictureTemporalScalableExtension = 10,
};

bit_reader *Reader(tarvokInfo *info) { return &State(info)->video_reader; }

int32_t Bits(bit_reader *reader, int n) { return static_cast<int32_t>(Read_Bits(reader, n)); }

// A start code found in the last bytes of the data may be completed by the
// filler that the reader takes in past the end limit; such a start code is
// not in the stream, and it marks the end of the data.
bool Start_Code_Past_End(bit_reader *reader) {
  if (reader->pos_hist[3] < reader->end_pos) return false;
  reader->at_end = 1;
  return true;
}

void Unsupported(tarvokInfo *info, const char *message) {
  Reader(info)->error = 1;
  info->err_printf("%s", message);
}

}  // namespace

void Parse_Sequence_Header(tarvokInfo *info) {
  State(info)->group_pic_count = 0;
  video_header::Stream_Bits bits{Reader(info)};
  video_header::Fill_Sequence_Header(info, bits);
  Parse_Extensions(info);
}

void Parse_GOP_Header(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  State(info)->group_pic_count = 0;
  info->drop_frame_flag = Bits(reader, 1);
  info->time_code_hours = Bits(reader, 5);
  info->time_code_minutes = Bits(reader, 7) >> 1;  // marker bit last
  info->time_code_seconds = Bits(reader, 6);
  info->time_code_pictures = Bits(reader, 6);
  info->closed_gop = Bits(reader, 1);
  info->broken_link = Bits(reader, 1);
  Parse_Extensions(info);
}

void Parse_Picture_Header(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  info->temporal_reference = Bits(reader, 10);
  info->picture_coding_type = Bits(reader, 3);
  info->vbv_delay = Bits(reader, 16);
  if (info->picture_coding_type == 2 || info->picture_coding_type == 3) {
    state->full_pel_forward_vector = Bits(reader, 1);
    state->forward_f_code = Bits(reader, 3);
  }
  if (info->picture_coding_type == 3) {
    state->full_pel_backward_vector = Bits(reader, 1);
    state->backward_f_code = Bits(reader, 3);
  }
  // extra_information_picture. At the end of the data the window stops
  // moving, so the flags are checked to keep a frozen 1 bit from looping.
  while (Read_Bit(reader) == 1 && !reader->error && !reader->at_end) Skip_Bits(reader, 8);
  Parse_Extensions(info);
}

void Parse_Extensions(tarvokInfo *info) {
  bit_reader *reader = Reader(info);
  for (;;) {
    Find_Pattern(reader, kStartCodeMask, kStartCodePrefix);
    if (Start_Code_Past_End(reader)) return;
    const uint32_t code = Peek_Bits(reader, 32);
    if (code != kExtensionStartCode && code != kUserDataStartCode) return;
    // Past the end the window no longer moves; stop there as well, or a
    // start code frozen in it would be read again and again.
    if (reader->error || reader->at_end) return;
    Skip_Bits(reader, 32);
    if (code == kUserDataStartCode) continue;

    const uint32_t identifier = Read_Bits(reader, 4);
    switch (identifier) {
      case kSequenceExtension:
        Parse_Sequence_Extension(info);
        break;
      case kSequenceDisplayExtension:
        Parse_Sequence_Display_Extension(info);
        break;
      case kQuantMatrixExtension:
        Parse_Quant_Matrix_Extension(info);
        break;
      case kCopyrightExtension:
        Parse_Copyright_Extension(info);
        break;
      case kSequenceScalableExtension:
        Unsupported(info, "sequence scalability not supported");
        break;
      case kPictureDisplayExtension:
        Parse_Picture_Display_Extension(info);
        break;
      case kPictureCodingExtension:
        Parse_Picture_Coding_Extension(info);
        break;
      case kPictureSpatialScalableExtension:
        Unsupported(info, "spatial scalability not supported");
        break;
      case kPictureTemporalScalableExtension:
        Unsupported(info, "temporal scalability not supported");
        break;
      default:
        if (info->quiet == 0) {
          info->wrn_printf("reserved extension start code ID, 0x%08X", identifier);
        }
        break;
    }
  }
}

int64_t Picture_Sync_Pos(const tarvokInfo *info) {
  const tarvok_state *state = State(info);
  return info->system_type == 0 ? state->video_reader.sync_pos : state->group_sync_pos;
}

int Next_Video_Header(tarvokInfo *info, int mode) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  const bool elementary = info->system_type == 0;
  bool sequence_parsed = false;
  bool gop_parsed = false;
  info->gop_seen = 0;

  for (;;) {
    const uint32_t found = Find_Pattern(reader, kStartCodeMask, kStartCodePrefix);
    if (Start_Code_Past_End(reader)) return 1;
    // The record of the start code's first byte: where its header group
    // begins, and the time stamp current when it arrived.
    const uint64_t start_pos = reader->pos_hist[0];
    if (!sequence_parsed && !gop_parsed) {
      state->group_pos = static_cast<int64_t>(start_pos);
      state->group_remain = reader->remain_hist[0];
      // Decoding of the group starts at the pack that holds its first byte,
      // also when the start code straddles two packets.
      state->group_sync_pos = Byte_Sync_Pos(reader, start_pos);
    }
    if (!elementary && found == kPictureStartCode) {
      // A packet's time stamp belongs to the first picture that begins in it.
      state->pic_pts = reader->time_hist[0];
      if (state->pic_pts == reader->cur_time) reader->cur_time = -1;
    }
    const uint32_t code = Read_Bits(reader, 32);
    if (reader->error || reader->at_end) return 1;

    switch (code) {
      case kPictureStartCode:
        state->picture_pos = static_cast<int64_t>(start_pos);
        if (elementary && mode == 0 && !sequence_parsed && !gop_parsed) {
          reader->sync_pos = static_cast<int64_t>(start_pos);
        }
        Parse_Picture_Header(info);
        if (mode == 0) return 0;
        break;
      case kSequenceHeaderCode:
        if (elementary) reader->sync_pos = static_cast<int64_t>(start_pos);
        Parse_Sequence_Header(info);
        info->seq_seen = 1;
        sequence_parsed = true;
        if (mode == 1) return 0;
        break;
      case kGroupStartCode:
        if (elementary && !sequence_parsed) reader->sync_pos = static_cast<int64_t>(start_pos);
        Parse_GOP_Header(info);
        info->gop_seen = 1;
        gop_parsed = true;
        break;
      default:
        break;
    }
  }
}
