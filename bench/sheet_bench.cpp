// What a contact sheet costs (tarvok sheet's own code, tools/sheet.cpp): 16
// tiles from a fast-opened 1 GiB program stream,
//   - pictures handed to libavcodec per tile (target: under 20 on average);
//     the bench defines avcodec_send_packet itself and forwards to
//     libavcodec's, as frame_seek_bench does;
//   - bytes read from the file by the open and the sheet: /proc/self/io
//     rchar around them (target: at most 48 MiB);
//   - the time, against the peer a script would use: one `ffmpeg -ss T -i FILE
//     -frames:v 1` per tile with the same scaling, in the same run.
//
//   sheet_bench [large.mpg]   (a missing stream is made with ffmpeg into /tmp
//                              and removed after)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench_support.h"
#include "picture_count.h"
#include "sheet.h"
#include "tarvok.h"

namespace {

using bench::Clock;
using bench::Read_Bytes;
using bench::Run;
using bench::Seconds_Since;

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = "/tmp/tarvok_sheet_bench_" + std::to_string(getpid());
  std::string large = argc > 1 ? argv[1] : "";
  const bool made = large.empty();
  if (made) {
    const std::string program = dir + "/program.mpg";
    large = dir + "/large.mpg";
    const std::string ff = "ffmpeg -v error -y -nostdin ";
    if (!Run("mkdir -p " + dir) ||
        !Run(ff +
             "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:"
             "sample_rate=48000 -t 170 -target pal-dvd -b:v 8000k -c:a mp2 -ac 2 -b:a 224k " +
             program) ||
        !Run(ff + "-stream_loop 8 -i " + program + " -c copy -f dvd -fs 1073741824 " + large)) {
      return 1;
    }
  }
  std::printf("%s: %.1f MiB\n", large.c_str(), static_cast<double>(bench::File_Size(large)) / kMiB);

  const int tiles = 16;
  const long long before_open = Read_Bytes();
  const Clock::time_point start = Clock::now();
  tarvokInfo info;
  tarvokInfoInitExtended(&info, sizeof info);  // the default threads, as the CLI's
  info.file_name = large.c_str();
  info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES;
  info.output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  if (tarvokOpenMPEG(&info) != 0) {
    std::printf("  cannot open: %s\n", tarvokGetLastErrString());
    return 1;
  }
  const long long after_open = Read_Bytes();
  const long sent_before = bench::sent_pictures;
  Sheet sheet;
  std::string error;
  const bool ok = Make_Sheet(&info, tiles, 1280, &sheet, &error);
  const double seconds = Seconds_Since(start);
  const long long after_sheet = Read_Bytes();
  const long pictures = bench::sent_pictures - sent_before;
  const double duration = info.total_frames / (info.film_rate > 0 ? info.film_rate : 25.0);
  tarvokCloseMPEG(&info);
  if (!ok) {
    std::printf("  sheet failed: %s\n", error.c_str());
    return 1;
  }
  int drawn = 0;
  for (const Sheet_Tile &t : sheet.tiles) drawn += t.ok ? 1 : 0;
  std::printf(
      "  tarvok sheet, %d tiles (%d drawn) of %dx%d, %d frames: %.1f ms; pictures decoded "
      "%ld, per tile %.2f (target < 20)\n",
      tiles, drawn, sheet.tiles[0].width, sheet.tiles[0].height, info.total_frames, seconds * 1e3,
      pictures, static_cast<double>(pictures) / tiles);
  std::printf("  bytes read: open %.2f MiB, sheet %.2f MiB, together %.2f MiB (target <= 48)\n",
              static_cast<double>(after_open - before_open) / kMiB,
              static_cast<double>(after_sheet - after_open) / kMiB,
              static_cast<double>(after_sheet - before_open) / kMiB);

  // The peer: FFmpeg's own seek to each tile's time, one process per tile.
  const Clock::time_point peer_start = Clock::now();
  bool peer_ok = true;
  for (const Sheet_Tile &t : sheet.tiles) {
    const double at = static_cast<double>(t.frame) * duration / info.total_frames;
    const std::string command = "ffmpeg -v error -nostdin -ss " + std::to_string(at) + " -i " +
                                large + " -frames:v 1 -vf scale=" + std::to_string(t.width) + ":" +
                                std::to_string(t.height) +
                                ":flags=bicubic -f rawvideo -pix_fmt rgb24 -y /dev/null";
    peer_ok = peer_ok && std::system(command.c_str()) == 0;
  }
  const double peer = Seconds_Since(peer_start);
  if (peer_ok) {
    std::printf("  ffmpeg -ss per tile, %d tiles: %.1f ms; time ratio tarvok/ffmpeg %.3f\n", tiles,
                peer * 1e3, seconds / peer);
  }
  if (made) Run("rm -rf " + dir);
  return 0;
}
