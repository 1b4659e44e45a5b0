// File access layer and buffered bit reader: the only way bytes of an MPEG
// stream enter the library.
#ifndef TARVOK_IO_H
#define TARVOK_IO_H

#include <cstddef>
#include <cstdint>

#include "tarvok.h"

// Size of one read buffer block.
constexpr uint32_t kReadBufferSize = 0x200000;
// The first refill after a jump, and the factor each following one grows by.
constexpr uint32_t kFirstFill = 0x10000;
constexpr uint32_t kFillGrowth = 4;
// The most a refill reads while an open builds its fast indexes: their reads
// are short windows spread over the file (the start, the end, the clock
// points), where a block grown to full size would mostly fetch bytes that no
// search looks at.
constexpr uint32_t kWindowFill = 0x8000;
// start_pos of an empty buffer: no position counts as buffered.
constexpr int64_t kEmptyBufferStart = -static_cast<int64_t>(kReadBufferSize) - 1;
// The "no handle" value of bit_reader::file_handle (also the system's invalid
// handle value on Windows).
constexpr intptr_t kNoHandle = -1;

struct bit_reader;

struct read_buffer {
  uint8_t *base;      // kReadBufferSize bytes on a page boundary inside `block`
  void *block;        // what the record's malloc returned (null: base is not ours to free)
  int64_t start_pos;  // file position of base[0]
  int32_t reseek;     // next refill seeks to the reader's file_pos first
  // The reader whose fill (or seek) last moved the source; when two readers
  // share the buffer, the other one's data is stale and its next read seeks.
  const bit_reader *owner;
  // Bytes the next refill reads: small right after a jump, so that a seek
  // that needs a few kilobytes does not read 2 MiB, then growing back to the
  // full block while the reader goes on sequentially.
  uint32_t next_fill;
  // 0, or the most any refill reads (kWindowFill while a fast open looks
  // at windows); the refills still add up to one block as the reader goes on.
  uint32_t fill_cap;
};

using reader_seek_fn = int32_t (*)(void *context, uint32_t position_low, uint32_t position_high);
using reader_read_fn = uint32_t (*)(void *context, void *destination, uint32_t size);

// The streams of the transport stream program being read: the packet grid and
// which PID carries each stream code the readers select by. Video streams sit
// at 0x1E0 + rank, MPEG audio at 0x1C0 + rank and AC-3 at private stream 1
// sub-stream 0x80 + rank, ranks counting the program's streams of each kind in
// the order of its program map.
constexpr int kTsVideoPids = 16;
constexpr int kTsAudioPids = 32;
constexpr int kTsAc3Pids = 8;
constexpr uint32_t kTsNoPid = 0xFFFF;
struct ts_program {
  uint32_t packet_size;  // 188 or 192; 0 when the source is not a transport stream
  uint64_t first_sync;   // position of the first packet's sync byte
  int64_t base_pts;      // first PTS of the program (90 kHz), the reference for the 33-bit wrap
  uint16_t video_pids[kTsVideoPids];
  uint16_t audio_pids[kTsAudioPids];
  uint16_t ac3_pids[kTsAc3Pids];
};

// The packets of one PID that a transport stream reader passes over, kept
// for a later pass over that PID (the audio index after the video scan), so
// that one read of the file feeds both. The reader notes every packet it
// takes on the packet grid; the kept packets serve the later pass only when
// the notes ran from its first packet to the end of its data, gap-free and
// on one grid: that pass, reading the file, would find a sync byte at every
// grid position, look at no byte of another PID's packet but its PID, and
// take these packets' bytes exactly as they are kept.
struct ts_tap_chunk;  // a run of kept packets (ts_tap.cpp)
struct ts_tap {
  uint32_t pid;     // the PID kept; kTsNoPid when none
  uint32_t stride;  // the packet size: kept packets lie this far apart
  int32_t usable;   // 0 once a packet was missed or could not be kept
  int32_t started;  // a packet was noted since the reader was positioned
  uint64_t first;   // sync position of the first packet noted
  uint64_t next;    // sync position of the packet expected next (kTsTapNever: none)
  ts_tap_chunk *head;
  ts_tap_chunk *tail;  // where the next packet is kept
  size_t bytes;        // memory the chunks take
  // During the replay: the chunk and the index in it of the next kept
  // packet to look at.
  ts_tap_chunk *replay_chunk;
  uint32_t replay_at;
  void *(*alloc)(size_t size);
  void (*release)(void *block);
};
constexpr uint64_t kTsTapNever = ~0ull;
// The most memory the kept packets may take; beyond it the tap gives up and
// the later pass reads the file itself.
constexpr size_t kTsTapLimit = 32u << 20;

