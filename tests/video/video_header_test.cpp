// Video header parser on synthetic header strings: the field-level cases,
// header groups and picture times, and the stored-header parser on
// truncated byte arrays. Real streams against ffprobe are in
// video_header_oracle_test.cpp.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader_fixture.h"
#include "streamgen.h"
#include "support.h"
#include "tarvok.h"
#include "video/video.h"
#include "video_header_writer.h"

namespace {

using namespace video_header_writer;

// ---- Capturing messages ---------------------------------------------------

std::vector<std::string> g_errors;
// The two lists are globals because the printf-style hooks carry no context argument through which
// a test could pass its own.
std::vector<std::string> g_warnings;

// Text beyond 511 characters is cut in the stored copy, while the return value is the full length,
// as printf would report it.
int Capture(std::vector<std::string> &into, const char *format, va_list args) {
  char text[512];
  // The analyzer loses track of the callers' va_start (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int n = std::vsnprintf(text, sizeof text, format, args);
  into.emplace_back(text);
  return n;
}
int Capture_Error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = Capture(g_errors, format, args);
  va_end(args);
  return n;
}
int Capture_Warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = Capture(g_warnings, format, args);
  va_end(args);
  return n;
}
// Runs as the fixture's setup function, so each new Stream starts with empty lists. Check the
// messages of one Stream before making the next.
void Capturing(tarvokInfo *info) {
  g_errors.clear();
  g_warnings.clear();
  info->err_printf = Capture_Error;
  info->wrn_printf = Capture_Warning;
}

// A reader on `bytes` written to a temporary file, positioned at 0.
// system_type 1 treats them as an MPEG-1 system stream with video 0xE0.
struct Stream {
  std::unique_ptr<Reader_Fixture> fixture;

  Stream(const std::string &name, const Bytes &bytes, int32_t system_type = 0)
      : Stream(Reader_Fixture::Temp_File(name, bytes), system_type, true) {}
  // The unnamed bool carries no information; it only keeps this overload apart from the one above,
  // which writes the bytes to a file and delegates here.
  Stream(const std::string &path, int32_t system_type, bool)
      : fixture(std::make_unique<Reader_Fixture>(path, Capturing)) {
    if (!fixture->ok()) return;
    info()->system_type = system_type;
    video()->demux_mode = system_type;
    video()->stream_code = 0x1E0;
    Seek_Reader(video(), 0, 0);
  }
  bool ok() const { return fixture->ok(); }
  tarvokInfo *info() { return fixture->info(); }
  tarvok_state *state() { return fixture->state(); }
  bit_reader *video() { return fixture->video(); }
};

std::vector<int> Raster(const int32_t *matrix) { return {matrix, matrix + 64}; }
std::vector<int> Filled(int value) { return std::vector<int>(64, value); }

// Distinct test matrices in raster order.
struct Test_Matrices {
  // The ranges are 1 to 64 for a, 137 to 200 for b and 64 to 127 for c. No value repeats within a
  // matrix, so a wrong scan order shows, and no two matrices agree at any position, so a swapped
  // matrix shows too. All values fit in eight bits and none is 0.
  int a[64], b[64], c[64];
  Test_Matrices() {
    for (int i = 0; i < 64; i++) {
      a[i] = 1 + i;
      b[i] = 200 - i;
      c[i] = 64 + (i * 7) % 64;
    }
  }
};

}  // namespace

// ---- Synthetic header strings: one field group per case -------------------

struct Field_Case {
  // Serves as the test name and as the name of the temporary file, so it must be unique and made
  // of letters, digits and underscores.
  const char *name;
  // A function rather than bytes, so the stream is built when its test runs and not while the
  // static table is set up.
  std::function<Bytes()> stream;
  std::function<void(const tarvokInfo &, const tarvok_state &)> check;
};

class Synthetic_Fields : public testing::TestWithParam<Field_Case> {};

TEST_P(Synthetic_Fields, FirstPictureCarriesTheHeaderFields) {
  const Field_Case &c = GetParam();
  // Cases supply only headers. The slice added here ends the header group of the picture, and the
  // end code closes the stream.
  Stream s(std::string(c.name) + ".m2v", Cat({c.stream(), Slice(), Sequence_End()}));
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(s.video()->error, 0);
  c.check(*s.info(), *s.state());
  // Google Test evaluates the streamed part only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
}

// Leaves out the sequence extension, so these streams are read as MPEG-1.
Bytes With_Rate(uint32_t code) {
  Sequence seq;
  seq.rate_code = code;
  return Cat({Sequence_Header(seq), Picture(0, 1)});
}
// Builds the smallest MPEG-2 stream the cases need: the sequence extension sits directly behind
// its header, and the picture has its coding extension.
Bytes With_Extension(const Seq_Ext &ext, Sequence seq = {}) {
  return Cat(
      {Sequence_Header(seq), Sequence_Extension(ext), Picture(0, 1), Picture_Coding_Extension({})});
}

