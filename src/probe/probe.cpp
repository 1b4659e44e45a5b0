// Stream type detection on the video reader: which kind of file this is, which
// streams it carries, where the usable data starts and where it ends.
#include "probe/probe.h"

#include <cstdint>

#include "probe/audio_frame.h"

namespace {

constexpr int64_t kEndWindow = 0x200000;
// Leading bytes before a transport stream's first packet that are looked
// through before anything else is tried; longer leads are found after the
// pack header search, before the elementary stream searches.
constexpr uint64_t kEarlyTransportBound = 0x8000;

// What the end search looks for in each backward window.
enum class End_Kind { kPack, kPicture, kPesAudio, kPesVideo, kMpegAudio };

bool Plausible_Audio_Header(uint32_t h) {
  return (h & 0xFFF80000) == 0xFFF80000 && Header_Field(h, 17, 2) != 0 &&
         Header_Field(h, 12, 4) != 15 && Header_Field(h, 10, 2) != 3;
}

// Bytes from this header to the next one of a plausible header word. Layer I
// frames are made of 4-byte slots, so their length and padding count in
// slots.
uint32_t Audio_Frame_Length(uint32_t h) {
  const int layer = 4 - static_cast<int>(Header_Field(h, 17, 2));
  const int32_t rate = kMpegSampleRate[Header_Field(h, 10, 2)];
  const int32_t bitrate = kMpegBitrate[layer - 1][Header_Field(h, 12, 4)];
  const bool padded = rate == 44100 && Header_Field(h, 9, 1) != 0;
  if (layer == 1)
    return static_cast<uint32_t>(Mpeg_Frame_Bytes(1, bitrate, rate) + (padded ? 4 : 0));
  return static_cast<uint32_t>(Mpeg_Frame_Bytes(layer, bitrate, rate) + (padded ? 1 : 0));
}

bool Headers_Match(uint32_t g, uint32_t h) { return ((g ^ h) & 0xFFFE0C00) == 0; }

bool Pack_Header_Plausible(uint32_t v) {
  return (v & 0xF1000100) == 0x21000100 || (v & 0xC4000400) == 0x44000400;
}

bool Failed(const bit_reader *reader) { return reader->error != 0 || reader->at_end != 0; }

// Position of the first byte in the window.
uint64_t Window_Pos(const bit_reader *reader) { return reader->pos_hist[0]; }

// Moves the window on by n bytes. Long skips reposition the reader, which in
// raw mode costs nothing while the target is buffered.
void Skip_Window_Bytes(bit_reader *reader, uint64_t n) {
  if (n >= 64) {
    Seek_Reader(reader, Window_Pos(reader) + n, 0);
    return;
  }
  while (n >= 4 && !Failed(reader)) {
    Skip_Bits(reader, 32);
    n -= 4;
  }
  while (n > 0 && !Failed(reader)) {
    Skip_Bits(reader, 8);
    n -= 1;
  }
}

// The 32 bits after a sequence header code: an aspect ratio of 1..14, then a
// nonzero bit rate value and a set marker bit.
bool Sequence_Header_Plausible(bit_reader *reader) {
  const uint32_t sizes = Read_Bits(reader, 32);
  const uint32_t aspect = (sizes >> 4) & 15;
  const uint32_t bit_rate = Read_Bits(reader, 18);
  const uint32_t marker = Read_Bit(reader);
  return aspect >= 1 && aspect <= 14 && bit_rate != 0 && marker == 1;
}

void Mark_Stream(uint32_t *mask, int32_t *count, uint32_t bit) {
  if ((*mask & (1u << bit)) == 0) {
    *mask |= 1u << bit;
    *count += 1;
  }
}

// Private stream 1 in a program stream: classify the sub-stream of an
// unscrambled packet. The reader stands after the length field; exactly
// `length` bytes of the packet follow.
void Scan_Private_Stream_1(tarvokInfo *info, bit_reader *reader, uint32_t length) {
  if (length < 3) {
    Skip_Window_Bytes(reader, length);
    return;
  }
  Skip_Bits(reader, 16);
  const uint32_t header_length = Read_Bits(reader, 8);
  if (header_length + 4 > length) {
    // The sub-stream id would lie beyond the packet.
    Skip_Window_Bytes(reader, length - 3);
    return;
  }
  Skip_Window_Bytes(reader, header_length);
  const uint32_t id = Read_Bits(reader, 8);
  if (id >= 0x80 && id <= 0x87) {
    Mark_Stream(&info->ac3_stream_mask, &info->ac3_stream_count, id - 0x80);
    info->has_audio = 1;
  } else if (id >= 0x88 && id <= 0x8F) {
    Mark_Stream(&info->dts_stream_mask, &info->dts_stream_count, id - 0x88);
  } else if (id >= 0x90 && id <= 0x97) {
    Mark_Stream(&info->sdds_stream_mask, &info->sdds_stream_count, id - 0x90);
  } else if (id >= 0xA0 && id <= 0xA7) {
    Mark_Stream(&info->lpcm_stream_mask, &info->lpcm_stream_count, id - 0xA0);
    info->has_audio = 1;
  }
  Skip_Window_Bytes(reader, length - 4 - header_length);
}

bool Scrambled(const tarvokInfo *info, const bit_reader *reader) {
  return info->system_type == 2 && ((Peek_Bits(reader, 8) >> 4) & 3) != 0;
}

// Counts the PES streams of a system or program stream from the current
// position up to `limit`. 0 ok, 1 failure.
int Scan_Program_Stream(tarvokInfo *info, uint64_t limit) {
  bit_reader *reader = &State(info)->video_reader;
  bool pack_seen = false;
  while (!Failed(reader) && Window_Pos(reader) < limit) {
    uint32_t code = Read_Bits(reader, 32);
    while ((code & 0xFFFFFF00) != 0x00000100 && !Failed(reader) && Window_Pos(reader) < limit) {
      code = (code << 8) | Read_Bits(reader, 8);
    }
    if (Failed(reader) || (code & 0xFFFFFF00) != 0x00000100) break;
    if (code == 0x000001BA) {
      if (Pack_Header_Plausible(Peek_Bits(reader, 32))) {
        info->system_type = (Read_Bits(reader, 8) & 0x40) != 0 ? 2 : 1;
        Skip_Window_Bytes(reader, 7);
        pack_seen = true;
      }
      continue;
    }
    if (!pack_seen || code < 0x000001BB) continue;
    const uint32_t length = Read_Bits(reader, 16);
    if (code == 0x000001BD) {
      if (info->system_type == 2 && !Scrambled(info, reader)) {
        Scan_Private_Stream_1(info, reader, length);
      } else {
        Skip_Window_Bytes(reader, length);
      }
      continue;
    }
    if (code >= 0x000001C0 && code <= 0x000001EF && !Scrambled(info, reader)) {
      if (code <= 0x000001DF) {
        Mark_Stream(&info->audio_stream_mask, &info->audio_stream_count, code - 0x1C0);
        info->has_audio = 1;
      } else {
        Mark_Stream(&info->video_stream_mask, &info->video_stream_count, code - 0x1E0);
        info->has_video = 1;
      }
    }
    Skip_Window_Bytes(reader, length);
  }
  if (reader->error != 0) return 1;
  if (info->has_video == 0 && info->has_audio == 0) {
    info->err_printf("No audio or video streams found");
    return 1;
  }
  reader->demux_mode = info->system_type;
  return 0;
}

// Looks for the kind's code in the raw bytes from the reader's position up to
// its search limit.
bool Window_Holds(bit_reader *reader, End_Kind kind) {
  switch (kind) {
    case End_Kind::kPack:
      return Find_Pattern(reader, 0xFFFFFFFF, 0x000001BA) != 0;
    case End_Kind::kPicture:
      return Find_Pattern(reader, 0xFFFFFFFF, 0x00000100) != 0;
    case End_Kind::kPesAudio:
      return Find_Pattern(reader, 0xFFFFFFE0, 0x000001C0) != 0;
    case End_Kind::kPesVideo:
      return Find_Pattern(reader, 0xFFFFFFF0, 0x000001E0) != 0;
    case End_Kind::kMpegAudio:
      while (Find_Pattern(reader, 0xFFF00000, 0xFFF00000) != 0) {
        if (Plausible_Audio_Header(Peek_Bits(reader, 32))) return true;
        Skip_Bits(reader, 8);
      }
      return false;
  }
  return false;
}

// Ends the usable data at the end of the last 2 MiB window that holds the
// kind's code, searching backwards from the end. 0 ok, 1 no code found.
//
// Data of at most one window is left whole. When the data is not a multiple
// of the window, the part before the last full window is searched too (its
// window clamped at video_start).
int End_Search(tarvokInfo *info, End_Kind kind) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  int64_t window = state->video_end - kEndWindow;
  if (window <= state->video_start) return 0;

