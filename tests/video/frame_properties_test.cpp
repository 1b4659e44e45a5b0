// The record's description of the delivered frame (tarvokInfo.delivered):
// picture type, field order, repeated first field, progressive frame and
// display time of every frame, reached linearly and by seeded random seeks,
// with the full and the fast index, with a decoder and with pictures only
// located. The reference is ffprobe -show_frames (libavcodec's view of each
// frame): pict_type, top_field_first, repeat_pict, interlaced_frame, and the
// frame's pts where the multiplex gives one (to the 90 kHz unit a pts is
// rounded to); in elementary streams the time is the sum of the durations of
// the frames before it (two fields each, more as repeat_pict says) at the
// sequence header's frame rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
constexpr int64_t kTicks = 27000000;

struct Probe_Frame {
  int type = 0;  // 1 I, 2 P, 3 B
  int top_field_first = 0;
  int repeat_pict = 0;
  int interlaced = 0;
  int64_t pts = -1;  // in the stream's time base; -1 when ffprobe has none
};

struct Probe {
  bool ok = false;
  std::vector<Probe_Frame> frames;
  int64_t base_num = 1, base_den = 1;  // time_base
};

std::map<std::string, std::string> Fields(const std::string &line) {
  std::map<std::string, std::string> fields;
  std::stringstream in(line);
  std::string item;
  while (std::getline(in, item, '|')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) fields.emplace(item.substr(0, eq), item.substr(eq + 1));
  }
  return fields;
}

void Fraction(const std::string &text, int64_t *num, int64_t *den) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return;
  *num = std::stoll(text.substr(0, slash));
  *den = std::stoll(text.substr(slash + 1));
}

Probe Run_Ffprobe(const std::string &path) {
  Probe probe;
  const std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=time_base:frame=pict_type,top_field_first,repeat_pict,"
      "interlaced_frame,pts -of compact '" +
      path + "'";
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return probe;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line = buffer;
    const auto f = Fields(line);
    if (line.rfind("frame|", 0) == 0) {
      Probe_Frame frame;
      const std::string type = f.count("pict_type") ? f.at("pict_type") : "?";
      frame.type = type == "I" ? 1 : type == "P" ? 2 : type == "B" ? 3 : 0;
      frame.top_field_first = std::stoi(f.at("top_field_first"));
      frame.repeat_pict = std::stoi(f.at("repeat_pict"));
      frame.interlaced = std::stoi(f.at("interlaced_frame"));
      if (f.count("pts") && f.at("pts") != "N/A") frame.pts = std::stoll(f.at("pts"));
      probe.frames.push_back(frame);
    } else if (line.rfind("stream|", 0) == 0) {
      Fraction(f.at("time_base"), &probe.base_num, &probe.base_den);
    }
  }
  probe.ok = pclose(pipe) == 0 && !probe.frames.empty();
  return probe;
}

struct Case {
  std::string path;
  bool fast = true;  // the fast index finds this file's frames exactly
  int leading = 0;   // leading B pictures of an open start that FFmpeg drops
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const char *name :
       {"m1v_ibbp.m1v", "m1v_ip.m1v", "m2v_open.m2v", "m2v_closed.m2v", "m2v_422.m2v",
        "m2v_ntsc.m2v", "vcd.mpg", "svcd.mpg", "dvd_mp2.mpg", "pulldown.mpg", "sg_fields_ibbp.m2v",
        "sg_fields_bff.m2v", "sg_fields_ip.m2v"}) {
    cases.push_back({Fixture(name)});
  }
  // The fast open of these falls back to the full scan by itself.
  cases.push_back({Fixture("sg_fields_ps.mpg"), false});
  cases.push_back({Fixture("sg_open_gop_cut.m2v"), false});
  cases.push_back({Fixture("sg_rff.m2v"), false});
  // The fast estimate of these counts frames the file does not have.
  cases.push_back({Fixture("m2v_pulldown.m2v"), false});
  cases.push_back({Fixture("sg_ntsc_drop.m2v"), false});
  // Other muxers and encoders: bottom field first, soft telecine, VCD/SVCD.
  for (const char *name :
       {"thalter__DVDStyler__empty_ntsc_mp2.mpg", "bbgdzxng1__telecined_soft__video-es-from-ts.m2v",
        "KDE__k3b__k3bphotosvcd.mpg", "KDE__k3b__k3bphotovcd.mpg",
        "tovid-suite__tovid__safe_area_test_ntsc.mpg", "cinelerra-cv-team__cinecutie__test.m2v"}) {
    cases.push_back({Media(name)});
  }
  cases.push_back({Media("ndurner__libextractor__mpeg_alien.mpg"), true, 2});
  return cases;
}

