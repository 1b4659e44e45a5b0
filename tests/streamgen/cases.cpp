#include "cases.h"

#include "audio_writer.h"
#include "mux.h"

namespace streamgen {

namespace {

// Deterministic bytes in [low, high].
Bytes Noise(size_t size, uint32_t seed, uint8_t low, uint8_t high) {
  Bytes b(size);
  uint32_t x = seed;
  for (uint8_t &byte : b) {
    // The top byte is used because the low bits of such a generator repeat in short cycles. With
    // the range 1..255, a top byte of 255 gives 1 + 255 % 255 = 1, so 0 never occurs; low must not
    // exceed high.
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(low + (x >> 24) % (high - low + 1u));
  }
  return b;
}

// Video and layer I audio of about the same duration as the small video.
std::vector<Mux_Track> Small_Tracks(const Pes_Options &pes) {
  // 48 frames at 25 fps and 240 audio frames of 384 samples at 48 kHz both last 1.92 s. 'pes'
  // replaces the packet options of both tracks; the times stay in the tracks' own lists.
  Mux_Track video = Video_Track(Small_Video());
  Mux_Track audio = Audio_Track(0xC0, 240);
  video.options = pes;
  audio.options = pes;
  return {video, audio};
}

}  // namespace

Video_Stream Small_Video() {
  Video_Options o;
  o.field_pictures = false;
  // Letters are in display order; ending on P gives the last B an anchor after it within its own
  // GOP.
  o.gop = "IBBPBBPBBPBP";
  o.gop_count = 4;
  return Make_Video(o);
}

Bytes Case_Split_Startcode(std::array<size_t, 4> *positions) {
  const Video_Stream v = Small_Video();
  Mux_Track video = Video_Track(v);
  const Mux_Track audio = Audio_Track(0xC0, 240);
  // The piece that begins with the second GOP's sequence header gives its
  // first two bytes to the piece before.
  size_t split = 0;
  size_t offset = 0;
  for (size_t i = 0; i < video.payloads.size(); ++i) {
    const Bytes &p = video.payloads[i];
    // The test on i skips the first sequence header. Video_Track starts a payload at each frame
    // and Small_Video has a header before each GOP, so the search succeeds and split - 1 below is
    // a valid index.
    if (i > 0 && offset > 0 && p.size() > 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 &&
        p[3] == 0xB3) {
      split = i;
      break;
    }
    offset += p.size();
  }
  Bytes &head = video.payloads[split - 1];
  Bytes &tail = video.payloads[split];
  head.push_back(0);
  head.push_back(0);
  tail.erase(tail.begin(), tail.begin() + 2);

  Bytes out;
  uint64_t scr = 0;
  size_t a = 0;
  // Each pack holds one video packet and then one audio packet while any remain, which puts audio
  // between the two halves; Mux, ordering by progress, would not guarantee that.
  for (size_t i = 0; i < video.payloads.size(); ++i) {
    Append(out, Pack_Header_Mpeg2(scr, 25200));
    if (i == 0) Append(out, System_Header(25200, 1, 1, {0xE0, 0xC0}));
    Pes_Options o;
    o.pts = video.pts[i];
    o.dts = video.dts[i];
    const Bytes packet = Pes_Packet(0xE0, video.payloads[i], o);
    // The payload ends the packet, so counting back from the end needs no header size, which
    // varies with the times: 1000 bytes written, a packet of 520 and a payload of 500 give 1020.
    const size_t payload_at = out.size() + packet.size() - video.payloads[i].size();
    if (positions != nullptr && i == split - 1) {
      (*positions)[0] = payload_at + video.payloads[i].size() - 2;
      (*positions)[1] = payload_at + video.payloads[i].size() - 1;
    }
    if (positions != nullptr && i == split) {
      (*positions)[2] = payload_at;
      (*positions)[3] = payload_at + 1;
    }
    Append(out, packet);
    if (a < audio.payloads.size()) {
      Pes_Options ao;
      ao.pts = audio.pts[a];
      Append(out, Pes_Packet(0xC0, audio.payloads[a++], ao));
    }
    scr += 300;
  }
  for (; a < audio.payloads.size(); ++a) {
    Append(out, Pack_Header_Mpeg2(scr, 25200));
    Pes_Options ao;
    ao.pts = audio.pts[a];
    Append(out, Pes_Packet(0xC0, audio.payloads[a], ao));
    scr += 300;
  }
  Append(out, End_Code());
  return out;
}

Bytes Case_Stuffing(int stuffing, size_t only_packet) {
  Pes_Options pes;
  pes.mpeg2 = false;
  pes.mpeg1_std = true;
  std::vector<Mux_Track> tracks = Small_Tracks(pes);
  Mux_Options m;
  m.mpeg2 = false;
  m.mux_rate = 3528;  // 1411200 bit/s
  if (only_packet == kAllPackets) {
    // Track_Packet copies the track's options into each packet, so this stuffs the video alone.
    tracks[0].options.stuffing = stuffing;
    return Mux(tracks, m);
  }
  const Mux_Track &video = tracks[0];
  std::vector<std::vector<size_t>> offsets;
  Bytes out = Mux(tracks, m, &offsets);
  if (only_packet >= video.payloads.size()) return out;
  // Rebuild that one packet in place with the stuffing bytes added (packs
  // carry no length, so nothing else changes).
  const size_t at = offsets[0][only_packet];
  Pes_Options o = pes;
  // These must be the times Mux gave this packet, including -1 beyond the list; otherwise old_size
  // would not match the bytes in 'out' and the cut would end in the wrong place.
  o.pts = only_packet < video.pts.size() ? video.pts[only_packet] : -1;
  o.dts = only_packet < video.dts.size() ? video.dts[only_packet] : -1;
  const size_t old_size = Pes_Packet(0xE0, video.payloads[only_packet], o).size();
  o.stuffing = stuffing;
  const Bytes packet = Pes_Packet(0xE0, video.payloads[only_packet], o);
  out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + old_size));
  out.insert(out.begin() + static_cast<long>(at), packet.begin(), packet.end());
  return out;
}

