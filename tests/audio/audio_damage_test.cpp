// Damaged audio: truncated frames, bit rate and sampling indexes that change
// mid-stream, garbage between frames, packets that end inside a frame header
// and linear PCM packets whose first-unit pointer is wrong. Each stream is
// opened fast and in full, by name and through the splitter, and driven
// through seeks and deliveries: every call answers 0, a count or -1 with a
// message; every loop here is bounded (a hang is left to the test timeout);
// every close gives back all that the record's allocator handed out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio_drive.h"
#include "audio_writer.h"
#include "mux.h"
#include "open_support.h"
#include "split_support.h"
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
using streamgen::kLayer1FrameBytes;
using streamgen::kLayer1FrameSamples;

constexpr int kFrames = 40;

// One seed per process, printed, for the random parts of the streams and
// of the seek positions.
uint32_t Seed() {
  static const uint32_t seed = [] {
    const uint32_t s = Test_Seed();
    std::printf("audio damage seed %u (TARVOK_SEED replays it)\n", s);
    return s;
  }();
  return seed;
}

std::vector<Bytes> Layer1(int count) {
  const Bytes all = streamgen::Layer1_Frames(count);
  std::vector<Bytes> frames;
  for (int f = 0; f < count; ++f) {
    frames.emplace_back(all.begin() + f * kLayer1FrameBytes,
                        all.begin() + (f + 1) * kLayer1FrameBytes);
  }
  return frames;
}

Bytes Join(const std::vector<Bytes> &frames) {
  Bytes out;
  for (const Bytes &f : frames) streamgen::Append(out, f);
  return out;
}

// Header byte 2: bitrate index (4 bits), sampling index (2), padding, private.
void Set_Bitrate(Bytes *frame, int index) {
  (*frame)[2] = static_cast<uint8_t>(((*frame)[2] & 0x0F) | index << 4);
}
void Set_Sampling(Bytes *frame, int index) {
  (*frame)[2] = static_cast<uint8_t>(((*frame)[2] & 0xF3) | index << 2);
}

// Bytes that hold no 0xFF (no sync can start there) or, with syncs, many.
Bytes Garbage(std::mt19937 *random, size_t size, bool syncs) {
  Bytes out(size);
  for (uint8_t &b : out) {
    b = static_cast<uint8_t>((*random)() % 255);
    if (syncs && (*random)() % 4 == 0) b = 0xFF;
  }
  return out;
}

// A layer I program stream whose PES payloads are cut at the given offsets
// of the elementary stream; each packet's PTS is that of the first frame
// that begins in it.
Bytes Layer1_Program_Stream(const Bytes &es, const std::vector<size_t> &cuts) {
  streamgen::Mux_Track track;
  track.stream_id = 0xC0;
  track.payloads = streamgen::Split_At(es, cuts);
  size_t offset = 0;
  for (const Bytes &payload : track.payloads) {
    const size_t first_frame = (offset + kLayer1FrameBytes - 1) / kLayer1FrameBytes;
    track.pts.push_back(18000 +
                        static_cast<int64_t>(first_frame) * kLayer1FrameSamples * 90000 / 48000);
    offset += payload.size();
  }
  return streamgen::Mux({track}, streamgen::Mux_Options{});
}

// A linear PCM program stream (48 kHz, 16 bits, stereo, frames of 80
// samples running across packets) whose first-unit pointer of packet p is
// pointer(p, right value, payload size).
Bytes Lpcm_Stream(const std::function<int(int, int, int)> &pointer) {
  constexpr int kChannels = 2, kFrameSamples = 80, kPacketSamples = 503, kPackets = 80;
  Bytes out;
  const uint8_t format = streamgen::Lpcm_Format_Byte(16, 48000, kChannels);
  for (int p = 0; p < kPackets; ++p) {
    const int64_t first = static_cast<int64_t>(p) * kPacketSamples;
    const int64_t last = first + kPacketSamples;
    const int64_t first_frame = (first + kFrameSamples - 1) / kFrameSamples;
    const int64_t frames = (last - 1) / kFrameSamples - first_frame + 1;
    const int64_t unit_offset = (first_frame * kFrameSamples - first) * kChannels * 2;
    Bytes payload;
    for (int64_t i = first; i < last; ++i) {
      for (int c = 0; c < kChannels; ++c) {
        payload.push_back(static_cast<uint8_t>(i + c));
        payload.push_back(static_cast<uint8_t>(i * 7 + c));
      }
    }
    streamgen::Pes_Options options;
    options.pts = 90000 + first_frame * kFrameSamples * 90000 / 48000;
    streamgen::Append(
        out, streamgen::Pack_Header_Mpeg2(static_cast<uint64_t>(options.pts - 9000), 25200));
    const int ptr = pointer(p, static_cast<int>(4 + unit_offset), static_cast<int>(payload.size()));
    const Bytes header =
        streamgen::Lpcm_Substream_Header(static_cast<int>(frames), ptr & 0xFFFF, 0, format);
    streamgen::Append(out, streamgen::Private1_Packet(0xA0, header, payload, options));
  }
  streamgen::Append(out, streamgen::End_Code());
  return out;
}

