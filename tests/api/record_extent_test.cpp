// A host whose record ends at the state pointer (the record's original
// layout, without the extension fields) is never written past its end: such
// a record sits at the start of a larger block of guard bytes and goes
// through every export that takes a record; the guard bytes stay as they
// were. An extended record still gets its decoding threads and its
// description of the delivered frame.
//
// Plain GoogleTest and the C interface only (no operating-system calls), so
// that the file builds for every target.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "tarvok.h"

namespace {

// The record as a host written to the original layout has it.
constexpr size_t kPlainSize = offsetof(tarvokInfo, state) + sizeof(void *);
constexpr unsigned char kGuard = 0xA5;

// A plain record at the start of a block that goes on past the whole
// extended record; everything after the plain part is guard bytes.
struct Guarded_Record {
  alignas(tarvokInfo) unsigned char bytes[sizeof(tarvokInfo) + 64];

  Guarded_Record() { std::memset(bytes, kGuard, sizeof bytes); }
  tarvokInfo *info() { return reinterpret_cast<tarvokInfo *>(bytes); }

  // The first guard byte that changed, or -1.
  long Changed() const {
    for (size_t i = kPlainSize; i < sizeof bytes; ++i) {
      if (bytes[i] != kGuard) return static_cast<long>(i);
    }
    return -1;
  }
};

#define EXPECT_GUARDS(record, step) \
  EXPECT_EQ(-1, (record).Changed()) \
      << "a byte after the record changed after " << (step) << " (offset from the record's start)"

// A caller stream over bytes in memory, for the splitter.
struct Memory_Stream {
  const std::vector<uint8_t> *bytes;
  uint64_t pos;
};

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  auto *stream = static_cast<Memory_Stream *>(context);
  const uint64_t position = static_cast<uint64_t>(high) << 32 | low;
  if (position > stream->bytes->size()) return 1;
  stream->pos = position;
  return 0;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  auto *stream = static_cast<Memory_Stream *>(context);
  const uint64_t left = stream->bytes->size() - stream->pos;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  std::memcpy(destination, stream->bytes->data() + stream->pos, n);
  stream->pos += n;
  return n;
}

struct Case {
  const char *name;
  bool real;       // a real file from elsewhere, else a fixture
  uint32_t flags;  // TARVOK_FLAG_* for the opens
};

const Case kCases[] = {
    {"dvd_mp2.mpg", false, 7},                    // program stream, MPEG audio
    {"dvd_lpcm.mpg", false, 7},                   // program stream, LPCM
    {"dvd_ac3.mpg", false, 7 | TARVOK_FLAG_AC3},  // AC-3 decoded
    {"mx_vcd_mp2enc.mpg", false, 7},              // MPEG-1 system stream
    {"m2v_ip.m2v", false, 7},                     // elementary video
    {"mp2_48k_stereo.mp2", false, 7},             // elementary audio
    {"rocky__vcdimager__avseq00.m1p", true, 7},   // a VCD from elsewhere
    {"thalter__DVDStyler__empty_ntsc_ac3.mpg", true, 7 | TARVOK_FLAG_AC3},
};

std::string Path_Of(const Case &c) { return c.real ? Media(c.name) : Fixture(c.name); }

// A host's own free callback for tarvokCloseExisting on a host's record:
// everything but the record goes back to the heap.
const void *host_record = nullptr;
int host_record_releases = 0;
void Host_Free(void *pointer) {
  if (pointer == host_record) {
    ++host_record_releases;
    return;
  }
  std::free(pointer);
}

