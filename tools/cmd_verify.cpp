// tarvok verify: checks on a user's own file that every seek lands where
// linear delivery does. Every frame is delivered from the first and hashed;
// then random frames are sought (far jumps, short steps forward, steps back)
// and each picture is compared with the linear one. Audio the same way: the
// samples of random targets are kept from the linear delivery and compared
// with what a seek to each target delivers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cli.h"

namespace {

constexpr int32_t kSampleRun = 4096;  // samples compared per audio target
constexpr int64_t kDefaultSeeks = 200;

std::string Usage_Text() {
  return "usage: tarvok verify FILE [--full] [--seeks N] [--seed S] [--audio-only|--video-only]\n"
         "                     [--video-stream N] [--audio-stream N] [--video-index V]\n"
         "                     [--audio-index A] [--threads N] [--quiet]\n"
         "  Delivers every frame from the first (an MD5 of each), then seeks N random\n"
         "  frames (200 unless given; far and near, forward and backward) and compares\n"
         "  each picture with the one linear delivery gave; then the same for the audio:\n"
         "  N random sample targets of 4096 samples each against the linear delivery.\n"
         "  One line per mismatch, then a summary with the seed (--seed repeats a run).\n"
         "  With the fast index a count that linear delivery does not reach is told in\n"
         "  one line (estimated, delivered) apart from the mismatches; seeks then go to\n"
         "  what was delivered.\n"
         "  Exit codes: 0 everything matches, 1 a mismatch or a count that is off,\n"
         "  2 the file cannot be opened.\n"
         "  --threads N: decoding threads (0: one per core, the default; TARVOK_THREADS).\n"
         "  --cache-mb N: MiB of decoded pictures kept for revisits and steps back (0: none; "
         "64).\n";
}

Command_Spec Verify_Spec(const std::string &usage) {
  // The options of every opening command, whatever they are, plus our own.
  Command_Spec spec{usage.c_str(), kOpenFlags, kOpenValues, 1, 1};
  spec.flags.insert(spec.flags.end(), {"audio-only", "video-only"});
  spec.values.insert(spec.values.end(), {"seeks", "seed", "threads", "cache-mb"});
  return spec;
}

struct tally {
  int64_t checked = 0;
  int64_t mismatches = 0;
  bool estimate_off = false;  // the fast index's count was more than linear delivery gave
};

// With the fast index the counts are estimates: linear delivery that ends
// before the count is told in one line of its own, and the seeks go to what
// it delivered; with the full index it is a mismatch like any other.
void Estimate_Off(tally *t, const char *what, const char *unit, int64_t estimated,
                  int64_t delivered) {
  Progress_Done();
  std::printf("%s: the %s count is an estimate of the fast index: %lld estimated, %lld delivered\n",
              what, unit, static_cast<long long>(estimated), static_cast<long long>(delivered));
  t->estimate_off = true;
}

void Mismatch(tally *t, const std::string &line) {
  Progress_Done();
  std::printf("%s\n", line.c_str());
  t->mismatches += 1;
}

std::string Picture_Hash(const tarvokInfo &info, std::vector<uint8_t> *scratch) {
  Copy_Picture(&info, scratch);
  return Md5_Hex(scratch->data(), scratch->size());
}

// The frames to seek: far jumps, short steps forward (the distance that is
// decoded onward rather than sought), longer forward jumps, and steps back.
std::vector<int32_t> Frame_Targets(int32_t total, int32_t near, int64_t count, std::mt19937 *rng) {
  std::vector<int32_t> targets;
  if (total <= 0) return targets;
  if (near < 1) near = 1;
  std::uniform_int_distribution<int32_t> any(0, total - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  int32_t at = any(*rng);
  for (int64_t i = 0; i < count; ++i) {
    const int k = kind(*rng);
    int32_t next = 0;
    if (k < 5) {
      next = any(*rng);
    } else if (k < 7) {
      next = at + std::uniform_int_distribution<int32_t>(1, near)(*rng);
    } else if (k < 8) {
      next = at + std::uniform_int_distribution<int32_t>(near + 1, 3 * near)(*rng);
    } else {
      next = at - std::uniform_int_distribution<int32_t>(1, 3)(*rng);
    }
    at = std::clamp(next, 0, total - 1);
    targets.push_back(at);
  }
  return targets;
}

// Linear delivery from frame 0, then the seeks on `seeker` (a record of its
// own when pictures are cached: the seeks are then checked against pictures
// they decoded themselves, not against the linear pass's); mismatches go to
// stdout.
tally Verify_Video(tarvokInfo *info, tarvokInfo *seeker, int64_t seeks, std::mt19937 *rng,
                   bool progress) {
  tally t;
  std::vector<std::string> linear;
  std::vector<uint8_t> scratch;
  const int32_t total = info->total_frames;
  if (progress) Progress_Begin("frames", total);
  for (int32_t n = 0; n < total; ++n) {
    const int32_t result = n == 0 ? tarvokSeekFrame(info, 0) : tarvokGetNextFrame(info);
    if (result != 0 && info->fast_open != 0 && n > 0) {
      Estimate_Off(&t, "video", "frame", total, n);
      break;
    }
    if (result != 0) {
      Mismatch(&t, "frame " + std::to_string(n) + ": linear delivery failed: " +
                       Library_Message("no picture") + " (" + std::to_string(total - n) + " of " +
                       std::to_string(total) + " frames not delivered)");
      break;
    }
    linear.push_back(Picture_Hash(*info, &scratch));
    if (progress) Progress_Update(n + 1);
  }
  if (progress) Progress_Done();

  const int32_t sought = t.estimate_off ? static_cast<int32_t>(linear.size()) : total;
  const std::vector<int32_t> targets = Frame_Targets(sought, info->frame_rate_int, seeks, rng);
  if (progress) Progress_Begin("seeks", static_cast<int64_t>(targets.size()));
  // The frame delivered last.
  int32_t from = seeker == info ? static_cast<int32_t>(linear.size()) - 1 : -1;
  for (size_t i = 0; i < targets.size(); ++i) {
    const int32_t n = targets[i];
    const std::string where =
        "frame " + std::to_string(n) + " (sought from frame " + std::to_string(from) + ")";
    const std::string expected =
        n < static_cast<int32_t>(linear.size()) ? linear[static_cast<size_t>(n)] : "none";
    t.checked += 1;
    const int32_t result = tarvokSeekFrame(seeker, n);
    if (result != 0) {
      Mismatch(
          &t, where + ": seek failed: " + Library_Message("no picture") + ", expected " + expected);
      from = -1;
    } else {
      const std::string got = Picture_Hash(*seeker, &scratch);
      if (got != expected) {
        Mismatch(&t, where + ": expected " + expected + " got " + got);
      }
      from = n;
    }
    if (progress) Progress_Update(static_cast<int64_t>(i) + 1);
  }
  if (progress) Progress_Done();
  std::printf("video: %zu of %d frames delivered linearly, %lld seeks, %lld mismatches\n",
              linear.size(), total, static_cast<long long>(t.checked),
              static_cast<long long>(t.mismatches));
  return t;
}

struct sample_target {
  uint32_t start;
  int32_t count;
  std::vector<uint8_t> expected;  // what linear delivery gave there
  int32_t filled = 0;             // samples of it seen so far
};

// The first sample (all channels) at which two runs of 16-bit values
// differ; count when none does.
int32_t First_Difference(const uint8_t *a, const uint8_t *b, int32_t count, int32_t sample_bytes) {
  const int32_t values = sample_bytes / 2;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t c = 0; c < values; ++c) {
      const size_t at = (static_cast<size_t>(i) * static_cast<size_t>(values) + c) * 2;
      int16_t x = 0;
      int16_t y = 0;
      std::memcpy(&x, a + at, 2);
      std::memcpy(&y, b + at, 2);
      if (x != y) return i;
    }
  }
  return count;
}

