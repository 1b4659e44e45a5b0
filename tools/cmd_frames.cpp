// tarvok frames: a range of frames as YUV4MPEG2, to a file or to stdout, so
// that `tarvok frames a.mpg 0 100 - | ffmpeg -i - ...` works.
#include <cerrno>
#include <cstring>
#include <string>

#include "cli.h"

namespace {

// Streams a run of decoded frames into one YUV4MPEG2 output, or hands over to the listing command
// when --list is present. The order of steps matters: the first frame is sought before the output
// is opened, and the header is made from what that frame left in the record. The loop then writes
// the frame at hand before it fetches another.
const Command_Spec kFrames = {
    "usage: tarvok frames FILE START COUNT [-o] OUT.y4m|- [--full] [--video-stream N]\n"
    "                     [--video-index V] [--audio-index A] [--threads N] [--quiet]\n"
    "  Writes COUNT frames from display frame START as YUV4MPEG2 (4:2:0) to OUT, or\n"
    "  to stdout with -. The header carries the rate at which the frames follow\n"
    "  one another (the film rate with 3:2 pulldown), the interlacing and the sample\n"
    "  aspect ratio. A range that runs past the end writes the frames there are and\n"
    "  exits with 2. tarvok frames --list FILE lists the frames instead.\n"
    "  --threads N: decoding threads (0: one per core, the default; TARVOK_THREADS).\n"
    "  --cache-mb N: MiB of decoded pictures kept for revisits and steps back (0: none; 64).\n",
    {"full"},
    {"output", "video-stream", "audio-stream", "video-index", "audio-index", "threads", "cache-mb"},
    3,
    4};

constexpr uint32_t kI420 = TARVOK_FOURCC('I', '4', '2', '0');

// The stream header, from the record as it stands after the first frame
// was delivered (its picture coding extension says how it is to be shown).
std::string Y4m_Header(const tarvokInfo &info) {
  int64_t rate_num = 0;
  int64_t rate_den = 1;
  Rate_Fraction(Delivery_Rate(&info), &rate_num, &rate_den);
  int64_t sar_num = 0;
  int64_t sar_den = 0;
  Sample_Aspect(&info, &sar_num, &sar_den);
  const bool progressive = info.progressive_sequence != 0 || info.progressive_frame != 0;
  // The sequence flag or the frame flag is enough for progressive. Otherwise the field order of
  // the first delivered frame is stated for the entire stream.
  const char interlace = progressive ? 'p' : (info.top_field_first != 0 ? 't' : 'b');
  // MPEG-2 places chroma between the luma rows but level with the left
  // column, MPEG-1 in the middle of four luma samples; MPEG video is always
  // limited range.
  const char *chroma =
      info.mpeg2_video != 0 ? "420mpeg2 XYSCSS=420MPEG2" : "420jpeg XYSCSS=420JPEG";
  // The chain starts with a std::string on its left side, so adding the char interlace appends a
  // letter instead of doing arithmetic. A typical result is "YUV4MPEG2 W720 H480 F30000:1001 It
  // A8:9 C420mpeg2 ...".
  return "YUV4MPEG2 W" + std::to_string(info.horizontal_size) + " H" +
         std::to_string(info.vertical_size) + " F" + std::to_string(rate_num) + ":" +
         std::to_string(rate_den) + " I" + interlace + " A" + std::to_string(sar_num) + ":" +
         std::to_string(sar_den) + " C" + chroma + " XCOLORRANGE=LIMITED\n";
}

}  // namespace

int Cmd_Frames(int argc, char **argv) {
  // This has to run before parsing, because kFrames does not list the option. The listing command
  // parses the same arguments again with its own specification.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) return Cmd_Frame_List(argc, argv);
  }
  Args args;
  if (const int code = Parse_Command(argc, argv, kFrames, &args); code != kParsed) return code;
  if (args.Has("output") == (args.positional.size() == 4)) {
    return Usage_Error("frames", "give the output once: OUT.y4m, or - for stdout");
  }
  int64_t start = 0;
  int64_t count = 0;
  if (!Parse_Integer(args.positional[1], &start) || !Parse_Integer(args.positional[2], &count)) {
    return Usage_Error("frames", "START and COUNT must be whole numbers");
  }
  if (count < 1) return Usage_Error("frames", "COUNT must be at least 1");
  tarvokInfo info;
  if (const int code = Open_File(args, &info, TARVOK_FLAG_PICTURES, kI420); code != kExitOk) {
    return code;
  }
  const std::string &name = args.positional[0];
  if (start < 0 || start >= info.total_frames) {
    Report(name, "start frame " + std::to_string(start) + " is out of range (the file has " +
                     std::to_string(info.total_frames) + " frames)");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  // Done before the output is opened, so a START that cannot be reached does not truncate an
  // existing file.
  int32_t result = tarvokSeekFrame(&info, static_cast<int32_t>(start));
  if (result != 0) {
    Report(name, Frame_Failure(info, start));
    tarvokCloseMPEG(&info);
    return result == 2 ? kExitRange : kExitFailure;
  }
  const std::string out = args.Has("output") ? args.Get("output") : args.positional[3];
  const bool to_stdout = out == "-";
  std::FILE *file = to_stdout ? stdout : std::fopen(out.c_str(), "wb");
  if (file == nullptr) {
    Report(out, std::string("cannot open the output: ") + std::strerror(errno));
    tarvokCloseMPEG(&info);
    return kExitFailure;
  }
  const std::string header = Y4m_Header(info);
  bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  int code = kExitOk;
  int64_t done = 0;
  std::vector<uint8_t> picture;
  // A frame is already delivered on entry, hence copy, write, count, and only then step. With
  // COUNT 2 there is one step, and no frame beyond the range is decoded.
  while (written) {
    Copy_Picture(&info, &picture);
    written = std::fputs("FRAME\n", file) >= 0 &&
              std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
    if (!written || ++done == count) break;
    result = tarvokGetNextFrame(&info);
    if (result != 0) {
      // The frames written so far stay in the output. START 90 and COUNT 20 in a file of 100
      // frames report the end after frame 99 with 10 of 20 written.
      if (result == 2) {
        Report(name, "the file ends after frame " + std::to_string(start + done - 1) + " (" +
                         std::to_string(done) + " of " + std::to_string(count) +
                         " frames written)");
        code = kExitRange;
      } else {
        Report(name, Frame_Failure(info, start + done));
        code = kExitFailure;
      }
      break;
    }
  }
  // Buffered output may fail only now, so the flush is checked for stdout too. A file of our own
  // is closed even if the flush failed, while stdout is left open.
  if (std::fflush(file) != 0) written = false;
  if (!to_stdout && std::fclose(file) != 0) written = false;
  if (!written) {
    Report(out, std::string("cannot write the frames: ") + std::strerror(errno));
    // A write error takes precedence over a range or decoding code set in the loop.
    code = kExitFailure;
  }
  tarvokCloseMPEG(&info);
  return code;
}
