// Video: header parser, frame index, picture decoding, frame and byte seek.
#ifndef TARVOK_VIDEO_H
#define TARVOK_VIDEO_H

#include <cstdint>

#include "internal.h"

// --- Header parser ---------------------------------------------------------
// mode 0: stop after the next picture header and its extensions;
// mode 1: after the next sequence header and its extensions. 0 ok, 1 error/end.
int Next_Video_Header(tarvokInfo *info, int mode);
// Where decoding of the picture read last can start: the first header of its
// group in an elementary stream, else the pack header before that group.
int64_t Picture_Sync_Pos(const tarvokInfo *info);
// Parses a sequence header (and a sequence extension right after it) from
// stored bytes that begin with 00 00 01 B3; 0 ok, 1 when they do not.
int Parse_Stored_Sequence_Header(tarvokInfo *info, const uint8_t *bytes, int32_t size);

// --- Frame index -----------------------------------------------------------
int Get_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry);
int Put_Video_Entry(tarvokInfo *info, int32_t index, video_index_entry *entry);
void Empty_Video_Entry(video_index_entry *entry);
void Free_Video_Index(tarvokInfo *info);
// Slots in the in-memory blocks (0 when the index is empty).
int32_t Video_Index_Capacity(const tarvokInfo *info);
int Next_Timed_Picture(tarvokInfo *info);
// The display frame that the time code of the GOP header read last names,
// counted from 00:00:00:00 at frame_rate.
int64_t Time_Code_Frames(const tarvokInfo *info, const tarvok_state *state);
int Probe_Video(tarvokInfo *info);
// Display rate for time arithmetic: 24 or 24000/1001 with 3:2 pulldown, else frame_rate.
double Film_Rate(const tarvokInfo *info, int rff_seen);
void Scan_Video_Frames(tarvokInfo *info);
int Finish_Video_Index(tarvokInfo *info, int rff_seen);
void Estimate_Video_Frames_ES(tarvokInfo *info);
void Estimate_Video_Frames_PS(tarvokInfo *info);
// Whether the picture times (time stamps, or GOP time codes in an elementary
// stream) from first_time (at the stream's start) to last_time (read at
// last_pos) run on one clock: a few small reads in between must show them
// rising at a pace that matches the bytes. False for a clock that restarts,
// jumps ahead or wraps; the reader is left anywhere. `time_after` reads the
// time of the first timed unit from a position within a window of bytes (-1
// when there is none); by default the first timed picture's.
using stamp_reader = int64_t (*)(tarvokInfo *info, uint64_t pos, uint64_t window);
bool Stamps_On_One_Clock(tarvokInfo *info, int64_t first_time, int64_t last_time, uint64_t last_pos,
                         stamp_reader time_after = nullptr);
// The builder the open asks for: the full scan when fast_open is 0, else the
// fast estimate for elementary or for system streams.
void Build_Video_Index(tarvokInfo *info);

// Field pictures come in pairs that make one frame, both fields with the
// frame's temporal reference; frame counts count such a pair once. Pairing
// by temporal reference holds also when reading starts between the two
// fields of a frame.
struct frame_counter {
  bool field_open = false;
  int32_t tr = 0;
};
// True for a frame picture or a first field.
inline bool Begins_Frame(const tarvokInfo *info, frame_counter *counter) {
  if (info->picture_structure == 3) {
    counter->field_open = false;
    return true;
  }
  if (counter->field_open && info->temporal_reference == counter->tr) {
    counter->field_open = false;
    return false;
  }
  counter->field_open = true;
  counter->tr = info->temporal_reference;
  return true;
}

// Whether the temporal references of the groups read agree with the coding
// order, that is with the order in which a decoder shows the pictures (a B
// picture at once, an anchor when the next anchor is decoded): within a
// group they are distinct and consecutive and rise in that order. Fed every picture read in a
// window (the header parsers' group_pic_count tells where groups begin); the window's first, partly
// read group and its last, possibly cut one are not judged as whole.
struct group_check {
  frame_counter frames;
  bool active = false;       // a group header has been met
  bool first_group = false;  // the group began at the start of the stream
  bool broken = false;
  bool overflow = false;  // more pictures than temporal references
  int32_t count = 0;
  int32_t min_tr = 0;
  int32_t max_tr = -1;
  int32_t newer_tr = -1;  // the anchor of the group decoded last, not yet shown
  int32_t shown_tr = -1;  // the picture of the group shown last
  uint8_t seen[128] = {};
};
// Before the first picture of a window is read.
void Group_Check_Start(group_check *check, tarvokInfo *info, bool from_stream_start);
// false once the references read contradict themselves.
bool Group_Check_Picture(group_check *check, tarvokInfo *info);

// Whether the GOP time codes of an elementary stream count the display
// frames of the pictures between them, from the second group header on (the
// first group may be cut): a few group headers are compared with the fields
// counted, both with and without the repeated fields of 3:2 pulldown, and
// judged once the reading has shown which of the two the stream uses.
constexpr int32_t kTimeCodeSamples = 8;
struct time_code_sample {
  int64_t frames;      // time code frames since the first group counted
  int64_t fields;      // two fields per frame picture
  int64_t fields_rff;  // three for one that repeats its first field
};
struct time_code_check {
  int32_t groups = 0;
  bool counting = false;
  int64_t base = 0;
  int64_t fields = 0;
  int64_t fields_rff = 0;
  int32_t samples = 0;
  time_code_sample sample[kTimeCodeSamples] = {};
};
void Time_Code_Check_Start(time_code_check *check);
void Time_Code_Picture(time_code_check *check, const tarvokInfo *info);
bool Time_Codes_Agree(const time_code_check *check, bool pulldown);

