// tarvokGetInfo: what a file holds, without indexing or decoding it.
#include "api/api.h"
#include "audio/audio.h"
#include "probe/probe.h"

namespace {

// Releases what the query set up; the record is left closed.
void Teardown(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (state != nullptr) {
    if (state->video_reader.file_handle != kNoHandle) File_Close(&state->video_reader);
    if (state->audio_reader.file_handle != kNoHandle) File_Close(&state->audio_reader);
    Free_Read_Buffer(info, &state->video_buffer);
    Free_Read_Buffer(info, &state->audio_buffer);
    info->free(state);
  }
  info->state = nullptr;
  info->is_open = 0;
}

// Chooses the audio stream of the first kind present and reads its header.
void Describe_Audio(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (File_Open(info, reader, info->file_name) != 0) {
    info->has_audio = 0;
    return;
  }
  reader->demux_mode = info->system_type;
  reader->end_pos = static_cast<uint64_t>(state->video_end);
  int (*parse)(tarvokInfo *) = nullptr;
  switch (Select_Audio_Stream(info, true)) {
    case audio_choice::mpeg:
      parse = Parse_MPEG_Audio_Header;
      break;
    case audio_choice::lpcm:
      parse = Parse_LPCM_Header;
      break;
    case audio_choice::ac3:
      parse = Parse_AC3_Header;
      break;
    case audio_choice::none:
      return;
  }
  // A parser failure leaves its message and does not fail the query.
  parse(info);
}

}  // namespace

extern "C" TARVOK_API int32_t tarvokGetInfo(tarvokInfo *info) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  Default_Callbacks(info, false);
  if (Check_Record_Closed(info, true) != 0) return 1;
  if (State_Allocate(info, kSourceByName, nullptr, kNoHandle) != 0) {
    Teardown(info);
    return 1;
  }
  tarvok_state *state = State(info);
  if (File_Open(info, &state->video_reader, info->file_name) != 0 ||
      Probe_Stream(info, kProbeLimit) != 0) {
    Teardown(info);
    return 1;
  }
  info->total_samples = 0;
  info->total_frames = 0;
  if (info->has_video != 0) {
    Select_Video_Stream(info);
    state->pic_time = -1;
    Seek_Reader(&state->video_reader, static_cast<uint64_t>(state->video_start), 0);
  }
  if (info->has_audio != 0) Describe_Audio(info);
  Classify_Format(info);
  Teardown(info);
  return 0;
}
