// Damaged multi-stream program and system streams: bytes cut out of, or
// flipped in, the audio packets of one stream of a file with two or three
// (MPEG audio or LPCM). Every stream of each damaged file is opened with
// the full and the fast index and driven through seeks and deliveries:
// every call answers 0, a count or -1 with a message, every loop here is
// bounded, and every close gives back all that the record's allocator
// handed out. Damage inside the payloads of one stream leaves the others
// as they were: their seeks stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio_drive.h"
#include "audio_oracle.h"
#include "open_support.h"
#include "ps_packets.h"
#include "support.h"
#include "tarvok.h"

namespace {

using open_support::All_Messages;
using open_support::Bad_Frees;
using open_support::Heap;
using open_support::Messages;
using open_support::Reset_Heap;
using Bytes = std::vector<uint8_t>;

uint32_t Seed() {
  static const uint32_t seed = [] {
    const uint32_t s = Test_Seed();
    std::printf("multi-stream damage seed %u\n", s);
    return s;
  }();
  return seed;
}

// The audio packets of the damaged stream, by audio_stream number (1-based,
// in the order of stream ids, as the open counts them).
std::vector<ps_packets::Packet> Audio_Packets(const Bytes &bytes, int stream) {
  const std::vector<ps_packets::Packet> all = ps_packets::Walk(bytes);
  auto id = [](const ps_packets::Packet &p) {
    return p.stream_id == 0xBD ? 0x100 + p.substream_id : static_cast<int>(p.stream_id);
  };
  auto audio = [](const ps_packets::Packet &p) {
    return (p.stream_id >= 0xC0 && p.stream_id <= 0xDF) ||
           (p.stream_id == 0xBD && p.substream_id >= 0xA0 && p.substream_id <= 0xA7);
  };
  std::vector<int> ids;
  for (const ps_packets::Packet &p : all) {
    if (audio(p) && std::find(ids.begin(), ids.end(), id(p)) == ids.end()) ids.push_back(id(p));
  }
  std::sort(ids.begin(), ids.end());
  std::vector<ps_packets::Packet> out;
  if (stream < 1 || stream > static_cast<int>(ids.size())) return out;
  for (const ps_packets::Packet &p : all) {
    if (audio(p) && id(p) == ids[static_cast<size_t>(stream) - 1]) out.push_back(p);
  }
  return out;
}

// Where a packet's samples start: after the LPCM sub-stream header.
size_t Data_Start(const ps_packets::Packet &p) {
  return p.stream_id == 0xBD ? p.payload + 7 : p.payload;
}

// The packets a damage touches: every seventh from the third on.
std::vector<ps_packets::Packet> Every_Seventh(const std::vector<ps_packets::Packet> &packets) {
  std::vector<ps_packets::Packet> out;
  for (size_t i = 2; i < packets.size(); i += 7) out.push_back(packets[i]);
  return out;
}

using Damage =
    std::function<void(Bytes *, const std::vector<ps_packets::Packet> &, std::mt19937 *)>;

void Flip_Payload(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *random) {
  for (const ps_packets::Packet &p : Every_Seventh(packets)) {
    const size_t from = Data_Start(p);
    if (from >= p.end) continue;
    for (int k = 0; k < 3; ++k) {
      (*b)[from + (*random)() % (p.end - from)] ^= static_cast<uint8_t>(1 + (*random)() % 255);
    }
  }
}

void Zero_Run(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *random) {
  for (const ps_packets::Packet &p : Every_Seventh(packets)) {
    const size_t from = Data_Start(p);
    if (from + 64 > p.end) continue;
    const size_t at = from + (*random)() % (p.end - from - 63);
    std::fill(b->begin() + static_cast<ptrdiff_t>(at), b->begin() + static_cast<ptrdiff_t>(at + 64),
              0);
  }
}

// A byte of the packet header (length, flags, time stamp, header length) or,
// in LPCM, of the sub-stream header.
void Flip_Header(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *random) {
  for (const ps_packets::Packet &p : Every_Seventh(packets)) {
    const size_t end = std::min(Data_Start(p), p.end);
    if (end <= p.start + 4) continue;
    (*b)[p.start + 4 + (*random)() % (end - p.start - 4)] ^=
        static_cast<uint8_t>(1 + (*random)() % 255);
  }
}

// Bytes cut out of the middle of packets, whose length fields then claim
// bytes of what follows (from the back, so that earlier offsets hold).
void Cut_Inside(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *random) {
  std::vector<ps_packets::Packet> hit = Every_Seventh(packets);
  std::reverse(hit.begin(), hit.end());
  for (const ps_packets::Packet &p : hit) {
    const size_t from = Data_Start(p);
    if (from + 200 > p.end) continue;
    const size_t at = from + (*random)() % (p.end - from - 199);
    b->erase(b->begin() + static_cast<ptrdiff_t>(at),
             b->begin() + static_cast<ptrdiff_t>(at + 50 + (*random)() % 150));
  }
}

// Whole packets dropped: the stream has gaps.
void Drop_Packets(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *) {
  std::vector<ps_packets::Packet> hit = Every_Seventh(packets);
  std::reverse(hit.begin(), hit.end());
  for (const ps_packets::Packet &p : hit) {
    b->erase(b->begin() + static_cast<ptrdiff_t>(p.start),
             b->begin() + static_cast<ptrdiff_t>(p.end));
  }
}

// The file ends inside a packet of the stream, two thirds in.
void Truncate_Inside(Bytes *b, const std::vector<ps_packets::Packet> &packets, std::mt19937 *) {
  if (packets.empty()) return;
  const ps_packets::Packet &p = packets[packets.size() * 2 / 3];
  b->resize((p.payload + p.end) / 2);
}

struct Damage_Case {
  const char *name;
  const char *file;
  int streams;
  int damaged;  // the audio_stream whose packets are damaged
  Damage damage;
  bool payload_only;    // the other streams' packets and all packet structure are intact
  const char *decoder;  // the oracle's decoder for the intact streams
};

const std::vector<Damage_Case> &Cases() {
  static const std::vector<Damage_Case> cases = {
      {"mp2_first_flipped", "mx_dvd_3mix.mpg", 3, 1, Flip_Payload, true, "mp2float"},
      {"mp2_last_flipped", "mx_dvd_3mix.mpg", 3, 3, Flip_Payload, true, "mp2float"},
      {"mp2_second_zero_runs", "mx_dvd_3mix.mpg", 3, 2, Zero_Run, true, "mp2float"},
      {"mp2_first_headers_flipped", "mx_dvd_3mix.mpg", 3, 1, Flip_Header, false, ""},
      {"mp2_last_headers_flipped", "mx_dvd_3mix.mpg", 3, 3, Flip_Header, false, ""},
      {"mp2_first_cut", "mx_dvd_3mix.mpg", 3, 1, Cut_Inside, false, ""},
      {"mp2_second_cut", "mx_dvd_3mix.mpg", 3, 2, Cut_Inside, false, ""},
      {"mp2_last_dropped", "mx_dvd_3mix.mpg", 3, 3, Drop_Packets, false, ""},
      {"mp2_first_truncated", "mx_dvd_3mix.mpg", 3, 1, Truncate_Inside, false, ""},
      {"mpeg1_first_flipped", "mx_mplex_two.mpg", 2, 1, Flip_Payload, true, "mp2float"},
      {"mpeg1_second_headers_flipped", "mx_mplex_two.mpg", 2, 2, Flip_Header, false, ""},
      {"mpeg1_second_cut", "mx_mplex_two.mpg", 2, 2, Cut_Inside, false, ""},
      {"lpcm_first_flipped", "mx_lpcm_two.mpg", 2, 1, Flip_Payload, true, ""},
      {"lpcm_second_headers_flipped", "mx_lpcm_two.mpg", 2, 2, Flip_Header, false, ""},
      {"lpcm_first_cut", "mx_lpcm_two.mpg", 2, 1, Cut_Inside, false, ""},
      {"lpcm_second_dropped", "mx_lpcm_two.mpg", 2, 2, Drop_Packets, false, ""},
      {"lpcm_second_truncated", "mx_lpcm_two.mpg", 2, 2, Truncate_Inside, false, ""},
  };
  return cases;
}

// Seeks to random samples of an intact stream deliver FFmpeg's decode of it.
void Expect_Exact(tarvokInfo *info, const std::string &path, int stream, const char *decoder,
                  std::mt19937 *random) {
  const int channels = info->bytes_per_sample / 2;
  const Reference_Audio reference = Decode_Reference_Audio(path, stream - 1, decoder, channels);
  ASSERT_TRUE(reference.ok);
  const auto total =
      static_cast<uint32_t>(std::min<size_t>(info->total_samples, reference.Frames()));
  ASSERT_GT(total, 0u);
  for (int i = 0; i < 30; ++i) {
    const uint32_t s = (*random)() % total;
    const int32_t want = static_cast<int32_t>(std::min<uint32_t>(1000, total - s));
    std::vector<int16_t> got(static_cast<size_t>(want) * channels);
    ASSERT_EQ(want, tarvokSeekSample(info, reinterpret_cast<uint8_t *>(got.data()), s, want))
        << "sample " << s << ": " << All_Messages();
    EXPECT_TRUE(std::equal(got.begin(), got.end(),
                           reference.samples.begin() + static_cast<ptrdiff_t>(s) * channels))
        << "sample " << s << " of an intact stream";
  }
}

class MultiStreamDamage : public testing::TestWithParam<size_t> {};

TEST_P(MultiStreamDamage, EveryCallAnswersTheOtherStreamsStayExact) {
  const Damage_Case &c = Cases()[GetParam()];
  Bytes bytes = Read_File(Fixture(c.file));
  ASSERT_FALSE(bytes.empty());
  std::mt19937 damage_random(Seed() + static_cast<uint32_t>(GetParam()));
  const std::vector<ps_packets::Packet> packets = Audio_Packets(bytes, c.damaged);
  ASSERT_GT(packets.size(), 10u);
  c.damage(&bytes, packets, &damage_random);
  const std::string path = Temp_Path(std::string(c.name) + ".mpg");
  Write_File(path, bytes);
  SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(Seed()));
  std::mt19937 random(Seed());

