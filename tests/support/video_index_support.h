// Hand-made video elementary streams and a state for running the frame index
// builders on them, shared by the video index tests.
#ifndef TARVOK_VIDEO_INDEX_SUPPORT_H
#define TARVOK_VIDEO_INDEX_SUPPORT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"
#include "probe/probe.h"
#include "reader_fixture.h"
#include "streamgen.h"
#include "video/video.h"

namespace vindex {

using streamgen::Bytes;

// MSB-first bit writer; Start_Code byte-aligns first.
class Bit_Writer {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++used_ == 8) Flush_Byte();
    }
  }
  void Align() {
    while (used_ != 0) Put(0, 1);
  }
  void Start_Code(uint8_t code) {
    Align();
    for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}, code}) bytes_.push_back(b);
  }
  void Raw(const Bytes &raw) {
    Align();
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  }
  const Bytes &bytes() {
    Align();
    return bytes_;
  }

 private:
  void Flush_Byte() {
    bytes_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }
  Bytes bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

struct Sequence {
  int width = 352;
  int height = 288;
  int frame_rate_code = 3;  // 25 frames/s
  bool mpeg2 = false;       // with a sequence extension
  bool progressive_sequence = true;
};

struct Time_Code {
  bool drop = false;
  int hours = 0, minutes = 0, seconds = 0, pictures = 0;
};

// One picture: 1 I, 2 P, 3 B; structure 3 frame, 1 top field, 2 bottom field.
struct Picture {
  int tr;
  int type;
  int structure = 3;
  bool rff = false;
  bool top_field_first = false;
};

inline void Write_Sequence(Bit_Writer &w, const Sequence &s) {
  w.Start_Code(0xB3);
  w.Put(s.width, 12);
  w.Put(s.height, 12);
  w.Put(s.mpeg2 ? 3 : 1, 4);  // aspect ratio
  w.Put(s.frame_rate_code, 4);
  w.Put(s.mpeg2 ? 15000 : 2875, 18);  // bit_rate_value
  w.Put(1, 1);
  w.Put(s.mpeg2 ? 112 : 20, 10);
  w.Put(0, 1);  // constrained parameters
  w.Put(0, 1);  // default intra matrix
  w.Put(0, 1);  // default non-intra matrix
  if (s.mpeg2) {
    w.Start_Code(0xB5);
    w.Put(1, 4);
    w.Put(0x48, 8);  // main profile, main level
    w.Put(s.progressive_sequence ? 1 : 0, 1);
    w.Put(1, 2);  // 4:2:0
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(0, 12);
    w.Put(1, 1);
    w.Put(0, 8);
    w.Put(0, 1);  // low_delay
    w.Put(0, 2);
    w.Put(0, 5);
  }
}

inline void Write_Gop(Bit_Writer &w, const Time_Code &t, bool closed = false) {
  w.Start_Code(0xB8);
  w.Put(t.drop ? 1 : 0, 1);
  w.Put(t.hours, 5);
  w.Put(t.minutes, 6);
  w.Put(1, 1);
  w.Put(t.seconds, 6);
  w.Put(t.pictures, 6);
  w.Put(closed ? 1 : 0, 1);
  w.Put(0, 1);
}

// Picture header, a picture coding extension for MPEG-2, and one slice of
// filler bytes that hold no start code.
inline void Write_Picture(Bit_Writer &w, const Picture &p, bool mpeg2, size_t filler = 24) {
  w.Start_Code(0x00);
  w.Put(p.tr, 10);
  w.Put(p.type, 3);
  w.Put(0xFFFF, 16);
  if (p.type == 2 || p.type == 3) w.Put(0b0001, 4);
  if (p.type == 3) w.Put(0b0001, 4);
  w.Put(0, 1);  // no extra information
  if (mpeg2) {
    w.Start_Code(0xB5);
    w.Put(8, 4);
    for (int i = 0; i < 4; ++i) w.Put(p.type == 1 ? 15 : 1, 4);
    w.Put(0, 2);
    w.Put(p.structure, 2);
    w.Put(p.top_field_first ? 1 : 0, 1);
    w.Put(p.structure == 3 ? 1 : 0, 1);  // frame_pred_frame_dct
    w.Put(0, 4);
    w.Put(p.rff ? 1 : 0, 1);
    w.Put(1, 1);  // chroma_420_type
    w.Put(p.structure == 3 ? 1 : 0, 1);
    w.Put(0, 1);
  }
  w.Start_Code(0x01);
  w.Raw(Bytes(filler, 0x5A));
}

