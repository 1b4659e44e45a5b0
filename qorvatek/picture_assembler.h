// Splits a video elementary stream into pictures.
//
// A picture is a picture header with its extensions and slices, together with
// the sequence and GOP headers in front of it. It ends at the first start code
// after its slices that is not a slice start code (0x01..0xAF); the bytes from
// that start code on belong to the next picture. The two fields of a frame
// form one picture: after a first field, a picture header whose coding
// extension gives the other field continues the picture. A field without its
// partner (a lone field) ends where the next picture begins.
//
// The assembler also keeps the latest sequence header with its extensions, so
// that a decoding run that starts at a GOP or picture header can be given it.
#ifndef QORVATEK_PICTURE_ASSEMBLER_H
#define QORVATEK_PICTURE_ASSEMBLER_H

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace qorvatek {

// What the assembler learnt about the picture it completed.
struct picture_facts {
  bool has_picture = false;
  bool has_sequence = false;  // a sequence header precedes the picture
  bool has_gop = false;       // a GOP header precedes the picture
  bool gop_closed = false;
  bool gop_broken = false;
  int32_t temporal_reference = 0;
  int32_t picture_type = 0;  // 1 I, 2 P, 3 B, as coded
  int32_t vbv_delay = 0;
  int picture_structure = 3;  // of the first field: 1 top, 2 bottom, 3 frame
  // Picture coding extension flags of the (first) picture header; without
  // one (MPEG-1) a frame is progressive.
  bool top_field_first = false;
  bool repeat_first_field = false;
  bool progressive_frame = true;
  bool field_pair = false;  // both fields are in the picture
};

struct picture_assembler {
  byte_buffer unit;  // the bytes of the picture being assembled
  uint32_t window = 0xFFFFFFFFu;
  int phase = 0;          // see picture_assembler.cpp
  bool any_code = false;  // a start code has been seen in this unit
  size_t last_pos = 0;    // offset of the latest start code in unit
  uint8_t last_code = 0;
  size_t picture_pos = 0;  // offset of the (first) picture header
  size_t second_pos = 0;   // offset of the second field's picture header
  int second_structure = 0;
  bool field_open = false;  // the picture so far is a first field
  size_t sequence_pos = 0;  // offset of a sequence header being captured
  bool sequence_open = false;
  picture_facts facts;

  // Result of the latest completion: unit[0, end) is the picture; the bytes
  // from carry_pos to carry_end move to the front for the next picture.
  size_t end = 0;
  size_t carry_pos = 0;
  size_t carry_end = 0;
  bool lost = false;  // bytes were dropped (a unit outgrew its limit)

  byte_buffer sequence;  // the latest complete sequence header with extensions
};

// Takes bytes up to the end of the picture being assembled. Returns the
// count taken; *complete tells whether a picture ended (it is then
// unit[0, end) and facts describes it until Next_Picture is called).
uint32_t Assemble(picture_assembler *a, const uint8_t *p, uint32_t n, bool *complete);
// End of data: completes the buffered picture if there is one.
bool Assemble_Flush(picture_assembler *a);
// Starts the next picture after a completion.
void Next_Picture(picture_assembler *a);
// Drops everything buffered; the stored sequence header stays.
void Clear_Assembler(picture_assembler *a);
// Stores the sequence header found in priming bytes; false when there is
// none that is complete.
bool Prime_Sequence(picture_assembler *a, const uint8_t *p, size_t n);
// Horizontal and vertical size of the stored sequence header (0 when none).
void Stored_Size(const picture_assembler *a, int *width, int *height);
void Free_Assembler(picture_assembler *a);

}  // namespace qorvatek

#endif
