// Stream type detection: the classification of real and synthetic files, the
// end of the usable data, and clear failures on what is not MPEG.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "api/api.h"
#include "probe/probe.h"
#include "reader_fixture.h"
#include "streamgen.h"
#include "support.h"

namespace {

using streamgen::Append;
using streamgen::Bytes;

constexpr uint64_t kMiB = 0x100000;

// Every err_printf of the current test, in order.
std::vector<std::string> &errors = Captured_Errors();

void Capture_Setup(tarvokInfo *info) { Capture_Errors(info); }

// What the probe left in the record and the state.
struct Probe_Result {
  bool opened = false;
  int result = -1;
  int32_t system_type = -1, has_video = -1, has_audio = -1, format_class = -1;
  uint32_t audio_mask = 0, video_mask = 0, ac3_mask = 0, dts_mask = 0, sdds_mask = 0, lpcm_mask = 0;
  int32_t audio_count = 0, video_count = 0, ac3_count = 0, dts_count = 0, sdds_count = 0,
          lpcm_count = 0;
  int64_t video_start = -1, video_end = -1;
  uint64_t reader_end = 0;
  int32_t demux_mode = -1;
  std::vector<std::string> messages;
};

Probe_Result Run_Probe(const std::string &path) {
  Probe_Result r;
  Reader_Fixture fixture(path, Capture_Setup);
  r.opened = fixture.ok();
  if (!r.opened) return r;
  const tarvokInfo *info = fixture.info();
  r.result = Probe_Stream(fixture.info(), kProbeLimit);
  r.system_type = info->system_type;
  r.has_video = info->has_video;
  r.has_audio = info->has_audio;
  r.format_class = info->format_class;
  r.audio_mask = info->audio_stream_mask;
  r.video_mask = info->video_stream_mask;
  r.ac3_mask = info->ac3_stream_mask;
  r.dts_mask = info->dts_stream_mask;
  r.sdds_mask = info->sdds_stream_mask;
  r.lpcm_mask = info->lpcm_stream_mask;
  r.audio_count = info->audio_stream_count;
  r.video_count = info->video_stream_count;
  r.ac3_count = info->ac3_stream_count;
  r.dts_count = info->dts_stream_count;
  r.sdds_count = info->sdds_stream_count;
  r.lpcm_count = info->lpcm_stream_count;
  r.video_start = fixture.state()->video_start;
  r.video_end = fixture.state()->video_end;
  r.reader_end = fixture.video()->end_pos;
  r.demux_mode = fixture.video()->demux_mode;
  r.messages = errors;
  return r;
}

int Bits_Set(uint32_t mask) { return __builtin_popcount(mask); }

void Expect_Counts_Match_Masks(const Probe_Result &r) {
  EXPECT_EQ(Bits_Set(r.audio_mask), r.audio_count);
  EXPECT_EQ(Bits_Set(r.video_mask), r.video_count);
  EXPECT_EQ(Bits_Set(r.ac3_mask), r.ac3_count);
  EXPECT_EQ(Bits_Set(r.dts_mask), r.dts_count);
  EXPECT_EQ(Bits_Set(r.sdds_mask), r.sdds_count);
  EXPECT_EQ(Bits_Set(r.lpcm_mask), r.lpcm_count);
}

// libavformat's view of a program or system stream: the stream ids it found.
struct Oracle_Masks {
  bool ok = false;
  uint32_t audio = 0, video = 0, ac3 = 0, dts = 0, lpcm = 0;
};

Oracle_Masks Ffmpeg_Masks(const std::string &path) {
  Oracle_Masks m;
  AVFormatContext *context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return m;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    m.ok = true;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const int id = context->streams[i]->id;
      if (id >= 0x1C0 && id <= 0x1DF) m.audio |= 1u << (id - 0x1C0);
      if (id >= 0x1E0 && id <= 0x1EF) m.video |= 1u << (id - 0x1E0);
      if (id >= 0x80 && id <= 0x87) m.ac3 |= 1u << (id - 0x80);
      if (id >= 0x88 && id <= 0x8F) m.dts |= 1u << (id - 0x88);
      if (id >= 0xA0 && id <= 0xA7) m.lpcm |= 1u << (id - 0xA0);
    }
  }
  avformat_close_input(&context);
  return m;
}

