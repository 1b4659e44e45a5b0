#include "audio_writer.h"

#include "bit_writer.h"

namespace streamgen {

Bytes Layer1_Frames(int count, int channels) {
  Bytes out;
  for (int f = 0; f < count; ++f) {
    Bit_Writer w;
    w.Put(0xFFF, 12);                 // sync
    w.Put(1, 1);                      // MPEG-1
    w.Put(3, 2);                      // layer I
    w.Put(1, 1);                      // no CRC
    w.Put(6, 4);                      // 192 kbit/s
    w.Put(1, 2);                      // 48 kHz
    w.Put(0, 2);                      // no padding, private bit
    w.Put(channels == 1 ? 3 : 0, 2);  // mono or stereo
    w.Put(0, 2 + 1 + 1 + 2);          // mode extension, copyright, original, emphasis
    // Bit allocation: 4-bit samples in subband 1, nothing elsewhere.
    constexpr int kBand = 1;
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < channels; ++ch) w.Put(sb == kBand ? 3 : 0, 4);
    }
    for (int ch = 0; ch < channels; ++ch) w.Put(12 + 4 * ch, 6);  // scale factors
    // A steady alternation in the subband: a tone near its centre frequency.
    for (int s = 0; s < 12; ++s) {
      for (int ch = 0; ch < channels; ++ch) w.Put((s & 1) != 0 ? 0x3 : 0xC, 4);
    }
    w.Align();
    Bytes frame = w.bytes();
    frame.resize(kLayer1FrameBytes, 0);
    Append(out, frame);
  }
  return out;
}

}  // namespace streamgen
