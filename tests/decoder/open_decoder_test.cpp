// The decoder glue of the open and the close, against a stand-in decoder
// library that logs every call: the creation and priming sequence, the
// priming bytes (against FFmpeg's own demux of the file), the output
// descriptor per format, the three priming failures, finish-then-release at
// close, and the opens from a host handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"
#include "open_support.h"
#include "probe/probe.h"
#include "reader_fixture.h"
#include "support.h"

// ---- The stand-in decoder library -------------------------------------------
// This executable's definitions of the two creators take the place of the
// decoder library's.
namespace fake {

// Filled by position in the failure tables further down: {true, false, 0} fails the creation,
// {false, true, 0} refuses the bytes, {false, false, 1} gives a non-zero ready answer. The
// defaults describe a decoder that works, so the order of the fields must stay.
struct Behaviour {
  bool create_fails = false;
  bool feed_takes_nothing = false;
  uint32_t ready_answer = 0;
};

Behaviour video_behaviour;
Behaviour audio_behaviour;
// Calls of both kinds go into one list, so a test can check the order between the video and the
// audio decoder as well as within one.
std::vector<std::string> log;
std::vector<uint8_t> video_primed;  // bytes of the first feed of each kind
std::vector<uint8_t> audio_primed;
// Create adds one and Release takes one off. Reset leaves it alone, so an object that leaks in one
// pass of a loop still shows when the test ends.
int live_objects = 0;

// stream has to stay the first member: the library's user holds a DecoderStream pointer, and Of
// casts that same address back to the whole object.
struct Object {
  DecoderStream stream;
  const char *kind;
  // Points at one of the two globals above, not at a copy, so a change to the global also reaches
  // an object already created.
  const Behaviour *behaviour;
  int feeds;
};

// Upper case, without prefix or padding: 0x101B3 becomes "101B3". The expected log lines are
// written in this form.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

Object *Of(DecoderStream *d) { return reinterpret_cast<Object *>(d); }

// The call is logged and its bytes are kept even when the answer is 0, so a refused feed still
// leaves its trace in the log.
uint32_t Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count) {
  Object *object = Of(d);
  log.push_back(std::string(object->kind) + " feed " + std::to_string(count));
  // Compared as a std::string because comparing the two character pointers would compare
  // addresses, not text.
  std::vector<uint8_t> &primed = std::string(object->kind) == "video" ? video_primed : audio_primed;
  // The counter goes up on every feed, whatever the pointer. Later feeds therefore leave the
  // priming bytes as they were, and a first feed with a null pointer leaves them empty.
  if (object->feeds++ == 0 && bytes != nullptr) primed.assign(bytes, bytes + count);
  return object->behaviour->feed_takes_nothing ? 0 : count;
}

// The log gives the id first and then the offset, the reverse of the parameters. Id 0x10007 with
// offset 3 and size 0 reads "video control 10007 3 0". The pointer is left out.
uint32_t Control(DecoderStream *d, int32_t offset, uint32_t id, void * /*pointer*/, uint32_t size) {
  Object *object = Of(d);
  log.push_back(std::string(object->kind) + " control " + Hex(id) + " " + std::to_string(offset) +
                " " + std::to_string(size));
  // The configured answer goes to the ready query alone. Other ids get 0, so a failure set up
  // through ready_answer cannot come from an earlier control call.
  return id == QORVATEK_CTL_READY ? object->behaviour->ready_answer : 0;
}

// Does not free or count anything: an object that is finished but never released still counts as
// live.
void Finish(DecoderStream *d, int32_t abort) {
  log.push_back(std::string(Of(d)->kind) + " finish " + std::to_string(abort));
}

// kind is read for the log before the delete, and the object is gone afterwards. A second release
// of the same pointer would be undefined behaviour.
void Release(DecoderStream *d) {
  log.push_back(std::string(Of(d)->kind) + " release");
  --live_objects;
  delete Of(d);
}

// The slots are positional. The code under test may call these four entries and no others, since a
// call through a null slot has no function to reach.
const DecoderOps kOps = {nullptr, nullptr, nullptr, Feed,   nullptr,
                         Control, nullptr, Finish,  Release};