// Each row holds a name, a function that builds the headers and a function that checks the fields
// after the first picture has been found.
const Field_Case kFieldCases[] = {
    {"rate_code_13", [] { return With_Rate(13); },
     [](const tarvokInfo &i, const tarvok_state &) {
       // Code 13 lies past the defined codes 1 to 8. The parser reports it as 5, which is 13 - 8,
       // together with the rate of code 5.
       EXPECT_EQ(i.frame_rate_code, 5);
       EXPECT_DOUBLE_EQ(i.frame_rate, 30.0);
     }},
    {"rate_code_0", [] { return With_Rate(0); },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.frame_rate_code, 0);
       // Code 0 has no rate, and it must come out as exactly 0 and not as an error.
       EXPECT_EQ(i.frame_rate, 0.0);
     }},
    {"rate_code_4", [] { return With_Rate(4); },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_DOUBLE_EQ(i.frame_rate, 30000.0 / 1001.0);
       // With no sequence extension in the stream the flag stays 0.
       EXPECT_EQ(i.mpeg2_video, 0);
     }},
    {"rate_extension_doubles",
     [] {
       Seq_Ext e;
       // The rate is the base rate times (n + 1) / (d + 1). The default sequence has 25 frames per
       // second, so n = 1 gives 25 * 2 / 1 = 50, and d = 1 in the next case gives 25 * 1 / 2 =
       // 12.5.
       e.n = 1;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) { EXPECT_DOUBLE_EQ(i.frame_rate, 50.0); }},
    {"rate_extension_halves",
     [] {
       Seq_Ext e;
       e.d = 1;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_DOUBLE_EQ(i.frame_rate, 12.5);
       EXPECT_EQ(i.frame_rate_extension_d, 1);
     }},
    {"size_and_rate_extensions",
     [] {
       Seq_Ext e;
       // Each extension field supplies the high bits above those in the sequence header. The width
       // is (1 << 12) | 0x780 = 0x1780 and the height is (2 << 12) | 0x438 = 0x2438.
       e.h_ext = 1;
       e.v_ext = 2;
       e.rate_ext = 0xABC;
       e.vbv_ext = 0x81;
       Sequence seq;
       seq.width = 0x780;
       seq.height = 0x438;
       seq.bit_rate = 0x12345;
       seq.vbv = 0x3FF;
       return With_Extension(e, seq);
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.horizontal_size, 0x1780);
       EXPECT_EQ(i.vertical_size, 0x2438);
       EXPECT_EQ(i.bit_rate_value, (0xABC << 18) | 0x12345);
       // The combined value is 720446277, in units of 400 bits per second. The product,
       // 288178510800, does not fit in 32 bits, so the multiplication is done in double.
       EXPECT_DOUBLE_EQ(i.bit_rate, ((0xABC << 18) | 0x12345) * 400.0);
       EXPECT_EQ(i.vbv_buffer_size, (0x81 << 10) | 0x3FF);
       EXPECT_EQ(i.mpeg2_video, 1);
     }},
    {"profile_main_high",
     [] {
       Seq_Ext e;
       // With the top bit clear, the byte splits into profile (0x48 >> 4) & 7 = 4 and level 0x48 &
       // 15 = 8.
       e.indication = 0x48;
       e.chroma = 2;
       e.progressive = 0;
       e.low_delay = 1;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.profile_and_level_indication, 0x48);
       EXPECT_EQ(i.profile, 4);
       EXPECT_EQ(i.level, 8);
       EXPECT_EQ(i.chroma_format, 2);
       EXPECT_EQ(i.progressive_sequence, 0);
       EXPECT_EQ(i.low_delay, 1);
     }},
    {"profile_escape_422",
     [] {
       Seq_Ext e;
       // The top bit marks an escaped indication, which is not split into profile and level bits.
       // For this one value the parser stores the whole byte, 133, as the profile and 8 as the
       // level.
       e.indication = 0x85;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.profile, 133);
       EXPECT_EQ(i.level, 8);
     }},
    {"sequence_header_fields",
     [] {
       Sequence seq;
       seq.width = 720;
       seq.height = 576;
       seq.aspect = 3;
       seq.bit_rate = 24500;
       seq.vbv = 0x2AB;
       seq.constrained = 1;
       return Cat({Sequence_Header(seq), Picture(0, 1)});
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.horizontal_size, 720);
       EXPECT_EQ(i.vertical_size, 576);
       EXPECT_EQ(i.aspect_ratio_information, 3);
       EXPECT_EQ(i.bit_rate_value, 24500);
       // 24500 units of 400 bits per second make 9800000.
       EXPECT_DOUBLE_EQ(i.bit_rate, 9800000.0);
       EXPECT_EQ(i.vbv_buffer_size, 0x2AB);
       EXPECT_EQ(i.constrained_parameters_flag, 1);
       // The header carries no matrices, so the defaults must be in place: the standard intra
       // table and a flat 16 for non-intra.
       EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(kDefaultIntra));
       EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Filled(16));
       EXPECT_EQ(i.seq_seen, 1);
     }},
    {"gop_time_code",
     [] {
       // The arguments run in bitstream order: drop-frame flag, hours, minutes, seconds, pictures,
       // closed_gop, broken_link. The last two differ, so a swap would be noticed.
       return Cat({Sequence_Header({}), Gop(1, 23, 59, 58, 29, 0, 1), Picture(0, 1)});
     },
     [](const tarvokInfo &i, const tarvok_state &st) {
       EXPECT_EQ(i.drop_frame_flag, 1);
       EXPECT_EQ(i.time_code_hours, 23);
       EXPECT_EQ(i.time_code_minutes, 59);
       EXPECT_EQ(i.time_code_seconds, 58);
       EXPECT_EQ(i.time_code_pictures, 29);
       EXPECT_EQ(i.closed_gop, 0);
       EXPECT_EQ(i.broken_link, 1);
       EXPECT_EQ(i.gop_seen, 1);
       EXPECT_EQ(st.group_pic_count, 0);
     }},
    {"b_picture_vectors_and_extra_information",
     [] {
       Coding_Ext c;
       c.composite = 1;
       c.rff = 1;
       c.structure = 2;
       // 1023 is the largest value the ten-bit temporal reference can hold. The three extra
       // information bytes must be stepped over in full, or the picture coding extension behind
       // them is not reached correctly.
       return Cat({Sequence_Header({}), Picture(1023, 3, 0x1234, {0xFF, 0x00, 0x80}),
                   Picture_Coding_Extension(c)});
     },
     [](const tarvokInfo &i, const tarvok_state &st) {
       EXPECT_EQ(i.temporal_reference, 1023);
       EXPECT_EQ(i.picture_coding_type, 3);
       EXPECT_EQ(i.vbv_delay, 0x1234);
       // This case does not set the vector fields; they are what the writer puts into a type 3
       // picture. The forward and backward values differ, so reading them in the wrong order
       // fails.
       EXPECT_EQ(st.full_pel_forward_vector, 1);
       EXPECT_EQ(st.forward_f_code, 5);
       EXPECT_EQ(st.full_pel_backward_vector, 0);
       EXPECT_EQ(st.backward_f_code, 6);
       // Four different numbers show whether the direction and component indices are the right way
       // round.
       EXPECT_EQ(i.f_code[0][0], 1);
       EXPECT_EQ(i.f_code[0][1], 2);
       EXPECT_EQ(i.f_code[1][0], 3);
       EXPECT_EQ(i.f_code[1][1], 4);
       EXPECT_EQ(i.intra_dc_precision, 2);
       EXPECT_EQ(i.picture_structure, 2);
       EXPECT_EQ(i.top_field_first, 1);
       EXPECT_EQ(i.frame_pred_frame_dct, 0);
       EXPECT_EQ(i.concealment_motion_vectors, 1);
       EXPECT_EQ(i.intra_vlc_format, 1);
       EXPECT_EQ(i.repeat_first_field, 1);
       EXPECT_EQ(i.chroma_420_type, 1);
       EXPECT_EQ(i.composite_display_flag, 1);
       EXPECT_EQ(i.v_axis, 1);
       EXPECT_EQ(i.field_sequence, 5);
       EXPECT_EQ(i.sub_carrier, 0);
       EXPECT_EQ(i.burst_amplitude, 0x55);
       EXPECT_EQ(i.sub_carrier_phase, 0xA7);
     }},
    {"user_data_between_gop_and_picture",
     [] {
       return Cat({Sequence_Header({}), Gop(0, 1, 2, 3, 4, 1, 0),
                   User_Data({0xAA, 0x00, 0x00, 0x02}), User_Data({'C', 'C', 0x01, 0xB3}),
                   Picture(7, 2)});
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.temporal_reference, 7);
       EXPECT_EQ(i.picture_coding_type, 2);
       EXPECT_EQ(i.closed_gop, 1);
     }},
    {"sequence_display_and_copyright",
     [] {
       Bit_Writer w;
       w.Start_Code(0x1B5).Put(2, 4).Put(2, 3).Put(1, 1).Put(1, 8).Put(6, 8).Put(5, 8);
       w.Put(0x3FFF, 14).Put(1, 1).Put(0x1234, 14);
       w.Start_Code(0x1B5).Put(4, 4).Put(1, 1).Put(0x9C, 8).Put(1, 1).Put(0, 7).Put(1, 1);
       w.Put(0xABCDE, 20).Put(1, 1).Put(0x3FFFFE, 22).Put(1, 1).Put(0x12345, 22);
       return Cat({Sequence_Header({}), Sequence_Extension({}), w.Take(), Picture(0, 1)});
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.video_format, 2);
       EXPECT_EQ(i.colour_description, 1);
       EXPECT_EQ(i.colour_primaries, 1);
       EXPECT_EQ(i.transfer_characteristics, 6);
       EXPECT_EQ(i.matrix_coefficients, 5);
       EXPECT_EQ(i.display_horizontal_size, 0x3FFF);
       EXPECT_EQ(i.display_vertical_size, 0x1234);
       EXPECT_EQ(i.copyright_flag, 1);
       EXPECT_EQ(i.copyright_identifier, 0x9C);
       EXPECT_EQ(i.original_or_copy, 1);
       EXPECT_EQ(i.copyright_number_1, 0xABCDE);
       EXPECT_EQ(i.copyright_number_2, 0x3FFFFE);
       EXPECT_EQ(i.copyright_number_3, 0x12345);
     }},
};

