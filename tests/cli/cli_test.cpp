// The tarvok CLI end to end: the binary is run on the fixtures and its outputs
// are checked against FFmpeg's decode and against the library's own record and
// pictures.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

// The path is set when the test is compiled, so the tool must have been built in that same build
// tree before these tests run.
const std::string kCli = std::string(TARVOK_BUILD_DIR) + "/tools/tarvok";

// The code stays -1 when the command could not be started or did not exit normally, which matches
// no exit code that a test here expects. In the first case both texts are empty as well.
struct Run_Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Built from the byte range and not from a C string, so zero bytes survive. Y4m_Frames depends on
// this, as picture data may hold any byte.
std::string Read_Text(const std::string &path) {
  const std::vector<uint8_t> bytes = Read_File(path);
  return {bytes.begin(), bytes.end()};
}

// Runs a shell command line, stdout captured, stderr into a file.
Run_Result Shell(const std::string &command) {
  Run_Result result;
  // popen carries one stream only, so stderr goes through this file. The redirection is added at
  // the very end of the command line: in a pipeline such as "tarvok ... | ffmpeg ..." it applies
  // to the last command, and err then holds FFmpeg's messages and not the CLI's.
  const std::string err_path = Temp_Path("cli_stderr.txt");
  std::FILE *pipe = popen((command + " 2>'" + err_path + "'").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  // For a pipeline the shell reports the status of its last command. A shell ended by a signal has
  // no exit code and gives -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read after pclose has waited for the shell to end, so that the messages written up to its exit
  // are in the file.
  result.err = Read_Text(err_path);
  std::remove(err_path.c_str());
  return result;
}

// Keeps spaces and shell characters literal. A single quote inside s closes the quoting, so an
// argument must not hold one; the progress test nests quoted text and depends on how the pieces
// then join up.
std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// Runs the CLI with the arguments (each quoted for the shell).
Run_Result Cli(const std::vector<std::string> &args) {
  // Each argument is quoted by itself, so one with spaces stays one argument and an option's value
  // cannot be split. With no arguments the command is the bare tool, which the usage test runs.
  std::string command = Quoted(kCli);
  for (const std::string &a : args) command += " " + Quoted(a);
  return Shell(command);
}

// A newline at the end of the text adds no empty line, so lines.back() is the last line with
// content when the output ends with one newline. An empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number of frames of a YUV4MPEG2 stream of 4:2:0 pictures, or -1 when
// it is not made of whole frames.
int Y4m_Frames(const std::string &y4m) {
  int width = 0;
  int height = 0;
  const size_t end = y4m.find('\n');
  // rfind with position 0 can match only at the start, so it serves as a "starts with" test; the
  // same idiom is used further down. The width and height must be the first two parameters of the
  // header.
  if (y4m.rfind("YUV4MPEG2 ", 0) != 0 || end == std::string::npos ||
      std::sscanf(y4m.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) != 2) {
    return -1;
  }
  // One full luma plane and two chroma planes of half the width and height. A 352x288 picture
  // takes 101376 + 2 * 176 * 144 = 152064 bytes. The halves round down, so even sizes are assumed.
  const size_t frame =
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (height / 2);
  int frames = 0;
  // Steps from one frame record to the next: 6 bytes of "FRAME\n" and then the picture. A marker
  // with parameters after FRAME is not accepted.
  for (size_t at = end + 1; at < y4m.size(); at += 6 + frame, ++frames) {
    // The second test catches a last picture that is cut short. A stream that is just a header
    // passes through the loop without a turn and counts 0 frames.
    if (y4m.compare(at, 6, "FRAME\n") != 0 || at + 6 + frame > y4m.size()) return -1;
  }
  return frames;
}

// The hash column of framemd5 output (comment lines aside).
std::vector<std::string> Hash_Column(const std::string &text) {
  std::vector<std::string> hashes;
  for (const std::string &line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash follows the last ", " of a line, so the padded numbers before it do not matter: "0,
    // 0, 0, 1, 152064, abc" gives "abc". A line without that separator is kept whole and so fails
    // to match instead of vanishing.
    const size_t comma = line.rfind(", ");
    hashes.push_back(comma == std::string::npos ? line : line.substr(comma + 2));
  }
  return hashes;
}

// Keeps the order and the repeats of the matching lines, so comparing two results also compares
// how many there are. The prefix may be just the key: "#sar" finds the line with its value after
// it.
std::vector<std::string> Header_Lines(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// FFmpeg's framemd5 of the first video stream, every decoded frame kept.
std::string Ffmpeg_Framemd5(const std::string &path) {
  return Shell("ffmpeg -v error -nostdin -i " + Quoted(path) +
               " -map 0:v:0 -fps_mode passthrough -f framemd5 -")
      .out;
}

// How many leading frames of ours FFmpeg lacks (the B pictures of an open
// GOP at the start): the offset at which FFmpeg's hashes match ours one to
// one; -1 when none does.
int Offset_Of(const std::vector<std::string> &ours, const std::vector<std::string> &reference) {
  // Tries 0, 1, 2 and 3 in turn and takes the first that fits. If ours has 12 hashes and the
  // reference's 10 equal ours from the third on, the result is 2. The loop condition keeps the
  // whole reference inside ours, so the comparison cannot run past the end. Extra frames at the
  // end of ours are not noticed here; the caller checks the counts.
  for (size_t offset = 0; offset <= 3 && offset + reference.size() <= ours.size(); ++offset) {
    // An empty reference would equal anything at offset 0, so it is ruled out and the result is
    // -1.
    if (!reference.empty() &&
        std::equal(reference.begin(), reference.end(), ours.begin() + offset)) {
      return static_cast<int>(offset);
    }
  }
  return -1;
}

// GoogleTest allows letters, digits and underscores in the name of a parameterised test, so
// m1v_ibbp.m1v becomes m1v_ibbp_m1v. Two cases of one suite must not end up with the same name.
std::string Case_Name(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return isalnum(c) == 0; }, '_');
  return name;
}

// ---- framemd5 ---------------------------------------------------------------

struct Video_Case {
  const char *file;
  int leading;  // frames FFmpeg drops at an open start (-1: not pinned)
};

// With 0 the first frame of both decodes must be the same one. With -1 the test accepts whichever
// offset from 0 to 3 Offset_Of finds.
const Video_Case kVideoCases[] = {
    {"m1v_ibbp.m1v", 0}, {"m2v_open.m2v", 0},      {"m2v_closed.m2v", 0},       {"m2v_ip.m2v", 0},
    {"m2v_ntsc.m2v", 0}, {"vcd.mpg", 0},           {"dvd_mp2.mpg", 0},          {"svcd.mpg", 0},
    {"pulldown.mpg", 0}, {"sg_fields_bff.m2v", 0}, {"sg_open_gop_cut.m2v", -1},
};

// Found by GoogleTest through the namespace of Video_Case, so a failing case is shown by its file
// and not as raw bytes.
void PrintTo(const Video_Case &c, std::ostream *os) { *os << c.file; }

class CliVideo : public testing::TestWithParam<Video_Case> {};

