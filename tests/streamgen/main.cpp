// streamgen_tool <outdir>: writes every synthetic sg_* stream into outdir.
// streamgen_tool remap <in> <out> <from> <to>: copies a system or program
// stream with the packets of stream id <from> renumbered to <to>.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cases.h"
#include "mux.h"

namespace {

int Remap(const char *in, const char *out, const char *from, const char *to) {
  std::ifstream file(in, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "streamgen_tool: cannot read %s\n", in);
    return 1;
  }
  const streamgen::Bytes bytes{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
  const auto f = static_cast<uint8_t>(std::strtoul(from, nullptr, 0));
  const auto t = static_cast<uint8_t>(std::strtoul(to, nullptr, 0));
  if (!streamgen::Write_Bytes(out, streamgen::Remap_Stream_Id(bytes, f, t))) {
    std::fprintf(stderr, "streamgen_tool: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::string(argv[1]) == "remap")
    return Remap(argv[2], argv[3], argv[4], argv[5]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: streamgen_tool <outdir> | remap <in> <out> <from> <to>\n");
    return 2;
  }
  for (const streamgen::Named_Case &c : streamgen::All_Cases()) {
    const std::string path = std::string(argv[1]) + "/" + c.name;
    if (!streamgen::Write_Bytes(path, c.make())) {
      std::fprintf(stderr, "streamgen_tool: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
