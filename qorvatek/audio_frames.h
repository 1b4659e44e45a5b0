// MPEG audio (layers I and II) frame headers and the assembly of whole frames
// from bytes that arrive in pieces.
#ifndef QORVATEK_AUDIO_FRAMES_H
#define QORVATEK_AUDIO_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace qorvatek {

struct audio_header {
  int layer = 0;        // 1 or 2
  int sample_rate = 0;  // Hz
  int channels = 0;
  int frame_bytes = 0;  // header included
};

// Parses a 32-bit header (first stream byte most significant); false for
// anything but a layer I or II header with a known bit rate.
bool Parse_Audio_Header(uint32_t word, audio_header *h);
// Sync, version, layer and sampling frequency: what stays the same from one
// frame of a stream to the next.
constexpr uint32_t kSameHeaderMask = 0xFFFE0C00u;

struct audio_assembler {
  byte_buffer frame;    // the frame being assembled, from its header on
  size_t need = 0;      // its length once the header is known, else 0
  uint32_t stream = 0;  // fixed header bits of the stream (0 until known)
  bool fresh = true;    // nothing assembled since the last reset
};

// Takes bytes towards the next whole frame; returns the count taken and sets
// *done when audio_assembler::frame holds a whole frame (need bytes).
size_t Take_Frame(audio_assembler *a, const uint8_t *p, size_t n, bool *done);
// Starts the next frame after a completion.
void Next_Frame(audio_assembler *a);
// Drops everything buffered; the stream's fixed bits stay.
void Clear_Frames(audio_assembler *a);

}  // namespace qorvatek

#endif
