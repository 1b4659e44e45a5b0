// A full open of a transport stream reads the file once: the audio index is
// built from the audio packets that the video scan passed over. What it
// builds must be what reading the file a second time builds: the saved index
// files byte for byte, the counts and times, the audio times the seeks go on
// from, and every message in the same order. Checked on every transport
// stream fixture and real file, with damage in and around the audio packets,
// and with the splits of packets across read-buffer refills moved about.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "internal.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr size_t kPacket = 188;

std::vector<std::string> g_messages;

// The error, warning and progress sinks: every message, in order, after the
// letter of its sink.
template <char Kind>
int Keep(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_messages.push_back(std::string(1, Kind) + " " + text);
  return 0;
}

// Everything one full open made.
struct Outcome {
  int result = -1;
  std::vector<std::string> messages;
  std::vector<uint8_t> video_index, audio_index;
  int32_t fast_open = 0;  // after the open: 0 when it scanned the file
  int32_t has_video = 0, has_audio = 0, audio_kind = 0, total_frames = 0;
  uint32_t total_samples = 0;
  int64_t audio_first_time = 0, first_time = 0;
  double running_time = 0, frame_time = 0, last_pes_time = 0;
  uint32_t audio_header = 0;
  long long read = 0;  // bytes the open read
};

Outcome Open(const std::string &path, uint32_t flags, int32_t audio_stream, int32_t fast_open,
             bool one_read, const std::string &tag) {
  Set_Single_Read_Open(one_read);
  g_messages.clear();
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.fast_open = fast_open;
  // A fresh tag each time: never a reopen-cache hit.
  static int32_t tag_number = 9000;
  info.cache_tag = ++tag_number;
  info.quiet = 0;
  info.flags = flags;
  info.audio_stream = audio_stream;
  info.err_printf = Keep<'E'>;
  info.wrn_printf = Keep<'W'>;
  info.inf_printf = Keep<'I'>;
  Outcome o;
  const long long before = Process_Bytes_Read();
  o.result = tarvokOpenMPEG(&info);
  o.read = Process_Bytes_Read() - before;
  Set_Single_Read_Open(true);
  if (o.result == 0) {
    o.fast_open = info.fast_open;
    o.has_video = info.has_video;
    o.has_audio = info.has_audio;
    o.audio_kind = info.audio_kind;
    o.total_frames = info.total_frames;
    o.total_samples = info.total_samples;
    o.audio_first_time = info.audio_first_time;
    o.first_time = info.first_time;
    const tarvok_state *state = State(&info);
    o.running_time = state->running_time;
    o.frame_time = state->frame_time;
    o.last_pes_time = state->last_pes_time;
    o.audio_header = state->audio_header;
    if (info.fast_open == 0) {
      const std::string video = Temp_Path(tag + ".vidx");
      const std::string audio = Temp_Path(tag + ".aidx");
      std::remove(video.c_str());
      std::remove(audio.c_str());
      EXPECT_EQ(0, tarvokSaveIdx(&info, info.has_audio != 0 ? audio.c_str() : nullptr,
                                 info.has_video != 0 ? video.c_str() : nullptr));
      if (info.has_video != 0) o.video_index = Read_File(video);
      if (info.has_audio != 0) o.audio_index = Read_File(audio);
      std::remove(video.c_str());
      std::remove(audio.c_str());
    }
  }
  o.messages = g_messages;
  tarvokCloseMPEG(&info);
  return o;
}

void Expect_Same(const Outcome &one, const Outcome &two) {
  EXPECT_EQ(two.result, one.result);
  EXPECT_EQ(two.fast_open, one.fast_open);
  EXPECT_EQ(two.messages, one.messages);
  EXPECT_EQ(two.has_video, one.has_video);
  EXPECT_EQ(two.has_audio, one.has_audio);
  EXPECT_EQ(two.audio_kind, one.audio_kind);
  EXPECT_EQ(two.total_frames, one.total_frames);
  EXPECT_EQ(two.total_samples, one.total_samples);
  EXPECT_EQ(two.audio_first_time, one.audio_first_time);
  EXPECT_EQ(two.first_time, one.first_time);
  EXPECT_EQ(0, std::memcmp(&two.running_time, &one.running_time, sizeof(double)));
  EXPECT_EQ(0, std::memcmp(&two.frame_time, &one.frame_time, sizeof(double)));
  EXPECT_EQ(0, std::memcmp(&two.last_pes_time, &one.last_pes_time, sizeof(double)));
  EXPECT_EQ(two.audio_header, one.audio_header);
  EXPECT_TRUE(two.video_index == one.video_index) << "video index files differ";
  EXPECT_TRUE(two.audio_index == one.audio_index) << "audio index files differ";
}

// The open with one read against the open with two, with and without the
// decoders (the latter take AC-3 too), full and fast (which falls back to
// the full scan where its estimates find too little).
void Compare(const std::string &path, int32_t audio_stream = 1) {
  const uint32_t flag_sets[] = {
      TARVOK_FLAG_TS,
      TARVOK_FLAG_TS | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3,
  };
  for (const uint32_t flags : flag_sets) {
    for (const int32_t fast_open : {0, 1}) {
      SCOPED_TRACE("flags " + std::to_string(flags) + " fast_open " + std::to_string(fast_open));
      const Outcome one = Open(path, flags, audio_stream, fast_open, true, "one");
      const Outcome two = Open(path, flags, audio_stream, fast_open, false, "two");
      Expect_Same(one, two);
    }
  }
}