// The attempt is logged before it can fail, so a refused creation shows in the log but does not
// raise live_objects.
DecoderStream *Create(const char *kind, const Behaviour &behaviour) {
  log.push_back(std::string("create ") + kind);
  if (behaviour.create_fails) return nullptr;
  ++live_objects;
  // The inner braces set the first member of the stream to the call table, through which the
  // caller reaches Feed, Control, Finish and Release.
  auto *object = new Object{{&kOps}, kind, &behaviour, 0};
  return &object->stream;
}

// Assigns to the globals in place, so behaviour pointers held by existing objects stay valid. A
// test that wants a failure must set it after this call, or it is wiped.
void Reset() {
  video_behaviour = Behaviour{};
  audio_behaviour = Behaviour{};
  log.clear();
  video_primed.clear();
  audio_primed.clear();
}

}  // namespace fake

extern "C" DecoderStream *qorvatekCreateVideo(void) {
  return fake::Create("video", fake::video_behaviour);
}
extern "C" DecoderStream *qorvatekCreateAudio(void) {
  return fake::Create("audio", fake::audio_behaviour);
}

namespace {

using namespace open_support;

// The first `size` bytes of the video elementary stream from its first
// sequence header on, as FFmpeg demuxes the file.
std::vector<uint8_t> Reference_Sequence_Header(const std::string &path, size_t size) {
  const std::string es = Temp_Path("reference_video.es");
  // With -c copy the stream is demuxed but not re-encoded, so its bytes can be compared one for
  // one. -y overwrites the output of an earlier call, and -nostdin keeps ffmpeg from reading the
  // test's input.
  const std::string command =
      "ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v:0 -c copy -f rawvideo '" + es + "'";
  // An empty result stands for every failure here, so callers check the size before they compare.
  if (std::system(command.c_str()) != 0) return {};
  const std::vector<uint8_t> bytes = Read_File(es);
  // Written as i + 4 <= size because size() - 4 would wrap around for a file shorter than four
  // bytes. 00 00 01 B3 is the MPEG video sequence header start code.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
      // Too few bytes after the header give an empty result rather than a short one.
      if (i + size > bytes.size()) return {};
      return {bytes.begin() + static_cast<ptrdiff_t>(i),
              bytes.begin() + static_cast<ptrdiff_t>(i + size)};
    }
  }
  return {};
}

class Decoder_Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    Reset_Heap();
  }
  // The count is not reset between tests, so one leaked decoder also fails the tests that run
  // after it in the same process.
  void TearDown() override { EXPECT_EQ(fake::live_objects, 0) << "a decoder was not released"; }
};

// The log is compared as a whole, so an extra call, a missing one or a changed order fails. For
// the AC-3 file this also shows that the audio creator is never called.
TEST_F(Decoder_Glue, PrimingSequenceAndCloseOrder) {
  struct Case {
    const char *name;
    bool mpeg_audio;
  };
  for (const Case &c : {Case{"m1v_ibbp.m1v", false}, Case{"vcd.mpg", true},
                        Case{"dvd_mp2.mpg", true}, Case{"dvd_ac3.mpg", false}}) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    const std::string path = Fixture(c.name);
    tarvokInfo info;
    Init_Counted(&info, path);
    info.fast_open = 0;
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    std::vector<std::string> opening = {
        "create video", "video control 10002 0 0", "video control 101B3 0 0",
        // a plain record: the caller's thread
        "video control 10007 1 0", "video feed 150", "video control 10202 0 0"};
    // The audio calls are appended, so the video decoder must be created, primed and asked for
    // readiness before the audio decoder exists.
    if (c.mpeg_audio) {
      for (const char *call :
           {"create audio", "audio control 10FFF 0 0", "audio feed 4", "audio control 10202 0 0"}) {
        opening.emplace_back(call);
      }
      EXPECT_EQ(info.audio_header_size, 4);
      EXPECT_EQ(fake::audio_primed, std::vector<uint8_t>(info.audio_header, info.audio_header + 4));
      // Stops the test before the index below could read an empty vector. 0xFF is the first byte
      // of an MPEG audio sync word.
      ASSERT_FALSE(fake::audio_primed.empty());
      EXPECT_EQ(fake::audio_primed[0], 0xFF);
    }
    EXPECT_EQ(fake::log, opening);
    EXPECT_EQ(info.video_header_size, 150);
    // Without a working ffmpeg the reference is empty and the size check ends the test. The same
    // 150 bytes must then appear in the record and in what the decoder was fed.
    const std::vector<uint8_t> reference = Reference_Sequence_Header(path, 150);
    ASSERT_EQ(reference.size(), 150u);
    EXPECT_EQ(std::vector<uint8_t>(info.video_header, info.video_header + 150), reference);
    EXPECT_EQ(fake::video_primed, reference);
    EXPECT_EQ(info.frame_rate_int, 25);

    // Drops the opening calls so that the comparison below sees the close alone.
    fake::log.clear();
    tarvokCloseMPEG(&info);
    // The audio decoder goes first.
    std::vector<std::string> closing = {"video finish 1", "video release"};
    // Inserted at the front, which gives audio finish, audio release, video finish, video release.
    // Both finishes carry the abort argument 1.
    if (c.mpeg_audio) closing.insert(closing.begin(), {"audio finish 1", "audio release"});
    EXPECT_EQ(fake::log, closing);
    EXPECT_TRUE(Heap().live.empty());
  }
}