// --- Real files ----------------------------------------------------------------

struct File_Case {
  const char *name;
  bool media;  // from the shared media directory, else a fixture
  int32_t system_type;
  int32_t has_video;
  int32_t has_audio;
  bool program_stream;  // compare the stream masks with libavformat's
};

std::string Case_Path(const File_Case &c) { return c.media ? Media(c.name) : Fixture(c.name); }

const File_Case kFiles[] = {
    {"m1v_ibbp.m1v", false, 0, 1, 0, false},
    {"m2v_open.m2v", false, 0, 1, 0, false},
    {"mp2_44k_stereo.mp2", false, 0, 0, 1, false},
    {"mp2_48k_mono.mp2", false, 0, 0, 1, false},
    {"mp2_32k_stereo.mp2", false, 0, 0, 1, false},
    {"mp1_44k_stereo.mp1", false, 0, 0, 1, false},
    {"vcd.mpg", false, 1, 1, 1, true},
    {"svcd.mpg", false, 2, 1, 1, true},
    {"dvd_mp2.mpg", false, 2, 1, 1, true},
    {"dvd_ac3.mpg", false, 2, 1, 1, true},
    {"dvd_lpcm.mpg", false, 2, 1, 1, true},
    {"dvd_lpcm_ac3.mpg", false, 2, 1, 1, true},
    {"dvd_two_mp2.mpg", false, 2, 1, 1, true},
    {"dvd_mp2_c0_c2.mpg", false, 2, 1, 1, true},
    {"ps_mp3.mpg", false, 2, 1, 1, true},
    {"pulldown.mpg", false, 2, 1, 1, true},
    {"sg_garbage_then_seq.m2v", false, 0, 1, 0, false},
    {"sg_trailing_garbage.mpg", false, 2, 1, 1, true},
    {"sg_pes_past_end.mpg", false, 2, 1, 1, true},
    {"KDE__k3b__k3bphotovcd.mpg", true, 1, 1, 0, true},
    {"KDE__k3b__k3bphotosvcd.mpg", true, 2, 1, 0, true},
    {"rocky__vcdimager__avseq00.m1p", true, 1, 1, 1, true},
    {"rocky__vcdimager__item0000.m1p", true, 1, 1, 0, true},
    {"ndurner__libextractor__mpeg_alien.mpg", true, 1, 1, 1, true},
    {"ndurner__libextractor__mpeg_melt.mpg", true, 0, 1, 0, false},
    {"bombono-dvd__bombono-dvd__flower.mpg", true, 2, 1, 0, true},
    {"BreakingY__libmpeg2core__h264_mpeg1.ps", true, 1, 1, 0, true},
    {"BreakingY__libmpeg2core__h265_mpeg1.ps", true, 1, 1, 0, true},
    {"cinelerra-cv-team__cinecutie__test.m2v", true, 0, 1, 0, false},
    {"JianpingZeng__xcc-project__out.m2v", true, 0, 1, 0, false},
};

class Probe_Files : public testing::TestWithParam<File_Case> {};

TEST_P(Probe_Files, ClassifiesLikeLibavformat) {
  const File_Case &c = GetParam();
  const std::string path = Case_Path(c);
  SKIP_IF_MISSING(path);
  const Probe_Result r = Run_Probe(path);
  ASSERT_TRUE(r.opened);
  ASSERT_EQ(0, r.result) << (r.messages.empty() ? "" : r.messages.back());
  EXPECT_EQ(c.system_type, r.system_type);
  EXPECT_EQ(c.has_video, r.has_video);
  EXPECT_EQ(c.has_audio, r.has_audio);
  EXPECT_EQ(6, r.format_class);
  EXPECT_EQ(c.system_type, r.demux_mode);
  Expect_Counts_Match_Masks(r);
  EXPECT_GE(r.video_start, 0);
  EXPECT_LE(r.video_end, static_cast<int64_t>(r.reader_end));
  if (c.system_type == 0) {
    EXPECT_EQ(c.has_video != 0 ? 1u : 0u, r.video_mask);
    EXPECT_EQ(c.has_audio != 0 ? 1u : 0u, r.audio_mask);
  }
  if (c.program_stream) {
    const Oracle_Masks m = Ffmpeg_Masks(path);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.audio, r.audio_mask);
    EXPECT_EQ(m.video, r.video_mask);
    EXPECT_EQ(m.ac3, r.ac3_mask);
    EXPECT_EQ(m.dts, r.dts_mask);
    EXPECT_EQ(m.lpcm, r.lpcm_mask);
  }
}

