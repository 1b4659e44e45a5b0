// A host that links the library alone, for the fresh-process figures of
// open_bench: `open_scan_child FILE N` makes N full-scan opens with pictures
// and audio (flags 5, I420) one after another and prints their times on one
// line, "open ms ms ...", then the bytes they read (rchar of /proc/self/io
// around them) on a second, "read BYTES". Exit 1 when an open fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "tarvok.h"

int main(int argc, char **argv) {
  if (argc != 3) return 64;
  const int opens = std::atoi(argv[2]);
  std::printf("open");
  long long read = 0;
  for (int i = 0; i < opens; ++i) {
    tarvokInfo info;
    tarvokInfoInitExtended(&info, sizeof info);  // the decoder on the default threads
    info.file_name = argv[1];
    info.fast_open = 0;
    info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO | TARVOK_FLAG_TS;
    info.output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
    info.wrn_printf = bench::Quiet;
    const long long before = bench::Read_Bytes();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = tarvokOpenMPEG(&info) == 0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    read += bench::Read_Bytes() - before;
    tarvokCloseMPEG(&info);
    if (!ok) return 1;
    std::printf(" %.3f", took.count() * 1e3);
  }
  std::printf("\nread %lld\n", read);
  return 0;
}
