// Damaged AC-3 decoded on request: frames whose CRC no longer holds, frames
// cut short, frame size codes that lie, reserved codes, a coding mode that
// changes, garbage between frames (with and without sync words) and packets
// that end inside frame headers, in program streams. Each stream is opened
// fast and in full and driven through seeks and deliveries: every call
// answers 0, a count or -1 with a message, every loop is bounded, every
// close gives back all that the record's allocator handed out. Where FFmpeg's
// parser and the index see the same frames, the delivery from sample 0 is
// FFmpeg's decode of the damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio_drive.h"
#include "audio_oracle.h"
#include "mux.h"
#include "open_support.h"
#include "streamgen.h"
#include "support.h"
#include "tarvok.h"

namespace {

using open_support::All_Messages;
using open_support::Bad_Frees;
using open_support::Heap;
using open_support::Messages;
using open_support::Reset_Heap;
using streamgen::Bytes;

constexpr size_t kFrameBytes = 768;  // 192 kbit/s at 48 kHz
constexpr int kFrames = 60;

uint32_t Seed() {
  static const uint32_t seed = [] {
    const uint32_t s = Test_Seed();
    std::printf("ac3 damage seed %u\n", s);
    return s;
  }();
  return seed;
}

std::vector<Bytes> Frames() {
  const Bytes es = Read_File(Fixture("ac3_20_192.ac3"));
  std::vector<Bytes> frames;
  for (size_t at = 0; at + kFrameBytes <= es.size() && frames.size() < kFrames; at += kFrameBytes) {
    frames.emplace_back(es.begin() + static_cast<long>(at),
                        es.begin() + static_cast<long>(at + kFrameBytes));
  }
  return frames;
}

Bytes Join(const std::vector<Bytes> &frames) {
  Bytes out;
  for (const Bytes &f : frames) streamgen::Append(out, f);
  return out;
}

Bytes Garbage(std::mt19937 *random, size_t size, bool syncs) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>((*random)() % 256);
    if (out[i] == 0x0B && !syncs) out[i] = 0x0C;
    if (syncs && i + 1 < size && (*random)() % 16 == 0) {
      out[i] = 0x0B;
      out[++i] = 0x77;
    }
  }
  return out;
}

// Private stream 1, sub-stream 0x80, payloads cut at `cuts` (every 2000 bytes
// when empty); each packet's PTS is that of the frame its first whole frame
// would be in an undamaged stream.
Bytes Program_Stream(const Bytes &es, std::vector<size_t> cuts = {}) {
  streamgen::Mux_Track track;
  track.stream_id = 0xBD;
  track.substream_id = 0x80;
  track.substream_header = streamgen::Ac3_Substream_Header(1, 1);
  track.payloads =
      cuts.empty() ? streamgen::Split_Sizes(es, {2000}) : streamgen::Split_At(es, cuts);
  size_t offset = 0;
  for (const Bytes &payload : track.payloads) {
    const size_t first = (offset + kFrameBytes - 1) / kFrameBytes;
    track.pts.push_back(18000 + static_cast<int64_t>(first) * 2880);
    offset += payload.size();
  }
  return streamgen::Mux({track}, streamgen::Mux_Options{});
}

// Byte 4 of a frame: fscod (2 bits), frmsizecod (6).
void Set_Code_Byte(Bytes *frame, uint8_t value) { (*frame)[4] = value; }

struct Damage_Case {
  const char *name;
  std::function<Bytes()> make;  // the program stream
  bool same_as_ffmpeg;          // the delivery from 0 equals FFmpeg's decode
};

