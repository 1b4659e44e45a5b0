// The audio part of an open's indexing pass: the audio reader opens the file,
// the audio stream is chosen and indexed, and the frame buffer of the
// decoded landing frames is allocated.
#include "api/api.h"
#include "audio/audio.h"

void Open_Audio_Streams(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  // By name the reader opens its own handle; with a host handle it sizes it.
  if (File_Open(info, reader, info->file_name) != 0) {
    info->has_audio = 0;
    return;
  }
  Index_Audio(info, false);
  if (info->has_audio == 0) return;
  if (info->total_samples != 0 && (info->flags & TARVOK_FLAG_AUDIO) != 0 && info->audio_kind < 4 &&
      state->audio_frame_buffer == nullptr) {
    const size_t bytes =
        static_cast<size_t>(info->samples_per_frame) * static_cast<size_t>(info->bytes_per_sample) * 2;
    state->audio_frame_buffer = static_cast<uint8_t *>(info->malloc(bytes));
    if (state->audio_frame_buffer == nullptr) {
      info->err_printf("Unable to allocate memory for audio frame buffer");
      info->has_audio = 0;
    }
  }
  state->cur_sample = -1;
}
