// A joined stream: several files read as one, over the platform's file
// services. A reader on a joined stream has its seek and read pair pointed at
// a cursor that maps stream positions to a file and a position inside it,
// opens each file's handle when a read first reaches it and closes them all
// at close. The cursor's own small reader carries one handle at a time into
// the platform functions, so that this layer makes no system call itself.
#include <cstring>

#include "io/io.h"

namespace {

struct file_cursor {
  const file_list *list;
  tarvokInfo *info;  // messages and the free callback; the record outlives the open
  bit_reader carrier;
  uint64_t pos;     // where the next read begins, in the joined stream
  int32_t current;  // the file whose handle stands at pos, -1 none
  intptr_t *handles;
};

int32_t Set_Seek(void *context, uint32_t position_low, uint32_t position_high);

file_cursor *Cursor_Of(const bit_reader *reader) {
  if (reader->seek_cb != Set_Seek) return nullptr;
  return static_cast<file_cursor *>(reader->cb_context);
}

// The positioning is taken up by the next read: a seek alone touches no file.
int32_t Set_Seek(void *context, uint32_t position_low, uint32_t position_high) {
  auto *cursor = static_cast<file_cursor *>(context);
  const uint64_t position = (static_cast<uint64_t>(position_high) << 32) | position_low;
  if (position > static_cast<uint64_t>(INT64_MAX)) return 1;
  cursor->pos = position;
  cursor->current = -1;
  return 0;
}

// The file that holds stream position `pos`; count when it lies past the end.
int32_t Member_At(const file_list *list, uint64_t pos, int32_t hint) {
  int32_t m = hint >= 0 && hint < list->count && list->members[hint].start <= pos ? hint : 0;
  while (m < list->count && pos >= list->members[m].start + list->members[m].size) ++m;
  return m;
}

// Points the carrier at file m, opening its handle on first use.
bool Take_Member(file_cursor *cursor, int32_t m) {
  bit_reader *carrier = &cursor->carrier;
  if (cursor->handles[m] == kNoHandle) {
    carrier->file_handle = kNoHandle;
    if (File_Open(cursor->info, carrier, cursor->list->members[m].name) != 0) return false;
    cursor->handles[m] = carrier->file_handle;
  }
  carrier->file_handle = cursor->handles[m];
  return true;
}

uint32_t Set_Read(void *context, void *destination, uint32_t size) {
  auto *cursor = static_cast<file_cursor *>(context);
  const file_list *list = cursor->list;
  auto *out = static_cast<uint8_t *>(destination);
  uint32_t done = 0;
  while (done < size) {
    const int32_t m = Member_At(list, cursor->pos, cursor->current);
    if (m >= list->count) break;
    const file_member &member = list->members[m];
    if (!Take_Member(cursor, m)) break;
    const uint64_t inside = cursor->pos - member.start;
    if (cursor->current != m && File_Seek(&cursor->carrier, static_cast<uint32_t>(inside),
                                          static_cast<uint32_t>(inside >> 32)) != 0) {
      cursor->current = -1;
      break;
    }
    const uint64_t left = member.size - inside;
    const uint32_t want = left < size - done ? static_cast<uint32_t>(left) : size - done;
    const uint32_t got = File_Read(&cursor->carrier, out + done, want);
    done += got;
    cursor->pos += got;
    cursor->current = m;
    // A file that has become shorter than it was ends the stream there.
    if (got < want) break;
  }
  return done;
}

}  // namespace

int File_Set_Open(tarvokInfo *info, bit_reader *reader, const file_list *list) {
  if (list == nullptr || list->count < 1) {
    info->err_printf("Invalid MPEG filename");
    return 1;
  }
  if (list->count == 1) return File_Open(info, reader, list->members[0].name);
  const size_t bytes = sizeof(file_cursor) + sizeof(intptr_t) * static_cast<size_t>(list->count);
  auto *cursor = static_cast<file_cursor *>(info->malloc(bytes));
  if (cursor == nullptr) {
    info->err_printf("Unable to allocate memory for file buffer");
    return 1;
  }
  std::memset(static_cast<void *>(cursor), 0, sizeof *cursor);
  cursor->list = list;
  cursor->info = info;
  cursor->current = -1;
  cursor->handles = reinterpret_cast<intptr_t *>(cursor + 1);
  for (int32_t m = 0; m < list->count; ++m) cursor->handles[m] = kNoHandle;
  bit_reader *carrier = &cursor->carrier;
  carrier->source_mode = 0;
  carrier->file_handle = kNoHandle;
  carrier->cb_context = carrier;
  carrier->seek_cb = File_Seek;
  carrier->read_cb = File_Read;
  // The first file now: a name that cannot be opened fails the open here.
  if (!Take_Member(cursor, 0)) {
    info->free(cursor);
    return 1;
  }
  reader->file_handle = cursor->handles[0];
  reader->seek_cb = Set_Seek;
  reader->read_cb = Set_Read;
  reader->cb_context = cursor;
  reader->end_pos = list->total;
  return 0;
}

void Reader_Close(bit_reader *reader) {
  file_cursor *cursor = Cursor_Of(reader);
  if (cursor == nullptr) {
    if (reader->file_handle != kNoHandle) File_Close(reader);
    return;
  }
  for (int32_t m = 0; m < cursor->list->count; ++m) {
    if (cursor->handles[m] == kNoHandle) continue;
    cursor->carrier.file_handle = cursor->handles[m];
    File_Close(&cursor->carrier);
  }
  tarvokFree release = cursor->info->free;
  release(cursor);
  reader->seek_cb = File_Seek;
  reader->read_cb = File_Read;
  reader->cb_context = reader;
  reader->file_handle = kNoHandle;
}

bool Reader_Has_Source(const bit_reader *reader) {
  return Cursor_Of(reader) != nullptr || reader->file_handle != kNoHandle;
}
