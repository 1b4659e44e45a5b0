// The synthetic stream writer checked against libavformat and libavcodec:
// what the pack and PES writers produce parses back to the same stream ids,
// time stamps and payload bytes, and the tiny video encoder's streams decode
// cleanly to the frames it meant to code.
#include "streamgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio_writer.h"
#include "cases.h"
#include "mux.h"
#include "support.h"
#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/timecode.h>
}

namespace {

using streamgen::Bytes;

// libav's notes about estimated durations and missing start times are noise here.
const bool kQuietLibav = [] {
  av_log_set_level(AV_LOG_ERROR);
  return true;
}();

struct Stream_Packets {
  std::vector<int64_t> pts;  // AV_NOPTS_VALUE where the packet had none
  Bytes payload;             // all payloads in order
};

// Every PES payload per stream id (0x1E0, 0x1C0, sub-stream ids), unparsed.
std::map<int, Stream_Packets> Read_Packets(const std::string &path) {
  std::map<int, Stream_Packets> out;
  AVFormatContext *fmt = avformat_alloc_context();
  fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    Stream_Packets &s = out[fmt->streams[pkt->stream_index]->id];
    s.pts.push_back(pkt->pts);
    s.payload.insert(s.payload.end(), pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

int g_errors = 0;  // libav messages at error level or worse while decoding

void Count_Errors(void *, int level, const char *, va_list) {
  if (level <= AV_LOG_ERROR) ++g_errors;
}

struct Picture {
  int width = 0, height = 0;
  Bytes y, cb, cr;           // 4:2:0 planes without padding
  std::string gop_timecode;  // of a frame that follows a GOP header
};

// Decodes the first video stream of a file with libavcodec.
std::vector<Picture> Decode_Video(const std::string &path, int *errors) {
  std::vector<Picture> pictures;
  g_errors = 0;
  av_log_set_callback(Count_Errors);
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return pictures;
  avformat_find_stream_info(fmt, nullptr);
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&fmt);
    return pictures;
  }
  const AVCodec *codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      Picture p;
      p.width = frame->width;
      p.height = frame->height;
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? frame->width : frame->width / 2;
        const int h = plane == 0 ? frame->height : frame->height / 2;
        Bytes &dst = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
        for (int row = 0; row < h; ++row) {
          const uint8_t *src = frame->data[plane] + row * frame->linesize[plane];
          dst.insert(dst.end(), src, src + w);
        }
      }
      if (const AVFrameSideData *sd = av_frame_get_side_data(frame, AV_FRAME_DATA_GOP_TIMECODE)) {
        char text[AV_TIMECODE_STR_SIZE];
        p.gop_timecode =
            av_timecode_make_mpeg_tc_string(text, *reinterpret_cast<const uint32_t *>(sd->data));
      }
      pictures.push_back(std::move(p));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  av_log_set_callback(av_log_default_callback);
  *errors = g_errors;
  (void)kQuietLibav;
  return pictures;
}

std::string Write_Temp(const std::string &name, const Bytes &bytes) {
  const std::string path = Temp_Path(name);
  EXPECT_TRUE(streamgen::Write_Bytes(path, bytes)) << path;
  return path;
}

std::vector<int64_t> Written_Pts(const streamgen::Mux_Track &t) {
  std::vector<int64_t> pts;
  for (size_t i = 0; i < t.payloads.size(); ++i) {
    pts.push_back(i < t.pts.size() && t.pts[i] >= 0 ? t.pts[i] : AV_NOPTS_VALUE);
  }
  return pts;
}

Bytes Joined(const streamgen::Mux_Track &t) {
  Bytes all;
  for (const Bytes &p : t.payloads) streamgen::Append(all, p);
  return all;
}

// Header variants of the pack and PES writers; libavformat must find every
// packet's stream, time stamp and exact payload in each.
struct Syntax_Case {
  const char *name;
  bool mpeg2;
  int stuffing;        // PES stuffing (MPEG-1) or extra header bytes (MPEG-2)
  bool mpeg1_std;      // MPEG-1 STD buffer field
  int64_t pts_offset;  // added to every time stamp
};

void PrintTo(const Syntax_Case &c, std::ostream *os) { *os << c.name; }

