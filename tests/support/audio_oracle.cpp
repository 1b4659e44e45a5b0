#include "audio_oracle.h"

#include <cstdio>

Reference_Audio Decode_Reference_Audio(const std::string &path, int index,
                                       const std::string &decoder, int channels) {
  Reference_Audio out;
  out.channels = channels;
  std::string command = "ffmpeg -v error -nostdin ";
  if (!decoder.empty()) command += "-c:a " + decoder + " ";
  command += "-i '" + path + "' -map 0:a:" + std::to_string(index) +
             " -f s16le -acodec pcm_s16le -";
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  int16_t buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), 8192, pipe)) > 0) {
    out.samples.insert(out.samples.end(), buffer, buffer + n);
  }
  out.ok = pclose(pipe) == 0 && !out.samples.empty();
  return out;
}
