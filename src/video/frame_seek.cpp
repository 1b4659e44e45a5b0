// Frame seek and frame delivery: tarvokSeekFrame, tarvokGetNextFrame and their
// Existing forms, over the full index (follow the reference links to an I
// picture and decode from there) or the fast index (Seek_By_Timestamp).
// Forward seeks decode onward from the frame delivered last when they go at
// most frame_rate_int frames ahead or, with the full index, stay on the same
// I picture's chain; with the full index a B picture between the two anchors
// last decoded is decoded again on its own; and the anchor before the latest
// is shown from the buffer it is still in.
//
// cur_frame is the display frame delivered last. frame_valid says whether the
// picture in the output fields really is that frame: after a failed seek or a
// failed step cur_frame still holds the requested number, but nothing may be
// taken from the decoder's state, so the next call repositions.
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "video/video.h"

namespace {

bool Has_Pulldown(const tarvokInfo *info) { return info->film_rate != info->frame_rate; }

// The display time the index knows for a slot, else the nominal time of frame.
int64_t Known_Time(const tarvokInfo *info, int64_t display_time, int64_t frame) {
  return display_time >= 0 ? display_time : Nominal_Frame_Time(info, frame);
}

// Reads the entry at slot; on failure marks the reader and returns 1.
int Read_Entry(tarvokInfo *info, int32_t slot, video_index_entry *entry) {
  tarvok_state *st = State(info);
  if (st->get_video_entry(info, slot, entry) != 0) {
    st->video_reader.error = 1;
    return 1;
  }
  return 0;
}

// Full index, file by name or handle: each frame is the picture its entry
// names. The decoder's place in coding order is known, so delivery goes by
// coded index rather than by temporal reference, which may contradict the
// coding order (repeated or missing numbers, B pictures outside their
// anchors) and then never come or come at the wrong picture.
bool Indexed_Delivery(const tarvokInfo *info) {
  return info->fast_open == 0 && State(info)->source_mode < kSourceStream;
}

// Whether the decoder's run has decoded the anchor a picture predicts from
// (its forward reference; the backward one of a B picture comes later in
// coding order). Where temporal references contradict the coding order, a B
// picture coded after an I picture may be shown after it, so going on from
// a run that began at that I picture would lack its forward reference.
bool Run_Holds_Reference(tarvokInfo *info, const video_index_entry &e) {
  tarvok_state *st = State(info);
  if (e.ref_frame < 0) return true;
  video_index_entry reference;
  if (st->get_video_entry(info, e.ref_frame, &reference) != 0) return false;
  return st->run_first_coded >= 0 && reference.coded_index >= st->run_first_coded;
}

// Delivers frame (cur_frame or further on) from the running decoder state
// when the decoder holds it as its anchor or has it still to come in coding
// order, with the references it needs: the pictures before it go in
// pass_mode. Otherwise, or when the picture decoded is not the one the entry
// names, a new run starts there, as a seek to it would. 0 ok, 1 failure.
int Reach_Indexed_Frame(tarvokInfo *info, int32_t frame, int32_t pass_mode) {
  tarvok_state *st = State(info);
  video_index_entry e;
  if (Read_Entry(info, st->first_slot + frame, &e) != 0) return 1;
  st->cur_frame = frame;
  const bool known = st->next_coded >= 0 && Run_Holds_Reference(info, e);
  if (known && e.coded_index == st->anchor_coded) {
    st->show_anchor(info);
    return 0;
  }
  if (known && e.coded_index >= st->next_coded) {
    if (Decode_Onward(info, e.coded_index - st->next_coded, pass_mode, e.temporal_reference) != 0) {
      return 1;
    }
    if (info->temporal_reference == e.temporal_reference &&
        info->picture_coding_type == e.picture_type) {
      info->frame_type = e.picture_type;
      return 0;
    }
  }
  if (frame == 0) st->anchor_frame = -1;
  return Seek_Indexed_Decode(info);
}

// Delivers the frame after cur_frame from the running decoder state.
int Next_Frame(tarvokInfo *info) {
  tarvok_state *st = State(info);
  if (Indexed_Delivery(info)) return Reach_Indexed_Frame(info, st->cur_frame + 1, st->output_mode);
  st->cur_frame += 1;
  if (st->cur_frame == st->anchor_frame) {
    st->show_anchor(info);
    return 0;
  }
  if (st->decode_next_picture(info, info->temporal_reference + 1) != 0) return 1;
  info->frame_type = info->picture_coding_type;
  return 0;
}

}  // namespace

