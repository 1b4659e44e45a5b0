// Several files read as one stream: DVD-style program streams (FFmpeg's DVD
// muxer with MP2, AC-3 and LPCM audio and NAV packs; mplex) cut at pack
// boundaries into 2 to 5 files named as on a disc, with cuts inside a picture
// and inside an audio frame. Every frame and sample of the set equals that of
// the single file, full and fast; index files and the reopen cache are keyed
// by the whole list; VTS_nn_0.VOB is left out, a missing middle file ends the
// set; the explicit list of an extended record. At the bottom the joined
// reads themselves, over files of odd and empty sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "index_file_support.h"
#include "internal.h"

namespace {

using namespace open_support;
using namespace index_support;

constexpr size_t kPack = 2048;

// What the pack at `at` carries first after its headers: the stream id and
// where that packet's payload begins (0 when it cannot be told).
struct pack_content {
  uint32_t stream = 0;
  size_t payload = 0;
};

pack_content Content_Of(const std::vector<uint8_t> &bytes, size_t at) {
  pack_content content;
  if (at + 14 > bytes.size()) return content;
  size_t p = at + 14 + (bytes[at + 13] & 7);
  while (p + 9 <= bytes.size() && bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1) {
    const uint32_t id = bytes[p + 3];
    const size_t length = (static_cast<size_t>(bytes[p + 4]) << 8) | bytes[p + 5];
    if (id == 0xBB || id == 0xBE || id == 0xBF) {  // system header, padding, NAV data
      p += 6 + length;
      continue;
    }
    content.stream = id;
    content.payload = p + 9 + bytes[p + 8];
    return content;
  }
  return content;
}

// Kinds of cut: after any pack; before a pack whose video payload continues a
// picture; before one whose audio payload continues an audio frame.
enum class cut { any, in_picture, in_audio_frame };

bool Continues(const std::vector<uint8_t> &bytes, const pack_content &c, cut kind) {
  const size_t p = c.payload;
  if (p == 0 || p + 8 > bytes.size()) return false;
  if (kind == cut::in_picture) {
    // Slice data: no start code at the payload's first byte.
    return c.stream >= 0xE0 && c.stream <= 0xEF &&
           !(bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1);
  }
  if (c.stream >= 0xC0 && c.stream <= 0xDF) {
    return !(bytes[p] == 0xFF && (bytes[p + 1] & 0xE0) == 0xE0);
  }
  if (c.stream == 0xBD && bytes[p] >= 0x80 && bytes[p] <= 0x87) {  // AC-3: after 4 bytes
    return !(bytes[p + 4] == 0x0B && bytes[p + 5] == 0x77);
  }
  if (c.stream == 0xBD && bytes[p] >= 0xA0 && bytes[p] <= 0xA7) {  // LPCM: after 7 bytes
    // The first access unit pointer past the payload's first byte: a frame
    // of samples runs on from the pack before.
    return ((bytes[p + 2] << 8) | bytes[p + 3]) > 1;
  }
  return false;
}

// The first pack boundary from `fraction` of the file on where a cut of the kind falls.
size_t Find_Cut(const std::vector<uint8_t> &bytes, double fraction, cut kind) {
  size_t at = static_cast<size_t>(static_cast<double>(bytes.size()) * fraction) / kPack * kPack;
  for (; at + kPack < bytes.size(); at += kPack) {
    if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1 || bytes[at + 3] != 0xBA) {
      continue;
    }
    if (kind == cut::any || Continues(bytes, Content_Of(bytes, at), kind)) return at;
  }
  return 0;
}

struct cut_at {
  double fraction;
  cut kind;
};

struct set_case {
  const char *name;
  const char *fixture;
  std::vector<cut_at> cuts;
};

std::ostream &operator<<(std::ostream &out, const set_case &c) { return out << c.name; }

// A folder of its own with the files VTS_01_1.VOB, ... cut from the fixture.
struct vob_set {
  std::string folder;
  std::vector<std::string> files;
  std::vector<size_t> sizes;
};

std::string New_Folder(const std::string &name) {
  const std::string folder = Temp_Path(name);
  mkdir(folder.c_str(), 0755);
  return folder;
}