INSTANTIATE_TEST_SUITE_P(All, Probe_Files, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<File_Case> &p) {
                           std::string name = p.param.name;
                           for (char &ch : name) {
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           }
                           return name;
                         });

// Streams whose numbers the fixtures fix, beyond what libavformat reports.
TEST(Probe, StreamNumbersOfTheMultiStreamFixtures) {
  struct Case {
    const char *name;
    uint32_t audio_mask, ac3_mask, lpcm_mask;
  } cases[] = {
      {"dvd_two_mp2.mpg", 0x3, 0, 0},
      {"dvd_mp2_c0_c2.mpg", 0x5, 0, 0},
      {"dvd_lpcm_ac3.mpg", 0, 0x1, 0x1},
      {"dvd_ac3.mpg", 0, 0x1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!File_Exists(Fixture(c.name))) continue;
    const Probe_Result r = Run_Probe(Fixture(c.name));
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(c.audio_mask, r.audio_mask);
    EXPECT_EQ(c.ac3_mask, r.ac3_mask);
    EXPECT_EQ(c.lpcm_mask, r.lpcm_mask);
    EXPECT_EQ(1u, r.video_mask);
  }
}

TEST(Probe, ElementaryStreamsCoverTheWholeSmallFile) {
  for (const char *name : {"m1v_ibbp.m1v", "mp2_44k_stereo.mp2", "mp1_44k_stereo.mp1"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    if (!Present(path)) continue;
    const Probe_Result r = Run_Probe(path);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0, r.video_start);
    if (r.reader_end <= 2 * kMiB) {
      EXPECT_EQ(static_cast<int64_t>(r.reader_end), r.video_end);
    }
  }
}

TEST(Probe, GarbageBeforeTheSequenceHeaderFixture) {
  const std::string path = Fixture("sg_garbage_then_seq.m2v");
  SKIP_IF_MISSING(path);
  const Probe_Result r = Run_Probe(path);
  ASSERT_EQ(0, r.result);
  const Bytes bytes = Read_File(path);
  const size_t seq = streamgen::Find_Start_Code(bytes, 0xB3);
  ASSERT_LT(seq, bytes.size());
  EXPECT_GT(seq, 0u);
  EXPECT_EQ(static_cast<int64_t>(seq), r.video_start);
}

// --- Refusals ------------------------------------------------------------------

// Transport streams are refused (format_class 5, no message) however their
// packets begin: 188 bytes from the sync byte, 192 bytes from a time prefix,
// after leading bytes that the early look or the later one passes over.
TEST(Probe, TransportStreamsAreRefusedWithoutAMessage) {
  std::vector<std::string> paths = {
      Fixture("ts.ts"),
      Fixture("ts_m2ts.m2ts"),
      Media("bbgdzxng1__interlace-detection-test-patterns__bt601-525_480_telecined_soft.ts"),
      Media("tsduck__tsduck-test__test-025.ts"),
      Media("aventuri__opencaster__firstvideo.ts"),
      Media("google__ExoPlayer__sample_scte35.ts")};
  std::mt19937 random(24);
  const struct {
    const char *source;
    size_t lead;
  } leads[] = {{"ts.ts", 1},           {"ts.ts", 187},          {"ts.ts", 1000},
               {"ts.ts", 40000},       {"ts_m2ts.m2ts", 3},     {"ts_m2ts.m2ts", 4},
               {"ts_m2ts.m2ts", 5000}, {"ts_m2ts.m2ts", 100000}};
  for (const auto &lead : leads) {
    if (!Present(Fixture(lead.source))) continue;
    Bytes bytes(lead.lead);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    // Cut in the middle of a packet as well: whole packets still tell.
    Bytes file = Read_File(Fixture(lead.source));
    file.resize(file.size() - 100);
    Append(bytes, file);
    paths.push_back(Reader_Fixture::Temp_File(
        std::string("lead_") + std::to_string(lead.lead) + "_" + lead.source, bytes));
  }
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    if (!Present(path)) continue;
    Reader_Fixture fixture(path);
    ASSERT_TRUE(fixture.ok());
    Clear_Last_Error();
    EXPECT_EQ(1, Probe_Stream(fixture.info(), kProbeLimit));
    EXPECT_EQ(5, fixture.info()->format_class);
    EXPECT_STREQ("", tarvokGetLastErrString());
  }
}

