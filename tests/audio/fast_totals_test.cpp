// The fast index's totals against the full scan's, for every file the
// fixture script makes and every real file: the frame count (from the first
// and last time stamps or time codes) and the sample count (from the first
// frame's time, the last frame that carries a time of its own and the frames
// after it in the end window) equal the full scan's. Where the fast open
// gives up it scans fully, and the totals are the same by construction.
//
// The files where the end window cannot tell the count are listed in
// kExceptions, each with its reason and the bound that holds there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "tarvok.h"

namespace {

struct Totals {
  bool opened = false;
  int32_t frames = 0;
  uint32_t samples = 0;
  int32_t fast_kept = 0;  // the fast index stayed (no fallback)
  int32_t audio_streams = 0;
};

Totals Open_Totals(const std::string &path, int fast_open, int32_t audio_stream) {
  Totals t;
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = TARVOK_FLAG_AUDIO;
  info.output_fourcc = 0;
  info.fast_open = fast_open;
  info.audio_stream = audio_stream;
  if (tarvokOpenMPEG(&info) != 0) return t;
  t.opened = true;
  t.audio_streams = info.audio_stream_count + info.ac3_stream_count + info.lpcm_stream_count;
  t.frames = info.total_frames;
  t.samples = info.has_audio != 0 ? info.total_samples : 0;
  t.fast_kept = info.fast_open;
  tarvokCloseMPEG(&info);
  return t;
}

struct Exception {
  const char *name;
  const char *reason;
  // |fast - full| at most this share of the full count (the drift of the
  // time stamps over the stream).
  double share;
};

// FFmpeg's DVD muxer stamps LPCM packets with times that do not follow the
// bytes they carry: the second stamp jumps by a packet, and each later one
// runs two samples per packet behind the data. The samples between the
// first and the last stamp then come out longer than the bytes hold (by 0.1
// to 0.4% in these 4 and 6 s streams); only counting every byte (the full
// scan) gives the count.
constexpr const char *kLpcmStamps =
    "LPCM packet times that do not follow the bytes (FFmpeg's DVD muxer)";
const Exception kExceptions[] = {
    {"dvd_lpcm.mpg", kLpcmStamps, 0.005},        {"dvd_lpcm_ac3.mpg", kLpcmStamps, 0.005},
    {"mx_lpcm_48k_1ch.mpg", kLpcmStamps, 0.005}, {"mx_lpcm_48k_2ch.mpg", kLpcmStamps, 0.005},
    {"mx_lpcm_96k_1ch.mpg", kLpcmStamps, 0.005}, {"mx_lpcm_96k_2ch.mpg", kLpcmStamps, 0.005},
    {"mx_lpcm_two.mpg", kLpcmStamps, 0.005},
};

const Exception *Exception_For(const std::string &name) {
  for (const Exception &e : kExceptions) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

std::vector<std::string> Files_In(const std::string &dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || name == "README.md" || name == "MANIFEST.tsv") continue;
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Compare_Totals(const std::string &name, const Totals &full, const Totals &fast, int *compared,
                    int *excepted) {
  EXPECT_EQ(fast.frames, full.frames);
  const Exception *e = Exception_For(name);
  if (e == nullptr) {
    EXPECT_EQ(fast.samples, full.samples);
    *compared += 1;
    return;
  }
  // Listed: the bound, and that it is still needed.
  *excepted += 1;
  const int64_t off = int64_t{fast.samples} - int64_t{full.samples};
  EXPECT_LE(static_cast<double>(std::llabs(off)), e->share * full.samples) << e->reason;
  EXPECT_NE(off, 0) << "listed as unknowable but equal: " << e->reason;
}

// Every audio stream of the file, by its rank.
void Compare(const std::string &path, int *compared, int *excepted) {
  const std::string name = std::filesystem::path(path).filename().string();
  int32_t streams = 1;
  for (int32_t stream = 1; stream <= streams; ++stream) {
    SCOPED_TRACE(name + " audio stream " + std::to_string(stream));
    const Totals full = Open_Totals(path, 0, stream);
    const Totals fast = Open_Totals(path, 1, stream);
    ASSERT_EQ(fast.opened, full.opened) << "one open failed, the other did not";
    if (!full.opened) return;
    if (stream == 1) streams = std::max(1, full.audio_streams);
    Compare_Totals(name, full, fast, compared, excepted);
  }
}

TEST(FastTotals, EqualTheFullScanOnEveryFixture) {
  const std::vector<std::string> files = Files_In(Fixture(""));
  ASSERT_FALSE(files.empty()) << "no fixtures in " << Fixture("");
  int compared = 0;
  int excepted = 0;
  for (const std::string &path : files) Compare(path, &compared, &excepted);
  std::printf("[ fast totals ] fixtures: %d streams equal, %d listed\n", compared, excepted);
}

TEST(FastTotals, EqualTheFullScanOnEveryRealFile) {
  const std::string dir = Media_Dir();
  SKIP_IF_MISSING(dir);
  std::vector<std::string> files = Files_In(dir);
  const std::vector<std::string> vectors = Files_In(dir + "/mpeg-audio-vectors");
  files.insert(files.end(), vectors.begin(), vectors.end());
  ASSERT_FALSE(files.empty());
  int compared = 0;
  int excepted = 0;
  for (const std::string &path : files) Compare(path, &compared, &excepted);
  std::printf("[ fast totals ] real files: %d streams equal, %d listed\n", compared, excepted);
}

}  // namespace
