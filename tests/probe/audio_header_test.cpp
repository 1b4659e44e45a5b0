// The audio header parsers and frame locators: the description of every
// audio fixture against libavformat's, the header edge cases, and failures.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "probe/probe.h"
#include "reader_fixture.h"
#include "streamgen.h"
#include "support.h"

namespace {

using streamgen::Append;
using streamgen::Bytes;

// Builds or opens a stream, lets the parsers under test fill a tarvokInfo, and compares its fields
// and the reader's positions with expected numbers. For real files the path is probe,
// Select_Audio, Parse, then Count_Frames, with the expected values coming from libavformat and
// libavcodec. Hand-made streams take a shorter way: Raw_Audio reads bytes directly without a
// probe, and some tests call the decode functions on a bare header word. The parsers and locators
// return 0 for success and 1 for failure. Error texts arrive in one shared list, so a test that
// counts messages depends on what ran before it.
std::vector<std::string> &errors = Captured_Errors();

// Passed to each Reader_Fixture made here. Several loops expect exactly one message, or none, per
// case without clearing the list themselves, so setting up a new fixture has to leave that list
// empty.
void Capture_Setup(tarvokInfo *info) { Capture_Errors(info); }

// Sets the audio reader up as the opens do after the probe: the probe's system
// type as demux mode, the probe's end as end limit, the first stream of the
// first kind present (MPEG audio, then LPCM, then AC-3), positioned at the
// start of the data. Returns the kind: 1 MPEG, 4 LPCM, 5 AC-3, 0 none.
int Select_Audio(Reader_Fixture &fixture) {
  // The probe must have run first: the system type, the stream counts and masks and the start and
  // end positions used below are its results.
  tarvokInfo *info = fixture.info();
  tarvok_state *state = fixture.state();
  bit_reader *audio = fixture.audio();
  audio->demux_mode = info->system_type;
  audio->end_pos = static_cast<uint64_t>(state->video_end);
  audio->substream_id = 0;
  int kind = 0;
  if (info->audio_stream_count > 0) {
    // The count of trailing zero bits is the number of the lowest stream present: a mask of binary
    // 100 gives 2 and so stream code 0x1C2. The builtin is undefined for 0, which is why the
    // stream count is tested before the mask is used.
    audio->stream_code = 0x1C0 + static_cast<uint32_t>(__builtin_ctz(info->audio_stream_mask));
    kind = 1;
  } else if (info->lpcm_stream_count > 0) {
    // LPCM and AC-3 share the stream code of private stream 1, so the sub-stream id is what tells
    // them apart: 0xA0 upwards for LPCM, 0x80 upwards for AC-3.
    audio->stream_code = 0x1BD;
    audio->substream_id = 0xA0 + static_cast<uint32_t>(__builtin_ctz(info->lpcm_stream_mask));
    kind = 4;
  } else if (info->ac3_stream_count > 0) {
    audio->stream_code = 0x1BD;
    audio->substream_id = 0x80 + static_cast<uint32_t>(__builtin_ctz(info->ac3_stream_mask));
    kind = 5;
  }
  // A value no real packet time has, so the first time met in the stream counts as new.
  state->last_pes_time = -1.0;
  // The seek comes after the mode, the limit and the stream ids are set, so that nothing is read
  // under the previous selection.
  Seek_Reader(audio, static_cast<uint64_t>(state->video_start), 0);
  return kind;
}

// The kind is the value Select_Audio returns. It equals info.audio_kind for LPCM and AC-3 only;
// for MPEG audio the kind is 1 whatever the layer, while audio_kind holds the layer itself. An
// unknown kind gives 1, the parsers' own failure value.
int Parse(tarvokInfo *info, int kind) {
  switch (kind) {
    case 1:
      return Parse_MPEG_Audio_Header(info);
    case 4:
      return Parse_LPCM_Header(info);
    case 5:
      return Parse_AC3_Header(info);
    default:
      return 1;
  }
}

// libavformat's description of the first audio stream, and its frame count.
struct Oracle_Audio {
  // Stays false when the file does not open, its streams cannot be read or no audio stream has the
  // wanted id; the other values then mean nothing.
  bool ok = false;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int sample_rate = 0, channels = 0, frame_size = 0, bits = 0;
  // In bits per second, where info.audio_bit_rate counts thousands, hence the factor of 1000 in
  // the comparisons.
  int64_t bit_rate = 0;
  int frames = 0;
};

// Opens the file on its own, apart from the reader under test, and copies the values out before
// the context that owns them is closed. A negative stream_id takes the first audio stream.
Oracle_Audio Ffmpeg_Audio(const std::string &path, int stream_id) {
  Oracle_Audio o;
  AVFormatContext *context = nullptr;
  // A failed open frees the context itself, so there is nothing to close on this return.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return o;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    int index = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream *stream = context->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      // In a program stream the demuxer's id is the start code, such as 0x1C0, or for private
      // stream 1 the sub-stream id, such as 0x80. Matching it makes both sides describe the same
      // stream when a file has several.
      if (stream_id >= 0 && stream->id != stream_id) continue;
      index = static_cast<int>(i);
      break;
    }
    if (index >= 0) {
      const AVCodecParameters *par = context->streams[index]->codecpar;
      o.ok = true;
      o.codec = par->codec_id;
      o.sample_rate = par->sample_rate;
      o.channels = par->ch_layout.nb_channels;
      o.frame_size = par->frame_size;
      o.bit_rate = par->bit_rate;
      o.bits = par->bits_per_coded_sample;
      // Finding the stream information has already read packets. With the byte flag the timestamp
      // argument is a file offset, so this goes back to byte 0 and the count covers the whole
      // file.
      av_seek_frame(context, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
      AVPacket *packet = av_packet_alloc();
      while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index) ++o.frames;
        // Packets of other streams are released too: av_read_frame hands over a new reference each
        // time, and one left in place would leak.
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
    }
  }
  avformat_close_input(&context);
  return o;
}

// Counts the frames of the selected stream as the audio index walks them:
// MPEG audio skips each frame's body, AC-3 searches from header to header.
int Count_Frames(Reader_Fixture &fixture, int kind) {
  tarvokInfo *info = fixture.info();
  bit_reader *audio = fixture.audio();
  int frames = 0;
  if (kind == 1) {
    // The locator returns nonzero once it finds no further header, which ends the count. Skipping
    // the body between two calls keeps sync patterns inside the audio data from being counted as
    // frames.
    while (Find_Audio_Frame(info) == 0) {
      ++frames;
      // frame_size is the unpadded size and includes the 4 header bytes.
      int body = info->frame_size - 4;
      // A set padding bit lengthens the frame by one slot, which is one byte in layer II and four
      // in layer I. At 44.1 kHz and 224 kbit/s in layer II the unpadded size is 731, so the body
      // is 727 bytes, or 728 with padding. At 48 and 32 kHz the size comes out even and the bit
      // adds nothing here.
      if (info->padding_bit != 0 && info->sample_rate == 44100) body += info->layer == 2 ? 1 : 4;
      // Goes byte by byte so that the loop can stop at the end of the data or at a read error when
      // the last frame is cut short.
      for (int i = 0; i < body && audio->error == 0 && audio->at_end == 0; ++i) Skip_Bits(audio, 8);
    }
  } else if (kind == 5) {
    while (Find_AC3_Frame(info) == 0) ++frames;
  }
  return frames;
}

