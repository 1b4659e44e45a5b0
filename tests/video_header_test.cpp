// Video header parser: synthetic header strings for the field-level cases,
// real streams checked against ffprobe, and the stored-header parser on
// truncated byte arrays.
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

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Writing headers ------------------------------------------------------

// Zig-zag scan of ISO/IEC 13818-2 Figure 7-2 (scan[0]): scan index -> raster.
constexpr int kScan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Stored in raster order, so entry 8 opens the second row. Cases that send no intra matrix compare
// the parsed one with this table, which also proves that the parser filled its default in the same
// order.
constexpr int kDefaultIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                   19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                   22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                   26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Writes bit fields into bytes, highest bit first. `used_` is the number of bits taken in the last
// byte, and 0 means that the next bit opens a new byte. Put, Start_Code and Matrix return the
// writer, so that a header can be written as one chain in field order.
class Bit_Writer {
 public:
  // Writes the low `bits` bits of value; higher bits are dropped without notice. Put(5, 3) on an
  // empty writer sets 0x80, skips 0x40 and sets 0x20, which leaves the byte 0xA0 and `used_` at 3.
  Bit_Writer &Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      // A new byte starts as zero, so the loop has to set one bits alone, and the unused tail of
      // the last byte is zero padding.
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
    return *this;
  }
  // Takes the whole 32-bit code with its prefix, so 0x1B3 becomes 00 00 01 B3. Clearing `used_`
  // first leaves the rest of a partly filled byte as zeros and puts the code on a byte boundary,
  // where a start code has to be.
  Bit_Writer &Start_Code(uint32_t code) {
    used_ = 0;
    return Put(code, 32);
  }
  // A raster-order matrix, written in scan order.
  Bit_Writer &Matrix(const int *raster) {
    // Position i of the stream carries raster entry kScan[i]. The third byte written is raster[8],
    // since kScan[2] is 8.
    for (int i = 0; i < 64; i++) Put(static_cast<uint32_t>(raster[kScan[i]]), 8);
    return *this;
  }
  // Moves the bytes out and leaves the writer ready for reuse. If `used_` kept its value, a later
  // Put would skip push_back and write into the last byte of an empty vector.
  Bytes Take() {
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  int used_ = 0;
};

// Input for Sequence_Header. Rate code 3 stands for 25 frames per second, the base of the frame
// rates expected below. A null matrix pointer writes a load flag of 0; a non-null one must point
// to 64 raster-order entries that outlive the call.
struct Sequence {
  uint32_t width = 352, height = 288, aspect = 2, rate_code = 3, bit_rate = 0x3FFFF, vbv = 112;
  uint32_t constrained = 0;
  const int *intra = nullptr;
  const int *non_intra = nullptr;
};

// Without matrices the fields add up to 96 bits, exactly 12 bytes, and each matrix adds 64 more.
// The intra matrix begins after bit 95, so its entries straddle byte boundaries, while the
// non-intra one starts on a boundary.
Bytes Sequence_Header(const Sequence &s) {
  Bit_Writer w;
  w.Start_Code(0x1B3).Put(s.width, 12).Put(s.height, 12).Put(s.aspect, 4).Put(s.rate_code, 4);
  w.Put(s.bit_rate, 18).Put(1, 1).Put(s.vbv, 10).Put(s.constrained, 1);
  w.Put(s.intra != nullptr, 1);
  if (s.intra != nullptr) w.Matrix(s.intra);
  w.Put(s.non_intra != nullptr, 1);
  if (s.non_intra != nullptr) w.Matrix(s.non_intra);
  return w.Take();
}

// Input for Sequence_Extension. `n` and `d` scale the frame rate by (n + 1) / (d + 1), so the zero
// defaults leave it unchanged. `h_ext`, `v_ext`, `rate_ext` and `vbv_ext` hold the bits above
// those in the sequence header.
struct Seq_Ext {
  uint32_t indication = 0x48, progressive = 1, chroma = 1, h_ext = 0, v_ext = 0, rate_ext = 0;
  uint32_t vbv_ext = 0, low_delay = 0, n = 0, d = 0;
};

// The leading 4-bit value 1 marks the extension as a sequence extension. The fields fill 80 bits,
// so the result is 10 bytes without padding, a size the truncation test below relies on.
Bytes Sequence_Extension(const Seq_Ext &e) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(1, 4).Put(e.indication, 8).Put(e.progressive, 1).Put(e.chroma, 2);
  w.Put(e.h_ext, 2).Put(e.v_ext, 2).Put(e.rate_ext, 12).Put(1, 1).Put(e.vbv_ext, 8);
  w.Put(e.low_delay, 1).Put(e.n, 2).Put(e.d, 5);
  return w.Take();
}

// A marker bit of 1 sits between minutes and seconds. The fields end at bit 59, and the last five
// bits of the eighth byte stay zero.
Bytes Gop(uint32_t drop, uint32_t h, uint32_t m, uint32_t s, uint32_t p, uint32_t closed,
          uint32_t broken) {
  Bit_Writer w;
  w.Start_Code(0x1B8).Put(drop, 1).Put(h, 5).Put(m, 6).Put(1, 1).Put(s, 6).Put(p, 6);
  w.Put(closed, 1).Put(broken, 1);
  return w.Take();
}

// A picture header; `extra` bytes go into extra_information_picture.
Bytes Picture(uint32_t tr, uint32_t type, uint32_t vbv_delay = 0xFFFF, const Bytes &extra = {}) {
  Bit_Writer w;
  w.Start_Code(0x100).Put(tr, 10).Put(type, 3).Put(vbv_delay, 16);
  // P and B pictures carry a forward vector flag of 1 with code 5, and B pictures add a backward
  // flag of 0 with code 6. The pairs differ so that a parser that swaps them is caught.
  if (type == 2 || type == 3) w.Put(1, 1).Put(5, 3);
  if (type == 3) w.Put(0, 1).Put(6, 3);
  // A 1 bit goes before each extra byte and a 0 bit ends the list, so a parser has to follow the
  // flags to find the end, whatever the byte values are.
  for (uint8_t byte : extra) w.Put(1, 1).Put(byte, 8);
  w.Put(0, 1);
  return w.Take();
}