Bytes Case_Scrambled() {
  std::vector<Mux_Track> tracks = Small_Tracks({});
  // As many packets as the video has, so that Mux, which keeps tracks level, spreads the scrambled
  // ones over the whole stream.
  const size_t count = tracks[0].payloads.size();
  struct Scrambled {
    uint8_t id;
    uint8_t sub;
  };
  uint32_t seed = 1;
  for (Scrambled s : {Scrambled{0xE1, 0}, Scrambled{0xC1, 0}, Scrambled{0xBD, 0x81}}) {
    Mux_Track t;
    t.stream_id = s.id;
    t.substream_id = s.sub;
    if (s.sub != 0) t.substream_header = Ac3_Substream_Header(1, 1);
    t.options.scrambling = 1;
    // No byte is 0, so no start code can appear in the payload; the running seed makes payloads
    // differ. With no pts list these packets carry no time.
    for (size_t i = 0; i < count; ++i) t.payloads.push_back(Noise(600, seed++, 1, 255));
    tracks.push_back(t);
  }
  return Mux(tracks, {});
}

Bytes Case_Substream_Only(uint8_t substream_id) {
  Mux_Track t;
  t.stream_id = 0xBD;
  t.substream_id = substream_id;
  t.substream_header = Ac3_Substream_Header(1, 1);
  for (int i = 0; i < 50; ++i) {
    Bytes payload = {0x7F, 0xFE, 0x80, 0x01};  // DTS core sync word
    Append(payload, Noise(1996, static_cast<uint32_t>(i + 7), 1, 255));
    t.payloads.push_back(payload);
    t.pts.push_back(18000 + i * 960);
  }
  return Mux({t}, {});
}

Bytes Case_Garbage_Then_Sequence(size_t garbage) {
  // No 00 (so no start code prefix) and no FF (so no audio sync) in the garbage.
  Bytes out = Noise(garbage, 99, 1, 0xFE);
  // 0x47 is the transport stream sync byte; 0x48 stays within the noise range. The empty check
  // covers a garbage size of 0.
  if (!out.empty() && out[0] == 0x47) out[0] = 0x48;
  Append(out, Small_Video().es);
  return out;
}

Bytes Case_Trailing_Garbage(size_t trailing) {
  Bytes out = Mux(Small_Tracks({}), {});
  Append(out, Noise(trailing, 5, 1, 255));  // no 00, so no pack header
  return out;
}

Bytes Case_Pes_Past_End(int overrun) {
  std::vector<Mux_Track> tracks = Small_Tracks({});
  // Copied before pop_back, which destroys it; Mux then writes everything but this payload.
  Bytes last = tracks[0].payloads.back();
  tracks[0].payloads.pop_back();
  Mux_Options m;
  // Without the end code the pack added by hand continues the stream, and its packet is the last
  // thing in the file.
  m.end_code = false;
  Bytes out = Mux(tracks, m);
  Append(out, Pack_Header_Mpeg2(90000, m.mux_rate));
  Pes_Options o;
  o.length_delta = overrun;
  Append(out, Pes_Packet(0xE0, last, o));
  return out;
}

