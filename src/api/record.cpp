// tarvokInfoInit and tarvokInfoInitExtended, the default callbacks and the process-wide last-error
// text.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/api.h"

namespace {

char last_error[kLastErrorSize];
// Writers from several threads must not interleave into a torn text.
std::mutex last_error_lock;

void Format_Last_Error(const char *format, va_list args) {
  char text[kLastErrorSize];
  // The analyzer loses track of the callers' va_start (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> guard(last_error_lock);
  std::memcpy(last_error, text, sizeof text);
}

}  // namespace

int Default_Err_Printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Format_Last_Error(format, args);
  va_end(args);
  return 0;
}

int Default_Quiet_Printf(const char * /*format*/, ...) { return 0; }

void *Default_Malloc(size_t size) { return System_Alloc(size); }

void Default_Free(void *pointer) { System_Free(pointer); }

tarvokProc Default_Resolver(const char *name) {
  std::printf("%s\n", name);
  std::fflush(stdout);
  struct named {
    const char *name;
    tarvokProc proc;
  };
  static const named table[] = {
      {"malloc", reinterpret_cast<tarvokProc>(&Default_Malloc)},
      {"free", reinterpret_cast<tarvokProc>(&Default_Free)},
      {"err_printf", reinterpret_cast<tarvokProc>(&Default_Err_Printf)},
      {"prg_printf", reinterpret_cast<tarvokProc>(&Default_Quiet_Printf)},
      {"wrn_printf", reinterpret_cast<tarvokProc>(&Default_Err_Printf)},
      {"inf_printf", reinterpret_cast<tarvokProc>(&Default_Quiet_Printf)},
  };
  for (const named &entry : table) {
    if (std::strcmp(entry.name, name) == 0) return entry.proc;
  }
  std::printf("NotInitialized: %s\n", name);
  std::fflush(stdout);
  return nullptr;
}

int Check_Record_Closed(tarvokInfo *info, bool needs_name) {
  if (info->is_open != 0) {
    info->err_printf("An MPEG file is already open");
    return 1;
  }
  if (needs_name && (info->file_name == nullptr || info->file_name[0] == 0)) {
    info->err_printf("Invalid MPEG filename");
    return 1;
  }
  return 0;
}

void Default_Callbacks(tarvokInfo *info, bool with_resolver) {
  if (info->err_printf == nullptr) info->err_printf = Default_Err_Printf;
  if (info->prg_printf == nullptr) info->prg_printf = Default_Quiet_Printf;
  if (info->wrn_printf == nullptr) info->wrn_printf = Default_Err_Printf;
  if (info->inf_printf == nullptr) info->inf_printf = Default_Quiet_Printf;
  if (info->malloc == nullptr) info->malloc = Default_Malloc;
  if (info->free == nullptr) info->free = Default_Free;
  if (with_resolver && info->resolver == nullptr) info->resolver = Default_Resolver;
}

void Set_Last_Error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Format_Last_Error(format, args);
  va_end(args);
}

void Clear_Last_Error() {
  std::lock_guard<std::mutex> guard(last_error_lock);
  last_error[0] = 0;
}

bool Last_Error_Empty() {
  std::lock_guard<std::mutex> guard(last_error_lock);
  return last_error[0] == 0;
}

void Report_Null_Info() { Set_Last_Error("Invalid tarvokInfo parameter"); }

namespace {

// What both initialisations set in the fields every record has.
void Init_Plain_Fields(tarvokInfo *info) {
  std::memset(static_cast<void *>(info), 0, kPlainRecordSize);
  info->flags = 7;
  info->flags2 = 7;
  info->fast_open = 1;
  info->quiet = 1;
  info->audio_stream = 1;
  info->video_stream = 1;
  Default_Callbacks(info, true);
}

}  // namespace

extern "C" TARVOK_API void tarvokInfoInit(tarvokInfo *info) {
  if (info == nullptr) {
    Report_Null_Info();
    return;
  }
  Init_Plain_Fields(info);
}

extern "C" TARVOK_API void tarvokInfoInitExtended(tarvokInfo *info, uint32_t record_size) {
  if (info == nullptr) {
    Report_Null_Info();
    return;
  }
  // A size that leaves no room for record_size declares nothing.
  if (record_size < offsetof(tarvokInfo, record_size) + sizeof info->record_size) {
    Init_Plain_Fields(info);
    return;
  }
  // The whole record as the host has it, also fields of a later build than this one.
  std::memset(static_cast<void *>(info), 0, record_size);
  Init_Plain_Fields(info);
  info->flags |= TARVOK_FLAG_EXTENDED;
  info->record_size = record_size;
  // threads 0 (one per core) and delivered stay zero until the first open.
  if (Has_Extension(info,
                    offsetof(tarvokInfo, picture_cache_bytes) + sizeof info->picture_cache_bytes)) {
    info->picture_cache_bytes = TARVOK_PICTURE_CACHE_DEFAULT;
  }
}

extern "C" TARVOK_API const char *tarvokGetLastErrString(void) { return last_error; }
