// The splitter's operations that do nothing: one function that refuses under
// three exported names, and one that accepts and does nothing.
#include "tarvok.h"

// GCC knows that the refusing function cannot throw and asks its aliases to
// say so; clang takes that attribute for a noexcept that the header's
// declarations lack. The aliases carry none, and GCC is told so.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif

extern "C" {

TARVOK_API int32_t mpegSplitOpenStream(tarvokInfo * /*info*/, ...) { return 1; }

TARVOK_API int32_t mpegSplitSeekFrame(tarvokInfo *info, ...)
    __attribute__((alias("mpegSplitOpenStream")));

TARVOK_API int32_t mpegSplitSeekSample(tarvokInfo *info, ...)
    __attribute__((alias("mpegSplitOpenStream")));

TARVOK_API int32_t mpegSplit(tarvokInfo * /*info*/, ...) { return 0; }

}  // extern "C"
