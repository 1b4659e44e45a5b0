// Bit reader: positioning and its I/O, the window records across packet and
// block boundaries, the demultiplexer's header cases, byte skipping, failing
// sources and a buffer shared by two readers.
#include <gtest/gtest.h>

#include "bit_reader_helpers.h"
#include "streamgen.h"

namespace {

using streamgen::Bytes;

// A stream built unit by unit, remembering where each payload starts.
struct Builder {
  Bytes bytes;
  size_t Add(const Bytes &unit, size_t payload_size = 0) {
    streamgen::Append(bytes, unit);
    return bytes.size() - payload_size;  // offset of the payload's first byte
  }
};

Bytes Filled(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(0x20 + (i * 7 + seed) % 0x50);
  return out;
}

streamgen::Pes_Options Mpeg2(int64_t pts = -1) {
  streamgen::Pes_Options options;
  options.pts = pts;
  return options;
}

streamgen::Pes_Options Mpeg1(int64_t pts = -1, int stuffing = 0) {
  streamgen::Pes_Options options;
  options.mpeg2 = false;
  options.pts = pts;
  options.stuffing = stuffing;
  return options;
}

TEST(BitReaderSeek, BufferedPositionsCostNoIo) {
  Mem_Reader r(Filled(3 << 20, 1));
  Seek_Reader(r.get(), 0, 0);
  EXPECT_EQ(1, r.source.seeks);
  EXPECT_EQ(1, r.source.reads);
  EXPECT_EQ(Filled(3 << 20, 1)[0], r->window >> 24);
  // The first fill after a jump is the short one.
  const uint64_t held = r->data_end - r.buffer.base;
  ASSERT_EQ(kFirstFill, held);

  struct probe {
    uint64_t position;
    bool io;
  };
  const probe probes[] = {
      {0, false},        {5000, false},      {held - 4, false},
      {held - 3, true},  {held + 10, false},  // inside the block that the previous probe read
      {10, true},                             // before start_pos
      {held + 20, true},
  };
  for (const probe &p : probes) {
    const int seeks = r.source.seeks;
    const int reads = r.source.reads;
    Seek_Reader(r.get(), p.position, 0);
    EXPECT_EQ(p.io, r.source.seeks != seeks) << p.position;
    EXPECT_EQ(p.io, r.source.reads != reads) << p.position;
    EXPECT_EQ(Filled(3 << 20, 1)[p.position], r->window >> 24) << p.position;
    EXPECT_EQ(p.position, r->pos_hist[0]);
    EXPECT_EQ(p.position + 4, r->file_pos);
    EXPECT_EQ(32, r->bits_valid);
    EXPECT_EQ(-1, r->cur_time);
    EXPECT_EQ(-1, r->sync_pos);
  }
}

TEST(BitReaderSeek, ElementaryRecordsAcrossBlocks) {
  Bytes es = Filled((2 << 20) + 100, 3);
  const size_t at = kFirstFill - 2;  // start code split by the end of the first block
  es[at] = 0;
  es[at + 1] = 0;
  es[at + 2] = 1;
  es[at + 3] = 0xB3;
  Mem_Reader r(es);
  Seek_Reader(r.get(), 0, 0);
  ASSERT_EQ(0x000001B3u, Find_Pattern(r.get(), 0xFFFFFFFF, 0x000001B3));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at + i, r->pos_hist[i]);
  EXPECT_EQ(2u, r->remain_hist[0]);  // bytes left in the first block
  EXPECT_EQ(at + 4, r->file_pos);
  EXPECT_EQ(0, r->at_end);
}

