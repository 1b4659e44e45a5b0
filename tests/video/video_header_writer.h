// Writers of MPEG video header strings for the header parser tests: each
// returns the bytes of one start code and its fields.
#ifndef TARVOK_TESTS_VIDEO_HEADER_WRITER_H
#define TARVOK_TESTS_VIDEO_HEADER_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace video_header_writer {

using Bytes = std::vector<uint8_t>;

// Zig-zag scan of ISO/IEC 13818-2 Figure 7-2 (scan[0]): scan index -> raster.
inline constexpr int kScan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Stored in raster order, so it can be passed as a matrix as it stands; Matrix does the
// reordering. The source lines do not match the rows of eight.
inline constexpr int kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Packs fields most significant bit first, with no padding between them. The calls return the
// writer itself, so a header reads as one chain of fields in stream order.
class Bit_Writer {
 public:
  // Writes the low `bits` bits of value and drops higher ones silently; bits must not exceed 32,
  // the width of the shifted type. On an empty writer Put(5, 3) leaves the byte 0xA0 and used_ at
  // 3.
  Bit_Writer &Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
    return *this;
  }
  Bit_Writer &Start_Code(uint32_t code) {
    // Byte-aligns the code: the unused bits of the last byte stay zero and the next Put opens a
    // new byte.
    used_ = 0;
    return Put(code, 32);
  }
  // A raster-order matrix, written in scan order.
  Bit_Writer &Matrix(const int *raster) {
    for (int i = 0; i < 64; i++) Put(static_cast<uint32_t>(raster[kScan[i]]), 8);
    return *this;
  }
  Bytes Take() {
    // Without this reset, a Put after Take could call back() on the emptied vector.
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  // Bits filled in the last byte, 0 to 7; 0 means the next bit needs a new byte.
  int used_ = 0;
};

struct Sequence {
  uint32_t width = 352, height = 288, aspect = 2, rate_code = 3, bit_rate = 0x3FFFF, vbv = 112;
  uint32_t constrained = 0;
  // Null writes a 0 load flag and no matrix. A non-null pointer must reach 64 raster-order values.
  const int *intra = nullptr;
  const int *non_intra = nullptr;
};

inline Bytes Sequence_Header(const Sequence &s) {
  Bit_Writer w;
  w.Start_Code(0x1B3).Put(s.width, 12).Put(s.height, 12).Put(s.aspect, 4).Put(s.rate_code, 4);
  w.Put(s.bit_rate, 18).Put(1, 1).Put(s.vbv, 10).Put(s.constrained, 1);
  // 62 bits precede this flag, so an intra matrix starts one bit short of a byte boundary. The
  // second flag restores alignment: 12 bytes in all without matrices, 76 with one.
  w.Put(s.intra != nullptr, 1);
  if (s.intra != nullptr) w.Matrix(s.intra);
  w.Put(s.non_intra != nullptr, 1);
  if (s.non_intra != nullptr) w.Matrix(s.non_intra);
  return w.Take();
}

struct Seq_Ext {
  uint32_t indication = 0x48, progressive = 1, chroma = 1, h_ext = 0, v_ext = 0, rate_ext = 0;
  uint32_t vbv_ext = 0, low_delay = 0, n = 0, d = 0;
};

inline Bytes Sequence_Extension(const Seq_Ext &e) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(1, 4).Put(e.indication, 8).Put(e.progressive, 1).Put(e.chroma, 2);
  w.Put(e.h_ext, 2).Put(e.v_ext, 2).Put(e.rate_ext, 12).Put(1, 1).Put(e.vbv_ext, 8);
  w.Put(e.low_delay, 1).Put(e.n, 2).Put(e.d, 5);
  return w.Take();
}

inline Bytes Gop(uint32_t drop, uint32_t h, uint32_t m, uint32_t s, uint32_t p, uint32_t closed,
                 uint32_t broken) {
  Bit_Writer w;
  // The single 1 between minutes and seconds is the marker bit. The fields take 27 bits, so five
  // zero bits pad the last byte.
  w.Start_Code(0x1B8).Put(drop, 1).Put(h, 5).Put(m, 6).Put(1, 1).Put(s, 6).Put(p, 6);
  w.Put(closed, 1).Put(broken, 1);
  return w.Take();
}

// A picture header; `extra` bytes go into extra_information_picture.
inline Bytes Picture(uint32_t tr, uint32_t type, uint32_t vbv_delay = 0xFFFF,
                     const Bytes &extra = {}) {
  Bit_Writer w;
  w.Start_Code(0x100).Put(tr, 10).Put(type, 3).Put(vbv_delay, 16);
  // Types 2 and 3 carry the forward vector fields and type 3 also the backward ones; type 1 has
  // neither.
  if (type == 2 || type == 3) w.Put(1, 1).Put(5, 3);
  if (type == 3) w.Put(0, 1).Put(6, 3);
  // A 1 bit announces each extra byte and the 0 bit after the loop ends the list, even when it is
  // empty.
  for (uint8_t byte : extra) w.Put(1, 1).Put(byte, 8);
  w.Put(0, 1);
  return w.Take();
}

struct Coding_Ext {
  uint32_t f[4] = {1, 2, 3, 4};
  uint32_t dc = 2, structure = 3, tff = 1, fpfd = 0, cmv = 1, qst = 0, ivf = 1, alt = 0;
  uint32_t rff = 0, c420 = 1, progressive = 0, composite = 0;
};

inline Bytes Picture_Coding_Extension(const Coding_Ext &c) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(8, 4);
  for (uint32_t f : c.f) w.Put(f, 4);
  w.Put(c.dc, 2).Put(c.structure, 2).Put(c.tff, 1).Put(c.fpfd, 1).Put(c.cmv, 1).Put(c.qst, 1);
  w.Put(c.ivf, 1).Put(c.alt, 1).Put(c.rff, 1).Put(c.c420, 1).Put(c.progressive, 1);
  w.Put(c.composite, 1);
  // Adds 20 bits after the flag, taking the result from 9 bytes to 11.
  if (c.composite) w.Put(1, 1).Put(5, 3).Put(0, 1).Put(0x55, 7).Put(0xA7, 8);
  return w.Take();
}

inline Bytes Extension_Id(uint32_t id, int payload_bytes = 2) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(id, 4);
  // The four-bit id shifts the payload off byte boundaries: id 2 with two bytes gives 25 A5 A0.
  for (int i = 0; i < payload_bytes; i++) w.Put(0x5A, 8);
  return w.Take();
}

inline Bytes User_Data(const Bytes &payload) {
  Bit_Writer w;
  w.Start_Code(0x1B2);
  for (uint8_t byte : payload) w.Put(byte, 8);
  return w.Take();
}

// A slice with a few bytes, as picture data between headers.
inline Bytes Slice() { return {0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A}; }
inline Bytes Sequence_End() { return {0x00, 0x00, 0x01, 0xB7, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Joins the parts in order; each holds whole bytes, so start codes stay aligned.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace video_header_writer

#endif