// Input for Picture_Coding_Extension. The four `f` values differ, so a mix-up of the two indexes
// of f_code shows in the checks: they are written as 1, 2, 3, 4 and must land in [0][0], [0][1],
// [1][0] and [1][1].
struct Coding_Ext {
  uint32_t f[4] = {1, 2, 3, 4};
  uint32_t dc = 2, structure = 3, tff = 1, fpfd = 0, cmv = 1, qst = 0, ivf = 1, alt = 0;
  uint32_t rff = 0, c420 = 1, progressive = 0, composite = 0;
};

Bytes Picture_Coding_Extension(const Coding_Ext &c) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(8, 4);
  for (uint32_t f : c.f) w.Put(f, 4);
  w.Put(c.dc, 2).Put(c.structure, 2).Put(c.tff, 1).Put(c.fpfd, 1).Put(c.cmv, 1).Put(c.qst, 1);
  w.Put(c.ivf, 1).Put(c.alt, 1).Put(c.rff, 1).Put(c.c420, 1).Put(c.progressive, 1);
  w.Put(c.composite, 1);
  // The 20 composite display bits are present when the flag is 1. Their values are fixed here, and
  // the B picture case checks them as v_axis 1, field_sequence 5, sub_carrier 0, burst_amplitude
  // 0x55 and sub_carrier_phase 0xA7.
  if (c.composite) w.Put(1, 1).Put(5, 3).Put(0, 1).Put(0x55, 7).Put(0xA7, 8);
  return w.Take();
}

// An extension with an identifier and filler, for identifiers whose contents do not matter to the
// test. The filler 0x5A has one bits spread through it, so the payload cannot form a start code
// prefix.
Bytes Extension_Id(uint32_t id, int payload_bytes = 2) {
  Bit_Writer w;
  w.Start_Code(0x1B5).Put(id, 4);
  for (int i = 0; i < payload_bytes; i++) w.Put(0x5A, 8);
  return w.Take();
}

// The payload is written unchanged. A caller must not put 00 00 01 into it, because the parser
// would see a start code there.
Bytes User_Data(const Bytes &payload) {
  Bit_Writer w;
  w.Start_Code(0x1B2);
  for (uint8_t byte : payload) w.Put(byte, 8);
  return w.Take();
}