struct Damage_Case {
  const char *name;
  const char *extension;
  std::function<Bytes()> make;
  // Samples that a full scan must find, 0 when the damage leaves it open;
  // with `at_most` only an upper bound, and at least half of it.
  uint32_t full_samples;
  bool at_most = false;
};

Bytes Cut_Mp2(size_t from, size_t count) {
  Bytes bytes = Read_File(Fixture("mp2_44k_stereo.mp2"));
  if (from < bytes.size()) {
    bytes.erase(bytes.begin() + static_cast<long>(from),
                bytes.begin() + static_cast<long>(std::min(bytes.size(), from + count)));
  }
  return bytes;
}

// Patches header byte 2 of the fixture's frame headers from `first` on
// (headers found by their sync and layer II ID bits).
Bytes Patch_Mp2(int first, uint8_t mask, uint8_t value) {
  Bytes bytes = Read_File(Fixture("mp2_44k_stereo.mp2"));
  int frame = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] & 0xFE) == 0xFC) {
      if (frame++ >= first) bytes[i + 2] = static_cast<uint8_t>((bytes[i + 2] & ~mask) | value);
      i += 400;  // 44.1 kHz layer II frames here are 417 or 418 bytes
    }
  }
  return bytes;
}

const std::vector<Damage_Case> &Cases() {
  static const std::vector<Damage_Case> cases = {
      {"truncated_tail", ".mp1",
       [] {
         Bytes b = Join(Layer1(kFrames));
         b.resize(b.size() - 100);
         return b;
       },
       0},
      {"truncated_inside_header", ".mp1",
       [] {
         Bytes b = Join(Layer1(kFrames));
         b.resize(b.size() - kLayer1FrameBytes + 2);
         return b;
       },
       0},
      {"truncated_frames_inside", ".mp1",
       [] {
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f : {7, 20, 21, 33}) frames[f].resize(f % 2 == 0 ? 100 : 3);
         return Join(frames);
       },
       0},
      {"bitrate_changes", ".mp1",
       [] {
         // From frame 20 on 128 kbit/s frames of their true length.
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f = 20; f < kFrames; ++f) {
           Set_Bitrate(&frames[f], 4);
           frames[f].resize(128);
         }
         return Join(frames);
       },
       // The scan steps over a frame by the first header's length and
       // searches on from there: after the change it passes over every
       // other, shorter frame. It never finds more than there are.
       kFrames * kLayer1FrameSamples, true},
      {"bitrate_index_lies", ".mp1",
       [] {
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f = 20; f < kFrames; ++f) Set_Bitrate(&frames[f], f % 2 == 0 ? 4 : 14);
         return Join(frames);
       },
       0},
      {"bitrate_index_forbidden", ".mp1",
       [] {
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f = 20; f < kFrames; ++f) Set_Bitrate(&frames[f], 15);
         return Join(frames);
       },
       0},
      {"sampling_changes", ".mp1",
       [] {
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f = 20; f < kFrames; ++f) Set_Sampling(&frames[f], 0);
         return Join(frames);
       },
       0},
      {"sampling_reserved", ".mp1",
       [] {
         std::vector<Bytes> frames = Layer1(kFrames);
         for (int f = 15; f < kFrames; f += 3) Set_Sampling(&frames[f], 3);
         return Join(frames);
       },
       0},
      {"garbage_between_frames", ".mp1",
       [] {
         std::mt19937 random(Seed());
         Bytes out;
         for (const Bytes &f : Layer1(kFrames)) {
           streamgen::Append(out, f);
           streamgen::Append(out, Garbage(&random, 1 + random() % 300, false));
         }
         return out;
       },
       kFrames * kLayer1FrameSamples},
      {"garbage_with_syncs", ".mp1",
       [] {
         std::mt19937 random(Seed() + 1);
         Bytes out;
         for (const Bytes &f : Layer1(kFrames)) {
           streamgen::Append(out, f);
           streamgen::Append(out, Garbage(&random, 1 + random() % 300, true));
         }
         return out;
       },
       0},
      {"mp2_bytes_cut_out", ".mp2", [] { return Cut_Mp2(40000, 1000); }, 0},
      {"mp2_cut_at_a_header", ".mp2", [] { return Cut_Mp2(4170 * 10 + 2, 5000); }, 0},
      {"mp2_bitrate_changes", ".mp2", [] { return Patch_Mp2(100, 0xF0, 0x90); }, 0},
      {"mp2_sampling_changes", ".mp2", [] { return Patch_Mp2(100, 0x0C, 0x04); }, 0},
      {"pes_ends_inside_headers", ".mpg",
       [] {
         // Payloads end 1, 2 and 3 bytes into a frame header.
         std::vector<size_t> cuts;
         for (size_t f = 1; f < kFrames; f += 2) cuts.push_back(f * kLayer1FrameBytes + f % 3 + 1);
         return Layer1_Program_Stream(Join(Layer1(kFrames)), cuts);
       },
       kFrames * kLayer1FrameSamples},
      {"pes_ends_inside_last_header", ".mpg",
       [] {
         Bytes es = Join(Layer1(kFrames));
         es.resize(es.size() - kLayer1FrameBytes + 2);
         return Layer1_Program_Stream(es, {800, 1600, es.size() - 2});
       },
       0},
      {"lpcm_pointer_zero", ".mpg", [] { return Lpcm_Stream([](int, int, int) { return 0; }); }, 0},
      {"lpcm_pointer_ffff", ".mpg",
       [] { return Lpcm_Stream([](int, int, int) { return 0xFFFF; }); }, 0},
      {"lpcm_pointer_past_payload", ".mpg",
       [] { return Lpcm_Stream([](int, int, int size) { return size + 4 + 200; }); }, 0},
      {"lpcm_pointer_odd", ".mpg",
       [] { return Lpcm_Stream([](int, int right, int) { return right + 1; }); }, 0},
      {"lpcm_pointer_random", ".mpg",
       [] {
         std::mt19937 random(Seed() + 2);
         return Lpcm_Stream([&random](int p, int right, int) {
           return p % 3 == 0 ? static_cast<int>(random() % 0x10000) : right;
         });
       },
       0},
  };
  return cases;
}

