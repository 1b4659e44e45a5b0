// A host program that loads the library at run time, as an application
// written for it does: on Windows tarvok.dll through LoadLibraryA with every
// export taken by ordinal (and checked against the same export by name), on
// Linux libtarvok.so through dlopen by name. For one file it prints what each
// way of opening delivers: frame MD5 and audio MD5 lines (in the line format
// of the CLI's framemd5 and audiomd5) after an open by name, by handle
// (tarvokOpenExisting), from index files, and the splitter's cut points. The
// output of the Windows build must equal the Linux build's, line for line.
//
// Usage: dll_host LIBRARY-DIR FILE TEMP-DIR
//        dll_host LIBRARY-DIR FILE --bench   (times of bench/win32_bench.sh)
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavutil/md5.h>
}

#include "tarvok.h"

namespace {

// The exports, in ordinal order.
struct exports {
  // Member order is the contract: Load treats this struct as an array of pointers, so the member
  // at index i receives ordinal i + 1 and must match kNames[i]. A new export goes at the same
  // place in both lists, and kExports grows with it.
  decltype(&tarvokInfoInit) info_init;                          // 1
  decltype(&tarvokOpenMPEG) open_mpeg;                          // 2
  decltype(&tarvokCloseMPEG) close_mpeg;                        // 3
  decltype(&tarvokSeekFrame) seek_frame;                        // 4
  decltype(&tarvokGetNextFrame) next_frame;                     // 5
  decltype(&tarvokSeekSample) seek_sample;                      // 6
  decltype(&tarvokGetNextSample) next_sample;                   // 7
  decltype(&mpegSplitOpenFile) split_open_file;                 // 8
  decltype(&mpegSplitOpenStream) split_open_stream;             // 9
  decltype(&mpegSplitClose) split_close;                        // 10
  decltype(&mpegSplitSeekFrame) split_seek_frame;               // 11
  decltype(&mpegSplitSeekTime) split_seek_time;                 // 12
  decltype(&mpegSplitSeekSample) split_seek_sample;             // 13
  decltype(&mpegSplitSeekByte) split_seek_byte;                 // 14
  decltype(&mpegSplit) split;                                   // 15
  decltype(&tarvokGetLastErrString) last_error;                 // 16
  decltype(&tarvokOpenExisting) open_existing;                  // 17
  decltype(&tarvokCloseExisting) close_existing;                // 18
  decltype(&tarvokUpdateFiles) update_files;                    // 19
  decltype(&tarvokSeekFrameExisting) seek_frame_existing;       // 20
  decltype(&tarvokSeekSampleExisting) seek_sample_existing;     // 21
  decltype(&tarvokGetNextFrameExisting) next_frame_existing;    // 22
  decltype(&tarvokGetNextSampleExisting) next_sample_existing;  // 23
  decltype(&tarvokGetInfo) get_info;                            // 24
  decltype(&tarvokOpenMPEGIdx) open_idx;                        // 25
  decltype(&tarvokSaveIdx) save_idx;                            // 26
};
constexpr int kExports = 26;
// Guards the array view used by Load: the struct must hold exactly kExports pointers with no
// padding. It catches a forgotten member, but not two members in the wrong order.
static_assert(sizeof(exports) == kExports * sizeof(void *));

// Entry i names the export with ordinal i + 1. The Windows Load uses the names to cross-check the
// ordinals, while the Linux Load has nothing else to look up by.
const char *const kNames[kExports] = {"tarvokInfoInit",
                                      "tarvokOpenMPEG",
                                      "tarvokCloseMPEG",
                                      "tarvokSeekFrame",
                                      "tarvokGetNextFrame",
                                      "tarvokSeekSample",
                                      "tarvokGetNextSample",
                                      "mpegSplitOpenFile",
                                      "mpegSplitOpenStream",
                                      "mpegSplitClose",
                                      "mpegSplitSeekFrame",
                                      "mpegSplitSeekTime",
                                      "mpegSplitSeekSample",
                                      "mpegSplitSeekByte",
                                      "mpegSplit",
                                      "tarvokGetLastErrString",
                                      "tarvokOpenExisting",
                                      "tarvokCloseExisting",
                                      "tarvokUpdateFiles",
                                      "tarvokSeekFrameExisting",
                                      "tarvokSeekSampleExisting",
                                      "tarvokGetNextFrameExisting",
                                      "tarvokGetNextSampleExisting",
                                      "tarvokGetInfo",
                                      "tarvokOpenMPEGIdx",
                                      "tarvokSaveIdx"};

// Filled once by Load and only read afterwards. Its pointers are null until then, so no other
// function here may run first.
exports api;

// Ends the process with status 3 without returning, which lets callers use a handle or pointer
// straight after their check. The message goes to stderr and so stays out of the output that is
// compared.
[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "dll_host: %s\n", what);
  std::exit(3);
}

