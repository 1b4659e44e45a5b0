// MPEG-1 layer I audio frames with a steady tone, for the audio packets of
// synthetic system streams.
#ifndef TARVOK_STREAMGEN_AUDIO_WRITER_H
#define TARVOK_STREAMGEN_AUDIO_WRITER_H

#include "streamgen.h"

namespace streamgen {

// Bytes of one 48 kHz, 192 kbit/s layer I frame (384 samples).
constexpr size_t kLayer1FrameBytes = 192;
constexpr int kLayer1FrameSamples = 384;

// 'count' layer I frames, 48 kHz, 192 kbit/s, stereo (2 channels) or mono.
Bytes Layer1_Frames(int count, int channels = 2);

}  // namespace streamgen

#endif
