// The full scan: one index entry per frame, in display order, from every
// picture header of the file; and the step that completes an index.
#include "video/video.h"

namespace {

constexpr uint8_t kEmptyPictureType = 0xFF;

bool Is_Empty(const video_index_entry &entry) { return entry.picture_type == kEmptyPictureType; }

int Get(tarvokInfo *info, int32_t slot, video_index_entry *entry) {
  return State(info)->get_video_entry(info, slot, entry);
}

int Put(tarvokInfo *info, int32_t slot, video_index_entry *entry) {
  return State(info)->put_video_entry(info, slot, entry);
}

// A reference to the anchor that waits for its frame number.
constexpr int32_t kPendingAnchor = -2;

// Scan bookkeeping carried from picture to picture.
//
// Frames are numbered in the order a decoder puts the pictures out: a B
// picture (or any picture that is no reference) as soon as it is decoded, an
// anchor (I or P) once the next anchor has been decoded, the last anchor at
// the end. Where the temporal references agree with the coding order this
// is their order; where they contradict it (repeated or missing numbers, B
// pictures numbered outside their anchors) it still gives every coded
// picture a frame of its own, in the order the pictures are shown.
struct scan_state {
  int32_t last_anchor = -1;   // frame of the anchor decoded last (kPendingAnchor: not out yet)
  int32_t older_anchor = -1;  // frame of the anchor before it
  bool second_field = false;
  int32_t same_sync_count = 1;
  int64_t prev_sync_pos = -1;
  bool rff_seen = false;
  int32_t prev_ref_frame = -1;
  int32_t next_frame = 0;  // frame number of the next picture put out
  bool pending = false;    // an anchor waits for the next one
  video_index_entry anchor;
  int32_t anchor_rff = 0;
  int32_t waiting_from = -1;  // first frame that refers to the waiting anchor
};

// Stores entry as frame scan->next_frame.
int Put_Out(tarvokInfo *info, scan_state *scan, video_index_entry *entry, int32_t rff) {
  const int32_t frame = scan->next_frame;
  entry->display_index = frame;
  if (frame == 0 && rff == 1) info->rff_phase = 1;
  if (Put(info, frame, entry) != 0) return 1;
  scan->next_frame += 1;
  return 0;
}

// Puts the waiting anchor out; the pictures put out while it waited that
// predict from it learn its frame number.
int Release_Anchor(tarvokInfo *info, scan_state *scan) {
  if (!scan->pending) return 0;
  scan->pending = false;
  const int32_t frame = scan->next_frame;
  if (Put_Out(info, scan, &scan->anchor, scan->anchor_rff) != 0) return 1;
  if (scan->waiting_from >= 0) {
    video_index_entry entry;
    for (int32_t n = scan->waiting_from; n < frame; ++n) {
      if (Get(info, n, &entry) != 0) return 1;
      if (entry.ref_frame != kPendingAnchor) continue;
      entry.ref_frame = frame;
      if (Put(info, n, &entry) != 0) return 1;
    }
    scan->waiting_from = -1;
  }
  if (scan->last_anchor == kPendingAnchor) scan->last_anchor = frame;
  if (scan->prev_ref_frame == kPendingAnchor) scan->prev_ref_frame = frame;
  return 0;
}

// Indexes the picture just read; 0 ok, 1 when an entry cannot be read or stored.
int Index_Picture(tarvokInfo *info, scan_state *scan) {
  tarvok_state *state = State(info);
  video_index_entry entry;
  // In a multiplex the picture's header and extensions may run into the next
  // pack; decoding must start at the pack where its header group begins.
  entry.sync_pos = Picture_Sync_Pos(info);
  if (info->system_type == 0) {
    entry.pack_ordinal = 1;
  } else if (entry.sync_pos == scan->prev_sync_pos) {
    scan->same_sync_count += 1;
    entry.pack_ordinal = static_cast<uint8_t>(scan->same_sync_count);
  } else {
    scan->same_sync_count = 1;
    scan->prev_sync_pos = entry.sync_pos;
    entry.pack_ordinal = 1;
  }
  entry.picture_type = static_cast<uint8_t>(info->picture_coding_type);
  entry.temporal_reference = static_cast<int16_t>(info->temporal_reference);
  entry.coded_index = info->total_frames;
  entry.display_index = -1;
  entry.display_time = state->pic_time;

  const int32_t type = info->picture_coding_type;
  if (type == 1 || type == 2) {
    // The anchor before it is shown now; this one waits for the next.
    if (Release_Anchor(info, scan) != 0) return 1;
    entry.ref_frame = type == 1 ? -1 : scan->last_anchor;
    scan->older_anchor = scan->last_anchor;
    scan->last_anchor = kPendingAnchor;
    scan->prev_ref_frame = entry.ref_frame;
    scan->anchor = entry;
    scan->anchor_rff = info->repeat_first_field;
    scan->pending = true;
  } else {
    if (type == 3) {
      entry.ref_frame = scan->older_anchor >= 0 ? scan->older_anchor : scan->last_anchor;
    } else {
      entry.ref_frame = scan->prev_ref_frame;
    }
    scan->prev_ref_frame = entry.ref_frame;
    if (entry.ref_frame == kPendingAnchor && scan->waiting_from < 0) {
      scan->waiting_from = scan->next_frame;
    }
    if (Put_Out(info, scan, &entry, info->repeat_first_field) != 0) return 1;
  }

  info->total_frames += 1;
  state->group_pic_count += 1;
  if (info->quiet == 0 && info->total_frames % 100 == 0) {
    info->inf_printf("%8d frames found", info->total_frames);
  }
  return 0;
}

}  // namespace

