// The private state of an open file, the index records and the function-slot
// types through which every later call reaches the indexes and the decoders.
#ifndef TARVOK_INTERNAL_H
#define TARVOK_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/io.h"
#include "qorvatek.h"
#include "tarvok.h"

// One frame of the video index, in display order. Index files store it
// verbatim, so the layout is fixed little-endian without padding.
#pragma pack(push, 1)
struct video_index_entry {
  int64_t sync_pos;            // where decoding of this picture can start
  uint8_t pack_ordinal;        // 1 for the first picture after sync_pos, 2 for the next...
  uint8_t picture_type;        // 1 I, 2 P, 3 B; 0xFF in an empty slot
  int16_t temporal_reference;  // -1 (0xFFFF) in an empty slot
  int32_t ref_frame;           // display index of the anchor this picture depends on; -1 for I
  int32_t coded_index;         // position in decoding order
  int32_t display_index;       // position in display order
  int64_t display_time;        // 27 MHz ticks, -1 unknown
};

// One frame of the audio index.
struct audio_index_entry {
  int64_t sync_pos;      // where the frame is reached from
  int32_t pack_ordinal;  // 1 for the first frame after sync_pos, 2 for the next...
                         // (linear PCM: -1 - the payload bytes from the first
                         // payload after sync_pos to the frame's first byte)
  int64_t time;          // 27 MHz ticks, -1 unknown
};
#pragma pack(pop)
static_assert(sizeof(video_index_entry) == 32, "video index entries are 32 bytes");
static_assert(sizeof(audio_index_entry) == 20, "audio index entries are 20 bytes");

constexpr int32_t kVideoBlockEntries = 54000;
constexpr int32_t kAudioBlockEntries = 75600;

struct video_index_block {
  video_index_entry *entries;
  int32_t capacity;
  video_index_block *next;
  video_index_block *previous;
};

struct audio_index_block {
  audio_index_entry *entries;
  int32_t capacity;
  audio_index_block *next;
  audio_index_block *previous;
};

// Function slots installed at every open.
using video_entry_fn = int (*)(tarvokInfo *info, int32_t index, video_index_entry *entry);
using audio_entry_fn = int (*)(tarvokInfo *info, int32_t index, audio_index_entry *entry);
using decode_next_picture_fn = int (*)(tarvokInfo *info, int32_t target_tr);
using decode_to_target_fn = int (*)(tarvokInfo *info, int32_t count, int32_t target_tr);
using show_anchor_fn = void (*)(tarvokInfo *info);
using deliver_samples_fn = int32_t (*)(tarvokInfo *info, uint8_t *destination, int32_t count);
using seek_decode_fn = int32_t (*)(tarvokInfo *info, uint8_t *destination, uint32_t sample,
                                   int32_t count);

// How the pictures of an output format lay out in memory.
enum class picture_layout { none, planar, packed, rgb16, rgb24, rgb32 };

inline picture_layout Picture_Layout(uint32_t fourcc) {
  switch (fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      return picture_layout::planar;
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      return picture_layout::packed;
    case TARVOK_FOURCC('R', '5', '5', '5'):
    case TARVOK_FOURCC('R', '5', '6', '5'):
      return picture_layout::rgb16;
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
      return picture_layout::rgb24;
    case TARVOK_FOURCC('B', 'G', 'R', 'A'):
    case TARVOK_FOURCC('B', 'G', 'R', '4'):
    case TARVOK_FOURCC('R', '3', '2', 'C'):
      return picture_layout::rgb32;
    default:
      return picture_layout::none;
  }
}

inline bool Is_Rgb_Layout(picture_layout layout) {
  return layout == picture_layout::rgb16 || layout == picture_layout::rgb24 ||
         layout == picture_layout::rgb32;
}

// How a decoded (or located) picture is shown, kept per picture so that the
// frame delivered from a buffer is described by its own picture's flags.
struct frame_fields {
  int32_t picture_type;
  int32_t picture_structure;  // 3 frame; 1 or 2: the first of two fields
  int32_t top_field_first;    // the top field is shown first
  int32_t repeat_first_field;
  int32_t progressive_frame;
};

// A cached picture: one block from the record's malloc, the picture's bytes
// after this header (picture_cache.cpp).
struct picture_cache_entry;

// What the output fields and the picture fields of the record said about the
// frame the decoder delivered last, kept while frames are served from the
// picture cache so that decoding can go on from there.
struct decoder_delivery {
  int32_t cur_frame;
  int32_t frame_valid;
  int32_t frame_type;
  int32_t temporal_reference;
  int32_t picture_coding_type;
  uint8_t *out_picture;
  uint8_t *out_planes[3];
  frame_fields shown_fields;
  int64_t pic_time;
};

// The most slabs a picture cache cuts its blocks from.
constexpr int32_t kPictureCacheSlabs = 8;

