// Index files: saving the full indexes, and opening a file from them.
#ifndef TARVOK_INDEXFILE_H
#define TARVOK_INDEXFILE_H

#include <cstdint>
#include <cstdio>

#include "internal.h"

constexpr int32_t kVideoIndexHeaderSize = 174;
constexpr int32_t kAudioIndexHeaderSize = 124;

// Entry operations over the open index files (same contract as the in-memory ones).
int File_Get_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry);
int File_Put_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry);
int File_Get_Audio_Entry(tarvokInfo *info, int32_t index, audio_index_entry *entry);
int File_Put_Audio_Entry(tarvokInfo *info, int32_t index, audio_index_entry *entry);

// Whether an entry read from an index file of `entries` slots points inside
// the index and inside the MPEG file.
bool Video_Entry_Valid(const tarvokInfo *info, const video_index_entry &entry, int32_t entries);

// The two headers as stored (little-endian, no padding).
void Build_Video_Index_Header(const tarvokInfo *info, uint8_t header[kVideoIndexHeaderSize]);
void Build_Audio_Index_Header(const tarvokInfo *info, uint8_t header[kAudioIndexHeaderSize]);
// Checks the stored headers and restores the stream parameters; 0 ok, 1 failure.
int Load_Index_Headers(tarvokInfo *info, const uint8_t *audio_header, const uint8_t *video_header);

// The list of files after the entries of an index file (only for more than
// one file); false when writing failed.
bool Write_File_List(std::FILE *file, const file_list *list);
// Whether the index file was made from exactly the files of `list`, as they
// are now; *record_bytes gets the size of the stored list (0 none), which
// is not part of the entries. Leaves the file at header_size.
bool File_List_Matches(std::FILE *file, int64_t header_size, const file_list *list,
                       int64_t *record_bytes);

#endif
