// The splitter's operations that do nothing: one function that refuses under
// three exported names, and one that accepts and does nothing.
#include "tarvok.h"

extern "C" {

TARVOK_API int32_t mpegSplitOpenStream(tarvokInfo * /*info*/, ...) { return 1; }

TARVOK_API int32_t mpegSplitSeekFrame(tarvokInfo *info, ...)
    __attribute__((alias("mpegSplitOpenStream"), nothrow));

TARVOK_API int32_t mpegSplitSeekSample(tarvokInfo *info, ...)
    __attribute__((alias("mpegSplitOpenStream"), nothrow));

TARVOK_API int32_t mpegSplit(tarvokInfo * /*info*/, ...) { return 0; }

}  // extern "C"