// Seeks, fetches and deliveries on an open record, through the plain and the
// Existing exports.
void Drive_Open_Record(Guarded_Record &record, const std::string &how) {
  tarvokInfo *info = record.info();
  std::vector<uint8_t> pcm(4096 * 16);
  if (info->has_video != 0 && info->total_frames > 0) {
    const int32_t last = info->total_frames - 1;
    EXPECT_EQ(0, tarvokSeekFrame(info, last / 2)) << how;
    EXPECT_EQ(0, tarvokGetNextFrame(info)) << how;
    EXPECT_EQ(0, tarvokSeekFrame(info, 0)) << how;
    EXPECT_EQ(2, tarvokSeekFrame(info, last + 5)) << how;
    EXPECT_EQ(0, tarvokSeekFrameExisting(info, last, 1)) << how;
    tarvokGetNextFrameExisting(info, 0);  // past the end: 2
    EXPECT_EQ(0, tarvokSeekFrameExisting(info, 1, 0)) << how;
    EXPECT_EQ(0, tarvokGetNextFrameExisting(info, 0)) << how;
  }
  EXPECT_GUARDS(record, how + ", frames");
  if (info->has_audio != 0 && info->total_samples > 0) {
    const uint32_t middle = info->total_samples / 2;
    EXPECT_GT(tarvokSeekSample(info, pcm.data(), middle, 1024), 0) << how;
    EXPECT_GT(tarvokGetNextSample(info, pcm.data(), 1024), 0) << how;
    EXPECT_GE(tarvokSeekSample(info, nullptr, 0, 0), 0) << how;
    EXPECT_GT(tarvokSeekSampleExisting(info, pcm.data(), middle / 2, 512), 0) << how;
    EXPECT_GT(tarvokGetNextSampleExisting(info, pcm.data(), 512), 0) << how;
  }
  EXPECT_GUARDS(record, how + ", samples");
  // A record opened by name takes no host handle; the call must still leave
  // the record's end alone.
  tarvokUpdateFiles(info, -1);
  EXPECT_GUARDS(record, how + ", tarvokUpdateFiles");
}

class Plain_Record : public ::testing::TestWithParam<Case> {};

TEST_P(Plain_Record, EveryExportLeavesTheBytesAfterItsEndAlone) {
  const Case &c = GetParam();
  const std::string path = Path_Of(c);
  SKIP_IF_MISSING(path);
  Guarded_Record record;
  tarvokInfo *info = record.info();
  tarvokInfoInit(info);
  EXPECT_GUARDS(record, "tarvokInfoInit");
  EXPECT_EQ(0u, info->flags & TARVOK_FLAG_EXTENDED);
  info->file_name = path.c_str();
  info->flags = c.flags;
  info->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  info->cache_tag = 0x51a7;  // apart from other tests' cache slots

  EXPECT_EQ(0, tarvokGetInfo(info)) << tarvokGetLastErrString();
  EXPECT_GUARDS(record, "tarvokGetInfo");

  // An extended record's fast open leaves its slot in the reopen cache: the
  // plain record's first fast open below reopens from it.
  tarvokInfo extended;
  tarvokInfoInitExtended(&extended, sizeof extended);
  extended.file_name = path.c_str();
  extended.flags |= c.flags;
  extended.output_fourcc = info->output_fourcc;
  extended.cache_tag = info->cache_tag;
  extended.threads = 3;
  ASSERT_EQ(0, tarvokOpenMPEG(&extended)) << tarvokGetLastErrString();
  tarvokCloseMPEG(&extended);

  // Fast (twice, from the reopen cache), then full.
  for (const int fast : {1, 1, 0}) {
    const std::string how = fast != 0 ? "fast open" : "full open";
    info->fast_open = fast;
    ASSERT_EQ(0, tarvokOpenMPEG(info)) << how << ": " << tarvokGetLastErrString();
    EXPECT_GUARDS(record, how);
    Drive_Open_Record(record, how);
    tarvokCloseMPEG(info);
    EXPECT_GUARDS(record, how + ", tarvokCloseMPEG");
  }

  // Index files of the full open, then opens from them (read as needed and loaded).
  const std::string stem = Temp_Path(std::string("extent_") + c.name);
  const std::string audio_index = stem + ".aidx";
  const std::string video_index = stem + ".vidx";
  info->fast_open = 0;
  ASSERT_EQ(0, tarvokOpenMPEG(info)) << tarvokGetLastErrString();
  const bool audio = info->has_audio != 0;
  const bool video = info->has_video != 0;
  EXPECT_EQ(0, tarvokSaveIdx(info, audio ? audio_index.c_str() : nullptr,
                             video ? video_index.c_str() : nullptr))
      << tarvokGetLastErrString();
  EXPECT_GUARDS(record, "tarvokSaveIdx");
  tarvokCloseMPEG(info);
  for (const int32_t load : {0, 1}) {
    const std::string how = "index files, load " + std::to_string(load);
    ASSERT_EQ(0, tarvokOpenMPEGIdx(info, audio ? audio_index.c_str() : nullptr,
                                   video ? video_index.c_str() : nullptr, load))
        << how << ": " << tarvokGetLastErrString();
    EXPECT_GUARDS(record, how);
    Drive_Open_Record(record, how);
    tarvokCloseMPEG(info);
    EXPECT_GUARDS(record, how + ", close");
  }

  // tarvokCloseExisting on a host's record releases it through the host's free.
  info->fast_open = 1;
  info->free = Host_Free;
  host_record = info;
  host_record_releases = 0;
  ASSERT_EQ(0, tarvokOpenMPEG(info)) << tarvokGetLastErrString();
  tarvokCloseExisting(info);
  EXPECT_EQ(1, host_record_releases);
  EXPECT_GUARDS(record, "tarvokCloseExisting");
  host_record = nullptr;
}