// The record's thread count reaches the video decoder before its priming
// bytes, on every open that makes one: full scan, fast open, a reopen from
// the cache and an open from index files. The audio decoder gets none. A
// record without the extension fields decodes on the caller's thread: 1.
TEST_F(Decoder_Glue, ThreadCountReachesTheVideoDecoderBeforePriming) {
  const std::string path = Fixture("vcd.mpg");
  const std::string video_index = Temp_Path("threads_glue.vidx");
  const std::string audio_index = Temp_Path("threads_glue.aidx");
  {
    // Writes the two index files once for the index_files cases. The audio path comes before the
    // video path, both here and in tarvokOpenMPEGIdx.
    tarvokInfo info;
    Init_Counted(&info, path);
    info.fast_open = 0;
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    ASSERT_EQ(tarvokSaveIdx(&info, audio_index.c_str(), video_index.c_str()), 0) << All_Messages();
    tarvokCloseMPEG(&info);
  }
  // The trace prints the number of the value: 0 full, 1 fast, 2 cache_hit, 3 index_files.
  enum class how { full, fast, cache_hit, index_files };
  struct Case {
    how open;
    int32_t threads;
    bool extended;  // declared: the threads field is set and read
  };
  // 0 and -4 are expected to reach the decoder unchanged, as in "video control 10007 -4 0". In the
  // plain rows the 1 is not written to the record; it is the count expected to be sent.
  const Case cases[] = {{how::full, 0, true},        {how::full, 1, true},
                        {how::fast, 5, true},        {how::cache_hit, 3, true},
                        {how::index_files, 2, true}, {how::full, -4, true},
                        {how::full, 1, false},       {how::fast, 1, false},
                        {how::cache_hit, 1, false},  {how::index_files, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("open " + std::to_string(static_cast<int>(c.open)) + ", threads " +
                 std::to_string(c.threads) + (c.extended ? "" : ", plain record"));
    // An earlier open and close under the same tag, so that the open being tested can find a cache
    // entry.
    if (c.open == how::cache_hit) {
      tarvokInfo first;
      Init_Counted(&first, path);
      first.cache_tag = 77;
      ASSERT_EQ(tarvokOpenMPEG(&first), 0) << All_Messages();
      tarvokCloseMPEG(&first);
    }
    // Must follow the preparing open: that one sends a thread count too, and the count of 1 below
    // would otherwise come out as 2.
    fake::Reset();
    tarvokInfo info;
    Init_Counted(&info, path, c.extended);
    if (c.extended) info.threads = c.threads;
    info.fast_open = c.open == how::full ? 0 : 1;
    info.cache_tag = c.open == how::cache_hit ? 77 : 0;
    const int32_t result =
        c.open == how::index_files
            ? tarvokOpenMPEGIdx(&info, audio_index.c_str(), video_index.c_str(), 1)
            : tarvokOpenMPEG(&info);
    ASSERT_EQ(result, 0) << All_Messages();
    const std::string control = "video control 10007 " + std::to_string(c.threads) + " 0";
    const auto sent = std::find(fake::log.begin(), fake::log.end(), control);
    ASSERT_NE(sent, fake::log.end()) << "no thread count sent";
    const auto primed = std::find(fake::log.begin(), fake::log.end(), "video feed 150");
    EXPECT_LT(sent, primed) << "the count must come before the priming bytes";
    // The search text leaves out the kind, so a thread count sent to the audio decoder would be
    // counted as well.
    EXPECT_EQ(std::count_if(fake::log.begin(), fake::log.end(),
                            [](const std::string &call) {
                              return call.find("control 10007") != std::string::npos;
                            }),
              1)
        << "once, and to the video decoder only";
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty());
  }
  std::remove(video_index.c_str());
  std::remove(audio_index.c_str());
}

