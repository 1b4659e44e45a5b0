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
int Probe_Video(tarvokInfo *info);
// Display rate for time arithmetic: 24 or 24000/1001 with 3:2 pulldown, else frame_rate.
double Film_Rate(const tarvokInfo *info, int rff_seen);
void Scan_Video_Frames(tarvokInfo *info);
int Finish_Video_Index(tarvokInfo *info, int rff_seen);
void Estimate_Video_Frames_ES(tarvokInfo *info);
void Estimate_Video_Frames_PS(tarvokInfo *info);
// The builder the open asks for: the full scan when fast_open is 0, else the
// fast estimate for elementary or for system streams.
void Build_Video_Index(tarvokInfo *info);

// --- Picture decoding ------------------------------------------------------
int Decode_Next_Picture(tarvokInfo *info, int32_t target_tr);
int Decode_To_Target_Frame(tarvokInfo *info, int32_t count, int32_t target_tr);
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

// --- Frame seek --------------------------------------------------------------
int64_t Nominal_Frame_Time(const tarvokInfo *info, int64_t frame);
int Step_To_Frame(tarvokInfo *info, int32_t frame);
int32_t Find_Start_Frame(tarvokInfo *info, int32_t slot);
int Seek_Indexed_Decode(tarvokInfo *info);
int Seek_Indexed_Locate(tarvokInfo *info);
int Seek_By_Timestamp(tarvokInfo *info, int32_t frame);
// Marks the record's description of the delivered frame as describing none.
void Clear_Delivered_Frame(tarvokInfo *info);

// --- Byte seek ---------------------------------------------------------------
int Seek_Video_Byte(tarvokInfo *info, uint64_t position);

#endif