TEST(Probe, LayerThreeAudioIsRefused) {
  const std::string path = Fixture("mp3_44k.mp3");
  SKIP_IF_MISSING(path);
  const Probe_Result r = Run_Probe(path);
  EXPECT_EQ(1, r.result);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ("Layer 3 audio not supported", r.messages.back());
}

// A program stream whose packets carry only DTS or SDDS sub-streams: each
// scan says so, and in the end nothing else is recognised either.
TEST(Probe, DtsOrSddsOnlyStreamsAreNotAudio) {
  struct Case {
    const char *name;
    uint32_t dts_mask, sdds_mask;
  } cases[] = {{"sg_dts_only.mpg", 1, 0}, {"sg_sdds_only.mpg", 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!File_Exists(Fixture(c.name))) continue;
    const Probe_Result r = Run_Probe(Fixture(c.name));
    EXPECT_EQ(1, r.result);
    EXPECT_EQ(0, r.has_audio);
    EXPECT_EQ(0, r.has_video);
    EXPECT_EQ(c.dts_mask, r.dts_mask);
    EXPECT_EQ(c.sdds_mask, r.sdds_mask);
    Expect_Counts_Match_Masks(r);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ("No audio or video streams found", r.messages.front());
    EXPECT_EQ("Unknown file type", r.messages.back());
  }
}

// The fixture scrambles streams 0xE1, 0xC1 and AC-3 sub-stream 0x81 next to
// clear 0xE0 and 0xC0 streams.
TEST(Probe, ScrambledStreamsAreNotCounted) {
  const std::string path = Fixture("sg_scrambled.mpg");
  SKIP_IF_MISSING(path);
  const Probe_Result r = Run_Probe(path);
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(1u, r.video_mask);
  EXPECT_EQ(1u, r.audio_mask);
  EXPECT_EQ(0u, r.ac3_mask);
  Expect_Counts_Match_Masks(r);
}

// More than 2 MiB of data without pack headers after the last pack: the end
// moves back in 2 MiB steps to the end of the window that holds the last one.
TEST(Probe, TrailingGarbageFixture) {
  const std::string path = Fixture("sg_trailing_garbage.mpg");
  SKIP_IF_MISSING(path);
  const Bytes bytes = Read_File(path);
  size_t last_pack = 0;
  for (size_t at = 0; (at = streamgen::Find_Start_Code(bytes, 0xBA, at)) < bytes.size(); ++at) {
    last_pack = at;
  }
  ASSERT_GT(bytes.size() - last_pack, 2 * kMiB);
  const Probe_Result r = Run_Probe(path);
  ASSERT_EQ(0, r.result);
  const int64_t size = static_cast<int64_t>(bytes.size());
  EXPECT_LT(r.video_end, size);
  EXPECT_EQ(0, (size - r.video_end) % static_cast<int64_t>(2 * kMiB));
  EXPECT_GE(r.video_end, static_cast<int64_t>(last_pack + 4));
  EXPECT_LT(r.video_end - static_cast<int64_t>(2 * kMiB), static_cast<int64_t>(last_pack));
  EXPECT_EQ(static_cast<uint64_t>(r.video_end), r.reader_end);
}

// --- Synthetic streams ------------------------------------------------------------

Bytes Repeat_To(const Bytes &unit, size_t size) {
  Bytes out;
  while (out.size() + unit.size() <= size) Append(out, unit);
  return out;
}

