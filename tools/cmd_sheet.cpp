// tarvok sheet: a contact sheet of a file as PNG.
#include <string>

#include "cli.h"
#include "image_out.h"
#include "sheet.h"

namespace {

// Up to two positionals are let through so that the output can stand bare after FILE; Cmd_Sheet
// itself checks that just one of the two forms was used.
const Command_Spec kSheet = {
    "usage: tarvok sheet FILE [-o] OUT.png [--count N] [--width PIXELS] [--full]\n"
    "                    [--video-stream N] [--video-index V] [--audio-index A] [--threads N]\n"
    "                    [--quiet]\n"
    "  A contact sheet: N frames (16 unless given) spread evenly over the file, in a\n"
    "  grid PIXELS wide (1280 unless given), each with its frame number and time\n"
    "  under it. The frames are reached by seeks: with the fast index (the default)\n"
    "  the file is not scanned. Prints the frame and time of each tile.\n"
    "  --threads N: decoding threads (0: one per core, the default; TARVOK_THREADS).\n"
    "  --cache-mb N: MiB of decoded pictures kept for revisits and steps back (0: none; 64).\n",
    {"full"},
    {"output", "count", "width", "video-stream", "audio-stream", "video-index", "audio-index",
     "threads", "cache-mb"},
    1,
    2};

// Kept at file scope because Report_Tile is handed to Make_Sheet as a callback that receives only
// the info and a frame number. It has to be set before Make_Sheet runs.
std::string g_name;

void Report_Tile(const tarvokInfo &info, int32_t frame) {
  Report(g_name, Frame_Failure(info, frame));
}

}  // namespace

int Cmd_Sheet(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kSheet, &args); code != kParsed) return code;
  // Equal truth values are the two wrong cases: -o together with a second positional (true, true),
  // or neither (false, false). With -o and FILE alone it is true against false, which passes.
  if (args.Has("output") == (args.positional.size() == 2)) {
    return Usage_Error("sheet", "give the output file once: OUT.png or -o OUT.png");
  }
  int64_t count = 16;
  int64_t width = 1280;
  // The upper bounds also keep both values well inside int, so the casts in the Make_Sheet call
  // lose nothing.
  if (!args.Number("count", 1, 400, &count) || !args.Number("width", 64, 16384, &width)) {
    return kExitUsage;
  }
  const std::string out = args.Has("output") ? args.Get("output") : args.positional[1];
  // Checked before the input is opened, so a wrong name costs no decoding.
  if (Image_Kind(out) != image_kind::png) {
    return Usage_Error("sheet", "the sheet is written as PNG: name it OUT.png");
  }
  tarvokInfo info;
  if (const int code =
          Open_File(args, &info, TARVOK_FLAG_PICTURES, TARVOK_FOURCC('I', '4', '2', '0'));
      code != kExitOk) {
    return code;
  }
  g_name = args.positional[0];
  Sheet sheet;
  std::string error;
  const bool made = Make_Sheet(&info, static_cast<int>(count), static_cast<int>(width), &sheet,
                               &error, Report_Tile);
  // Closed before the result is looked at, so success and failure both release it; from here on
  // only the sheet and the error text are used.
  tarvokCloseMPEG(&info);
  if (!made) {
    Report(g_name, error);
    return kExitFailure;
  }
  if (!Write_Image(out, image_kind::png, sheet.rgb, sheet.width, sheet.height, &error)) {
    Report(out, error);
    return kExitFailure;
  }
  if (!args.Has("quiet")) {
    std::printf("%s: %dx%d, %zu tiles of %dx%d\n", out.c_str(), sheet.width, sheet.height,
                sheet.tiles.size(), sheet.tiles.front().width, sheet.tiles.front().height);
    // A tile that failed is marked in the listing but does not change the exit code.
    for (const Sheet_Tile &t : sheet.tiles) {
      std::printf("%s at %d,%d%s\n", Tile_Caption(t).c_str(), t.x, t.y, t.ok ? "" : " (failed)");
    }
  }
  return kExitOk;
}
