// The files an index was made from, stored after the entries of both index
// files when the open read more than one file: for each file its size, its
// last-write time and its name, then a footer with the count, the bytes of
// the whole record and a tag. An index of a single file has no such record,
// so that its layout stays the plain one. Opening with index files whose list
// is not the open's own (another list, a file changed since) is refused.
#include <cstring>

#include "indexfile/indexfile.h"

namespace {

constexpr char kTag[8] = {'T', 'V', 'K', 'F', 'I', 'L', 'E', 'S'};
constexpr int64_t kFooterBytes = 16;  // count, record bytes, tag
constexpr uint32_t kMaxFiles = 4096;

void Put(uint8_t *at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const uint8_t *at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

bool Write_Bytes(std::FILE *file, const void *bytes, size_t size) {
  return std::fwrite(bytes, 1, size, file) == size;
}

}  // namespace

bool Write_File_List(std::FILE *file, const file_list *list) {
  if (list == nullptr || list->count < 2) return true;
  uint64_t total = kFooterBytes;
  for (int32_t i = 0; i < list->count; ++i) {
    const file_member &member = list->members[i];
    const size_t length = std::strlen(member.name);
    uint8_t fixed[20];
    Put(fixed, member.size, 8);
    Put(fixed + 8, member.write_time, 8);
    Put(fixed + 16, length, 4);
    if (!Write_Bytes(file, fixed, sizeof fixed) || !Write_Bytes(file, member.name, length)) {
      return false;
    }
    total += sizeof fixed + length;
  }
  uint8_t footer[kFooterBytes];
  Put(footer, static_cast<uint64_t>(list->count), 4);
  Put(footer + 4, total, 4);
  std::memcpy(footer + 8, kTag, sizeof kTag);
  return Write_Bytes(file, footer, sizeof footer);
}

bool File_List_Matches(std::FILE *file, int64_t header_size, const file_list *list,
                       int64_t *record_bytes) {
  *record_bytes = 0;
  if (file == nullptr || list == nullptr || std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  bool matches = list->count == 1;
  uint8_t footer[kFooterBytes];
  if (size >= header_size + kFooterBytes && std::fseek(file, size - kFooterBytes, SEEK_SET) == 0 &&
      std::fread(footer, 1, sizeof footer, file) == sizeof footer &&
      std::memcmp(footer + 8, kTag, sizeof kTag) == 0) {
    const auto count = static_cast<uint32_t>(Get(footer, 4));
    const auto bytes = static_cast<int64_t>(Get(footer + 4, 4));
    matches = false;
    if (count >= 1 && count <= kMaxFiles && bytes >= kFooterBytes && bytes <= size - header_size &&
        std::fseek(file, size - bytes, SEEK_SET) == 0) {
      *record_bytes = bytes;
      matches = count == static_cast<uint32_t>(list->count);
      for (uint32_t i = 0; matches && i < count; ++i) {
        const file_member &member = list->members[i];
        uint8_t fixed[20];
        if (std::fread(fixed, 1, sizeof fixed, file) != sizeof fixed) {
          matches = false;
          break;
        }
        const uint64_t length = Get(fixed + 16, 4);
        matches = Get(fixed, 8) == member.size && Get(fixed + 8, 8) == member.write_time &&
                  length == std::strlen(member.name);
        // Names are compared in pieces, so that any length is read.
        char name[260];
        for (size_t done = 0; matches && done < length;) {
          const size_t piece = length - done < sizeof name ? length - done : sizeof name;
          matches = std::fread(name, 1, piece, file) == piece &&
                    std::memcmp(name, member.name + done, piece) == 0;
          done += piece;
        }
      }
    }
  }
  if (std::fseek(file, static_cast<long>(header_size), SEEK_SET) != 0) return false;
  return matches;
}
