// Opening and closing by name: what the open reports for each kind of file
// (against ffprobe), the failures with their messages, allocation failures at
// every step, the fast-to-full fallback, and a close that leaves nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/api.h"
#include "audio/audio.h"
#include "open_support.h"
#include "oracle.h"
#include "streamgen.h"
#include "support.h"

namespace {

using namespace open_support;

// ffprobe's count of decoded frames of the first video stream.
int Ffprobe_Frame_Count(const std::string &path) {
  // The path sits in single quotes so that the shell takes it as one argument even with spaces in
  // it, and csv=p=0 makes ffprobe print the bare number that the scan below expects.
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      path + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int count = -1;
  // popen succeeds as soon as the shell starts, so a missing ffprobe shows up here as output
  // without a number. That ends in -1 too, which callers must tell apart from a real count.
  if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

// One row of expectations for a fixture, compared field by field with the record after the open.
// The last two members have defaults, so a row spells them out just where the fast open behaves
// differently.
struct Video_Case {
  // Serves as the file name and, with its dots replaced, as the suffix of the test's name, so it
  // must be unique in the table.
  const char *name;
  int32_t system_type;
  int32_t width;
  int32_t height;
  int32_t mpeg2;
  int32_t has_audio;
  int32_t format_class;
  // How far the fast estimate may miss the count.
  int fast_tolerance = 1;
  // The fast open finds what it cannot use and scans the whole file.
  bool falls_back = false;
};

// FFmpeg's disc targets leave out what the disc classes ask of the video
// (constrained parameters, interlace, a display aspect), and no file here
// has layer II audio with a CRC: all classify as generic. mpeg2enc's DVD
// video does conform on its own. Layer III and AC-3 audio are not opened.
const Video_Case kVideoCases[] = {
    {"m1v_ibbp.m1v", 0, 352, 288, 0, 0, 0},
    {"m1v_ip.m1v", 0, 352, 288, 0, 0, 0},
    {"m2v_open.m2v", 0, 720, 576, 1, 0, 2},
    {"m2v_closed.m2v", 0, 720, 576, 1, 0, 2},
    {"m2v_ip.m2v", 0, 720, 576, 1, 0, 2},
    {"m2v_422.m2v", 0, 720, 576, 1, 0, 2},
    {"m2v_ntsc.m2v", 0, 720, 480, 1, 0, 2},
    // mpeg2enc's 3:2 stream counts film frames in its GOP time codes: they
    // cannot time the frames, so the fast open scans the file.
    {"m2v_pulldown.m2v", 0, 720, 480, 1, 0, 4, 0, true},
    {"vcd.mpg", 1, 352, 288, 0, 1, 0},
    {"svcd.mpg", 2, 480, 576, 1, 1, 2},
    {"dvd_mp2.mpg", 2, 720, 576, 1, 1, 2},
    {"dvd_ac3.mpg", 2, 720, 576, 1, 0, 2},
    {"dvd_lpcm.mpg", 2, 720, 576, 1, 1, 2},
    {"pulldown.mpg", 2, 720, 480, 1, 1, 2},
    {"ps_mp3.mpg", 2, 720, 576, 1, 0, 2},
};

// Carries no set-up of its own: the class ties the row type to the suite, and the test body
// prepares heap and record itself for both kinds of open.
class Open_Video : public ::testing::TestWithParam<Video_Case> {};

// Opens without pictures (no decoder), fully and fast, and checks the
// description against the file and the frame count against ffprobe.
TEST_P(Open_Video, ReportsStreamsSizesAndFrames) {
  const Video_Case &c = GetParam();
  const std::string path = Fixture(c.name);
  ASSERT_TRUE(File_Exists(path)) << path;
  const int frames = Ffprobe_Frame_Count(path);
  // Stops at the -1 that stands for a failed count; otherwise a missing ffprobe would look like a
  // wrong total_frames.
  ASSERT_GT(frames, 0) << "ffprobe could not count " << path;

  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast != 0 ? "fast open" : "full open");
    // The heap's bookkeeping starts afresh in both rounds, so that the check for live blocks at
    // the end speaks of this open alone.
    Reset_Heap();
    tarvokInfo info;
    Init_Counted(&info, path);
    // With no flag set the open makes no decoder and derives no output format, which is why
    // output_fourcc stays 0 and the decoder and picture pointers below must be null.
    info.flags = 0;
    info.fast_open = fast;
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    EXPECT_EQ(info.is_open, 1);
    EXPECT_NE(info.state, nullptr);
    EXPECT_EQ(info.has_video, 1);
    EXPECT_EQ(info.has_audio, c.has_audio);
    EXPECT_EQ(info.system_type, c.system_type);
    EXPECT_EQ(info.horizontal_size, c.width);
    EXPECT_EQ(info.vertical_size, c.height);
    EXPECT_EQ(info.mpeg2_video, c.mpeg2);
    EXPECT_EQ(info.format_class, c.format_class);
    EXPECT_EQ(info.output_fourcc, 0u);
    // The full scan must agree with ffprobe exactly. The fast open may miss by the row's
    // tolerance: with the default of 1, a file of 50 frames may report 49 to 51, while the
    // tolerance of 0 for m2v_pulldown.m2v demands the exact count because that file is scanned
    // after all.
    if (fast == 0) {
      EXPECT_EQ(info.total_frames, frames);
      EXPECT_EQ(info.fast_open, 0);
    } else {
      // An estimate, or the full scan after a fallback.
      EXPECT_NEAR(info.total_frames, frames, c.fast_tolerance);
      // fast_open is a request before the call and a result after it: the open clears it when it
      // fell back to the full scan.
      EXPECT_EQ(info.fast_open, c.falls_back ? 0 : 1);
    }
    // The internal state is looked at before the close, since the close releases it and sets
    // info.state to null.
    const tarvok_state *state = State(&info);
    EXPECT_EQ(state->video_decoder, nullptr);
    EXPECT_EQ(state->audio_decoder, nullptr);
    EXPECT_EQ(state->audio_frame_buffer, nullptr);
    EXPECT_EQ(state->pic_buffer[0][0], nullptr);
    EXPECT_EQ(state->cur_frame, -1);
    tarvokCloseMPEG(&info);
    EXPECT_EQ(info.is_open, 0);
    EXPECT_EQ(info.state, nullptr);
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Open_Video, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<Video_Case> &param) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // vcd.mpg becomes vcd_mpg. Dots are the one thing replaced; a new row
                           // with, say, a hyphen in its name needs that mapped here as well.
                           std::string name = param.param.name;
                           for (char &ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// The rows pin down how the bits combine. Without bit 0 the result is 0, even for 14 (8 + 4 + 2).
// With bit 0 set, bit 1 selects RGB over YV12, and bit 3 then selects BGR3 over BGRA: 3 gives
// BGRA, 11 gives BGR3, but 9 stays YV12 because bit 1 is clear. Bit 2 changes nothing.
TEST(OutputFourcc, DerivedFromFlagsOnlyWhenZero) {
  struct Case {
    uint32_t flags;
    uint32_t fourcc;
  };
  const Case cases[] = {
      {7, TARVOK_FOURCC('B', 'G', 'R', 'A')},
      {3, TARVOK_FOURCC('B', 'G', 'R', 'A')},
      {15, TARVOK_FOURCC('B', 'G', 'R', '3')},
      {11, TARVOK_FOURCC('B', 'G', 'R', '3')},
      {1, TARVOK_FOURCC('Y', 'V', '1', '2')},
      {5, TARVOK_FOURCC('Y', 'V', '1', '2')},
      {9, TARVOK_FOURCC('Y', 'V', '1', '2')},
      {0, 0},
      {2, 0},
      {4, 0},
      {14, 0},
  };
  for (const Case &c : cases) {
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.flags = c.flags;
    Derive_Output_Fourcc(&info);
    EXPECT_EQ(info.output_fourcc, c.fourcc) << "flags " << c.flags;
  }
  // A format the caller has set wins: flags 7 alone would give BGRA, yet UYVY must survive the
  // call.
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.flags = 7;
  info.output_fourcc = TARVOK_FOURCC('U', 'Y', 'V', 'Y');
  Derive_Output_Fourcc(&info);
  EXPECT_EQ(info.output_fourcc, TARVOK_FOURCC('U', 'Y', 'V', 'Y'));
}

// A choice counts from 1 through the set bits of the mask, lowest first, and the result is a bit
// number. Mask 0xB0 has bits 4, 5 and 7, so choice 3 gives 7. A choice outside 1 to count falls
// back to 1, not to the nearest end: 3 of 2 streams gives the first one.
TEST(ChooseStream, NthSetBitAndClamping) {
  struct Case {
    int32_t choice;
    uint32_t mask;
    int32_t count;
    int bit;
    // The choice is passed by pointer and corrected in place, so the caller learns which stream it
    // really got.
    int32_t choice_after;
  };
  const Case cases[] = {
      {1, 0x1, 1, 0, 1},  {2, 0x5, 2, 2, 2},  {3, 0x5, 2, 0, 1},  {0, 0x5, 2, 0, 1},
      {-4, 0x5, 2, 0, 1}, {3, 0xB0, 3, 7, 3}, {2, 0xB0, 3, 5, 2}, {1, 0x80000000u, 1, 31, 1},
  };
  for (const Case &c : cases) {
    // Works on a copy, as the function writes through the pointer and the table is constant.
    int32_t choice = c.choice;
    EXPECT_EQ(Choose_Stream(&choice, c.mask, c.count), c.bit)
        << "choice " << c.choice << " mask " << c.mask;
    EXPECT_EQ(choice, c.choice_after);
  }
}

// The layouts of every output format, on an open record whose picture size
// is set by hand, so that the rounding of the RGB strides shows.
TEST(PictureBuffers, LayoutPerFormat) {
  // A stride of -1 in a row means that the call must leave the field as it was. Packed YUV differs
  // from RGB here: it sets uv_stride and uv_height to 0, while RGB does not touch the YUV fields
  // at all.
  struct Case {
    uint32_t fourcc;
    bool planar;
    int32_t y_stride, uv_stride, uv_height, rgb_stride;
    size_t bytes;
  };
  // A width of 350 makes the rounding to four bytes visible: a BGR3 row takes 1050 bytes and is
  // padded to 1052, whereas the file's own 352 would give 1056 with no padding. Sixteen-bit rows
  // come to 700 and need none.
  const int32_t w = 350;
  const int32_t h = 286;
  const Case cases[] = {
      {TARVOK_FOURCC('I', '4', '2', '0'), true, w, w / 2, h / 2, -1, w * h + 2 * (w / 2) * (h / 2)},
      {TARVOK_FOURCC('Y', 'V', '1', '2'), true, w, w / 2, h / 2, -1, w * h + 2 * (w / 2) * (h / 2)},
      {TARVOK_FOURCC('Y', 'U', 'Y', '2'), false, 2 * w, 0, 0, -1, 2 * w * h},
      {TARVOK_FOURCC('Y', 'U', 'Y', 'V'), false, 2 * w, 0, 0, -1, 2 * w * h},
      {TARVOK_FOURCC('U', 'Y', 'V', 'Y'), false, 2 * w, 0, 0, -1, 2 * w * h},
      {TARVOK_FOURCC('B', 'G', 'R', 'A'), false, -1, -1, -1, 4 * w, 4 * w * h},
      {TARVOK_FOURCC('B', 'G', 'R', '4'), false, -1, -1, -1, 4 * w, 4 * w * h},
      {TARVOK_FOURCC('R', '3', '2', 'C'), false, -1, -1, -1, 4 * w, 4 * w * h},
      {TARVOK_FOURCC('R', '5', '5', '5'), false, -1, -1, -1, 700, 700 * h},
      {TARVOK_FOURCC('R', '5', '6', '5'), false, -1, -1, -1, 700, 700 * h},
      {TARVOK_FOURCC('B', 'G', 'R', '3'), false, -1, -1, -1, 1052, 1052 * h},
  };
  const std::string path = Fixture("m1v_ip.m1v");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char *>(&c.fourcc), 4));
    Reset_Heap();
    tarvokInfo info;
    Init_Counted(&info, path);
    info.flags = 0;
    // Opening with flags 0 leaves the picture buffers unallocated, so the direct call further down
    // makes the first ones and nothing is overwritten.
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    // Format and size must be set after the open, which fills in the file's own picture size.
    info.output_fourcc = c.fourcc;
    info.horizontal_size = w;
    info.vertical_size = h;
    // The marker value tells fields that the allocation sets from those it leaves alone; a stride
    // left over from elsewhere could pass for a right one.
    info.y_stride = info.uv_stride = info.uv_height = info.rgb_stride = -1;
    // The count of allocations so far is also the index of the next one in the list of sizes, so
    // the two buffers are found at granted and granted + 1.
    const size_t granted = Heap().sizes.size();
    ASSERT_EQ(Allocate_Picture_Buffers(&info), 0);
    const tarvok_state *state = State(&info);
    EXPECT_EQ(state->anchor_frame, -1);
    EXPECT_EQ(info.y_stride, c.y_stride);
    EXPECT_EQ(info.uv_stride, c.uv_stride);
    EXPECT_EQ(info.uv_height, c.uv_height);
    EXPECT_EQ(info.rgb_stride, c.rgb_stride);
    // Must hold before the sizes are indexed. It also shows that a picture is one block: three
    // separate planes per picture would add six entries instead of two.
    ASSERT_EQ(Heap().sizes.size(), granted + 2);
    EXPECT_EQ(Heap().sizes[granted], c.bytes);
    EXPECT_EQ(Heap().sizes[granted + 1], c.bytes);
    for (int i = 0; i < 2; ++i) {
      uint8_t *const *planes = state->pic_buffer[i];
      ASSERT_NE(planes[0], nullptr);
      // The chroma pointers lie inside the block of plane 0 and are not allocations of their own.
      // For 350 by 286 the first starts 100100 bytes in and the second 25025 bytes after that,
      // 150150 bytes in all. I420 and YV12 have the same offsets here.
      if (c.planar) {
        EXPECT_EQ(planes[1], planes[0] + static_cast<size_t>(w) * h);
        EXPECT_EQ(planes[2], planes[1] + static_cast<size_t>(w / 2) * (h / 2));
      } else {
        EXPECT_EQ(planes[1], nullptr);
        EXPECT_EQ(planes[2], nullptr);
      }
    }
    // The close has to release buffers that were allocated by the direct call as well, since it
    // finds them through the state.
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty());
  }
}

