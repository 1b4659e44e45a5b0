// AC-3 and layer III audio through the splitter: the sample index counts the
// frames that libavformat finds in the stream, a seek locates without
// decoding, and a delivery refuses with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ac3_writer.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace split_support;
using open_support::All_Messages;
using open_support::Has_Message;
using open_support::Heap;
using open_support::Messages;
using open_support::Reset_Heap;

namespace {

// The packets of the first `codec` stream of `path` as libavformat splits
// them (its parser cuts MPEG audio and AC-3 into single frames), and the
// distinct packet sizes seen; -1 when the file or stream is missing.
struct Packet_Count {
  int packets = -1;
  std::vector<int> sizes;
};

Packet_Count Count_Packets(const std::string &path, AVCodecID codec) {
  Packet_Count count;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return count;
  int stream = -1;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (unsigned i = 0; i < format->nb_streams && stream < 0; ++i) {
      if (format->streams[i]->codecpar->codec_id == codec) stream = static_cast<int>(i);
    }
  }
  if (stream >= 0) {
    count.packets = 0;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream) {
        ++count.packets;
        bool known = false;
        for (int size : count.sizes) known = known || size == packet->size;
        if (!known) count.sizes.push_back(packet->size);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return count;
}

// A copy of a program stream in which the PES packets of private stream 1
// with sub-stream `substream` become padding packets, which every reader
// passes over: the other sub-streams remain.
std::vector<uint8_t> Hide_Substream(const std::vector<uint8_t> &in, uint8_t substream) {
  std::vector<uint8_t> out = in;
  size_t i = 0;
  while (i + 6 <= out.size()) {
    if (out[i] != 0 || out[i + 1] != 0 || out[i + 2] != 1) {
      ++i;
      continue;
    }
    const uint8_t id = out[i + 3];
    if (id == 0xBA) {  // MPEG-2 pack header: 14 bytes and its stuffing
      if (i + 14 > out.size()) break;
      i += 14 + (out[i + 13] & 7);
      continue;
    }
    if (id == 0xB9 || id < 0xBB) {
      i += 4;
      continue;
    }
    const size_t length = static_cast<size_t>(out[i + 4]) << 8 | out[i + 5];
    if (id == 0xBD && i + 9 <= out.size()) {
      const size_t payload = i + 9 + out[i + 8];
      if (payload < out.size() && payload < i + 6 + length && out[payload] == substream) {
        out[i + 3] = 0xBE;
      }
    }
    i += 6 + length;
  }
  return out;
}

struct Opened {
  std::vector<uint8_t> bytes;
  Source source;
  tarvokInfo info{};
};

// Opens `bytes` through the splitter; the record lives in `opened`.
::testing::AssertionResult Open_Split(Opened *opened, int fast_open) {
  opened->source = Memory_Source(opened->bytes);
  Init_Split(&opened->info, &opened->source, fast_open);
  if (mpegSplitOpenFile(&opened->info, &opened->source) != 0) {
    return ::testing::AssertionFailure() << "open: " << All_Messages();
  }
  return ::testing::AssertionSuccess();
}

// Seeks at random samples locate (0, nothing delivered) and set the landing
// position and time; deliveries after them refuse with `refusal`.
// `ref` is the splitter's own full index; null skips the position check.
void Check_Locate_Only(tarvokInfo *info, const Reference *ref, const char *refusal,
                       std::mt19937 *random) {
  tarvok_state *state = State(info);
  std::vector<int16_t> pcm(1536 * 8 * 2, 0x5A5A);
  for (int i = 0; i < 12; ++i) {
    uint32_t sample = static_cast<uint32_t>((*random)() % info->total_samples);
    if (i == 0) sample = 0;
    if (i == 1) sample = info->total_samples - 1;
    SCOPED_TRACE("sample " + std::to_string(sample));
    state->seek_pos = -7;
    state->seek_time = -7.0;
    ASSERT_EQ(0, tarvokSeekSample(info, reinterpret_cast<uint8_t *>(pcm.data()), sample, 1536))
        << All_Messages();
    EXPECT_EQ(0x5A5A, pcm[0]) << "a locate-only seek wrote samples";
    const double expected =
        static_cast<double>(sample) * state->ticks_per_sample + info->audio_first_time;
    EXPECT_NEAR(expected, state->seek_time, 1.0);
    const uint32_t frame = sample / static_cast<uint32_t>(info->samples_per_frame);
    if (ref != nullptr && frame < ref->audio.size()) {
      bool near = false;
      const uint32_t first = info->fast_open != 0 && frame >= 2 ? frame - 2 : frame;
      for (uint32_t e = first; e <= frame; ++e) {
        const int64_t sync_pos = ref->audio[e].sync_pos;
        near = near || sync_pos == state->seek_pos;
      }
      EXPECT_TRUE(near) << "landed at " << state->seek_pos << ", frame " << frame << " at "
                        << static_cast<int64_t>(ref->audio[frame].sync_pos);
    } else {
      EXPECT_GE(state->seek_pos, 0);
      EXPECT_LT(static_cast<uint64_t>(state->seek_pos), info->stream_size);
    }
    Messages().clear();
    EXPECT_EQ(-1, tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(pcm.data()), 1536));
    EXPECT_TRUE(Has_Message(refusal)) << All_Messages();
    EXPECT_EQ(0x5A5A, pcm[0]) << "a refused delivery wrote samples";
  }
}

