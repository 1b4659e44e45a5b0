// Which part of a host's record the library may touch: the fields up to the
// state pointer always, the extension fields after it only when the host
// declared them (TARVOK_FLAG_EXTENDED and a record_size that covers them).
#include <algorithm>
#include <cstring>

#include "api/api.h"

bool Has_Extension(const tarvokInfo *info, size_t end_offset) {
  // record_size is read only once the flag says the record has it.
  return (info->flags & TARVOK_FLAG_EXTENDED) != 0 && end_offset <= info->record_size;
}

size_t Record_Extent(const tarvokInfo *info) {
  if (!Has_Extension(info, offsetof(tarvokInfo, record_size) + sizeof info->record_size)) {
    return kPlainRecordSize;
  }
  return std::min<size_t>(info->record_size, sizeof(tarvokInfo));
}

void Read_Record(tarvokInfo *copy, const tarvokInfo *info) {
  const size_t extent = Record_Extent(info);
  std::memset(static_cast<void *>(copy), 0, sizeof *copy);
  std::memcpy(static_cast<void *>(copy), info, extent);
}

void Write_Record(tarvokInfo *info, const tarvokInfo *copy) {
  // The extent is the host's record's, whatever the copy's flags say.
  const size_t extent = Record_Extent(info);
  std::memcpy(static_cast<void *>(info), copy, extent);
}

int32_t Decoding_Threads(const tarvokInfo *info) {
  if (!Has_Extension(info, offsetof(tarvokInfo, threads) + sizeof info->threads)) return 1;
  return info->threads;
}
