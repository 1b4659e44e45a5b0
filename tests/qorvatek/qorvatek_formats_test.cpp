// Output formats: each of the eleven formats is written with the strides and
// sizes the system allocates, RGB bottom-up through a negative stride, and
// with colours within 2 of libswscale's conversion of libavcodec's picture
// (with the stream's matrix); nothing is written outside the planes.
#include <cstdlib>

#include "qorvatek_support.h"

namespace {

using qtest::Bytes;

struct Format_Case {
  const char *fourcc;
  AVPixelFormat reference;  // libswscale's format for the same layout
  int kind;                 // 0 planar, 1 packed YUV, 2 RGB
  int bits;                 // RGB: 15, 16, 24 or 32
};

const Format_Case kFormats[] = {
    {"I420", AV_PIX_FMT_YUV420P, 0, 0},   {"YV12", AV_PIX_FMT_YUV420P, 0, 0},
    {"YUY2", AV_PIX_FMT_YUYV422, 1, 0},   {"YUYV", AV_PIX_FMT_YUYV422, 1, 0},
    {"UYVY", AV_PIX_FMT_UYVY422, 1, 0},   {"BGR3", AV_PIX_FMT_BGR24, 2, 24},
    {"R555", AV_PIX_FMT_RGB555LE, 2, 15}, {"R565", AV_PIX_FMT_RGB565LE, 2, 16},
    {"BGRA", AV_PIX_FMT_BGRA, 2, 32},     {"BGR4", AV_PIX_FMT_BGRA, 2, 32},
    {"R32C", AV_PIX_FMT_BGRA, 2, 32},
};

// The system's picture buffer for a format: strides and rows as it
// allocates them, with guard bytes on both sides.
struct Picture_Buffer {
  static constexpr size_t kGuard = 256;
  Bytes memory;
  int stride = 0, uv_stride = 0;
  size_t size = 0;
  QorvatekVideoOut out{};

  Picture_Buffer(const Format_Case &f, int w, int h) {
    switch (f.kind) {
      case 0:
        stride = w;
        uv_stride = w / 2;
        size = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(uv_stride) * (h / 2);
        break;
      case 1:
        stride = 2 * w;
        size = static_cast<size_t>(stride) * h;
        break;
      default:
        stride = f.bits == 24 ? (3 * (w + 1)) & ~3 : f.bits == 32 ? 4 * w : (2 * w + 2) & ~3;
        size = static_cast<size_t>(stride) * h;
        break;
    }
    memory.assign(size + 2 * kGuard, 0xCD);
    uint8_t *base = memory.data() + kGuard;
    out.width = w;
    out.height = h;
    out.fourcc = qtest::Fourcc(f.fourcc);
    if (f.kind == 0) {
      out.plane[0] = base;
      out.plane[1] = base + static_cast<size_t>(w) * h;
      out.plane[2] = out.plane[1] + static_cast<size_t>(uv_stride) * (h / 2);
      out.stride[0] = stride;
      out.stride[1] = out.stride[2] = uv_stride;
    } else if (f.kind == 1) {
      out.plane[0] = base;
      out.stride[0] = stride;
    } else {
      out.plane[0] = base + static_cast<size_t>(h - 1) * stride;  // bottom-up
      out.stride[0] = -stride;
    }
  }
  const uint8_t *data() const { return memory.data() + kGuard; }
  bool Guards_Intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (memory[i] != 0xCD || memory[kGuard + size + i] != 0xCD) return false;
    }
    return true;
  }
};

