// tarvokGetInfo: what a file holds, against what the open of the same file
// reports; the stream choice among several audio streams and kinds; the
// refusals; and that nothing stays open afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_writer.h"
#include "index_file_support.h"
#include "mux.h"
#include "streamgen.h"
#include "video_writer.h"

namespace {

using namespace open_support;

const char *const kFiles[] = {
    "m1v_ibbp.m1v",
    "m1v_ip.m1v",
    "m2v_open.m2v",
    "m2v_closed.m2v",
    "m2v_422.m2v",
    "m2v_ntsc.m2v",
    "m2v_pulldown.m2v",
    "mp1_44k_stereo.mp1",
    "mp2_32k_stereo.mp2",
    "mp2_44k_stereo.mp2",
    "mp2_48k_mono.mp2",
    "mp2_48k_stereo.mp2",
    "vcd.mpg",
    "svcd.mpg",
    "dvd_mp2.mpg",
    "dvd_ac3.mpg",
    "dvd_lpcm.mpg",
    "dvd_lpcm_ac3.mpg",
    "dvd_two_mp2.mpg",
    "dvd_mp2_c0_c2.mpg",
    "ps_mp3.mpg",
    "pulldown.mpg",
    "sg_fields_ps.mpg",
    "sg_scrambled.mpg",
};

class Info_Query : public ::testing::TestWithParam<const char *> {};

// The query's stream tables and audio description equal the open's; the
// counts are 0, the video description is left as it was, nothing is left
// open or allocated, and the same record then opens.
TEST_P(Info_Query, ReportsWhatTheOpenReports) {
  const std::string path = Fixture(GetParam());
  ASSERT_TRUE(File_Exists(path)) << path;
  Reset_Heap();
  tarvokInfo opened;
  Init_Counted(&opened, path);
  opened.flags = 0;
  opened.fast_open = 0;
  const int open_result = tarvokOpenMPEG(&opened);

  // What the open holds stays; the query adds nothing to it.
  const size_t live = Heap().live.size();
  const int descriptors = Open_Descriptors();
  tarvokInfo info;
  Init_Counted(&info, path);
  info.horizontal_size = 1234;
  info.frame_rate = 7.5;
  info.total_frames = 99;
  info.total_samples = 99;
  ASSERT_EQ(tarvokGetInfo(&info), 0) << All_Messages();
  EXPECT_EQ(info.is_open, 0);
  EXPECT_EQ(info.state, nullptr);
  EXPECT_EQ(Heap().live.size(), live);
  EXPECT_EQ(Open_Descriptors(), descriptors);
  EXPECT_EQ(info.total_frames, 0);
  EXPECT_EQ(info.total_samples, 0u);
  EXPECT_EQ(info.horizontal_size, 1234);
  EXPECT_DOUBLE_EQ(info.frame_rate, 7.5);

  ASSERT_EQ(open_result, 0) << All_Messages();
  EXPECT_EQ(info.format_class, opened.format_class);
  EXPECT_EQ(info.system_type, opened.system_type);
  EXPECT_EQ(info.has_video, opened.has_video);
  EXPECT_EQ(info.video_stream_mask, opened.video_stream_mask);
  EXPECT_EQ(info.video_stream_count, opened.video_stream_count);
  EXPECT_EQ(info.audio_stream_mask, opened.audio_stream_mask);
  EXPECT_EQ(info.audio_stream_count, opened.audio_stream_count);
  EXPECT_EQ(info.ac3_stream_mask, opened.ac3_stream_mask);
  EXPECT_EQ(info.ac3_stream_count, opened.ac3_stream_count);
  EXPECT_EQ(info.dts_stream_mask, opened.dts_stream_mask);
  EXPECT_EQ(info.sdds_stream_mask, opened.sdds_stream_mask);
  EXPECT_EQ(info.lpcm_stream_mask, opened.lpcm_stream_mask);
  EXPECT_EQ(info.lpcm_stream_count, opened.lpcm_stream_count);
  if (opened.has_audio != 0) {
    // The open drops audio it cannot deliver (layer III, AC-3); where it
    // keeps it, both describe the same stream.
    EXPECT_EQ(info.has_audio, 1);
    EXPECT_EQ(info.audio_kind, opened.audio_kind);
    EXPECT_EQ(info.sample_rate, opened.sample_rate);
    EXPECT_EQ(info.stereo, opened.stereo);
    EXPECT_EQ(info.channels, opened.channels);
    EXPECT_EQ(info.bits_per_sample, opened.bits_per_sample);
    EXPECT_EQ(info.bytes_per_sample, opened.bytes_per_sample);
    EXPECT_EQ(info.layer, opened.layer);
    EXPECT_EQ(info.audio_mode, opened.audio_mode);
    EXPECT_EQ(info.audio_bit_rate, opened.audio_bit_rate);
    EXPECT_EQ(info.samples_per_frame, opened.samples_per_frame);
    EXPECT_EQ(info.frame_size, opened.frame_size);
  }
  tarvokCloseMPEG(&opened);

  info.fast_open = 0;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  EXPECT_EQ(info.is_open, 1);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Info_Query, ::testing::ValuesIn(kFiles), [](const auto &info) {
  std::string name = info.param;
  for (char &c : name) {
    if (c == '.') c = '_';
  }
  return name;
});

// A program stream with a stereo layer I stream 0xC0 and a mono one 0xC2.
std::string Two_Audio_Streams() {
  const std::string path = Temp_Path("two_audio.mpg");
  streamgen::Video_Options video;
  video.field_pictures = false;
  video.gop_count = 8;
  std::vector<streamgen::Mux_Track> tracks = {
      streamgen::Video_Track(streamgen::Make_Video(video)),
      streamgen::Audio_Track(0xC0, 64),
  };
  streamgen::Mux_Track mono;
  mono.stream_id = 0xC2;
  for (int f = 0; f < 64; f += 4) {
    mono.payloads.push_back(streamgen::Layer1_Frames(4, 1));
    mono.pts.push_back(18000 +
                       static_cast<int64_t>(f) * streamgen::kLayer1FrameSamples * 90000 / 48000);
  }
  tracks.push_back(mono);
  streamgen::Write_Bytes(path, streamgen::Mux(tracks, {}));
  return path;
}

TEST(InfoQueryChoice, AudioStreamNumberPicksAndResets) {
  const std::string path = Two_Audio_Streams();
  struct Case {
    int32_t asked;
    int32_t chosen;
    int32_t stereo;  // 0xC0 is stereo, 0xC2 mono
  };
  for (const Case &c :
       {Case{1, 1, 1}, Case{2, 2, 0}, Case{3, 1, 1}, Case{0, 1, 1}, Case{-4, 1, 1}}) {
    SCOPED_TRACE("audio_stream " + std::to_string(c.asked));
    tarvokInfo info;
    Init_Counted(&info, path);
    info.audio_stream = c.asked;
    ASSERT_EQ(tarvokGetInfo(&info), 0) << All_Messages();
    EXPECT_EQ(info.audio_stream_mask, 0x5u);
    EXPECT_EQ(info.audio_stream_count, 2);
    EXPECT_EQ(info.audio_stream, c.chosen);
    EXPECT_EQ(info.has_audio, 1);
    EXPECT_EQ(info.audio_kind, 1);
    EXPECT_EQ(info.stereo, c.stereo);
    EXPECT_EQ(info.sample_rate, 48000);
  }
}

// The kinds present decide: MPEG audio first, then LPCM, then AC-3.
TEST(InfoQueryChoice, KindPreference) {
  struct Case {
    const char *name;
    int32_t audio_kind;
  };
  for (const Case &c : {Case{"dvd_lpcm_ac3.mpg", 4}, Case{"dvd_lpcm.mpg", 4},
                        Case{"dvd_ac3.mpg", 5}, Case{"dvd_mp2.mpg", 2}, Case{"ps_mp3.mpg", 3}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    tarvokInfo info;
    Init_Counted(&info, path);
    ASSERT_EQ(tarvokGetInfo(&info), 0) << All_Messages();
    EXPECT_EQ(info.has_audio, 1);
    EXPECT_EQ(info.audio_kind, c.audio_kind);
    EXPECT_EQ(info.sample_rate, c.audio_kind == 3 ? 44100 : 48000);
  }
}

TEST(InfoQueryRefusals, MessagesAndNothingLeftOpen) {
  const std::string ts = Fixture("ts.ts");
  const std::string missing = Temp_Path("missing.mpg");
  struct Case {
    const char *what;
    const char *name;
    std::string message;
    int32_t format_class;  // -1: not checked
  };
  const std::vector<Case> cases = {
      {"transport stream", ts.c_str(), "", 5},
      {"missing file", missing.c_str(), "Unable to open file " + missing, -1},
      {"empty name", "", "Invalid MPEG filename", -1},
      {"no name", nullptr, "Invalid MPEG filename", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset_Heap();
    const int descriptors = Open_Descriptors();
    tarvokInfo info;
    Init_Counted(&info, "");
    info.file_name = c.name;
    EXPECT_EQ(tarvokGetInfo(&info), 1);
    if (!c.message.empty()) {
      EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    }
    if (c.format_class >= 0) {
      EXPECT_EQ(info.format_class, c.format_class);
    }
    EXPECT_EQ(info.is_open, 0);
    EXPECT_EQ(info.state, nullptr);
    EXPECT_TRUE(Heap().live.empty());
    EXPECT_EQ(Open_Descriptors(), descriptors);
  }

  // A record with an open file is refused and stays open.
  const std::string path = Fixture("m1v_ibbp.m1v");
  tarvokInfo info;
  Init_Counted(&info, path);
  ASSERT_EQ(tarvokOpenMPEG(&info), 0);
  void *state = info.state;
  EXPECT_EQ(tarvokGetInfo(&info), 1);
  EXPECT_TRUE(Has_Message("An MPEG file is already open"));
  EXPECT_EQ(info.state, state);
  EXPECT_EQ(info.is_open, 1);
  tarvokCloseMPEG(&info);

  EXPECT_EQ(tarvokGetInfo(nullptr), 1);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");

  // Every allocation of the query failing in turn: a failure, nothing left.
  for (int fail = 1; fail <= 4; ++fail) {
    SCOPED_TRACE("allocation " + std::to_string(fail));
    Reset_Heap(fail);
    tarvokInfo failing;
    Init_Counted(&failing, path);
    EXPECT_EQ(tarvokGetInfo(&failing), fail <= 3 ? 1 : 0) << All_Messages();
    EXPECT_EQ(failing.state, nullptr);
    EXPECT_TRUE(Heap().live.empty());
  }
  Reset_Heap();
}

// The class needs the video headers, which the query reads for it without
// touching the record's video description: MPEG-2 program and elementary
// streams of several muxers and encoders get the class their fast open
// gives, disc classes included. Audio the open leaves out (AC-3) has no part
// in it.
TEST(InfoQueryClass, TheOpensClassFromTheVideoHeaders) {
  struct Case {
    std::string path;
    int32_t format_class;
  };
  const std::vector<Case> cases = {
      {Fixture("dvd_mplex.mpg"), 4},  // mplex: NTSC DVD video, layer II with CRC
      {Fixture("m2v_pulldown.m2v"), 4},
      {Fixture("dvd_mp2.mpg"), 2},  // FFmpeg's DVD target: no CRC
      {Fixture("dvd_ac3.mpg"), 2},
      {Fixture("svcd.mpg"), 2},
      {Fixture("pulldown.mpg"), 2},
      {Fixture("sg_fields_ps.mpg"), 2},
      {Fixture("vcd.mpg"), 0},
      {Fixture("m1v_ibbp.m1v"), 0},
      {Media("KDE__k3b__k3bphotosvcd.mpg"), 3},
      {Media("thalter__DVDStyler__empty_ntsc_ac3.mpg"), 4},
      {Media("rocky__vcdimager__avseq00.m1p"), 1},
  };
  for (const Case &c : cases) {
    if (!Present(c.path)) continue;
    SCOPED_TRACE(c.path);
    tarvokInfo info;
    Init_Counted(&info, c.path);
    info.horizontal_size = 1234;
    info.mpeg2_video = 7;
    info.gop_n = 99;
    ASSERT_EQ(tarvokGetInfo(&info), 0) << All_Messages();
    EXPECT_EQ(info.format_class, c.format_class);
    EXPECT_EQ(info.horizontal_size, 1234);
    EXPECT_EQ(info.mpeg2_video, 7);
    EXPECT_EQ(info.gop_n, 99);
    tarvokInfo opened;
    Init_Counted(&opened, c.path);
    opened.flags = 0;
    ASSERT_EQ(tarvokOpenMPEG(&opened), 0) << All_Messages();
    EXPECT_EQ(info.format_class, opened.format_class);
    tarvokCloseMPEG(&opened);
  }
}

// A zeroed record gets the default sinks and allocator.
TEST(InfoQueryDefaults, ZeroedRecord) {
  const std::string path = Fixture("vcd.mpg");
  tarvokInfo info{};
  info.file_name = path.c_str();
  ASSERT_EQ(tarvokGetInfo(&info), 0);
  EXPECT_EQ(info.system_type, 1);
  EXPECT_EQ(info.has_video, 1);
  EXPECT_EQ(info.has_audio, 1);
  EXPECT_EQ(info.format_class == 0 || info.format_class == 1 || info.format_class == 2, true);
  EXPECT_NE(info.err_printf, nullptr);
  EXPECT_NE(info.malloc, nullptr);
}

}  // namespace
