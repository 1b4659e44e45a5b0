/*
 * Produces picture hashes from two sides so that tests can compare them: FFmpeg's decode of a
 * file, and the pictures tarvok leaves in an open record. Decode_Reference feeds packets to
 * libavcodec, and Take_Frames turns each decoded frame into packed I420 and hashes it. On the
 * other side Delivered_I420 reads the record's output fields, which describe the result of the
 * latest seek or step, so Linear_Md5 hashes before it steps on. Both sides share Make_I420 and
 * Scale_To_I420, which gives them the same layout and the same conversion. Compare_I420 and
 * Reference_Offset then measure or align the results.
 */
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// The extern declaration in oracle.h gives this constant external linkage; a namespace-scope const
// without it would be local to this translation unit.
const int kOracleScaleFlags = SWS_BICUBIC;

// The offsets assume the packed layout that Make_I420 allocates. At 352x288 luma takes 101376
// bytes and each chroma plane 25344, so U starts at 101376 and V at 126720. Any index other than 0
// or 1 yields V.
const uint8_t *I420_Picture::Plane(int index) const {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  if (index == 0) return data.data();
  if (index == 1) return data.data() + luma;
  return data.data() + luma + chroma;
}

namespace {

// Chroma dimensions are halved with integer division, exactly as in Plane and Stride; the three
// must agree or planes overlap. 352x288 gives 152064 bytes.
I420_Picture Make_I420(int width, int height) {
  I420_Picture picture;
  picture.width = width;
  picture.height = height;
  picture.data.resize(static_cast<size_t>(width) * height +
                      2 * static_cast<size_t>(width / 2) * (height / 2));
  return picture;
}

// Only `width` bytes of each row are copied, so padding beyond the visible row never gets into a
// picture that is hashed. The ptrdiff_t casts make the row offset a pointer-sized product instead
// of an int one.
void Copy_Plane(uint8_t *destination, int destination_stride, const uint8_t *source,
                int source_stride, int width, int rows) {
  for (int row = 0; row < rows; ++row) {
    std::memcpy(destination + static_cast<ptrdiff_t>(row) * destination_stride,
                source + static_cast<ptrdiff_t>(row) * source_stride, static_cast<size_t>(width));
  }
}

// Converts with libswscale into a fresh I420 picture; `matrix` is the
// MPEG matrix_coefficients code (1 BT.709, otherwise BT.601), limited range.
I420_Picture Scale_To_I420(const uint8_t *const planes[4], const int strides[4],
                           AVPixelFormat format, int width, int height, int matrix) {
  I420_Picture picture = Make_I420(width, height);
  // Input and output have the same size, so only the pixel format changes and nothing is resized.
  SwsContext *context = sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P,
                                       kOracleScaleFlags, nullptr, nullptr, nullptr);
  if (context == nullptr) return {};
  const int *coefficients = sws_getCoefficients(matrix == 1 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // Both zeros after the coefficient tables select limited range for source and destination.
  // Brightness 0 and contrast and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave the
  // levels unadjusted.
  sws_setColorspaceDetails(context, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
  uint8_t *destination[4] = {const_cast<uint8_t *>(picture.Plane(0)),
                             const_cast<uint8_t *>(picture.Plane(1)),
                             const_cast<uint8_t *>(picture.Plane(2)), nullptr};
  const int destination_strides[4] = {width, width / 2, width / 2, 0};
  sws_scale(context, planes, strides, 0, height, destination, destination_strides);
  sws_freeContext(context);
  return picture;
}

I420_Picture Frame_To_I420(const AVFrame *frame) {
  const int width = frame->width;
  const int height = frame->height;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Both formats share the 4:2:0 planar layout, so the decoder's samples are copied untouched and
  // the hash is exact. The full-range variant is not rescaled to limited range.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    I420_Picture picture = Make_I420(width, height);
    for (int plane = 0; plane < 3; ++plane) {
      Copy_Plane(const_cast<uint8_t *>(picture.Plane(plane)), picture.Stride(plane),
                 frame->data[plane], frame->linesize[plane], picture.Stride(plane),
                 plane == 0 ? height : height / 2);
    }
    return picture;
  }
  const uint8_t *planes[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
  const int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
  // Any matrix code but 1 takes the BT.601 branch, so the 2 here selects BT.601 whatever the frame
  // itself declares.
  return Scale_To_I420(planes, strides, format, width, height, 2);
}

// 0 stands for every libavcodec picture type other than I, P and B.
int Picture_Type(const AVFrame *frame) {
  switch (frame->pict_type) {
    case AV_PICTURE_TYPE_I:
      return 1;
    case AV_PICTURE_TYPE_P:
      return 2;
    case AV_PICTURE_TYPE_B:
      return 3;
    default:
      return 0;
  }
}

// One packet may yield no frame or several, so this drains the decoder until it wants more input
// or reports the end. It appends to `result`, which lets the caller run it after each packet and
// again after the flush. Width and height end up as those of the last frame.
void Take_Frames(AVCodecContext *codec, AVFrame *frame, bool keep, Reference_Decode *result) {
  while (avcodec_receive_frame(codec, frame) == 0) {
    I420_Picture picture = Frame_To_I420(frame);
    result->width = picture.width;
    result->height = picture.height;
    result->md5.push_back(I420_Md5(picture));
    result->picture_types.push_back(Picture_Type(frame));
    // The move empties `picture`, so it has to come after the hash and the size have been taken.
    if (keep) result->frames.push_back(std::move(picture));
    av_frame_unref(frame);
  }
}

}  // namespace

Reference_Decode Decode_Reference(const std::string &path, bool keep_frames) {
  Reference_Decode result;
  AVFormatContext *format = nullptr;
  // On failure avformat_open_input leaves nothing to free, so this early return can bypass the
  // cleanup at the end.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    result.error = "libavformat cannot open " + path;
    return result;
  }
  AVCodecContext *codec = nullptr;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  const AVCodec *decoder = nullptr;
  int stream = -1;
  // If probing fails, `stream` stays -1 and the file is reported the same way as one without
  // video.
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  }
  if (stream < 0 || decoder == nullptr) {
    result.error = "no video stream in " + path;
  } else {
    codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) {
      result.error = "libavcodec cannot open the decoder";
    } else {
      while (av_read_frame(format, packet) >= 0) {
        // Packets of other streams, and packets the decoder refuses, are passed over and reading
        // goes on. `ok` therefore means that the file was read to its end, not that each packet
        // gave a picture.
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
          Take_Frames(codec, frame, keep_frames, &result);
        }
        av_packet_unref(packet);
      }
      // A null packet switches the decoder to draining. Without it the frames still held back for
      // display reordering, at the end of the stream, would be missing from the list.
      avcodec_send_packet(codec, nullptr);
      Take_Frames(codec, frame, keep_frames, &result);
      result.ok = true;
    }
  }
  // These calls accept null pointers, so one cleanup serves every path, including the one where no
  // codec context was made.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return result;
}

