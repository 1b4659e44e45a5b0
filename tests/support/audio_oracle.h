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
  size_t Frames() const {
    return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0;
  }
};

// Decodes audio stream `index` (0-based among the audio streams) of `path`
// with the ffmpeg CLI; `decoder` forces the input decoder ("mp2", "mp1",
// "ac3": with consistent noise, `-cons_noisegen 1`) or is empty for the
// default.
Reference_Audio Decode_Reference_Audio(const std::string &path, int index,
                                       const std::string &decoder, int channels);

// The MPEG audio stream of `path` as an elementary stream (copied out by the
// ffmpeg CLI) with the byte offset of every frame header.
struct Audio_Elementary {
  bool ok = false;
  int layer = 0;
  int samples_per_frame = 0;
  std::vector<uint8_t> bytes;
  std::vector<size_t> frames;  // offset of each frame
};
Audio_Elementary Extract_Audio_Elementary(const std::string &path, int index);

// libavcodec's fixed-point decode of `es` started with a fresh decoder at
// frame `first`: the samples from sample `skip` of that decode on, at most
// `count` of them. The decoders round with error feedback, so a decode that
// starts anywhere but the stream's start differs from the continuous one by
// one unit in some samples for ever; this is what a restarted decoder must
// give exactly.
std::vector<int16_t> Decode_Restarted(const Audio_Elementary &es, size_t first, size_t skip,
                                      size_t count, int channels);

#endif