std::string Vob_Name(const std::string &folder, int n) {
  return folder + "/VTS_01_" + std::to_string(n) + ".VOB";
}

vob_set Cut_Set(const std::vector<uint8_t> &bytes, const std::vector<cut_at> &cuts,
                const std::string &name) {
  vob_set set;
  set.folder = New_Folder(name);
  std::vector<size_t> bounds{0};
  for (const cut_at &c : cuts) {
    const size_t at = Find_Cut(bytes, c.fraction, c.kind);
    if (at > bounds.back()) bounds.push_back(at);
  }
  bounds.push_back(bytes.size());
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string file = Vob_Name(set.folder, static_cast<int>(i) + 1);
    Write_File(file, std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(bounds[i]),
                                          bytes.begin() + static_cast<ptrdiff_t>(bounds[i + 1])));
    set.files.push_back(file);
    set.sizes.push_back(bounds[i + 1] - bounds[i]);
  }
  return set;
}

void Init_Joined(tarvokInfo *info, const std::string &first, int fast_open) {
  Init_Delivering(info, first, fast_open);
  info->flags |= TARVOK_FLAG_JOIN;
}

// Every sample of the open file, from a seek to 0 on.
std::vector<uint8_t> All_Samples(tarvokInfo *info) {
  std::vector<uint8_t> all;
  if (info->has_audio == 0) return all;
  const size_t frame_bytes = static_cast<size_t>(info->bytes_per_sample);
  std::vector<uint8_t> pcm(4096 * frame_bytes);
  int32_t n = tarvokSeekSample(info, pcm.data(), 0, 4096);
  while (n > 0) {
    all.insert(all.end(), pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(n * frame_bytes));
    n = tarvokGetNextSample(info, pcm.data(), 4096);
  }
  return all;
}

class VobSet : public ::testing::TestWithParam<set_case> {};

