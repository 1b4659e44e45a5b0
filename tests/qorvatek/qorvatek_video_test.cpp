// The video decoder object against libavcodec's own decode of the same
// streams: every picture it reports written equals the reference picture,
// however the bytes are cut into chunks, after any reset, in both output
// modes, on one decoding thread and on several (the reference decodes on
// one); damaged input is reported without the written bits.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <tuple>

#include "qorvatek_support.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

using qtest::Bytes;
using qtest::Result;

struct Stream_Case {
  const char *name;
  bool media;  // a real file from elsewhere, else a fixture
  bool mpeg1;
  bool regular_tr;  // temporal references count 0..n-1 in every GOP
  // The pictures written are the reference's (false where a damaged anchor
  // makes the object drop what depends on it, which libavcodec decodes).
  bool exact = true;
};

const Stream_Case kStreams[] = {
    {"m1v_ibbp.m1v", false, true, true},
    {"m1v_ip.m1v", false, true, true},
    {"m2v_open.m2v", false, false, true},
    {"m2v_closed.m2v", false, false, true},
    {"m2v_ip.m2v", false, false, true},
    {"m2v_422.m2v", false, false, true},
    {"m2v_ntsc.m2v", false, false, true},
    {"m2v_pulldown.m2v", false, false, true},
    {"sg_fields_ip.m2v", false, false, true},
    {"sg_fields_ibbp.m2v", false, false, true},
    {"sg_fields_bff.m2v", false, false, true},
    {"sg_rff.m2v", false, false, true},
    {"sg_tr1023.m2v", false, false, false},
    {"sg_open_gop_cut.m2v", false, false, false},
    {"sg_ntsc_drop.m2v", false, false, true},
    {"sg_damaged.m2v", false, false, true, false},
    {"JianpingZeng__xcc-project__mei16v2.m2v", true, true, false},
    {"JianpingZeng__xcc-project__smoker.mpg", true, true, false},
    {"directfb2__DirectFB-media-samples__IM.m2v", true, false, false},
};

std::string Path_Of(const Stream_Case &c) { return c.media ? Media(c.name) : Fixture(c.name); }

struct Decoded {
  std::vector<Result> results;
  std::vector<Bytes> pictures;  // the I420 bytes of written pictures (else empty)
  // Mode 1: whether the planes were still untouched when the picture was
  // reported, before QORVATEK_CTL_WRITE_HELD.
  std::vector<bool> held_back;
};

// Decodes es[from..to) in one run after priming and a reset.
Decoded Decode_Run(const Bytes &es, size_t from, size_t to, size_t chunk, int32_t mode, int width,
                   int height, int32_t threads) {
  Decoded d;
  auto stream = qtest::Primed_Video(es, threads);
  qtest::I420 target(width, height);
  std::fill(target.bytes.begin(), target.bytes.end(), 0xA5);
  size_t fed = from;
  // The run begins as the system begins it: the start code on its own first.
  const uint32_t first = std::min<size_t>(4, to - from);
  stream->ops->control(stream.get(), mode, QORVATEK_CTL_OUTPUT, &target.out, sizeof target.out);
  EXPECT_EQ(stream->ops->feed(stream.get(), es.data() + from, first), first);
  fed += first;
  qtest::Feed_Stream(stream.get(), es.data() + fed, to - fed, chunk, mode, &target.out,
                     [&](const Result &r) {
                       d.results.push_back(r);
                       if (mode == QORVATEK_MODE_SKIP_B) {
                         d.held_back.push_back(std::all_of(target.bytes.begin(), target.bytes.end(),
                                                           [](uint8_t b) { return b == 0xA5; }));
                         stream->ops->control(stream.get(), 0, QORVATEK_CTL_WRITE_HELD, nullptr, 0);
                       }
                       d.pictures.push_back(qtest::Written(r.status) ? target.bytes : Bytes());
                       std::fill(target.bytes.begin(), target.bytes.end(), 0xA5);
                     });
  return d;
}

// A stream, and the decoding threads the object is given.
using Stream_Threads = std::tuple<Stream_Case, int32_t>;

class Video_Stream_Test : public ::testing::TestWithParam<Stream_Threads> {
 protected:
  void SetUp() override {
    const std::string path = Path_Of(Case());
    SKIP_IF_MISSING(path);
    es_ = Read_File(path);
    reference_ = qtest::Reference_Decode(es_, Case().mpeg1);
    ASSERT_FALSE(reference_.empty());
    for (const auto &p : reference_) {
      if (p.frame) {
        width_ = p.frame->width;
        height_ = p.frame->height;
        break;
      }
    }
    ASSERT_GT(width_, 0);
  }

