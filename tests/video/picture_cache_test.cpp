// The picture cache: frames served from it, and the frames decoded around it,
// equal linear delivery (picture bytes and the delivered report) on seeded
// random walks of steps back, steps forward, revisits and far jumps, with the
// full and the fast index and in every output format; a step back keeps the
// group it decodes; the budget bounds the memory; a failing malloc only
// leaves pictures uncached; and a record without the extension fields, or a
// picture that could change, is never served from the cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "internal.h"
#include "oracle.h"
#include "support.h"
#include "tarvok.h"
#include "video/video.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');

// What one delivered frame looks like: its picture bytes' hash and report.
struct Shown {
  uint64_t hash = 0;
  tarvokFrameInfo delivered{};
  int32_t frame_type = 0;
  bool operator==(const Shown &o) const {
    const tarvokFrameInfo &a = delivered;
    const tarvokFrameInfo &b = o.delivered;
    return hash == o.hash && frame_type == o.frame_type && a.number == b.number &&
           a.picture_type == b.picture_type && a.picture_structure == b.picture_structure &&
           a.top_field_first == b.top_field_first && a.repeat_first_field == b.repeat_first_field &&
           a.progressive_frame == b.progressive_frame && a.time == b.time;
  }
};

uint64_t Hash(uint64_t h, const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

// The output picture's bytes, in any format (RGB bottom-up from out_picture).
Shown Shown_Frame(const tarvokInfo &info) {
  Shown s;
  s.delivered = info.delivered;
  s.frame_type = info.frame_type;
  uint64_t h = 0xCBF29CE484222325ull;
  const size_t w = static_cast<size_t>(info.horizontal_size);
  const size_t rows = static_cast<size_t>(info.vertical_size);
  switch (Picture_Layout(info.output_fourcc)) {
    case picture_layout::planar:
      h = Hash(h, info.out_planes[0], w * rows);
      h = Hash(h, info.out_planes[1], (w / 2) * (rows / 2));
      h = Hash(h, info.out_planes[2], (w / 2) * (rows / 2));
      break;
    case picture_layout::packed:
      h = Hash(h, info.out_picture, static_cast<size_t>(info.y_stride) * rows);
      break;
    case picture_layout::rgb16:
    case picture_layout::rgb24:
    case picture_layout::rgb32:
      h = Hash(h, info.out_picture, static_cast<size_t>(info.rgb_stride) * rows);
      break;
    case picture_layout::none:
      break;
  }
  s.hash = h;
  return s;
}

// Counts the bytes the library holds through the record's malloc, and fails
// every allocation while `failing` is set.
struct Allocations {
  static inline int64_t held = 0;
  static inline int64_t most = 0;
  static inline bool failing = false;
  static inline size_t largest = SIZE_MAX;  // larger requests fail
  static void *Malloc(size_t size) {
    if (failing || size > largest) return nullptr;
    auto *block = static_cast<int64_t *>(std::malloc(size + 16));
    if (block == nullptr) return nullptr;
    block[0] = static_cast<int64_t>(size);
    held += static_cast<int64_t>(size);
    most = std::max(most, held);
    return block + 2;
  }
  static void Free(void *pointer) {
    if (pointer == nullptr) return;
    auto *block = static_cast<int64_t *>(pointer) - 2;
    held -= block[0];
    std::free(block);
  }
};

// A record for pictures in fourcc; with `budget` >= 0 it declares the
// extension fields (record_size bytes of them, all unless told) and that
// picture cache budget.
struct Cache_Record {
  tarvokInfo info;
  std::string path;
  bool ok = false;
  Cache_Record(const std::string &file, int fast_open, uint32_t fourcc, int64_t budget,
               bool counted = false, uint32_t record_size = sizeof(tarvokInfo))
      : path(file) {
    if (budget >= 0) {
      tarvokInfoInitExtended(&info, record_size);
      info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES;
      info.threads = 1;
      info.picture_cache_bytes = static_cast<uint64_t>(budget);
    } else {
      tarvokInfoInit(&info);
      info.flags = TARVOK_FLAG_PICTURES;
    }
    info.file_name = path.c_str();
    info.fast_open = fast_open;
    info.output_fourcc = fourcc;
    if (counted) {
      info.malloc = Allocations::Malloc;
      info.free = Allocations::Free;
    }
    ok = tarvokOpenMPEG(&info) == 0;
  }
  ~Cache_Record() {
    if (ok) tarvokCloseMPEG(&info);
  }
  Cache_Record(const Cache_Record &) = delete;
  Cache_Record &operator=(const Cache_Record &) = delete;
};

// Frames whose pictures the cache holds.
int32_t Pictures_Held(tarvokInfo *info) {
  int32_t held = 0;
  for (int32_t n = 0; n < info->total_frames; ++n) held += Picture_Cache_Holds(info, n) ? 1 : 0;
  return held;
}

std::vector<Shown> Linear(tarvokInfo *info) {
  std::vector<Shown> frames;
  if (tarvokSeekFrame(info, 0) != 0) return frames;
  do {
    frames.push_back(Shown_Frame(*info));
  } while (tarvokGetNextFrame(info) == 0);
  return frames;
}

// One picture of the record's output format, as the cache counts it.
int64_t Picture_Bytes(const tarvokInfo &info) {
  return static_cast<int64_t>(State(&info)->cache.picture_bytes);
}

struct Walk_Case {
  const char *file;  // fixture name, or a real file's name with media set
  bool media;
  int fast_open;
  uint32_t fourcc;
  int32_t budget_pictures;  // the budget in pictures of the format; 0: the default
};

std::string Path_Of(const Walk_Case &c) { return c.media ? Media(c.file) : Fixture(c.file); }

std::string Name_Of(const testing::TestParamInfo<Walk_Case> &param) {
  std::string name = std::filesystem::path(param.param.file).stem().string();
  const uint32_t f = param.param.fourcc;
  name += std::string("_") + static_cast<char>(f) + static_cast<char>(f >> 8) +
          static_cast<char>(f >> 16) + static_cast<char>(f >> 24);
  name += param.param.fast_open != 0 ? "_fast" : "_full";
  if (param.param.budget_pictures > 0) name += "_" + std::to_string(param.param.budget_pictures);
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CacheWalk : public testing::TestWithParam<Walk_Case> {};

// The walk: runs of steps back, of steps forward (tarvokGetNextFrame or a
// seek one to three frames on), revisits of frames shown lately, jumps
// anywhere and forward playback long enough to stop the keeping (so that the
// cache switches between keeping and not in the middle of the walk); each
// frame delivered must be the linear frame.
TEST_P(CacheWalk, RandomWalkEqualsLinearDelivery) {
  const Walk_Case &c = GetParam();
  const std::string path = Path_Of(c);
  SKIP_IF_MISSING(path);
  std::vector<Shown> linear;
  {
    Cache_Record plain(path, c.fast_open, c.fourcc, 0);
    ASSERT_TRUE(plain.ok) << path << ": " << tarvokGetLastErrString();
    linear = Linear(&plain.info);
    ASSERT_EQ(static_cast<int32_t>(linear.size()), plain.info.total_frames);
  }
  const int32_t total = static_cast<int32_t>(linear.size());
  ASSERT_GT(total, 2);
  Cache_Record probe(path, c.fast_open, c.fourcc, 0);
  ASSERT_TRUE(probe.ok);
  const int64_t budget = c.budget_pictures > 0
                             ? c.budget_pictures * (Picture_Bytes(probe.info) + 4096) + 65536
                             : static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT);
  Cache_Record record(path, c.fast_open, c.fourcc, budget);
  ASSERT_TRUE(record.ok);
  tarvokInfo *info = &record.info;

  const uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  auto pick = [&](int32_t below) { return static_cast<int32_t>(random() % below); };
  std::vector<int32_t> recent;
  int32_t at = pick(total);
  int mismatches = 0;
  int served = 0;
  auto check = [&](int32_t frame, int32_t result, const char *how) {
    ASSERT_EQ(result, 0) << how << " to " << frame << " (seed " << seed
                         << "): " << tarvokGetLastErrString();
    served += Picture_Cache_Serving(info) ? 1 : 0;
    if (!(Shown_Frame(*info) == linear[static_cast<size_t>(frame)]) && ++mismatches <= 5) {
      ADD_FAILURE() << how << " to frame " << frame << " differs from linear delivery (seed "
                    << seed << ")";
    }
    recent.push_back(frame);
    if (recent.size() > 40) recent.erase(recent.begin());
    at = frame;
  };
  check(at, tarvokSeekFrame(info, at), "seek");
  for (int op = 0; op < 60; ++op) {
    const int32_t kind = pick(11);
    if (kind < 4) {  // a run of steps back
      const int32_t run = 1 + pick(20);
      for (int32_t i = 0; i < run && at > 0; ++i) {
        const int32_t to = std::max(0, at - 1 - (pick(6) == 0 ? pick(3) : 0));
        check(to, tarvokSeekFrame(info, to), "step back");
      }
    } else if (kind < 7) {  // a run of steps forward
      const int32_t run = 1 + pick(20);
      for (int32_t i = 0; i < run && at + 1 < total; ++i) {
        if (pick(2) == 0) {
          check(at + 1, tarvokGetNextFrame(info), "next frame");
        } else {
          const int32_t to = std::min(total - 1, at + 1 + pick(3));
          check(to, tarvokSeekFrame(info, to), "step forward");
        }
      }
    } else if (kind < 9) {  // revisits
      for (int32_t i = 0; i < 5; ++i) {
        const int32_t to = recent[static_cast<size_t>(pick(static_cast<int32_t>(recent.size())))];
        check(to, tarvokSeekFrame(info, to), "revisit");
      }
    } else if (kind < 10) {  // a far jump
      const int32_t to = pick(total);
      check(to, tarvokSeekFrame(info, to), "jump");
    } else {  // forward playback, long enough to stop the keeping
      const int32_t run = 40 + pick(40);
      for (int32_t i = 0; i < run && at + 1 < total; ++i) {
        check(at + 1, tarvokGetNextFrame(info), "playback");
      }
    }
    if (mismatches > 5) break;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(served, 0) << "no frame came from the cache";
  EXPECT_LE(State(info)->cache.used, static_cast<uint64_t>(budget));
}

const Walk_Case kWalks[] = {
    // Every output format, on files of several encoders and muxers.
    {"m1v_ibbp.m1v", false, 0, kI420, 0},
    {"m1v_ibbp.m1v", false, 1, TARVOK_FOURCC('Y', 'V', '1', '2'), 0},
    {"m2v_open.m2v", false, 0, TARVOK_FOURCC('Y', 'U', 'Y', '2'), 0},
    {"m2v_open.m2v", false, 1, kI420, 0},
    {"dvd_mp2.mpg", false, 1, TARVOK_FOURCC('Y', 'U', 'Y', 'V'), 0},
    {"dvd_mp2.mpg", false, 0, kI420, 0},
    {"dvd_mplex.mpg", false, 0, TARVOK_FOURCC('U', 'Y', 'V', 'Y'), 0},
    {"dvd_mplex.mpg", false, 1, TARVOK_FOURCC('B', 'G', 'R', '3'), 0},
    {"vcd.mpg", false, 1, TARVOK_FOURCC('R', '5', '5', '5'), 0},
    {"vcd.mpg", false, 0, TARVOK_FOURCC('R', '5', '6', '5'), 0},
    {"pulldown.mpg", false, 1, TARVOK_FOURCC('B', 'G', 'R', 'A'), 0},
    {"m2v_pulldown.m2v", false, 0, TARVOK_FOURCC('B', 'G', 'R', '4'), 0},
    {"sg_fields_ibbp.m2v", false, 0, TARVOK_FOURCC('R', '3', '2', 'C'), 0},
    {"sg_fields_ibbp.m2v", false, 1, kI420, 0},
    {"svcd.mpg", false, 1, kI420, 0},
    {"tovid-suite__tovid__safe_area_test_ntsc.mpg", true, 1, kI420, 0},
    {"tovid-suite__tovid__safe_area_test_ntsc.mpg", true, 0, TARVOK_FOURCC('B', 'G', 'R', '3'), 0},
    {"cinelerra-cv-team__cinecutie__test.m2v", true, 0, kI420, 0},
    // Budgets smaller than a group: eviction, and walks cut to the budget.
    {"m2v_open.m2v", false, 0, kI420, 5},
    {"dvd_mp2.mpg", false, 1, kI420, 5},
    {"m1v_ibbp.m1v", false, 1, TARVOK_FOURCC('B', 'G', 'R', 'A'), 3},
};

INSTANTIATE_TEST_SUITE_P(Walks, CacheWalk, testing::ValuesIn(kWalks), Name_Of);

// A step back decodes its group once and keeps it: every frame from the I
// picture the target is decoded from up to the target is then in the cache,
// and the steps back to that I picture are served from it.
TEST(PictureCache, StepBackKeepsTheGroup) {
  for (const int fast_open : {0, 1}) {
    const std::string path = Fixture("dvd_mp2.mpg");
    Cache_Record record(path, fast_open, kI420, static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT));
    ASSERT_TRUE(record.ok);
    tarvokInfo *info = &record.info;
    const int32_t from = info->total_frames / 2;
    ASSERT_EQ(tarvokSeekFrame(info, from), 0);
    ASSERT_EQ(tarvokSeekFrame(info, from - 1), 0);
    EXPECT_FALSE(Picture_Cache_Serving(info));
    int32_t first = from - 1;
    while (first > 0 && Picture_Cache_Holds(info, first - 1)) --first;
    EXPECT_LE(from - 1 - first, std::max(info->gop_n, 18) + 2) << "more than a group kept";
    EXPECT_GE(from - first, 3) << "fast_open " << fast_open << ": the group was not kept";
    for (int32_t n = from - 2; n >= first; --n) {
      ASSERT_EQ(tarvokSeekFrame(info, n), 0);
      EXPECT_TRUE(Picture_Cache_Serving(info)) << "frame " << n << " was decoded again";
    }
  }
}

// Opens path with the default budget and checks each delivery against the
// linear frames.
struct Checked_Walk {
  std::vector<Shown> linear;
  std::unique_ptr<Cache_Record> record;
  tarvokInfo *info = nullptr;
  Checked_Walk(const std::string &path, int fast_open) {
    {
      Cache_Record plain(path, fast_open, kI420, 0);
      if (!plain.ok) return;
      linear = Linear(&plain.info);
    }
    record = std::make_unique<Cache_Record>(path, fast_open, kI420,
                                            static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT));
    if (record->ok) info = &record->info;
  }
  // A frame call's result: frame delivered, and it is the linear frame.
  testing::AssertionResult Delivered(int32_t result, int32_t frame) const {
    if (result != 0) return testing::AssertionFailure() << "frame " << frame << " not delivered";
    if (!(Shown_Frame(*info) == linear[static_cast<size_t>(frame)])) {
      return testing::AssertionFailure() << "frame " << frame << " differs from linear delivery";
    }
    return testing::AssertionSuccess();
  }
  testing::AssertionResult Seek(int32_t frame) const {
    return Delivered(tarvokSeekFrame(info, frame), frame);
  }
  testing::AssertionResult Next(int32_t frame) const {
    return Delivered(tarvokGetNextFrame(info), frame);
  }
  int32_t Entries() const { return State(info)->cache.entries; }
  // The distance between the first two I pictures.
  int32_t Group() const {
    int32_t first = -1;
    for (size_t n = 0; n < linear.size(); ++n) {
      if (linear[n].frame_type != 1) continue;
      if (first >= 0) return static_cast<int32_t>(n) - first;
      first = static_cast<int32_t>(n);
    }
    return info->frame_rate_int;
  }
};

