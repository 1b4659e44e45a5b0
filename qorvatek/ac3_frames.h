// AC-3 (ATSC A/52) syncinfo and the assembly of whole AC-3 frames from bytes
// that arrive in pieces.
#ifndef QORVATEK_AC3_FRAMES_H
#define QORVATEK_AC3_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace qorvatek {

// Bytes of a frame's beginning that say whether and how long it is: the
// sync word, crc1, fscod and frmsizecod, then bsid.
constexpr size_t kAc3HeaderBytes = 6;

// The frame length in bytes of the AC-3 frame that begins at p (at least
// kAc3HeaderBytes), or 0 when p does not begin one: no sync word, a reserved
// rate or frame size code, or a bit stream id that is not AC-3's.
size_t AC3_Frame_Bytes(const uint8_t *p);

struct ac3_assembler {
  byte_buffer frame;  // the frame being assembled, from its sync word on
  size_t need = 0;    // its length once its syncinfo is known, else 0
};

// Takes bytes towards the next whole frame, passing over bytes that cannot
// begin one; returns the count taken and sets *done when frame holds a whole
// frame (need bytes).
size_t Take_AC3_Frame(ac3_assembler *a, const uint8_t *p, size_t n, bool *done);
// Starts the next frame after a completion, or drops what is buffered.
void Next_AC3_Frame(ac3_assembler *a);

}  // namespace qorvatek

#endif