// After a jump the fills grow from the short first one to the full block;
// the first ones go on in the same block until it is full, so that a seek
// back into the stretch read since the jump reads nothing again.
TEST(BitReaderSeek, FillsGrowAfterAJump) {
  Mem_Reader r(Filled(10 << 20, 5));
  Seek_Reader(r.get(), 1000, 0);
  // (start of the block, bytes it holds) after each fill
  std::vector<std::pair<int64_t, int64_t>> fills;
  fills.emplace_back(r.buffer.start_pos, r->data_end - r.buffer.base);
  while (fills.size() < 7) {
    Skip_Bytes(r.get(), static_cast<int32_t>(r->data_end - r->read_ptr));
    Skip_Bits(r.get(), 0);
    fills.emplace_back(r.buffer.start_pos, r->data_end - r.buffer.base);
  }
  const int64_t block = kReadBufferSize;
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {1000, kFirstFill},    {1000, kFirstFill * 5},    {1000, kFirstFill * 21},  {1000, block},
      {1000 + block, block}, {1000 + 2 * block, block}, {1000 + 3 * block, block}};
  EXPECT_EQ(expected, fills);

  // Three fills after a jump, then back to just after the jump: no read.
  Seek_Reader(r.get(), 100000, 0);
  for (int i = 0; i < 3; ++i) {
    Skip_Bytes(r.get(), static_cast<int32_t>(r->data_end - r->read_ptr));
    Skip_Bits(r.get(), 0);
  }
  const int reads = r.source.reads;
  Seek_Reader(r.get(), 100010, 0);
  const Bytes &data = r.source.data;
  const uint32_t expected_word = static_cast<uint32_t>(data[100010]) << 24 |
                                 static_cast<uint32_t>(data[100011]) << 16 |
                                 static_cast<uint32_t>(data[100012]) << 8 | data[100013];
  EXPECT_EQ(expected_word, Read_Bits(r.get(), 32));
  EXPECT_EQ(reads, r.source.reads);
}

// With a cap (a fast open's windows) a refill reads at most the cap, and the
// refills still add up to one block from the jump. Read to the end of the
// data, the last block stays: going back into it reads nothing, the block
// full or not, with or without the cap.
TEST(BitReaderSeek, CappedFillsAndTheLastBlock) {
  constexpr uint64_t kSize = 10 << 20;
  const Bytes data = Filled(kSize, 7);
  struct row {
    uint32_t cap;
    uint64_t jump;  // bytes before the end where the reading starts
    uint64_t back;  // bytes before the end where it goes back to
    bool io;        // whether going back reads
  };
  const uint64_t block = kReadBufferSize;
  const row rows[] = {
      {0, block, block - 10, false},
      {0, block, 100, false},
      {0, block - 5000, block - 5010, false},
      {kWindowFill, block, block - 10, false},
      {kWindowFill, block - 5000, 700, false},
      {kWindowFill, block + 12345, 12000, false},         // in the second block
      {kWindowFill, block + 12345, block + 12000, true},  // in the first one: gone
      {kWindowFill, 3 * block + 7, 6, false},             // a last block of 7 bytes
  };
  for (const row &c : rows) {
    Mem_Reader r(data);
    r.buffer.fill_cap = c.cap;
    const uint64_t jump = kSize - c.jump;
    Seek_Reader(r.get(), jump, 0);
    const uint64_t first = c.cap != 0 ? c.cap : kFirstFill;
    EXPECT_EQ(first, r.source.bytes_read) << c.cap << " " << c.jump;
    Skip_Bytes(r.get(), static_cast<int32_t>(kSize - r->file_pos));
    EXPECT_EQ(1, r->at_end);
    EXPECT_EQ(c.jump, r.source.bytes_read) << c.cap << " " << c.jump;
    if (c.cap != 0) {
      EXPECT_GE(static_cast<uint64_t>(r.source.reads) * c.cap, c.jump);
    }
    const int reads = r.source.reads;
    const uint64_t back = kSize - c.back;
    Seek_Reader(r.get(), back, 0);
    EXPECT_EQ(c.io, r.source.reads != reads) << c.cap << " " << c.jump << " " << c.back;
    const uint32_t word = static_cast<uint32_t>(data[back]) << 24 |
                          static_cast<uint32_t>(data[back + 1]) << 16 |
                          static_cast<uint32_t>(data[back + 2]) << 8 | data[back + 3];
    EXPECT_EQ(word, Read_Bits(r.get(), 32)) << c.cap << " " << c.jump << " " << c.back;
    EXPECT_EQ(0, r->at_end);
  }
}

TEST(BitReaderDemux, StartCodeSplitAcrossPackets) {
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(1000, 5000));
  Bytes first = Filled(50, 2);
  first.push_back(0);
  first.push_back(0);
  const size_t p1 = b.Add(streamgen::Pes_Packet(0xE0, first, Mpeg2(9000)), first.size());
  b.Add(streamgen::Pack_Header_Mpeg2(2000, 5000));
  b.Add(streamgen::Pes_Packet(0xC0, Filled(30, 4), Mpeg2(7000)));
  Bytes second = {0x01, 0xB3};
  streamgen::Append(second, Filled(40, 5));
  const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, second, Mpeg2()), second.size());
  Mem_Reader r(b.bytes, 2, 0x000001E0);
  Seek_Reader(r.get(), 0, 0);
  ASSERT_EQ(0x000001B3u, Find_Pattern(r.get(), 0xFFFFFFFF, 0x000001B3));
  EXPECT_EQ(p1 + 50, r->pos_hist[0]);
  EXPECT_EQ(p1 + 51, r->pos_hist[1]);
  EXPECT_EQ(p2, r->pos_hist[2]);
  EXPECT_EQ(p2 + 1, r->pos_hist[3]);
  EXPECT_EQ(2u, r->remain_hist[0]);
  EXPECT_EQ(1u, r->remain_hist[1]);
  EXPECT_EQ(second.size(), r->remain_hist[2]);
  EXPECT_EQ(9000 * 300, r->time_hist[0]);
  EXPECT_EQ(9000 * 300, r->time_hist[3]);  // the second packet has no PTS
}