// An MPEG-2 program stream of exactly `size` bytes (at least 64): packs with a
// video packet, the last pack padded to fit.
Bytes Program_Stream(size_t size, uint8_t video_id = 0xE0) {
  Bytes unit = streamgen::Pack_Header_Mpeg2(0, 25200);
  Append(unit, streamgen::Pes_Packet(video_id, Bytes(2000, 0)));
  Bytes out = Repeat_To(unit, size - 40);
  Append(out, streamgen::Pack_Header_Mpeg2(0, 25200));
  Append(out, streamgen::Padding_Packet(size - out.size()));
  return out;
}

// 352x288, aspect 1, 25 Hz, bit rate value 0x3FFFF, marker set.
Bytes Sequence_Header() { return {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18}; }

// A video elementary stream of exactly `size` bytes: a sequence header, then
// picture start codes every 4 KiB.
Bytes Video_Stream(size_t size) {
  Bytes out = Sequence_Header();
  Bytes picture = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8};
  picture.resize(4096, 0);
  Append(out, Repeat_To(picture, size - out.size()));
  out.resize(size, 0);
  return out;
}

// Layer II, 48 kHz, 192 kbit/s stereo: 576-byte frames with silent bodies.
Bytes Audio_Frame() {
  Bytes frame = {0xFF, 0xFD, 0xA4, 0x00};
  frame.resize(576, 0);
  return frame;
}

Bytes Audio_Stream(size_t size) {
  Bytes out = Repeat_To(Audio_Frame(), size);
  out.resize(size, 0);
  return out;
}

// PES packets of audio stream 0xC0 without pack headers.
Bytes Bare_Pes_Stream(size_t size) {
  Bytes out = Repeat_To(streamgen::Pes_Packet(0xC0, Bytes(2000, 0)), size);
  out.resize(size, 0);
  return out;
}

struct End_Case {
  const char *label;
  Bytes (*make)(size_t);
  uint64_t stream_bytes;    // usable stream data
  uint64_t trailing_bytes;  // zeros after it
  int64_t video_end;        // expected end of the usable data
};

Bytes Program_Stream_Of(size_t size) { return Program_Stream(size); }

// The end search keeps whole what fits one window, cuts trailing data back in
// 2 MiB steps, and also searches the part before the last full window.
const End_Case kEndCases[] = {
    {"ps_small", Program_Stream_Of, kMiB, 0, static_cast<int64_t>(kMiB)},
    {"ps_exactly_2mib", Program_Stream_Of, 2 * kMiB, 0, static_cast<int64_t>(2 * kMiB)},
    {"ps_2mib_and_a_bit", Program_Stream_Of, 2 * kMiB + 100, 0,
     static_cast<int64_t>(2 * kMiB + 100)},
    {"ps_trailing_within_window", Program_Stream_Of, kMiB, kMiB + kMiB / 2,
     static_cast<int64_t>(2 * kMiB + kMiB / 2)},
    {"ps_trailing_one_step", Program_Stream_Of, 3 * kMiB, 2 * kMiB + kMiB / 2,
     static_cast<int64_t>(3 * kMiB + kMiB / 2)},
    {"ps_trailing_into_head", Program_Stream_Of, kMiB, 2 * kMiB + kMiB / 2,
     static_cast<int64_t>(kMiB + kMiB / 2)},
    {"video_exactly_2mib", Video_Stream, 2 * kMiB, 0, static_cast<int64_t>(2 * kMiB)},
    {"video_trailing_into_head", Video_Stream, kMiB, 2 * kMiB + kMiB / 2,
     static_cast<int64_t>(kMiB + kMiB / 2)},
    {"audio_exactly_2mib", Audio_Stream, 2 * kMiB, 0, static_cast<int64_t>(2 * kMiB)},
    {"audio_trailing_one_step", Audio_Stream, 3 * kMiB, 2 * kMiB + kMiB / 2,
     static_cast<int64_t>(3 * kMiB + kMiB / 2)},
    {"pes_trailing_into_head", Bare_Pes_Stream, kMiB, 2 * kMiB + kMiB / 2,
     static_cast<int64_t>(kMiB + kMiB / 2)},
};

