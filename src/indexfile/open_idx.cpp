// tarvokOpenMPEGIdx: opens an MPEG file with indexes saved earlier instead
// of scanning it; the entries are loaded into memory or stay in the files.
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "indexfile/indexfile.h"
#include "probe/probe.h"
#include "video/video.h"

namespace {

// *file is set before the header is read, so after a short read the handle is still held by the
// caller's state and is not closed here. On success the file stands just past the header.
bool Read_Header(tarvokInfo *info, const char *name, std::FILE **file, uint8_t *header,
                 size_t size) {
  *file = std::fopen(name, "rb");
  if (*file == nullptr) {
    info->err_printf("Unable to open file %s", name);
    return false;
  }
  if (std::fread(header, 1, size, *file) != size) {
    info->err_printf("Unable to read header from file %s", name);
    return false;
  }
  return true;
}

// Asks for the size by name, so the position of the already open handle, which stands at the first
// entry, does not move.
bool Index_File_Size(const char *name, int64_t *size) {
  uint64_t write_time = 0;
  uint64_t bytes = 0;
  if (File_Stat_Name(name, &write_time, &bytes) != 0) return false;
  *size = static_cast<int64_t>(static_cast<uint32_t>(bytes));
  return true;
}

// Reads `count` entries of `entry_size` bytes into one block that holds them all.
template <typename Block, typename Entry>
bool Load_Entries(tarvokInfo *info, std::FILE *file, int32_t count, Block **head,
                  const char *alloc_message, const char *name) {
  // The zeroed block is linked to *head before its entries exist, so after a later failure the
  // caller's state still holds whatever was allocated. Its next pointer stays null, which makes
  // this a chain of one block.
  auto *block = static_cast<Block *>(info->malloc(sizeof(Block)));
  if (block == nullptr) {
    info->err_printf(alloc_message);
    return false;
  }
  std::memset(block, 0, sizeof *block);
  *head = block;
  const size_t bytes = static_cast<size_t>(count) * sizeof(Entry);
  // An empty index still gets one byte, because a null entries pointer means "no index" to other
  // code, such as tarvokSaveIdx. The read of 0 bytes below then succeeds.
  block->entries = static_cast<Entry *>(info->malloc(bytes > 0 ? bytes : 1));
  if (block->entries == nullptr) {
    info->err_printf(alloc_message);
    return false;
  }
  if (std::fread(block->entries, 1, bytes, file) != bytes) {
    info->err_printf("Unable to load index into memory from file %s", name);
    return false;
  }
  // Set only after the full read. Until then the capacity is 0, and a loop over the block finds no
  // half-read entries.
  block->capacity = count;
  return true;
}

// Entries loaded into memory are checked once, as the file-backed reads
// check each entry they read.
bool Loaded_Entries_Valid(tarvokInfo *info) {
  const video_index_block *block = State(info)->video_index;
  // With load 0 nothing is in memory, and that counts as valid here.
  if (block == nullptr || block->entries == nullptr) return true;
  for (int32_t n = 0; n < block->capacity; ++n) {
    if (!Video_Entry_Valid(info, block->entries[n], block->capacity)) {
      info->err_printf("Invalid video index entry %d", n);
      return false;
    }
  }
  return true;
}

// The stored priming bytes must be this file's own: the 150 stream bytes from
// its first sequence header on. An index made for another file would
// otherwise give wrong frames without a word.
bool Index_Matches_File(tarvokInfo *info) {
  tarvok_state *state = State(info);
  uint8_t own[sizeof info->video_header];
  if (Capture_Sequence_Header(info, own) != 0) return false;
  // Only the bytes the index header declared are compared, since its size word may be below 150.
  const auto compared = static_cast<size_t>(info->video_header_size);
  if (compared > sizeof own || std::memcmp(own, info->video_header, compared) != 0) return false;
  if (info->total_frames > 0) {
    // The last frame sits after the leading empty slots an index left on
    // disk may have.
    video_index_entry last;
    // Going through the state's function pointer makes this work both for loaded entries and for
    // entries left on disk. With first_slot 2 and 100 frames, slot 101 is read.
    if (state->get_video_entry(info, state->first_slot + info->total_frames - 1, &last) != 0) {
      return false;
    }
    // Catches an index made from a longer file with the same beginning: its sequence header bytes
    // agree, but its last frame starts at or after the end of this one.
    if (last.sync_pos < 0 || static_cast<uint64_t>(last.sync_pos) >= state->video_reader.end_pos) {
      return false;
    }
  }
  return true;
}

// The way out for failures once the state has been allocated. Earlier checks in the open return 1
// directly, as there is nothing to close yet.
int Fail(tarvokInfo *info) {
  tarvokCloseMPEG(info);
  return 1;
}

// The index files of a transport stream name its streams by rank; which
// PIDs carry them comes from the stream's own tables again (a short read
// near its start). Without TARVOK_FLAG_TS such a stream is refused as an
// open of the stream itself would be.
int Transport_Program(tarvokInfo *info) {
  // This refusal prints no message; format_class tells the reason.
  if ((info->flags & TARVOK_FLAG_TS) == 0) {
    info->format_class = 5;
    return 1;
  }
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  uint64_t sync = 0;
  uint32_t packet_size = 0;
  if (!Find_Transport_Sync(reader, 0, kProbeLimit, &sync, &packet_size)) {
    info->err_printf("Unknown file type");
    return 1;
  }
  // The streams the index files describe stay as they were loaded.
  const tarvokInfo loaded = *info;
  // The copy above has to be taken before this clearing. The probe starts with no streams found,
  // and what it reports about them is then replaced by the values from the index headers.
  info->video_stream_mask = info->audio_stream_mask = info->ac3_stream_mask = 0;
  info->video_stream_count = info->audio_stream_count = info->ac3_stream_count = 0;
  info->has_video = info->has_audio = 0;
  const int result = Probe_Transport_Stream(info, sync, packet_size, kProbeLimit);
  info->video_stream_mask = loaded.video_stream_mask;
  info->audio_stream_mask = loaded.audio_stream_mask;
  info->ac3_stream_mask = loaded.ac3_stream_mask;
  info->video_stream_count = loaded.video_stream_count;
  info->audio_stream_count = loaded.audio_stream_count;
  info->ac3_stream_count = loaded.ac3_stream_count;
  info->has_video = loaded.has_video;
  info->has_audio = loaded.has_audio;
  // Set again whatever the probe left here, because the audio reader later takes its demux mode
  // from this field.
  info->system_type = 3;
  return result;
}

}  // namespace

