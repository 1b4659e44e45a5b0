// Skips of more bits than the window holds: a whole 32-bit word from every
// fill the reader can be in (after reads of 0 to 31 bits, after a start-code
// search that dropped the partial byte, after a failed positioning that left
// the window empty). The bits read next are the ones further on, or, once the
// reader has failed, the failure stays reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bit_reader_helpers.h"

namespace {

std::vector<uint8_t> Stream_With_Start_Code(size_t at) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x40 + (i * 37) % 0xB0);
  bytes[at] = 0;
  bytes[at + 1] = 0;
  bytes[at + 2] = 1;
  bytes[at + 3] = 0xB3;
  return bytes;
}

uint32_t Word_At(const std::vector<uint8_t> &bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Bits of the stream from bit position `bit`, 32 of them.
uint32_t Bits_At(const std::vector<uint8_t> &bytes, size_t bit) {
  uint64_t wide = 0;
  for (size_t i = 0; i < 5; ++i) wide = wide << 8 | bytes[bit / 8 + i];
  return static_cast<uint32_t>(wide >> (8 - bit % 8));
}

TEST(BitReaderLongSkip, WordSkipAfterEveryPartialRead) {
  const std::vector<uint8_t> bytes = Stream_With_Start_Code(100);
  for (int lead = 0; lead < 32; ++lead) {
    SCOPED_TRACE("lead bits " + std::to_string(lead));
    Mem_Reader r(bytes);
    Seek_Reader(r.get(), 0, 0);
    if (lead > 0) Read_Bits(r.get(), lead);
    Skip_Bits(r.get(), 32);
    // The window holds 25 bits or more at any bit position.
    EXPECT_EQ(Bits_At(bytes, static_cast<size_t>(lead) + 32) >> 8, Read_Bits(r.get(), 24));
    EXPECT_EQ(0, r->error);
  }
}

TEST(BitReaderLongSkip, WordSkipAfterStartCodeSearch) {
  const size_t at = 100;
  const std::vector<uint8_t> bytes = Stream_With_Start_Code(at);
  for (int lead = 0; lead < 32; ++lead) {
    SCOPED_TRACE("lead bits " + std::to_string(lead));
    Mem_Reader r(bytes);
    Seek_Reader(r.get(), 0, 0);
    if (lead > 0) Read_Bits(r.get(), lead);
    ASSERT_EQ(0x000001B3u, Find_Pattern(r.get(), 0xFFFFFFFF, 0x000001B3));
    Skip_Bits(r.get(), 32);
    EXPECT_EQ(Word_At(bytes, at + 4), Read_Bits(r.get(), 32));
    Skip_Bits(r.get(), 32);
    EXPECT_EQ(Word_At(bytes, at + 12), Read_Bits(r.get(), 32));
  }
}

// A positioning that fails leaves an empty window; the parsers may still
// read and skip through it before they look at the error flag.
TEST(BitReaderLongSkip, ReadsAfterAFailedPositioning) {
  for (const int n : {1, 8, 16, 24, 32}) {
    SCOPED_TRACE("bits " + std::to_string(n));
    Mem_Reader r(Stream_With_Start_Code(100));
    r.source.fail_seeks = true;
    Seek_Reader(r.get(), 40, 0);
    ASSERT_NE(0, r->error);
    for (int i = 0; i < 4; ++i) {
      Read_Bits(r.get(), n);
      Skip_Bits(r.get(), 32);
    }
    EXPECT_NE(0, r->error);
  }
}

}  // namespace
