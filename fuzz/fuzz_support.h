// Helpers shared by the fuzz targets: a silent record, input files in a
// private temporary directory, and a small deterministic random source.
#ifndef TARVOK_FUZZ_SUPPORT_H
#define TARVOK_FUZZ_SUPPORT_H

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvok.h"

namespace fuzz_support {

inline int Silent(const char * /*format*/, ...) { return 0; }

// An allocator for the record that puts guard bytes after every block and
// checks them when the block comes back. The decoder library writes pictures
// through libswscale, which the sanitizers do not instrument; a write past a
// picture buffer shows up here instead.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xA5;
constexpr size_t kGuardHeader = 16;  // keeps the block 16-byte aligned

inline void *Guarded_Malloc(size_t size) {
  auto *block = static_cast<uint8_t *>(std::malloc(kGuardHeader + size + kGuardBytes));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  std::memset(block + kGuardHeader + size, kGuardValue, kGuardBytes);
  return block + kGuardHeader;
}

inline void Guarded_Free(void *pointer) {
  if (pointer == nullptr) return;
  uint8_t *block = static_cast<uint8_t *>(pointer) - kGuardHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  for (size_t i = 0; i < kGuardBytes; ++i) {
    if (block[kGuardHeader + size + i] != kGuardValue) {
      std::fprintf(stderr, "write past the end of a %zu-byte block (guard byte %zu)\n", size, i);
      std::abort();
    }
  }
  std::free(block);
}

// The guarded allocator failing its fail_at-th request (1-based; 0 never),
// for the allocation-failure passes of the targets.
struct Failing_Allocations {
  int requests = 0;
  int fail_at = 0;
};

inline Failing_Allocations &Failing() {
  static Failing_Allocations state;
  return state;
}

inline void *Failing_Malloc(size_t size) {
  Failing_Allocations &state = Failing();
  if (++state.requests == state.fail_at) return nullptr;
  return Guarded_Malloc(size);
}

// A record with every message sink silenced (the default error sink formats
// into the process-wide text, which costs time and proves nothing here).
// It has the extension fields (threads, delivered), so that they are driven too.
inline void Init_Silent(tarvokInfo *info) {
  tarvokInfoInitExtended(info, sizeof *info);
  info->err_printf = Silent;
  info->wrn_printf = Silent;
  info->inf_printf = Silent;
  info->prg_printf = Silent;
  info->malloc = Guarded_Malloc;
  info->free = Guarded_Free;
}

// A directory of this process under TMPDIR (or /tmp), made once.
inline const std::string &Scratch_Dir() {
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarvok-fuzz-XXXXXX";
#ifdef _WIN32
    if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0 || _mkdir(pattern.c_str()) != 0) {
      std::abort();
    }
#else
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
#endif
    return pattern;
  }();
  return dir;
}

// Writes bytes to a fresh file name (a new name for every call, so that the
// reopen cache, keyed on name, time and size, never takes one input for
// another). Returns the path, or an empty string on failure.
inline std::string Write_Input(const char *stem, const uint8_t *data, size_t size) {
  static unsigned long counter = 0;
  const std::string path = Scratch_Dir() + "/" + stem + "-" + std::to_string(++counter);
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::string();
  const size_t done = size == 0 ? 0 : std::fwrite(data, 1, size, file);
  const bool closed = std::fclose(file) == 0;
  if (done != size || !closed) {
    std::remove(path.c_str());
    return std::string();
  }
  return path;
}

// xorshift64*, seeded from the input so that every run of one input is the same.
struct Random {
  uint64_t state;
  explicit Random(const uint8_t *data, size_t size) : state(0x9E3779B97F4A7C15ull ^ size) {
    for (size_t i = 0; i < size; i += 1 + size / 64) state = (state ^ data[i]) * 0x100000001B3ull;
    if (state == 0) state = 1;
  }
  uint32_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

}  // namespace fuzz_support

#endif