// The single file and its set opened alike give the same counts, every frame
// stepped through, frames reached by seeks in random order, and every sample;
// with the full scan and with the fast open.
TEST_P(VobSet, EveryFrameAndSampleEqualsTheSingleFile) {
  const set_case &c = GetParam();
  const std::string single = Fixture(c.fixture);
  SKIP_IF_MISSING(single);
  const std::vector<uint8_t> bytes = Read_File(single);
  const vob_set set = Cut_Set(bytes, c.cuts, std::string("set_") + c.name);
  ASSERT_EQ(set.files.size(), c.cuts.size() + 1) << "a cut was not found";

  tarvokInfo whole;
  Init_Delivering(&whole, single, 0);
  ASSERT_EQ(0, tarvokOpenMPEG(&whole)) << All_Messages();
  const std::vector<std::string> linear = Stepped_Md5s(&whole);
  const std::vector<uint8_t> samples = All_Samples(&whole);
  const int32_t frames = whole.total_frames;
  tarvokCloseMPEG(&whole);
  ASSERT_EQ(static_cast<size_t>(frames), linear.size());

  std::mt19937 random(Test_Seed());
  std::vector<int32_t> targets;
  for (int i = 0; i < 12; ++i) targets.push_back(static_cast<int32_t>(random() % frames));
  targets.push_back(frames - 1);
  targets.push_back(0);

  for (const int fast : {0, 1}) {
    SCOPED_TRACE(fast != 0 ? "fast" : "full");
    // The counts, and the samples from the first on, of the single file in this mode.
    tarvokInfo alone;
    Init_Delivering(&alone, single, fast);
    ASSERT_EQ(0, tarvokOpenMPEG(&alone)) << All_Messages();
    const std::vector<uint8_t> samples_alone = fast != 0 ? All_Samples(&alone) : samples;
    const int32_t frames_alone = alone.total_frames;
    const uint32_t total_alone = alone.total_samples;
    tarvokCloseMPEG(&alone);

    tarvokInfo joined;
    Init_Joined(&joined, set.files[0], fast);
    ASSERT_EQ(0, tarvokOpenMPEG(&joined)) << All_Messages();
    EXPECT_EQ(frames_alone, joined.total_frames);
    EXPECT_EQ(total_alone, joined.total_samples);
    for (size_t i = 0; i < set.files.size(); ++i) {
      uint64_t size = 0;
      const char *name = tarvokGetFile(&joined, static_cast<int32_t>(i), &size);
      ASSERT_NE(nullptr, name);
      EXPECT_EQ(set.files[i], name);
      EXPECT_EQ(set.sizes[i], size);
    }
    EXPECT_EQ(nullptr, tarvokGetFile(&joined, static_cast<int32_t>(set.files.size()), nullptr));
    EXPECT_EQ(linear, Stepped_Md5s(&joined));
    const std::vector<std::string> sought = Seek_Md5s(&joined, targets);
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(linear[static_cast<size_t>(targets[i])], sought[i]) << "frame " << targets[i];
    }
    EXPECT_EQ(samples_alone, All_Samples(&joined));
    if (joined.has_audio != 0 && fast == 0) {
      // A seek into the middle of the samples lands where the single file's do.
      const uint32_t at = joined.total_samples / 2 + 77;
      int32_t got = 0;
      const std::vector<uint8_t> pcm = Seek_Samples(&joined, at, 2000, &got);
      ASSERT_GT(got, 0);
      const size_t from = static_cast<size_t>(at) * static_cast<size_t>(joined.bytes_per_sample);
      EXPECT_TRUE(
          std::equal(pcm.begin(), pcm.end(), samples.begin() + static_cast<ptrdiff_t>(from)));
    }
    tarvokCloseMPEG(&joined);
    EXPECT_TRUE(Heap().live.empty()) << "memory left after close";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Muxers, VobSet,
    ::testing::Values(
        set_case{"ffmpeg_mp2_4",
                 "dvd_mp2.mpg",
                 {{0.22, cut::in_picture}, {0.5, cut::in_audio_frame}, {0.81, cut::any}}},
        set_case{"ffmpeg_ac3_2", "dvd_ac3.mpg", {{0.47, cut::in_audio_frame}}},
        set_case{"ffmpeg_lpcm_5",
                 "dvd_lpcm.mpg",
                 {{0.1, cut::in_picture},
                  {0.3, cut::in_audio_frame},
                  {0.52, cut::any},
                  {0.61, cut::in_picture}}},
        set_case{
            "mplex_mp2_3", "dvd_mplex.mpg", {{0.3, cut::in_picture}, {0.64, cut::in_audio_frame}}},
        set_case{"mplex_ac3_2", "mplex_ac3_20_192.mpg", {{0.55, cut::in_picture}}}),
    [](const auto &info) { return std::string(info.param.name); });

vob_set Mp2_Set(const std::string &name) {
  return Cut_Set(Read_File(Fixture("dvd_mp2.mpg")), {{0.3, cut::in_picture}, {0.7, cut::any}},
                 name);
}

int32_t Joined_Count(const std::string &first, bool join = true) {
  tarvokInfo info;
  Init_Counted(&info, first);
  info.flags = join ? TARVOK_FLAG_JOIN : 0;
  info.quiet = 0;
  if (tarvokOpenMPEG(&info) != 0) return -1;
  int32_t count = 0;
  while (tarvokGetFile(&info, count, nullptr) != nullptr) ++count;
  tarvokCloseMPEG(&info);
  return count;
}

