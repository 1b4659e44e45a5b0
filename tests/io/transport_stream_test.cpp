// Transport streams on request: the program and streams taken from the tables
// (or from the packets without them), refusal without the option on every
// path that opens a file, damaged and cut packets, times across the 33-bit
// wrap, and the splitter's cut points at the packet where the I picture's PES
// packet begins. Frame and sample exactness against FFmpeg are checked with
// the other files in frame_exact_test and audio_multiplex_seek_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "internal.h"
#include "io/io.h"
#include "open_support.h"
#include "oracle.h"
#include "split_support.h"
#include "support.h"
#include "tarvok.h"

namespace {

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');
constexpr size_t kPacket = 188;
constexpr uint32_t kVideoPid = 0x100;  // FFmpeg's first elementary PID

using Bytes = std::vector<uint8_t>;

int Open_Ts(tarvokInfo *info, const std::string &path, int fast_open, uint32_t flags) {
  tarvokInfoInit(info);
  info->file_name = path.c_str();
  info->fast_open = fast_open;
  info->flags = flags;
  return tarvokOpenMPEG(info);
}

// --- Programs and streams ------------------------------------------------------

struct Stream {
  uint32_t pid;
  uint32_t type;
};

struct Program_Case {
  std::string path;
  uint32_t packet_size;
  int32_t program;  // 0: no tables
  int32_t video, audio, ac3;
  std::vector<Stream> streams;  // in map order
};

TEST(TransportStream, ProgramStreamsAndRanksComeFromTheMap) {
  const Program_Case cases[] = {
      {Fixture("ts.ts"), 188, 1, 1, 1, 0, {{0x100, 2}, {0x101, 3}}},
      {Fixture("ts_m2ts.m2ts"), 192, 1, 1, 1, 0, {{0x1011, 2}, {0x1100, 6}}},
      {Fixture("ts_1080i30_ac3.ts"), 188, 1, 1, 0, 1, {{0x100, 2}, {0x101, 0x81}}},
      {Fixture("ts_1080i25_dvb.ts"), 188, 1, 1, 0, 1, {{0x100, 2}, {0x101, 6}}},
      // The first program has no video: the second is read.
      {Fixture("ts_programs.ts"), 188, 2, 1, 2, 0, {{0x101, 2}, {0x102, 3}, {0x103, 3}}},
      {Media("aventuri__opencaster__firstvideo.ts"), 188, 0, 1, 0, 0, {{0x810, 2}}},
      {Media("tsduck__tsduck-test__test-025.ts"), 188, 2064, 1, 1, 0, {{0x1000, 2}, {0x1001, 3}}},
      {Media("bbgdzxng1__interlace-detection-test-patterns__bt601-525_480_telecined_soft.ts"),
       188,
       1,
       1,
       0,
       1,
       {{0x100, 2}, {0x101, 0x81}}},
      // Its SCTE-35 cue PID is not a stream of this library.
      {Media("google__ExoPlayer__sample_scte35.ts"), 188, 1, 1, 1, 0, {{0x100, 2}, {0x101, 3}}},
  };
  for (const Program_Case &c : cases) {
    SCOPED_TRACE(c.path);
    if (!Present(c.path)) continue;
    tarvokInfo info;
    ASSERT_EQ(0, Open_Ts(&info, c.path, 1, TARVOK_FLAG_TS | TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3))
        << tarvokGetLastErrString();
    const tarvok_state *state = State(&info);
    EXPECT_EQ(3, info.system_type);
    EXPECT_EQ(c.packet_size, state->video_reader.ts.packet_size);
    EXPECT_EQ(c.program, state->ts_info.program_number);
    EXPECT_EQ(c.video, info.video_stream_count);
    EXPECT_EQ(c.audio, info.audio_stream_count);
    EXPECT_EQ(c.ac3, info.ac3_stream_count);
    ASSERT_EQ(static_cast<int32_t>(c.streams.size()), state->ts_info.count);
    for (size_t i = 0; i < c.streams.size(); ++i) {
      EXPECT_EQ(c.streams[i].pid, state->ts_info.pid[i]) << "stream " << i;
      EXPECT_EQ(c.streams[i].type, state->ts_info.type[i]) << "stream " << i;
    }
    EXPECT_EQ(c.streams[0].pid, Ts_Selected_Pid(&state->video_reader));
    tarvokCloseMPEG(&info);
  }
}

TEST(TransportStream, AudioStreamRanksCountTheProgramsStreams) {
  const std::string path = Fixture("ts_programs.ts");
  for (const int32_t rank : {1, 2}) {
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = TARVOK_FLAG_TS | TARVOK_FLAG_AUDIO;
    info.audio_stream = rank;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
    EXPECT_EQ(44100, info.sample_rate);
    EXPECT_EQ(0x101u + static_cast<uint32_t>(rank), Ts_Selected_Pid(&State(&info)->audio_reader));
    tarvokCloseMPEG(&info);
  }
}

// --- Without the option --------------------------------------------------------

uint32_t Ts_Flags() { return TARVOK_FLAG_TS | TARVOK_FLAG_PICTURES; }
tarvokProc Ts_Resolver(const char *name) {
  if (std::string(name) == "flags") return reinterpret_cast<tarvokProc>(&Ts_Flags);
  return nullptr;
}
tarvokProc Plain_Resolver(const char * /*name*/) { return nullptr; }

TEST(TransportStream, EveryOpenRefusesItWithoutTheOption) {
  const std::string path = Fixture("ts_m2ts.m2ts");
  tarvokInfo info;
  // By name, fast and full.
  for (const int fast_open : {1, 0}) {
    EXPECT_EQ(1, Open_Ts(&info, path, fast_open, TARVOK_FLAG_AUDIO));
    EXPECT_EQ(5, info.format_class);
    EXPECT_EQ(0, info.is_open);
  }
  // The information query.
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = 0;
  EXPECT_EQ(1, tarvokGetInfo(&info));
  EXPECT_EQ(5, info.format_class);
  info.flags = TARVOK_FLAG_TS;
  EXPECT_EQ(0, tarvokGetInfo(&info)) << tarvokGetLastErrString();
  EXPECT_EQ(3, info.system_type);

  // A record for the host's handle: its resolver's flags decide.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(nullptr, tarvokOpenExisting(Plain_Resolver, fd));
  tarvokInfo *existing = tarvokOpenExisting(Ts_Resolver, fd);
  ASSERT_NE(nullptr, existing) << tarvokGetLastErrString();
  EXPECT_EQ(3, existing->system_type);
  EXPECT_EQ(0, tarvokSeekFrameExisting(existing, existing->total_frames / 2, 0));
  tarvokCloseExisting(existing);
  close(fd);

  // The reopen cache: a fast open with the option is kept there, and an open
  // without it is still refused.
  ASSERT_EQ(0, Open_Ts(&info, path, 1, TARVOK_FLAG_TS)) << tarvokGetLastErrString();
  tarvokCloseMPEG(&info);
  EXPECT_EQ(1, Open_Ts(&info, path, 1, 0));
  EXPECT_EQ(5, info.format_class);
  ASSERT_EQ(0, Open_Ts(&info, path, 1, TARVOK_FLAG_TS)) << tarvokGetLastErrString();
  EXPECT_GT(info.total_frames, 0);
  tarvokCloseMPEG(&info);

  // Index files.
  const std::string video_index = Temp_Path("ts_refusal.vidx");
  const std::string audio_index = Temp_Path("ts_refusal.aidx");
  ASSERT_EQ(0, Open_Ts(&info, path, 0, TARVOK_FLAG_TS | TARVOK_FLAG_AUDIO));
  ASSERT_EQ(0, tarvokSaveIdx(&info, audio_index.c_str(), video_index.c_str()))
      << tarvokGetLastErrString();
  const int32_t frames = info.total_frames;
  const uint32_t samples = info.total_samples;
  tarvokCloseMPEG(&info);
  for (const uint32_t flags : {0u, TARVOK_FLAG_TS}) {
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = flags | TARVOK_FLAG_AUDIO | TARVOK_FLAG_PICTURES;
    info.output_fourcc = kI420;
    const int32_t result = tarvokOpenMPEGIdx(&info, audio_index.c_str(), video_index.c_str(), 1);
    if (flags == 0) {
      EXPECT_EQ(1, result);
      EXPECT_EQ(5, info.format_class);
      continue;
    }
    ASSERT_EQ(0, result) << tarvokGetLastErrString();
    EXPECT_EQ(frames, info.total_frames);
    EXPECT_EQ(samples, info.total_samples);
    // The frames the index files reach are those of an open of the stream.
    Frame_Record plain(path, 0);
    ASSERT_TRUE(plain.ok) << plain.error;
    for (const int32_t n : {frames - 1, 0, frames / 2, 7}) {
      ASSERT_EQ(0, tarvokSeekFrame(&info, n));
      ASSERT_EQ(0, tarvokSeekFrame(&plain.info, n));
      EXPECT_EQ(Delivered_Md5(plain.info), Delivered_Md5(info)) << "frame " << n;
    }
    tarvokCloseMPEG(&info);
  }
  std::remove(video_index.c_str());
  std::remove(audio_index.c_str());
}

// --- Damage --------------------------------------------------------------------

uint32_t Pid_Of(const Bytes &ts, size_t packet) {
  return (static_cast<uint32_t>(ts[packet * kPacket + 1] & 0x1F) << 8) | ts[packet * kPacket + 2];
}
bool Unit_Start(const Bytes &ts, size_t packet) { return (ts[packet * kPacket + 1] & 0x40) != 0; }

// The index of the n-th video packet after `from` that starts no PES packet.
size_t Video_Continuation(const Bytes &ts, size_t from) {
  for (size_t p = from; p < ts.size() / kPacket; ++p) {
    if (Pid_Of(ts, p) == kVideoPid && !Unit_Start(ts, p)) return p;
  }
  return ts.size() / kPacket;
}

struct Decoded {
  int32_t total = -1;
  std::vector<std::string> md5;
};

Decoded Decode_All(const std::string &path) {
  Decoded d;
  Frame_Record record(path, 0);
  if (!record.ok) return d;
  d.total = record.info.total_frames;
  d.md5 = Linear_Md5(&record.info);
  return d;
}

TEST(TransportStream, DamagedPacketsKeepTheFrameCount) {
  const Bytes original = Read_File(Fixture("ts.ts"));
  ASSERT_EQ(0u, original.size() % kPacket);
  const Decoded reference = Decode_All(Fixture("ts.ts"));
  ASSERT_GT(reference.total, 0);
  ASSERT_EQ(static_cast<size_t>(reference.total), reference.md5.size());
  const size_t middle = Video_Continuation(original, original.size() / kPacket / 2);
  const auto at = static_cast<ptrdiff_t>(middle * kPacket);

  Bytes null_packet(kPacket, 0xFF);
  null_packet[0] = 0x47;
  null_packet[1] = 0x1F;
  null_packet[2] = 0xFF;
  null_packet[3] = 0x10;

  struct Case {
    const char *name;
    Bytes bytes;
    bool same_pictures;  // every frame as in the undamaged stream
  };
  std::vector<Case> cases;
  {  // A packet sent twice (the same continuity counter): the repeat is dropped.
    Bytes b = original;
    b.insert(b.begin() + at, original.begin() + at, original.begin() + at + kPacket);
    cases.push_back({"repeated", b, true});
  }
  {  // Null packets between the video packets.
    Bytes b = original;
    for (int i = 0; i < 5; ++i) b.insert(b.begin() + at, null_packet.begin(), null_packet.end());
    cases.push_back({"null packets", b, true});
  }
  {  // Stray bytes between two packets: the grid moves, the sync bytes tell.
    Bytes b = original;
    const Bytes stray(77, 0x47);
    b.insert(b.begin() + at, stray.begin(), stray.end());
    cases.push_back({"stray bytes", b, true});
  }
  {  // A lost packet: a gap in the continuity counter, one picture damaged.
    Bytes b = original;
    b.erase(b.begin() + at, b.begin() + at + kPacket);
    cases.push_back({"lost packet", b, false});
  }
  {  // A damaged sync byte: that packet is lost, the next ones are found.
    Bytes b = original;
    b[static_cast<size_t>(at)] = 0x00;
    cases.push_back({"damaged sync byte", b, false});
  }
  {  // A packet flagged with a transport error.
    Bytes b = original;
    b[static_cast<size_t>(at) + 1] |= 0x80;
    cases.push_back({"transport error", b, false});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Temp_Path(std::string("ts_damage_") + std::to_string(&c - &cases[0]) + ".ts");
    Write_File(path, c.bytes);
    const Decoded got = Decode_All(path);
    EXPECT_EQ(reference.total, got.total);
    ASSERT_EQ(static_cast<size_t>(got.total), got.md5.size()) << "linear delivery stopped";
    int differing = 0;
    for (size_t n = 0; n < got.md5.size() && n < reference.md5.size(); ++n) {
      if (got.md5[n] != reference.md5[n]) ++differing;
    }
    if (c.same_pictures) {
      EXPECT_EQ(0, differing);
    } else {
      // The damaged picture and those that refer to it, within its GOP.
      EXPECT_LE(differing, 12);
    }
    std::remove(path.c_str());
  }
}

TEST(TransportStream, AFileCutInsideAPacketEndsWithTheLastWholeOne) {
  const Bytes original = Read_File(Fixture("ts_m2ts.m2ts"));
  const Decoded reference = Decode_All(Fixture("ts_m2ts.m2ts"));
  for (const size_t cut : {size_t{1}, size_t{100}, size_t{191}, size_t{192 * 40 + 17}}) {
    SCOPED_TRACE(cut);
    const Bytes b(original.begin(), original.end() - static_cast<ptrdiff_t>(cut));
    const std::string path = Temp_Path("ts_cut.m2ts");
    Write_File(path, b);
    tarvokInfo info;
    ASSERT_EQ(0, Open_Ts(&info, path, 0, TARVOK_FLAG_TS));
    EXPECT_EQ(static_cast<int64_t>((b.size() - 4 - 188) / 192 * 192 + 4 + 188),
              State(&info)->video_end);
    tarvokCloseMPEG(&info);
    const Decoded got = Decode_All(path);
    EXPECT_GE(got.total, reference.total - 2);
    EXPECT_LE(got.total, reference.total);
    ASSERT_EQ(static_cast<size_t>(got.total), got.md5.size());
    // All but the last pictures are whole.
    for (int32_t n = 0; n + 3 < got.total; ++n) EXPECT_EQ(reference.md5[n], got.md5[n]) << n;
    std::remove(path.c_str());
  }
}

// --- Times ---------------------------------------------------------------------

TEST(TransportStream, TimesRunOnAcrossTheWrap) {
  const std::string path = Fixture("ts_wrap.ts");
  tarvokInfo fast;
  tarvokInfo full;
  ASSERT_EQ(0, Open_Ts(&fast, path, 1, TARVOK_FLAG_TS | TARVOK_FLAG_AUDIO));
  ASSERT_EQ(0, Open_Ts(&full, path, 0, TARVOK_FLAG_TS | TARVOK_FLAG_AUDIO));
  EXPECT_EQ(full.total_frames, fast.total_frames);
  EXPECT_EQ(full.total_samples, fast.total_samples);
  // The first PTS lies a little before 2^33: the times go on past it.
  const int64_t wrap = (int64_t{1} << 33) * 300;
  EXPECT_LT(full.first_time, wrap);
  EXPECT_GT(full.first_time, wrap - int64_t{27000000} * 3);
  EXPECT_GT(fast.end_time, wrap);
  EXPECT_NEAR(static_cast<double>(fast.end_time - fast.first_time),
              full.total_frames * 27e6 / full.frame_rate, 27e6 / full.frame_rate);
  // Display times rise frame by frame through the wrap.
  tarvok_state *state = State(&full);
  int64_t previous = -1;
  for (int32_t n = 0; n < full.total_frames; ++n) {
    video_index_entry entry{};
    ASSERT_EQ(0, state->get_video_entry(&full, state->first_slot + n, &entry));
    EXPECT_GT(entry.display_time, previous) << "frame " << n;
    previous = entry.display_time;
  }
  tarvokCloseMPEG(&fast);
  tarvokCloseMPEG(&full);
}

// --- The splitter's cut points -------------------------------------------------

TEST(TransportStream, CutPointsStandAtThePacketWhereTheIPicturesPesBegins) {
  for (const char *name : {"ts.ts", "ts_m2ts.m2ts", "ts_ntsc_cbr.ts"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    const Bytes bytes = Read_File(path);
    split_support::Source source = split_support::Memory_Source(bytes);
    tarvokInfo info;
    split_support::Init_Split(&info, &source, 0);
    info.flags |= TARVOK_FLAG_TS;
    ASSERT_EQ(0, mpegSplitOpenFile(&info, &source)) << tarvokGetLastErrString();
    const uint32_t size = State(&info)->video_reader.ts.packet_size;
    const uint32_t pid = Ts_Selected_Pid(&State(&info)->video_reader);
    const int64_t duration = static_cast<int64_t>(info.total_frames * 27e6 / info.frame_rate);
    for (int i = 0; i < 8; ++i) {
      const int64_t time = duration * i / 8;
      int64_t found_time = 0, found_pos = 0, start_time = 0, start_pos = 0;
      ASSERT_EQ(0, mpegSplitSeekTime(&info, time, &found_time, &found_pos, &start_time, &start_pos,
                                     &source, 0))
          << "time " << time;
      for (const int64_t pos : {found_pos, start_pos}) {
        ASSERT_GE(pos, 0);
        ASSERT_EQ(0, pos % size) << "not at a packet: " << pos;
        const size_t sync = static_cast<size_t>(pos) + size - kPacket;
        ASSERT_LT(sync + kPacket, bytes.size() + 1);
        EXPECT_EQ(0x47, bytes[sync]);
        EXPECT_EQ(pid, (static_cast<uint32_t>(bytes[sync + 1] & 0x1F) << 8) | bytes[sync + 2]);
        EXPECT_NE(0, bytes[sync + 1] & 0x40) << "no PES packet begins at " << pos;
      }
      // The decodable start's PES begins with the sequence header before
      // the I picture.
      const size_t sync = static_cast<size_t>(start_pos) + size - kPacket;
      size_t payload = sync + 4;
      if ((bytes[sync + 3] & 0x20) != 0) payload += 1 + bytes[sync + 4];
      payload += 9 + bytes[payload + 8];
      EXPECT_EQ(0xB3, bytes[payload + 3]);
    }
    // Byte seeks: the picture found after a position (in coded order, so a B
    // picture shown before the anchor coded ahead of it may follow) comes no
    // more than a few frames earlier than the one found after an earlier
    // position, inside packets or on them.
    const auto frame = static_cast<int64_t>(27e6 / info.frame_rate);
    int64_t previous = -1;
    for (int i = 0; i < 16; ++i) {
      const uint64_t at = bytes.size() * static_cast<uint64_t>(i) / 20 + 97;
      int64_t found_time = 0;
      ASSERT_EQ(0, mpegSplitSeekByte(&info, static_cast<uint32_t>(at),
                                     static_cast<uint32_t>(at >> 32), &found_time, &source, 0))
          << "byte " << at;
      EXPECT_GE(found_time, previous - 3 * frame) << "byte " << at;
      EXPECT_LE(found_time, duration);
      previous = std::max(previous, found_time);
    }
    EXPECT_GT(previous, 0);
    mpegSplitClose(&info);
  }
}

// --- Bad input -----------------------------------------------------------------

TEST(TransportStream, BadInputFailsWithAMessageOrOpens) {
  {  // Only streams this library does not read.
    tarvokInfo info;
    Clear_Last_Error();
    EXPECT_EQ(1, Open_Ts(&info, Fixture("ts_mpeg4.ts"), 1, TARVOK_FLAG_TS));
    EXPECT_STREQ("No audio or video streams found", tarvokGetLastErrString());
  }
  // Tables and packet headers overwritten at random: every open either fails
  // closed or delivers what it counted.
  const Bytes original = Read_File(Fixture("ts.ts"));
  std::mt19937 random(24);
  for (int round = 0; round < 24; ++round) {
    Bytes b(original.begin(), original.begin() + 300 * kPacket);
    for (int k = 0; k < 40; ++k) {
      const size_t packet = random() % 300;
      const size_t offset = random() % (round < 12 ? 12 : kPacket);
      b[packet * kPacket + offset] = static_cast<uint8_t>(random());
    }
    const std::string path = Temp_Path("ts_bad.ts");
    Write_File(path, b);
    for (const int fast_open : {1, 0}) {
      tarvokInfo info;
      tarvokInfoInit(&info);
      info.file_name = path.c_str();
      info.fast_open = fast_open;
      info.flags = TARVOK_FLAG_TS | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO;
      info.output_fourcc = kI420;
      if (tarvokOpenMPEG(&info) != 0) {
        EXPECT_EQ(0, info.is_open);
        continue;
      }
      for (int32_t n = 0; n < info.total_frames; n += 7) tarvokSeekFrame(&info, n);
      if (info.has_audio != 0) {
        std::vector<int16_t> pcm(4096 * 2);
        tarvokSeekSample(&info, reinterpret_cast<uint8_t *>(pcm.data()), info.total_samples / 2,
                         4096);
      }
      tarvokCloseMPEG(&info);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
