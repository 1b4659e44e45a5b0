// The CLI's contact sheets and frame lists, end to end: the binary is run on
// the fixtures. Each tile of a sheet must equal FFmpeg's decode of its frame
// scaled by FFmpeg's scale filter (bicubic), and the sheet's size must follow
// from the tile count and width; each line of `frames --list` must describe
// the frame as the library's record does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"
#include "tarvok.h"

namespace {

// The path is fixed at compile time from TARVOK_BUILD_DIR, so the tests run the tool of that build
// tree and not one found through PATH.
const std::string kCli = std::string(TARVOK_BUILD_DIR) + "/tools/tarvok";

// A code of -1 means that no pipe could be opened or that the shell did not exit normally. It
// matches none of the exit codes expected here (0, 1, 2 and 64).
struct Run_Result {
  int code = -1;
  std::string out;
};

// Single quotes keep spaces and shell characters literal. A single quote inside s would end the
// quoting early, so s must not hold one.
std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// Runs a shell command line; stdout captured (binary-safe), stderr to the log.
Run_Result Shell(const std::string &command) {
  Run_Result result;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  // A wait status holds an exit code only after a normal exit, hence the test before WEXITSTATUS.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Run_Result Cli(const std::vector<std::string> &args) {
  std::string command = Quoted(kCli);
  for (const std::string &a : args) command += " " + Quoted(a);
  return Shell(command);
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines and an empty text none. The
// line counts checked below rely on this.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One tile line of the CLI's output: the frame number, the tile's top left corner in sheet pixels,
// and the time kept as printed.
struct Printed_Tile {
  int frame, x, y;
  std::string time;
};

struct Sheet_Case {
  const char *file;
  int count;
  int width;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Sheet_Case. Without it a failing case would be shown as raw bytes.
void PrintTo(const Sheet_Case &c, std::ostream *os) {
  *os << c.file << " " << c.count << " tiles " << c.width << " wide";
}

class CliSheet : public testing::TestWithParam<Sheet_Case> {};

// The geometry is first read from the CLI's own text. Times are then checked against the library,
// the tile shape against ffprobe and the pixels against FFmpeg, all with the numbers read at the
// start.
TEST_P(CliSheet, TilesAreFfmpegsFramesScaled) {
  const Sheet_Case &c = GetParam();
  const std::string path = Fixture(c.file);
  const std::string png = Temp_Path("sheet.png");
  const Run_Result run = Cli({"sheet", path, "-o", png, "--count", std::to_string(c.count),
                              "--width", std::to_string(c.width)});
  ASSERT_EQ(run.code, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 1u);
  int width = 0, height = 0, tiles = 0, tile_width = 0, tile_height = 0;
  // The line begins with the output path as it was passed in. Skipping png.size() characters
  // leaves just the sizes to parse, and 5 means that all of them were read.
  ASSERT_EQ(std::sscanf(lines[0].c_str() + png.size(), ": %dx%d, %d tiles of %dx%d", &width,
                        &height, &tiles, &tile_width, &tile_height),
            5)
      << lines[0];
  ASSERT_EQ(tiles, c.count);
  // One line for the sheet and one for each tile; the loop below reads lines[1 + k] on the
  // strength of this.
  ASSERT_EQ(static_cast<int>(lines.size()), 1 + tiles);
  EXPECT_EQ(width, c.width);

  tarvokInfo info;
  std::string error;
  ASSERT_TRUE(Open_For_Frames(&info, path, 1, 0, &error)) << error;
  const int32_t total = info.total_frames;
  const int source_width = info.horizontal_size;
  const int source_height = info.vertical_size;
  // The frame numbers and times the record gives those frames.
  std::vector<Printed_Tile> printed;
  // The smallest number of columns whose square holds all the tiles: 16 tiles give 4, 9 give 3, 5
  // give 3 (the root is 2.24) and 2 give 2.
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles))));
  // For 150 frames in 16 tiles the middle of the first part is 0.5 * 150 / 16 = 4.69. Frames 4 and
  // 5 (4.5 and 5.5) are within 1 of it, frames 3 and 6 are not.
  for (int k = 0; k < tiles; ++k) {
    Printed_Tile t{};
    char time[32] = {0};
    ASSERT_EQ(std::sscanf(lines[1 + k].c_str(), "#%d %31s at %d,%d", &t.frame, time, &t.x, &t.y), 4)
        << lines[1 + k];
    t.time = time;
    // Evenly spaced: the middle of each of `tiles` equal parts of the file.
    EXPECT_LT(std::abs(t.frame + 0.5 - (k + 0.5) * total / tiles), 1.0) << "tile " << k;
    // In rows of `columns`, left to right, top to bottom.
    EXPECT_EQ(t.x, 8 + (k % columns) * (tile_width + 8)) << "tile " << k;
    // Tiles of one row must share their y. The first tile of a row has no left neighbour to
    // compare with; its y is tested through the pixels read at that place.
    if (k > 0 && k % columns != 0) {
      EXPECT_EQ(t.y, printed.back().y);
    }
    ASSERT_EQ(tarvokSeekFrame(&info, t.frame), 0);
    // Times count a 27 MHz clock, 27000 ticks to the millisecond, and adding half of that rounds
    // to the nearest. 1801800 ticks are 66.73 ms and become (1801800 + 13500) / 27000 = 67.
    const int64_t ms = (info.delivered.time - info.first_time + 13500) / 27000;
    char expected[32];
    // Hours are not padded, the other parts are: 3723004 ms must print as 1:02:03.004.
    std::snprintf(expected, sizeof expected, "%lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    EXPECT_EQ(t.time, expected) << "tile " << k;
    printed.push_back(t);
  }
  tarvokCloseMPEG(&info);
  // The tiles keep the pictures' display shape.
  int dar_num = 0, dar_den = 0;
  const Run_Result dar = Shell(
      "ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio "
      "-of default=nk=1:nw=1 " +
      Quoted(path));
  ASSERT_EQ(std::sscanf(dar.out.c_str(), "%d:%d", &dar_num, &dar_den), 2) << dar.out;
  // Tile sides are whole pixels, so their ratio can only come near the display ratio: at 16:9 a
  // width of 300 would need 168.75 rows.
  EXPECT_NEAR(static_cast<double>(tile_width) / tile_height, static_cast<double>(dar_num) / dar_den,
              0.02);
  // Rounds up, so a part-filled last row counts: 5 tiles in 3 columns need (5 + 2) / 3 = 2 rows.
  const int rows = (tiles + columns - 1) / columns;
  // 8 pixels at the top, then for each row the tile, 4, 14 (7 for tiles narrower than 239) and 8
  // more. Four rows of tiles 310 wide and 200 high would give 8 + 4 * 226 = 912.
  EXPECT_EQ(height, 8 + rows * (tile_height + 4 + (tile_width >= 239 ? 14 : 7) + 8));

  // The sheet as FFmpeg reads the PNG.
  const Run_Result sheet =
      Shell("ffmpeg -v error -nostdin -i " + Quoted(png) + " -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(sheet.code, 0);
  ASSERT_EQ(sheet.out.size(), static_cast<size_t>(width) * height * 3) << "PNG size";
  // FFmpeg's decode of the same frames, scaled by its scale filter.
  std::string select;
  // Builds eq(n\,4)+eq(n\,14) and so on, where the sum is non-zero for a wanted frame. The
  // backslash stops FFmpeg from taking the comma as the start of the next filter.
  for (const Printed_Tile &t : printed) {
    select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(t.frame) + ")";
  }
  // With passthrough each selected frame comes out once. A constant output rate would fill the
  // gaps between them with repeats and break the size check below.
  const Run_Result reference =
      Shell("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0:v:0 -vf \"select=" + select +
            ",scale=" + std::to_string(tile_width) + ":" + std::to_string(tile_height) +
            ":flags=bicubic\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  const size_t tile_bytes = static_cast<size_t>(tile_width) * tile_height * 3;
  // The select filter emits frames in stream order and a frame once at most. Block k therefore
  // belongs to tile k only while the tiles' frames are distinct and ascending; a frame used twice
  // would make this size too small.
  ASSERT_EQ(reference.out.size(), tile_bytes * tiles) << "FFmpeg selected other frames";
  for (int k = 0; k < tiles; ++k) {
    const Printed_Tile &t = printed[static_cast<size_t>(k)];
    int differing = 0;
    for (int row = 0; row < tile_height; ++row) {
      // Both buffers are packed RGB without row padding. In a sheet 1280 wide the first row of a
      // tile at 8,8 starts at (8 * 1280 + 8) * 3 = 30744, while the reference holds whole tiles
      // one after another.
      const size_t at = (static_cast<size_t>(t.y + row) * width + t.x) * 3;
      const size_t from = tile_bytes * k + static_cast<size_t>(row) * tile_width * 3;
      if (sheet.out.compare(at, tile_width * 3, reference.out, from, tile_width * 3) != 0) {
        ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "tile " << k << " (frame " << t.frame << "): rows differ from "
                            << source_width << "x" << source_height << " scaled by FFmpeg";
  }
}

// 16 and 9 tiles fill a square, 5 leave a place free in the last row, and 2 make a single row.
INSTANTIATE_TEST_SUITE_P(Files, CliSheet,
                         testing::Values(Sheet_Case{"dvd_mp2.mpg", 16, 1280},
                                         Sheet_Case{"pulldown.mpg", 9, 640},
                                         Sheet_Case{"m2v_open.m2v", 5, 500},
                                         Sheet_Case{"vcd.mpg", 2, 300}));

// Exit code 64 stands for a command line that is refused, 1 for an input that cannot be opened or
// an output that cannot be written.
TEST(CliSheet, BadArgumentsAndFiles) {
  const std::string png = Temp_Path("bad.png");
  const std::string dvd = Fixture("dvd_mp2.mpg");
  struct Bad {
    std::vector<std::string> args;
    int code;
  };
  const Bad cases[] = {
      {{"sheet", dvd}, 64},
      {{"sheet", dvd, "-o", png, "--count", "0"}, 64},
      {{"sheet", dvd, "-o", png, "--width", "10"}, 64},
      {{"sheet", dvd, "-o", Temp_Path("sheet.jpg")}, 64},
      {{"sheet", Fixture("no_such_file.mpg"), "-o", png}, 1},
      {{"sheet", dvd, "-o", Temp_Path("no/such/dir/sheet.png")}, 1},
  };
  for (const Bad &b : cases) {
    std::string line;
    for (const std::string &a : b.args) line += a + " ";
    EXPECT_EQ(Cli(b.args).code, b.code) << line;
  }
  // More tiles than frames: one tile per frame.
  const Run_Result few = Cli({"sheet", Fixture("vcd.mpg"), "-o", png, "--count", "400"});
  ASSERT_EQ(few.code, 0);
  tarvokInfo info;
  ASSERT_TRUE(Open_For_Frames(&info, Fixture("vcd.mpg"), 1, 0));
  // This holds as long as vcd.mpg has no more than the 400 frames asked for.
  EXPECT_EQ(static_cast<int>(Lines(few.out).size()), 1 + info.total_frames);
  tarvokCloseMPEG(&info);
}

// ---- frames --list ----------------------------------------------------------

class CliFrameList : public testing::TestWithParam<const char *> {};

TEST_P(CliFrameList, EachLineDescribesItsFrameAsTheRecordDoes) {
  const std::string path = Fixture(GetParam());
  const Run_Result run = Cli({"frames", "--list", path});
  ASSERT_EQ(run.code, 0);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "# frame type time tff rff progressive");
  tarvokInfo info;
  std::string error;
  ASSERT_TRUE(Open_For_Frames(&info, path, 1, TARVOK_FOURCC('I', '4', '2', '0'), &error)) << error;
  ASSERT_EQ(static_cast<int>(lines.size()), 1 + info.total_frames);
  for (int32_t n = 0; n < info.total_frames; ++n) {
    // Seeks to frame 0 once and then steps forward, so the library's frames stay in step with the
    // printed lines.
    ASSERT_EQ(n == 0 ? tarvokSeekFrame(&info, 0) : tarvokGetNextFrame(&info), 0);
    const tarvokFrameInfo &d = info.delivered;
    char expected[96];
    // The string starts with a space because picture types count from 1: 1 is I, 2 is P, 3 is B.
    // The time is in seconds, so 1801800 ticks print as 0.066733.
    std::snprintf(expected, sizeof expected, "%d %c %.6f %d %d %d", n, " IPB"[d.picture_type],
                  static_cast<double>(d.time - info.first_time) / 27e6, d.top_field_first,
                  d.repeat_first_field, d.progressive_frame);
    // Stops at the first wrong line, since one slip would otherwise be reported again for the
    // frames after it.
    ASSERT_EQ(lines[static_cast<size_t>(n) + 1], expected) << "frame " << n;
  }
  tarvokCloseMPEG(&info);
  // A range of the list is the same lines.
  const Run_Result part = Cli({"frames", "--list", path, "10", "5"});
  ASSERT_EQ(part.code, 0);
  const std::vector<std::string> some = Lines(part.out);
  ASSERT_EQ(some.size(), 6u);
  for (size_t i = 1; i < some.size(); ++i) EXPECT_EQ(some[i], lines[10 + i]);
}

INSTANTIATE_TEST_SUITE_P(Files, CliFrameList,
                         testing::Values("pulldown.mpg", "m2v_open.m2v", "sg_fields_bff.m2v",
                                         "m1v_ibbp.m1v"));

TEST(CliFrameList, RangesAndArguments) {
  const std::string path = Fixture("m2v_closed.m2v");
  EXPECT_EQ(Cli({"frames", "--list", path, "10"}).code, 64);
  EXPECT_EQ(Cli({"frames", "--list", path, "10", "0"}).code, 64);
  EXPECT_EQ(Cli({"frames", "--list", path, "x", "2"}).code, 64);
  EXPECT_EQ(Cli({"frames", "--list", path, "150", "2"}).code, 2);
  // The file has 150 frames, so 148 and 149 are listed under the heading, which makes 3 lines. A
  // start of 150, as above, is already outside.
  const Run_Result past = Cli({"frames", "--list", path, "148", "5"});
  EXPECT_EQ(past.code, 2);
  EXPECT_EQ(Lines(past.out).size(), 3u) << "the frames there are, then exit 2";
  EXPECT_EQ(Cli({"frames", "--list", Fixture("no_such_file.mpg")}).code, 1);
}

}  // namespace