TEST_P(CliVideo, Framemd5EqualsFfmpegFramemd5) {
  const Video_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const Run_Result ours = Cli({"framemd5", path});
  ASSERT_EQ(0, ours.code) << ours.err;
  // A successful run must leave stderr empty. Shell sends it to a file, so progress output that
  // leaked to a non-terminal would show up here too.
  EXPECT_EQ("", ours.err);
  const std::string reference = Ffmpeg_Framemd5(path);
  const std::vector<std::string> want = Hash_Column(reference);
  const std::vector<std::string> got = Hash_Column(ours.out);
  // If FFmpeg failed or found no video there is nothing to compare with, and the test stops here
  // instead of reporting a failed alignment.
  ASSERT_FALSE(want.empty());
  const int offset = Offset_Of(got, want);
  ASSERT_GE(offset, 0) << "no alignment of " << got.size() << " frames with FFmpeg's "
                       << want.size();
  if (c.leading >= 0) {
    EXPECT_EQ(c.leading, offset);
  }
  // Apart from the dropped leading frames, every frame FFmpeg decodes is ours, and no more.
  EXPECT_EQ(got.size(), want.size() + static_cast<size_t>(offset));

  // The same line format: the stream description and the column layout.
  for (const char *key : {"#media_type", "#codec_id", "#dimensions", "#sar", "#stream#"}) {
    EXPECT_EQ(Header_Lines(reference, key), Header_Lines(ours.out, key)) << key;
  }
  const std::vector<std::string> lines = Lines(ours.out);
  const std::string last = lines.back();
  char hash[33] = {0};
  int stream = -1;
  long long dts = 0, pts = 0, duration = 0, size = 0;
  // All six columns have to parse. The hash is limited to 32 characters, the length of an MD5 in
  // hex, which leaves the last byte of the array for the terminator.
  ASSERT_EQ(6, std::sscanf(last.c_str(), "%d, %lld, %lld, %lld, %lld, %32s", &stream, &dts, &pts,
                           &duration, &size, hash))
      << last;
  // Times count frames from 0, so the last of 150 frames carries 149.
  EXPECT_EQ(static_cast<long long>(got.size() - 1), pts);
  const std::vector<std::string> ffmpeg_lines = Lines(reference);
  // Compares lengths, not contents. The numbers are padded to fixed widths, so the two last lines
  // are equally long even when FFmpeg dropped leading frames and counts differently.
  EXPECT_EQ(ffmpeg_lines.back().size(), last.size()) << "column widths";
}

// frames to stdout, read by FFmpeg from the pipe: the pictures of FFmpeg's own
// decode of the same frames, and the header FFmpeg writes for the file.
TEST_P(CliVideo, FramesY4mThroughFfmpegEqualsFfmpegDecode) {
  const Video_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const std::vector<std::string> want = Hash_Column(Ffmpeg_Framemd5(path));
  const Run_Result md5 = Cli({"framemd5", path});
  ASSERT_EQ(0, md5.code) << md5.err;
  const int offset = Offset_Of(Hash_Column(md5.out), want);
  ASSERT_GE(offset, 0);
  // Starts three frames into FFmpeg's decode, so the CLI has to begin inside the file. Frame
  // numbers on the CLI's side include the leading frames that FFmpeg lacks, which is why the
  // offset has to be found first.
  const int start = offset + 3;
  // At most 30 frames, and no more than FFmpeg has after the three skipped. For a file of 150
  // frames with offset 0 the range is 3 to 32.
  const int count = std::min<int>(30, static_cast<int>(want.size()) - 3);
  // The exit code and the messages of this run are FFmpeg's, the last command of the pipe. A
  // failure of the CLI shows as a wrong number of hashes or wrong hashes below.
  const Run_Result piped =
      Shell(Quoted(kCli) + " frames " + Quoted(path) + " " + std::to_string(start) + " " +
            std::to_string(count) + " - | ffmpeg -v error -nostdin -i - " +
            "-fps_mode passthrough -f framemd5 -");
  ASSERT_EQ(0, piped.code) << piped.err;
  const std::vector<std::string> got = Hash_Column(piped.out);
  ASSERT_EQ(static_cast<size_t>(count), got.size()) << piped.err;
  for (int i = 0; i < count; ++i) {
    // start - offset + i is 3 + i: the offset is taken off again to get from the CLI's numbering
    // back to FFmpeg's.
    EXPECT_EQ(want[static_cast<size_t>(start - offset + i)], got[static_cast<size_t>(i)])
        << "frame " << start + i;
  }

  const std::string y4m_path = Temp_Path("frames.y4m");
  const Run_Result written = Cli({"frames", path, std::to_string(start), "2", "-o", y4m_path});
  ASSERT_EQ(0, written.code) << written.err;
  const std::string y4m = Read_Text(y4m_path);
  const std::string header = y4m.substr(0, y4m.find('\n'));
  // The stream header is written once before the first frame, so decoding a single frame is enough
  // to get it.
  const std::string ffmpeg_header = Lines(Shell("ffmpeg -v error -nostdin -i " + Quoted(path) +
                                                " -map 0:v:0 -frames:v 1 -f yuv4mpegpipe -")
                                              .out)[0];
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = 0;
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  // A film rate that differs from the display rate marks a file with repeated fields. The two
  // headers then rightly differ in their rate, and the CLI's must give 24000/1001, about 23.976
  // frames a second.
  const bool pulldown = info.film_rate != info.frame_rate;
  tarvokCloseMPEG(&info);
  if (pulldown) {
    // FFmpeg fills the display rate by repeating frames; the frames tarvok
    // delivers follow one another at the film rate.
    EXPECT_NE(std::string::npos, header.find(" F24000:1001 ")) << header;
  } else {
    EXPECT_EQ(ffmpeg_header, header);
  }
  EXPECT_EQ(2, Y4m_Frames(y4m)) << header;
  std::remove(y4m_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, CliVideo, testing::ValuesIn(kVideoCases),
                         [](const auto &info) { return Case_Name(info.param.file); });

// ---- info --json ------------------------------------------------------------

// A JSON object of numbers, strings and booleans, as info --json writes it; an
// array or object value is kept as its text.
bool Parse_Flat_Json(const std::string &text, std::map<std::string, std::string> *out) {
  // The position i is shared with the two helpers below; each leaves it just after what it has
  // read. Returns false when the text does not have the expected shape.
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  };
  auto string_at = [&](std::string *s) {
    if (text[i] != '"') return false;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
      *s += text[i];
    }
    ++i;
    return true;
  };
  skip();
  if (i >= text.size() || text[i++] != '{') return false;
  for (;;) {
    skip();
    if (text[i] == '}') break;
    std::string key;
    if (!string_at(&key)) return false;
    skip();
    if (text[i++] != ':') return false;
    skip();
    std::string value;
    if (text[i] == '"') {
      if (!string_at(&value)) return false;
    } else if (text[i] == '[' || text[i] == '{') {
      // Copies a nested value as raw text until its brackets balance. The first character raises
      // the depth to 1 and the loop ends when it is back at 0. Brackets inside strings do not
      // count, so the value [{"name": "a]"}] is taken whole.
      int depth = 0;
      bool quoted = false;
      do {
        const char c = text[i];
        value += c;
        // An escape is copied together with the character after it, so an escaped quote does not
        // end the string. Nothing is decoded here, unlike in string_at.
        if (quoted && c == '\\') {
          value += text[++i];
        } else if (c == '"') {
          quoted = !quoted;
        } else if (!quoted && (c == '[' || c == '{')) {
          ++depth;
        } else if (!quoted && (c == ']' || c == '}')) {
          --depth;
        }
        ++i;
      } while (i < text.size() && depth > 0);
      if (depth != 0) return false;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}') value += text[i++];
      // A bare value runs up to the next comma or brace. The last one of the object may be
      // followed by a line break, which would otherwise become part of it and spoil comparisons
      // such as "true".
      while (!value.empty() && isspace(static_cast<unsigned char>(value.back())) != 0)
        value.pop_back();
    }
    (*out)[key] = value;
    skip();
    if (text[i] == ',') ++i;
  }
  ++i;
  skip();
  // Anything but white space after the closing brace makes the parse fail, so stray output on
  // stdout is caught as well.
  return i == text.size();
}

// A missing key gives -12345, so it shows up as a mismatch. A default of 0 could pass unnoticed,
// since 0 is a likely value for a count. Text that is not a number reads as 0.
double Number(const std::map<std::string, std::string> &json, const std::string &key) {
  const auto it = json.find(key);
  return it == json.end() ? -12345.0 : std::strtod(it->second.c_str(), nullptr);
}

struct Info_Case {
  const char *file;
  bool full;
};