INSTANTIATE_TEST_SUITE_P(HeaderStrings, Synthetic_Fields, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<Field_Case> &p) { return p.param.name; });

TEST(VideoHeader, EscapedIndicationOtherThan5KeepsProfileAndLevel) {
  Seq_Ext e;
  // The low four bits are 2, not 5, so this escaped value has no mapping.
  e.indication = 0x82;
  Stream s("escape_82.m2v", Cat({With_Extension(e), Slice(), Sequence_End()}));
  ASSERT_TRUE(s.ok());
  // Neither number can come from an indication byte, whose profile bits go up to 7 and level bits
  // up to 15. Finding both unchanged therefore shows that the parser did not write them.
  s.info()->profile = 77;
  s.info()->level = 66;
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(s.info()->profile_and_level_indication, 0x82);
  EXPECT_EQ(s.info()->profile, 77);
  EXPECT_EQ(s.info()->level, 66);
}

// A sequence header without matrices brings every matrix back to its default,
// the chroma ones included; a quant matrix extension with only the chroma
// intra matrix changes that one alone.
TEST(VideoHeader, MatricesInRasterOrderAndChromaReset) {
  Test_Matrices m;
  Sequence loaded;
  loaded.intra = m.a;
  loaded.non_intra = m.b;
  Bit_Writer luma_only;
  // The extension has four load flags, each followed by its matrix when set: c for intra, a for
  // non-intra, then two zeros for the chroma pair.
  luma_only.Start_Code(0x1B5).Put(3, 4).Put(1, 1).Matrix(m.c).Put(1, 1).Matrix(m.a);
  luma_only.Put(0, 1).Put(0, 1);
  // Three pictures test three states in turn: matrices from a sequence header, a second sequence
  // header without any, and a quant matrix extension behind the third picture, which has no
  // sequence header of its own.
  Bytes bytes =
      Cat({Sequence_Header(loaded), Sequence_Extension({}), Picture(0, 1), Slice(),
           Sequence_Header({}), Sequence_Extension({}), Picture(1, 1), Slice(), Picture(2, 1),
           Picture_Coding_Extension({}), luma_only.Take(), Slice(), Sequence_End()});
  Stream s("matrices.m2v", bytes);
  ASSERT_TRUE(s.ok());
  // The reference follows the record through all three steps, so each block of checks must come
  // before the next call.
  const tarvokInfo &i = *s.info();

  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(i.load_intra_quantiser_matrix, 1);
  EXPECT_EQ(i.load_non_intra_quantiser_matrix, 1);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(m.a));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Raster(m.b));
  // A matrix in the sequence header also sets its chroma counterpart.
  EXPECT_EQ(Raster(i.chroma_intra_quantiser_matrix), Raster(m.a));
  EXPECT_EQ(Raster(i.chroma_non_intra_quantiser_matrix), Raster(m.b));

  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(i.load_intra_quantiser_matrix, 0);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(kDefaultIntra));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Filled(16));
  // If the second header reset only the luma pair, the chroma fields would still hold m.a and m.b
  // from the first one.
  EXPECT_EQ(Raster(i.chroma_intra_quantiser_matrix), Raster(kDefaultIntra));
  EXPECT_EQ(Raster(i.chroma_non_intra_quantiser_matrix), Filled(16));

  // Luma matrices from a quant matrix extension are copied to chroma when
  // no chroma matrix follows.
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(i.temporal_reference, 2);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(m.c));
  EXPECT_EQ(Raster(i.chroma_intra_quantiser_matrix), Raster(m.c));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Raster(m.a));
  EXPECT_EQ(Raster(i.chroma_non_intra_quantiser_matrix), Raster(m.a));
  // The copy from luma does not count as a load: the flag stays as it was read from the stream.
  EXPECT_EQ(i.load_chroma_intra_quantiser_matrix, 0);
}