// Frames of an elementary stream as libavcodec's parser cuts them; the
// demuxer would drop frames it takes for junk at the start.
int Parser_Frames(const std::string &path, AVCodecID codec) {
  // Splits the raw bytes without a demuxer. The parser finds the frame limits by itself, so the
  // codec context needs no codec and is never opened.
  AVCodecParserContext *parser = av_parser_init(codec);
  AVCodecContext *context = avcodec_alloc_context3(nullptr);
  const Bytes bytes = Read_File(path);
  int frames = 0;
  size_t at = 0;
  // Runs in two phases: first the file's bytes are fed in, then empty input is passed until no
  // frame comes back. The parser holds a frame until it knows where it ends, so without the second
  // phase the last one would be missing from the count.
  for (bool flushing = false;;) {
    uint8_t *out = nullptr;
    int out_size = 0;
    const int left = flushing ? 0 : static_cast<int>(bytes.size() - at);
    const int used =
        av_parser_parse2(parser, context, &out, &out_size, flushing ? nullptr : bytes.data() + at,
                         left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // One call may take less than it was offered, usually up to the end of one frame, so the
    // position moves by what was used and the rest is offered again.
    at += static_cast<size_t>(used);
    if (out_size > 0) ++frames;
    // Tested before the switch to flushing below, so at least one call with empty input is made
    // after the last byte.
    if (flushing && out_size == 0) break;
    if (!flushing && at >= bytes.size()) flushing = true;
  }
  av_parser_close(parser);
  avcodec_free_context(&context);
  return frames;
}

// One file and the stream in it that both sides must describe. The table's ids have to agree with
// the order of preference in Select_Audio.
struct Audio_Case {
  const char *name;
  // Chooses the directory helper: Media for true, Fixture for false.
  bool media;
  int stream_id;  // libavformat's id of the stream the opens choose, -1 the first
};

// Elementary streams have a single stream and use -1. The file with both LPCM and AC-3 lists 0xA0
// because LPCM is preferred, and the one with MPEG streams c0 and c2 lists 0x1C0 because the
// lowest number wins.
const Audio_Case kAudioFiles[] = {
    {"mp2_44k_stereo.mp2", false, -1},
    {"mp2_48k_mono.mp2", false, -1},
    {"mp2_48k_stereo.mp2", false, -1},
    {"mp2_32k_stereo.mp2", false, -1},
    {"mp1_44k_stereo.mp1", false, -1},
    {"vcd.mpg", false, 0x1C0},
    {"svcd.mpg", false, 0x1C0},
    {"dvd_mp2.mpg", false, 0x1C0},
    {"dvd_two_mp2.mpg", false, 0x1C0},
    {"dvd_mp2_c0_c2.mpg", false, 0x1C0},
    {"pulldown.mpg", false, 0x1C0},
    {"dvd_ac3.mpg", false, 0x80},
    {"dvd_lpcm.mpg", false, 0xA0},
    {"dvd_lpcm_ac3.mpg", false, 0xA0},
    {"rocky__vcdimager__avseq00.m1p", true, 0x1C0},
    {"ndurner__libextractor__mpeg_alien.mpg", true, 0x1C0},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl1.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl2.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl3.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl4.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl5.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl6.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl7.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l1-fl8.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl10.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl11.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl12.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl13.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl14.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl15.bit", true, -1},
    {"mpeg-audio-vectors/lieff__minimp3__l2-fl16.bit", true, -1},
};

class Audio_Files : public testing::TestWithParam<Audio_Case> {};

TEST_P(Audio_Files, DescribedLikeLibavformat) {
  const Audio_Case &c = GetParam();
  const std::string path = c.media ? Media(c.name) : Fixture(c.name);
  SKIP_IF_MISSING(path);
  Reader_Fixture fixture(path, Capture_Setup);
  ASSERT_TRUE(fixture.ok());
  // The probe has to come before Select_Audio, which reads the streams and limits it found.
  ASSERT_EQ(0, Probe_Stream(fixture.info(), kProbeLimit));
  const int kind = Select_Audio(fixture);
  ASSERT_NE(0, kind);
  ASSERT_EQ(0, Parse(fixture.info(), kind)) << (errors.empty() ? "" : errors.back());
  // A reference to the live structure, not a copy. The locators called at the end write to it, so
  // the field checks have to come before the frame count.
  const tarvokInfo &info = *fixture.info();
  const Oracle_Audio o = Ffmpeg_Audio(path, c.stream_id);
  ASSERT_TRUE(o.ok);

  EXPECT_EQ(o.sample_rate, info.sample_rate);
  EXPECT_EQ(o.channels, info.channels);
  EXPECT_EQ(info.channels > 1 ? 1 : 0, info.stereo);
  // Holds for the compressed kinds as well, where it describes the decoded samples;
  // bytes_per_sample covers one sample of all channels together.
  EXPECT_EQ(16, info.bits_per_sample);
  EXPECT_EQ(2 * info.channels, info.bytes_per_sample);
  EXPECT_EQ(1, fixture.state()->audio_header_parsed);
  switch (o.codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
      EXPECT_EQ(o.codec == AV_CODEC_ID_MP1 ? 1 : 2, info.layer);
      EXPECT_EQ(info.layer, info.audio_kind);
      // The header codes the layers backwards: 3 is layer I, 2 is layer II and 1 is layer III.
      EXPECT_EQ(4 - info.layer, info.layer_bits);
      EXPECT_EQ(o.bit_rate, info.audio_bit_rate * 1000);
      EXPECT_EQ(o.frame_size, info.samples_per_frame);
      // Unpadded frame bytes: layer I counts 4-byte slots.
      if (info.layer == 1) {
        // The division must come before the factor 4, because only whole slots count. 384 kbit/s
        // at 44.1 kHz gives 104.49, cut to 104 slots and so 416 bytes; multiplying first would
        // give 417.
        EXPECT_EQ(12 * info.audio_bit_rate * 1000 / info.sample_rate * 4, info.frame_size);
      } else {
        // Layer II slots are single bytes: 224 kbit/s at 44.1 kHz gives 731.43, cut to 731.
        EXPECT_EQ(144 * info.audio_bit_rate * 1000 / info.sample_rate, info.frame_size);
      }
      // The state keeps the mean frame length with its fraction, which frame_size drops: 1152
      // samples at 224 kbit/s and 44.1 kHz are about 731.43 bytes, not 731.
      EXPECT_NEAR(info.samples_per_frame * info.audio_bit_rate / 8.0 / (info.sample_rate / 1000.0),
                  fixture.state()->exact_frame_bytes, 1e-9);
      break;
    case AV_CODEC_ID_AC3:
      EXPECT_EQ(5, info.audio_kind);
      EXPECT_EQ(o.bit_rate, info.audio_bit_rate * 1000);
      // An AC-3 frame is six blocks of 256 samples. Its size is checked in 16-bit words, 384 for
      // 192 kbit/s at 48 kHz. At 44.1 kHz the exact length is not whole and frames differ by one
      // word, hence the tolerance of 1.
      EXPECT_EQ(1536, info.samples_per_frame);
      // Words per frame: bit rate x frame duration / 16.
      EXPECT_NEAR(info.audio_bit_rate * 1000.0 * 1536 / info.sample_rate / 16, info.frame_size, 1);
      break;
    case AV_CODEC_ID_PCM_DVD:
      EXPECT_EQ(4, info.audio_kind);
      EXPECT_EQ(o.bits, info.bits_per_sample);
      // Both rates give the same duration: 80 samples at 48 kHz and 160 at 96 kHz are 1/600
      // second.
      EXPECT_EQ(info.sample_rate == 48000 ? 80 : 160, info.samples_per_frame);
      EXPECT_EQ(info.samples_per_frame * info.bytes_per_sample, info.frame_size);
      // For LPCM the field counts thousands of bytes per second, not of bits: 48000 samples of 2
      // bytes are 96 per channel.
      EXPECT_EQ((info.sample_rate == 48000 ? 96 : 192) * info.channels, info.audio_bit_rate);
      break;
    default:
      // A table entry with a codec that has no checks above fails here instead of passing on the
      // common fields alone.
      ADD_FAILURE() << "unexpected codec " << avcodec_get_name(o.codec);
  }

  // The locators walk the stream frame by frame, as libavformat's parser does.
  if (kind != 4) {
    // Parsing has already read past the first header, so without going back the first frame would
    // be missing from the count. LPCM is left out because Count_Frames has no walk for it.
    Seek_Reader(fixture.audio(), static_cast<uint64_t>(fixture.state()->video_start), 0);
    // System type 0 is an elementary stream, where the parser's own count is used; in a system
    // stream the demuxer's packets of the chosen stream are the frames.
    const int expected = fixture.info()->system_type == 0 ? Parser_Frames(path, o.codec) : o.frames;
    EXPECT_EQ(expected, Count_Frames(fixture, kind));
  }
}

INSTANTIATE_TEST_SUITE_P(All, Audio_Files, testing::ValuesIn(kAudioFiles),
                         [](const testing::TestParamInfo<Audio_Case> &p) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. The part up to the last double underscore is dropped and the
                           // rest is cleaned up, so a path ending in "__l1-fl1.bit" becomes
                           // "l1_fl1_bit". A new table entry must still differ from the others
                           // after this.
                           std::string name = p.param.name;
                           const size_t slash = name.rfind("__");
                           if (slash != std::string::npos) name = name.substr(slash + 2);
                           for (char &ch : name) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           }
                           return name;
                         });

