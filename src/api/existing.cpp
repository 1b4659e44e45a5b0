// Records for files that the host opened itself: tarvokOpenExisting builds
// the record through the host's resolver and opens the host's handle,
// tarvokCloseExisting releases it, tarvokUpdateFiles hands the readers a new
// handle of the same file.
#include "api/api.h"
#include "video/video.h"

namespace {

template <typename Slot>
void Resolve(tarvokResolver resolver, const char *name, Slot *slot) {
  // The resolver hands out untyped functions; the name says which type.
  *slot = reinterpret_cast<Slot>(resolver(name));
}

}  // namespace

extern "C" TARVOK_API tarvokInfo *tarvokOpenExisting(tarvokResolver resolver, intptr_t handle) {
  // 1.
  tarvokMalloc allocate = nullptr;
  if (resolver != nullptr) Resolve(resolver, "malloc", &allocate);
  if (allocate == nullptr) allocate = Default_Malloc;
  // 2.
  // The record is the library's own, so it has every extension field.
  auto *info = static_cast<tarvokInfo *>(allocate(sizeof(tarvokInfo)));
  if (info == nullptr) {
    Set_Last_Error("Unable to allocate memory for a tarvok object");
    return nullptr;
  }
  // 3.
  tarvokInfoInitExtended(info, sizeof *info);
  info->malloc = allocate;
  // Pictures are decoded on the caller's thread unless the host asks for more.
  info->threads = 1;
  // 4.
  if (resolver != nullptr) {
    info->resolver = resolver;
    Resolve(resolver, "free", &info->free);
    Resolve(resolver, "err_printf", &info->err_printf);
    Resolve(resolver, "prg_printf", &info->prg_printf);
    Resolve(resolver, "wrn_printf", &info->wrn_printf);
    Resolve(resolver, "inf_printf", &info->inf_printf);
    // The host's open options, which it cannot set on a record it does not
    // have yet: a function that returns the flags word (7 when there is none).
    // The record stays extended whatever the word says.
    tarvokFlagsProc flags = nullptr;
    Resolve(resolver, "flags", &flags);
    if (flags != nullptr) info->flags = flags() | TARVOK_FLAG_EXTENDED;
    // Likewise the decoding threads (1, the caller's thread, when there is none).
    tarvokThreadsProc threads = nullptr;
    Resolve(resolver, "threads", &threads);
    if (threads != nullptr) info->threads = threads();
  } else {
    info->resolver = Default_Resolver;
  }
  Default_Callbacks(info, true);
  // 5.
  if (Core_Open(info, kSourceHandle, handle) != 0) {
    info->free(info);
    return nullptr;
  }
  return info;
}

extern "C" TARVOK_API void tarvokCloseExisting(tarvokInfo *info) {
  tarvokCloseMPEG(info);
  if (info == nullptr) return;
  tarvokFree release = info->free != nullptr ? info->free : Default_Free;
  release(info);
}

extern "C" TARVOK_API void tarvokUpdateFiles(tarvokInfo *info, intptr_t handle) {
  if (info == nullptr) {
    Report_Null_Info();
    return;
  }
  tarvok_state *state = State(info);
  // Only a record that reads through host handles takes one: a record that
  // opened its file by name would close the host's handle at close and lose
  // its own.
  if (info->is_open == 0 || state == nullptr || state->source_mode != kSourceHandle) return;
  state->video_reader.file_handle = handle;
  state->audio_reader.file_handle = handle;
  // The new handle's file offset is not where the readers stand: their next
  // refill positions it first.
  state->video_reader.buffer->reseek = 1;
  state->audio_reader.buffer->reseek = 1;
  // The handle may reach other bytes: no picture kept from the old one is
  // served again.
  Picture_Cache_Empty(info);
}