// dvd_mp2.mpg appears twice, opened fast and with a full scan, which is why the generated test
// names carry a suffix for the mode.
const Info_Case kInfoCases[] = {
    {"dvd_mp2.mpg", false},       {"dvd_mp2.mpg", true},   {"vcd.mpg", false},
    {"pulldown.mpg", true},       {"m2v_open.m2v", false}, {"mp2_44k_stereo.mp2", false},
    {"dvd_lpcm.mpg", true},       {"svcd.mpg", false},     {"dvd_two_mp2.mpg", false},
    {"mp1_44k_stereo.mp1", true},
};

void PrintTo(const Info_Case &c, std::ostream *os) { *os << c.file << (c.full ? " --full" : ""); }

class CliInfo : public testing::TestWithParam<Info_Case> {};

TEST_P(CliInfo, JsonEqualsTheLibraryRecord) {
  const Info_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  std::vector<std::string> args = {"info", path, "--json"};
  if (c.full) args.push_back("--full");
  const Run_Result run = Cli(args);
  ASSERT_EQ(0, run.code) << run.err;
  std::map<std::string, std::string> json;
  ASSERT_TRUE(Parse_Flat_Json(run.out, &json)) << run.out;

  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = 0;
  // The library has to open the file in the same mode as the CLI did, or the two sides would be
  // compared on differently built indexes.
  info.fast_open = c.full ? 0 : 1;
  ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
  // Everything is widened to double so that one loop can compare it. Whole numbers are exact in a
  // double up to 2^53, which at 27 MHz is more than ten years of ticks.
  const std::vector<std::pair<const char *, double>> fields = {
      {"system_type", info.system_type},
      {"format_class", info.format_class},
      {"video_stream_mask", info.video_stream_mask},
      {"video_stream_count", info.video_stream_count},
      {"video_stream", info.video_stream},
      {"audio_stream_mask", info.audio_stream_mask},
      {"audio_stream_count", info.audio_stream_count},
      {"ac3_stream_mask", info.ac3_stream_mask},
      {"ac3_stream_count", info.ac3_stream_count},
      {"lpcm_stream_mask", info.lpcm_stream_mask},
      {"lpcm_stream_count", info.lpcm_stream_count},
      {"dts_stream_count", info.dts_stream_count},
      {"sdds_stream_count", info.sdds_stream_count},
      {"audio_stream", info.audio_stream},
      {"has_video", info.has_video},
      {"mpeg2_video", info.mpeg2_video},
      {"width", info.horizontal_size},
      {"height", info.vertical_size},
      {"aspect_ratio_information", info.aspect_ratio_information},
      {"frame_rate", info.frame_rate},
      {"film_rate", info.film_rate},
      {"progressive_sequence", info.progressive_sequence},
      {"chroma_format", info.chroma_format},
      {"profile", info.profile},
      {"level", info.level},
      {"gop_n", info.gop_n},
      {"gop_m", info.gop_m},
      {"gop_irregular", info.gop_irregular},
      {"bit_rate", info.bit_rate},
      {"total_frames", info.total_frames},
      {"first_time", static_cast<double>(info.first_time)},
      {"end_time", static_cast<double>(info.end_time)},
      {"has_audio", info.has_audio},
      {"audio_kind", info.audio_kind},
      {"sample_rate", info.sample_rate},
      {"channels", info.channels},
      {"bits_per_sample", info.bits_per_sample},
      {"audio_bit_rate", info.audio_bit_rate},
      {"samples_per_frame", info.samples_per_frame},
      {"total_samples", info.total_samples},
      {"audio_first_time", static_cast<double>(info.audio_first_time)},
      {"audio_end_time", static_cast<double>(info.audio_end_time)},
  };
  for (const auto &[key, value] : fields) {
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, so the CLI has to print rates with nearly
    // full precision: 29.97 would not pass for 30000/1001.
    EXPECT_DOUBLE_EQ(value, Number(json, key)) << key;
  }
  // The frames counted are the ones delivered, which follow one another at the film rate. 240 such
  // frames at 24000/1001 last 10.01 seconds; the display rate of 30000/1001 would wrongly give
  // 8.008.
  const double rate = info.film_rate > 0 ? info.film_rate : info.frame_rate;
  if (info.has_video != 0) {
    EXPECT_NEAR(info.total_frames / rate, Number(json, "video_duration"), 1e-6);
  }
  if (info.has_audio != 0) {
    EXPECT_NEAR(static_cast<double>(info.total_samples) / info.sample_rate,
                Number(json, "audio_duration"), 1e-6);
  }
  // Booleans and words are compared as text. The map's operator[] gives an empty string for a
  // missing key, which equals none of the expected values.
  EXPECT_EQ(info.film_rate != info.frame_rate ? "true" : "false", json["pulldown"]);
  EXPECT_EQ(c.full ? "full" : "fast", json["index"]);
  EXPECT_EQ(path, json["file"]);
  // The parser keeps an array as its raw text, so this also fixes the spacing and the order of the
  // keys. The path is inserted without escaping and must therefore hold no quote or backslash.
  EXPECT_EQ(
      "[{\"name\": \"" + path + "\", \"size\": " + std::to_string(Read_File(path).size()) + "}]",
      json["files"]);
  tarvokCloseMPEG(&info);
}

INSTANTIATE_TEST_SUITE_P(Files, CliInfo, testing::ValuesIn(kInfoCases), [](const auto &info) {
  return Case_Name(info.param.file) + (info.param.full ? "_full" : "_fast");
});

// The keys are the same whatever the file holds: video only, audio only, both.
TEST(CliInfoKeys, StableAcrossKindsOfFile) {
  // The keys of the first file become the standard for the others. A key that is left out when a
  // file has no video or no audio would fail here, so scripts can count on its being present.
  std::set<std::string> first;
  for (const char *file : {"dvd_mp2.mpg", "m1v_ip.m1v", "mp2_48k_mono.mp2", "dvd_ac3.mpg"}) {
    const Run_Result run = Cli({"info", Fixture(file), "--json"});
    ASSERT_EQ(0, run.code) << run.err;
    std::map<std::string, std::string> json;
    ASSERT_TRUE(Parse_Flat_Json(run.out, &json)) << run.out;
    std::set<std::string> keys;
    for (const auto &entry : json) keys.insert(entry.first);
    if (first.empty()) first = keys;
    EXPECT_EQ(first, keys) << file;
  }
}

// ---- frame ------------------------------------------------------------------

