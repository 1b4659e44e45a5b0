// Index entries read and written one at a time in an open index file, for
// files opened from index files whose entries stay on disk.
#include <cstdio>

#include "indexfile/indexfile.h"

namespace {

// Entry n lives at header + size * n; offsets stay within 2 GiB.
bool Position(std::FILE *file, int32_t header, int32_t size, int32_t n) {
  if (file == nullptr || n < 0) return false;
  const int64_t offset = header + static_cast<int64_t>(size) * n;
  if (offset > 0x7FFFFFFF) return false;
  return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

}  // namespace

int File_Get_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry) {
  std::FILE *file = State(info)->video_index_file;
  if (!Position(file, kVideoIndexHeaderSize, sizeof *entry, index)) {
    info->err_printf("Unable to seek to frame index %d", index);
    return 1;
  }
  if (std::fread(entry, 1, sizeof *entry, file) != sizeof *entry) {
    info->err_printf("Unable to read frame index %d", index);
    return 1;
  }
  return 0;
}

int File_Put_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry) {
  std::FILE *file = State(info)->video_index_file;
  if (!Position(file, kVideoIndexHeaderSize, sizeof *entry, index)) {
    info->err_printf("Unable to seek to frame index %d", index);
    return 1;
  }
  if (std::fwrite(entry, 1, sizeof *entry, file) != sizeof *entry) {
    info->err_printf("Unable to write frame index %d", index);
    return 1;
  }
  return 0;
}

int File_Get_Audio_Entry(tarvokInfo *info, int32_t index, audio_index_entry *entry) {
  std::FILE *file = State(info)->audio_index_file;
  if (!Position(file, kAudioIndexHeaderSize, sizeof *entry, index)) {
    info->err_printf("Unable to seek to audio frame index %d", index);
    return 1;
  }
  if (std::fread(entry, 1, sizeof *entry, file) != sizeof *entry) {
    info->err_printf("Unable to read audio frame index %d", index);
    return 1;
  }
  return 0;
}

int File_Put_Audio_Entry(tarvokInfo *info, int32_t index, audio_index_entry *entry) {
  std::FILE *file = State(info)->audio_index_file;
  if (!Position(file, kAudioIndexHeaderSize, sizeof *entry, index)) {
    info->err_printf("Unable to seek to audio frame index %d", index);
    return 1;
  }
  if (std::fwrite(entry, 1, sizeof *entry, file) != sizeof *entry) {
    info->err_printf("Unable to write audio frame index %d", index);
    return 1;
  }
  return 0;
}