uint32_t Pid(const std::vector<uint8_t> &b, size_t packet) {
  return (static_cast<uint32_t>(b[packet * kPacket + 1] & 0x1F) << 8) | b[packet * kPacket + 2];
}

// The index of the n-th packet of `pid` from `from` on.
size_t Nth_Packet(const std::vector<uint8_t> &b, uint32_t pid, size_t from, int n) {
  for (size_t k = from; k < b.size() / kPacket; ++k) {
    if (Pid(b, k) == pid && n-- == 0) return k;
  }
  return b.size() / kPacket;
}

TEST(SingleReadOpen, EveryTransportStreamFixtureIndexesAsWithTwoReads) {
  for (const char *name : {"ts.ts", "ts_m2ts.m2ts", "ts_ntsc_cbr.ts", "ts_hdv.ts",
                           "ts_1080i30_ac3.ts", "ts_1080i25_dvb.ts", "ts_wrap.ts", "ts_mpeg4.ts"}) {
    SCOPED_TRACE(name);
    Compare(Fixture(name));
  }
  // Both audio streams of the first program, and a rank beyond them.
  for (const int32_t rank : {1, 2, 3}) {
    SCOPED_TRACE("ts_programs.ts audio_stream " + std::to_string(rank));
    Compare(Fixture("ts_programs.ts"), rank);
  }
}

TEST(SingleReadOpen, EveryRealTransportStreamIndexesAsWithTwoReads) {
  for (const char *name :
       {"aventuri__opencaster__firstvideo.ts", "tsduck__tsduck-test__test-025.ts",
        "bbgdzxng1__interlace-detection-test-patterns__bt601-525_480_telecined_soft.ts",
        "google__ExoPlayer__sample_scte35.ts"}) {
    const std::string path = Media(name);
    if (!Present(path)) continue;
    SCOPED_TRACE(name);
    Compare(path);
  }
}

TEST(SingleReadOpen, DamageInAndAroundTheAudioPacketsIndexesAsWithTwoReads) {
  const std::vector<uint8_t> original = Read_File(Fixture("ts.ts"));
  ASSERT_EQ(0u, original.size() % kPacket);
  constexpr uint32_t kAudioPid = 0x101;
  const size_t audio = Nth_Packet(original, kAudioPid, original.size() / kPacket / 3, 0);
  const size_t later = Nth_Packet(original, kAudioPid, original.size() / kPacket / 2, 3);
  ASSERT_LT(later, original.size() / kPacket);
  const auto at = [](size_t packet) { return static_cast<ptrdiff_t>(packet * kPacket); };

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = original;
    b.insert(b.begin() + at(audio), original.begin() + at(audio), original.begin() + at(audio + 1));
    cases.push_back({"audio packet repeated", b});
  }
  {
    auto b = original;
    b.erase(b.begin() + at(audio), b.begin() + at(audio + 1));
    cases.push_back({"audio packet lost", b});
  }
  {
    auto b = original;
    b[static_cast<size_t>(at(audio))] = 0x00;
    cases.push_back({"audio packet's sync byte damaged", b});
  }
  {
    auto b = original;
    b[static_cast<size_t>(at(audio - 1))] = 0x00;
    b[static_cast<size_t>(at(audio + 1))] = 0x00;
    cases.push_back({"sync bytes around an audio packet damaged", b});
  }
  {
    auto b = original;
    b[static_cast<size_t>(at(audio)) + 1] |= 0x80;
    cases.push_back({"audio packet with the transport error flag", b});
  }
  {
    auto b = original;
    const std::vector<uint8_t> stray(77, 0x47);
    b.insert(b.begin() + at(audio), stray.begin(), stray.end());
    cases.push_back({"stray bytes before an audio packet", b});
  }
  {
    auto b = original;
    b.resize(static_cast<size_t>(at(later)) + 100);
    cases.push_back({"cut inside an audio packet", b});
  }
  // Leading bytes move every packet against the reads' block boundaries, so
  // that audio packets come to straddle them.
  for (const size_t lead : {size_t{1}, size_t{61}, size_t{100}, size_t{187}, size_t{1000},
                            size_t{4096 + 17}, size_t{65536 - 3}}) {
    auto b = original;
    b.insert(b.begin(), lead, 0x00);
    cases.push_back({std::to_string(lead) + " leading bytes", b});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Temp_Path("single_read.ts");
    Write_File(path, c.bytes);
    Compare(path);
    std::remove(path.c_str());
  }
}

TEST(SingleReadOpen, TheFileIsReadOnce) {
  const std::string path = Fixture("ts.ts");
  const std::vector<uint8_t> bytes = Read_File(path);
  const auto size = static_cast<long long>(bytes.size());
  if (Process_Bytes_Read() < 0) GTEST_SKIP() << "no /proc/self/io";
  long long read[2] = {0, 0};
  for (const bool one_read : {true, false}) {
    const Outcome o = Open(path, TARVOK_FLAG_TS, 1, 0, one_read, "read");
    ASSERT_EQ(0, o.result);
    ASSERT_NE(0, o.has_audio);
    read[one_read ? 0 : 1] = o.read;
  }
  // Besides the scan: the probe and the first headers.
  EXPECT_LT(read[0], size + size / 4) << "one read";
  EXPECT_GT(read[1], 2 * size - size / 4) << "two reads";
}

}  // namespace