  // Every written picture equals the reference picture of the same coded
  // index; with `exact`, the written set is the reference's.
  void Expect_Matches(const Decoded &d, size_t first_index, bool exact, const char *how) {
    for (size_t i = 0; i < d.results.size(); ++i) {
      const size_t k = first_index + i;
      ASSERT_LT(k, reference_.size()) << how << ": more pictures than the reference";
      const auto &ref = reference_[k];
      const bool written = qtest::Written(d.results[i].status);
      EXPECT_EQ(d.results[i].info.picture_type, ref.picture_type) << how << " picture " << k;
      if (exact) {
        EXPECT_EQ(written, ref.frame != nullptr) << how << " picture " << k;
      }
      if (written) {
        ASSERT_TRUE(ref.frame) << how << ": picture " << k << " written, reference has none";
        EXPECT_TRUE(d.pictures[i] == qtest::Reference_I420(ref.frame.get()))
            << how << ": picture " << k << " differs";
      }
    }
  }

  const Stream_Case &Case() const { return std::get<0>(GetParam()); }
  int32_t Threads() const { return std::get<1>(GetParam()); }
  Decoded Run(const Bytes &es, size_t from, size_t to, size_t chunk, int32_t mode) const {
    return Decode_Run(es, from, to, chunk, mode, width_, height_, Threads());
  }

  Bytes es_;
  std::vector<qtest::Reference_Picture> reference_;
  int width_ = 0, height_ = 0;
};

TEST_P(Video_Stream_Test, EveryPictureEqualsTheReferenceInAnyChunking) {
  const size_t chunks[] = {es_.size(), 2048, 1};
  for (size_t chunk : chunks) {
    if (chunk == 1 && es_.size() > (size_t{3} << 20)) continue;
    const Decoded d = Run(es_, 0, es_.size(), chunk, QORVATEK_MODE_NORMAL);
    const std::string how = "chunk " + std::to_string(chunk);
    ASSERT_EQ(d.results.size(), reference_.size()) << how;
    Expect_Matches(d, 0, Case().exact, how.c_str());
  }
}

// Temporal references restart where the new-run bit says: within each run
// they are a permutation of 0..n-1.
TEST_P(Video_Stream_Test, NewRunBitDelimitsTemporalReferenceRuns) {
  const Decoded d = Run(es_, 0, es_.size(), 4096, QORVATEK_MODE_NORMAL);
  ASSERT_FALSE(d.results.empty());
  EXPECT_NE(d.results[0].status & QORVATEK_STATUS_NEW_RUN, 0u);
  std::vector<int> run;
  auto check = [&]() {
    std::sort(run.begin(), run.end());
    for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i], static_cast<int>(i));
    run.clear();
  };
  if (Case().regular_tr) {
    for (const Result &r : d.results) {
      if ((r.status & QORVATEK_STATUS_NEW_RUN) != 0) check();
      run.push_back(r.info.temporal_reference);
    }
    check();
  }
  EXPECT_EQ(
      std::count_if(d.results.begin(), d.results.end(),
                    [](const Result &r) { return (r.status & QORVATEK_STATUS_NEW_RUN) != 0; }),
      static_cast<long>(qtest::Start_Codes(es_, 0xB8).size() > 0
                            ? qtest::Start_Codes(es_, 0xB8).size()
                            : qtest::Start_Codes(es_, 0xB3).size()));
}

// Mode 1: B pictures are reported complete, never written; I and P pictures
// decode as in mode 0 but reach the planes only when the held anchor is
// asked for.
TEST_P(Video_Stream_Test, ModeOneSkipsBPictures) {
  const Decoded d = Run(es_, 0, es_.size(), 2048, QORVATEK_MODE_SKIP_B);
  ASSERT_EQ(d.results.size(), reference_.size());
  for (size_t i = 0; i < d.results.size(); ++i) {
    if (reference_[i].picture_type == 3) {
      EXPECT_EQ(d.results[i].status & QORVATEK_STATUS_WRITTEN_A, 0u) << "B picture " << i;
      EXPECT_NE(d.results[i].status & QORVATEK_STATUS_COMPLETE, 0u);
    }
    EXPECT_TRUE(d.held_back[i]) << "picture " << i << " was written before it was asked for";
  }
  Decoded anchors = d;
  for (size_t i = 0; i < anchors.results.size(); ++i) {
    if (reference_[i].picture_type == 3) anchors.results[i].status = QORVATEK_STATUS_COMPLETE;
  }
  Expect_Matches(anchors, 0, false, "mode 1");
  for (size_t i = 0; i < d.results.size() && Case().exact; ++i) {
    if (reference_[i].picture_type != 3) {
      EXPECT_EQ(qtest::Written(d.results[i].status), reference_[i].frame != nullptr) << i;
    }
  }
}

