// Audio: sample index, sample seek, decoding and delivery.
#ifndef TARVOK_AUDIO_H
#define TARVOK_AUDIO_H

#include <cstdint>

#include "internal.h"

// Chooses the audio stream (MPEG audio, else LPCM, else for the splitter
// AC-3), reads its first header and builds its sample index; clears has_audio
// when the file's audio cannot be used.
void Index_Audio(tarvokInfo *info, bool splitter);
// Chooses the audio stream of the first kind present (MPEG audio, LPCM, then
// AC-3 when asked) and positions the audio reader at the start of the data.
enum class audio_choice { none, mpeg, lpcm, ac3 };
audio_choice Select_Audio_Stream(tarvokInfo *info, bool with_ac3);
// The kind Select_Audio_Stream takes, choosing nothing: with the mask and the
// count of that kind's streams, among which the audio_stream rank chooses.
audio_choice Audio_Kind(const tarvokInfo *info, bool with_ac3, uint32_t *mask, int32_t *count);
// The buffer for the decoded landing frame of MPEG audio, when audio is
// decoded; failing clears has_audio after its message.
void Allocate_Audio_Frame_Buffer(tarvokInfo *info);
// audio_header as a wave format block and lpcm_header from the reader's
// captured sub-stream header (linear PCM).
void Build_LPCM_Headers(tarvokInfo *info);

// --- Sample index ------------------------------------------------------------
int Get_Audio_Entry(tarvokInfo *info, int32_t n, audio_index_entry *entry);
int Put_Audio_Entry(tarvokInfo *info, int32_t n, audio_index_entry *entry);
void Free_Audio_Index(tarvokInfo *info);
int Next_Timed_Audio_Frame(tarvokInfo *info);
int Next_Timed_AC3_Frame(tarvokInfo *info);
int Next_LPCM_Frame(tarvokInfo *info);
void Skip_Audio_Frame_Body(tarvokInfo *info);
// Bytes of the MPEG audio frame whose header was read last, after its header.
int32_t Audio_Frame_Body_Bytes(const tarvokInfo *info);
// ticks_per_sample and ticks_per_frame from sample_rate and samples_per_frame.
void Set_Audio_Ticks(tarvokInfo *info);
void Scan_Audio_Frames(tarvokInfo *info);
void Scan_AC3_Frames(tarvokInfo *info);
void Scan_LPCM_Frames(tarvokInfo *info);
void Estimate_Audio_Samples_ES(tarvokInfo *info);
void Estimate_Audio_Samples_PS(tarvokInfo *info);
void Estimate_AC3_Samples(tarvokInfo *info);
void Estimate_LPCM_Samples(tarvokInfo *info);

// --- Delivery ------------------------------------------------------------------
int32_t Decode_Next_Audio_Samples(tarvokInfo *info, uint8_t *destination, int32_t count);
// After a landing, with the decoder fed the landing's first header: decodes
// the warm-up frames, then the frame that holds `sample` when the sample lies
// inside it (its samples from there stay pending), then delivers count
// samples into destination when one is given. Samples delivered, 0 or -1.
int32_t Decode_From_Landing(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count);
int32_t Copy_PCM_Samples(tarvokInfo *info, uint8_t *destination, int32_t count);

// Feeds the audio decoder everything available at the reader into
// (destination, room); *written gets the bytes it wrote. 0 ok, -1 after a message.
int Feed_Audio(tarvokInfo *info, uint8_t *destination, uint32_t room, uint32_t *written,
               const char *empty_message);

// --- AC-3 decoded on request -------------------------------------------------------
// Whether the open record decodes its AC-3 audio (TARVOK_FLAG_AC3 with the
// audio bit, opened from a file, decoder set up).
bool AC3_Decoded(const tarvokInfo *info);
// Passes over the rest of the AC-3 frame whose header Find_AC3_Frame read.
void Skip_AC3_Frame_Body(tarvokInfo *info);
// Puts the audio reader on the frame whose sync word lies at `header`,
// searching from `from` (a position before it): the frame's first four bytes
// stand in the window, and become audio_header. 0 ok, 1 not found.
int Reach_AC3_Frame(tarvokInfo *info, int64_t from, int64_t header);
// The first 84 bytes of the first AC-3 frame into audio_header and the first
// four sub-stream header bytes into lpcm_header; 0 ok, 1 no frame.
int Capture_AC3_Header(tarvokInfo *info);
// Lands the reader on the frame to decode first for `sample`: the frame before
// the one holding it when the sample lies in that frame's first block (and
// there is a frame before), else the frame itself; 0 ok, -1 after a message.
int32_t Land_AC3(tarvokInfo *info, uint32_t sample);
// seek_decode and deliver_samples of decoded AC-3.
int32_t Decode_AC3_Landing(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count);
int32_t Decode_Next_AC3_Samples(tarvokInfo *info, uint8_t *destination, int32_t count);
// Whether a frame of the stream before the frame header at `before` has an
// audio block that mixes long and short transforms: 1 yes, 0 no, and from
// AC3_Known_History -1 when that is not known without reading the stream;
// AC3_History reads it then (ac3_history.cpp).
int32_t AC3_Known_History(const tarvokInfo *info, int64_t before);
int32_t AC3_History(tarvokInfo *info, int64_t before);

// --- Seek ----------------------------------------------------------------------
int32_t Decode_Landing_Frame(tarvokInfo *info, uint8_t *destination, uint32_t sample,
                             int32_t count);
int32_t Seek_AC3_Sample(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count);
int32_t Seek_LPCM_Sample(tarvokInfo *info, uint8_t *destination, uint32_t sample, int32_t count);
int Seek_Audio_Byte(tarvokInfo *info, int64_t position);
// Positions the audio reader at `position` for a landing's frame steps, which
// count MPEG audio frames from there as the full scan counted them: the
// first header after the position that a frame follows at its length, then
// frame after frame by length. 0 when a frame was reached, 1 at error or end.
void Begin_Audio_Landing(tarvokInfo *info, int64_t position);
int Next_Landing_Audio_Frame(tarvokInfo *info);
// The same for an elementary stream, passing over headers off the frame grid.
int Next_Landing_Grid_Frame(tarvokInfo *info);
// The same for AC-3: frame after frame by length, as the full scan counts.
int Next_Landing_AC3_Frame(tarvokInfo *info);
// The two MPEG audio and AC-3 landings; 0 ok, -1 after a message.
int32_t Fast_Audio_Landing(tarvokInfo *info, uint32_t sample, bool ac3);
int32_t Accurate_Audio_Landing(tarvokInfo *info, uint32_t sample, bool ac3);

#endif
