// The audio part of an open's indexing pass: the audio reader opens the file,
// the audio stream is chosen and indexed, and the frame buffer of the
// decoded landing frames is allocated.
#include "api/api.h"
#include "audio/audio.h"

void Open_Audio_Streams(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  // By name the reader opens its own handle; with a host handle it sizes it.
  if (Source_Open(info, reader) != 0) {
    info->has_audio = 0;
    return;
  }
  Index_Audio(info, false);
  if (info->has_audio == 0) return;
  Allocate_Audio_Frame_Buffer(info);
  state->cur_sample = -1;
}
