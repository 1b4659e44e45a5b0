// The synthetic streams that streamgen_tool writes as sg_* files; each is
// also callable from tests.
#ifndef TARVOK_STREAMGEN_CASES_H
#define TARVOK_STREAMGEN_CASES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "streamgen.h"
#include "video_writer.h"

namespace streamgen {

// The small frame-picture video that the system-layer cases carry: 64x64,
// 25 fps, GOPs of 12 (I B B P ...), 4 GOPs, a sequence header before each.
Video_Stream Small_Video();

// MPEG-2 program stream whose video has the sequence header of its second
// GOP split as 00 00 | 01 B3 across two video packets, with an audio packet
// between them. 'positions' receives the file offsets of the four bytes.
Bytes Case_Split_Startcode(std::array<size_t, 4> *positions = nullptr);

// MPEG-1 system stream (video 0xE0, layer I audio 0xC0) whose video packets
// each begin with 'stuffing' 0xFF bytes (16 is the most MPEG-1 allows), or
// only the video packet numbered 'only_packet' (from 0).
constexpr size_t kAllPackets = static_cast<size_t>(-1);
Bytes Case_Stuffing(int stuffing, size_t only_packet = kAllPackets);

// MPEG-2 program stream with clear video 0xE0 and audio 0xC0, and scrambled
// (PES scrambling control 1) packets of video 0xE1, audio 0xC1 and AC-3 0x81.
Bytes Case_Scrambled();

// MPEG-2 program stream whose only packets are private stream 1 of one
// sub-stream: 0x88 (DTS) or 0x90 (SDDS).
Bytes Case_Substream_Only(uint8_t substream_id);

// Video elementary stream after 'garbage' bytes that hold no start code
// prefix and no MPEG audio sync.
Bytes Case_Garbage_Then_Sequence(size_t garbage = 1000);

// A small program stream followed by 'trailing' bytes without pack headers.
Bytes Case_Trailing_Garbage(size_t trailing = 5u << 20);

// A program stream whose last video packet declares 'overrun' bytes more than
// the file holds.
Bytes Case_Pes_Past_End(int overrun = 1000);

// Field-picture streams.
Video_Options Fields_Ip_Options();    // 64x64, I/P field pairs, I frames as I + P field
Video_Options Fields_Ibbp_Options();  // 64x64, I P B B coding order, all field pairs
Video_Options Tr1023_Options();       // 16x16 frames, two GOPs of 1024 pictures (I B B P ...)
Video_Options Rff_Options();          // 64x64 frames, 3:2 repeat_first_field pattern
// 64x64 frames, open GOPs B B I B B P ... (temporal references 2 0 1 5 3 4
// from the second GOP on); the first GOP starts at its I frame.
Video_Options Open_Gop_Options();
// 64x64 frames at 30000/1001 with drop-frame time codes, GOPs of 15, past
// the first minute (1,950 frames).
Video_Options Ntsc_Drop_Options();
// Rff_Options over 6 GOPs with time codes that count display frames.
Video_Options Rff_Display_Time_Code_Options();
// 64x64 frames, 6 GOPs, whose GOPs after the first carry temporal
// references that contradict their coding order:
enum class Tr_Pattern {
  kAnchorsAhead,    // coded I B B I P B B numbered 0 4 5 1 4 2 3
  kBReversed,       // coded I P B B P B B numbered 0 3 2 1 6 5 4
  kGap,             // numbered 0 3 1 2 7 5 6 (4 missing)
  kRepeated,        // numbered 0 3 1 1 6 4 5 (1 twice, 2 missing)
  kLeadingLate,     // open GOPs coded I B B P B B numbered 0 4 5 3 1 2
  kCodingOrder,     // coded I P B B P B B numbered 0 1 2 3 4 5 6
  kAllZero,         // every picture numbered 0
  kFieldsReversed,  // kBReversed coded as field pictures
};
Video_Options Contradicting_Tr_Options(Tr_Pattern pattern);
// The kAnchorsAhead video in an MPEG-2 program stream with PTS and DTS.
Bytes Case_Contradicting_Tr_Ps();
// The kLeadingLate video in a program stream of two packets per pack.
Bytes Case_Contradicting_Tr_Ps2();
// 120 frames of 64x64 video with layer I audio whose first packets, every
// third one and the last ones carry no time.
Bytes Case_Sparse_Audio_Times();
// The small video with the slice data of its 5th coded picture damaged.
Bytes Case_Damaged_Picture();
// The I P B B field stream in an MPEG-2 program stream with PTS and DTS.
Bytes Case_Fields_Ps();

struct Named_Case {
  std::string name;
  std::function<Bytes()> make;
};
// Every sg_* file by name.
std::vector<Named_Case> All_Cases();

}  // namespace streamgen

#endif
