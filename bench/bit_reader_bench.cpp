// Bit reader throughput against a plain memchr scan of the same file.
//
// Makes a 256 MiB MPEG-2 elementary stream and a program stream of the same
// payload in /tmp (deleted afterwards), then measures in one run:
//   1. Find_Pattern for any start code over the elementary stream, against a
//      read()+memchr scan that finds the same start codes;
//   2. the demultiplexer (Next_Payload, driven the way the decoder feeding
//      drives it: Ready_Payload then Skip_Bytes) over the program stream,
//      against the same plain scan of that file.
//   3. where the file's bytes land: read() in 2 MiB blocks into a block that
//      starts on a page boundary (as the library's read buffers do), into
//      one 16 bytes past a boundary (where the allocator puts a fresh large
//      block), and the file mapped with mmap + MADV_SEQUENTIAL instead, each
//      pass scanned by the same memchr loop.
// Prints MB/s and the ratios (library / plain scan). Warm page cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "io/io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kStreamSize = 256u << 20;

double Seconds_Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Compressed-looking bytes with a start code every 200..3000 bytes.
std::vector<uint8_t> Make_Es(size_t size) {
  std::mt19937_64 rng(12345);
  std::vector<uint8_t> es(size);
  size_t next_code = 0;
  for (size_t i = 0; i < size;) {
    if (i == next_code && i + 4 <= size) {
      static const uint8_t codes[] = {0xB3, 0xB8, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
      es[i] = 0, es[i + 1] = 0, es[i + 2] = 1, es[i + 3] = codes[rng() % sizeof codes];
      i += 4;
      next_code = i + 200 + rng() % 2800;
      continue;
    }
    uint64_t r = rng();
    for (int k = 0; k < 8 && i < size && i != next_code; ++k, r >>= 8) {
      es[i++] = static_cast<uint8_t>((r & 0xFF) == 0 ? 0x80 : r & 0xFF);  // no stray 00 00 01
    }
  }
  return es;
}

void Put_Pts(std::vector<uint8_t> &out, uint64_t pts) {
  out.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  out.push_back(static_cast<uint8_t>(pts >> 22));
  out.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  out.push_back(static_cast<uint8_t>(pts >> 7));
  out.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
}

void Put_Pes(std::vector<uint8_t> &out, uint8_t id, const uint8_t *payload, size_t size,
             uint64_t pts) {
  const size_t length = 3 + 5 + size;
  const uint8_t head[] = {
      0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x81, 0x80, 5};
  out.insert(out.end(), head, head + sizeof head);
  Put_Pts(out, pts);
  out.insert(out.end(), payload, payload + size);
}

// 2048-byte packs: pack header, one video packet; every fourth pack an audio one.
std::vector<uint8_t> Make_Ps(const std::vector<uint8_t> &es) {
  std::vector<uint8_t> ps;
  ps.reserve(es.size() + es.size() / 16);
  const std::vector<uint8_t> audio(2048 - 14 - 14, 0x55);
  uint64_t pts = 90000;
  size_t n = 0;
  for (size_t at = 0; at < es.size(); ++n, pts += 3003) {
    const uint8_t pack[] = {0,    0,    1,    0xBA, 0x44, 0x00, 0x04,
                            0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    ps.insert(ps.end(), pack, pack + sizeof pack);
    if (n % 4 == 3) {
      Put_Pes(ps, 0xC0, audio.data(), audio.size(), pts);
      continue;
    }
    const size_t take = std::min<size_t>(2048 - 14 - 14, es.size() - at);
    Put_Pes(ps, 0xE0, es.data() + at, take, pts);
    at += take;
  }
  return ps;
}

bool Write_All(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The peer: read() in 2 MiB blocks and memchr for the 0x01 of each start code.
uint64_t Plain_Scan(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> block(kReadBufferSize + 2);
  uint64_t found = 0;
  uint8_t carry[2] = {0xFF, 0xFF};
  for (;;) {
    const ssize_t got = read(fd, block.data() + 2, kReadBufferSize);
    if (got <= 0) break;
    block[0] = carry[0], block[1] = carry[1];
    const uint8_t *p = block.data() + 2;
    const uint8_t *const end = p + got;
    while (p < end) {
      const auto *hit = static_cast<const uint8_t *>(std::memchr(p, 1, end - p));
      if (hit == nullptr) break;
      if (hit[-1] == 0 && hit[-2] == 0) ++found;
      p = hit + 1;
    }
    carry[0] = end[-2], carry[1] = end[-1];
  }
  close(fd);
  return found;
}

enum class landing { page_aligned, past_page, mapped };

// One pass over the file by `how`, scanned as Plain_Scan does.
uint64_t Landing_Scan(const std::string &path, landing how) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  uint64_t found = 0;
  auto scan = [&found](const uint8_t *p, const uint8_t *end) {
    while (p < end) {
      const auto *hit = static_cast<const uint8_t *>(std::memchr(p, 1, end - p));
      if (hit == nullptr) break;
      if (hit - 2 >= p && hit[-1] == 0 && hit[-2] == 0) ++found;
      p = hit + 1;
    }
  };
  if (how == landing::mapped) {
    void *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      madvise(map, static_cast<size_t>(size), MADV_SEQUENTIAL);
      const auto *bytes = static_cast<const uint8_t *>(map);
      scan(bytes, bytes + size);
      munmap(map, static_cast<size_t>(size));
    }
  } else {
    void *block = std::aligned_alloc(4096, kReadBufferSize + 4096);
    auto *base = static_cast<uint8_t *>(block) + (how == landing::past_page ? 16 : 0);
    for (;;) {
      const ssize_t got = read(fd, base, kReadBufferSize);
      if (got <= 0) break;
      scan(base, base + got);
    }
    std::free(block);
  }
  close(fd);
  return found;
}

struct Open_Reader {
  tarvokInfo info{};
  read_buffer buffer{};
  bit_reader reader{};
  Open_Reader(const std::string &path, int32_t mode) {
    tarvokInfoInit(&info);
    buffer.base = static_cast<uint8_t *>(std::malloc(kReadBufferSize));
    Init_Reader(&reader, &buffer, kSourceByName);
    reader.demux_mode = mode;
    reader.stream_code = 0x000001E0;
    if (File_Open(&info, &reader, path.c_str()) != 0) std::exit(1);
  }
  ~Open_Reader() {
    File_Close(&reader);
    std::free(buffer.base);
  }
};

uint64_t Library_Find(const std::string &path, int32_t mode) {
  Open_Reader r(path, mode);
  Seek_Reader(&r.reader, 0, 0);
  uint64_t found = 0;
  while (Find_Pattern(&r.reader, 0xFFFFFF00, 0x00000100) != 0) {
    ++found;
    Read_Bits(&r.reader, 32);
  }
  return found;
}

uint64_t Library_Demux(const std::string &path) {
  Open_Reader r(path, 2);
  Seek_Reader(&r.reader, 0, 0);
  uint64_t payload = 4;  // the window's bytes
  for (;;) {
    const int32_t ready = Ready_Payload(&r.reader);
    if (ready <= 0) break;
    payload += static_cast<uint64_t>(ready);
    if (Skip_Bytes(&r.reader, ready) != 0) break;
  }
  return payload;
}

template <typename F>
double Best_Seconds(F &&run, uint64_t *result) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    *result = run();
    best = std::min(best, Seconds_Since(start));
  }
  return best;
}

}  // namespace

