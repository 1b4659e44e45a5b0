// The reopen cache: the outcome of the last six successful fast opens, kept
// for the whole process, so that an unchanged file reopens without being
// probed or indexed again.
#include <atomic>
#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "video/video.h"

namespace {

constexpr int kSlots = 6;
constexpr size_t kNameSize = 260;
// Files after the first that a slot keeps of a joined stream; a longer list
// is not stored.
constexpr int kMoreFiles = 15;

struct cached_file {
  char name[kNameSize];
  uint64_t write_time;
  uint64_t size;
};

struct cache_slot {
  char name[kNameSize];
  int32_t more_count;  // files read after the first one (in `more`, in order)
  uint64_t write_time;
  uint32_t size_high;
  uint32_t size_low;
  tarvokInfo record;
  tarvok_state state;
  cached_file more[kMoreFiles];
};

// Zero-initialised once per process when the library is loaded.
cache_slot cache_slots[kSlots];
int32_t next_slot;
std::atomic<int32_t> cache_lock;

void Take_Lock() {
  while (cache_lock.exchange(1, std::memory_order_acquire) != 0) System_Sleep(10);
}

void Release_Lock() { cache_lock.store(0, std::memory_order_release); }

int Unheard(const char * /*format*/, ...) { return 0; }

// The whole list of files the host's record asks for must be the slot's:
// the same names in the same order, each with the size and time it had.
bool Same_Files(const cache_slot &slot, tarvokInfo *info) {
  file_list *list = nullptr;
  single_file single{};
  // The record is closed here: a list made for it reports nothing.
  const tarvokPrintf err = info->err_printf;
  const tarvokPrintf wrn = info->wrn_printf;
  info->err_printf = info->wrn_printf = Unheard;
  const int made = Make_File_List(info, &single, &list);
  info->err_printf = err;
  info->wrn_printf = wrn;
  if (made != 0) return false;
  bool same = list->count == slot.more_count + 1;
  for (int32_t i = 0; same && i < list->count; ++i) {
    const file_member &member = list->members[i];
    if (i == 0) {
      same = member.write_time == slot.write_time && (member.size >> 32) == slot.size_high &&
             static_cast<uint32_t>(member.size) == slot.size_low;
    } else {
      const cached_file &file = slot.more[i - 1];
      same = std::strcmp(file.name, member.name) == 0 && file.write_time == member.write_time &&
             file.size == member.size;
    }
  }
  File_List_Free(info, &list);
  return same;
}

bool Slot_Matches(const cache_slot &slot, tarvokInfo *info) {
  if (std::strcmp(slot.name, info->file_name) != 0) return false;
  if (!Same_Files(slot, info)) return false;
  // Whether AC-3 is taken decides which audio the open found.
  if (AC3_Delivery(info->flags) != AC3_Delivery(slot.record.flags)) return false;
  // A transport stream is there only for an open that takes one.
  if (slot.record.system_type == 3 && (info->flags & TARVOK_FLAG_TS) == 0) return false;
  return info->video_stream == slot.record.video_stream &&
         info->audio_stream == slot.record.audio_stream && info->cache_tag == slot.record.cache_tag;
}

// Resets a copied reader to an empty buffer and no handle, keeping the
// stream it was set to read.
void Reset_Reader(bit_reader *reader, read_buffer *buffer) {
  const int32_t demux_mode = reader->demux_mode;
  const uint32_t stream_code = reader->stream_code;
  const uint32_t substream_id = reader->substream_id;
  const uint64_t end_pos = reader->end_pos;
  const ts_program ts = reader->ts;
  const uint64_t ts_grid = reader->ts_grid;
  Init_Reader(reader, buffer, kSourceByName);
  reader->ts = ts;
  reader->ts_grid = ts_grid;
  reader->demux_mode = demux_mode;
  reader->stream_code = stream_code;
  reader->substream_id = substream_id;
  reader->end_pos = end_pos;
}

int Reopen_From_Slot(tarvokInfo *info, const cache_slot &slot) {
  // 1. The cached record, with the host's own name, word, options, format,
  // callbacks and extension fields kept (the decoding threads among them): a
  // cached record's callbacks may belong to a host whose code is gone, and
  // its extension is that of another host's record.
  tarvokInfo host;
  Read_Record(&host, info);
  tarvokInfo reopened = host;
  std::memcpy(static_cast<void *>(&reopened), &slot.record, kPlainRecordSize);
  reopened.file_name = host.file_name;
  reopened.user_data = host.user_data;
  reopened.flags = host.flags;
  reopened.output_fourcc = host.output_fourcc;
  reopened.err_printf = host.err_printf;
  reopened.prg_printf = host.prg_printf;
  reopened.wrn_printf = host.wrn_printf;
  reopened.inf_printf = host.inf_printf;
  reopened.malloc = host.malloc;
  reopened.free = host.free;
  reopened.resolver = host.resolver;
  Write_Record(info, &reopened);
  Derive_Output_Fourcc(info);
  // 2.
  info->is_open = 0;
  info->state = nullptr;
  info->out_picture = nullptr;
  info->out_planes[0] = info->out_planes[1] = info->out_planes[2] = nullptr;

  // 3. The cached state, with everything of the earlier open reset.
  auto *state = static_cast<tarvok_state *>(info->malloc(sizeof(tarvok_state)));
  if (state == nullptr) {
    info->err_printf("Unable to allocate memory for decoders");
    return 1;
  }
  std::memcpy(static_cast<void *>(state), &slot.state, sizeof *state);
  state->video_index = nullptr;
  state->audio_index = nullptr;
  state->audio_frame_buffer = nullptr;
  state->audio_decoder = nullptr;
  state->video_decoder = nullptr;
  std::memset(state->pic_buffer, 0, sizeof state->pic_buffer);
  state->pic_cur = state->pic_anchor = 0;
  state->video_index_file = state->audio_index_file = nullptr;
  state->files = nullptr;
  state->video_buffer.base = state->audio_buffer.base = nullptr;
  state->video_buffer.block = state->audio_buffer.block = nullptr;
  state->flags = info->flags;
  Install_Memory_Slots(state);
  info->state = state;
  // 4.
  info->is_open = 1;
  const bool buffers = Allocate_Read_Buffer(info, &state->video_buffer) == 0 &&
                       Allocate_Read_Buffer(info, &state->audio_buffer) == 0;
  Reset_Reader(&state->video_reader, &state->video_buffer);
  Reset_Reader(&state->audio_reader, &state->audio_buffer);
  if (!buffers) {
    tarvokCloseMPEG(info);
    info->err_printf("Unable to allocate memory for file buffer");
    return 1;
  }
  // 5.
  if (Source_Open(info, &state->video_reader) != 0) {
    tarvokCloseMPEG(info);
    return 1;
  }
  state->video_reader.end_pos = static_cast<uint64_t>(state->video_end);
  // 6.
  if (info->has_video != 0 && Finish_Video_Open(info) != 0) info->total_frames = 0;
  // 7.
  if (info->has_audio != 0) {
    bit_reader *reader = &state->audio_reader;
    if (Source_Open(info, reader) != 0) {
      info->has_audio = 0;
    } else {
      reader->end_pos = static_cast<uint64_t>(state->video_end);
      Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
      Allocate_Audio_Frame_Buffer(info);
    }
    state->cur_sample = -1;
  }
  // 8.
  if (Setup_Decoders(info) != 0) {
    tarvokCloseMPEG(info);
    return 1;
  }
  return 0;
}

}  // namespace