// Where each picture of a sequential run begins in es.
std::vector<size_t> Picture_Begins(const Bytes &es, int width, int height) {
  std::vector<size_t> begins = {0};
  auto stream = qtest::Primed_Video(es);
  qtest::I420 target(width, height);
  size_t pos = 0;
  stream->ops->control(stream.get(), 0, QORVATEK_CTL_OUTPUT, &target.out, sizeof target.out);
  while (pos < es.size()) {
    pos += stream->ops->feed(stream.get(), es.data() + pos, static_cast<uint32_t>(es.size() - pos));
    if ((stream->ops->control(stream.get(), 0, QORVATEK_CTL_STATUS, nullptr, 0) &
         QORVATEK_STATUS_COMPLETE) != 0) {
      begins.push_back(pos);
    }
  }
  return begins;
}

// Keeps only the first sequence header (with its extensions).
Bytes Single_Sequence_Header(const Bytes &es) {
  Bytes out;
  const auto headers = qtest::Start_Codes(es, 0xB3);
  size_t pos = 0;
  for (size_t k = 1; k < headers.size(); ++k) {
    out.insert(out.end(), es.begin() + static_cast<long>(pos),
               es.begin() + static_cast<long>(headers[k]));
    size_t end = headers[k] + 4;
    while (end + 4 <= es.size() &&
           !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1 && es[end + 3] != 0xB5)) {
      ++end;
    }
    pos = end;
  }
  out.insert(out.end(), es.begin() + static_cast<long>(pos), es.end());
  return out;
}

// A run may start at any GOP header or I picture header of a stream whose
// only sequence header is the first: the stored header lets it decode, and
// what is written equals the sequential decode.
TEST_P(Video_Stream_Test, RunsStartingAtEveryGopDecode) {
  const Bytes single = Single_Sequence_Header(es_);
  const Decoded all = Run(single, 0, single.size(), 65536, QORVATEK_MODE_NORMAL);
  ASSERT_EQ(all.results.size(), reference_.size());
  const std::vector<size_t> begins = Picture_Begins(single, width_, height_);
  const auto gops = qtest::Start_Codes(single, 0xB8);
  const auto pictures = qtest::Start_Codes(single, 0x00);
  int runs = 0;
  for (size_t g = 0; g < gops.size() && runs < 12; ++g) {
    // The first picture of the run and where the run stops: two GOPs later.
    const size_t index = static_cast<size_t>(
        std::upper_bound(begins.begin(), begins.end(), gops[g]) - begins.begin());
    const size_t stop = g + 2 < gops.size() ? gops[g + 2] : single.size();
    const size_t picture = *std::lower_bound(pictures.begin(), pictures.end(), gops[g]);
    for (size_t from : {gops[g], picture}) {
      const Decoded d = Run(single, from, stop, 3000, QORVATEK_MODE_NORMAL);
      ASSERT_FALSE(d.results.empty());
      const std::string how = "run from " + std::to_string(from);
      Expect_Matches(d, index - 1, false, how.c_str());
      // A closed GOP needs nothing from before it: when the run starts at its
      // header, every picture the sequential decode has is written.
      const bool closed = from == gops[g] && (single[gops[g] + 7] & 0x40) != 0;
      for (size_t i = 0; i < d.results.size(); ++i) {
        const auto &ref = reference_[index - 1 + i];
        if (ref.frame && (ref.picture_type == 1 || (closed && Case().exact))) {
          EXPECT_TRUE(qtest::Written(d.results[i].status)) << how << " picture " << i;
        }
      }
    }
    ++runs;
  }
}

