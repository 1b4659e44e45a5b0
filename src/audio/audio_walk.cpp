// The MPEG audio and AC-3 frame steps of the seeks: frames reached by
// counting headers from a position, as the full scan counted them.
//
// Frame data may hold the sync pattern followed by bits that pass for a
// header of the stream. The scan never searches frame data: it passes over
// each frame by the length its header gives and finds the next header right
// there. A count from a position must do the same, and its first header,
// which follows the tail of a frame that began before the position, must be
// one that the next frame follows at its length.
#include <cmath>

#include "audio/audio.h"
#include "probe/probe.h"

namespace {

// Candidates tried for the first header after a position before the first
// one is taken as it is (damaged data, where none is followed by a frame).
constexpr int kFirstHeaderTries = 8;

// In an elementary stream a frame's number and time follow from its header's
// position, so a header that is not where a frame of the stream can start is a
// sync pattern inside frame data: stepping on from it would count a frame too
// many and land on the wrong one. Such headers are passed over.
bool On_Frame_Grid(const tarvokInfo *info, const tarvok_state *state) {
  const double position = static_cast<double>(state->audio_reader.file_pos - 8);
  const double length =
      info->sample_rate == 44100 ? state->exact_frame_bytes : static_cast<double>(info->frame_size);
  if (length <= 0.0) return true;
  const double frames = position / length;
  // Padding moves a 44.1 kHz frame by up to one slot (4 bytes in layer I).
  const double slack = info->sample_rate == 44100 ? (info->layer == 1 ? 4.5 : 1.5) : 0.5;
  return std::fabs(frames - std::nearbyint(frames)) * length <= slack;
}

int Next_Grid_Audio_Frame(tarvokInfo *info) {
  const tarvok_state *state = State(info);
  for (;;) {
    if (Next_Timed_Audio_Frame(info) != 0) return 1;
    if (On_Frame_Grid(info, state)) return 0;
  }
}

// What differs between the two kinds: the search for a sync pattern that
// may begin a header (leaving it in the window), the timed step over the
// next header, the pass over the body of the frame whose header was read,
// and whether that frame is followed by a header at its length.
struct walk_kind {
  int (*search)(tarvokInfo *);
  int (*step)(tarvokInfo *);
  void (*skip_body)(tarvokInfo *);
  bool (*followed)(tarvokInfo *);
};

// The timed step over the first header at or after file position `from`.
int Step_From(tarvokInfo *info, const walk_kind &kind, uint64_t from) {
  bit_reader *reader = &State(info)->audio_reader;
  for (;;) {
    if (kind.search(info) != 0) return 1;
    if (reader->pos_hist[0] >= from) break;
    Skip_Bits(reader, 8);
  }
  return kind.step(info);
}

// Whether the header read last is followed at its frame length by a header
// of the stream, or by the end of the data. Passes over the frame.
bool Next_Header_Follows(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  const int32_t body = Audio_Frame_Body_Bytes(info);
  if (reader->bits_valid == 32 && body >= 4) {
    // The window holds the body's first four bytes: pass over the rest in
    // the buffer, then take the four bytes after the frame into the window.
    if (Skip_Bytes(reader, body - 4) != 0) return true;
    Skip_Bits(reader, 32);
  } else {
    for (int32_t i = 0; i < body && reader->error == 0 && reader->at_end == 0; ++i) {
      Skip_Bits(reader, 8);
    }
  }
  if (reader->error != 0 || reader->at_end != 0 || reader->pos_hist[0] >= reader->end_pos) {
    return true;
  }
  const uint32_t word = Peek_Bits(reader, 32);
  return (word & 0xFFF00000) == 0xFFF00000 && MPEG_Header_Agrees(info, word);
}

int AC3_Sync_Search(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  Find_Pattern(reader, 0xFFFF0000u, 0x0B770000u);
  return reader->error != 0 || reader->at_end != 0 ? 1 : 0;
}

// The same for the AC-3 header read last: a sync word at its frame length.
bool Next_AC3_Sync_Follows(tarvokInfo *info) {
  bit_reader *reader = &State(info)->audio_reader;
  // The header ended inside a byte; the rest of that byte belongs to the body.
  Skip_Bits(reader, reader->bits_valid & 7);
  const int32_t body = 2 * info->frame_size - (AC3_Header_Bits(info) + 7) / 8;
  if (reader->bits_valid == 32 && body >= 4) {
    if (Skip_Bytes(reader, body - 4) != 0) return true;
    Skip_Bits(reader, 32);
  } else {
    for (int32_t i = 0; i < body && reader->error == 0 && reader->at_end == 0; ++i) {
      Skip_Bits(reader, 8);
    }
  }
  if (reader->error != 0 || reader->at_end != 0 || reader->pos_hist[0] >= reader->end_pos) {
    return true;
  }
  return Peek_Bits(reader, 16) == 0x0B77;
}

int Landing_Step(tarvokInfo *info, const walk_kind &kind) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->audio_reader;
  if (state->landing_walk != 0) {
    kind.skip_body(info);
    return kind.step(info);
  }
  // The first header: try the candidates in turn until one is followed by a
  // frame, then take it afresh from the position (the trial passed over it).
  const double running = state->running_time;
  const double frame = state->frame_time;
  const double last = state->last_pes_time;
  auto restart = [&]() {
    Seek_Reader(reader, state->landing_from, 0);
    state->running_time = running;
    state->frame_time = frame;
    state->last_pes_time = last;
  };
  uint64_t from = 0;
  uint64_t first = 0;
  bool found = false;
  bool confirmed = false;
  for (int i = 0; i < kFirstHeaderTries && !confirmed; ++i) {
    if (i > 0) restart();
    if (Step_From(info, kind, from) != 0) break;
    const auto at = static_cast<uint64_t>(state->frame_header_pos);
    if (!found) first = at;
    found = true;
    confirmed = kind.followed(info);
    from = confirmed ? at : at + 1;
  }
  if (!found) return 1;
  restart();
  if (Step_From(info, kind, confirmed ? from : first) != 0) return 1;
  state->landing_walk = 1;
  return 0;
}

constexpr walk_kind kMpegFrames = {MPEG_Sync_Search, Next_Timed_Audio_Frame, Skip_Audio_Frame_Body,
                                   Next_Header_Follows};
constexpr walk_kind kMpegGrid = {MPEG_Sync_Search, Next_Grid_Audio_Frame, Skip_Audio_Frame_Body,
                                 Next_Header_Follows};
constexpr walk_kind kAc3Frames = {AC3_Sync_Search, Next_Timed_AC3_Frame, Skip_AC3_Frame_Body,
                                  Next_AC3_Sync_Follows};

}  // namespace

void Begin_Audio_Landing(tarvokInfo *info, int64_t position) {
  tarvok_state *state = State(info);
  Seek_Reader(&state->audio_reader, static_cast<uint64_t>(position), 0);
  state->landing_from = static_cast<uint64_t>(position);
  state->landing_walk = 0;
}

int Next_Landing_Audio_Frame(tarvokInfo *info) { return Landing_Step(info, kMpegFrames); }

int Next_Landing_Grid_Frame(tarvokInfo *info) { return Landing_Step(info, kMpegGrid); }

int Next_Landing_AC3_Frame(tarvokInfo *info) { return Landing_Step(info, kAc3Frames); }
