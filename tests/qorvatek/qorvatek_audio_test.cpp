// The audio decoder object against FFmpeg's decode (the ffmpeg CLI with the
// floating-point layer I/II decoders writing s16le): the same samples for any
// room in the output block and any chunking of the input, after resets that
// start at any frame, and at the end of a cut file.
#include <cmath>
#include <cstdlib>
#include <random>

#include "qorvatek_support.h"

namespace {

using qtest::Bytes;

struct Audio_Case {
  const char *name;
  bool media;
};

const Audio_Case kAudio[] = {
    {"mp2_44k_stereo.mp2", false},
    {"mp2_48k_mono.mp2", false},
    {"mp2_32k_stereo.mp2", false},
    {"mp2_48k_stereo.mp2", false},
    {"mp1_44k_stereo.mp1", false},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl1.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl3.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl6.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl8.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl10.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl13.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl14.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl16.bit", true},
    {"mpeg-audio-vectors/lieff__minimp3__l2-test32.bit", true},
};

uint32_t Word_At(const Bytes &b, size_t i) {
  return (static_cast<uint32_t>(b[i]) << 24) | (static_cast<uint32_t>(b[i + 1]) << 16) |
         (static_cast<uint32_t>(b[i + 2]) << 8) | b[i + 3];
}

// Offset of the first header (sync and layer I/II).
size_t First_Header(const Bytes &es) {
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    const uint32_t w = Word_At(es, i);
    const int layer = (w >> 17) & 3;
    if ((w & 0xFFE00000u) == 0xFFE00000u && (layer == 2 || layer == 3) && ((w >> 12) & 15) != 15 &&
        ((w >> 12) & 15) != 0 && ((w >> 10) & 3) != 3) {
      return i;
    }
  }
  return es.size();
}

std::string Decoder_For(const Bytes &es) {
  return ((Word_At(es, First_Header(es)) >> 17) & 3) == 3 ? "mp1float" : "mp2float";
}

Bytes Ffmpeg_Decode(const std::string &path, const std::string &decoder) {
  return qtest::Run_Command("ffmpeg -nostdin -v quiet -c:a " + decoder + " -i '" + path +
                            "' -f s16le -");
}

// libavcodec's decode through its own frame parser, without a demuxer (the
// ffmpeg CLI's MPEG audio demuxer drops the first frame of some compliance
// streams while it looks for a stable header).
Bytes Parser_Decode(const Bytes &es, const std::string &decoder) {
  Bytes out;
  const AVCodec *codec = avcodec_find_decoder_by_name(decoder.c_str());
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVCodecParserContext *parser = av_parser_init(codec->id);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  size_t pos = 0;
  while (true) {
    const bool flushing = pos >= es.size();
    uint8_t *data = nullptr;
    int size = 0;
    const int chunk = flushing ? 0 : static_cast<int>(std::min<size_t>(4096, es.size() - pos));
    pos += static_cast<size_t>(av_parser_parse2(parser, ctx, &data, &size,
                                                flushing ? nullptr : es.data() + pos, chunk,
                                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0));
    if (size > 0) {
      pkt->data = data;
      pkt->size = size;
      if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) {
          const int channels = frame->ch_layout.nb_channels;
          for (int i = 0; i < frame->nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
              // FFmpeg's float to s16 conversion: scaled, rounded, clipped.
              const float x =
                  frame->format == AV_SAMPLE_FMT_FLTP
                      ? reinterpret_cast<const float *>(frame->extended_data[c])[i]
                      : reinterpret_cast<const float *>(frame->data[0])[i * channels + c];
              const long r = lrintf(x * 32768.0f);
              const int16_t v = static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
              out.push_back(static_cast<uint8_t>(v & 0xFF));
              out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            }
          }
          av_frame_unref(frame);
        }
      }
    }
    if (flushing && size == 0) break;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return out;
}

