// Damaged and incomplete input: the video object never crashes, reports the
// pictures it cannot decode complete without the written bits, and frees
// everything however it is stopped.
#include <random>

#include "qorvatek_support.h"

namespace {

using qtest::Bytes;
using qtest::Result;

std::vector<Result> Feed_All(DecoderStream *d, const Bytes &bytes, size_t chunk,
                             qtest::I420 *target, std::vector<Bytes> *pictures = nullptr) {
  std::vector<Result> results;
  qtest::Feed_Stream(d, bytes.data(), bytes.size(), chunk, QORVATEK_MODE_NORMAL, &target->out,
                     [&](const Result &r) {
                       results.push_back(r);
                       if (pictures != nullptr) {
                         pictures->push_back(qtest::Written(r.status) ? target->bytes : Bytes());
                       }
                     });
  return results;
}

Bytes Fixture_Bytes(const std::string &name) {
  const std::string path = Fixture(name);
  if (!Present(path)) return {};
  return Read_File(path);
}

TEST(Video_Damage, GarbageWritesNothing) {
  const Bytes es = Fixture_Bytes("m2v_closed.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 4; ++round) {
    Bytes garbage(200000);
    for (auto &b : garbage) b = static_cast<uint8_t>(random());
    if (round >= 1) {
      // Start codes scattered through the noise: pictures, slices, headers.
      const uint8_t codes[] = {0x00, 0x01, 0x05, 0x20, 0xAF, 0xB2, 0xB3, 0xB5, 0xB7, 0xB8};
      for (int k = 0; k < 400; ++k) {
        const size_t at = random() % (garbage.size() - 8);
        garbage[at] = 0;
        garbage[at + 1] = 0;
        garbage[at + 2] = 1;
        garbage[at + 3] = codes[random() % sizeof codes];
      }
    }
    if (round == 3) {
      // Behind a real sequence and GOP header, so that libavcodec is set up.
      const auto gops = qtest::Start_Codes(es, 0xB8);
      ASSERT_FALSE(gops.empty());
      garbage.insert(garbage.begin(), es.begin(), es.begin() + static_cast<long>(gops[0] + 8));
      garbage.push_back(0);
      garbage.push_back(0);
      garbage.push_back(1);
      garbage.push_back(0);
    }
    auto d = qtest::Primed_Video(es);
    qtest::I420 target(720, 576);
    const auto results = Feed_All(d.get(), garbage, 1 + random() % 5000, &target);
    for (const Result &r : results) {
      EXPECT_FALSE(qtest::Written(r.status)) << "round " << round;
    }
  }
}

// A stream cut inside a picture: the pictures before the cut are as in the
// whole stream, the cut one (completed by the end of data) is not written.
TEST(Video_Damage, TruncatedPictureIsNotWritten) {
  const Bytes es = Fixture_Bytes("m2v_ip.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  const auto reference = qtest::Reference_Decode(es, false);
  const auto pictures = qtest::Start_Codes(es, 0x00);
  ASSERT_GT(pictures.size(), 6u);
  for (size_t k : {size_t{0}, size_t{3}, size_t{5}}) {
    // Cut halfway through picture k.
    const size_t end = pictures[k + 1];
    const size_t cut = pictures[k] + (end - pictures[k]) / 2;
    const Bytes part(es.begin(), es.begin() + static_cast<long>(cut));
    auto d = qtest::Primed_Video(es);
    qtest::I420 target(720, 576);
    std::vector<Bytes> out;
    const auto results = Feed_All(d.get(), part, 4096, &target, &out);
    ASSERT_EQ(results.size(), k + 1) << "cut in picture " << k;
    for (size_t i = 0; i < k; ++i) {
      ASSERT_TRUE(qtest::Written(results[i].status));
      EXPECT_TRUE(out[i] == qtest::Reference_I420(reference[i].frame.get())) << i;
    }
    EXPECT_FALSE(qtest::Written(results[k].status)) << "cut picture " << k;
    EXPECT_NE(results[k].status & QORVATEK_STATUS_COMPLETE, 0u);
  }
}

// A picture with broken slices is not written; when it is an anchor, the
// pictures that predict from it are not written either, up to the next I
// picture, which is written and right.
TEST(Video_Damage, DamagedAnchorStopsItsDependents) {
  const Bytes es = Fixture_Bytes("sg_damaged.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  const auto reference = qtest::Reference_Decode(es, false);
  size_t k = 0;
  while (k < reference.size() && reference[k].frame) ++k;
  ASSERT_LT(k, reference.size()) << "no damaged picture";
  auto d = qtest::Primed_Video(es);
  qtest::I420 target(reference[0].frame->width, reference[0].frame->height);
  std::vector<Bytes> out;
  const auto results = Feed_All(d.get(), es, 500, &target, &out);
  ASSERT_EQ(results.size(), reference.size());
  EXPECT_FALSE(qtest::Written(results[k].status));
  size_t next_i = k + 1;
  while (next_i < reference.size() && reference[next_i].picture_type != 1) ++next_i;
  const bool anchor = reference[k].picture_type != 3;
  for (size_t i = 0; i < results.size(); ++i) {
    const bool dependent = anchor && i > k && i < next_i;
    if (dependent) {
      EXPECT_FALSE(qtest::Written(results[i].status)) << "picture " << i;
    } else if (i != k) {
      ASSERT_TRUE(qtest::Written(results[i].status)) << "picture " << i;
      EXPECT_TRUE(out[i] == qtest::Reference_I420(reference[i].frame.get())) << i;
    }
  }
}

TEST(Video_Damage, FilesLibavcodecConcealsAreNotWritten) {
  const char *files[] = {"JianpingZeng__xcc-project__out.m2v", "mwgoldsmith__mpeg2__test.m2v"};
  for (const char *name : files) {
    const std::string path = Media(name);
    if (!Present(path)) continue;
    const Bytes es = Read_File(path);
    auto d = qtest::Primed_Video(es);
    qtest::I420 target(720, 576);
    const auto results = Feed_All(d.get(), es, 1000, &target);
    EXPECT_FALSE(results.empty()) << name;
    for (const Result &r : results) EXPECT_FALSE(qtest::Written(r.status)) << name;
  }
}

// A run that starts at a P picture (or a B picture) has no references: those
// pictures and every one that depends on them are reported not written, up
// to the next I picture, which is written and right.
TEST(Video_Damage, RunStartingWithoutReferences) {
  struct Case {
    const char *name;
    int first_type;  // picture type the run starts at
  };
  const Case cases[] = {
      {"m2v_ip.m2v", 2}, {"m2v_open.m2v", 3}, {"m2v_closed.m2v", 2}, {"m1v_ibbp.m1v", 3}};
  for (const Case &c : cases) {
    const Bytes es = Fixture_Bytes(c.name);
    if (es.empty()) continue;
    const bool mpeg1 = std::string(c.name).find("m1v") != std::string::npos;
    const auto reference = qtest::Reference_Decode(es, mpeg1);
    const auto pictures = qtest::Start_Codes(es, 0x00);
    // The first picture of the wanted type after the first GOP.
    size_t k = 0;
    while (k < pictures.size() && ((es[pictures[k] + 5] >> 3) & 7) != c.first_type) ++k;
    ASSERT_LT(k, pictures.size()) << c.name;
    const Bytes rest(es.begin() + static_cast<long>(pictures[k]), es.end());
    auto d = qtest::Primed_Video(es);
    qtest::I420 target(reference[0].frame->width, reference[0].frame->height);
    std::vector<Bytes> out;
    const auto results = Feed_All(d.get(), rest, 2048, &target, &out);
    ASSERT_GT(results.size(), 4u);
    bool seen_i = false;
    for (size_t i = 0; i < results.size(); ++i) {
      const auto &ref = reference[k + i];
      if (ref.picture_type == 1) seen_i = true;
      if (!seen_i) {
        EXPECT_FALSE(qtest::Written(results[i].status)) << c.name << " picture " << i;
        EXPECT_NE(results[i].status & QORVATEK_STATUS_COMPLETE, 0u);
      } else if (qtest::Written(results[i].status)) {
        EXPECT_TRUE(out[i] == qtest::Reference_I420(ref.frame.get())) << c.name << " " << i;
      }
      if (ref.picture_type == 1) {
        EXPECT_TRUE(qtest::Written(results[i].status)) << c.name;
      }
    }
    EXPECT_TRUE(seen_i) << c.name;
  }
}

// A field whose partner is missing completes where the next picture begins;
// libavcodec gives no frame for it, so it is not written, and the stream goes
// on with the next picture.
TEST(Video_Damage, LoneFieldCompletesAtTheNextPicture) {
  const Bytes es = Fixture_Bytes("sg_fields_ip.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  const auto pictures = qtest::Start_Codes(es, 0x00);
  ASSERT_GT(pictures.size(), 8u);
  // Drop the second field of the third frame (picture headers 4 and 5).
  Bytes cut(es.begin(), es.begin() + static_cast<long>(pictures[5]));
  cut.insert(cut.end(), es.begin() + static_cast<long>(pictures[6]), es.end());
  const size_t frames = pictures.size() / 2;
  const auto reference = qtest::Reference_Decode(es, false);
  ASSERT_TRUE(reference[0].frame);
  for (const size_t chunk : {size_t{1}, size_t{100}, cut.size()}) {
    auto d = qtest::Primed_Video(cut);
    qtest::I420 target(reference[0].frame->width, reference[0].frame->height);
    const auto results = Feed_All(d.get(), cut, chunk, &target);
    // The lone field is a picture of its own; the frame after it pairs the
    // following two fields again.
    ASSERT_EQ(results.size(), frames) << "chunk " << chunk;
    EXPECT_TRUE(qtest::Written(results[0].status));
    EXPECT_FALSE(qtest::Written(results[2].status)) << "lone field";
  }
}

TEST(Video_Damage, StopsAnywhereAndFreesEverything) {
  const Bytes es = Fixture_Bytes("m2v_open.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  const auto pictures = qtest::Start_Codes(es, 0x00);
  for (int abort : {1, 0}) {
    for (size_t stop : {size_t{3}, pictures[1] + 100, pictures[4] + 7}) {
      DecoderStream *d = qorvatekCreateVideo();
      ASSERT_NE(d, nullptr);
      d->ops->control(d, 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
      d->ops->control(d, 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
      ASSERT_EQ(d->ops->feed(d, es.data(), 150), 150u);
      d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
      qtest::I420 target(720, 576);
      d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &target.out, sizeof target.out);
      size_t pos = 0;
      while (pos < stop) {
        pos += d->ops->feed(d, es.data() + pos,
                            static_cast<uint32_t>(std::min<size_t>(999, stop - pos)));
      }
      d->ops->finish(d, abort);
      d->ops->release(d);
    }
  }
  // Never primed, never fed.
  DecoderStream *d = qorvatekCreateVideo();
  ASSERT_NE(d, nullptr);
  d->ops->finish(d, 1);
  d->ops->release(d);
}

TEST(Video_Priming, ReadyOnlyAfterASequenceHeader) {
  const Bytes es = Fixture_Bytes("m2v_closed.m2v");
  if (es.empty()) GTEST_SKIP() << "missing fixture";
  struct Case {
    Bytes bytes;
    bool ready;
  };
  const auto gops = qtest::Start_Codes(es, 0xB8);
  std::vector<Case> cases = {
      {Bytes(es.begin(), es.begin() + 150), true},
      // Cut inside the sequence extension: the header alone is still known.
      {Bytes(es.begin(), es.begin() + 16), true},
      {Bytes(es.begin() + static_cast<long>(gops[0]),
             es.begin() + static_cast<long>(gops[0]) + 150),
       false},
      {Bytes(150, 0xFF), false},
      {Bytes(es.begin(), es.begin() + 8), false},  // the header itself is cut
  };
  for (const Case &c : cases) {
    DecoderStream *d = qorvatekCreateVideo();
    d->ops->control(d, 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
    d->ops->control(d, 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
    const uint32_t taken = d->ops->feed(d, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(taken, c.ready ? c.bytes.size() : 0u);
    EXPECT_EQ(d->ops->control(d, 0, QORVATEK_CTL_READY, nullptr, 0) == 0, c.ready);
    d->ops->finish(d, 1);
    d->ops->release(d);
  }
}

}  // namespace
