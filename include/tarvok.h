/*
 * tarvok: frame- and sample-accurate access to MPEG-1 and MPEG-2 files.
 *
 * The host owns a tarvokInfo record, initialises it with tarvokInfoInit, sets
 * file_name and its choices, and opens the file.  While the file is open the
 * record is the library's report of what it found and the anchor of its
 * private state; it must stay at the same address until the file is closed.
 * A host that uses the fields after state (threads, delivered, the picture
 * cache) initialises with tarvokInfoInitExtended(&info, sizeof info) instead.
 *
 * Ownership: pictures are delivered in buffers that the library owns
 * (out_picture / out_planes point into them): two picture buffers and, with
 * the picture cache, the blocks it keeps pictures in. They are read-only
 * (a delivered picture may be kept for a later revisit) and stay valid until
 * the next frame call on the same record.  Audio samples are written into the
 * host's buffer.  All memory of an open file comes from the record's malloc
 * callback and goes back through its free callback at close, also when an
 * open fails.
 *
 * A complete host loop:
 *
 *   tarvokInfo info;
 *   tarvokInfoInit(&info);
 *   info.file_name = "movie.mpg";
 *   info.output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
 *   if (tarvokOpenMPEG(&info) != 0) {
 *       fprintf(stderr, "%s\n", tarvokGetLastErrString());
 *       return 1;
 *   }
 *   if (tarvokSeekFrame(&info, 0) == 0) {
 *       do {
 *           use_picture(info.out_planes, info.y_stride, info.uv_stride);
 *       } while (tarvokGetNextFrame(&info) == 0);
 *   }
 *   if (info.has_audio && (info.flags & 4)) {
 *       int16_t pcm[4096 * 2];
 *       int32_t n = tarvokSeekSample(&info, (uint8_t *)pcm, 0, 4096);
 *       while (n > 0) {
 *           use_samples(pcm, n);
 *           n = tarvokGetNextSample(&info, (uint8_t *)pcm, 4096);
 *       }
 *   }
 *   tarvokCloseMPEG(&info);
 *
 * Results: open, close and seek functions return 0 on success and non-zero
 * on failure; the reason has gone to err_printf (by default into the text of
 * tarvokGetLastErrString) before the return.  Times are 27 MHz ticks
 * (300 x PTS), -1 when unknown.
 */
#ifndef TARVOK_H
#define TARVOK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention: the C default (cdecl) for every export and every callback,
 * stated so that a host compiled with another default (e.g. /Gz) still matches.
 * On Windows the exports come from tarvok.dll (tarvok.def gives their ordinals). */
#if defined(_WIN32)
#define TARVOK_CALL __cdecl
#else
#define TARVOK_CALL
#endif
#if defined(TARVOK_BUILDING) && !defined(_WIN32)
#define TARVOK_API __attribute__((visibility("default")))
#else
#define TARVOK_API
#endif

/* Builds the 32-bit little-endian code of a four-character picture format. */
#define TARVOK_FOURCC(a, b, c, d)                                                            \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

/* Bits of tarvokInfo.flags. */
#define TARVOK_FLAG_PICTURES 1u /* pictures wanted: a video decoder is made */
#define TARVOK_FLAG_RGB 2u      /* pictures in RGB when output_fourcc is 0 */
#define TARVOK_FLAG_AUDIO 4u    /* audio decoding wanted */
#define TARVOK_FLAG_RGB24 8u    /* 24-bit rather than 32-bit RGB */
/* With TARVOK_FLAG_AUDIO: an open by name (fast or full, from index files, from the
 * reopen cache, tarvokOpenExisting) takes AC-3 as a usable audio stream and decodes
 * it (LPCM and MPEG audio are still chosen first): every channel, 16-bit, in FFmpeg's
 * order (5.1: FL FR FC LFE SL SR, bytes_per_sample 12); the layout follows from
 * ac3_acmod and ac3_lfeon. Without it AC-3 is not opened. */
#define TARVOK_FLAG_AC3 16u
/* An open by name (fast or full, from index files, from the reopen cache), tarvokOpenExisting
 * and tarvokGetInfo accept transport streams (188-byte packets, or 192-byte ones with a 4-byte
 * time prefix): the first program with MPEG video (else with MPEG audio or AC-3) is read, its
 * streams ranked in the order of its program map. Without it a transport stream is refused
 * with format_class 5. */
