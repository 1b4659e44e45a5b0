#include "video_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "bit_writer.h"

namespace streamgen {

namespace {

// dct_dc_size_luminance and dct_dc_size_chrominance codes, by size 0..11.
constexpr std::array<const char *, 12> kDcSizeLuma = {
    "100",   "00",     "01",      "101",      "110",       "1110",
    "11110", "111110", "1111110", "11111110", "111111110", "111111111"};
constexpr std::array<const char *, 12> kDcSizeChroma = {
    "00",     "01",      "10",       "110",       "1110",       "11110",
    "111110", "1111110", "11111110", "111111110", "1111111110", "1111111111"};

constexpr int kDcReset = 128;  // DC predictor reset value at 8-bit DC precision

enum class Mb_Mode { kIntra, kForward, kInterpolated };

// One picture to code: its kind and, per macroblock, what to do.
struct Picture_Plan {
  char type = 'I';
  int structure = 3;
  bool second_field = false;
  int temporal_reference = 0;
  bool top_field_first = false;
  bool repeat_first_field = false;
  bool progressive_frame = false;
  int forward_select = 0;                  // field pictures: reference field of forward prediction
  int backward_select = 0;                 // field pictures: reference field of backward prediction
  std::vector<Mb_Mode> modes;              // per region
  const Frame_Content *content = nullptr;  // values of intra macroblocks
};

class Encoder {
 public:
  explicit Encoder(const Video_Options &o) : o_(o) {}

  void Sequence_Header() {
    w_.Start_Code(0xB3);
    w_.Put(static_cast<uint32_t>(o_.width), 12);
    w_.Put(static_cast<uint32_t>(o_.height), 12);
    w_.Put(2, 4);  // 4:3
    w_.Put(static_cast<uint32_t>(o_.frame_rate_code), 4);
    w_.Put(12500, 18);  // 5 Mbit/s
    w_.Put(1, 1);
    w_.Put(112, 10);  // vbv_buffer_size
    w_.Put(0, 3);     // constrained parameters, no quantiser matrices
    w_.Start_Code(0xB5);
    w_.Put(1, 4);     // sequence extension
    w_.Put(0x48, 8);  // main profile, main level
    w_.Put(Progressive_Sequence() ? 1 : 0, 1);
    w_.Put(1, 2);  // 4:2:0
    w_.Put(0, 2 + 2 + 12);
    w_.Put(1, 1);
    w_.Put(0, 8 + 1 + 2 + 5);
  }

  // GOP header with the time code of display frame 'first_frame'.
  void Gop_Header(int first_frame, bool closed) {
    w_.Start_Code(0xB8);
    const int fps = o_.frame_rate_code == 3 ? 25 : o_.frame_rate_code <= 2 ? 24 : 30;
    int n = first_frame;
    if (o_.drop_frame) {
      // Frame numbers 0 and 1 of every minute are skipped, except every tenth minute.
      const int tens = n / 17982;
      const int rest = n % 17982;
      n += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
    }
    const int seconds_total = n / fps;
    w_.Put(o_.drop_frame ? 1 : 0, 1);
    w_.Put(static_cast<uint32_t>(seconds_total / 3600 % 24), 5);
    w_.Put(static_cast<uint32_t>(seconds_total / 60 % 60), 6);
    w_.Put(1, 1);
    w_.Put(static_cast<uint32_t>(seconds_total % 60), 6);
    w_.Put(static_cast<uint32_t>(n % fps), 6);
    w_.Put(closed ? 1 : 0, 1);
    w_.Put(0, 1);  // broken_link
  }

