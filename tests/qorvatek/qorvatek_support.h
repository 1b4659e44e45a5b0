// Helpers for the tests of the decoder library: driving a DecoderStream the
// way the system does, and libavcodec's own decode of the same stream as the
// reference.
#ifndef TARVOK_TESTS_QORVATEK_SUPPORT_H
#define TARVOK_TESTS_QORVATEK_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "qorvatek.h"
#include "support.h"

namespace qtest {

using Bytes = std::vector<uint8_t>;

struct Frame_Free {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using Frame_Ptr = std::unique_ptr<AVFrame, Frame_Free>;

struct Stream_Free {
  void operator()(DecoderStream *d) const {
    if (d == nullptr) return;
    d->ops->finish(d, 1);
    d->ops->release(d);
  }
};
using Stream_Ptr = std::unique_ptr<DecoderStream, Stream_Free>;

constexpr uint32_t Fourcc(const char *s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// One picture of libavcodec's decode: the frame, or null when it gave none.
struct Reference_Picture {
  Frame_Ptr frame;
  int picture_type = 0;  // from the parser
};

// libavcodec's own decode of an elementary stream in decoding order: its
// parser splits the pictures (field pairs together) and the decoder runs
// with low delay, one packet per picture. A picture that libavcodec had to
// conceal errors in counts as none: the object must not report it written.
inline std::vector<Reference_Picture> Reference_Decode(const Bytes &es, bool mpeg1) {
  std::vector<Reference_Picture> out;
  const AVCodec *codec =
      avcodec_find_decoder(mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVCodecParserContext *parser = av_parser_init(codec->id);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  auto decode = [&](const uint8_t *data, int size) {
    pkt->data = const_cast<uint8_t *>(data);
    pkt->size = size;
    Reference_Picture picture;
    picture.picture_type = parser->pict_type;
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->decode_error_flags == 0) picture.frame.reset(av_frame_clone(frame));
      av_frame_unref(frame);
    }
    out.push_back(std::move(picture));
  };
  size_t pos = 0;
  while (true) {
    const bool flushing = pos >= es.size();
    const int chunk = flushing ? 0 : static_cast<int>(std::min<size_t>(4096, es.size() - pos));
    uint8_t *data = nullptr;
    int size = 0;
    const int used =
        av_parser_parse2(parser, ctx, &data, &size, flushing ? nullptr : es.data() + pos, chunk,
                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    pos += static_cast<size_t>(used);
    if (size > 0) decode(data, size);
    if (flushing && size == 0) break;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return out;
}

// What the stream reported for one picture.
struct Result {
  uint32_t status = 0;
  QorvatekPictureInfo info{};
};

// A picture buffer in I420 for width x height.
struct I420 {
  int width = 0, height = 0;
  Bytes bytes;
  QorvatekVideoOut out{};
  I420(int w, int h)
      : width(w), height(h), bytes(static_cast<size_t>(w) * h + 2 * (w / 2) * (h / 2)) {
    out.width = w;
    out.height = h;
    out.fourcc = Fourcc("I420");
    out.plane[0] = bytes.data();
    out.plane[1] = bytes.data() + static_cast<size_t>(w) * h;
    out.plane[2] = out.plane[1] + static_cast<size_t>(w / 2) * (h / 2);
    out.stride[0] = w;
    out.stride[1] = w / 2;
    out.stride[2] = w / 2;
  }
};

// Creates a video stream primed as the system primes it (the 150 bytes from
// the first sequence header) and reset for a decoding run; `threads` other
// than 1 is sent as its count of decoding threads.
inline Stream_Ptr Primed_Video(const Bytes &es, int32_t threads = 1) {
  Stream_Ptr d(qorvatekCreateVideo());
  if (!d) return d;
  d->ops->control(d.get(), 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
  d->ops->control(d.get(), 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
  if (threads != 1) {
    EXPECT_EQ(d->ops->control(d.get(), threads, QORVATEK_CTL_THREADS, nullptr, 0), 0u);
  }
  size_t at = 0;
  while (at + 4 <= es.size() &&
         !(es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == 0xB3)) {
    ++at;
  }
  Bytes header(150, 0);
  std::memcpy(header.data(), es.data() + at, std::min<size_t>(150, es.size() - at));
  EXPECT_EQ(d->ops->feed(d.get(), header.data(), 150), 150u);
  EXPECT_EQ(d->ops->control(d.get(), 0, QORVATEK_CTL_READY, nullptr, 0), 0u);
  d->ops->control(d.get(), 0, QORVATEK_CTL_RESET, nullptr, 0);
  return d;
}

// Feeds bytes as the system does, chunk bytes at a time (the last chunk of
// the data may be shorter), calling on_picture after every completed picture
// (also the one that the final feed(NULL, 0) completes). The descriptor is
// sent before each picture.
inline void Feed_Stream(DecoderStream *d, const uint8_t *bytes, size_t size, size_t chunk,
                        int32_t mode, QorvatekVideoOut *out,
                        const std::function<void(const Result &)> &on_picture) {
  auto report = [&]() {
    Result r;
    r.status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    void *words = nullptr;
    d->ops->control(d, 0, QORVATEK_CTL_PICTURE, &words, sizeof words);
    if (words != nullptr) r.info = *static_cast<const QorvatekPictureInfo *>(words);
    on_picture(r);
    d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, out, sizeof *out);
  };
  d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, out, sizeof *out);
  size_t pos = 0;
  while (pos < size) {
    const uint32_t n = static_cast<uint32_t>(std::min(chunk, size - pos));
    const uint32_t taken = d->ops->feed(d, bytes + pos, n);
    const uint32_t status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    ASSERT_LE(taken, n);
    ASSERT_TRUE(taken > 0 || (status & QORVATEK_STATUS_COMPLETE) != 0)
        << "no progress at byte " << pos;
    pos += taken;
    if ((status & QORVATEK_STATUS_COMPLETE) != 0) report();
  }
  d->ops->feed(d, nullptr, 0);
  if ((d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0) & QORVATEK_STATUS_COMPLETE) != 0) {
    report();
  }
}

inline bool Written(uint32_t status) {
  return (status & QORVATEK_STATUS_WRITTEN) == QORVATEK_STATUS_WRITTEN;
}

// The frame in I420 at its own size: plane copies for 4:2:0, libswscale
// (the decoder library's bicubic conversion) for other chroma formats.
inline Bytes Reference_I420(const AVFrame *f) {
  I420 target(f->width, f->height);
  if (f->format == AV_PIX_FMT_YUV420P) {
    for (int y = 0; y < f->height; ++y) {
      std::memcpy(target.out.plane[0] + y * target.out.stride[0], f->data[0] + y * f->linesize[0],
                  f->width);
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < f->height / 2; ++y) {
        std::memcpy(target.out.plane[p] + y * target.out.stride[p], f->data[p] + y * f->linesize[p],
                    f->width / 2);
      }
    }
    return target.bytes;
  }
  SwsContext *sws =
      sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                     f->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const int *k = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(sws, k, 0, k, 0, 0, 1 << 16, 1 << 16);
  int strides[4] = {target.out.stride[0], target.out.stride[1], target.out.stride[2], 0};
  uint8_t *planes[4] = {target.out.plane[0], target.out.plane[1], target.out.plane[2], nullptr};
  sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
  sws_freeContext(sws);
  return target.bytes;
}

// Output of a command (binary), e.g. the ffmpeg CLI writing raw samples.
inline Bytes Run_Command(const std::string &command) {
  Bytes out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// Feeds an audio stream the bytes with the given room and chunk size and
// collects what it writes, the pending samples included (flushed with
// feed(NULL, 0)); checks that nothing is written past the room.
inline Bytes Decode_Audio(DecoderStream *d, const uint8_t *bytes, size_t size, size_t room,
                          size_t chunk) {
  Bytes out;
  Bytes destination(room + 16, 0xEE);
  QorvatekAudioOut block{};
  auto collect = [&]() {
    EXPECT_LE(block.size, room);
    out.insert(out.end(), destination.begin(), destination.begin() + block.size);
    for (size_t i = room; i < destination.size(); ++i) EXPECT_EQ(destination[i], 0xEE);
  };
  size_t pos = 0;
  while (pos < size) {
    block = {destination.data(), static_cast<uint32_t>(room), 0};
    d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    const uint32_t n = static_cast<uint32_t>(std::min(chunk, size - pos));
    const uint32_t taken = d->ops->feed(d, bytes + pos, n);
    EXPECT_LE(taken, n);
    collect();
    if (taken == 0 && block.size == 0) {
      ADD_FAILURE() << "no progress at " << pos;
      break;
    }
    pos += taken;
  }
  while (true) {
    block = {destination.data(), static_cast<uint32_t>(room), 0};
    d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    d->ops->feed(d, nullptr, 0);
    if (block.size == 0) break;
    collect();
  }
  return out;
}

// Offsets of every 00 00 01 code in es.
inline std::vector<size_t> Start_Codes(const Bytes &es, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) at.push_back(i);
  }
  return at;
}

}  // namespace qtest

#endif