// The system's way to a frame: a run from a GOP header decodes the pictures
// before the target in mode 1 (B pictures skipped), then the target and what
// follows in mode 0. Every B picture from the switch on is written when its
// references were decoded in the pre-roll, and equals the sequential decode.
TEST_P(Video_Stream_Test, PrerollInModeOneThenTarget) {
  const auto gops = qtest::Start_Codes(es_, 0xB8);
  if (gops.size() < 3) GTEST_SKIP() << "fewer than three GOPs";
  const size_t g = 1;
  const size_t stop = gops[g + 1];
  // The coded index of the GOP's first picture.
  const std::vector<size_t> begins = Picture_Begins(es_, width_, height_);
  const size_t first = static_cast<size_t>(std::upper_bound(begins.begin(), begins.end(), gops[g]) -
                                           begins.begin() - 1);
  for (size_t target = 1; target < 6; ++target) {
    auto stream = qtest::Primed_Video(es_, Threads());
    qtest::I420 out(width_, height_);
    std::vector<Result> results;
    std::vector<Bytes> written;
    int32_t mode = QORVATEK_MODE_SKIP_B;
    auto *d = stream.get();
    d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &out.out, sizeof out.out);
    size_t pos = gops[g];
    while (pos < stop) {
      pos += d->ops->feed(d, es_.data() + pos,
                          static_cast<uint32_t>(std::min<size_t>(1500, stop - pos)));
      const uint32_t status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
      if ((status & QORVATEK_STATUS_COMPLETE) == 0) continue;
      void *words = nullptr;
      d->ops->control(d, 0, QORVATEK_CTL_PICTURE, &words, sizeof words);
      Result r;
      r.status = status;
      r.info = *static_cast<const QorvatekPictureInfo *>(words);
      results.push_back(r);
      written.push_back(qtest::Written(status) ? out.bytes : Bytes());
      if (results.size() == target) mode = QORVATEK_MODE_NORMAL;
      d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &out.out, sizeof out.out);
    }
    for (size_t i = target; i < results.size(); ++i) {
      const auto &ref = reference_[first + i];
      if (qtest::Written(results[i].status)) {
        EXPECT_TRUE(written[i] == qtest::Reference_I420(ref.frame.get()))
            << "target " << target << " picture " << i;
      } else if (Case().exact && ref.frame && ref.picture_type != 3) {
        ADD_FAILURE() << "anchor " << i << " not written, target " << target;
      }
      // A B picture whose anchors both came from this run must be there.
      if (Case().exact && ref.picture_type == 3 && ref.frame) {
        int anchors = 0;
        for (size_t k = 0; k < i; ++k) anchors += reference_[first + k].picture_type != 3;
        if (anchors >= 2) {
          EXPECT_TRUE(qtest::Written(results[i].status))
              << "B picture " << i << ", target " << target;
        }
      }
    }
  }
}

// One thread, and four: slice threads on any machine, however many cores.
INSTANTIATE_TEST_SUITE_P(Streams, Video_Stream_Test,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<Stream_Threads> &info) {
                           std::string name = std::get<0>(info.param).name;
                           name = name.substr(0, name.find('.'));
                           for (char &c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_threads" + std::to_string(std::get<1>(info.param));
                         });

// Threads of this process.
int Tasks() {
  int count = 0;
  std::error_code code;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task", code)) {
    (void)entry;
    ++count;
  }
  return count;
}

// The count of decoding threads is taken before the first picture only: any
// count is accepted then (none, per core, more than the decoder uses), and
// once a picture has been decoded the control is refused and decoding goes
// on as before. More than one thread means threads of libavcodec's beside
// the caller's.
TEST(Video_Threads, CountIsTakenBeforeTheFirstPictureOnly) {
  const std::string path = Fixture("m2v_open.m2v");
  SKIP_IF_MISSING(path);
  const Bytes es = Read_File(path);
  const auto reference = qtest::Reference_Decode(es, false);
  ASSERT_FALSE(reference.empty());
  const bool cores = av_cpu_count() > 1;
  struct Case {
    int32_t threads;
    bool helpers;  // libavcodec decodes on threads of its own
  };
  for (const Case c :
       {Case{1, false}, Case{-1, cores}, Case{0, cores}, Case{2, true}, Case{1000, true}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    const int tasks = Tasks();
    auto stream = qtest::Primed_Video(es, c.threads);
    ASSERT_TRUE(stream);
    DecoderStream *d = stream.get();
    qtest::I420 target(720, 576);
    std::vector<Bytes> written;
    qtest::Feed_Stream(d, es.data(), es.size(), 8192, QORVATEK_MODE_NORMAL, &target.out,
                       [&](const Result &r) {
                         written.push_back(qtest::Written(r.status) ? target.bytes : Bytes());
                         EXPECT_EQ(d->ops->control(d, 1, QORVATEK_CTL_THREADS, nullptr, 0), 1u);
                         if (written.size() == 1) {
                           EXPECT_EQ(Tasks() > tasks, c.helpers);
                         }
                       });
    ASSERT_EQ(written.size(), reference.size());
    for (size_t i = 0; i < written.size(); ++i) {
      ASSERT_EQ(!written[i].empty(), reference[i].frame != nullptr) << "picture " << i;
      if (!written[i].empty()) {
        EXPECT_TRUE(written[i] == qtest::Reference_I420(reference[i].frame.get())) << i;
      }
    }
  }
}

}  // namespace