TEST(Probe, EndSearch) {
  for (const End_Case &c : kEndCases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = c.make(c.stream_bytes);
    ASSERT_EQ(c.stream_bytes, bytes.size());
    bytes.resize(c.stream_bytes + c.trailing_bytes, 0);
    const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File(c.label, bytes));
    ASSERT_EQ(0, r.result) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(0, r.video_start);
    EXPECT_EQ(c.video_end, r.video_end);
    if (c.trailing_bytes > 0 && c.video_end < static_cast<int64_t>(bytes.size())) {
      EXPECT_EQ(static_cast<uint64_t>(c.video_end), r.reader_end);
    }
  }
}

TEST(Probe, EndSearchFindsNothingBeforeVideoStart) {
  // Garbage, then a sequence header at 3 MiB + 16 and pictures up to 4 MiB,
  // then 2.5 MiB of zeros: windows are searched from the end back to the
  // sequence header, and the last picture lies in the clamped first window.
  Bytes bytes(3 * kMiB + 16, 'x');
  Append(bytes, Video_Stream(kMiB - 16));
  bytes.resize(bytes.size() + 2 * kMiB + kMiB / 2, 0);
  // The probe reads only the first MiB, so the sequence header lies beyond
  // its reach: nothing is recognised.
  const Probe_Result far = Run_Probe(Reader_Fixture::Temp_File("far_seq.m2v", bytes));
  EXPECT_EQ(1, far.result);
  // With the header inside the first MiB the end is found in the clamped window.
  Bytes near(kMiB / 2, 'x');
  Append(near, Video_Stream(kMiB));
  near.resize(near.size() + 2 * kMiB + kMiB / 4, 0);
  const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("near_seq.m2v", near));
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(static_cast<int64_t>(kMiB / 2), r.video_start);
  EXPECT_EQ(static_cast<int64_t>(kMiB / 2 + kMiB + kMiB / 4), r.video_end);
}

TEST(Probe, SyntheticClassification) {
  struct Case {
    const char *label;
    Bytes bytes;
    int32_t system_type, has_video, has_audio;
    uint32_t audio_mask, video_mask;
    int64_t video_start;
  };
  Bytes garbage(3001, 'g');
  Bytes garbage_video = garbage;
  Append(garbage_video, Video_Stream(64 * 1024));
  Bytes garbage_audio = garbage;
  Append(garbage_audio, Audio_Stream(64 * 1024));
  Bytes garbage_ps = garbage;
  Append(garbage_ps, Program_Stream(64 * 1024, 0xE3));
  Bytes mpeg1;
  for (int i = 0; i < 8; ++i) {
    Append(mpeg1, streamgen::Pack_Header_Mpeg1(i * 3600, 3000));
    streamgen::Pes_Options options;
    options.mpeg2 = false;
    options.pts = i * 3600;
    Append(mpeg1, streamgen::Pes_Packet(0xC4, Bytes(500, 0), options));
  }
  // Packets of a stream before the first pack header are not counted.
  Bytes before_pack = streamgen::Pes_Packet(0xC1, Bytes(100, 0));
  before_pack.insert(before_pack.begin(), {'j', 'u', 'n', 'k'});
  Append(before_pack, Program_Stream(16 * 1024));
  std::vector<Case> cases = {
      {"video_es", Video_Stream(64 * 1024), 0, 1, 0, 0, 1, 0},
      {"audio_es", Audio_Stream(64 * 1024), 0, 0, 1, 1, 0, 0},
      {"garbage_video", garbage_video, 0, 1, 0, 0, 1, 3001},
      {"garbage_audio", garbage_audio, 0, 0, 1, 1, 0, 3001},
      {"garbage_ps", garbage_ps, 2, 1, 0, 0, 1u << 3, 3001},
      {"mpeg1_system", mpeg1, 1, 0, 1, 1u << 4, 0, 0},
      {"bare_pes", Bare_Pes_Stream(64 * 1024), 2, 0, 1, 1, 0, 0},
      {"before_pack", before_pack, 2, 1, 0, 0, 1, 4 + 100 + 9},
  };
  // A bare MPEG-2 PES header of its own is the last line of recognition.
  cases[7].video_start = static_cast<int64_t>(streamgen::Find_Start_Code(before_pack, 0xBA));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File(c.label, c.bytes));
    ASSERT_EQ(0, r.result) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(c.system_type, r.system_type);
    EXPECT_EQ(c.has_video, r.has_video);
    EXPECT_EQ(c.has_audio, r.has_audio);
    EXPECT_EQ(c.audio_mask, r.audio_mask);
    EXPECT_EQ(c.video_mask, r.video_mask);
    EXPECT_EQ(c.video_start, r.video_start);
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), r.video_end);
    Expect_Counts_Match_Masks(r);
  }
}