// --- MPEG audio headers -----------------------------------------------------------

// An elementary stream file of the given bytes with the audio reader at 0.
struct Raw_Audio {
  // No probe runs here, so the demux mode is set by hand to 0, the system type of an elementary
  // stream. Every byte of the file then reaches the parsers as audio data.
  explicit Raw_Audio(const Bytes &bytes, const char *name = "raw_audio.bin")
      : fixture(Reader_Fixture::Temp_File(name, bytes), Capture_Setup) {
    bit_reader *audio = fixture.audio();
    audio->demux_mode = 0;
    Seek_Reader(audio, 0, 0);
  }
  tarvokInfo *info() { return fixture.info(); }
  Reader_Fixture fixture;
};

// Writes the word with its highest byte first, as in a stream, and fills up with zeros, which
// cannot form a sync pattern. A size below 4 would cut the header itself.
Bytes Header_Bytes(uint32_t h, size_t frame_bytes = 4) {
  Bytes bytes = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
                 static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  bytes.resize(frame_bytes, 0);
  return bytes;
}

TEST(Mpeg_Audio_Header, Fields) {
  struct Case {
    const char *label;
    uint32_t header;
    // The frame size does not depend on the channels: the bit rate covers them together, so mono
    // and stereo at 224 kbit/s both have 731 bytes.
    int32_t layer, sample_rate, bit_rate, channels, frame_size, samples_per_frame;
  } cases[] = {
      {"layer2_44k_224k", 0xFFFDB000, 2, 44100, 224, 2, 731, 1152},
      {"layer2_44k_224k_mono", 0xFFFDB0C0, 2, 44100, 224, 1, 731, 1152},
      {"layer2_48k_192k", 0xFFFDA400, 2, 48000, 192, 2, 576, 1152},
      {"layer2_32k_64k_mono", 0xFFFD48C0, 2, 32000, 64, 1, 288, 1152},
      {"layer1_44k_384k", 0xFFFFC000, 1, 44100, 384, 2, 416, 384},
      {"layer1_48k_448k", 0xFFFFE400, 1, 48000, 448, 2, 448, 384},
      {"layer3_44k_128k", 0xFFFB9000, 3, 44100, 128, 2, 417, 1152},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A little garbage before the header is skipped.
    Bytes bytes = {0x12, 0x34, 0xFF, 0x00};
    // 64 bytes are fewer than any of the frames needs, so the parser must succeed on the header
    // alone, without looking for a second frame. The 0xFF before it is a near miss, as 0x00
    // follows.
    Append(bytes, Header_Bytes(c.header, 64));
    Raw_Audio raw(bytes);
    ASSERT_EQ(0, Parse_MPEG_Audio_Header(raw.info()));
    const tarvokInfo &info = *raw.info();
    EXPECT_EQ(c.layer, info.layer);
    EXPECT_EQ(c.layer, info.audio_kind);
    EXPECT_EQ(c.sample_rate, info.sample_rate);
    EXPECT_EQ(c.bit_rate, info.audio_bit_rate);
    EXPECT_EQ(c.channels, info.channels);
    EXPECT_EQ(c.channels == 2 ? 1 : 0, info.stereo);
    EXPECT_EQ(2 * c.channels, info.bytes_per_sample);
    EXPECT_EQ(c.frame_size, info.frame_size);
    EXPECT_EQ(c.samples_per_frame, info.samples_per_frame);
    EXPECT_EQ(1, info.audio_id);
    // The mode is in bits 7 and 6, the bit rate index in bits 15 to 12 and the frequency code in
    // bits 11 and 10. For 0xFFFDA400 this gives mode 0, index 10 and code 1: stereo, 192 kbit/s
    // and 48 kHz.
    EXPECT_EQ(static_cast<int32_t>((c.header >> 6) & 3), info.audio_mode);
    EXPECT_EQ(static_cast<int32_t>((c.header >> 12) & 15), info.bitrate_index);
    EXPECT_EQ(static_cast<int32_t>((c.header >> 10) & 3), info.sampling_frequency);
  }
}