// libswscale's conversion of the reference frame, top-down, in the buffer's
// layout (for YV12 the V plane first).
Bytes Reference_Conversion(const AVFrame *f, const Format_Case &c, const Picture_Buffer &b,
                           int matrix) {
  Bytes out(b.size);
  SwsContext *sws =
      sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                     f->height, c.reference, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const int *k = sws_getCoefficients(matrix);
  sws_setColorspaceDetails(sws, k, 0, k, 0, 0, 1 << 16, 1 << 16);
  uint8_t *planes[4] = {out.data(), nullptr, nullptr, nullptr};
  int strides[4] = {b.stride, b.uv_stride, b.uv_stride, 0};
  if (c.kind == 0) {
    uint8_t *first = out.data() + static_cast<size_t>(f->width) * f->height;
    uint8_t *second = first + static_cast<size_t>(b.uv_stride) * (f->height / 2);
    const bool yv12 = std::string(c.fourcc) == "YV12";
    planes[1] = yv12 ? second : first;
    planes[2] = yv12 ? first : second;
  }
  sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
  sws_freeContext(sws);
  return out;
}

// Largest difference of one colour component between the two pictures.
int Max_Difference(const Bytes &a, const uint8_t *b, const Format_Case &c, int w, int h,
                   int stride) {
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t *ra = a.data() + static_cast<size_t>(y) * stride;
    const uint8_t *rb = b + static_cast<size_t>(y) * stride;
    if (c.kind == 2 && c.bits <= 16) {
      for (int x = 0; x < w; ++x) {
        const int pa = ra[2 * x] | (ra[2 * x + 1] << 8);
        const int pb = rb[2 * x] | (rb[2 * x + 1] << 8);
        const int green_bits = c.bits == 16 ? 6 : 5;
        const int fields[3][2] = {{0, 5}, {5, green_bits}, {5 + green_bits, 5}};
        for (const auto &fd : fields) {
          const int mask = (1 << fd[1]) - 1;
          const int da = (pa >> fd[0]) & mask, db = (pb >> fd[0]) & mask;
          // In 8-bit units, one step of the field being the rounding unit.
          worst = std::max(worst, std::abs(da - db) > 1 ? 255 : 0);
        }
      }
      continue;
    }
    const int bytes = c.kind == 2 ? w * c.bits / 8 : c.kind == 1 ? 2 * w : w;
    for (int x = 0; x < bytes; ++x) worst = std::max(worst, std::abs(ra[x] - rb[x]));
  }
  return worst;
}

struct Source_Case {
  std::string path;
  bool mpeg1;
  int matrix;  // SWS_CS_* the stream signals
};

class Formats_Test : public ::testing::TestWithParam<Format_Case> {};

// Decodes the first picture of the stream into the buffer; its reference.
qtest::Frame_Ptr Decode_First(const Source_Case &s, Picture_Buffer *buffer) {
  const Bytes es = Read_File(s.path);
  auto reference = qtest::Reference_Decode(es, s.mpeg1);
  auto d = qtest::Primed_Video(es);
  bool done = false;
  qtest::Feed_Stream(d.get(), es.data(), es.size(), 65536, 0, &buffer->out,
                     [&](const qtest::Result &r) {
                       if (done) return;
                       done = true;
                       EXPECT_TRUE(qtest::Written(r.status));
                       // Later pictures go elsewhere.
                       static QorvatekVideoOut none{};
                       buffer->out = none;
                     });
  return std::move(reference[0].frame);
}

std::vector<Source_Case> Sources() {
  std::vector<Source_Case> s;
  for (const char *name : {"m2v_closed.m2v", "m2v_422.m2v", "m1v_ip.m1v"}) {
    if (File_Exists(Fixture(name))) s.push_back({Fixture(name), name[1] == '1', SWS_CS_ITU601});
  }
  // A stream that signals BT.709 in its sequence display extension.
  const std::string bt709 = Temp_Path("bt709.m2v");
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.2 "
      "-c:v mpeg2video -colorspace bt709 -color_primaries bt709 -color_trc bt709 -g 5 "
      "-threads 1 -f mpeg2video '" +
      bt709 + "'";
  if (std::system(command.c_str()) == 0) s.push_back({bt709, false, SWS_CS_ITU709});
  return s;
}