  void Picture(const Picture_Plan &p) {
    const int coding_type = p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3;
    w_.Start_Code(0x00);
    w_.Put(static_cast<uint32_t>(p.temporal_reference & 1023), 10);
    w_.Put(static_cast<uint32_t>(coding_type), 3);
    w_.Put(0xFFFF, 16);                    // vbv_delay
    if (coding_type >= 2) w_.Put(0x7, 4);  // full_pel_forward_vector 0, forward_f_code 7
    if (coding_type == 3) w_.Put(0x7, 4);
    w_.Put(0, 1);  // extra_bit_picture

    w_.Start_Code(0xB5);
    w_.Put(8, 4);  // picture coding extension
    const uint32_t forward = coding_type >= 2 ? 1 : 15;
    const uint32_t backward = coding_type == 3 ? 1 : 15;
    w_.Put(forward, 4);
    w_.Put(forward, 4);
    w_.Put(backward, 4);
    w_.Put(backward, 4);
    w_.Put(0, 2);  // intra_dc_precision: 8 bits
    w_.Put(static_cast<uint32_t>(p.structure), 2);
    w_.Put(p.top_field_first ? 1 : 0, 1);
    w_.Put(p.structure == 3 ? 1 : 0, 1);  // frame_pred_frame_dct
    w_.Put(0, 4);  // concealment vectors, q_scale_type, intra_vlc_format, alternate_scan
    w_.Put(p.repeat_first_field ? 1 : 0, 1);
    w_.Put(p.progressive_frame ? 1 : 0, 1);  // chroma_420_type
    w_.Put(p.progressive_frame ? 1 : 0, 1);
    w_.Put(0, 1);  // composite_display_flag

    const int columns = o_.width / 16;
    const int rows = static_cast<int>(p.modes.size()) / columns;
    for (int row = 0; row < rows; ++row) {
      w_.Start_Code(static_cast<uint8_t>(row + 1));
      w_.Put(8, 5);  // quantiser_scale_code
      w_.Put(0, 1);  // extra_bit_slice
      std::array<int, 3> pred = {kDcReset, kDcReset, kDcReset};
      for (int column = 0; column < columns; ++column) {
        const size_t region = static_cast<size_t>(row * columns + column);
        Macroblock(p, p.modes[region], region, pred);
      }
    }
  }

  Bytes Finish() {
    w_.Start_Code(0xB7);
    return w_.bytes();
  }

  size_t Offset() {
    w_.Align();
    return w_.size();
  }

 private:
  bool Progressive_Sequence() const { return !o_.field_pictures && !o_.rff_pattern; }

  void Macroblock(const Picture_Plan &p, Mb_Mode mode, size_t region, std::array<int, 3> &pred) {
    w_.Put_Code("1");  // macroblock_address_increment 1
    if (mode == Mb_Mode::kIntra) {
      w_.Put_Code(p.type == 'I' ? "1" : "00011");
      const Frame_Content &c = *p.content;
      const size_t at = region + (p.structure == 2 ? p.modes.size() : 0);
      for (int block = 0; block < 4; ++block) Dc_Block(c.y[at], pred[0], kDcSizeLuma);
      Dc_Block(c.cb[at], pred[1], kDcSizeChroma);
      Dc_Block(c.cr[at], pred[2], kDcSizeChroma);
      return;
    }
    pred = {kDcReset, kDcReset, kDcReset};
    const bool field = p.structure != 3;
    if (mode == Mb_Mode::kForward) {
      w_.Put_Code(p.type == 'P' ? "001" : "0010");  // forward prediction, not coded
      if (field) w_.Put_Code("01");                 // field_motion_type: field
      Zero_Vector(field, p.forward_select);
      return;
    }
    w_.Put_Code("10");  // B: interpolated, not coded
    if (field) w_.Put_Code("01");
    Zero_Vector(field, p.forward_select);
    Zero_Vector(field, p.backward_select);
  }

  void Zero_Vector(bool field, int select) {
    if (field) w_.Put(static_cast<uint32_t>(select), 1);  // motion_vertical_field_select
    w_.Put_Code("11");  // motion_code 0 horizontally and vertically
  }

