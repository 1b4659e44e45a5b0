// The audio decoder object primed with AC-3: its samples against FFmpeg's
// decode of the same stream with consistent noise (`ffmpeg -cons_noisegen 1
// -c:a ac3 ... -f s16le`), for any room and chunking, after a full reset at
// any frame, after a reset to a later frame and a warm-up frame, with the
// history of blocks that mix long and short transforms, at the end of a cut
// stream, and on damaged frames.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "ac3_writer.h"
#include "qorvatek_support.h"

namespace {

using qtest::Bytes;

struct Ac3_Case {
  const char *name;
  int channels;
};

const Ac3_Case kAc3[] = {
    {"ac3_20_96.ac3", 2},  {"ac3_20_192.ac3", 2},      {"ac3_51_384.ac3", 6},
    {"ac3_51_448.ac3", 6}, {"ac3_noise_20_96.ac3", 2}, {"ac3_bursts_51_448.ac3", 6},
};

Bytes Ffmpeg_Decode(const std::string &path) {
  // The format is named: a few frames cut from the end are too little to probe.
  return qtest::Run_Command("ffmpeg -nostdin -v quiet -f ac3 -c:a ac3 -cons_noisegen 1 -i '" +
                            path + "' -f s16le -");
}

// Where libavcodec's AC-3 parser puts the frame boundaries of an elementary
// stream.
std::vector<size_t> Frame_Offsets(const Bytes &es) {
  std::vector<size_t> at;
  AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_AC3);
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AC3);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  size_t pos = 0;
  size_t emitted = 0;  // bytes of the frames handed out so far
  while (true) {
    const bool flushing = pos >= es.size();
    uint8_t *data = nullptr;
    int size = 0;
    const int chunk = flushing ? 0 : static_cast<int>(std::min<size_t>(4096, es.size() - pos));
    pos += static_cast<size_t>(av_parser_parse2(parser, ctx, &data, &size,
                                                flushing ? nullptr : es.data() + pos, chunk,
                                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0));
    if (size > 0) {
      at.push_back(emitted);
      emitted += static_cast<size_t>(size);
    }
    if (flushing && size == 0) break;
  }
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return at;
}