#ifdef _WIN32
using file_handle = HANDLE;

// The module is never freed, because the pointers in api must stay valid until the process exits.
void Load(const std::string &dir) {
  const HMODULE module = LoadLibraryA((dir + "\\tarvok.dll").c_str());
  if (module == nullptr) Fail("LoadLibraryA(tarvok.dll) failed");
  // Views the struct as consecutive slots so that one loop can fill members of different function
  // types.
  auto **slots = reinterpret_cast<FARPROC *>(&api);
  for (int i = 0; i < kExports; ++i) {
    // Ordinals start at 1 while slots start at 0: i = 0 fetches ordinal 1 into info_init, and i =
    // 25 fetches ordinal 26 into save_idx.
    slots[i] = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
    if (slots[i] == nullptr) Fail("an ordinal is missing");
    // The name has to resolve to the very address the ordinal gave. Without this, a reordered
    // export table would put a function of another signature behind a member.
    if (GetProcAddress(module, kNames[i]) != slots[i]) {
      std::fprintf(stderr, "dll_host: ordinal %d is not %s\n", i + 1, kNames[i]);
      std::exit(3);
    }
  }
}

file_handle Open_Handle(const char *name) {
  // Read sharing is needed because By_Handle opens the same file a second time while the first
  // handle is still open.
  const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null, so a null check would miss
  // it.
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileA failed");
  return file;
}
// The library takes a file as a pointer-sized integer, which holds a HANDLE here and a file
// descriptor in the Linux build.
intptr_t As_Word(file_handle file) { return reinterpret_cast<intptr_t>(file); }
void Close_Handle(file_handle file) { CloseHandle(file); }
// Seeks with a 64-bit offset, since long has 32 bits on Windows and plain fseek could not reach
// past 2 GiB. Returns 0 on success, like fseek.
int Seek64(std::FILE *file, uint64_t position) {
  return _fseeki64(file, static_cast<__int64>(position), SEEK_SET);
}
#else
using file_handle = int;

