// Frame seek and delivery: the fast index against the full one, stepping,
// the failure results, location without a decoder, the output formats, a
// cycle in the reference links, and damaged files. The records decode on the
// default threads (one per core) unless a test says otherwise; the linear
// decode they are held against runs on one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "internal.h"
#include "oracle.h"
#include "support.h"
#include "tarvok.h"
#include "video/video.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');

uint32_t Seed() {
  const uint32_t seed = Test_Seed();
  std::printf("random seed %u\n", seed);
  return seed;
}

using Record = Frame_Record;

// The linear decode over the full index on one thread, computed once per file.
const std::vector<std::string> &Linear(const std::string &path) {
  static std::vector<std::pair<std::string, std::vector<std::string>>> cache;
  for (const auto &entry : cache) {
    if (entry.first == path) return entry.second;
  }
  Record full(path, 0, kI420, 1);
  EXPECT_TRUE(full.ok) << path << ": " << full.error;
  cache.emplace_back(path, full.ok ? Linear_Md5(&full.info) : std::vector<std::string>{});
  return cache.back().second;
}

// Counts decoding runs and single-picture decodes through the function slots.
int runs = 0;
int pictures = 0;
decode_to_target_fn real_to_target = nullptr;
decode_next_picture_fn real_next = nullptr;
int Counting_To_Target(tarvokInfo *info, int32_t count, int32_t target_tr) {
  runs += 1;
  return real_to_target(info, count, target_tr);
}
int Counting_Next(tarvokInfo *info, int32_t target_tr) {
  pictures += 1;
  return real_next(info, target_tr);
}
void Count_Decodes(tarvok_state *st) {
  real_to_target = st->decode_to_target;
  real_next = st->decode_next_picture;
  st->decode_to_target = Counting_To_Target;
  st->decode_next_picture = Counting_Next;
  runs = 0;
  pictures = 0;
}

// --- Fast index against the full index --------------------------------------

struct Fast_Case {
  std::string path;
  bool falls_back;  // the fast open finds what it cannot use and scans the file
};
// The fast estimate counts frames from the first and last time stamps (or GOP
// time codes in elementary streams). Where those cannot time the frames, or
// the temporal references contradict the coding order, the fast open scans
// the file instead, and the seeks are those of the full index:
// - m2v_pulldown.m2v: the encoder counts time codes in film frames at 24 a
//   second although every other frame lasts three fields at 29.97;
// - smoker.mpg: groups coded I0 B4 B5 I1 P4 B2 B3.
// far_anchors.*: I pictures further apart than the end window; the fast
// open must find the last two across windows, not scan the file.
std::vector<Fast_Case> Fast_Cases() {
  std::vector<Fast_Case> cases;
  for (const char *name :
       {"m1v_ibbp.m1v", "m1v_ip.m1v", "m2v_open.m2v", "m2v_closed.m2v", "m2v_ip.m2v", "m2v_422.m2v",
        "m2v_ntsc.m2v", "vcd.mpg", "dvd_mp2.mpg", "pulldown.mpg", "svcd.mpg", "sg_ntsc_drop.m2v",
        "far_anchors.ts", "far_anchors.mpg"}) {
    cases.push_back({Fixture(name), false});
  }
  for (const char *name :
       {"ndurner__libextractor__mpeg_alien.mpg", "ndurner__libextractor__mpeg_melt.mpg",
        "cinelerra-cv-team__cinecutie__test.m2v", "KDE__k3b__k3bphotovcd.mpg",
        "KDE__k3b__k3bphotosvcd.mpg", "bbgdzxng1__telecined_soft__video-es-from-ts.m2v"}) {
    cases.push_back({Media(name), false});
  }
  cases.push_back({Fixture("m2v_pulldown.m2v"), true});
  cases.push_back({Media("JianpingZeng__xcc-project__smoker.mpg"), true});
  return cases;
}

// A case and the fast record's decoding threads (1, or 0 for the default).
using Fast_Threads = std::tuple<Fast_Case, int32_t>;