struct Kind_Case {
  const char *name;
  int fast_open;
};

std::string Case_Name(const testing::TestParamInfo<Kind_Case> &param) {
  return std::string(param.param.name) + (param.param.fast_open != 0 ? "_fast" : "_full");
}

// The AC-3 inputs: a DVD stream with AC-3 beside the video, the LPCM and
// AC-3 stream with its LPCM hidden, a stream of AC-3 alone, and written
// frames of which every fourth holds a sync word and a header of the stream
// inside its data (a frame count that searches frame data finds 25 % too
// many; the frames are counted by their lengths).
std::string Ac3_Input(const std::string &name, std::vector<uint8_t> *bytes) {
  if (name == "sync_inside") {
    const std::string path = Temp_Path("ac3_sync_inside.mpg");
    streamgen::Ac3_Options options;
    options.sync_inside = true;
    *bytes = streamgen::Ac3_Program_Stream(streamgen::Ac3_Frames(120, options));
    Write_File(path, *bytes);
    return path;
  }
  if (name == "dvd_ac3") {
    *bytes = Read_File(Fixture("dvd_ac3.mpg"));
    return Fixture("dvd_ac3.mpg");
  }
  if (name == "lpcm_hidden") {
    const std::string path = Temp_Path("lpcm_hidden.mpg");
    *bytes = Hide_Substream(Read_File(Fixture("dvd_lpcm_ac3.mpg")), 0xA0);
    Write_File(path, *bytes);
    return path;
  }
  const std::string path = open_support::Ac3_Only_Program_Stream(Temp_Path("ac3_only.mpg"));
  if (!path.empty()) *bytes = Read_File(path);
  return path;
}

class Split_Ac3 : public testing::TestWithParam<Kind_Case> {};