// Which files a name brings: the menu file 0 never; from the named number
// on; a gap ends the set with one warning; any letter case; only with the
// flag, and only for names of the VOB pattern.
TEST(VobNames, TheSetRunsFromTheNamedFileToTheLastConsecutiveOne) {
  const vob_set set = Mp2_Set("names");
  // A menu file beside the title: never part of it.
  Write_File(Vob_Name(set.folder, 0), Read_File(Fixture("dvd_ac3.mpg")));
  EXPECT_EQ(3, Joined_Count(set.files[0]));
  EXPECT_EQ(2, Joined_Count(set.files[1]));
  EXPECT_EQ(1, Joined_Count(Vob_Name(set.folder, 0)));
  EXPECT_EQ(1, Joined_Count(set.files[0], false));

  // A missing middle file: the set ends before it, said in one line.
  const std::string gap = New_Folder("gap");
  for (int n : {1, 2, 4}) {
    Write_File(Vob_Name(gap, n), Read_File(set.files[static_cast<size_t>(n == 4 ? 2 : n - 1)]));
  }
  EXPECT_EQ(2, Joined_Count(Vob_Name(gap, 1)));
  int warnings = 0;
  for (const std::string &m : Messages()) {
    if (m.find("missing") != std::string::npos) {
      ++warnings;
      EXPECT_NE(std::string::npos, m.find("VTS_01_3.VOB")) << m;
      EXPECT_EQ(std::string::npos, m.find('\n')) << m;
    }
  }
  EXPECT_EQ(1, warnings) << All_Messages();

  // Lower-case names join with names made in their own case.
  const std::string lower = New_Folder("lower");
  for (int n = 1; n <= 3; ++n) {
    Write_File(lower + "/vts_07_" + std::to_string(n) + ".vob",
               Read_File(set.files[static_cast<size_t>(n - 1)]));
  }
  EXPECT_EQ(3, Joined_Count(lower + "/vts_07_1.vob"));
  // Other names open alone.
  Write_File(set.folder + "/VTS_01_1.VOB.bak", Read_File(set.files[0]));
  Write_File(set.folder + "/VTS_01_2.VOB.bak", Read_File(set.files[1]));
  EXPECT_EQ(1, Joined_Count(set.folder + "/VTS_01_1.VOB.bak"));
}

// The host's own list: read after file_name only in a record declared
// extended; any names, in order; a missing one fails the open.
TEST(AppendedFiles, TheExtendedRecordsListFollowsTheNamedFile) {
  const vob_set set = Mp2_Set("append");
  const std::string a = set.folder + "/part_a.mpg";
  const std::string b = set.folder + "/part_b.bin";
  std::rename(set.files[1].c_str(), a.c_str());
  std::rename(set.files[2].c_str(), b.c_str());
  const char *more[] = {a.c_str(), b.c_str()};

  const std::string single = Fixture("dvd_mp2.mpg");
  tarvokInfo whole;
  Init_Delivering(&whole, single, 0);
  ASSERT_EQ(0, tarvokOpenMPEG(&whole)) << All_Messages();
  const std::vector<std::string> linear = Stepped_Md5s(&whole);
  tarvokCloseMPEG(&whole);

  tarvokInfo info;
  Init_Delivering(&info, set.files[0], 0);
  info.flags |= TARVOK_FLAG_EXTENDED;
  info.record_size = sizeof info;
  info.append_files = more;
  info.append_count = 2;
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << All_Messages();
  EXPECT_EQ(linear, Stepped_Md5s(&info));
  EXPECT_STREQ(b.c_str(), tarvokGetFile(&info, 2, nullptr));
  tarvokCloseMPEG(&info);

  // Without the declaration, or with a record too short for the list, the
  // fields are not read: the first file alone.
  for (const uint32_t size : {0u, static_cast<uint32_t>(offsetof(tarvokInfo, append_files))}) {
    Init_Delivering(&info, set.files[0], 0);
    info.flags |= size != 0 ? TARVOK_FLAG_EXTENDED : 0;
    info.record_size = size;
    info.append_files = more;
    info.append_count = 2;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << All_Messages();
    EXPECT_EQ(nullptr, tarvokGetFile(&info, 1, nullptr));
    EXPECT_LT(info.total_frames, static_cast<int32_t>(linear.size()));
    tarvokCloseMPEG(&info);
  }

  const std::string gone = set.folder + "/gone.mpg";
  const char *missing[] = {a.c_str(), gone.c_str()};
  Init_Delivering(&info, set.files[0], 0);
  info.flags |= TARVOK_FLAG_EXTENDED;
  info.record_size = sizeof info;
  info.append_files = missing;
  info.append_count = 2;
  EXPECT_NE(0, tarvokOpenMPEG(&info));
  EXPECT_TRUE(Has_Message("Unable to open file " + gone)) << All_Messages();
  EXPECT_TRUE(Heap().live.empty());
}