TEST(VideoHeader, QuantMatrixExtensionLoadingOnlyChromaIntra) {
  Test_Matrices m;
  Bit_Writer quant;
  // The flags read 0, 0, 1, 0, with the matrix directly behind the third. This extension comes
  // before the picture, while the previous test has one after it.
  quant.Start_Code(0x1B5).Put(3, 4).Put(0, 1).Put(0, 1).Put(1, 1).Matrix(m.c).Put(0, 1);
  Stream s("chroma_intra.m2v", Cat({Sequence_Header({}), Sequence_Extension({}), quant.Take(),
                                    Picture(0, 1), Slice(), Sequence_End()}));
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  const tarvokInfo &i = *s.info();
  EXPECT_EQ(i.load_chroma_intra_quantiser_matrix, 1);
  EXPECT_EQ(i.load_chroma_non_intra_quantiser_matrix, 0);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(kDefaultIntra));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Filled(16));
  EXPECT_EQ(Raster(i.chroma_intra_quantiser_matrix), Raster(m.c));
  EXPECT_EQ(Raster(i.chroma_non_intra_quantiser_matrix), Filled(16));
}

// The number of frame centre offsets depends on the sequence and on the
// picture coding extension read just before.
TEST(VideoHeader, PictureDisplayExtensionOffsetCount) {
  // In a progressive sequence the count is 1, or 2 with rff, or 3 with rff and tff together.
  // Otherwise a single field gives 1 whatever the flags say, a frame gives 2, and a frame with rff
  // gives 3.
  struct Case {
    uint32_t progressive_sequence, structure, rff, tff;
    int offsets;
  } cases[] = {
      {1, 3, 0, 0, 1}, {1, 3, 1, 0, 2}, {1, 3, 1, 1, 3},
      {0, 1, 1, 1, 1}, {0, 3, 0, 1, 2}, {0, 3, 1, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "progressive_sequence " << c.progressive_sequence << " structure "
                 << c.structure << " rff " << c.rff << " tff " << c.tff);
    Seq_Ext e;
    e.progressive = c.progressive_sequence;
    Coding_Ext coding;
    coding.structure = c.structure;
    coding.rff = c.rff;
    coding.tff = c.tff;
    Bit_Writer display;
    display.Start_Code(0x1B5).Put(7, 4);
    // Three pairs are written whatever the case expects, so a parser that reads too many finds
    // real values there and overwrites the -1 markers set below.
    for (int k = 0; k < 3; k++) {
      // 0x8001 has its top bit set, so the check also pins that the offset is reported as the
      // unsigned 16-bit value 32769 and not as a negative number.
      display.Put(0x8001 + k, 16).Put(1, 1).Put(0x7FF0 + k, 16).Put(1, 1);
    }
    Stream s("display_ext.m2v",
             Cat({Sequence_Header({}), Sequence_Extension(e), Picture(0, 1),
                  Picture_Coding_Extension(coding), display.Take(), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    // The markers have to be set after the Stream is built and before the header is read; an entry
    // that still holds -1 afterwards was not written.
    for (int k = 0; k < 3; k++) {
      s.info()->frame_centre_horizontal_offset[k] = -1;
      s.info()->frame_centre_vertical_offset[k] = -1;
    }
    ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(s.info()->frame_centre_horizontal_offset[k], k < c.offsets ? 0x8001 + k : -1);
      EXPECT_EQ(s.info()->frame_centre_vertical_offset[k], k < c.offsets ? 0x7FF0 + k : -1);
    }
  }
}

TEST(VideoHeader, ReservedExtensionWarnsOnlyWhenNotQuiet) {
  // The same bytes are read twice. Building the second Stream empties the lists, so warnings from
  // the first pass cannot leak into the quiet one.
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    Stream s("reserved.m2v", Cat({Sequence_Header({}), Extension_Id(6), Extension_Id(0),
                                  Extension_Id(15), Picture(4, 1), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    s.info()->quiet = quiet;
    ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
    // Reaching temporal reference 4 shows that reading goes on past all three reserved extensions.
    EXPECT_EQ(s.info()->temporal_reference, 4);
    EXPECT_EQ(s.video()->error, 0);
    if (quiet == 0) {
      // Fixes the order, one message per extension, and the identifier as eight upper-case hex
      // digits.
      EXPECT_EQ(g_warnings,
                (std::vector<std::string>{"reserved extension start code ID, 0x00000006",
                                          "reserved extension start code ID, 0x00000000",
                                          "reserved extension start code ID, 0x0000000F"}));
    } else {
      EXPECT_TRUE(g_warnings.empty());
    }
  }
}

// Scalable extensions stop the stream: error is set with the message, and
// the next header step fails.
TEST(VideoHeader, ScalableExtensionsSetError) {
  struct Case {
    uint32_t id;
    bool after_picture;
    const char *message;
  } cases[] = {
      {5, false, "sequence scalability not supported"},
      {9, true, "spatial scalability not supported"},
      {10, true, "temporal scalability not supported"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The extension goes where its kind belongs: sequence scalability behind the sequence
    // extension, the other two behind a picture. The stream goes on after it, so stopping is due
    // to the error and not to the end of the data.
    Bytes bytes = c.after_picture
                      ? Cat({Sequence_Header({}), Sequence_Extension({}), Picture(0, 1),
                             Extension_Id(c.id), Slice(), Picture(1, 2), Slice(), Sequence_End()})
                      : Cat({Sequence_Header({}), Sequence_Extension({}), Extension_Id(c.id),
                             Picture(0, 1), Slice(), Sequence_End()});
    Stream s("scalable.m2v", bytes);
    ASSERT_TRUE(s.ok());
    // The result depends on where the extension stands. Behind the picture header the picture has
    // already been found, so this call returns 0 with error set and the next one returns 1. Ahead
    // of it no picture is reached and the first call returns 1.
    const int first = Next_Video_Header(s.info(), 0);
    EXPECT_EQ(s.video()->error, 1);
    // Exactly one message is expected, so the error must not be reported again on the way out.
    EXPECT_EQ(g_errors, std::vector<std::string>{c.message});
    if (c.after_picture) {
      EXPECT_EQ(first, 0);
      EXPECT_EQ(Next_Video_Header(s.info(), 0), 1);
    } else {
      EXPECT_EQ(first, 1);
    }
  }
}

// Wherever the data stops, reading ends with 1 instead of looping, and the
// bytes the reader takes in past the end never complete a start code.
TEST(VideoHeader, EveryTruncationEndsWithoutHanging) {
  // Covers each kind of header the parser walks through, including a reserved extension and empty
  // user data at the end. No slice follows, so even the uncut string ends while headers are still
  // being read.
  Bytes full = Cat({Sequence_Header({}), Sequence_Extension({}), Gop(0, 0, 0, 0, 0, 1, 0),
                    User_Data({1, 2, 3}), Picture(0, 1, 0xFFFF, {0xFF, 0xFF}),
                    Picture_Coding_Extension({}), Extension_Id(6, 0), User_Data({})});
  const size_t picture = streamgen::Find_Start_Code(full, 0x00);
  for (size_t n = 1; n <= full.size(); n++) {
    SCOPED_TRACE(n);
    Stream s("cut.m2v", Bytes(full.begin(), full.begin() + static_cast<long>(n)));
    ASSERT_TRUE(s.ok());
    // The limit of 4 turns a parser that keeps reporting pictures into a failed check instead of
    // an endless loop.
    int calls = 0;
    while (Next_Video_Header(s.info(), 0) == 0 && calls < 4) calls++;
    // The one picture is found once its start code is wholly in the data.
    EXPECT_EQ(calls, n >= picture + 4 ? 1 : 0);
  }
}

// ---- Header groups --------------------------------------------------------

struct Picture_Record {
  // A copy of the state after one picture, needed because the next call overwrites the fields it
  // was taken from.
  int32_t temporal_reference;
  int64_t group_pos;
  uint32_t group_remain;
  int64_t sync_pos;
  int64_t pic_pts;
  int32_t gop_seen;
};

// Reads until the parser reports the end. The limit bounds the loop, and the memory used, if the
// end is never reported.
std::vector<Picture_Record> Read_All_Pictures(Stream &s, size_t limit = 1u << 20) {
  std::vector<Picture_Record> records;
  while (records.size() < limit && Next_Video_Header(s.info(), 0) == 0) {
    records.push_back({s.info()->temporal_reference, s.state()->group_pos, s.state()->group_remain,
                       s.video()->sync_pos, s.state()->pic_pts, s.info()->gop_seen});
  }
  return records;
}

// The header group of a picture begins at its sequence header if it has one,
// else at its GOP header, else at the picture itself.
TEST(VideoHeader, HeaderGroupsInElementaryStream) {
  std::vector<Bytes> parts = {Sequence_Header({}),
                              Gop(0, 0, 0, 0, 0, 1, 0),
                              Picture(0, 1),
                              Slice(),  // 0..3
                              Picture(1, 2),
                              Slice(),  // 4..5
                              Gop(0, 0, 0, 1, 0, 1, 0),
                              Picture(2, 1),
                              Slice(),  // 6..8
                              Sequence_Header({}),
                              Picture(3, 1),
                              Slice(),  // 9..11
                              Sequence_Header({}),
                              Sequence_Extension({}),
                              Gop(0, 0, 0, 2, 0, 0, 0),
                              User_Data({9, 9}),
                              Picture(4, 1),
                              Slice(),
                              Sequence_End()};  // 12..19
  std::vector<int64_t> offset;
  Bytes bytes;
  for (const Bytes &part : parts) {
    // The offset is taken before the part is appended, so offset[k] is the file position at which
    // part k begins.
    offset.push_back(static_cast<int64_t>(bytes.size()));
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  {
    Stream s("groups.m2v", bytes);
    ASSERT_TRUE(s.ok());
    std::vector<Picture_Record> got = Read_All_Pictures(s);
    // Part 4 is a bare picture, part 6 a GOP header, and parts 0, 9 and 12 are sequence headers.
    // The user data and extension after part 12 do not move the start of that group.
    const int64_t group[] = {offset[0], offset[4], offset[6], offset[9], offset[12]};
    // Pictures 1 and 3 have no GOP header in their own group, so the flag must be cleared between
    // pictures and not carried over from an earlier group.
    const int32_t gop_seen[] = {1, 0, 1, 0, 1};
    ASSERT_EQ(got.size(), 5u);
    for (size_t k = 0; k < got.size(); k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].temporal_reference, static_cast<int32_t>(k));
      EXPECT_EQ(got[k].group_pos, group[k]);
      // Without packs there is no earlier point to restart from, so sync_pos equals the start of
      // the group. In the system stream test below the two differ.
      EXPECT_EQ(got[k].sync_pos, group[k]);
      // In an elementary stream the rest of the file counts as payload, so the first group, at 0,
      // has the full size left.
      EXPECT_EQ(got[k].group_remain, static_cast<uint32_t>(size - group[k]));
      EXPECT_EQ(got[k].gop_seen, gop_seen[k]);
    }
  }
  {
    // Mode 1 stops after sequence headers, reading the pictures in between.
    Stream s("groups_mode1.m2v", bytes);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);
    EXPECT_EQ(s.video()->sync_pos, offset[0]);
    EXPECT_EQ(s.state()->group_pos, offset[0]);
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);
    // The call passed over pictures 1 and 2 on its way to part 9, and the field still shows the
    // last of them. Picture 3, behind that sequence header, has not been read yet.
    EXPECT_EQ(s.info()->temporal_reference, 2);
    EXPECT_EQ(s.video()->sync_pos, offset[9]);
    EXPECT_EQ(s.state()->group_pic_count, 0);
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);
    // The third sequence header is the one with an extension, so mode 1 must have read past the
    // header itself before it returned.
    EXPECT_EQ(s.info()->mpeg2_video, 1);
    EXPECT_EQ(Next_Video_Header(s.info(), 1), 1);
    // No sequence header is left, so the call fails, but it has read picture 4 while looking for
    // one.
    EXPECT_EQ(s.info()->temporal_reference, 4);
  }
}

// In a system stream a packet's time stamp goes to the first picture that
// begins in it; group_remain counts the payload left in the packet.
TEST(VideoHeader, PictureTimesAndGroupsInSystemStream) {
  using streamgen::Pes_Options;
  // Two pictures begin in this packet, which tests that only the first of them takes the time
  // stamp.
  const Bytes first_payload = Cat({Sequence_Header({}), Gop(0, 0, 0, 0, 0, 1, 0), Picture(0, 1),
                                   Slice(), Picture(1, 3), Slice()});
  const Bytes second_payload = Cat({Picture(2, 2), Slice()});
  const Bytes third_payload = Cat({Picture(3, 3), Slice(), Slice()});
  const Bytes fourth_payload = Cat({Gop(0, 0, 0, 1, 0, 1, 0), Picture(4, 1), Slice()});
  Pes_Options timed;
  timed.mpeg2 = false;
  timed.pts = 9000;
  Pes_Options untimed;
  untimed.mpeg2 = false;

  Bytes stream;
  struct Packet {
    // pack_pos is where the pack header starts, and payload_pos is the first video byte after the
    // packet header; the checks need both.
    int64_t pack_pos, payload_pos;
    size_t payload_size;
  };
  std::vector<Packet> packets;
  // Appends a pack header, one video packet and one audio packet, and records where the video part
  // ended up. The pts argument always sets the pack's clock, but it reaches the video packet only
  // when the options ask for a time.
  auto add = [&](const Bytes &payload, const Pes_Options &options, int64_t pts) {
    Packet p;
    p.pack_pos = static_cast<int64_t>(stream.size());
    streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(static_cast<uint64_t>(pts), 3000));
    Pes_Options o = options;
    // A negative pts in the options means that no time is written, so an untimed packet must keep
    // it.
    if (o.pts >= 0) o.pts = pts;
    Bytes pes = streamgen::Pes_Packet(0xE0, payload, o);
    // The payload is the last part of the packet, so its start is the packet's end minus its own
    // size. With 12 bytes in the stream, a 60-byte packet and a 46-byte payload, that is 12 + 60 -
    // 46 = 26. This must be computed before the packet is appended.
    p.payload_pos = static_cast<int64_t>(stream.size() + pes.size() - payload.size());
    p.payload_size = payload.size();
    streamgen::Append(stream, pes);
    // Audio in between must not disturb the video times.
    Pes_Options audio = timed;
    // One tick later than the video time, so a picture that wrongly took the audio stamp would be
    // 300 units off.
    audio.pts = pts + 1;
    streamgen::Append(stream, streamgen::Pes_Packet(0xC0, Bytes(40, 0xFF), audio));
    packets.push_back(p);
  };
  add(first_payload, timed, 9000);
  add(second_payload, timed, 12600);
  add(third_payload, untimed, 16200);
  add(fourth_payload, timed, 19800);
  streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(23400, 3000));
  // The end code has a packet of its own, so it does not add to the payload size recorded for the
  // fourth packet.
  streamgen::Append(stream, streamgen::Pes_Packet(0xE0, Sequence_End(), untimed));
  streamgen::Append(stream, streamgen::End_Code());

  Stream s("times.mpg", stream, 1);
  ASSERT_TRUE(s.ok());
  std::vector<Picture_Record> got = Read_All_Pictures(s);
  ASSERT_EQ(got.size(), 5u);

  struct Expected {
    int packet;
    size_t offset_in_payload;
    int64_t pts;
  };
  // The second picture starts after everything written before it in the first payload, so the size
  // of those parts is its offset.
  const size_t second_picture =
      Cat({Sequence_Header({}), Gop(0, 0, 0, 0, 0, 1, 0), Picture(0, 1), Slice()}).size();
  // Pictures 1 and 3 expect -1 for different reasons: the stamp of packet 0 was used up by picture
  // 0, and packet 2 carries none. The others have their packet's 90 kHz time multiplied by 300, so
  // 12600 gives 3780000.
  const Expected expected[] = {{0, 0, 9000 * 300},
                               {0, second_picture, -1},
                               {1, 0, 12600 * 300},
                               {2, 0, -1},
                               {3, 0, 19800 * 300}};
  for (size_t k = 0; k < got.size(); k++) {
    SCOPED_TRACE(k);
    const Packet &p = packets[static_cast<size_t>(expected[k].packet)];
    EXPECT_EQ(got[k].temporal_reference, static_cast<int32_t>(k));
    EXPECT_EQ(got[k].pic_pts, expected[k].pts);
    // The position is that of the header bytes in the file, behind the pack and packet headers,
    // and not that of the packet.
    EXPECT_EQ(got[k].group_pos,
              p.payload_pos + static_cast<int64_t>(expected[k].offset_in_payload));
    EXPECT_EQ(got[k].group_remain,
              static_cast<uint32_t>(p.payload_size - expected[k].offset_in_payload));
    // Restarting needs the pack header, so both pictures of packet 0 share one sync_pos although
    // their groups begin at different places.
    EXPECT_EQ(got[k].sync_pos, p.pack_pos);
  }
}