const std::vector<Damage_Case> &Cases() {
  static const std::vector<Damage_Case> cases = {
      {"bad_crc",
       [] {
         std::vector<Bytes> frames = Frames();
         for (int f = 3; f < kFrames; f += 7) frames[f][kFrameBytes / 2 + f] ^= 0xA5;
         return Program_Stream(Join(frames));
       },
       true},
      {"frames_cut_short",
       [] {
         std::vector<Bytes> frames = Frames();
         for (int f : {5, 17, 18, 40}) frames[f].resize(f % 2 == 0 ? 300 : 7);
         return Program_Stream(Join(frames));
       },
       false},
      {"frame_size_codes_lie",
       [] {
         std::vector<Bytes> frames = Frames();
         for (int f = 10; f < kFrames; f += 9) {
           Set_Code_Byte(&frames[f],
                         static_cast<uint8_t>((frames[f][4] & 0xC0) | (f % 2 ? 8 : 36)));
         }
         return Program_Stream(Join(frames));
       },
       false},
      {"reserved_codes",
       [] {
         std::vector<Bytes> frames = Frames();
         for (int f = 12; f < kFrames; f += 11) Set_Code_Byte(&frames[f], f % 2 ? 0xC0 : 0x3F);
         return Program_Stream(Join(frames));
       },
       false},
      {"coding_mode_changes",
       [] {
         // From frame 30 on the bit stream information says 3/2 (acmod 7).
         std::vector<Bytes> frames = Frames();
         for (int f = 30; f < kFrames; ++f)
           frames[f][6] = static_cast<uint8_t>(frames[f][6] | 0xE0);
         return Program_Stream(Join(frames));
       },
       false},
      {"garbage_between_frames",
       [] {
         std::mt19937 random(Seed());
         Bytes out;
         for (const Bytes &f : Frames()) {
           streamgen::Append(out, f);
           streamgen::Append(out, Garbage(&random, 1 + random() % 400, false));
         }
         return Program_Stream(out);
       },
       // FFmpeg's AC-3 parser hands such packets to its decoder with the
       // garbage in front, and the decoder rejects them.
       false},
      {"garbage_with_syncs",
       [] {
         std::mt19937 random(Seed() + 1);
         Bytes out;
         for (const Bytes &f : Frames()) {
           streamgen::Append(out, Garbage(&random, 1 + random() % 400, true));
           streamgen::Append(out, f);
         }
         return Program_Stream(out);
       },
       false},
      {"payloads_end_inside_headers",
       [] {
         std::vector<size_t> cuts;
         for (size_t f = 1; f < kFrames; f += 2) cuts.push_back(f * kFrameBytes + f % 7 + 1);
         return Program_Stream(Join(Frames()), cuts);
       },
       true},
      {"cut_inside_the_last_header",
       [] {
         Bytes es = Join(Frames());
         es.resize(es.size() - kFrameBytes + 3);
         return Program_Stream(es);
       },
       false},
  };
  return cases;
}

// Everything from sample 0, in one delivery per call of up to 5000 samples.
std::vector<int16_t> Deliver_All(tarvokInfo *info) {
  const int channels = info->bytes_per_sample / 2;
  std::vector<int16_t> all(static_cast<size_t>(info->total_samples) * channels);
  auto *at = reinterpret_cast<uint8_t *>(all.data());
  int32_t n = tarvokSeekSample(info, at, 0, 5000);
  size_t got = 0;
  while (n > 0) {
    got += static_cast<size_t>(n);
    n = tarvokGetNextSample(info, at + got * info->bytes_per_sample, 5000);
  }
  all.resize(got * channels);
  return all;
}

class Ac3_Damage : public testing::TestWithParam<size_t> {};

TEST_P(Ac3_Damage, EveryCallAnswersAndNothingLeaks) {
  const Damage_Case &c = Cases()[GetParam()];
  const Bytes bytes = c.make();
  const std::string path = Temp_Path(std::string(c.name) + ".mpg");
  Write_File(path, bytes);
  SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(Seed()));
  std::mt19937 random(Seed());
  const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", 2);
  for (int fast_open = 0; fast_open <= 1; ++fast_open) {
    SCOPED_TRACE(fast_open != 0 ? "fast" : "full");
    Reset_Heap();
    Bad_Frees() = 0;
    tarvokInfo info;
    open_support::Init_Counted(&info, path);
    info.file_name = path.c_str();
    info.fast_open = fast_open;
    info.flags = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;
    if (tarvokOpenMPEG(&info) != 0) {
      EXPECT_EQ(0, info.is_open);
      EXPECT_FALSE(Messages().empty()) << "a failed open said nothing";
    } else {
      ASSERT_EQ(1, info.has_audio) << All_Messages();
      if (c.same_as_ffmpeg && fast_open == 0) {
        ASSERT_TRUE(reference.ok);
        EXPECT_EQ(info.total_samples, reference.Frames());
        EXPECT_TRUE(Deliver_All(&info) == reference.samples);
      }
      audio_drive::Drive_Damaged_Audio(&info, &random);
      const std::string index = Temp_Path(std::string(c.name) + ".aidx");
      if (fast_open == 0 && tarvokSaveIdx(&info, index.c_str(), nullptr) == 0) {
        tarvokCloseMPEG(&info);
        open_support::Init_Counted(&info, path);
        info.flags = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;
        if (tarvokOpenMPEGIdx(&info, index.c_str(), nullptr, 0) == 0) {
          audio_drive::Drive_Damaged_Audio(&info, &random);
        } else {
          EXPECT_FALSE(Messages().empty());
        }
        std::remove(index.c_str());
      }
    }
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks still allocated";
    EXPECT_EQ(0, Bad_Frees());
  }
  if (!HasFailure()) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Streams, Ac3_Damage, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t> &param) {
                           return std::string(Cases()[param.param].name);
                         });

}  // namespace