Video_Options Fields_Ip_Options() {
  Video_Options o;
  o.gop = "IPPPPPPPPPPP";
  o.second_field_p = true;
  return o;
}

Video_Options Fields_Ibbp_Options() {
  Video_Options o;
  o.gop = "IBBPBBPBBPBP";
  return o;
}

Video_Options Tr1023_Options() {
  Video_Options o;
  // One macroblock a picture keeps 2048 pictures small; temporal_reference has 10 bits, so each
  // GOP uses its whole range.
  o.width = 16;
  o.height = 16;
  o.field_pictures = false;
  o.gop = "I";
  for (int i = 0; i < 341; ++i) o.gop += "BBP";  // 1024 pictures: temporal references 0..1023
  o.gop_count = 2;
  return o;
}

Video_Options Rff_Options() {
  Video_Options o;
  o.field_pictures = false;
  o.rff_pattern = true;
  o.frame_rate_code = 4;
  o.gop = "IBBPBBPBBPBP";
  return o;
}

Video_Options Open_Gop_Options() {
  Video_Options o;
  o.field_pictures = false;
  o.gop = "BBIBBPBBPBBP";
  return o;
}

Video_Options Ntsc_Drop_Options() {
  Video_Options o;
  o.field_pictures = false;
  o.frame_rate_code = 4;
  o.drop_frame = true;
  o.gop = "IBBPBBPBBPBBPBP";
  // 1950 frames pass frame 1800, where drop-frame counting goes from 00:00:59;29 to 00:01:00;02;
  // 1800 = 120 * 15, so a GOP begins exactly there.
  o.gop_count = 130;
  return o;
}

Bytes Case_Damaged_Picture() {
  const Video_Stream v = Small_Video();
  Bytes es = v.es;
  // Index 4 is the second P of the GOP (coded I P B B P), an anchor for the B pictures after it.
  // Searching from its picture_offset skips the slices of earlier pictures, and going 6 bytes on
  // leaves the 4-byte start code intact.
  const Coded_Picture &p = v.pictures[4];
  const size_t slice = Find_Start_Code(es, 0x01, p.picture_offset);
  Damage(es, slice + 6, 20);
  return es;
}

Video_Options Rff_Display_Time_Code_Options() {
  Video_Options o = Rff_Options();
  o.display_time_codes = true;
  o.gop_count = 6;
  return o;
}

Video_Options Contradicting_Tr_Options(Tr_Pattern pattern) {
  Video_Options o;
  o.field_pictures = false;
  o.gop_count = 6;
  // The lists are in coding order, one number per letter of 'gop'. For IBBPBBP the consistent list
  // would be 0 3 1 2 6 4 5, for BBIBBP 2 0 1 5 3 4.
  switch (pattern) {
    case Tr_Pattern::kAnchorsAhead:
      // Coded I B B I P B B; the B pictures after the first I are numbered
      // as if shown after it, the second I and the P share a place.
      o.gop = "BBIIBBP";
      o.coded_temporal_references = {0, 4, 5, 1, 4, 2, 3};
      break;
    case Tr_Pattern::kBReversed:
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 3, 2, 1, 6, 5, 4};
      break;
    case Tr_Pattern::kGap:
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 3, 1, 2, 7, 5, 6};
      break;
    case Tr_Pattern::kRepeated:
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 3, 1, 1, 6, 4, 5};
      break;
    case Tr_Pattern::kLeadingLate:
      // The B pictures shown before the I picture are numbered as if after it.
      o.gop = "BBIBBP";
      o.closed_gop = false;
      o.coded_temporal_references = {0, 4, 5, 3, 1, 2};
      break;
    case Tr_Pattern::kCodingOrder:
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 1, 2, 3, 4, 5, 6};
      break;
    case Tr_Pattern::kAllZero:
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 0, 0, 0, 0, 0, 0};
      break;
    case Tr_Pattern::kFieldsReversed:
      o.field_pictures = true;
      o.gop = "IBBPBBP";
      o.coded_temporal_references = {0, 3, 2, 1, 6, 5, 4};
      break;
  }
  return o;
}

Bytes Case_Contradicting_Tr_Ps() {
  Mux_Track video = Video_Track(Make_Video(Contradicting_Tr_Options(Tr_Pattern::kAnchorsAhead)));
  Mux_Track audio = Audio_Track(0xC0, 180);
  return Mux({video, audio}, {});
}