// Checks two effects of one call: an unhandled format is no error but yields no buffers, and for
// an MPEG-1 file, whose headers lack these MPEG-2 fields, the call fills them with fixed values.
TEST(PictureBuffers, UnknownFormatGetsNoneAndMpeg1GetsItsMeanings) {
  const std::string path = Fixture("m1v_ip.m1v");
  Reset_Heap();
  tarvokInfo info;
  Init_Counted(&info, path);
  info.flags = 0;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  info.output_fourcc = TARVOK_FOURCC('N', 'V', '1', '2');
  // These starting values all differ from the ones expected below, so a field that the call
  // skipped would show.
  info.progressive_sequence = info.progressive_frame = info.frame_pred_frame_dct = 0;
  info.chroma_format = info.matrix_coefficients = 0;
  info.picture_structure = 1;
  const size_t granted = Heap().sizes.size();
  EXPECT_EQ(Allocate_Picture_Buffers(&info), 0);
  EXPECT_EQ(Heap().sizes.size(), granted);
  EXPECT_EQ(State(&info)->pic_buffer[0][0], nullptr);
  EXPECT_EQ(info.progressive_sequence, 1);
  EXPECT_EQ(info.progressive_frame, 1);
  EXPECT_EQ(info.picture_structure, 3);
  EXPECT_EQ(info.frame_pred_frame_dct, 1);
  EXPECT_EQ(info.chroma_format, 1);
  EXPECT_EQ(info.matrix_coefficients, 5);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

TEST(OpenFailures, RecordAndNameChecks) {
  // A null record: the message reaches the last-error text.
  Clear_Last_Error();
  EXPECT_EQ(tarvokOpenMPEG(nullptr), 1);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");
  // Clears the text again so that the next check sees the message of the close, not the identical
  // one left by the open.
  Clear_Last_Error();
  tarvokCloseMPEG(nullptr);
  EXPECT_STREQ(tarvokGetLastErrString(), "Invalid tarvokInfo parameter");

  struct Case {
    const char *file;  // null: no name; "": empty name
    bool fixture;
    std::string message;
  };
  const std::string missing = Temp_Path("no_such_file.mpg");
  // This file exists and can be read but holds no stream that the open takes, so it fails later
  // than a missing file does, and the checks for blocks and descriptors then cover the clean-up of
  // a partly finished open.
  const std::string audio_only = Ac3_Only_Program_Stream(Temp_Path("ac3_only.mpg"));
  ASSERT_FALSE(audio_only.empty());
  // The rows hold pointers into the two strings above, which must therefore outlive the table and
  // stay unchanged.
  const Case cases[] = {
      {nullptr, false, "Invalid MPEG filename"},
      {"", false, "Invalid MPEG filename"},
      {missing.c_str(), false, "Unable to open file " + missing},
      {audio_only.c_str(), false, "Unable to find any audio or video data in file " + audio_only},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Reset_Heap();
    tarvokInfo info;
    Init_Counted(&info, "");
    // Set directly because the null case cannot be passed to Init_Counted as a std::string.
    info.file_name = c.file;
    const int descriptors = Open_Descriptors();
    EXPECT_EQ(tarvokOpenMPEG(&info), 1);
    EXPECT_TRUE(Has_Message(c.message)) << All_Messages();
    EXPECT_EQ(info.is_open, 0);
    EXPECT_EQ(info.state, nullptr);
    EXPECT_TRUE(Heap().live.empty());
    EXPECT_EQ(Open_Descriptors(), descriptors);
  }
}

TEST(OpenFailures, TransportStreamIsRefused) {
  Reset_Heap();
  tarvokInfo info;
  const std::string path = Fixture("ts.ts");
  Init_Counted(&info, path);
  EXPECT_EQ(tarvokOpenMPEG(&info), 1);
  // The class is filled in although the open fails, so a caller can tell a transport stream from
  // other refusals.
  EXPECT_EQ(info.format_class, 5);
  EXPECT_EQ(info.is_open, 0);
  EXPECT_TRUE(Heap().live.empty());
}

TEST(OpenFailures, AlreadyOpenRecordIsLeftAlone) {
  Reset_Heap();
  tarvokInfo info;
  const std::string path = Fixture("m1v_ip.m1v");
  Init_Counted(&info, path);
  info.flags = 0;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  // Kept to show that the second open gives up before it replaces anything. A new state in this
  // record would leave the first one out of reach of the close.
  void *state = info.state;
  const size_t live = Heap().live.size();
  EXPECT_EQ(tarvokOpenMPEG(&info), 1);
  EXPECT_TRUE(Has_Message("An MPEG file is already open"));
  EXPECT_EQ(info.state, state);
  EXPECT_EQ(info.is_open, 1);
  EXPECT_EQ(Heap().live.size(), live);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

TEST(Close, TwiceAndNeverOpenedAreHarmless) {
  Reset_Heap();
  tarvokInfo info;
  const std::string path = Fixture("vcd.mpg");
  Init_Counted(&info, path);
  info.flags = 0;
  tarvokCloseMPEG(&info);  // never opened
  EXPECT_EQ(info.is_open, 0);
  // Neither preparing the record nor closing it unopened may ask for memory.
  EXPECT_EQ(Heap().requests, 0);
  const int descriptors = Open_Descriptors();
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  EXPECT_EQ(Open_Descriptors(), descriptors + 2) << "one handle for each reader";
  tarvokCloseMPEG(&info);
  // The second close must notice that nothing is open. If it released the old blocks again, the
  // count of bad frees would rise.
  tarvokCloseMPEG(&info);
  EXPECT_EQ(info.is_open, 0);
  EXPECT_EQ(info.state, nullptr);
  EXPECT_TRUE(Heap().live.empty());
  EXPECT_EQ(Bad_Frees(), 0);
  EXPECT_EQ(Open_Descriptors(), descriptors);
  // The record opens again after the close.
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

// Fails the k-th allocation of an open for every k the open makes: each
// failed open leaves no block and no descriptor behind, and each failure
// that the open reports names the step.
void Allocation_Sweep(const std::string &path, uint32_t flags, int fast_open,
                      const std::vector<std::string> &expected_messages) {
  // A first run without a failure counts the allocations of this open; that count is the upper
  // bound for the loop.
  Reset_Heap();
  tarvokInfo info;
  Init_Counted(&info, path);
  info.flags = flags;
  info.fast_open = fast_open;
  const int opened = tarvokOpenMPEG(&info);
  const int requests = Heap().requests;
  tarvokCloseMPEG(&info);
  ASSERT_GT(requests, 3);

  // Gathers the messages of all rounds, as the test asks that each expected text turns up
  // somewhere and does not tie it to a given k, which would break whenever the order of
  // allocations changed.
  std::vector<std::string> seen;
  const int descriptors = Open_Descriptors();
  for (int k = 1; k <= requests; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    Reset_Heap(k);
    Init_Counted(&info, path);
    info.flags = flags;
    info.fast_open = fast_open;
    // A key of its own, so that no earlier open comes back from the cache.
    static int32_t tag = 1000;
    // The counter is static and so goes on across calls: the first round ever uses 1001, and a
    // second sweep continues where the first one ended instead of reusing its keys.
    info.cache_tag = ++tag;
    const int result = tarvokOpenMPEG(&info);
    // An open may succeed in spite of the failed allocation. It then has to be closed here, or its
    // own blocks and handles would be counted as left behind.
    if (result == 0) {
      EXPECT_EQ(info.is_open, 1);
      tarvokCloseMPEG(&info);
    } else {
      EXPECT_EQ(info.is_open, 0);
      EXPECT_EQ(info.state, nullptr);
      EXPECT_FALSE(Messages().empty()) << "a failed open must say why";
    }
    EXPECT_TRUE(Heap().live.empty()) << Heap().live.size() << " blocks left";
    EXPECT_EQ(Open_Descriptors(), descriptors);
    for (const std::string &message : Messages()) seen.push_back(message);
  }
  EXPECT_EQ(Bad_Frees(), 0);
  (void)opened;
  for (const std::string &message : expected_messages) {
    bool found = false;
    for (const std::string &s : seen) found = found || s == message;
    EXPECT_TRUE(found) << "never reported: " << message;
  }
}

// Flags 1 selects YV12, whose buffers are reported as pic_buffer[i][0]. The last expected text is
// the general one for a file without streams: a failure can surface that way although the file
// does hold video.
TEST(AllocationFailures, FullOpenPlanar) {
  Allocation_Sweep(
      Fixture("m1v_ibbp.m1v"), 1, 0,
      {"Unable to allocate memory for decoders", "Unable to allocate memory for file buffer",
       "Unable to allocate additional memory for the video indicies",
       "pic_buffer[0][0] malloc failed", "pic_buffer[1][0] malloc failed",
       "Unable to find any audio or video data in file " + Fixture("m1v_ibbp.m1v")});
}

// Flags 7 selects BGRA, whose failures are worded pic_buffer[i] without the plane, and switches
// audio decoding on, so that the audio frame buffer is allocated and can fail.
TEST(AllocationFailures, FastOpenRgbWithAudio) {
  Allocation_Sweep(
      Fixture("vcd.mpg"), 7, 1,
      {"Unable to allocate memory for decoders", "Unable to allocate memory for file buffer",
       "pic_buffer[0] malloc failed", "pic_buffer[1] malloc failed",
       "Unable to allocate memory for audio frame buffer"});
}

// A system stream whose video packets carry no time stamps: the fast index
// finds nothing to estimate from, and the open scans the whole file instead.
TEST(FastOpen, FallsBackToFullScanWithoutTimeStamps) {
  const std::vector<uint8_t> es = Read_File(Fixture("m1v_ibbp.m1v"));
  ASSERT_FALSE(es.empty());
  streamgen::Bytes stream;
  uint64_t scr = 0;
  bool first = true;
  for (const streamgen::Bytes &piece : streamgen::Split_Sizes(es, {2000})) {
    streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(scr, 3000));
    // The system header goes into the first pack alone, between the pack header and the video
    // packet; later packs carry just those two.
    if (first) {
      streamgen::Append(stream, streamgen::System_Header(3000, 0, 1, {0xE0}));
      first = false;
    }
    streamgen::Pes_Options options;
    // Selects the MPEG-1 packet syntax. No time stamp is set in the options, and that is what the
    // test depends on: the packets must stay untimed.
    options.mpeg2 = false;
    streamgen::Append(stream, streamgen::Pes_Packet(0xE0, piece, options));
    scr += 600;
  }
  streamgen::Append(stream, streamgen::End_Code());
  const std::string path = Temp_Path("untimed_system.mpg");
  ASSERT_TRUE(streamgen::Write_Bytes(path, stream));

  Reset_Heap();
  tarvokInfo info;
  Init_Counted(&info, path);
  info.flags = 0;
  info.fast_open = 1;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  EXPECT_EQ(info.system_type, 1);
  EXPECT_EQ(info.fast_open, 0);
  // The reference count comes from the elementary stream that was wrapped, since the wrapping adds
  // no pictures and loses none.
  EXPECT_EQ(info.total_frames, Ffprobe_Frame_Count(Fixture("m1v_ibbp.m1v")));
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

}  // namespace

// ---- With the decoder library -------------------------------------------------

namespace {

using namespace open_support;

// Bit 0 asks for video and bit 2 for audio: on vcd.mpg flags 7 gives both decoders, 3 just video
// and 4 just audio. Audio that needs no decoding (LPCM) or is not opened (AC-3) leaves
// audio_decoder null even with bit 2 set.
TEST(OpenWithDecoders, DecodersPerAudioKindAndFlags) {
  struct Case {
    const char *name;
    uint32_t flags;
    bool video_decoder;
    bool audio_decoder;
    bool pcm;
  };
  const Case cases[] = {
      {"vcd.mpg", 7, true, true, false},      {"vcd.mpg", 3, true, false, false},
      {"vcd.mpg", 4, false, true, false},     {"dvd_lpcm.mpg", 7, true, false, true},
      {"dvd_ac3.mpg", 7, true, false, false}, {"m2v_ip.m2v", 1, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    Reset_Heap();
    const std::string path = Fixture(c.name);
    tarvokInfo info;
    Init_Counted(&info, path);
    info.flags = c.flags;
    info.fast_open = 0;
    ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
    const tarvok_state *state = State(&info);
    EXPECT_EQ(state->video_decoder != nullptr, c.video_decoder);
    EXPECT_EQ(state->audio_decoder != nullptr, c.audio_decoder);
    // LPCM is delivered by copying, so the state points at the copy function and has no decoding
    // step for seeks.
    if (c.pcm) {
      EXPECT_EQ(state->deliver_samples, &Copy_PCM_Samples);
      EXPECT_EQ(state->seek_decode, nullptr);
      EXPECT_EQ(info.audio_header_size, 20);
      EXPECT_EQ(info.lpcm_header_size, 6);
    }
    tarvokCloseMPEG(&info);
    EXPECT_TRUE(Heap().live.empty());
  }
}

// flags 1 gives YV12 in two planar buffers, and the first frame the decoder
// writes there is FFmpeg's.
TEST(OpenWithDecoders, Yv12BuffersHoldTheFirstFrame) {
  const std::string path = Fixture("m1v_ip.m1v");
  const Reference_Decode reference = Decode_Reference(path);
  ASSERT_TRUE(reference.ok) << reference.error;
  Reset_Heap();
  tarvokInfo info;
  Init_Counted(&info, path);
  info.flags = 1;
  info.fast_open = 0;
  ASSERT_EQ(tarvokOpenMPEG(&info), 0) << All_Messages();
  EXPECT_EQ(info.output_fourcc, TARVOK_FOURCC('Y', 'V', '1', '2'));
  const tarvok_state *state = State(&info);
  for (int i = 0; i < 2; ++i) {
    // Looks the plane pointer up among the live blocks, which proves that it is the start of an
    // allocation and gives its size: 352 * 288 * 3 / 2 = 152064 bytes.
    auto block = Heap().live.find(state->pic_buffer[i][0]);
    ASSERT_NE(block, Heap().live.end());
    EXPECT_EQ(block->second, static_cast<size_t>(352 * 288 * 3 / 2));
  }
  // The open allocates the buffers but delivers no picture; the seek to frame 0 must come before
  // the digest is taken.
  ASSERT_EQ(tarvokSeekFrame(&info, 0), 0) << All_Messages();
  ASSERT_FALSE(reference.md5.empty());
  EXPECT_EQ(Delivered_Md5(info), reference.md5[0]);
  tarvokCloseMPEG(&info);
  EXPECT_TRUE(Heap().live.empty());
}

}  // namespace