// The descriptor the decoder gets per output format, and the buffers behind it.
TEST_F(Decoder_Glue, OutputDescriptorPerFormat) {
  // A row gives the request (flags and fourcc) and what must come of it. buffer_bytes is the size
  // of one picture: for YV12 at 352 by 288 it is 352 * 288 * 3 / 2 = 152064.
  struct Case {
    uint32_t flags;
    uint32_t fourcc;  // 0: derived from flags
    uint32_t expected_fourcc;
    int32_t stride[3];
    size_t buffer_bytes;
  };
  const int32_t w = 352;
  const int32_t h = 288;
  // The first three rows leave the fourcc at 0 and let the flags choose; the others name one,
  // which wins over the flags. Packed RGB has a negative stride, whose magnitude times the height
  // is the buffer size: 1056 * 288 = 304128 for BGR3.
  const Case cases[] = {
      {1, 0, TARVOK_FOURCC('Y', 'V', '1', '2'), {w, w / 2, w / 2}, w * h * 3 / 2},
      {7, 0, TARVOK_FOURCC('B', 'G', 'R', 'A'), {-4 * w, 0, 0}, 4 * w * h},
      {15, 0, TARVOK_FOURCC('B', 'G', 'R', '3'), {-1056, 0, 0}, 1056 * h},
      {1,
       TARVOK_FOURCC('I', '4', '2', '0'),
       TARVOK_FOURCC('I', '4', '2', '0'),
       {w, w / 2, w / 2},
       w * h * 3 / 2},
      {1,
       TARVOK_FOURCC('Y', 'U', 'Y', '2'),
       TARVOK_FOURCC('Y', 'U', 'Y', '2'),
       {2 * w, 0, 0},
       2 * w * h},
      {1,
       TARVOK_FOURCC('Y', 'U', 'Y', 'V'),
       TARVOK_FOURCC('Y', 'U', 'Y', 'V'),
       {2 * w, 0, 0},
       2 * w * h},
      {1,
       TARVOK_FOURCC('U', 'Y', 'V', 'Y'),
       TARVOK_FOURCC('U', 'Y', 'V', 'Y'),
       {2 * w, 0, 0},
       2 * w * h},
      {1,
       TARVOK_FOURCC('R', '5', '5', '5'),
       TARVOK_FOURCC('R', '5', '5', '5'),
       {-704, 0, 0},
       704 * h},
      {1,
       TARVOK_FOURCC('R', '5', '6', '5'),
       TARVOK_FOURCC('R', '5', '6', '5'),
       {-704, 0, 0},
       704 * h},
      {1,
       TARVOK_FOURCC('B', 'G', 'R', '4'),
       TARVOK_FOURCC('B', 'G', 'R', '4'),
       {-4 * w, 0, 0},
       4 * w * h},
      {1,
       TARVOK_FOURCC('R', '3', '2', 'C'),
       TARVOK_FOURCC('R', '3', '2', 'C'),
       {-4 * w, 0, 0},
       4 * w * h},
  };
  const std::string path = Fixture("m1v_ibbp.m1v");
  for (const Case &c : cases) {
    // The length is given because the four characters have no terminating zero.
    SCOPED_TRACE(std::string(reinterpret_cast<const char *>(&c.expected_fourcc), 4));
    Reset_Heap();
    tarvokInfo info;
    Init_Counted(&info, path);
    // An assignment, not an or: any bits set by Init_Counted are dropped.
    info.flags = c.flags;
    info.output_fourcc = c.fourcc;
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    EXPECT_EQ(info.output_fourcc, c.expected_fourcc);
    // Points into the open record's state, so all reads through it come before the close.
    const tarvok_state *state = State(&info);
    const QorvatekVideoOut &out = state->video_out;
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    EXPECT_EQ(out.fourcc, c.expected_fourcc);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.stride[i], c.stride[i]) << "plane " << i;
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(state->pic_buffer[i][0], nullptr);
      // The map goes from block address to size, so the lookup succeeds only if the first plane
      // pointer is the very start of an allocation.
      auto block = Heap().live.find(state->pic_buffer[i][0]);
      ASSERT_NE(block, Heap().live.end());
      EXPECT_EQ(block->second, c.buffer_bytes);
    }
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty());
  }
}

