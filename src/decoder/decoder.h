// The system's side of the decoder library: creation, priming and release of
// the video and audio DecoderStream objects.
#ifndef TARVOK_DECODER_H
#define TARVOK_DECODER_H

#include <cstdint>

#include "internal.h"

// Thin wrappers over the object's table of operations.
uint32_t Decoder_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count);
uint32_t Decoder_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer,
                         uint32_t size);
// Finishes (abort 1) and releases a decoder; clears the pointer.
void Decoder_Release(DecoderStream **d);

// Creates the video decoder and primes it with info->video_header (which the
// caller has filled); fills video_out. 0 ok, 1 after a message.
int Setup_Video_Decoder(tarvokInfo *info);
// Creates the audio decoder and primes it with the 4 header bytes in
// info->audio_header. 0 ok, 1 after a message.
int Setup_Audio_Decoder(tarvokInfo *info);

// Takes the 150 stream bytes from the first sequence header at or after
// video_start into out; 0 ok, 1 when there is none.
int Capture_Sequence_Header(tarvokInfo *info, uint8_t out[150]);
// Creates the video decoder, primes it with `size` stream bytes that begin at a
// sequence header and fills video_out. 0 ok, 1 after a message.
int Prime_Video_Decoder(tarvokInfo *info, const uint8_t *bytes, int32_t size);
// Creates the audio decoder for AC-3 and primes it with the first 84 bytes of
// the first frame, which go to info->audio_header. 0 ok, 1 after a message.
int Setup_AC3_Decoder(tarvokInfo *info);
// Sets up audio delivery: the PCM reader for linear PCM, else the audio
// decoder primed with `size` header bytes (AC-3 only with TARVOK_FLAG_AC3).
// 0 ok, 1 after a message.
int Setup_Audio_Output(tarvokInfo *info, const uint8_t *bytes, int32_t size);

#endif