void Touch(const std::string &path, time_t when) {
  utimbuf times{when, when};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// Index files of a set hold its list: they open the set as the scan did, and
// are refused once a file changed, for the single first file, and the single
// file's for the set.
TEST(VobSetIndex, IndexFilesAreKeyedByTheWholeList) {
  const vob_set set = Mp2_Set("index");
  const std::string video = set.folder + "/set.vdx";
  const std::string audio = set.folder + "/set.adx";
  tarvokInfo info;
  Init_Joined(&info, set.files[0], 0);
  ASSERT_EQ(0, tarvokOpenMPEG(&info));
  const std::vector<std::string> linear = Stepped_Md5s(&info);
  const uint32_t samples = info.total_samples;
  ASSERT_EQ(0, tarvokSaveIdx(&info, audio.c_str(), video.c_str())) << All_Messages();
  tarvokCloseMPEG(&info);

  for (const int load : {0, 1}) {
    Init_Joined(&info, set.files[0], 1);
    ASSERT_EQ(0, tarvokOpenMPEGIdx(&info, audio.c_str(), video.c_str(), load)) << All_Messages();
    EXPECT_EQ(static_cast<int32_t>(linear.size()), info.total_frames);
    EXPECT_EQ(samples, info.total_samples);
    EXPECT_EQ(linear, Stepped_Md5s(&info));
    tarvokCloseMPEG(&info);
  }

  // The first file alone is another list.
  Init_Delivering(&info, set.files[0], 0);
  EXPECT_NE(0, tarvokOpenMPEGIdx(&info, nullptr, video.c_str(), 1));
  EXPECT_TRUE(Has_Message("Index file " + video + " does not match the MPEG file"))
      << All_Messages();

  // A single file's index does not serve the set.
  const std::string single_video = set.folder + "/single.vdx";
  const std::string single = Fixture("dvd_mp2.mpg");
  Init_Delivering(&info, single, 0);
  ASSERT_EQ(0, tarvokOpenMPEG(&info));
  ASSERT_EQ(0, tarvokSaveIdx(&info, nullptr, single_video.c_str()));
  tarvokCloseMPEG(&info);
  Init_Joined(&info, set.files[0], 0);
  EXPECT_NE(0, tarvokOpenMPEGIdx(&info, nullptr, single_video.c_str(), 1));

  // A file of the set changed since: stale.
  Touch(set.files[2], 1000000000);
  for (const char *index : {video.c_str(), audio.c_str()}) {
    Init_Joined(&info, set.files[0], 0);
    const bool is_video = index == video.c_str();
    EXPECT_NE(0,
              tarvokOpenMPEGIdx(&info, is_video ? nullptr : index, is_video ? index : nullptr, 1));
    EXPECT_TRUE(Has_Message(std::string("Index file ") + index + " does not match the MPEG file"))
        << All_Messages();
  }
  EXPECT_TRUE(Heap().live.empty());
}

// The reopen cache keeps a set's fast open under the whole list: the same
// set reopens from the slot, a changed member or a different list misses.
TEST(VobSetCache, TheWholeListIsTheKey) {
  const vob_set set = Mp2_Set("cache");
  tarvokInfo info;
  const auto open_fast = [&](bool join) {
    Init_Delivering(&info, set.files[0], 1);
    if (join) info.flags |= TARVOK_FLAG_JOIN;
    const int before = Cache_Next_Slot();
    EXPECT_EQ(0, tarvokOpenMPEG(&info)) << All_Messages();
    return Cache_Next_Slot() != before;  // stored: not reopened from a slot
  };
  EXPECT_TRUE(open_fast(true));
  const int32_t frames = info.total_frames;
  const std::vector<std::string> first = Seek_Md5s(&info, {0, frames / 2, frames - 1});
  tarvokCloseMPEG(&info);

  EXPECT_FALSE(open_fast(true));  // a hit
  EXPECT_EQ(frames, info.total_frames);
  EXPECT_EQ(3, [&] {
    int32_t n = 0;
    while (tarvokGetFile(&info, n, nullptr) != nullptr) ++n;
    return n;
  }());
  EXPECT_EQ(first, Seek_Md5s(&info, {0, frames / 2, frames - 1}));
  tarvokCloseMPEG(&info);

  open_fast(false);  // the first file alone: another list, not the set's slot
  EXPECT_LT(info.total_frames, frames);
  tarvokCloseMPEG(&info);

  Touch(set.files[1], 1000000000);
  EXPECT_TRUE(open_fast(true));  // a member changed
  EXPECT_EQ(frames, info.total_frames);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

// The information query reads the set's start like a single file's.
TEST(VobSetQuery, InformationQueryOfASet) {
  const vob_set set = Mp2_Set("query");
  tarvokInfo info;
  Init_Joined(&info, set.files[0], 1);
  ASSERT_EQ(0, tarvokGetInfo(&info)) << All_Messages();
  EXPECT_EQ(2, info.system_type);
  EXPECT_EQ(1, info.has_video);
  EXPECT_EQ(1, info.has_audio);
  EXPECT_EQ(nullptr, info.state);
  EXPECT_TRUE(Heap().live.empty());
}

// --- The joined reads ------------------------------------------------------

struct joined_reader {
  tarvokInfo info{};
  read_buffer buffer{};
  bit_reader reader{};
  file_list *list = nullptr;
  single_file single{};
};

// Reads through the reader's seek and read pair: from `from`, chunks of the
// sizes given in turn, until the end.
std::vector<uint8_t> Read_From(bit_reader *reader, uint64_t from,
                               const std::vector<uint32_t> &chunks) {
  std::vector<uint8_t> out;
  if (reader->seek_cb(reader->cb_context, static_cast<uint32_t>(from),
                      static_cast<uint32_t>(from >> 32)) != 0) {
    return out;
  }
  for (size_t i = 0;; ++i) {
    const uint32_t want = chunks[i % chunks.size()];
    std::vector<uint8_t> chunk(want);
    const uint32_t got = reader->read_cb(reader->cb_context, chunk.data(), want);
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (got < want) return out;
  }
}

TEST(JoinedReads, PositionsAndReadsRunAcrossEveryFile) {
  const std::string folder = New_Folder("reads");
  // Odd sizes, an empty file in the middle and one of a single byte.
  const std::vector<size_t> sizes = {5000, 0, 1, 70001, 3, 65536};
  std::vector<uint8_t> all;
  std::vector<std::string> names;
  std::mt19937 random(7);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> bytes(sizes[i]);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    names.push_back(folder + "/f" + std::to_string(i));
    Write_File(names.back(), bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  std::vector<const char *> more;
  for (size_t i = 1; i < names.size(); ++i) more.push_back(names[i].c_str());

  joined_reader j;
  Init_Counted(&j.info, names[0]);
  ASSERT_EQ(0, File_List_Build(&j.info, names[0].c_str(), false, more.data(),
                               static_cast<int32_t>(more.size()), &j.single, &j.list));
  EXPECT_EQ(all.size(), j.list->total);
  j.buffer.base = nullptr;
  Init_Reader(&j.reader, &j.buffer, kSourceByName);
  ASSERT_EQ(0, File_Set_Open(&j.info, &j.reader, j.list));
  EXPECT_EQ(all.size(), j.reader.end_pos);
  const int descriptors = Open_Descriptors();

  const std::vector<std::vector<uint32_t>> chunkings = {{1}, {7, 4093}, {65536}, {1 << 20}};
  for (const uint64_t from : {uint64_t{0}, uint64_t{4999}, uint64_t{5000}, uint64_t{5001},
                              uint64_t{75004}, uint64_t{all.size() - 1}, uint64_t{all.size()}}) {
    for (const auto &chunks : chunkings) {
      if (chunks[0] == 1 && from < 70000) continue;  // byte by byte only near the end
      const std::vector<uint8_t> got = Read_From(&j.reader, from, chunks);
      EXPECT_TRUE(got ==
                  std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(from), all.end()))
          << "from " << from << " in chunks of " << chunks[0];
    }
  }
  // Each file was opened once, on first use, and all are closed together.
  EXPECT_EQ(descriptors + 4, Open_Descriptors());  // the empty file is never opened
  Reader_Close(&j.reader);
  EXPECT_EQ(descriptors - 1, Open_Descriptors());
  File_List_Free(&j.info, &j.list);
  EXPECT_TRUE(Heap().live.empty());
}

}  // namespace
