/*
 * Cuts video and audio into tracks of payloads with parallel lists of times, and interleaves
 * tracks into one MPEG-1 or MPEG-2 system stream. Track_Packet turns a payload and its times into
 * a packet; Mux chooses the packet order and adds the pack headers. Remapping works on a finished
 * stream, without tracks.
 */
#include "mux.h"

#include <algorithm>

#include "audio_writer.h"

namespace streamgen {

namespace {

// A list that is empty or shorter than the payloads means no time (-1) for the rest.
int64_t At(const std::vector<int64_t> &values, size_t i) {
  return i < values.size() ? values[i] : -1;
}

Bytes Track_Packet(const Mux_Track &t, size_t i) {
  Pes_Options o = t.options;
  o.pts = At(t.pts, i);
  o.dts = At(t.dts, i);
  if (t.stream_id == 0xBD && t.substream_id != 0) {
    return Private1_Packet(t.substream_id, t.substream_header, t.payloads[i], o);
  }
  return Pes_Packet(t.stream_id, t.payloads[i], o);
}

}  // namespace

Bytes Mux(const std::vector<Mux_Track> &tracks, const Mux_Options &options,
          std::vector<std::vector<size_t>> *offsets) {
  Bytes out;
  std::vector<size_t> next(tracks.size(), 0);
  if (offsets != nullptr) offsets->assign(tracks.size(), {});
  std::vector<uint8_t> ids;
  int audio = 0, video = 0;
  for (const Mux_Track &t : tracks) {
    if (std::find(ids.begin(), ids.end(), t.stream_id) != ids.end()) continue;
    ids.push_back(t.stream_id);
    if (t.stream_id >= 0xE0 && t.stream_id <= 0xEF) {
      ++video;
    } else {
      ++audio;
    }
  }
  int64_t scr = options.first_scr;
  bool first = true;
  for (;;) {
    Bytes pack;
    int packets = 0;
    while (packets < std::max(options.packets_per_pack, 1)) {
      // The track that is least far through its packets goes next.
      size_t best = tracks.size();
      for (size_t k = 0; k < tracks.size(); ++k) {
        if (next[k] >= tracks[k].payloads.size()) continue;
        // Compares the fractions next/size by cross-multiplying, without rounding. With 48 video
        // and 240 audio packets, after one video packet audio goes on until 5/240 equals 1/48; a
        // tie goes to the earlier track.
        if (best == tracks.size() ||
            next[k] * tracks[best].payloads.size() < next[best] * tracks[k].payloads.size()) {
          best = k;
        }
      }
      if (best == tracks.size()) break;
      if (offsets != nullptr) (*offsets)[best].push_back(out.size() + pack.size());
      Append(pack, Track_Packet(tracks[best], next[best]++));
      ++packets;
    }
    if (packets == 0) break;
    Bytes header = options.mpeg2 ? Pack_Header_Mpeg2(static_cast<uint64_t>(scr), options.mux_rate)
                                 : Pack_Header_Mpeg1(static_cast<uint64_t>(scr), options.mux_rate);
    if (first && options.system_header) {
      Append(header, System_Header(options.mux_rate, audio, video, ids));
    }
    first = false;
    // Offsets were counted from the start of the pack body.
    if (offsets != nullptr) {
      for (auto &track : *offsets) {
        for (size_t &o : track) {
          // Runs before the pack joins 'out', so only this pack's offsets reach out.size(): 1000
          // becomes 1014 with a 14-byte header.
          if (o >= out.size()) o += header.size();
        }
      }
    }
    Append(out, header);
    Append(out, pack);
    // mux_rate counts units of 50 bytes/s and must not be 0: at 25200, a pack of 2016 bytes moves
    // the clock 144 ticks of 90 kHz.
    scr += static_cast<int64_t>((header.size() + pack.size()) * 90000 / (options.mux_rate * 50ULL));
  }
  if (options.end_code) Append(out, End_Code());
  return out;
}

Mux_Track Video_Track(const Video_Stream &video, size_t max_payload, int64_t base, int64_t ticks) {
  Mux_Track t;
  t.stream_id = 0xE0;
  int coded_frame = 0;
  for (size_t i = 0; i < video.pictures.size(); ++i) {
    const Coded_Picture &p = video.pictures[i];
    // A second field travels in its first field's payloads and gets no time of its own.
    if (p.second_field) continue;
    size_t end = video.es.size();
    for (size_t j = i + 1; j < video.pictures.size(); ++j) {
      if (!video.pictures[j].second_field) {
        end = video.pictures[j].header_offset;
        break;
      }
    }
    // The extra frame keeps PTS from falling below DTS: coded I P B B shown as 0 3 1 2 gets PTS 1
    // 4 2 3 and DTS 0 1 2 3, in frames after base.
    const int64_t pts = base + (p.display_index + 1) * ticks;
    const int64_t dts = base + coded_frame * ticks;
    ++coded_frame;
    for (size_t pos = (i == 0 ? 0 : p.header_offset); pos < end; pos += max_payload) {
      const size_t size = std::min(max_payload, end - pos);
      t.payloads.emplace_back(video.es.begin() + static_cast<long>(pos),
                              video.es.begin() + static_cast<long>(pos + size));
      const bool starts = pos == (i == 0 ? 0 : p.header_offset);
      t.pts.push_back(starts ? pts : -1);
      // A DTS equal to the PTS is left out; the -1 keeps the lists in step with the payloads.
      t.dts.push_back(starts && dts != pts ? dts : -1);
    }
  }
  return t;
}

Mux_Track Audio_Track(uint8_t stream_id, int frames, int per_packet, int64_t base) {
  Mux_Track t;
  t.stream_id = stream_id;
  for (int f = 0; f < frames; f += per_packet) {
    t.payloads.push_back(Layer1_Frames(std::min(per_packet, frames - f)));
    // 720 ticks a frame; the 64-bit cast matters from frame 63 on, where the product passes 2^31.
    t.pts.push_back(base + static_cast<int64_t>(f) * kLayer1FrameSamples * 90000 / 48000);
  }
  return t;
}

Bytes Remap_Stream_Id(const Bytes &stream, uint8_t from, uint8_t to) {
  Bytes out = stream;
  size_t pos = 0;
  while (pos + 6 <= out.size()) {
    if (out[pos] != 0 || out[pos + 1] != 0 || out[pos + 2] != 1) {
      ++pos;
      continue;
    }
    const uint8_t code = out[pos + 3];
    if (code == 0xBA) {
      // MPEG-2 marks its pack header with the top bits 01 and ends it with 0 to 7 stuffing bytes.
      const bool mpeg2 = (out[pos + 4] & 0xC0) == 0x40;
      pos += mpeg2 && pos + 14 <= out.size() ? 14 + (out[pos + 13] & 7) : 12;
    } else if (code == 0xB9) {
      pos += 4;
    } else if (code >= 0xBB) {
      if (code == from) out[pos + 3] = to;
      // Jumping by the length leaves start codes inside a payload unchanged: 07 D0 skips 2006
      // bytes.
      pos += 6 + ((static_cast<size_t>(out[pos + 4]) << 8) | out[pos + 5]);
    } else {
      ++pos;
    }
  }
  return out;
}

}  // namespace streamgen
