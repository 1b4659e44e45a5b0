#include "codec_packet.h"

#include <cstring>

namespace qorvatek {

bool Fill_Packet(codec_packet *p, const uint8_t *prefix, size_t prefix_size, const uint8_t *data,
                 size_t size) {
  if (p->packet == nullptr) {
    p->packet = av_packet_alloc();
    if (p->packet == nullptr) return false;
  }
  const size_t total = prefix_size + size;
  const size_t wanted = total + AV_INPUT_BUFFER_PADDING_SIZE;
  if (total > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // A buffer the decoder still references is left to it.
  if (p->buffer != nullptr && (av_buffer_is_writable(p->buffer) == 0 || p->buffer->size < wanted)) {
    av_buffer_unref(&p->buffer);
  }
  if (p->buffer == nullptr) {
    size_t capacity = 1u << 16;
    while (capacity < wanted) capacity *= 2;
    p->buffer = av_buffer_alloc(capacity);
    if (p->buffer == nullptr) return false;
  }
  uint8_t *out = p->buffer->data;
  if (prefix_size > 0) std::memcpy(out, prefix, prefix_size);
  if (size > 0) std::memcpy(out + prefix_size, data, size);
  std::memset(out + total, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  p->packet->data = out;
  p->packet->size = static_cast<int>(total);
  return true;
}

int Send_Packet(AVCodecContext *context, codec_packet *p) {
  // The packet borrows our reference: libavcodec takes its own and drops it
  // when it is done with the bytes.
  p->packet->buf = p->buffer;
  const int result = avcodec_send_packet(context, p->packet);
  p->packet->buf = nullptr;
  p->packet->data = nullptr;
  p->packet->size = 0;
  return result;
}

void Free_Packet(codec_packet *p) {
  if (p->packet != nullptr) {
    p->packet->buf = nullptr;
    av_packet_free(&p->packet);
  }
  av_buffer_unref(&p->buffer);
}

}  // namespace qorvatek