#define TARVOK_FLAG_TS 32u
/* An open by name of a file_name VTS_nn_m.VOB (any case) reads VTS_nn_m.VOB,
 * VTS_nn_(m+1).VOB, ... of the same folder as one stream, up to the last consecutive
 * number present (VTS_nn_0.VOB, the menu, is never joined); a missing file ends the
 * set there, with a warning. Any other name opens alone. */
#define TARVOK_FLAG_JOIN 64u
/* Set by tarvokInfoInitExtended: the record goes on past state with the extension
 * fields (record_size and after). Without it the library reads and writes nothing
 * after state. Keep it when changing the options: flags |= TARVOK_FLAG_AC3, or
 * flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES, never a word without it. */
#define TARVOK_FLAG_EXTENDED 0x80000000u

/* The default of tarvokInfo.picture_cache_bytes: 64 MiB, so that what stepping back
 * keeps (the two groups last visited and the group a step back decodes) fits at the
 * common sizes: three groups of 15 pictures take 28 MB at 720x576 in I420 and 75 MB in
 * 32-bit RGB (where 64 MiB holds 40 pictures), 62 MB at 1280x720 in I420 (166 MB in
 * 32-bit RGB, 18 pictures held); at 1920x1080 it holds 21 I420 pictures. Measured with
 * bench/picture_cache_bench (150 steps over groups of 15 IBBP at 720x576 and 1280x720,
 * I420, load average 1 to 6 on 15 cores): on a file just opened a step back costs 0.95 to
 * 1.25 times a step forward at 720x576 and 1.15 to 1.4 at 1280x720 (2.3 to 5 times without
 * a cache). What it costs beyond a step forward is the first use of the cache's memory
 * (taken in large pages where the system has them) and, in open GOPs, the next group's I
 * picture that decoding a group takes along; a revisit copies nothing.
 * Forward playback keeps nothing and runs as fast as without a cache. A budget larger
 * than three groups is taken only once the host comes back to frames let go beyond
 * them; a smaller one cuts a step back to the frames it holds. */
#define TARVOK_PICTURE_CACHE_DEFAULT (64ull << 20)

/* printf-like message sink: a format string, then its arguments. */
typedef int(TARVOK_CALL *tarvokPrintf)(const char *format, ...);
/* Allocator: a byte count in, a pointer out, null on failure. */
typedef void *(TARVOK_CALL *tarvokMalloc)(size_t size);
/* Releases memory of the matching tarvokMalloc. */
typedef void(TARVOK_CALL *tarvokFree)(void *pointer);
/* A function of unknown type, as the resolver hands it out. */
typedef void(TARVOK_CALL *tarvokProc)(void);
/* Resolver: a NUL-terminated callback name in, its function out (null when unknown). */
typedef tarvokProc(TARVOK_CALL *tarvokResolver)(const char *name);
/* What a resolver hands out for "flags" (tarvokOpenExisting): the flags word to open with. */
typedef uint32_t(TARVOK_CALL *tarvokFlagsProc)(void);
/* What a resolver hands out for "threads" (tarvokOpenExisting): the record's threads value. */
typedef int32_t(TARVOK_CALL *tarvokThreadsProc)(void);
/* Caller stream seek: absolute position as two 32-bit halves; 0 on success. */
typedef int32_t(TARVOK_CALL *tarvokStreamSeek)(void *context, uint32_t position_low,
                                               uint32_t position_high);
/* Caller stream read: bytes read into destination, 0 on failure or at the end. */
typedef uint32_t(TARVOK_CALL *tarvokStreamRead)(void *context, void *destination, uint32_t size);

/* How the frame delivered last is shown (tarvokInfo.delivered, an extension
 * field). The picture fields of the record describe the picture parsed last,
 * which after a seek's pre-roll, or with B pictures, need not be the frame
 * delivered. Set by every tarvokSeekFrame and tarvokGetNextFrame (and their
 * Existing forms) on an extended record, also when pictures are only located
 * (no output format, or the splitter). */
