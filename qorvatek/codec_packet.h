// Packets for libavcodec built in a reference-counted buffer that is reused
// while the decoder holds no reference to it, so that sending a packet does
// not copy or allocate its payload.
#ifndef QORVATEK_CODEC_PACKET_H
#define QORVATEK_CODEC_PACKET_H

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qorvatek {

struct codec_packet {
  AVPacket *packet = nullptr;
  AVBufferRef *buffer = nullptr;
};

// Fills the packet with prefix followed by data (either may be empty); false
// when memory runs out.
bool Fill_Packet(codec_packet *p, const uint8_t *prefix, size_t prefix_size, const uint8_t *data,
                 size_t size);
// Sends the filled packet; the decoder's result.
int Send_Packet(AVCodecContext *context, codec_packet *p);
void Free_Packet(codec_packet *p);

}  // namespace qorvatek

#endif
