// The Python package against the C interface it wraps, measured in the same
// run on a ~150 MB DVD-style program stream (fast open, I420):
//   1. linear delivery: `for fr in f.frames()` (one copy of each picture into
//      a numpy array) against tarvokSeekFrame(0) + tarvokGetNextFrame, frames/s
//      over the whole file, best of 3 (target: ratio >= 0.85);
//   2. random access: f.frame(n) against tarvokSeekFrame(n) plus one copy of
//      the picture, the same 200 frames (seed printed), mean time per frame,
//      best of 3 (target: ratio <= 1.1).
// The Python side runs in /usr/bin/python3 with the build tree's package;
// the interpreter's start and the opens are not timed.
//
//   python_bench [program.mpg]   (a missing stream is made with ffmpeg into
//                                 /tmp and removed after)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarvok.h"

namespace {

using bench::Best_Of;
using bench::Clock;
using bench::Run;
using bench::Seconds_Since;

bool Open(tarvokInfo *info, const std::string &path) {
  // Extended, as the package's records are: both decode on the default threads.
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = path.c_str();
  info->flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES;
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  if (tarvokOpenMPEG(info) == 0) return true;
  std::printf("  tarvok cannot open %s: %s\n", path.c_str(), tarvokGetLastErrString());
  return false;
}

// One copy of the delivered I420 picture, as the package makes it.
void Copy_Picture(const tarvokInfo &info, std::vector<uint8_t> *out) {
  const size_t w = static_cast<size_t>(info.horizontal_size);
  const size_t h = static_cast<size_t>(info.vertical_size);
  out->resize(w * h + 2 * (w / 2) * (h / 2));
  std::memcpy(out->data(), info.out_planes[0], w * h);
  std::memcpy(out->data() + w * h, info.out_planes[1], (w / 2) * (h / 2));
  std::memcpy(out->data() + w * h + (w / 2) * (h / 2), info.out_planes[2], (w / 2) * (h / 2));
}

// Runs the Python side, which prints one number; -1 on failure.
double Python(const std::string &script) {
  const std::string command =
      "PYTHONPATH='" TARVOK_BUILD_DIR "/python' /usr/bin/python3 -c \"" + script + "\"";
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double value = -1;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  return pclose(pipe) == 0 ? value : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const uint32_t seed = std::random_device{}();
  std::printf("random seed %u\n", seed);
  const std::string dir = "/tmp/tarvok_python_bench_" + std::to_string(getpid());
  std::string program = argc > 1 ? argv[1] : "";
  bool made = false;
  if (program.empty()) {
    program = dir + "/program.mpg";
    made = true;
    if (!Run("mkdir -p " + dir) ||
        !Run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 170 -target pal-dvd -b:v 8000k -c:a mp2 "
             "-ac 2 -b:a 224k " +
             program)) {
      return 1;
    }
  }
  std::printf("%s: %.1f MB\n", program.c_str(),
              static_cast<double>(bench::File_Size(program)) / 1e6);

  // 1. Linear delivery.
  tarvokInfo info;
  if (!Open(&info, program)) return 1;
  int frames = 0;
  const double c_linear = Best_Of(3, [&] {
    frames = 0;
    if (tarvokSeekFrame(&info, 0) != 0) return false;
    do {
      frames += 1;
    } while (tarvokGetNextFrame(&info) == 0);
    return true;
  });
  const std::string linear_script =
      "import time, tarvok\n"
      "f = tarvok.open('" +
      program +
      "', audio=False)\n"
      "best = 1e30\n"
      "for _ in range(3):\n"
      "    start = time.perf_counter(); n = 0\n"
      "    for fr in f.frames(): n += 1\n"
      "    best = min(best, time.perf_counter() - start)\n"
      "print(n / best)\n";
  const double python_fps = Python(linear_script);
  const double c_fps = frames / c_linear;
  std::printf(
      "  linear, %d frames: C interface %.1f frames/s, Python %.1f frames/s, ratio %.3f "
      "(target >= 0.85)\n",
      frames, c_fps, python_fps, python_fps / c_fps);

  // 2. Random access, the same frames on both sides.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, info.total_frames - 1);
  std::vector<int> targets(200);
  std::string list;
  for (int &n : targets) {
    n = pick(random);
    list += (list.empty() ? "" : ",") + std::to_string(n);
  }
  std::vector<uint8_t> copy;
  const double c_random = Best_Of(3, [&] {
    for (const int n : targets) {
      if (tarvokSeekFrame(&info, n) != 0) return false;
      Copy_Picture(info, &copy);
    }
    return true;
  });
  tarvokCloseMPEG(&info);
  const std::string random_script =
      "import time, tarvok\n"
      "f = tarvok.open('" +
      program +
      "', audio=False)\n"
      "targets = [" +
      list +
      "]\n"
      "best = 1e30\n"
      "for _ in range(3):\n"
      "    start = time.perf_counter()\n"
      "    for n in targets: f.frame(n)\n"
      "    best = min(best, time.perf_counter() - start)\n"
      "print(best / len(targets))\n";
  const double python_mean = Python(random_script);
  const double c_mean = c_random / static_cast<double>(targets.size());
  std::printf(
      "  random access, 200 frames: C interface + one copy %.3f ms, Python %.3f ms per frame, "
      "ratio %.3f (target <= 1.1)\n",
      c_mean * 1e3, python_mean * 1e3, python_mean / c_mean);
  if (made) Run("rm -rf " + dir);
  return python_fps > 0 && python_mean > 0 ? 0 : 1;
}
