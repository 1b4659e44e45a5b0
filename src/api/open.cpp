// The core open: a configured record becomes an open file with its readers,
// indexes, picture buffers and decoders; tarvokOpenMPEG reaches it by name.
#include <cmath>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

const char *Name_Of(const tarvokInfo *info) {
  return info->file_name != nullptr ? info->file_name : "";
}

int Fail(tarvokInfo *info) {
  tarvokCloseMPEG(info);
  return 1;
}

enum class video_pass { done, too_few, failed };

bool g_single_read = true;

// The PID whose packets the audio pass will take: the stream that
// Select_Audio_Stream chooses, found without choosing it; kTsNoPid when the
// audio pass will not read a transport stream PID.
uint32_t Audio_Pass_Pid(const tarvokInfo *info) {
  const ts_program &ts = State(info)->audio_reader.ts;
  uint32_t mask = 0;
  int32_t count = 0;
  const audio_choice kind = Audio_Kind(info, AC3_Delivery(info->flags), &mask, &count);
  if (kind != audio_choice::mpeg && kind != audio_choice::ac3) return kTsNoPid;
  int32_t choice = info->audio_stream;
  const int bit = Choose_Stream(&choice, mask, count);
  if (kind == audio_choice::mpeg) return bit < kTsAudioPids ? ts.audio_pids[bit] : kTsNoPid;
  return bit < kTsAc3Pids ? ts.ac3_pids[bit] : kTsNoPid;
}

// Before the full video scan of a transport stream with audio: the video
// reader keeps the audio packets it passes over, so that the audio index
// that follows reads none of the file again.
void Tap_Audio_Packets(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (!g_single_read || info->fast_open != 0 || info->system_type != 3 || info->has_audio == 0 ||
      state->source_mode == kSourceStream) {
    return;
  }
  const uint32_t pid = Audio_Pass_Pid(info);
  if (pid == kTsNoPid || pid == Ts_Selected_Pid(&state->video_reader)) return;
  Ts_Tap_Init(&state->audio_tap, pid, state->video_reader.ts.packet_size, info->malloc, info->free);
  state->video_reader.tap = &state->audio_tap;
}

// The video half of an indexing pass: stream choice, the index builder the
// mode asks for, then the first headers and the picture buffers.
video_pass Open_Video_Stream(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  Select_Video_Stream(info);
  state->pic_time = -1;
  Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
  if (reader->error != 0) return video_pass::done;
  Tap_Audio_Packets(info);
  Build_Video_Index(info);
  reader->tap = nullptr;
  if (state->probe_pictures > info->total_frames) {
    if (info->fast_open != 0) return video_pass::too_few;
    info->err_printf("Unable to find any audio or video data in file %s", Name_Of(info));
    return video_pass::failed;
  }
  if (info->total_frames != 0 && reader->error == 0 && Finish_Video_Open(info) != 0) {
    info->total_frames = 0;
  }
  return video_pass::done;
}

bool Pass_Complete(const tarvokInfo *info) {
  const bool video_ok = info->has_video == 0 || State(info)->probe_pictures <= info->total_frames;
  const bool audio_ok = info->has_audio == 0 || info->total_samples != 0;
  return video_ok && audio_ok;
}

// The refills of both readers: small while the fast builders read their
// windows (kWindowFill), growing to full blocks (0) for a full scan and for
// everything after the open.
void Cap_Refills(tarvok_state *state, uint32_t cap) {
  state->video_buffer.fill_cap = cap;
  state->audio_buffer.fill_cap = cap;
}

// Gives up the fast indexes; the next pass scans the whole file.
void Fall_Back_To_Full_Scan(tarvokInfo *info) {
  Cap_Refills(State(info), 0);
  bit_reader *audio = &State(info)->audio_reader;
  Reader_Close(audio);
  // The fast builders store no entries; whatever they left goes, so that
  // the full scan starts from an empty index.
  Free_Video_Index(info);
  Free_Audio_Index(info);
  info->fast_open = 0;
}

}  // namespace

