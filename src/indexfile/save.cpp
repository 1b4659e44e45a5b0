// tarvokSaveIdx: writes the audio and the video index of a fully scanned
// file into two index files whose names the caller gives.
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "decoder/decoder.h"
#include "indexfile/indexfile.h"
#include "probe/probe.h"

namespace {

// Fills the video index header exactly: the bytes begin at offset 24, and 24 + 150 = 174.
constexpr int32_t kSequenceHeaderBytes = 150;
constexpr int32_t kAudioHeaderBytes = 4;

// The counterpart of Get32 in load_headers.cpp, with the low byte first whatever the host: 174 is
// stored as AE 00 00 00.
void Put32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the first `left` entries of an index chain, block by block.
template <typename Block>
bool Write_Blocks(std::FILE *file, const Block *block, int64_t left, size_t entry_size,
                  tarvokInfo *info, const char *name, const char *message) {
  for (; block != nullptr && block->entries != nullptr && left > 0; block = block->next) {
    // Blocks may have more room than there are entries, so the last one is cut to what is left.
    // With blocks of 1000 and 2500 entries to write, the pieces are 1000, 1000 and 500.
    const int64_t k = left < block->capacity ? left : block->capacity;
    left -= k;
    const size_t bytes = static_cast<size_t>(k) * entry_size;
    if (std::fwrite(block->entries, 1, bytes, file) != bytes) {
      info->err_printf(message, name, static_cast<int32_t>(bytes));
      return false;
    }
  }
  return true;
}

// chain comes without a type, and video says which block type it is, so the two arguments must
// agree. An existing file of that name is emptied at the open, and after a failure the partly
// written file stays on disk.
bool Write_File(tarvokInfo *info, const char *name, const uint8_t *header, size_t header_size,
                const char *header_message, const void *chain, bool video) {
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr) {
    info->err_printf("Unable to open file %s", name);
    return false;
  }
  if (std::fwrite(header, 1, header_size, file) != header_size) {
    info->err_printf(header_message, name);
    std::fclose(file);
    return false;
  }
  bool ok;
  if (video) {
    ok = Write_Blocks(file, static_cast<const video_index_block *>(chain), info->total_frames,
                      sizeof(video_index_entry), info, name,
                      "Unable to write video index to file %s, size %d");
  } else {
    // The index has one entry per audio frame, so the sample total is divided back into frames. A
    // frame length of 0 gives no entries instead of a division by zero.
    const int64_t frames =
        info->samples_per_frame > 0
            ? info->total_samples / static_cast<uint32_t>(info->samples_per_frame)
            : 0;
    ok = Write_Blocks(file, static_cast<const audio_index_block *>(chain), frames,
                      sizeof(audio_index_entry), info, name,
                      "Unable to write audio index to file %s, size %d");
  }
  // A joined stream: the list of its files follows the entries.
  if (ok && !Write_File_List(file, State(info)->files)) {
    info->err_printf(video ? "Unable to write video index to file %s, size %d"
                           : "Unable to write audio index to file %s, size %d",
                     name, 0);
    ok = false;
  }
  // Buffered bytes may reach the disk only at the close, so its result counts as part of the
  // write. The close comes first in the condition so that it also happens after an earlier error,
  // which is then not reported twice.
  if (std::fclose(file) != 0 && ok) {
    info->err_printf(video ? "Unable to write video index to file %s, size %d"
                           : "Unable to write audio index to file %s, size %d",
                     name, 0);
    ok = false;
  }
  return ok;
}

// Runs `capture` with `reader` switched to a handle and buffer of its own
// on the same stream, then puts the reader back as it was: the position of
// the open file's frames and samples is not disturbed. Only for files opened
// by name.
template <typename Capture>
bool With_Own_Reader(tarvokInfo *info, bit_reader *reader, Capture capture) {
  // A second handle can be opened only from a name, so other sources are refused before anything
  // is changed.
  if (State(info)->source_mode != kSourceByName || info->file_name == nullptr) return false;
  read_buffer buffer{};
  if (Allocate_Read_Buffer(info, &buffer) != 0) return false;
  // The copy must be taken before Init_Reader, as it is the only record of the open file's handle,
  // buffer and position.
  const bit_reader kept = *reader;
  Init_Reader(reader, &buffer, kSourceByName);
  // The new reader has to pick out the same stream as the old one, so its stream selection is
  // carried over.
  reader->demux_mode = kept.demux_mode;
  reader->stream_code = kept.stream_code;
  reader->substream_id = kept.substream_id;
  reader->ts = kept.ts;
  reader->ts_grid = kept.ts_grid;
  bool ok = Source_Open(info, reader) == 0;
  if (ok) {
    // Keeps a nearer end if the open file had one; 0 means none was set.
    if (kept.end_pos != 0 && kept.end_pos < reader->end_pos) reader->end_pos = kept.end_pos;
    ok = capture();
  }
  // Closed while the reader still holds its own handle. Restoring the kept copy first would lose
  // that handle, and the buffer can be freed only when the reader no longer uses it.
  Reader_Close(reader);
  *reader = kept;
  Free_Read_Buffer(info, &buffer);
  return ok;
}

