// Picture decoding: feeds the video elementary stream from video_reader to the
// video decoder, which writes straight into one of the two picture buffers, and
// points the output fields of the record at the picture to show.
//
// The decoder writes alternately into the two buffers: an anchor (I or P)
// picture stays in pic_anchor until the next anchor has been decoded, while
// B pictures go to the other buffer. An anchor is decoded before the B
// pictures that are displayed ahead of it; anchor_frame records its display
// number so that frame stepping shows it from its buffer when its turn comes.
//
// Without a video decoder (flags 0 and output_fourcc 0) the same steps read
// the picture headers instead, so that frames can still be located and the
// picture fields describe the frame reached; no picture is delivered.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "video/video.h"

namespace {

// What one decoding step left behind.
struct picture_result {
  uint32_t status;
  bool delivered;             // written to pic_buffer[pic_cur]
  bool second_field = false;  // without a decoder: the second field of a frame was read
};

// How a picture with these coding-extension values is shown. A frame coded
// as two field pictures shows its first coded field first.
frame_fields Fields_Of(int32_t type, int32_t structure, int32_t top_field_first,
                       int32_t repeat_first_field, int32_t progressive_frame) {
  frame_fields f;
  f.picture_type = type;
  f.picture_structure = structure;
  f.top_field_first =
      structure == 1 || structure == 2 ? (structure == 1 ? 1 : 0) : (top_field_first != 0 ? 1 : 0);
  f.repeat_first_field = repeat_first_field != 0 ? 1 : 0;
  f.progressive_frame = progressive_frame != 0 ? 1 : 0;
  return f;
}

}  // namespace

frame_fields Header_Frame_Fields(const tarvokInfo *info) {
  return Fields_Of(info->picture_coding_type, info->picture_structure, info->top_field_first,
                   info->repeat_first_field, info->mpeg2_video != 0 ? info->progressive_frame : 1);
}