TEST(Mpeg_Audio_Header, EveryFieldOfTheWord) {
  // Layer II, no CRC, 48 kHz, padding, private, joint stereo with extension 2,
  // copyright, original, emphasis 3.
  const uint32_t h = 0xFFFCA000 | 0x0400 | 0x0200 | 0x0100 | 0x0040 | 0x0020 | 0x0008 | 0x0004 | 3;
  tarvokInfo info;
  tarvokInfoInit(&info);
  // The top byte is masked off to show that decoding works from the low 24 bits and leaves
  // checking the sync pattern to the search.
  ASSERT_EQ(0, Decode_MPEG_Audio_Header(&info, h & 0x00FFFFFF));
  EXPECT_EQ(1, info.audio_id);
  EXPECT_EQ(2, info.layer_bits);
  // The bit is inverted: 0 means that a CRC follows the header.
  EXPECT_EQ(0, info.protection_bit);
  EXPECT_EQ(10, info.bitrate_index);
  EXPECT_EQ(1, info.sampling_frequency);
  EXPECT_EQ(1, info.padding_bit);
  EXPECT_EQ(1, info.private_bit);
  EXPECT_EQ(1, info.audio_mode);
  EXPECT_EQ(2, info.mode_extension);
  EXPECT_EQ(1, info.copyright);
  EXPECT_EQ(1, info.original);
  EXPECT_EQ(3, info.emphasis);
  EXPECT_EQ(48000, info.sample_rate);
  EXPECT_EQ(192, info.audio_bit_rate);
}

