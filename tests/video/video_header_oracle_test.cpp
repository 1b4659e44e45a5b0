// Video header parser on real streams, checked against ffprobe: sequence
// fields, picture types and temporal references in coding order, GOP time
// codes, picture times in system streams, and encoder-given matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader_fixture.h"
#include "support.h"
#include "tarvok.h"
#include "video/video.h"

namespace {

// A reader on `path`, positioned at 0; a system stream selects its first
// video stream (the caller may change stream_code before reading).
struct Stream {
  // The pointers from info(), state() and video() come out of this fixture, so keep the Stream in
  // scope while any of them is in use.
  std::unique_ptr<Reader_Fixture> fixture;

  // When the fixture fails to open, the constructor returns before touching the reader, so callers
  // assert ok() before they use the accessors.
  Stream(const std::string &path, int32_t system_type)
      : fixture(std::make_unique<Reader_Fixture>(path)) {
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

// Copying the 64 entries into a vector makes EXPECT_EQ compare and print values; two bare arrays
// would be compared by address.
std::vector<int> Raster(const int32_t *matrix) { return {matrix, matrix + 64}; }

// Returns what the command writes to standard output. The exit status is dropped, so a tool that
// is absent or fails shows up as empty or short text, and the caller has to check for that.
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

// Splits on newlines and adds no empty entry for a final one: "a\nb\n" and "a\nb" both give two
// lines. Empty lines in the middle are kept.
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
  // The leading bar stops a key from matching the tail of a longer one, as "width" would inside
  // "coded_width". In "stream|width=720|height=576" the tag is found at 6, the value starts at 13,
  // and the next bar at 16 ends it, giving "720".
  const std::string tag = "|" + key + "=";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  // For the last field find() gives npos, and substr() then clamps the huge length to the end of
  // the line.
  return line.substr(at, line.find('|', at) - at);
}

struct Oracle_Stream {
  std::string values;  // the compact stream line
  // An absent key gives "", on which std::stoi and std::stod throw, so a field that ffprobe did
  // not print fails the test rather than passing as 0.
  std::string get(const std::string &key) const { return Field(values, key); }
};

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

// A slot of by_coded that no frame line filled keeps type 0 and display -1.
struct Oracle_Pictures {
  std::vector<Oracle_Picture> by_coded;  // in coding order
  std::vector<std::string> timecodes;    // GOP time codes "HH:MM:SS:FF", in order
};

// ffprobe lists frames in output order, so the running count gives the display position and
// coded_picture_number gives the slot. Frames shown as I B B P with coded numbers 0 2 3 1 end up
// as I, P, B, B with display positions 0, 3, 1, 2.
Oracle_Pictures Probe_Pictures(const std::string &path) {
  Oracle_Pictures out;
  const std::string text = Run_Command(
      "ffprobe -v quiet -select_streams v:0 -show_frames -show_entries "
      "frame=pict_type,coded_picture_number:frame_side_data=side_data_type,timecode "
      "-of compact '" +
      path + "'");
  int display = 0;
  for (const std::string &line : Lines(text)) {
    if (line.rfind("frame|", 0) == 0) {
      const int coded = std::stoi(Field(line, "coded_picture_number"));
      // The bound comes before the resize so that a wild number cannot ask for a huge vector. The
      // empty result then fails the caller's check that there are pictures.
      if (coded < 0 || coded > 1000000) return {};
      // Coded numbers arrive out of order, so the vector grows to the highest one seen so far and
      // earlier gaps are filled in by later lines.
      if (out.by_coded.size() <= static_cast<size_t>(coded)) out.by_coded.resize(coded + 1);
      const std::string type = Field(line, "pict_type");
      out.by_coded[coded] = {type == "I" ? 1 : type == "P" ? 2 : type == "B" ? 3 : 0, display++};
    } else if (Field(line, "side_data_type") == "GOP timecode") {
      out.timecodes.push_back(Field(line, "timecode"));
    }
  }
  return out;
}

// Matches ffprobe's notation, in which a semicolon before the picture number marks drop-frame
// counting: 01:02:03;04 against 01:02:03:04.
std::string Timecode(const tarvokInfo &i) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", i.time_code_hours, i.time_code_minutes,
                i.time_code_seconds, i.drop_frame_flag ? ';' : ':', i.time_code_pictures);
  return text;
}