class Audio_Damage : public testing::TestWithParam<size_t> {};

TEST_P(Audio_Damage, EveryCallAnswersAndNothingLeaks) {
  const Damage_Case &c = Cases()[GetParam()];
  const Bytes bytes = c.make();
  ASSERT_FALSE(bytes.empty());
  const std::string path = Temp_Path(std::string(c.name) + c.extension);
  Write_File(path, bytes);
  SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(Seed()));
  std::mt19937 random(Seed());

  for (int fast_open = 0; fast_open <= 1; ++fast_open) {
    for (int split = 0; split <= 1; ++split) {
      SCOPED_TRACE(std::string(fast_open != 0 ? "fast" : "full") +
                   (split != 0 ? " splitter" : " by name"));
      Reset_Heap();
      Bad_Frees() = 0;
      split_support::Source source = split_support::Memory_Source(bytes);
      tarvokInfo info;
      int32_t opened = 1;
      if (split != 0) {
        split_support::Init_Split(&info, &source, fast_open);
        opened = mpegSplitOpenFile(&info, &source);
      } else {
        open_support::Init_Counted(&info, path);
        info.file_name = path.c_str();
        info.fast_open = fast_open;
        info.flags = TARVOK_FLAG_AUDIO;
        opened = tarvokOpenMPEG(&info);
      }
      if (opened != 0) {
        EXPECT_EQ(0, info.is_open);
        EXPECT_FALSE(Messages().empty()) << "a failed open said nothing";
      } else {
        ASSERT_EQ(1, info.has_audio) << All_Messages();
        if (c.full_samples != 0 && fast_open == 0) {
          if (c.at_most) {
            EXPECT_LE(info.total_samples, c.full_samples);
            EXPECT_GE(info.total_samples, c.full_samples / 2);
          } else {
            EXPECT_EQ(c.full_samples, info.total_samples);
          }
        }
        if (split == 0) {
          audio_drive::Drive_Damaged_Audio(&info, &random);
        } else {
          for (int i = 0; i < 6; ++i) {
            const int64_t time = i == 0 ? 0 : static_cast<int64_t>(random() % 27000000);
            int64_t found = 0, found_pos = 0, start = 0, start_pos = 0;
            Messages().clear();
            const int32_t r =
                mpegSplitSeekTime(&info, time, &found, &found_pos, &start, &start_pos, &source, 1);
            EXPECT_TRUE(r == 0 || (r == 1 && !Messages().empty())) << "time " << time;
            const auto position = static_cast<uint32_t>(random() % bytes.size());
            Messages().clear();
            const int32_t b = mpegSplitSeekByte(&info, position, 0, &found, &source, 1);
            EXPECT_TRUE(b == 0 || (b == 1 && !Messages().empty())) << "byte " << position;
          }
          audio_drive::Drive_Damaged_Audio(&info, &random);
        }
      }
      tarvokCloseMPEG(&info);
      EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks still allocated";
      EXPECT_EQ(0, Bad_Frees());
    }
  }
}

std::string Case_Name(const testing::TestParamInfo<size_t> &param) {
  return Cases()[param.param].name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Audio_Damage, testing::Range<size_t>(0, Cases().size()),
                         Case_Name);

}  // namespace
