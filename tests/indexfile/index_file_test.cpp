// Index files: the stored byte layout of both files, the one- and two-block
// video index, and opening from the saved files with the entries loaded or
// left on disk, checked against what the full-scan open of the same file
// delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "index_file_support.h"
#include "indexfile/indexfile.h"
#include "internal.h"

namespace {

using namespace open_support;
using namespace index_support;

// A copy of a field of a packed entry (no reference to it can be bound).
template <typename T>
T Value(T value) {
  return value;
}

struct Saved {
  std::string audio;
  std::string video;
};

// Full-scan open of path and both index files saved from it (audio only
// when the file has audio). The record stays open.
Saved Open_And_Save(tarvokInfo *info, const std::string &path, const std::string &tag) {
  Saved saved;
  Init_Delivering(info, path, 0);
  EXPECT_EQ(tarvokOpenMPEG(info), 0) << All_Messages();
  if (info->is_open == 0) return saved;
  saved.video = info->has_video != 0 ? Temp_Path(tag + ".vidx") : "";
  saved.audio = info->has_audio != 0 ? Temp_Path(tag + ".aidx") : "";
  std::remove(saved.video.c_str());
  std::remove(saved.audio.c_str());
  EXPECT_EQ(tarvokSaveIdx(info, saved.audio.empty() ? nullptr : saved.audio.c_str(),
                          saved.video.empty() ? nullptr : saved.video.c_str()),
            0)
      << All_Messages();
  return saved;
}

int Open_From(tarvokInfo *info, const std::string &path, const Saved &saved, int load) {
  Init_Delivering(info, path, 1);
  return tarvokOpenMPEGIdx(info, saved.audio.empty() ? nullptr : saved.audio.c_str(),
                           saved.video.empty() ? nullptr : saved.video.c_str(), load);
}

// --- Stored layout ------------------------------------------------------------

struct Layout_Case {
  const char *name;
  int32_t system_type;
  uint32_t pulldown;  // the header's pulldown word (2: 3:2 pulldown, rff_phase set)
  int32_t has_audio;
};

class Index_Layout : public ::testing::TestWithParam<Layout_Case> {};

// Every header field at its offset, then every stored entry field by field
// against the entry the open holds in memory.
TEST_P(Index_Layout, HeaderAndEntriesFieldByField) {
  const Layout_Case &c = GetParam();
  Reset_Heap();
  tarvokInfo info;
  const std::string path = Fixture(c.name);
  const Saved saved = Open_And_Save(&info, path, std::string("layout_") + c.name);
  ASSERT_EQ(info.is_open, 1);
  ASSERT_EQ(info.has_audio, c.has_audio);
  const tarvok_state *state = State(&info);

  const std::vector<uint8_t> v = Read_File(saved.video);
  ASSERT_EQ(v.size(), 174u + 32u * static_cast<size_t>(info.total_frames));
  EXPECT_EQ(std::string(v.begin(), v.begin() + 4), "VINF");
  EXPECT_EQ(Le32(v, 4), 174u);
  EXPECT_EQ(Le32(v, 8), static_cast<uint32_t>(c.system_type));
  EXPECT_EQ(Le32(v, 12), state->video_reader.stream_code);
  EXPECT_EQ(Le32(v, 12), 0x1E0u);
  EXPECT_EQ(Le32(v, 16), c.pulldown);
  EXPECT_EQ(Le32(v, 20), 150u);
  EXPECT_EQ(v[24], 0);
  EXPECT_EQ(v[25], 0);
  EXPECT_EQ(v[26], 1);
  EXPECT_EQ(v[27], 0xB3);
  EXPECT_TRUE(std::equal(v.begin() + 24, v.begin() + 174, info.video_header));

  for (int32_t n = 0; n < info.total_frames; ++n) {
    video_index_entry e;
    ASSERT_EQ(state->get_video_entry(&info, n, &e), 0);
    const size_t at = 174 + 32 * static_cast<size_t>(n);
    SCOPED_TRACE("entry " + std::to_string(n));
    ASSERT_EQ(static_cast<int64_t>(Le64(v, at)), Value(e.sync_pos));
    ASSERT_EQ(v[at + 8], Value(e.pack_ordinal));
    ASSERT_EQ(v[at + 9], Value(e.picture_type));
    ASSERT_EQ(static_cast<int16_t>(v[at + 10] | v[at + 11] << 8), Value(e.temporal_reference));
    ASSERT_EQ(static_cast<int32_t>(Le32(v, at + 12)), Value(e.ref_frame));
    ASSERT_EQ(static_cast<int32_t>(Le32(v, at + 16)), Value(e.coded_index));
    ASSERT_EQ(static_cast<int32_t>(Le32(v, at + 20)), Value(e.display_index));
    ASSERT_EQ(static_cast<int64_t>(Le64(v, at + 24)), Value(e.display_time));
    // What a complete index holds: display order, I pictures without a
    // reference, the others with one before or after them.
    ASSERT_EQ(Value(e.display_index), n);
    ASSERT_GE(Value(e.picture_type), 1);
    ASSERT_LE(Value(e.picture_type), 3);
    ASSERT_EQ(e.ref_frame < 0, e.picture_type == 1);
  }

  if (!saved.audio.empty()) {
    const std::vector<uint8_t> a = Read_File(saved.audio);
    const uint32_t frames = info.total_samples / static_cast<uint32_t>(info.samples_per_frame);
    ASSERT_EQ(a.size(), 124u + 20u * frames);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "AINF");
    EXPECT_EQ(Le32(a, 4), 124u);
    EXPECT_EQ(Le32(a, 8), static_cast<uint32_t>(c.system_type));
    EXPECT_EQ(Le32(a, 12), state->audio_reader.stream_code);
    EXPECT_EQ(Le32(a, 16), state->audio_reader.substream_id);
    EXPECT_EQ(Le32(a, 20), static_cast<uint32_t>(info.audio_kind));
    EXPECT_EQ(Le32(a, 24), static_cast<uint32_t>(info.audio_header_size));
    EXPECT_TRUE(std::equal(a.begin() + 28, a.begin() + 112, info.audio_header));
    EXPECT_EQ(Le32(a, 112), static_cast<uint32_t>(info.lpcm_header_size));
    EXPECT_TRUE(std::equal(a.begin() + 116, a.begin() + 122, info.lpcm_header));
    EXPECT_EQ(a[122], 0);
    EXPECT_EQ(a[123], 0);
    if (info.audio_kind <= 3) {
      EXPECT_EQ(Le32(a, 24), 4u);
      EXPECT_EQ(a[28], 0xFF);
    }
    for (uint32_t n = 0; n < frames; ++n) {
      audio_index_entry e;
      ASSERT_EQ(state->get_audio_entry(&info, static_cast<int32_t>(n), &e), 0);
      const size_t at = 124 + 20 * static_cast<size_t>(n);
      SCOPED_TRACE("audio entry " + std::to_string(n));
      ASSERT_EQ(static_cast<int64_t>(Le64(a, at)), Value(e.sync_pos));
      ASSERT_EQ(static_cast<int32_t>(Le32(a, at + 8)), Value(e.pack_ordinal));
      ASSERT_EQ(static_cast<int64_t>(Le64(a, at + 12)), Value(e.time));
    }
  }
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, Index_Layout,
                         ::testing::Values(Layout_Case{"m1v_ibbp.m1v", 0, 0, 0},
                                           Layout_Case{"vcd.mpg", 1, 0, 1},
                                           Layout_Case{"dvd_mp2.mpg", 2, 0, 1},
                                           Layout_Case{"pulldown.mpg", 2, 2, 1}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// An open without pictures or audio output primes no decoder; the priming
// bytes are still saved, so that the index can be opened.
TEST(IndexSave, OpenWithoutDecodersStillStoresPrimingBytes) {
  const std::string path = Fixture("dvd_mp2.mpg");
  tarvokInfo with;
  const Saved reference = Open_And_Save(&with, path, "primed");
  ASSERT_EQ(with.is_open, 1);
  tarvokInfo info;
  Init_Counted(&info, path);
  info.flags = 0;
  info.fast_open = 0;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  ASSERT_EQ(info.video_header_size, 0);
  // Frames are located before and after the save: the reader of the open
  // file is left where it was.
  ASSERT_EQ(tarvokSeekFrame(&info, 5), 0);
  const std::string video = Temp_Path("unprimed.vidx");
  const std::string audio = info.has_audio != 0 ? Temp_Path("unprimed.aidx") : "";
  ASSERT_EQ(tarvokSaveIdx(&info, audio.empty() ? nullptr : audio.c_str(), video.c_str()), 0)
      << All_Messages();
  EXPECT_EQ(tarvokGetNextFrame(&info), 0) << All_Messages();
  tarvokCloseMPEG(&info);
  EXPECT_EQ(Read_File(video), Read_File(reference.video));
  if (!audio.empty()) {
    const std::vector<uint8_t> a = Read_File(audio);
    const std::vector<uint8_t> b = Read_File(reference.audio);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 32, b.begin()));
  }
  tarvokCloseMPEG(&with);
}

