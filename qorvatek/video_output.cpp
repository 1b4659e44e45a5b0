/*
 * Puts a decoded frame into the pixel layout an output descriptor asks for, by one of three
 * routes. Write_Picture checks the descriptor, then copies planes if format and size already
 * match, converts straight into the caller's planes if the row sizes allow it, and otherwise
 * converts into scratch memory and copies out the wanted bytes. Both conversion routes share the
 * context in video_writer, so one writer must not serve two calls at once. Write_Rows uses no
 * writer, which lets bands of one picture be copied in parallel, but it relies on Copies_Planes
 * having returned true.
 */
#include "video_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plane_copy.h"

namespace qorvatek {

namespace {

enum class Layout { kPlanar, kPacked, kRgb };

// Width times bytes_per_pixel gives the bytes of a row in plane 0. For packed 4:2:2 the 2 is an
// average: two pixels share four bytes.
struct target_format {
  AVPixelFormat format;
  Layout layout;
  int bytes_per_pixel;  // of plane 0
  bool v_first;         // planar: V goes to plane 1
};

// The first character lands in the lowest byte, so I420 is 0x30323449. Going through uint8_t keeps
// a negative char from spreading its sign into the higher bytes.
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Leaves *t unchanged when the code is unknown.
bool Target_Of(uint32_t fourcc, target_format *t) {
  switch (fourcc) {
    case Fourcc('I', '4', '2', '0'):
      *t = {AV_PIX_FMT_YUV420P, Layout::kPlanar, 1, false};
      return true;
    // Same libswscale format as I420; v_first alone carries the difference, and Chroma_Targets
    // acts on it by swapping the plane pointers.
    case Fourcc('Y', 'V', '1', '2'):
      *t = {AV_PIX_FMT_YUV420P, Layout::kPlanar, 1, true};
      return true;
    case Fourcc('Y', 'U', 'Y', '2'):
    case Fourcc('Y', 'U', 'Y', 'V'):
      *t = {AV_PIX_FMT_YUYV422, Layout::kPacked, 2, false};
      return true;
    case Fourcc('U', 'Y', 'V', 'Y'):
      *t = {AV_PIX_FMT_UYVY422, Layout::kPacked, 2, false};
      return true;
    case Fourcc('B', 'G', 'R', '3'):
      *t = {AV_PIX_FMT_BGR24, Layout::kRgb, 3, false};
      return true;
    case Fourcc('R', '5', '5', '5'):
      *t = {AV_PIX_FMT_RGB555LE, Layout::kRgb, 2, false};
      return true;
    case Fourcc('R', '5', '6', '5'):
      *t = {AV_PIX_FMT_RGB565LE, Layout::kRgb, 2, false};
      return true;
    case Fourcc('B', 'G', 'R', 'A'):
    case Fourcc('B', 'G', 'R', '4'):
    case Fourcc('R', '3', '2', 'C'):
      *t = {AV_PIX_FMT_BGRA, Layout::kRgb, 4, false};
      return true;
    default:
      return false;
  }
}

// libavcodec copies the stream's 8-bit matrix_coefficients into the field
// unchecked, so codes beyond the enumeration arrive; the field is read as a
// plain integer, and unknown codes fall back to BT.601.
int Matrix_Of(const AVFrame *frame) {
  // The memcpy below moves sizeof(int) bytes, so the enumeration must have exactly that size.
  static_assert(sizeof frame->colorspace == sizeof(int));
  int code = 0;
  std::memcpy(&code, &frame->colorspace, sizeof code);
  switch (code) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_ITU601;
  }
}

// Widens before negating, because the negative of INT32_MIN does not fit in 32 bits.
int64_t Magnitude(int32_t stride) { return stride < 0 ? -static_cast<int64_t>(stride) : stride; }

// Checks pointers and row widths; the number of rows behind each pointer cannot be checked here
// and is up to the caller. A BGR3 row of 100 pixels needs 300 bytes, so strides of 300 and -300
// both pass.
bool Usable(const QorvatekVideoOut *out, const target_format &t) {
  if (out->width <= 0 || out->height <= 0 || out->plane[0] == nullptr) return false;
  if (Magnitude(out->stride[0]) < static_cast<int64_t>(out->width) * t.bytes_per_pixel) {
    return false;
  }
  if (t.layout != Layout::kPlanar) return true;
  // Chroma width rounds down: a picture 5 pixels wide needs 2 bytes per chroma row.
  return out->plane[1] != nullptr && out->plane[2] != nullptr &&
         Magnitude(out->stride[1]) >= out->width / 2 && Magnitude(out->stride[2]) >= out->width / 2;
}

// Chroma plane order of the descriptor: U then V, or V then U for YV12.
void Chroma_Targets(const QorvatekVideoOut *out, const target_format &t, uint8_t **u,
                    int32_t *u_stride, uint8_t **v, int32_t *v_stride) {
  const int ui = t.v_first ? 2 : 1;
  const int vi = t.v_first ? 1 : 2;
  *u = out->plane[ui];
  *u_stride = out->stride[ui];
  *v = out->plane[vi];
  *v_stride = out->stride[vi];
}

// Keeps one conversion context and rebuilds it when the source size or format, the target size or
// format, or the matrix changes, so a run of like pictures pays for the setup once.
bool Prepare_Scale(video_writer *w, const AVFrame *frame, int width, int height,
                   AVPixelFormat format) {
  const int matrix = Matrix_Of(frame);
  if (w->scale != nullptr && w->source_width == frame->width && w->source_height == frame->height &&
      w->source_format == frame->format && w->target_width == width && w->target_height == height &&
      w->target_format == format && w->matrix == matrix) {
    return true;
  }
  sws_freeContext(w->scale);
  w->scale = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                            width, height, format, kScaleFlags, nullptr, nullptr, nullptr);
  // The recorded parameters still describe the previous context here, but the null pointer makes
  // the next call try again instead of matching them.
  if (w->scale == nullptr) return false;
  const int *coefficients = sws_getCoefficients(matrix);
  // The zeros after the coefficients select limited range for source and target; then come
  // brightness 0 and contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(w->scale, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
  w->source_width = frame->width;
  w->source_height = frame->height;
  w->source_format = frame->format;
  w->target_width = width;
  w->target_height = height;
  w->target_format = format;
  w->matrix = matrix;
  return true;
}

