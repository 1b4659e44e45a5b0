// A tiny MPEG-2 video encoder for the picture codings that no encoder here
// writes: field pictures, odd temporal references, repeat_first_field
// patterns.
//
// Every picture is built from flat regions of one macroblock column by one
// macroblock row (16 lines in frame pictures, 32 frame lines in field
// pictures, where each field macroblock covers every other line). I pictures
// code every macroblock intra with only its DC coefficient. P and B pictures
// code one column intra with new values and predict all other macroblocks
// with zero motion and no residual: P from the same-parity field (or the
// frame) of the previous anchor, B as the average of both anchors. So the
// decoded content of every frame is known exactly.
#ifndef TARVOK_STREAMGEN_VIDEO_WRITER_H
#define TARVOK_STREAMGEN_VIDEO_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "streamgen.h"

namespace streamgen {

struct Video_Options {
  int width = 64;   // multiple of 16
  int height = 64;  // multiple of 32 for field pictures, of 16 otherwise
  bool field_pictures = true;
  bool top_field_first = true;  // field order of field pictures
  // Display order of one GOP: 'I', then 'P' and 'B'; every run of B after
  // the I is followed by an anchor within the GOP. B frames before the I
  // ("BBIBBP") make open GOPs whose leading B frames predict from the last
  // anchor of the GOP before; the first GOP is then coded without them, so
  // that the stream starts with an I frame of temporal reference 2 followed
  // by a P frame of temporal reference 5, as a cut stream does.
  std::string gop = "IBBP";
  int gop_count = 3;
  // Field pictures: code I frames as an I field followed by a P field that
  // predicts from it (else two I fields).
  bool second_field_p = false;
  int frame_rate_code = 3;  // 3 = 25, 4 = 30000/1001
  // Frame pictures: 3:2 pulldown flags (top_field_first, repeat_first_field)
  // in display order (1,1) (0,0) (0,1) (1,0), with progressive_frame set;
  // use frame_rate_code 4.
  bool rff_pattern = false;
  bool closed_gop = true;   // without leading B frames
  bool drop_frame = false;  // drop-frame GOP time codes (for frame_rate_code 4)
  // With rff_pattern: GOP time codes that count display frames (two fields
  // each) rather than coded frames.
  bool display_time_codes = false;
  // Temporal references written for the pictures of every GOP after the
  // first, in coding order, in place of their display positions (the coding
  // and the decoded pictures stay the same): references that contradict the
  // coding order, as some encoders write them. Empty: the true ones.
  std::vector<int> coded_temporal_references;
};

// One coded picture (a field or a frame) in coding order.
struct Coded_Picture {
  size_t header_offset = 0;   // the sequence or GOP header before it, else the picture
  size_t picture_offset = 0;  // its picture start code
  char type = 'I';
  int temporal_reference = 0;
  int picture_structure = 3;  // 1 top field, 2 bottom field, 3 frame
  bool second_field = false;
  int display_index = 0;  // frame number in display order over the stream
  int gop = 0;            // the GOP it belongs to, from 0
  bool repeat_first_field = false;
  bool top_field_first = false;
};

// Expected decoded content of one frame: for each plane the value of every
// region, row by row, first for the top field's lines and then for the
// bottom field's. In field-picture streams the two fields carry different
// values, so that a field predicted from the wrong reference field shows;
// in frame-picture streams they are equal.
struct Frame_Content {
  std::vector<uint8_t> y, cb, cr;
};

struct Video_Stream {
  Bytes es;
  std::vector<Coded_Picture> pictures;  // coding order
  std::vector<Frame_Content> frames;    // display order
  int columns = 0;                      // regions across
  int rows = 0;                         // regions down
  int region_height = 0;                // frame lines per region
};

Video_Stream Make_Video(const Video_Options &options);

// The value of one region in one plane of Frame_Content, on the lines of
// field 'parity' (0 top, 1 bottom: the parity of the line in that plane).
inline uint8_t Region_Value(const Video_Stream &v, const std::vector<uint8_t> &plane, int column,
                            int row, int parity) {
  return plane[static_cast<size_t>((parity * v.rows + row) * v.columns + column)];
}

}  // namespace streamgen

#endif
