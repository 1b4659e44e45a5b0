#include "picture_assembler.h"

#include <cstring>

#include "start_codes.h"

namespace qorvatek {

namespace {

// Where the assembler stands in the picture it is assembling.
enum Phase : int {
  kFront = 0,    // sequence, GOP and user data before the picture header
  kPicture = 1,  // picture header and its extensions, no slice yet
  kSlices = 2,   // slices of the picture (or of its first field)
  kSecond = 3,   // a picture header after a first field, its kind not yet known
};

// No picture comes near this; a unit that grows beyond it is dropped.
constexpr size_t kMaxUnit = size_t{16} << 20;

bool Is_Slice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

void Start_Unit(picture_assembler *a) {
  a->phase = kFront;
  a->any_code = false;
  a->last_pos = 0;
  a->last_code = 0;
  a->picture_pos = 0;
  a->second_pos = 0;
  a->second_structure = 0;
  a->field_open = false;
  a->sequence_open = false;
  a->sequence_pos = 0;
  a->facts = picture_facts{};
}

void Store_Sequence(picture_assembler *a, size_t from, size_t to, bool cut) {
  const uint8_t *h = a->unit.data + from;
  size_t length = to - from;
  const size_t complete = Complete_Sequence_Length(h, length);
  if (complete == 0) return;
  if (cut) length = complete;
  a->sequence.size = 0;
  Append(&a->sequence, h, length);
}

// The header that began at pos is complete up to end: take what is needed
// from it.
void Close_Header(picture_assembler *a, uint8_t code, size_t pos, size_t end) {
  const uint8_t *b = a->unit.data + pos + 4;
  const size_t n = end - pos - 4;
  if (code == 0x00 && pos == a->picture_pos && a->phase == kPicture && n >= 4) {
    a->facts.temporal_reference = (b[0] << 2) | (b[1] >> 6);
    a->facts.picture_type = (b[1] >> 3) & 7;
    a->facts.vbv_delay = ((b[1] & 7) << 13) | (b[2] << 5) | (b[3] >> 3);
  } else if (code == 0xB5 && n >= 3 && (b[0] >> 4) == 8) {
    const int structure = b[2] & 3;
    if (a->phase == kPicture) {
      a->facts.picture_structure = structure;
      a->field_open = structure == 1 || structure == 2;
      if (n >= 5) {
        a->facts.top_field_first = (b[3] & 0x80) != 0;
        a->facts.repeat_first_field = (b[3] & 0x02) != 0;
        a->facts.progressive_frame = (b[4] & 0x80) != 0;
      }
    } else if (a->phase == kSecond) {
      a->second_structure = structure;
    }
  } else if (code == 0xB8 && n >= 4) {
    a->facts.gop_closed = ((b[3] >> 6) & 1) != 0;
    a->facts.gop_broken = ((b[3] >> 5) & 1) != 0;
  }
}

// A start code begins at unit offset sc. Returns true when it ends the
// picture (end and carry_pos are then set).
bool On_Start_Code(picture_assembler *a, size_t sc, uint8_t code) {
  if (a->any_code) Close_Header(a, a->last_code, a->last_pos, sc);
  if (a->sequence_open && code != 0xB5) {
    Store_Sequence(a, a->sequence_pos, sc, false);
    a->sequence_open = false;
  }
  a->any_code = true;
  bool ends = false;
  switch (a->phase) {
    case kFront:
      if (code == 0x00) {
        a->phase = kPicture;
        a->picture_pos = sc;
        a->facts.has_picture = true;
      } else if (code == 0xB3) {
        a->facts.has_sequence = true;
        a->sequence_open = true;
        a->sequence_pos = sc;
      } else if (code == 0xB8) {
        a->facts.has_gop = true;
      }
      break;
    case kPicture:
      if (Is_Slice(code)) {
        a->phase = kSlices;
      } else if (code != 0xB5 && code != 0xB2) {
        ends = true;  // a picture without slices
      }
      break;
    case kSlices:
      if (Is_Slice(code)) break;
      if (code == 0x00 && a->field_open) {
        a->phase = kSecond;
        a->second_pos = sc;
        a->second_structure = 0;
      } else {
        ends = true;
      }
      break;
    case kSecond:
      if (code == 0xB5 || code == 0xB2) break;
      if (Is_Slice(code) && a->second_structure == 3 - a->facts.picture_structure) {
        a->phase = kSlices;
        a->field_open = false;
        a->facts.field_pair = true;
        break;
      }
      if (Is_Slice(code)) {
        // Not the partner: the first field stands alone and the picture
        // that began at second_pos is the next one.
        a->end = a->second_pos;
        a->carry_pos = a->second_pos;
        a->carry_end = a->unit.size;
        return true;
      }
      ends = true;
      break;
    default:
      break;
  }
  if (ends) {
    a->end = sc;
    a->carry_pos = sc;
    return true;
  }
  a->last_code = code;
  a->last_pos = sc;
  return false;
}

// Appends a piece of the chunk; ends_with_code tells whether its last byte
// completes a start code.
void Append_Piece(picture_assembler *a, const uint8_t *p, size_t n, bool ends_with_code) {
  if (a->unit.size + n > kMaxUnit) {
    a->lost = true;
    a->unit.size = 0;
    Start_Unit(a);
  }
  if (!Append(&a->unit, p, n)) {
    a->lost = true;
    a->unit.size = 0;
    Start_Unit(a);
    const size_t keep = n < 4 ? n : 4;
    Append(&a->unit, p + n - keep, keep);
  }
  if (!a->any_code) {
    // Before the first start code only a possible prefix is worth keeping.
    const size_t keep = ends_with_code ? 4 : 3;
    if (a->unit.size > keep) {
      std::memmove(a->unit.data, a->unit.data + a->unit.size - keep, keep);
      a->unit.size = keep;
    }
  }
}

}  // namespace

uint32_t Assemble(picture_assembler *a, const uint8_t *p, uint32_t n, bool *complete) {
  *complete = false;
  size_t i = 0;
  while (i < n) {
    const size_t j = Find_Start_Code(p + i, n - i, &a->window);
    if (j == n - i) {
      Append_Piece(a, p + i, n - i, false);
      break;
    }
    const size_t code_index = i + j;
    Append_Piece(a, p + i, j + 1, true);
    i = code_index + 1;
    if (a->unit.size < 4) continue;  // cannot happen: the prefix is kept
    const size_t sc = a->unit.size - 4;
    if (!On_Start_Code(a, sc, p[code_index])) continue;
    *complete = true;
    if (a->carry_pos == sc) {
      // The start code that ends the picture is not taken; the part of it
      // that came in earlier pieces is already ours and starts the next one.
      const size_t in_chunk = code_index + 1 < 4 ? code_index + 1 : 4;
      a->carry_end = a->unit.size - in_chunk;
      return static_cast<uint32_t>(code_index + 1 - in_chunk);
    }
    return static_cast<uint32_t>(i);
  }
  return n;
}

bool Assemble_Flush(picture_assembler *a) {
  if (a->phase == kFront) {
    if (a->sequence_open) {
      Store_Sequence(a, a->sequence_pos, a->unit.size, true);
      a->sequence_open = false;
    }
    return false;
  }
  Close_Header(a, a->last_code, a->last_pos, a->unit.size);
  a->end = a->unit.size;
  a->carry_pos = a->unit.size;
  a->carry_end = a->unit.size;
  return true;
}

void Next_Picture(picture_assembler *a) {
  const size_t carry = a->carry_end > a->carry_pos ? a->carry_end - a->carry_pos : 0;
  if (carry > 0) std::memmove(a->unit.data, a->unit.data + a->carry_pos, carry);
  a->unit.size = carry;
  Start_Unit(a);
  a->window = 0xFFFFFFFFu;
  // Replay the start codes of the carried bytes (a lone field's successor
  // brings its picture header along).
  size_t pos = 0;
  while (pos < a->unit.size) {
    const size_t j = Find_Start_Code(a->unit.data + pos, a->unit.size - pos, &a->window);
    if (j == a->unit.size - pos) break;
    const size_t code_index = pos + j;
    if (code_index >= 3) On_Start_Code(a, code_index - 3, a->unit.data[code_index]);
    pos = code_index + 1;
  }
}

void Clear_Assembler(picture_assembler *a) {
  a->unit.size = 0;
  a->window = 0xFFFFFFFFu;
  a->lost = false;
  Start_Unit(a);
}

bool Prime_Sequence(picture_assembler *a, const uint8_t *p, size_t n) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0xB3) continue;
    // The header runs to the first start code that is not an extension.
    size_t end = n;
    for (size_t k = i + 4; k + 4 <= n; ++k) {
      if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && p[k + 3] != 0xB5) {
        end = k;
        break;
      }
    }
    size_t length = end - i;
    if (end == n) length = Complete_Sequence_Length(p + i, length);
    if (Complete_Sequence_Length(p + i, end - i) == 0) return false;
    a->sequence.size = 0;
    return Append(&a->sequence, p + i, length);
  }
  return false;
}

void Stored_Size(const picture_assembler *a, int *width, int *height) {
  *width = 0;
  *height = 0;
  if (a->sequence.size < 12) return;
  const uint8_t *h = a->sequence.data + 4;
  *width = (h[0] << 4) | (h[1] >> 4);
  *height = ((h[1] & 15) << 8) | h[2];
}

void Free_Assembler(picture_assembler *a) {
  Free_Buffer(&a->unit);
  Free_Buffer(&a->sequence);
}

}  // namespace qorvatek
