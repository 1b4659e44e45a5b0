// Record defaults, error reporting, opening and closing: what the other
// subsystems call of the API layer.
#ifndef TARVOK_API_H
#define TARVOK_API_H

#include <cstddef>
#include <cstdint>

#include "internal.h"

// The process-wide last-error text: 259 characters and a terminator.
constexpr int kLastErrorSize = 260;

// The record as a host written to its original layout has it: every field up
// to and including the state pointer.
constexpr size_t kPlainRecordSize = offsetof(tarvokInfo, state) + sizeof(void *);

// Whether the host declared the extension fields up to end_offset (the byte
// after the field: offsetof(tarvokInfo, f) + sizeof f). Every read or write of
// a field after state goes through it.
bool Has_Extension(const tarvokInfo *info, size_t end_offset);
// Bytes of the host's record that the library may touch: kPlainRecordSize,
// or the declared record_size (at most this build's sizeof(tarvokInfo)).
size_t Record_Extent(const tarvokInfo *info);
// A whole copy of the host's record: its extent copied, the rest zero.
void Read_Record(tarvokInfo *copy, const tarvokInfo *info);
// Writes a copy back over the host's record, within the record's extent.
void Write_Record(tarvokInfo *info, const tarvokInfo *copy);
// The video decoding threads asked for: the threads field of an extended
// record, else 1 (decoding on the caller's thread).
int32_t Decoding_Threads(const tarvokInfo *info);

// Default callbacks.
int Default_Err_Printf(const char *format, ...);
int Default_Quiet_Printf(const char *format, ...);
void *Default_Malloc(size_t size);
void Default_Free(void *pointer);
tarvokProc Default_Resolver(const char *name);

// Gives every null callback slot its default; the resolver too when asked.
void Default_Callbacks(tarvokInfo *info, bool with_resolver);
// Formats into the last-error text, as the default sinks do.
void Set_Last_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Empties the last-error text; Last_Error_Empty tells whether anything was
// reported since.
void Clear_Last_Error();
bool Last_Error_Empty();
// "Invalid tarvokInfo parameter" through the built-in sink.
void Report_Null_Info();
// What every open checks first: the record is not open and, when a file is
// opened by name, names one. 0 ok, 1 after the message.
int Check_Record_Closed(tarvokInfo *info, bool needs_name);

// Derives output_fourcc from flags when it is 0.
void Derive_Output_Fourcc(tarvokInfo *info);
// Allocates and zeroes the state and the read buffers; 0 ok, 1 after a message.
int State_Allocate(tarvokInfo *info, int32_t source_mode, void *stream_context,
                   intptr_t host_handle);
// 1-based choice among the set bits of mask; clamps *choice; returns the bit number.
int Choose_Stream(int32_t *choice, uint32_t mask, int32_t count);
// The chosen video stream into the video reader's stream code.
void Select_Video_Stream(tarvokInfo *info);
// Picture buffers for output_fourcc; 0 ok, 1 after a message.
int Allocate_Picture_Buffers(tarvokInfo *info);
// Releases both picture buffers and clears their plane pointers.
void Free_Picture_Buffers(tarvokInfo *info);
// Whether a full open of a transport stream keeps the audio packets that its
// video scan passes over, so that the audio index reads no file data of its
// own (on by default; tests turn it off to compare with two reads).
void Set_Single_Read_Open(bool on);
// The audio part of an open's indexing pass: chooses the audio stream, reads
// its header and builds its sample index; clears has_audio when the file's
// audio cannot be used.
void Open_Audio_Streams(tarvokInfo *info);
// Sets format_class from the video and audio description.
void Classify_Format(tarvokInfo *info);
// After an index was built or loaded: reads the first headers from video_start
// and allocates the picture buffers; 0 ok, 1 failure.
int Finish_Video_Open(tarvokInfo *info);
// The nine function slots in their in-memory versions.
void Install_Memory_Slots(tarvok_state *state);
// Creates and primes the video decoder and sets up the audio output, as the
// end of every open does; 0 ok, 1 after a message.
int Setup_Decoders(tarvokInfo *info);
// Reopen cache: 0 when the record was reopened from a cached open, else 1.
int Cache_Reopen(tarvokInfo *info);
// Stores the successful fast open of info in the next slot.
void Cache_Store(tarvokInfo *info);
// The slot the next store overwrites (for tests).
int Cache_Next_Slot();
// The file list of an open by name, as the record asks for it; 0 ok, 1 after a message.
int Make_File_List(tarvokInfo *info, single_file *single, file_list **list);
// Opens a reader on the open's source: by name the joined stream of the
// file list (made on first use), with a host handle its size; 0 ok, 1 after a message.
int Source_Open(tarvokInfo *info, bit_reader *reader);
// Closes both readers' files and releases the file list.
void Source_Release(tarvokInfo *info);
// Core open in mode 0 (by name) or 1 (host handle).
int Core_Open(tarvokInfo *info, int32_t mode, intptr_t handle);

#endif
