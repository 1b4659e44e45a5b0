#include "ac3_writer.h"

#include <algorithm>
#include <utility>

#include "bit_writer.h"
#include "mux.h"

namespace streamgen {

namespace {

constexpr int kChannels = 2;
constexpr int kBandwidthCode = 0;
constexpr int kCoefficients = (kBandwidthCode + 12) * 3 + 37;  // 73
constexpr int kExponent = 4;
constexpr int kFrameWords = static_cast<int>(kAc3FrameBytes / 2);

// CRC-16 of A/52 (x^16 + x^15 + x^2 + 1), first bit first, from 0.
uint16_t Crc16(const uint8_t *p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1;
    crc &= 0xFFFF;
  }
  return static_cast<uint16_t>(crc);
}

// crc1 leads the bytes it covers: the word c for which the CRC of c followed
// by the rest is 0. The CRC is linear in c, so c solves a 16 by 16 system.
uint16_t Leading_Crc(const Bytes &covered) {
  Bytes probe = covered;
  probe[0] = probe[1] = 0;
  const uint16_t target = Crc16(probe.data(), probe.size());
  uint16_t column[16];
  for (size_t i = 2; i < probe.size(); ++i) probe[i] = 0;
  for (int bit = 0; bit < 16; ++bit) {
    probe[0] = static_cast<uint8_t>((1u << bit) >> 8);
    probe[1] = static_cast<uint8_t>(1u << bit);
    column[bit] = Crc16(probe.data(), probe.size());
  }
  // Gaussian elimination over GF(2): rows are the 16 output bits.
  uint32_t rows[16];
  for (int r = 0; r < 16; ++r) {
    uint32_t row = ((target >> r) & 1u) << 16;
    for (int bit = 0; bit < 16; ++bit) row |= ((column[bit] >> r) & 1u) << bit;
    rows[r] = row;
  }
  for (int bit = 0, r = 0; bit < 16 && r < 16; ++bit) {
    int pivot = r;
    while (pivot < 16 && ((rows[pivot] >> bit) & 1u) == 0) ++pivot;
    if (pivot == 16) continue;
    std::swap(rows[r], rows[pivot]);
    for (int other = 0; other < 16; ++other) {
      if (other != r && ((rows[other] >> bit) & 1u) != 0) rows[other] ^= rows[r];
    }
    ++r;
  }
  uint16_t c = 0;
  for (int r = 0; r < 16; ++r) {
    for (int bit = 0; bit < 16; ++bit) {
      if ((rows[r] & 0xFFFFu) == (1u << bit))
        c = static_cast<uint16_t>(c | (((rows[r] >> 16) & 1u) << bit));
    }
  }
  return c;
}

struct Noise {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

void Audio_Block(Bit_Writer *w, int block, bool dither, bool switched, Noise *noise) {
  const bool coded = block % 2 == 0;
  for (int ch = 0; ch < kChannels; ++ch) w->Put(switched && ch == 0 ? 1 : 0, 1);  // blksw
  for (int ch = 0; ch < kChannels; ++ch) w->Put(dither ? 1 : 0, 1);               // dithflag
  w->Put(0, 1);                                                                   // dynrnge
  if (block == 0) {
    w->Put(1, 1);  // cplstre
    w->Put(0, 1);  // cplinu
    w->Put(1, 1);  // rematstr
    w->Put(0, 4);  // rematflg, four bands
  } else {
    w->Put(0, 1);  // cplstre
    w->Put(0, 1);  // rematstr
  }
  for (int ch = 0; ch < kChannels; ++ch) w->Put(block == 0 ? 1 : 0, 2);  // chexpstr: D15, reuse
  if (block == 0) {
    for (int ch = 0; ch < kChannels; ++ch) w->Put(kBandwidthCode, 6);  // chbwcod
    for (int ch = 0; ch < kChannels; ++ch) {
      w->Put(kExponent, 4);  // the first exponent, then groups of three equal ones
      for (int g = 0; g < (kCoefficients - 1) / 3; ++g) w->Put(2 * 25 + 2 * 5 + 2, 7);
      w->Put(0, 2);  // gainrng
    }
    w->Put(1, 1);  // baie
    w->Put(2, 2);  // sdcycod
    w->Put(1, 2);  // fdcycod
    w->Put(1, 2);  // sgaincod
    w->Put(2, 2);  // dbpbcod
    w->Put(7, 3);  // floorcod: the lowest floor
  } else {
    w->Put(0, 1);  // baie
  }
  // SNR offsets in every block: the highest (every pointer 15) in the coded
  // blocks, zero (no bits at all) in the others.
  w->Put(1, 1);               // snroffste
  w->Put(coded ? 63 : 0, 6);  // csnroffst
  for (int ch = 0; ch < kChannels; ++ch) {
    w->Put(coded ? 15 : 0, 4);  // fsnroffst
    w->Put(4, 3);               // fgaincod
  }
  w->Put(0, 1);  // deltbaie
  w->Put(0, 1);  // skiple
  if (!coded) return;
  for (int ch = 0; ch < kChannels; ++ch) {
    for (int k = 0; k < kCoefficients; ++k) {
      // Quarter scale: the sum of the transform stays well inside 16 bits.
      const int32_t mantissa = static_cast<int32_t>(noise->Next() % 16384) - 8192;
      w->Put(static_cast<uint32_t>(mantissa) & 0xFFFF, 16);
    }
  }
}

}  // namespace

Bytes Ac3_Frames(int count, const Ac3_Options &options) {
  Bytes out;
  Noise noise{options.seed};
  const std::vector<int> &switched = options.switched;
  for (int f = 0; f < count; ++f) {
    Bit_Writer w;
    w.Put(0x0B77, 16);
    w.Put(0, 16);  // crc1, filled in below
    w.Put(0, 2);   // fscod: 48 kHz
    w.Put(28, 6);  // frmsizecod: 384 kbit/s
    w.Put(8, 5);   // bsid
    w.Put(0, 3);   // bsmod
    w.Put(2, 3);   // acmod 2/0
    w.Put(0, 2);   // dsurmod
    w.Put(0, 1);   // lfeon
    w.Put(27, 5);  // dialnorm
    w.Put(0, 1);   // compre
    w.Put(0, 1);   // langcode
    w.Put(0, 1);   // audprodie
    w.Put(0, 1);   // copyrightb
    w.Put(1, 1);   // origbs
    w.Put(0, 1);   // timecod1e
    w.Put(0, 1);   // timecod2e
    w.Put(0, 1);   // addbsie
    for (int block = 0; block < 6; ++block) {
      const bool short_left =
          std::find(switched.begin(), switched.end(), 6 * f + block) != switched.end();
      Audio_Block(&w, block, options.dither, short_left, &noise);
    }
    w.Align();
    Bytes frame = w.bytes();
    frame.resize(kAc3FrameBytes, 0);  // auxiliary data none, then crc2
    if (options.sync_inside && f % 4 == 1) {
      // Sync word, crc1, 48 kHz and 384 kbit/s, bsid 8, acmod 2/0.
      const uint8_t header[] = {0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0x43};
      std::copy(std::begin(header), std::end(header), frame.begin() + kAc3InsideSync);
    }
    const size_t first = static_cast<size_t>((kFrameWords >> 1) + (kFrameWords >> 3)) * 2;
    const Bytes covered(frame.begin() + 2, frame.begin() + static_cast<long>(first));
    const uint16_t crc1 = Leading_Crc(covered);
    frame[2] = static_cast<uint8_t>(crc1 >> 8);
    frame[3] = static_cast<uint8_t>(crc1);
    const uint16_t crc2 = Crc16(frame.data() + first, kAc3FrameBytes - first - 2);
    frame[kAc3FrameBytes - 2] = static_cast<uint8_t>(crc2 >> 8);
    frame[kAc3FrameBytes - 1] = static_cast<uint8_t>(crc2);
    Append(out, frame);
  }
  return out;
}

Bytes Ac3_Program_Stream(const Bytes &frames) {
  Mux_Track track;
  track.stream_id = 0xBD;
  track.substream_id = 0x80;
  track.substream_header = Ac3_Substream_Header(1, 1);
  track.payloads = Split_Sizes(frames, {2000});
  size_t offset = 0;
  for (const Bytes &payload : track.payloads) {
    const size_t first = (offset + kAc3FrameBytes - 1) / kAc3FrameBytes;
    track.pts.push_back(18000 + static_cast<int64_t>(first) * 2880);
    offset += payload.size();
  }
  return Mux({track}, Mux_Options{});
}

}  // namespace streamgen