// The priming test shows that this file normally gets an audio decoder too, so an empty log means
// that flags of 0 suppress both kinds.
TEST_F(Decoder_Glue, NoPicturesNoDecoder) {
  tarvokInfo info;
  const std::string path = Fixture("vcd.mpg");
  Init_Counted(&info, path);
  info.flags = 0;
  // A slot of its own: a reopen of an earlier test's open would bring back
  // that open's priming bytes.
  info.cache_tag = 0x7e5d;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  EXPECT_TRUE(fake::log.empty());
  EXPECT_EQ(info.output_fourcc, 0u);
  EXPECT_EQ(info.video_header_size, 0);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(fake::log.empty());
}

TEST_F(Decoder_Glue, PrimingFailuresCloseEverything) {
  struct Case {
    fake::Behaviour behaviour;
    const char *message;
    // False where the creator itself fails: there is no object then, and no finish or release to
    // look for.
    bool created;
  };
  const Case cases[] = {
      {{true, false, 0}, "Unable to create video decoder", false},
      {{false, true, 0}, "Unable to find sequence header", true},
      {{false, false, 1}, "Could not find initialize frame parser", true},
  };
  const std::string path = Fixture("m2v_closed.m2v");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    fake::Reset();
    fake::video_behaviour = c.behaviour;
    Reset_Heap();
    // Counted before the open, so a file descriptor left behind by the failed open shows as a
    // difference.
    const int descriptors = Open_Descriptors();
    tarvokInfo info;
    Init_Counted(&info, path);
    EXPECT_EQ(tarvokOpenMPEG(&info), 1);
    EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    EXPECT_EQ(info.is_open, 0);
    EXPECT_EQ(info.state, nullptr);
    EXPECT_TRUE(Heap().live.empty());
    EXPECT_EQ(Open_Descriptors(), descriptors);
    if (c.created) {
      // Guards size() - 2 against wrapping around. Only the last two calls are compared, because
      // the calls before them depend on the step that failed.
      ASSERT_GE(fake::log.size(), 2u);
      EXPECT_EQ(fake::log[fake::log.size() - 2], "video finish 1");
      EXPECT_EQ(fake::log.back(), "video release");
    }
  }
}

// ---- Audio output set-up over a reader fixture --------------------------------

void Select_Audio(Reader_Fixture &fixture, uint32_t stream_code, uint32_t substream) {
  // Stands in for the part of the open that picks an audio stream. Callers run Probe_Stream first,
  // then this, then the header parser, and the set-up last.
  tarvokInfo *info = fixture.info();
  bit_reader *audio = fixture.audio();
  audio->demux_mode = info->system_type;
  audio->end_pos = static_cast<uint64_t>(fixture.state()->video_end);
  audio->stream_code = stream_code;
  audio->substream_id = substream;
  // Comes last, once the stream, substream and end are in place, and puts the reader back at the
  // start of the data.
  Seek_Reader(audio, static_cast<uint64_t>(fixture.state()->video_start), 0);
}

