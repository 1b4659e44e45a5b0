// The two creators and the tables of operations of the objects they make.
#include "qorvatek.h"

#include "streams.h"

namespace {

// Entries match the fields of DecoderOps by position, so neither may be reordered alone; null
// marks the slots this object leaves empty.
const DecoderOps kVideoOps = {
    nullptr,
    nullptr,
    nullptr,
    qorvatek::Video_Feed,
    nullptr,
    qorvatek::Video_Control,
    nullptr,
    qorvatek::Video_Finish,
    qorvatek::Video_Release,
};

const DecoderOps kAudioOps = {
    nullptr,
    nullptr,
    nullptr,
    qorvatek::Audio_Feed,
    nullptr,
    qorvatek::Audio_Control,
    nullptr,
    qorvatek::Audio_Finish,
    qorvatek::Audio_Release,
};

}  // namespace

// The stream stores the table's address, not a copy. Returns null when the stream's memory cannot
// be allocated.
extern "C" QORVATEK_API DecoderStream *qorvatekCreateVideo(void) {
  return qorvatek::Create_Video_Stream(&kVideoOps);
}

extern "C" QORVATEK_API DecoderStream *qorvatekCreateAudio(void) {
  return qorvatek::Create_Audio_Stream(&kAudioOps);
}