class Pes_Syntax : public testing::TestWithParam<Syntax_Case> {};

TEST_P(Pes_Syntax, ParsesBackToTheWrittenStreamsTimeStampsAndPayloads) {
  const Syntax_Case &c = GetParam();
  streamgen::Mux_Track video = streamgen::Video_Track(streamgen::Small_Video(), 700);
  streamgen::Mux_Track audio = streamgen::Audio_Track(0xC0, 240, 5);
  streamgen::Mux_Track second = streamgen::Audio_Track(0xC3, 120, 3, 40000);
  for (streamgen::Mux_Track *t : {&video, &audio, &second}) {
    t->options.mpeg2 = c.mpeg2;
    t->options.stuffing = c.stuffing;
    t->options.mpeg1_std = c.mpeg1_std;
    for (int64_t &v : t->pts) v = v < 0 ? v : v + c.pts_offset;
    for (int64_t &v : t->dts) v = v < 0 ? v : v + c.pts_offset;
  }
  streamgen::Mux_Options mux;
  mux.mpeg2 = c.mpeg2;
  mux.packets_per_pack = 2;
  const std::string path = Write_Temp(std::string("pes_") + c.name + ".mpg",
                                      streamgen::Mux({video, audio, second}, mux));

  std::map<int, Stream_Packets> read = Read_Packets(path);
  ASSERT_EQ(3u, read.size());
  struct Expect {
    int id;
    const streamgen::Mux_Track *track;
  };
  for (Expect e : {Expect{0x1E0, &video}, Expect{0x1C0, &audio}, Expect{0x1C3, &second}}) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(read.count(e.id));
    EXPECT_EQ(Written_Pts(*e.track), read[e.id].pts);
    EXPECT_TRUE(Joined(*e.track) == read[e.id].payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streamgen, Pes_Syntax,
    testing::Values(Syntax_Case{"mpeg1", false, 0, false, 0},
                    Syntax_Case{"mpeg1_std_stuffing16", false, 16, true, 0},
                    Syntax_Case{"mpeg2", true, 0, false, 0},
                    Syntax_Case{"mpeg2_extra_header_bytes", true, 9, false, 0},
                    Syntax_Case{"mpeg2_pts_bit32", true, 0, false, int64_t{1} << 32}),
    [](const testing::TestParamInfo<Syntax_Case> &info) { return std::string(info.param.name); });

TEST(Streamgen, PrivateStream1SubstreamsAndRemappedIdsAreFound) {
  // LPCM: 48 kHz stereo 16-bit samples that the DVD LPCM decoder must give back.
  Bytes pcm;
  for (int i = 0; i < 4800; ++i) {
    const int v = (i * 37) % 20000 - 10000;
    pcm.push_back(static_cast<uint8_t>(v >> 8));
    pcm.push_back(static_cast<uint8_t>(v));
  }
  streamgen::Mux_Track lpcm;
  lpcm.stream_id = 0xBD;
  lpcm.substream_id = 0xA0;
  lpcm.substream_header =
      streamgen::Lpcm_Substream_Header(1, 4, 0x00, streamgen::Lpcm_Format_Byte(16, 48000, 2), 0x80);
  for (size_t pos = 0; pos < pcm.size(); pos += 1920) {
    lpcm.payloads.emplace_back(pcm.begin() + static_cast<long>(pos),
                               pcm.begin() + static_cast<long>(pos + 1920));
    lpcm.pts.push_back(9000 + static_cast<int64_t>(pos) * 90000 / 192000);
  }
  streamgen::Mux_Track mpa = streamgen::Audio_Track(0xC1, 20);
  const Bytes ps = streamgen::Remap_Stream_Id(streamgen::Mux({lpcm, mpa}, {}), 0xC1, 0xC5);
  const std::string path = Write_Temp("substreams.mpg", ps);

  std::map<int, Stream_Packets> read = Read_Packets(path);
  ASSERT_TRUE(read.count(0xA0));
  ASSERT_TRUE(read.count(0x1C5));
  EXPECT_FALSE(read.count(0x1C1));
  EXPECT_EQ(Written_Pts(lpcm), read[0xA0].pts);
  EXPECT_EQ(Written_Pts(mpa), read[0x1C5].pts);
  EXPECT_TRUE(Joined(mpa) == read[0x1C5].payload);

  // The decoder reads the LPCM format from the header bytes after the first
  // three, so decoding checks that header too.
  AVFormatContext *fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, path.c_str(), nullptr, nullptr));
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  bool found = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters *par = fmt->streams[i]->codecpar;
    if (fmt->streams[i]->id != 0xA0) continue;
    found = true;
    EXPECT_EQ(AV_CODEC_ID_PCM_DVD, par->codec_id);
    EXPECT_EQ(48000, par->sample_rate);
    EXPECT_EQ(2, par->ch_layout.nb_channels);
  }
  EXPECT_TRUE(found);
  EXPECT_GE(index, 0);
  avformat_close_input(&fmt);
}