int main() {
  const std::string es_path = "/tmp/tarvok_bit_reader_bench.m2v";
  const std::string ps_path = "/tmp/tarvok_bit_reader_bench.mpg";
  const std::vector<uint8_t> es = Make_Es(kStreamSize);
  const std::vector<uint8_t> ps = Make_Ps(es);
  if (!Write_All(es_path, es) || !Write_All(ps_path, ps)) {
    std::fprintf(stderr, "cannot write the streams to /tmp\n");
    return 1;
  }
  const double es_mb = static_cast<double>(es.size()) / 1e6;
  const double ps_mb = static_cast<double>(ps.size()) / 1e6;

  uint64_t plain_codes = 0, lib_codes = 0, plain_ps = 0, lib_payload = 0;
  Plain_Scan(es_path);  // warm the cache
  const double t_plain = Best_Seconds([&] { return Plain_Scan(es_path); }, &plain_codes);
  const double t_find = Best_Seconds([&] { return Library_Find(es_path, 0); }, &lib_codes);
  Plain_Scan(ps_path);
  const double t_plain_ps = Best_Seconds([&] { return Plain_Scan(ps_path); }, &plain_ps);
  const double t_demux = Best_Seconds([&] { return Library_Demux(ps_path); }, &lib_payload);
  uint64_t demux_codes = 0;
  const double t_demux_find = Best_Seconds([&] { return Library_Find(ps_path, 2); }, &demux_codes);

  std::printf(
      "elementary stream %.0f MB: plain memchr scan %.0f MB/s (%llu start codes), "
      "Find_Pattern %.0f MB/s (%llu start codes)\n",
      es_mb, es_mb / t_plain, static_cast<unsigned long long>(plain_codes), es_mb / t_find,
      static_cast<unsigned long long>(lib_codes));
  std::printf(
      "program stream %.0f MB: plain memchr scan %.0f MB/s, Next_Payload demux %.0f MB/s "
      "(%llu payload bytes of %zu)\n",
      ps_mb, ps_mb / t_plain_ps, ps_mb / t_demux, static_cast<unsigned long long>(lib_payload),
      es.size());
  std::printf(
      "program stream: Find_Pattern through the demultiplexer %.0f MB/s (%llu start codes)\n",
      ps_mb / t_demux_find, static_cast<unsigned long long>(demux_codes));
  std::printf("ratio Find_Pattern / plain scan: %.2f (target >= 0.5)\n", t_plain / t_find);
  std::printf("ratio demultiplexed Find_Pattern / plain scan: %.2f\n", t_plain_ps / t_demux_find);
  std::printf("ratio demux / plain scan: %.2f (target >= 0.3)\n", t_plain_ps / t_demux);

  // 3. Each landing in a fresh block, three passes each, the best taken.
  uint64_t aligned_codes = 0, past_codes = 0, mapped_codes = 0;
  const double t_aligned =
      Best_Seconds([&] { return Landing_Scan(ps_path, landing::page_aligned); }, &aligned_codes);
  const double t_past =
      Best_Seconds([&] { return Landing_Scan(ps_path, landing::past_page); }, &past_codes);
  const double t_mapped =
      Best_Seconds([&] { return Landing_Scan(ps_path, landing::mapped); }, &mapped_codes);
  std::printf(
      "one pass over the program stream, scanned with memchr: read() into a page-aligned block "
      "%.0f MB/s, 16 bytes past a page %.0f MB/s (%.2fx the time), mmap %.0f MB/s (%.2fx the "
      "time of the aligned read)\n",
      ps_mb / t_aligned, ps_mb / t_past, t_past / t_aligned, ps_mb / t_mapped,
      t_mapped / t_aligned);
  std::remove(es_path.c_str());
  std::remove(ps_path.c_str());
  const bool same = plain_codes == lib_codes && lib_payload == es.size() &&
                    demux_codes == plain_codes && aligned_codes == past_codes &&
                    aligned_codes == mapped_codes;
  if (!same) std::printf("MISMATCH: the library did not see the same data\n");
  return same ? 0 : 1;
}
