// The audio oracle: FFmpeg's continuous decode of an audio stream as 16-bit
// interleaved samples (the fixed-point MPEG audio decoders, as the decoder
// library uses them; linear PCM comes out as the stream's own samples).
#ifndef TARVOK_AUDIO_ORACLE_H
#define TARVOK_AUDIO_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

struct Reference_Audio {
  bool ok = false;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Decodes audio stream `index` (0-based among the audio streams) of `path`
// with the ffmpeg CLI; `decoder` forces the input decoder ("mp2", "mp1") or
// is empty for the default.
Reference_Audio Decode_Reference_Audio(const std::string &path, int index,
                                       const std::string &decoder, int channels);

#endif
