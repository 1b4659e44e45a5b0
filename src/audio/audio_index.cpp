// The audio frame index in memory: a chain of blocks of 75,600 entries,
// zero-filled when allocated, so a slot never written reads as all zeros.
#include <cstring>

#include "audio/audio.h"

namespace {

// Entry n is found by walking the chain from state->audio_index, taking each passed block's
// capacity off n until the remainder is a slot. Putting an entry past the tail links one new block
// there, while getting one never grows the chain. Blocks and their entry arrays come from
// info->malloc and go back through info->free.
audio_index_block *New_Block(tarvokInfo *info) {
  auto *block = static_cast<audio_index_block *>(info->malloc(sizeof(audio_index_block)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof *block);
  const size_t bytes = sizeof(audio_index_entry) * kAudioBlockEntries;
  block->entries = static_cast<audio_index_entry *>(info->malloc(bytes));
  if (block->entries == nullptr) {
    info->free(block);
    return nullptr;
  }
  std::memset(block->entries, 0, bytes);
  block->capacity = kAudioBlockEntries;
  return block;
}

}  // namespace

int Get_Audio_Entry(tarvokInfo *info, int32_t n, audio_index_entry *entry) {
  tarvok_state *state = State(info);
  audio_index_block *block = state->audio_index;
  int32_t k = n;
  if (block != nullptr) {
    // The walk stops at the last block even if k is still too large, so the range check after it
    // decides. Entry 80000 becomes slot 4400 of the second block.
    while (block->next != nullptr && k > block->capacity - 1) {
      k -= block->capacity;
      block = block->next;
    }
    if (k >= 0 && k <= block->capacity - 1 && block->entries != nullptr) {
      *entry = block->entries[k];
      return 0;
    }
  }
  info->err_printf("Invalid audio index entry %d", n);
  return 1;
}

int Put_Audio_Entry(tarvokInfo *info, int32_t n, audio_index_entry *entry) {
  tarvok_state *state = State(info);
  // Rejected up front because the slot check below tests only the upper bound.
  if (n < 0) {
    info->err_printf("Invalid audio index entry %d", n);
    return 1;
  }
  audio_index_block *block = state->audio_index;
  int32_t k = n;
  if (block != nullptr) {
    while (block->next != nullptr && k > block->capacity - 1) {
      k -= block->capacity;
      block = block->next;
    }
    if (k <= block->capacity - 1 && block->entries != nullptr) {
      block->entries[k] = *entry;
      return 0;
    }
  }
  // One call appends at most one block: entries are put in ascending order.
  audio_index_block *added = New_Block(info);
  if (added == nullptr) {
    info->err_printf("Unable to allocate additional memory for the audio indicies");
    return 1;
  }
  if (block == nullptr) {
    state->audio_index = added;
  } else {
    block->next = added;
    added->previous = block;
    // k still counts from the old tail's start: with one full block, entry 75600 becomes slot 0
    // here, but 151200 leaves 75600 and fails below, with the new block still linked.
    k -= block->capacity;
  }
  if (k < 0 || k > added->capacity - 1) {
    info->err_printf("Invalid audio index entry %d", n);
    return 1;
  }
  added->entries[k] = *entry;
  return 0;
}

void Free_Audio_Index(tarvokInfo *info) {
  tarvok_state *state = State(info);
  audio_index_block *block = state->audio_index;
  while (block != nullptr) {
    // Read before the block holding it is freed.
    audio_index_block *next = block->next;
    if (block->entries != nullptr) info->free(block->entries);
    info->free(block);
    block = next;
  }
  // A repeated call then finds nothing to free, and a later put starts a new chain.
  state->audio_index = nullptr;
}
