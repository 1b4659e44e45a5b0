// Frame exactness over the full index: every frame reached by a seek equals the
// same frame reached by decoding from frame 0, and both equal FFmpeg's decode
// of the file in display order, on one decoding thread and on the default
// (one per core).
//
// FFmpeg drops the B pictures that come before the first I picture of an open
// GOP at the start of a stream (their forward reference is not in the file);
// the index keeps them as frames and delivers the anchor in their place. The
// reference is therefore aligned by the number of frames it lacks, which must
// lie at the start and be at most the leading B pictures of one GOP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "internal.h"
#include "oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');

std::vector<std::string> Video_Files() {
  std::vector<std::string> files = {
      Fixture("m1v_ibbp.m1v"),   Fixture("m1v_ip.m1v"),       Fixture("m2v_open.m2v"),
      Fixture("m2v_closed.m2v"), Fixture("m2v_ip.m2v"),       Fixture("m2v_422.m2v"),
      Fixture("m2v_ntsc.m2v"),   Fixture("m2v_pulldown.m2v"), Fixture("vcd.mpg"),
      Fixture("dvd_mp2.mpg"),    Fixture("pulldown.mpg"),     Fixture("svcd.mpg"),
  };
  std::error_code code;
  for (const auto &entry : std::filesystem::directory_iterator(Fixture(""), code)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sg_fields_", 0) == 0) files.push_back(entry.path().string());
  }
  // Real files from other encoders: every MPEG video among them but
  // smoker.mpg, whose temporal references repeat within a GOP (I0 B4 B5 I1 P4
  // B2 B3): display order cannot follow them, and FFmpeg ignores them. Its
  // index is checked for consistency with the other index tests.
  for (const char *name :
       {"JianpingZeng__xcc-project__mei16v2.m2v", "JianpingZeng__xcc-project__out.m2v",
        "cinelerra-cv-team__cinecutie__test.m2v", "directfb2__DirectFB-media-samples__IM.m2v",
        "mwgoldsmith__mpeg2__test.m2v", "ndurner__libextractor__mpeg_alien.mpg",
        "ndurner__libextractor__mpeg_melt.mpg", "KDE__k3b__k3bphotovcd.mpg",
        "KDE__k3b__k3bphotosvcd.mpg", "bombono-dvd__bombono-dvd__flower.mpg",
        "bbgdzxng1__telecined_soft__video-es-from-ts.m2v"}) {
    files.push_back(Media(name));
  }
  std::sort(files.begin() + 12, files.end());
  // Transport streams: FFmpeg's muxer in 188- and 192-byte packets, at a
  // constant rate with null packets, two programs, the HD sizes; and real
  // ones from a broadcast capture, a playout tool (no tables) and a player's
  // test assets.
  for (const char *name :
       {"ts.ts", "ts_m2ts.m2ts", "ts_ntsc_cbr.ts", "ts_hdv.ts", "ts_1080i30_ac3.ts",
        "ts_1080i25_dvb.ts", "ts_programs.ts", "ts_wrap.ts"}) {
    files.push_back(Fixture(name));
  }
  for (const char *name :
       {"bbgdzxng1__interlace-detection-test-patterns__bt601-525_480_telecined_soft.ts",
        "tsduck__tsduck-test__test-025.ts", "aventuri__opencaster__firstvideo.ts",
        "google__ExoPlayer__sample_scte35.ts"}) {
    files.push_back(Media(name));
  }
  return files;
}

// A file and the record's decoding threads (1, or 0 for the default).
using File_Threads = std::tuple<std::string, int32_t>;

std::string Name_Of(const testing::TestParamInfo<File_Threads> &param) {
  std::string name = std::filesystem::path(std::get<0>(param.param)).filename().string();
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + (std::get<1>(param.param) == 1 ? "_one_thread" : "_default_threads");
}

class FrameExact : public testing::TestWithParam<File_Threads> {};

TEST_P(FrameExact, SeekEqualsLinearDecodeEqualsFfmpeg) {
  const std::string path = std::get<0>(GetParam());
  SKIP_IF_MISSING(path);
  tarvokInfo info;
  std::string error;
  ASSERT_TRUE(Open_For_Frames(&info, path, 0, kI420, &error, std::get<1>(GetParam())))
      << path << ": " << error;
  const int32_t total = info.total_frames;
  ASSERT_GT(total, 0);

  const std::vector<std::string> linear = Linear_Md5(&info);
  ASSERT_EQ(static_cast<int32_t>(linear.size()), total) << "linear decode stopped early";
  EXPECT_EQ(tarvokGetNextFrame(&info), 2) << "a frame after the last";
  EXPECT_EQ(State(&info)->cur_frame, total - 1);

  // Backwards: every seek repositions and starts a new decoding run.
  int mismatches = 0;
  for (int32_t n = total - 1; n >= 0; --n) {
    ASSERT_EQ(tarvokSeekFrame(&info, n), 0) << "frame " << n << ": " << tarvokGetLastErrString();
    if (Delivered_Md5(info) != linear[n] && ++mismatches <= 5) {
      ADD_FAILURE() << "seek to frame " << n << " differs from the linear decode";
    }
  }
  EXPECT_EQ(mismatches, 0);

  // Damaged streams: a picture with broken slices is delivered as the anchor
  // or the blank picture, where FFmpeg shows its concealment. Seeks must still
  // agree with the linear decode.
  const std::string base = std::filesystem::path(path).filename().string();
  if (base == "JianpingZeng__xcc-project__out.m2v" || base == "mwgoldsmith__mpeg2__test.m2v") {
    tarvokCloseMPEG(&info);
    return;
  }
  // Captures that end inside their last picture: it is delivered as the
  // blank picture, where FFmpeg shows what it could decode of it.
  const bool cut_last =
      base == "tsduck__tsduck-test__test-025.ts" || base == "aventuri__opencaster__firstvideo.ts";

  const Reference_Decode reference = Decode_Reference(path);
  ASSERT_TRUE(reference.ok) << reference.error;
  ASSERT_EQ(reference.width, info.horizontal_size);
  ASSERT_EQ(reference.height, info.vertical_size);
  const int lacking = total - static_cast<int>(reference.md5.size());
  std::printf("%s: %d frames, FFmpeg %zu, gop_n %d gop_m %d\n", path.c_str(), total,
              reference.md5.size(), info.gop_n, info.gop_m);
  ASSERT_GE(lacking, 0) << "FFmpeg decodes more frames than the index holds";
  EXPECT_LE(lacking, std::max(info.gop_m - 1, 2)) << "more than the leading B pictures";
  mismatches = 0;
  for (size_t k = 0; k + (cut_last ? 1 : 0) < reference.md5.size(); ++k) {
    if (linear[k + lacking] != reference.md5[k] && ++mismatches <= 5) {
      ADD_FAILURE() << "frame " << k + lacking << " differs from FFmpeg's frame " << k;
    }
  }
  EXPECT_EQ(mismatches, 0);
  tarvokCloseMPEG(&info);
}

INSTANTIATE_TEST_SUITE_P(Files, FrameExact,
                         testing::Combine(testing::ValuesIn(Video_Files()), testing::Values(1, 0)),
                         Name_Of);

}  // namespace