void PrintTo(const Case &c, std::ostream *out) { *out << c.path; }

std::string Case_Name(const testing::TestParamInfo<Case> &param) {
  std::string name = std::filesystem::path(param.param.path).filename().string();
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// What the reference expects of frame k (our numbering) as the record
// states it; time relative to the first frame FFmpeg has.
struct Expected {
  int type, top_field_first, repeat_first_field, progressive_frame;
  int64_t time;  // -1 when the reference cannot tell
};

// The frame rate of the sequence header as a fraction.
void Frame_Rate(const tarvokInfo &info, int64_t *num, int64_t *den) {
  static const int64_t kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},
                                       {25, 1}, {30000, 1001}, {30, 1},
                                       {50, 1}, {60000, 1001}, {60, 1}};
  const int code = info.frame_rate_code & 15;
  *num = kRates[code <= 8 ? code : 0][0] * (info.frame_rate_extension_n + 1);
  *den = kRates[code <= 8 ? code : 0][1] * (info.frame_rate_extension_d + 1);
}

std::vector<Expected> Expectations(const Probe &probe, const tarvokInfo &info) {
  const bool multiplex = info.system_type != 0;
  std::vector<Expected> out;
  int64_t rate_num = 0;
  int64_t rate_den = 1;
  Frame_Rate(info, &rate_num, &rate_den);
  const int64_t field_num = kTicks * rate_den;  // ticks per field: field_num / field_den
  const int64_t field_den = 2 * rate_num;
  int64_t fields = 0;  // field periods since the first frame (elementary streams)
  const int64_t pts0 = probe.frames[0].pts;
  for (const Probe_Frame &f : probe.frames) {
    Expected e{f.type, f.top_field_first, f.repeat_pict != 0 ? 1 : 0, f.interlaced != 0 ? 0 : 1,
               -1};
    if (!multiplex && field_den > 0) {
      e.time = fields * field_num / field_den;
    } else if (f.pts >= 0 && pts0 >= 0) {
      e.time = (f.pts - pts0) * kTicks * probe.base_num / probe.base_den;
    }
    fields += 2 + f.repeat_pict;
    out.push_back(e);
  }
  return out;
}

struct Mode {
  bool fast;
  bool decode;  // a decoder makes pictures; else frames are only located
};

class FrameProperties : public testing::TestWithParam<Case> {};