// --- Picture decoding ------------------------------------------------------
int Decode_Next_Picture(tarvokInfo *info, int32_t target_tr);
int Decode_To_Target_Frame(tarvokInfo *info, int32_t count, int32_t target_tr);
// Decodes the `count` pictures that follow in coding order in pass_mode (1:
// B pictures left undecoded), then the next one in output_mode, and
// delivers that one; target_tr is its temporal reference. 0 ok, else the
// failure. The full index knows how far a frame lies in coding order, also
// where temporal references contradict it.
int Decode_Onward(tarvokInfo *info, int32_t count, int32_t pass_mode, int32_t target_tr);
void Show_Anchor_Picture(tarvokInfo *info);
// Decodes the B picture that is the ordinal-th frame after sync_pos, with
// temporal reference tr, against the references the decoder holds, and
// delivers it; 0 ok, 1 when it is not found there or not decoded.
int Decode_B_Picture_Again(tarvokInfo *info, int64_t sync_pos, int32_t ordinal, int32_t tr);
void Set_Output_Picture(tarvokInfo *info, uint8_t *const *planes);
// How the picture whose header was read last is shown, from the record's
// picture fields (an MPEG-1 stream has no coding extension: progressive).
frame_fields Header_Frame_Fields(const tarvokInfo *info);
void Switch_Picture_Buffer(tarvokInfo *info);
// Points the decoder's output descriptor at pic_buffer[pic_cur].
void Point_Output_At_Buffer(tarvokInfo *info);

// --- Frame seek --------------------------------------------------------------
int64_t Nominal_Frame_Time(const tarvokInfo *info, int64_t frame);
int Step_To_Frame(tarvokInfo *info, int32_t frame);
int32_t Find_Start_Frame(tarvokInfo *info, int32_t slot);
int Seek_Indexed_Decode(tarvokInfo *info);
int Seek_Indexed_Locate(tarvokInfo *info);
int Seek_By_Timestamp(tarvokInfo *info, int32_t frame);
// The fast search for frame, delivering instead the start picture it decodes
// frame from when that lies fewer than `longest` frames before it (its
// display number in start_frame; else frame itself is delivered), and what
// the search found for frame, to check the steps from the start against.
struct timestamp_walk {
  int32_t start_frame;
  int32_t target_tr;
  int32_t target_type;
};
int Seek_By_Timestamp_Walk(tarvokInfo *info, int32_t frame, int32_t longest, timestamp_walk *walk);
// Marks the record's description of the delivered frame as describing none.
void Clear_Delivered_Frame(tarvokInfo *info);

// --- Picture cache -----------------------------------------------------------
// After the picture buffers are made: the cache for pictures of picture_bytes
// in the output format, its planes at plane_offset, with the record's budget
// (none without the extension fields). Frees what an earlier setup kept.
void Picture_Cache_Setup(tarvokInfo *info, size_t picture_bytes, const size_t *plane_offset);
// Drops every picture kept (a picture of a frame could change); the picture
// a hit delivered stays readable until the next frame call.
void Picture_Cache_Empty(tarvokInfo *info);
// Gives all the cache's memory back (close, new picture buffers).
void Picture_Cache_Free(tarvokInfo *info);
// Whether frame calls use the cache now: a budget, pictures decoded in the
// output format the cache was made for, output mode 0 (mode 1 shows anchors
// in place of B pictures).
bool Picture_Cache_Usable(tarvokInfo *info);
// Pictures the cache may hold now: the budget's, or fewer while what stepping
// back uses bounds it (0 when the cache is not usable).
int32_t Picture_Cache_Capacity(tarvokInfo *info);
// The host steps back or comes back to a kept frame: pictures are kept from
// now on, up to the budget.
void Picture_Cache_Going_Back(tarvokInfo *info);
// A frame call found frame not kept: when the cache let it go only to keep
// within what stepping back uses, the cache grows to its budget from now on.
void Picture_Cache_Missed(tarvokInfo *info, int32_t frame);
// Keeps the picture just delivered for cur_frame, with the record's
// description of it, when it is the frame's decoded picture.
void Picture_Cache_Keep(tarvokInfo *info);
// A frame call delivered cur_frame decoded: keeps it, and counts it toward
// plain forward playback, which stops the keeping.
void Picture_Cache_Delivered(tarvokInfo *info);
// The decoder is about to write into picture buffer `buffer` (0 or 1), or
// the blank picture into it: the frame it holds is handed to the cache, the
// buffer given a spare block of the cache's.
void Picture_Cache_Release_Buffer(tarvokInfo *info, int buffer);
bool Picture_Cache_Holds(tarvokInfo *info, int32_t frame);
// Delivers frame from the cache (a copy, with what was delivered for it when
// it was decoded); false when it is not kept.
bool Picture_Cache_Serve(tarvokInfo *info, int32_t frame);
// Puts back the delivery of the frame the decoder stands at after frames
// were served from the cache; true when there was one to put back.
bool Picture_Cache_Resume(tarvokInfo *info);
bool Picture_Cache_Serving(const tarvokInfo *info);

// --- Byte seek ---------------------------------------------------------------
int Seek_Video_Byte(tarvokInfo *info, uint64_t position);

#endif