TEST_P(Plain_Record, TheSplitterLeavesTheBytesAfterItsEndAlone) {
  const Case &c = GetParam();
  const std::string path = Path_Of(c);
  SKIP_IF_MISSING(path);
  const std::vector<uint8_t> bytes = Read_File(path);
  Memory_Stream stream{&bytes, 0};
  Guarded_Record record;
  tarvokInfo *info = record.info();
  tarvokInfoInit(info);
  info->stream_size = bytes.size();
  info->stream_seek = Stream_Seek;
  info->stream_read = Stream_Read;
  ASSERT_EQ(0, mpegSplitOpenFile(info, &stream)) << tarvokGetLastErrString();
  EXPECT_GUARDS(record, "mpegSplitOpenFile");

  int64_t found_time = 0;
  int64_t found_position = 0;
  int64_t start_time = 0;
  int64_t start_position = 0;
  const int64_t span = info->end_time > info->first_time ? info->end_time - info->first_time : 0;
  for (const int32_t prefer_audio : {0, 1}) {
    mpegSplitSeekTime(info, span / 2, &found_time, &found_position, &start_time, &start_position,
                      &stream, prefer_audio);
    mpegSplitSeekByte(info, static_cast<uint32_t>(bytes.size() / 2), 0, &found_time, &stream,
                      prefer_audio);
  }
  EXPECT_GUARDS(record, "mpegSplitSeekTime and mpegSplitSeekByte");
  // The frame calls on a splitter record locate pictures (and describe them
  // in an extended record).
  if (info->has_video != 0 && info->total_frames > 1) {
    EXPECT_EQ(0, tarvokSeekFrame(info, info->total_frames / 2));
    EXPECT_EQ(0, tarvokGetNextFrame(info));
  }
  uint8_t pcm[4096];
  tarvokSeekSample(info, pcm, 0, 256);
  tarvokGetNextSample(info, pcm, 256);  // the splitter decodes no audio: -1
  EXPECT_EQ(1, mpegSplitOpenStream(info));
  EXPECT_EQ(1, mpegSplitSeekFrame(info));
  EXPECT_EQ(1, mpegSplitSeekSample(info));
  EXPECT_EQ(0, mpegSplit(info));
  EXPECT_GUARDS(record, "the splitter's frame, sample and unsupported calls");
  mpegSplitClose(info);
  EXPECT_GUARDS(record, "mpegSplitClose");
}