// Only the file whose name is given is written.
TEST(IndexSave, WritesOnlyTheNamedFiles) {
  const std::string path = Fixture("dvd_mp2.mpg");
  tarvokInfo info;
  Init_Delivering(&info, path, 0);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  const std::string video = Temp_Path("only.vidx");
  const std::string audio = Temp_Path("only.aidx");
  std::remove(video.c_str());
  std::remove(audio.c_str());
  ASSERT_EQ(tarvokSaveIdx(&info, nullptr, video.c_str()), 0) << All_Messages();
  EXPECT_TRUE(File_Exists(video));
  EXPECT_FALSE(File_Exists(audio));
  std::remove(video.c_str());
  if (info.has_audio != 0) {
    ASSERT_EQ(tarvokSaveIdx(&info, audio.c_str(), nullptr), 0) << All_Messages();
    EXPECT_TRUE(File_Exists(audio));
    EXPECT_FALSE(File_Exists(video));
  }
  tarvokCloseMPEG(&info);
}

// --- One block and two ----------------------------------------------------------

// The long fixture cut right before the picture start code of the given
// picture (an I/P stream: coding order is display order).
std::string Cut_Long_Stream(int32_t pictures) {
  const std::string path = Temp_Path("long_" + std::to_string(pictures) + ".m2v");
  if (File_Exists(path)) return path;
  const std::vector<uint8_t> es = Read_File(Fixture("m2v_long_tiny.m2v"));
  size_t at = 0;
  int32_t seen = -1;
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) {
      if (++seen == pictures) {
        at = i;
        break;
      }
    }
  }
  if (at == 0) return "";
  Write_File(path, std::vector<uint8_t>(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(at)));
  return path;
}

