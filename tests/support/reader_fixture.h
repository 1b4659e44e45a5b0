// A state with both bit readers on a file, as an open has it just before the
// probe runs: for tests of the probe, the header parsers and the index builders
// that must not wait for the whole open path.
//
//   Reader_Fixture fixture(Fixture("vcd.mpg"));
//   ASSERT_TRUE(fixture.ok()) << fixture.path();
//   Probe_Stream(fixture.info(), kProbeLimit);
//   bit_reader *audio = fixture.audio();   // opened on the same file
//
// Everything is allocated through the record's malloc callback and released
// through its free callback by the destructor (or by Close_Reader_Fixture).
#ifndef TARVOK_READER_FIXTURE_H
#define TARVOK_READER_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"

// C-style pair for tests that manage the record themselves. `info` must have
// been initialised (tarvokInfoInit) and must not hold a state. The open
// allocates a zeroed tarvok_state, gives both readers a 2 MiB buffer with file
// callbacks (source mode 0), opens `path` on each of them (two handles), and
// sets video_start = 0 and video_end = the file size. Both readers are left
// unpositioned: every user starts with Seek_Reader. 0 ok; 1 after freeing what
// was allocated (state stays null).
int Open_Reader_Fixture(tarvokInfo *info, const char *path);
// Closes both handles and frees the buffers and the state; state := null.
// Harmless on a record without a state.
void Close_Reader_Fixture(tarvokInfo *info);

// RAII form owning its own record.
class Reader_Fixture {
 public:
  // Opens `path`. A non-null `setup` is called on the freshly initialised
  // record before the open, e.g. to install capturing callbacks.
  explicit Reader_Fixture(const std::string &path, void (*setup)(tarvokInfo *) = nullptr);
  ~Reader_Fixture();
  Reader_Fixture(const Reader_Fixture &) = delete;
  Reader_Fixture &operator=(const Reader_Fixture &) = delete;

  // Writes `bytes` to a fresh temporary file named after `name` and returns its
  // path, for fixtures built in the test itself.
  static std::string Temp_File(const std::string &name, const std::vector<uint8_t> &bytes);

  bool ok() const { return open_ok_; }
  const std::string &path() const { return path_; }
  tarvokInfo *info() { return &info_; }
  tarvok_state *state() { return State(&info_); }
  bit_reader *video() { return &state()->video_reader; }
  bit_reader *audio() { return &state()->audio_reader; }

 private:
  tarvokInfo info_;
  std::string path_;
  bool open_ok_ = false;
};

// Points info->err_printf at a sink that keeps every message, in order, in
// Captured_Errors() (emptied by the call).
void Capture_Errors(tarvokInfo *info);
std::vector<std::string> &Captured_Errors();

#endif
