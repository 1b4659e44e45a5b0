// Test helpers for the bit reader: an in-memory source with counted seeks and
// reads, optional short reads and injected failures, and a reader over it.
#ifndef TARVOK_TESTS_BIT_READER_HELPERS_H
#define TARVOK_TESTS_BIT_READER_HELPERS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "io/io.h"

struct Mem_Source {
  std::vector<uint8_t> data;
  uint64_t position = 0;
  int seeks = 0;
  int reads = 0;
  uint64_t bytes_read = 0;
  // When non-zero, a read returns at most this many bytes, varied by position
  // (1 .. short_reads) so that block ends fall everywhere.
  uint32_t short_reads = 0;
  // When non-zero, no read returns more than this.
  uint32_t read_cap = 0;
  bool fail_reads = false;
  bool fail_seeks = false;
  std::vector<uint64_t> seek_log;

  static int32_t Seek(void *context, uint32_t low, uint32_t high) {
    auto *self = static_cast<Mem_Source *>(context);
    self->seeks++;
    if (self->fail_seeks) return 1;
    self->position = (static_cast<uint64_t>(high) << 32) | low;
    self->seek_log.push_back(self->position);
    return 0;
  }
  static uint32_t Read(void *context, void *destination, uint32_t size) {
    auto *self = static_cast<Mem_Source *>(context);
    self->reads++;
    if (self->fail_reads) return 0;
    uint64_t count = size;
    if (self->short_reads != 0) {
      const uint64_t cap = 1 + (self->position * 2654435761u >> 7) % self->short_reads;
      if (cap < count) count = cap;
    }
    if (self->read_cap != 0 && self->read_cap < count) count = self->read_cap;
    if (self->position >= self->data.size()) return 0;
    if (count > self->data.size() - self->position) count = self->data.size() - self->position;
    std::memcpy(destination, self->data.data() + self->position, count);
    self->position += count;
    self->bytes_read += count;
    return static_cast<uint32_t>(count);
  }
};

// A reader in caller-stream mode over a Mem_Source, with its own 2 MiB buffer.
struct Mem_Reader {
  Mem_Source source;
  read_buffer buffer{};
  bit_reader reader{};

  explicit Mem_Reader(std::vector<uint8_t> bytes, int32_t demux_mode = 0,
                      uint32_t stream_code = 0x000001E0, uint32_t substream_id = 0) {
    source.data = std::move(bytes);
    buffer.base = static_cast<uint8_t *>(std::malloc(kReadBufferSize));
    Init_Reader(&reader, &buffer, kSourceStream);
    reader.seek_cb = &Mem_Source::Seek;
    reader.read_cb = &Mem_Source::Read;
    reader.cb_context = &source;
    reader.end_pos = source.data.size();
    reader.demux_mode = demux_mode;
    reader.stream_code = stream_code;
    reader.substream_id = substream_id;
  }
  ~Mem_Reader() { std::free(buffer.base); }
  Mem_Reader(const Mem_Reader &) = delete;
  Mem_Reader &operator=(const Mem_Reader &) = delete;

  bit_reader *operator->() { return &reader; }
  bit_reader *get() { return &reader; }
  // Offset of read_ptr in the stream, as the buffer maps it.
  int64_t Read_Offset() const { return buffer.start_pos + (reader.read_ptr - buffer.base); }
};

// Payload bytes that Next_Payload and the intake deliver, collected with
// Read_Bits(8) from a fresh Seek_Reader: the demultiplexed stream.
inline std::vector<uint8_t> Drain_Bytes(bit_reader *reader, uint64_t from, size_t limit) {
  std::vector<uint8_t> out;
  Seek_Reader(reader, from, 0);
  while (out.size() < limit && reader->pos_hist[0] < reader->end_pos && reader->error == 0) {
    out.push_back(static_cast<uint8_t>(Read_Bits(reader, 8)));
  }
  return out;
}

constexpr uint32_t kAnyStartMask = 0xFFFFFF00;
constexpr uint32_t kAnyStartValue = 0x00000100;

#endif
