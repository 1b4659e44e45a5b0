// tarvok: the command-line face of the library.
#include <cstring>

#include "cli.h"

namespace {

// Matches the first argument to a subcommand and returns that subcommand's result as the exit
// code. One table drives both the dispatch in main and the list printed by Usage, so a command
// added as a row becomes runnable and listed together. The help and version words are tested
// before the table, so a row with one of those names would never be reached.
struct Command {
  const char *name;
  int (*run)(int, char **);
  const char *summary;
};

const Command kCommands[] = {
    {"info", Cmd_Info, "what a file holds (--json for one JSON object)"},
    {"frame", Cmd_Frame, "one frame as PNG, PPM, PGM or raw bytes"},
    {"frames", Cmd_Frames, "a range of frames as YUV4MPEG2 (to a file or -)"},
    {"audio", Cmd_Audio, "decoded audio as a 16-bit WAV file"},
    {"index", Cmd_Index, "full scan, indexes saved to index files"},
    {"framemd5", Cmd_Framemd5, "one MD5 line per frame (FFmpeg framemd5 line format)"},
    {"audiomd5", Cmd_Audiomd5, "one MD5 line per audio block"},
    {"cut", Cmd_Cut, "the cut point for a time or a byte position"},
    {"verify", Cmd_Verify, "every seek checked against linear delivery (frames, samples)"},
    {"sheet", Cmd_Sheet, "a contact sheet: evenly spaced frames in a grid, as PNG"},
};

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, which keeps
// error output out of a pipe.
void Usage(std::FILE *out) {
  std::fprintf(out,
               "usage: tarvok COMMAND FILE [options]   (tarvok COMMAND --help for its options)\n"
               "       tarvok --version\n\n");
  for (const Command &c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(
      out,
      "\nexit codes: 0 ok, 1 failure (the file and the reason on stderr), 2 out of range,\n"
      "64 bad arguments\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    Usage(stdout);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("tarvok %s\n", TARVOK_VERSION_TEXT);
    return kExitOk;
  }
  for (const Command &c : kCommands) {
    // The handler's arguments start after the command name: for "tarvok info a.mpg --json" it gets
    // a count of 2, with a.mpg at index 0.
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "tarvok: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return kExitUsage;
}