// One table serves primaries, transfer and matrix names, so several names share a number: bt470m,
// fcc and gamma22 are all 4. A name not listed, such as "unknown", gives -1 and the caller then
// compares nothing.
int Colour_Code(const std::string &name) {
  static const std::pair<const char *, int> kCodes[] = {
      {"bt709", 1},     {"fcc", 4},     {"bt470m", 4},  {"bt470bg", 5}, {"smpte170m", 6},
      {"smpte240m", 7}, {"gamma22", 4}, {"gamma28", 5}, {"linear", 8}};
  for (const auto &[text, code] : kCodes) {
    if (name == text) return code;
  }
  return -1;
}

// Turns "30000/1001" into 29.97 and so on. Text without a slash and a zero denominator both give
// 0.0, which the caller reads as no rate known.
double Rate(const std::string &fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return 0.0;
  const double den = std::stod(fraction.substr(slash + 1));
  return den == 0.0 ? 0.0 : std::stod(fraction.substr(0, slash)) / den;
}

// system_type from the first bytes: 0 elementary, 1 MPEG-1 system, 2 program stream.
int32_t System_Type(const std::string &path) {
  const std::vector<uint8_t> head = Read_File(path);
  // A pack header has 0xBA as its fourth byte. The top two bits of the next byte are 01 in a
  // program stream and 00 in MPEG-1: 0x44 & 0xC0 is 0x40, giving 2, while 0x21 & 0xC0 is 0, giving
  // 1. Files under five bytes count as elementary.
  if (head.size() >= 5 && head[3] == 0xBA) return (head[4] & 0xC0) == 0x40 ? 2 : 1;
  return 0;
}

void Check_Sequence_Fields(const tarvokInfo &i, const Oracle_Stream &oracle) {
  EXPECT_EQ(i.horizontal_size, std::stoi(oracle.get("width")));
  EXPECT_EQ(i.vertical_size, std::stoi(oracle.get("height")));
  double rate = Rate(oracle.get("avg_frame_rate"));
  // ffprobe can print an average of 0/0, which Rate() turns into 0.0; the nominal rate then takes
  // its place.
  if (rate == 0.0) rate = Rate(oracle.get("r_frame_rate"));
  EXPECT_NEAR(i.frame_rate, rate, 1e-9);
  if (oracle.get("bit_rate") != "N/A") {
    EXPECT_EQ(i.bit_rate, std::stod(oracle.get("bit_rate")));
  }
  const std::string profile = oracle.get("profile");
  // An MPEG-1 stream has no profile, and ffprobe prints "unknown" for it, so the profile name also
  // tells the two standards apart.
  EXPECT_EQ(i.mpeg2_video, profile == "unknown" ? 0 : 1);
  // The remaining fields come from MPEG-2 extensions, so there is nothing to compare for MPEG-1.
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
    // An indication of 0x85 has low bits 5 and is reported as profile 133, the whole byte, with
    // level 8. Other escaped values leave both fields unwritten, so 0 is expected here from a
    // fresh record.
    const bool main_level = (i.profile_and_level_indication & 15) == 5;
    EXPECT_EQ(i.profile, main_level ? 133 : 0);
    EXPECT_EQ(i.level, main_level ? 8 : 0);
  }
  const std::string format = oracle.get("pix_fmt");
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

// display_order defaults to true, so just the one entry in the list below that breaks the rule has
// to say so.
struct Real_File {
  std::string path;
  // False for a stream whose temporal references do not follow the display
  // order the decoder gives (B pictures of one group coded in the next).
  bool display_order = true;
};

// Both tests of this suite run on each file in the list at the instantiation.
class Real_Stream : public testing::TestWithParam<Real_File> {};