struct Png_Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Uses libpng's simplified interface, which works in two steps: the first reads the header and
// fills in the size, the second decodes into the buffer. Returns false if either fails.
bool Read_Png(const std::string &path, Png_Image *image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  // Must be set before PNG_IMAGE_SIZE is used, as the size of the buffer depends on the format.
  // libpng converts whatever the file holds to 3 bytes a pixel.
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for rows packed without padding, top row first, the same layout that
  // Library_Picture returns.
  const bool ok = png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

// The library's picture of frame n in `fourcc`, rows top-down without padding
// (RGB is delivered bottom-up), planes one after another.
std::vector<uint8_t> Library_Picture(const std::string &path, int n, uint32_t fourcc,
                                     int bytes_per_pixel, int fast_open = 1) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.file_name = path.c_str();
  info.flags = TARVOK_FLAG_PICTURES;
  info.output_fourcc = fourcc;
  info.fast_open = fast_open;
  std::vector<uint8_t> out;
  // A failure is recorded as a test failure and the result is empty. Callers then see a size
  // mismatch as well, since a real picture is never empty.
  if (tarvokOpenMPEG(&info) != 0 || tarvokSeekFrame(&info, n) != 0) {
    ADD_FAILURE() << tarvokGetLastErrString();
    tarvokCloseMPEG(&info);
    return out;
  }
  const auto w = static_cast<size_t>(info.horizontal_size);
  const auto h = static_cast<size_t>(info.vertical_size);
  // Planes are taken in the order of out_planes for I420 and YV12 alike. The chroma planes have
  // half the width and height, and a row is copied by its width while the source advances by its
  // stride, which drops the padding.
  if (bytes_per_pixel == 0) {  // planar 4:2:0
    const uint8_t *planes[3] = {info.out_planes[0], info.out_planes[1], info.out_planes[2]};
    const size_t widths[3] = {w, w / 2, w / 2};
    const size_t rows[3] = {h, h / 2, h / 2};
    const size_t strides[3] = {static_cast<size_t>(info.y_stride),
                               static_cast<size_t>(info.uv_stride),
                               static_cast<size_t>(info.uv_stride)};
    for (int p = 0; p < 3; ++p) {
      for (size_t r = 0; r < rows[p]; ++r) {
        out.insert(out.end(), planes[p] + r * strides[p], planes[p] + r * strides[p] + widths[p]);
      }
    }
  } else if (fourcc == TARVOK_FOURCC('Y', 'U', 'Y', '2') ||
             fourcc == TARVOK_FOURCC('U', 'Y', 'V', 'Y')) {
    // Packed 4:2:2 has 2 bytes a pixel and is stored top-down. The step between its rows is
    // y_stride, not rgb_stride.
    for (size_t r = 0; r < h; ++r) {
      const uint8_t *row = info.out_picture + r * static_cast<size_t>(info.y_stride);
      out.insert(out.end(), row, row + 2 * w);
    }
  } else {
    // Turns the picture the right way up: output row r is read from stored row h - 1 - r, so for
    // 60 rows the first one written is stored row 59.
    for (size_t r = 0; r < h; ++r) {
      const uint8_t *row = info.out_picture + (h - 1 - r) * static_cast<size_t>(info.rgb_stride);
      out.insert(out.end(), row, row + static_cast<size_t>(bytes_per_pixel) * w);
    }
  }
  tarvokCloseMPEG(&info);
  return out;
}

TEST(CliFrame, PngDecodesToTheLibraryRgbPicture) {
  for (const auto &[file, n] : std::vector<std::pair<const char *, int>>{
           {"dvd_mp2.mpg", 100}, {"m2v_open.m2v", 0}, {"vcd.mpg", 37}}) {
    const std::string path = Fixture(file);
    const std::string png_path = Temp_Path("frame.png");
    const Run_Result run = Cli({"frame", path, std::to_string(n), "-o", png_path});
    ASSERT_EQ(0, run.code) << run.err;
    Png_Image image;
    ASSERT_TRUE(Read_Png(png_path, &image)) << file;
    const std::vector<uint8_t> bgra =
        Library_Picture(path, n, TARVOK_FOURCC('B', 'G', 'R', 'A'), 4);
    // Four bytes a pixel against the PNG's three. This has to hold before the loop indexes both
    // buffers by the same pixel number.
    ASSERT_EQ(bgra.size(), static_cast<size_t>(image.width) * image.height * 4) << file;
    size_t differing = 0;
    // BGRA holds blue at byte 0 and red at byte 2, the PNG red first, so those two are compared
    // crosswise. Alpha is left out. A pixel counts once however many of its channels differ.
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
      differing += image.rgb[3 * i] != bgra[4 * i + 2] || image.rgb[3 * i + 1] != bgra[4 * i + 1] ||
                   image.rgb[3 * i + 2] != bgra[4 * i];
    }
    EXPECT_EQ(0u, differing) << file << " frame " << n;
    std::remove(png_path.c_str());
  }
}

// Raw output in each format, PPM and PGM: the library's bytes, rows without
// padding. The 90-pixel width pads the rows of 24-bit RGB in the library.
TEST(CliFrame, RawPpmAndPgmAreTheLibraryBytes) {
  const std::string narrow = Temp_Path("narrow.m2v");
  // Eight frames are enough for frame 5 below, with B pictures and more than one GOP among them. A
  // row of 90 pixels in 24-bit RGB takes 270 bytes, which is not a multiple of 4.
  ASSERT_EQ(0, Shell("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=90x60:rate=25 "
                     "-frames:v 8 -c:v mpeg2video -g 4 -bf 1 -fflags +bitexact -flags +bitexact "
                     "-f mpeg2video " +
                     Quoted(narrow))
                   .code);
  struct Raw_Case {
    const char *format;
    int bytes_per_pixel;  // 0 planar
  };
  const Raw_Case formats[] = {{"I420", 0}, {"YV12", 0}, {"YUY2", 2}, {"UYVY", 2},
                              {"BGR3", 3}, {"R565", 2}, {"R555", 2}, {"BGRA", 4}};
  for (const std::string &path : {narrow, Fixture("m2v_closed.m2v")}) {
    for (const Raw_Case &f : formats) {
      const std::string out = Temp_Path("frame.raw");
      const Run_Result run = Cli({"frame", path, "5", "-o", out, "--format", f.format});
      ASSERT_EQ(0, run.code) << run.err;
      // The library's code is made from the same four letters that are passed to --format, so both
      // sides are sure to name the same format.
      const uint32_t fourcc = TARVOK_FOURCC(f.format[0], f.format[1], f.format[2], f.format[3]);
      EXPECT_EQ(Library_Picture(path, 5, fourcc, f.bytes_per_pixel), Read_File(out))
          << path << " " << f.format;
      std::remove(out.c_str());
    }
    // PPM: the RGB picture; PGM: the luma plane.
    const std::string ppm = Temp_Path("frame.ppm");
    const std::string pgm = Temp_Path("frame.pgm");
    ASSERT_EQ(0, Cli({"frame", path, "5", "-o", ppm}).code);
    ASSERT_EQ(0, Cli({"frame", path, "5", "-o", pgm}).code);
    const std::vector<uint8_t> bgra =
        Library_Picture(path, 5, TARVOK_FOURCC('B', 'G', 'R', 'A'), 4);
    const std::vector<uint8_t> i420 =
        Library_Picture(path, 5, TARVOK_FOURCC('I', '4', '2', '0'), 0);
    // Opened once more without pictures, just for the width and height that the headers need;
    // Library_Picture returns bytes alone.
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = 0;
    ASSERT_EQ(0, tarvokOpenMPEG(&info));
    const int w = info.horizontal_size;
    const int h = info.vertical_size;
    tarvokCloseMPEG(&info);
    // The rest of the header after the magic number. For 90x60 a PPM starts with "P6\n90
    // 60\n255\n", 13 bytes, and with 90 * 60 * 3 = 16200 bytes of pixels the file must be 16213
    // bytes long. The pixels follow straight after the last newline.
    const std::string size = std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> want_ppm;
    for (char ch : "P6\n" + size) want_ppm.push_back(static_cast<uint8_t>(ch));
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
      want_ppm.insert(want_ppm.end(), {bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]});
    }
    EXPECT_EQ(want_ppm, Read_File(ppm)) << path;
    std::vector<uint8_t> want_pgm;
    for (char ch : "P5\n" + size) want_pgm.push_back(static_cast<uint8_t>(ch));
    // An I420 picture begins with its luma plane, so the first w * h bytes are the grey picture:
    // 5400 of 8100 for 90x60.
    want_pgm.insert(want_pgm.end(), i420.begin(), i420.begin() + static_cast<ptrdiff_t>(w) * h);
    EXPECT_EQ(want_pgm, Read_File(pgm)) << path;
    std::remove(ppm.c_str());
    std::remove(pgm.c_str());
  }
  std::remove(narrow.c_str());
}

// ---- audio ------------------------------------------------------------------

struct Wav {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<int16_t> samples;
};