// Forward playback from the open keeps no picture; a step back turns the
// keeping on, and playing forward for about two groups after it turns it off
// again: the frames played after that are not kept, those before are served.
TEST(PictureCache, ForwardPlaybackStopsKeeping) {
  for (const int fast_open : {0, 1}) {
    SCOPED_TRACE(fast_open != 0 ? "fast index" : "full index");
    const Checked_Walk w(Fixture("cnt_mplex_sine384.mpg"), fast_open);
    ASSERT_NE(w.info, nullptr);
    const int32_t group = w.Group();
    const int32_t run = 2 * group + 2;  // forward playback from here on
    ASSERT_GE(w.info->total_frames, 9 * group);
    ASSERT_TRUE(w.Seek(group));
    for (int32_t n = group + 1; n <= 4 * group; ++n) ASSERT_TRUE(w.Next(n));
    EXPECT_EQ(w.Entries(), 0) << "forward playback kept pictures";

    // (The frame before the last one is still in a picture buffer.)
    const int32_t at = 4 * group;
    ASSERT_TRUE(w.Seek(at - 1));
    ASSERT_TRUE(w.Seek(at - 2));
    const int32_t walked = w.Entries();
    EXPECT_GT(walked, 0) << "the step back kept nothing";
    for (int32_t n = at - 1; n <= at + 4 * group; ++n) ASSERT_TRUE(w.Next(n));
    EXPECT_GT(w.Entries(), walked + group) << "nothing kept after the step back";
    EXPECT_LE(w.Entries(), walked + run + 1) << "the keeping did not stop";
    EXPECT_TRUE(Picture_Cache_Holds(w.info, at + group));
    EXPECT_FALSE(Picture_Cache_Holds(w.info, at + run + 4));
    // The frames kept before the keeping stopped are served.
    ASSERT_TRUE(w.Seek(at + group));
    EXPECT_TRUE(Picture_Cache_Serving(w.info));
    ASSERT_TRUE(w.Seek(at + group - 1));
    EXPECT_TRUE(Picture_Cache_Serving(w.info));
  }
}