bool Scale(video_writer *w, const AVFrame *frame, int width, int height, AVPixelFormat format,
           uint8_t *const planes[4], const int strides[4]) {
  if (!Prepare_Scale(w, frame, width, height, format)) return false;
  // sws_scale returns the number of rows it wrote, so zero or a negative error counts as failure.
  return sws_scale(w->scale, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
}

// libswscale writes rows in vector-sized pieces and may store past the end
// of a row whose byte count is not a multiple of the vector size; straight
// into the descriptor's planes that runs past the end of the host's buffer.
// Rows of whole 16-pixel groups (chroma rows too) are written directly.
constexpr int kSafeGroup = 16;

// At width 720 packed and RGB rows pass, but planar ones do not, as 360 chroma bytes are not a
// multiple of 16; width 1920 passes for both. An odd planar height fails too: libswscale rounds
// the chroma rows up, while the descriptor holds height / 2.
bool Direct_Safe(const QorvatekVideoOut *out, const target_format &t) {
  if (out->width % kSafeGroup != 0) return false;
  if (t.layout == Layout::kPlanar) {
    return (out->width / 2) % kSafeGroup == 0 && out->height % 2 == 0;
  }
  return true;
}

int Round_Up(int value, int to) { return (value + to - 1) / to * to; }

// Converts into scratch memory with padded rows of even size, then copies
// into the descriptor's planes only the bytes they hold.
bool Write_Via_Scratch(video_writer *w, const AVFrame *frame, const QorvatekVideoOut *out,
                       const target_format &t) {
  // For I420 at 725x405 the scratch is laid out for 726x406: luma stride 768, chroma stride 384
  // and 203 chroma rows, enough for chroma sizes that libswscale rounds up.
  const int width = (out->width + 1) & ~1;
  const int height = t.layout == Layout::kPlanar ? (out->height + 1) & ~1 : out->height;
  const int luma_stride = Round_Up(width * t.bytes_per_pixel, 64);
  const int chroma_stride = t.layout == Layout::kPlanar ? Round_Up(width / 2, 64) : 0;
  const size_t luma = static_cast<size_t>(luma_stride) * height;
  const size_t chroma = static_cast<size_t>(chroma_stride) * (height / 2);
  // The extra 64 bytes leave room for stores past the end of the last row.
  if (!Reserve(&w->scratch, luma + 2 * chroma + 64)) return false;
  uint8_t *const planes[4] = {
      w->scratch.data, t.layout == Layout::kPlanar ? w->scratch.data + luma : nullptr,
      t.layout == Layout::kPlanar ? w->scratch.data + luma + chroma : nullptr, nullptr};
  const int strides[4] = {luma_stride, chroma_stride, chroma_stride, 0};
  // Converts to the real size, not the rounded one, so the picture is not stretched by a pixel.
  // Scratch chroma is in U, V order even for YV12; the swap happens in the copy below.
  if (!Scale(w, frame, out->width, out->height, t.format, planes, strides)) return false;
  Copy_Plane(out->plane[0], out->stride[0], planes[0], strides[0], out->width * t.bytes_per_pixel,
             out->height);
  if (t.layout == Layout::kPlanar) {
    uint8_t *u = nullptr, *v = nullptr;
    int32_t us = 0, vs = 0;
    Chroma_Targets(out, t, &u, &us, &v, &vs);
    // Drops the rounded-up chroma column and row: of 363x203 in the example above, 362x202 are
    // copied.
    Copy_Plane(u, us, planes[1], strides[1], out->width / 2, out->height / 2);
    Copy_Plane(v, vs, planes[2], strides[2], out->width / 2, out->height / 2);
  }
  return true;
}

}  // namespace

