// In-memory video frame index: a chain of blocks of 54,000 entries, addressed
// by walking the chain (never reallocated).
#include <cstring>

#include "video/video.h"

namespace {

constexpr uint8_t kEmptyPictureType = 0xFF;

// Finds the block that holds `index` and the entry's place in it; null when
// the index lies beyond the allocated blocks. *last receives the last block
// of the chain walked (null for an empty chain) and *rest the index left over
// after subtracting the capacities of all walked blocks.
video_index_entry *Locate(video_index_block *head, int32_t index, video_index_block **last,
                          int32_t *rest) {
  video_index_block *block = head;
  *last = nullptr;
  while (block != nullptr) {
    if (index < block->capacity && block->entries != nullptr) return block->entries + index;
    index -= block->capacity;
    *last = block;
    block = block->next;
  }
  *rest = index;
  return nullptr;
}

// Appends one block of kVideoBlockEntries empty slots after `last` (or as the
// head). Both allocations are made before anything is linked, so a failure
// leaves the chain as it was.
video_index_block *Append_Block(tarvokInfo *info, video_index_block *last) {
  auto *block = static_cast<video_index_block *>(info->malloc(sizeof(video_index_block)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof *block);
  auto *entries = static_cast<video_index_entry *>(
      info->malloc(sizeof(video_index_entry) * static_cast<size_t>(kVideoBlockEntries)));
  if (entries == nullptr) {
    info->free(block);
    return nullptr;
  }
  for (int32_t i = 0; i < kVideoBlockEntries; ++i) Empty_Video_Entry(entries + i);
  block->entries = entries;
  block->capacity = kVideoBlockEntries;
  block->previous = last;
  if (last == nullptr) {
    State(info)->video_index = block;
  } else {
    last->next = block;
  }
  return block;
}

}  // namespace

void Empty_Video_Entry(video_index_entry *entry) {
  std::memset(entry, 0, sizeof *entry);
  entry->picture_type = kEmptyPictureType;
  entry->temporal_reference = -1;
  entry->ref_frame = -1;
}

int Get_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry) {
  video_index_block *last = nullptr;
  int32_t rest = 0;
  video_index_entry *slot =
      index < 0 ? nullptr : Locate(State(info)->video_index, index, &last, &rest);
  if (slot == nullptr) {
    info->err_printf("Invalid video index entry %d", index);
    return 1;
  }
  std::memcpy(entry, slot, sizeof *entry);
  return 0;
}

int Put_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry) {
  // A negative index has no slot; without this check the walk would treat it
  // as lying inside the first block and write before its array.
  if (index < 0) {
    info->err_printf("Invalid video index entry %d", index);
    return 1;
  }
  video_index_block *last = nullptr;
  int32_t rest = 0;
  video_index_entry *slot = Locate(State(info)->video_index, index, &last, &rest);
  while (slot == nullptr) {
    last = Append_Block(info, last);
    if (last == nullptr) {
      info->err_printf("Unable to allocate additional memory for the video indicies");
      return 1;
    }
    if (rest < last->capacity) {
      slot = last->entries + rest;
    } else {
      rest -= last->capacity;
    }
  }
  std::memcpy(slot, entry, sizeof *entry);
  return 0;
}

void Free_Video_Index(tarvokInfo *info) {
  tarvok_state *state = State(info);
  video_index_block *block = state->video_index;
  while (block != nullptr) {
    video_index_block *next = block->next;
    if (block->entries != nullptr) info->free(block->entries);
    info->free(block);
    block = next;
  }
  state->video_index = nullptr;
}

int32_t Video_Index_Capacity(const tarvokInfo *info) {
  int64_t total = 0;
  for (const video_index_block *block = State(info)->video_index; block != nullptr;
       block = block->next) {
    if (block->entries != nullptr) total += block->capacity;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}
