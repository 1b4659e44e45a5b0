// The audio blocks of an AC-3 frame read as far as their transform choice:
// whether a block transforms some full-bandwidth channels as two short
// blocks and others as one long block.
//
// libavcodec's AC-3 decoder keeps one state across frames besides the
// overlap of the transforms: the first block of its life that mixes long and
// short transforms among the channels rewrites the overlap of some channels
// once (as if it had been downmixed before), and never again. A decode that
// begins after that block has to be put into the same state to give the
// samples of a continuous decode at the next such block.
#ifndef QORVATEK_AC3_BLOCKS_H
#define QORVATEK_AC3_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace qorvatek {

// Whether some audio block of the AC-3 frame at p (size bytes from its sync
// word) that libavcodec decodes without error mixes long and short
// transforms. The whole block syntax is read, bit allocation included, since
// the block switch flags of a block follow the mantissas of the block before.
bool AC3_Mixed_Transforms(const uint8_t *p, size_t size);

// Rewrites the block switch flags of the first audio block of the AC-3 frame
// at p so that its first two channels differ (the coded length stays).
// False when the frame has fewer than two full-bandwidth channels or its
// header cannot be read.
bool AC3_Mix_First_Block(uint8_t *p, size_t size);

}  // namespace qorvatek

#endif
