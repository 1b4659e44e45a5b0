// Delivery of decoded audio: MPEG audio through the audio decoder, linear
// PCM copied from the stream with its byte order turned round.
#include <cstring>

#include "api/api.h"
#include "audio/audio.h"
#include "decoder/decoder.h"

namespace {

// Nearer of the payload end and the buffered data, minus the read pointer.
int64_t Available(const bit_reader *reader) {
  const uint8_t *end =
      reader->payload_end < reader->data_end ? reader->payload_end : reader->data_end;
  return end - reader->read_ptr;
}

int32_t Clamp_Count(int64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

// One feed into `room` bytes at destination: *written bytes written, *status
// the status bits of the feeds. An AC-3 decoder that asks for the history
// of the stream before the landing is told it and fed on (it then decodes
// the frame it holds first). Returns the bytes taken.
uint32_t Feed_Decoder(tarvokInfo *info, const uint8_t *bytes, uint32_t count, uint8_t *destination,
                      uint32_t room, uint32_t *written, uint32_t *status) {
  tarvok_state *state = State(info);
  uint32_t taken = 0;
  *written = 0;
  for (;;) {
    state->audio_out.destination = destination + *written;
    state->audio_out.size = room - *written;
    Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_OUTPUT, &state->audio_out,
                    sizeof state->audio_out);
    taken += Decoder_Feed(state->audio_decoder, bytes + taken, count - taken);
    *written += state->audio_out.size;
    const uint32_t bits = Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_STATUS, nullptr, 0);
    *status |= bits & ~QORVATEK_STATUS_AC3_HISTORY;
    if ((bits & QORVATEK_STATUS_AC3_HISTORY) == 0) return taken;
    Decoder_Control(state->audio_decoder, AC3_History(info, state->ac3_landing_header),
                    QORVATEK_CTL_AC3_HISTORY, nullptr, 0);
  }
}

}  // namespace

int32_t Decode_From_Landing(tarvokInfo *info, uint8_t *destination, uint32_t sample,
                            int32_t count) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  const uint32_t frame_bytes = static_cast<uint32_t>(info->samples_per_frame) *
                               static_cast<uint32_t>(info->bytes_per_sample);
  // Decodes one frame into the frame buffer.
  auto decode_frame = [&]() -> int {
    uint32_t written = 0;
    while (written < frame_bytes && reader->error == 0 && reader->at_end == 0) {
      uint32_t got = 0;
      if (Feed_Audio(info, state->audio_frame_buffer + written, frame_bytes - written, &got,
                     "SeekSample(), bytes to process <= 0, %d") != 0) {
        return -1;
      }
      written += got;
    }
    return 0;
  };
  for (int32_t i = 0; i < state->warmup_frames; ++i) {
    if (decode_frame() != 0) return -1;
  }
  state->warmup_frames = 0;
  const uint32_t skip = sample % static_cast<uint32_t>(info->samples_per_frame);
  state->pending_samples = 0;
  if (skip != 0) {
    if (decode_frame() != 0) return -1;
    state->pending_samples = info->samples_per_frame - static_cast<int32_t>(skip);
  }
  if (count > 0 && destination != nullptr) {
    return Decode_Next_Audio_Samples(info, destination, count);
  }
  return 0;
}

int Feed_Audio(tarvokInfo *info, uint8_t *destination, uint32_t room, uint32_t *written,
               const char *empty_message) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  // A start code or header may end exactly at a payload or block end: bring
  // the next payload bytes in before feeding.
  int64_t avail = Available(reader);
  if (avail <= 0) avail = Ready_Payload(reader);
  if (avail <= 0) {
    info->err_printf(empty_message, static_cast<int32_t>(avail));
    return -1;
  }
  uint32_t status = 0;
  const uint32_t taken =
      Feed_Decoder(info, reader->read_ptr, static_cast<uint32_t>(Clamp_Count(avail)), destination,
                   room, written, &status);
  if (Skip_Bytes(reader, static_cast<int32_t>(taken)) != 0) {
    if (reader->error != 0) {
      info->err_printf("Could not get a complete audio header");
      return -1;
    }
    if ((status & QORVATEK_STATUS_COMPLETE) == 0) {
      // The data ended inside a frame: the next header's bytes let the
      // decoder finish the frame it holds.
      uint8_t header[4];
      for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(state->audio_header >> (24 - 8 * i));
      uint32_t more = 0;
      status = 0;
      Feed_Decoder(info, header, 4, destination + *written, room - *written, &more, &status);
      if ((status & QORVATEK_STATUS_COMPLETE) == 0) {
        info->err_printf("Could not get a complete audio header");
        return -1;
      }
      *written += more;
    }
  }
  return 0;
}