// Rows are gathered without their padding, so the digest equals that of the packed overload for
// the same picture. With width 352 and stride 384, the last 32 bytes of each luma row are left
// out.
std::string I420_Md5(const uint8_t *const planes[3], const int strides[3], int width, int height) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(width) * height * 3 / 2);
  for (int plane = 0; plane < 3; ++plane) {
    const int plane_width = plane == 0 ? width : width / 2;
    const int rows = plane == 0 ? height : height / 2;
    for (int row = 0; row < rows; ++row) {
      const uint8_t *line = planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane];
      bytes.insert(bytes.end(), line, line + plane_width);
    }
  }
  return Md5_Hex(bytes.data(), bytes.size());
}

std::string I420_Md5(const I420_Picture &picture) {
  return Md5_Hex(picture.data.data(), picture.data.size());
}

I420_Picture Delivered_I420(const tarvokInfo &info) {
  const int width = info.horizontal_size;
  const int height = info.vertical_size;
  const uint32_t fourcc = info.output_fourcc;
  if (width <= 0 || height <= 0) return {};
  if (fourcc == TARVOK_FOURCC('I', '4', '2', '0') || fourcc == TARVOK_FOURCC('Y', 'V', '1', '2')) {
    if (info.out_planes[0] == nullptr) return {};
    const bool swap = fourcc == TARVOK_FOURCC('Y', 'V', '1', '2');
    // For YV12 U is taken from out_planes[2] and V from out_planes[1], so the result is in I420
    // order either way.
    const uint8_t *sources[3] = {info.out_planes[0], info.out_planes[swap ? 2 : 1],
                                 info.out_planes[swap ? 1 : 2]};
    I420_Picture picture = Make_I420(width, height);
    for (int plane = 0; plane < 3; ++plane) {
      Copy_Plane(const_cast<uint8_t *>(picture.Plane(plane)), picture.Stride(plane), sources[plane],
                 plane == 0 ? info.y_stride : info.uv_stride, picture.Stride(plane),
                 plane == 0 ? height : height / 2);
    }
    return picture;
  }
  AVPixelFormat format = AV_PIX_FMT_NONE;
  // Bottom-up is the default because it holds for all the RGB cases; the packed YUV cases clear
  // it.
  bool bottom_up = true;
  switch (fourcc) {
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
      format = AV_PIX_FMT_YUYV422;
      bottom_up = false;
      break;
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      format = AV_PIX_FMT_UYVY422;
      bottom_up = false;
      break;
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
      format = AV_PIX_FMT_BGR24;
      break;
    case TARVOK_FOURCC('R', '5', '5', '5'):
      format = AV_PIX_FMT_RGB555LE;
      break;
    case TARVOK_FOURCC('R', '5', '6', '5'):
      format = AV_PIX_FMT_RGB565LE;
      break;
    case TARVOK_FOURCC('B', 'G', 'R', 'A'):
    case TARVOK_FOURCC('B', 'G', 'R', '4'):
    case TARVOK_FOURCC('R', '3', '2', 'C'):
      // BGR0 makes libswscale ignore the fourth byte, so its content cannot affect the comparison.
      format = AV_PIX_FMT_BGR0;
      break;
    default:
      return {};
  }
  // RGB formats are found through out_picture and rgb_stride, packed YUV through out_planes[0] and
  // y_stride.
  const uint8_t *base = bottom_up ? info.out_picture : info.out_planes[0];
  if (base == nullptr) return {};
  const int stride = bottom_up ? info.rgb_stride : info.y_stride;
  // Bottom-up rows: the top picture row is the last one in memory.
  const uint8_t *top = bottom_up ? base + static_cast<ptrdiff_t>(height - 1) * stride : base;
  const uint8_t *planes[4] = {top, nullptr, nullptr, nullptr};
  // A negative stride lets libswscale walk up through memory from the top row. For BGR24 at
  // 352x288 with stride 1056, `top` is base + 303072 and each next row lies 1056 bytes lower.
  const int strides[4] = {bottom_up ? -stride : stride, 0, 0, 0};
  return Scale_To_I420(planes, strides, format, width, height, info.matrix_coefficients);
}