// Reads a little-endian number of up to 4 bytes, highest byte first into v: the bytes 44 AC 00 00
// give 0xAC44 = 44100. The caller has to make sure that the bytes lie inside b.
uint32_t Le(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// Accepts a plain 44-byte header alone. With "data" at byte 36 there is room for a 16-byte format
// chunk and nothing else, so a file with further chunks before the samples is refused.
bool Read_Wav(const std::string &path, Wav *wav) {
  const std::vector<uint8_t> b = Read_File(path);
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0) {
    return false;
  }
  // The RIFF size leaves out the first 8 bytes and the data size the whole header. 5000 mono
  // samples make a file of 10044 bytes with sizes 10036 and 10000. Format 1 is uncompressed PCM.
  if (Le(b, 4, 4) != b.size() - 8 || Le(b, 40, 4) != b.size() - 44 || Le(b, 20, 2) != 1)
    return false;
  wav->channels = static_cast<int>(Le(b, 22, 2));
  wav->rate = static_cast<int>(Le(b, 24, 4));
  wav->bits = static_cast<int>(Le(b, 34, 2));
  // Two bytes a sample are assumed: 44100 Hz stereo must give a block of 4 bytes and 176400 bytes
  // a second.
  if (Le(b, 32, 2) != static_cast<uint32_t>(wav->channels * 2) ||
      Le(b, 28, 4) != static_cast<uint32_t>(wav->rate * wav->channels * 2)) {
    return false;
  }
  wav->samples.resize((b.size() - 44) / 2);
  // Copies the bytes as they are, so the samples come out right on a little-endian machine, the
  // byte order of WAV.
  std::memcpy(wav->samples.data(), b.data() + 44, wav->samples.size() * 2);
  return true;
}

struct Audio_Case {
  const char *file;
  const char *decoder;  // forced FFmpeg decoder
  int stream;           // 1-based, as --audio-stream
  int start;
  int count;
};

// The starts fall at frame edges as well as inside frames. 1151 is the last sample of the first
// Layer II frame (1152 samples each), so that range crosses into the next frame after one sample.
// The last row selects the second audio stream.
const Audio_Case kAudioCases[] = {
    {"mp2_44k_stereo.mp2", "mp2float", 1, 0, 44100},
    {"mp2_44k_stereo.mp2", "mp2float", 1, 12345, 30000},
    {"mp2_48k_mono.mp2", "mp2float", 1, 1151, 5000},
    {"mp1_44k_stereo.mp1", "mp1float", 1, 1000, 20000},
    {"vcd.mpg", "mp2float", 1, 44100, 44100},
    {"dvd_mp2.mpg", "mp2float", 1, 96000, 48000},
    {"dvd_two_mp2.mpg", "mp2float", 2, 2000, 10000},
};

void PrintTo(const Audio_Case &c, std::ostream *os) {
  *os << c.file << " --audio-stream " << c.stream << " --start " << c.start << " --count "
      << c.count;
}

class CliAudio : public testing::TestWithParam<Audio_Case> {};

TEST_P(CliAudio, WavSamplesEqualFfmpegDecode) {
  const Audio_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const std::string wav_path = Temp_Path("audio.wav");
  const Run_Result run =
      Cli({"audio", path, "-o", wav_path, "--full", "--start", std::to_string(c.start), "--count",
           std::to_string(c.count), "--audio-stream", std::to_string(c.stream)});
  ASSERT_EQ(0, run.code) << run.err;
  Wav wav;
  ASSERT_TRUE(Read_Wav(wav_path, &wav)) << "malformed WAV";
  EXPECT_EQ(16, wav.bits);
  // The CLI counts streams from 1, the reference from 0. The channel count comes from the WAV, so
  // both buffers interleave their samples in the same way.
  const Reference_Audio reference =
      Decode_Reference_Audio(path, c.stream - 1, c.decoder, wav.channels);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(static_cast<size_t>(c.count) * wav.channels, wav.samples.size());
  // Samples of all channels are interleaved, so positions are multiplied by the channel count:
  // start 12345 in stereo is value 24690.
  const auto begin = reference.samples.begin() + static_cast<ptrdiff_t>(c.start) * wav.channels;
  ASSERT_LE(static_cast<size_t>(c.start + c.count) * wav.channels, reference.samples.size());
  // Exactly FFmpeg's continuous decode, wherever the range starts.
  const int tolerance = 0;
  // Holds the index of the first mismatch. The size of the buffer means that there is none, and
  // that also ends the loop as soon as one is found.
  size_t first_bad = wav.samples.size();
  for (size_t i = 0; i < wav.samples.size() && first_bad == wav.samples.size(); ++i) {
    if (std::abs(wav.samples[i] - begin[static_cast<ptrdiff_t>(i)]) > tolerance) first_bad = i;
  }
  // The message turns the index back into a position in the stream: value 7 in stereo with a start
  // of 1000 is sample 7 / 2 + 1000 = 1003.
  EXPECT_EQ(wav.samples.size(), first_bad)
      << "sample " << first_bad / static_cast<size_t>(wav.channels) + static_cast<size_t>(c.start)
      << " is " << (first_bad < wav.samples.size() ? wav.samples[first_bad] : 0) << ", FFmpeg "
      << (first_bad < wav.samples.size() ? begin[static_cast<ptrdiff_t>(first_bad)] : 0)
      << " (tolerance " << tolerance << ")";
  std::remove(wav_path.c_str());
}

// The start is part of the name because mp2_44k_stereo.mp2 is used twice, and names within a suite
// have to differ.
INSTANTIATE_TEST_SUITE_P(Files, CliAudio, testing::ValuesIn(kAudioCases), [](const auto &info) {
  return Case_Name(info.param.file) + "_" + std::to_string(info.param.start);
});

// audiomd5 lines against FFmpeg's framemd5 of its own decode (an MPEG audio
// frame is one block on both sides).
TEST(CliAudiomd5, EqualsFfmpegFramemd5) {
  for (const auto &[file, decoder] :
       std::vector<std::pair<const char *, const char *>>{{"mp2_44k_stereo.mp2", "mp2float"},
                                                          {"mp2_48k_mono.mp2", "mp2float"},
                                                          {"dvd_mp2.mpg", "mp2float"}}) {
    const std::string path = Fixture(file);
    const Run_Result ours = Cli({"audiomd5", path, "--full"});
    ASSERT_EQ(0, ours.code) << ours.err;
    // The place of the options matters: -c:a before -i picks the decoder, after it the encoder.
    // Encoding to 16-bit PCM makes FFmpeg hash the same kind of samples that the CLI delivers.
    const std::string reference =
        Shell(std::string("ffmpeg -v error -nostdin -c:a ") + decoder + " -i " + Quoted(path) +
              " -map 0:a:0 -c:a pcm_s16le -f framemd5 -")
            .out;
    // No offset is searched for as with video: both lists must have the same length and match from
    // the first block on.
    EXPECT_EQ(Hash_Column(reference), Hash_Column(ours.out)) << file;
    for (const char *key :
         {"#tb", "#media_type", "#codec_id", "#sample_rate", "#channel_layout_name", "#stream#"}) {
      EXPECT_EQ(Header_Lines(reference, key), Header_Lines(ours.out, key)) << file << " " << key;
    }
  }
}