// Created, opened, primed with the stream's first 84 bytes (as the system
// does), reset.
qtest::Stream_Ptr Primed_Ac3(const Bytes &es) {
  qtest::Stream_Ptr d(qorvatekCreateAudio());
  d->ops->control(d.get(), 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  EXPECT_EQ(d->ops->feed(d.get(), es.data(), 84), 84u);
  EXPECT_EQ(d->ops->control(d.get(), 0, QORVATEK_CTL_READY, nullptr, 0), 0u);
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  return d;
}

int16_t Sample_At(const Bytes &b, size_t i) {
  return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

class Ac3_Test : public ::testing::TestWithParam<Ac3_Case> {
 protected:
  void SetUp() override {
    path_ = Fixture(GetParam().name);
    es_ = Read_File(path_);
    ASSERT_GT(es_.size(), 84u);
    reference_ = Ffmpeg_Decode(path_);
    frames_ = Frame_Offsets(es_);
    ASSERT_GT(frames_.size(), 20u);
    sample_ = 2 * static_cast<size_t>(GetParam().channels);
    ASSERT_EQ(reference_.size(), frames_.size() * 1536 * sample_);
  }
  std::string path_;
  Bytes es_, reference_;
  std::vector<size_t> frames_;
  size_t sample_ = 4;
};

TEST_P(Ac3_Test, SamplesEqualFfmpegForAnyRoomAndChunk) {
  const size_t rooms[] = {sample_, 100 * sample_, 1536 * sample_, 10 * 1536 * sample_};
  const size_t chunks[] = {1, 7, 2044, es_.size()};
  for (size_t room : rooms) {
    for (size_t chunk : chunks) {
      if (room == sample_ && chunk == 1) continue;  // slow and nothing new
      auto d = Primed_Ac3(es_);
      const Bytes out = qtest::Decode_Audio(d.get(), es_.data(), es_.size(), room, chunk);
      ASSERT_EQ(out.size(), reference_.size()) << "room " << room << " chunk " << chunk;
      EXPECT_TRUE(out == reference_) << "room " << room << " chunk " << chunk;
    }
  }
}

// A full reset starts the decoder as newly opened: a run from frame k equals
// FFmpeg's decode of the stream cut at frame k, to the bit, whatever was
// decoded, buffered or pending before.
TEST_P(Ac3_Test, FullResetDecodesLikeAFreshDecoder) {
  auto d = Primed_Ac3(es_);
  const std::string cut_path = Temp_Path("ac3_cut.ac3");
  for (size_t k : {size_t{1}, size_t{9}, frames_.size() - 3}) {
    Write_File(cut_path, Bytes(es_.begin() + static_cast<long>(frames_[k]), es_.end()));
    const Bytes expected = Ffmpeg_Decode(cut_path);
    ASSERT_FALSE(expected.empty()) << "frame " << k;
    uint8_t little[4];
    QorvatekAudioOut small{little, sizeof little, 0};
    d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &small, sizeof small);
    d->ops->feed(d.get(), es_.data() + frames_[2] + 100,
                 static_cast<uint32_t>(frames_[6] - frames_[2]));
    d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
    const Bytes out = qtest::Decode_Audio(d.get(), es_.data() + frames_[k], es_.size() - frames_[k],
                                          1536 * sample_, 3000);
    EXPECT_TRUE(out == expected) << "frame " << k;
  }
  std::remove(cut_path.c_str());
}

// QORVATEK_CTL_DROP_INPUT, then one frame decoded and dropped: the frames
// after it are FFmpeg's continuous decode to the bit (the dither comes from
// each frame's own bytes); without the warm-up frame the overlap of the first
// block is missing.
TEST_P(Ac3_Test, WarmUpFrameAfterDropInput) {
  auto d = Primed_Ac3(es_);
  int worst_cold = 0;
  for (size_t k : {size_t{3}, size_t{40}, frames_.size() / 2, frames_.size() - 2}) {
    for (bool warm : {true, false}) {
      d->ops->feed(d.get(), es_.data() + frames_[k + 1], 200);  // something buffered
      d->ops->control(d.get(), 0, QORVATEK_CTL_DROP_INPUT, nullptr, 0);
      const size_t from = warm ? frames_[k - 1] : frames_[k];
      const Bytes out =
          qtest::Decode_Audio(d.get(), es_.data() + from, es_.size() - from, 1536 * sample_, 5000);
      const size_t skip = warm ? 1536 * sample_ : 0;
      ASSERT_EQ(out.size() - skip, reference_.size() - frames_[0] - k * 1536 * sample_);
      if (warm) {
        EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(skip), out.end(),
                               reference_.begin() + static_cast<long>(k * 1536 * sample_)))
            << "frame " << k;
        continue;
      }
      for (size_t i = 0; i < 256 * sample_ / 2; ++i) {
        const int diff =
            std::abs(Sample_At(out, i) - Sample_At(reference_, k * 1536 * sample_ / 2 + i));
        worst_cold = std::max(worst_cold, diff);
      }
    }
  }
  EXPECT_GT(worst_cold, 2) << "the warm-up frame should matter";
}

