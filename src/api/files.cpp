// The files an open by name reads: the list is made when the first reader
// opens (the named file, its VOB set with TARVOK_FLAG_JOIN, the host's further
// names from an extended record), and every reader of the open reads the
// joined stream through handles of its own. tarvokGetFile tells the host
// which files those are.
#include <cstddef>

#include "api/api.h"

int Make_File_List(tarvokInfo *info, single_file *single, file_list **list) {
  const char *const *more = nullptr;
  int32_t more_count = 0;
  if (Has_Extension(info, offsetof(tarvokInfo, append_count) + sizeof info->append_count)) {
    more = info->append_files;
    more_count = info->append_count;
  }
  return File_List_Build(info, info->file_name, (info->flags & TARVOK_FLAG_JOIN) != 0, more,
                         more_count, single, list);
}

int Source_Open(tarvokInfo *info, bit_reader *reader) {
  tarvok_state *state = State(info);
  if (reader->source_mode != kSourceByName) return File_Open(info, reader, info->file_name);
  if (state->files == nullptr && Make_File_List(info, &state->own_file, &state->files) != 0) {
    return 1;
  }
  return File_Set_Open(info, reader, state->files);
}

void Source_Release(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (state == nullptr) return;
  Reader_Close(&state->video_reader);
  Reader_Close(&state->audio_reader);
  File_List_Free(info, &state->files);
}

extern "C" TARVOK_API const char *tarvokGetFile(const tarvokInfo *info, int32_t index,
                                                uint64_t *size) {
  if (info == nullptr || info->is_open == 0 || info->state == nullptr) return nullptr;
  const file_list *list = State(info)->files;
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  if (size != nullptr) *size = list->members[index].size;
  return list->members[index].name;
}