void Load(const std::string &dir) {
  // RTLD_NOW binds every function symbol at once, so an unresolved one fails here with a message
  // and not in the middle of a run.
  void *module = dlopen((dir + "/libtarvok.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail(dlerror());
  auto **slots = reinterpret_cast<void **>(&api);
  for (int i = 0; i < kExports; ++i) {
    // Shared objects on Linux have no ordinals, so the name alone picks the export, and the order
    // of kNames decides which member it lands in.
    slots[i] = dlsym(module, kNames[i]);
    if (slots[i] == nullptr) Fail("an export is missing");
  }
}

file_handle Open_Handle(const char *name) {
  const int fd = open(name, O_RDONLY);
  // Descriptor 0 is a valid result of open, so only negative values count as failure.
  if (fd < 0) Fail("open failed");
  return fd;
}
intptr_t As_Word(file_handle file) { return file; }
void Close_Handle(file_handle file) { close(file); }
int Seek64(std::FILE *file, uint64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET);
}
#endif

// Stands in for the library's printf-style callbacks and discards the message. It is variadic to
// match their signature and returns 0, as if nothing had been written.
int Silent(const char * /*format*/, ...) { return 0; }

// Returns the digest as 32 lowercase hex digits. The size is narrowed to int, so one buffer must
// stay below 2 GiB.
std::string Md5(const uint8_t *data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, static_cast<int>(size));
  char text[33];
  // Each call writes two digits and a terminator, which the next call overwrites. The last one
  // starts at text + 30 and puts its terminator in text[32], the final element.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// The I420 picture the record points at, rows without their padding.
std::string Picture_Md5(const tarvokInfo &info, size_t *size) {
  // Static so that the capacity is kept from frame to frame, and so that the captureless lambda
  // below can reach it. The function must therefore not run on two threads at once.
  static std::vector<uint8_t> bytes;
  bytes.clear();
  const auto w = static_cast<size_t>(info.horizontal_size);
  const auto h = static_cast<size_t>(info.vertical_size);
  // Appends `count` rows of `width` bytes, stepping by `stride`. Padding between rows may differ
  // between builds or ways of opening and must not reach the hash.
  auto rows = [](const uint8_t *base, size_t stride, size_t width, size_t count) {
    for (size_t r = 0; r < count; ++r)
      bytes.insert(bytes.end(), base + r * stride, base + r * stride + width);
  };
  rows(info.out_planes[0], static_cast<size_t>(info.y_stride), w, h);
  // Both chroma planes share one stride and have half the luma size in each direction. A 720x576
  // picture gives 414720 + 2 * 103680 = 622080 bytes.
  rows(info.out_planes[1], static_cast<size_t>(info.uv_stride), w / 2, h / 2);
  rows(info.out_planes[2], static_cast<size_t>(info.uv_stride), w / 2, h / 2);
  *size = bytes.size();
  return Md5(bytes.data(), bytes.size());
}

// The frame number serves as both timestamps, with a duration of 1, so the line depends only on
// the position and the picture bytes.
void Frame_Line(int32_t n, const tarvokInfo &info) {
  size_t size = 0;
  const std::string md5 = Picture_Md5(info, &size);
  std::printf("0, %10d, %10d, %8d, %8zu, %s\n", n, n, 1, size, md5.c_str());
}

// Every frame from the first: seek to 0, then the next until there is none.
template <typename Seek, typename Next>
void Frames(const char *title, tarvokInfo *info, Seek seek, Next next) {
  std::printf("== %s frames\n", title);
  for (int32_t n = 0;; ++n) {
    // The first picture comes from the seek itself and not from a next call after it, so calling
    // `next` right after seek(0) would skip frame 0.
    const int32_t result = n == 0 ? seek(0) : next();
    if (result != 0) {
      // The final code is printed too, so a different reason for stopping shows up in the
      // comparison even when all frames match.
      std::printf("end %d\n", result);
      break;
    }
    // Hashes the picture before the next call moves the record on to another frame.
    Frame_Line(n, *info);
  }
}

// Every sample from the first, in blocks of one audio frame's samples; the
// samples also go to `pcm` when given.
template <typename Seek, typename Next>
void Samples(const char *title, tarvokInfo *info, Seek seek, Next next, std::FILE *pcm = nullptr) {
  std::printf("== %s audio\n", title);
  // A sample size of zero or less would make the buffer size below meaningless, so it is treated
  // like a missing audio stream.
  if (info->has_audio == 0 || info->bytes_per_sample <= 0) {
    std::printf("no audio\n");
    return;
  }
  // The fallback keeps the block positive when the record gives no frame size. A block of 0 would
  // request nothing and end the loop at once.
  const int32_t block = info->samples_per_frame > 0 ? info->samples_per_frame : 1152;
  std::vector<uint8_t> buffer(static_cast<size_t>(block) *
                              static_cast<size_t>(info->bytes_per_sample));
  int64_t pts = 0;
  while (pts < info->total_samples) {
    const int64_t left = info->total_samples - pts;
    // Trims the last request to what remains: 3000 samples in blocks of 1152 are asked for as
    // 1152, 1152 and 696.
    const int32_t want = left < block ? static_cast<int32_t>(left) : block;
    // pts is 0 only in the first round, because a round that delivers nothing leaves the loop. The
    // seek therefore happens exactly once.
    const int32_t got = pts == 0 ? seek(buffer.data(), want) : next(buffer.data(), want);
    // Zero has to stop the loop as well as an error, since pts would never advance.
    if (got <= 0) {
      std::printf("end %d\n", got);
      break;
    }
    // Fewer samples than requested may arrive, so only the delivered part of the buffer is hashed
    // and written.
    const size_t size = static_cast<size_t>(got) * static_cast<size_t>(info->bytes_per_sample);
    std::printf("0, %10lld, %10lld, %8d, %8zu, %s\n", static_cast<long long>(pts),
                static_cast<long long>(pts), got, size, Md5(buffer.data(), size).c_str());
    if (pcm != nullptr) std::fwrite(buffer.data(), 1, size, pcm);
    pts += got;
  }
}

void Describe(const tarvokInfo &info) {
  // The times are cast to long long because int64_t is a plain long on 64-bit Linux, while %lld
  // expects long long on both platforms.
  std::printf(
      "system_type %d has_video %d frames %d size %dx%d has_audio %d kind %d "
      "samples %u rate %d bps %d first %lld end %lld\n",
      info.system_type, info.has_video, info.total_frames, info.horizontal_size, info.vertical_size,
      info.has_audio, info.audio_kind, info.total_samples, info.sample_rate, info.bytes_per_sample,
      static_cast<long long>(info.first_time), static_cast<long long>(info.end_time));
}

void Prepare(tarvokInfo *info, const char *name, int32_t fast) {
  // Initialisation comes first so that it cannot undo the fields set below.
  api.info_init(info);
  // Only the pointer is stored, so the caller's string must outlive the use of the record.
  info->file_name = name;
  info->fast_open = fast;
  info->flags = TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3 | TARVOK_FLAG_TS;
  // Picture_Md5 reads three separate planes, so the output format has to be a planar one.
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  info->err_printf = Silent;
  info->wrn_printf = Silent;
}

// The open by name also leaves its samples in TEMP-DIR/name-audio.pcm, for a
// comparison that allows for floating-point rounding.
void By_Name(const char *name, const std::string &temp) {
  tarvokInfo info;
  Prepare(&info, name, 0);
  if (api.open_mpeg(&info) != 0) {
    std::printf("== name: open fails\n");
    return;
  }
  Describe(info);
  Frames(
      "name", &info, [&](int32_t n) { return api.seek_frame(&info, n); },
      [&] { return api.next_frame(&info); });
  // If the file cannot be created, pcm is null: Samples then skips the writing, and the printed
  // lines stay the same.
  std::FILE *pcm = std::fopen((temp + "/name-audio.pcm").c_str(), "wb");
  Samples(
      "name", &info,
      [&](uint8_t *out, int32_t count) { return api.seek_sample(&info, out, 0, count); },
      [&](uint8_t *out, int32_t count) { return api.next_sample(&info, out, count); }, pcm);
  if (pcm != nullptr) std::fclose(pcm);
  api.close_mpeg(&info);
  // The fast open: the same frames (fast opens count them from the first GOPs).
  Prepare(&info, name, 1);
  // A failing fast open prints nothing, so it shows in the comparison as a missing line.
  if (api.open_mpeg(&info) == 0) {
    std::printf("== fast: frames %d\n", info.total_frames);
    api.close_mpeg(&info);
  }
}

// Passed to open_existing in place of a filled-in record: the library asks for each callback or
// setting by name. Names not handled here get null.
tarvokProc Resolver(const char *name) {
  if (std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "wrn_printf") == 0 ||
      std::strcmp(name, "prg_printf") == 0 || std::strcmp(name, "inf_printf") == 0)
    return reinterpret_cast<tarvokProc>(&Silent);
  // malloc and free both come from this program's C runtime, so a block obtained through one can
  // be released through the other. Mixing the runtimes of a program and a DLL would corrupt the
  // heap.
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<tarvokProc>(&std::malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<tarvokProc>(&std::free);
  // The answer is a function that returns the flag bits, not the bits themselves. The unary plus
  // turns the lambda into a plain function pointer, which the cast needs.
  if (std::strcmp(name, "flags") == 0) {
    // Pictures without the RGB bit: YV12, planar like the other opens' I420.
    return reinterpret_cast<tarvokProc>(
        +[]() -> uint32_t { return TARVOK_FLAG_PICTURES | TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3; });
  }
  return nullptr;
}

void By_Handle(const char *name) {
  const file_handle file = Open_Handle(name);
  // The record is created by the library and given back through close_existing. The file handle
  // stays the host's, which closes it on both paths.
  tarvokInfo *info = api.open_existing(Resolver, As_Word(file));
  if (info == nullptr) {
    std::printf("== handle: open fails\n");
    Close_Handle(file);
    return;
  }
  Describe(*info);
  // Halfway through, the record is given a second handle of the same file.
  const file_handle second = Open_Handle(name);
  // Counts calls of `next` only; the frame delivered by the seek is not included.
  int32_t delivered = 0;
  Frames(
      "handle", info, [&](int32_t n) { return api.seek_frame_existing(info, n, 0); },
      [&] {
        // With 100 frames the switch comes just before frame 50 is fetched, and the equality makes
        // it happen once. With a single frame, half is 0, which the counter has already passed, so
        // no switch takes place.
        if (++delivered == info->total_frames / 2) api.update_files(info, As_Word(second));
        return api.next_frame_existing(info, 0);
      });
  Samples(
      "handle", info,
      [&](uint8_t *out, int32_t count) { return api.seek_sample_existing(info, out, 0, count); },
      [&](uint8_t *out, int32_t count) { return api.next_sample_existing(info, out, count); });
  // The record is closed before either handle, because it may still refer to them.
  api.close_existing(info);
  Close_Handle(second);
  Close_Handle(file);
}

void From_Index(const char *name, const std::string &temp) {
  const std::string video = temp + "/host.vidx";
  const std::string audio = temp + "/host.aidx";
  tarvokInfo info;
  Prepare(&info, name, 0);
  // Returns silently, since By_Name has already reported the failure of the same open.
  if (api.open_mpeg(&info) != 0) return;
  // A stream the file lacks gets a null path in place of an index file name, and the same rule is
  // applied when the index is opened again.
  const int32_t saved = api.save_idx(&info, info.has_audio ? audio.c_str() : nullptr,
                                     info.has_video ? video.c_str() : nullptr);
  // Copied out because the record is closed next and initialised anew for each load below.
  const int32_t has_audio = info.has_audio;
  const int32_t has_video = info.has_video;
  api.close_mpeg(&info);
  std::printf("== index saved %d\n", saved);
  if (saved != 0) return;
  // Runs the whole delivery once for each value of the load argument. Both runs should print the
  // same frame and audio lines as the open by name.
  for (int32_t load = 0; load <= 1; ++load) {
    Prepare(&info, name, 0);
    if (api.open_idx(&info, has_audio ? audio.c_str() : nullptr,
                     has_video ? video.c_str() : nullptr, load) != 0) {
      std::printf("== index load %d: open fails\n", load);
      continue;
    }
    // Held in a named string because Frames and Samples take only a pointer to the title.
    const std::string title = "index load " + std::to_string(load);
    Frames(
        title.c_str(), &info, [&](int32_t n) { return api.seek_frame(&info, n); },
        [&] { return api.next_frame(&info); });
    Samples(
        title.c_str(), &info,
        [&](uint8_t *out, int32_t count) { return api.seek_sample(&info, out, 0, count); },
        [&](uint8_t *out, int32_t count) { return api.next_sample(&info, out, count); });
    api.close_mpeg(&info);
  }
  // The result is ignored: for a file without video or audio, one of the two indexes was never
  // written and there is nothing to remove.
  std::remove(video.c_str());
  std::remove(audio.c_str());
}

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  // Joins the two halves into one offset: high 1 and low 0 give 4294967296. The cast comes before
  // the shift because shifting a 32-bit value by 32 is undefined.
  return Seek64(static_cast<std::FILE *>(context), (static_cast<uint64_t>(high) << 32) | low);
}
uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  // With an element size of 1, fread returns a byte count, so a short read at the end of the file
  // is reported exactly.
  return static_cast<uint32_t>(std::fread(destination, 1, size, static_cast<std::FILE *>(context)));
}

