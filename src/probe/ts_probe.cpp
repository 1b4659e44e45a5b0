// Transport streams (on request): the program to read and its streams, from
// the program association and program map tables near the start, or from the
// PES packets themselves when a stream carries no tables.
#include <cstring>

#include "probe/probe.h"

namespace {

constexpr uint32_t kPacketBody = 188;
constexpr uint32_t kPatPid = 0;
constexpr uint32_t kNullPid = 0x1FFF;
constexpr int kMaxPrograms = 16;

struct ts_packet {
  uint8_t bytes[kPacketBody];
  uint32_t pid;
  bool unit_start;
  const uint8_t *payload;  // null when the packet has none
  uint32_t payload_size;
};

struct ts_walk {
  bit_reader *reader;
  uint64_t next_sync;
  uint64_t limit;
  uint32_t packet_size;
};

// The next packet of the walk (resynchronising after damage); false at the
// limit or at the end of the data.
bool Next_Packet(ts_walk *walk, ts_packet *packet) {
  bit_reader *reader = walk->reader;
  for (;;) {
    if (walk->next_sync >= walk->limit || walk->next_sync + kPacketBody > reader->end_pos) {
      return false;
    }
    Seek_Reader(reader, walk->next_sync, 0);
    if (reader->error != 0) return false;
    if (Peek_Bits(reader, 8) != 0x47) {
      uint64_t sync = 0;
      uint32_t size = 0;
      if (!Find_Transport_Sync(reader, walk->next_sync + 1, walk->limit, &sync, &size)) {
        return false;
      }
      walk->next_sync = sync;
      continue;
    }
    for (uint32_t i = 0; i < kPacketBody; ++i) {
      packet->bytes[i] = static_cast<uint8_t>(Read_Bits(reader, 8));
    }
    walk->next_sync += walk->packet_size;
    const uint8_t *b = packet->bytes;
    packet->pid = (static_cast<uint32_t>(b[1] & 0x1F) << 8) | b[2];
    packet->unit_start = (b[1] & 0x40) != 0;
    packet->payload = nullptr;
    packet->payload_size = 0;
    if ((b[1] & 0x80) != 0 || (b[3] & 0xC0) != 0 || (b[3] & 0x10) == 0) return true;
    uint32_t at = 4;
    if ((b[3] & 0x20) != 0) at += 1u + b[4];
    if (at < kPacketBody) {
      packet->payload = b + at;
      packet->payload_size = kPacketBody - at;
    }
    return true;
  }
}

// The section that starts in a packet (pointer field first); its bytes from
// the table id on and their count (cut at the packet's end), or false.
bool Section_Of(const ts_packet &packet, const uint8_t **section, uint32_t *size) {
  if (!packet.unit_start || packet.payload == nullptr || packet.payload_size < 1) return false;
  const uint32_t pointer = packet.payload[0];
  if (1 + pointer + 3 > packet.payload_size) return false;
  const uint8_t *s = packet.payload + 1 + pointer;
  const uint32_t length = ((static_cast<uint32_t>(s[1]) & 0x0F) << 8) | s[2];
  const uint32_t available = packet.payload_size - 1 - pointer;
  *section = s;
  *size = 3 + length < available ? 3 + length : available;
  return true;
}

// What the PES packet at the start of a payload carries: 1 MPEG video, 2 MPEG
// audio, 3 AC-3 in private stream 1, 0 anything else.
int Pes_Kind(const ts_packet &packet) {
  if (!packet.unit_start || packet.payload == nullptr || packet.payload_size < 9) return 0;
  const uint8_t *p = packet.payload;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
  const uint32_t id = p[3];
  if (id >= 0xE0 && id <= 0xEF) return 1;
  if (id >= 0xC0 && id <= 0xDF) return 2;
  if (id == 0xBD) {
    const uint32_t at = 9u + p[8];
    if (at + 2 <= packet.payload_size && p[at] == 0x0B && p[at + 1] == 0x77) return 3;
  }
  return 0;
}

// The kind of the first PES packet on `pid` within the walk.
int Kind_On_Pid(ts_walk walk, uint32_t pid) {
  ts_packet packet{};
  while (Next_Packet(&walk, &packet)) {
    if (packet.pid == pid && packet.unit_start) return Pes_Kind(packet);
  }
  return 0;
}

struct program_entry {
  uint32_t number;
  uint32_t pmt_pid;
};

// Program numbers and PMT PIDs from the first association table.
int Read_Pat(const uint8_t *s, uint32_t size, program_entry *programs) {
  if (size < 12 || s[0] != 0x00) return 0;
  int count = 0;
  // The loop ends before the 4-byte CRC.
  for (uint32_t at = 8; at + 4 + 4 <= size && count < kMaxPrograms; at += 4) {
    const uint32_t number = (static_cast<uint32_t>(s[at]) << 8) | s[at + 1];
    const uint32_t pid = ((static_cast<uint32_t>(s[at + 2]) & 0x1F) << 8) | s[at + 3];
    if (number == 0) continue;  // the network information table
    programs[count++] = program_entry{number, pid};
  }
  return count;
}

// Whether an ES descriptor loop marks AC-3: DVB's AC-3 descriptor, or the
// registration descriptor "AC-3".
bool Ac3_Descriptors(const uint8_t *d, uint32_t size) {
  for (uint32_t at = 0; at + 2 <= size;) {
    const uint32_t tag = d[at];
    const uint32_t length = d[at + 1];
    if (at + 2 + length > size) break;
    if (tag == 0x6A) return true;
    if (tag == 0x05 && length >= 4 && std::memcmp(d + at + 2, "AC-3", 4) == 0) return true;
    at += 2 + length;
  }
  return false;
}

// 1 video, 2 MPEG audio, 3 AC-3, 0 a stream this library does not read.
int Stream_Kind(uint32_t type, bool ac3_descriptor) {
  if (type == 0x01 || type == 0x02) return 1;
  if (type == 0x03 || type == 0x04) return 2;
  if (type == 0x81) return 3;
  if (type == 0x06 && ac3_descriptor) return 3;
  return 0;
}

void Clear_Program(ts_program *ts) {
  for (uint16_t &pid : ts->video_pids) pid = static_cast<uint16_t>(kTsNoPid);
  for (uint16_t &pid : ts->audio_pids) pid = static_cast<uint16_t>(kTsNoPid);
  for (uint16_t &pid : ts->ac3_pids) pid = static_cast<uint16_t>(kTsNoPid);
}

void Add_Stream(tarvokInfo *info, ts_program *ts, ts_streams *streams, int kind, uint32_t pid,
                uint32_t type) {
  if (kind == 1 && info->video_stream_count < kTsVideoPids) {
    ts->video_pids[info->video_stream_count] = static_cast<uint16_t>(pid);
    info->video_stream_mask |= 1u << info->video_stream_count;
    info->video_stream_count++;
    info->has_video = 1;
  } else if (kind == 2 && info->audio_stream_count < kTsAudioPids) {
    ts->audio_pids[info->audio_stream_count] = static_cast<uint16_t>(pid);
    info->audio_stream_mask |= 1u << info->audio_stream_count;
    info->audio_stream_count++;
    info->has_audio = 1;
  } else if (kind == 3 && info->ac3_stream_count < kTsAc3Pids) {
    ts->ac3_pids[info->ac3_stream_count] = static_cast<uint16_t>(pid);
    info->ac3_stream_mask |= 1u << info->ac3_stream_count;
    info->ac3_stream_count++;
    info->has_audio = 1;
  } else {
    return;
  }
  if (streams->count < kTsListedStreams) {
    streams->pid[streams->count] = static_cast<uint16_t>(pid);
    streams->type[streams->count] = static_cast<uint8_t>(type);
    streams->count++;
  }
}

// The streams of one program map section; how many of them this library reads.
int Read_Pmt(tarvokInfo *info, const ts_walk &walk, const uint8_t *s, uint32_t size, bool take) {
  if (size < 16 || s[0] != 0x02) return 0;
  tarvok_state *state = State(info);
  const uint32_t info_length = ((static_cast<uint32_t>(s[10]) & 0x0F) << 8) | s[11];
  int usable = 0;
  for (uint32_t at = 12 + info_length; at + 5 + 4 <= size;) {
    const uint32_t type = s[at];
    const uint32_t pid = ((static_cast<uint32_t>(s[at + 1]) & 0x1F) << 8) | s[at + 2];
    const uint32_t es_length = ((static_cast<uint32_t>(s[at + 3]) & 0x0F) << 8) | s[at + 4];
    const uint32_t descriptors = at + 5 + es_length <= size - 4 ? es_length : 0;
    int kind = Stream_Kind(type, Ac3_Descriptors(s + at + 5, descriptors));
    // Private data without a descriptor that names it (some muxers carry
    // MPEG audio so): what its PES packets hold decides.
    if (kind == 0 && type == 0x06) kind = Kind_On_Pid(walk, pid);
    if (kind != 0) {
      ++usable;
      if (take) {
        Add_Stream(info, &state->video_reader.ts, &state->ts_info, kind, pid, type);
      }
    }
    at += 5 + es_length;
  }
  return usable;
}

bool Has_Video_Type(const uint8_t *s, uint32_t size) {
  if (size < 16 || s[0] != 0x02) return false;
  const uint32_t info_length = ((static_cast<uint32_t>(s[10]) & 0x0F) << 8) | s[11];
  for (uint32_t at = 12 + info_length; at + 5 + 4 <= size;) {
    if (s[at] == 0x01 || s[at] == 0x02) return true;
    at += 5 + (((static_cast<uint32_t>(s[at + 3]) & 0x0F) << 8) | s[at + 4]);
  }
  return false;
}

// The tables: the association table, then the map of every program it lists;
// the first program with MPEG video is taken, else the first with audio this
// library reads. False when there are no tables within the limit.
bool Programs_From_Tables(tarvokInfo *info, ts_walk start) {
  program_entry programs[kMaxPrograms];
  int program_count = 0;
  ts_walk walk = start;
  ts_packet packet{};
  while (program_count == 0 && Next_Packet(&walk, &packet)) {
    const uint8_t *s = nullptr;
    uint32_t size = 0;
    if (packet.pid == kPatPid && Section_Of(packet, &s, &size)) {
      program_count = Read_Pat(s, size, programs);
    }
  }
  if (program_count == 0) return false;

  // One map section of each program, kept until the choice is made.
  static_assert(kMaxPrograms <= 32);
  uint8_t sections[kMaxPrograms][kPacketBody];
  uint32_t sizes[kMaxPrograms] = {};
  int found = 0;
  walk = start;
  while (found < program_count && Next_Packet(&walk, &packet)) {
    for (int p = 0; p < program_count; ++p) {
      const uint8_t *s = nullptr;
      uint32_t size = 0;
      if (sizes[p] != 0 || packet.pid != programs[p].pmt_pid || !Section_Of(packet, &s, &size)) {
        continue;
      }
      const uint32_t number = size >= 5 ? (static_cast<uint32_t>(s[3]) << 8) | s[4] : 0;
      if (s[0] != 0x02 || number != programs[p].number) continue;
      std::memcpy(sections[p], s, size);
      sizes[p] = size;
      ++found;
    }
  }
  int chosen = -1;
  for (int p = 0; p < program_count && chosen < 0; ++p) {
    if (sizes[p] != 0 && Has_Video_Type(sections[p], sizes[p])) chosen = p;
  }
  for (int p = 0; p < program_count && chosen < 0; ++p) {
    if (sizes[p] != 0 && Read_Pmt(info, start, sections[p], sizes[p], false) > 0) chosen = p;
  }
  if (chosen < 0) return found > 0;
  tarvok_state *state = State(info);
  state->ts_info.program_number = static_cast<int32_t>(programs[chosen].number);
  state->ts_info.pmt_pid = static_cast<uint16_t>(programs[chosen].pmt_pid);
  Read_Pmt(info, start, sections[chosen], sizes[chosen], true);
  return true;
}

bool Listed(const ts_streams *streams, uint32_t pid) {
  for (int i = 0; i < streams->count; ++i) {
    if (streams->pid[i] == pid) return true;
  }
  return false;
}

// Without tables: every PID whose first PES packet within the limit is MPEG
// video, MPEG audio or AC-3 in private stream 1, in the order they first
// appear. The stream types given are the ones a map would list (MPEG-2 video,
// MPEG-1 audio, ATSC AC-3).
void Programs_From_Packets(tarvokInfo *info, ts_walk walk) {
  tarvok_state *state = State(info);
  ts_packet packet{};
  uint32_t seen_pids[64];
  int seen = 0;
  while (Next_Packet(&walk, &packet)) {
    if (!packet.unit_start || packet.payload == nullptr || packet.payload_size < 9 ||
        packet.pid == kNullPid || packet.pid == kPatPid) {
      continue;
    }
    bool known = false;
    for (int i = 0; i < seen; ++i) known = known || seen_pids[i] == packet.pid;
    if (known || Listed(&state->ts_info, packet.pid)) continue;
    if (seen < 64) seen_pids[seen++] = packet.pid;
    const int kind = Pes_Kind(packet);
    static const uint32_t kTypes[4] = {0, 0x02, 0x03, 0x81};
    const uint32_t type = kTypes[kind];
    if (kind != 0)
      Add_Stream(info, &state->video_reader.ts, &state->ts_info, kind, packet.pid, type);
  }
}

// The first PTS of any of the program's streams: times are counted on from
// it across the 33-bit wrap.
int64_t First_Pts(const tarvok_state *state, ts_walk walk) {
  ts_packet packet{};
  while (Next_Packet(&walk, &packet)) {
    if (!packet.unit_start || packet.payload == nullptr || packet.payload_size < 14 ||
        !Listed(&state->ts_info, packet.pid)) {
      continue;
    }
    const uint8_t *p = packet.payload;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[7] & 0x80) == 0) continue;
    const uint64_t pts = (static_cast<uint64_t>((p[9] >> 1) & 7) << 30) |
                         (static_cast<uint64_t>(p[10]) << 22) |
                         (static_cast<uint64_t>(p[11] >> 1) << 15) |
                         (static_cast<uint64_t>(p[12]) << 7) | (p[13] >> 1);
    return static_cast<int64_t>(pts);
  }
  return -1;
}

}  // namespace