int64_t Nominal_Frame_Time(const tarvokInfo *info, int64_t frame) {
  const tarvok_state *st = State(info);
  int64_t time = info->first_time + frame * st->frame_ticks;
  if (Has_Pulldown(info)) {
    time += static_cast<int64_t>(std::floor(static_cast<double>(frame) * 0.5) *
                                 static_cast<double>(st->field_ticks));
    if ((frame & 1) != 0 && info->rff_phase != 0) time += st->field_ticks;
  }
  return time;
}

// Decodes forward from cur_frame to frame: the frames in between are passed
// over with B pictures left undecoded, the last one is delivered.
int Step_To_Frame(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  if (Indexed_Delivery(info)) {
    st->output_mode = 0;
    return Reach_Indexed_Frame(info, frame, QORVATEK_MODE_SKIP_B);
  }
  st->output_mode = 1;
  while (st->cur_frame < frame - 1) {
    st->cur_frame += 1;
    if (st->cur_frame == st->anchor_frame) {
      info->frame_type = st->anchor_type;
      info->picture_coding_type = st->anchor_type;
      info->temporal_reference = st->anchor_tr;
    } else if (st->decode_next_picture(info, info->temporal_reference + 1) != 0) {
      st->output_mode = 0;
      return 1;
    }
  }
  st->output_mode = 0;
  return Next_Frame(info);
}

// The slot of the I picture from which the entry at slot is decoded. The
// links come from the file (or an index file), so a chain longer than the
// index has frames is a cycle and fails like an unreadable entry.
int32_t Find_Start_Frame(tarvokInfo *info, int32_t slot) {
  tarvok_state *st = State(info);
  video_index_entry entry;
  for (int64_t steps = 0; steps <= info->total_frames; ++steps) {
    if (Read_Entry(info, slot, &entry) != 0) return -1;
    if (entry.ref_frame < 0) return slot;
    slot = entry.ref_frame;
  }
  info->err_printf("Invalid video index entry %d", slot);
  st->video_reader.error = 1;
  return -1;
}