class Index_Blocks : public ::testing::TestWithParam<int32_t> {};

// 54,000 entries fill one block exactly; one more starts a second block. The
// file holds them all, and both kinds of open from it deliver the frames at
// the block edge as the full-scan open does.
TEST_P(Index_Blocks, SavesAndReopensAcrossTheBlockEdge) {
  const int32_t frames = GetParam();
  const std::string path = Cut_Long_Stream(frames);
  ASSERT_FALSE(path.empty());
  tarvokInfo full;
  const Saved saved = Open_And_Save(&full, path, "blocks_" + std::to_string(frames));
  ASSERT_EQ(full.total_frames, frames);
  const tarvok_state *state = State(&full);
  ASSERT_NE(state->video_index, nullptr);
  EXPECT_EQ(state->video_index->capacity, 54000);
  EXPECT_EQ(state->video_index->next != nullptr, frames > 54000);

  const std::vector<uint8_t> v = Read_File(saved.video);
  ASSERT_EQ(v.size(), 174u + 32u * static_cast<size_t>(frames));
  for (int32_t n : {0, 53999, frames - 1}) {
    video_index_entry e;
    ASSERT_EQ(state->get_video_entry(&full, n, &e), 0);
    EXPECT_EQ(std::memcmp(&v[174 + 32 * static_cast<size_t>(n)], &e, 32), 0) << "entry " << n;
  }
  const std::vector<int32_t> probe = {0, 1, 53998, 53999, frames - 1, 26000};
  const std::vector<std::string> expected = Seek_Md5s(&full, probe);
  tarvokCloseMPEG(&full);

  for (int load : {0, 1}) {
    SCOPED_TRACE("load " + std::to_string(load));
    tarvokInfo info;
    ASSERT_EQ(Open_From(&info, path, saved, load), 0) << All_Messages();
    EXPECT_EQ(info.total_frames, frames);
    EXPECT_EQ(Seek_Md5s(&info, probe), expected);
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, Index_Blocks, ::testing::Values(54000, 54001));

// --- Round trip ---------------------------------------------------------------------

class Index_Round_Trip : public ::testing::TestWithParam<const char *> {};

// Save, then open with the entries loaded and left on disk: the record
// describes the file as the full-scan open did, every frame (stepped and
// sought in a random order) and 100 random sample seeks deliver the same
// bytes.
TEST_P(Index_Round_Trip, DeliversWhatTheFullScanDelivers) {
  const std::string path = Fixture(GetParam());
  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  tarvokInfo full;
  const Saved saved = Open_And_Save(&full, path, std::string("trip_") + GetParam());
  ASSERT_EQ(full.is_open, 1);
  const std::vector<std::string> stepped = Stepped_Md5s(&full);
  ASSERT_EQ(stepped.size(), static_cast<size_t>(full.total_frames));
  std::vector<int32_t> order(static_cast<size_t>(full.total_frames));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::shuffle(order.begin(), order.end(), random);
  if (order.size() > 60) order.resize(60);
  const std::vector<std::string> sought = Seek_Md5s(&full, order);

  struct Sample_Seek {
    uint32_t sample;
    int32_t result;
    std::vector<uint8_t> pcm;
  };
  std::vector<Sample_Seek> samples;
  if (full.has_audio != 0 && full.total_samples > 0) {
    std::uniform_int_distribution<uint32_t> pick(0, full.total_samples - 1);
    for (int i = 0; i < 100; ++i) {
      Sample_Seek s{pick(random), 0, {}};
      s.pcm = Seek_Samples(&full, s.sample, 1152, &s.result);
      samples.push_back(s);
    }
  }

  for (int load : {0, 1}) {
    SCOPED_TRACE("load " + std::to_string(load));
    const size_t live = Heap().live.size();
    tarvokInfo info;
    ASSERT_EQ(Open_From(&info, path, saved, load), 0) << All_Messages();
    EXPECT_EQ(info.fast_open, 0);
    EXPECT_EQ(info.system_type, full.system_type);
    EXPECT_EQ(info.has_video, full.has_video);
    EXPECT_EQ(info.has_audio, full.has_audio);
    EXPECT_EQ(info.total_frames, full.total_frames);
    EXPECT_EQ(info.total_samples, full.total_samples);
    EXPECT_EQ(info.horizontal_size, full.horizontal_size);
    EXPECT_EQ(info.vertical_size, full.vertical_size);
    EXPECT_EQ(info.mpeg2_video, full.mpeg2_video);
    EXPECT_DOUBLE_EQ(info.frame_rate, full.frame_rate);
    EXPECT_DOUBLE_EQ(info.film_rate, full.film_rate);
    EXPECT_EQ(info.rff_phase, full.rff_phase);
    EXPECT_EQ(info.first_time, full.first_time);
    EXPECT_EQ(info.gop_n, full.gop_n);
    EXPECT_EQ(info.gop_m, full.gop_m);
    EXPECT_EQ(info.format_class, full.format_class);
    EXPECT_EQ(info.sample_rate, full.sample_rate);
    EXPECT_EQ(info.bytes_per_sample, full.bytes_per_sample);
    const tarvok_state *state = State(&info);
    EXPECT_EQ(state->video_index_file == nullptr, load != 0);
    EXPECT_EQ(Stepped_Md5s(&info), stepped);
    EXPECT_EQ(Seek_Md5s(&info, order), sought);
    for (const Sample_Seek &s : samples) {
      int32_t result = 0;
      const std::vector<uint8_t> pcm = Seek_Samples(&info, s.sample, 1152, &result);
      ASSERT_EQ(result, s.result) << "sample " << s.sample;
      ASSERT_EQ(pcm, s.pcm) << "sample " << s.sample;
    }
    tarvokCloseMPEG(&info);
    EXPECT_EQ(Heap().live.size(), live);
  }
  tarvokCloseMPEG(&full);
}

INSTANTIATE_TEST_SUITE_P(Files, Index_Round_Trip,
                         ::testing::Values("m1v_ibbp.m1v", "m2v_open.m2v", "vcd.mpg", "dvd_mp2.mpg",
                                           "pulldown.mpg", "svcd.mpg"),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Without index names the call is the ordinary open.
TEST(IndexOpen, WithoutNamesIsThePlainOpen) {
  const std::string path = Fixture("m2v_closed.m2v");
  tarvokInfo plain;
  Init_Delivering(&plain, path, 0);
  ASSERT_EQ(tarvokOpenMPEG(&plain), 0) << All_Messages();
  tarvokInfo info;
  Init_Delivering(&info, path, 0);
  ASSERT_EQ(tarvokOpenMPEGIdx(&info, nullptr, nullptr, 1), 0) << All_Messages();
  EXPECT_EQ(info.total_frames, plain.total_frames);
  EXPECT_EQ(info.fast_open, 0);
  EXPECT_NE(State(&info)->video_index, nullptr);
  EXPECT_EQ(Seek_Md5s(&info, {7, 3}), Seek_Md5s(&plain, {7, 3}));
  tarvokCloseMPEG(&info);
  tarvokCloseMPEG(&plain);
}

// Trailing bytes that do not fill an entry are ignored.
TEST(IndexOpen, TrailingPartialEntryIsIgnored) {
  const std::string path = Fixture("m1v_ibbp.m1v");
  tarvokInfo full;
  Saved saved = Open_And_Save(&full, path, "partial");
  const int32_t frames = full.total_frames;
  const std::vector<std::string> expected = Seek_Md5s(&full, {frames - 1});
  tarvokCloseMPEG(&full);
  std::vector<uint8_t> v = Read_File(saved.video);
  v.insert(v.end(), 31, 0xAB);
  saved.video = Temp_Path("partial_31.vidx");
  Write_File(saved.video, v);
  for (int load : {0, 1}) {
    tarvokInfo info;
    ASSERT_EQ(Open_From(&info, path, saved, load), 0) << All_Messages();
    EXPECT_EQ(info.total_frames, frames);
    EXPECT_EQ(Seek_Md5s(&info, {frames - 1}), expected);
    tarvokCloseMPEG(&info);
  }
}

}  // namespace