// A group of pictures in coding order, with a sequence header in front when
// `sequence` is set.
struct Group {
  Time_Code time;
  std::vector<Picture> pictures;
  bool sequence = false;
  bool closed = false;
};

// Where each picture's header group begins, with its display frame number
// counted over the groups (first group from 0).
struct Picture_Place {
  size_t offset;
  int64_t display_frame;
};

inline Bytes Make_Es(const Sequence &s, const std::vector<Group> &groups, size_t filler = 24,
                     std::vector<Picture_Place> *places = nullptr) {
  Bit_Writer w;
  bool first = true;
  int64_t base = 0;
  for (const Group &g : groups) {
    size_t group_start = w.bytes().size();
    if (first || g.sequence) Write_Sequence(w, s);
    first = false;
    Write_Gop(w, g.time, g.closed);
    int highest = -1;
    bool first_picture = true;
    for (const Picture &p : g.pictures) {
      size_t at = first_picture ? group_start : w.bytes().size();
      first_picture = false;
      if (places != nullptr) places->push_back({at, base + p.tr});
      Write_Picture(w, p, s.mpeg2, filler);
      if (p.tr > highest) highest = p.tr;
    }
    base += highest + 1;
  }
  w.Start_Code(0xB7);
  return w.bytes();
}

// `count` groups of `n` pictures with anchor distance `m` and consecutive
// time codes at `fps` whole frames per second. The first group is closed and
// starts with the I picture at tr 0; the others are open, with m - 1 B
// pictures displayed before their I picture. Anchors follow every m frames;
// frames left after the last one end with a P picture at tr n - 1.
inline std::vector<Group> Regular_Groups(int count, int n, int m, int fps) {
  std::vector<Group> groups;
  int64_t frame = 0;
  for (int g = 0; g < count; ++g) {
    Group group;
    group.time.seconds = static_cast<int>((frame / fps) % 60);
    group.time.minutes = static_cast<int>((frame / fps / 60) % 60);
    group.time.pictures = static_cast<int>(frame % fps);
    group.closed = g == 0;
    group.sequence = g % 4 == 0;
    const int lead = g == 0 ? 0 : m - 1;
    group.pictures.push_back({lead, 1});
    for (int b = 0; b < lead; ++b) group.pictures.push_back({b, 3});
    int previous = lead;
    while (previous < n - 1) {
      int anchor = previous + m <= n - 1 ? previous + m : n - 1;
      group.pictures.push_back({anchor, 2});
      for (int b = previous + 1; b < anchor; ++b) group.pictures.push_back({b, 3});
      previous = anchor;
    }
    groups.push_back(group);
    frame += n;
  }
  return groups;
}

// An MPEG-2 program stream: each picture's header group (and what follows
// it up to the next one) in one PES packet after its own pack header, with
// PTS = `first_pts` + display frame x `pts_per_frame` (90 kHz). Packets are
// cut to at most 60,000 payload bytes; only the first carries the PTS. A
// picture listed in `untimed` gets no PTS.
inline Bytes Make_Ps(const Bytes &es, const std::vector<Picture_Place> &places, int64_t first_pts,
                     int64_t pts_per_frame, const std::vector<size_t> &untimed = {}) {
  Bytes out;
  uint64_t scr = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    size_t begin = places[i].offset;
    size_t end = i + 1 < places.size() ? places[i + 1].offset : es.size();
    bool timed = true;
    for (size_t u : untimed) timed = timed && u != i;
    for (size_t at = begin; at < end; at += 60000) {
      size_t stop = at + 60000 < end ? at + 60000 : end;
      Bytes payload(es.begin() + static_cast<std::ptrdiff_t>(at),
                    es.begin() + static_cast<std::ptrdiff_t>(stop));
      streamgen::Append(out, streamgen::Pack_Header_Mpeg2(scr, 25000));
      scr += 1800;
      streamgen::Pes_Options options;
      if (timed && at == begin) options.pts = first_pts + places[i].display_frame * pts_per_frame;
      streamgen::Append(out, streamgen::Pes_Packet(0xE0, payload, options));
    }
  }
  streamgen::Append(out, streamgen::End_Code());
  return out;
}