typedef struct tarvokFrameInfo {
  /* display frame number; -1 before the first frame of an open and after a failure */
  int32_t number;
  int32_t picture_type;      /* 1 I, 2 P, 3 B (the same as frame_type) */
  int32_t picture_structure; /* 3 a frame picture; 1 or 2 two field pictures, top or bottom first */
  int32_t top_field_first;   /* 1 when the top field is shown first */
  int32_t repeat_first_field; /* 1 when the first field is shown again after the second */
  int32_t progressive_frame;  /* 1 when both fields are of one instant (always in MPEG-1) */
  /* display time, 27 MHz ticks: with the full index of a system or program stream the
   * frame's presentation time, else first_time plus the durations of the frames before
   * it (three fields every other frame under 3:2 pulldown) */
  int64_t time;
} tarvokFrameInfo;

typedef struct tarvokInfo {
  /* 1. Host settings. */
  const char *file_name; /* the MPEG file (NUL-terminated path) */
  uint32_t user_data;    /* the host's own word, never interpreted */
  uint32_t flags;        /* TARVOK_FLAG_* bits, default 7 */
  uint32_t flags2;       /* a second option word (default 7), not consulted */
  int32_t fast_open;     /* nonzero: fast indexes and the reopen cache; 0: full scan */
  int32_t quiet;         /* nonzero silences progress lines and parser warnings */
  int32_t probe_gops;    /* extra groups of pictures read by the fast video probe */

  /* 2. Library status. */
  int32_t is_open;      /* 1 while a file is open in this record */
  int32_t system_type;  /* 0 elementary, 1 MPEG-1 system, 2 MPEG-2 program, 3 transport stream */
  int32_t has_video;    /* a usable video stream is present */
  int32_t total_frames; /* frames in the video index */

  /* 3. Video description. */
  int32_t horizontal_size;
  int32_t vertical_size;
  int32_t mpeg2_video; /* a sequence extension was seen */
  double bit_rate;     /* bits per second */
  double frame_rate;   /* frames per second */
  double film_rate;    /* display rate used for time arithmetic (24 with 3:2 pulldown) */

  /* 4. Output picture. */
  uint8_t *out_picture;   /* plane 0 of the delivered picture (packed and RGB formats) */
  int32_t rgb_stride;     /* bytes per RGB row */
  uint8_t *out_planes[3]; /* planes in memory order: Y U V (I420), Y V U (YV12) */
  int32_t y_stride;
  int32_t y_height;
  int32_t uv_stride;
  int32_t uv_height;

  /* 5. Audio description. */
  int32_t has_audio;
  uint32_t total_samples;  /* samples per channel in the audio index */
  int32_t bytes_delivered; /* bytes written by the latest delivery */
  int32_t sample_rate;     /* Hz */
  int32_t stereo;          /* 1 when more than one channel */
  int32_t bits_per_sample;
  int32_t layer;            /* MPEG audio layer 1 to 3, else 0 */
  int32_t audio_mode;       /* MPEG audio mode field */
  int32_t audio_bit_rate;   /* kbit/s */
  int32_t bytes_per_sample; /* bytes per output sample frame (all channels) */

  /* 6. Video header fields (ISO/IEC 11172-2, 13818-2 element names). */
  int32_t seq_seen;
  int32_t gop_seen;
  int32_t rff_phase;
  int32_t profile;
  int32_t level;
  int32_t gop_n;         /* GOP length, 0 when unknown */
  int32_t gop_m;         /* anchor distance, 0 when unknown */
  int32_t gop_irregular; /* 1 when gop_n is not a multiple of gop_m */
  /* sequence header */
  int32_t aspect_ratio_information;
  int32_t frame_rate_code;
  int32_t bit_rate_value;
  int32_t vbv_buffer_size;
  int32_t constrained_parameters_flag;
  int32_t load_intra_quantiser_matrix;
  int32_t load_non_intra_quantiser_matrix;
  int32_t load_chroma_intra_quantiser_matrix;
  int32_t load_chroma_non_intra_quantiser_matrix;
  /* sequence extension */
  int32_t profile_and_level_indication;
  int32_t progressive_sequence;
  int32_t chroma_format;
  int32_t low_delay;
  int32_t frame_rate_extension_n;
  int32_t frame_rate_extension_d;
  /* sequence display extension */
  int32_t video_format;
  int32_t colour_description;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t display_horizontal_size;
  int32_t display_vertical_size;
  /* group of pictures header */
  int32_t drop_frame_flag;
  int32_t time_code_hours;
  int32_t time_code_minutes;
  int32_t time_code_seconds;
  int32_t time_code_pictures;
  int32_t closed_gop;
  int32_t broken_link;
  /* picture header */
  int32_t temporal_reference;
  int32_t picture_coding_type; /* 1 I, 2 P, 3 B */
  int32_t vbv_delay;
  int32_t frame_type; /* picture type of the frame delivered last */
  /* picture coding extension */
  int32_t f_code[2][2];
  int32_t intra_dc_precision;
  int32_t picture_structure; /* 3 frame picture */
  int32_t top_field_first;
  int32_t frame_pred_frame_dct;
  int32_t concealment_motion_vectors;
  int32_t q_scale_type;
  int32_t intra_vlc_format;
  int32_t alternate_scan;
  int32_t repeat_first_field;
  int32_t chroma_420_type;
  int32_t progressive_frame;
  int32_t composite_display_flag;
  int32_t v_axis;
  int32_t field_sequence;
  int32_t sub_carrier;
  int32_t burst_amplitude;
  int32_t sub_carrier_phase;
  /* picture display extension (16-bit codes, not sign-extended) */
  int32_t frame_centre_horizontal_offset[3];
  int32_t frame_centre_vertical_offset[3];
  /* copyright extension */
  int32_t copyright_flag;
  int32_t copyright_identifier;
  int32_t original_or_copy;
  int32_t copyright_number_1;
  int32_t copyright_number_2;
  int32_t copyright_number_3;
  /* quantiser matrices, raster order */
  int32_t intra_quantiser_matrix[64];
  int32_t non_intra_quantiser_matrix[64];
  int32_t chroma_intra_quantiser_matrix[64];
  int32_t chroma_non_intra_quantiser_matrix[64];

  /* 7. Audio header fields. */
  uint16_t channels;
  int32_t frame_size; /* bytes of an unpadded frame (AC-3: 16-bit words) */
  int32_t samples_per_frame;
  int32_t audio_id;
  int32_t layer_bits;
  int32_t protection_bit;
  int32_t bitrate_index;
  int32_t sampling_frequency;
  int32_t padding_bit;
  int32_t private_bit;
  int32_t mode_extension;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;

  /* 8. Delivery-format class: 0 generic, 1 VCD, 2 generic MPEG-2, 3 SVCD, 4 DVD,
   * 5 transport stream, 6 unknown. */
  int32_t format_class;

  /* 9. 1 + the highest temporal_reference of the current group of pictures. */
  int32_t gop_frames;

  /* 10. Stream tables: bit n for stream 0xC0+n / 0xE0+n. */
  uint32_t audio_stream_mask;
  uint32_t video_stream_mask;
  int32_t audio_stream_count;
  int32_t video_stream_count;

  /* 11. Stream choice (1-based rank) and output format. */
  int32_t audio_stream;
  int32_t video_stream;
  uint32_t output_fourcc; /* 0: derived from flags at open */

  /* 12. Caller stream (mpegSplit functions). */
  uint64_t stream_size;
  tarvokStreamSeek stream_seek;
  tarvokStreamRead stream_read;

  /* 13. Times, 27 MHz ticks. */
  int64_t first_time; /* display time of frame 0 */
  int64_t end_time;
  int64_t found_time;     /* display time of the frame the last seek reached */
  int64_t found_sync_pos; /* where that frame's data is reached from */
  int64_t start_time;     /* display time of the I picture it is decoded from */
  int64_t start_sync_pos; /* where decoding of that I picture starts */
  int64_t found_gop_time;
  int64_t start_gop_time;
  int64_t audio_first_time;
  int64_t audio_end_time;

  /* 14. Decoder priming bytes. */
  int32_t video_header_size;
  uint8_t video_header[150];
  int32_t audio_header_size;
  uint8_t audio_header[84];
  int32_t lpcm_header_size;
  uint8_t lpcm_header[6];

  /* 15. Private stream 1 tables: bit n for sub-stream base+n. */
  uint32_t ac3_stream_mask; /* 0x80-0x87 */
  int32_t ac3_stream_count;
  uint32_t dts_stream_mask; /* 0x88-0x8F */
  int32_t dts_stream_count;
  uint32_t sdds_stream_mask; /* 0x90-0x97 */
  int32_t sdds_stream_count;
  uint32_t lpcm_stream_mask; /* 0xA0-0xA7 */
  int32_t lpcm_stream_count;

  /* 16. Host setting: part of the reopen-cache key; never written. */
  int32_t cache_tag;

  /* 17. 0 none, 1 MPEG layer I, 2 layer II, 3 layer III, 4 LPCM, 5 AC-3. */
  int32_t audio_kind;

  /* 18. LPCM header fields, then AC-3 syncinfo and bit stream information. */
  int32_t lpcm_emphasis;
  int32_t lpcm_mute;
  int32_t lpcm_quantization;
  int32_t lpcm_frequency;
  int32_t lpcm_channels;
  int32_t lpcm_dynamic_range;
  int32_t ac3_crc1;
  int32_t ac3_fscod;
  int32_t ac3_frmsizecod;
  int32_t ac3_bsid;
  int32_t ac3_bsmod;
  int32_t ac3_acmod;
  int32_t ac3_cmixlev;
  int32_t ac3_surmixlev;
  int32_t ac3_dsurmod;
  int32_t ac3_lfeon;
  int32_t ac3_dialnorm;
  int32_t ac3_compre;
  int32_t ac3_compr;
  int32_t ac3_langcode;
  int32_t ac3_langcod;
  int32_t ac3_audprodie;
  int32_t ac3_mixlevel;
  int32_t ac3_roomtyp;
  int32_t ac3_dialnorm2;
  int32_t ac3_compr2e;
  int32_t ac3_compr2;
  int32_t ac3_langcod2e;
  int32_t ac3_langcod2;
  int32_t ac3_audprodi2e;
  int32_t ac3_mixlevel2;
  int32_t ac3_roomtyp2;
  int32_t ac3_copyrightb;
  int32_t ac3_origbs;
  int32_t ac3_timecod1e;
  int32_t ac3_timecod1;
  int32_t ac3_timecod2e;
  int32_t ac3_timecod2;
  int32_t ac3_addbsie;
  int32_t ac3_addbsil;
  uint8_t ac3_addbsi[64];

  /* 19. */
  int32_t split_open;     /* 1 after mpegSplitOpenFile: every seek is carried out in full */
  int32_t frame_rate_int; /* frame_rate rounded up: the forward distance covered by stepping */

  /* 20. Callbacks; tarvokInfoInit sets the defaults. */
  tarvokPrintf err_printf;
  tarvokPrintf prg_printf;
  tarvokPrintf wrn_printf;
  tarvokPrintf inf_printf;
  tarvokMalloc malloc;
  tarvokFree free;
  tarvokResolver resolver;

  /* 21. The library's private state while a file is open, null otherwise. */
  void *state;

  /* Extension fields. A record made by tarvokInfoInit ends at state, as a host
   * written to the record's original layout has it, and the library touches nothing
   * after state. A host that has these fields declares them: it calls
   *   tarvokInfoInitExtended(&info, sizeof info);
   * instead of tarvokInfoInit (and keeps TARVOK_FLAG_EXTENDED in flags). The library
   * then reads or writes a field only when record_size covers it, so that a host built
   * with fewer of them keeps working. A record without the declaration gets the
   * original behaviour: pictures decoded on the caller's thread (the library creates
   * no threads; threads counts as 1) and delivered never written. */
  uint32_t record_size; /* sizeof(tarvokInfo) as the host was built; set by the init */
  /* Set before the open: */
  int32_t threads; /* video decoding threads: 0 one per core up to 16 (the default of
                    * tarvokInfoInitExtended), 1 single (on the caller's thread), n: n (at
                    * most 16); the pictures do not depend on it. The library reads no
                    * environment: hosts such as the CLI take TARVOK_THREADS. */
  /* Set by every frame call: */
  tarvokFrameInfo delivered; /* the frame delivered last, see tarvokFrameInfo */
  /* Set before the open: bytes the picture cache of the open file may take from malloc
   * (default TARVOK_PICTURE_CACHE_DEFAULT; 0: no cache). Once the host steps back or
   * comes back to a kept frame, the pictures delivered are kept, in the output format
   * and with their `delivered` report, the least recently used going first: a seek to
   * a kept frame decodes nothing and copies nothing (the output fields point at the
   * kept picture), and a step back decodes its group once and serves the steps after
   * it from there. Forward playback keeps nothing (after a step back, from about two
   * groups on). Stepping back keeps the two groups last visited and the frames of the
   * step back; coming back to a frame let go beyond those lets the cache fill its
   * budget. The cache is emptied where a picture could change (every open starts with
   * an empty one; tarvokUpdateFiles; another output_fourcc). A record without
   * TARVOK_FLAG_EXTENDED has no cache. */
  uint64_t picture_cache_bytes;
  /* Set before an open by name: files read after file_name (and its VOB set with
   * TARVOK_FLAG_JOIN) as one stream, in this order, each opened by the name as given.
   * Index files and the reopen cache are keyed by the whole list. */
  const char *const *append_files;
  int32_t append_count;
} tarvokInfo;