int Probe_Transport_Stream(tarvokInfo *info, uint64_t sync, uint32_t packet_size, uint64_t limit) {
  tarvok_state *state = State(info);
  bit_reader *reader = &state->video_reader;
  ts_program *ts = &reader->ts;
  // The tables are read as raw bytes.
  reader->demux_mode = 0;
  reader->search_limit = 0;
  std::memset(static_cast<void *>(ts), 0, sizeof *ts);
  std::memset(static_cast<void *>(&state->ts_info), 0, sizeof state->ts_info);
  Clear_Program(ts);
  ts->packet_size = packet_size;
  ts->first_sync = sync;
  ts->base_pts = -1;
  state->ts_info.pmt_pid = static_cast<uint16_t>(kTsNoPid);

  const ts_walk walk{reader, sync, sync + limit, packet_size};
  if (!Programs_From_Tables(info, walk)) Programs_From_Packets(info, walk);
  if (info->has_video == 0 && info->has_audio == 0) {
    info->err_printf("No audio or video streams found");
    return 1;
  }
  ts->base_pts = First_Pts(state, walk);
  if (info->quiet == 0) {
    const ts_streams &listed = state->ts_info;
    if (listed.pmt_pid != kTsNoPid) {
      info->inf_printf("Transport stream: %u-byte packets, program %d, program map PID %u",
                       packet_size, listed.program_number, static_cast<unsigned>(listed.pmt_pid));
    } else {
      info->inf_printf("Transport stream: %u-byte packets, no program tables", packet_size);
    }
    for (int i = 0; i < listed.count; ++i) {
      info->inf_printf("Transport stream PID %u: stream type 0x%02X",
                       static_cast<unsigned>(listed.pid[i]), static_cast<unsigned>(listed.type[i]));
    }
  }
  info->system_type = 3;
  reader->demux_mode = 3;
  reader->ts_grid = sync;
  state->audio_reader.ts = *ts;
  state->audio_reader.ts_grid = sync;
  // The packets before the first sync byte are not data, and neither is a
  // packet cut short by the end of the file.
  const uint32_t prefix = packet_size - kPacketBody;
  state->video_start = static_cast<int64_t>(sync >= prefix ? sync - prefix : sync);
  const uint64_t whole = (reader->end_pos - sync - kPacketBody) / packet_size;
  state->video_end = static_cast<int64_t>(sync + whole * packet_size + kPacketBody);
  reader->end_pos = static_cast<uint64_t>(state->video_end);
  return 0;
}