TEST(Mpeg_Audio_Header, Failures) {
  struct Case {
    const char *label;
    Bytes bytes;
    // Index 15 is refused without a message, and so is input where no complete header is found;
    // the other bad fields each report their own text.
    const char *message;  // "" fails without one
  } cases[] = {
      {"layer_0", Header_Bytes(0xFFF9A400, 16), "Invalid MPEG audio layer"},
      {"free_format", Header_Bytes(0xFFFD0400, 16), "Cannot handle free-form MPEG bitrate"},
      {"frequency_3", Header_Bytes(0xFFFDAC00, 16), "Invalid MPEG frequency"},
      {"bitrate_15", Header_Bytes(0xFFFDF400, 16), ""},
      {"empty", {}, ""},
      {"no_sync", Bytes(300, 0x5A), ""},
      {"cut_header", {0x00, 0xFF, 0xFD}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Raw_Audio raw(c.bytes);
    EXPECT_EQ(1, Parse_MPEG_Audio_Header(raw.info()));
    if (c.message[0] == '\0') {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(1u, errors.size());
      EXPECT_EQ(c.message, errors[0]);
    }
  }
}

TEST(Mpeg_Audio_Header, SameStreamMatch) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  const uint32_t first = 0xFFFDA400;  // layer II, 48 kHz, stereo
  ASSERT_EQ(0, Decode_MPEG_Audio_Header(&info, first));
  struct Case {
    const char *label;
    uint32_t h;
    // 0 is a match and 1 a refusal. Free format matches here although it is refused as a stream's
    // first header.
    int expected;
  } cases[] = {
      {"same", first, 0},
      {"other_bitrate_padding", 0xFFFD9600, 0},
      // The stream has no CRC: a header with one is a sync pattern in data.
      {"crc", 0xFFFCA400, 1},
      {"joint_stereo", 0xFFFDA440, 0},
      {"dual_channel", 0xFFFDA480, 0},
      {"mono", 0xFFFDA4C0, 1},
      {"id_0", 0xFFF5A400, 1},
      {"layer_1", 0xFFFFA400, 1},
      {"layer_3", 0xFFFBA400, 1},
      {"bitrate_15", 0xFFFDF400, 1},
      {"free_format", 0xFFFD0400, 0},
      {"44k", 0xFFFDA000, 1},
      {"32k", 0xFFFDA800, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A match overwrites the mode with that of the new header, so it is set back to stereo to keep
    // the cases independent of their order.
    info.audio_mode = 0;
    EXPECT_EQ(c.expected, MPEG_Header_Match(&info, c.h));
  }
  // A match stores the per-frame fields of the new header.
  ASSERT_EQ(0, MPEG_Header_Match(&info, 0xFFFD967F));
  // The word 0xFFFD967F carries these values: index 9 in its 9, padding in the 6, and 0x7F as mode
  // 1, extension 3, both flags and emphasis 3. Callers such as Count_Frames read the padding bit
  // of the frame just found, so a match has to refresh it.
  EXPECT_EQ(9, info.bitrate_index);
  EXPECT_EQ(1, info.protection_bit);
  EXPECT_EQ(1, info.padding_bit);
  EXPECT_EQ(1, info.audio_mode);
  EXPECT_EQ(3, info.mode_extension);
  EXPECT_EQ(3, info.emphasis);
  // A single-channel stream accepts only single-channel headers.
  info.audio_mode = 3;
  EXPECT_EQ(0, MPEG_Header_Match(&info, 0xFFFDA4C0));
  EXPECT_EQ(1, MPEG_Header_Match(&info, 0xFFFDA400));
}

// Layer II codes 224 to 384 kbit/s for two channels only: in a single-channel
// stream a header with such a rate is a sync pattern inside frame data, unless
// the stream's own first header has one (an encoder wrote it so).
TEST(Mpeg_Audio_Header, SingleChannelRatesAboveTheLayerIILimit) {
  struct Case {
    const char *label;
    uint32_t first;  // the stream's first header
    uint32_t h;
    int expected;
  } cases[] = {
      {"192k stream, 160k", 0xFFFDA4C0, 0xFFFD94C0, 0},
      {"192k stream, 224k", 0xFFFDA4C0, 0xFFFDB4C0, 1},
      {"192k stream, 384k", 0xFFFDA4C0, 0xFFFDE4C0, 1},
      {"384k stream, 384k", 0xFFFDE4C0, 0xFFFDE4C0, 0},
      {"384k stream, 224k", 0xFFFDE4C0, 0xFFFDB4C0, 0},
      {"384k stream, 384k with a CRC", 0xFFFDE4C0, 0xFFFCE4C0, 1},
      {"layer I stream, 384k", 0xFFFFE4C0, 0xFFFFE4C0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The vector owns the zeroed state block and info only points to it. It is declared first so
    // that it outlives info.
    std::vector<uint8_t> memory(sizeof(tarvok_state), 0);
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.state = memory.data();
    ASSERT_EQ(0, Decode_MPEG_Audio_Header(&info, c.first));
    EXPECT_EQ(c.expected, MPEG_Header_Match(&info, c.h));
    info.state = nullptr;
  }
}

TEST(Mpeg_Audio_Header, SyncSearchAndLocatorInAnElementaryStream) {
  // A layer I sync, a lone 0xFFF byte pair and a mono header, then two frames
  // of the stream at 100 and 676.
  Bytes bytes(100, 0);
  // Each decoy fails for its own reason: the first has the wrong layer, the second no valid layer,
  // and the third fits in layer and rate but is mono while the stream is stereo.
  bytes[10] = 0xFF, bytes[11] = 0xFF, bytes[12] = 0xC0;
  bytes[30] = 0xFF, bytes[31] = 0xF0;
  bytes[50] = 0xFF, bytes[51] = 0xFD, bytes[52] = 0xA4, bytes[53] = 0xC0;
  Append(bytes, Header_Bytes(0xFFFDA400, 576));
  Append(bytes, Header_Bytes(0xFFFDA600, 577));
  Raw_Audio raw(bytes);
  tarvokInfo *info = raw.info();
  // Decoding the wanted header first gives the search something to compare with; without it the
  // decoys could not be told from the stream's own frames.
  ASSERT_EQ(0, Decode_MPEG_Audio_Header(info, 0xFFFDA400));
  bit_reader *audio = raw.fixture.audio();

  ASSERT_EQ(0, MPEG_Sync_Search(info));
  // The search stops with the header still unread, so its four bytes can be peeked and the locator
  // called next finds the same frame at 100 again.
  EXPECT_EQ(100u, audio->pos_hist[0]);
  EXPECT_EQ(0xFFFDA400u, Peek_Bits(audio, 32));

  ASSERT_EQ(0, Find_Audio_Frame(info));
  EXPECT_EQ(100, audio->sync_pos);
  EXPECT_EQ(0xFFFDA400u, raw.fixture.state()->audio_header);
  // The file position runs ahead of the bits handed out: eight bytes from the start of the header
  // have been loaded, so sync_pos and not file_pos tells where the frame is.
  EXPECT_EQ(108u, audio->file_pos);
  ASSERT_EQ(0, Find_Audio_Frame(info));
  EXPECT_EQ(676, audio->sync_pos);
  EXPECT_EQ(0xFFFDA600u, raw.fixture.state()->audio_header);
  EXPECT_EQ(1, info->padding_bit);
  // With no third frame the search runs to the end of the file and fails.
  EXPECT_EQ(1, Find_Audio_Frame(info));
}

// In a system stream the locator takes over the packet time of a header's
// first byte when it is new.
TEST(Mpeg_Audio_Header, LocatorTimesInASystemStream) {
  Bytes bytes;
  streamgen::Pes_Options options;
  options.mpeg2 = false;
  // One packet per entry, each with two whole frames; -1 stands for a packet without a time stamp.
  const int64_t pts[] = {90000, -1, 93000};
  for (int64_t p : pts) {
    Append(bytes, streamgen::Pack_Header_Mpeg1(0, 3000));
    options.pts = p;
    Bytes payload = Header_Bytes(0xFFFDA400, 576);
    Append(payload, Header_Bytes(0xFFFDA400, 576));
    Append(bytes, streamgen::Pes_Packet(0xC0, payload, options));
  }
  Reader_Fixture fixture(Reader_Fixture::Temp_File("timed.mpg", bytes), Capture_Setup);
  ASSERT_TRUE(fixture.ok());
  ASSERT_EQ(0, Probe_Stream(fixture.info(), kProbeLimit));
  ASSERT_EQ(1, Select_Audio(fixture));
  ASSERT_EQ(0, Parse_MPEG_Audio_Header(fixture.info()));
  // Parsing has used up the first header, so the reader goes back to let the locator see all six.
  Seek_Reader(fixture.audio(), 0, 0);
  tarvok_state *state = fixture.state();
  state->frame_time = 0.0;
  // Packet times count 27 MHz ticks, 300 for each 90 kHz tick of the stamp: 90000 becomes 27000000
  // and 93000 becomes 27900000. The second packet has no stamp, so its two frames keep the earlier
  // time.
  const double expected[] = {27000000.0, 27000000.0, 27000000.0,
                             27000000.0, 27900000.0, 27900000.0};
  for (double time : expected) {
    ASSERT_EQ(0, Find_Audio_Frame(fixture.info()));
    // Only the first header of a packet with a new time brings it.
    EXPECT_EQ(time, state->last_pes_time);
    Skip_Bits(fixture.audio(), 32);
  }
  EXPECT_EQ(27900000.0, state->frame_time);
}

// --- LPCM --------------------------------------------------------------------------

Bytes Lpcm_Program_Stream(uint8_t format_byte, uint8_t emphasis_byte = 0x00) {
  Bytes bytes = streamgen::Pack_Header_Mpeg2(0, 25200);
  const Bytes header = streamgen::Lpcm_Substream_Header(2, 4, emphasis_byte, format_byte, 0x80);
  streamgen::Pes_Options options;
  options.pts = 3600;
  // Sub-stream 0xA0 is the first LPCM stream, which Select_Audio then picks. The 640 zero bytes
  // are silent samples.
  Append(bytes, streamgen::Private1_Packet(0xA0, header, Bytes(640, 0), options));
  return bytes;
}

TEST(Lpcm_Header, Fields) {
  struct Case {
    const char *label;
    int rate, channels;
    // The frame size is samples times 2 bytes times channels, so 96 kHz mono and 48 kHz stereo
    // both come to 320.
    int32_t samples_per_frame, frame_size, bit_rate;
  } cases[] = {
      {"48k_stereo", 48000, 2, 80, 320, 192},
      {"48k_mono", 48000, 1, 80, 160, 96},
      {"96k_mono", 96000, 1, 160, 320, 192},
      {"96k_stereo", 96000, 2, 160, 640, 384},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Reader_Fixture fixture(
        Reader_Fixture::Temp_File(
            c.label,
            Lpcm_Program_Stream(streamgen::Lpcm_Format_Byte(16, c.rate, c.channels), 0xC0)),
        Capture_Setup);
    ASSERT_EQ(0, Probe_Stream(fixture.info(), kProbeLimit));
    ASSERT_EQ(4, Select_Audio(fixture));
    ASSERT_EQ(0, Parse_LPCM_Header(fixture.info()));
    const tarvokInfo &info = *fixture.info();
    EXPECT_EQ(4, info.audio_kind);
    EXPECT_EQ(c.rate, info.sample_rate);
    EXPECT_EQ(c.channels, info.channels);
    EXPECT_EQ(c.channels - 1, info.stereo);
    EXPECT_EQ(2 * c.channels, info.bytes_per_sample);
    EXPECT_EQ(16, info.bits_per_sample);
    EXPECT_EQ(c.samples_per_frame, info.samples_per_frame);
    EXPECT_EQ(c.frame_size, info.frame_size);
    EXPECT_EQ(c.bit_rate, info.audio_bit_rate);
    // The byte 0xC0 sets its two highest bits: bit 7 is the emphasis flag and bit 6 the mute flag.
    EXPECT_EQ(1, info.lpcm_emphasis);
    EXPECT_EQ(1, info.lpcm_mute);
    EXPECT_EQ(0x80, info.lpcm_dynamic_range);
    // Holds the coded value, which is one less than the number of channels.
    EXPECT_EQ(c.channels - 1, info.lpcm_channels);
  }
}

TEST(Lpcm_Header, Failures) {
  struct Case {
    const char *label;
    uint8_t format_byte;
    const char *message;
  } cases[] = {
      {"20_bit", streamgen::Lpcm_Format_Byte(20, 48000, 2), "Unsupported PCM quantization"},
      {"24_bit", streamgen::Lpcm_Format_Byte(24, 48000, 2), "Unsupported PCM quantization"},
      {"frequency_2", 0x21, "Invalid PCM frequency"},
      {"frequency_3", 0x31, "Invalid PCM frequency"},
      {"three_channels", streamgen::Lpcm_Format_Byte(16, 48000, 3),
       "Unsupported number of PCM channels"},
      {"six_channels", streamgen::Lpcm_Format_Byte(16, 48000, 6),
       "Unsupported number of PCM channels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Reader_Fixture fixture(Reader_Fixture::Temp_File(c.label, Lpcm_Program_Stream(c.format_byte)),
                           Capture_Setup);
    ASSERT_EQ(0, Probe_Stream(fixture.info(), kProbeLimit));
    ASSERT_EQ(4, Select_Audio(fixture));
    // Clears whatever the probe reported, so that the count below covers the parser alone.
    errors.clear();
    EXPECT_EQ(1, Parse_LPCM_Header(fixture.info()));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.message, errors[0]);
  }
  // No LPCM packet of the chosen sub-stream: a silent failure.
  Reader_Fixture fixture(
      Reader_Fixture::Temp_File("no_lpcm",
                                Lpcm_Program_Stream(streamgen::Lpcm_Format_Byte(16, 48000, 2))),
      Capture_Setup);
  ASSERT_EQ(0, Probe_Stream(fixture.info(), kProbeLimit));
  Select_Audio(fixture);
  fixture.audio()->substream_id = 0xA3;
  // Earlier reading under sub-stream 0xA0 may have set this mark. It is reset before the seek so
  // that the parser cannot take the other stream's header for the one it wants.
  fixture.audio()->lpcm_seen = 0;
  Seek_Reader(fixture.audio(), 0, 0);
  errors.clear();
  EXPECT_EQ(1, Parse_LPCM_Header(fixture.info()));
  EXPECT_TRUE(errors.empty());
}

TEST(Lpcm_Header, StoredBytes) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  // The three bytes are, in order, the flags, the format and the dynamic range. 0x80 sets only bit
  // 7, so emphasis is on and mute off.
  const uint8_t bytes[3] = {0x80, streamgen::Lpcm_Format_Byte(16, 96000, 1), 0x11};
  ASSERT_EQ(0, Decode_LPCM_Header(&info, bytes));
  EXPECT_EQ(96000, info.sample_rate);
  EXPECT_EQ(1, info.channels);
  EXPECT_EQ(160, info.samples_per_frame);
  EXPECT_EQ(320, info.frame_size);
  EXPECT_EQ(1, info.lpcm_emphasis);
  EXPECT_EQ(0, info.lpcm_mute);
  EXPECT_EQ(0x11, info.lpcm_dynamic_range);
}

