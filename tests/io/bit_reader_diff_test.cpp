// Differential test: the library's reader (block scans with memchr or the
// vector search for start code prefixes, fast window fills) against a
// byte-at-a-time model of the same algorithm, over random elementary, MPEG-1
// and MPEG-2 streams with start codes, stuffing, foreign and damaged packets,
// short reads and random operations. Every record must agree after every
// call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bit_reader_helpers.h"
#include "bit_reader_reference.h"
#include "streamgen.h"

namespace {

using streamgen::Bytes;

// A fresh seed, or TARVOK_SEED to replay one.
uint64_t Test_Seed(uint64_t salt) {
  // A value from TARVOK_SEED is used as it stands, without the salt, so both tests and every
  // stream kind in that run get the same seed.
  const char *fixed = std::getenv("TARVOK_SEED");
  const uint64_t seed =
      fixed != nullptr ? std::strtoull(fixed, nullptr, 10) : (std::random_device{}() ^ salt);
  std::printf("seed %llu (TARVOK_SEED to replay)\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Elementary-looking bytes: random data thick with start codes, zero runs and
// sync words.
Bytes Random_Es(std::mt19937_64 &rng, size_t size) {
  static const uint8_t codes[] = {0x00, 0xB3, 0xB5, 0xB8, 0x01, 0xAF, 0xB7, 0xBA, 0xE0, 0xC0};
  Bytes out;
  out.reserve(size + 8);
  while (out.size() < size) {
    const unsigned pick = rng() % 100;
    if (pick < 4) {
      out.insert(out.end(), {0x00, 0x00, 0x01, codes[rng() % sizeof codes]});
    } else if (pick < 6) {
      out.insert(out.end(), rng() % 6, 0x00);
    } else if (pick < 7) {
      out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xF0 | (rng() & 15))});
    } else if (pick < 8) {
      out.insert(out.end(), {0x0B, 0x77});
    } else {
      // Ordinary bytes lie in 2 to 251, so a run never holds 0x00, 0x01 or 0xFF. Start code
      // prefixes are therefore made only by the first branch, and one that follows a zero run has
      // extra zeros in front.
      const size_t run = 1 + rng() % 300;
      for (size_t i = 0; i < run; ++i) out.push_back(static_cast<uint8_t>(rng() % 250 + 2));
    }
  }
  out.resize(size);
  return out;
}

// Mode 0 is a bare elementary stream, 1 an MPEG-1 and 2 an MPEG-2 system stream. A substream of 0
// turns the reader's substream check off.
struct Stream_Config {
  const char *name;
  int32_t mode;
  uint32_t code;
  uint32_t substream;
  size_t size;
};

Bytes Random_System(std::mt19937_64 &rng, const Stream_Config &config) {
  const bool mpeg2 = config.mode == 2;
  Bytes out;
  uint64_t pts = rng() % (1ull << 33);
  const uint8_t selected = static_cast<uint8_t>(config.code & 0xFF);
  while (out.size() < config.size) {
    const unsigned pick = rng() % 100;
    if (pick < 12) {
      Bytes pack = mpeg2 ? streamgen::Pack_Header_Mpeg2(pts, 5000, static_cast<int>(rng() % 3))
                         : streamgen::Pack_Header_Mpeg1(pts, 5000);
      if (rng() % 10 == 0) pack[4] ^= 0x40;  // marker bits broken: not a valid pack
      streamgen::Append(out, pack);
      continue;
    }
    if (pick < 14) {
      streamgen::Append(out, Random_Es(rng, 1 + rng() % 40));  // junk between packets
      continue;
    }
    streamgen::Pes_Options options;
    options.mpeg2 = mpeg2;
    // A third of the packets carry no PTS, and for these the reader has to keep its earlier time.
    // A DTS is added only where there is a PTS.
    if (rng() % 3 != 0) options.pts = static_cast<int64_t>(pts);
    if (options.pts >= 0 && rng() % 4 == 0) options.dts = static_cast<int64_t>(pts - 3000);
    pts = (pts + 3003) % (1ull << 33);
    if (mpeg2) {
      options.stuffing = static_cast<int>(rng() % 4);
      if (rng() % 25 == 0) options.scrambling = 1;
    } else {
      // This gives up to 17 stuffing bytes, one more than the model accepts: after 16 of them it
      // still sees 0xFF and turns the packet away.
      options.stuffing = rng() % 6 == 0 ? static_cast<int>(rng() % 18) : 0;
      options.mpeg1_std = rng() % 3 == 0;
    }
    if (rng() % 40 == 0) options.length_delta = static_cast<int>(rng() % 7) - 3;
    // One packet in eight has 0 to 3 payload bytes, fewer than the window's four, so a window can
    // span several packets and an empty payload has to be passed over.
    const size_t payload_size = rng() % 8 == 0 ? rng() % 4 : 1 + rng() % 9000;
    const Bytes payload = Random_Es(rng, payload_size);
    const unsigned kind = rng() % 10;
    if (config.substream != 0 && kind < 6) {
      // The selected id is also one of the fixed ones, so it stands in the list twice: for 0x80,
      // two of the five picks match and the other three have to be dropped by the substream check.
      const uint8_t ids[] = {static_cast<uint8_t>(config.substream), 0x80, 0x81, 0xA0, 0xA1};
      const uint8_t id = ids[rng() % 5];
      const Bytes header =
          id >= 0xA0 ? streamgen::Lpcm_Substream_Header(static_cast<int>(rng() % 9), 4, 0x01, 0x21)
                     : streamgen::Ac3_Substream_Header(2, 1);
      streamgen::Append(out, streamgen::Private1_Packet(id, header, payload, options));
    } else if (kind < 6) {
      streamgen::Append(out, streamgen::Pes_Packet(selected, payload, options));
    } else if (kind < 8) {
      const uint8_t others[] = {0xE1, 0xC0, 0xC1, 0xE0, 0xBD, 0xF3};
      uint8_t id = others[rng() % 6];
      // A foreign packet must not carry the selected id, or its payload would be delivered as the
      // stream's own. No entry of kConfigs selects 0xE2.
      if (id == selected) id = 0xE2;
      streamgen::Append(out, streamgen::Pes_Packet(id, payload, options));
    } else if (kind < 9) {
      streamgen::Append(out, streamgen::Padding_Packet(6 + rng() % 3000));
    } else {
      // The model does not step over 0xBF packets by their length. It searches on through the
      // payload, where Random_Es has put codes such as 0xE0 that can look like packets.
      streamgen::Append(out, streamgen::Pes_Packet(0xBF, payload));
    }
  }
  return out;
}

