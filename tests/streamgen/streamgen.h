// Writer of synthetic MPEG streams for the cases that no encoder makes.
#ifndef TARVOK_STREAMGEN_H
#define TARVOK_STREAMGEN_H

#include <cstdint>
#include <vector>

namespace streamgen {

using Bytes = std::vector<uint8_t>;

// A 33-bit PTS in the 5-byte PES form with the given 4-bit prefix (2 or 3).
Bytes Pts_Bytes(uint64_t pts, int prefix);

}  // namespace streamgen

#endif