// AC-3 audio (the CLI asks for it): info describes the channels, audio and
// audiomd5 deliver FFmpeg's decode (`-c:a ac3`), from index files too.
TEST(CliAc3, InfoAudioAudiomd5AndIndexes) {
  struct Row {
    const char *file;
    int channels;
    const char *layout;
  };
  for (const Row &row : {Row{"dvd_ac3_51_448.mpg", 6, "3/2+LFE (FL FR FC LFE SL SR)"},
                         Row{"mplex_ac3_20_192.mpg", 2, "2/0 (FL FR)"}}) {
    SCOPED_TRACE(row.file);
    const std::string path = Fixture(row.file);
    // One decode of the whole stream serves all the checks on this file: the total, the full WAV,
    // the range and the output from the index.
    const Reference_Audio reference = Decode_Reference_Audio(path, 0, "ac3", row.channels);
    ASSERT_TRUE(reference.ok);

    const Run_Result info = Cli({"info", path, "--json", "--full"});
    ASSERT_EQ(0, info.code) << info.err;
    std::map<std::string, std::string> json;
    ASSERT_TRUE(Parse_Flat_Json(info.out, &json)) << info.out;
    EXPECT_EQ(row.layout, json["channel_layout"]);
    EXPECT_EQ(5, Number(json, "audio_kind"));
    EXPECT_EQ(row.channels, Number(json, "channels"));
    EXPECT_EQ(static_cast<double>(reference.Frames()), Number(json, "total_samples"));
    const Run_Result text = Cli({"info", path});
    EXPECT_NE(std::string::npos, text.out.find(row.layout)) << text.out;

    // The whole stream exactly; a range from a seek exactly too.
    const std::string wav_path = Temp_Path("ac3.wav");
    // Without --start and --count the command writes the whole stream, so the samples must equal
    // the reference in number as well as in value.
    ASSERT_EQ(0, Cli({"audio", path, "-o", wav_path}).code);
    Wav wav;
    ASSERT_TRUE(Read_Wav(wav_path, &wav));
    EXPECT_EQ(row.channels, wav.channels);
    EXPECT_EQ(reference.samples, wav.samples);
    ASSERT_EQ(0, Cli({"audio", path, "-o", wav_path, "--start", "100000", "--count", "5000"}).code);
    ASSERT_TRUE(Read_Wav(wav_path, &wav));
    // Makes sure that the range has its full length before it is compared. For 6 channels it
    // starts at value 600000 of the reference.
    ASSERT_EQ(static_cast<size_t>(5000 * row.channels), wav.samples.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(),
                           reference.samples.begin() + 100000 * row.channels));

    const Run_Result ours = Cli({"audiomd5", path, "--full"});
    ASSERT_EQ(0, ours.code) << ours.err;
    // cons_noisegen makes the decoder derive its noise from the data of each frame instead of from
    // a running generator, so the hashes do not depend on what was decoded before.
    const std::string framemd5 = Shell("ffmpeg -v error -nostdin -c:a ac3 -cons_noisegen 1 -i " +
                                       Quoted(path) + " -map 0:a:0 -c:a pcm_s16le -f framemd5 -")
                                     .out;
    EXPECT_EQ(Hash_Column(framemd5), Hash_Column(ours.out));

    const std::string a = Temp_Path("ac3_audio.idx");
    // Writes an audio index alone and then reads the stream through it; the samples must not
    // differ from those of the run without an index.
    ASSERT_EQ(0, Cli({"index", path, "--audio-index", a, "--quiet"}).code);
    ASSERT_EQ(0, Cli({"audio", path, "-o", wav_path, "--audio-index", a}).code);
    ASSERT_TRUE(Read_Wav(wav_path, &wav));
    EXPECT_EQ(reference.samples, wav.samples);
    std::remove(a.c_str());
    std::remove(wav_path.c_str());
  }
}

// ---- index ------------------------------------------------------------------

TEST(CliIndex, OpeningFromTheIndexFilesGivesTheFullScanResults) {
  for (const char *file : {"dvd_mp2.mpg", "m2v_open.m2v", "pulldown.mpg"}) {
    const std::string path = Fixture(file);
    const std::string v = Temp_Path("video.idx");
    const std::string a = Temp_Path("audio.idx");
    std::vector<std::string> index = {"index", path, "--video-index", v, "--quiet"};
    // m2v_open.m2v is a bare video stream, so no audio index is asked for and the audio checks
    // below are left out.
    const bool has_audio = std::string(file) != "m2v_open.m2v";
    if (has_audio) index.insert(index.end(), {"--audio-index", a});
    const Run_Result indexed = Cli(index);
    ASSERT_EQ(0, indexed.code) << indexed.err;
    EXPECT_EQ("", indexed.out);
    std::vector<std::string> from = {"--video-index", v};
    if (has_audio) from.insert(from.end(), {"--audio-index", a});

    // Takes args by value and returns the longer copy, so the options for the index files can be
    // added to any command without changing from.
    auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
    // The same frames, by number, far into the file and at its end.
    tarvokInfo info;
    tarvokInfoInit(&info);
    info.file_name = path.c_str();
    info.flags = 0;
    // A full scan gives the exact number of frames, which is needed to ask for the very last one
    // below.
    info.fast_open = 0;
    ASSERT_EQ(0, tarvokOpenMPEG(&info)) << tarvokGetLastErrString();
    const int total = info.total_frames;
    tarvokCloseMPEG(&info);
    // The first frame, one just past the middle and the last: 0, 76 and 149 for a file of 150
    // frames.
    for (const int n : {0, total / 2 + 1, total - 1}) {
      const std::string x = Temp_Path("from_index.raw");
      const std::string y = Temp_Path("full.raw");
      ASSERT_EQ(0, Cli(with({"frame", path, std::to_string(n), "-o", x}, from)).code) << file;
      ASSERT_EQ(0, Cli({"frame", path, std::to_string(n), "-o", y, "--full"}).code) << file;
      // Neither call names a format, so both write the default one and the files can be compared
      // byte by byte.
      EXPECT_EQ(Read_File(y), Read_File(x)) << file << " frame " << n;
      std::remove(x.c_str());
      std::remove(y.c_str());
    }
    // The same counts.
    std::map<std::string, std::string> from_index;
    std::map<std::string, std::string> full;
    ASSERT_TRUE(Parse_Flat_Json(Cli(with({"info", path, "--json"}, from)).out, &from_index));
    ASSERT_TRUE(Parse_Flat_Json(Cli({"info", path, "--json", "--full"}).out, &full));
    // Shows that the index file was really used. Without this the test would pass even if the CLI
    // ignored the options and scanned the file again.
    EXPECT_EQ("index file", from_index["index"]);
    for (const char *key : {"total_frames", "total_samples", "width", "frame_rate", "film_rate"}) {
      EXPECT_EQ(full[key], from_index[key]) << file << " " << key;
    }
    // The same samples.
    if (has_audio) {
      const std::string x = Temp_Path("from_index.wav");
      const std::string y = Temp_Path("full.wav");
      ASSERT_EQ(
          0,
          Cli(with({"audio", path, "-o", x, "--start", "30000", "--count", "20000"}, from)).code);
      ASSERT_EQ(
          0, Cli({"audio", path, "-o", y, "--start", "30000", "--count", "20000", "--full"}).code);
      EXPECT_EQ(Read_File(y), Read_File(x)) << file;
      std::remove(x.c_str());
      std::remove(y.c_str());
    }
    std::remove(v.c_str());
    std::remove(a.c_str());
  }
}

// ---- cut ---------------------------------------------------------------------

TEST(CliCut, PrintsTheSplitterAnswer) {
  const std::string path = Fixture("dvd_mp2.mpg");
  const Run_Result run = Cli({"cut", path, "--time", "0"});
  ASSERT_EQ(0, run.code) << run.err;
  long long found_time = -1, found_position = -1, start_time = -1, start_position = -1;
  double s1 = 0, s2 = 0;
  // Expects the four lines in this order, with the times both in ticks and in seconds. All six
  // values must be read before they are compared.
  ASSERT_EQ(6, std::sscanf(run.out.c_str(),
                           "found_time %lld (%lf s)\nfound_position %lld\nstart_time %lld (%lf s)\n"
                           "start_position %lld",
                           &found_time, &s1, &found_position, &start_time, &s2, &start_position))
      << run.out;
  EXPECT_EQ(0, found_time);
  EXPECT_EQ(0, start_time);
  // The start given for the cut may lie before the frame found but never after it, or that frame
  // would be missing from what follows.
  EXPECT_LE(start_position, found_position);
  // The byte position of that frame leads back to its time.
  const Run_Result byte = Cli({"cut", path, "--byte", std::to_string(found_position)});
  ASSERT_EQ(0, byte.code) << byte.err;
  EXPECT_EQ(0, byte.out.rfind("found_time 0 ", 0)) << byte.out;
}