void Through_Splitter(const char *name) {
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr) Fail("fopen failed");
  Seek64(file, 0);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  tarvokInfo info;
  api.info_init(&info);
  info.err_printf = Silent;
  info.wrn_printf = Silent;
  info.flags = 0;
  info.stream_size = static_cast<uint64_t>(size);
  // These callbacks are the splitter's way to the data. Their context is the FILE pointer handed
  // to split_open_file and to each seek below.
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  // Made before split_open_file has attached a file. The return codes are printed so that both
  // builds have to agree on them as well.
  std::printf("== split unsupported %d %d %d, nothing %d\n", api.split_open_stream(&info),
              api.split_seek_frame(&info), api.split_seek_sample(&info), api.split(&info));
  if (api.split_open_file(&info, file) != 0) {
    std::printf("== split: open fails\n");
    std::fclose(file);
    return;
  }
  Describe(info);
  // Falls back to 0 when the end does not lie after the start, so that no negative time is
  // requested; all five queries then ask for time 0.
  const int64_t span = info.end_time > info.first_time ? info.end_time - info.first_time : 0;
  for (int i = 0; i <= 4; ++i) {
    int64_t found_time = 0, found_position = 0, start_time = 0, start_position = 0;
    // Multiplying before dividing keeps the steps even: a span of 10 asks for 0, 2, 5, 7 and 10.
    // Both ends are included, and first_time is not added.
    const int32_t result = api.split_seek_time(&info, span * i / 4, &found_time, &found_position,
                                               &start_time, &start_position, file, 0);
    std::printf("time %d: %d %lld %lld %lld %lld\n", i, result, static_cast<long long>(found_time),
                static_cast<long long>(found_position), static_cast<long long>(start_time),
                static_cast<long long>(start_position));
  }
  for (int i = 0; i <= 4; ++i) {
    // Dividing by 5 keeps every position inside the file: for 1000 bytes they are 0, 200, 400, 600
    // and 800.
    const uint64_t position = static_cast<uint64_t>(size) * static_cast<uint64_t>(i) / 5;
    int64_t found_time = 0;
    // The position is passed as a low and a high 32-bit word, the same split that Stream_Seek puts
    // together again.
    const int32_t result =
        api.split_seek_byte(&info, static_cast<uint32_t>(position),
                            static_cast<uint32_t>(position >> 32), &found_time, file, 0);
    std::printf("byte %d: %d %lld\n", i, result, static_cast<long long>(found_time));
  }
  // The splitter is closed while the FILE it reads through is still open.
  api.split_close(&info);
  std::fclose(file);
}