// The decoder priming bytes are taken at open only when a decoder is made;
// an index file cannot be opened without them, so an open without pictures
// or audio output has them read from the file here.
void Complete_Video_Header(tarvokInfo *info, uint8_t *header) {
  // Already complete, so the header stays as it was built.
  if (info->video_header_size == kSequenceHeaderBytes) return;
  uint8_t bytes[kSequenceHeaderBytes];
  tarvok_state *state = State(info);
  if (!With_Own_Reader(info, &state->video_reader,
                       [&] { return Capture_Sequence_Header(info, bytes) == 0; })) {
    return;
  }
  // The size and the bytes change together, and only after a successful capture. If the capture
  // failed, the header keeps what Build_Video_Index_Header put there and the save goes on.
  Put32(header + 20, kSequenceHeaderBytes);
  std::memcpy(header + 24, bytes, sizeof bytes);
}

void Complete_Audio_Header(tarvokInfo *info, uint8_t *header) {
  // Only kinds 1 to 3 have the four-byte frame header searched for here. Other kinds, and headers
  // already complete, stay as built.
  if (info->audio_kind < 1 || info->audio_kind > 3 ||
      info->audio_header_size == kAudioHeaderBytes) {
    return;
  }
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  uint32_t word = 0;
  if (!With_Own_Reader(info, reader, [&] {
        Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
        if (reader->error != 0 || MPEG_Sync_Search(info) != 0) return false;
        // Must be read inside the capture, while the reader stands on the frame header just found;
        // afterwards the reader is back at its old position.
        word = Peek_Bits(reader, 32);
        return true;
      })) {
    return;
  }
  Put32(header + 24, kAudioHeaderBytes);
  // Stored highest byte first, as in the stream and as Load_Audio_Header expects: 0xFFFB9064
  // becomes FF FB 90 64.
  for (int i = 0; i < 4; ++i) header[28 + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

}  // namespace

// The offsets here must stay in step with Load_Video_Header, and the pulldown word at 16 with
// tarvokOpenMPEGIdx, which reads it itself. Clearing first gives bytes that are not set a fixed
// value of 0.
void Build_Video_Index_Header(const tarvokInfo *info, uint8_t header[kVideoIndexHeaderSize]) {
  const tarvok_state *state = State(info);
  std::memset(header, 0, kVideoIndexHeaderSize);
  std::memcpy(header, "VINF", 4);
  Put32(header + 4, kVideoIndexHeaderSize);
  Put32(header + 8, static_cast<uint32_t>(info->system_type));
  Put32(header + 12, state->video_reader.stream_code);
  uint32_t pulldown = 0;
  // A film rate equal to the frame rate means no pulldown and stores 0. Otherwise the phase is
  // stored one higher, so that phase 0 differs from "none".
  if (info->film_rate != info->frame_rate) pulldown = info->rff_phase == 0 ? 1 : 2;
  Put32(header + 16, pulldown);
  Put32(header + 20, static_cast<uint32_t>(info->video_header_size));
  std::memcpy(header + 24, info->video_header, sizeof info->video_header);
}

// Load_Audio_Header reads these same offsets, so a change to one needs the same change in the
// other.
void Build_Audio_Index_Header(const tarvokInfo *info, uint8_t header[kAudioIndexHeaderSize]) {
  const tarvok_state *state = State(info);
  std::memset(header, 0, kAudioIndexHeaderSize);
  std::memcpy(header, "AINF", 4);
  Put32(header + 4, kAudioIndexHeaderSize);
  Put32(header + 8, static_cast<uint32_t>(info->system_type));
  Put32(header + 12, state->audio_reader.stream_code);
  Put32(header + 16, state->audio_reader.substream_id);
  Put32(header + 20, static_cast<uint32_t>(info->audio_kind));
  Put32(header + 24, static_cast<uint32_t>(info->audio_header_size));
  std::memcpy(header + 28, info->audio_header, sizeof info->audio_header);
  Put32(header + 112, static_cast<uint32_t>(info->lpcm_header_size));
  std::memcpy(header + 116, info->lpcm_header, sizeof info->lpcm_header);
}

// The audio index is written first and the two files are independent: if the video part fails, the
// call returns 1 but the finished audio file remains.
extern "C" TARVOK_API int32_t tarvokSaveIdx(tarvokInfo *info, const char *audio_index_file,
                                            const char *video_index_file) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  if (info->fast_open != 0 || info->is_open == 0 || info->state == nullptr) {
    info->err_printf("No indexes are present");
    return 1;
  }
  if (audio_index_file == nullptr && video_index_file == nullptr) {
    info->err_printf("Invalid parameters");
    return 1;
  }
  tarvok_state *state = State(info);
  if (audio_index_file != nullptr) {
    // Saving works from the entries in memory. After an open with load 0 they are only on disk,
    // and the save is refused.
    if (state->audio_index == nullptr || state->audio_index->entries == nullptr) {
      info->err_printf("No audio indexes are present");
      return 1;
    }
    uint8_t header[kAudioIndexHeaderSize];
    Build_Audio_Index_Header(info, header);
    Complete_Audio_Header(info, header);
    if (!Write_File(info, audio_index_file, header, sizeof header,
                    "Unable to write audio info to file %s", state->audio_index, false)) {
      return 1;
    }
    // Ends an audio-only save, so below this point a video file name is certain to be present.
    if (video_index_file == nullptr) return 0;
  }
  if (state->video_index == nullptr || state->video_index->entries == nullptr) {
    info->err_printf("No video indexes are present");
    return 1;
  }
  uint8_t header[kVideoIndexHeaderSize];
  Build_Video_Index_Header(info, header);
  Complete_Video_Header(info, header);
  if (!Write_File(info, video_index_file, header, sizeof header,
                  "Unable to write video info to file %s", state->video_index, true)) {
    return 1;
  }
  return 0;
}