// A VOB set: the file cut at pack boundaries into VTS_01_1.VOB, _2, ... in a
// fresh folder; the paths of the pieces.
std::vector<std::string> Write_Vob_Set(const std::string &source, const std::string &folder,
                                       const std::vector<size_t> &packs) {
  // Works on the whole file in memory. The pack numbers have to ascend, since each piece begins
  // where the one before it ended.
  const std::vector<uint8_t> bytes = Read_File(source);
  EXPECT_EQ(0, system(("mkdir -p " + Quoted(folder)).c_str()));
  std::vector<std::string> pieces;
  size_t begin = 0;
  // Runs once more than there are cut points, as n cuts make n + 1 pieces; the last one reaches to
  // the end of the file.
  for (size_t i = 0; i <= packs.size(); ++i) {
    // A pack is taken as 2048 bytes, so cuts at 1000 and 1700 fall at bytes 2048000 and 3481600.
    // The minimum keeps a cut from going past the end of a short file.
    const size_t end = i < packs.size() ? std::min(bytes.size(), packs[i] * 2048) : bytes.size();
    pieces.push_back(folder + "/VTS_01_" + std::to_string(i + 1) + ".VOB");
    Write_File(pieces.back(), std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(begin),
                                                   bytes.begin() + static_cast<ptrdiff_t>(end)));
    begin = end;
  }
  return pieces;
}

// --join and --append read the set as one stream: every cut point and
// byte answer equals the whole file's, and info lists the pieces.
TEST(CliJoin, CutAndInfoReadTheWholeSet) {
  struct Case {
    const char *file;
    std::vector<size_t> packs;  // cut before these packs
  };
  const Case cases[] = {{"dvd_mp2.mpg", {1000, 1700}}, {"dvd_ac3.mpg", {300}}, {"svcd.mpg", {1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string whole = Fixture(c.file);
    const std::vector<std::string> pieces =
        Write_Vob_Set(whole, Temp_Path(std::string("set_") + c.file), c.packs);
    // With --append the other pieces are named one by one, in stream order. With --join the CLI
    // gets just the first piece and has to find the rest of the set itself.
    std::vector<std::string> appended = {"cut", pieces[0]};
    for (size_t i = 1; i < pieces.size(); ++i) {
      appended.emplace_back("--append");
      appended.push_back(pieces[i]);
    }
    const std::vector<std::vector<std::string>> questions = {{"--time", "0"},
                                                             {"--time", "2.5"},
                                                             {"--time", "4.04", "--full"},
                                                             {"--time", "1", "--audio"},
                                                             {"--byte", "2500000"},
                                                             {"--byte", "1000000", "--audio"}};
    for (const auto &question : questions) {
      std::vector<std::string> alone = {"cut", whole};
      std::vector<std::string> joined = {"cut", pieces[0], "--join"};
      std::vector<std::string> listed = appended;
      // The same question goes onto all three command lines, so they differ in nothing but how the
      // input is named.
      for (auto *args : {&alone, &joined, &listed})
        args->insert(args->end(), question.begin(), question.end());
      // The answer for the uncut file is the standard, exit code included. Positions must
      // therefore count from the start of the set and not from the start of a piece.
      const Run_Result expected = Cli(alone);
      EXPECT_EQ(expected.code, Cli(joined).code) << question[1];
      EXPECT_EQ(expected.out, Cli(joined).out) << question[1];
      EXPECT_EQ(expected.out, Cli(listed).out) << question[1];
    }
    const Run_Result info = Cli({"info", pieces[0], "--join", "--json"});
    ASSERT_EQ(0, info.code) << info.err;
    std::map<std::string, std::string> json;
    ASSERT_TRUE(Parse_Flat_Json(info.out, &json)) << info.out;
    std::string files = "[";
    for (const std::string &piece : pieces) {
      // The list starts as a single bracket, so a size above 1 means that an entry is already
      // there and a comma is needed.
      files += (files.size() > 1 ? ", {\"name\": \"" : "{\"name\": \"") + piece +
               "\", \"size\": " + std::to_string(Read_File(piece).size()) + "}";
    }
    EXPECT_EQ(files + "]", json["files"]);
    std::map<std::string, std::string> alone;
    ASSERT_TRUE(Parse_Flat_Json(Cli({"info", whole, "--json"}).out, &alone));
    EXPECT_EQ(alone["total_frames"], json["total_frames"]);
    EXPECT_EQ(alone["total_samples"], json["total_samples"]);
  }
}

// ---- arguments, failures and progress ---------------------------------------

struct Failure_Case {
  std::vector<std::string> args;  // "@name" is the fixture; "@out" a fresh output path
  int code;
  const char *message;  // a part of stderr ("" when stderr must be empty)
};

// The rows go by exit code: 64 for a command line that is refused, 1 for a file that cannot be
// opened, decoded or written, 2 for a frame, sample or stream that the file does not have, 0 for
// help. The messages are searched for as parts of stderr. The numbers depend on the fixtures:
// mp2_48k_mono.mp2 has 288000 samples, so a range of 2000 from 287000 yields 1000.
std::vector<Failure_Case> Failure_Cases() {
  return {
      {{}, 64, "usage: tarvok COMMAND"},
      {{"decode", "@dvd_mp2.mpg"}, 64, "unknown command 'decode'"},
      {{"frame", "@dvd_mp2.mpg", "3"}, 64, "give the output file once"},
      {{"frames", "@dvd_mp2.mpg", "0", "3", "@out.y4m", "-o", "@out.y4m"},
       64,
       "give the output once"},
      {{"frame", "@dvd_mp2.mpg", "3", "-o", "@out.png", "--bogus"}, 64, "unknown option '--bogus'"},
      {{"frame", "@dvd_mp2.mpg", "three", "-o", "@out.png"}, 64, "'three' is not a number"},
      {{"frame", "@dvd_mp2.mpg", "3", "-o", "@out.png", "--format", "XYZW"},
       64,
       "--format is for raw"},
      {{"frame", "@dvd_mp2.mpg", "3", "-o", "@out.raw", "--format", "XYZW"},
       64,
       "unknown picture format 'XYZW'"},
      {{"frames", "@dvd_mp2.mpg", "0", "0", "-o", "@out.y4m"}, 64, "COUNT must be at least 1"},
      {{"info", "@dvd_mp2.mpg", "--video-stream", "0"}, 64, "--video-stream needs a whole number"},
      {{"info", "@dvd_mp2.mpg", "extra"}, 64, "too many arguments"},
      {{"framemd5", "@dvd_mp2.mpg", "--threads", "17"},
       64,
       "--threads needs a whole number from 0 to 16, not '17'"},
      {{"frame", "@dvd_mp2.mpg", "3", "-o", "@out.png", "--threads", "-1"},
       64,
       "--threads needs a whole number"},
      {{"info", "@dvd_mp2.mpg", "--threads", "2"}, 64, "unknown option '--threads'"},
      {{"info"}, 64, "missing arguments"},
      {{"audio", "@dvd_mp2.mpg", "-o", "@out.wav", "--start", "-1"},
       64,
       "--start needs a whole number"},
      {{"cut", "@dvd_mp2.mpg"}, 64, "give either --time or --byte"},
      {{"cut", "@dvd_mp2.mpg", "--time", "soon"}, 64, "--time needs a number of seconds"},
      {{"index", "@dvd_mp2.mpg"}, 64, "--video-index or --audio-index is required"},
      {{"info", "/nonexistent/none.mpg"}, 1, "tarvok: /nonexistent/none.mpg: "},
      {{"info", "/nonexistent/none.mpg"}, 1, "No such file or directory"},
      {{"info", "@ts_mpeg4.ts"}, 1, "No audio or video streams found"},
      {{"info", "/tmp"}, 1, "/tmp: "},
      {{"audio", "@m2v_open.m2v", "-o", "@out.wav"}, 1, "no audio stream that can be decoded"},
      {{"audio", "@ps_mp3.mpg", "-o", "@out.wav"}, 1, "layer III audio is not decoded"},
      {{"frame", "@dvd_mp2.mpg", "3", "-o", "/nonexistent/dir/x.png"},
       1,
       "/nonexistent/dir/x.png: cannot write"},
      {{"frame", "@dvd_mp2.mpg", "150", "-o", "@out.png"},
       2,
       "frame 150 is out of range (the file has 150 frames"},
      {{"frame", "@dvd_mp2.mpg", "-1", "-o", "@out.png"}, 2, "frame -1 is out of range"},
      {{"frame", "@dvd_mp2.mpg", "99999999999", "-o", "@out.png"}, 2, "out of range"},
      {{"frames", "@dvd_mp2.mpg", "150", "1", "-o", "@out.y4m"},
       2,
       "start frame 150 is out of range"},
      {{"frames", "@m2v_closed.m2v", "145", "10", "-o", "@out.y4m"},
       2,
       "ends after frame 149 (5 of 10 frames written)"},
      {{"audio", "@mp2_48k_mono.mp2", "-o", "@out.wav", "--start", "288000"},
       2,
       "start sample 288000 is out of range"},
      {{"audio", "@mp2_48k_mono.mp2", "-o", "@out.wav", "--start", "287000", "--count", "2000"},
       2,
       "1000 of 2000 samples written"},
      {{"info", "@dvd_two_mp2.mpg", "--audio-stream", "3"},
       2,
       "there is no audio stream 3 (the file has 2)"},
      {{"info", "@dvd_mp2.mpg", "--video-stream", "2"},
       2,
       "there is no video stream 2 (the file has 1)"},
      {{"frame", "--help"}, 0, ""},
      {{"--help"}, 0, ""},
  };
}

TEST(CliArguments, ExitCodesAndMessages) {
  const std::string out = Temp_Path("failure_out");
  for (const Failure_Case &c : Failure_Cases()) {
    std::vector<std::string> args;
    std::string line;
    for (const std::string &a : c.args) {
      // Has to be tested before the plain "@", or "@out.png" would be looked up as a fixture named
      // out.png. The text after "@out" is kept, because the frame command treats a .png output
      // differently from a .raw one.
      if (a.rfind("@out", 0) == 0) {
        args.push_back(out + a.substr(4));
      } else if (a[0] == '@') {
        args.push_back(Fixture(a.substr(1)));
      } else {
        args.push_back(a);
      }
      line += " " + a;
    }
    const Run_Result run = Cli(args);
    EXPECT_EQ(c.code, run.code) << "tarvok" << line << "\n" << run.err;
    // An empty message marks the help rows: the usage text then belongs on stdout and stderr stays
    // empty. For a refused command line the text is looked for on stderr.
    if (c.message[0] == 0) {
      EXPECT_EQ("", run.err) << "tarvok" << line;
      EXPECT_NE(std::string::npos, run.out.find("usage: tarvok")) << "tarvok" << line;
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.message)) << "tarvok" << line << "\n" << run.err;
    }
  }
  // Several rows share these output names. Where no file was written, remove just reports an
  // error, which is ignored.
  for (const char *suffix : {".png", ".raw", ".y4m", ".wav"}) std::remove((out + suffix).c_str());
}