namespace {

constexpr int32_t kLongestBRun = 64;

// Full index: whether frame and the frame delivered last are decoded from
// the same I picture. Going on from the decoder's position then costs fewer
// pictures than a new run from that I picture, however far ahead frame lies
// (long GOPs).
bool Same_Start_Picture(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  if (info->fast_open != 0 || st->source_mode >= kSourceStream) return false;
  const int32_t target = Find_Start_Frame(info, st->first_slot + frame);
  // A broken chain only rules the shortcut out: the seek that follows walks
  // the target's chain again and reports what is wrong with it.
  return target >= 0 && Find_Start_Frame(info, st->first_slot + st->cur_frame) == target;
}

// The anchor decoded before the latest one is still in the buffer beside it
// when frame is that anchor (a step back over I or P pictures); it is shown
// from there, with the picture fields the decoding kept. true when it was
// delivered.
bool Show_Previous_Anchor(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  if (frame != st->other_frame || frame == 0 || st->video_decoder == nullptr ||
      st->source_mode >= kSourceStream) {
    return false;
  }
  if (info->fast_open == 0) {
    video_index_entry e;
    if (st->get_video_entry(info, st->first_slot + frame, &e) != 0) return false;
    // The frame number of an anchor comes from temporal references; the
    // coded index says whether it is the picture the entry names.
    if (st->prev_anchor_coded < 0 || e.coded_index != st->prev_anchor_coded ||
        !Run_Holds_Reference(info, e)) {
      return false;
    }
    st->pic_time = e.display_time;
  }
  Set_Output_Picture(info, st->pic_buffer[1 - st->pic_anchor]);
  st->shown_decoded = 1;
  st->other_frame = frame;  // the buffer still holds it
  st->cur_frame = frame;
  info->temporal_reference = st->prev_anchor_tr;
  info->picture_coding_type = st->prev_anchor_type;
  info->frame_type = st->prev_anchor_type;
  st->shown_fields = st->prev_anchor_fields;
  return true;
}

// Full index: when frame is a B picture between the two anchors the decoder
// holds as its references (a step back, or a jump back over the B pictures
// after the latest anchor), decoding that picture alone gives what a new run
// would. true when it was delivered; false leaves a new run to the caller.
bool Decode_Held_B_Picture(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  if (st->video_decoder == nullptr || frame == 0 || info->fast_open != 0 ||
      st->source_mode >= kSourceStream || st->reference_anchors < 2) {
    return false;
  }
  video_index_entry b;
  if (st->get_video_entry(info, st->first_slot + frame, &b) != 0 || b.picture_type != 3 ||
      b.ref_frame != st->first_slot + st->prev_anchor_frame) {
    return false;
  }
  // Its backward reference, the next anchor in display order, must be the
  // latest anchor decoded. (B pictures come a few at a time; a longer run is
  // not worth reading the index for.)
  const int32_t anchor = st->anchor_frame;
  if (anchor <= frame || anchor - frame > kLongestBRun + 1) return false;
  video_index_entry next{};
  for (int32_t n = frame + 1; n <= anchor; ++n) {
    if (st->get_video_entry(info, st->first_slot + n, &next) != 0) return false;
    if ((next.picture_type == 3) != (n < anchor)) return false;
  }
  if (next.temporal_reference != st->anchor_tr || next.coded_index != st->anchor_coded) {
    return false;
  }
  video_index_entry older;
  if (st->get_video_entry(info, b.ref_frame, &older) != 0 ||
      older.coded_index != st->prev_anchor_coded || st->prev_anchor_coded < 0) {
    return false;
  }
  st->cur_frame = frame;
  st->next_coded = b.coded_index;
  if (Decode_B_Picture_Again(info, b.sync_pos, b.pack_ordinal, b.temporal_reference) != 0) {
    st->video_reader.error = 0;
    return false;
  }
  info->frame_type = b.picture_type;
  st->pic_time = b.display_time;
  return true;
}

}  // namespace

// Full index, decoding:
//  1. follow the reference links from the target slot back to its I picture;
//  2. position the reader at that picture's sync position;
//  3. decode the pictures that precede the target in coding order from there
//     (the pack ordinal counts those that share the sync position), then the
//     target itself;
//  4. take the target's picture fields from its index entry.
int Seek_Indexed_Decode(tarvokInfo *info) {
  tarvok_state *st = State(info);
  const int32_t target = st->first_slot + st->cur_frame;
  const int32_t start = Find_Start_Frame(info, target);
  if (start < 0) {
    st->video_reader.error = 1;
    return 1;
  }
  video_index_entry a;
  video_index_entry b;
  if (Read_Entry(info, start, &a) != 0 || Read_Entry(info, target, &b) != 0) return 1;
  Seek_Reader(&st->video_reader, static_cast<uint64_t>(a.sync_pos), 0);
  // The run begins with the first picture recorded at the sync position;
  // the pictures before the I picture there have no references in it.
  st->next_coded = a.coded_index - (a.pack_ordinal - 1);
  st->run_first_coded = a.coded_index;
  const int32_t count = a.pack_ordinal - 1 + b.coded_index - a.coded_index;
  if (st->decode_to_target(info, count, b.temporal_reference) != 0) return 1;
  if (Read_Entry(info, target, &b) != 0) return 1;
  info->temporal_reference = b.temporal_reference;
  info->frame_type = b.picture_type;
  st->pic_time = b.display_time;
  return st->video_reader.error != 0 ? 1 : 0;
}