// An audio stream as the system sets it up: created, opened, primed with the
// 4 bytes of the first header, reset.
qtest::Stream_Ptr Primed_Audio(const Bytes &es) {
  qtest::Stream_Ptr d(qorvatekCreateAudio());
  d->ops->control(d.get(), 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  const size_t at = First_Header(es);
  EXPECT_LT(at, es.size());
  EXPECT_EQ(d->ops->feed(d.get(), es.data() + at, 4), 4u);
  EXPECT_EQ(d->ops->control(d.get(), 0, QORVATEK_CTL_READY, nullptr, 0), 0u);
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  return d;
}

class Audio_Test : public ::testing::TestWithParam<Audio_Case> {
 protected:
  void SetUp() override {
    path_ = GetParam().media ? Media(GetParam().name) : Fixture(GetParam().name);
    SKIP_IF_MISSING(path_);
    es_ = Read_File(path_);
    decoder_ = Decoder_For(es_);
    reference_ = Parser_Decode(es_, decoder_);
    ASSERT_FALSE(reference_.empty());
    // Our fixtures are what the ffmpeg CLI decodes, frame for frame.
    if (!GetParam().media) {
      ASSERT_TRUE(Ffmpeg_Decode(path_, decoder_) == reference_);
    }
    const uint32_t h = Word_At(es_, First_Header(es_));
    channels_ = ((h >> 6) & 3) == 3 ? 1 : 2;
    frame_samples_ = decoder_ == "mp1float" ? 384 : 1152;
  }
  std::string path_;
  Bytes es_, reference_;
  std::string decoder_;
  int channels_ = 2, frame_samples_ = 1152;
};

TEST_P(Audio_Test, SamplesEqualFfmpegForAnyRoomAndChunk) {
  const size_t sample = 2 * static_cast<size_t>(channels_);
  const size_t rooms[] = {sample, 100 * sample, frame_samples_ * sample,
                          10 * frame_samples_ * sample};
  const size_t chunks[] = {1, 7, 2048, es_.size()};
  for (size_t room : rooms) {
    for (size_t chunk : chunks) {
      if (room == sample && chunk == 1 && es_.size() > 200000) continue;
      auto d = Primed_Audio(es_);
      const Bytes out = qtest::Decode_Audio(d.get(), es_.data(), es_.size(), room, chunk);
      ASSERT_EQ(out.size(), reference_.size()) << "room " << room << " chunk " << chunk;
      EXPECT_TRUE(out == reference_) << "room " << room << " chunk " << chunk;
    }
  }
}

// After a reset the caller starts at a frame's header, given on its own or
// behind the stream's first header (when the two differ): what follows
// equals FFmpeg's decode of the stream from that frame on.
TEST_P(Audio_Test, RunAfterResetStartsAtAnyFrame) {
  std::vector<size_t> frames;
  for (size_t i = First_Header(es_); i + 4 <= es_.size();) {
    const uint32_t w = Word_At(es_, i);
    const int rate = (w >> 12) & 15;
    const int layer = 4 - static_cast<int>((w >> 17) & 3);
    static const int kRates[2][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
    static const int kFrequencies[3] = {44100, 48000, 32000};
    if (((w >> 19) & 3) != 3 || rate == 0 || rate == 15) break;  // MPEG-1 only here
    const int bitrate = kRates[layer - 1][rate] * 1000;
    const int frequency = kFrequencies[(w >> 10) & 3];
    const int padding = (w >> 9) & 1;
    frames.push_back(i);
    i +=
        layer == 1 ? (12 * bitrate / frequency + padding) * 4 : 144 * bitrate / frequency + padding;
  }
  if (frames.size() < 20) GTEST_SKIP() << "not an MPEG-1 stream of 20 frames";
  const size_t first = frames[0];
  const size_t sample = 2 * static_cast<size_t>(channels_);
  auto d = Primed_Audio(es_);
  for (size_t k : {size_t{1}, size_t{5}, size_t{17}, frames.size() - 2}) {
    const Bytes expected =
        Parser_Decode(Bytes(es_.begin() + static_cast<long>(frames[k]), es_.end()), decoder_);
    for (bool with_first : {false, true}) {
      // Leave samples pending and part of a frame buffered: the reset drops both.
      uint8_t little[4];
      QorvatekAudioOut small{little, sizeof little, 0};
      d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &small, sizeof small);
      d->ops->feed(d.get(), es_.data() + frames[3] + 100,
                   static_cast<uint32_t>(frames[6] - frames[3]));
      d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
      Bytes lead(es_.begin() + static_cast<long>(frames[k]),
                 es_.begin() + static_cast<long>(frames[k]) + 4);
      if (with_first)
        lead.insert(lead.begin(), es_.begin() + static_cast<long>(first),
                    es_.begin() + static_cast<long>(first) + 4);
      Bytes room(frame_samples_ * sample * 2);
      QorvatekAudioOut block{room.data(), static_cast<uint32_t>(room.size()), 0};
      d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
      d->ops->feed(d.get(), lead.data(), static_cast<uint32_t>(lead.size()));
      EXPECT_EQ(block.size, 0u);
      const size_t from = frames[k] + 4;
      const Bytes out = qtest::Decode_Audio(d.get(), es_.data() + from, es_.size() - from,
                                            frame_samples_ * sample, 3000);
      EXPECT_TRUE(out == expected)
          << "frame " << k << (with_first ? " behind the first header" : "");
    }
  }
}

// The data ends inside a frame: the caller hands over the stream's header as
// the sign of the end, and the frame held is decoded as FFmpeg decodes the
// last frame of a cut file.
TEST_P(Audio_Test, CutLastFrameCompletesOnTheEndHeader) {
  const size_t cut = es_.size() - 100;
  const Bytes expected =
      Parser_Decode(Bytes(es_.begin(), es_.begin() + static_cast<long>(cut)), decoder_);
  auto d = Primed_Audio(es_);
  Bytes room(expected.size() + 100000);
  QorvatekAudioOut block{room.data(), static_cast<uint32_t>(room.size()), 0};
  d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
  const uint32_t taken = d->ops->feed(d.get(), es_.data(), static_cast<uint32_t>(cut));
  EXPECT_EQ(taken, cut);
  size_t written = block.size;
  const uint32_t status = d->ops->control(d.get(), 0, QORVATEK_CTL_STATUS, nullptr, 0);
  if ((status & QORVATEK_STATUS_COMPLETE) == 0 || taken == cut) {
    const size_t h = First_Header(es_);
    block = {room.data() + written, static_cast<uint32_t>(room.size() - written), 0};
    d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    d->ops->feed(d.get(), es_.data() + h, 4);
    EXPECT_NE(
        d->ops->control(d.get(), 0, QORVATEK_CTL_STATUS, nullptr, 0) & QORVATEK_STATUS_COMPLETE,
        0u);
    written += block.size;
  }
  ASSERT_EQ(written, expected.size());
  EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<long>(written)) == expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, Audio_Test, ::testing::ValuesIn(kAudio),
                         [](const ::testing::TestParamInfo<Audio_Case> &info) {
                           std::string name = info.param.name;
                           name = name.substr(name.rfind('_') + 1);
                           name = name.substr(0, name.find('.'));
                           for (char &c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

TEST(Audio_Damage, GarbageAndPrimingFailures) {
  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  Bytes garbage(100000);
  for (auto &b : garbage) b = static_cast<uint8_t>(random());
  // Sync words with random header bits scattered through the noise.
  for (int k = 0; k < 2000; ++k) {
    const size_t at = random() % (garbage.size() - 4);
    garbage[at] = 0xFF;
    garbage[at + 1] = static_cast<uint8_t>(0xF0 | (random() & 15));
  }
  qtest::Stream_Ptr d(qorvatekCreateAudio());
  d->ops->control(d.get(), 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  const uint8_t not_a_header[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(d->ops->feed(d.get(), not_a_header, 4), 0u);
  EXPECT_NE(d->ops->control(d.get(), 0, QORVATEK_CTL_READY, nullptr, 0), 0u);
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  const Bytes out =
      qtest::Decode_Audio(d.get(), garbage.data(), garbage.size(), 4608, 1 + random() % 3000);
  (void)out;  // anything that decodes is fine; it must not crash
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  // Stopped in the middle of a frame, with samples pending.
  const std::string path = Fixture("mp2_48k_stereo.mp2");
  if (File_Exists(path)) {
    const Bytes es = Read_File(path);
    auto s = Primed_Audio(es);
    Bytes room(4);
    QorvatekAudioOut block{room.data(), 4, 0};
    s->ops->control(s.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    s->ops->feed(s.get(), es.data(), 5000);
    EXPECT_EQ(block.size, 4u);
  }
}

}  // namespace