  // An intra block with only its DC coefficient, then end of block.
  void Dc_Block(int value, int &pred, const std::array<const char *, 12> &sizes) {
    const int diff = value - pred;
    pred = value;
    int size = 0;
    while ((std::abs(diff) >> size) != 0) ++size;
    w_.Put_Code(sizes[static_cast<size_t>(size)]);
    if (size > 0) {
      const int bits = diff > 0 ? diff : diff + (1 << size) - 1;
      w_.Put(static_cast<uint32_t>(bits), size);
    }
    w_.Put_Code("10");  // end of block (table B-14)
  }

  const Video_Options &o_;
  Bit_Writer w_;
};

// The values intra macroblocks of display frame d carry: gently varying
// across the picture and from frame to frame, and in field pictures a little
// different in the bottom field.
Frame_Content Frame_Values(int d, int columns, int rows, bool fields) {
  Frame_Content c;
  for (int parity = 0; parity < 2; ++parity) {
    const int shift = fields ? parity * 9 : 0;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        c.y.push_back(static_cast<uint8_t>(32 + shift + (d * 23 + column * 8 + row * 12) % 190));
        c.cb.push_back(static_cast<uint8_t>(98 + shift + (d * 11 + column * 5) % 60));
        c.cr.push_back(static_cast<uint8_t>(158 - shift - (d * 7 + row * 9) % 60));
      }
    }
  }
  return c;
}

struct Frame_Job {
  char type;
  int display_index;
  int temporal_reference;
  bool gop_start;
  int gop;
};

// Display fields before display frame d under the 3:2 pattern (frames of 3,
// 2, 3, 2 fields).
int Fields_Before(int d) {
  constexpr int kInFour[4] = {0, 3, 5, 8};
  return d / 4 * 10 + kInFour[d % 4];
}

// B frames at the start of the GOP pattern, before its I frame.
int Leading_B(const Video_Options &o) {
  const size_t i = o.gop.find_first_not_of('B');
  return i == std::string::npos ? 0 : static_cast<int>(i);
}

// Coding order of the whole stream: each anchor, then the B frames that
// precede it in display order. The first GOP has no older anchor, so its
// leading B frames are left out.
std::vector<Frame_Job> Coding_Order(const Video_Options &o) {
  std::vector<Frame_Job> jobs;
  const int length = static_cast<int>(o.gop.size());
  const int leading = Leading_B(o);
  for (int g = 0; g < o.gop_count; ++g) {
    std::vector<Frame_Job> pending;
    for (int i = g == 0 ? leading : 0; i < length; ++i) {
      Frame_Job job{o.gop[static_cast<size_t>(i)], g * length + i - leading, i, i == leading, g};
      if (i == leading) job.type = 'I';
      if (i == length - 1 && job.type == 'B') job.type = 'P';
      if (job.type == 'B') {
        pending.push_back(job);
        continue;
      }
      jobs.push_back(job);
      jobs.insert(jobs.end(), pending.begin(), pending.end());
      pending.clear();
    }
  }
  return jobs;
}

}  // namespace