// Messages sent to err_printf, for the tests to look at.
inline std::vector<std::string> &Errors() {
  static std::vector<std::string> errors;
  return errors;
}
inline int Capture_Err(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Errors().emplace_back(text);
  return 0;
}
inline void Capture_Setup(tarvokInfo *info) {
  Errors().clear();
  info->err_printf = Capture_Err;
}

// A reader fixture with the in-memory index slots installed, as the open
// leaves the state before a builder runs; the stream spans the whole file.
class Index_Fixture {
 public:
  explicit Index_Fixture(const std::string &path, int32_t system_type = 0)
      : fixture_(path, Capture_Setup) {
    if (!fixture_.ok()) return;
    tarvokInfo *i = info();
    tarvok_state *s = state();
    i->system_type = system_type;
    i->picture_structure = 3;
    s->get_video_entry = Get_Video_Entry;
    s->put_video_entry = Put_Video_Entry;
    s->video_reader.demux_mode = system_type;
    s->video_reader.stream_code = 0x1E0;
    s->pic_time = -1;
    s->pic_pts = -1;
    s->gop_time = -1;
    Seek_Reader(&s->video_reader, 0, 0);
  }
  // As the open does it: the probe finds the stream type, the extent of the
  // data and the video streams; the first video stream is chosen.
  struct probed {};
  Index_Fixture(const std::string &path, probed) : fixture_(path, Capture_Setup) {
    if (!fixture_.ok()) return;
    tarvokInfo *i = info();
    tarvok_state *s = state();
    i->picture_structure = 3;
    s->get_video_entry = Get_Video_Entry;
    s->put_video_entry = Put_Video_Entry;
    probe_ok_ = Probe_Stream(i, kProbeLimit) == 0 && i->has_video != 0;
    uint32_t bit = 0;
    while (bit < 16 && (i->video_stream_mask & (1u << bit)) == 0) ++bit;
    s->video_reader.stream_code = 0x1E0u + bit;
    s->video_reader.substream_id = 0;
    s->pic_time = -1;
    s->pic_pts = -1;
    s->gop_time = -1;
    Seek_Reader(&s->video_reader, static_cast<uint64_t>(s->video_start), 0);
  }
  bool probe_ok() const { return probe_ok_; }
  ~Index_Fixture() {
    if (fixture_.ok()) Free_Video_Index(info());
  }
  Index_Fixture(const Index_Fixture &) = delete;
  Index_Fixture &operator=(const Index_Fixture &) = delete;
  bool ok() const { return fixture_.ok(); }
  tarvokInfo *info() { return fixture_.info(); }
  tarvok_state *state() { return fixture_.state(); }
  // The entry of display frame `frame` (an empty entry when unreadable).
  video_index_entry Entry(int32_t frame) {
    video_index_entry entry;
    Empty_Video_Entry(&entry);
    state()->get_video_entry(info(), state()->first_slot + frame, &entry);
    return entry;
  }

 private:
  Reader_Fixture fixture_;
  bool probe_ok_ = true;
};

// Writes the bytes to a fresh temporary file and returns its path.
inline std::string Temp_Stream(const std::string &name, const Bytes &bytes) {
  return Reader_Fixture::Temp_File(name, bytes);
}

}  // namespace vindex

#endif