// Stepping back keeps no more pictures than the two groups last visited and
// the group of a step back, however large the budget; coming back to a
// frame let go for that bound lifts it, and the budget fills.
TEST(PictureCache, SteppingBackKeepsWhatItUses) {
  for (const int fast_open : {0, 1}) {
    SCOPED_TRACE(fast_open != 0 ? "fast index" : "full index");
    const Checked_Walk w(Fixture("cnt_mplex_sine384.mpg"), fast_open);
    ASSERT_NE(w.info, nullptr);
    const int32_t group = w.Group();
    const int32_t total = w.info->total_frames;
    const int32_t bound = 3 * group + 2;
    ASSERT_GT(static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT) / Picture_Bytes(*w.info),
              6 * group);
    for (int32_t n = total - 1; n >= total - 6 * group; --n) ASSERT_TRUE(w.Seek(n));
    EXPECT_LE(w.Entries(), bound);
    // The last two groups visited stay.
    for (int32_t n = total - 6 * group; n < total - 4 * group; ++n) {
      ASSERT_TRUE(w.Seek(n));
      EXPECT_TRUE(Picture_Cache_Serving(w.info)) << "frame " << n << " was let go";
    }
    ASSERT_TRUE(w.Seek(total - 1));
    EXPECT_FALSE(Picture_Cache_Serving(w.info));
    for (int32_t n = total - 2; n >= total - 6 * group; --n) ASSERT_TRUE(w.Seek(n));
    EXPECT_GT(w.Entries(), bound) << "the bound held after a frame let go was asked for";
    EXPECT_LE(w.Entries(), Picture_Cache_Capacity(w.info));
  }
}

