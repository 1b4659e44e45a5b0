// The system's side of the decoder library: the video and audio decoder
// objects are created, primed with the stream's first header bytes, and
// finished and released at close.
#include "decoder/decoder.h"

#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "probe/probe.h"

namespace {

constexpr int32_t kSequenceHeaderBytes = 150;

// Both opening controls of a new video decoder, then the host's count of
// decoding threads (1, the caller's thread, for a record without them); null
// after a message.
DecoderStream *Create_Video(tarvokInfo *info) {
  DecoderStream *decoder = qorvatekCreateVideo();
  if (decoder == nullptr) {
    info->err_printf("Unable to create video decoder");
    return nullptr;
  }
  State(info)->video_decoder = decoder;
  Decoder_Control(decoder, 0, QORVATEK_CTL_VIDEO_OPEN, nullptr, 0);
  Decoder_Control(decoder, 0, QORVATEK_CTL_VIDEO_SEQUENCE, nullptr, 0);
  Decoder_Control(decoder, Decoding_Threads(info), QORVATEK_CTL_THREADS, nullptr, 0);
  return decoder;
}

// Size, format and row strides; the plane addresses follow with each
// decoding run. RGB rows go bottom-up, hence the negative stride.
void Fill_Video_Out(tarvokInfo *info) {
  QorvatekVideoOut *out = &State(info)->video_out;
  std::memset(out, 0, sizeof *out);
  out->width = info->horizontal_size;
  out->height = info->vertical_size;
  out->fourcc = info->output_fourcc;
  if (Picture_Layout(out->fourcc) == picture_layout::planar) {
    out->stride[0] = info->y_stride;
    out->stride[1] = info->uv_stride;
    out->stride[2] = info->uv_stride;
  } else if (Picture_Layout(out->fourcc) == picture_layout::packed) {
    out->stride[0] = info->y_stride;
  } else if (Is_Rgb_Layout(Picture_Layout(out->fourcc))) {
    out->stride[0] = -info->rgb_stride;
  }
}

// Feeds the priming bytes and asks whether the decoder understood them.
int Prime_Video(tarvokInfo *info, DecoderStream *decoder, const uint8_t *bytes, int32_t size) {
  if (size <= 0 || Decoder_Feed(decoder, bytes, static_cast<uint32_t>(size)) == 0) {
    info->err_printf("Unable to find sequence header");
    return 1;
  }
  if (Decoder_Control(decoder, 0, QORVATEK_CTL_READY, nullptr, 0) != 0) {
    info->err_printf("Could not find initialize frame parser");
    return 1;
  }
  Fill_Video_Out(info);
  return 0;
}

int Prime_Audio(tarvokInfo *info, DecoderStream *decoder, const uint8_t *bytes, int32_t size) {
  if (size <= 0 || Decoder_Feed(decoder, bytes, static_cast<uint32_t>(size)) == 0) {
    info->err_printf("Unable to find audio sync header");
    return 1;
  }
  if (Decoder_Control(decoder, 0, QORVATEK_CTL_READY, nullptr, 0) != 0) {
    info->err_printf("Could not find initialize audio frame parser");
    return 1;
  }
  return 0;
}

DecoderStream *Create_Audio(tarvokInfo *info) {
  DecoderStream *decoder = qorvatekCreateAudio();
  if (decoder == nullptr) {
    info->err_printf("Unable to create audio decoder");
    return nullptr;
  }
  State(info)->audio_decoder = decoder;
  Decoder_Control(decoder, 0, QORVATEK_CTL_AUDIO_OPEN, nullptr, 0);
  return decoder;
}

// Linear PCM needs no decoder: samples are copied from the stream. The host
// gets a wave format block and the first sub-stream header bytes.
int Setup_Pcm_Output(tarvokInfo *info) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  state->deliver_samples = Copy_PCM_Samples;
  state->seek_decode = nullptr;
  reader->lpcm_seen = 0;
  Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
  if (reader->lpcm_seen == 0) {
    info->err_printf("Unable to find PCM audio sync header");
    return 1;
  }
  Build_LPCM_Headers(info);
  return 0;
}