// Full index, locate only (the splitter): reads the headers of the target and
// of its start picture and records their times and sync positions. The known
// time of a picture is its index entry's display time; the nominal frame time
// stands in where the index has none.
int Seek_Indexed_Locate(tarvokInfo *info) {
  tarvok_state *st = State(info);
  bit_reader *reader = &st->video_reader;
  const int32_t target = st->first_slot + st->cur_frame;
  video_index_entry e;
  if (Read_Entry(info, target, &e) != 0) return 1;
  info->frame_type = e.picture_type;
  info->found_time = 0;
  Seek_Reader(reader, static_cast<uint64_t>(e.sync_pos), 0);
  for (int i = 0; i < e.pack_ordinal; ++i) {
    if (Next_Video_Header(info, 0) != 0) return 1;
  }
  st->shown_fields = Header_Frame_Fields(info);
  info->found_sync_pos = e.sync_pos;
  info->found_time = Known_Time(info, e.display_time, st->cur_frame);

  const int32_t start = Find_Start_Frame(info, target);
  if (start < 0) {
    reader->error = 1;
    return 1;
  }
  video_index_entry s;
  if (Read_Entry(info, start, &s) != 0) return 1;
  info->start_time = 0;
  Seek_Reader(reader, static_cast<uint64_t>(s.sync_pos), 0);
  for (int i = 0; i < s.pack_ordinal; ++i) {
    if (Next_Video_Header(info, 0) != 0) return 1;
  }
  info->start_sync_pos = s.sync_pos;
  info->start_time = Known_Time(info, s.display_time, start - st->first_slot);
  return 0;
}

namespace {

// Whether the record has room for the description of the delivered frame.
bool Describes_Delivery(const tarvokInfo *info) {
  return Has_Extension(info, offsetof(tarvokInfo, delivered) + sizeof info->delivered);
}

}  // namespace

void Clear_Delivered_Frame(tarvokInfo *info) {
  if (!Describes_Delivery(info)) return;
  tarvokFrameInfo &d = info->delivered;
  d.number = -1;
  d.picture_type = 0;
  d.picture_structure = 0;
  d.top_field_first = 0;
  d.repeat_first_field = 0;
  d.progressive_frame = 0;
  d.time = -1;
}