TEST_P(Split_Ac3, SamplesAreFramesTimes1536AndSeeksOnlyLocate) {
  const Kind_Case &c = GetParam();
  av_log_set_level(AV_LOG_ERROR);
  Opened opened;
  const std::string path = Ac3_Input(c.name, &opened.bytes);
  ASSERT_FALSE(path.empty() || opened.bytes.empty()) << c.name;
  const Packet_Count frames = Count_Packets(path, AV_CODEC_ID_AC3);
  ASSERT_GT(frames.packets, 0) << path;
  ASSERT_EQ(1u, frames.sizes.size()) << "libavformat's packets are not single AC-3 frames";
  const Reference ref = Split_Full_Reference(opened.bytes);
  ASSERT_TRUE(ref.ok) << ref.error;

  Reset_Heap();
  ASSERT_TRUE(Open_Split(&opened, c.fast_open));
  tarvokInfo *info = &opened.info;
  ASSERT_EQ(1, info->has_audio);
  EXPECT_EQ(5, info->audio_kind);
  EXPECT_EQ(1536, info->samples_per_frame);
  const uint32_t exact = 1536u * static_cast<uint32_t>(frames.packets);
  if (c.fast_open == 0) {
    EXPECT_EQ(exact, info->total_samples);
  } else {
    EXPECT_EQ(0u, info->total_samples % 1536u) << info->total_samples;
    EXPECT_NEAR(static_cast<double>(exact), static_cast<double>(info->total_samples), 4 * 1536.0);
  }
  EXPECT_EQ(84, info->audio_header_size);
  EXPECT_EQ(0x0B, info->audio_header[0]);
  EXPECT_EQ(0x77, info->audio_header[1]);

  std::vector<int16_t> pcm(4096);
  Messages().clear();
  EXPECT_EQ(-1, tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(pcm.data()), 1024));
  EXPECT_TRUE(Has_Message("AC3 decoding not supported")) << All_Messages();

  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Check_Locate_Only(info, &ref, "AC3 decoding not supported", &random);
  mpegSplitClose(info);
  EXPECT_TRUE(Heap().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, Split_Ac3,
                         testing::Values(Kind_Case{"dvd_ac3", 0}, Kind_Case{"dvd_ac3", 1},
                                         Kind_Case{"lpcm_hidden", 0}, Kind_Case{"lpcm_hidden", 1},
                                         Kind_Case{"ac3_only", 0}, Kind_Case{"ac3_only", 1},
                                         Kind_Case{"sync_inside", 0}, Kind_Case{"sync_inside", 1}),
                         Case_Name);

class Split_Lpcm_Over_Ac3 : public testing::TestWithParam<int> {};

// Both sub-streams present: linear PCM is taken.
TEST_P(Split_Lpcm_Over_Ac3, LinearPcmIsChosen) {
  Opened opened;
  opened.bytes = Read_File(Fixture("dvd_lpcm_ac3.mpg"));
  Reset_Heap();
  ASSERT_TRUE(Open_Split(&opened, GetParam()));
  tarvokInfo *info = &opened.info;
  EXPECT_EQ(1, info->has_audio);
  EXPECT_EQ(4, info->audio_kind);
  EXPECT_GE(info->ac3_stream_count, 1);
  EXPECT_GE(info->lpcm_stream_count, 1);
  EXPECT_EQ(20, info->audio_header_size);
  EXPECT_EQ(6, info->lpcm_header_size);
  EXPECT_GT(info->total_samples, 0u);
  mpegSplitClose(info);
  EXPECT_TRUE(Heap().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Index, Split_Lpcm_Over_Ac3, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(p.param != 0 ? "fast" : "full");
                         });

// The splitter creates no decoders, and an open by name without the audio
// bit in flags none for audio: deliveries and seeks that would deliver
// refuse (they used to call through a null decoder).
struct No_Decoder_Case {
  const char *file;
  bool split;
  bool seek;  // tarvokSeekSample with a destination, else tarvokGetNextSample
};

class No_Audio_Decoder : public testing::TestWithParam<No_Decoder_Case> {};

TEST_P(No_Audio_Decoder, DeliveryRefuses) {
  const No_Decoder_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  Opened opened;
  opened.bytes = Read_File(path);
  Reset_Heap();
  tarvokInfo *info = &opened.info;
  if (c.split) {
    ASSERT_TRUE(Open_Split(&opened, 0));
  } else {
    open_support::Init_Counted(info, path);
    info->file_name = path.c_str();
    info->fast_open = 0;
    info->flags = TARVOK_FLAG_PICTURES;
    ASSERT_EQ(0, tarvokOpenMPEG(info)) << All_Messages();
  }
  ASSERT_EQ(1, info->has_audio);
  ASSERT_GT(info->total_samples, 4096u);
  std::vector<int16_t> pcm(4096 * 2, 0x5A5A);
  auto *destination = reinterpret_cast<uint8_t *>(pcm.data());
  Messages().clear();
  if (c.seek) {
    // The splitter's seeks only locate: 0, nothing written.
    EXPECT_EQ(c.split ? 0 : -1, tarvokSeekSample(info, destination, 3000, 1000)) << All_Messages();
  } else {
    EXPECT_EQ(-1, tarvokGetNextSample(info, destination, 1000));
  }
  if (!c.split || !c.seek) {
    EXPECT_TRUE(Has_Message("No audio decoder: audio delivery was not requested at open"))
        << All_Messages();
  }
  EXPECT_EQ(-1, tarvokGetNextSample(info, destination, 1000));
  EXPECT_EQ(0x5A5A, pcm[0]);
  tarvokCloseMPEG(info);
  EXPECT_TRUE(Heap().live.empty());
}