// AC-3 goes to the audio decoder too, primed with the first bytes of a frame;
// its landings and deliveries are AC-3's own.
int Prime_AC3(tarvokInfo *info, const uint8_t *bytes, int32_t size) {
  tarvok_state *state = State(info);
  DecoderStream *decoder = Create_Audio(info);
  if (decoder == nullptr) return 1;
  if (Prime_Audio(info, decoder, bytes, size) != 0) return 1;
  state->deliver_samples = Decode_Next_AC3_Samples;
  state->seek_decode = Decode_AC3_Landing;
  return 0;
}

}  // namespace

uint32_t Decoder_Feed(DecoderStream *d, const uint8_t *bytes, uint32_t count) {
  return d->ops->feed(d, bytes, count);
}

uint32_t Decoder_Control(DecoderStream *d, int32_t offset, uint32_t id, void *pointer,
                         uint32_t size) {
  return d->ops->control(d, offset, id, pointer, size);
}

void Decoder_Release(DecoderStream **d) {
  DecoderStream *decoder = *d;
  if (decoder == nullptr) return;
  *d = nullptr;
  if (decoder->ops->finish != nullptr) decoder->ops->finish(decoder, 1);
  if (decoder->ops->release != nullptr) decoder->ops->release(decoder);
}

int Capture_Sequence_Header(tarvokInfo *info, uint8_t out[150]) {
  bit_reader *reader = &State(info)->video_reader;
  Seek_Reader(reader, static_cast<uint64_t>(State(info)->video_start), 0);
  if (reader->error != 0) return 1;
  Find_Pattern(reader, 0xFFFFFFFF, 0x000001B3);
  if (reader->error != 0 || reader->at_end != 0) return 1;
  // The start code sits in the window; the bytes after it come through the
  // window too, so that in a multiplex only the video payload is taken.
  for (int32_t i = 0; i < kSequenceHeaderBytes; ++i) {
    out[i] = reader->at_end != 0 ? 0 : static_cast<uint8_t>(Peek_Bits(reader, 8));
    Skip_Bits(reader, 8);
  }
  return reader->error != 0 ? 1 : 0;
}

int Prime_Video_Decoder(tarvokInfo *info, const uint8_t *bytes, int32_t size) {
  DecoderStream *decoder = Create_Video(info);
  if (decoder == nullptr) return 1;
  return Prime_Video(info, decoder, bytes, size);
}

int Setup_Video_Decoder(tarvokInfo *info) {
  DecoderStream *decoder = Create_Video(info);
  if (decoder == nullptr) return 1;
  if (Capture_Sequence_Header(info, info->video_header) != 0) {
    info->err_printf("Unable to find sequence header");
    return 1;
  }
  info->video_header_size = kSequenceHeaderBytes;
  return Prime_Video(info, decoder, info->video_header, info->video_header_size);
}

int Setup_Audio_Decoder(tarvokInfo *info) {
  tarvok_state *state = State(info);
  DecoderStream *decoder = Create_Audio(info);
  if (decoder == nullptr) return 1;
  bit_reader *reader = &state->audio_reader;
  Seek_Reader(reader, static_cast<uint64_t>(state->video_start), 0);
  if (reader->error != 0 || MPEG_Sync_Search(info) != 0) {
    info->err_printf("Unable to find audio sync header");
    return 1;
  }
  const uint32_t header = Peek_Bits(reader, 32);
  for (int i = 0; i < 4; ++i) info->audio_header[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  info->audio_header_size = 4;
  return Prime_Audio(info, decoder, info->audio_header, info->audio_header_size);
}

int Setup_AC3_Decoder(tarvokInfo *info) {
  if (Capture_AC3_Header(info) != 0) {
    info->err_printf("Unable to find audio sync header");
    return 1;
  }
  return Prime_AC3(info, info->audio_header, info->audio_header_size);
}

int Setup_Audio_Output(tarvokInfo *info, const uint8_t *bytes, int32_t size) {
  if (info->audio_kind == 4) return Setup_Pcm_Output(info);
  if (info->audio_kind == 5 && AC3_Delivery(info->flags)) return Prime_AC3(info, bytes, size);
  if (info->audio_kind >= 4) return 0;
  DecoderStream *decoder = Create_Audio(info);
  if (decoder == nullptr) return 1;
  return Prime_Audio(info, decoder, bytes, size);
}