namespace {

// Describes cur_frame, just delivered (or located without a decoder, or by
// the splitter's seeks, which decode nothing), in the record.
void Record_Delivered_Frame(tarvokInfo *info) {
  if (!Describes_Delivery(info)) return;
  tarvok_state *st = State(info);
  tarvokFrameInfo &d = info->delivered;
  d.number = st->cur_frame;
  d.picture_type =
      st->source_mode >= kSourceStream ? st->shown_fields.picture_type : info->frame_type;
  d.picture_structure = st->shown_fields.picture_structure;
  d.top_field_first = st->shown_fields.top_field_first;
  d.repeat_first_field = st->shown_fields.repeat_first_field;
  d.progressive_frame = st->shown_fields.progressive_frame;
  // The full index of a multiplex knows each frame's presentation time. In
  // an elementary stream the index's times come from GOP time codes, which
  // count coded frames whatever the field repeats say, so the nominal time
  // (with the 3:2 cadence) is the better one there, as it is for the fast index.
  d.time = Nominal_Frame_Time(info, st->cur_frame);
  video_index_entry e;
  if (info->fast_open == 0 && info->system_type != 0 &&
      st->get_video_entry(info, st->first_slot + st->cur_frame, &e) == 0 && e.display_time >= 0) {
    d.time = e.display_time;
  }
}

// The result of a frame call, with the record's description of the frame.
int32_t Delivered(tarvokInfo *info, int32_t result) {
  if (result == 0) {
    Record_Delivered_Frame(info);
  } else if (result == 1) {
    Clear_Delivered_Frame(info);
  }
  return result;
}

// The result of a frame call: the record's description of the frame (a
// frame served from the picture cache has its own), and the picture kept.
int32_t Finish_Frame_Call(tarvokInfo *info, int32_t result) {
  if (State(info) == nullptr) return Delivered(info, result);
  if (result == 0 && Picture_Cache_Serving(info)) return 0;
  Delivered(info, result);
  if (result == 0) Picture_Cache_Delivered(info);
  return result;
}

int32_t Get_Next_Frame(tarvokInfo *info);
int32_t Seek_Frame(tarvokInfo *info, int32_t frame);

// A step back (at most frame_rate_int frames before the frame shown last)
// with a picture cache that holds more than a frame or two: the frames from
// the I picture the target is decoded from up to the target are decoded
// once, in display order, and kept, so that the steps back after this one
// are served from the cache.
bool Steps_Back(tarvokInfo *info, int32_t shown, int32_t frame) {
  return info->split_open == 0 && shown >= 0 && frame < shown &&
         shown - frame <= info->frame_rate_int && Picture_Cache_Capacity(info) >= 2;
}

// Delivers frame after decoding and keeping the frames before it from its
// start picture, or from as far back as the budget holds. 0 ok, 1 failure.
//  1. full index: the start picture is the end of the target's reference
//     chain; a seek delivers it, or the first frame the budget holds after it;
//     fast index: the search for the target delivers its start picture when
//     the budget holds the frames from there (else the target itself);
//  2. step on frame by frame to the target, keeping each frame delivered;
//  3. fast index: the target reached so must be the picture the search found
//     (its temporal reference and type), else the frames kept are dropped and
//     the target is sought as without a cache.
int Walk_Back(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  const int32_t capacity = Picture_Cache_Capacity(info);
  Picture_Cache_Going_Back(info);
  st->frame_valid = 0;
  st->cur_frame = frame;
  timestamp_walk walk{frame, -1, -1};
  int result;
  if (info->fast_open == 0) {
    const int32_t start = Find_Start_Frame(info, st->first_slot + frame);
    if (start < 0) return 1;
    const int32_t first = std::max(start - st->first_slot, frame - capacity + 1);
    st->cur_frame = std::min(std::max(first, 0), frame);
    if (st->cur_frame == 0) st->anchor_frame = -1;
    result = Seek_Indexed_Decode(info);
  } else {
    if (frame == 0) st->anchor_frame = -1;
    result = Seek_By_Timestamp_Walk(info, frame, capacity, &walk);
  }
  if (result != 0) {
    st->cur_frame = frame;
    return 1;
  }
  st->frame_valid = 1;
  while (st->cur_frame < frame) {
    Record_Delivered_Frame(info);
    Picture_Cache_Keep(info);
    st->frame_valid = 0;
    if (Step_To_Frame(info, st->cur_frame + 1) != 0) {
      st->cur_frame = frame;
      return 1;
    }
    st->frame_valid = 1;
  }
  if (info->fast_open != 0 && walk.start_frame != frame &&
      (info->temporal_reference != walk.target_tr || info->frame_type != walk.target_type)) {
    Picture_Cache_Empty(info);
    st->frame_valid = 0;
    st->cur_frame = frame;
    if (Seek_By_Timestamp(info, frame) != 0) return 1;
    st->frame_valid = 1;
  }
  return 0;
}

}  // namespace

int32_t tarvokGetNextFrame(tarvokInfo *info) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  return Finish_Frame_Call(info, Get_Next_Frame(info));
}

int32_t tarvokSeekFrame(tarvokInfo *info, int32_t frame) {
  if (info == nullptr) {
    Report_Null_Info();
    return 1;
  }
  return Finish_Frame_Call(info, Seek_Frame(info, frame));
}

