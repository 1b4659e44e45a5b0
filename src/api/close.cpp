// tarvokCloseMPEG: everything an open allocated goes back through the
// record's free callback, the decoders are finished and released and the
// library's own file handles are closed.
#include <cstdio>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "video/video.h"

namespace {

void Close_Index_File(std::FILE **file) {
  if (*file != nullptr) std::fclose(*file);
  *file = nullptr;
}

void Free_Block(tarvokInfo *info, uint8_t **block) {
  if (*block != nullptr) info->free(*block);
  *block = nullptr;
}

}  // namespace

extern "C" TARVOK_API void tarvokCloseMPEG(tarvokInfo *info) {
  if (info == nullptr) {
    Report_Null_Info();
    return;
  }
  tarvok_state *state = State(info);
  if (info->is_open != 0 && state != nullptr) {
    // A caller stream has neither picture buffers nor decoders nor handles of
    // its own; freeing what is null there changes nothing.
    Free_Picture_Buffers(info);
    info->mpeg2_video = 0;
    Decoder_Release(&state->audio_decoder);
    Decoder_Release(&state->video_decoder);
    Source_Release(info);
    Free_Read_Buffer(info, &state->video_buffer);
    Free_Read_Buffer(info, &state->audio_buffer);
    Free_Video_Index(info);
    Free_Audio_Index(info);
    Ts_Tap_Free(&state->audio_tap);
    Close_Index_File(&state->video_index_file);
    Close_Index_File(&state->audio_index_file);
    Free_Block(info, &state->audio_frame_buffer);
    info->free(state);
    info->state = nullptr;
  }
  info->is_open = 0;
}
