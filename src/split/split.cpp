// The splitter: a stream that the host supplies through its own read and
// seek callbacks is indexed like a file, and times or byte positions are
// turned into cut points (the found frame and the decodable start before
// it). No decoder is ever made.
#include <cmath>
#include <initializer_list>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

// A null file_name becomes an empty string, so the %s in the error message is never handed a null
// pointer.
const char *Name(const tarvokInfo *info) {
  return info->file_name != nullptr ? info->file_name : "";
}

// Closes the half-opened record and gives back the 1 that mpegSplitOpenFile returns, so each
// failure from State_Allocate onward ends in one statement.
int Fail_Open(tarvokInfo *info) {
  mpegSplitClose(info);
  return 1;
}

// One indexing pass; false when it found too little.
bool Index_Pass(tarvokInfo *info) {
  tarvok_state *state = State(info);
  // The totals restart from zero because mpegSplitOpenFile may run a second pass over the same
  // record.
  info->total_samples = 0;
  info->total_frames = 0;
  if (info->has_video != 0) {
    Select_Video_Stream(info);
    state->pic_pts = -1;
    Seek_Reader(&state->video_reader, static_cast<uint64_t>(state->stream_start), 0);
    if (state->video_reader.error == 0) Build_Video_Index(info);
    // The separate test for zero makes an empty index fail even when probe_pictures is 0.
    if (info->total_frames < state->probe_pictures || info->total_frames == 0) return false;
    if (state->video_reader.error == 0) {
      // Indexing has moved the reader away from the start, so it goes back for Finish_Video_Open
      // to work from the stream's first header.
      Seek_Reader(&state->video_reader, static_cast<uint64_t>(state->stream_start), 0);
      if (Next_Video_Header(info, 0) != 0 || Finish_Video_Open(info) != 0) info->total_frames = 0;
    }
  }
  if (info->has_audio != 0) {
    Index_Audio(info, true);
    state->cur_sample = -1;
  }
  // A stream whose only audio header cannot be used is left with nothing.
  if (info->has_video == 0 && info->has_audio == 0) return false;
  // A kind of stream that is absent counts as fine, which is why the case with neither had to be
  // refused first.
  const bool video_ok = info->has_video == 0 || info->total_frames >= state->probe_pictures;
  const bool audio_ok = info->has_audio == 0 || info->total_samples != 0;
  return video_ok && audio_ok;
}

// Seeks back to the stream start and stores the first audio header according to audio_kind. Kinds
// 1 to 3 take four bytes, kind 4 leaves the work to Build_LPCM_Headers, and kind 5 fills
// audio_header as far as the data reaches. A kind outside 1 to 5 succeeds with nothing stored.
int Capture_Audio_Header(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  // Cleared before the seek, so that the test for kind 4 below cannot be satisfied by a value left
  // from indexing.
  reader->lpcm_seen = 0;
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  if (reader->error != 0) {
    info->err_printf("Unable to find audio header");
    return 1;
  }
  if (info->audio_kind >= 1 && info->audio_kind <= 3) {
    if (MPEG_Sync_Search(info) != 0) {
      info->err_printf("Unable to find audio sync header");
      return 1;
    }
    // The highest byte is stored first, in stream order: 0xFFFB9064 becomes FF, FB, 90, 64.
    const uint32_t header = Peek_Bits(reader, 32);
    for (int i = 0; i < 4; ++i)
      info->audio_header[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    info->audio_header_size = 4;
  } else if (info->audio_kind == 4) {
    if (reader->lpcm_seen == 0) {
      info->err_printf("Unable to find PCM audio sync header");
      return 1;
    }
    Build_LPCM_Headers(info);
  } else if (info->audio_kind == 5) {
    // The mask compares the upper 16 bits alone; whatever follows 0B77 is accepted.
    if (Find_Pattern(reader, 0xFFFF0000u, 0x0B770000u) == 0) {
      info->err_printf("Unable to find audio sync header");
      return 1;
    }
    int32_t taken = 0;
    while (taken < static_cast<int32_t>(sizeof info->audio_header) && reader->error == 0) {
      const uint32_t byte = Read_Bits(reader, 8);
      // The end shows only after a read, so the byte just read is dropped and audio_header_size
      // counts real data alone.
      if (reader->at_end != 0) break;
      info->audio_header[taken++] = static_cast<uint8_t>(byte);
    }
    info->audio_header_size = taken;
    for (int i = 0; i < 4; ++i) info->lpcm_header[i] = reader->substream_hdr[i];
    info->lpcm_header_size = 4;
  }
  return 0;
}

// The checks both seeks share, and the callbacks and context the host may
// have replaced since the last call.
int Prepare_Seek(tarvokInfo *info, const void *out, void *context, int32_t prefer_audio,
                 bool *audio) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  if (out == nullptr) {
    info->err_printf("Invalid parameter");
    return 1;
  }
  // Must come before State(info) is used below.
  if (info->is_open == 0 || info->state == nullptr) {
    info->err_printf("An MPEG file is not open");
    return 1;
  }
  if (info->has_audio == 0 && info->has_video == 0) {
    info->err_printf("No audio or video streams available for searching");
    return 1;
  }
  tarvok_state *state = State(info);
  // A null callback or context means "keep the present one", so a host cannot set the context back
  // to null through a seek.
  for (bit_reader *reader : {&state->video_reader, &state->audio_reader}) {
    if (info->stream_seek != nullptr) reader->seek_cb = info->stream_seek;
    if (info->stream_read != nullptr) reader->read_cb = info->stream_read;
    if (context != nullptr) reader->cb_context = context;
  }
  state->video_reader.buffer->reseek = 1;
  *audio = (prefer_audio != 0 && info->has_audio != 0) || info->has_video == 0;
  // At least one stream exists here, so *audio is true only if there is audio: prefer_audio has no
  // effect on a stream of video alone, and audio alone is chosen without being asked for.
  return 0;
}

}  // namespace