// ---- Stored sequence headers ----------------------------------------------

// The stored-header parser and the stream parser fill the same fields from
// the same bytes.
TEST(StoredSequenceHeader, AgreesWithStreamParser) {
  Test_Matrices m;
  Sequence seq;
  seq.width = 0x2D0;
  seq.height = 0x240;
  // Code 11 is read as 3, which is 25 frames per second, in the same way as 13 is read as 5 in the
  // cases above.
  seq.rate_code = 11;
  seq.bit_rate = 0x2ABCD;
  seq.vbv = 0x155;
  Seq_Ext ext;
  ext.indication = 0x85;
  ext.chroma = 2;
  ext.h_ext = 1;
  ext.v_ext = 3;
  ext.rate_ext = 0x123;
  ext.vbv_ext = 0x7E;
  ext.n = 1;
  ext.d = 2;
  // The two low bits choose the matrices: 0 has none, 1 the intra one, 2 the non-intra one and 3
  // both. Each choice changes the header's length and so the place of the extension.
  for (int matrices = 0; matrices < 4; matrices++) {
    SCOPED_TRACE(matrices);
    seq.intra = (matrices & 1) ? m.a : nullptr;
    seq.non_intra = (matrices & 2) ? m.b : nullptr;
    const Bytes header = Cat({Sequence_Header(seq), Sequence_Extension(ext)});

    Stream s("stored_oracle.m2v", Cat({header, Picture(0, 1), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    // Mode 1 stops once the sequence header and its extensions are read, which matches what the
    // stored bytes contain.
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);

    tarvokInfo stored;
    tarvokInfoInit(&stored);
    ASSERT_EQ(
        Parse_Stored_Sequence_Header(&stored, header.data(), static_cast<int32_t>(header.size())),
        0);
    const tarvokInfo &streamed = *s.info();
    EXPECT_EQ(stored.horizontal_size, streamed.horizontal_size);
    EXPECT_EQ(stored.vertical_size, streamed.vertical_size);
    EXPECT_EQ(stored.mpeg2_video, 1);
    EXPECT_EQ(stored.bit_rate, streamed.bit_rate);
    EXPECT_EQ(stored.frame_rate, streamed.frame_rate);
    // The extension values 1 and 2 give the factor (1 + 1) / (2 + 1), so the rate is 16.67. An
    // absolute value is checked too, because agreement alone would not catch a mistake that both
    // parsers share.
    EXPECT_DOUBLE_EQ(stored.frame_rate, 25.0 * 2 / 3);
    EXPECT_EQ(stored.profile, 133);
    EXPECT_EQ(stored.level, 8);
    // Everything from aspect_ratio_information to the last matrix.
    const auto *from = reinterpret_cast<const char *>(&stored.aspect_ratio_information);
    // Index 64 is one past the last entry, which makes the range include the whole matrix. The
    // comparison relies on the member order of tarvokInfo: a field placed between these two joins
    // it and must then be equal in both records.
    const auto *to = reinterpret_cast<const char *>(&stored.chroma_non_intra_quantiser_matrix[64]);
    const auto *other = reinterpret_cast<const char *>(&streamed.aspect_ratio_information);
    EXPECT_EQ(std::memcmp(from, other, static_cast<size_t>(to - from)), 0);
  }
}

// Every cut of the stored bytes is read within its bounds (each cut sits in
// an allocation of exactly its size, so AddressSanitizer sees any overrun). A
// cut inside the sequence header or the extension is refused and leaves the
// record as it was; a cut before the extension's identifier byte parses the
// sequence header alone.
TEST(StoredSequenceHeader, TruncatedBytesAreNeverReadPast) {
  Test_Matrices m;
  Sequence seq;
  seq.intra = m.a;
  seq.non_intra = m.b;
  const Bytes header = Sequence_Header(seq);
  const Bytes full = Cat({header, Sequence_Extension({})});
  // These sizes are fixed here because the limits below depend on them: 12 bytes of header plus
  // two matrices of 64 make 140, and the extension adds 10.
  ASSERT_EQ(header.size(), 140u);
  ASSERT_EQ(full.size(), 150u);
  for (size_t n = 0; n <= full.size(); n++) {
    SCOPED_TRACE(n);
    // Cut 0 still gets one byte, so the parser receives a real pointer with a length of 0; the
    // null pointer has its own check in the next test.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(cut.get(), full.data(), n);
    tarvokInfo info;
    tarvokInfoInit(&info);
    // A value no header can produce, so finding it again after a refusal shows that the field was
    // not written.
    info.horizontal_size = -5;
    const int result = Parse_Stored_Sequence_Header(&info, cut.get(), static_cast<int32_t>(n));
    // Lengths 0 to 139 are refused, 140 to 144 are read as a sequence header alone, 145 to 149 are
    // refused because the extension has begun but is not complete, and 150 is read in full. At 144
    // the start code is there, but not the byte that says which extension it is.
    if (n < header.size() || (n > header.size() + 4 && n < full.size())) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(info.horizontal_size, -5);
      EXPECT_EQ(info.mpeg2_video, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(info.horizontal_size, 352);
      EXPECT_EQ(Raster(info.non_intra_quantiser_matrix), Raster(m.b));
      // Only the full length includes the extension, so the shorter accepted cuts must be reported
      // as MPEG-1.
      EXPECT_EQ(info.mpeg2_video, n == full.size() ? 1 : 0);
    }
  }
}

TEST(StoredSequenceHeader, RefusesBytesWithoutSequenceStartCode) {
  // The first entry holds a complete sequence header, but behind a GOP header: the parser must
  // find the start code at the very beginning and not search for it. The others are a bare prefix
  // without a code byte and an extension with no sequence header.
  const Bytes bad[] = {Cat({Gop(0, 0, 0, 0, 0, 0, 0), Sequence_Header({})}),
                       Bytes{0x00, 0x00, 0x01}, Bytes{0x00, 0x00, 0x01, 0xB5, 0x14}};
  for (const Bytes &bytes : bad) {
    tarvokInfo info;
    tarvokInfoInit(&info);
    EXPECT_EQ(Parse_Stored_Sequence_Header(&info, bytes.data(), static_cast<int32_t>(bytes.size())),
              1);
  }
  tarvokInfo info;
  tarvokInfoInit(&info);
  // The length alone would be enough for a header with an extension, so the refusal must come from
  // the null pointer.
  EXPECT_EQ(Parse_Stored_Sequence_Header(&info, nullptr, 150), 1);
}
