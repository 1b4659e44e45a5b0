// tarvok verify end to end: on files whose seeks are exact it reports every
// frame and sample target matching and exits 0; on a record whose saved index
// was edited to send frames elsewhere it reports those frames, expected
// against got, and exits 1; a file that cannot be opened exits 2, bad
// arguments 64. A seed given repeats a run line for line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string kCli = std::string(TARVOK_BUILD_DIR) + "/tools/tarvok";

struct Run_Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

Run_Result Shell(const std::string &command) {
  Run_Result result;
  const std::string err_path = Temp_Path("verify_stderr.txt");
  std::FILE *pipe = popen((command + " 2>" + Quoted(err_path)).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> err = Read_File(err_path);
  result.err.assign(err.begin(), err.end());
  std::remove(err_path.c_str());
  return result;
}

Run_Result Cli(const std::vector<std::string> &args) {
  std::string command = Quoted(kCli);
  for (const std::string &a : args) command += " " + Quoted(a);
  return Shell(command);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Pass_Case {
  std::string path;
  std::vector<std::string> options;
  bool video;
  bool audio;
};

// Elementary, system and program streams, video and audio alone and
// together, the fast and the full index, a stream whose temporal references
// contradict its coding order, and AC-3 audio.
TEST(CliVerify, ExactFilesPassWithEveryTargetChecked) {
  const std::vector<Pass_Case> cases = {
      {Fixture("m2v_open.m2v"), {}, true, false},
      {Fixture("dvd_mp2.mpg"), {}, true, true},
      {Fixture("vcd.mpg"), {"--full"}, true, true},
      {Fixture("dvd_mp2.mpg"), {"--audio-only"}, false, true},
      {Fixture("pd_es_open_b.m2v"), {"--video-only"}, true, false},
      {Fixture("mp2_44k_stereo.mp2"), {}, false, true},
      {Fixture("sg_tr_anchors_ahead.m2v"), {}, true, false},
      // AC-3 after a seek to the bit, on tones and on noise.
      {Fixture("dvd_ac3.mpg"), {"--audio-only"}, false, true},
      {Fixture("mplex_ac3_noise_51_448.mpg"), {"--audio-only"}, false, true},
  };
  for (const Pass_Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = {"verify", c.path, "--seeks", "60", "--seed", "11"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run_Result r = Cli(args);
    EXPECT_EQ(0, r.code) << r.out << r.err;
    EXPECT_EQ("", r.err) << "no progress bar when stderr is no terminal";
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::regex video(
        R"(video: (\d+) of (\d+) frames delivered linearly, 60 seeks, 0 mismatches)");
    const std::regex audio(
        R"(audio: (\d+) of (\d+) samples delivered linearly, 60 seeks, 0 mismatches)");
    int video_lines = 0;
    int audio_lines = 0;
    for (const std::string &line : lines) {
      std::smatch m;
      if (std::regex_match(line, m, video)) {
        EXPECT_EQ(m[1], m[2]);
        video_lines += 1;
      } else if (std::regex_match(line, m, audio)) {
        EXPECT_EQ(m[1], m[2]);
        audio_lines += 1;
      }
    }
    EXPECT_EQ(video_lines, c.video ? 1 : 0) << r.out;
    EXPECT_EQ(audio_lines, c.audio ? 1 : 0) << r.out;
    EXPECT_NE(std::string::npos, lines.back().find("every seek matches linear delivery"));
    EXPECT_NE(std::string::npos, lines.back().find("seed 11"));
    EXPECT_EQ(static_cast<size_t>(1 + video_lines + audio_lines), lines.size()) << r.out;
  }
}

// A saved index whose I-picture entries from the second GOP on point at the
// start of the file: linear delivery goes on by coded order and is right,
// seeks decode from the wrong place. Each such seek is one line naming the
// frame, what linear delivery gave and what the seek gave.
TEST(CliVerify, DamagedIndexIsReportedFrameByFrame) {
  const std::string path = Fixture("m1v_ibbp.m1v");
  const std::string index = Temp_Path("verify_damaged.idx");
  const Run_Result made = Cli({"index", path, "--video-index", index, "--quiet"});
  ASSERT_EQ(0, made.code) << made.err;
  std::vector<uint8_t> bytes = Read_File(index);
  constexpr size_t kEntry = 32;
  constexpr int32_t kFrames = 150;
  ASSERT_GT(bytes.size(), kEntry * kFrames);
  const size_t entries = bytes.size() - kEntry * kFrames;
  int damaged = 0;
  for (size_t k = 12; k < kFrames; ++k) {
    uint8_t *entry = bytes.data() + entries + k * kEntry;
    if (entry[9] != 1) continue;               // picture_type: I pictures only
    for (int b = 0; b < 8; ++b) entry[b] = 0;  // sync_pos: the start of the file
    damaged += 1;
  }
  ASSERT_GT(damaged, 5);
  Write_File(index, bytes);

  const std::vector<std::string> args = {"verify",  path, "--video-index", index,
                                         "--seeks", "60", "--seed",        "7"};
  const Run_Result r = Cli(args);
  EXPECT_EQ(1, r.code) << r.out << r.err;
  const std::regex mismatch(
      R"(frame (\d+) \(sought from frame -?\d+\): (expected [0-9a-f]{32} got [0-9a-f]{32}|seek failed: .*))");
  int reported = 0;
  for (const std::string &line : Lines(r.out)) {
    std::smatch m;
    if (!std::regex_match(line, m, mismatch)) continue;
    reported += 1;
    EXPECT_GE(std::stoi(m[1]), 12) << line;  // the first GOP is intact
  }
  EXPECT_GT(reported, 0) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("video: 150 of 150 frames delivered linearly, 60 seeks, " +
                       std::to_string(reported) + " mismatches"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find(std::to_string(reported) + " mismatches, full index"));
  // The same seed, the same run.
  EXPECT_EQ(r.out, Cli(args).out);
  std::remove(index.c_str());
}

// A fast count that linear delivery does not reach (FFmpeg's LPCM packet
// times run ahead of the bytes) is told in one line, estimated against
// delivered, before and apart from the seek mismatches (a fast LPCM seek
// lands by proportion, within its bound), which go to what was delivered;
// the exit code is 1 either way. The full scan's count is exact.
TEST(CliVerify, AnEstimatedCountIsToldApartFromSeekMismatches) {
  const std::string path = Fixture("mx_lpcm_48k_1ch.mpg");
  SKIP_IF_MISSING(path);
  const Run_Result fast = Cli({"verify", path, "--audio-only", "--seeks", "30", "--seed", "7"});
  EXPECT_EQ(1, fast.code) << fast.out << fast.err;
  const std::vector<std::string> lines = Lines(fast.out);
  ASSERT_GE(lines.size(), 3u) << fast.out;
  const std::regex estimate(
      R"(audio: the sample count is an estimate of the fast index: (\d+) estimated, (\d+) delivered)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, estimate)) << lines[0];
  EXPECT_GT(std::stoll(m[1]), std::stoll(m[2]));
  EXPECT_EQ("192000", m[2].str());
  // Every other line before the summaries is a seek mismatch within what was
  // delivered, and the summaries count exactly those.
  int64_t mismatches = 0;
  const std::regex sample(R"(sample (\d+): .*)");
  for (size_t i = 1; i + 2 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], m, sample)) << lines[i];
    EXPECT_LT(std::stoll(m[1]), 192000);
    mismatches += 1;
  }
  EXPECT_NE(std::string::npos,
            lines[lines.size() - 2].find(", " + std::to_string(mismatches) + " mismatches"))
      << lines[lines.size() - 2];
  EXPECT_EQ(0u, lines[lines.size() - 2].find("audio: 192000 of ")) << lines[lines.size() - 2];
  EXPECT_NE(std::string::npos, lines.back().find(": a count is an estimate, ")) << lines.back();

  const Run_Result full = Cli({"verify", path, "--audio-only", "--seeks", "30", "--full"});
  EXPECT_EQ(0, full.code) << full.out << full.err;
  EXPECT_EQ(std::string::npos, full.out.find("estimate")) << full.out;
}

TEST(CliVerify, ExitCodesAndProgress) {
  const std::string missing = Temp_Path("verify_missing.mpg");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"verify", missing}, 2},
      {{"verify", Fixture("ts_mpeg4.ts")}, 2},
      {{"verify", Fixture("m2v_open.m2v"), "--audio-only"}, 2},
      {{"verify", Fixture("mp2_48k_mono.mp2"), "--video-only"}, 2},
      {{"verify", Fixture("m2v_open.m2v"), "--audio-only", "--video-only"}, 64},
      {{"verify", Fixture("m2v_open.m2v"), "--seeks", "-1"}, 64},
      {{"verify", Fixture("m2v_open.m2v"), "--seed", "x"}, 64},
      {{"verify", Fixture("m2v_open.m2v"), "--cache-mb", "-1"}, 64},
      {{"verify", Fixture("m2v_open.m2v"), "--frames"}, 64},
      {{"verify"}, 64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + std::to_string(c.args.size()) : "none");
    const Run_Result r = Cli(c.args);
    EXPECT_EQ(c.code, r.code) << r.out << r.err;
    EXPECT_NE("", r.err);
  }
  EXPECT_EQ(0, Cli({"verify", "--help"}).code);

  // On a terminal (script(1) gives one) the bar counts frames, then seeks.
  const std::string command =
      Quoted(kCli) + " verify " + Quoted(Fixture("m2v_open.m2v")) + " --seeks 30";
  const Run_Result tty = Shell("script -qec " + Quoted(command) + " /dev/null");
  ASSERT_EQ(0, tty.code) << tty.out;
  EXPECT_NE(std::string::npos, tty.out.find("150/150 frames")) << tty.out.substr(0, 400);
  EXPECT_NE(std::string::npos, tty.out.find("30/30 seeks")) << tty.out.substr(0, 400);
  const Run_Result quiet = Shell("script -qec " + Quoted(command + " --quiet") + " /dev/null");
  ASSERT_EQ(0, quiet.code);
  EXPECT_EQ(std::string::npos, quiet.out.find("s left")) << quiet.out.substr(0, 400);
}

// The picture cache changes no picture: verify's seeks (steps back among
// them) match linear delivery with none, with one smaller than a group and
// with the default, on both indexes.
TEST(CliVerify, PictureCacheBudgets) {
  for (const char *budget : {"0", "2", "64"}) {
    for (const bool full : {false, true}) {
      std::vector<std::string> args = {"verify", Fixture("dvd_mp2.mpg"), "--video-only", "--seeks",
                                       "60",     "--cache-mb",           budget};
      if (full) args.push_back("--full");
      const Run_Result r = Cli(args);
      EXPECT_EQ(0, r.code) << "--cache-mb " << budget << (full ? " --full\n" : "\n") << r.out
                           << r.err;
    }
  }
}

}  // namespace