// The decoding threads change no picture. --threads comes first, then
// TARVOK_THREADS, which only the commands that decode pictures read.
TEST(CliThreads, OptionAndEnvironmentChangeNoPicture) {
  const std::string path = Quoted(Fixture("sg_fields_ps.mpg"));
  const std::string cli = Quoted(kCli);
  // The output with one thread is the standard for the other runs. The check for "0," below makes
  // sure that it holds frame lines, so that two empty outputs cannot pass as equal.
  const Run_Result one = Shell(cli + " framemd5 " + path + " --threads 1");
  ASSERT_EQ(0, one.code) << one.err;
  ASSERT_NE(std::string::npos, one.out.find("0,"));
  struct Case {
    std::string environment;  // prefix of the command line
    std::string command;      // after the CLI
    const char *message;      // a part of stderr, "" when stderr must be empty
    int code;
    bool same_md5;  // stdout equals the one-thread framemd5
  };
  const std::string framemd5 = " framemd5 " + path;
  // A bad value in the environment ends a decoding command with 64, but is ignored when --threads
  // is given or when the command is info. An empty value counts as none. The text before the CLI
  // sets the variable for that one process, so it must end in a space.
  const Case cases[] = {
      {"", framemd5, "", 0, true},
      {"", framemd5 + " --threads 4", "", 0, true},
      {"", framemd5 + " --threads=0 --full", "", 0, true},
      {"TARVOK_THREADS=3 ", framemd5, "", 0, true},
      {"TARVOK_THREADS= ", framemd5, "", 0, true},
      {"TARVOK_THREADS=many ", framemd5, "TARVOK_THREADS needs a whole number from 0 to 16", 64,
       false},
      {"TARVOK_THREADS=99 ", " frames " + path + " 0 2 -", "not '99'", 64, false},
      {"TARVOK_THREADS=many ", framemd5 + " --threads 2", "", 0, true},
      {"TARVOK_THREADS=many ", " info " + path, "", 0, false},
      {"", " verify " + path + " --threads 3 --seeks 20", "", 0, false},
      {"TARVOK_THREADS=many ", " sheet " + path + " -o " + Quoted(Temp_Path("threads.png")),
       "TARVOK_THREADS needs a whole number", 64, false},
  };
  for (const Case &c : cases) {
    const Run_Result run = Shell(c.environment + cli + c.command);
    EXPECT_EQ(c.code, run.code) << c.environment << c.command << "\n" << run.err;
    if (c.message[0] == 0) {
      EXPECT_EQ("", run.err) << c.environment << c.command;
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.command << "\n" << run.err;
    }
    if (c.same_md5) {
      // Compares the whole of stdout, header lines included, so the thread count must not show in
      // any of it.
      EXPECT_EQ(one.out, run.out) << c.environment << c.command;
    }
  }
}

// A range that runs past the end still writes the frames there are.
TEST(CliArguments, FramesPastTheEndWriteWhatThereIs) {
  const std::string out = Temp_Path("tail.y4m");
  const Run_Result run = Cli({"frames", Fixture("m2v_closed.m2v"), "145", "10", "-o", out});
  EXPECT_EQ(2, run.code);
  // Of the frames 145 to 154 the file has 145 to 149. Y4m_Frames returns 5 only if the last of
  // them is complete too.
  EXPECT_EQ(5, Y4m_Frames(Read_Text(out)));
  std::remove(out.c_str());
}

// The progress bar is for terminals only: with stderr a file nothing of it
// appears; on a terminal (script(1) gives one) the bar shows the frames found.
TEST(CliProgress, OnATerminalOnly) {
  const std::string path = Fixture("m2v_long_tiny.m2v");
  // Shell redirects stderr to a file, so this run is the case without a terminal.
  const Run_Result plain = Cli({"info", path, "--full"});
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_EQ("", plain.err);
  const std::string command = Quoted(kCli) + " info " + Quoted(path) + " --full";
  // The command already holds quotes, which close and reopen the outer ones. The shell joins the
  // pieces into one word without any quotes, so the paths must hold no spaces. With -e script
  // returns the exit code of the command, and /dev/null takes its log.
  const Run_Result tty = Shell("script -qec " + Quoted(command) + " /dev/null");
  ASSERT_EQ(0, tty.code) << tty.err;
  // On the terminal that script provides, stderr and stdout arrive together, so the bar is looked
  // for in out. The carriage return shows that it is redrawn in place. The total of 54010 belongs
  // to this fixture.
  EXPECT_NE(std::string::npos, tty.out.find("\r[#")) << tty.out.substr(0, 400);
  EXPECT_NE(std::string::npos, tty.out.find("/54010 frames")) << tty.out.substr(0, 400);
  EXPECT_NE(std::string::npos, tty.out.find("s left")) << tty.out.substr(0, 400);
  // The same terminal again, so the missing bar is due to --quiet and not to where stderr goes.
  const Run_Result quiet = Shell("script -qec " + Quoted(command + " --quiet") + " /dev/null");
  ASSERT_EQ(0, quiet.code);
  EXPECT_EQ(std::string::npos, quiet.out.find("s left")) << quiet.out.substr(0, 400);
}

}  // namespace
