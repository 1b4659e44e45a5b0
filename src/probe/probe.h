// Stream type detection, program-stream parsing and the audio header parsers.
#ifndef TARVOK_PROBE_H
#define TARVOK_PROBE_H

#include <cstdint>

#include "internal.h"

// Bytes the probe reads from the start of a file at most.
constexpr uint64_t kProbeLimit = 0x100000;

// Detects the file type and streams on the video reader; 0 ok, 1 failure.
int Probe_Stream(tarvokInfo *info, uint64_t limit);

// A transport stream whose first packet's sync byte lies at `sync`: the
// program, its streams and the packet grid, on both readers; 0 ok, 1 failure.
int Probe_Transport_Stream(tarvokInfo *info, uint64_t sync, uint32_t packet_size, uint64_t limit);

// Audio header parsers over the audio reader; 0 ok, 1 failure.
int Parse_MPEG_Audio_Header(tarvokInfo *info);
int Parse_LPCM_Header(tarvokInfo *info);
int Parse_AC3_Header(tarvokInfo *info);
// Decodes the three bytes after the sync byte of an MPEG audio header into the
// record (the fields of Parse_MPEG_Audio_Header); 0 ok, 1 invalid.
int Decode_MPEG_Audio_Header(tarvokInfo *info, uint32_t header);
// Decodes the LPCM header bytes (first unit byte 1..3 of the sub-stream header).
int Decode_LPCM_Header(tarvokInfo *info, const uint8_t bytes[3]);
// 0 when header word h belongs to the chosen MPEG audio stream (and stores its
// per-frame fields), else 1.
int MPEG_Header_Match(tarvokInfo *info, uint32_t h);
// The same test without storing anything.
bool MPEG_Header_Agrees(const tarvokInfo *info, uint32_t h);
// Leaves the audio reader on the next matching MPEG audio header; 0 ok, 1 failure.
int MPEG_Sync_Search(tarvokInfo *info);
// Frame locators for the audio index: 0 when the next frame header of the stream
// has been read, 1 at error or end.
int Find_Audio_Frame(tarvokInfo *info);
int Find_AC3_Frame(tarvokInfo *info);
// AC-3 re-check after the sync word has been consumed; 0 same stream.
int AC3_Recheck(tarvokInfo *info);
// Decodes an AC-3 frame's first bytes as stored (from the sync word on) into
// the record, as Parse_AC3_Header does; 0 ok, 1 not an AC-3 header.
int Decode_AC3_Header(tarvokInfo *info, const uint8_t *bytes, int32_t size);
// Bits of the frame header just read (syncinfo and bit stream information,
// the sync word included), from the fields it stored.
int32_t AC3_Header_Bits(const tarvokInfo *info);

#endif