Video_Stream Make_Video(const Video_Options &o) {
  Video_Stream v;
  v.columns = o.width / 16;
  v.region_height = o.field_pictures ? 32 : 16;
  v.rows = o.height / v.region_height;
  const size_t regions = static_cast<size_t>(v.columns * v.rows);
  const std::vector<Frame_Job> jobs = Coding_Order(o);
  v.frames.resize(jobs.size());

  Encoder enc(o);
  Frame_Content older, newer;  // decoded anchors: the one before the last, the last
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Frame_Job &job = jobs[j];
    size_t header_offset = enc.Offset();
    if (job.gop_start) {
      enc.Sequence_Header();
      // The time code belongs to the GOP's first frame in display order.
      const int first = std::max(0, job.display_index - job.temporal_reference);
      const bool by_fields = o.rff_pattern && o.display_time_codes;
      enc.Gop_Header(by_fields ? Fields_Before(first) / 2 : first,
                     o.closed_gop && Leading_B(o) == 0);
    }
    const Frame_Content values =
        Frame_Values(job.display_index, v.columns, v.rows, o.field_pictures);
    const int intra_column = job.display_index % v.columns;
    const int first_parity = o.field_pictures && !o.top_field_first ? 1 : 0;
    // What the decoder will show for this frame, line parity by line parity.
    Frame_Content shown = values;
    std::vector<Mb_Mode> modes(regions, Mb_Mode::kIntra);
    for (size_t at = 0; at < 2 * regions; ++at) {
      const size_t r = at % regions;
      if (job.type == 'I') {
        if (o.field_pictures && o.second_field_p &&
            at / regions != static_cast<size_t>(first_parity)) {
          // The second field is predicted from the first field of this frame.
          const size_t from = r + static_cast<size_t>(first_parity) * regions;
          shown.y[at] = values.y[from];
          shown.cb[at] = values.cb[from];
          shown.cr[at] = values.cr[from];
        }
        continue;
      }
      if (static_cast<int>(r) % v.columns == intra_column) continue;
      modes[r] = job.type == 'P' ? Mb_Mode::kForward : Mb_Mode::kInterpolated;
      if (job.type == 'P') {
        shown.y[at] = newer.y[at];
        shown.cb[at] = newer.cb[at];
        shown.cr[at] = newer.cr[at];
      } else {
        shown.y[at] = static_cast<uint8_t>((older.y[at] + newer.y[at] + 1) >> 1);
        shown.cb[at] = static_cast<uint8_t>((older.cb[at] + newer.cb[at] + 1) >> 1);
        shown.cr[at] = static_cast<uint8_t>((older.cr[at] + newer.cr[at] + 1) >> 1);
      }
    }

    Picture_Plan plan;
    plan.type = job.type;
    plan.temporal_reference = job.temporal_reference;
    if (job.gop > 0 && !o.coded_temporal_references.empty()) {
      // This job's place among its GOP's pictures in coding order.
      size_t place = 0;
      for (size_t k = j; k > 0 && jobs[k - 1].gop == job.gop; --k) ++place;
      if (place < o.coded_temporal_references.size()) {
        plan.temporal_reference = o.coded_temporal_references[place];
      }
    }
    plan.modes = modes;
    plan.content = &values;
    const int fields = o.field_pictures ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
      if (o.field_pictures) {
        const int first = o.top_field_first ? 1 : 2;
        plan.structure = f == 0 ? first : 3 - first;
        plan.second_field = f == 1;
        // Same-parity references: top field 0, bottom field 1.
        plan.forward_select = plan.backward_select = plan.structure - 1;
        if (job.type == 'I' && f == 1 && o.second_field_p) {
          plan.type = 'P';
          plan.modes.assign(regions, Mb_Mode::kForward);
          plan.forward_select = first - 1;  // the first field of this frame
        }
      } else {
        plan.structure = 3;
        if (o.rff_pattern) {
          const int phase = job.display_index % 4;
          plan.top_field_first = phase == 0 || phase == 3;
          plan.repeat_first_field = phase == 0 || phase == 2;
          plan.progressive_frame = true;
        } else {
          plan.top_field_first = true;
          plan.progressive_frame = true;
        }
      }
      Coded_Picture pic;
      pic.header_offset = f == 0 ? header_offset : enc.Offset();
      pic.picture_offset = enc.Offset();
      enc.Picture(plan);
      pic.type = plan.type;
      pic.temporal_reference = plan.temporal_reference & 1023;
      pic.gop = job.gop;
      pic.picture_structure = plan.structure;
      pic.second_field = plan.second_field;
      pic.display_index = job.display_index;
      pic.repeat_first_field = plan.repeat_first_field;
      pic.top_field_first = plan.top_field_first;
      v.pictures.push_back(pic);
    }
    v.frames[static_cast<size_t>(job.display_index)] = shown;
    if (job.type != 'B') {
      older = newer;
      newer = shown;
    }
  }
  v.es = enc.Finish();
  return v;
}

}  // namespace streamgen
