// Test helpers for the splitter: caller streams over a buffer or a file
// (with counted bytes and injectable failures), a splitter open over them,
// and the reference index of a full-scan open of the same file.
#ifndef TARVOK_SPLIT_SUPPORT_H
#define TARVOK_SPLIT_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "open_support.h"
#include "tarvok.h"

namespace split_support {

// A caller stream: bytes from memory (data) or from a file descriptor (fd).
struct Source {
  const std::vector<uint8_t> *data = nullptr;
  int fd = -1;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint64_t bytes_read = 0;  // bytes handed out by the read callback
  int reads = 0;
  int seeks = 0;
  int fail_read_at = 0;         // 1-based read call that fails (returns 0); 0 never
  int fail_seek_at = 0;         // 1-based seek call that fails; 0 never
  bool fail_all_after = false;  // once failed, every later call fails too
  uint32_t max_chunk = 0;       // short reads: at most this many bytes per call; 0 no cap
  bool failed = false;
};

inline int32_t Source_Seek(void *context, uint32_t low, uint32_t high) {
  auto *source = static_cast<Source *>(context);
  ++source->seeks;
  if ((source->fail_seek_at != 0 && source->seeks == source->fail_seek_at) ||
      (source->failed && source->fail_all_after)) {
    source->failed = true;
    return 1;
  }
  const uint64_t position = static_cast<uint64_t>(high) << 32 | low;
  if (position > source->size) return 1;
  source->pos = position;
  return 0;
}

inline uint32_t Source_Read(void *context, void *destination, uint32_t size) {
  auto *source = static_cast<Source *>(context);
  ++source->reads;
  if ((source->fail_read_at != 0 && source->reads == source->fail_read_at) ||
      (source->failed && source->fail_all_after)) {
    source->failed = true;
    return 0;
  }
  uint64_t n = size;
  if (source->max_chunk != 0 && n > source->max_chunk) n = source->max_chunk;
  if (source->pos >= source->size) return 0;
  if (n > source->size - source->pos) n = source->size - source->pos;
  if (source->data != nullptr) {
    std::memcpy(destination, source->data->data() + source->pos, n);
  } else {
    const ssize_t got = pread(source->fd, destination, n, static_cast<off_t>(source->pos));
    n = got > 0 ? static_cast<uint64_t>(got) : 0;
  }
  source->pos += n;
  source->bytes_read += n;
  return static_cast<uint32_t>(n);
}

inline Source Memory_Source(const std::vector<uint8_t> &bytes) {
  Source source;
  source.data = &bytes;
  source.size = bytes.size();
  return source;
}

// A source over a file; the caller closes source.fd.
inline Source File_Source(const std::string &path) {
  Source source;
  source.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd >= 0) source.size = static_cast<uint64_t>(lseek(source.fd, 0, SEEK_END));
  return source;
}

// A record set up for mpegSplitOpenFile over `source`, with the counting
// allocator and the message keeper of open_support.
inline void Init_Split(tarvokInfo *info, Source *source, int fast_open) {
  open_support::Init_Counted(info, "caller stream");
  // Init_Counted keeps the c_str() of its argument, here a temporary; the
  // messages that name the file need a name that outlives the call.
  info->file_name = "caller stream";
  info->fast_open = fast_open;
  info->stream_size = source->size;
  info->stream_seek = Source_Seek;
  info->stream_read = Source_Read;
}

// The index of a full scan of `path` without decoders, and the times needed
// to turn a seek time into a frame or sample.
struct Reference {
  bool ok = false;
  std::string error;
  std::vector<video_index_entry> video;  // by slot
  std::vector<audio_index_entry> audio;  // by audio frame
  int32_t first_slot = 0;
  int32_t total_frames = 0;
  uint32_t total_samples = 0;
  int32_t samples_per_frame = 0;
  int64_t first_time = 0;
  int64_t audio_first_time = 0;
  int64_t frame_ticks = 0;
  int64_t field_ticks = 0;
  double ticks_per_sample = 0;
  double frame_rate = 0;
  double film_rate = 0;
  int32_t rff_phase = 0;
  int32_t has_video = 0;
  int32_t has_audio = 0;
  int32_t audio_kind = 0;
  int64_t stream_start = 0;
  int64_t stream_end = 0;