void Query(const char *name) {
  tarvokInfo info;
  api.info_init(&info);
  info.file_name = name;
  info.err_printf = Silent;
  const int32_t result = api.get_info(&info);
  std::printf("== info %d: system_type %d video %u/%d audio %u/%d ac3 %d lpcm %d class %d\n",
              result, info.system_type, info.video_stream_mask, info.video_stream_count,
              info.audio_stream_mask, info.audio_stream_count, info.ac3_stream_count,
              info.lpcm_stream_count, info.format_class);
  // A file that is not there: the failure and its message.
  info.file_name = "no such file.mpg";
  // Without an error printer, the message is fetched through last_error, which puts that export to
  // use too.
  info.err_printf = nullptr;
  std::printf("== missing file: %d\n", api.open_mpeg(&info));
  const char *error = api.last_error();
  // Only the first 19 characters are checked, and a match prints just those, so whatever follows
  // them cannot make the outputs differ. Any other message is printed whole.
  std::printf("== message: %s\n",
              std::strncmp(error, "Unable to open file", 19) == 0 ? "Unable to open file" : error);
}

// Uses the steady clock, which adjustments of the system time do not affect.
double Seconds_Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of three of: a full-scan open, 64 frame seeks to random frames, and
// every frame delivered in order as I420, on a plain record (no extension
// fields): decoding on the caller's thread.
void Bench(const char *name) {
  // The start values lie far above any real measurement, so the first round always replaces them.
  double open_time = 1e9, seek_time = 1e9, delivery_time = 1e9;
  for (int round = 0; round < 3; ++round) {
    tarvokInfo info;
    Prepare(&info, name, 0);
    // Replaces the flags set by Prepare, so audio plays no part in the times.
    info.flags = TARVOK_FLAG_PICTURES;
    auto start = std::chrono::steady_clock::now();
    if (api.open_mpeg(&info) != 0) Fail("the bench file does not open");
    open_time = std::min(open_time, Seconds_Since(start));
    // The seed is reset in each round, so all three rounds seek to the same 64 frames and their
    // times can be compared.
    uint32_t random = 12345;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 64; ++i) {
      // Relies on unsigned wrap-around at 32 bits. The first value is 3554416254; shifted right by
      // 8 it is 13884438, which in a file of 1000 frames selects frame 438.
      random = random * 1103515245u + 12345u;
      // The shift drops the lowest bits, which repeat after short periods in this kind of
      // generator and would make the chosen frames too regular.
      if (api.seek_frame(&info, static_cast<int32_t>(
                                    (random >> 8) % static_cast<uint32_t>(info.total_frames))) != 0)
        Fail("a seek failed");
    }
    seek_time = std::min(seek_time, Seconds_Since(start));
    start = std::chrono::steady_clock::now();
    // The work is all in the condition: frame 0 by seek, then next until the result is not 0. No
    // hashing is done, so the time covers delivery alone.
    for (int32_t n = 0; (n == 0 ? api.seek_frame(&info, 0) : api.next_frame(&info)) == 0; ++n) {
    }
    delivery_time = std::min(delivery_time, Seconds_Since(start));
    api.close_mpeg(&info);
  }
  std::printf("full_open %.4f\nrandom_seek %.4f\nsequential %.4f\n", open_time, seek_time,
              delivery_time);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dll_host LIBRARY-DIR FILE TEMP-DIR|--bench\n");
    return 64;
  }
  // Has to come before everything else, as all the calls below go through api.
  Load(argv[1]);
  // The third argument is either this switch or the directory for temporary files.
  if (std::strcmp(argv[3], "--bench") == 0) {
    Bench(argv[2]);
    return 0;
  }
  // The sections print in a fixed order, which a line-by-line comparison of two builds depends on.
  Query(argv[2]);
  By_Name(argv[2], argv[3]);
  By_Handle(argv[2]);
  From_Index(argv[2], argv[3]);
  Through_Splitter(argv[2]);
  // An open that fails inside a section is reported in the output only and still ends with 0;
  // status 3 comes from Fail or a mismatched ordinal.
  return 0;
}