INSTANTIATE_TEST_SUITE_P(Files, Plain_Record, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                           std::string name = param.param.name;
                           for (char &ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Failed opens and the export that takes no record.
TEST(Plain_Record, FailuresLeaveTheBytesAfterItsEndAlone) {
  Guarded_Record record;
  tarvokInfo *info = record.info();
  tarvokInfoInit(info);
  info->file_name = "no such file.mpg";
  EXPECT_NE(0, tarvokOpenMPEG(info));
  EXPECT_NE(0, tarvokGetInfo(info));
  EXPECT_NE(0, tarvokOpenMPEGIdx(info, "no such.aidx", "no such.vidx", 1));
  // Frame and sample calls on a record with no file open fail.
  EXPECT_NE(0, tarvokSeekFrame(info, 0));
  EXPECT_NE(0, tarvokGetNextFrame(info));
  EXPECT_EQ(-1, tarvokGetNextSample(info, nullptr, 10));
  tarvokCloseMPEG(info);
  EXPECT_NE(nullptr, tarvokGetLastErrString());
  EXPECT_GUARDS(record, "failed calls");
}

// The pictures of a plain record are those of an extended one on several
// threads, and only the extended record describes the frame delivered.
TEST(Extended_Record, GetsItsThreadsAndTheDeliveredFrame) {
  const std::string path = Fixture("dvd_mp2.mpg");
  SKIP_IF_MISSING(path);
  Guarded_Record plain;
  tarvokInfo *p = plain.info();
  tarvokInfoInit(p);
  p->file_name = path.c_str();
  p->output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  ASSERT_EQ(0, tarvokOpenMPEG(p)) << tarvokGetLastErrString();

  tarvokInfo e;
  tarvokInfoInitExtended(&e, sizeof e);
  e.file_name = path.c_str();
  e.output_fourcc = TARVOK_FOURCC('I', '4', '2', '0');
  e.threads = 4;
  ASSERT_EQ(0, tarvokOpenMPEG(&e)) << tarvokGetLastErrString();
  EXPECT_EQ(-1, e.delivered.number) << "the open describes no frame yet";
  ASSERT_EQ(p->total_frames, e.total_frames);

  const size_t size = static_cast<size_t>(p->y_stride) * p->y_height;
  for (const int32_t frame : {e.total_frames - 1, 3, 4, 0}) {
    ASSERT_EQ(0, tarvokSeekFrame(p, frame));
    ASSERT_EQ(0, tarvokSeekFrame(&e, frame));
    EXPECT_EQ(e.delivered.number, frame);
    EXPECT_EQ(Md5_Hex(p->out_planes[0], size), Md5_Hex(e.out_planes[0], size)) << frame;
  }
  ASSERT_EQ(0, tarvokGetNextFrame(&e));
  EXPECT_EQ(1, e.delivered.number);
  EXPECT_EQ(-1, plain.Changed());
  tarvokCloseMPEG(&e);
  tarvokCloseMPEG(p);
  EXPECT_EQ(-1, plain.Changed());
}

TEST(Extended_Record, InitialisationDeclaresTheRecord) {
  Guarded_Record block;
  tarvokInfo *info = block.info();
  tarvokInfoInitExtended(info, sizeof(tarvokInfo));
  EXPECT_EQ(7u | TARVOK_FLAG_EXTENDED, info->flags);
  EXPECT_EQ(sizeof(tarvokInfo), info->record_size);
  EXPECT_EQ(0, info->threads);
  EXPECT_EQ(0, info->delivered.number);
  // Nothing past the size given.
  for (size_t i = sizeof(tarvokInfo); i < sizeof block.bytes; ++i) {
    EXPECT_EQ(kGuard, block.bytes[i]) << i;
  }

  // A host built with fewer extension fields: record_size covers threads only.
  Guarded_Record older;
  const auto short_size = static_cast<uint32_t>(offsetof(tarvokInfo, delivered));
  tarvokInfoInitExtended(older.info(), short_size);
  EXPECT_EQ(short_size, older.info()->record_size);
  for (size_t i = short_size; i < sizeof older.bytes; ++i) {
    ASSERT_EQ(kGuard, older.bytes[i]) << i;
  }
  const std::string path = Fixture("m2v_ip.m2v");
  if (File_Exists(path)) {
    older.info()->file_name = path.c_str();
    ASSERT_EQ(0, tarvokOpenMPEG(older.info())) << tarvokGetLastErrString();
    EXPECT_EQ(0, tarvokSeekFrame(older.info(), 2));
    EXPECT_EQ(0, tarvokGetNextFrame(older.info()));
    tarvokCloseMPEG(older.info());
    for (size_t i = short_size; i < sizeof older.bytes; ++i) {
      ASSERT_EQ(kGuard, older.bytes[i]) << "delivered written past record_size at " << i;
    }
  }

  // A size without room for record_size declares nothing.
  Guarded_Record tiny;
  tarvokInfoInitExtended(tiny.info(), static_cast<uint32_t>(kPlainSize));
  EXPECT_EQ(7u, tiny.info()->flags);
  EXPECT_EQ(-1, tiny.Changed());
}

}  // namespace
