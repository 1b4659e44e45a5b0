// Start-code search over a byte stream that arrives in pieces.
#ifndef QORVATEK_START_CODES_H
#define QORVATEK_START_CODES_H

#include <cstddef>
#include <cstdint>

namespace qorvatek {

// Returns the index of the first byte in p[0..n) that completes a start code
// (the byte after a 00 00 01 prefix, which may have begun in earlier pieces),
// or n when there is none. *window holds the last bytes seen before p and is
// updated to the last bytes up to and including the returned index (or all
// n bytes); start it at 0xFFFFFFFF.
size_t Find_Start_Code(const uint8_t *p, size_t n, uint32_t *window);

// Length of the part of a sequence header (from its start code, followed by
// its extensions) that is complete in h[0..n), or 0 when the header itself
// is cut. Used when the data ends inside the header, so that a header is
// stored without a cut extension.
size_t Complete_Sequence_Length(const uint8_t *h, size_t n);

}  // namespace qorvatek

#endif