// Decoded pictures of an open file in the output format, keyed by display
// frame, least recently used first out; every block comes from the record's
// malloc and counts against budget.
struct picture_cache {
  uint64_t budget;         // bytes the cache may hold; 0: no cache
  uint64_t used;           // bytes handed out (a slab's blocks once taken from it)
  uint32_t fourcc;         // the output format the pictures are in
  size_t picture_bytes;    // one picture, all planes one after the other
  size_t plane_offset[3];  // where each plane begins in those bytes
  picture_cache_entry *newest;
  picture_cache_entry *oldest;
  picture_cache_entry **buckets;  // by frame number
  // What each picture buffer holds that is to be kept once the decoder
  // writes into the buffer again (frame -1: nothing).
  picture_cache_entry *pending[2];
  int32_t entries;
  // 1: the pictures the picture buffers hand over are kept. A hit or a step
  // back turns keeping on; about two groups of pictures decoded and
  // delivered with neither in between (plain forward playback) turn it off,
  // and forward playback from the open on keeps nothing: every picture kept
  // is written into a block of its own, whose first use costs fresh memory
  // and which takes the place of the two picture buffers in the processor's
  // caches. What is kept stays while keeping is off.
  int32_t keeping;
  int32_t decoded_run;  // pictures decoded and delivered since the last hit or step back
  int32_t group;        // frames of a group where the record has no gop_n; 0: not yet known
  // 1: no more pictures are kept than stepping back uses (the two groups last
  // visited and the group a step back decodes), so that it touches no
  // more fresh memory than that; the host coming back to a frame let go for
  // the bound (one of the last let_go frames) lifts it, and the budget holds.
  int32_t bounded;
  int32_t *let_go;  // a ring of frame numbers
  int32_t let_go_next;
  // 1 while the delivered frame came from the cache; the decoder then still
  // stands where `decoder` says.
  int32_t serving;
  decoder_delivery decoder;
  // The pictures' blocks are cut from a few large blocks (slabs) where
  // malloc gives them, so that the system can back them with large pages;
  // blocks of their own otherwise. A block moves between the cache and the
  // picture buffers, so where it came from is told by its address.
  uint8_t *slabs[kPictureCacheSlabs];
  size_t slab_size[kPictureCacheSlabs];
  int32_t slab_count;
  int32_t slab_taken;  // blocks handed out of the newest slab
  // Entries the cache was emptied of, each with its block, for new pictures.
  picture_cache_entry *spare;
};

// Source modes of the state and the readers.
constexpr int32_t kSourceByName = 0;
constexpr int32_t kSourceHandle = 1;
constexpr int32_t kSourceStream = 2;

// What a transport stream's program holds, as its map lists it (or as its
// packets show, without tables): for the information shown to a person.
constexpr int kTsListedStreams = 16;
struct ts_streams {
  int32_t program_number;  // 0 when the stream has no tables
  uint16_t pmt_pid;        // kTsNoPid when the stream has no tables
  int32_t count;
  uint16_t pid[kTsListedStreams];
  uint8_t type[kTsListedStreams];  // stream_type of the map
};

struct tarvok_state {
  // Indexes.
  video_index_block *video_index;
  audio_index_block *audio_index;
  int32_t group_pic_count;  // pictures since the last sequence or GOP header

  // Pictures.
  uint8_t *pic_buffer[2][3];
  int32_t pic_cur;
  int32_t pic_anchor;
  int32_t anchor_frame;
  int32_t prev_anchor_frame;  // the anchor decoded before anchor_frame, its tr and type
  int32_t prev_anchor_tr;
  int32_t prev_anchor_type;
  int32_t anchor_tr;
  int32_t anchor_type;
  int32_t anchor_ready;
  int32_t reference_anchors;  // anchors decoded without error since the run began, up to 2
  int32_t anchor_written;     // pic_anchor holds the anchor's picture (not only the decoder)
  int32_t other_frame;        // the frame whose picture the other buffer holds, else -1
  // Runs of temporal references (sequence or GOP starts) met since the run
  // began, and the run each of the two anchors was decoded in: an anchor's
  // frame number follows from temporal references only within one run.
  int32_t tr_runs;
  int32_t anchor_tr_run;
  int32_t prev_anchor_tr_run;
  int32_t cur_frame;
  int32_t first_slot;
  int32_t full_pel_forward_vector;
  int32_t forward_f_code;
  int32_t full_pel_backward_vector;
  int32_t backward_f_code;

