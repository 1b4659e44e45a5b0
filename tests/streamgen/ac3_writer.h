// AC-3 frames that no encoder writes: where the dither of zero-bit mantissas
// is switched on or off by the stream's own flags.
#ifndef TARVOK_STREAMGEN_AC3_WRITER_H
#define TARVOK_STREAMGEN_AC3_WRITER_H

#include <cstdint>
#include <vector>

#include "streamgen.h"

namespace streamgen {

// Bytes of one frame: 48 kHz, 384 kbit/s.
constexpr size_t kAc3FrameBytes = 1536;
constexpr int kAc3FrameSamples = 1536;

struct Ac3_Options {
  bool dither = true;
  uint32_t seed = 1;
  // Blocks (6 * frame + block) that transform the left channel as two short
  // blocks and the right as one long block; every other block is long in both.
  std::vector<int> switched;
  // Every fourth frame (1, 5, 9, ...) holds a sync word and a header of the
  // stream's rate and coding mode in the mantissas of its third block.
  bool sync_inside = false;
};

// Byte offset of the sync word inside a frame (Ac3_Options::sync_inside).
constexpr size_t kAc3InsideSync = 500;

// 'count' AC-3 frames, 2/0 at 48 kHz and 384 kbit/s, 73 coefficients per
// channel, with both CRCs right. Blocks 0, 2 and 4 give every coefficient a
// 16-bit mantissa (pseudo-random from the seed); blocks 1, 3 and 5 allocate no
// bits, so that every coefficient there is a zero-bit mantissa, which the
// decoder dithers when the block's dither flags say so and leaves at zero
// otherwise.
Bytes Ac3_Frames(int count, const Ac3_Options &options);

// Such frames in a program stream: private stream 1, sub-stream 0x80,
// packets of 2000 bytes, each with the time of the first frame that begins
// in it.
Bytes Ac3_Program_Stream(const Bytes &frames);

}  // namespace streamgen

#endif