// A slice with a few bytes, as picture data between headers.
Bytes Slice() { return {0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A}; }
// Eight zero bytes follow the end code, so the data does not stop right at the last start code.
Bytes Sequence_End() { return {0x00, 0x00, 0x01, 0xB7, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Joins the parts in order. Parts made by Take are whole bytes, so a start code at the front of a
// part stays byte aligned.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// ---- Capturing messages ---------------------------------------------------

std::vector<std::string> g_errors;
// Both lists are global because the two print callbacks get a format and its arguments but no
// context pointer. Streams that exist at the same time would share them.
std::vector<std::string> g_warnings;

// Text beyond 511 characters is cut in the stored copy, yet the return value is the full length,
// as with printf. The argument list is used up here, and the calling function ends it.
int Capture(std::vector<std::string> &into, const char *format, va_list args) {
  char text[512];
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
// Given to the fixture as its setup function. The lists are cleared here so that a new Stream does
// not inherit messages from an earlier one, which would upset the checks for empty or exact lists.
void Capturing(tarvokInfo *info) {
  g_errors.clear();
  g_warnings.clear();
  info->err_printf = Capture_Error;
  info->wrn_printf = Capture_Warning;
}

// A reader on `bytes` written to a temporary file, positioned at 0.
// system_type 1 treats them as an MPEG-1 system stream with video 0xE0.
struct Stream {
  // Owns the reader and everything that info(), state() and video() point to, so those pointers
  // must not be used after the Stream is gone.
  std::unique_ptr<Reader_Fixture> fixture;

  Stream(const std::string &name, const Bytes &bytes, int32_t system_type = 0)
      : Stream(Reader_Fixture::Temp_File(name, bytes), system_type, true) {}
  // Opens an existing file. The bool is not read; it sets this constructor apart from the one that
  // takes bytes, which writes its temporary file first and then delegates to this one.
  Stream(const std::string &path, int32_t system_type, bool)
      : fixture(std::make_unique<Reader_Fixture>(path, Capturing)) {
    // A fixture that failed to open is left alone, since there may be no reader to set up. Tests
    // therefore assert ok() before they touch info() or video().
    if (!fixture->ok()) return;
    info()->system_type = system_type;
    video()->demux_mode = system_type;
    // Start code 0x1E0 selects video stream 0xE0. The tests on real files replace it with the id
    // that ffprobe reports.
    video()->stream_code = 0x1E0;
    // The seek comes after mode and stream code are set, so the constructor leaves the reader at
    // offset 0 in the chosen mode.
    Seek_Reader(video(), 0, 0);
  }
  bool ok() const { return fixture->ok(); }
  tarvokInfo *info() { return fixture->info(); }
  tarvok_state *state() { return fixture->state(); }
  bit_reader *video() { return fixture->video(); }
};

// Copies the 64 entries into a vector, because comparing two arrays with EXPECT_EQ would compare
// their addresses instead of their contents.
std::vector<int> Raster(const int32_t *matrix) { return {matrix, matrix + 64}; }
std::vector<int> Filled(int value) { return std::vector<int>(64, value); }

// Distinct test matrices in raster order.
struct Test_Matrices {
  // `a` runs from 1 to 64, `b` from 200 down to 137, and `c` is a shuffle of 64 to 127, as 7 and
  // 64 share no factor. The three differ at every position, so a swapped or stale matrix is
  // noticed. No entry is zero, so matrix data cannot imitate a start code prefix.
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
  // Serves as the test name and as the temporary file name, so it must be unique and made of
  // letters, digits and underscores.
  const char *name;
  std::function<Bytes()> stream;
  std::function<void(const tarvokInfo &, const tarvok_state &)> check;
};

// Runs the one test body below for each row of kFieldCases. A row supplies the headers up to its
// first picture, and the body adds picture data and the end code.
class Synthetic_Fields : public testing::TestWithParam<Field_Case> {};

TEST_P(Synthetic_Fields, FirstPictureCarriesTheHeaderFields) {
  const Field_Case &c = GetParam();
  Stream s(std::string(c.name) + ".m2v", Cat({c.stream(), Slice(), Sequence_End()}));
  ASSERT_TRUE(s.ok());
  // In mode 0 a call returns 0 once it has read a picture's headers, and 1 when no further picture
  // can be read. The check therefore sees the fields as they stand at the first picture.
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(s.video()->error, 0);
  c.check(*s.info(), *s.state());
  // The streamed message is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
}

// Has no sequence extension, so the stream is read as MPEG-1 and mpeg2_video must stay 0.
Bytes With_Rate(uint32_t code) {
  Sequence seq;
  seq.rate_code = code;
  return Cat({Sequence_Header(seq), Picture(0, 1)});
}
// Places the extension directly after the sequence header and gives the picture a default coding
// extension, which makes a well-formed MPEG-2 start.
Bytes With_Extension(const Seq_Ext &ext, Sequence seq = {}) {
  return Cat(
      {Sequence_Header(seq), Sequence_Extension(ext), Picture(0, 1), Picture_Coding_Extension({})});
}

const Field_Case kFieldCases[] = {
    {"rate_code_13", [] { return With_Rate(13); },
     [](const tarvokInfo &i, const tarvok_state &) {
       // Code 13 is 1101 in binary and reads back as 5, its value without the top bit. The rate
       // then follows from code 5.
       EXPECT_EQ(i.frame_rate_code, 5);
       EXPECT_DOUBLE_EQ(i.frame_rate, 30.0);
     }},
    {"rate_code_0", [] { return With_Rate(0); },
     [](const tarvokInfo &i, const tarvok_state &) {
       // Code 0 has no rate. It gives a rate of 0 and is not treated as an error, as the shared
       // test body checks.
       EXPECT_EQ(i.frame_rate_code, 0);
       EXPECT_EQ(i.frame_rate, 0.0);
     }},
    {"rate_code_4", [] { return With_Rate(4); },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_DOUBLE_EQ(i.frame_rate, 30000.0 / 1001.0);
       EXPECT_EQ(i.mpeg2_video, 0);
     }},
    {"rate_extension_doubles",
     [] {
       Seq_Ext e;
       // The base rate is 25, and 25 * (1 + 1) / (0 + 1) gives 50.
       e.n = 1;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) { EXPECT_DOUBLE_EQ(i.frame_rate, 50.0); }},
    {"rate_extension_halves",
     [] {
       Seq_Ext e;
       // The divisor is d + 1, so 25 * 1 / 2 gives 12.5.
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
       // The extension bits go above the 12 header bits: 1 << 12 with 0x780 gives 0x1780, and 2 <<
       // 12 with 0x438 gives 0x2438.
       EXPECT_EQ(i.horizontal_size, 0x1780);
       EXPECT_EQ(i.vertical_size, 0x2438);
       EXPECT_EQ(i.bit_rate_value, (0xABC << 18) | 0x12345);
       // The unit is 400 bits per second. The value 720446277 still fits an int, but times 400 it
       // is about 288 billion, so the product has to be computed in floating point.
       EXPECT_DOUBLE_EQ(i.bit_rate, ((0xABC << 18) | 0x12345) * 400.0);
       EXPECT_EQ(i.vbv_buffer_size, (0x81 << 10) | 0x3FF);
       EXPECT_EQ(i.mpeg2_video, 1);
     }},
    {"profile_main_high",
     [] {
       Seq_Ext e;
       e.indication = 0x48;
       e.chroma = 2;
       e.progressive = 0;
       e.low_delay = 1;
       return With_Extension(e);
     },
     [](const tarvokInfo &i, const tarvok_state &) {
       EXPECT_EQ(i.profile_and_level_indication, 0x48);
       // The indication 0x48 splits into profile 4 from bits 4 to 6 and level 8 from the low four
       // bits.
       EXPECT_EQ(i.profile, 4);
       EXPECT_EQ(i.level, 8);
       EXPECT_EQ(i.chroma_format, 2);
       EXPECT_EQ(i.progressive_sequence, 0);
       EXPECT_EQ(i.low_delay, 1);
     }},
    {"profile_escape_422",
     [] {
       Seq_Ext e;
       // The top bit marks an escaped indication, where the usual split does not apply. With low
       // bits of 5 the expected result is profile 133 and level 8.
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
       // The header carried no matrices, so the defaults must be in place: the table above for
       // intra blocks and a flat 16 for non-intra ones.
       EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(kDefaultIntra));
       EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Filled(16));
       EXPECT_EQ(i.seq_seen, 1);
     }},
    {"gop_time_code",
     [] {
       // Hours, minutes and pictures are at the top of their ranges and the seconds differ from
       // the minutes, so a field read at the wrong bit offset gives a different number. closed_gop
       // and broken_link are opposite for the same reason.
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
       // The count within the group is still 0 when the first picture after a GOP header is
       // reported.
       EXPECT_EQ(st.group_pic_count, 0);
     }},
    {"b_picture_vectors_and_extra_information",
     [] {
       Coding_Ext c;
       c.composite = 1;
       c.rff = 1;
       c.structure = 2;
       // 1023 fills the 10-bit temporal reference. The extra bytes 0xFF, 0x00 and 0x80 mix long
       // runs of ones and zeros, so a parser that confuses data bits with the flag bits loses its
       // place.
       return Cat({Sequence_Header({}), Picture(1023, 3, 0x1234, {0xFF, 0x00, 0x80}),
                   Picture_Coding_Extension(c)});
     },
     [](const tarvokInfo &i, const tarvok_state &st) {
       EXPECT_EQ(i.temporal_reference, 1023);
       EXPECT_EQ(i.picture_coding_type, 3);
       EXPECT_EQ(i.vbv_delay, 0x1234);
       EXPECT_EQ(st.full_pel_forward_vector, 1);
       EXPECT_EQ(st.forward_f_code, 5);
       EXPECT_EQ(st.full_pel_backward_vector, 0);
       EXPECT_EQ(st.backward_f_code, 6);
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
       // The user data comes close to a start code without being one: 00 00 02 has the zeros but
       // not the 01, and 01 B3 has the ending of a sequence header code but not the zeros. The
       // parser must pass over both and still reach picture 7.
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
       // Identifier 2 is the sequence display extension. Its colour bytes follow because the
       // colour_description bit is 1, and a marker bit separates the two 14-bit sizes.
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
  // Has the escape bit set but low bits of 2, so it has no mapping to a profile and level.
  e.indication = 0x82;
  Stream s("escape_82.m2v", Cat({With_Extension(e), Slice(), Sequence_End()}));
  ASSERT_TRUE(s.ok());
  // Values that no mapping gives are stored before parsing. Finding them unchanged afterwards
  // shows that profile and level were left alone, not set to some default.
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
  // Identifier 3 is the quant matrix extension. It loads `c` as luma intra and `a` as luma
  // non-intra, and the two zero flags on the next line say that no chroma matrices follow.
  luma_only.Start_Code(0x1B5).Put(3, 4).Put(1, 1).Matrix(m.c).Put(1, 1).Matrix(m.a);
  luma_only.Put(0, 1).Put(0, 1);
  // Three pictures, read by three calls: one after a header with both matrices, one after a header
  // without any, and one with no header of its own whose matrices come from the extension that
  // follows it.
  Bytes bytes =
      Cat({Sequence_Header(loaded), Sequence_Extension({}), Picture(0, 1), Slice(),
           Sequence_Header({}), Sequence_Extension({}), Picture(1, 1), Slice(), Picture(2, 1),
           Picture_Coding_Extension({}), luma_only.Take(), Slice(), Sequence_End()});
  Stream s("matrices.m2v", bytes);
  ASSERT_TRUE(s.ok());
  const tarvokInfo &i = *s.info();

  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(i.load_intra_quantiser_matrix, 1);
  EXPECT_EQ(i.load_non_intra_quantiser_matrix, 1);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(m.a));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Raster(m.b));
  // Without chroma matrices of their own, the chroma tables take over the luma ones just loaded.
  EXPECT_EQ(Raster(i.chroma_intra_quantiser_matrix), Raster(m.a));
  EXPECT_EQ(Raster(i.chroma_non_intra_quantiser_matrix), Raster(m.b));

  // The matrices of the first header must not survive the second one, whose load flags are both 0.
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(i.load_intra_quantiser_matrix, 0);
  EXPECT_EQ(Raster(i.intra_quantiser_matrix), Raster(kDefaultIntra));
  EXPECT_EQ(Raster(i.non_intra_quantiser_matrix), Filled(16));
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
  // The chroma table has changed, but by copying, so its load flag must stay 0.
  EXPECT_EQ(i.load_chroma_intra_quantiser_matrix, 0);
}

