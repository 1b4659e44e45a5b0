// The private state of an open file: its allocation with the two readers and
// read buffers, the function slots, the stream choice and the output format
// that the flags ask for.
#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "video/video.h"

namespace {

// An empty reader over `buffer`: file callbacks on its own handle in the file
// modes, the host's callbacks and length in caller-stream mode.
void Setup_Reader(tarvokInfo *info, bit_reader *reader, read_buffer *buffer, int32_t source_mode,
                  void *stream_context, intptr_t host_handle) {
  Init_Reader(reader, buffer, source_mode);
  reader->search_limit = 0;
  if (source_mode == kSourceStream) {
    reader->seek_cb = info->stream_seek;
    reader->read_cb = info->stream_read;
    reader->cb_context = stream_context;
    reader->end_pos = info->stream_size;
  } else {
    reader->file_handle = source_mode == kSourceHandle ? host_handle : kNoHandle;
    reader->end_pos = 0;
  }
}

}  // namespace

void Install_Memory_Slots(tarvok_state *state) {
  state->decode_next_picture = Decode_Next_Picture;
  state->decode_to_target = Decode_To_Target_Frame;
  state->show_anchor = Show_Anchor_Picture;
  state->deliver_samples = Decode_Next_Audio_Samples;
  state->seek_decode = Decode_Landing_Frame;
  state->get_video_entry = Get_Video_Entry;
  state->put_video_entry = Put_Video_Entry;
  state->get_audio_entry = Get_Audio_Entry;
  state->put_audio_entry = Put_Audio_Entry;
}

void Derive_Output_Fourcc(tarvokInfo *info) {
  if (info->output_fourcc != 0) return;
  const uint32_t flags = info->flags;
  const uint32_t pictures_rgb = TARVOK_FLAG_PICTURES | TARVOK_FLAG_RGB;
  if ((flags & pictures_rgb) == pictures_rgb) {
    info->output_fourcc = (flags & TARVOK_FLAG_RGB24) != 0 ? TARVOK_FOURCC('B', 'G', 'R', '3')
                                                           : TARVOK_FOURCC('B', 'G', 'R', 'A');
  } else if ((flags & TARVOK_FLAG_PICTURES) != 0) {
    info->output_fourcc = TARVOK_FOURCC('Y', 'V', '1', '2');
  }
}

int Choose_Stream(int32_t *choice, uint32_t mask, int32_t count) {
  if (*choice < 1 || *choice > count) *choice = 1;
  int32_t seen = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (++seen == *choice) return bit;
  }
  // A count larger than the mask tells: take the lowest stream there is.
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask & (1u << bit)) != 0) return bit;
  }
  return 0;
}

int State_Allocate(tarvokInfo *info, int32_t source_mode, void *stream_context,
                   intptr_t host_handle) {
  // 1.
  auto *state = static_cast<tarvok_state *>(info->malloc(sizeof(tarvok_state)));
  if (state == nullptr) {
    info->err_printf("Unable to allocate memory for decoders");
    return 1;
  }
  std::memset(static_cast<void *>(state), 0, sizeof *state);
  info->state = state;
  // 2.
  state->source_mode = source_mode;
  state->flags = info->flags;
  Install_Memory_Slots(state);
  // 3.
  Derive_Output_Fourcc(info);
  // 4.
  info->audio_kind = 0;
  info->video_header_size = 0;
  info->audio_header_size = 0;
  info->has_video = 0;
  info->has_audio = 0;
  info->audio_stream_mask = info->video_stream_mask = 0;
  info->audio_stream_count = info->video_stream_count = 0;
  info->ac3_stream_mask = info->dts_stream_mask = 0;
  info->sdds_stream_mask = info->lpcm_stream_mask = 0;
  info->ac3_stream_count = info->dts_stream_count = 0;
  info->sdds_stream_count = info->lpcm_stream_count = 0;
  info->system_type = 0;
  info->repeat_first_field = 0;
  info->layer = 0;
  info->split_open = 0;
  info->picture_structure = 3;
  if (info->video_stream == 0) info->video_stream = 1;
  if (info->audio_stream == 0) info->audio_stream = 1;
  // 5. and 6. The readers have no handle until the buffers exist, so that a
  // failure below closes nothing that is not ours.
  state->video_reader.file_handle = kNoHandle;
  state->audio_reader.file_handle = kNoHandle;
  // 7.
  info->is_open = 1;
  // 8.
  if (Allocate_Read_Buffer(info, &state->video_buffer) != 0 ||
      (source_mode != kSourceStream && Allocate_Read_Buffer(info, &state->audio_buffer) != 0)) {
    info->err_printf("Unable to allocate memory for file buffer");
    return 1;
  }
  Setup_Reader(info, &state->video_reader, &state->video_buffer, source_mode, stream_context,
               host_handle);
  // In caller-stream mode both readers share the one buffer.
  read_buffer *audio_buffer =
      source_mode == kSourceStream ? &state->video_buffer : &state->audio_buffer;
  Setup_Reader(info, &state->audio_reader, audio_buffer, source_mode, stream_context, host_handle);
  return 0;
}

void Select_Video_Stream(tarvokInfo *info) {
  bit_reader *reader = &State(info)->video_reader;
  const int bit =
      Choose_Stream(&info->video_stream, info->video_stream_mask, info->video_stream_count);
  reader->stream_code = 0x1E0u + static_cast<uint32_t>(bit);
  reader->substream_id = 0;
}
