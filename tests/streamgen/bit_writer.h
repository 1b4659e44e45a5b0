// Most-significant-bit-first writer of bit fields into a byte vector.
#ifndef TARVOK_STREAMGEN_BIT_WRITER_H
#define TARVOK_STREAMGEN_BIT_WRITER_H

#include <cstdint>
#include <string_view>

#include "streamgen.h"

namespace streamgen {

class Bit_Writer {
 public:
  // Appends the low 'count' bits of 'value' (count 0..32).
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Put_Bit((value >> i) & 1);
  }
  // Appends a code written as a string of '0' and '1'.
  void Put_Code(std::string_view code) {
    for (char c : code) Put_Bit(c == '1' ? 1 : 0);
  }
  // Pads with zero bits up to the next byte boundary.
  void Align() {
    while (bits_ != 0) Put_Bit(0);
  }
  // Aligns, then writes 00 00 01 'code'.
  void Start_Code(uint8_t code) {
    Align();
    Put(0x000001, 24);
    Put(code, 8);
  }
  const Bytes &bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  void Put_Bit(uint32_t bit) {
    if (bits_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << (7 - bits_)));
    bits_ = (bits_ + 1) & 7;
  }
  Bytes bytes_;
  int bits_ = 0;
};

}  // namespace streamgen

#endif