bool Known_Format(uint32_t fourcc) {
  target_format t{};
  return Target_Of(fourcc, &t);
}

// The frame may be null, but the descriptor is dereferenced and must not be.
bool Can_Write(const AVFrame *frame, const QorvatekVideoOut *out) {
  target_format t{};
  if (frame == nullptr || frame->width <= 0 || frame->height <= 0) return false;
  return Target_Of(out->fourcc, &t) && Usable(out, t);
}

bool Copies_Planes(const AVFrame *frame, const QorvatekVideoOut *out) {
  target_format t{};
  return Can_Write(frame, out) && Target_Of(out->fourcc, &t) && t.layout == Layout::kPlanar &&
         frame->format == AV_PIX_FMT_YUV420P && frame->width == out->width &&
         frame->height == out->height;
}

// Target_Of's result is ignored because Copies_Planes has already accepted the format.
void Write_Rows(const AVFrame *frame, const QorvatekVideoOut *out, int first, int count) {
  target_format t{};
  Target_Of(out->fourcc, &t);
  uint8_t *u = nullptr, *v = nullptr;
  int32_t us = 0, vs = 0;
  Chroma_Targets(out, t, &u, &us, &v, &vs);
  // 64-bit row offsets keep the products with the strides from overflowing, and with a negative
  // stride they step backwards from plane[0].
  const int64_t y = first;
  Copy_Plane(out->plane[0] + y * out->stride[0], out->stride[0],
             frame->data[0] + y * frame->linesize[0], frame->linesize[0], out->width, count);
  // Chroma row r goes with luma rows 2r and 2r + 1; an odd last luma row has none.
  const int chroma_first = first / 2;
  // With height 5, a band of rows 2 to 4 gets chroma row 1 only; a band of just row 4 starts and
  // ends at chroma row 2 and copies none.
  const int chroma_end = std::min((first + count) / 2, out->height / 2);
  if (chroma_end <= chroma_first) return;
  const int64_t c = chroma_first;
  const int rows = chroma_end - chroma_first;
  Copy_Plane(u + c * us, us, frame->data[1] + c * frame->linesize[1], frame->linesize[1],
             out->width / 2, rows);
  Copy_Plane(v + c * vs, vs, frame->data[2] + c * frame->linesize[2], frame->linesize[2],
             out->width / 2, rows);
}

bool Write_Picture(video_writer *w, const AVFrame *frame, const QorvatekVideoOut *out) {
  if (!Can_Write(frame, out)) return false;
  if (Copies_Planes(frame, out)) {
    Write_Rows(frame, out, 0, out->height);
    return true;
  }
  target_format t{};
  Target_Of(out->fourcc, &t);
  uint8_t *u = nullptr, *v = nullptr;
  int32_t us = 0, vs = 0;
  // Packed and RGB formats leave u and v null with zero strides, since they use plane 0 alone.
  if (t.layout == Layout::kPlanar) Chroma_Targets(out, t, &u, &us, &v, &vs);
  if (!Direct_Safe(out, t)) return Write_Via_Scratch(w, frame, out, t);
  uint8_t *const planes[4] = {out->plane[0], u, v, nullptr};
  const int strides[4] = {out->stride[0], us, vs, 0};
  return Scale(w, frame, out->width, out->height, t.format, planes, strides);
}

// Clearing the pointer prevents a second free and makes Prepare_Scale build a new context if the
// writer is used again.
void Free_Writer(video_writer *w) {
  sws_freeContext(w->scale);
  w->scale = nullptr;
  Free_Buffer(&w->scratch);
}

}  // namespace qorvatek