TEST_P(Formats_Test, WrittenAsTheSystemLaysItOut) {
  const Format_Case &c = GetParam();
  const auto sources = Sources();
  ASSERT_FALSE(sources.empty());
  for (const Source_Case &s : sources) {
    const Bytes es = Read_File(s.path);
    // The picture size from the stream's first sequence header.
    const auto seq = qtest::Start_Codes(es, 0xB3);
    ASSERT_FALSE(seq.empty());
    const int w = (es[seq[0] + 4] << 4) | (es[seq[0] + 5] >> 4);
    const int h = ((es[seq[0] + 5] & 15) << 8) | es[seq[0] + 6];
    Picture_Buffer buffer(c, w, h);
    const auto frame = Decode_First(s, &buffer);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(buffer.Guards_Intact()) << s.path;
    if (s.matrix == SWS_CS_ITU709) {
      EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
    }
    const Bytes expected = Reference_Conversion(frame.get(), c, buffer, s.matrix);
    if (c.kind == 2) {
      // Bottom-up: memory row r holds picture row h - 1 - r.
      Bytes flipped(buffer.size);
      for (int r = 0; r < h; ++r) {
        std::memcpy(flipped.data() + static_cast<size_t>(r) * buffer.stride,
                    expected.data() + static_cast<size_t>(h - 1 - r) * buffer.stride,
                    static_cast<size_t>(buffer.stride));
      }
      EXPECT_LE(Max_Difference(flipped, buffer.data(), c, w, h, buffer.stride), 2) << s.path;
      if (s.matrix != SWS_CS_ITU601 && c.bits == 32) {
        // The stream's matrix matters: BT.601 would give other colours.
        const Bytes other = Reference_Conversion(frame.get(), c, buffer, SWS_CS_ITU601);
        EXPECT_GT(Max_Difference(other, expected.data(), c, w, h, buffer.stride), 4);
      }
    } else if (c.kind == 1) {
      EXPECT_LE(Max_Difference(expected, buffer.data(), c, w, h, buffer.stride), 2) << s.path;
    } else {
      // Planar: Y, then the chroma planes in buffer order (V first for YV12).
      EXPECT_LE(Max_Difference(expected, buffer.data(), c, w, h, buffer.stride), 2) << s.path;
      const size_t luma = static_cast<size_t>(w) * h;
      const Bytes chroma(expected.begin() + static_cast<long>(luma), expected.end());
      EXPECT_LE(Max_Difference(chroma, buffer.data() + luma, c, w / 2, h, buffer.uv_stride), 2)
          << s.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Formats_Test, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format_Case> &info) {
                           return std::string(info.param.fourcc);
                         });

// Odd picture sizes: libswscale would write rounded-up chroma; the planes as
// allocated for the odd size must hold, also when the picture is copied in
// bands on several threads, which must write the same bytes as one.
TEST(Formats_Odd, OddSizesStayInsideThePlanes) {
  const std::string path = Temp_Path("odd.m2v");
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.12 "
      "-c:v mpeg2video -threads 1 -f mpeg2video '" +
      path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes es = Read_File(path);
  // Declare 719 x 575 in the sequence header (the coded size stays 720 x 576):
  // large enough a picture to be copied in bands on several threads.
  const auto seq = qtest::Start_Codes(es, 0xB3);
  for (size_t at : seq) {
    es[at + 4] = static_cast<uint8_t>(719 >> 4);
    es[at + 5] = static_cast<uint8_t>(((719 & 15) << 4) | (575 >> 8));
    es[at + 6] = static_cast<uint8_t>(575 & 255);
  }
  for (const Format_Case &c : kFormats) {
    Bytes one_thread;
    for (const int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.fourcc) + ", threads " + std::to_string(threads));
      Picture_Buffer buffer(c, 719, 575);
      auto d = qtest::Primed_Video(es, threads);
      int written = 0;
      qtest::Feed_Stream(d.get(), es.data(), es.size(), 4096, 0, &buffer.out,
                         [&](const qtest::Result &r) { written += qtest::Written(r.status); });
      EXPECT_GT(written, 0);
      EXPECT_TRUE(buffer.Guards_Intact());
      if (threads == 1) {
        one_thread = buffer.memory;
      } else {
        EXPECT_TRUE(buffer.memory == one_thread) << "the last picture differs";
      }
    }
  }
}

}  // namespace
