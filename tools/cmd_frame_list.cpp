// tarvok frames --list: one line per frame with how it is shown (picture
// type, display time, field order, repeated field, progressive), as the
// library describes each frame it delivers.
#include <string>

#include "cli.h"

namespace {

// Prints a table of frames without asking the library for pictures. It seeks to the first frame
// wanted, then steps one by one, and after each step reads the description of the frame just
// delivered from the record. Without a COUNT the list runs until the library reports the end.
const Command_Spec kFrameList = {
    "usage: tarvok frames --list FILE [START COUNT] [--full] [--video-stream N]\n"
    "                     [--video-index V] [--audio-index A] [--quiet]\n"
    "  One line per frame in display order (from START, COUNT frames; all unless\n"
    "  given): the frame number, its picture type (I, P, B), its display time in\n"
    "  seconds from the first frame, then 1 or 0 for top field first, repeat first\n"
    "  field and progressive frame. The pictures are located, not decoded.\n",
    {"list", "full"},
    {"video-stream", "audio-stream", "video-index", "audio-index"},
    1,
    3};

char Type_Letter(int32_t type) {
  switch (type) {
    case 1:
      return 'I';
    case 2:
      return 'P';
    case 3:
      return 'B';
    default:
      return '?';
  }
}

}  // namespace

int Cmd_Frame_List(int argc, char **argv) {
  Args args;
  if (const int code = Parse_Command(argc, argv, kFrameList, &args); code != kParsed) return code;
  // Two positionals are FILE and START alone, which leaves COUNT open.
  if (args.positional.size() == 2) return Usage_Error("frames", "give START and COUNT together");
  int64_t start = 0;
  // -1 means no limit. A COUNT from the user is at least 1, so it cannot be mistaken for this.
  int64_t count = -1;
  if (args.positional.size() == 3) {
    if (!Parse_Integer(args.positional[1], &start) || !Parse_Integer(args.positional[2], &count)) {
      return Usage_Error("frames", "START and COUNT must be whole numbers");
    }
    if (count < 1) return Usage_Error("frames", "COUNT must be at least 1");
  }
  tarvokInfo info;
  if (const int code = Open_File(args, &info, 0, 0); code != kExitOk) return code;
  const std::string &name = args.positional[0];
  if (start < 0 || start >= info.total_frames) {
    Report(name, "start frame " + std::to_string(start) + " is out of range (the file has " +
                     std::to_string(info.total_frames) + " frames)");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  std::printf("# frame type time tff rff progressive\n");
  int code = kExitOk;
  // With the fast estimate the list goes on to the real end when it is later.
  for (int64_t done = 0; count < 0 || done < count; ++done) {
    // The first frame is reached by a seek and the others by stepping, so the frames follow on
    // from START.
    const int32_t result =
        done == 0 ? tarvokSeekFrame(&info, static_cast<int32_t>(start)) : tarvokGetNextFrame(&info);
    if (result != 0) {
      // Result 2 is the end of the file. After at least one frame it is a normal finish for an
      // open list, but a range error when COUNT asked for more: START 90 and COUNT 20 in a file of
      // 100 frames stop at done 10 and name frame 99.
      if (result != 2 || done == 0) {
        Report(name, Frame_Failure(info, start + done));
        code = result == 2 ? kExitRange : kExitFailure;
      } else if (count >= 0) {
        Report(name, "the file ends after frame " + std::to_string(start + done - 1));
        code = kExitRange;
      }
      break;
    }
    const tarvokFrameInfo &d = info.delivered;
    // Times are relative to the first frame; if either is negative, 0 is printed instead of a
    // meaningless difference.
    const double seconds = d.time >= 0 && info.first_time >= 0
                               ? static_cast<double>(d.time - info.first_time) / 27e6
                               : 0.0;
    std::printf("%d %c %.6f %d %d %d\n", d.number, Type_Letter(d.picture_type), seconds,
                d.top_field_first, d.repeat_first_field, d.progressive_frame);
  }
  tarvokCloseMPEG(&info);
  return code;
}