TEST(Streamgen, SplitStartCodeHalvesLieInTwoVideoPacketsWithAudioBetween) {
  std::array<size_t, 4> pos{};
  const Bytes ps = streamgen::Case_Split_Startcode(&pos);
  ASSERT_LT(pos[3], ps.size());
  EXPECT_EQ(0x00, ps[pos[0]]);
  EXPECT_EQ(0x00, ps[pos[1]]);
  EXPECT_EQ(0x01, ps[pos[2]]);
  EXPECT_EQ(0xB3, ps[pos[3]]);
  EXPECT_EQ(pos[0] + 1, pos[1]);
  EXPECT_EQ(pos[2] + 1, pos[3]);
  // Between the halves: the end of one packet, an audio packet, a pack
  // header and the next video packet's header.
  const size_t audio = streamgen::Find_Start_Code(ps, 0xC0, pos[1]);
  EXPECT_LT(audio, pos[2]);
  EXPECT_EQ(pos[1] + 1, audio);

  const std::string path = Write_Temp("split.mpg", ps);
  std::map<int, Stream_Packets> read = Read_Packets(path);
  EXPECT_TRUE(streamgen::Small_Video().es == read[0x1E0].payload);
}

// MPEG-1 video packets with stuffing: exactly the asked number of 0xFF bytes
// sits between the length field and the STD buffer field of the packets
// meant to have it, and the payload stays intact.
TEST(Streamgen, StuffedPacketsCarryExactlyTheirStuffing) {
  struct Case {
    int stuffing;
    size_t only_packet;
  };
  const Bytes es = streamgen::Small_Video().es;
  for (Case c : {Case{16, streamgen::kAllPackets}, Case{17, streamgen::kAllPackets}, Case{17, 5}}) {
    SCOPED_TRACE(testing::Message() << c.stuffing << " " << c.only_packet);
    const Bytes ps = streamgen::Case_Stuffing(c.stuffing, c.only_packet);
    std::vector<int> stuffing;  // per video packet
    for (size_t at = streamgen::Find_Start_Code(ps, 0xE0); at < ps.size();
         at = streamgen::Find_Start_Code(ps, 0xE0, at + 4)) {
      int n = 0;
      while (ps[at + 6 + static_cast<size_t>(n)] == 0xFF) ++n;
      EXPECT_EQ(0x40, ps[at + 6 + static_cast<size_t>(n)] & 0xC0);  // STD buffer field
      stuffing.push_back(n);
    }
    ASSERT_GT(stuffing.size(), 6u);
    for (size_t i = 0; i < stuffing.size(); ++i) {
      const bool stuffed = c.only_packet == streamgen::kAllPackets || i == c.only_packet;
      EXPECT_EQ(stuffed ? c.stuffing : 0, stuffing[i]) << i;
    }
    const std::string path = Write_Temp("stuffing.mpg", ps);
    EXPECT_TRUE(es == Read_Packets(path)[0x1E0].payload);
  }
}

// The fixture recipes still make what the other tests rely on: the streams
// (by id and codec) and the number of video pictures, as libavformat sees
// them.
struct Media_Case {
  const char *file;
  std::vector<std::pair<int, AVCodecID>> streams;  // id (0 in elementary streams), codec
  int pictures;                                    // video frames, 0 for none
};

void PrintTo(const Media_Case &c, std::ostream *os) { *os << c.file; }

class Fixture_Media : public testing::TestWithParam<Media_Case> {};