TEST(BitReaderDemux, ResumePayload) {
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(1000, 5000));
  const Bytes one = Filled(100, 6);
  const size_t p1 = b.Add(streamgen::Pes_Packet(0xE0, one, Mpeg2(1000)), one.size());
  b.Add(streamgen::Pes_Packet(0xC0, Filled(70, 7), Mpeg2(1000)));
  const Bytes two = Filled(80, 9);
  const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, two, Mpeg2(2000)), two.size());

  Mem_Reader r(b.bytes, 2, 0x000001E0);
  r->resume_payload = 1;
  Seek_Reader(r.get(), p1 + 20, 10);
  r->resume_payload = 0;
  Bytes got;
  for (int i = 0; i < 12; ++i) got.push_back(static_cast<uint8_t>(Read_Bits(r.get(), 8)));
  Bytes want(one.begin() + 20, one.begin() + 30);
  want.push_back(two[0]);
  want.push_back(two[1]);
  EXPECT_EQ(want, got);
  EXPECT_EQ(2000 * 300, r->cur_time);

  // Without resume_payload the reader first looks for a header of its stream.
  Seek_Reader(r.get(), p1 + 20, 10);
  EXPECT_EQ(static_cast<uint32_t>(two[0]), r->window >> 24);
  EXPECT_EQ(p2, r->pos_hist[0]);
}

// Returns the first payload byte delivered from the start of the stream, and
// its position.
std::pair<uint32_t, uint64_t> First_Payload(const Bytes &stream, int32_t mode, uint32_t code,
                                            int64_t *time = nullptr) {
  Mem_Reader r(stream, mode, code);
  Seek_Reader(r.get(), 0, 0);
  if (time != nullptr) *time = r->cur_time;
  return {r->window >> 24, r->pos_hist[0]};
}

TEST(BitReaderDemux, Mpeg1Stuffing) {
  for (int stuffing : {0, 1, 15, 16, 17}) {
    Builder b;
    b.Add(streamgen::Pack_Header_Mpeg1(0, 5000));
    const Bytes one = Filled(60, 1);
    const size_t p1 = b.Add(streamgen::Pes_Packet(0xE0, one, Mpeg1(4500, stuffing)), one.size());
    const Bytes two = Filled(60, 2);
    const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, two, Mpeg1(9000)), two.size());
    int64_t time = 0;
    const auto [byte, position] = First_Payload(b.bytes, 1, 0x000001E0, &time);
    if (stuffing <= 16) {
      EXPECT_EQ(p1, position) << stuffing;
      EXPECT_EQ(one[0], byte) << stuffing;
      EXPECT_EQ(4500 * 300, time) << stuffing;
    } else {
      EXPECT_EQ(p2, position) << stuffing;
      EXPECT_EQ(two[0], byte) << stuffing;
      EXPECT_EQ(9000 * 300, time) << stuffing;
    }
  }
}

