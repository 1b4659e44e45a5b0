// File access layer over the Windows kernel: the seek and read pair of a
// file-backed reader, the open, size, close and stat steps of the open paths,
// and the memory and sleep services behind the defaults. Paths are 8-bit (the
// ANSI code page), as the record's file_name is.
#include <windows.h>

#include <cstdint>

#include "io/io.h"

namespace {

HANDLE Handle_Of(const bit_reader *reader) { return reinterpret_cast<HANDLE>(reader->file_handle); }

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// A ReadFile call takes at most this many bytes, so that one request never
// asks the system for more than it hands out at once on every Windows version.
constexpr DWORD kMaxReadChunk = 0x4000000;

}  // namespace

int32_t File_Seek(void *context, uint32_t position_low, uint32_t position_high) {
  const auto *reader = static_cast<const bit_reader *>(context);
  LARGE_INTEGER position;
  position.QuadPart =
      static_cast<LONGLONG>((static_cast<uint64_t>(position_high) << 32) | position_low);
  if (position.QuadPart < 0) return 1;
  return SetFilePointerEx(Handle_Of(reader), position, nullptr, FILE_BEGIN) ? 0 : 1;
}

// Loops until the count is read or the file ends; a system failure after some
// bytes still reports the bytes that did arrive (the file pointer has moved past them).
uint32_t File_Read(void *context, void *destination, uint32_t size) {
  const auto *reader = static_cast<const bit_reader *>(context);
  auto *out = static_cast<uint8_t *>(destination);
  uint32_t done = 0;
  while (done < size) {
    DWORD want = size - done;
    if (want > kMaxReadChunk) want = kMaxReadChunk;
    DWORD got = 0;
    if (!ReadFile(Handle_Of(reader), out + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

int File_Open(tarvokInfo *info, bit_reader *reader, const char *name) {
  if (reader->source_mode < 1) {
    // Shared for reading and writing: the host may hold the file open itself.
    const HANDLE file =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      info->err_printf("Unable to open file %s", name);
      return 1;
    }
    reader->file_handle = reinterpret_cast<intptr_t>(file);
  }
  if (reader->source_mode < 2) return File_Size(info, reader);
  return 0;
}

int File_Size(tarvokInfo *info, bit_reader *reader) {
  if (reader->source_mode >= 2) {
    reader->end_pos = info->stream_size;
    return 0;
  }
  LARGE_INTEGER size;
  if (reader->file_handle == kNoHandle || !GetFileSizeEx(Handle_Of(reader), &size) ||
      size.QuadPart < 0) {
    info->err_printf("Unable to get the size of the input file");
    return 1;
  }
  reader->end_pos = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

void File_Close(bit_reader *reader) {
  if (reader->source_mode < 1 && reader->file_handle != kNoHandle) {
    CloseHandle(Handle_Of(reader));
    reader->file_handle = kNoHandle;
  }
}

// The file search by name gives the last-write time (100 ns units since 1601)
// and the size without opening the file.
int File_Stat_Name(const char *name, uint64_t *write_time, uint64_t *size) {
  if (name == nullptr) return 1;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  FindClose(search);
  *write_time = Join(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
  *size = Join(found.nFileSizeHigh, found.nFileSizeLow);
  return 0;
}

int File_Stat_Handle(intptr_t handle, uint64_t *write_time, uint64_t *size) {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == kNoHandle ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &information)) {
    return 1;
  }
  *write_time =
      Join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
  *size = Join(information.nFileSizeHigh, information.nFileSizeLow);
  return 0;
}

void *System_Alloc(size_t size) { return GlobalAlloc(GMEM_FIXED, size); }

void System_Free(void *pointer) {
  if (pointer != nullptr) GlobalFree(pointer);
}

// Large pages on Windows need a privilege few processes hold and memory from
// VirtualAlloc, not the host's malloc: small pages.
bool System_Has_Large_Pages() { return false; }

void System_Advise_Large_Pages(void *, size_t) {}

void System_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }
