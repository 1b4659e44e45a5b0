// Test helpers for the open and close paths: an allocator that counts and can
// fail the k-th request, a message sink that keeps every message, and a count
// of the process's open file descriptors.
#ifndef TARVOK_OPEN_SUPPORT_H
#define TARVOK_OPEN_SUPPORT_H

#include <dirent.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tarvok.h"

namespace open_support {

// Allocations through Counting_Malloc; fail_at = k makes the k-th (1-based)
// request fail, 0 never.
struct Allocations {
  int requests = 0;
  int fail_at = 0;
  std::map<void *, size_t> live;
  std::vector<size_t> sizes;  // every granted request, in order
};

inline Allocations &Heap() {
  static Allocations heap;
  return heap;
}

inline void Reset_Heap(int fail_at = 0) {
  Heap().requests = 0;
  Heap().fail_at = fail_at;
  Heap().live.clear();
  Heap().sizes.clear();
}

inline void *Counting_Malloc(size_t size) {
  Allocations &heap = Heap();
  ++heap.requests;
  if (heap.fail_at != 0 && heap.requests == heap.fail_at) return nullptr;
  void *pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer != nullptr) {
    heap.live[pointer] = size;
    heap.sizes.push_back(size);
  }
  return pointer;
}

// Freeing what Counting_Malloc did not hand out (or twice) is recorded, not
// done, so that the test can report it.
inline int &Bad_Frees() {
  static int count = 0;
  return count;
}

inline void Counting_Free(void *pointer) {
  auto it = Heap().live.find(pointer);
  if (it == Heap().live.end()) {
    ++Bad_Frees();
    return;
  }
  Heap().live.erase(it);
  std::free(pointer);
}

// Every message sent to the error, warning and info sinks.
inline std::vector<std::string> &Messages() {
  static std::vector<std::string> messages;
  return messages;
}

inline int Keep_Message(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Messages().emplace_back(text);
  return 0;
}

inline bool Has_Message(const std::string &text) {
  for (const std::string &message : Messages()) {
    if (message == text) return true;
  }
  return false;
}

inline std::string All_Messages() {
  std::string all;
  for (const std::string &message : Messages()) all += "[" + message + "] ";
  return all;
}

// A record with the counting allocator and the keeping sinks.
// extended: the record declares its extension fields (tarvokInfoInitExtended).
inline void Init_Counted(tarvokInfo *info, const std::string &path, bool extended = false) {
  if (extended) {
    tarvokInfoInitExtended(info, sizeof *info);
  } else {
    tarvokInfoInit(info);
  }
  info->file_name = path.c_str();
  info->malloc = Counting_Malloc;
  info->free = Counting_Free;
  info->err_printf = Keep_Message;
  info->wrn_printf = Keep_Message;
  info->inf_printf = Keep_Message;
  Messages().clear();
}

// A program stream whose only stream is AC-3 audio, which an open does not
// take: nothing usable is left. Made once per test process; "" on failure.
inline std::string Ac3_Only_Program_Stream(const std::string &path) {
  static std::string made;
  if (!made.empty()) return made;
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
      "-c:a ac3 -b:a 192k -fflags +bitexact -f vob '" +
      path + "'";
  if (std::system(command.c_str()) != 0) return "";
  made = path;
  return made;
}

inline int Open_Descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

}  // namespace open_support

#endif
