/*
 * Parses the audio blocks of one AC-3 frame without decoding sound, to tell whether some block
 * gives its full-bandwidth channels different transform lengths, and can also force such a mix by
 * changing one flag bit. A block carries no length of its own, so finding the next one means
 * working out the size of its mantissas, which takes the exponents and the whole bit allocation.
 * Both entry points start with the header, which leaves the bit reader at block 0. The blocks must
 * then be read in order with the same Frame_State, because a later block may reuse exponents,
 * parameters and pointers from an earlier one.
 */
#include "ac3_blocks.h"

#include <algorithm>
#include <cstring>

#include "ac3_frames.h"

namespace qorvatek {

namespace {

// Channel slots: 0 the coupling channel, 1..5 the full-bandwidth channels,
// then the LFE channel.
constexpr int kSlots = 7;
constexpr int kBins = 256;
constexpr int kBands = 50;
// Exponent strategy 0 sends no exponents, so the channel keeps its earlier ones, along with its
// end and group count.
constexpr int kReuse = 0;
constexpr int kDbaNew = 1;
constexpr int kDbaNone = 2;
constexpr int kDbaReserved = 3;

// A/52 Table 7.14: the log-addition table.
constexpr uint8_t kLogAdd[260] = {
    64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 52, 51, 50, 49, 48, 47, 47, 46, 45, 44, 44,
    43, 42, 41, 41, 40, 39, 38, 38, 37, 36, 36, 35, 35, 34, 33, 33, 32, 32, 31, 30, 30, 29, 29, 28,
    28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 21, 21, 21, 20, 20, 19, 19, 19, 18, 18, 18,
    17, 17, 17, 16, 16, 16, 15, 15, 15, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11, 11,
    10, 10, 10, 10, 10, 9,  9,  9,  9,  9,  8,  8,  8,  8,  8,  8,  7,  7,  7,  7,  7,  7,  6,  6,
    6,  6,  6,  6,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
    4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  2,  2,  2,  2,  2,  2,  2,  2,  2,
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
};
// A/52 Table 7.15: the hearing threshold by band and sample rate code.
constexpr uint16_t kHearingThreshold[50][3] = {
    {1232, 1264, 1408}, {1232, 1264, 1408}, {1088, 1120, 1200}, {1024, 1040, 1104},
    {992, 992, 1056},   {960, 976, 1008},   {944, 960, 992},    {944, 944, 976},
    {928, 944, 960},    {928, 928, 944},    {928, 928, 944},    {928, 928, 944},
    {928, 928, 928},    {912, 928, 928},    {912, 912, 928},    {912, 912, 928},
    {896, 912, 928},    {896, 896, 928},    {880, 896, 928},    {880, 896, 928},
    {864, 880, 912},    {864, 880, 912},    {848, 864, 912},    {848, 864, 912},
    {832, 848, 896},    {832, 848, 896},    {816, 832, 896},    {800, 832, 880},
    {784, 800, 864},    {768, 784, 848},    {752, 768, 832},    {752, 752, 816},
    {752, 752, 800},    {752, 752, 784},    {768, 752, 768},    {784, 768, 752},
    {832, 800, 752},    {912, 848, 752},    {992, 912, 768},    {1056, 992, 784},
    {1120, 1056, 816},  {1168, 1104, 848},  {1184, 1184, 960},  {1120, 1168, 1040},
    {1088, 1120, 1136}, {1088, 1088, 1184}, {1312, 1152, 1120}, {2048, 1584, 1088},
    {2112, 2112, 1104}, {2112, 2112, 1248},
};
// A/52 Table 7.13: the first bin of each band, and the end of the last.
constexpr uint8_t kBandStart[kBands + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  14,  15,  16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  31,  34,  37,  40,  43,
    46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};
// A/52 Table 7.16: bit allocation pointers by address.
constexpr uint8_t kBap[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                              6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                              10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                              14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};
// A/52 Tables 7.6 to 7.11: the bit allocation parameters by code.
constexpr int kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
constexpr int kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
constexpr int kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
constexpr int kDbPerBit[4] = {0x000, 0x700, 0x900, 0xb00};
constexpr int kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
constexpr int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
// Mantissa bits of bit allocation pointers 6 to 15 (A/52 Table 7.19).
constexpr int kMantissaBits[16] = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
// Full-bandwidth channels by acmod.
constexpr int kFullChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// The inverse of kBandStart, built at compile time: bins 28, 29 and 30 all give band 28. Bins 253
// to 255 lie past the last band and are given band 49, so every bin has a valid entry.
struct Band_Of_Bin {
  uint8_t band[kBins];
  constexpr Band_Of_Bin() : band() {
    for (int b = 0; b < kBands; ++b) {
      for (int i = kBandStart[b]; i < kBandStart[b + 1]; ++i) band[i] = static_cast<uint8_t>(b);
    }
    for (int i = kBandStart[kBands]; i < kBins; ++i) band[i] = kBands - 1;
  }
};
constexpr Band_Of_Bin kBandOfBin;

// Bits MSB first; past the end they read as zeros.
struct Bits {
  const uint8_t *p;
  size_t bytes;
  size_t pos = 0;
  uint32_t Get(int n) {
    // Without this exit the shift below would be by 64, which is undefined for a 64-bit value.
    if (n == 0) return 0;
    uint64_t w = 0;
    const size_t at = pos >> 3;
    // Eight bytes are loaded at once when they all lie in the buffer; near the end, zeros stand in
    // for the missing ones.
    if (at + 8 <= bytes) {
      for (size_t i = 0; i < 8; ++i) w = (w << 8) | p[at + i];
    } else {
      for (size_t i = 0; i < 8; ++i) w = (w << 8) | (at + i < bytes ? p[at + i] : 0u);
    }
    // The left shift drops the bits of the first byte already consumed, the right shift keeps the
    // top n. With pos 10 and n 3, loading starts at byte 1, two bits are dropped and the next
    // three are returned.
    const auto v = static_cast<uint32_t>((w << (pos & 7)) >> (64 - n));
    pos += static_cast<size_t>(n);
    return v;
  }
  // The position may move past the end; Get checks the bounds when it loads.
  void Skip(size_t n) { pos += n; }
};

struct Header {
  int acmod = 0;
  int full = 0;      // full-bandwidth channels
  int channels = 0;  // with the LFE channel
  // The slot follows the last full-bandwidth channel and so varies: 3 with two full channels, 6
  // with five.
  int lfe = -1;      // the LFE channel's slot, -1 none
  int sr_code = 0;
  int sr_shift = 0;
  size_t frame_bytes = 0;
};

// Syncinfo and bit stream information; leaves b at the first audio block.
bool Read_Header(Bits *b, Header *h) {
  if (b->bytes < kAc3HeaderBytes) return false;
  h->frame_bytes = AC3_Frame_Bytes(b->p);
  // The buffer must hold the whole frame, whose size comes from its own header.
  if (h->frame_bytes == 0 || h->frame_bytes > b->bytes) return false;
  b->Skip(16 + 16);  // sync word, crc1
  h->sr_code = static_cast<int>(b->Get(2));
  b->Skip(6);  // frmsizecod
  const int bsid = static_cast<int>(b->Get(5));
  b->Skip(3);  // bsmod
  h->acmod = static_cast<int>(b->Get(3));
  if (h->acmod == 2) {
    b->Skip(2);  // dsurmod
  } else {
    // A centre mix level is sent only with three front channels (acmod 3, 5 and 7), a surround
    // level only when acmod has bit 4 set.
    if ((h->acmod & 1) != 0 && h->acmod != 1) b->Skip(2);  // cmixlev
    if ((h->acmod & 4) != 0) b->Skip(2);                   // surmixlev
  }
  const bool lfeon = b->Get(1) != 0;
  // 0 up to bsid 8, 1 for bsid 9. It scales the decay rates down and picks the hearing threshold
  // of a lower band.
  h->sr_shift = std::max(bsid, 8) - 8;
  h->full = kFullChannels[h->acmod];
  h->channels = h->full + (lfeon ? 1 : 0);
  h->lfe = lfeon ? h->full + 1 : -1;
  // Acmod 0 is two independent mono programmes, each with its own set of these fields.
  for (int i = 0; i < (h->acmod == 0 ? 2 : 1); ++i) {
    b->Skip(5);                      // dialnorm
    if (b->Get(1) != 0) b->Skip(8);  // compr
    if (b->Get(1) != 0) b->Skip(8);  // langcod
    if (b->Get(1) != 0) b->Skip(7);  // mixlevel, roomtyp
  }
  b->Skip(2);  // copyrightb, origbs
  // timecod1 and timecod2, or with bsid 6 the two extended blocks: 14 bits each.
  if (b->Get(1) != 0) b->Skip(14);
  if (b->Get(1) != 0) b->Skip(14);
  // The length code counts from one: 0 means one byte, 63 means 64.
  if (b->Get(1) != 0) b->Skip((b->Get(6) + 1) * 8);  // addbsi
  return true;
}

// What one slot carries from block to block. Bins run from start up to but not including end. A
// block that reuses exponents leaves exps as they are, and the pointers and their histogram stay
// valid until dirty is set.
struct Channel {
  int start = 0;
  int end = 0;
  int strategy = kReuse;
  int groups = 0;
  bool coupled = false;
  int snr = 0;
  int fast_gain = 0;
  int dba_mode = kDbaNone;
  int dba_segments = 0;
  // Eight entries suffice, as the segment count is a 3-bit code plus one.
  uint8_t dba_offset[8] = {};
  uint8_t dba_length[8] = {};
  uint8_t dba_value[8] = {};
  int8_t exps[kBins] = {};
  int16_t psd[kBins] = {};
  int16_t band_psd[kBands] = {};
  int16_t mask[kBands] = {};
  uint8_t bap[kBins] = {};
  // The pointers' histogram over start..end, and whether an input of the
  // allocation changed since (libavcodec skips the same stages then).
  uint16_t bap_count[16] = {};
  bool dirty = true;
};

// Must live for exactly one frame. Block 0 is refused when it omits the coupling strategy, the
// allocation parameters or the SNR offsets, so later blocks can fall back on the values held here.
struct Frame_State {
  Header h;
  Channel ch[kSlots];
  bool coupling = false;
  bool phase_flags = false;
  int coupling_bands = 0;
  int slow_decay = 0, fast_decay = 0, slow_gain = 0, db_per_bit = 0, floor = 0;
  int cpl_fast_leak = 0, cpl_slow_leak = 0;
};

// Exponents of one channel from their groups (A/52 7.1.3); false where
// libavcodec refuses them.
bool Read_Exponents(Bits *b, Channel *c, int slot) {
  // The coupling channel's starting value is sent at half resolution, hence the doubling.
  const int absolute = static_cast<int>(b->Get(4)) << (slot == 0 ? 1 : 0);
  c->exps[0] = static_cast<int8_t>(absolute);
  // Strategies 1, 2 and 3 spread each exponent over 1, 2 and 4 bins.
  const int repeat = c->strategy + (c->strategy == 3 ? 1 : 0);
  // In the other channels bin 0 holds the absolute exponent itself and the deltas begin at bin 1.
  // For coupling the absolute value is only a reference, so the deltas begin at the start bin.
  int8_t *out = c->exps + c->start + (slot != 0 ? 1 : 0);
  int previous = absolute;
  int j = 0;
  for (int g = 0; g < c->groups; ++g) {
    const int packed = static_cast<int>(b->Get(7));
    // Seven bits pack three base-5 digits, so 124 is the highest valid code. Each digit less 2 is
    // a delta: 87 splits into 3, 2, 2 and gives +1, 0, 0.
    if (packed >= 125) return false;
    const int deltas[3] = {packed / 25, (packed % 25) / 5, packed % 5};
    for (int delta : deltas) {
      previous += delta - 2;
      if (previous < 0 || previous > 24) return false;
      for (int r = 0; r < repeat && j < kBins; ++r) out[j++] = static_cast<int8_t>(previous);
    }
  }
  return true;
}

int Low_Compensation(int a, int b0, int b1, int c) {
  // A rise of exactly 256, two exponent steps, to the next band sets the compensation to c. A fall
  // lowers it by 64, not below zero; anything else leaves it alone.
  if (b0 + 256 == b1) return c;
  if (b0 > b1) return std::max(a - 64, 0);
  return a;
}

int Low_Compensation_At(int a, int b0, int b1, int bin) {
  // The caller passes a band number; in this range each band is a single bin, so the two agree.
  // From 20 on the compensation can only shrink.
  if (bin < 7) return Low_Compensation(a, b0, b1, 384);
  if (bin < 20) return Low_Compensation(a, b0, b1, 320);
  return std::max(a - 128, 0);
}

// The bit allocation of one channel (A/52 7.2.2): power spectral density,
// excitation, masking curve with its delta, and the pointers.
bool Allocate(const Frame_State &f, Channel *c, bool is_lfe) {
  const int start = c->start;
  const int end = c->end;
  // The loops below run their body before testing the end, so an empty range must be refused here.
  if (end <= 0 || start >= end || end > kBins) return false;
  // One exponent step is 128 units: exponent 0 gives 3072, the highest exponent, 24, gives 0.
  for (int bin = start; bin < end; ++bin)
    c->psd[bin] = static_cast<int16_t>(3072 - (c->exps[bin] << 7));
  {
    int bin = start;
    int band = kBandOfBin.band[start];
    do {
      // The first bin seeds the sum and the others are added logarithmically, the table being
      // indexed by half their difference. Two bins of 1000 give address 0 and a sum of 1064. A
      // coupling range may begin inside a band, as at bin 145 in band 45; then only the bins from
      // there on count.
      int v = c->psd[bin++];
      const int band_end = std::min<int>(kBandStart[band + 1], end);
      for (; bin < band_end; ++bin) {
        const int max = std::max<int>(v, c->psd[bin]);
        const int address = std::min(max - ((v + c->psd[bin] + 1) >> 1), 255);
        v = max + kLogAdd[address];
      }
      c->band_psd[band++] = static_cast<int16_t>(v);
    } while (end > kBandStart[band]);
  }

  int16_t excite[kBands];
  const int band_start = kBandOfBin.band[start];
  const int band_end = kBandOfBin.band[end - 1] + 1;
  const int16_t *psd = c->band_psd;
  const int fast_gain = c->fast_gain;
  int begin = 0;
  int fast_leak = 0;
  int slow_leak = 0;
  // Only the coupling channel starts above band 0. The others get low-frequency compensation,
  // which looks one band ahead.
  if (band_start == 0) {
    int low = 0;
    low = Low_Compensation(low, psd[0], psd[1], 384);
    excite[0] = static_cast<int16_t>(psd[0] - fast_gain - low);
    low = Low_Compensation(low, psd[1], psd[2], 384);
    excite[1] = static_cast<int16_t>(psd[1] - fast_gain - low);
    begin = 7;
    for (int band = 2; band < 7; ++band) {
      // The LFE channel ends with band 6, so there is no next band to compare with.
      if (!(is_lfe && band == 6)) low = Low_Compensation(low, psd[band], psd[band + 1], 384);
      fast_leak = psd[band] - fast_gain;
      slow_leak = psd[band] - f.slow_gain;
      excite[band] = static_cast<int16_t>(fast_leak - low);
      // While the spectrum falls, excitation follows each band directly. At the first band that
      // does not fall the loop stops, and the decaying leaks take over from the next one with the
      // values just set.
      if (!(is_lfe && band == 6) && psd[band] <= psd[band + 1]) {
        begin = band + 1;
        break;
      }
    }
    const int end1 = std::min(band_end, 22);
    for (int band = begin; band < end1; ++band) {
      if (!(is_lfe && band == 6)) low = Low_Compensation_At(low, psd[band], psd[band + 1], band);
      fast_leak = std::max(fast_leak - f.fast_decay, psd[band] - fast_gain);
      slow_leak = std::max(slow_leak - f.slow_decay, psd[band] - f.slow_gain);
      // Compensation lowers the fast leak alone; the slow leak still bounds the result from below.
      excite[band] = static_cast<int16_t>(std::max(fast_leak - low, slow_leak));
    }
    begin = 22;
  } else {
    begin = band_start;
    // With no lower bands to build the leaks up from, the stream supplies their starting values:
    // codes 0 to 7 become 768 to 2560.
    fast_leak = (f.cpl_fast_leak << 8) + 768;
    slow_leak = (f.cpl_slow_leak << 8) + 768;
  }
  for (int band = begin; band < band_end; ++band) {
    fast_leak = std::max(fast_leak - f.fast_decay, psd[band] - fast_gain);
    slow_leak = std::max(slow_leak - f.slow_decay, psd[band] - f.slow_gain);
    excite[band] = static_cast<int16_t>(std::max(fast_leak, slow_leak));
  }
  for (int band = band_start; band < band_end; ++band) {
    // A band quieter than the knee has its excitation raised by a quarter of the gap: with the
    // knee at 2304 and a density of 1904, by 100.
    const int knee = f.db_per_bit - psd[band];
    if (knee > 0) excite[band] = static_cast<int16_t>(excite[band] + (knee >> 2));
    c->mask[band] = static_cast<int16_t>(
        std::max<int>(kHearingThreshold[band >> f.h.sr_shift][f.h.sr_code], excite[band]));
  }
  // Mode 0 applies the segments kept from an earlier block again; only mode 1 has read new ones.
  if (c->dba_mode == 0 || c->dba_mode == kDbaNew) {
    int band = band_start;
    for (int seg = 0; seg < c->dba_segments; ++seg) {
      // Each offset counts from the end of the previous segment, since the inner loop advances
      // band as well.
      band += c->dba_offset[seg];
      if (band >= kBands || c->dba_length[seg] > kBands - band) return false;
      // Codes 0 to 3 mean -4 to -1 and codes 4 to 7 mean +1 to +4, in steps of 128; no code stands
      // for zero.
      const int delta =
          (c->dba_value[seg] >= 4 ? c->dba_value[seg] - 3 : c->dba_value[seg] - 4) * 128;
      for (int i = 0; i < c->dba_length[seg]; ++i, ++band) {
        c->mask[band] = static_cast<int16_t>(c->mask[band] + delta);
      }
    }
  }

  std::memset(c->bap_count, 0, sizeof c->bap_count);
  // The value Read_Block computes when the coarse and fine offsets are both zero: (0 - 15) * 16 *
  // 4. Every pointer is then 0 and the channel has no mantissa bits.
  if (c->snr == -960) {
    std::memset(c->bap, 0, sizeof c->bap);
    c->bap_count[0] = static_cast<uint16_t>(end - start);
    return true;
  }
  int bin = start;
  int band = kBandOfBin.band[start];
  int stop = 0;
  do {
    // The mask is lowered by the SNR offset and the floor, cut to a multiple of 32, and the floor
    // is added back.
    const int m = (std::max(c->mask[band] - c->snr - f.floor, 0) & 0x1FE0) + f.floor;
    stop = std::min<int>(kBandStart[++band], end);
    for (; bin < stop; ++bin) {
      // Every 32 units of density above the mask move one address up. A difference of 1024 gives
      // address 32, pointer 10 and so 9 mantissa bits.
      const int address = std::clamp((c->psd[bin] - m) >> 5, 0, 63);
      c->bap[bin] = kBap[address];
      c->bap_count[c->bap[bin]] += 1;
    }
  } while (end > stop);
  return true;
}

// Bits of the mantissas of a block: grouped ones (pointers 1, 2 and 4) share
// one code among three, three and two mantissas of the same kind, counted
// through all channels of the block in turn (A/52 7.3).
size_t Mantissa_Bits(const uint32_t count[16]) {
  // The counts must cover the whole block before rounding, because groups continue across
  // channels. An unfinished group still takes a full code: four mantissas of pointer 1 need two
  // codes, 10 bits.
  size_t bits = (count[1] + 2) / 3 * 5 + (count[2] + 2) / 3 * 7 + (count[4] + 1) / 2 * 7;
  bits += count[3] * 3 + count[5] * 4;
  for (int bap = 6; bap < 16; ++bap) bits += count[bap] * static_cast<size_t>(kMantissaBits[bap]);
  return bits;
}

// One audio block (A/52 5.4.3); false where libavcodec stops decoding the
// frame. *mixed tells whether its channels mix long and short transforms.
bool Read_Block(Bits *b, Frame_State *f, int block, bool *mixed) {
  const Header &h = f->h;
  Channel *ch = f->ch;
  *mixed = false;
  if (block == 0) {
    // Nothing has been allocated yet in a new frame, so every slot must go through Allocate.
    for (Channel &c : f->ch) c.dirty = true;
  }
  uint32_t first_switch = 0;
  for (int c = 1; c <= h.full; ++c) {
    const uint32_t blksw = b->Get(1);
    if (c == 1) first_switch = blksw;
    if (blksw != first_switch) *mixed = true;
  }
  b->Skip(static_cast<size_t>(h.full));  // dithflag
  for (int i = 0; i < (h.acmod == 0 ? 2 : 1); ++i) {
    if (b->Get(1) != 0) b->Skip(8);  // dynrng
  }
  if (b->Get(1) != 0) {  // cplstre
    f->coupling = b->Get(1) != 0;
    if (f->coupling) {
      // Coupling needs at least two channels of one programme, which rules out acmod 0 and 1.
      if (h.acmod < 2) return false;
      for (int c = 1; c <= h.full; ++c) ch[c].coupled = b->Get(1) != 0;
      f->phase_flags = h.acmod == 2 && b->Get(1) != 0;
      const int begin = static_cast<int>(b->Get(4));
      // Coupling sub-bands are 12 bins wide from bin 37. A begin code of 2 and an end code of 5
      // give sub-bands 2 to 7, bins 61 to 132. Each structure flag set then joins a sub-band to
      // the one before, leaving fewer bands with coordinates.
      const int end = static_cast<int>(b->Get(4)) + 3;
      if (begin >= end) return false;
      ch[0].start = begin * 12 + 37;
      ch[0].end = end * 12 + 37;
      int bands = end - begin;
      for (int s = 0; s < end - begin - 1; ++s) bands -= static_cast<int>(b->Get(1));
      f->coupling_bands = bands;
    } else {
      for (int c = 1; c <= h.full; ++c) ch[c].coupled = false;
      f->phase_flags = false;
    }
  } else if (block == 0) {
    return false;
  }
  if (f->coupling) {
    bool coordinates = false;
    for (int c = 1; c <= h.full; ++c) {
      if (!ch[c].coupled) continue;
      if (b->Get(1) != 0) {  // cplcoe
        coordinates = true;
        // Two bits for the channel's master coordinate and eight for each coupling band.
        b->Skip(2 + 8 * static_cast<size_t>(f->coupling_bands));
      } else if (block == 0) {
        return false;
      }
    }
    if (h.acmod == 2 && coordinates && f->phase_flags)
      b->Skip(static_cast<size_t>(f->coupling_bands));
  }
  if (h.acmod == 2 && b->Get(1) != 0) {  // rematstr
    int bands = 4;
    // Coupling that starts low leaves fewer rematrixing bands: two when it starts at bin 37, three
    // at 49 or 61, otherwise all four.
    if (f->coupling && ch[0].start <= 61) bands -= 1 + (ch[0].start == 37 ? 1 : 0);
    b->Skip(static_cast<size_t>(bands));
  }
  const int first = f->coupling ? 0 : 1;
  // All strategies come before any bandwidth code or exponent, so they need a loop of their own.
  // The LFE channel's single bit allows only reuse or strategy 1.
  for (int c = first; c <= h.channels; ++c)
    ch[c].strategy = static_cast<int>(b->Get(c == h.lfe ? 1 : 2));
  for (int c = 1; c <= h.full; ++c) {
    ch[c].start = 0;
    if (ch[c].strategy == kReuse) continue;
    if (ch[c].coupled) {
      // A coupled channel carries its own bins only up to where coupling begins, and no bandwidth
      // code is sent for it.
      ch[c].end = ch[0].start;
    } else {
      const int code = static_cast<int>(b->Get(6));
      // Code 60 gives end bin 253, the end of the last band.
      if (code > 60) return false;
      ch[c].end = code * 3 + 73;
    }
    const int group = 3 << (ch[c].strategy - 1);
    // Rounds up to whole groups for the bins after bin 0. With end 76 and 12 bins a group this
    // gives 7, which covers 84 bins and so runs past end.
    ch[c].groups = (ch[c].end + group - 4) / group;
  }
  if (f->coupling && ch[0].strategy != kReuse) {
    // The coupling range is a multiple of 12 bins, so this divides exactly for each strategy.
    ch[0].groups = (ch[0].end - ch[0].start) / (3 << (ch[0].strategy - 1));
  }
  for (int c = first; c <= h.channels; ++c) {
    if (ch[c].strategy == kReuse) continue;
    ch[c].dirty = true;
    if (!Read_Exponents(b, &ch[c], c)) return false;
    if (c != 0 && c != h.lfe) b->Skip(2);  // gainrng
  }
  if (b->Get(1) != 0) {  // baie
    f->slow_decay = kSlowDecay[b->Get(2)] >> h.sr_shift;
    f->fast_decay = kFastDecay[b->Get(2)] >> h.sr_shift;
    f->slow_gain = kSlowGain[b->Get(2)];
    f->db_per_bit = kDbPerBit[b->Get(2)];
    f->floor = kFloor[b->Get(3)];
    // These parameters are shared, so a change affects the allocation of every slot in use.
    for (int c = first; c <= h.channels; ++c) ch[c].dirty = true;
  } else if (block == 0) {
    return false;
  }
  if (b->Get(1) != 0) {  // snroffste
    const int coarse = (static_cast<int>(b->Get(6)) - 15) << 4;
    for (int c = first; c <= h.channels; ++c) {
      // Coarse code 20 and fine code 3 give ((20 - 15) * 16 + 3) * 4 = 332.
      const int snr = (coarse + static_cast<int>(b->Get(4))) << 2;
      const int fast_gain = kFastGain[b->Get(3)];
      if (snr != ch[c].snr || fast_gain != ch[c].fast_gain) ch[c].dirty = true;
      ch[c].snr = snr;
      ch[c].fast_gain = fast_gain;
    }
  } else if (block == 0) {
    return false;
  }
  if (f->coupling) {
    if (b->Get(1) != 0) {  // cplleake
      const int fast_leak = static_cast<int>(b->Get(3));
      const int slow_leak = static_cast<int>(b->Get(3));
      if (fast_leak != f->cpl_fast_leak || slow_leak != f->cpl_slow_leak) ch[0].dirty = true;
      f->cpl_fast_leak = fast_leak;
      f->cpl_slow_leak = slow_leak;
    } else if (block == 0) {
      return false;
    }
  }
  if (b->Get(1) != 0) {  // deltbaie
    for (int c = first; c <= h.full; ++c) {
      ch[c].dba_mode = static_cast<int>(b->Get(2));
      if (ch[c].dba_mode == kDbaReserved) return false;
      ch[c].dirty = true;
    }
    // The stream gives the modes of all channels before the first segment, hence a second loop.
    // The LFE channel has no delta and keeps the mode kDbaNone.
    for (int c = first; c <= h.full; ++c) {
      if (ch[c].dba_mode != kDbaNew) continue;
      ch[c].dba_segments = static_cast<int>(b->Get(3)) + 1;
      for (int s = 0; s < ch[c].dba_segments; ++s) {
        ch[c].dba_offset[s] = static_cast<uint8_t>(b->Get(5));
        ch[c].dba_length[s] = static_cast<uint8_t>(b->Get(4));
        ch[c].dba_value[s] = static_cast<uint8_t>(b->Get(3));
      }
    }
  } else if (block == 0) {
    for (int c = 0; c <= h.channels; ++c) ch[c].dba_mode = kDbaNone;
  }
  for (int c = first; c <= h.channels; ++c) {
    // Channels left out here still count below, with the histogram of their last allocation.
    if (!ch[c].dirty) continue;
    if (!Allocate(*f, &ch[c], c == h.lfe)) return false;
    ch[c].dirty = false;
  }
  if (b->Get(1) != 0) b->Skip(8 * static_cast<size_t>(b->Get(9)));  // skipl
  // The mantissas of the channels, the coupling channel's after the first
  // coupled channel's.
  uint32_t count[16] = {};
  bool coupling_read = false;
  auto add = [&count](const Channel &c) {
    for (int bap = 0; bap < 16; ++bap) count[bap] += c.bap_count[bap];
  };
  for (int c = 1; c <= h.channels; ++c) {
    add(ch[c]);
    // The coupling channel's mantissas are sent once however many channels share them. Their place
    // in the order does not matter for the total.
    if (ch[c].coupled && !coupling_read) {
      add(ch[0]);
      coupling_read = true;
    }
  }
  // This brings the reader to the next block; a wrong count here would misread everything after
  // it.
  b->Skip(Mantissa_Bits(count));
  return true;
}

}  // namespace

// False covers both a frame without a mix and one that cannot be parsed or has fewer than two full
// channels. Reading stops at the first mixed block.
bool AC3_Mixed_Transforms(const uint8_t *p, size_t size) {
  Bits b{p, size};
  Frame_State f;
  if (!Read_Header(&b, &f.h) || f.h.full < 2) return false;
  if (f.h.lfe > 0) {
    // The LFE channel's range is fixed and Read_Block never sets it: one absolute exponent and two
    // groups of three make 7 bins.
    f.ch[f.h.lfe].end = 7;
    f.ch[f.h.lfe].groups = 2;
  }
  for (int block = 0; block < 6; ++block) {
    bool mixed = false;
    // Differing flags count only if the rest of their block parses too.
    if (!Read_Block(&b, &f, block, &mixed)) return false;
    if (mixed) return true;
  }
  return false;
}

// Changes the frame in place, by at most one bit, and returns false with the buffer untouched when
// the header is refused or there are fewer than two full channels.
bool AC3_Mix_First_Block(uint8_t *p, size_t size) {
  Bits b{p, size};
  Header h;
  if (!Read_Header(&b, &h) || h.full < 2) return false;
  // The flags of the first two channels: the first made the opposite of the
  // second.
  const size_t first = b.pos;
  // A block opens with one transform flag per full channel, so the second channel's flag is the
  // very next bit, possibly in the next byte.
  const size_t second = first + 1;
  const bool second_set = (p[second >> 3] & (0x80u >> (second & 7))) != 0;
  const auto bit = static_cast<uint8_t>(0x80u >> (first & 7));
  if (second_set) {
    p[first >> 3] = static_cast<uint8_t>(p[first >> 3] & ~bit);
  } else {
    p[first >> 3] = static_cast<uint8_t>(p[first >> 3] | bit);
  }
  return true;
}

}  // namespace qorvatek
