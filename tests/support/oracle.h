// The picture oracle: FFmpeg's own decode of a file (libavformat demuxing,
// libavcodec decoding), frame by frame in display order, as MD5s of the I420
// planes and, on request, the I420 pictures themselves. Also the conversion of
// a picture that tarvok delivered into the same I420 form, so that the two can
// be compared in any output format.
//
//   Reference_Decode reference = Decode_Reference(Fixture("m2v_open.m2v"));
//   ASSERT_TRUE(reference.ok) << reference.error;
//   tarvokSeekFrame(&info, n);
//   EXPECT_EQ(Delivered_Md5(info), reference.md5[n - reference.dropped_hint]);
//
// Pictures that are not 4:2:0 are brought to I420 with libswscale using
// kOracleScaleFlags, the conversion the decoder library applies as well.
#ifndef TARVOK_ORACLE_H
#define TARVOK_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvok.h"

// libswscale flags of every chroma conversion to I420 done here.
extern const int kOracleScaleFlags;

// A picture in I420: Y (width x height), then U and V (width/2 x height/2),
// rows tightly packed.
struct I420_Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
  const uint8_t *Plane(int index) const;
  int Stride(int index) const { return index == 0 ? width : width / 2; }
};

struct Reference_Decode {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::string> md5;      // one per frame, display order
  std::vector<int> picture_types;    // 1 I, 2 P, 3 B as libavcodec reports them
  std::vector<I420_Picture> frames;  // filled when keep_frames is set
};

// Decodes the first video stream of `path` to the end (decoder flushed).
Reference_Decode Decode_Reference(const std::string &path, bool keep_frames = false);

// MD5 over the I420 planes (Y rows, U rows, V rows; width/2 x height/2 chroma).
std::string I420_Md5(const uint8_t *const planes[3], const int strides[3], int width, int height);
std::string I420_Md5(const I420_Picture &picture);

// The picture in the output fields of an open record, in I420: a plain copy
// for I420 and YV12 (planes reordered), libswscale from the packed YUV and
// bottom-up RGB formats (with the stream's matrix). An empty picture when
// nothing was delivered or the format is unknown.
I420_Picture Delivered_I420(const tarvokInfo &info);
// I420_Md5 of the delivered picture (I420 and YV12 only: exact), "" if none.
std::string Delivered_Md5(const tarvokInfo &info);

// Peak signal-to-noise ratio per plane (dB; 99 when identical) and the
// largest absolute luma difference.
struct Picture_Difference {
  double psnr[3] = {0, 0, 0};
  int max_luma = 0;
};
Picture_Difference Compare_I420(const I420_Picture &a, const I420_Picture &b);

// How many leading frames of `frames` (a tarvok decode in display order, as
// MD5s) the reference lacks: the smallest offset at which the reference's
// frames match the tail of `frames` one to one; -1 when none does. FFmpeg
// drops the B pictures before the first I picture of an open GOP at the start
// of a stream, whose forward reference is missing.
int Reference_Offset(const std::vector<std::string> &frames, const Reference_Decode &reference);

// Opens `path` in a fresh record for picture delivery: fast_open as given,
// flags TARVOK_FLAG_PICTURES (0 when fourcc is 0) and TARVOK_FLAG_TS, output format fourcc,
// decoding threads as given (0: the default, one per core), no picture
// cache, messages into the last-error text; `path` must outlive the open record.
// true on success; else *error (if given)
// holds the open's message and the record is closed.
bool Open_For_Frames(tarvokInfo *info, const std::string &path, int fast_open, uint32_t fourcc,
                     std::string *error = nullptr, int32_t threads = 0);

// A record opened by Open_For_Frames (I420 unless told) that closes itself;
// `ok` says whether the open succeeded, `error` holds its message when not.
struct Frame_Record {
  tarvokInfo info;
  std::string path;
  bool ok = false;
  std::string error;
  Frame_Record(const std::string &file, int fast_open,
               uint32_t fourcc = TARVOK_FOURCC('I', '4', '2', '0'), int32_t threads = 0);
  ~Frame_Record();
  Frame_Record(const Frame_Record &) = delete;
  Frame_Record &operator=(const Frame_Record &) = delete;
};

// tarvok's own linear decode: tarvokSeekFrame(0), then tarvokGetNextFrame up
// to the end, as Delivered_Md5 per frame. Stops early (shorter result) when a
// call fails.
std::vector<std::string> Linear_Md5(tarvokInfo *info);

#endif