extern "C" TARVOK_API int32_t mpegSplitOpenFile(tarvokInfo *info, void *context) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  Default_Callbacks(info, true);
  if (Check_Record_Closed(info, false) != 0) return 1;
  if (info->stream_seek == nullptr || info->stream_read == nullptr) {
    info->err_printf("Invalid seek or read callback");
    return 1;
  }
  if (info->stream_size == 0) {
    info->err_printf("Invalid file length");
    return 1;
  }
  if (State_Allocate(info, kSourceStream, context, kNoHandle) != 0) return Fail_Open(info);
  info->is_open = 1;
  info->split_open = 1;
  if (Probe_Stream(info, kProbeLimit) != 0) return Fail_Open(info);
  // Runs at most twice. If a pass fails with fast_open set, the flag is cleared and the whole
  // index is built again; a failure with it clear ends the open. After a retry the host finds
  // fast_open at 0.
  for (;;) {
    if (Index_Pass(info)) break;
    if (info->fast_open == 0) {
      info->err_printf("Unable to find any audio or video data in file %s", Name(info));
      return Fail_Open(info);
    }
    info->fast_open = 0;
  }
  if (info->has_video != 0 && Capture_Sequence_Header(info, info->video_header) != 0) {
    info->err_printf("Unable to find sequence header");
    return Fail_Open(info);
  }
  // A fixed size, set only once the capture has succeeded; it is not a measured length.
  if (info->has_video != 0) info->video_header_size = 150;
  if (info->has_audio != 0 && Capture_Audio_Header(info) != 0) return Fail_Open(info);
  return 0;
}

extern "C" TARVOK_API void mpegSplitClose(tarvokInfo *info) { tarvokCloseMPEG(info); }

extern "C" TARVOK_API int32_t mpegSplitSeekTime(tarvokInfo *info, int64_t time, int64_t *found_time,
                                                int64_t *found_position, int64_t *start_time,
                                                int64_t *start_position, void *context,
                                                int32_t prefer_audio) {
  bool audio = false;
  const bool outs = found_time != nullptr && found_position != nullptr && start_time != nullptr &&
                    start_position != nullptr;
  // If one of the four result pointers is missing, null is passed on, so Prepare_Seek reports it
  // as an invalid parameter. Past this point all four can be written.
  if (Prepare_Seek(info, outs ? found_time : nullptr, context, prefer_audio, &audio) != 0 ||
      !outs) {
    return 1;
  }
  tarvok_state *state = State(info);
  if (!audio) {
    // When the rates differ, a film frame lasts two and a half fields on average. With field_ticks
    // 450450 that is 1126125 ticks, so time 2252250 gives frame 2.
    const double duration = info->film_rate == info->frame_rate
                                ? static_cast<double>(state->frame_ticks)
                                : static_cast<double>(state->field_ticks) * 5.0 * 0.5;
    if (duration <= 0.0) return 1;
    const double frame = std::trunc(static_cast<double>(time) / duration);
    // Checked while still a double, because converting a value outside the range of int32_t is
    // undefined.
    if (frame < -2147483648.0 || frame > 2147483647.0) return 1;
    // Leaves its results in the record. The times handed out are counted from first_time, and a
    // failed seek leaves the caller's variables untouched.
    if (tarvokSeekFrame(info, static_cast<int32_t>(frame)) != 0) return 1;
    *found_time = info->found_time - info->first_time;
    *found_position = info->found_sync_pos;
    *start_time = info->start_time - info->first_time;
    *start_position = info->start_sync_pos;
    return 0;
  }
  // Keeps the division below from dividing by zero and the unsigned sample number from starting
  // out negative.
  if (state->ticks_per_sample <= 0.0 || time < 0) return 1;
  // Rounds down to the sample that contains the time: at 562.5 ticks per sample, time 1000 is 1.77
  // and gives sample 1.
  const double sample = std::trunc(static_cast<double>(time) / state->ticks_per_sample);
  if (sample > 4294967295.0) return 1;
  // Audio has a single cut point, so found and start receive the same time and position.
  if (tarvokSeekSample(info, nullptr, static_cast<uint32_t>(sample), 0) != 0) return 1;
  *found_time = *start_time = static_cast<int64_t>(state->seek_time - info->audio_first_time);
  *found_position = *start_position = state->seek_pos;
  return 0;
}

extern "C" TARVOK_API int32_t mpegSplitSeekByte(tarvokInfo *info, uint32_t position_low,
                                                uint32_t position_high, int64_t *found_time,
                                                void *context, int32_t prefer_audio) {
  bool audio = false;
  if (Prepare_Seek(info, found_time, context, prefer_audio, &audio) != 0 || found_time == nullptr) {
    return 1;
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 16 give 4294967312.
  const uint64_t position = static_cast<uint64_t>(position_high) << 32 | position_low;
  if (!audio) {
    // Both of its failure codes, 1 and 2, become 1 here. A time stamp at the position can answer
    // before the record's start fields are set, so found_time alone is read.
    if (Seek_Video_Byte(info, position) != 0) return 1;
    *found_time = info->found_time - info->first_time;
    return 0;
  }
  // Larger values would not fit the signed position below; the video path compares the unsigned
  // value with the stream end itself.
  if (position > 0x7FFFFFFFFFFFFFFFull) return 1;
  if (Seek_Audio_Byte(info, static_cast<int64_t>(position)) != 0) return 1;
  *found_time = static_cast<int64_t>(State(info)->seek_time - info->audio_first_time);
  return 0;
}