  for (int stream = 1; stream <= c.streams; ++stream) {
    for (int fast_open = 0; fast_open <= 1; ++fast_open) {
      SCOPED_TRACE("audio_stream " + std::to_string(stream) + (fast_open != 0 ? " fast" : " full"));
      Reset_Heap();
      Bad_Frees() = 0;
      tarvokInfo info;
      open_support::Init_Counted(&info, path);
      info.fast_open = fast_open;
      info.flags = TARVOK_FLAG_AUDIO;
      info.audio_stream = stream;
      if (tarvokOpenMPEG(&info) != 0) {
        EXPECT_EQ(0, info.is_open);
        EXPECT_FALSE(Messages().empty()) << "a failed open said nothing";
      } else if (info.has_audio != 0) {
        // LPCM from FFmpeg's muxer is exact with the full index only (its
        // time stamps run ahead of the samples).
        const bool exact = fast_open == 0 || info.audio_kind != 4;
        if (c.payload_only && stream != c.damaged && exact) {
          Expect_Exact(&info, path, stream, c.decoder, &random);
        }
        audio_drive::Drive_Damaged_Audio(&info, &random);
      }
      tarvokCloseMPEG(&info);
      EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks still allocated";
      EXPECT_EQ(0, Bad_Frees());
    }
  }
  std::remove(path.c_str());
}

std::string Case_Name(const testing::TestParamInfo<size_t> &param) {
  return Cases()[param.param].name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MultiStreamDamage, testing::Range<size_t>(0, Cases().size()),
                         Case_Name);

}  // namespace
