// tarvokGetInfo: what a file holds, without indexing or decoding it.
#include <cstddef>
#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

// Releases what the query set up; the record is left closed.
void Teardown(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (state != nullptr) {
    Source_Release(info);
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
  if (Source_Open(info, reader) != 0) {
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

int Unheard(const char * /*format*/, ...) { return 0; }

// The class rests on what the open reads of the video as well: the sequence
// header with its extensions, the GOP structure of the first groups, the
// first picture's display extension. They are read here into a copy of the
// record, so that the host's video description keeps its values; what the
// reading has to say about them is no message of the query's. Audio that
// the open leaves out (layer III, AC-3 unless asked for) has no part in the
// open's class either.
int32_t Class_With_Video(const tarvokInfo *info) {
  tarvok_state *state = State(info);
  tarvokInfo copy;
  Read_Record(&copy, info);
  // What the host left in the video description is no part of the file's:
  // the headers are read into a description as an initialised record has
  // it (fields of absent extensions stay 0).
  copy.horizontal_size = 0;
  copy.vertical_size = 0;
  copy.mpeg2_video = 0;
  copy.bit_rate = 0.0;
  copy.frame_rate = 0.0;
  copy.film_rate = 0.0;
  const size_t header_fields = offsetof(tarvokInfo, seq_seen);
  const size_t audio_fields = offsetof(tarvokInfo, channels);
  std::memset(reinterpret_cast<unsigned char *>(&copy) + header_fields, 0,
              audio_fields - header_fields);
  copy.picture_structure = 3;  // as the state's allocation leaves it for MPEG-1
  if (copy.has_audio != 0) {
    const audio_choice opened = Select_Audio_Stream(&copy, false);
    if (opened == audio_choice::none || (opened == audio_choice::mpeg && copy.layer == 3)) {
      copy.has_audio = 0;
    }
  }
  copy.err_printf = Unheard;
  copy.wrn_printf = Unheard;
  copy.inf_printf = Unheard;
  copy.quiet = 1;
  copy.fast_open = 0;  // the groups are only looked at, not timed
  if (Probe_Video(&copy) == 0) {
    Seek_Reader(&state->video_reader, static_cast<uint64_t>(state->video_start), 0);
    state->pic_time = -1;
    state->pic_pts = -1;
    Next_Video_Header(&copy, 0);
  }
  Classify_Format(&copy);
  return copy.format_class;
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
  if (Source_Open(info, &state->video_reader) != 0 || Probe_Stream(info, kProbeLimit) != 0) {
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
  if (info->has_video != 0) {
    info->format_class = Class_With_Video(info);
  } else {
    Classify_Format(info);
  }
  Teardown(info);
  return 0;
}
