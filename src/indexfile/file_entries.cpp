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

bool Video_Entry_Valid(const tarvokInfo *info, const video_index_entry &entry, int32_t entries) {
  // Above this a coded index could overflow the picture counts of a seek.
  constexpr int32_t kMaxCodedIndex = 0x3FFFFFFF;
  const uint64_t file_size = State(info)->video_reader.end_pos;
  return entry.sync_pos >= 0 && static_cast<uint64_t>(entry.sync_pos) < file_size &&
         entry.ref_frame >= -1 && entry.ref_frame < entries && entry.coded_index >= 0 &&
         entry.coded_index <= kMaxCodedIndex;
}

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
  // The entries come from outside: one that points before or beyond the
  // index or the MPEG file fails here rather than in the seek that uses it.
  // The slots of the file are the frames and the leading empty slots.
  const int32_t entries = info->total_frames + State(info)->first_slot;
  if (!Video_Entry_Valid(info, *entry, entries)) {
    info->err_printf("Invalid video index entry %d", index);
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
