// ffms2 pieces that more than one benchmark measures against.
#ifndef TARVOK_BENCH_FFMS_SUPPORT_H
#define TARVOK_BENCH_FFMS_SUPPORT_H

#include <ffms.h>

#include <cstdio>
#include <string>

namespace bench {

// ffms2's indexer in this process (no process start, no index file written);
// with `audio` every audio track is indexed as well.
inline bool Ffms_Index(const std::string &path, bool audio) {
  char message[1024];
  FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
  message[0] = 0;
  FFMS_Indexer *indexer = FFMS_CreateIndexer(path.c_str(), &error);
  if (indexer == nullptr) {
    std::printf("  ffms2 cannot index %s: %s\n", path.c_str(), message);
    return false;
  }
  if (audio) FFMS_TrackTypeIndexSettings(indexer, FFMS_TYPE_AUDIO, 1, 0);
  FFMS_Index *index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
  if (index == nullptr) {
    std::printf("  ffms2 indexing failed: %s\n", message);
    return false;
  }
  FFMS_DestroyIndex(index);
  return true;
}

}  // namespace bench

#endif