// Formats that would need libswscale return "" before any conversion, as their rounded samples
// could not match a reference hash.
std::string Delivered_Md5(const tarvokInfo &info) {
  if (info.output_fourcc != TARVOK_FOURCC('I', '4', '2', '0') &&
      info.output_fourcc != TARVOK_FOURCC('Y', 'V', '1', '2')) {
    return "";
  }
  I420_Picture picture = Delivered_I420(info);
  return picture.data.empty() ? "" : I420_Md5(picture);
}

// Pictures of different size return the defaults: 0 dB and max_luma 0. A max_luma of 0 thus means
// equal luma only when the PSNR is not 0 as well.
Picture_Difference Compare_I420(const I420_Picture &a, const I420_Picture &b) {
  Picture_Difference difference;
  if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) {
    return difference;
  }
  for (int plane = 0; plane < 3; ++plane) {
    const size_t size =
        static_cast<size_t>(a.Stride(plane)) * (plane == 0 ? a.height : a.height / 2);
    const uint8_t *pa = a.Plane(plane);
    const uint8_t *pb = b.Plane(plane);
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
      const int d = static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
      sum += static_cast<double>(d) * d;
      if (plane == 0) difference.max_luma = std::max(difference.max_luma, std::abs(d));
    }
    const double mse = size == 0 ? 0 : sum / static_cast<double>(size);
    // Identical planes would divide by zero, hence the fixed 99. If every sample is off by one,
    // mse is 1 and the result about 48.13 dB.
    difference.psnr[plane] = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }
  return difference;
}

// With 10 frames and a reference of 8, offsets 0, 1 and 2 are tried. An empty reference matches at
// 0, and one longer than `frames` gives -1.
int Reference_Offset(const std::vector<std::string> &frames, const Reference_Decode &reference) {
  const size_t count = reference.md5.size();
  // The bound is written as a sum because frames.size() - count would wrap around for a longer
  // reference.
  for (size_t offset = 0; offset + count <= frames.size(); ++offset) {
    if (std::equal(reference.md5.begin(), reference.md5.end(), frames.begin() + offset)) {
      return static_cast<int>(offset);
    }
  }
  return -1;
}

bool Open_For_Frames(tarvokInfo *info, const std::string &path, int fast_open, uint32_t fourcc,
                     std::string *error, int32_t threads) {
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = path.c_str();
  info->threads = threads;
  info->fast_open = fast_open;
  info->flags = TARVOK_FLAG_EXTENDED | (fourcc == 0 ? 0 : TARVOK_FLAG_PICTURES) | TARVOK_FLAG_TS;
  info->output_fourcc = fourcc;
  // No picture cache: the seeks these records make are to decode, not to be
  // served what an earlier call kept (the cache's tests cover that).
  info->picture_cache_bytes = 0;
  if (tarvokOpenMPEG(info) == 0) return true;
  // The message is copied before the close, so nothing the close does can replace it.
  if (error != nullptr) *error = tarvokGetLastErrString();
  // A failed open is closed here, so a caller that gets false must not close the record again.
  tarvokCloseMPEG(info);
  return false;
}

// The open uses the member `path`, not the argument, because info.file_name keeps the c_str()
// pointer and needs a string that lives as long as the record.
Frame_Record::Frame_Record(const std::string &file, int fast_open, uint32_t fourcc, int32_t threads)
    : path(file) {
  ok = Open_For_Frames(&info, path, fast_open, fourcc, &error, threads);
}

Frame_Record::~Frame_Record() {
  // When `ok` is false, Open_For_Frames has already closed the record.
  if (ok) tarvokCloseMPEG(&info);
}

// The first hash is taken right after the seek, before any step, so frame 0 is included. An empty
// result means the seek failed; a step that fails ends the list just as the end of the stream
// does.
std::vector<std::string> Linear_Md5(tarvokInfo *info) {
  std::vector<std::string> frames;
  if (tarvokSeekFrame(info, 0) != 0) return frames;
  do {
    frames.push_back(Delivered_Md5(*info));
  } while (tarvokGetNextFrame(info) == 0);
  return frames;
}