  // Audio delivery.
  uint8_t *audio_frame_buffer;
  int64_t cur_sample;
  int32_t pending_samples;
  int32_t audio_header_parsed;
  uint32_t audio_header;  // header word of the MPEG audio frame read last
  int32_t warmup_frames;  // frames decoded and dropped before a landing frame
  int32_t fresh_decoder;  // AC-3: the landing frame is the first; decode it afresh
  int64_t ac3_drift;      // AC-3 fast landing: bytes from the proportional place to the frame
  // AC-3 blocks that mix long and short transforms (ac3_history.cpp): the end
  // of the first frame with one (0 not found), the header position before
  // which the stream has none (0 nothing known), and the header of the frame
  // a decoding after a landing began at.
  int64_t ac3_mixed_end;
  int64_t ac3_clean_before;
  int64_t ac3_landing_header;
  int64_t frame_sync_pos;    // where the audio frame found last is reached from
  int64_t frame_header_pos;  // the file position of that frame's first header byte

  // A landing's frame steps: the position they count from, and whether the
  // reader stands after a header they found (the next frame then follows it).
  uint64_t landing_from;
  int32_t landing_walk;

  // Video times (27 MHz ticks).
  int64_t pic_time;
  int64_t pic_pts;
  int64_t gop_time;
  int64_t frame_ticks;
  int64_t field_ticks;
  // Audio times.
  double seek_time;
  int64_t seek_pos;
  double running_time;
  double frame_time;
  double last_pes_time;
  double ticks_per_sample;
  double ticks_per_frame;
  double exact_frame_bytes;
  // The first MPEG audio header was single channel at a layer II rate that
  // only two channels may use (some encoders write it): the stream's frames
  // then carry such rates, which the header match accepts.
  int32_t wide_mono;

  // Extent of the data and GOP probe results.
  int64_t group_pos;
  uint32_t group_remain;
  int64_t group_sync_pos;  // pack header before the first byte of the header group
  int64_t picture_pos;     // first byte of the picture start code read last
  union {
    int64_t video_start;
    int64_t stream_start;
  };
  union {
    int64_t video_end;
    int64_t stream_end;
  };
  uint32_t flags;
  int32_t prev_gop_frames;
  int32_t probe_pictures;
  int32_t pts_repeat;
  int32_t probe_contradicts;  // the probe's groups: temporal references or time codes unusable
  int32_t first_drop_frame;
  int32_t output_mode;

  // Readers.
  bit_reader video_reader;
  bit_reader audio_reader;
  // The audio PID's packets that the video scan of a transport stream passes
  // over, kept for the audio index (io/ts_tap.cpp); empty outside a full open.
  ts_tap audio_tap;
  ts_streams ts_info;
  read_buffer video_buffer;
  read_buffer audio_buffer;
  int32_t source_mode;
  // By name: the files read as one stream (null until the first reader opens);
  // a single file is described in own_file.
  file_list *files;
  single_file own_file;

  // Decoders and their output descriptors.
  DecoderStream *audio_decoder;
  DecoderStream *video_decoder;
  QorvatekVideoOut video_out;
  QorvatekAudioOut audio_out;

  // Function slots.
  decode_next_picture_fn decode_next_picture;
  decode_to_target_fn decode_to_target;
  show_anchor_fn show_anchor;
  deliver_samples_fn deliver_samples;
  seek_decode_fn seek_decode;
  video_entry_fn get_video_entry;
  video_entry_fn put_video_entry;
  audio_entry_fn get_audio_entry;
  audio_entry_fn put_audio_entry;

  // Index files kept open when entries stay on disk.
  std::FILE *video_index_file;
  std::FILE *audio_index_file;

  // 1 while the picture of cur_frame is what the latest frame call delivered;
  // a failed seek or step clears it, so that the next call starts afresh.
  int32_t frame_valid;

  // Where the decoder stands in coding order, with the full index (coded
  // indexes of the index entries; -1 unknown): the I picture its run began
  // with, the picture it completes next, the anchor in pic_anchor and the
  // anchor decoded before that one.
  int32_t run_first_coded;
  int32_t next_coded;
  int32_t anchor_coded;
  int32_t prev_anchor_coded;
  // How the picture decoded last, the anchor and the anchor before it are
  // shown, and which of them the frame delivered last is.
  frame_fields last_fields;
  frame_fields anchor_fields;
  frame_fields prev_anchor_fields;
  frame_fields shown_fields;
  // Without a decoder: the structure (1 or 2) and temporal reference of a
  // first field just read, whose partner is still to come; else 0.
  int32_t open_field;
  int32_t open_field_tr;
  // 1 when the picture in the output fields is the decoded picture of the
  // frame delivered (not the anchor or the blank picture shown in its place).
  int32_t shown_decoded;
  picture_cache cache;
};

// Whether an open with these flags takes AC-3 audio and decodes it: the AC-3
// bit and the audio bit together.
inline bool AC3_Delivery(uint32_t flags) {
  constexpr uint32_t kBoth = TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3;
  return (flags & kBoth) == kBoth;
}

inline tarvok_state *State(const tarvokInfo *info) {
  return static_cast<tarvok_state *>(info->state);
}

#endif