// The cache's memory is the budget at most, all of it from the record's
// malloc and back at close; with malloc failing while pictures are kept the
// frames are still delivered, uncached, with no message.
TEST(PictureCache, BudgetAndFailingMalloc) {
  const std::string path = Fixture("m2v_open.m2v");
  std::vector<Shown> linear;
  {
    Cache_Record plain(path, 0, kI420, 0);
    ASSERT_TRUE(plain.ok);
    linear = Linear(&plain.info);
  }
  const int64_t budget = 6 << 20;
  int64_t without = 0;
  for (const bool cached : {false, true}) {
    Allocations::held = Allocations::most = 0;
    {
      Cache_Record record(path, 0, kI420, cached ? budget : 0, true);
      ASSERT_TRUE(record.ok);
      const int32_t total = record.info.total_frames;
      for (int32_t n = total - 1; n >= 0; --n) {
        ASSERT_EQ(tarvokSeekFrame(&record.info, n), 0);
        ASSERT_TRUE(Shown_Frame(record.info) == linear[static_cast<size_t>(n)]) << n;
      }
    }
    EXPECT_EQ(Allocations::held, 0) << "memory not given back at close";
    if (cached) {
      EXPECT_LE(Allocations::most, without + budget);
    } else {
      without = Allocations::most;
    }
  }

  Cache_Record record(path, 0, kI420, budget, true);
  ASSERT_TRUE(record.ok);
  tarvokInfo *info = &record.info;
  Set_Last_Error("%s", "");
  Allocations::failing = true;
  for (int32_t n = 40; n >= 20; --n) {
    const int32_t result = tarvokSeekFrame(info, n);
    if (result != 0) break;
    EXPECT_TRUE(Shown_Frame(*info) == linear[static_cast<size_t>(n)]) << n;
    EXPECT_FALSE(Picture_Cache_Serving(info));
  }
  Allocations::failing = false;
  EXPECT_STREQ(tarvokGetLastErrString(), "");
  EXPECT_EQ(State(info)->cache.entries, 0);
}

