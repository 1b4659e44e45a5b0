// File access layer over POSIX: the seek and read pair of a file-backed
// reader, the open, size, close and stat steps of the open paths, the
// memory and sleep services behind the defaults, and the large-page hint of
// the picture cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "io/io.h"

namespace {

int Handle_Of(const bit_reader *reader) { return static_cast<int>(reader->file_handle); }

uint64_t Mtime_Ns(const struct stat &status) {
  return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
         static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

}  // namespace

int32_t File_Seek(void *context, uint32_t position_low, uint32_t position_high) {
  const auto *reader = static_cast<const bit_reader *>(context);
  const uint64_t position = (static_cast<uint64_t>(position_high) << 32) | position_low;
  if (position > static_cast<uint64_t>(INT64_MAX)) return 1;
  const off_t result = lseek(Handle_Of(reader), static_cast<off_t>(position), SEEK_SET);
  return result == static_cast<off_t>(-1) ? 1 : 0;
}

// Loops until the count is read or the file ends; a system failure after some
// bytes still reports the bytes that did arrive (the file pointer has moved past them).
uint32_t File_Read(void *context, void *destination, uint32_t size) {
  const auto *reader = static_cast<const bit_reader *>(context);
  auto *out = static_cast<uint8_t *>(destination);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t got = read(Handle_Of(reader), out + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

int File_Open(tarvokInfo *info, bit_reader *reader, const char *name) {
  if (reader->source_mode < 1) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      info->err_printf("Unable to open file %s", name);
      return 1;
    }
    // Only a hint; a failure changes nothing for correctness.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    reader->file_handle = fd;
  }
  if (reader->source_mode < 2) return File_Size(info, reader);
  return 0;
}

int File_Size(tarvokInfo *info, bit_reader *reader) {
  if (reader->source_mode >= 2) {
    reader->end_pos = info->stream_size;
    return 0;
  }
  struct stat status {};
  if (reader->file_handle == kNoHandle || fstat(Handle_Of(reader), &status) != 0 ||
      status.st_size < 0) {
    info->err_printf("Unable to get the size of the input file");
    return 1;
  }
  reader->end_pos = static_cast<uint64_t>(status.st_size);
  return 0;
}

void File_Close(bit_reader *reader) {
  if (reader->source_mode < 1 && reader->file_handle != kNoHandle) {
    close(Handle_Of(reader));
    reader->file_handle = kNoHandle;
  }
}

int File_Stat_Name(const char *name, uint64_t *write_time, uint64_t *size) {
  struct stat status {};
  if (name == nullptr || stat(name, &status) != 0) return 1;
  *write_time = Mtime_Ns(status);
  *size = static_cast<uint64_t>(status.st_size);
  return 0;
}

int File_Stat_Handle(intptr_t handle, uint64_t *write_time, uint64_t *size) {
  struct stat status {};
  if (handle == kNoHandle || fstat(static_cast<int>(handle), &status) != 0) return 1;
  *write_time = Mtime_Ns(status);
  *size = static_cast<uint64_t>(status.st_size);
  return 0;
}

void *System_Alloc(size_t size) { return std::malloc(size); }

void System_Free(void *pointer) { std::free(pointer); }

bool System_Has_Large_Pages() {
#ifdef MADV_HUGEPAGE
  return true;
#else
  return false;
#endif
}

void System_Advise_Large_Pages(void *block, size_t size) {
#ifdef MADV_HUGEPAGE
  // Transparent huge pages of x86-64 and most others: 2 MiB.
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLarge - 1);
  // Refused (no such pages, an older kernel): small pages, as without it.
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void System_Sleep(uint32_t milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}