  const int32_t demux_mode = reader->demux_mode;
  reader->demux_mode = 0;
  bool found = false;
  for (;;) {
    // Every window ends where the one after it began.
    reader->search_limit = static_cast<uint64_t>(state->video_end);
    reader->error = 0;
    reader->at_end = 0;
    Seek_Reader(reader, static_cast<uint64_t>(window), 0);
    if (reader->error == 0 && Window_Holds(reader, kind)) {
      found = true;
      break;
    }
    if (window == state->video_start) break;
    state->video_end -= kEndWindow;
    window -= kEndWindow;
    if (window < state->video_start) window = state->video_start;
  }
  reader->search_limit = 0;
  reader->demux_mode = demux_mode;
  if (!found) return 1;
  reader->end_pos = static_cast<uint64_t>(state->video_end);
  return 0;
}

}  // namespace

namespace {

// Repositions the video reader; false when that fails.
bool Reposition(bit_reader *reader, uint64_t position) {
  Seek_Reader(reader, position, 0);
  return reader->error == 0;
}

// An audio header at the window whose frame is followed by a matching header.
// Leaves the window after the frame. 1 match, 0 none.
int Audio_Frame_Pair(bit_reader *reader, uint32_t h) {
  const uint64_t next = Window_Pos(reader) + Audio_Frame_Length(h);
  if (next + 4 > reader->end_pos) return 0;
  Skip_Window_Bytes(reader, Audio_Frame_Length(h));
  if (Failed(reader)) return 0;
  return Headers_Match(Peek_Bits(reader, 32), h) ? 1 : 0;
}

// An elementary MPEG audio stream found at `start`.
int Take_Audio_Stream(tarvokInfo *info, uint32_t h, uint64_t start) {
  if (Header_Field(h, 17, 2) == 1) {
    info->err_printf("Layer 3 audio not supported");
    return 1;
  }
  info->has_audio = 1;
  info->audio_stream_count = 1;
  info->audio_stream_mask = 1;
  State(info)->video_start = static_cast<int64_t>(start);
  return End_Search(info, End_Kind::kMpegAudio);
}

// An elementary video stream whose sequence header lies at `start`.
int Take_Video_Stream(tarvokInfo *info, uint64_t start) {
  info->has_video = 1;
  info->video_stream_count = 1;
  info->video_stream_mask = 1;
  State(info)->video_start = static_cast<int64_t>(start);
  return End_Search(info, End_Kind::kPicture);
}

// A PES packet without pack headers at position 0; the window holds its code.
int Take_Bare_Pes(tarvokInfo *info, bit_reader *reader, uint32_t code) {
  const bool audio = code <= 0x000001DF;
  if (audio) {
    info->has_audio = 1;
    info->audio_stream_count = 1;
    info->audio_stream_mask |= 1u << (code - 0x1C0);
  } else {
    info->has_video = 1;
    info->video_stream_count = 1;
    info->video_stream_mask |= 1u << (code - 0x1E0);
  }
  Skip_Bits(reader, 32);
  Skip_Bits(reader, 16);
  info->system_type = (Read_Bits(reader, 8) & 0x80) != 0 ? 2 : 1;
  reader->demux_mode = info->system_type;
  return End_Search(info, audio ? End_Kind::kPesAudio : End_Kind::kPesVideo);
}

// The first match of a full 32-bit code at or after the reader's position and
// before `limit`; false when there is none.
bool Find_Code_Below(bit_reader *reader, uint32_t code, uint64_t limit) {
  reader->search_limit = limit + 4;
  const bool found = Find_Pattern(reader, 0xFFFFFFFF, code) != 0 && Window_Pos(reader) < limit &&
                     Window_Pos(reader) + 4 <= reader->end_pos;
  reader->search_limit = 0;
  return found;
}

// Whether a transport stream starts in [from, bound): without the option a
// transport stream is refused, before any of its bytes are taken for an
// elementary stream (a 192-byte packet begins with its time prefix, not with
// the sync byte, and packets carry MPEG start codes unchanged).
bool Transport_Stream_At(bit_reader *reader, uint64_t from, uint64_t bound) {
  uint64_t sync = 0;
  uint32_t packet_size = 0;
  return Find_Transport_Sync(reader, from, bound, &sync, &packet_size);
}

}  // namespace

int Probe_Stream(tarvokInfo *info, uint64_t limit) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  info->format_class = 6;
  state->video_start = 0;
  state->video_end = static_cast<int64_t>(reader->end_pos);
  reader->demux_mode = 0;
  reader->search_limit = 0;
  if (!Reposition(reader, 0)) return 1;
  const bool has_data = reader->end_pos >= 4;
  if ((info->flags & TARVOK_FLAG_TS) != 0) {
    uint64_t sync = 0;
    uint32_t packet_size = 0;
    if (Find_Transport_Sync(reader, 0, limit, &sync, &packet_size)) {
      return Probe_Transport_Stream(info, sync, packet_size, limit);
    }
  } else if (Transport_Stream_At(reader, 0, kEarlyTransportBound)) {
    info->format_class = 5;
    return 1;
  }
  if (!Reposition(reader, 0)) return 1;

  // Streams recognised by their first four bytes.
  uint32_t h = Peek_Bits(reader, 32);
  if (has_data && Plausible_Audio_Header(h)) {
    if (Audio_Frame_Pair(reader, h) != 0) return Take_Audio_Stream(info, h, 0);
    if (!Reposition(reader, 0)) return 1;
    h = Peek_Bits(reader, 32);
  }
  if (has_data && h == 0x000001B3) {
    Skip_Bits(reader, 32);
    if (Sequence_Header_Plausible(reader)) return Take_Video_Stream(info, 0);
    if (!Reposition(reader, 0)) return 1;
    h = Peek_Bits(reader, 32);
  }
  if (has_data && h == 0x000001BA) {
    if (Scan_Program_Stream(info, limit) == 0) return End_Search(info, End_Kind::kPack);
    if (!Reposition(reader, 0)) return 1;
    h = Peek_Bits(reader, 32);
  }
  if (has_data && h >= 0x000001C0 && h <= 0x000001EF) return Take_Bare_Pes(info, reader, h);

  // Pack headers further in.
  while (Find_Code_Below(reader, 0x000001BA, limit)) {
    const uint64_t position = Window_Pos(reader);
    if (!Reposition(reader, position)) return 1;
    if (Scan_Program_Stream(info, limit) == 0) {
      state->video_start = static_cast<int64_t>(position);
      return End_Search(info, End_Kind::kPack);
    }
    if (!Reposition(reader, position + 4)) return 1;
  }

  // Elementary streams.
  if (!Reposition(reader, 0)) return 1;
  info->system_type = 0;
  if ((reader->end_pos >= 1 && Peek_Bits(reader, 8) == 0x47) ||
      ((info->flags & TARVOK_FLAG_TS) == 0 &&
       Transport_Stream_At(reader, kEarlyTransportBound, limit))) {
    info->format_class = 5;
    return 1;
  }
  if (!Reposition(reader, 0)) return 1;
  while (!Failed(reader) && Window_Pos(reader) < limit &&
         Window_Pos(reader) + 4 <= reader->end_pos) {
    const uint64_t position = Window_Pos(reader);
    h = Peek_Bits(reader, 32);
    if (Plausible_Audio_Header(h)) {
      if (Audio_Frame_Pair(reader, h) != 0) return Take_Audio_Stream(info, h, position);
      if (!Reposition(reader, position + 1)) return 1;
    } else {
      Skip_Bits(reader, 8);
    }
  }

  if (!Reposition(reader, 0)) return 1;
  while (Find_Code_Below(reader, 0x000001B3, limit)) {
    const uint64_t position = Window_Pos(reader);
    Skip_Bits(reader, 32);
    if (Sequence_Header_Plausible(reader)) return Take_Video_Stream(info, position);
    if (!Reposition(reader, position + 4)) return 1;
  }

  info->err_printf("Unknown file type");
  return 1;
}