TEST_F(Decoder_Glue, MpegAudioDecoderPrimedWithFirstHeader) {
  Reader_Fixture fixture(Fixture("mp2_44k_stereo.mp2"));
  ASSERT_TRUE(fixture.ok());
  tarvokInfo *info = fixture.info();
  ASSERT_EQ(Probe_Stream(info, kProbeLimit), 0);
  // 0x1C0 is the start code of the first MPEG audio stream. This file is a bare elementary stream,
  // so the header found must be its first four bytes.
  Select_Audio(fixture, 0x1C0, 0);
  ASSERT_EQ(Parse_MPEG_Audio_Header(info), 0);
  ASSERT_EQ(Setup_Audio_Decoder(info), 0);
  const std::vector<std::string> opening = {"create audio", "audio control 10FFF 0 0",
                                            "audio feed 4", "audio control 10202 0 0"};
  EXPECT_EQ(fake::log, opening);
  const std::vector<uint8_t> file = Read_File(Fixture("mp2_44k_stereo.mp2"));
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(info->audio_header_size, 4);
  EXPECT_EQ(std::vector<uint8_t>(info->audio_header, info->audio_header + 4),
            std::vector<uint8_t>(file.begin(), file.begin() + 4));
  EXPECT_EQ(fake::audio_primed, std::vector<uint8_t>(file.begin(), file.begin() + 4));
  // Takes the address of the pointer, because it must both release the decoder and clear the
  // pointer in the state.
  Decoder_Release(&fixture.state()->audio_decoder);
  EXPECT_EQ(fixture.state()->audio_decoder, nullptr);
}