// Control passes through stages that build on each other: allocate the state, open the source,
// read the stored headers, compare the file lists, restore the stream parameters, then set up
// video, audio and the decoders. Entry counts are not stored in the headers; they are worked out
// from the index file sizes. Returns 0 on success and 1 on failure.
extern "C" TARVOK_API int32_t tarvokOpenMPEGIdx(tarvokInfo *info, const char *audio_index_file,
                                                const char *video_index_file, int32_t load) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  // With no index file named there is nothing to restore, so this becomes a plain open.
  if (audio_index_file == nullptr && video_index_file == nullptr) return tarvokOpenMPEG(info);
  Default_Callbacks(info, true);
  if (Check_Record_Closed(info, true) != 0) return 1;
  if (State_Allocate(info, kSourceByName, nullptr, kNoHandle) != 0) return Fail(info);
  tarvok_state *state = State(info);
  // Has to happen before the first entry is fetched, which is in Index_Matches_File. With load 0
  // both index files stay open as the source of the entries.
  if (load == 0) {
    state->get_video_entry = File_Get_Video_Entry;
    state->put_video_entry = File_Put_Video_Entry;
    state->get_audio_entry = File_Get_Audio_Entry;
    state->put_audio_entry = File_Put_Audio_Entry;
  }
  if (Source_Open(info, &state->video_reader) != 0) return Fail(info);
  // tarvokSaveIdx turns down an info whose fast_open is not 0.
  info->fast_open = 0;

  uint8_t audio_header[kAudioIndexHeaderSize] = {};
  uint8_t video_header[kVideoIndexHeaderSize] = {};
  if (audio_index_file != nullptr && !Read_Header(info, audio_index_file, &state->audio_index_file,
                                                  audio_header, sizeof audio_header)) {
    return Fail(info);
  }
  if (video_index_file != nullptr && !Read_Header(info, video_index_file, &state->video_index_file,
                                                  video_header, sizeof video_header)) {
    return Fail(info);
  }
  // Index files made from other files, or from files changed since, are stale.
  int64_t audio_list_bytes = 0;
  // The sizes of the stored lists are kept because the entry counts below must leave them out. The
  // check also puts each file back at its first entry, where Load_Entries begins to read.
  int64_t video_list_bytes = 0;
  if (audio_index_file != nullptr &&
      !File_List_Matches(state->audio_index_file, kAudioIndexHeaderSize, state->files,
                         &audio_list_bytes)) {
    info->err_printf("Index file %s does not match the MPEG file", audio_index_file);
    return Fail(info);
  }
  if (video_index_file != nullptr &&
      !File_List_Matches(state->video_index_file, kVideoIndexHeaderSize, state->files,
                         &video_list_bytes)) {
    info->err_printf("Index file %s does not match the MPEG file", video_index_file);
    return Fail(info);
  }
  info->total_samples = 0;
  info->total_frames = 0;
  if (Load_Index_Headers(info, audio_index_file != nullptr ? audio_header : nullptr,
                         video_index_file != nullptr ? video_header : nullptr) != 0) {
    return Fail(info);
  }

  // Needs the system type from the headers, and comes before the stream selection, which works on
  // the restored masks.
  if (info->system_type == 3 && Transport_Program(info) != 0) return Fail(info);

  if (info->has_video != 0) {
    Select_Video_Stream(info);
    int64_t size = 0;
    if (!Index_File_Size(video_index_file, &size)) {
      info->err_printf("Unable to get the file size from file %s", video_index_file);
      return Fail(info);
    }
    // What is left after the header and the file list is entries. For two files with names of five
    // characters the list takes 16 + 2 * (20 + 5) = 66 bytes, so a file of 174 + 66 bytes plus ten
    // entries gives 10 frames. A partial entry at the end is dropped by the division.
    const int64_t frames = (size - video_list_bytes - kVideoIndexHeaderSize) /
                           static_cast<int64_t>(sizeof(video_index_entry));
    info->total_frames = static_cast<int32_t>(frames > 0 ? frames : 0);
    if (load != 0) {
      if (!Load_Entries<video_index_block, video_index_entry>(
              info, state->video_index_file, info->total_frames, &state->video_index,
              "Unable to allocate memory for the video index buffer", video_index_file)) {
        return Fail(info);
      }
      std::fclose(state->video_index_file);
      // Cleared along with the close, so that no later step uses or closes the handle again.
      state->video_index_file = nullptr;
      if (!Loaded_Entries_Valid(info)) {
        info->err_printf("Index file %s does not match the MPEG file", video_index_file);
        return Fail(info);
      }
    }
    const uint32_t pulldown = static_cast<uint32_t>(video_header[16]) |
                              static_cast<uint32_t>(video_header[17]) << 8 |
                              static_cast<uint32_t>(video_header[18]) << 16 |
                              static_cast<uint32_t>(video_header[19]) << 24;
    // Undoes the coding of Build_Video_Index_Header: 0 is no pulldown, 1 is pulldown with phase 0,
    // 2 is pulldown with a phase other than 0.
    info->rff_phase = pulldown == 2 ? 1 : 0;
    if (Finish_Video_Index(info, pulldown != 0 ? 1 : 0) != 0) return Fail(info);
    state->cur_frame = -1;
    // Uses the frame count, the first slot and the end position of the video reader, so it cannot
    // move ahead of the steps above.
    if (!Index_Matches_File(info)) {
      info->err_printf("Index file %s does not match the MPEG file", video_index_file);
      return Fail(info);
    }
    // A failure here does not end the open: the frame count drops to 0 and the audio is still set
    // up.
    if (Finish_Video_Open(info) != 0) info->total_frames = 0;
  }

  if (info->has_audio != 0) {
    bit_reader *reader = &state->audio_reader;
    if (Source_Open(info, reader) != 0) {
      // Losing the audio reader costs only the audio. The open as a whole fails further down if
      // there is no video either.
      info->has_audio = 0;
    } else {
      reader->demux_mode = info->system_type;
      // Load_Audio_Header counts linear PCM in lpcm_stream_count alone, so both of these counts
      // are 0 for it.
      if (info->audio_stream_count == 0 && info->ac3_stream_count == 0) {
        // Linear PCM from an index file is not opened.
        info->has_audio = 0;
        Reader_Close(reader);
      } else {
        if (info->audio_stream_count != 0) {
          const int bit =
              Choose_Stream(&info->audio_stream, info->audio_stream_mask, info->audio_stream_count);
          // The choice is a bit number within the mask: mask 4 has only bit 2, which gives stream
          // code 0x1C2.
          reader->stream_code = 0x1C0u + static_cast<uint32_t>(bit);
          reader->substream_id = 0;
        } else {
          // AC-3 (with TARVOK_FLAG_AC3): the sub-stream the header names.
          const int bit =
              Choose_Stream(&info->audio_stream, info->ac3_stream_mask, info->ac3_stream_count);
          reader->stream_code = 0x1BDu;
          reader->substream_id = 0x80u + static_cast<uint32_t>(bit);
        }
        int64_t size = 0;
        if (!Index_File_Size(audio_index_file, &size)) {
          info->err_printf("Unable to get the file size from file %s", audio_index_file);
          return Fail(info);
        }
        const int64_t frames = (size - audio_list_bytes - kAudioIndexHeaderSize) /
                               static_cast<int64_t>(sizeof(audio_index_entry));
        // Audio has one entry per frame while the total is kept in samples: 1000 entries of 1152
        // samples make 1152000. The load below divides by the same number to get back to 1000.
        info->total_samples =
            static_cast<uint32_t>((frames > 0 ? frames : 0) * info->samples_per_frame);
        if (load != 0) {
          const auto count = static_cast<int32_t>(info->total_samples /
                                                  static_cast<uint32_t>(info->samples_per_frame));
          if (!Load_Entries<audio_index_block, audio_index_entry>(
                  info, state->audio_index_file, count, &state->audio_index,
                  "Unable to allocate memory for the audio index buffer", audio_index_file)) {
            return Fail(info);
          }
          std::fclose(state->audio_index_file);
          state->audio_index_file = nullptr;
        }
        Allocate_Audio_Frame_Buffer(info);
      }
    }
    state->cur_sample = -1;
  }

  // Checked only now because the audio section can still clear has_audio after the headers were
  // accepted.
  if (info->has_video == 0 && info->has_audio == 0) {
    info->err_printf("Unable to find any audio or video data in file %s", info->file_name);
    return Fail(info);
  }
  Classify_Format(info);
  if (info->has_video != 0 && info->output_fourcc != 0) {
    // Rounds to the nearest whole rate: 29.97 becomes 30 and 23.976 becomes 24.
    info->frame_rate_int = static_cast<int32_t>(info->frame_rate + 0.5);
    if (Prime_Video_Decoder(info, info->video_header, info->video_header_size) != 0) {
      return Fail(info);
    }
  }
  // The frame header bytes come from the index file, so the audio output is set up without
  // searching the stream for them.
  if (info->has_audio != 0 && (info->flags & TARVOK_FLAG_AUDIO) != 0 &&
      Setup_Audio_Output(info, info->audio_header, info->audio_header_size) != 0) {
    return Fail(info);
  }
  return 0;
}
