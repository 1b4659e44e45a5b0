// The list of files an open by name reads as one stream: the named file, the
// rest of its VOB set when the host asks for the join, then the host's own
// further names; each with the size and last-write time it has now.
#include <cstring>

#include "io/io.h"

namespace {

// Files of one VOB set are numbered 1 to 9; 0 is the title's menu.
constexpr int kLastVobNumber = 9;
constexpr size_t kVobNameLength = 12;  // VTS_nn_m.VOB

bool Same_Letter(char a, char b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// Where the file's own name begins after the folder part (either separator).
size_t Base_Offset(const char *name) {
  size_t base = 0;
  for (size_t i = 0; name[i] != 0; ++i) {
    if (name[i] == '/' || name[i] == '\\') base = i + 1;
  }
  return base;
}

// The number m of a name VTS_nn_m.VOB (any case), -1 for any other name.
int Vob_Number(const char *name) {
  const char *base = name + Base_Offset(name);
  if (std::strlen(base) != kVobNameLength) return -1;
  const char *shape = "VTS_##_#.VOB";
  for (size_t i = 0; i < kVobNameLength; ++i) {
    if (shape[i] == '#' ? !Is_Digit(base[i]) : !Same_Letter(shape[i], base[i])) return -1;
  }
  return base[7] - '0';
}

struct name_set {
  const char *names[kLastVobNumber + 1];
  char built[kLastVobNumber][260];
  int count;
};

// The named file and, when it is file m of a set, the files m+1, ... of the
// same folder while they are there, their names made from the named one.
bool Join_Names(tarvokInfo *info, const char *name, bool join, name_set *set) {
  set->count = 0;
  set->names[set->count++] = name;
  const int first = join ? Vob_Number(name) : -1;
  if (first < 1) return true;
  const size_t length = std::strlen(name);
  if (length >= sizeof set->built[0]) return true;
  const size_t digit = Base_Offset(name) + 7;
  uint64_t time = 0;
  uint64_t size = 0;
  int m = first + 1;
  for (; m <= kLastVobNumber; ++m) {
    char *next = set->built[set->count - 1];
    std::memcpy(next, name, length + 1);
    next[digit] = static_cast<char>('0' + m);
    if (File_Stat_Name(next, &time, &size) != 0) break;
    set->names[set->count++] = next;
  }
  // A gap: the files after it are not part of this stream.
  for (int later = m + 1; later <= kLastVobNumber; ++later) {
    char probe[260];
    std::memcpy(probe, name, length + 1);
    probe[digit] = static_cast<char>('0' + later);
    if (File_Stat_Name(probe, &time, &size) != 0) continue;
    if (info->quiet == 0) {
      probe[digit] = static_cast<char>('0' + m);
      info->wrn_printf("%s is missing: the VOB set ends with %s", probe,
                       set->names[set->count - 1]);
    }
    break;
  }
  return true;
}

}  // namespace

int File_List_Build(tarvokInfo *info, const char *name, bool join, const char *const *more,
                    int32_t more_count, single_file *single, file_list **list) {
  *list = nullptr;
  if (name == nullptr || name[0] == 0) {
    info->err_printf("Invalid MPEG filename");
    return 1;
  }
  name_set set;
  Join_Names(info, name, join, &set);
  if (more == nullptr || more_count < 0) more_count = 0;
  const auto count = static_cast<int32_t>(set.count) + more_count;
  const auto name_of = [&](int32_t i) {
    return i < set.count ? set.names[i] : more[i - set.count];
  };
  size_t text = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (name_of(i) == nullptr || name_of(i)[0] == 0) {
      info->err_printf("Invalid MPEG filename");
      return 1;
    }
    text += std::strlen(name_of(i)) + 1;
  }
  if (count == 1) {
    file_member &member = single->member;
    member.name = name;
    member.start = 0;
    if (File_Stat_Name(name, &member.write_time, &member.size) != 0) {
      info->err_printf("Unable to open file %s", name);
      return 1;
    }
    single->list.count = 1;
    single->list.owned = 0;
    single->list.total = member.size;
    single->list.members = &member;
    *list = &single->list;
    return 0;
  }
  const size_t bytes = sizeof(file_list) + sizeof(file_member) * static_cast<size_t>(count) + text;
  auto *block = static_cast<file_list *>(info->malloc(bytes));
  if (block == nullptr) {
    info->err_printf("Unable to allocate memory for file buffer");
    return 1;
  }
  block->count = count;
  block->owned = 1;
  block->total = 0;
  block->members = reinterpret_cast<file_member *>(block + 1);
  char *names = reinterpret_cast<char *>(block->members + count);
  for (int32_t i = 0; i < count; ++i) {
    file_member &member = block->members[i];
    const size_t length = std::strlen(name_of(i)) + 1;
    std::memcpy(names, name_of(i), length);
    member.name = names;
    names += length;
    if (File_Stat_Name(member.name, &member.write_time, &member.size) != 0) {
      info->err_printf("Unable to open file %s", member.name);
      info->free(block);
      return 1;
    }
    member.start = block->total;
    block->total += member.size;
  }
  *list = block;
  return 0;
}

void File_List_Free(tarvokInfo *info, file_list **list) {
  if (*list != nullptr && (*list)->owned != 0) info->free(*list);
  *list = nullptr;
}

bool File_List_Unchanged(const file_list *list) {
  if (list == nullptr) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    uint64_t time = 0;
    uint64_t size = 0;
    const file_member &member = list->members[i];
    if (File_Stat_Name(member.name, &time, &size) != 0) return false;
    if (time != member.write_time || size != member.size) return false;
  }
  return true;
}

bool File_List_Same(const file_list *a, const file_list *b) {
  if (a == nullptr || b == nullptr || a->count != b->count) return false;
  for (int32_t i = 0; i < a->count; ++i) {
    const file_member &x = a->members[i];
    const file_member &y = b->members[i];
    if (std::strcmp(x.name, y.name) != 0 || x.size != y.size || x.write_time != y.write_time) {
      return false;
    }
  }
  return true;
}