// Where malloc refuses a block for a run of pictures (a 32-bit process with
// its address space cut up), the cache takes smaller runs or a block per
// picture: the steps back are still served from it, exactly, and every byte
// goes back at close.
TEST(PictureCache, SmallerBlocksWhereLargeOnesAreRefused) {
  const std::string path = Fixture("m2v_open.m2v");
  std::vector<Shown> linear;
  size_t picture = 0;
  {
    Cache_Record plain(path, 0, kI420, 0);
    ASSERT_TRUE(plain.ok);
    linear = Linear(&plain.info);
    picture = static_cast<size_t>(Picture_Bytes(plain.info));
  }
  for (const size_t largest : {picture + picture / 2, 5 * picture}) {
    Allocations::held = Allocations::most = 0;
    {
      Cache_Record record(path, 0, kI420, 6 << 20, true);
      ASSERT_TRUE(record.ok);
      // After the open, whose own buffers are larger.
      struct Limit {
        explicit Limit(size_t bytes) { Allocations::largest = bytes; }
        ~Limit() { Allocations::largest = SIZE_MAX; }
      } limit(largest);
      int32_t served = 0;
      for (int32_t n = 40; n >= 10; --n) {
        ASSERT_EQ(tarvokSeekFrame(&record.info, n), 0);
        ASSERT_TRUE(Shown_Frame(record.info) == linear[static_cast<size_t>(n)]) << n;
        served += Picture_Cache_Serving(&record.info) ? 1 : 0;
      }
      EXPECT_GT(served, 15) << "largest block " << largest;
    }
    EXPECT_EQ(Allocations::held, 0) << "memory not given back at close";
  }
}