// The data ends inside the last frame: the four bytes of a frame's beginning
// given on their own (or feed(NULL, 0)) end it, and the frame held is decoded
// as FFmpeg decodes the last frame of a cut file.
TEST_P(Ac3_Test, CutLastFrameIsDecodedAsFfmpegDoes) {
  const size_t cut = es_.size() - 300;
  const std::string cut_path = Temp_Path("ac3_end.ac3");
  Write_File(cut_path, Bytes(es_.begin(), es_.begin() + static_cast<long>(cut)));
  const Bytes expected = Ffmpeg_Decode(cut_path);
  std::remove(cut_path.c_str());
  ASSERT_EQ(expected.size(), reference_.size());
  for (bool end_header : {true, false}) {
    auto d = Primed_Ac3(es_);
    Bytes room(expected.size() + 100000);
    QorvatekAudioOut block{room.data(), static_cast<uint32_t>(room.size()), 0};
    d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    EXPECT_EQ(d->ops->feed(d.get(), es_.data(), static_cast<uint32_t>(cut)), cut);
    EXPECT_EQ(
        d->ops->control(d.get(), 0, QORVATEK_CTL_STATUS, nullptr, 0) & QORVATEK_STATUS_COMPLETE,
        QORVATEK_STATUS_COMPLETE);
    size_t written = block.size;
    block = {room.data() + written, static_cast<uint32_t>(room.size() - written), 0};
    d->ops->control(d.get(), 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    d->ops->feed(d.get(), end_header ? es_.data() : nullptr, end_header ? 4 : 0);
    EXPECT_NE(
        d->ops->control(d.get(), 0, QORVATEK_CTL_STATUS, nullptr, 0) & QORVATEK_STATUS_COMPLETE,
        0u);
    written += block.size;
    ASSERT_EQ(written, expected.size());
    EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<long>(written)) == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Ac3_Test, ::testing::ValuesIn(kAc3),
                         [](const ::testing::TestParamInfo<Ac3_Case> &info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

// Written frames whose blocks mix a short and a long transform in frames 10
// and 50 (elementary stream, 1536 bytes a frame).
Bytes Mixed_Frames() {
  streamgen::Ac3_Options options;
  options.switched = {6 * 10 + 2, 6 * 50 + 3};
  return streamgen::Ac3_Frames(80, options);
}

// Feeds es from byte `from` to the end and collects the samples; answers
// QORVATEK_STATUS_AC3_HISTORY with `answer` and counts the questions.
Bytes Decode_Answering(DecoderStream *d, const Bytes &es, size_t from, int answer, int *asked) {
  Bytes out;
  Bytes room(1536 * 4 * 3);
  size_t pos = from;
  for (;;) {
    QorvatekAudioOut block{room.data(), static_cast<uint32_t>(room.size()), 0};
    d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    const bool end = pos >= es.size();
    const uint32_t taken =
        end ? d->ops->feed(d, nullptr, 0)
            : d->ops->feed(d, es.data() + pos,
                           static_cast<uint32_t>(std::min<size_t>(3000, es.size() - pos)));
    pos += taken;
    out.insert(out.end(), room.begin(), room.begin() + block.size);
    if ((d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0) & QORVATEK_STATUS_AC3_HISTORY) !=
        0) {
      *asked += 1;
      d->ops->control(d, answer, QORVATEK_CTL_AC3_HISTORY, nullptr, 0);
      continue;
    }
    if (end && block.size == 0) break;
  }
  return out;
}

// libavcodec's decoder rewrites the overlap of the right channel at the first
// block of its life that mixes transforms. A decoder that begins between the
// two such blocks (at frame 20, warmed up on frame 19) gives the continuous
// decode's samples only when it is told, or answers when asked, that the
// stream before held one; told that it held none, it differs in frame 50's
// fourth block of the right channel alone. Begun before frame 10 or told
// nothing about a stream with none, it asks nothing it need not.
TEST(Ac3_History, MixedTransformsBeforeTheLanding) {
  const Bytes es = Mixed_Frames();
  const std::string path = Temp_Path("ac3_mixed.ac3");
  Write_File(path, es);
  const Bytes reference = Ffmpeg_Decode(path);
  std::remove(path.c_str());
  const size_t frame = streamgen::kAc3FrameBytes;
  const size_t frame_out = 1536 * 4;
  ASSERT_EQ(reference.size(), 80 * frame_out);
  struct Row {
    size_t start;  // frame decoded first (the warm-up)
    int told;      // QORVATEK_CTL_AC3_HISTORY after the reset, or none (-2)
    int answer;    // to the question
    bool exact;
    int asked;
  };
  const Row rows[] = {
      {19, 1, 0, true, 0},  {19, 0, 0, false, 0}, {19, -2, 1, true, 1}, {19, -2, 0, false, 1},
      {19, -1, 1, true, 1}, {4, -2, 0, true, 1},  {4, 0, 0, true, 0},   {55, -2, 1, true, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "from frame " << row.start << ", told " << row.told
                                    << ", answer " << row.answer);
    auto d = Primed_Ac3(es);
    d->ops->control(d.get(), 0, QORVATEK_CTL_DROP_INPUT, nullptr, 0);
    if (row.told != -2) d->ops->control(d.get(), row.told, QORVATEK_CTL_AC3_HISTORY, nullptr, 0);
    int asked = 0;
    const Bytes out = Decode_Answering(d.get(), es, row.start * frame, row.answer, &asked);
    EXPECT_EQ(asked, row.asked);
    ASSERT_EQ(out.size(), reference.size() - row.start * frame_out);
    size_t first = out.size();
    size_t last = 0;
    for (size_t i = frame_out; i < out.size(); ++i) {
      if (out[i] != reference[row.start * frame_out + i]) {
        first = std::min(first, i);
        last = i;
      }
    }
    if (row.exact) {
      EXPECT_EQ(first, out.size()) << "differs from byte " << first;
    } else {
      // Frame 50, block 3, channel 1: interleaved 16-bit pairs.
      const size_t block = (50 - row.start) * frame_out + 3 * 256 * 4;
      EXPECT_GE(first, block);
      EXPECT_LT(last, block + 256 * 4);
      EXPECT_EQ(first % 4, 2u) << "the right channel";
    }
  }
}

// QORVATEK_CTL_AC3_SCAN examines frames without decoding them: in pieces of
// any size it reports every whole frame and the two that mix transforms.
TEST(Ac3_History, ScanFindsTheFramesThatMixTransforms) {
  const Bytes es = Mixed_Frames();
  auto d = Primed_Ac3(es);
  for (size_t chunk : {size_t{1}, size_t{700}, es.size()}) {
    std::vector<size_t> mixed;
    size_t frames = 0;
    size_t pos = 0;
    bool afresh = true;
    while (pos < es.size()) {
      QorvatekAc3Scan scan{es.data() + pos, static_cast<uint32_t>(std::min(chunk, es.size() - pos)),
                           0, 0};
      ASSERT_EQ(d->ops->control(d.get(), afresh ? 1 : 0, QORVATEK_CTL_AC3_SCAN, &scan, sizeof scan),
                0u);
      afresh = false;
      ASSERT_GT(scan.taken, 0u);
      pos += scan.taken;
      if ((scan.result & 1) != 0) {
        EXPECT_EQ(pos % streamgen::kAc3FrameBytes, 0u) << "a frame ends where the scan stops";
        if ((scan.result & 2) != 0) mixed.push_back(frames);
        frames += 1;
      }
    }
    EXPECT_EQ(frames, 80u) << "chunk " << chunk;
    EXPECT_EQ(mixed, (std::vector<size_t>{10, 50})) << "chunk " << chunk;
  }
}

// Damaged frames: a bad CRC, a frame cut short, a wrong frame size code,
// garbage between frames, sync words in noise. The object decodes what it
// can, never writes past the room, and a stream that follows the damage
// decodes as FFmpeg decodes it.
TEST(Ac3_Damage, DamagedFramesAndNoise) {
  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const std::string path = Fixture("ac3_20_192.ac3");
  const Bytes es = Read_File(path);
  const std::vector<size_t> frames = Frame_Offsets(es);
  ASSERT_GT(frames.size(), 40u);
  auto frame = [&](size_t k) {
    return Bytes(es.begin() + static_cast<long>(frames[k]),
                 es.begin() + static_cast<long>(frames[k + 1]));
  };
  Bytes damaged;
  for (size_t k = 0; k < 30; ++k) {
    Bytes f = frame(k);
    switch (k % 6) {
      case 1:
        f[f.size() / 2] ^= 0x5A;  // the CRC no longer holds
        break;
      case 2:
        f.resize(f.size() / 3);  // cut short: the next frame's sync lies inside
        break;
      case 3:
        f[4] = static_cast<uint8_t>((f[4] & 0xC0) | ((f[4] + 6) & 0x3F));  // wrong size code
        break;
      case 4:
        for (int i = 0; i < 333; ++i) damaged.push_back(static_cast<uint8_t>(random()));
        break;
      default:
        break;
    }
    damaged.insert(damaged.end(), f.begin(), f.end());
  }
  Bytes noise(50000);
  for (auto &b : noise) b = static_cast<uint8_t>(random());
  for (int k = 0; k < 500; ++k) {
    const size_t at = random() % (noise.size() - 6);
    noise[at] = 0x0B;
    noise[at + 1] = 0x77;
  }
  damaged.insert(damaged.end(), noise.begin(), noise.end());
  // Ten good frames after the damage.
  const size_t tail = damaged.size();
  for (size_t k = 30; k < 40; ++k) {
    const Bytes f = frame(k);
    damaged.insert(damaged.end(), f.begin(), f.end());
  }
  auto d = Primed_Ac3(es);
  const size_t room = 1 + random() % 20000;
  const Bytes out =
      qtest::Decode_Audio(d.get(), damaged.data(), damaged.size(), room, 1 + random() % 3000);
  EXPECT_EQ(out.size() % 4, 0u);

  // After a full reset at the first good frame the rest is exact.
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  const Bytes good(damaged.begin() + static_cast<long>(tail), damaged.end());
  const std::string good_path = Temp_Path("ac3_good.ac3");
  Write_File(good_path, good);
  const Bytes expected = Ffmpeg_Decode(good_path);
  std::remove(good_path.c_str());
  EXPECT_TRUE(qtest::Decode_Audio(d.get(), good.data(), good.size(), 6144, 1000) == expected);

  // Priming with bytes that are no AC-3 frame (a reserved rate code) fails.
  qtest::Stream_Ptr p(qorvatekCreateAudio());
  p->ops->control(p.get(), 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  Bytes bad(es.begin(), es.begin() + 84);
  bad[4] |= 0xC0;
  EXPECT_EQ(p->ops->feed(p.get(), bad.data(), 84), 0u);
  EXPECT_NE(p->ops->control(p.get(), 0, QORVATEK_CTL_READY, nullptr, 0), 0u);
}

}  // namespace
