// The delivery-format classes over hand-made descriptions: a conforming
// description of each disc format, then each of its conditions broken on its
// own, so that every rule shows by itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/api.h"

namespace {

// 352x288 25 frames/s MPEG-1 at 1,150,000 bit/s in a system stream with
// 224 kbit/s layer II stereo at 44.1 kHz.
tarvokInfo Vcd() {
  tarvokInfo info;
  // Init runs before any assignment, so every field not named below holds the value init gave it.
  // A rule that starts to read another field may need that field set here, or the plain "vcd" case
  // stops conforming.
  tarvokInfoInit(&info);
  info.has_video = 1;
  info.has_audio = 1;
  info.system_type = 1;
  info.mpeg2_video = 0;
  info.horizontal_size = 352;
  info.vertical_size = 288;
  // Code 3 is 25 frames/s, the rate that goes with 288 lines here. Code 4, 29.97 frames/s, goes
  // with 240.
  info.frame_rate_code = 3;
  // Lies inside the accepted band, whose edges the cases probe: 1139999 is refused, 1151929
  // accepted and 1151930 refused.
  info.bit_rate = 1150000.0;
  info.constrained_parameters_flag = 1;
  info.layer = 2;
  info.audio_mode = 0;
  // In the layer II table index 11 is 224 kbit/s and index 10 is 192, which is why the 192 kbit/s
  // case only lowers this by one.
  info.bitrate_index = 11;
  info.sample_rate = 44100;
  return info;
}

// 480x576 interlaced main profile, main level, in a program stream.
tarvokInfo Svcd() {
  tarvokInfo info;
  tarvokInfoInit(&info);
  info.has_video = 1;
  info.has_audio = 1;
  info.system_type = 2;
  info.mpeg2_video = 1;
  info.horizontal_size = 480;
  info.vertical_size = 576;
  info.frame_rate_code = 3;
  info.bit_rate = 2500000.0;
  // Both values leave room below the limits the cases cross: at 25 frames/s a gop_n of 16 is
  // refused, and so is a gop_m of 4.
  info.gop_m = 3;
  info.gop_n = 12;
  // The profile and level codes fall as the capability rises: profile 5 is simple, 4 main and 1
  // high, and level 8 is main.
  info.profile = 4;
  info.level = 8;
  info.progressive_sequence = 0;
  // Code 2 is a 4:3 display; 1 means square pixels and 3 means 16:9.
  info.aspect_ratio_information = 2;
  // The largest value the cases show as accepted, since 113 is refused. The field counts units of
  // 16384 bits, so 112 is 1,835,008 bits.
  info.vbv_buffer_size = 112;
  info.layer = 2;
  info.protection_bit = 0;
  info.emphasis = 0;
  info.sample_rate = 44100;
  info.audio_mode = 0;
  info.bitrate_index = 11;
  return info;
}

// 720x576 PAL with BT.470 colour, layer II at 48 kHz, in a program stream.
tarvokInfo Dvd() {
  // Builds on the SVCD description, so the GOP structure, profile, level, aspect ratio, buffer
  // size, layer and bit rate index come from there. A change to Svcd() therefore reaches every DVD
  // case as well.
  tarvokInfo info = Svcd();
  info.horizontal_size = 720;
  info.vertical_size = 576;
  info.bit_rate = 6000000.0;
  // Code 5 is the BT.470 system B/G entry in both colour tables. The PAL cases replace one of the
  // two with 1 at a time, so each is shown to count.
  info.colour_primaries = 5;
  info.transfer_characteristics = 5;
  // Replaces the 44100 inherited from Svcd(). The two formats exclude each other's rate: 48000 is
  // refused for SVCD and 44100 for DVD.
  info.sample_rate = 48000;
  info.private_bit = 0;
  return info;
}

// Takes the record by value, so the classifier writes to a copy and the caller's description stays
// as built.
int32_t Class_Of(tarvokInfo info) {
  // No case expects -1. Without this preset, a classifier that never wrote the field could still
  // match an expected 0 by accident.
  info.format_class = -1;
  Classify_Format(&info);
  return info.format_class;
}

struct Case {
  const char *what;
  // Holds either a builder such as Vcd itself or a lambda that alters one. It is called once per
  // case, so no change leaks into the next.
  std::function<tarvokInfo()> make;
  int32_t expected;
};

// The description comes in by value and goes back changed, which lets a case start from a
// conforming record and name only what differs.
tarvokInfo With(tarvokInfo info, const std::function<void(tarvokInfo &)> &change) {
  change(info);
  return info;
}

TEST(FormatClass, EachRuleOnItsOwn) {
  // The expected classes are 1 for VCD, 3 for SVCD, 4 for DVD, 2 for other MPEG-2 and 0 for none
  // of these. A broken SVCD or DVD rule usually falls back to 2, but MPEG-2 video with system_type
  // 1 gives 0.
  const std::vector<Case> cases = {
      {"no video", [] { return With(Vcd(), [](tarvokInfo &i) { i.has_video = 0; }); }, 0},
      // VCD.
      {"vcd", Vcd, 1},
      {"vcd 240 lines at 29.97",
       [] {
         // Lines and rate must change together: the next case changes the lines alone, leaves code
         // 3 and drops to 0.
         return With(Vcd(), [](tarvokInfo &i) {
           i.vertical_size = 240;
           i.frame_rate_code = 4;
         });
       },
       1},
      {"vcd 240 lines at 25",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.vertical_size = 240; }); }, 0},
      {"vcd unconstrained",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.constrained_parameters_flag = 0; }); }, 0},
      {"vcd rate too low",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.bit_rate = 1139999.0; }); }, 0},
      {"vcd rate at the top",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.bit_rate = 1151929.0; }); }, 1},
      {"vcd rate too high",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.bit_rate = 1151930.0; }); }, 0},
      {"vcd width", [] { return With(Vcd(), [](tarvokInfo &i) { i.horizontal_size = 320; }); }, 0},
      {"vcd mono", [] { return With(Vcd(), [](tarvokInfo &i) { i.audio_mode = 3; }); }, 1},
      {"vcd joint stereo", [] { return With(Vcd(), [](tarvokInfo &i) { i.audio_mode = 1; }); }, 0},
      {"vcd layer I", [] { return With(Vcd(), [](tarvokInfo &i) { i.layer = 1; }); }, 0},
      {"vcd 192 kbit/s", [] { return With(Vcd(), [](tarvokInfo &i) { i.bitrate_index = 10; }); },
       0},
      {"vcd 48 kHz", [] { return With(Vcd(), [](tarvokInfo &i) { i.sample_rate = 48000; }); }, 0},
      {"vcd in a program stream",
       [] { return With(Vcd(), [](tarvokInfo &i) { i.system_type = 2; }); }, 2},
      {"vcd video without audio",
       [] {
         // Audio and system stream go together, which leaves a bare video stream. The audio fields
         // keep their conforming values, so this shows only that a missing track does not rule the
         // class out.
         return With(Vcd(), [](tarvokInfo &i) {
           i.has_audio = 0;
           i.system_type = 0;
         });
       },
       1},
      // SVCD.
      {"svcd", Svcd, 3},
      {"svcd ntsc",
       [] {
         // The GOP limit depends on the frame rate: 18 passes here at code 4, while 16 is already
         // refused at code 3.
         return With(Svcd(), [](tarvokInfo &i) {
           i.vertical_size = 480;
           i.frame_rate_code = 4;
           i.gop_n = 18;
         });
       },
       3},
      {"svcd gop_n 16 at 25", [] { return With(Svcd(), [](tarvokInfo &i) { i.gop_n = 16; }); }, 2},
      {"svcd gop_m 4", [] { return With(Svcd(), [](tarvokInfo &i) { i.gop_m = 4; }); }, 2},
      {"svcd progressive",
       [] { return With(Svcd(), [](tarvokInfo &i) { i.progressive_sequence = 1; }); }, 2},
      {"svcd square pixels",
       [] { return With(Svcd(), [](tarvokInfo &i) { i.aspect_ratio_information = 1; }); }, 2},
      {"svcd vbv 113", [] { return With(Svcd(), [](tarvokInfo &i) { i.vbv_buffer_size = 113; }); },
       2},
      {"svcd high level", [] { return With(Svcd(), [](tarvokInfo &i) { i.level = 6; }); }, 2},
      {"svcd crc", [] { return With(Svcd(), [](tarvokInfo &i) { i.protection_bit = 1; }); }, 2},
      {"svcd emphasis", [] { return With(Svcd(), [](tarvokInfo &i) { i.emphasis = 1; }); }, 2},
      {"svcd 48 kHz", [] { return With(Svcd(), [](tarvokInfo &i) { i.sample_rate = 48000; }); }, 2},
      {"svcd stereo 48 kbit/s",
       [] { return With(Svcd(), [](tarvokInfo &i) { i.bitrate_index = 3; }); }, 2},
      {"svcd mono 32 kbit/s",
       [] {
         // Index 1 is accepted for mono although stereo is refused at the higher index 3, so the
         // lower bound depends on the channel mode.
         return With(Svcd(), [](tarvokInfo &i) {
           i.audio_mode = 3;
           i.bitrate_index = 1;
         });
       },
       3},
      {"svcd mono 224 kbit/s",
       [] {
         // Index 11 is what Svcd() already holds and is accepted in stereo; only the change to
         // mono makes it too high.
         return With(Svcd(), [](tarvokInfo &i) {
           i.audio_mode = 3;
           i.bitrate_index = 11;
         });
       },
       2},
      {"svcd in a system stream",
       [] { return With(Svcd(), [](tarvokInfo &i) { i.system_type = 1; }); }, 0},
      // DVD.
      {"dvd", Dvd, 4},
      {"dvd ntsc",
       [] {
         // With code 4 a colour_primaries of 0 still gives class 4, so the BT.470 demand of the
         // PAL cases does not hold here.
         return With(Dvd(), [](tarvokInfo &i) {
           i.vertical_size = 480;
           i.frame_rate_code = 4;
           i.gop_n = 18;
           i.colour_primaries = 0;
         });
       },
       4},
      {"dvd pal gop_n 16", [] { return With(Dvd(), [](tarvokInfo &i) { i.gop_n = 16; }); }, 2},
      {"dvd pal colour", [] { return With(Dvd(), [](tarvokInfo &i) { i.colour_primaries = 1; }); },
       2},
      {"dvd pal transfer",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.transfer_characteristics = 1; }); }, 2},
      {"dvd pal 480 lines",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.vertical_size = 480; }); }, 2},
      {"dvd high profile", [] { return With(Dvd(), [](tarvokInfo &i) { i.profile = 1; }); }, 2},
      {"dvd simple profile", [] { return With(Dvd(), [](tarvokInfo &i) { i.profile = 5; }); }, 4},
      {"dvd 240 lines interlaced",
       [] {
         return With(Dvd(), [](tarvokInfo &i) {
           i.horizontal_size = 352;
           i.vertical_size = 240;
           i.frame_rate_code = 4;
         });
       },
       2},
      {"dvd 240 lines progressive",
       [] {
         // Differs from the case before only in progressive_sequence, so that flag alone decides
         // between 2 and 4 at 240 lines.
         return With(Dvd(), [](tarvokInfo &i) {
           i.horizontal_size = 352;
           i.vertical_size = 240;
           i.frame_rate_code = 4;
           i.progressive_sequence = 1;
         });
       },
       4},
      {"dvd 16:9 at 352",
       [] {
         // The same 352x288 picture at the inherited 4:3 is accepted in the unchecked offset case
         // below, so the aspect ratio is the only cause of the 2.
         return With(Dvd(), [](tarvokInfo &i) {
           i.horizontal_size = 352;
           i.vertical_size = 288;
           i.aspect_ratio_information = 3;
         });
       },
       2},
      {"dvd 16:9 at 720",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.aspect_ratio_information = 3; }); }, 4},
      {"dvd bit rate", [] { return With(Dvd(), [](tarvokInfo &i) { i.bit_rate = 9800001.0; }); },
       2},
      {"dvd width 640", [] { return With(Dvd(), [](tarvokInfo &i) { i.horizontal_size = 640; }); },
       2},
      {"dvd width 704", [] { return With(Dvd(), [](tarvokInfo &i) { i.horizontal_size = 704; }); },
       4},
      {"dvd 352 with 576 lines",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.horizontal_size = 352; }); }, 2},
      {"dvd 720 offset 1440",
       [] {
         // The offset cases use a different array element in turn, 2, 1 and then 0, so a check
         // that looked at the first offset alone would fail.
         return With(Dvd(), [](tarvokInfo &i) { i.frame_centre_horizontal_offset[2] = 1440; });
       },
       4},
      {"dvd 720 offset 1441",
       [] {
         return With(Dvd(), [](tarvokInfo &i) { i.frame_centre_horizontal_offset[1] = 1441; });
       },
       2},
      // The offsets are stored as 16-bit codes: 0xFA60 is -1440.
      {"dvd 720 offset -1440",
       [] {
         // Taken as unsigned, 0xFA60 is 64096, far above 1440. It passes only when read as signed:
         // 64096 - 65536 = -1440.
         return With(Dvd(), [](tarvokInfo &i) { i.frame_centre_horizontal_offset[0] = 0xFA60; });
       },
       4},
      {"dvd 720 offset -1441",
       [] {
         return With(Dvd(), [](tarvokInfo &i) { i.frame_centre_horizontal_offset[0] = 0xFA5F; });
       },
       2},
      {"dvd 704 offset 1313",
       [] {
         // The bound shrinks with the width: 1313 is refused at 704, though 1440 passes at 720.
         return With(Dvd(), [](tarvokInfo &i) {
           i.horizontal_size = 704;
           i.frame_centre_horizontal_offset[0] = 1313;
         });
       },
       2},
      {"dvd 352 offset unchecked",
       [] {
         // 5000 is beyond what 704 and 720 allow, so class 4 shows that the horizontal bound is
         // not applied at this width.
         return With(Dvd(), [](tarvokInfo &i) {
           i.horizontal_size = 352;
           i.vertical_size = 288;
           i.frame_centre_horizontal_offset[0] = 5000;
         });
       },
       4},
      {"dvd vertical offset",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.frame_centre_vertical_offset[2] = 1; }); }, 2},
      {"dvd 44.1 kHz", [] { return With(Dvd(), [](tarvokInfo &i) { i.sample_rate = 44100; }); }, 2},
      {"dvd private bit", [] { return With(Dvd(), [](tarvokInfo &i) { i.private_bit = 1; }); }, 2},
      {"dvd dual channel", [] { return With(Dvd(), [](tarvokInfo &i) { i.audio_mode = 2; }); }, 2},
      {"dvd mono 48 kbit/s",
       [] {
         return With(Dvd(), [](tarvokInfo &i) {
           i.audio_mode = 3;
           i.bitrate_index = 3;
         });
       },
       2},
      {"dvd mono 64 kbit/s",
       [] {
         // One index above the refused mono case before it, which pins the lower bound for mono
         // between 3 and 4.
         return With(Dvd(), [](tarvokInfo &i) {
           i.audio_mode = 3;
           i.bitrate_index = 4;
         });
       },
       4},
      {"dvd in a system stream",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.system_type = 1; }); }, 0},
      {"dvd video without audio",
       [] {
         return With(Dvd(), [](tarvokInfo &i) {
           i.has_audio = 0;
           i.system_type = 0;
         });
       },
       4},
      // Other MPEG-2.
      {"mpeg-2 at 24 frames/s",
       [] { return With(Dvd(), [](tarvokInfo &i) { i.frame_rate_code = 2; }); }, 2},
      {"svcd size at the wrong rate",
       [] { return With(Svcd(), [](tarvokInfo &i) { i.frame_rate_code = 4; }); }, 2},
  };
  for (const Case &c : cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the label tells
    // which rule failed.
    EXPECT_EQ(Class_Of(c.make()), c.expected) << c.what;
  }
}

}  // namespace