void Scan_Video_Frames(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;

  if (Probe_Video(info) != 0) return;
  Seek_Reader(reader, static_cast<uint64_t>(state->stream_start), 0);
  // Times come from the stream, not from what the probe left behind.
  state->pic_time = -1;
  state->pic_pts = -1;
  state->gop_time = -1;

  scan_state scan;
  state->group_pic_count = 0;
  reader->scan_active = 1;
  info->seq_seen = 0;
  info->rff_phase = 0;
  info->first_time = 0;
  if (info->quiet == 0) info->inf_printf("Searching for video frames");

  while (Next_Timed_Picture(info) == 0) {
    if (info->seq_seen == 0) continue;
    if (info->first_time == 0 && state->pic_pts > 0) info->first_time = state->pic_pts;
    if (info->repeat_first_field == 1) scan.rff_seen = true;
    if (info->picture_structure != 3 && scan.second_field) {
      scan.second_field = false;
      continue;
    }
    scan.second_field = true;
    if (Index_Picture(info, &scan) != 0) {
      reader->error = 1;
      break;
    }
  }

  // The last anchor is shown at the end. What was stored before a failure
  // stays usable, so the index is completed in every case.
  if (Release_Anchor(info, &scan) != 0) reader->error = 1;
  if (Finish_Video_Index(info, scan.rff_seen ? 1 : 0) != 0) reader->error = 1;
  // A frame_rate_code of 0 gives no frame rate; frame_ticks 0 then marks
  // the times as unusable (the seeks refuse them) instead of dividing by 0.
  state->frame_ticks =
      info->frame_rate > 0.0 ? static_cast<int64_t>(27000000.0 / info->frame_rate) : 0;
  state->field_ticks = info->film_rate != info->frame_rate ? state->frame_ticks / 2 : 0;
  reader->scan_active = 0;
}