struct bit_reader {
  read_buffer *buffer;
  const uint8_t *read_ptr;     // next byte to take from the buffer
  uint32_t window;             // bit window; the next bit is bit 31
  const uint8_t *payload_end;  // one past the current PES payload (may lie past data_end)
  const uint8_t *data_end;     // one past the last valid buffered byte
  int32_t bits_valid;
  uint64_t file_pos;      // position of the byte at read_ptr
  uint64_t search_limit;  // 0 none; searches stop once file_pos has passed it
  intptr_t file_handle;   // file descriptor (Windows: HANDLE), kNoHandle when none
  int32_t demux_mode;     // 0 elementary, 1 MPEG-1 system, 2 MPEG-2 program, 3 transport stream
  uint32_t stream_code;   // full start code of the selected PES stream
  uint32_t substream_id;  // private stream 1 sub-stream, 0 none
  int32_t resume_payload;
  int32_t scan_active;
  int32_t error;
  int32_t at_end;
  uint64_t end_pos;  // end limit: file size, stream length or end of data
  int64_t cur_time;  // 300 x PTS of the latest selected PES header with a PTS, -1 none
  int64_t time_hist[4];
  uint64_t pos_hist[4];
  int64_t sync_pos;           // last valid pack header passed, -1 after positioning
  int64_t payload_sync;       // sync_pos when the current selected payload began
  int64_t prev_payload_sync;  // the same for the payload before it
  uint64_t payload_start;     // file position of the current payload's first byte
  uint32_t remain_hist[4];
  reader_seek_fn seek_cb;
  reader_read_fn read_cb;
  int32_t source_mode;  // <1 opened by name, 1 host handle, >=2 caller stream
  void *cb_context;
  uint8_t substream_hdr[7];
  int32_t lpcm_frames;
  uint32_t lpcm_first_unit;
  int32_t lpcm_frame_pos;
  int32_t lpcm_seen;
  // Transport stream demultiplexing (demux_mode 3).
  ts_program ts;
  uint64_t ts_grid;       // a sync byte position on the current packet grid
  uint32_t ts_skip;       // PES header bytes still to pass in the next packet
  int32_t ts_cc;          // continuity counter of the last selected packet, -1 none
  int32_t ts_wait_start;  // after a positioning: payloads begin with the next PES packet
  ts_tap *tap;            // notes the packets this reader takes (null: none)
  ts_tap *replay;         // this reader takes its packets from a tap, not the file
};

// --- File access layer ---------------------------------------------------
// One implementation per operating system (file_access_posix.cpp,
// file_access_win32.cpp); the build picks one.
// Seek/read over reader->file_handle; the reader is the callback context.
int32_t File_Seek(void *context, uint32_t position_low, uint32_t position_high);
uint32_t File_Read(void *context, void *destination, uint32_t size);
// Opens `name` (source_mode < 1) and sizes the source; 0 ok, 1 after a message.
int File_Open(tarvokInfo *info, bit_reader *reader, const char *name);
// Sets reader->end_pos from the handle's file (or info->stream_size in stream mode).
int File_Size(tarvokInfo *info, bit_reader *reader);
// Closes a handle that the library opened itself; host handles stay open.
void File_Close(bit_reader *reader);
// Last-write time (ns) and size of a file by name; 0 ok, 1 not found.
int File_Stat_Name(const char *name, uint64_t *write_time, uint64_t *size);
// The same for an open handle.
int File_Stat_Handle(intptr_t handle, uint64_t *write_time, uint64_t *size);
// The system's memory for the default malloc and free callbacks: fixed
// (non-movable) blocks; null on failure.
void *System_Alloc(size_t size);
void System_Free(void *pointer);
// Whether System_Advise_Large_Pages can do anything on this system.
bool System_Has_Large_Pages();
// Asks the system to back the whole large pages inside [block, block + size)
// with large pages, so that first use of a big block of fresh memory takes a
// page fault per large page instead of one per small page; a hint only.
void System_Advise_Large_Pages(void *block, size_t size);
// Sleeps about `milliseconds` (the reopen cache's wait for its busy flag).
void System_Sleep(uint32_t milliseconds);

// --- File sets -----------------------------------------------------------
// The files that an open by name reads as one stream: positions run over the
// sum of their sizes and a read continues in the next file where one ends.
// Built over the platform services above; no system call of its own.
struct file_member {
  const char *name;     // NUL-terminated, inside the list's block
  uint64_t start;       // position of the file's first byte in the joined stream
  uint64_t size;        // bytes taken from the file (its size when the list was made)
  uint64_t write_time;  // its last-write time then
};

struct file_list {
  int32_t count;
  int32_t owned;   // 1: one block of the record's malloc with the members and names
  uint64_t total;  // the sum of the sizes
  file_member *members;
};

// A list of one file that needs no memory of its own: `name` stays the
// caller's string.
struct single_file {
  file_list list;
  file_member member;
};

// Makes the list of `name` followed by `more` (more_count names, taken as
// given). With `join`, a name of the form VTS_nn_m.VOB (any case) brings the
// files m+1, m+2, ... of its own folder up to the last consecutive one present.
// A single file is described in `single`; several take one block of the
// record's malloc. 0 ok, 1 after a message.
int File_List_Build(tarvokInfo *info, const char *name, bool join, const char *const *more,
                    int32_t more_count, single_file *single, file_list **list);