// Packets whose scrambling bits are set are left out; the private stream 1
// sub-streams are classified by their ids.
TEST(Probe, ProgramStreamTables) {
  Bytes bytes;
  auto pack = [&bytes] { Append(bytes, streamgen::Pack_Header_Mpeg2(0, 25200)); };
  streamgen::Pes_Options scrambled;
  scrambled.scrambling = 1;
  const Bytes ac3_header = streamgen::Ac3_Substream_Header(1, 1);
  const Bytes lpcm_header =
      streamgen::Lpcm_Substream_Header(1, 1, 0, streamgen::Lpcm_Format_Byte(16, 48000, 2));
  pack();
  Append(bytes, streamgen::Pes_Packet(0xE0, Bytes(100, 0)));
  Append(bytes, streamgen::Pes_Packet(0xE5, Bytes(100, 0), scrambled));
  pack();
  Append(bytes, streamgen::Pes_Packet(0xC2, Bytes(100, 0)));
  Append(bytes, streamgen::Pes_Packet(0xC3, Bytes(100, 0), scrambled));
  pack();
  Append(bytes, streamgen::Private1_Packet(0x81, ac3_header, Bytes(100, 0)));
  Append(bytes, streamgen::Private1_Packet(0x82, ac3_header, Bytes(100, 0), scrambled));
  Append(bytes, streamgen::Private1_Packet(0x8A, ac3_header, Bytes(100, 0)));
  Append(bytes, streamgen::Private1_Packet(0x93, ac3_header, Bytes(100, 0)));
  Append(bytes, streamgen::Private1_Packet(0xA7, lpcm_header, Bytes(100, 0)));
  Append(bytes, streamgen::Private1_Packet(0xA7, lpcm_header, Bytes(100, 0)));
  Append(bytes, streamgen::Private1_Packet(0xB0, ac3_header, Bytes(100, 0)));
  pack();
  Append(bytes, streamgen::System_Header(1000, 1, 1, {0xE0, 0xC2}));
  Append(bytes, streamgen::Padding_Packet(300));
  Append(bytes, streamgen::Pes_Packet(0xBF, Bytes(50, 0xFF)));
  Append(bytes, streamgen::End_Code());
  const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("tables.mpg", bytes));
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(2, r.system_type);
  EXPECT_EQ(1u, r.video_mask);
  EXPECT_EQ(1u << 2, r.audio_mask);
  EXPECT_EQ(1u << 1, r.ac3_mask);
  EXPECT_EQ(1u << 2, r.dts_mask);
  EXPECT_EQ(1u << 3, r.sdds_mask);
  EXPECT_EQ(1u << 7, r.lpcm_mask);
  Expect_Counts_Match_Masks(r);
}

// --- Bad input -------------------------------------------------------------------