TEST(BitReaderDemux, TimeStampCases) {
  struct time_case {
    const char *name;
    int32_t mode;
    Bytes header;  // after the length field
    int64_t time;
  };
  const uint64_t big = (1ull << 32) + 12345;  // bit 32 set
  Bytes pts_big = streamgen::Pts_Bytes(big, 2);
  Bytes mpeg2_short = {0x80, 0x80, 0x03};  // PTS flag, header length 3
  streamgen::Append(mpeg2_short, streamgen::Pts_Bytes(90000, 2));
  Bytes mpeg2_big = {0x80, 0x80, 0x05};
  streamgen::Append(mpeg2_big, pts_big);
  Bytes mpeg1_big = pts_big;
  Bytes mpeg1_std_dts = {0x40, 0x20};
  streamgen::Append(mpeg1_std_dts, streamgen::Pts_Bytes(777, 3));
  streamgen::Append(mpeg1_std_dts, streamgen::Pts_Bytes(700, 1));
  const time_case cases[] = {
      {"mpeg2 header length 3", 2, mpeg2_short, 90000 * 300},
      {"mpeg2 bit 32", 2, mpeg2_big, static_cast<int64_t>(big * 300)},
      {"mpeg1 bit 32", 1, mpeg1_big, static_cast<int64_t>(big * 300)},
      {"mpeg1 std and dts", 1, mpeg1_std_dts, 777 * 300},
      {"mpeg1 none", 1, {0x0F}, -1},
      {"mpeg2 none", 2, {0x80, 0x00, 0x00}, -1},
  };
  for (const time_case &c : cases) {
    const Bytes payload = Filled(40, 3);
    Bytes stream =
        c.mode == 2 ? streamgen::Pack_Header_Mpeg2(0, 5000) : streamgen::Pack_Header_Mpeg1(0, 5000);
    const size_t length = c.header.size() + payload.size();
    streamgen::Append(
        stream, {0, 0, 1, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    streamgen::Append(stream, c.header);
    const size_t p = stream.size();
    streamgen::Append(stream, payload);
    streamgen::Append(stream, streamgen::End_Code());
    int64_t time = 0;
    const auto [byte, position] = First_Payload(stream, c.mode, 0x000001E0, &time);
    EXPECT_EQ(p, position) << c.name;
    EXPECT_EQ(payload[0], byte) << c.name;
    EXPECT_EQ(c.time, time) << c.name;
  }
}

TEST(BitReaderDemux, PacketWithoutPtsKeepsTime) {
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(0, 5000));
  b.Add(streamgen::Pes_Packet(0xE0, Filled(8, 1), Mpeg2(3000)));
  const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, Filled(8, 2), Mpeg2()), 8);
  Mem_Reader r(b.bytes, 2, 0x000001E0);
  Seek_Reader(r.get(), 0, 0);
  for (int i = 0; i < 8; ++i) Skip_Bits(r.get(), 8);
  EXPECT_EQ(p2, r->pos_hist[0]);
  EXPECT_EQ(3000 * 300, r->time_hist[0]);
  EXPECT_EQ(3000 * 300, r->cur_time);
}

TEST(BitReaderDemux, ForeignPacketLongerThanBufferedData) {
  // The audio packet runs past the buffered data; in its tail lies a pattern
  // of a valid video PES header, which the reader then takes as a packet.
  Bytes tail = Filled(600, 5);
  const Bytes fake = streamgen::Pes_Packet(0xE0, Filled(20, 8), Mpeg2(5555));
  std::copy(fake.begin(), fake.end(), tail.begin() + 300);
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(0, 5000));
  const size_t audio_payload = b.Add(streamgen::Pes_Packet(0xC0, tail, Mpeg2(1)), tail.size());
  b.Add(streamgen::Pes_Packet(0xE0, Filled(20, 9), Mpeg2(7777)));
  const size_t fake_payload = audio_payload + 300 + fake.size() - 20;
  for (uint32_t cap : {0u, 100u}) {
    Mem_Reader r(b.bytes, 2, 0x000001E0);
    r.source.read_cap = cap;
    Seek_Reader(r.get(), 0, 0);
    EXPECT_EQ(cap == 0 ? b.bytes.size() - 20 : fake_payload, r->pos_hist[0]) << cap;
    EXPECT_EQ(cap == 0 ? 7777 * 300 : 5555 * 300, r->cur_time) << cap;
  }
}

TEST(BitReaderDemux, OtherSubstreamPacketsAreSkipped) {
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(0, 5000));
  b.Add(streamgen::Private1_Packet(0x81, streamgen::Ac3_Substream_Header(1, 1), Filled(50, 1),
                                   Mpeg2(100)));
  const Bytes lpcm = streamgen::Lpcm_Substream_Header(3, 0x0104, 0x01, 0x21);
  const Bytes mine = Filled(30, 2);
  const size_t p = b.Add(streamgen::Private1_Packet(0xA0, lpcm, mine, Mpeg2(200)), mine.size());
  Mem_Reader r(b.bytes, 2, 0x000001BD, 0xA0);
  Seek_Reader(r.get(), 0, 0);
  EXPECT_EQ(p, r->pos_hist[0]);
  EXPECT_EQ(200 * 300, r->cur_time);
  EXPECT_EQ(1, r->lpcm_seen);
  EXPECT_EQ(0xA0, r->substream_hdr[0]);
  EXPECT_EQ(2, r->lpcm_frames);
  EXPECT_EQ(0x0104u, r->lpcm_first_unit);
}