// The library's pointers are compared as offsets from the buffer base, since the model works with
// indexes. A failing ASSERT leaves only this function and the caller carries on, so the first step
// reported is the one where the readers parted.
void Expect_Same(const Ref_Reader &ref, Mem_Reader &lib, const char *what, int step) {
  const bit_reader &r = lib.reader;
  SCOPED_TRACE(testing::Message() << "after " << what << " (step " << step << ")");
  ASSERT_EQ(ref.file_pos, r.file_pos);
  ASSERT_EQ(ref.window, r.window);
  ASSERT_EQ(ref.bits_valid, r.bits_valid);
  ASSERT_EQ(ref.error, r.error);
  ASSERT_EQ(ref.at_end, r.at_end);
  ASSERT_EQ(ref.cur_time, r.cur_time);
  ASSERT_EQ(ref.sync_pos, r.sync_pos);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ref.pos_hist[i], r.pos_hist[i]) << i;
    ASSERT_EQ(ref.time_hist[i], r.time_hist[i]) << i;
    ASSERT_EQ(ref.remain_hist[i], r.remain_hist[i]) << i;
  }
  ASSERT_EQ(ref.start_pos, lib.buffer.start_pos);
  ASSERT_EQ(ref.rp, r.read_ptr - lib.buffer.base);
  ASSERT_EQ(ref.count, r.data_end - lib.buffer.base);
  if (ref.demux_mode != 0) {
    ASSERT_EQ(ref.pe - ref.rp, r.payload_end - r.read_ptr);
  }
  ASSERT_EQ(0, std::memcmp(ref.substream_hdr, r.substream_hdr, sizeof ref.substream_hdr));
  ASSERT_EQ(ref.lpcm_seen, r.lpcm_seen);
  ASSERT_EQ(ref.lpcm_frames, r.lpcm_frames);
  ASSERT_EQ(ref.lpcm_first_unit, r.lpcm_first_unit);
}

struct Pattern {
  uint32_t mask, value;
};
// A window matches when (window & mask) == value. The entry for any start code stands twice and is
// drawn in two of six cases. The masks with 12 and 16 set bits match sync words at the top of the
// window, whatever follows them.
const Pattern kPatterns[] = {{0xFFFFFF00, 0x00000100}, {0xFFFFFF00, 0x00000100},
                             {0xFFFFFFFF, 0x000001B3}, {0xFFF00000, 0xFFF00000},
                             {0xFFFF0000, 0x0B770000}, {0xFFFFFFFF, 0x000001B8}};