class FastIndex : public testing::TestWithParam<Fast_Threads> {
 protected:
  const Fast_Case &Case() const { return std::get<0>(GetParam()); }
};

TEST_P(FastIndex, RandomSeeksMatchTheFullIndex) {
  const std::string path = Case().path;
  SKIP_IF_MISSING(path);
  const std::vector<std::string> &linear = Linear(path);
  ASSERT_FALSE(linear.empty());
  Record fast(path, 1, kI420, std::get<1>(GetParam()));
  ASSERT_TRUE(fast.ok) << fast.error;
  EXPECT_EQ(fast.info.fast_open, Case().falls_back ? 0 : 1)
      << (Case().falls_back ? "the open kept the fast index" : "the open fell back");
  int32_t full_total = 0;
  {
    Record full(path, 0, 0);
    ASSERT_TRUE(full.ok) << full.error;
    full_total = full.info.total_frames;
  }
  EXPECT_EQ(fast.info.total_frames, full_total);
  const int32_t total = std::min<int32_t>(fast.info.total_frames, linear.size());
  std::mt19937 random(Seed());
  int mismatches = 0;
  for (int i = 0; i < 200; ++i) {
    const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(total));
    ASSERT_EQ(tarvokSeekFrame(&fast.info, n), 0)
        << "frame " << n << ": " << tarvokGetLastErrString();
    if (Delivered_Md5(fast.info) != linear[n] && ++mismatches <= 5) {
      ADD_FAILURE() << "fast seek to frame " << n << " (seek " << i << ") differs";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FastIndex,
                         testing::Combine(testing::ValuesIn(Fast_Cases()), testing::Values(1, 0)),
                         [](const testing::TestParamInfo<Fast_Threads> &p) {
                           const std::string &path = std::get<0>(p.param).path;
                           std::string name = path.substr(path.rfind('/') + 1);
                           for (char &c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name +
                                  (std::get<1>(p.param) == 1 ? "_one_thread" : "_default_threads");
                         });

// --- Stepping ------------------------------------------------------------------

TEST(FrameStep, ForwardWithinFrameRateIntStepsAndRepeatsCostNothing) {
  for (int fast_open : {0, 1}) {
    for (const char *name : {"m2v_open.m2v", "vcd.mpg", "dvd_mp2.mpg"}) {
      SCOPED_TRACE(std::string(name) + (fast_open ? " fast" : " full"));
      const std::string path = Fixture(name);
      const std::vector<std::string> &linear = Linear(path);
      Record record(path, fast_open);
      ASSERT_TRUE(record.ok) << record.error;
      const int32_t step = record.info.frame_rate_int;
      ASSERT_GT(step, 0);
      const int32_t total = std::min<int32_t>(record.info.total_frames, linear.size());
      ASSERT_GT(total, 8 + 3 * step);
      Count_Decodes(State(&record.info));

      ASSERT_EQ(tarvokSeekFrame(&record.info, 5), 0);
      EXPECT_EQ(runs, 1);
      const int pictures_after_seek = pictures;
      ASSERT_EQ(tarvokSeekFrame(&record.info, 5), 0);
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(pictures, pictures_after_seek) << "a repeated seek decoded";
      EXPECT_EQ(Delivered_Md5(record.info), linear[5]);

      // Forward by 1 .. frame_rate_int: decoding onward, no new run.
      int32_t at = 5;
      for (int32_t distance : {1, 2, step - 1, step}) {
        at += distance;
        ASSERT_EQ(tarvokSeekFrame(&record.info, at), 0);
        EXPECT_EQ(runs, 1) << "forward by " << distance << " repositioned";
        EXPECT_EQ(Delivered_Md5(record.info), linear[at]) << "frame " << at;
      }
      // Beyond frame_rate_int, and backwards past the pictures at hand: a
      // new run.
      ASSERT_EQ(tarvokSeekFrame(&record.info, at + step + 1), 0);
      EXPECT_EQ(runs, 2);
      EXPECT_EQ(Delivered_Md5(record.info), linear[at + step + 1]);
      ASSERT_EQ(tarvokSeekFrame(&record.info, at), 0);
      EXPECT_EQ(runs, 3);
      EXPECT_EQ(Delivered_Md5(record.info), linear[at]);

      // Frame 0 clears the held anchor: the next frames are decoded afresh.
      ASSERT_EQ(tarvokSeekFrame(&record.info, 0), 0);
      EXPECT_EQ(Delivered_Md5(record.info), linear[0]);
      for (int32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(tarvokGetNextFrame(&record.info), 0);
        EXPECT_EQ(Delivered_Md5(record.info), linear[n]) << "frame " << n;
      }
    }
  }
}

// The picture type of each of the first `total` frames (0 where an entry
// cannot be read).
std::vector<int> Picture_Types(Record *record, int32_t total) {
  std::vector<int> types(static_cast<size_t>(total));
  for (int32_t i = 0; i < total; ++i) {
    video_index_entry e;
    if (State(&record->info)->get_video_entry(&record->info, i, &e) == 0) types[i] = e.picture_type;
  }
  return types;
}

// Back from an anchor over the B pictures displayed before it: the decoder
// holds their two references, so each is decoded again on its own (no new
// run, one picture), and delivery goes on from there as from a new run.
// Elementary stream, field pictures in a program stream, and a system stream
// whose small pictures share packs.
TEST(FrameStep, BackOverBPicturesDecodesEachAlone) {
  for (const std::string &path : {Fixture("m2v_open.m2v"), Fixture("sg_fields_ps.mpg"),
                                  Media("ndurner__libextractor__mpeg_alien.mpg")}) {
    if (!Present(path)) continue;
    SCOPED_TRACE(path);
    const std::vector<std::string> &linear = Linear(path);
    Record record(path, 0);
    ASSERT_TRUE(record.ok) << record.error;
    const int32_t total = std::min<int32_t>(record.info.total_frames, linear.size());
    const std::vector<int> types = Picture_Types(&record, total);
    Count_Decodes(State(&record.info));
    int checked = 0;
    for (int32_t a = 2; a + 1 < total; ++a) {
      if (types[a] != 2 || types[a - 1] != 3 || types[a - 2] != 3) continue;
      ASSERT_EQ(tarvokSeekFrame(&record.info, a), 0) << a;
      const int runs_before = runs;
      for (int32_t b : {a - 1, a - 2}) {
        const int pictures_before = pictures;
        ASSERT_EQ(tarvokSeekFrame(&record.info, b), 0) << b;
        EXPECT_EQ(runs, runs_before) << "frame " << b << " started a new run";
        EXPECT_EQ(pictures, pictures_before + 1) << "frame " << b;
        EXPECT_EQ(Delivered_Md5(record.info), linear[b]) << "frame " << b;
      }
      for (int32_t n = a - 1; n <= a + 1; ++n) {
        ASSERT_EQ(tarvokGetNextFrame(&record.info), 0) << n;
        EXPECT_EQ(Delivered_Md5(record.info), linear[n]) << "frame " << n << " after going back";
      }
      checked += 1;
    }
    EXPECT_GT(checked, 3);
  }
}

// Goes back from anchors to the anchors displayed before them (see below);
// the number of times that was checked.
int Check_Back_To_Previous_Anchor(Record *record, const std::vector<int> &types,
                                  const std::vector<std::string> &linear, int32_t total) {
  std::vector<int32_t> anchors;
  for (int32_t i = 0; i < total; ++i) {
    if (types[i] == 1 || types[i] == 2) anchors.push_back(i);
  }
  Count_Decodes(State(&record->info));
  int checked = 0;
  const size_t stride = anchors.size() > 100 ? 4 : 1;
  for (size_t k = 2; k + 1 < anchors.size(); k += stride) {
    const int32_t a = anchors[k];
    const int32_t previous = anchors[k - 1];
    SCOPED_TRACE("anchor " + std::to_string(a) + ", previous " + std::to_string(previous));
    // From far away, so that a is reached by a new run: the B pictures
    // displayed before it are then still to be read after it. (Reached by
    // stepping they were passed over, and going back takes a new run.)
    EXPECT_EQ(tarvokSeekFrame(&record->info, a + 30 < total ? a + 30 : 0), 0);
    const int runs_far = runs;
    if (tarvokSeekFrame(&record->info, a) != 0) {
      ADD_FAILURE() << "seek to " << a << ": " << tarvokGetLastErrString();
      return checked;
    }
    EXPECT_EQ(Delivered_Md5(record->info), linear[a]) << "frame " << a;
    const bool fresh = runs > runs_far;
    const int runs_before = runs;
    const int pictures_before = pictures;
    if (tarvokSeekFrame(&record->info, previous) != 0) {
      ADD_FAILURE() << "seek to " << previous << ": " << tarvokGetLastErrString();
      return checked;
    }
    // A P picture's run decodes the anchor before it (an I picture's does
    // not).
    if (types[a] == 2 && (fresh || previous == a - 1)) {
      EXPECT_EQ(runs, runs_before) << "frame " << previous << " started a new run";
      EXPECT_EQ(pictures, pictures_before) << "frame " << previous << " was decoded";
      checked += 1;
    }
    EXPECT_EQ(Delivered_Md5(record->info), linear[previous]) << "frame " << previous;
    EXPECT_EQ(record->info.frame_type, types[previous]) << "frame " << previous;
    for (int32_t n = previous + 1; n <= a + 1 && n < total; ++n) {
      if (tarvokGetNextFrame(&record->info) != 0) {
        ADD_FAILURE() << "next frame " << n << ": " << tarvokGetLastErrString();
        return checked;
      }
      EXPECT_EQ(Delivered_Md5(record->info), linear[n]) << "frame " << n << " after going back";
    }
  }
  return checked;
}

// Back from an anchor to the anchor displayed before it: its picture is
// still in the buffer beside the latest one, so it is shown from there with
// nothing decoded, and delivery goes on from there (the B pictures between
// them included). I/P and IBBP streams, elementary and program streams, with
// the full and with the fast index.
TEST(FrameStep, BackToThePreviousAnchorDecodesNothing) {
  for (const std::string &path :
       {Fixture("m2v_ip.m2v"), Fixture("dvd_mp2.mpg"), Fixture("m2v_open.m2v"),
        Fixture("sg_fields_ps.mpg"), Media("ndurner__libextractor__mpeg_alien.mpg")}) {
    if (!Present(path)) continue;
    SCOPED_TRACE(path);
    const std::vector<std::string> &linear = Linear(path);
    Record full(path, 0);
    ASSERT_TRUE(full.ok) << full.error;
    const int32_t total = std::min<int32_t>(full.info.total_frames, linear.size());
    const std::vector<int> types = Picture_Types(&full, total);
    EXPECT_GE(Check_Back_To_Previous_Anchor(&full, types, linear, total), 3) << "full index";
    Record fast(path, 1);
    ASSERT_TRUE(fast.ok) << fast.error;
    ASSERT_EQ(fast.info.total_frames, full.info.total_frames);
    EXPECT_GE(Check_Back_To_Previous_Anchor(&fast, types, linear, total), 3) << "fast index";
  }
}

// A GOP longer than frame_rate_int (45 I/P frames at 25 frames/s): a forward
// seek that stays on its I picture's chain goes on decoding however far it
// jumps; one into the next GOP starts a new run.
TEST(FrameStep, ForwardOnTheSameIPictureChainDecodesOnward) {
  const std::string path = Media("cinelerra-cv-team__cinecutie__test.m2v");
  SKIP_IF_MISSING(path);
  const std::vector<std::string> &linear = Linear(path);
  Record record(path, 0);
  ASSERT_TRUE(record.ok) << record.error;
  ASSERT_EQ(record.info.frame_rate_int, 25);
  ASSERT_GT(linear.size(), 100u);
  Count_Decodes(State(&record.info));
  ASSERT_EQ(tarvokSeekFrame(&record.info, 2), 0);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(tarvokSeekFrame(&record.info, 40), 0);
  EXPECT_EQ(runs, 1) << "a jump of 38 frames inside the GOP repositioned";
  EXPECT_EQ(Delivered_Md5(record.info), linear[40]);
  ASSERT_EQ(tarvokGetNextFrame(&record.info), 0);
  EXPECT_EQ(Delivered_Md5(record.info), linear[41]);
  ASSERT_EQ(tarvokSeekFrame(&record.info, 80), 0);
  EXPECT_EQ(runs, 2) << "a jump into the next GOP went on decoding";
  EXPECT_EQ(Delivered_Md5(record.info), linear[80]);
}

// From the first frame of a group of pictures forward by more than the
// stepping distance (a new run): the first seek's pre-roll decoded the
// anchors of the group before, whose temporal references number no frames of
// this group, so no picture of theirs may stand for the frame asked for.
// Every group start to frames of its group beyond frame_rate_int, fast and
// full index; elementary streams of both syntaxes and a program stream.
TEST(FrameStep, ForwardFromAGroupStartBeyondTheSteppingDistance) {
  for (const std::string &path :
       {Fixture("m2v_ip_long.m2v"), Fixture("m1v_ip_long.m1v"), Fixture("ps_ip_long.mpg"),
        Media("cinelerra-cv-team__cinecutie__test.m2v")}) {
    if (!Present(path)) continue;
    SCOPED_TRACE(path);
    const std::vector<std::string> &linear = Linear(path);
    for (int fast = 1; fast >= 0; --fast) {
      Record record(path, fast);
      ASSERT_TRUE(record.ok) << record.error;
      const int32_t total = std::min<int32_t>(record.info.total_frames, linear.size());
      Record full(path, 0);
      ASSERT_TRUE(full.ok) << full.error;
      const std::vector<int> types = Picture_Types(&full, total);
      int checked = 0;
      for (int32_t g = 1; g < total; ++g) {
        if (types[g] != 1) continue;
        int32_t end = g + 1;
        while (end < total && types[end] != 1) ++end;
        // Every third frame, and the group's last, which the previous group's
        // last anchor is misnumbered as when its temporal reference is taken
        // for one of this group.
        std::vector<int32_t> targets;
        for (int32_t n = g + record.info.frame_rate_int + 1; n < end; n += 3) targets.push_back(n);
        if (!targets.empty() && targets.back() != end - 1) targets.push_back(end - 1);
        for (const int32_t n : targets) {
          ASSERT_EQ(0, tarvokSeekFrame(&record.info, g)) << tarvokGetLastErrString();
          ASSERT_EQ(0, tarvokSeekFrame(&record.info, n)) << tarvokGetLastErrString();
          EXPECT_EQ(Delivered_Md5(record.info), linear[n])
              << "frame " << n << " after " << g << (fast != 0 ? ", fast" : ", full") << " index";
          ++checked;
        }
      }
      EXPECT_GE(checked, 5);
    }
  }
}

TEST(FrameStep, ExistingVariantsOnAHostHandle) {
  const std::string path = Fixture("m2v_open.m2v");
  const std::vector<std::string> &linear = Linear(path);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  tarvokInfo *info = tarvokOpenExisting(nullptr, fd);
  ASSERT_NE(info, nullptr) << tarvokGetLastErrString();
  ASSERT_NE(info->output_fourcc, 0u);
  // The default record wants BGRA pictures; compare them through I420.
  Record planar(path, 0);
  ASSERT_TRUE(planar.ok);
  for (int32_t n : {7, 3, 4, 20}) {
    ASSERT_EQ(tarvokSeekFrameExisting(info, n, 0), 0) << tarvokGetLastErrString();
    ASSERT_EQ(tarvokSeekFrame(&planar.info, n), 0);
    EXPECT_EQ(Delivered_Md5(planar.info), linear[n]);
    EXPECT_GT(Compare_I420(Delivered_I420(*info), Delivered_I420(planar.info)).psnr[0], 30.0)
        << "frame " << n;
  }
  ASSERT_EQ(tarvokGetNextFrameExisting(info, 0), 0);
  ASSERT_EQ(tarvokGetNextFrame(&planar.info), 0);
  EXPECT_GT(Compare_I420(Delivered_I420(*info), Delivered_I420(planar.info)).psnr[0], 30.0);
  tarvokCloseExisting(info);
  close(fd);
}

// --- Failure results -------------------------------------------------------------

TEST(FrameSeekFailures, ResultsAndMessages) {
  // Located frames only: the results do not depend on decoding.
  for (int fast_open : {0, 1}) {
    Record record(Fixture("m1v_ibbp.m1v"), fast_open, 0);
    ASSERT_TRUE(record.ok) << record.error;
    const int32_t total = record.info.total_frames;
    char expected[128];

    EXPECT_EQ(tarvokGetNextFrame(&record.info), 1);
    EXPECT_STREQ(tarvokGetLastErrString(), "No seek has been performed yet");

    const int32_t bad[] = {total, total + 7, -1};
    for (int32_t n : bad) {
      EXPECT_EQ(tarvokSeekFrame(&record.info, n), 2);
      std::snprintf(expected, sizeof expected, "Invalid frame number %d, range is 0 .. %d", n,
                    total);
      EXPECT_STREQ(tarvokGetLastErrString(), expected);
    }
    EXPECT_EQ(State(&record.info)->cur_frame, -1) << "a refused seek moved the position";

    ASSERT_EQ(tarvokSeekFrame(&record.info, total - 1), 0);
    EXPECT_EQ(tarvokGetNextFrame(&record.info), 2);
    EXPECT_EQ(tarvokGetNextFrame(&record.info), 2);
    EXPECT_EQ(State(&record.info)->cur_frame, total - 1);
  }
  EXPECT_EQ(tarvokSeekFrame(nullptr, 0), 1);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");
  EXPECT_EQ(tarvokGetNextFrame(nullptr), 1);
  EXPECT_EQ(tarvokSeekFrameExisting(nullptr, 0, 0), 1);
  EXPECT_EQ(tarvokGetNextFrameExisting(nullptr, 0), 1);

  tarvokInfo closed;
  tarvokInfoInit(&closed);
  EXPECT_EQ(tarvokSeekFrame(&closed, 0), 2);
  EXPECT_EQ(tarvokGetNextFrame(&closed), 1);
}

// --- Location without a decoder ---------------------------------------------------

TEST(FrameLocate, NoDecoderStillLocatesEveryFrame) {
  for (int fast_open : {0, 1}) {
    for (const char *name : {"m2v_open.m2v", "dvd_mp2.mpg"}) {
      SCOPED_TRACE(std::string(name) + (fast_open ? " fast" : " full"));
      Record located(Fixture(name), fast_open, 0);
      ASSERT_TRUE(located.ok) << located.error;
      EXPECT_EQ(State(&located.info)->video_decoder, nullptr);
      EXPECT_EQ(located.info.output_fourcc, 0u);
      Record decoded(Fixture(name), fast_open);
      ASSERT_TRUE(decoded.ok) << decoded.error;
      ASSERT_EQ(located.info.total_frames, decoded.info.total_frames);
      const int32_t total = located.info.total_frames;
      for (int32_t n : {total - 1, 0, total / 2, 1, 2, total / 3}) {
        ASSERT_EQ(tarvokSeekFrame(&located.info, n), 0) << n;
        ASSERT_EQ(tarvokSeekFrame(&decoded.info, n), 0) << n;
        EXPECT_EQ(located.info.temporal_reference, decoded.info.temporal_reference) << n;
        EXPECT_EQ(located.info.frame_type, decoded.info.frame_type) << n;
        EXPECT_EQ(located.info.out_planes[0], nullptr);
      }
      ASSERT_EQ(tarvokSeekFrame(&located.info, 0), 0);
      ASSERT_EQ(tarvokSeekFrame(&decoded.info, 0), 0);
      for (int32_t n = 1; n < total; ++n) {
        ASSERT_EQ(tarvokGetNextFrame(&located.info), 0) << n;
        ASSERT_EQ(tarvokGetNextFrame(&decoded.info), 0) << n;
        EXPECT_EQ(located.info.temporal_reference, decoded.info.temporal_reference) << n;
        EXPECT_EQ(located.info.frame_type, decoded.info.frame_type) << n;
      }
    }
  }
}

// --- Output formats -----------------------------------------------------------

TEST(FrameFormats, EveryFormatDeliversTheI420Picture) {
  const std::string path = Fixture("m2v_open.m2v");
  Record planar(path, 0);
  ASSERT_TRUE(planar.ok) << planar.error;
  const uint32_t formats[] = {TARVOK_FOURCC('Y', 'V', '1', '2'), TARVOK_FOURCC('Y', 'U', 'Y', '2'),
                              TARVOK_FOURCC('Y', 'U', 'Y', 'V'), TARVOK_FOURCC('U', 'Y', 'V', 'Y'),
                              TARVOK_FOURCC('B', 'G', 'R', '3'), TARVOK_FOURCC('R', '5', '5', '5'),
                              TARVOK_FOURCC('R', '5', '6', '5'), TARVOK_FOURCC('B', 'G', 'R', 'A'),
                              TARVOK_FOURCC('B', 'G', 'R', '4'), TARVOK_FOURCC('R', '3', '2', 'C')};
  for (uint32_t fourcc : formats) {
    const std::string code(reinterpret_cast<const char *>(&fourcc), 4);
    Record record(path, 0, fourcc);
    ASSERT_TRUE(record.ok) << code << ": " << record.error;
    // 5-bit RGB loses most; YUV formats only the chroma resampling.
    const bool rgb16 = code == "R555" || code == "R565";
    const double luma_floor = code == "YV12" ? 99.0 : rgb16 ? 28.0 : 35.0;
    const double chroma_floor = code == "YV12" ? 99.0 : rgb16 ? 22.0 : 28.0;
    const int32_t total = record.info.total_frames;
    for (int32_t n : {total - 1, 0, 1, 2, total / 2}) {
      ASSERT_EQ(tarvokSeekFrame(&record.info, n), 0) << code;
      ASSERT_EQ(tarvokSeekFrame(&planar.info, n), 0);
      const I420_Picture got = Delivered_I420(record.info);
      const I420_Picture want = Delivered_I420(planar.info);
      ASSERT_FALSE(got.data.empty()) << code;
      const Picture_Difference difference = Compare_I420(got, want);
      EXPECT_GE(difference.psnr[0], luma_floor) << code << " frame " << n;
      EXPECT_GE(difference.psnr[1], chroma_floor) << code << " frame " << n;
      EXPECT_GE(difference.psnr[2], chroma_floor) << code << " frame " << n;
    }
  }
}

// --- Reference links from the file -------------------------------------------------

// Finds the first P picture at or after slot `from` and makes its anchor
// point back at it; *p receives the P picture's entry. The P picture's slot,
// or -1.
int32_t Plant_Cycle(Record *record, int32_t from, video_index_entry *p) {
  tarvok_state *st = State(&record->info);
  for (int32_t i = from; i < record->info.total_frames; ++i) {
    if (st->get_video_entry(&record->info, i, p) != 0) return -1;
    if (p->picture_type != 2) continue;
    video_index_entry anchor;
    if (st->get_video_entry(&record->info, p->ref_frame, &anchor) != 0) return -1;
    anchor.ref_frame = i;
    return st->put_video_entry(&record->info, p->ref_frame, &anchor) == 0 ? i : -1;
  }
  return -1;
}

TEST(FrameIndexLinks, ACycleFailsCleanly) {
  Record record(Fixture("m1v_ibbp.m1v"), 0, 0);
  ASSERT_TRUE(record.ok) << record.error;
  tarvok_state *st = State(&record.info);
  video_index_entry p;
  const int32_t slot = Plant_Cycle(&record, 0, &p);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(tarvokSeekFrame(&record.info, slot), 1);
  EXPECT_NE(std::strstr(tarvokGetLastErrString(), "Invalid video index entry"), nullptr)
      << tarvokGetLastErrString();
  // A picture that names itself.
  p.ref_frame = slot;
  ASSERT_EQ(st->put_video_entry(&record.info, slot, &p), 0);
  EXPECT_EQ(Find_Start_Frame(&record.info, slot), -1);
  // The record stays usable for frames outside the cycle.
  EXPECT_EQ(tarvokSeekFrame(&record.info, record.info.total_frames - 1), 0)
      << tarvokGetLastErrString();
}

// A forward jump from a frame that was reached by stepping into a GOP whose
// links form a cycle: the jump cannot follow the current frame's chain, and
// seeks the target afresh.
TEST(FrameIndexLinks, AJumpFromACycleSeeksAfresh) {
  Record record(Fixture("m1v_ibbp.m1v"), 0);
  ASSERT_TRUE(record.ok) << record.error;
  const int32_t step = record.info.frame_rate_int;
  // A P picture past the first GOP.
  video_index_entry p;
  const int32_t slot = Plant_Cycle(&record, 12, &p);
  ASSERT_GE(slot, 0);
  ASSERT_GT(record.info.total_frames, slot + 2 * step);
  const int32_t cycle_start = p.ref_frame;
  ASSERT_EQ(tarvokSeekFrame(&record.info, cycle_start - 1), 0) << tarvokGetLastErrString();
  ASSERT_EQ(tarvokSeekFrame(&record.info, slot), 0) << "stepping needs no links";
  ASSERT_EQ(tarvokSeekFrame(&record.info, slot + step + 1), 0) << tarvokGetLastErrString();
  EXPECT_EQ(Delivered_Md5(record.info), Linear(record.path)[slot + step + 1]);
}

// --- Damaged files -----------------------------------------------------------------

TEST(FrameDamage, TruncatedAndFlippedFilesNeverCrashOrHang) {
  const uint32_t seed = Seed();
  std::mt19937 random(seed);
  for (const char *name : {"m2v_open.m2v", "vcd.mpg", "dvd_mp2.mpg", "m1v_ibbp.m1v"}) {
    const std::vector<uint8_t> original = Read_File(Fixture(name));
    ASSERT_FALSE(original.empty()) << name;
    for (int variant = 0; variant < 6; ++variant) {
      std::vector<uint8_t> bytes = original;
      if (variant % 2 == 0) {
        bytes.resize(random() % bytes.size());
      } else {
        // Flip bytes near start codes (headers, slice starts) and elsewhere.
        for (int i = 0; i < 40; ++i) {
          size_t at = random() % bytes.size();
          for (size_t j = at; j + 3 < bytes.size() && j < at + 4096; ++j) {
            if (bytes[j] == 0 && bytes[j + 1] == 0 && bytes[j + 2] == 1) {
              at = j + 3 + random() % 8;
              break;
            }
          }
          if (at < bytes.size()) bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
      }
      const std::string damaged = Temp_Path(std::string("damaged_") + name);
      Write_File(damaged, bytes);
      for (int fast_open : {0, 1}) {
        SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant) + " seed " +
                     std::to_string(seed) + (fast_open ? " fast" : " full"));
        tarvokInfo info;
        std::string error;
        if (!Open_For_Frames(&info, damaged, fast_open, kI420, &error)) {
          EXPECT_FALSE(error.empty());
          continue;
        }
        const int32_t total = info.total_frames;
        for (int i = 0; i < 30 && total > 0; ++i) {
          const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(total + 2)) - 1;
          const int32_t result = tarvokSeekFrame(&info, n);
          EXPECT_TRUE(result == 0 || result == 1 || result == 2) << result;
          const int32_t next = tarvokGetNextFrame(&info);
          EXPECT_TRUE(next == 0 || next == 1 || next == 2) << next;
        }
        tarvokCloseMPEG(&info);
      }
      std::remove(damaged.c_str());
    }
  }
}

}  // namespace