TEST_F(Decoder_Glue, AudioPrimingFailures) {
  struct Case {
    fake::Behaviour behaviour;
    const char *message;
  };
  const Case cases[] = {
      {{true, false, 0}, "Unable to create audio decoder"},
      {{false, true, 0}, "Unable to find audio sync header"},
      {{false, false, 1}, "Could not find initialize audio frame parser"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    fake::Reset();
    fake::audio_behaviour = c.behaviour;
    Reader_Fixture fixture(Fixture("mp2_48k_mono.mp2"),
                           [](tarvokInfo *info) { info->err_printf = Keep_Message; });
    // Cleared after the fixture is built, so messages from its construction cannot satisfy the
    // check below.
    Messages().clear();
    ASSERT_TRUE(fixture.ok());
    tarvokInfo *info = fixture.info();
    ASSERT_EQ(Probe_Stream(info, kProbeLimit), 0);
    Select_Audio(fixture, 0x1C0, 0);
    ASSERT_EQ(Parse_MPEG_Audio_Header(info), 0);
    EXPECT_EQ(Setup_Audio_Decoder(info), 1);
    EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    Decoder_Release(&fixture.state()->audio_decoder);
  }
}

TEST_F(Decoder_Glue, PcmOutputGetsWaveBlockAndSubstreamHeader) {
  Reader_Fixture fixture(Fixture("dvd_lpcm.mpg"));
  ASSERT_TRUE(fixture.ok());
  tarvokInfo *info = fixture.info();
  ASSERT_EQ(Probe_Stream(info, kProbeLimit), 0);
  ASSERT_NE(info->lpcm_stream_count, 0);
  // 0x1BD is private stream 1, which carries linear PCM on DVD; 0xA0 is the first such substream.
  Select_Audio(fixture, 0x1BD, 0xA0);
  ASSERT_EQ(Parse_LPCM_Header(info), 0);
  ASSERT_EQ(info->audio_kind, 4);
  ASSERT_EQ(Setup_Audio_Output(info, nullptr, 0), 0);
  EXPECT_TRUE(fake::log.empty()) << "linear PCM needs no decoder";
  const tarvok_state *state = fixture.state();
  EXPECT_EQ(state->deliver_samples, &Copy_PCM_Samples);
  EXPECT_EQ(state->seek_decode, nullptr);
  ASSERT_EQ(info->audio_header_size, 20);
  // 48 kHz, two 16-bit channels.
  const uint8_t wave[20] = {1,    0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE,
                            0x02, 0, 4, 0, 16,   0,    0, 0, 0,    0};
  // The fields are little-endian: 80 BB 00 00 is 48000 samples a second, and 00 EE 02 00 is 192000
  // bytes a second, which is 48000 times the 4 bytes of one two-channel sample.
  EXPECT_EQ(std::memcmp(info->audio_header, wave, sizeof wave), 0);
  EXPECT_EQ(info->lpcm_header_size, 6);
  EXPECT_EQ(info->lpcm_header[0], 0xA0);
  // The record's copy must equal the header the reader itself holds, starting with the substream
  // number 0xA0 chosen above.
  EXPECT_EQ(std::memcmp(info->lpcm_header, fixture.audio()->substream_hdr, 6), 0);
}

// ---- Opening from a host handle -----------------------------------------------

std::vector<std::string> &Asked() {
  // One list for the whole process, handed out by reference; a test that compares it clears it
  // first.
  static std::vector<std::string> names;
  return names;
}

tarvokProc Counting_Resolver(const char *name) {
  // Noted before the lookup, so names answered with null are in the list too.
  Asked().emplace_back(name);
  const std::string n(name);
  if (n == "malloc") return reinterpret_cast<tarvokProc>(&Counting_Malloc);
  if (n == "free") return reinterpret_cast<tarvokProc>(&Counting_Free);
  if (n == "err_printf") return reinterpret_cast<tarvokProc>(&Keep_Message);
  // Null means no answer, and the open falls back to its default, as OpenExistingThroughResolver
  // checks for prg_printf and wrn_printf.
  return nullptr;
}

// The resolver answers with functions, so a thread count is handed over as a function that returns
// it, not as a number.
int32_t Three_Threads() { return 3; }

tarvokProc Threads_Resolver(const char *name) {
  if (std::string(name) == "threads") return reinterpret_cast<tarvokProc>(&Three_Threads);
  return Counting_Resolver(name);
}

bool Handle_Usable(int fd) {
  // pread reads at offset 0 without moving the file position, so the check does not disturb a
  // handle shared with a reader. The file must not be empty.
  char byte = 0;
  return fcntl(fd, F_GETFD) != -1 && pread(fd, &byte, 1, 0) == 1;
}

TEST_F(Decoder_Glue, OpenExistingThroughResolver) {
  const std::string path = Fixture("m2v_ip.m2v");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Asked().clear();
  Messages().clear();
  tarvokInfo *info = tarvokOpenExisting(Counting_Resolver, fd);
  ASSERT_NE(info, nullptr) << All_Messages();
  // malloc has to be asked for first, since the record that holds the other answers is allocated
  // with it.
  const std::vector<std::string> order = {"malloc",     "free",       "err_printf", "prg_printf",
                                          "wrn_printf", "inf_printf", "flags",      "threads"};
  EXPECT_EQ(Asked(), order);
  EXPECT_EQ(info->malloc, &Counting_Malloc);
  EXPECT_EQ(info->free, &Counting_Free);
  EXPECT_EQ(info->err_printf, &Keep_Message);
  EXPECT_EQ(info->prg_printf, &Default_Quiet_Printf);
  EXPECT_EQ(info->wrn_printf, &Default_Err_Printf);
  EXPECT_EQ(info->resolver, &Counting_Resolver);
  EXPECT_TRUE(Heap().live.count(info) == 1) << "the record comes from the resolver's malloc";
  EXPECT_EQ(info->is_open, 1);
  EXPECT_EQ(info->total_frames, 150);
  EXPECT_EQ(State(info)->source_mode, kSourceHandle);
  EXPECT_EQ(State(info)->video_reader.file_handle, fd);

  // A new handle of the same file goes to both readers.
  const int other = dup(fd);
  ASSERT_GE(other, 0);
  // The duplicate has another number for the same file, so the swap is visible. Both buffers must
  // also be marked for a new seek before they read through it.
  tarvokUpdateFiles(info, other);
  EXPECT_EQ(State(info)->video_reader.file_handle, other);
  EXPECT_EQ(State(info)->audio_reader.file_handle, other);
  EXPECT_EQ(State(info)->video_reader.buffer->reseek, 1);
  EXPECT_EQ(State(info)->audio_reader.buffer->reseek, 1);

  // Frees the record as well as its state, so info must not be used after this call.
  tarvokCloseExisting(info);
  EXPECT_TRUE(Heap().live.empty());
  EXPECT_EQ(Bad_Frees(), 0);
  EXPECT_TRUE(Handle_Usable(fd)) << "the host's handle stays open";
  EXPECT_TRUE(Handle_Usable(other));
  // Both handles belong to the test, as they would to a host, and are closed here after the checks
  // that the library left them open.
  close(other);
  close(fd);
}

// A host that opens its own handles chooses the decoding threads through the
// resolver, as it chooses the flags: the count reaches the video decoder.
TEST_F(Decoder_Glue, OpenExistingTakesTheResolversThreadCount) {
  const std::string path = Fixture("m2v_ip.m2v");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fake::Reset();
  tarvokInfo *info = tarvokOpenExisting(Threads_Resolver, fd);
  ASSERT_NE(info, nullptr) << All_Messages();
  EXPECT_EQ(info->threads, 3);
  EXPECT_NE(std::find(fake::log.begin(), fake::log.end(), "video control 10007 3 0"),
            fake::log.end());
  tarvokCloseExisting(info);
  EXPECT_TRUE(Heap().live.empty());

  // Without an answer for "threads", the caller's thread.
  fake::Reset();
  // Uses the same descriptor again, which works only because the first close left it open.
  info = tarvokOpenExisting(Counting_Resolver, fd);
  ASSERT_NE(info, nullptr) << All_Messages();
  EXPECT_EQ(info->threads, 1);
  // The resolver gave no answer for "flags" either, so the open itself marks the record as
  // extended and fills in its size.
  EXPECT_NE(info->flags & TARVOK_FLAG_EXTENDED, 0u);
  EXPECT_EQ(info->record_size, sizeof(tarvokInfo));
  EXPECT_NE(std::find(fake::log.begin(), fake::log.end(), "video control 10007 1 0"),
            fake::log.end());
  tarvokCloseExisting(info);
  EXPECT_TRUE(Heap().live.empty());
  close(fd);
}

TEST_F(Decoder_Glue, OpenExistingWithoutResolver) {
  const std::string path = Fixture("vcd.mpg");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  tarvokInfo *info = tarvokOpenExisting(nullptr, fd);
  // With no resolver nothing routes messages to Keep_Message, so the error text comes from the
  // library's last error.
  ASSERT_NE(info, nullptr) << tarvokGetLastErrString();
  EXPECT_EQ(info->resolver, &Default_Resolver);
  EXPECT_EQ(info->malloc, &Default_Malloc);
  EXPECT_EQ(info->free, &Default_Free);
  EXPECT_EQ(info->system_type, 1);
  EXPECT_EQ(info->total_frames, 150);
  tarvokCloseExisting(info);
  EXPECT_TRUE(Handle_Usable(fd));
  close(fd);
  tarvokCloseExisting(nullptr);  // harmless
}

TEST_F(Decoder_Glue, OpenExistingFailures) {
  // The record itself cannot be allocated.
  Reset_Heap(1);
  Clear_Last_Error();
  // The descriptor does not matter here, as the open stops at the failed allocation.
  EXPECT_EQ(tarvokOpenExisting(Counting_Resolver, 0), nullptr);
  EXPECT_STREQ(tarvokGetLastErrString(), "Unable to allocate memory for a tarvok object");

  // A handle that is not open: the record goes again.
  Reset_Heap();
  Messages().clear();
  // Relies on the process having no descriptor with the number 1000.
  EXPECT_EQ(tarvokOpenExisting(Counting_Resolver, 1000), nullptr);
  EXPECT_TRUE(Has_Message("Unable to get the size of the input file")) << All_Messages();
  EXPECT_TRUE(Heap().live.empty());

  // Nothing usable in the file: nothing stays allocated, the handle stays open.
  const std::string path = Ac3_Only_Program_Stream(Temp_Path("ac3_only.mpg"));
  ASSERT_FALSE(path.empty());
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Reset_Heap();
  Messages().clear();
  EXPECT_EQ(tarvokOpenExisting(Counting_Resolver, fd), nullptr);
  EXPECT_TRUE(Has_Message("Unable to find any audio or video data in file ")) << All_Messages();
  EXPECT_TRUE(Heap().live.empty());
  EXPECT_TRUE(Handle_Usable(fd));
  close(fd);
}

TEST_F(Decoder_Glue, UpdateFilesLeavesNamedRecordsAlone) {
  tarvokInfo info;
  const std::string path = Fixture("m1v_ip.m1v");
  Init_Counted(&info, path);
  info.flags = 0;
  tarvokUpdateFiles(&info, 5);  // nothing open: nothing happens
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  // Read before the update, so the check can tell that the record still has the handle it opened
  // itself.
  const intptr_t own = State(&info)->video_reader.file_handle;
  // 0 is a valid descriptor number, yet a record opened by name must ignore it: replacing handles
  // is for records opened from one.
  tarvokUpdateFiles(&info, 0);
  EXPECT_EQ(State(&info)->video_reader.file_handle, own);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

}  // namespace