namespace {

// Reads the next picture header in place of decoding it (no decoder). The
// sequence and GOP header parsers clear group_pic_count, which tells whether
// the picture starts a new run of temporal references.
int Locate_One_Picture(tarvokInfo *info, picture_result *result) {
  tarvok_state *st = State(info);
  st->group_pic_count = 1;
  if (Next_Video_Header(info, 0) != 0) {
    info->err_printf("Could not advance video pointer in Decode_Next_Picture");
    return 1;
  }
  result->status = QORVATEK_STATUS_COMPLETE;
  if (st->group_pic_count == 0) result->status |= QORVATEK_STATUS_NEW_RUN;
  result->delivered = false;
  // Each field picture is read on its own here, while the decoder takes the
  // two fields of a frame as one picture: the frame is described by its
  // first field.
  const int32_t structure = info->picture_structure;
  if (st->open_field != 0 && structure == 3 - st->open_field &&
      info->temporal_reference == st->open_field_tr) {
    st->open_field = 0;
    result->second_field = true;
    return 0;
  }
  result->second_field = false;
  st->last_fields = Header_Frame_Fields(info);
  st->open_field = structure == 1 || structure == 2 ? structure : 0;
  st->open_field_tr = info->temporal_reference;
  return 0;
}

// Feeds the decoder until it reports a complete picture; 0 ok, -1 when the
// reader has no payload to offer, 1 when it cannot advance.
int Feed_One_Picture(tarvokInfo *info, bool preroll, uint32_t *status_out) {
  tarvok_state *st = State(info);
  bit_reader *reader = &st->video_reader;
  DecoderStream *decoder = st->video_decoder;
  uint32_t status = 0;
  while ((status & QORVATEK_STATUS_COMPLETE) == 0) {
    // After a start code was taken into the window, read_ptr may stand at
    // the end of a payload or of the buffered data: make the next bytes ready.
    const int32_t available = Ready_Payload(reader);
    if (available <= 0) {
      if (preroll) {
        info->err_printf("Decode_To_Target_Frame(), bytes to process <= 0, %d", available);
      } else {
        info->err_printf("Decode_Next_Picture(), bytes to process <= 0, %d", available);
      }
      return -1;
    }
    const uint32_t taken =
        Decoder_Feed(decoder, reader->read_ptr, static_cast<uint32_t>(available));
    status = Decoder_Control(decoder, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    if (taken == 0 && (status & QORVATEK_STATUS_COMPLETE) == 0) {
      // A decoder that neither takes bytes nor completes would be fed the
      // same bytes for ever.
      info->err_printf("Could not advance video pointer in Decode_Next_Picture");
      return 1;
    }
    if (Skip_Bytes(reader, static_cast<int32_t>(taken)) == 0) continue;
    if (reader->error != 0) {
      info->err_printf("Could not advance video pointer in Decode_Next_Picture");
      return 1;
    }
    if ((status & QORVATEK_STATUS_COMPLETE) != 0) break;
    // The data ended inside a picture: let the decoder finish what it holds.
    Decoder_Feed(decoder, nullptr, 0);
    status = Decoder_Control(decoder, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    if ((status & QORVATEK_STATUS_COMPLETE) == 0) {
      info->err_printf("Could not advance video pointer in Decode_Next_Picture");
      return 1;
    }
  }
  *status_out = status;
  return 0;
}

// Who decodes: the pre-roll of a run, the search for a temporal reference,
// or the decoding onward to a picture the full index names.
enum class decode_kind { preroll, by_tr, onward };

// Decodes one picture with the given output mode and records it as the new
// anchor when it is not a B picture. target_tr is the temporal reference of
// the frame being produced (cur_frame); the search by temporal reference
// lowers it to 0 when a new run of temporal references begins. 0 ok, else
// the failure.
int Decode_One_Picture(tarvokInfo *info, int32_t mode, int32_t *target_tr, decode_kind kind,
                       picture_result *result) {
  tarvok_state *st = State(info);
  // The header parser replaces the picture fields at once; the decoder's
  // description is read only below.
  const int32_t previous_tr = info->temporal_reference;
  const int32_t coded = st->next_coded;
  st->next_coded = -1;  // until this picture is complete
  if (st->video_decoder == nullptr) {
    if (Locate_One_Picture(info, result) != 0) return 1;
  } else {
    // A frame delivered from the buffer the decoder writes into now goes to
    // the picture cache first.
    Picture_Cache_Release_Buffer(info, st->pic_cur);
    Decoder_Control(st->video_decoder, mode, QORVATEK_CTL_OUTPUT, &st->video_out,
                    sizeof st->video_out);
    const int failure = Feed_One_Picture(info, kind == decode_kind::preroll, &result->status);
    if (failure != 0) return failure;
    result->delivered = (result->status & QORVATEK_STATUS_WRITTEN) == QORVATEK_STATUS_WRITTEN;
  }
  // A second field read on its own belongs to the frame begun before it.
  const int32_t picture_coded = coded >= 0 && result->second_field ? coded - 1 : coded;
  if (coded >= 0) st->next_coded = picture_coded + 1;
  if ((result->status & QORVATEK_STATUS_NEW_RUN) != 0) st->tr_runs += 1;
  if (kind == decode_kind::by_tr && (result->status & QORVATEK_STATUS_NEW_RUN) != 0 &&
      previous_tr >= 0) {
    *target_tr = 0;
  }
  if (st->video_decoder != nullptr) {
    void *words = nullptr;
    Decoder_Control(st->video_decoder, 0, QORVATEK_CTL_PICTURE, &words, sizeof words);
    if (words != nullptr) {
      const auto *picture = static_cast<const QorvatekPictureInfo *>(words);
      info->temporal_reference = picture->temporal_reference;
      info->picture_coding_type = picture->picture_type;
      info->vbv_delay = picture->vbv_delay;
      st->last_fields =
          Fields_Of(picture->picture_type, picture->picture_structure, picture->top_field_first,
                    picture->repeat_first_field, picture->progressive_frame);
    }
  }
  if (info->picture_coding_type == 3) {
    // Decoded into the buffer beside the anchor, or (mode 1) passed over: the
    // previous anchor could no longer be followed by the B pictures after it.
    st->other_frame = -1;
  } else {
    // The buffer the previous anchor of this run stays in holds its picture
    // when it was written, or was held and is written now (a mode 0 decode).
    const bool previous_lands =
        st->reference_anchors > 0 && (st->anchor_written == 1 || mode != QORVATEK_MODE_SKIP_B);
    st->anchor_ready = result->delivered ? 1 : 0;
    st->anchor_written = result->delivered && mode != QORVATEK_MODE_SKIP_B ? 1 : 0;
    st->reference_anchors = result->delivered ? std::min(st->reference_anchors + 1, 2) : 0;
    st->prev_anchor_frame = st->anchor_frame;
    st->prev_anchor_tr = st->anchor_tr;
    st->prev_anchor_type = st->anchor_type;
    st->prev_anchor_coded = st->anchor_coded;
    st->anchor_coded = picture_coded;
    st->prev_anchor_tr_run = st->anchor_tr_run;
    st->anchor_tr_run = st->tr_runs;
    st->prev_anchor_fields = st->anchor_fields;
    st->anchor_fields = st->last_fields;
    st->other_frame = previous_lands ? st->prev_anchor_frame : -1;
    st->anchor_frame = st->cur_frame - *target_tr + info->temporal_reference;
    st->anchor_tr = info->temporal_reference;
    st->anchor_type = info->picture_coding_type;
    st->pic_anchor = st->pic_cur;
    Switch_Picture_Buffer(info);
  }
  return 0;
}

// Pictures passed over in mode 1 leave their last anchor held back in the
// decoder; it is written into its buffer before any buffer is shown.
void Write_Held_Anchor(tarvokInfo *info) {
  tarvok_state *st = State(info);
  if (st->video_decoder != nullptr) {
    Decoder_Control(st->video_decoder, 0, QORVATEK_CTL_WRITE_HELD, nullptr, 0);
    if (st->anchor_ready == 1) st->anchor_written = 1;
  }
}

// The start code the reader found is in its window, no longer in its buffer.
void Feed_Window_Start_Code(DecoderStream *decoder, const bit_reader *reader) {
  const uint8_t start_code[4] = {
      static_cast<uint8_t>(reader->window >> 24), static_cast<uint8_t>(reader->window >> 16),
      static_cast<uint8_t>(reader->window >> 8), static_cast<uint8_t>(reader->window)};
  Decoder_Feed(decoder, start_code, 4);
}

// Moves the reader from sync_pos to the picture header of the ordinal-th
// frame there (the two fields of a frame share its temporal reference) and
// checks that it is a B picture with temporal reference tr. The header's
// start code is left in the window.
bool Find_B_Picture(bit_reader *reader, int64_t sync_pos, int32_t ordinal, int32_t tr) {
  Seek_Reader(reader, static_cast<uint64_t>(sync_pos), 0);
  int32_t frames = 0;
  int32_t last_tr = -1;
  while (reader->error == 0 && reader->at_end == 0) {
    if (Find_Pattern(reader, 0xFFFFFFFFu, 0x00000100u) != 0x00000100u) return false;
    if (Ready_Payload(reader) < 2) return false;
    const uint8_t *p = reader->read_ptr;
    const int32_t picture_tr = (p[0] << 2) | (p[1] >> 6);
    if (picture_tr != last_tr) frames += 1;
    last_tr = picture_tr;
    if (frames == ordinal) return picture_tr == tr && ((p[1] >> 3) & 7) == 3;
    Skip_Bits(reader, 8);
  }
  return false;
}

}  // namespace

int Decode_B_Picture_Again(tarvokInfo *info, int64_t sync_pos, int32_t ordinal, int32_t tr) {
  tarvok_state *st = State(info);
  if (st->video_decoder == nullptr) return 1;
  if (!Find_B_Picture(&st->video_reader, sync_pos, ordinal, tr)) return 1;
  // The bytes the decoder holds belong to the picture after the last one it
  // completed; its references stay.
  Decoder_Control(st->video_decoder, 0, QORVATEK_CTL_DROP_INPUT, nullptr, 0);
  Feed_Window_Start_Code(st->video_decoder, &st->video_reader);
  info->temporal_reference = -1;
  if (st->decode_next_picture(info, tr) != 0) return 1;
  return info->temporal_reference == tr && info->picture_coding_type == 3 ? 0 : 1;
}

void Switch_Picture_Buffer(tarvokInfo *info) {
  tarvok_state *st = State(info);
  st->pic_cur = 1 - st->pic_cur;
  Point_Output_At_Buffer(info);
}

void Point_Output_At_Buffer(tarvokInfo *info) {
  tarvok_state *st = State(info);
  uint8_t *const *planes = st->pic_buffer[st->pic_cur];
  switch (Picture_Layout(info->output_fourcc)) {
    case picture_layout::planar:
      for (int i = 0; i < 3; ++i) st->video_out.plane[i] = planes[i];
      break;
    case picture_layout::packed:
      st->video_out.plane[0] = planes[0];
      break;
    case picture_layout::rgb16:
    case picture_layout::rgb24:
    case picture_layout::rgb32:
      // Bottom-up: the decoder starts at the last row and walks back. The
      // height is the one the buffers were made for.
      st->video_out.plane[0] =
          planes[0] == nullptr
              ? nullptr
              : planes[0] + static_cast<int64_t>(st->video_out.height - 1) * info->rgb_stride;
      break;
    case picture_layout::none:
      break;
  }
}

void Set_Output_Picture(tarvokInfo *info, uint8_t *const *planes) {
  tarvok_state *st = State(info);
  if (planes != nullptr) {
    for (int i = 0; i < 3; ++i) info->out_planes[i] = planes[i];
    info->out_picture = planes[0];
    return;
  }
  // The blank picture: zero bytes in the buffer that does not hold the anchor.
  Picture_Cache_Release_Buffer(info, st->pic_anchor == 0 ? 1 : 0);
  uint8_t *const *blank = st->pic_buffer[st->pic_anchor == 0 ? 1 : 0];
  st->other_frame = -1;
  // The size the buffers were made for at open: a later (or damaged)
  // sequence header may have changed vertical_size since.
  const int64_t rows = st->video_out.height;
  switch (Picture_Layout(info->output_fourcc)) {
    case picture_layout::planar:
      if (blank[0] == nullptr) return;
      std::memset(blank[0], 0, static_cast<size_t>(info->y_stride * rows));
      std::memset(blank[1], 0, static_cast<size_t>(info->uv_stride * (rows / 2)));
      std::memset(blank[2], 0, static_cast<size_t>(info->uv_stride * (rows / 2)));
      break;
    case picture_layout::packed:
      if (blank[0] == nullptr) return;
      std::memset(blank[0], 0, static_cast<size_t>(info->y_stride * rows));
      break;
    case picture_layout::rgb16:
    case picture_layout::rgb24:
    case picture_layout::rgb32:
      if (blank[0] == nullptr) return;
      std::memset(blank[0], 0, static_cast<size_t>(info->rgb_stride * rows));
      break;
    case picture_layout::none:
      return;
  }
  // Both views point at the blank buffer, as they do for a decoded picture,
  // so a host never reads a stale picture through the other one.
  for (int i = 0; i < 3; ++i) info->out_planes[i] = blank[i];
  info->out_picture = blank[0];
}

void Show_Anchor_Picture(tarvokInfo *info) {
  tarvok_state *st = State(info);
  Write_Held_Anchor(info);
  // An anchor the decoder did not write (broken slices, a missing reference)
  // left its buffer as it was: whatever was decoded there before, or memory
  // no decode ever wrote. It is shown as the blank picture, as when it is
  // reached by a seek.
  Set_Output_Picture(info, st->anchor_ready == 1 ? st->pic_buffer[st->pic_anchor] : nullptr);
  st->shown_decoded = st->anchor_ready == 1 ? 1 : 0;
  info->frame_type = st->anchor_type;
  info->picture_coding_type = st->anchor_type;
  info->temporal_reference = st->anchor_tr;
  st->shown_fields = st->anchor_fields;
}

namespace {

// Shows the picture decoded last: a B picture from the buffer it was written
// to, an anchor from pic_anchor. A picture that was not written is replaced
// by the anchor (B) or the blank picture.
// reached: the picture decoded last is the one asked for.
void Deliver_Decoded(tarvokInfo *info, const picture_result &last, bool reached) {
  tarvok_state *st = State(info);
  Write_Held_Anchor(info);
  st->shown_fields = st->last_fields;
  st->shown_decoded = 0;
  if (info->picture_coding_type == 3) {
    if (last.delivered && st->output_mode != 1) {
      Set_Output_Picture(info, st->pic_buffer[st->pic_cur]);
      st->shown_decoded = reached ? 1 : 0;
    } else if (st->anchor_ready == 1) {
      Set_Output_Picture(info, st->pic_buffer[st->pic_anchor]);
    } else {
      Set_Output_Picture(info, nullptr);
    }
  } else if (last.delivered ||
             ((last.status & QORVATEK_STATUS_COMPLETE) == 0 && st->anchor_ready == 1)) {
    Set_Output_Picture(info, st->pic_buffer[st->pic_anchor]);
    st->shown_decoded = last.delivered && reached ? 1 : 0;
  } else {
    Set_Output_Picture(info, nullptr);
  }
}

}  // namespace

// Decodes forward until the picture with temporal reference target_tr is done
// and delivers it. When the data has ended before (or already on entry, so
// that nothing is decoded), the last anchor is shown again if the decoder
// wrote it, else the blank picture.
int Decode_Next_Picture(tarvokInfo *info, int32_t target_tr) {
  tarvok_state *st = State(info);
  bit_reader *reader = &st->video_reader;
  picture_result last = {0, false};
  while (info->temporal_reference != target_tr) {
    if (reader->at_end != 0) break;
    const int failure =
        Decode_One_Picture(info, st->output_mode, &target_tr, decode_kind::by_tr, &last);
    if (failure != 0) return failure;
  }
  Deliver_Decoded(info, last, info->temporal_reference == target_tr);
  return 0;
}

int Decode_Onward(tarvokInfo *info, int32_t count, int32_t pass_mode, int32_t target_tr) {
  tarvok_state *st = State(info);
  bit_reader *reader = &st->video_reader;
  picture_result last = {0, false};
  // Counted in frames: without a decoder the two fields of a frame are read
  // one at a time.
  const int32_t target = st->next_coded + count;
  while (st->next_coded >= 0 && st->next_coded <= target) {
    if (reader->at_end != 0) break;
    const int32_t mode = st->next_coded < target ? pass_mode : st->output_mode;
    const int failure = Decode_One_Picture(info, mode, &target_tr, decode_kind::onward, &last);
    if (failure != 0) return failure;
  }
  Deliver_Decoded(info, last, st->next_coded == target + 1);
  return 0;
}

// Starts a decoding run at the reader's position: resets the decoder, decodes
// `count` pictures without delivering them (B pictures are skipped by the
// decoder), then decodes and delivers the picture with target_tr.
int Decode_To_Target_Frame(tarvokInfo *info, int32_t count, int32_t target_tr) {
  tarvok_state *st = State(info);
  bit_reader *reader = &st->video_reader;
  DecoderStream *decoder = st->video_decoder;
  if (decoder != nullptr) Decoder_Control(decoder, 0, QORVATEK_CTL_RESET, nullptr, 0);
  st->reference_anchors = 0;
  st->anchor_written = 0;
  st->other_frame = -1;
  st->anchor_coded = -1;
  st->prev_anchor_coded = -1;
  st->tr_runs = 0;
  st->anchor_tr_run = st->prev_anchor_tr_run = -1;
  st->open_field = 0;
  st->pic_cur = 1;
  Switch_Picture_Buffer(info);
  if (decoder != nullptr) {
    Decoder_Control(decoder, QORVATEK_MODE_SKIP_B, QORVATEK_CTL_OUTPUT, &st->video_out,
                    sizeof st->video_out);
    // In a multiplex the payload after a sync position may begin with the
    // slices of a picture that started before it; they are no picture of
    // this run, so the run starts at the first picture, GOP or sequence
    // header.
    uint32_t code = Find_Pattern(reader, 0xFFFFFF00u, 0x00000100u);
    while (code != 0 && code != 0x00000100u && code != 0x000001B3u && code != 0x000001B8u) {
      Skip_Bits(reader, 8);
      code = Find_Pattern(reader, 0xFFFFFF00u, 0x00000100u);
    }
    Feed_Window_Start_Code(decoder, reader);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (reader->at_end != 0 || reader->error != 0) break;
    picture_result result = {0, false};
    const int failure =
        Decode_One_Picture(info, QORVATEK_MODE_SKIP_B, &target_tr, decode_kind::preroll, &result);
    if (failure != 0) return failure;
  }
  info->temporal_reference = -1;
  if (const int failure = Decode_Next_Picture(info, target_tr); failure != 0) return failure;
  // The pre-roll numbered its anchors from the target's temporal reference;
  // those of earlier runs (a GOP before the target's) have no frame number
  // that way, so neither may be shown as a frame later.
  if (st->prev_anchor_tr_run != st->tr_runs) st->prev_anchor_frame = st->other_frame = -1;
  if (st->anchor_tr_run != st->tr_runs) st->anchor_frame = -1;
  return 0;
}