TEST_P(FrameProperties, EveryFrameAsFfprobeDescribesIt) {
  const Case &c = GetParam();
  SKIP_IF_MISSING(c.path);
  const Probe probe = Run_Ffprobe(c.path);
  ASSERT_TRUE(probe.ok) << "ffprobe failed on " << c.path;
  const uint32_t seed = Test_Seed();
  std::printf("random seed %u\n", seed);
  std::mt19937 random(seed);

  for (const Mode mode :
       {Mode{false, true}, Mode{false, false}, Mode{true, true}, Mode{true, false}}) {
    if (mode.fast && !c.fast) continue;
    SCOPED_TRACE(std::string(mode.fast ? "fast" : "full") + " index, " +
                 (mode.decode ? "decoded" : "located") + ", seed " + std::to_string(seed));
    tarvokInfo info;
    std::string error;
    ASSERT_TRUE(Open_For_Frames(&info, c.path, mode.fast ? 1 : 0, mode.decode ? kI420 : 0, &error))
        << error;
    ASSERT_EQ(info.fast_open != 0, mode.fast) << "the open changed the index kind";
    EXPECT_EQ(info.delivered.number, -1) << "a frame described before any was delivered";
    const int32_t total = info.total_frames;
    ASSERT_EQ(total, static_cast<int32_t>(probe.frames.size()) + c.leading);
    const std::vector<Expected> expected = Expectations(probe, info);

    int64_t time_origin = -1;  // our time of the first frame FFmpeg has
    int mismatches = 0;
    auto check = [&](int32_t n, const char *how) {
      const tarvokFrameInfo &d = info.delivered;
      EXPECT_EQ(d.number, n) << how;
      EXPECT_EQ(d.picture_type, info.frame_type) << how << " frame " << n;
      if (n == c.leading && time_origin < 0) time_origin = d.time;
      if (n < c.leading) return;
      const Expected &e = expected[n - c.leading];
      const bool fields_equal = d.picture_type == e.type &&
                                d.top_field_first == e.top_field_first &&
                                d.repeat_first_field == e.repeat_first_field &&
                                d.progressive_frame == e.progressive_frame;
      const int64_t slack = info.system_type != 0 ? 300 : 0;  // a pts counts 90 kHz units
      const bool time_equal =
          e.time < 0 || time_origin < 0 || std::llabs(d.time - time_origin - e.time) <= slack;
      if ((!fields_equal || !time_equal) && ++mismatches <= 5) {
        ADD_FAILURE() << how << " frame " << n << ": type " << d.picture_type << " tff "
                      << d.top_field_first << " rff " << d.repeat_first_field << " progressive "
                      << d.progressive_frame << " time " << d.time - time_origin
                      << "; ffprobe: type " << e.type << " tff " << e.top_field_first << " rff "
                      << e.repeat_first_field << " progressive " << e.progressive_frame << " time "
                      << e.time;
      }
    };

    for (int32_t n = 0; n < total; ++n) {
      const int32_t result = n == 0 ? tarvokSeekFrame(&info, 0) : tarvokGetNextFrame(&info);
      ASSERT_EQ(result, 0) << "linear frame " << n << ": " << tarvokGetLastErrString();
      check(n, "linear");
    }
    std::uniform_int_distribution<int32_t> pick(0, total - 1);
    for (int i = 0; i < 40; ++i) {
      const int32_t n = pick(random);
      ASSERT_EQ(tarvokSeekFrame(&info, n), 0) << "seek " << n << ": " << tarvokGetLastErrString();
      check(n, "seek");
    }
    EXPECT_EQ(mismatches, 0);
    tarvokCloseMPEG(&info);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FrameProperties, testing::ValuesIn(Cases()), Case_Name);

// Calls that deliver nothing leave no frame described; a call out of range
// keeps the description of the frame still delivered.
TEST(DeliveredFrame, DescribesNoFrameAfterAFailure) {
  for (const int fast : {0, 1}) {
    SCOPED_TRACE(fast ? "fast index" : "full index");
    tarvokInfo info;
    std::string error;
    ASSERT_TRUE(Open_For_Frames(&info, Fixture("dvd_mp2.mpg"), fast, kI420, &error)) << error;
    EXPECT_EQ(tarvokGetNextFrame(&info), 1) << "no seek yet";
    EXPECT_EQ(info.delivered.number, -1);
    EXPECT_EQ(info.delivered.time, -1);
    ASSERT_EQ(tarvokSeekFrame(&info, 10), 0);
    EXPECT_EQ(info.delivered.number, 10);
    EXPECT_EQ(tarvokSeekFrame(&info, info.total_frames), 2);
    EXPECT_EQ(info.delivered.number, 10) << "an out-of-range request changed the description";
    ASSERT_EQ(tarvokSeekFrame(&info, info.total_frames - 1), 0);
    EXPECT_EQ(tarvokGetNextFrame(&info), 2);
    EXPECT_EQ(info.delivered.number, info.total_frames - 1);
    tarvokCloseMPEG(&info);
    // A new open describes no frame until it delivers one.
    ASSERT_TRUE(Open_For_Frames(&info, Fixture("dvd_mp2.mpg"), fast, kI420, &error)) << error;
    EXPECT_EQ(info.delivered.number, -1);
    tarvokCloseMPEG(&info);
  }
}

// The splitter's time seeks decode nothing, but the frame they locate is
// described as a host that decodes it would see it.
TEST(DeliveredFrame, SplitterTimeSeeksDescribeTheFrameTheyLocate) {
  const uint32_t seed = Test_Seed();
  std::printf("random seed %u\n", seed);
  std::mt19937 random(seed);
  for (const char *name : {"dvd_mp2.mpg", "m2v_open.m2v", "pulldown.mpg", "sg_fields_ibbp.m2v"}) {
    for (const int fast : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (fast ? " fast" : " full") + " index, seed " +
                   std::to_string(seed));
      const std::string path = Fixture(name);
      tarvokInfo info;
      std::string error;
      ASSERT_TRUE(Open_For_Frames(&info, path, fast, kI420, &error)) << error;
      std::vector<tarvokFrameInfo> linear;
      for (int32_t n = 0; n < info.total_frames; ++n) {
        ASSERT_EQ(n == 0 ? tarvokSeekFrame(&info, 0) : tarvokGetNextFrame(&info), 0);
        linear.push_back(info.delivered);
      }
      const int64_t first_time = info.first_time;
      tarvokCloseMPEG(&info);

      const std::vector<uint8_t> bytes = Read_File(path);
      split_support::Source source = split_support::Memory_Source(bytes);
      tarvokInfo split;
      tarvokInfoInitExtended(&split, sizeof split);
      split.file_name = path.c_str();
      split.fast_open = fast;
      split.stream_size = source.size;
      split.stream_seek = split_support::Source_Seek;
      split.stream_read = split_support::Source_Read;
      ASSERT_EQ(mpegSplitOpenFile(&split, &source), 0) << tarvokGetLastErrString();
      ASSERT_EQ(split.total_frames, static_cast<int32_t>(linear.size()));
      std::uniform_int_distribution<int32_t> pick(0, split.total_frames - 1);
      for (int i = 0; i < 12; ++i) {
        const int32_t n = pick(random);
        const int64_t at = linear[n].time - first_time;
        int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
        ASSERT_EQ(mpegSplitSeekTime(&split, at, &found_time, &found_pos, &start_time, &start_pos,
                                    &source, 0),
                  0)
            << "time " << at << ": " << tarvokGetLastErrString();
        const tarvokFrameInfo &d = split.delivered;
        ASSERT_GE(d.number, 0);
        ASSERT_LT(d.number, split.total_frames);
        const tarvokFrameInfo &e = linear[d.number];
        EXPECT_LE(std::llabs(d.number - n), 1) << "time of frame " << n << " located " << d.number;
        EXPECT_EQ(d.picture_type, e.picture_type) << "frame " << d.number;
        EXPECT_EQ(d.top_field_first, e.top_field_first) << "frame " << d.number;
        EXPECT_EQ(d.repeat_first_field, e.repeat_first_field) << "frame " << d.number;
        EXPECT_EQ(d.progressive_frame, e.progressive_frame) << "frame " << d.number;
        EXPECT_EQ(d.time, e.time) << "frame " << d.number;
      }
      mpegSplitClose(&split);
    }
  }
}

}  // namespace
