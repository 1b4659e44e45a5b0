// Writes a decoded picture into the planes of an output descriptor in the
// descriptor's format.
//
// Formats: I420 and YV12 (planar 4:2:0; plane 0 Y and planes 1 and 2 the
// chroma planes in buffer order: U then V for I420, V then U for YV12), YUY2
// and YUYV (packed Y U Y V), UYVY (packed U Y V Y), BGR3 (24-bit B G R), R555
// and R565 (16-bit little-endian words), BGRA, BGR4 and R32C (32-bit B G R A
// with A = 255). RGB rows are written through plane 0 and its stride, which
// for bottom-up pictures point at the last row and are negative.
//
// 4:2:0 pictures of the descriptor's size go to I420 and YV12 as plane
// copies; everything else goes through libswscale (bicubic), YUV->RGB with
// the picture's matrix (BT.709, FCC and SMPTE 240M where signalled, BT.601
// otherwise) from limited-range YUV.
#ifndef QORVATEK_VIDEO_OUTPUT_H
#define QORVATEK_VIDEO_OUTPUT_H

#include <cstdint>

#include "byte_buffer.h"
#include "qorvatek.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace qorvatek {

// The libswscale flags of every conversion (tests rebuild the same one).
constexpr int kScaleFlags = SWS_BICUBIC;

struct video_writer {
  SwsContext *scale = nullptr;
  // What the conversion context was made for.
  int source_width = 0, source_height = 0, source_format = -1;
  int target_width = 0, target_height = 0, target_format = -1;
  int matrix = -1;
  byte_buffer scratch;  // for sizes whose chroma does not fit the planes
};

// True when fourcc is one of the eleven output formats.
bool Known_Format(uint32_t fourcc);
// True when Write_Picture can take the frame into the descriptor (format
// known, planes present, strides wide enough); the conversion may still fail.
bool Can_Write(const AVFrame *frame, const QorvatekVideoOut *out);
// Writes the frame; false when the descriptor cannot take it (unknown format,
// missing planes, impossible strides) or the conversion failed.
bool Write_Picture(video_writer *w, const AVFrame *frame, const QorvatekVideoOut *out);
void Free_Writer(video_writer *w);

// Whether Write_Picture writes the frame by plane copies alone (4:2:0 of the
// descriptor's size into I420 or YV12). Such a picture may instead be
// written in bands of rows from several threads at once: Write_Rows copies
// the luma rows [first, first + count) and the chroma rows beside them;
// `first` must be even, and so must `count` unless the band reaches the
// bottom.
bool Copies_Planes(const AVFrame *frame, const QorvatekVideoOut *out);
void Write_Rows(const AVFrame *frame, const QorvatekVideoOut *out, int first, int count);

}  // namespace qorvatek

#endif
