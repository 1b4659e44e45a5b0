// The decoder library against libavcodec used directly, in one run: pictures
// into I420 and into BGRA, the pre-roll mode that skips B pictures, and MPEG
// audio. Prints every figure and the ratios (best of several rounds each).
//
//   qorvatek_bench [video.m2v [audio.mp2]]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "qorvatek.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error; main tests the sizes before it
// uses the bytes.
Bytes Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The minimum over the rounds drops those slowed by other load on the machine. Whatever work does
// is timed, so decoder creation and teardown count on both sides. The steady clock is immune to
// changes of the wall clock.
double Best_Seconds(int rounds, const std::function<void()> &work) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// libavcodec directly: its parser splits the stream, its decoder decodes;
// on_frame sees every picture.
int Direct_Decode(const Bytes &es, AVCodecID id, const std::function<void(AVFrame *)> &on_frame) {
  const AVCodec *codec = avcodec_find_decoder(id);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  // One thread keeps the libavcodec side free of frame threading, which would add both speed and
  // delay.
  ctx->thread_count = 1;
  // With this flag the MPEG-2 decoder returns each picture once it is decoded instead of holding
  // reference pictures back for reordering, so the last one arrives without a drain step and
  // pictures come in decoding order.
  if (id == AV_CODEC_ID_MPEG2VIDEO) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVCodecParserContext *parser = av_parser_init(id);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  int frames = 0;
  size_t pos = 0;
  while (true) {
    // At the end of the input the parser is called with null data and size 0, which makes it give
    // up the frame it still holds. The loop ends only when such a call returns nothing.
    const bool flushing = pos >= es.size();
    uint8_t *data = nullptr;
    int size = 0;
    const int chunk = flushing ? 0 : static_cast<int>(std::min<size_t>(65536, es.size() - pos));
    // The parser may take less than the chunk when it finds a frame boundary, so pos moves by its
    // return value and the rest is offered again.
    pos += static_cast<size_t>(av_parser_parse2(parser, ctx, &data, &size,
                                                flushing ? nullptr : es.data() + pos, chunk,
                                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0));
    if (size > 0) {
      // The packet only borrows the parser's bytes and owns no buffer, so freeing it later does
      // not free them.
      pkt->data = data;
      pkt->size = size;
      if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) {
          ++frames;
          // The frame is unreferenced right after the callback, so on_frame has to copy whatever
          // it wants to keep.
          on_frame(frame);
          av_frame_unref(frame);
        }
      }
    }
    if (flushing && size == 0) break;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return frames;
}

// The plane pointers in out point into memory. Moving the struct keeps them valid because a moved
// vector keeps its buffer; a copy would still point into the source's buffer, and resizing memory
// would leave them dangling.
struct Picture_Out {
  Bytes memory;
  QorvatekVideoOut out{};
};

Picture_Out Make_Out(const char *fourcc, int w, int h) {
  Picture_Out p;
  p.out.width = w;
  p.out.height = h;
  // The first character goes into the lowest byte: "I420" becomes 0x30323449.
  p.out.fourcc = static_cast<uint32_t>(fourcc[0]) | (static_cast<uint32_t>(fourcc[1]) << 8) |
                 (static_cast<uint32_t>(fourcc[2]) << 16) |
                 (static_cast<uint32_t>(fourcc[3]) << 24);
  if (std::strcmp(fourcc, "I420") == 0) {
    // Y, U and V lie back to back without padding. For 720x576 that is 622080 bytes, with U at
    // 414720 and V at 518400.
    p.memory.resize(static_cast<size_t>(w) * h * 3 / 2);
    p.out.plane[0] = p.memory.data();
    p.out.plane[1] = p.memory.data() + static_cast<size_t>(w) * h;
    p.out.plane[2] = p.out.plane[1] + static_cast<size_t>(w / 2) * (h / 2);
    p.out.stride[0] = w;
    p.out.stride[1] = p.out.stride[2] = w / 2;
  } else {
    p.memory.resize(static_cast<size_t>(w) * h * 4);
    // Any other fourcc is laid out as four bytes per pixel, bottom row first: the plane starts at
    // the last row and the stride is negative. For 720x576 the top picture row is at offset
    // 1656000 and each next row is 2880 bytes lower.
    p.out.plane[0] = p.memory.data() + static_cast<size_t>(h - 1) * w * 4;
    p.out.stride[0] = -4 * w;
  }
  return p;
}