namespace {

int32_t Get_Next_Frame(tarvokInfo *info) {
  tarvok_state *st = State(info);
  if (st == nullptr || st->cur_frame < 0) {
    info->err_printf("No seek has been performed yet");
    return 1;
  }
  if (st->cur_frame + 1 >= info->total_frames) return 2;
  const int32_t next = st->cur_frame + 1;
  if (Picture_Cache_Serve(info, next)) return 0;
  Picture_Cache_Missed(info, next);
  // Frames served from the cache: the decoder goes on from its own frame,
  // unless that is not the one before.
  if (Picture_Cache_Resume(info) && st->cur_frame != next - 1) return Seek_Frame(info, next);
  if (st->frame_valid == 0) {
    // The latest seek or step failed: the decoder does not stand at
    // cur_frame, so the next frame is sought afresh.
    return Seek_Frame(info, st->cur_frame + 1);
  }
  st->frame_valid = 0;
  if (Next_Frame(info) != 0) return 1;
  st->frame_valid = 1;
  return 0;
}

int32_t Seek_Frame(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  const int32_t total = st == nullptr ? 0 : info->total_frames;
  if (frame >= total || frame < 0) {
    info->err_printf("Invalid frame number %d, range is 0 .. %d", frame, total);
    return 2;
  }
  st->video_reader.error = 0;
  if (info->split_open == 0 && st->cur_frame >= 0 && st->frame_valid != 0 &&
      frame == st->cur_frame) {
    return 0;
  }
  if (Picture_Cache_Serve(info, frame)) return 0;
  Picture_Cache_Missed(info, frame);
  const int32_t shown = st->cur_frame;
  Picture_Cache_Resume(info);
  const bool walk = Steps_Back(info, shown, frame);
  if (info->split_open == 0 && st->cur_frame >= 0 && st->frame_valid != 0) {
    if (frame == st->cur_frame) return 0;
    if (frame > st->cur_frame &&
        (frame - st->cur_frame <= info->frame_rate_int || Same_Start_Picture(info, frame))) {
      st->frame_valid = 0;
      if (Step_To_Frame(info, frame) != 0) {
        st->cur_frame = frame;
        return 1;
      }
      st->frame_valid = 1;
      return 0;
    }
    st->frame_valid = 0;
    // A step back that decodes its group for the cache does not decode the
    // B picture alone as well.
    if (Show_Previous_Anchor(info, frame) || (!walk && Decode_Held_B_Picture(info, frame))) {
      st->frame_valid = 1;
      return 0;
    }
  }
  if (walk) {
    if (Walk_Back(info, frame) != 0) return 1;
    st->frame_valid = 1;
    return 0;
  }
  st->frame_valid = 0;
  st->cur_frame = frame;
  if (frame == 0) st->anchor_frame = -1;
  int result;
  if (info->fast_open == 0) {
    result =
        st->source_mode < kSourceStream ? Seek_Indexed_Decode(info) : Seek_Indexed_Locate(info);
  } else {
    result = Seek_By_Timestamp(info, frame);
  }
  if (result == 0) st->frame_valid = 1;
  return result;
}

}  // namespace

namespace {

// The Existing forms: the host may have moved the handle since the last
// call, and the output mode comes with each call. false without a record.
bool Prepare_Existing(tarvokInfo *info, int32_t mode) {
  if (info == nullptr) {
    Report_Null_Info();
    return false;
  }
  tarvok_state *st = State(info);
  if (st != nullptr) {
    st->video_reader.buffer->reseek = 1;
    st->output_mode = mode;
  }
  return true;
}

}  // namespace

int32_t tarvokGetNextFrameExisting(tarvokInfo *info, int32_t mode) {
  return Prepare_Existing(info, mode) ? tarvokGetNextFrame(info) : 1;
}

int32_t tarvokSeekFrameExisting(tarvokInfo *info, int32_t frame, int32_t mode) {
  return Prepare_Existing(info, mode) ? tarvokSeekFrame(info, frame) : 1;
}