// --- AC-3 --------------------------------------------------------------------------

class Bit_Writer {
 public:
  // Appends the low bits of the value, highest first, and starts a new byte whenever the last one
  // is full. Put(8, 5) followed by Put(0, 3) gives the single byte 0x40. Bits of the value above
  // the given width are dropped.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (((value >> i) & 1) != 0) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Returns a copy filled with zeros to the wanted size; a size below what was written cuts the
  // end off.
  Bytes Take(size_t size) {
    Bytes out = bytes_;
    out.resize(size, 0);
    return out;
  }

 private:
  Bytes bytes_;
  // Bits written so far. Modulo 8 it is the place of the next bit within the last byte.
  size_t used_ = 0;
};

// Syncinfo and bit stream information with every optional part chosen.
struct Ac3_Bsi {
  // The defaults make a stereo frame at 48 kHz and 192 kbit/s. A value whose flag is off, or that
  // the channel mode does not carry, must stay 0: it is not written to the frame, yet Expect_Bsi
  // still compares it.
  int fscod = 0, frmsizecod = 20, bsid = 8, bsmod = 0, acmod = 2;
  int cmixlev = 0, surmixlev = 0, dsurmod = 0, lfeon = 0, dialnorm = 27;
  int compre = 0, compr = 0, langcode = 0, langcod = 0, audprodie = 0, mixlevel = 0, roomtyp = 0;
  int dialnorm2 = 0, compr2e = 0, compr2 = 0, langcod2e = 0, langcod2 = 0, audprodi2e = 0,
      mixlevel2 = 0, roomtyp2 = 0;
  int copyrightb = 1, origbs = 0, timecod1e = 0, timecod1 = 0, timecod2e = 0, timecod2 = 0;
  // The length is coded as one less than the number of bytes, so 0 means one byte and 63 means 64.
  int addbsie = 0, addbsil = 0;
};