Bytes Case_Contradicting_Tr_Ps2() {
  Mux_Options m;
  m.packets_per_pack = 2;
  Mux_Track video = Video_Track(Make_Video(Contradicting_Tr_Options(Tr_Pattern::kLeadingLate)));
  Mux_Track audio = Audio_Track(0xC0, 180);
  return Mux({video, audio}, m);
}

Bytes Case_Sparse_Audio_Times() {
  Video_Options o;
  o.field_pictures = false;
  o.gop = "IBBPBBPBBPBB";
  o.gop_count = 10;
  Mux_Track video = Video_Track(Make_Video(o));
  // 4.8 s of layer I, three frames to a packet; the first two packets, every
  // third one after them and the last four carry no time.
  Mux_Track audio = Audio_Track(0xC0, 600, 3);
  for (size_t i = 0; i < audio.pts.size(); ++i) {
    // Of the 200 packets, 2, 4, 5, 7 and so on up to 194 keep their times; i + 4 avoids the
    // unsigned wrap that size() - 4 would have on a short list.
    if (i < 2 || i % 3 == 0 || i + 4 >= audio.pts.size()) audio.pts[i] = -1;
  }
  return Mux({video, audio}, {});
}

Bytes Case_Fields_Ps() {
  Mux_Track video = Video_Track(Make_Video(Fields_Ibbp_Options()));
  Mux_Track audio = Audio_Track(0xC0, 180);
  return Mux({video, audio}, {});
}

std::vector<Named_Case> All_Cases() {
  auto video = [](Video_Options (*options)()) {
    // The inner lambda holds the function pointer by value, so it can outlive this call, and it
    // builds the options and the video only when invoked.
    return [options] { return Make_Video(options()).es; };
  };
  // Functions with default arguments need a lambda, since a std::function<Bytes()> cannot fill in
  // defaults.
  return {
      {"sg_split_startcode.mpg", [] { return Case_Split_Startcode(); }},
      {"sg_stuffing16.mpg", [] { return Case_Stuffing(16); }},
      {"sg_stuffing17.mpg", [] { return Case_Stuffing(17); }},
      {"sg_scrambled.mpg", Case_Scrambled},
      {"sg_dts_only.mpg", [] { return Case_Substream_Only(0x88); }},
      {"sg_sdds_only.mpg", [] { return Case_Substream_Only(0x90); }},
      {"sg_garbage_then_seq.m2v", [] { return Case_Garbage_Then_Sequence(); }},
      {"sg_trailing_garbage.mpg", [] { return Case_Trailing_Garbage(); }},
      {"sg_pes_past_end.mpg", [] { return Case_Pes_Past_End(); }},
      {"sg_fields_ip.m2v", video(Fields_Ip_Options)},
      {"sg_fields_ibbp.m2v", video(Fields_Ibbp_Options)},
      {"sg_fields_bff.m2v",
       [] {
         Video_Options o = Fields_Ibbp_Options();
         o.top_field_first = false;
         return Make_Video(o).es;
       }},
      {"sg_fields_ps.mpg", Case_Fields_Ps},
      {"sg_tr1023.m2v", video(Tr1023_Options)},
      {"sg_rff.m2v", video(Rff_Options)},
      {"sg_open_gop_cut.m2v", video(Open_Gop_Options)},
      {"sg_ntsc_drop.m2v", video(Ntsc_Drop_Options)},
      {"sg_damaged.m2v", Case_Damaged_Picture},
      // Exactness on streams whose time codes or temporal references other
      // encoders write their own way.
      {"sg_rff_display_tc.m2v", video(Rff_Display_Time_Code_Options)},
      {"sg_tr_anchors_ahead.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kAnchorsAhead)).es; }},
      {"sg_tr_b_reversed.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kBReversed)).es; }},
      {"sg_tr_gap.m2v", [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kGap)).es; }},
      {"sg_tr_repeated.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kRepeated)).es; }},
      {"sg_tr_anchors_ahead_ps.mpg", Case_Contradicting_Tr_Ps},
      {"sg_tr_leading_late.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kLeadingLate)).es; }},
      {"sg_tr_coding_order.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kCodingOrder)).es; }},
      {"sg_tr_all_zero.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kAllZero)).es; }},
      {"sg_tr_fields_reversed.m2v",
       [] { return Make_Video(Contradicting_Tr_Options(Tr_Pattern::kFieldsReversed)).es; }},
      {"sg_tr_leading_late_ps.mpg", Case_Contradicting_Tr_Ps2},
      {"sg_sparse_audio_times.mpg", Case_Sparse_Audio_Times},
  };
}

}  // namespace streamgen