// One generator makes both the stream and the operations, so config, seed, short_reads and steps
// fix the whole run. The model points into the library source's own data, so lib has to outlive
// ref.
void Run_Differential(const Stream_Config &config, uint64_t seed, uint32_t short_reads, int steps) {
  std::mt19937_64 rng(seed);
  const Bytes stream = config.mode == 0 ? Random_Es(rng, config.size) : Random_System(rng, config);
  Mem_Reader lib(stream, config.mode, config.code, config.substream);
  lib.source.short_reads = short_reads;
  Ref_Reader ref;
  ref.data = &lib.source.data;
  ref.short_reads = short_reads;
  ref.end_pos = stream.size();
  ref.demux_mode = config.mode;
  ref.stream_code = config.code;
  ref.substream_id = config.substream;

  uint64_t last_seek = 0;
  for (int step = 0; step < steps; ++step) {
    // The first step is a seek, since neither reader has been positioned before it. As op 0 it
    // goes to a position from 0 to 69999.
    const unsigned op = step == 0 ? 0 : rng() % 100;
    if (op < 8) {
      uint64_t position = rng() % (stream.size() + 8);
      if (op < 4) position = last_seek + rng() % 70000;  // often inside the buffer
      const uint32_t remaining = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 5000) : 0;
      const int32_t resume = rng() % 2 == 0 ? 1 : 0;
      const uint64_t limit = rng() % 4 == 0 ? position + rng() % 300000 : 0;
      lib->resume_payload = ref.resume_payload = resume;
      lib->search_limit = ref.search_limit = limit;
      Seek_Reader(lib.get(), position, remaining);
      ref.Seek(position, remaining);
      // resume_payload applies to this one seek, while search_limit stays in force until the next
      // seek replaces it.
      lib->resume_payload = ref.resume_payload = 0;
      last_seek = position;
      Expect_Same(ref, lib, "Seek_Reader", step);
    } else if (op < 55) {
      const Pattern &p = kPatterns[rng() % (sizeof kPatterns / sizeof kPatterns[0])];
      const uint32_t a = Find_Pattern(lib.get(), p.mask, p.value);
      const uint32_t b = ref.Find_Pattern(p.mask, p.value);
      ASSERT_EQ(b, a) << "step " << step;
      Expect_Same(ref, lib, "Find_Pattern", step);
      if (rng() % 2 == 0) {
        ASSERT_EQ(ref.Read_Bits(32), Read_Bits(lib.get(), 32));
        Expect_Same(ref, lib, "Read_Bits(32)", step);
      }
    } else if (op < 75) {
      const int n = static_cast<int>(rng() % 33);
      // Reading 0 bits would shift the model's window by 32, which is undefined, so a draw of 0
      // reads one bit and then skips none.
      ASSERT_EQ(ref.Read_Bits(n == 0 ? 1 : n), Read_Bits(lib.get(), n == 0 ? 1 : n));
      if (n == 0) {
        ref.Skip_Bits(0);
        Skip_Bits(lib.get(), 0);
      }
      Expect_Same(ref, lib, "Read_Bits", step);
    } else if (op < 93) {
      int32_t n = static_cast<int32_t>(rng() % 40000);
      if (rng() % 4 == 0 && config.mode != 0) {
        // A skip that ends exactly on the payload end takes another path in the model than a
        // shorter one: it moves on to the next payload at once.
        n = static_cast<int32_t>(lib->payload_end - lib->read_ptr);  // exactly to the payload end
      }
      if (rng() % 10 == 0) n = static_cast<int32_t>(rng() % 3000000);
      ASSERT_EQ(ref.Skip_Bytes(n), Skip_Bytes(lib.get(), n));
      Expect_Same(ref, lib, "Skip_Bytes", step);
      // What users do after feeding bytes: look for the next start code.
      ASSERT_EQ(ref.Find_Pattern(0xFFFFFF00, 0x100), Find_Pattern(lib.get(), 0xFFFFFF00, 0x100));
      Expect_Same(ref, lib, "Find_Pattern after Skip_Bytes", step);
    } else {
      // In the model raw bytes ignore payload boundaries and leave the window and the history
      // alone, so the next operation starts with the read position moved on behind the window's
      // back.
      for (int i = 0; i < 7; ++i) ASSERT_EQ(ref.Raw(), Read_Byte(lib.get()));
      Expect_Same(ref, lib, "Read_Byte", step);
    }
  }
}

const Stream_Config kConfigs[] = {
    {"elementary", 0, 0, 0, 5u << 20},
    {"mpeg1_video", 1, 0x000001E0, 0, 5u << 20},
    {"mpeg1_audio", 1, 0x000001C0, 0, 3u << 20},
    {"mpeg2_video", 2, 0x000001E0, 0, 5u << 20},
    {"mpeg2_ac3", 2, 0x000001BD, 0x80, 3u << 20},
    {"mpeg2_lpcm", 2, 0x000001BD, 0xA0, 3u << 20},
    {"mpeg2_private1_whole", 2, 0x000001BD, 0, 2u << 20},
};

class Bit_Reader_Differential : public testing::TestWithParam<Stream_Config> {};

TEST_P(Bit_Reader_Differential, FullBlocks) {
  const uint64_t seed = Test_Seed(0x5eed0000u);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  Run_Differential(GetParam(), seed, 0, 1500);
}

TEST_P(Bit_Reader_Differential, ShortReads) {
  const uint64_t seed = Test_Seed(0x5eed1111u);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  Stream_Config small = GetParam();
  small.size = 400000;
  // Reads bring 1 to 3000 bytes here. The second run, on another stream from seed + 1, gets 1 to 7
  // at a time, so that headers and start codes are split across reads.
  Run_Differential(small, seed, 3000, 1500);
  Run_Differential(small, seed + 1, 7, 400);
}

INSTANTIATE_TEST_SUITE_P(Streams, Bit_Reader_Differential, testing::ValuesIn(kConfigs),
                         [](const testing::TestParamInfo<Stream_Config> &info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