TEST(Probe, TinyFilesFailClearly) {
  struct Case {
    const char *label;
    Bytes bytes;
    int result;
    const char *message;  // last message; "" none
  } cases[] = {
      {"empty", {}, 1, "Unknown file type"},
      {"one_byte", {0x00}, 1, "Unknown file type"},
      {"ts_byte", {0x47}, 1, ""},
      {"ts_packet_start", {0x47, 0x40, 0x00, 0x10}, 1, ""},
      {"start_prefix", {0x00, 0x00, 0x01}, 1, "Unknown file type"},
      {"pack_code", {0x00, 0x00, 0x01, 0xBA}, 1, "Unknown file type"},
      {"seq_code", {0x00, 0x00, 0x01, 0xB3}, 1, "Unknown file type"},
      {"seq_code_short", {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13}, 1, "Unknown file type"},
      {"audio_header", {0xFF, 0xFD, 0xA4, 0x00}, 1, "Unknown file type"},
      {"audio_two_bytes", {0xFF, 0xFD}, 1, "Unknown file type"},
      {"ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, "Unknown file type"},
      {"text", {'h', 'e', 'l', 'l', 'o', '!', '\n'}, 1, "Unknown file type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File(c.label, c.bytes));
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(0, r.has_video);
    EXPECT_EQ(0, r.has_audio);
    if (c.message[0] == '\0') {
      EXPECT_TRUE(r.messages.empty());
      EXPECT_EQ(5, r.format_class);
    } else {
      ASSERT_FALSE(r.messages.empty());
      EXPECT_EQ(c.message, r.messages.back());
      EXPECT_EQ(6, r.format_class);
    }
  }
}

// A pack header and the start of a PES header are enough to count a stream;
// its declared length may run past the end of the file.
TEST(Probe, PacketLengthsPastTheEnd) {
  Bytes bytes = streamgen::Pack_Header_Mpeg2(0, 25200);
  streamgen::Pes_Options options;
  options.length_delta = 60000;
  Append(bytes, streamgen::Pes_Packet(0xE2, Bytes(40, 0), options));
  const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("past_end.mpg", bytes));
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(1u << 2, r.video_mask);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), r.video_end);

  // A private stream 1 header whose header data length runs past the packet.
  Bytes bad_private = streamgen::Pack_Header_Mpeg2(0, 25200);
  Append(bad_private, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x05, 0x81, 0x80, 0xF0, 0x80, 0x01});
  Append(bad_private, streamgen::Pes_Packet(0xC0, Bytes(20, 0)));
  const Probe_Result p = Run_Probe(Reader_Fixture::Temp_File("bad_private.mpg", bad_private));
  ASSERT_EQ(0, p.result);
  EXPECT_EQ(0u, p.ac3_mask);
  EXPECT_EQ(1u, p.audio_mask);
}

// Cut-off copies of every fixture and random bytes inside packets: the probe
// ends with a clear result, never reads beyond what it may.
TEST(Probe, TruncatedAndDamagedFiles) {
  const unsigned seed = Test_Seed();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (const File_Case &c : kFiles) {
    const std::string path = Case_Path(c);
    if (!Present(path)) continue;
    const Bytes whole = Read_File(path);
    for (size_t cut : {size_t{1}, size_t{5}, size_t{13}, size_t{100}, size_t{2100},
                       static_cast<size_t>(random() % whole.size())}) {
      if (cut > whole.size()) continue;
      SCOPED_TRACE(testing::Message() << c.name << " cut at " << cut);
      const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("cut.bin", part));
      ASSERT_TRUE(r.result == 0 || r.result == 1);
      if (r.result == 0) {
        EXPECT_LE(r.video_end, static_cast<int64_t>(cut));
        EXPECT_LE(r.video_start, r.video_end);
      } else if (r.format_class != 5) {
        EXPECT_FALSE(r.messages.empty());
      }
    }
  }
  for (int round = 0; round < 20; ++round) {
    Bytes bytes;
    for (int i = 0; i < 40; ++i) {
      Append(bytes, streamgen::Pack_Header_Mpeg2(0, 25200));
      Bytes payload(random() % 3000);
      for (uint8_t &b : payload) b = static_cast<uint8_t>(random());
      Bytes packet = streamgen::Pes_Packet(0xE0, payload);
      // Damage the header of some packets too.
      if (random() % 4 == 0)
        packet[4 + random() % (packet.size() - 4)] = static_cast<uint8_t>(random());
      Append(bytes, packet);
    }
    const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("damaged.mpg", bytes));
    ASSERT_TRUE(r.result == 0 || r.result == 1);
    if (r.result == 0) {
      EXPECT_LE(r.video_end, static_cast<int64_t>(bytes.size()));
    }
  }
  for (int round = 0; round < 20; ++round) {
    Bytes bytes(1 + random() % 20000);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    const Probe_Result r = Run_Probe(Reader_Fixture::Temp_File("random.bin", bytes));
    ASSERT_TRUE(r.result == 0 || r.result == 1);
  }
}

}  // namespace
