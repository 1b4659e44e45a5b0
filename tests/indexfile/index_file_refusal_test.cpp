// Index files as outside input: every refusal of the save and of the open
// with its message and nothing left open, index files of another MPEG file,
// entries that point outside the index or the file, and damaged files
// (truncated, random bytes) that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index_file_support.h"
#include "internal.h"

namespace {

using namespace open_support;
using namespace index_support;

// Index files saved once per process from full-scan opens.
struct Saved_Files {
  // Empty when the fixture has no audio, or when the open failed.
  std::string audio;
  // Empty unless both the open and the save succeeded, so callers assert on this field before they
  // use the rest.
  std::string video;
  // Picture count from the full scan, needed to work out the offset of the last video entry.
  int32_t frames = 0;
};

// Opens the fixture with a full scan, saves its index files and caches the names. A test may hold
// several results at once, because later insertions into a std::map do not move the existing
// elements. A failed attempt is cached too and is not retried.
const Saved_Files &Saved_For(const std::string &name) {
  static std::map<std::string, Saved_Files> saved;
  auto it = saved.find(name);
  if (it != saved.end()) return it->second;
  Saved_Files files;
  const std::string path = Fixture(name);
  tarvokInfo info;
  Init_Delivering(&info, path, 0);
  if (tarvokOpenMPEG(&info) == 0) {
    files.video = Temp_Path("refusal_" + name + ".vidx");
    files.audio = info.has_audio != 0 ? Temp_Path("refusal_" + name + ".aidx") : "";
    files.frames = info.total_frames;
    if (tarvokSaveIdx(&info, files.audio.empty() ? nullptr : files.audio.c_str(),
                      files.video.c_str()) != 0) {
      // Only the video name is cleared when the save fails. The audio name stays as it was, so it
      // does not tell whether the save worked.
      files.video.clear();
    }
  }
  tarvokCloseMPEG(&info);
  return saved.emplace(name, files).first->second;
}

// The open takes a null pointer for an index that is not given. The pointer returned for a name
// belongs to the string passed in and is valid only while that string lives unchanged.
const char *Or_Null(const std::string &name) { return name.empty() ? nullptr : name.c_str(); }

std::string Write_Temp(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = Temp_Path(name);
  Write_File(path, bytes);
  return path;
}

// --- Saving ---------------------------------------------------------------------

TEST(IndexSaveRefusals, MessagesAndResults) {
  const std::string es = Fixture("m1v_ibbp.m1v");
  const std::string audio_only = Fixture("mp2_48k_stereo.mp2");
  const std::string out = Temp_Path("refused.idx");
  struct Case {
    const char *what;
    const std::string *path;
    int fast_open;
    const char *audio_name;
    const char *video_name;
    std::string message;
  };
  // Each row breaks one condition of the save. The elementary video stream has no audio index to
  // write, and the audio file has no video index.
  const std::vector<Case> cases = {
      {"fast open", &es, 1, nullptr, out.c_str(), "No indexes are present"},
      {"no names", &es, 0, nullptr, nullptr, "Invalid parameters"},
      {"no audio index", &es, 0, out.c_str(), nullptr, "No audio indexes are present"},
      {"no video index", &audio_only, 0, nullptr, out.c_str(), "No video indexes are present"},
      {"unwritable", &es, 0, nullptr, "/nonexistent-dir/x.vidx",
       "Unable to open file /nonexistent-dir/x.vidx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by an earlier run would make the check below fail although the refused save
    // wrote nothing.
    std::remove(out.c_str());
    tarvokInfo info;
    Init_Delivering(&info, *c.path, c.fast_open);
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    // Drops what the open reported, so that the expected text can only come from the save.
    Messages().clear();
    EXPECT_EQ(tarvokSaveIdx(&info, c.audio_name, c.video_name), 1);
    EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    EXPECT_FALSE(File_Exists(out));
    // The open file is untouched.
    EXPECT_EQ(info.is_open, 1);
    tarvokCloseMPEG(&info);
  }
  tarvokInfo closed;
  Init_Counted(&closed, es);
  // Full-scan mode is set, so the refusal comes from the record never having been opened and not
  // from the fast-open setting.
  closed.fast_open = 0;
  EXPECT_EQ(tarvokSaveIdx(&closed, nullptr, out.c_str()), 1);
  EXPECT_TRUE(Has_Message("No indexes are present"));
  // There is no record to report through here, so the message is read from the last-error string.
  EXPECT_EQ(tarvokSaveIdx(nullptr, nullptr, out.c_str()), 1);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");
}

// --- Opening: refusals of the headers ---------------------------------------------

struct Open_Refusal {
  std::string what;
  std::string mpeg;   // the MPEG file
  std::string audio;  // index file names ("" none)
  std::string video;
  std::string message;  // "" when the refusal has no message of its own
};

// Runs one refused open with the entries to be loaded (1) and to be left on disk (0). Both must
// return 1 and give back all memory and file descriptors taken on the way.
void Expect_Refused(const Open_Refusal &c) {
  SCOPED_TRACE(c.what);
  for (int load : {0, 1}) {
    SCOPED_TRACE("load " + std::to_string(load));
    Reset_Heap();
    // The process has descriptors of its own, so the count is taken before the open and compared
    // afterwards, not checked against zero.
    const int descriptors = Open_Descriptors();
    tarvokInfo info;
    Init_Delivering(&info, c.mpeg, 0);
    EXPECT_EQ(tarvokOpenMPEGIdx(&info, Or_Null(c.audio), Or_Null(c.video), load), 1);
    if (!c.message.empty()) {
      EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    }
    EXPECT_EQ(info.is_open, 0);
    // A state pointer still set here would mean that a half-built open was left attached to the
    // record.
    EXPECT_EQ(info.state, nullptr);
    EXPECT_TRUE(Heap().live.empty());
    EXPECT_EQ(Open_Descriptors(), descriptors);
  }
}

// Returns the file's content with some bytes replaced and leaves the file itself alone, so the
// cached index files stay usable for later cases. The length never changes: at() throws when the
// patch would run past the end.
std::vector<uint8_t> Changed(const std::string &path, size_t at,
                             const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> data = Read_File(path);
  for (size_t i = 0; i < bytes.size(); ++i) data.at(at + i) = bytes[i];
  return data;
}

TEST(IndexOpenRefusals, HeadersAndFiles) {
  const Saved_Files &dvd = Saved_For("dvd_mp2.mpg");
  const Saved_Files &es = Saved_For("m2v_open.m2v");
  ASSERT_FALSE(dvd.video.empty());
  ASSERT_FALSE(dvd.audio.empty());
  ASSERT_FALSE(es.video.empty());
  const std::string dvd_mpeg = Fixture("dvd_mp2.mpg");
  const std::string es_mpeg = Fixture("m2v_open.m2v");
  const std::string missing = Temp_Path("no_such.idx");
  std::remove(missing.c_str());
  const std::vector<uint8_t> video = Read_File(dvd.video);
  const std::vector<uint8_t> audio = Read_File(dvd.audio);

  // One byte less than the 174-byte video header, the longest file that must still be refused as
  // short.
  const std::string short_video =
      Write_Temp("short.vidx", std::vector<uint8_t>(video.begin(), video.begin() + 173));
  // The audio header takes 124 bytes, so 100 bytes end inside it.
  const std::string short_audio =
      Write_Temp("short.aidx", std::vector<uint8_t>(audio.begin(), audio.begin() + 100));
  const std::string bad_vmagic =
      Write_Temp("magic.vidx", Changed(dvd.video, 0, {'V', 'I', 'N', 'G'}));
  // The word at offset 4 holds the header size, 174, low byte first. 175 shows that a size off by
  // one is already refused.
  const std::string bad_vsize = Write_Temp("size.vidx", Changed(dvd.video, 4, {175, 0, 0, 0}));
  const std::string bad_amagic =
      Write_Temp("magic.aidx", Changed(dvd.audio, 0, {'A', 'I', 'N', 'E'}));
  // These bytes read as 256 in little-endian order, where the audio header stores 124.
  const std::string bad_asize = Write_Temp("size.aidx", Changed(dvd.audio, 4, {0, 1, 0, 0}));
  const std::string bad_system = Write_Temp("system.vidx", Changed(dvd.video, 8, {9, 0, 0, 0}));
  // Byte 27 ends the start code 00 00 01 B3 of the stored sequence header. B8 turns it into a
  // group start code.
  const std::string bad_seq = Write_Temp("seq.vidx", Changed(dvd.video, 27, {0xB8}));
  // Sets the stored length of the sequence header to 0 in place of 150, while its bytes stay
  // intact.
  const std::string zero_seq = Write_Temp("seqsize.vidx", Changed(dvd.video, 20, {0, 0, 0, 0}));
  // Offset 20 of the audio header holds the audio kind. The stored header bytes still belong to
  // the original kind.
  const std::string layer3 = Write_Temp("layer3.aidx", Changed(dvd.audio, 20, {3, 0, 0, 0}));
  const std::string ac3 = Write_Temp("ac3.aidx", Changed(dvd.audio, 20, {5, 0, 0, 0}));
  // Reads as 0x1E0, the stream code a video index stores, so an audio index that names a video
  // stream is refused.
  const std::string bad_code = Write_Temp("code.aidx", Changed(dvd.audio, 12, {0xE0, 1, 0, 0}));

  // Most damaged audio headers are tried without a video index, so that nothing but the audio
  // header can cause the refusal.
  const std::vector<Open_Refusal> cases = {
      {"missing video index", dvd_mpeg, "", missing, "Unable to open file " + missing},
      {"missing audio index", dvd_mpeg, missing, dvd.video, "Unable to open file " + missing},
      {"short video header", dvd_mpeg, "", short_video,
       "Unable to read header from file " + short_video},
      {"short audio header", dvd_mpeg, short_audio, dvd.video,
       "Unable to read header from file " + short_audio},
      {"video magic", dvd_mpeg, "", bad_vmagic, "Invalid video index header information"},
      {"video size word", dvd_mpeg, "", bad_vsize, "Invalid video index header information"},
      {"system type", dvd_mpeg, "", bad_system, "Invalid video index header information"},
      {"audio magic", dvd_mpeg, bad_amagic, dvd.video, "Invalid audio index header information"},
      {"audio size word", dvd_mpeg, bad_asize, "", "Invalid audio index header information"},
      {"audio stream code", dvd_mpeg, bad_code, "", "Invalid audio index header information"},
      {"sequence header code", dvd_mpeg, "", bad_seq, "Invalid video index sequence header"},
      {"sequence header size", dvd_mpeg, "", zero_seq, "Invalid video index sequence header"},
      {"program and elementary", es_mpeg, dvd.audio, es.video,
       "Program stream mismatch between audio and video index files"},
      {"layer III header", dvd_mpeg, layer3, "", ""},
      {"AC-3 header", dvd_mpeg, ac3, "", ""},
      {"index of another file", Fixture("m2v_closed.m2v"), "", es.video,
       "Index file " + es.video + " does not match the MPEG file"},
      {"MPEG file missing", missing, "", dvd.video, "Unable to open file " + missing},
  };
  for (const Open_Refusal &c : cases) Expect_Refused(c);

  tarvokInfo info;
  EXPECT_EQ(tarvokOpenMPEGIdx(nullptr, nullptr, dvd.video.c_str(), 1), 1);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");
  const std::string empty;
  Init_Delivering(&info, empty, 0);
  EXPECT_EQ(tarvokOpenMPEGIdx(&info, nullptr, dvd.video.c_str(), 1), 1);
  EXPECT_TRUE(Has_Message("Invalid MPEG filename"));
}

// A record that is open already is refused and stays open and usable.
TEST(IndexOpenRefusals, RecordAlreadyOpen) {
  const Saved_Files &es = Saved_For("m2v_open.m2v");
  const std::string path = Fixture("m2v_open.m2v");
  tarvokInfo info;
  Init_Delivering(&info, path, 0);
  ASSERT_EQ(tarvokOpenMPEGIdx(&info, nullptr, es.video.c_str(), 1), 0) << All_Messages();
  // Kept to show that the refused second open neither replaced nor cleared the state of the first.
  void *state = info.state;
  // Asks for the other load mode than the first open, so a change of mode does not get past the
  // check either.
  EXPECT_EQ(tarvokOpenMPEGIdx(&info, nullptr, es.video.c_str(), 0), 1);
  EXPECT_TRUE(Has_Message("An MPEG file is already open"));
  EXPECT_EQ(info.state, state);
  EXPECT_EQ(tarvokSeekFrame(&info, 3), 0) << All_Messages();
  tarvokCloseMPEG(&info);
}

// An index file of another file of the same kind and size class: refused
// by its priming bytes; one whose priming bytes were made to match still is
// refused when its last entry lies beyond the file.
TEST(IndexOpenRefusals, IndexOfAnotherFile) {
  const Saved_Files &open_gop = Saved_For("m2v_open.m2v");
  const std::string closed = Fixture("m2v_closed.m2v");
  const Saved_Files &own = Saved_For("m2v_closed.m2v");
  Expect_Refused({"other file", closed, "", open_gop.video,
                  "Index file " + open_gop.video + " does not match the MPEG file"});

  std::vector<uint8_t> v = Read_File(own.video);
  // Offset of the last entry: a 174-byte header, then 32 bytes per picture. With 40 frames it is
  // 174 + 32 * 39 = 1422. The position in the stream is the first field of an entry, so no field
  // offset is added.
  const size_t last = 174 + 32 * static_cast<size_t>(own.frames - 1);
  // The priming bytes are the file's own and still match, which leaves the position 100 bytes past
  // the end as the only reason to refuse.
  Put_Le64(&v, last, static_cast<uint64_t>(Read_File(closed).size()) + 100);
  const std::string beyond = Write_Temp("beyond.vidx", v);
  Expect_Refused({"last entry beyond the file", closed, "", beyond,
                  "Index file " + beyond + " does not match the MPEG file"});
}

// --- Entries that point outside ------------------------------------------------------

// One entry changed at a time: the open from the entries left on disk goes
// through and the seeks that need the entry fail with a message, never
// reading outside or looping; with the entries loaded the open refuses the
// index. The other frames are still delivered as before.
TEST(IndexEntries, OutsideValuesFailCleanly) {
  const std::string path = Fixture("m2v_closed.m2v");
  const Saved_Files &own = Saved_For("m2v_closed.m2v");
  const int32_t frames = own.frames;
  // Frame 29 is sought below and has to exist, and the search for a victim needs room behind the
  // middle.
  ASSERT_GT(frames, 30);
  const size_t file_size = Read_File(path).size();
  tarvokInfo full;
  Init_Delivering(&full, path, 0);
  ASSERT_EQ(tarvokOpenMPEG(&full), 0);
  // A P or B frame in the middle, past what the open itself reads of the
  // index (the first groups and the last entry).
  int32_t victim = frames / 2;
  video_index_entry original;
  for (;; ++victim) {
    ASSERT_LT(victim, frames - 2);
    ASSERT_EQ(State(&full)->get_video_entry(&full, victim, &original), 0);
    if (original.picture_type != 1) break;
  }
  // Hashes from the full-scan open, the standard for the undamaged frames in every case below.
  const std::vector<std::string> reference = Seek_Md5s(&full, {0, 5, 29});
  tarvokCloseMPEG(&full);

  struct Case {
    const char *what;
    size_t offset;  // within the entry
    int width;      // 4 or 8
    int64_t value;
  };
  // Offsets 0, 12 and 16 are sync_pos, ref_frame and coded_index in the stored entry.
  const std::vector<Case> cases = {
      {"ref_frame beyond the index", 12, 4, frames + 5},
      {"ref_frame far beyond", 12, 4, 0x7FFFFFFF},
      {"ref_frame negative", 12, 4, -7},
      {"ref_frame to itself", 12, 4, victim},
      {"coded_index huge", 16, 4, 0x7FFFFFF0},
      {"coded_index negative", 16, 4, -0x7FFFFFF0},
      {"sync_pos beyond the file", 0, 8, static_cast<int64_t>(file_size) + 4096},
      {"sync_pos negative", 0, 8, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> v = Read_File(own.video);
    // For victim 20 and ref_frame this gives 174 + 32 * 20 + 12 = 826.
    const size_t at = 174 + 32 * static_cast<size_t>(victim) + c.offset;
    if (c.width == 4) {
      // The cast keeps the bit pattern of a negative value: -7 is stored as 0xFFFFFFF9 and reads
      // back as -7.
      Put_Le32(&v, at, static_cast<uint32_t>(c.value));
    } else {
      Put_Le64(&v, at, static_cast<uint64_t>(c.value));
    }
    const std::string name = Write_Temp("entry.vidx", v);
    for (int load : {0, 1}) {
      SCOPED_TRACE("load " + std::to_string(load));
      Reset_Heap();
      tarvokInfo info;
      Init_Delivering(&info, path, 0);
      const int32_t opened = tarvokOpenMPEGIdx(&info, nullptr, name.c_str(), load);
      if (load != 0) {
        // Checked once when loaded (a self reference is a cycle, found when used).
        if (c.value == victim) {
          ASSERT_EQ(opened, 0) << All_Messages();
        } else {
          EXPECT_EQ(opened, 1);
          EXPECT_TRUE(Has_Message("Invalid video index entry " + std::to_string(victim)))
              << All_Messages();
          EXPECT_TRUE(Heap().live.empty());
          // The refused open left nothing to seek in or to close.
          continue;
        }
      }
      ASSERT_EQ(opened, 0) << All_Messages();
      // The message checked next must come from the seek, not from the open.
      Messages().clear();
      EXPECT_NE(tarvokSeekFrame(&info, victim), 0);
      EXPECT_FALSE(Messages().empty());
      // Sought on the same record right after the failed seek, so this also shows that the failure
      // did not disturb later seeks.
      EXPECT_EQ(Seek_Md5s(&info, {0, 5, 29}), reference);
      tarvokCloseMPEG(&info);
      EXPECT_TRUE(Heap().live.empty());
    }
  }
}

// --- Damaged index files --------------------------------------------------------------

// Truncated at random places, entries overwritten with random bytes, and
// audio entries of random bytes: each open either fails with a message and
// leaves nothing behind, or opens and answers every seek with a result.
TEST(IndexDamage, TruncatedAndRandomFilesFailCleanly) {
  const std::string path = Fixture("dvd_mp2.mpg");
  const Saved_Files &dvd = Saved_For("dvd_mp2.mpg");
  const unsigned seed = Test_Seed();
  // Printed and traced so that a failing run can be repeated. One generator makes every draw, so
  // adding or reordering draws changes the damage that a given seed produces.
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<uint8_t> video = Read_File(dvd.video);
  const std::vector<uint8_t> audio = Read_File(dvd.audio);
  // Works on its own copy and returns it. The run stops at the end of the data, so a count that is
  // too large simply means "to the end".
  auto random_bytes = [&](std::vector<uint8_t> bytes, size_t from, size_t count) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(byte(random));
    }
    return bytes;
  };

  // Four kinds of damage in turn, six rounds of each with different random values.
  for (int round = 0; round < 24; ++round) {
    std::vector<uint8_t> v = video;
    std::vector<uint8_t> a = audio;
    switch (round % 4) {
      case 0:  // truncated anywhere
        // Both limits are included, so the file may be empty or keep its full length.
        v.resize(std::uniform_int_distribution<size_t>(0, video.size())(random));
        break;
      case 1:  // a run of entries of random bytes
        // Eight entries (256 bytes), starting at one of entries 0 to 40. The header stays intact,
        // so the open gets as far as the entries.
        v = random_bytes(v, 174 + 32 * std::uniform_int_distribution<size_t>(0, 40)(random),
                         32 * 8);
        break;
      case 2:  // every entry random
        v = random_bytes(v, 174, v.size());
        break;
      default:  // audio entries random, the audio file cut in an entry
        a = random_bytes(a, 124, a.size());
        // Entries take 20 bytes, so cutting 7 leaves 13 bytes of the last one. The video index is
        // undamaged in this round.
        a.resize(a.size() - 7);
        break;
    }
    const std::string vname = Write_Temp("damaged.vidx", v);
    const std::string aname = Write_Temp("damaged.aidx", a);
    for (int load : {0, 1}) {
      SCOPED_TRACE("round " + std::to_string(round) + " load " + std::to_string(load));
      Reset_Heap();
      const int descriptors = Open_Descriptors();
      tarvokInfo info;
      Init_Delivering(&info, path, 0);
      // Either outcome is accepted, as random bytes may happen to pass the checks. A refusal must
      // report a message and release everything.
      if (tarvokOpenMPEGIdx(&info, aname.c_str(), vname.c_str(), load) != 0) {
        EXPECT_FALSE(Messages().empty());
        EXPECT_EQ(info.is_open, 0);
        EXPECT_TRUE(Heap().live.empty());
        EXPECT_EQ(Open_Descriptors(), descriptors);
        continue;
      }
      // The upper limit may not be below the lower one, so an index without frames gets the range
      // 0 to 0. The loop below then draws nothing.
      std::uniform_int_distribution<int32_t> frame(
          0, info.total_frames > 0 ? info.total_frames - 1 : 0);
      for (int i = 0; i < 12 && info.total_frames > 0; ++i) {
        const int32_t result = tarvokSeekFrame(&info, frame(random));
        // A failed seek is allowed here. What counts is that each call returns with one of the
        // results 0 to 2.
        EXPECT_GE(result, 0);
        EXPECT_LE(result, 2);
      }
      // total_samples is unsigned, and 0 - 1 would wrap to 4294967295 as the upper limit.
      if (info.has_audio != 0 && info.total_samples > 0) {
        std::uniform_int_distribution<uint32_t> sample(0, info.total_samples - 1);
        for (int i = 0; i < 12; ++i) {
          int32_t result = 0;
          Seek_Samples(&info, sample(random), 1152, &result);
          // The samples themselves are not compared, since damaged entries may lead to other
          // audio. Only the result is checked.
          EXPECT_GE(result, -1);
        }
      }
      tarvokCloseMPEG(&info);
      EXPECT_TRUE(Heap().live.empty());
      // With the entries left on disk the index file stays open during the seeks, so this also
      // checks that the close gives it back.
      EXPECT_EQ(Open_Descriptors(), descriptors);
    }
  }
}

}  // namespace
