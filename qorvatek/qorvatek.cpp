#include "qorvatek.h"

extern "C" QORVATEK_API DecoderStream *qorvatekCreateVideo(void) { return nullptr; }
extern "C" QORVATEK_API DecoderStream *qorvatekCreateAudio(void) { return nullptr; }