// Writes the fields in stream order, where each optional one shifts everything after it. A parser
// that misreads one condition therefore gets the later fields wrong as well. The caller must
// choose a size that holds all the fields; 64 bytes are too few for the longest additional
// information.
Bytes Ac3_Frame(const Ac3_Bsi &b, size_t size = 64) {
  Bit_Writer w;
  w.Put(0x0B77, 16);
  // A fixed number in the place of the first CRC, not computed from the frame; Expect_Bsi wants it
  // back unchanged.
  w.Put(0x1234, 16);
  w.Put(static_cast<uint32_t>(b.fscod), 2);
  w.Put(static_cast<uint32_t>(b.frmsizecod), 6);
  w.Put(static_cast<uint32_t>(b.bsid), 5);
  w.Put(static_cast<uint32_t>(b.bsmod), 3);
  w.Put(static_cast<uint32_t>(b.acmod), 3);
  // Present only with three front channels, which are modes 3, 5 and 7. Mode 1 is odd too but has
  // the centre channel alone, so there is nothing to mix.
  if ((b.acmod & 1) != 0 && b.acmod != 1) w.Put(static_cast<uint32_t>(b.cmixlev), 2);
  // Modes 4 to 7 are the ones with surround channels.
  if ((b.acmod & 4) != 0) w.Put(static_cast<uint32_t>(b.surmixlev), 2);
  if (b.acmod == 2) w.Put(static_cast<uint32_t>(b.dsurmod), 2);
  w.Put(static_cast<uint32_t>(b.lfeon), 1);
  auto set = [&w](int dialnorm, int compre, int compr, int langcode, int langcod, int audprodie,
                  int mixlevel, int roomtyp) {
    w.Put(static_cast<uint32_t>(dialnorm), 5);
    w.Put(static_cast<uint32_t>(compre), 1);
    if (compre != 0) w.Put(static_cast<uint32_t>(compr), 8);
    w.Put(static_cast<uint32_t>(langcode), 1);
    if (langcode != 0) w.Put(static_cast<uint32_t>(langcod), 8);
    w.Put(static_cast<uint32_t>(audprodie), 1);
    if (audprodie != 0) {
      w.Put(static_cast<uint32_t>(mixlevel), 5);
      w.Put(static_cast<uint32_t>(roomtyp), 2);
    }
  };
  set(b.dialnorm, b.compre, b.compr, b.langcode, b.langcod, b.audprodie, b.mixlevel, b.roomtyp);
  // Dual mono carries two independent programs, so the same group of fields follows once more for
  // the second.
  if (b.acmod == 0) {
    set(b.dialnorm2, b.compr2e, b.compr2, b.langcod2e, b.langcod2, b.audprodi2e, b.mixlevel2,
        b.roomtyp2);
  }
  w.Put(static_cast<uint32_t>(b.copyrightb), 1);
  w.Put(static_cast<uint32_t>(b.origbs), 1);
  w.Put(static_cast<uint32_t>(b.timecod1e), 1);
  if (b.timecod1e != 0) w.Put(static_cast<uint32_t>(b.timecod1), 14);
  w.Put(static_cast<uint32_t>(b.timecod2e), 1);
  if (b.timecod2e != 0) w.Put(static_cast<uint32_t>(b.timecod2), 14);
  w.Put(static_cast<uint32_t>(b.addbsie), 1);
  if (b.addbsie != 0) {
    w.Put(static_cast<uint32_t>(b.addbsil), 6);
    // The bytes count up from 0xA0, so one that is lost or out of place shows in the comparison.
    // The last possible value, 0xA0 + 63, still fits in 8 bits.
    for (int i = 0; i <= b.addbsil; ++i) w.Put(static_cast<uint32_t>(0xA0 + i), 8);
  }
  return w.Take(size);
}

void Expect_Bsi(const Ac3_Bsi &b, const tarvokInfo &info) {
  EXPECT_EQ(0x1234, info.ac3_crc1);
  EXPECT_EQ(b.fscod, info.ac3_fscod);
  EXPECT_EQ(b.frmsizecod, info.ac3_frmsizecod);
  EXPECT_EQ(b.bsid, info.ac3_bsid);
  EXPECT_EQ(b.bsmod, info.ac3_bsmod);
  EXPECT_EQ(b.acmod, info.ac3_acmod);
  EXPECT_EQ(b.cmixlev, info.ac3_cmixlev);
  EXPECT_EQ(b.surmixlev, info.ac3_surmixlev);
  EXPECT_EQ(b.dsurmod, info.ac3_dsurmod);
  EXPECT_EQ(b.lfeon, info.ac3_lfeon);
  EXPECT_EQ(b.dialnorm, info.ac3_dialnorm);
  EXPECT_EQ(b.compre, info.ac3_compre);
  EXPECT_EQ(b.compr, info.ac3_compr);
  EXPECT_EQ(b.langcode, info.ac3_langcode);
  EXPECT_EQ(b.langcod, info.ac3_langcod);
  EXPECT_EQ(b.audprodie, info.ac3_audprodie);
  EXPECT_EQ(b.mixlevel, info.ac3_mixlevel);
  EXPECT_EQ(b.roomtyp, info.ac3_roomtyp);
  EXPECT_EQ(b.dialnorm2, info.ac3_dialnorm2);
  EXPECT_EQ(b.compr2e, info.ac3_compr2e);
  EXPECT_EQ(b.compr2, info.ac3_compr2);
  EXPECT_EQ(b.langcod2e, info.ac3_langcod2e);
  EXPECT_EQ(b.langcod2, info.ac3_langcod2);
  EXPECT_EQ(b.audprodi2e, info.ac3_audprodi2e);
  EXPECT_EQ(b.mixlevel2, info.ac3_mixlevel2);
  EXPECT_EQ(b.roomtyp2, info.ac3_roomtyp2);
  EXPECT_EQ(b.copyrightb, info.ac3_copyrightb);
  EXPECT_EQ(b.origbs, info.ac3_origbs);
  EXPECT_EQ(b.timecod1e, info.ac3_timecod1e);
  EXPECT_EQ(b.timecod1, info.ac3_timecod1);
  EXPECT_EQ(b.timecod2e, info.ac3_timecod2e);
  EXPECT_EQ(b.timecod2, info.ac3_timecod2);
  EXPECT_EQ(b.addbsie, info.ac3_addbsie);
  EXPECT_EQ(b.addbsil, info.ac3_addbsil);
  for (int i = 0; i < 64; ++i) {
    // Entries past the coded length must be 0, and all 64 must be when the flag is off.
    EXPECT_EQ(b.addbsie != 0 && i <= b.addbsil ? 0xA0 + i : 0, info.ac3_addbsi[i]) << i;
  }
}

