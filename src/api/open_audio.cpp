// The audio part of an open's indexing pass. Audio is not opened yet: a
// file's audio streams are treated as absent, so files with audio open as
// video files.
#include "api/api.h"

void Open_Audio_Streams(tarvokInfo *info) { info->has_audio = 0; }