TEST(BitReaderSearch, SearchLimitStopsTheSearch) {
  Bytes es = Filled(20000, 1);
  es[5000] = 0, es[5001] = 0, es[5002] = 1, es[5003] = 0xB3;
  for (uint64_t limit : {1000ull, 5002ull, 5003ull}) {
    Mem_Reader r(es);
    Seek_Reader(r.get(), 0, 0);
    r->search_limit = limit;
    const uint32_t got = Find_Pattern(r.get(), 0xFFFFFFFF, 0x000001B3);
    if (limit < 5003) {
      EXPECT_EQ(0u, got) << limit;
      EXPECT_EQ(1, r->at_end) << limit;
      EXPECT_EQ(limit + 1, r->file_pos) << limit;
    } else {
      EXPECT_EQ(0x000001B3u, got) << limit;  // its last byte entered at file_pos 5003
    }
  }
}

TEST(BitReaderSkip, ExactlyToPayloadEndAndAcrossRefills) {
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(0, 5000));
  const Bytes one = Filled(5000, 1);
  const size_t p1 = b.Add(streamgen::Pes_Packet(0xE0, one, Mpeg2(10)), one.size());
  b.Add(streamgen::Pes_Packet(0xC0, Filled(90, 2), Mpeg2(10)));
  b.Add(streamgen::Pack_Header_Mpeg2(10, 5000));
  const Bytes two = Filled(300, 3);
  const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, two, Mpeg2(20)), two.size());
  for (uint32_t cap : {0u, 700u, 1u}) {
    Mem_Reader r(b.bytes, 2, 0x000001E0);
    r.source.read_cap = cap;
    Seek_Reader(r.get(), 0, 0);  // the window holds payload bytes 0..3
    ASSERT_EQ(p1 + 4, r->file_pos);
    // Across buffer refills, within the same packet.
    EXPECT_EQ(0, Skip_Bytes(r.get(), 3000));
    EXPECT_EQ(p1 + 3004, r->file_pos) << cap;
    EXPECT_EQ(one[3004], Read_Byte(r.get())) << cap;
    // Exactly to the payload end: read_ptr then stands at the next payload.
    EXPECT_EQ(0, Skip_Bytes(r.get(), static_cast<int32_t>(one.size() - 3005)));
    EXPECT_EQ(p2, r->file_pos) << cap;
    // With one-byte reads the header may end exactly at the end of the data.
    EXPECT_EQ(cap == 1 ? 1 : two.size(), Ready_Payload(r.get())) << cap;
    EXPECT_EQ(p2, r->file_pos) << cap;
    EXPECT_EQ(two[0], *r->read_ptr) << cap;
    EXPECT_EQ(20 * 300, r->cur_time);
    // Past the last payload: the end.
    EXPECT_EQ(1, Skip_Bytes(r.get(), 1000));
    EXPECT_EQ(1, r->at_end);
    EXPECT_EQ(0, r->error);
  }
}

TEST(BitReaderSkip, SkipOverPayloadAndBlockEndTogether) {
  // The payload ends a few bytes before the buffered data; a skip past both
  // must continue in the next payload, not count the bytes in between.
  Builder b;
  b.Add(streamgen::Pack_Header_Mpeg2(0, 5000));
  const Bytes one = Filled(100, 1);
  const size_t p1 = b.Add(streamgen::Pes_Packet(0xE0, one, Mpeg2(10)), one.size());
  const Bytes two = Filled(100, 2);
  const size_t p2 = b.Add(streamgen::Pes_Packet(0xE0, two, Mpeg2(20)), two.size());
  Mem_Reader r(b.bytes, 2, 0x000001E0);
  r.source.read_cap = static_cast<uint32_t>(p1 + 110);
  Seek_Reader(r.get(), 0, 0);
  ASSERT_EQ(p1 + 110, static_cast<uint64_t>(r->data_end - r.buffer.base));
  EXPECT_EQ(0, Skip_Bytes(r.get(), 96 + 20));
  EXPECT_EQ(p2 + 20, r->file_pos);
  EXPECT_EQ(two[20], Read_Byte(r.get()));
}