tally Verify_Audio(tarvokInfo *info, int64_t seeks, std::mt19937 *rng, bool progress) {
  tally t;
  const int64_t total = info->total_samples;
  const int32_t bytes = info->bytes_per_sample;
  std::vector<sample_target> targets;
  if (total > 0) {
    std::uniform_int_distribution<int64_t> any(0, total - 1);
    for (int64_t i = 0; i < seeks; ++i) {
      sample_target target;
      target.start = static_cast<uint32_t>(any(*rng));
      target.count = static_cast<int32_t>(std::min<int64_t>(kSampleRun, total - target.start));
      target.expected.resize(static_cast<size_t>(target.count) * static_cast<size_t>(bytes));
      targets.push_back(std::move(target));
    }
  }
  // The linear pass keeps each target's samples as it goes over them.
  std::vector<size_t> by_start(targets.size());
  for (size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::sort(by_start.begin(), by_start.end(),
            [&](size_t a, size_t b) { return targets[a].start < targets[b].start; });
  std::vector<uint8_t> block(static_cast<size_t>(kSampleRun) * static_cast<size_t>(bytes));
  if (progress) Progress_Begin("samples", total);
  int64_t pos = 0;
  size_t first_open = 0;  // in by_start: targets before it are complete
  while (pos < total) {
    const int32_t got = pos == 0 ? tarvokSeekSample(info, block.data(), 0, kSampleRun)
                                 : tarvokGetNextSample(info, block.data(), kSampleRun);
    if (got <= 0 && info->fast_open != 0 && pos > 0) {
      Estimate_Off(&t, "audio", "sample", total, pos);
      break;
    }
    if (got <= 0) {
      Mismatch(&t, "sample " + std::to_string(pos) + ": linear delivery " +
                       (got < 0 ? "failed: " + Library_Message("no samples") : "ended") + " (" +
                       std::to_string(total - pos) + " of " + std::to_string(total) +
                       " samples not delivered)");
      break;
    }
    const int64_t end = pos + got;
    for (size_t k = first_open; k < by_start.size(); ++k) {
      sample_target &target = targets[by_start[k]];
      if (target.start >= end) break;
      const int64_t from = std::max<int64_t>(pos, target.start);
      const int64_t to = std::min<int64_t>(end, int64_t{target.start} + target.count);
      if (from < to) {
        std::memcpy(target.expected.data() + (from - target.start) * bytes,
                    block.data() + (from - pos) * bytes, static_cast<size_t>((to - from) * bytes));
        target.filled += static_cast<int32_t>(to - from);
      }
    }
    while (first_open < by_start.size() &&
           int64_t{targets[by_start[first_open]].start} + targets[by_start[first_open]].count <=
               end) {
      first_open += 1;
    }
    pos = end;
    if (progress) Progress_Update(pos);
  }
  if (progress) Progress_Done();
  const int64_t delivered = pos;

  if (progress) Progress_Begin("seeks", static_cast<int64_t>(targets.size()));
  std::vector<uint8_t> got(block.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    sample_target &target = targets[i];
    if (t.estimate_off) {
      // Only what linear delivery gave can be compared.
      if (target.start >= delivered) continue;
      target.count =
          static_cast<int32_t>(std::min<int64_t>(target.count, delivered - target.start));
    }
    const std::string where = "sample " + std::to_string(target.start);
    const size_t size = static_cast<size_t>(target.count) * static_cast<size_t>(bytes);
    const std::string expected =
        target.filled == target.count ? Md5_Hex(target.expected.data(), size) : std::string("none");
    t.checked += 1;
    const int32_t n = tarvokSeekSample(info, got.data(), target.start, target.count);
    const int32_t common = n < 0 ? 0 : std::min(n, target.count);
    const int32_t first = First_Difference(got.data(), target.expected.data(), common, bytes);
    if (n < 0) {
      Mismatch(
          &t, where + ": seek failed: " + Library_Message("no samples") + ", expected " + expected);
    } else if (n != target.count || target.filled != target.count || first < common) {
      const size_t have = static_cast<size_t>(n) * static_cast<size_t>(bytes);
      std::string line = where + ": expected " + expected + " got " + Md5_Hex(got.data(), have) +
                         " (" + std::to_string(n) + " of " + std::to_string(target.count) +
                         " samples";
      if (target.filled == target.count && first < common) {
        line += ", first difference at sample " + std::to_string(int64_t{target.start} + first);
      }
      Mismatch(&t, line + ")");
    }
    if (progress) Progress_Update(static_cast<int64_t>(i) + 1);
  }
  if (progress) Progress_Done();
  std::printf("audio: %lld of %lld samples delivered linearly, %lld seeks, %lld mismatches\n",
              static_cast<long long>(delivered), static_cast<long long>(total),
              static_cast<long long>(t.checked), static_cast<long long>(t.mismatches));
  return t;
}

bool Decodable_Audio(const tarvokInfo &info) {
  return info.has_audio != 0 && info.bytes_per_sample > 0 && info.total_samples > 0;
}

}  // namespace