  // The seek time's frame as the splitter computes it.
  int32_t Frame_Of(int64_t time) const {
    const double d = film_rate == frame_rate ? static_cast<double>(frame_ticks)
                                             : static_cast<double>(field_ticks) * 2.5;
    return static_cast<int32_t>(static_cast<double>(time) / d);
  }
  int64_t Nominal(int64_t frame) const {
    int64_t t = first_time + frame * frame_ticks;
    if (film_rate != frame_rate) {
      t += static_cast<int64_t>(static_cast<double>(frame / 2) * static_cast<double>(field_ticks));
      if ((frame & 1) != 0 && rff_phase != 0) t += field_ticks;
    }
    return t;
  }
  // Known display time of the entry at slot, relative to the first frame.
  int64_t Relative_Time(int32_t slot) const {
    const int64_t t = video[slot].display_time;
    return (t >= 0 ? t : Nominal(slot - first_slot)) - first_time;
  }
  // The I picture slot that the chain of references from slot ends at.
  int32_t Start_Slot(int32_t slot) const {
    for (int guard = 0; guard < 1000 && video[slot].ref_frame >= 0; ++guard)
      slot = video[slot].ref_frame;
    return slot;
  }
};

// Copies the index and times of an open record into ref.
inline void Fill_Reference(tarvokInfo *info, Reference *ref) {
  tarvok_state *state = State(info);
  ref->has_video = info->has_video;
  ref->has_audio = info->has_audio;
  ref->first_slot = state->first_slot;
  ref->total_frames = info->total_frames;
  ref->first_time = info->first_time;
  ref->frame_ticks = state->frame_ticks;
  ref->field_ticks = state->field_ticks;
  ref->frame_rate = info->frame_rate;
  ref->film_rate = info->film_rate;
  ref->rff_phase = info->rff_phase;
  ref->stream_start = state->stream_start;
  ref->stream_end = state->stream_end;
  if (info->has_video != 0) {
    for (int32_t slot = 0; slot < state->first_slot + info->total_frames; ++slot) {
      video_index_entry entry{};
      if (state->get_video_entry(info, slot, &entry) != 0) {
        ref->error = "video entry " + std::to_string(slot);
        return;
      }
      ref->video.push_back(entry);
    }
  }
  if (info->has_audio != 0) {
    ref->total_samples = info->total_samples;
    ref->samples_per_frame = info->samples_per_frame;
    ref->audio_first_time = info->audio_first_time;
    ref->ticks_per_sample = state->ticks_per_sample;
    ref->audio_kind = info->audio_kind;
    const uint32_t spf = static_cast<uint32_t>(info->samples_per_frame);
    const uint32_t frames = (info->total_samples + spf - 1) / spf;
    for (uint32_t e = 0; e < frames; ++e) {
      audio_index_entry entry{};
      if (state->get_audio_entry(info, static_cast<int32_t>(e), &entry) != 0) break;
      ref->audio.push_back(entry);
    }
  }
  ref->ok = true;
}

// A full scan of `path` by name, without decoders (flags 0).
inline Reference Full_Reference(const std::string &path) {
  Reference ref;
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.fast_open = 0;
  info.flags = 0;
  if (tarvokOpenMPEG(&info) != 0) {
    ref.error = tarvokGetLastErrString();
    return ref;
  }
  Fill_Reference(&info, &ref);
  tarvokCloseMPEG(&info);
  return ref;
}

// A full scan through the splitter itself: the only open that indexes AC-3.
inline Reference Split_Full_Reference(const std::vector<uint8_t> &bytes) {
  Reference ref;
  Source source = Memory_Source(bytes);
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.fast_open = 0;
  info.stream_size = source.size;
  info.stream_seek = Source_Seek;
  info.stream_read = Source_Read;
  if (mpegSplitOpenFile(&info, &source) != 0) {
    ref.error = tarvokGetLastErrString();
    return ref;
  }
  Fill_Reference(&info, &ref);
  mpegSplitClose(&info);
  return ref;
}

}  // namespace split_support

#endif
