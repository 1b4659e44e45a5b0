// tarvokOpenMPEGIdx with the input as index files against a fixed media
// file, entries loaded or left on disk, then frame and sample seeks, reads
// and close.
//
// Input: byte 0 chooses (bit 0 load, bits 1-2 variant: 0 video index only,
// 1 audio index only, 2 and 3 both; bit 3 the media file; bit 4 BGR3 output
// instead of I420; bit 5 one decoding thread instead of the default); bytes
// 1-2 (little endian) the length of the audio index when both are given; the
// rest the index file bytes (audio first).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tarvok.h"

#ifndef TARVOK_FUZZ_MEDIA_DIR
#error "TARVOK_FUZZ_MEDIA_DIR must name the directory of the fuzz media"
#endif

namespace {

void Exercise(tarvokInfo *info, fuzz_support::Random *random) {
  if (info->has_video != 0) {
    const int32_t total = info->total_frames;
    const int32_t frames[] = {0, total - 1, total / 2, total,
                              static_cast<int32_t>(random->Next() & 0xFFFFF)};
    for (const int32_t frame : frames) {
      if (tarvokSeekFrame(info, frame) == 0) tarvokGetNextFrame(info);
    }
  }
  if (info->has_audio != 0) {
    static int16_t pcm[2 * 1152 * 2];
    const uint32_t total = info->total_samples;
    const uint32_t samples[] = {0, total / 2, total > 0 ? total - 1 : 0, total + 5,
                                random->Next() & 0xFFFFFF};
    for (const uint32_t sample : samples) {
      if (tarvokSeekSample(info, reinterpret_cast<uint8_t *>(pcm), sample, 1152) > 0) {
        tarvokGetNextSample(info, reinterpret_cast<uint8_t *>(pcm), 2 * 1152);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t options = data[0];
  const int32_t load = options & 1;
  const int variant = (options >> 1) & 3;
  const char *media = (options & 8) != 0 ? TARVOK_FUZZ_MEDIA_DIR "/fields_ibbp.m2v"
                                         : TARVOK_FUZZ_MEDIA_DIR "/tiny_sys.mpg";
  const uint8_t *body = data + 3;
  const size_t body_size = size - 3;
  size_t audio_size = 0;
  if (variant == 1) {
    audio_size = body_size;
  } else if (variant >= 2) {
    audio_size = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    if (audio_size > body_size) audio_size = body_size;
  }
  std::string audio_path, video_path;
  if (variant != 0) {
    audio_path = fuzz_support::Write_Input("aidx", body, audio_size);
    if (audio_path.empty()) return 0;
  }
  if (variant != 1) {
    video_path = fuzz_support::Write_Input("vidx", body + audio_size, body_size - audio_size);
    if (video_path.empty()) {
      if (!audio_path.empty()) std::remove(audio_path.c_str());
      return 0;
    }
  }
  fuzz_support::Random random(data, size);
  tarvokInfo info;
  fuzz_support::Init_Silent(&info);
  info.file_name = media;
  info.flags = TARVOK_FLAG_EXTENDED | TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO;
  info.output_fourcc =
      (options & 0x10) != 0 ? TARVOK_FOURCC('B', 'G', 'R', '3') : TARVOK_FOURCC('I', '4', '2', '0');
  info.threads = (options & 0x20) != 0 ? 1 : 0;
  if (tarvokOpenMPEGIdx(&info, audio_path.empty() ? nullptr : audio_path.c_str(),
                        video_path.empty() ? nullptr : video_path.c_str(), load) == 0) {
    Exercise(&info, &random);
  }
  tarvokCloseMPEG(&info);
  if (!audio_path.empty()) std::remove(audio_path.c_str());
  if (!video_path.empty()) std::remove(video_path.c_str());
  return 0;
}