int32_t Decode_Next_Audio_Samples(tarvokInfo *info, uint8_t *destination, int32_t count) {
  tarvok_state *state = State(info);
  // Records opened without audio delivery (flags without the audio bit, or
  // the splitter) have no decoder to feed.
  if (state->audio_decoder == nullptr) {
    info->err_printf("No audio decoder: audio delivery was not requested at open");
    return -1;
  }
  bit_reader *reader = &state->audio_reader;
  const int64_t bps = info->bytes_per_sample;
  const int64_t wanted = count * bps;
  int64_t written = 0;
  if (state->pending_samples > 0) {
    const int32_t n = count < state->pending_samples ? count : state->pending_samples;
    if (destination != nullptr) {
      const int64_t offset = (info->samples_per_frame - state->pending_samples) * bps;
      std::memcpy(destination, state->audio_frame_buffer + offset, static_cast<size_t>(n * bps));
    }
    written = n * bps;
    state->pending_samples -= n;
  }
  while (written < wanted && reader->error == 0 && reader->at_end == 0) {
    uint32_t got = 0;
    if (Feed_Audio(info, destination + written, static_cast<uint32_t>(wanted - written), &got,
                   "Decode_Next_Audio_Samples, bytes to process <= 0, %d") != 0) {
      return -1;
    }
    written += got;
  }
  if (reader->error != 0) return -1;
  if (written < wanted && reader->at_end != 0 && destination != nullptr) {
    // The data has ended but the decoder may still hold samples of the last
    // frames it decoded that did not fit the room given: an empty feed hands
    // them over.
    state->audio_out.destination = destination + written;
    state->audio_out.size = static_cast<uint32_t>(wanted - written);
    Decoder_Control(state->audio_decoder, 0, QORVATEK_CTL_OUTPUT, &state->audio_out,
                    sizeof state->audio_out);
    Decoder_Feed(state->audio_decoder, nullptr, 0);
    written += state->audio_out.size;
  }
  info->bytes_delivered = static_cast<int32_t>(written);
  state->cur_sample += written / bps;
  return static_cast<int32_t>(written / bps);
}

int32_t Copy_PCM_Samples(tarvokInfo *info, uint8_t *destination, int32_t count) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  const int32_t bps = info->bytes_per_sample;
  // Only whole sample frames that the stream really held are counted: a
  // copy cut short by the end of the data reports what was copied.
  int32_t copied = 0;
  for (; copied < count; ++copied) {
    uint8_t *sample = destination + static_cast<int64_t>(copied) * bps;
    bool complete = true;
    for (int32_t i = 0; i < bps && complete; i += 2) {
      for (int half = 1; half >= 0; --half) {
        // The window's next byte is stream data while it lies before the
        // end; the end flag may already be up while the window still holds
        // the last bytes.
        if (reader->error != 0 || reader->pos_hist[0] >= reader->end_pos) {
          complete = false;
          break;
        }
        sample[i + half] = static_cast<uint8_t>(Read_Bits(reader, 8));
      }
    }
    if (!complete) break;
  }
  if (reader->error != 0) return -1;
  info->bytes_delivered = copied * bps;
  state->cur_sample += copied;
  return copied;
}

extern "C" TARVOK_API int32_t tarvokGetNextSample(tarvokInfo *info, uint8_t *destination,
                                                  int32_t count) {
  if (info == nullptr) {
    Report_Null_Info();
    return -1;
  }
  if (info->audio_kind != 4) {
    if (info->audio_kind == 5 && !AC3_Decoded(info)) {
      info->err_printf("AC3 decoding not supported");
      return -1;
    }
    if (info->layer == 3) {
      info->err_printf("MPEG Layer 3 decoding not supported");
      return -1;
    }
  }
  if (count < 1) return 0;
  if (destination == nullptr) {
    info->err_printf("Invalid destination buffer");
    return -1;
  }
  tarvok_state *state = State(info);
  if (state == nullptr || info->is_open == 0 || info->has_audio == 0 ||
      state->deliver_samples == nullptr) {
    info->err_printf("Requested sample (%d) is greater then the total number of samples (%d)", 0,
                     static_cast<int32_t>(info->total_samples));
    return -1;
  }
  if (state->cur_sample >= 0 && state->cur_sample >= info->total_samples) {
    info->err_printf("Requested sample (%d) is greater then the total number of samples (%d)",
                     static_cast<int32_t>(state->cur_sample),
                     static_cast<int32_t>(info->total_samples));
    return -1;
  }
  if (state->cur_sample + count >= info->total_samples) {
    count = static_cast<int32_t>(info->total_samples - state->cur_sample);
  }
  state->audio_reader.error = 0;
  return state->deliver_samples(info, destination, count);
}

extern "C" TARVOK_API int32_t tarvokGetNextSampleExisting(tarvokInfo *info, uint8_t *destination,
                                                          int32_t count) {
  if (info == nullptr) {
    Report_Null_Info();
    return -1;
  }
  if (State(info) != nullptr) State(info)->audio_reader.buffer->reseek = 1;
  return tarvokGetNextSample(info, destination, count);
}