TEST(VideoHeader, QuantMatrixExtensionLoadingOnlyChromaIntra) {
  Test_Matrices m;
  Bit_Writer quant;
  // The flags come in the order luma intra, luma non-intra, chroma intra, chroma non-intra. The
  // third alone is 1, and its matrix follows directly.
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
  // A progressive sequence has one offset, two with repeat_first_field, and three if
  // top_field_first is set as well. Otherwise a single field has one offset, a frame has two, and
  // a frame with repeat_first_field has three.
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
    // Three pairs are written whatever the expected count, so a parser that reads too many stores
    // real values where -1 is expected.
    for (int k = 0; k < 3; k++) {
      // The horizontal values have the top bit of 16 set and are expected back as 0x8001 and up,
      // so they must not be sign-extended. Each value is followed by a marker bit.
      display.Put(0x8001 + k, 16).Put(1, 1).Put(0x7FF0 + k, 16).Put(1, 1);
    }
    Stream s("display_ext.m2v",
             Cat({Sequence_Header({}), Sequence_Extension(e), Picture(0, 1),
                  Picture_Coding_Extension(coding), display.Take(), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    for (int k = 0; k < 3; k++) {
      // -1 cannot result from the values written above, so an entry that still holds it was not
      // stored.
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
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    Stream s("reserved.m2v", Cat({Sequence_Header({}), Extension_Id(6), Extension_Id(0),
                                  Extension_Id(15), Picture(4, 1), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    // Set before the first header is read, because the warnings are issued while the extensions
    // are being skipped.
    s.info()->quiet = quiet;
    ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
    EXPECT_EQ(s.info()->temporal_reference, 4);
    EXPECT_EQ(s.video()->error, 0);
    if (quiet == 0) {
      // One warning per extension, in stream order, with the identifier as eight hex digits.
      // Reading then goes on, and picture 4 is found with no error set.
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
    Bytes bytes = c.after_picture
                      ? Cat({Sequence_Header({}), Sequence_Extension({}), Picture(0, 1),
                             Extension_Id(c.id), Slice(), Picture(1, 2), Slice(), Sequence_End()})
                      : Cat({Sequence_Header({}), Sequence_Extension({}), Extension_Id(c.id),
                             Picture(0, 1), Slice(), Sequence_End()});
    Stream s("scalable.m2v", bytes);
    ASSERT_TRUE(s.ok());
    // An extension before the picture fails this call, as no picture has been reached. One after
    // the picture sets the error while that picture is still reported, and the next call fails
    // although another picture follows in the data.
    const int first = Next_Video_Header(s.info(), 0);
    EXPECT_EQ(s.video()->error, 1);
    // Compares the whole list, so a message repeated or joined by a second one is a failure too.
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
  // Without matrices the parts before the picture take 12, 10, 8 and 7 bytes. The picture's start
  // code is thus at offset 37, and cuts of 41 bytes or more must report it. The picture has extra
  // information, so some cuts fall inside its flagged bytes.
  Bytes full = Cat({Sequence_Header({}), Sequence_Extension({}), Gop(0, 0, 0, 0, 0, 1, 0),
                    User_Data({1, 2, 3}), Picture(0, 1, 0xFFFF, {0xFF, 0xFF}),
                    Picture_Coding_Extension({}), Extension_Id(6, 0), User_Data({})});
  const size_t picture = streamgen::Find_Start_Code(full, 0x00);
  for (size_t n = 1; n <= full.size(); n++) {
    SCOPED_TRACE(n);
    Stream s("cut.m2v", Bytes(full.begin(), full.begin() + static_cast<long>(n)));
    ASSERT_TRUE(s.ok());
    // The count stops at 4, so a parser that reports the same picture again and again fails the
    // check instead of running forever.
    int calls = 0;
    while (Next_Video_Header(s.info(), 0) == 0 && calls < 4) calls++;
    // The one picture is found once its start code is wholly in the data.
    EXPECT_EQ(calls, n >= picture + 4 ? 1 : 0);
  }
}

// ---- Header groups --------------------------------------------------------

struct Picture_Record {
  int32_t temporal_reference;
  // File offset where the picture's header group begins.
  int64_t group_pos;
  // Bytes from group_pos to the end of the data around it: the packet payload in a system stream,
  // the whole file in an elementary one.
  uint32_t group_remain;
  int64_t sync_pos;
  // Time stamp in units of 1/27000000 second, which is the 90 kHz stamp times 300, or -1 when the
  // picture has none.
  int64_t pic_pts;
  int32_t gop_seen;
};

// Copies the values after each call, because the next call overwrites them in place. The limit
// ends the loop if the parser does not.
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
  // offset[k] is the file position of part k, numbered as in the comments beside the list.
  std::vector<int64_t> offset;
  Bytes bytes;
  for (const Bytes &part : parts) {
    offset.push_back(static_cast<int64_t>(bytes.size()));
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  {
    Stream s("groups.m2v", bytes);
    ASSERT_TRUE(s.ok());
    std::vector<Picture_Record> got = Read_All_Pictures(s);
    // Picture 1 has no headers before it, so its group begins at the picture itself, part 4.
    // Picture 4 has a sequence header, an extension, a GOP header and user data, and its group
    // begins at the first of these, part 12.
    const int64_t group[] = {offset[0], offset[4], offset[6], offset[9], offset[12]};
    // The flag belongs to one picture and does not carry over: pictures 1 and 3 have no GOP header
    // of their own and must read 0.
    const int32_t gop_seen[] = {1, 0, 1, 0, 1};
    ASSERT_EQ(got.size(), 5u);
    for (size_t k = 0; k < got.size(); k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].temporal_reference, static_cast<int32_t>(k));
      EXPECT_EQ(got[k].group_pos, group[k]);
      EXPECT_EQ(got[k].sync_pos, group[k]);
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
    // Passes pictures 0, 1 and 2 and stops at the second sequence header. temporal_reference is
    // then still 2, left by the last picture on the way, while sync_pos already points to the
    // header.
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);
    EXPECT_EQ(s.info()->temporal_reference, 2);
    EXPECT_EQ(s.video()->sync_pos, offset[9]);
    EXPECT_EQ(s.state()->group_pic_count, 0);
    ASSERT_EQ(Next_Video_Header(s.info(), 1), 0);
    // The third header is followed by a sequence extension. mpeg2_video is 1 here, so a mode 1
    // call reads the extension too before it returns.
    EXPECT_EQ(s.info()->mpeg2_video, 1);
    // No sequence header is left, so this call reads picture 4, reaches the end and returns 1.
    EXPECT_EQ(Next_Video_Header(s.info(), 1), 1);
    EXPECT_EQ(s.info()->temporal_reference, 4);
  }
}

// In a system stream a packet's time stamp goes to the first picture that
// begins in it; group_remain counts the payload left in the packet.
TEST(VideoHeader, PictureTimesAndGroupsInSystemStream) {
  using streamgen::Pes_Options;
  // Two pictures begin in this one packet, so that the second shows whether the packet's time
  // stamp is wrongly used twice.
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
    int64_t pack_pos, payload_pos;
    size_t payload_size;
  };
  std::vector<Packet> packets;
  // Appends a pack header, a video packet and an audio packet, and records where the pack and the
  // video payload begin, for the comparisons at the end.
  auto add = [&](const Bytes &payload, const Pes_Options &options, int64_t pts) {
    Packet p;
    p.pack_pos = static_cast<int64_t>(stream.size());
    streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(static_cast<uint64_t>(pts), 3000));
    Pes_Options o = options;
    // A negative pts means that the packet has no time stamp and must stay so; `pts` then sets the
    // pack header clock alone.
    if (o.pts >= 0) o.pts = pts;
    Bytes pes = streamgen::Pes_Packet(0xE0, payload, o);
    // The payload is the tail of the packet, so its position is the current end of the stream plus
    // the header length, which is the packet size less the payload size. This must be computed
    // before the packet is appended.
    p.payload_pos = static_cast<int64_t>(stream.size() + pes.size() - payload.size());
    p.payload_size = payload.size();
    streamgen::Append(stream, pes);
    // Audio in between must not disturb the video times.
    Pes_Options audio = timed;
    // One tick later than the video, so an audio stamp taken by mistake would show up as a
    // difference of 300.
    audio.pts = pts + 1;
    streamgen::Append(stream, streamgen::Pes_Packet(0xC0, Bytes(40, 0xFF), audio));
    packets.push_back(p);
  };
  add(first_payload, timed, 9000);
  add(second_payload, timed, 12600);
  add(third_payload, untimed, 16200);
  add(fourth_payload, timed, 19800);
  streamgen::Append(stream, streamgen::Pack_Header_Mpeg1(23400, 3000));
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
  // Size of what comes before the second picture in the first payload: 12 + 8 + 8 + 9 = 37 bytes.
  const size_t second_picture =
      Cat({Sequence_Header({}), Gop(0, 0, 0, 0, 0, 1, 0), Picture(0, 1), Slice()}).size();
  // A stamp of 9000 becomes 9000 * 300 = 2700000. The second picture of a packet and the picture
  // in the untimed packet must both give -1, not the time of an earlier picture.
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
    EXPECT_EQ(got[k].group_pos,
              p.payload_pos + static_cast<int64_t>(expected[k].offset_in_payload));
    EXPECT_EQ(got[k].group_remain,
              static_cast<uint32_t>(p.payload_size - expected[k].offset_in_payload));
    // In a system stream sync_pos is the start of the pack holding the picture, not the picture's
    // own position as in group_pos.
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
  // Code 11 without its top bit is 3, so the base rate is 25. With n = 1 and d = 2 the rate
  // expected below is 25 * 2 / 3.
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
  // Bit 0 selects the intra matrix and bit 1 the non-intra one, so the four rounds cover none,
  // either one and both.
  for (int matrices = 0; matrices < 4; matrices++) {
    SCOPED_TRACE(matrices);
    seq.intra = (matrices & 1) ? m.a : nullptr;
    seq.non_intra = (matrices & 2) ? m.b : nullptr;
    const Bytes header = Cat({Sequence_Header(seq), Sequence_Extension(ext)});

    Stream s("stored_oracle.m2v", Cat({header, Picture(0, 1), Slice(), Sequence_End()}));
    ASSERT_TRUE(s.ok());
    // Mode 1 stops after the sequence header and its extension, before the picture, so the record
    // holds just what the stored bytes can supply.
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
    EXPECT_DOUBLE_EQ(stored.frame_rate, 25.0 * 2 / 3);
    EXPECT_EQ(stored.profile, 133);
    EXPECT_EQ(stored.level, 8);
    // Everything from aspect_ratio_information to the last matrix.
    const auto *from = reinterpret_cast<const char *>(&stored.aspect_ratio_information);
    // Entry 64 is one past the matrix and serves only as the end address. The comparison depends
    // on the order of the fields in tarvokInfo: a field added in this range must be set alike by
    // both parsers, or it fails.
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
  // 12 bytes of fields and two matrices of 64 make 140, and the extension's 10 bytes bring the
  // total to 150. The limits in the loop rest on these sizes.
  ASSERT_EQ(header.size(), 140u);
  ASSERT_EQ(full.size(), 150u);
  for (size_t n = 0; n <= full.size(); n++) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(cut.get(), full.data(), n);
    tarvokInfo info;
    tarvokInfoInit(&info);
    // A size that no header can give, so a refused call that had already stored the width would be
    // noticed.
    info.horizontal_size = -5;
    const int result = Parse_Stored_Sequence_Header(&info, cut.get(), static_cast<int32_t>(n));
    // Cuts up to 139 bytes end inside the sequence header, and cuts of 145 to 149 inside the
    // extension. At 140 to 144 there is at most a start code without the identifier byte after it,
    // so the header alone is accepted, with mpeg2_video left at 0.
    if (n < header.size() || (n > header.size() + 4 && n < full.size())) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(info.horizontal_size, -5);
      EXPECT_EQ(info.mpeg2_video, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(info.horizontal_size, 352);
      EXPECT_EQ(Raster(info.non_intra_quantiser_matrix), Raster(m.b));
      EXPECT_EQ(info.mpeg2_video, n == full.size() ? 1 : 0);
    }
  }
}

TEST(StoredSequenceHeader, RefusesBytesWithoutSequenceStartCode) {
  // The sequence header must be at byte 0. One that comes later, after a GOP header, is not
  // searched for. The other two inputs are shorter than a start code, and begin with the code of
  // an extension.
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
  // A null pointer is refused even when the size given with it would be enough for a header.
  EXPECT_EQ(Parse_Stored_Sequence_Header(&info, nullptr, 150), 1);
}

// ---- Real streams against ffprobe -------------------------------------------

namespace {

// Returns what the command prints. A command that cannot be started and one that prints nothing
// both give an empty string, as the exit status is not looked at; callers judge by the text.
std::string Run_Command(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// A newline at the end does not add an empty line, and a last line without a newline is kept.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of key=value in a compact ffprobe line, or "" when absent.
std::string Field(const std::string &line, const std::string &key) {
  // The leading bar makes the whole key match, so looking for "height" does not find
  // "coded_height".
  const std::string tag = "|" + key + "=";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  // For the last field find gives npos. The count npos - at is then still huge, and substr cuts it
  // at the end of the line.
  return line.substr(at, line.find('|', at) - at);
}

struct Oracle_Stream {
  std::string values;  // the compact stream line
  std::string get(const std::string &key) const { return Field(values, key); }
};

// The path stands in single quotes for the shell, which keeps spaces intact, so it must not
// contain a single quote itself.
Oracle_Stream Probe_Stream_Line(const std::string &path) {
  return {
      Run_Command("ffprobe -v quiet -select_streams v:0 -show_entries "
                  "stream=id,width,height,r_frame_rate,avg_frame_rate,profile,level,pix_fmt,"
                  "color_primaries,color_transfer,color_space,bit_rate -of compact '" +
                  path + "'")};
}

struct Oracle_Picture {
  int type = 0;      // 1 I, 2 P, 3 B
  int display = -1;  // output order, -1 when the decoder gave no such picture
};

struct Oracle_Pictures {
  std::vector<Oracle_Picture> by_coded;  // in coding order
  std::vector<std::string> timecodes;    // GOP time codes "HH:MM:SS:FF", in order
};

Oracle_Pictures Probe_Pictures(const std::string &path) {
  Oracle_Pictures out;
  const std::string text = Run_Command(
      "ffprobe -v quiet -select_streams v:0 -show_frames -show_entries "
      "frame=pict_type,coded_picture_number:frame_side_data=side_data_type,timecode "
      "-of compact '" +
      path + "'");
  // ffprobe prints frames in output order, so counting the frame lines gives the display position,
  // while coded_picture_number says where the picture belongs in coding order.
  int display = 0;
  for (const std::string &line : Lines(text)) {
    if (line.rfind("frame|", 0) == 0) {
      const int coded = std::stoi(Field(line, "coded_picture_number"));
      // A number outside this range would ask for an absurd resize. The empty result makes the
      // calling test fail its check that there are pictures.
      if (coded < 0 || coded > 1000000) return {};
      // Numbers that ffprobe leaves out keep the default entry with display -1, which the test
      // reports as a missing picture.
      if (out.by_coded.size() <= static_cast<size_t>(coded)) out.by_coded.resize(coded + 1);
      const std::string type = Field(line, "pict_type");
      out.by_coded[coded] = {type == "I" ? 1 : type == "P" ? 2 : type == "B" ? 3 : 0, display++};
    } else if (Field(line, "side_data_type") == "GOP timecode") {
      out.timecodes.push_back(Field(line, "timecode"));
    }
  }
  return out;
}

std::string Timecode(const tarvokInfo &i) {
  char text[32];
  // A semicolon before the pictures marks drop-frame time, as in 23:59:58;29. The text has to
  // match ffprobe's character for character.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", i.time_code_hours, i.time_code_minutes,
                i.time_code_seconds, i.drop_frame_flag ? ';' : ':', i.time_code_pictures);
  return text;
}

// Turns ffprobe's name into the code stored in the stream. A name outside the table gives -1, and
// the caller then skips the comparison.
int Colour_Code(const std::string &name) {
  static const std::pair<const char *, int> kCodes[] = {
      {"bt709", 1},     {"fcc", 4},     {"bt470m", 4},  {"bt470bg", 5}, {"smpte170m", 6},
      {"smpte240m", 7}, {"gamma22", 4}, {"gamma28", 5}, {"linear", 8}};
  for (const auto &[text, code] : kCodes) {
    if (name == text) return code;
  }
  return -1;
}

// "30000/1001" gives about 29.97. A zero denominator, as in "0/0", gives 0.0, which the caller
// takes as no rate known.
double Rate(const std::string &fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return 0.0;
  const double den = std::stod(fraction.substr(slash + 1));
  return den == 0.0 ? 0.0 : std::stod(fraction.substr(0, slash)) / den;
}

// system_type from the first bytes: 0 elementary, 1 MPEG-1 system, 2 program stream.
int32_t System_Type(const std::string &path) {
  Bytes head = Read_File(path);
  // The fourth byte 0xBA marks a pack header. The top two bits of the next byte tell the two kinds
  // apart: 0x44 begins with 01 and gives 2, while 0x21 begins with 00 and gives 1.
  if (head.size() >= 5 && head[3] == 0xBA) return (head[4] & 0xC0) == 0x40 ? 2 : 1;
  return 0;
}

void Check_Sequence_Fields(const tarvokInfo &i, const Oracle_Stream &oracle) {
  EXPECT_EQ(i.horizontal_size, std::stoi(oracle.get("width")));
  EXPECT_EQ(i.vertical_size, std::stoi(oracle.get("height")));
  double rate = Rate(oracle.get("avg_frame_rate"));
  // An average rate of 0 means that ffprobe had none, so the nominal rate is used instead.
  if (rate == 0.0) rate = Rate(oracle.get("r_frame_rate"));
  EXPECT_NEAR(i.frame_rate, rate, 1e-9);
  if (oracle.get("bit_rate") != "N/A") {
    EXPECT_EQ(i.bit_rate, std::stod(oracle.get("bit_rate")));
  }
  const std::string profile = oracle.get("profile");
  // A profile of "unknown" is taken to mean MPEG-1, which has no profiles. The checks after the
  // return below concern fields that MPEG-2 alone carries.
  EXPECT_EQ(i.mpeg2_video, profile == "unknown" ? 0 : 1);
  if (i.mpeg2_video != 1) return;
  const std::pair<const char *, int> kProfiles[] = {
      {"High", 1}, {"Spatially Scalable", 2}, {"SNR Scalable", 3}, {"Main", 4}, {"Simple", 5}};
  for (const auto &[name, code] : kProfiles) {
    if (profile == name) {
      EXPECT_EQ(i.profile, code);
      EXPECT_EQ(i.level, std::stoi(oracle.get("level")));
    }
  }
  if (profile == "4:2:2") {
    // Escaped indications: only 4:2:2 main level (low bits 5) is mapped.
    EXPECT_EQ(i.profile_and_level_indication & 0x80, 0x80);
    const bool main_level = (i.profile_and_level_indication & 15) == 5;
    // With other low bits the parser leaves profile and level untouched, so the zeros they began
    // with are expected.
    EXPECT_EQ(i.profile, main_level ? 133 : 0);
    EXPECT_EQ(i.level, main_level ? 8 : 0);
  }
  const std::string format = oracle.get("pix_fmt");
  // Any pixel format other than these two counts as 4:2:0, which is chroma format 1.
  EXPECT_EQ(i.chroma_format, format == "yuv422p" ? 2 : format == "yuv444p" ? 3 : 1);
  for (const auto &[key, field] : {std::pair{"color_primaries", i.colour_primaries},
                                   std::pair{"color_transfer", i.transfer_characteristics},
                                   std::pair{"color_space", i.matrix_coefficients}}) {
    const int code = Colour_Code(oracle.get(key));
    if (code > 0) {
      EXPECT_EQ(field, code) << key;
    }
  }
}

}  // namespace

struct Real_File {
  std::string path;
  // False for a stream whose temporal references do not follow the display
  // order the decoder gives (B pictures of one group coded in the next).
  bool display_order = true;
};

// Every file in the list at the end runs through both tests below, and a file that is not present
// is skipped.
class Real_Stream : public testing::TestWithParam<Real_File> {};

// Picture types in coding order, GOP time codes, and temporal references,
// which must give each picture's display position within its group.
TEST_P(Real_Stream, HeadersMatchFfprobe) {
  const std::string path = GetParam().path;
  if (!File_Exists(path)) GTEST_SKIP() << "missing " << path;
  const Oracle_Stream oracle = Probe_Stream_Line(path);
  const Oracle_Pictures pictures = Probe_Pictures(path);
  ASSERT_FALSE(pictures.by_coded.empty()) << "ffprobe gave no pictures for " << path;
  const int32_t system_type = System_Type(path);

  Stream s(path, system_type, true);
  ASSERT_TRUE(s.ok());
  // The id is hexadecimal text, and stoul with base 16 also accepts a 0x prefix. An elementary
  // stream has no stream id to set.
  if (system_type != 0) s.video()->stream_code = std::stoul(oracle.get("id"), nullptr, 16);
  const tarvokInfo &i = *s.info();

  struct Parsed {
    int type, temporal_reference;
    bool group_start;
  };
  std::vector<Parsed> parsed;
  std::vector<std::string> timecodes;
  while (Next_Video_Header(s.info(), 0) == 0) {
    parsed.push_back({i.picture_coding_type, i.temporal_reference, i.gop_seen == 1});
    if (i.gop_seen == 1) timecodes.push_back(Timecode(i));
    // Sequence fields are compared at the first picture, when the headers before it and its own
    // extensions have been read.
    if (parsed.size() == 1) Check_Sequence_Fields(i, oracle);
  }
  // The decoder drops the B pictures that follow the first I picture of an
  // open first group (their forward reference is missing); leave them out.
  size_t leading = 0;
  while (1 + leading < parsed.size() && parsed[1 + leading].type == 3 &&
         !parsed[1 + leading].group_start) {
    leading++;
  }
  // The pictures are removed when doing so makes the counts agree exactly. In any other case the
  // list stays as parsed, and the size check below reports the mismatch.
  if (leading > 0 && parsed.size() == pictures.by_coded.size() + leading) {
    parsed.erase(parsed.begin() + 1, parsed.begin() + 1 + static_cast<long>(leading));
  }
  ASSERT_EQ(parsed.size(), pictures.by_coded.size());
  EXPECT_EQ(timecodes, pictures.timecodes);
  size_t begin = 0;
  while (begin < parsed.size()) {
    size_t end = begin + 1;
    while (end < parsed.size() && !parsed[end].group_start) end++;
    // Display positions count through the whole stream, while temporal references start again in
    // each group, so both are taken relative to their smallest value in the group. References 2,
    // 0, 1 and positions 12, 10, 11 both become 2, 0, 1.
    int first_display = pictures.by_coded[begin].display;
    int first_reference = parsed[begin].temporal_reference;
    for (size_t k = begin; k < end; k++) {
      first_display = std::min(first_display, pictures.by_coded[k].display);
      first_reference = std::min(first_reference, parsed[k].temporal_reference);
    }
    for (size_t k = begin; k < end; k++) {
      SCOPED_TRACE(testing::Message() << "picture " << k);
      ASSERT_NE(pictures.by_coded[k].display, -1) << "ffprobe gave no such picture";
      EXPECT_EQ(parsed[k].type, pictures.by_coded[k].type);
      // Files marked as not following display order skip this comparison alone; their picture
      // types are still checked.
      if (GetParam().display_order) {
        EXPECT_EQ(parsed[k].temporal_reference - first_reference,
                  pictures.by_coded[k].display - first_display);
      }
    }
    begin = end;
  }
}

// The time stamp of each picture in a system stream is the one libavformat
// gives the picture's packet when it is told not to fill in missing ones.
TEST_P(Real_Stream, PictureTimesMatchFfprobePackets) {
  const std::string path = GetParam().path;
  if (!File_Exists(path)) GTEST_SKIP() << "missing " << path;
  const int32_t system_type = System_Type(path);
  if (system_type == 0) GTEST_SKIP() << "elementary stream";
  const Oracle_Stream oracle = Probe_Stream_Line(path);
  std::vector<int64_t> want;
  for (const std::string &line :
       Lines(Run_Command("ffprobe -v quiet -fflags +nofillin -select_streams v:0 -show_entries "
                         "packet=pts -of compact '" +
                         path + "'"))) {
    if (line.rfind("packet|", 0) != 0) continue;
    const std::string pts = Field(line, "pts");
    // Missing stamps become -1 and the others are multiplied by 300, to match the units of
    // pic_pts.
    want.push_back(pts == "N/A" ? -1 : std::stoll(pts) * 300);
  }
  Stream s(path, system_type, true);
  ASSERT_TRUE(s.ok());
  s.video()->stream_code = std::stoul(oracle.get("id"), nullptr, 16);
  std::vector<int64_t> got;
  while (Next_Video_Header(s.info(), 0) == 0) got.push_back(s.state()->pic_pts);
  // Compares the length as well, so a picture missed or found twice fails even if the other stamps
  // agree.
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Real_Stream,
    testing::Values(Real_File{Fixture("m1v_ibbp.m1v")}, Real_File{Fixture("m2v_open.m2v")},
                    Real_File{Fixture("m2v_422.m2v")}, Real_File{Fixture("m2v_ntsc.m2v")},
                    Real_File{Fixture("m2v_pulldown.m2v")}, Real_File{Fixture("dvd_mp2.mpg")},
                    Real_File{Fixture("vcd.mpg")}, Real_File{Fixture("svcd.mpg")},
                    Real_File{Fixture("pulldown.mpg")},
                    Real_File{Media("mwgoldsmith__mpeg2__test.m2v")},
                    Real_File{Media("cinelerra-cv-team__cinecutie__test.m2v")},
                    Real_File{Media("JianpingZeng__xcc-project__mei16v2.m2v")},
                    Real_File{Media("JianpingZeng__xcc-project__smoker.mpg"), false},
                    Real_File{Media("bbgdzxng1__telecined_soft__video-es-from-ts.m2v")},
                    Real_File{Media("KDE__k3b__k3bphotovcd.mpg")},
                    Real_File{Media("KDE__k3b__k3bphotosvcd.mpg")},
                    Real_File{Media("ndurner__libextractor__mpeg_alien.mpg")},
                    Real_File{Media("bombono-dvd__bombono-dvd__flower.mpg")}),
    [](const testing::TestParamInfo<Real_File> &p) {
      // If the path has no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
      // used.
      std::string name = p.param.path.substr(p.param.path.rfind('/') + 1);
      for (char &c : name) {
        // Test names may hold letters, digits and underscores, so other characters are replaced.
        // Two files whose names differ just in such characters would end up with the same test
        // name.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Matrices given to the encoder in raster order come back in raster order.
TEST(VideoHeader, EncoderMatricesInRasterOrder) {
  std::string intra, inter;
  int want_intra[64], want_inter[64];
  for (int k = 0; k < 64; k++) {
    // 37 shares no factor with 90, so the entries are all different and any change of order shows.
    // Entry 1 is 9 + 37 = 46 and entry 3 is 9 + 111 % 90 = 30. The inter matrix does the same with
    // 53 and 100.
    want_intra[k] = k == 0 ? 8 : 9 + (k * 37) % 90;
    want_inter[k] = 10 + (k * 53) % 100;
    intra += (k ? "," : "") + std::to_string(want_intra[k]);
    inter += (k ? "," : "") + std::to_string(want_inter[k]);
  }
  const std::string path = Temp_Path("encoder_matrices.m2v");
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg2video "
      "-bitexact -intra_matrix " +
      intra + " -inter_matrix " + inter + " '" + path + "'";
  // Unlike the tests on real files this one does not skip: without a working ffmpeg it fails and
  // shows the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Stream s(path, 0, true);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(s.info()->load_intra_quantiser_matrix, 1);
  EXPECT_EQ(Raster(s.info()->intra_quantiser_matrix), Raster(want_intra));
  EXPECT_EQ(Raster(s.info()->non_intra_quantiser_matrix), Raster(want_inter));
  // The encoder writes no separate chroma matrix here, so the chroma table is expected to follow
  // the luma one.
  EXPECT_EQ(Raster(s.info()->chroma_non_intra_quantiser_matrix), Raster(want_inter));
  // Reached when the assertions above hold; an ASSERT that fails returns early and leaves the
  // encoded file in place.
  std::remove(path.c_str());
}
