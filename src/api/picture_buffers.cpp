// The two output pictures of an open file, laid out for output_fourcc, and
// the strides the host reads them with.
#include <cstddef>

#include "api/api.h"
#include "video/video.h"

namespace {

// MPEG-1 streams carry none of the MPEG-2 picture fields; they read as
// progressive 4:2:0 frame pictures with the BT.601 matrix.
void Set_Mpeg1_Meanings(tarvokInfo *info) {
  info->progressive_sequence = 1;
  info->progressive_frame = 1;
  info->picture_structure = 3;
  info->frame_pred_frame_dct = 1;
  info->chroma_format = 1;
  info->matrix_coefficients = 5;
}

}  // namespace

int Allocate_Picture_Buffers(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (info->mpeg2_video == 0) Set_Mpeg1_Meanings(info);
  state->anchor_frame = -1;
  state->prev_anchor_frame = -1;
  state->reference_anchors = 0;
  state->anchor_written = 0;
  state->other_frame = -1;
  if (state->source_mode == kSourceStream) return 0;
  // A second indexing pass comes here again: the first pass's pictures go.
  Free_Picture_Buffers(info);

  const picture_layout kind = Picture_Layout(info->output_fourcc);
  if (kind == picture_layout::none) return 0;
  const int32_t w = info->horizontal_size;
  const int32_t h = info->vertical_size;
  size_t bytes = 0;
  switch (kind) {
    case picture_layout::planar:
      info->y_stride = w;
      info->y_height = h;
      info->uv_stride = w / 2;
      info->uv_height = h / 2;
      bytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
      break;
    case picture_layout::packed:
      info->y_stride = 2 * w;
      info->y_height = h;
      info->uv_stride = 0;
      info->uv_height = 0;
      bytes = static_cast<size_t>(2 * w) * h;
      break;
    case picture_layout::rgb32:
      info->rgb_stride = 4 * w;
      bytes = static_cast<size_t>(info->rgb_stride) * h;
      break;
    case picture_layout::rgb16:
      info->rgb_stride = (2 * w + 2) & ~3;
      bytes = static_cast<size_t>(info->rgb_stride) * h;
      break;
    case picture_layout::rgb24:
      info->rgb_stride = (3 * (w + 1)) & ~3;
      bytes = static_cast<size_t>(info->rgb_stride) * h;
      break;
    case picture_layout::none:
      break;
  }

  for (int i = 0; i < 2; ++i) {
    auto *block = static_cast<uint8_t *>(info->malloc(bytes));
    if (block == nullptr) {
      if (kind == picture_layout::planar) {
        info->err_printf(i == 0 ? "pic_buffer[0][0] malloc failed"
                                : "pic_buffer[1][0] malloc failed");
      } else {
        info->err_printf(i == 0 ? "pic_buffer[0] malloc failed" : "pic_buffer[1] malloc failed");
      }
      return 1;
    }
    state->pic_buffer[i][0] = block;
    if (kind == picture_layout::planar) {
      // Y, then U, then V, one after the other in the block.
      state->pic_buffer[i][1] = block + static_cast<size_t>(w) * h;
      state->pic_buffer[i][2] = state->pic_buffer[i][1] + static_cast<size_t>(w / 2) * (h / 2);
    }
  }
  size_t offsets[3] = {0, 0, 0};
  if (kind == picture_layout::planar) {
    offsets[1] = static_cast<size_t>(w) * h;
    offsets[2] = offsets[1] + static_cast<size_t>(w / 2) * (h / 2);
  }
  Picture_Cache_Setup(info, bytes, offsets);
  return 0;
}

void Free_Picture_Buffers(tarvokInfo *info) {
  tarvok_state *state = State(info);
  Picture_Cache_Free(info);
  for (auto &buffer : state->pic_buffer) {
    if (buffer[0] != nullptr) info->free(buffer[0]);
    buffer[0] = buffer[1] = buffer[2] = nullptr;
  }
}