TEST(BitReaderFailures, ReadAndSeekCallbacks) {
  const Bytes es = Filled(1 << 20, 4);
  {
    Mem_Reader r(es);
    r.source.fail_reads = true;
    Seek_Reader(r.get(), 0, 0);
    EXPECT_EQ(0u, Find_Pattern(r.get(), kAnyStartMask, kAnyStartValue));
    EXPECT_EQ(1, r->at_end);
    EXPECT_LT(r.source.reads, 10);  // the end of data is not asked for byte by byte
    EXPECT_EQ(1, Skip_Bytes(r.get(), 100));
  }
  {
    Mem_Reader r(es, 2, 0x000001E0);
    r.source.fail_reads = true;
    Seek_Reader(r.get(), 0, 0);
    EXPECT_EQ(1, r->at_end);
    EXPECT_LT(r.source.reads, 64);
  }
  {
    Mem_Reader r(es);
    r.source.fail_seeks = true;
    Seek_Reader(r.get(), 10, 0);
    EXPECT_EQ(1, r->error);
    EXPECT_EQ(0, r.source.reads);
    EXPECT_EQ(1, Skip_Bytes(r.get(), 5));
  }
  {
    // A reseek whose seek fails: error, nothing read.
    Mem_Reader r(Filled(3 << 20, 4));
    Seek_Reader(r.get(), 0, 0);
    r.buffer.reseek = 1;
    r.source.fail_seeks = true;
    const int reads = r.source.reads;
    Skip_Bytes(r.get(), static_cast<int32_t>(kReadBufferSize));
    EXPECT_EQ(1, r->error);
    EXPECT_EQ(reads, r.source.reads);
  }
  {
    // Short reads are taken as they come; the next refill continues after them.
    Mem_Reader r(es);
    r.source.short_reads = 5000;
    Bytes got;
    Seek_Reader(r.get(), 0, 0);
    for (size_t i = 0; i < es.size(); ++i) got.push_back(static_cast<uint8_t>(Read_Byte(r.get())));
    EXPECT_EQ(Bytes(es.begin() + 4, es.end()), Bytes(got.begin(), got.end() - 4));
    EXPECT_EQ(1, r.source.seeks);
  }
}

TEST(BitReaderShared, TwoReadersOnOneBuffer) {
  // The video and audio readers of a caller stream share one buffer; each
  // must still see its own stream, and a reseek must be honoured.
  Builder b;
  Bytes video, audio;
  for (int i = 0; i < 400; ++i) {
    b.Add(streamgen::Pack_Header_Mpeg2(static_cast<uint64_t>(i), 5000));
    const Bytes v = Filled(3000 + i, static_cast<uint8_t>(i));
    const Bytes a = Filled(700, static_cast<uint8_t>(i + 100));
    b.Add(streamgen::Pes_Packet(0xE0, v, Mpeg2(i * 10)));
    b.Add(streamgen::Pes_Packet(0xC0, a, Mpeg2(i * 10)));
    streamgen::Append(video, v);
    streamgen::Append(audio, a);
  }
  Mem_Reader v(b.bytes, 2, 0x000001E0);
  bit_reader a_reader = v.reader;
  a_reader.stream_code = 0x000001C0;
  bit_reader *a = &a_reader;
  Seek_Reader(v.get(), 0, 0);
  Seek_Reader(a, b.bytes.size() / 2, 0);  // the audio reader works in the middle of the stream
  const uint64_t audio_start = a->pos_hist[0];
  Bytes got_v, got_a;
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 5000; ++i) got_v.push_back(static_cast<uint8_t>(Read_Bits(v.get(), 8)));
    for (int i = 0; i < 1500; ++i) got_a.push_back(static_cast<uint8_t>(Read_Bits(a, 8)));
    if (round == 100) {
      v.source.position = 12345;  // the host moved the stream
      v.buffer.reseek = 1;
    }
    if (a->at_end != 0) break;
  }
  EXPECT_EQ(Bytes(video.begin(), video.begin() + got_v.size()), got_v);
  // The audio payload from where the audio reader began.
  const Bytes all = b.bytes;
  size_t audio_index = 0;
  {
    Mem_Reader probe(b.bytes, 2, 0x000001C0);
    Seek_Reader(probe.get(), 0, 0);
    while (probe->pos_hist[0] != audio_start) {
      Skip_Bits(probe.get(), 8);
      ++audio_index;
    }
  }
  const size_t n = std::min(got_a.size(), audio.size() - audio_index);
  EXPECT_EQ(Bytes(audio.begin() + audio_index, audio.begin() + audio_index + n),
            Bytes(got_a.begin(), got_a.begin() + n));
  EXPECT_GT(v.source.seeks, 10);  // the readers took turns at the stream
}

}  // namespace