/* --- Exports, in ordinal order ----------------------------------------- */

/* 1: Zeroes the record up to and including state (nothing after it), then sets
 * flags = flags2 = 7, fast_open = quiet = 1, audio_stream = video_stream = 1 and the
 * seven default callbacks. The record is not extended (see tarvokInfoInitExtended). */
TARVOK_API void TARVOK_CALL tarvokInfoInit(tarvokInfo *info);

/* 2: Opens info->file_name (through the reopen cache in fast mode). 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL tarvokOpenMPEG(tarvokInfo *info);

/* 3: Closes the file and frees everything the open allocated; harmless when closed. */
TARVOK_API void TARVOK_CALL tarvokCloseMPEG(tarvokInfo *info);

/* 4: Goes to display frame `frame` (0 .. total_frames-1) and delivers its picture.
 * 0 ok, 1 failure, 2 out of range. A seek forward from the current frame, or back to
 * a frame whose reference pictures are still held, decodes only what it needs. */
TARVOK_API int32_t TARVOK_CALL tarvokSeekFrame(tarvokInfo *info, int32_t frame);

/* 5: Delivers the frame after the current one. 0 ok, 1 failure, 2 no further frame. */
TARVOK_API int32_t TARVOK_CALL tarvokGetNextFrame(tarvokInfo *info);