void File_List_Free(tarvokInfo *info, file_list **list);
// Whether every file of the list is still there with the size and the
// last-write time it had when the list was made.
bool File_List_Unchanged(const file_list *list);
// Whether two lists name the same files, with the same sizes and times.
bool File_List_Same(const file_list *a, const file_list *b);

// Opens the reader (opened by name) on the stream of `list`: a single file
// through the platform's open, several as a joined stream, the first file
// now and the others when a read first needs them. 0 ok, 1 after a message.
int File_Set_Open(tarvokInfo *info, bit_reader *reader, const file_list *list);
// Closes what the reader holds open: every handle of a joined stream, or the
// handle the library opened itself (File_Close).
void Reader_Close(bit_reader *reader);
// Whether the reader holds a file handle or a joined stream.
bool Reader_Has_Source(const bit_reader *reader);

// --- Read buffers ----------------------------------------------------------
// Gives buffer->base kReadBufferSize bytes that begin on a page boundary,
// from one block of the record's malloc (a page larger); 0 ok, 1 when the
// allocation failed (base and block then null).
int Allocate_Read_Buffer(tarvokInfo *info, read_buffer *buffer);
// Returns the block to the record's free; base and block become null.
void Free_Read_Buffer(tarvokInfo *info, read_buffer *buffer);

// --- Bit reader ----------------------------------------------------------
// Resets `reader` to an empty buffer with file callbacks and no handle.
void Init_Reader(bit_reader *reader, read_buffer *buffer, int32_t source_mode);
void Seek_Reader(bit_reader *reader, uint64_t position, uint32_t remaining);
void Refill_Buffer(bit_reader *reader);
uint32_t Read_Byte(bit_reader *reader);
uint32_t Read_Word16(bit_reader *reader);
uint32_t Read_Word32(bit_reader *reader);
uint32_t Peek_Bits(const bit_reader *reader, int n);
uint32_t Read_Bit(bit_reader *reader);
void Skip_Bits(bit_reader *reader, int n);
uint32_t Read_Bits(bit_reader *reader, int n);
uint32_t Find_Pattern(bit_reader *reader, uint32_t mask, uint32_t value);
int Skip_Bytes(bit_reader *reader, int32_t n);
void Next_Payload(bit_reader *reader);
// Next_Payload of a transport stream (demux_mode 3).
void Next_Ts_Payload(bit_reader *reader);
// The PID that carries the reader's selected stream, kTsNoPid when none.
uint32_t Ts_Selected_Pid(const bit_reader *reader);
// 300 x PTS of a 33-bit PTS, unwrapped around the program's first PTS.
int64_t Ts_Time(const ts_program *ts, uint64_t pts);
// Makes the bytes at read_ptr ready for direct use: refills a used-up buffer
// and, in demux mode, runs Next_Payload at the payload end, touching neither
// the window nor its records. Returns the bytes available from read_ptr up to
// the nearer of payload_end and data_end; 0 at the end of the data or on error.
int32_t Ready_Payload(bit_reader *reader);

// --- One read for two passes ------------------------------------------------
// Readies `tap` to keep the packets of `pid` (packet size `stride`) that a
// reader passes over; the memory comes from alloc and goes back to release.
void Ts_Tap_Init(ts_tap *tap, uint32_t pid, uint32_t stride, void *(*alloc)(size_t),
                 void (*release)(void *));
// Forgets what the tap noted (the reader was positioned): notes start afresh.
void Ts_Tap_Restart(ts_tap *tap);
// Returns the kept packets' memory; the tap keeps nothing afterwards.
void Ts_Tap_Free(ts_tap *tap);
// Switches `reader` (its stream selected, about to be positioned at `from` for
// a pass to the end of its data) to the tap's packets when they hold every
// packet of its PID that the pass would take; false (nothing changed) when
// they do not. Seek_Reader then positions within them and the pass reads no
// file data.
bool Begin_Ts_Replay(bit_reader *reader, ts_tap *tap, uint64_t from);
// Back to the file: the reader's buffer is empty and its next read seeks.
void End_Ts_Replay(bit_reader *reader);

// --- Transport stream recognition -----------------------------------------
constexpr uint32_t kTsPacketSize = 188;
// A packet with the 4-byte time prefix before its sync byte.
constexpr uint32_t kTsTimedPacketSize = 192;
// Looks in raw bytes for the first sync byte at or after `from` and before
// `bound` that starts a run of transport stream packets; stores the sync
// byte's position and the packet distance. Leaves the reader to be
// repositioned (its demux mode and search limit as they were).
bool Find_Transport_Sync(bit_reader *reader, uint64_t from, uint64_t bound, uint64_t *sync,
                         uint32_t *packet_size);

// The pack header that came before the stream byte at `position`, which must
// lie in the current selected payload or the one before it (the window and
// a header just read); -1 when unknown. In elementary mode: sync_pos.
int64_t Byte_Sync_Pos(const bit_reader *reader, uint64_t position);

#endif
