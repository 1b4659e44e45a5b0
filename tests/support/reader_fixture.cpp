/*
 * Sets up just enough decoder state to run the bit readers on a real file: a zeroed tarvok_state
 * whose video and audio readers each open the same path with their own buffer.
 * Close_Reader_Fixture undoes it, both after a partly failed open and from the destructor.
 * Capture_Errors fits the constructor's `setup` parameter and collects error messages in a list
 * shared by the whole process.
 */
#include "reader_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support.h"
#include "tarvok.h"

namespace {

int Prepare_Reader(tarvokInfo *info, bit_reader *reader, read_buffer *buffer, const char *path) {
  Init_Reader(reader, buffer, kSourceByName);
  if (Allocate_Read_Buffer(info, buffer) != 0) return 1;
  buffer->start_pos = kEmptyBufferStart;
  buffer->reseek = 0;
  reader->buffer = buffer;
  reader->file_handle = kNoHandle;
  // The context points at the reader itself, so the reader must stay at this address while it is
  // in use.
  reader->cb_context = reader;
  return File_Open(info, reader, path);
}

}  // namespace

int Open_Reader_Fixture(tarvokInfo *info, const char *path) {
  auto *state = static_cast<tarvok_state *>(info->malloc(sizeof(tarvok_state)));
  if (state == nullptr) return 1;
  // Cleanup relies on the zeros: if preparing the video reader fails, the audio reader is never
  // touched and keeps handle 0.
  std::memset(static_cast<void *>(state), 0, sizeof *state);
  // Attached before the readers are prepared, so that the close on failure can find the state.
  info->state = state;
  state->source_mode = kSourceByName;
  state->flags = info->flags;
  if (Prepare_Reader(info, &state->video_reader, &state->video_buffer, path) != 0 ||
      Prepare_Reader(info, &state->audio_reader, &state->audio_buffer, path) != 0) {
    Close_Reader_Fixture(info);
    return 1;
  }
  state->video_start = 0;
  state->video_end = static_cast<int64_t>(state->video_reader.end_pos);
  return 0;
}

void Close_Reader_Fixture(tarvokInfo *info) {
  tarvok_state *state = State(info);
  if (state == nullptr) return;
  for (bit_reader *reader : {&state->video_reader, &state->audio_reader}) {
    // Handle 0 marks a reader that was never prepared, kNoHandle one whose file did not open.
    if (reader->file_handle != kNoHandle && reader->file_handle != 0) File_Close(reader);
  }
  for (read_buffer *buffer : {&state->video_buffer, &state->audio_buffer}) {
    Free_Read_Buffer(info, buffer);
  }
  // Readers and buffers live inside the state, so it goes last.
  info->free(state);
  // Makes a second close return at once, as happens when the destructor follows a failed open.
  info->state = nullptr;
}

Reader_Fixture::Reader_Fixture(const std::string &path, void (*setup)(tarvokInfo *)) : path_(path) {
  tarvokInfoInit(&info_);
  // Runs between init and open, so an allocator or message sink set here already serves the open.
  if (setup != nullptr) setup(&info_);
  open_ok_ = Open_Reader_Fixture(&info_, path.c_str()) == 0;
}

Reader_Fixture::~Reader_Fixture() { Close_Reader_Fixture(&info_); }

std::string Reader_Fixture::Temp_File(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string file = Temp_Path(name);
  Write_File(file, bytes);
  return file;
}

std::vector<std::string> &Captured_Errors() {
  static std::vector<std::string> errors;
  return errors;
}

namespace {

// Messages longer than 511 characters are cut to fit the buffer.
int Keep_Error(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // The analyzer loses track of the va_start above (a false report).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Captured_Errors().emplace_back(text);
  return 0;
}

}  // namespace

// Clearing drops what earlier records reported, as all records share the list.
void Capture_Errors(tarvokInfo *info) {
  Captured_Errors().clear();
  info->err_printf = Keep_Error;
}