/* 6: Goes to audio sample `sample`; with a destination and count > 0 also delivers
 * up to count samples. Samples delivered, 0, or -1 on failure. The samples are those
 * of decoding from the start; with a fast open, LPCM lands by its packets' time
 * stamps: up to one pack's samples early where a muxer stamps a later sample than
 * the payload's first. AC-3 (TARVOK_FLAG_AC3): the samples of decoding from the
 * start too. */
TARVOK_API int32_t TARVOK_CALL tarvokSeekSample(tarvokInfo *info, uint8_t *destination,
                                                uint32_t sample, int32_t count);

/* 7: Delivers up to count samples (16-bit, interleaved) from the current position.
 * Samples delivered, or -1 on failure ("AC3 decoding not supported" for AC-3 without
 * TARVOK_FLAG_AC3, and always for the splitter). */
TARVOK_API int32_t TARVOK_CALL tarvokGetNextSample(tarvokInfo *info, uint8_t *destination,
                                                   int32_t count);

/* 8: Opens the caller stream described by stream_size, stream_seek and stream_read;
 * context is the callbacks' first argument. 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL mpegSplitOpenFile(tarvokInfo *info, void *context);

/* 9: Not supported; always 1 (the same function as ordinals 11 and 13). */
TARVOK_API int32_t TARVOK_CALL mpegSplitOpenStream(tarvokInfo *info, ...);

