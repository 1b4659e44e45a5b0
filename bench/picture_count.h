// Counts the pictures handed to libavcodec in this process, by whichever side
// (libqorvatek or a peer): avcodec_send_packet is interposed and forwards to
// the real one. Include it in one source file of a benchmark executable only.
#ifndef TARVOK_BENCH_PICTURE_COUNT_H
#define TARVOK_BENCH_PICTURE_COUNT_H

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace bench {

inline long sent_pictures = 0;  // non-empty packets given to libavcodec so far

}  // namespace bench

extern "C" int avcodec_send_packet(AVCodecContext *context, const AVPacket *packet) {
  using Send = int (*)(AVCodecContext *, const AVPacket *);
  static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
  if (packet != nullptr && packet->size > 0) ++bench::sent_pictures;
  return real(context, packet);
}

#endif