// Where no picture may come from the cache: a record without the extension
// fields or with fewer of them than reach the budget (no cache at all), a
// budget of 0, output mode 1 (B frames show their anchor), another output
// format, and a new file handle.
TEST(PictureCache, NotServedWherePicturesCouldDiffer) {
  const std::string path = Fixture("m1v_ibbp.m1v");
  struct Case {
    int64_t budget;
    uint32_t record_size;
  };
  const auto short_record = static_cast<uint32_t>(offsetof(tarvokInfo, picture_cache_bytes));
  for (const Case c : {Case{-1, 0}, Case{0, sizeof(tarvokInfo)},
                       Case{static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT), short_record}}) {
    Cache_Record record(path, 0, kI420, c.budget, false, c.record_size);
    ASSERT_TRUE(record.ok);
    record.info.picture_cache_bytes = TARVOK_PICTURE_CACHE_DEFAULT;  // after the open: unread
    for (int32_t n = 30; n >= 20; --n) ASSERT_EQ(tarvokSeekFrame(&record.info, n), 0);
    EXPECT_EQ(State(&record.info)->cache.entries, 0) << "budget " << c.budget;
    EXPECT_EQ(State(&record.info)->cache.used, 0u);
  }
  // The extended record's default.
  tarvokInfo fresh;
  tarvokInfoInitExtended(&fresh, sizeof fresh);
  EXPECT_EQ(fresh.picture_cache_bytes, TARVOK_PICTURE_CACHE_DEFAULT);

  Cache_Record record(path, 0, kI420, static_cast<int64_t>(TARVOK_PICTURE_CACHE_DEFAULT));
  ASSERT_TRUE(record.ok);
  tarvokInfo *info = &record.info;
  for (int32_t n = 30; n >= 20; --n) ASSERT_EQ(tarvokSeekFrame(info, n), 0);
  ASSERT_TRUE(Picture_Cache_Holds(info, 25));
  ASSERT_EQ(tarvokSeekFrameExisting(info, 25, 1), 0);
  EXPECT_FALSE(Picture_Cache_Serving(info)) << "mode 1 served from the cache";
  ASSERT_EQ(tarvokSeekFrameExisting(info, 26, 0), 0);
  EXPECT_TRUE(Picture_Cache_Serving(info));
  info->output_fourcc = TARVOK_FOURCC('Y', 'V', '1', '2');
  ASSERT_EQ(tarvokSeekFrame(info, 27), 0);
  EXPECT_FALSE(Picture_Cache_Serving(info));
  EXPECT_EQ(Pictures_Held(info), 0) << "pictures of another format kept";
  info->output_fourcc = kI420;

  // tarvokUpdateFiles: a record that reads through the host's handle.
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Resolver {
    static tarvokProc Resolve(const char *name) {
      return std::string(name) == "flags" ? reinterpret_cast<tarvokProc>(&Flags) : nullptr;
    }
    static uint32_t Flags() { return TARVOK_FLAG_PICTURES | TARVOK_FLAG_EXTENDED; }
  };
  tarvokInfo *existing = tarvokOpenExisting(Resolver::Resolve, fd);
  ASSERT_NE(existing, nullptr) << tarvokGetLastErrString();
  ASSERT_EQ(State(existing)->cache.budget, TARVOK_PICTURE_CACHE_DEFAULT);
  for (int32_t n = 30; n >= 20; --n) ASSERT_EQ(tarvokSeekFrameExisting(existing, n, 0), 0);
  EXPECT_GT(Pictures_Held(existing), 0);
  const uint64_t used = State(existing)->cache.used;
  const int fd2 = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd2, 0);
  tarvokUpdateFiles(existing, fd2);
  EXPECT_EQ(Pictures_Held(existing), 0) << "pictures of the old handle kept";
  ASSERT_EQ(tarvokSeekFrameExisting(existing, 25, 0), 0);
  EXPECT_FALSE(Picture_Cache_Serving(existing));
  // The same steps back again keep their pictures in the memory the cache
  // was emptied of.
  for (int32_t n = 30; n >= 20; --n) ASSERT_EQ(tarvokSeekFrameExisting(existing, n, 0), 0);
  EXPECT_GT(Pictures_Held(existing), 0);
  EXPECT_EQ(State(existing)->cache.used, used);
  tarvokCloseExisting(existing);
  close(fd);
  close(fd2);
}

}  // namespace