// The whole stream through a video DecoderStream; returns pictures completed.
int Object_Decode(const Bytes &es, Picture_Out *p, int32_t mode, int *written) {
  DecoderStream *d = qorvatekCreateVideo();
  d->ops->control(d, 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
  d->ops->control(d, 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
  d->ops->feed(d, es.data(), 150);
  d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
  int pictures = 0;
  *written = 0;
  // Starts at 0 again, so the bytes fed before the reset are fed a second time as part of the
  // whole stream.
  size_t pos = 0;
  // Runs once after each feed and so adds at most one picture per call. A picture counts as
  // written only if all bits of the WRITTEN mask are set, which is why that test compares with the
  // mask rather than with zero.
  auto count = [&]() {
    const uint32_t status = d->ops->control(d, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    if ((status & QORVATEK_STATUS_COMPLETE) == 0) return;
    ++pictures;
    if ((status & QORVATEK_STATUS_WRITTEN) == QORVATEK_STATUS_WRITTEN) ++*written;
  };
  while (pos < es.size()) {
    d->ops->control(d, mode, QORVATEK_CTL_OUTPUT, &p->out, sizeof p->out);
    // feed returns how many bytes it took, which can be fewer than offered; the remainder is
    // offered again after the output has been set anew.
    pos += d->ops->feed(d, es.data() + pos,
                        static_cast<uint32_t>(std::min<size_t>(65536, es.size() - pos)));
    count();
  }
  // The empty feed marks the end of the data; the count after it catches a picture that is
  // reported complete only then.
  d->ops->feed(d, nullptr, 0);
  count();
  d->ops->finish(d, 1);
  d->ops->release(d);
  return pictures;
}

size_t Object_Audio(const Bytes &es, Bytes *room) {
  DecoderStream *d = qorvatekCreateAudio();
  d->ops->control(d, 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  d->ops->feed(d, es.data(), 4);
  d->ops->control(d, 0, QORVATEK_CTL_RESET, nullptr, 0);
  size_t total = 0, pos = 0;
  QorvatekAudioOut block{};
  while (pos < es.size()) {
    // Every block starts at the beginning of room, so later samples overwrite earlier ones and
    // only the sum of the sizes survives.
    block = {room->data(), static_cast<uint32_t>(room->size()), 0};
    d->ops->control(d, 0, QORVATEK_CTL_OUTPUT, &block, sizeof block);
    pos += d->ops->feed(d, es.data() + pos,
                        static_cast<uint32_t>(std::min<size_t>(65536, es.size() - pos)));
    total += block.size;
  }
  d->ops->finish(d, 1);
  d->ops->release(d);
  return total;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = TARVOK_FIXTURE_DIR;
  const std::string video_path = argc > 1 ? argv[1] : dir + "/m2v_open.m2v";
  const std::string audio_path = argc > 2 ? argv[2] : dir + "/mp2_48k_stereo.mp2";
  const Bytes es = Read(video_path);
  const Bytes audio = Read(audio_path);
  if (es.size() < 12 || audio.empty()) {
    std::fprintf(stderr, "qorvatek_bench: cannot read %s or %s\n", video_path.c_str(),
                 audio_path.c_str());
    return 1;
  }
  // Assumes the file begins with a sequence header, whose start code fills bytes 0 to 3, followed
  // by 12 bits of width and 12 of height. Bytes 2D 02 40 give 0x2D0 = 720 and 0x240 = 576.
  const int w = (es[4] << 4) | (es[5] >> 4);
  const int h = ((es[5] & 15) << 8) | es[6];
  const int rounds = 5;
  std::printf("video %s (%dx%d, %zu bytes), audio %s (%zu bytes), best of %d\n", video_path.c_str(),
              w, h, es.size(), audio_path.c_str(), audio.size(), rounds);

  int frames = 0;
  const double direct = Best_Seconds(
      rounds, [&] { frames = Direct_Decode(es, AV_CODEC_ID_MPEG2VIDEO, [](AVFrame *) {}); });
  Picture_Out yuv = Make_Out("I420", w, h);
  int pictures = 0, written = 0;
  const double object_yuv =
      Best_Seconds(rounds, [&] { pictures = Object_Decode(es, &yuv, 0, &written); });
  // This ratio is object time over libavcodec time, so a value below 1 means the object was
  // faster.
  std::printf(
      "I420   libavcodec %.4f s (%d frames, %.1f fps)  object %.4f s (%d/%d written, %.1f fps)  "
      "ratio %.3fx time\n",
      direct, frames, frames / direct, object_yuv, written, pictures, pictures / object_yuv,
      object_yuv / direct);

  // The same with libavcodec's pictures copied into a host buffer, as any
  // host that keeps pictures beyond the next decode has to do.
  const double direct_copy = Best_Seconds(rounds, [&] {
    Direct_Decode(es, AV_CODEC_ID_MPEG2VIDEO, [&](AVFrame *f) {
      for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? h : h / 2;
        const int bytes = p == 0 ? w : w / 2;
        // Copied row by row because libavcodec's linesize may include padding, while the host
        // buffer's rows are packed. The chroma planes are taken as half size both ways, as in
        // 4:2:0.
        for (int y = 0; y < rows; ++y) {
          std::memcpy(yuv.out.plane[p] + static_cast<ptrdiff_t>(y) * yuv.out.stride[p],
                      f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p],
                      static_cast<size_t>(bytes));
        }
      }
    });
  });
  std::printf("I420   libavcodec+copy %.4f s (%.1f fps)  object/that %.3fx time\n", direct_copy,
              frames / direct_copy, object_yuv / direct_copy);

  Picture_Out rgb = Make_Out("BGRA", w, h);
  SwsContext *sws = nullptr;
  const double direct_rgb = Best_Seconds(rounds, [&] {
    frames = Direct_Decode(es, AV_CODEC_ID_MPEG2VIDEO, [&](AVFrame *f) {
      // The context is kept across pictures and rounds and rebuilt only if the sizes or formats
      // change, so its setup is paid for once. The target has the same negative stride that the
      // object gets, so both sides write the same layout.
      sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w,
                                 h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      uint8_t *planes[4] = {rgb.out.plane[0], nullptr, nullptr, nullptr};
      int strides[4] = {rgb.out.stride[0], 0, 0, 0};
      sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
    });
  });
  sws_freeContext(sws);
  const double object_rgb =
      Best_Seconds(rounds, [&] { pictures = Object_Decode(es, &rgb, 0, &written); });
  std::printf(
      "BGRA   libavcodec+swscale %.4f s (%.1f fps)  object %.4f s (%.1f fps)  ratio %.3fx time\n",
      direct_rgb, frames / direct_rgb, object_rgb, pictures / object_rgb, object_rgb / direct_rgb);

  int written_skip = 0;
  const double mode1 =
      Best_Seconds(rounds, [&] { pictures = Object_Decode(es, &yuv, 1, &written_skip); });
  // Here the ratio is mode 0 time over mode 1 time, so a value above 1 is the gain from mode 1.
  std::printf(
      "mode 1 %.4f s (%d pictures, %d written, %.1f pictures/s)  mode 0 %.1f pictures/s  ratio "
      "%.2fx\n",
      mode1, pictures, written_skip, pictures / mode1, pictures / object_yuv, object_yuv / mode1);

  Bytes room(1152 * 2 * 2 * 8);
  size_t direct_bytes = 0, object_bytes = 0;
  const double direct_audio = Best_Seconds(rounds, [&] {
    direct_bytes = 0;
    const AVCodec *mp2 = avcodec_find_decoder_by_name("mp2float");
    Direct_Decode(audio, mp2->id, [&](AVFrame *f) {
      // Counts two bytes per sample whatever format the decoder delivers, and converts nothing:
      // 1152 stereo samples add 4608 bytes.
      direct_bytes += static_cast<size_t>(f->nb_samples) * f->ch_layout.nb_channels * 2;
    });
  });
  const double object_audio =
      Best_Seconds(rounds, [&] { object_bytes = Object_Audio(audio, &room); });
  // Throughput ratio, with libavcodec's time on top: above 1 means the object was faster, the
  // opposite of the video time ratios.
  std::printf(
      "audio  libavcodec %.4f s (%.1f MB/s of samples, %zu bytes)  object %.4f s (%.1f MB/s, %zu "
      "bytes)  "
      "throughput ratio %.3f\n",
      direct_audio, direct_bytes / direct_audio / 1e6, direct_bytes, object_audio,
      object_bytes / object_audio / 1e6, object_bytes, direct_audio / object_audio);
  return 0;
}
