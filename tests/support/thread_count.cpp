// Threads of the process from /proc/self/task: one entry per thread.
#include "thread_count.h"

#include <filesystem>
#include <system_error>

int Process_Thread_Count() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/task", error);
  if (error) return -1;
  int count = 0;
  for (const auto &entry : entries) {
    (void)entry;
    ++count;
  }
  return count;
}