/* 10: Closes a splitter record (the same as tarvokCloseMPEG). */
TARVOK_API void TARVOK_CALL mpegSplitClose(tarvokInfo *info);

/* 11: Not supported; always 1. */
TARVOK_API int32_t TARVOK_CALL mpegSplitSeekFrame(tarvokInfo *info, ...);

/* 12: Finds the cut point for a time (27 MHz ticks from the first frame): the found
 * frame's time and position and the decodable start's time and position. 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL mpegSplitSeekTime(tarvokInfo *info, int64_t time,
                                                 int64_t *found_time, int64_t *found_position,
                                                 int64_t *start_time, int64_t *start_position,
                                                 void *context, int32_t prefer_audio);

/* 13: Not supported; always 1. */
TARVOK_API int32_t TARVOK_CALL mpegSplitSeekSample(tarvokInfo *info, ...);

/* 14: Finds the time of the picture (or audio frame) at a byte position given as two
 * 32-bit halves. 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL mpegSplitSeekByte(tarvokInfo *info, uint32_t position_low,
                                                 uint32_t position_high, int64_t *found_time,
                                                 void *context, int32_t prefer_audio);

/* 15: Does nothing; always 0. */
TARVOK_API int32_t TARVOK_CALL mpegSplit(tarvokInfo *info, ...);

