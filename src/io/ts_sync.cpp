// Transport stream recognition: sync bytes at the distance of a 188-byte
// packet, or of a 192-byte packet whose 4-byte time prefix comes first, over
// several packets in a row.
#include <initializer_list>

#include "io/io.h"

namespace {

constexpr uint32_t kSyncByte = 0x47;
// Packets in a row whose sync bytes must agree; a shorter file must show
// every whole packet it holds, and at least kShortRun of them.
constexpr int kSyncRun = 6;
constexpr int kShortRun = 3;

// The byte at `position`, or -1 past the data or on a reader error.
int Byte_At(bit_reader *reader, uint64_t position) {
  if (position >= reader->end_pos) return -1;
  Seek_Reader(reader, position, 0);
  if (reader->error != 0) return -1;
  return static_cast<int>(Peek_Bits(reader, 8));
}

// The three header bytes after a sync byte (PID, flags, continuity counter).
uint32_t Header_At(bit_reader *reader, uint64_t position) {
  Seek_Reader(reader, position, 0);
  return reader->error != 0 ? 0 : Peek_Bits(reader, 32) & 0xFFFFFF;
}

// Sync bytes at `first` and at the packet distance after it. Text or other
// data that repeats with a period dividing the distance shows sync bytes
// there too, but with the same bytes after each of them; packets of a
// transport stream differ there (their continuity counters count), so a run
// of packets whose headers are all alike does not count.
bool Sync_Run(bit_reader *reader, uint64_t first, uint32_t packet_size) {
  int seen = 1;
  bool alike = true;
  const uint32_t first_header = Header_At(reader, first);
  for (int k = 1; k < kSyncRun; ++k) {
    const uint64_t position = first + static_cast<uint64_t>(k) * packet_size;
    // A packet that is cut short by the end of the data does not count.
    if (position + 4 > reader->end_pos) break;
    const int byte = Byte_At(reader, position);
    if (byte < 0) break;
    if (byte != static_cast<int>(kSyncByte)) return false;
    if (Header_At(reader, position) != first_header) alike = false;
    ++seen;
  }
  if (alike) return false;
  if (seen == kSyncRun) return true;
  // Fewer packets than a full run fit: all of them must agree, and whole.
  const uint64_t whole = (reader->end_pos - first) / packet_size;
  return seen >= kShortRun && static_cast<uint64_t>(seen) >= whole;
}

}  // namespace

bool Find_Transport_Sync(bit_reader *reader, uint64_t from, uint64_t bound, uint64_t *sync,
                         uint32_t *packet_size) {
  const int32_t demux_mode = reader->demux_mode;
  const uint64_t search_limit = reader->search_limit;
  reader->demux_mode = 0;
  reader->search_limit = 0;
  bool found = false;
  uint64_t position = from;
  while (!found && position < bound && position < reader->end_pos) {
    Seek_Reader(reader, position, 0);
    if (reader->error != 0) break;
    reader->search_limit = bound + 3;
    const bool hit = Find_Pattern(reader, 0xFF000000, kSyncByte << 24) != 0;
    reader->search_limit = 0;
    if (!hit) break;
    const uint64_t candidate = reader->pos_hist[0];
    if (candidate >= bound || candidate >= reader->end_pos) break;
    for (const uint32_t size : {kTsPacketSize, kTsTimedPacketSize}) {
      if (Sync_Run(reader, candidate, size)) {
        *sync = candidate;
        *packet_size = size;
        found = true;
        break;
      }
    }
    position = candidate + 1;
  }
  reader->demux_mode = demux_mode;
  reader->search_limit = search_limit;
  return found;
}