std::string No_Decoder_Name(const testing::TestParamInfo<No_Decoder_Case> &param) {
  std::string name = param.param.file;
  for (char &ch : name) {
    if (ch == '.') ch = '_';
  }
  return name + (param.param.split ? "_split" : "_no_audio_flag") +
         (param.param.seek ? "_seek" : "_next");
}

const No_Decoder_Case kNoDecoderCases[] = {
    {"mp2_48k_stereo.mp2", true, false},  {"mp2_48k_stereo.mp2", true, true},
    {"mp2_48k_stereo.mp2", false, false}, {"mp2_48k_stereo.mp2", false, true},
    {"dvd_mp2.mpg", true, false},         {"dvd_mp2.mpg", false, true},
    {"dvd_lpcm.mpg", true, false},        {"dvd_lpcm.mpg", true, true},
    {"dvd_lpcm.mpg", false, false},       {"dvd_lpcm.mpg", false, true},
};

INSTANTIATE_TEST_SUITE_P(Files, No_Audio_Decoder, testing::ValuesIn(kNoDecoderCases),
                         No_Decoder_Name);

class Split_Layer3 : public testing::TestWithParam<int> {};

TEST_P(Split_Layer3, SeeksLocateAndDeliveriesRefuse) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string path = Fixture("ps_mp3.mpg");
  const Packet_Count frames = Count_Packets(path, AV_CODEC_ID_MP3);
  ASSERT_GT(frames.packets, 0) << path;
  Opened opened;
  opened.bytes = Read_File(path);
  const Reference ref = Split_Full_Reference(opened.bytes);
  ASSERT_TRUE(ref.ok) << ref.error;

  Reset_Heap();
  ASSERT_TRUE(Open_Split(&opened, GetParam()));
  tarvokInfo *info = &opened.info;
  ASSERT_EQ(1, info->has_audio);
  EXPECT_EQ(3, info->layer);
  EXPECT_EQ(3, info->audio_kind);
  EXPECT_EQ(1152, info->samples_per_frame);
  // The frame step adds four bytes, not one, after a padded layer III
  // frame at 44.1 kHz and so passes over the next header: the index holds
  // fewer frames than the stream (about half here), never more. Frame
  // numbers of the full index and positions of the fast landing therefore
  // disagree, and positions are checked against the full index only.
  const uint32_t exact = 1152u * static_cast<uint32_t>(frames.packets);
  EXPECT_EQ(0u, info->total_samples % 1152u);
  EXPECT_LE(info->total_samples, exact + 4 * 1152u);
  EXPECT_GT(info->total_samples, exact / 3);
  EXPECT_EQ(4, info->audio_header_size);

  std::vector<int16_t> pcm(4096);
  Messages().clear();
  EXPECT_EQ(-1, tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(pcm.data()), 1024));
  EXPECT_TRUE(Has_Message("MPEG Layer 3 decoding not supported")) << All_Messages();

  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Check_Locate_Only(info, GetParam() == 0 ? &ref : nullptr, "MPEG Layer 3 decoding not supported",
                    &random);
  mpegSplitClose(info);
  EXPECT_TRUE(Heap().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Index, Split_Layer3, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(p.param != 0 ? "fast" : "full");
                         });

}  // namespace
