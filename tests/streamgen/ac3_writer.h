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

// 'count' AC-3 frames, 2/0 at 48 kHz and 384 kbit/s, 73 coefficients per
// channel, with both CRCs right. Blocks 0, 2 and 4 give every coefficient a
// 16-bit mantissa (pseudo-random from 'seed'); blocks 1, 3 and 5 allocate no
// bits, so that every coefficient there is a zero-bit mantissa, which the
// decoder dithers when the block's dither flags say so ('dither') and leaves
// at zero otherwise. The blocks listed in 'switched' (6 * frame + block)
// transform the left channel as two short blocks and the right as one long
// block; every other block is long in both.
Bytes Ac3_Frames(int count, bool dither, uint32_t seed = 1, const std::vector<int> &switched = {});

}  // namespace streamgen

#endif