/* 16: The process-wide text of the last reported error or warning (never null). */
TARVOK_API const char *TARVOK_CALL tarvokGetLastErrString(void);

/* 17: Allocates and opens a record for a file the host opened itself (handle is a
 * readable file descriptor; on Windows a HANDLE opened for reading; never closed by
 * the library). The record or null; it is
 * an extended record of this header's size. The resolver (null: the defaults) is
 * asked for "malloc", "free", "err_printf", "prg_printf", "wrn_printf", "inf_printf",
 * then "flags", a tarvokFlagsProc whose answer replaces the default flags 7 (e.g. to
 * add TARVOK_FLAG_AC3; TARVOK_FLAG_EXTENDED is kept), and "threads", a
 * tarvokThreadsProc whose answer sets threads; without one it is 1, pictures decoded
 * on the caller's thread. */
TARVOK_API tarvokInfo *TARVOK_CALL tarvokOpenExisting(tarvokResolver resolver, intptr_t handle);

/* 18: Closes and releases a record made by tarvokOpenExisting. */
TARVOK_API void TARVOK_CALL tarvokCloseExisting(tarvokInfo *info);

/* 19: Gives both readers of an open record a new file descriptor of the same file. */
TARVOK_API void TARVOK_CALL tarvokUpdateFiles(tarvokInfo *info, intptr_t handle);

/* 20: tarvokSeekFrame for a tarvokOpenExisting record, repositioning the descriptor
 * first; mode 1 skips B pictures while passing over frames. */
TARVOK_API int32_t TARVOK_CALL tarvokSeekFrameExisting(tarvokInfo *info, int32_t frame,
                                                       int32_t mode);

/* 21: tarvokSeekSample for a tarvokOpenExisting record. */
TARVOK_API int32_t TARVOK_CALL tarvokSeekSampleExisting(tarvokInfo *info, uint8_t *destination,
                                                        uint32_t sample, int32_t count);

/* 22: tarvokGetNextFrame for a tarvokOpenExisting record. */
TARVOK_API int32_t TARVOK_CALL tarvokGetNextFrameExisting(tarvokInfo *info, int32_t mode);

/* 23: tarvokGetNextSample for a tarvokOpenExisting record. */
TARVOK_API int32_t TARVOK_CALL tarvokGetNextSampleExisting(tarvokInfo *info, uint8_t *destination,
                                                           int32_t count);

/* 24: Describes file_name (streams, types, audio format, format_class) without
 * indexing; nothing stays open. 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL tarvokGetInfo(tarvokInfo *info);

/* 25: Opens file_name with index files saved by tarvokSaveIdx (either may be null);
 * load != 0 reads the entries into memory. 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL tarvokOpenMPEGIdx(tarvokInfo *info, const char *audio_index_file,
                                                 const char *video_index_file, int32_t load);

/* 26: Saves the full indexes of the open file (either name may be null). 0 ok, 1 failure. */
TARVOK_API int32_t TARVOK_CALL tarvokSaveIdx(tarvokInfo *info, const char *audio_index_file,
                                             const char *video_index_file);

/* 27: tarvokInfoInit for an extended record: zeroes record_size bytes, sets what
 * tarvokInfoInit sets and the extension defaults (threads 0, picture_cache_bytes
 * TARVOK_PICTURE_CACHE_DEFAULT), record_size and
 * TARVOK_FLAG_EXTENDED. Pass sizeof(tarvokInfo). A record_size that does not reach
 * past record_size itself declares nothing: the call is then tarvokInfoInit. */
TARVOK_API void TARVOK_CALL tarvokInfoInitExtended(tarvokInfo *info, uint32_t record_size);

/* 28: The index-th file (from 0) of the stream an open by name reads: its name as
 * opened, and its size in bytes into *size (when size is not null). Null past the
 * last file and for a record that is not open by name. */
TARVOK_API const char *TARVOK_CALL tarvokGetFile(const tarvokInfo *info, int32_t index,
                                                 uint64_t *size);

#ifdef __cplusplus
}
#endif

#endif /* TARVOK_H */