int Cmd_Verify(int argc, char **argv) {
  const std::string usage = Usage_Text();
  const Command_Spec spec = Verify_Spec(usage);
  Args args;
  if (const int code = Parse_Command(argc, argv, spec, &args); code != kParsed) return code;
  const bool video_only = args.Has("video-only");
  const bool audio_only = args.Has("audio-only");
  if (video_only && audio_only) {
    return Usage_Error("verify", "--audio-only and --video-only exclude each other");
  }
  int64_t seeks = kDefaultSeeks;
  int64_t seed = std::random_device{}();
  if (!args.Number("seeks", 0, 100000000, &seeks) || !args.Number("seed", 0, UINT32_MAX, &seed)) {
    return kExitUsage;
  }
  const uint32_t flags =
      (audio_only ? 0u : TARVOK_FLAG_PICTURES) | (video_only ? 0u : TARVOK_FLAG_AUDIO);
  tarvokInfo info;
  if (const int code = Open_File(args, &info, flags, TARVOK_FOURCC('I', '4', '2', '0'));
      code != kExitOk) {
    return code == kExitUsage ? kExitUsage : kExitRange;
  }
  const std::string &name = args.positional[0];
  const bool video = !audio_only && info.has_video != 0 && info.total_frames > 0;
  const bool audio = !video_only && Decodable_Audio(info);
  if (!video && !audio) {
    Report(name, audio_only   ? "no audio that is decoded"
                 : video_only ? "no video"
                              : "neither video nor audio that is decoded");
    tarvokCloseMPEG(&info);
    return kExitRange;
  }
  const bool progress = Progress_Wanted(args);
  const auto rng_seed = static_cast<uint32_t>(seed);
  int64_t mismatches = 0;
  bool estimate_off = false;
  if (video) {
    std::mt19937 rng(rng_seed);
    tarvokInfo seeker;
    const bool own =
        info.picture_cache_bytes > 0 && Open_File(args, &seeker, TARVOK_FLAG_PICTURES,
                                                  TARVOK_FOURCC('I', '4', '2', '0')) == kExitOk;
    const tally t = Verify_Video(&info, own ? &seeker : &info, seeks, &rng, progress);
    if (own) tarvokCloseMPEG(&seeker);
    mismatches += t.mismatches;
    estimate_off = estimate_off || t.estimate_off;
  }
  if (audio) {
    std::mt19937 rng(rng_seed ^ 0x9E3779B9u);
    const tally t = Verify_Audio(&info, seeks, &rng, progress);
    mismatches += t.mismatches;
    estimate_off = estimate_off || t.estimate_off;
  }
  // The fast index's counts and landings are estimates where a file's time
  // stamps are loose; the full scan's are exact.
  const bool fast = info.fast_open != 0;
  const bool failed = mismatches != 0 || estimate_off;
  std::printf("%s: %s%s, %s index, seed %u%s\n", name.c_str(),
              estimate_off ? "a count is an estimate, " : "",
              mismatches == 0 ? "every seek matches linear delivery"
                              : (std::to_string(mismatches) + " mismatches").c_str(),
              fast ? "fast" : "full", rng_seed,
              failed && fast ? " (--full checks the full scan's index)" : "");
  tarvokCloseMPEG(&info);
  return failed ? kExitFailure : kExitOk;
}