TEST(Ac3_Header, BitStreamInformation) {
  struct Case {
    const char *label;
    Ac3_Bsi bsi;
    int32_t sample_rate, channels, bit_rate, frame_words;
  };
  std::vector<Case> cases;
  {
    Ac3_Bsi b;  // 2/0 with Dolby surround mode, 48 kHz, 192 kbit/s
    b.dsurmod = 2;
    cases.push_back({"acmod2", b, 48000, 2, 192, 384});
  }
  {
    Ac3_Bsi b;  // 3/2 + LFE: six channels
    // Three front channels, two surround channels and the LFE channel make six.
    b.acmod = 7, b.lfeon = 1, b.cmixlev = 1, b.surmixlev = 2, b.frmsizecod = 30;
    b.compre = 1, b.compr = 0x5A, b.audprodie = 1, b.mixlevel = 17, b.roomtyp = 2;
    cases.push_back({"acmod7_lfe", b, 48000, 6, 448, 896});
  }
  {
    Ac3_Bsi b;  // 1/0: no centre mix level, the next field is lfeon
    // One centre channel and the LFE channel count as two, although the stereo flag stays 0. Size
    // code 9 is the longer of the two 64 kbit/s sizes at 44.1 kHz, 140 words where the exact
    // length is about 139.3.
    b.acmod = 1, b.lfeon = 1, b.dialnorm = 31, b.fscod = 1, b.frmsizecod = 9;
    cases.push_back({"acmod1", b, 44100, 2, 64, 140});
  }
  {
    Ac3_Bsi b;  // 1+1 dual mono: the second set of fields, 32 kHz
    b.acmod = 0, b.fscod = 2, b.frmsizecod = 37, b.dialnorm2 = 9, b.compr2e = 1, b.compr2 = 0x33;
    b.langcod2e = 1, b.langcod2 = 0x44, b.audprodi2e = 1, b.mixlevel2 = 5, b.roomtyp2 = 1;
    b.langcode = 1, b.langcod = 0x09;
    cases.push_back({"acmod0", b, 32000, 2, 640, 1920});
  }
  {
    Ac3_Bsi b;  // time codes and additional information
    b.acmod = 6, b.surmixlev = 1, b.timecod1e = 1, b.timecod1 = 0x2ABC, b.timecod2e = 1;
    // Length code 63 fills the whole array of 64 bytes, the upper limit of the field.
    b.timecod2 = 0x1001, b.addbsie = 1, b.addbsil = 63, b.origbs = 1, b.copyrightb = 0;
    b.frmsizecod = 0;
    cases.push_back({"acmod6_addbsi", b, 48000, 4, 32, 64});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = {0x0B, 0x00, 0x77};  // near misses of the sync word first
    // The frame starts at offset 3, so the sync word has to be found at an odd position too. 200
    // bytes leave room for the longest additional information.
    Append(bytes, Ac3_Frame(c.bsi, 200));
    Raw_Audio raw(bytes);
    ASSERT_EQ(0, Parse_AC3_Header(raw.info()));
    const tarvokInfo &info = *raw.info();
    Expect_Bsi(c.bsi, info);
    EXPECT_EQ(5, info.audio_kind);
    EXPECT_EQ(c.sample_rate, info.sample_rate);
    EXPECT_EQ(c.channels, info.channels);
    // The flag follows the channel mode and not the channel count: mode 1 with LFE has two
    // channels and is still not stereo.
    EXPECT_EQ(c.bsi.acmod != 1 ? 1 : 0, info.stereo);
    EXPECT_EQ(2 * c.channels, info.bytes_per_sample);
    EXPECT_EQ(16, info.bits_per_sample);
    EXPECT_EQ(c.bit_rate, info.audio_bit_rate);
    EXPECT_EQ(1536, info.samples_per_frame);
    EXPECT_EQ(c.frame_words, info.frame_size);
  }
}

TEST(Ac3_Header, Failures) {
  Ac3_Bsi b;
  b.fscod = 3;
  {
    Raw_Audio raw(Ac3_Frame(b));
    EXPECT_EQ(1, Parse_AC3_Header(raw.info()));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Invalid AC3 frequency", errors[0]);
  }
  b.fscod = 0;
  // The valid size codes end at 37. Unlike a bad frequency code, this one fails without a message.
  b.frmsizecod = 40;  // reserved: no frame size
  {
    Raw_Audio raw(Ac3_Frame(b));
    EXPECT_EQ(1, Parse_AC3_Header(raw.info()));
    EXPECT_TRUE(errors.empty());
  }
  // No data, a sync word with its header cut off, and a run of first sync bytes that never meets
  // the second.
  for (const Bytes &bytes : {Bytes{}, Bytes{0x0B, 0x77, 0x12}, Bytes(100, 0x0B)}) {
    Raw_Audio raw(bytes);
    EXPECT_EQ(1, Parse_AC3_Header(raw.info()));
    EXPECT_TRUE(errors.empty());
  }
}

// The locator accepts frames that keep the first frame's sampling rate and
// channel mode, and takes each new frame size.
TEST(Ac3_Header, LocatorAndRecheck) {
  Ac3_Bsi first;
  Ac3_Bsi bigger = first;
  bigger.frmsizecod = 24;
  Ac3_Bsi other_mode = first;
  other_mode.acmod = 7;
  Ac3_Bsi other_rate = first;
  other_rate.fscod = 1;
  Bytes bytes;
  // The frames are spaced 100 bytes apart although their headers announce 768 or more. This works
  // because the locator searches on from the header instead of jumping by the frame size.
  Append(bytes, Ac3_Frame(first, 100));
  Append(bytes, Ac3_Frame(other_mode, 100));
  Append(bytes, Ac3_Frame(bigger, 100));
  Append(bytes, Ac3_Frame(other_rate, 100));
  Append(bytes, Ac3_Frame(first, 100));
  Raw_Audio raw(bytes);
  tarvokInfo *info = raw.info();
  ASSERT_EQ(0, Parse_AC3_Header(info));
  EXPECT_EQ(384, info->frame_size);
  bit_reader *audio = raw.fixture.audio();
  ASSERT_EQ(0, Find_AC3_Frame(info));
  // Parsing took the frame at 0, and the one at 100 is passed over for its different channel mode.
  EXPECT_EQ(200, audio->sync_pos);
  EXPECT_EQ(24, info->ac3_frmsizecod);
  // Size code 24 is 256 kbit/s, which at 48 kHz makes 512 words.
  EXPECT_EQ(512, info->frame_size);
  ASSERT_EQ(0, Find_AC3_Frame(info));
  // The frame at 300 is passed over for its sampling rate. The one at 400 has the first frame's
  // size code again, so the size returns to 384 words.
  EXPECT_EQ(400, audio->sync_pos);
  EXPECT_EQ(384, info->frame_size);
  EXPECT_EQ(1, Find_AC3_Frame(info));
}

}  // namespace