namespace {

// Old slot of the entry now at `position`, kept in display_index while the
// gaps are closed.
int Old_Slot(tarvokInfo *info, int32_t position, int32_t *slot) {
  video_index_entry entry;
  if (Get(info, position, &entry) != 0) return 1;
  *slot = entry.display_index;
  return 0;
}

// New position of old slot `target`: the first compacted position in
// [low, high) whose old slot is not below it.
int New_Position(tarvokInfo *info, int32_t target, int32_t low, int32_t high, int32_t *result) {
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    int32_t slot = 0;
    if (Old_Slot(info, middle, &slot) != 0) return 1;
    if (slot < target) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *result = low;
  return 0;
}

// Moves every filled slot down over the empty ones before it, so that frames
// 0 .. total_frames - 1 are exactly the filled slots, and lowers each
// ref_frame that points at or beyond an empty slot by the number of empty
// slots before its target. `limit` is the number of slots to look at.
int Close_Gaps(tarvokInfo *info, int32_t limit) {
  video_index_entry entry;
  int32_t filled = 0;
  int32_t first_hole = -1;
  for (int32_t slot = 0; slot < limit; ++slot) {
    if (Get(info, slot, &entry) != 0) return 1;
    if (Is_Empty(entry)) {
      if (first_hole < 0) first_hole = slot;
      continue;
    }
    if (first_hole >= 0) {
      // Remember the old slot until every reference has been translated.
      entry.display_index = slot;
      if (Put(info, filled, &entry) != 0) return 1;
    }
    filled += 1;
  }
  info->total_frames = filled;
  if (first_hole < 0 || first_hole >= filled) return 0;

  // Slots above the last frame read as empty again.
  video_index_entry empty;
  Empty_Video_Entry(&empty);
  for (int32_t slot = filled; slot < limit; ++slot) {
    if (Get(info, slot, &entry) != 0) return 1;
    if (!Is_Empty(entry) && Put(info, slot, &empty) != 0) return 1;
  }

  // References are display slots; links are translated, never followed.
  for (int32_t position = 0; position < filled; ++position) {
    if (Get(info, position, &entry) != 0) return 1;
    if (entry.ref_frame < first_hole) continue;
    int32_t moved = 0;
    if (New_Position(info, entry.ref_frame, first_hole, filled, &moved) != 0) return 1;
    entry.ref_frame = moved;
    if (Put(info, position, &entry) != 0) return 1;
  }
  for (int32_t position = first_hole; position < filled; ++position) {
    if (Get(info, position, &entry) != 0) return 1;
    entry.display_index = position;
    if (Put(info, position, &entry) != 0) return 1;
  }
  return 0;
}

// Entries kept in an index file are read-only: leading empty slots are
// skipped through first_slot, and gaps further in stay where they are.
int Skip_Leading_Gap(tarvokInfo *info) {
  tarvok_state *state = State(info);
  video_index_entry entry;
  int32_t slot = 0;
  while (slot < info->total_frames) {
    if (Get(info, slot, &entry) != 0) return 1;
    if (!Is_Empty(entry)) break;
    slot += 1;
  }
  state->first_slot = slot;
  info->total_frames -= slot;
  return 0;
}

// GOP length and anchor distance from the entries in display order.
int Gop_Structure(tarvokInfo *info) {
  tarvok_state *state = State(info);
  info->gop_n = 0;
  info->gop_m = 0;
  info->gop_irregular = 0;
  int32_t i_slot[3] = {-1, -1, -1};
  int32_t i_seen = 0;
  video_index_entry entry;
  for (int32_t frame = 0; frame < info->total_frames && i_seen < 3; ++frame) {
    if (Get(info, state->first_slot + frame, &entry) != 0) return 1;
    if (entry.picture_type == 1) i_slot[i_seen++] = frame;
  }
  if (i_seen == 0) return 0;
  int32_t n = 0;
  int32_t m = 0;
  bool p_seen = false;
  for (int32_t frame = i_slot[i_seen == 3 ? 1 : 0] + 1; frame <= info->total_frames - 2; ++frame) {
    if (Get(info, state->first_slot + frame, &entry) != 0) return 1;
    if (entry.picture_type == 1) break;
    if (entry.picture_type == 2) p_seen = true;
    n += 1;
    if (!p_seen) m += 1;
  }
  if (n != 0 && m != 0) {
    info->gop_n = n + 1;
    info->gop_m = m + 1;
    if (info->gop_n % info->gop_m != 0) info->gop_irregular = 1;
  }
  return 0;
}

}  // namespace

// Empty slots: the scan fills frames 0 .. total_frames - 1 in turn, but an
// index built elsewhere may leave slots empty between its entries (numbered
// by temporal references, a gap in them, or leading pictures missing from
// the file). Frame numbers count only filled slots, so the entries are moved
// down over the gaps here (the references with them) and first_slot stays
// 0: frames 0 .. total_frames - 1 are then slots 0 .. total_frames - 1,
// which is also what an index file saves. An index left on disk cannot be
// rewritten; there only the leading empty slots are skipped through
// first_slot.
int Finish_Video_Index(tarvokInfo *info, int rff_seen) {
  tarvok_state *state = State(info);
  info->film_rate = Film_Rate(info, rff_seen);
  state->first_slot = 0;
  if (state->video_index_file != nullptr) {
    if (Skip_Leading_Gap(info) != 0) return 1;
  } else {
    int32_t limit = Video_Index_Capacity(info);
    if (limit < info->total_frames) limit = info->total_frames;
    if (Close_Gaps(info, limit) != 0) return 1;
  }
  if (Gop_Structure(info) != 0) return 1;
  // The time of frame 0 is the display time of its entry when known: the
  // first time stamp in coding order belongs to an anchor that may be
  // displayed after the frames that precede it.
  if (info->total_frames > 0) {
    video_index_entry entry;
    if (Get(info, state->first_slot, &entry) != 0) return 1;
    if (entry.display_time >= 0) info->first_time = entry.display_time;
  }
  return 0;
}

void Build_Video_Index(tarvokInfo *info) {
  if (info->fast_open == 0) {
    Scan_Video_Frames(info);
  } else if (info->system_type == 0) {
    Estimate_Video_Frames_ES(info);
  } else {
    Estimate_Video_Frames_PS(info);
  }
  State(info)->cur_frame = -1;
}