TEST_P(Fixture_Media, HoldsTheStreamsTheTestsExpect) {
  const Media_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  AVFormatContext *fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, path.c_str(), nullptr, nullptr)) << path;
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  std::vector<std::pair<int, AVCodecID>> streams;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA) continue;  // DVD navigation
    streams.emplace_back(fmt->streams[i]->id, fmt->streams[i]->codecpar->codec_id);
  }
  std::sort(streams.begin(), streams.end());
  std::vector<std::pair<int, AVCodecID>> want = c.streams;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, streams);
  int pictures = 0;
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++pictures;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  EXPECT_EQ(c.pictures, pictures);
}

constexpr AVCodecID kM1v = AV_CODEC_ID_MPEG1VIDEO;
constexpr AVCodecID kM2v = AV_CODEC_ID_MPEG2VIDEO;
constexpr AVCodecID kMp2 = AV_CODEC_ID_MP2;

INSTANTIATE_TEST_SUITE_P(
    Streamgen, Fixture_Media,
    testing::Values(
        Media_Case{"m1v_ibbp.m1v", {{0, kM1v}}, 150}, Media_Case{"m1v_ip.m1v", {{0, kM1v}}, 150},
        Media_Case{"m2v_open.m2v", {{0, kM2v}}, 150},
        Media_Case{"m2v_closed.m2v", {{0, kM2v}}, 150}, Media_Case{"m2v_ip.m2v", {{0, kM2v}}, 150},
        Media_Case{"m2v_422.m2v", {{0, kM2v}}, 150}, Media_Case{"m2v_ntsc.m2v", {{0, kM2v}}, 180},
        Media_Case{"m2v_pulldown.m2v", {{0, kM2v}}, 96},
        Media_Case{"m2v_long_tiny.m2v", {{0, kM2v}}, 54010},
        Media_Case{"mp2_44k_stereo.mp2", {{0, kMp2}}, 0},
        Media_Case{"mp2_48k_mono.mp2", {{0, kMp2}}, 0},
        Media_Case{"mp2_32k_stereo.mp2", {{0, kMp2}}, 0},
        Media_Case{"mp2_48k_stereo.mp2", {{0, kMp2}}, 0},
        Media_Case{"mp1_44k_stereo.mp1", {{0, AV_CODEC_ID_MP1}}, 0},
        Media_Case{"mp3_44k.mp3", {{0, AV_CODEC_ID_MP3}}, 0},
        Media_Case{"vcd.mpg", {{0x1E0, kM1v}, {0x1C0, kMp2}}, 150},
        Media_Case{"svcd.mpg", {{0x1E0, kM2v}, {0x1C0, kMp2}}, 150},
        Media_Case{"dvd_mp2.mpg", {{0x1E0, kM2v}, {0x1C0, kMp2}}, 150},
        Media_Case{"dvd_ac3.mpg", {{0x1E0, kM2v}, {0x80, AV_CODEC_ID_AC3}}, 150},
        Media_Case{"dvd_lpcm.mpg", {{0x1E0, kM2v}, {0xA0, AV_CODEC_ID_PCM_DVD}}, 150},
        Media_Case{"dvd_lpcm_ac3.mpg",
                   {{0x1E0, kM2v}, {0xA0, AV_CODEC_ID_PCM_DVD}, {0x80, AV_CODEC_ID_AC3}},
                   150},
        Media_Case{"dvd_two_mp2.mpg", {{0x1E0, kM2v}, {0x1C0, kMp2}, {0x1C1, kMp2}}, 150},
        Media_Case{"dvd_mp2_c0_c2.mpg", {{0x1E0, kM2v}, {0x1C0, kMp2}, {0x1C2, kMp2}}, 150},
        Media_Case{"ps_mp3.mpg", {{0x1E0, kM2v}, {0x1C0, AV_CODEC_ID_MP3}}, 150},
        Media_Case{"pulldown.mpg", {{0x1E0, kM2v}, {0x1C0, kMp2}}, 96},
        Media_Case{"ts.ts", {{0x100, kM2v}, {0x101, kMp2}}, 150},
        Media_Case{"sg_fields_ps.mpg", {{0x1E0, kM2v}, {0x1C0, AV_CODEC_ID_MP1}}, 36},
        Media_Case{"sg_split_startcode.mpg", {{0x1E0, kM2v}, {0x1C0, AV_CODEC_ID_MP1}}, 48}),
    [](const testing::TestParamInfo<Media_Case> &info) {
      std::string name = info.param.file;
      for (char &ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Every stream of the tiny encoder: libavcodec decodes it without a message
// to the expected number of frames, each made of flat regions of the values
// the encoder meant to code (within 1).
struct Video_Case {
  const char *name;
  streamgen::Video_Options options;
  bool program_stream;
};

void PrintTo(const Video_Case &c, std::ostream *os) { *os << c.name; }

class Tiny_Encoder : public testing::TestWithParam<Video_Case> {};

TEST_P(Tiny_Encoder, DecodesToTheCodedFrames) {
  const Video_Case &c = GetParam();
  const streamgen::Video_Stream v = streamgen::Make_Video(c.options);
  const Bytes bytes =
      c.program_stream
          ? streamgen::Mux({streamgen::Video_Track(v), streamgen::Audio_Track(0xC0, 100)}, {})
          : v.es;
  const std::string path =
      Write_Temp(std::string(c.name) + (c.program_stream ? ".mpg" : ".m2v"), bytes);
  int errors = -1;
  const std::vector<Picture> pictures = Decode_Video(path, &errors);
  EXPECT_EQ(0, errors);
  ASSERT_EQ(v.frames.size(), pictures.size());
  const int fields_per_frame = c.options.field_pictures ? 2 : 1;
  EXPECT_EQ(v.frames.size() * fields_per_frame, v.pictures.size());

  for (size_t f = 0; f < pictures.size(); ++f) {
    const Picture &p = pictures[f];
    ASSERT_EQ(c.options.width, p.width);
    ASSERT_EQ(c.options.height, p.height);
    int bad = 0;
    for (int plane = 0; plane < 3 && bad == 0; ++plane) {
      const int scale = plane == 0 ? 1 : 2;
      const int w = p.width / scale;
      const Bytes &pixels = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
      const streamgen::Frame_Content &want = v.frames[f];
      const std::vector<uint8_t> &values = plane == 0 ? want.y : plane == 1 ? want.cb : want.cr;
      for (size_t i = 0; i < pixels.size() && bad == 0; ++i) {
        const int x = static_cast<int>(i) % w * scale;
        const int y = static_cast<int>(i) / w * scale;
        const int parity = static_cast<int>(i) / w % 2;
        const int expected =
            streamgen::Region_Value(v, values, x / 16, y / v.region_height, parity);
        if (std::abs(pixels[i] - expected) > 1) {
          ++bad;
          ADD_FAILURE() << "frame " << f << " plane " << plane << " at " << x << "," << y << ": "
                        << int{pixels[i]} << " != " << expected;
        }
      }
    }
  }
}

TEST(Streamgen, DropFrameTimeCodesSkipTwoFrameNumbersAtTheMinute) {
  const std::string path =
      Write_Temp("drop.m2v", streamgen::Make_Video(streamgen::Ntsc_Drop_Options()).es);
  int errors = -1;
  const std::vector<Picture> pictures = Decode_Video(path, &errors);
  EXPECT_EQ(0, errors);
  ASSERT_EQ(1950u, pictures.size());
  // GOPs of 15 (libavcodec attaches each time code to a nearby output frame,
  // so they are taken in order): the 120th starts at frame 1785, 00:00:59;15;
  // the 121st at 1800 is the first past the minute, whose frame numbers 0
  // and 1 are dropped.
  std::vector<std::string> codes;
  for (const Picture &p : pictures) {
    if (!p.gop_timecode.empty()) codes.push_back(p.gop_timecode);
  }
  ASSERT_EQ(130u, codes.size());
  EXPECT_EQ("00:00:00;00", codes[0]);
  EXPECT_EQ("00:00:59;15", codes[119]);
  EXPECT_EQ("00:01:00;02", codes[120]);
  EXPECT_EQ("00:01:00;17", codes[121]);
}

TEST(Streamgen, DamagedPictureMakesTheDecoderComplain) {
  const std::string path = Write_Temp("damaged.m2v", streamgen::Case_Damaged_Picture());
  int errors = 0;
  const std::vector<Picture> pictures = Decode_Video(path, &errors);
  EXPECT_GT(errors, 0);
  EXPECT_EQ(48u, pictures.size());
}

streamgen::Video_Options With(streamgen::Video_Options o, bool top_field_first) {
  o.top_field_first = top_field_first;
  return o;
}

streamgen::Video_Options Fields(streamgen::Video_Options o) {
  o.field_pictures = true;
  return o;
}

streamgen::Video_Options Frames_176x144() {
  streamgen::Video_Options o;
  o.width = 176;
  o.height = 144;
  o.field_pictures = false;
  o.gop = "IBBPBBP";
  return o;
}

streamgen::Video_Options Fields_176x160() {
  streamgen::Video_Options o = streamgen::Fields_Ibbp_Options();
  o.width = 176;
  o.height = 160;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Streamgen, Tiny_Encoder,
    testing::Values(Video_Case{"fields_ip", streamgen::Fields_Ip_Options(), false},
                    Video_Case{"fields_ibbp", streamgen::Fields_Ibbp_Options(), false},
                    Video_Case{"fields_bff", With(streamgen::Fields_Ibbp_Options(), false), false},
                    Video_Case{"fields_176x160", Fields_176x160(), false},
                    Video_Case{"fields_ps", streamgen::Fields_Ibbp_Options(), true},
                    Video_Case{"frames_176x144", Frames_176x144(), false},
                    Video_Case{"tr1023", streamgen::Tr1023_Options(), false},
                    Video_Case{"rff", streamgen::Rff_Options(), false},
                    Video_Case{"open_gop", streamgen::Open_Gop_Options(), false},
                    Video_Case{"ntsc_drop", streamgen::Ntsc_Drop_Options(), false},
                    Video_Case{"open_gop_fields", Fields(streamgen::Open_Gop_Options()), false}),
    [](const testing::TestParamInfo<Video_Case> &info) { return std::string(info.param.name); });

TEST(Streamgen, PictureListFollowsCodingOrderAndFieldPairs) {
  const streamgen::Video_Stream v = streamgen::Make_Video(streamgen::Fields_Ibbp_Options());
  // Display I B B P B B P B B P B P: coding order I P B B P B B P B B P B.
  const std::vector<int> want_tr = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10};
  for (size_t i = 0; i < want_tr.size(); ++i) {
    const streamgen::Coded_Picture &first = v.pictures[2 * i];
    const streamgen::Coded_Picture &second = v.pictures[2 * i + 1];
    EXPECT_EQ(want_tr[i], first.temporal_reference) << i;
    EXPECT_EQ(first.temporal_reference, second.temporal_reference) << i;
    EXPECT_EQ(1, first.picture_structure);
    EXPECT_EQ(2, second.picture_structure);
    EXPECT_FALSE(first.second_field);
    EXPECT_TRUE(second.second_field);
    EXPECT_EQ(0x00, v.es[first.picture_offset + 3]);
    EXPECT_EQ(0x01, v.es[first.picture_offset + 2]);
  }
  // Open GOPs: the first GOP starts at its I frame (2) and goes on with P
  // (5); the next ones begin with I 2, B 0, B 1, P 5, B 3, B 4.
  const streamgen::Video_Stream open = streamgen::Make_Video(streamgen::Open_Gop_Options());
  const std::vector<int> want_open = {2, 5, 3, 4, 8, 6, 7, 11, 9, 10, 2, 0, 1, 5, 3, 4};
  ASSERT_LE(want_open.size(), open.pictures.size());
  for (size_t i = 0; i < want_open.size(); ++i) {
    EXPECT_EQ(want_open[i], open.pictures[i].temporal_reference) << i;
  }
  EXPECT_EQ(0, open.pictures[0].display_index);
  EXPECT_EQ(10, open.pictures[11].display_index);

  const streamgen::Video_Stream tr = streamgen::Make_Video(streamgen::Tr1023_Options());
  int highest = 0;
  for (const streamgen::Coded_Picture &p : tr.pictures) {
    highest = std::max(highest, p.temporal_reference);
  }
  EXPECT_EQ(1023, highest);
}

}  // namespace