int Cache_Reopen(tarvokInfo *info) {
  // A record that is open already must reach the core open, which refuses
  // it; reopening over it would lose its state, buffers and handles. A
  // record without a name matches nothing.
  if (info->is_open != 0 || info->file_name == nullptr || info->file_name[0] == 0) return 1;
  Take_Lock();
  int result = 1;
  for (const cache_slot &slot : cache_slots) {
    if (slot.name[0] == 0 || !Slot_Matches(slot, info)) continue;
    result = Reopen_From_Slot(info, slot);
    break;
  }
  Release_Lock();
  return result;
}

void Cache_Store(tarvokInfo *info) {
  const tarvok_state *state = State(info);
  // Only fast opens by name are kept, and only names that fit the slot.
  if (state == nullptr || info->is_open == 0 || info->fast_open == 0 ||
      state->source_mode != kSourceByName || info->file_name == nullptr ||
      std::strlen(info->file_name) >= kNameSize) {
    return;
  }
  const file_list *list = state->files;
  if (list == nullptr || list->count > kMoreFiles + 1) return;
  for (int32_t i = 1; i < list->count; ++i) {
    if (std::strlen(list->members[i].name) >= kNameSize) return;
  }
  Take_Lock();
  cache_slot &slot = cache_slots[next_slot];
  Read_Record(&slot.record, info);
  std::memcpy(static_cast<void *>(&slot.state), state, sizeof slot.state);
  std::memcpy(slot.name, info->file_name, std::strlen(info->file_name) + 1);
  slot.write_time = list->members[0].write_time;
  slot.size_high = static_cast<uint32_t>(list->members[0].size >> 32);
  slot.size_low = static_cast<uint32_t>(list->members[0].size);
  slot.more_count = list->count - 1;
  for (int32_t i = 1; i < list->count; ++i) {
    cached_file &file = slot.more[i - 1];
    std::memcpy(file.name, list->members[i].name, std::strlen(list->members[i].name) + 1);
    file.write_time = list->members[i].write_time;
    file.size = list->members[i].size;
  }
  next_slot = next_slot == kSlots - 1 ? 0 : next_slot + 1;
  Release_Lock();
}

int Cache_Next_Slot() {
  Take_Lock();
  const int slot = next_slot;
  Release_Lock();
  return slot;
}