void Set_Single_Read_Open(bool on) { g_single_read = on; }

int Finish_Video_Open(tarvokInfo *info) {
  tarvok_state *state = State(info);
  Seek_Reader(&state->video_reader, static_cast<uint64_t>(state->video_start), 0);
  state->pic_time = -1;
  state->pic_pts = -1;
  Clear_Delivered_Frame(info);
  if (Next_Video_Header(info, 0) != 0) return 1;
  return Allocate_Picture_Buffers(info);
}

int Setup_Decoders(tarvokInfo *info) {
  if (info->has_video != 0 && info->output_fourcc != 0) {
    info->frame_rate_int = static_cast<int32_t>(std::ceil(info->frame_rate));
    if (Setup_Video_Decoder(info) != 0) return 1;
  }
  if (info->has_audio == 0 || (info->flags & TARVOK_FLAG_AUDIO) == 0) return 0;
  if (info->audio_kind == 4) return Setup_Audio_Output(info, nullptr, 0);
  if (info->audio_kind < 4) return Setup_Audio_Decoder(info);
  if (info->audio_kind == 5 && AC3_Delivery(info->flags)) return Setup_AC3_Decoder(info);
  return 0;
}

int Core_Open(tarvokInfo *info, int32_t mode, intptr_t handle) {
  // 1.
  if (Check_Record_Closed(info, mode == kSourceByName) != 0) return 1;
  // 2. From here on every failure closes the record again.
  if (State_Allocate(info, mode, nullptr, handle) != 0) return Fail(info);
  tarvok_state *state = State(info);
  // 3.
  if (Source_Open(info, &state->video_reader) != 0) return Fail(info);
  if (Probe_Stream(info, kProbeLimit) != 0) return Fail(info);
  // A stream that fits one block is read whole by the growing refills, and
  // every later window is found there: only larger ones read small pieces.
  const bool windows = info->fast_open != 0 && state->video_reader.end_pos > kReadBufferSize;
  Cap_Refills(state, windows ? kWindowFill : 0);

  // 4. to 7. One indexing pass, and one more with the full scan when the
  // fast indexes found too little.
  for (;;) {
    info->total_samples = 0;
    info->total_frames = 0;
    video_pass video = video_pass::done;
    if (info->has_video != 0) video = Open_Video_Stream(info);
    if (video == video_pass::failed) return Fail(info);
    if (video == video_pass::done && info->has_audio != 0) Open_Audio_Streams(info);
    Ts_Tap_Free(&state->audio_tap);
    if (info->has_video == 0 && info->has_audio == 0) {
      info->err_printf("Unable to find any audio or video data in file %s", Name_Of(info));
      return Fail(info);
    }
    if (video == video_pass::done && Pass_Complete(info)) break;
    if (info->fast_open == 0) {
      info->err_printf("Unable to find any audio or video data in file %s", Name_Of(info));
      return Fail(info);
    }
    Fall_Back_To_Full_Scan(info);
  }
  // 8.
  Classify_Format(info);
  // 9. and 10.
  if (Setup_Decoders(info) != 0) return Fail(info);
  Cap_Refills(state, 0);
  return 0;
}

extern "C" TARVOK_API int32_t tarvokOpenMPEG(tarvokInfo *info) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  Default_Callbacks(info, true);
  // A fast open first tries the reopen cache; a successful fast open that did
  // not fall back to the full scan is stored there.
  const bool openable = info->is_open == 0 && info->file_name != nullptr && info->file_name[0] != 0;
  if (openable && info->fast_open != 0 && Cache_Reopen(info) == 0) return 0;
  const int result = Core_Open(info, kSourceByName, kNoHandle);
  if (result == 0 && info->fast_open != 0) Cache_Store(info);
  return result;
}