// Picture types in coding order, GOP time codes, and temporal references,
// which must give each picture's display position within its group.
TEST_P(Real_Stream, HeadersMatchFfprobe) {
  const std::string path = GetParam().path;
  SKIP_IF_MISSING(path);
  const Oracle_Stream oracle = Probe_Stream_Line(path);
  const Oracle_Pictures pictures = Probe_Pictures(path);
  // Stops the test here, since the code below indexes by_coded; it also catches an ffprobe that
  // could not be run.
  ASSERT_FALSE(pictures.by_coded.empty()) << "ffprobe gave no pictures for " << path;
  const int32_t system_type = System_Type(path);

  Stream s(path, system_type);
  ASSERT_TRUE(s.ok());
  // The file's video stream may not be 0x1E0, so ffprobe's id, printed like "0x1e0", replaces the
  // constructor's choice. This has to happen before the first header is read.
  if (system_type != 0) s.video()->stream_code = std::stoul(oracle.get("id"), nullptr, 16);
  // This reference shows the values of the latest header only, which is why the loop copies what
  // it needs into parsed.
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
    // Checked after the first picture, when the sequence header and its extensions have been read;
    // the fields of later sequence headers are not compared.
    if (parsed.size() == 1) Check_Sequence_Fields(i, oracle);
  }
  // The decoder drops the B pictures that follow the first I picture of an
  // open first group (their forward reference is missing); leave them out.
  size_t leading = 0;
  while (1 + leading < parsed.size() && parsed[1 + leading].type == 3 &&
         !parsed[1 + leading].group_start) {
    leading++;
  }
  // The pictures are erased only if their number explains the difference exactly. With 12 parsed,
  // 10 decoded and 2 leading B pictures, entries 1 and 2 go; if the decoder kept them, the counts
  // already agree and nothing is removed.
  if (leading > 0 && parsed.size() == pictures.by_coded.size() + leading) {
    parsed.erase(parsed.begin() + 1, parsed.begin() + 1 + static_cast<long>(leading));
  }
  ASSERT_EQ(parsed.size(), pictures.by_coded.size());
  EXPECT_EQ(timecodes, pictures.timecodes);
  size_t begin = 0;
  // Each pass handles one group, from a picture with a GOP header up to the next such picture. The
  // first group starts at picture 0 with or without a GOP header.
  while (begin < parsed.size()) {
    size_t end = begin + 1;
    while (end < parsed.size() && !parsed[end].group_start) end++;
    // Both scales are shifted to start at 0 in the group. An open group I B B P with references 2
    // 0 1 5 and display positions 14 12 13 17 has minima 0 and 12, and both sides become 2 0 1 5.
    // The reference minimum matters when leading B pictures were erased and the lowest one left is
    // 2.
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
  SKIP_IF_MISSING(path);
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
    // Container times count at 90 kHz and pic_pts at 27 MHz, hence the factor 300: 9000 becomes
    // 2700000. A packet without a time maps to -1, the value pic_pts has for a picture without
    // one.
    want.push_back(pts == "N/A" ? -1 : std::stoll(pts) * 300);
  }
  Stream s(path, system_type);
  ASSERT_TRUE(s.ok());
  s.video()->stream_code = std::stoul(oracle.get("id"), nullptr, 16);
  std::vector<int64_t> got;
  while (Next_Video_Header(s.info(), 0) == 0) got.push_back(s.state()->pic_pts);
  // Comparing whole vectors also checks the number of pictures and their order.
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
      std::string name = p.param.path.substr(p.param.path.rfind('/') + 1);
      for (char &c : name) {
        // Google Test accepts only letters, digits and underscores here, so "vcd.mpg" becomes
        // "vcd_mpg". The cast is needed because std::isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Matrices given to the encoder in raster order come back in raster order.
TEST(VideoHeader, EncoderMatricesInRasterOrder) {
  std::string intra, inter;
  int want_intra[64], want_inter[64];
  for (int k = 0; k < 64; k++) {
    // MPEG-2 fixes the first intra entry at 8. The others run from 9 to 98 without repeats, as 37
    // and 90 share no factor, so any mix-up of scan order changes the result.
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
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Stream s(path, 0);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(Next_Video_Header(s.info(), 0), 0);
  EXPECT_EQ(s.info()->load_intra_quantiser_matrix, 1);
  EXPECT_EQ(Raster(s.info()->intra_quantiser_matrix), Raster(want_intra));
  EXPECT_EQ(Raster(s.info()->non_intra_quantiser_matrix), Raster(want_inter));
  // The encoder was given no chroma matrix, so the chroma copy must follow the luma one.
  EXPECT_EQ(Raster(s.info()->chroma_non_intra_quantiser_matrix), Raster(want_inter));
  std::remove(path.c_str());
}
