// The picture cache of an open file: delivered pictures in the output format
// with what the record said about them, kept by display frame in blocks from
// the record's malloc. The least recently used block is reused once the
// budget is spent; when malloc fails the picture simply is not kept. Where
// the system has large pages the blocks are cut from a few large blocks
// (slabs) for them; emptied, the cache keeps its blocks for the next
// pictures, and gives its memory back when it is freed.
//
// Pictures are kept from the first hit or step back on, and no longer once
// the host has played forward for about two groups with neither: a kept
// picture costs its block's first use (fresh memory, faulted in page by
// page) and moves the decoder's writes out of the two picture buffers, whose
// memory stays in the processor's caches, so plain forward playback keeps
// nothing.
//
// A picture is not copied to be kept: the picture buffer it was delivered in
// is marked as holding that frame (pending), and when the decoder is about to
// write into that buffer again, the buffer's block goes to the cache and a
// spare block of the cache takes its place. Every picture is written once.
//
// A hit points the output fields at the kept picture's block (or at the
// picture buffer that still holds it), with nothing copied, so the two
// picture buffers keep what the decoder left there: the decoder still stands
// at the frame it delivered last, and the state that says so (the delivery
// of that frame) is put back before anything is decoded again. A block
// changes hands only when a picture is decoded, so what a hit shows stays
// valid until the next call that decodes, as a decoded picture does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "io/io.h"
#include "video/video.h"

struct picture_cache_entry {
  picture_cache_entry *newer;
  picture_cache_entry *older;
  picture_cache_entry *next_in_bucket;
  uint8_t *pixels;  // picture_bytes, a block of its own
  int32_t frame;    // -1: none (a pending record without a picture)
  int32_t frame_type;
  int32_t temporal_reference;
  int32_t picture_coding_type;
  frame_fields shown_fields;
  int64_t pic_time;
  tarvokFrameInfo delivered;
};

namespace {

constexpr int32_t kBuckets = 256;
constexpr size_t kBucketBytes = kBuckets * sizeof(picture_cache_entry *);
// Frames the bound let go that are remembered.
constexpr int32_t kLetGo = 256;
constexpr size_t kLetGoBytes = kLetGo * sizeof(int32_t);
// The buckets, the two pending records and the frames let go.
size_t Fixed_Bytes(const picture_cache *) {
  return kBucketBytes + 2 * sizeof(picture_cache_entry) + kLetGoBytes;
}

// The record declares the budget field (and so delivered, before it).
bool Budget_Declared(const tarvokInfo *info) {
  return Has_Extension(
      info, offsetof(tarvokInfo, picture_cache_bytes) + sizeof info->picture_cache_bytes);
}

// A picture's block: its bytes, rounded up so that every block cut from a
// slab starts on a 64-byte boundary, as the converters' rows want.
size_t Block_Bytes(const picture_cache *cache) { return (cache->picture_bytes + 63) & ~size_t{63}; }

size_t Entry_Bytes(const picture_cache *cache) {
  return sizeof(picture_cache_entry) + Block_Bytes(cache);
}

// Pictures the budget holds.
int32_t Budget_Pictures(const picture_cache *cache) {
  const uint64_t fixed = Fixed_Bytes(cache);
  if (cache->budget <= fixed || cache->picture_bytes == 0) return 0;
  const uint64_t pictures = (cache->budget - fixed) / Entry_Bytes(cache);
  return pictures > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(pictures);
}

// The frames of a group of pictures: the probe's count; with the full index
// of a stream without B pictures (which reports none) held in memory, the
// distance between its first two I pictures (an index read from a file is
// not read for this: a damaged one would report failures of reads no seek
// asked for); else a second of frames. Worked out once.
int32_t Group_Frames(tarvokInfo *info) {
  if (info->gop_n > 0) return info->gop_n;
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->group > 0) return cache->group;
  cache->group = std::max(info->frame_rate_int, 1);
  if (info->fast_open == 0 && st->source_mode < kSourceStream && st->video_index_file == nullptr) {
    const int32_t frames = std::min(info->total_frames, 4 * cache->group);
    int32_t first = -1;
    video_index_entry e;
    for (int32_t n = 0; n < frames && st->get_video_entry(info, st->first_slot + n, &e) == 0; ++n) {
      if (e.picture_type != 1) continue;
      if (first >= 0) {
        cache->group = n - first;
        break;
      }
      first = n;
    }
  }
  return cache->group;
}

// What stepping back uses: the two groups last visited, kept for revisits,
// the group a step back decodes, and two frames more.
int32_t Bound(tarvokInfo *info) { return 3 * Group_Frames(info) + 2; }

picture_cache_entry **Bucket(picture_cache *cache, int32_t frame) {
  return &cache->buckets[static_cast<uint32_t>(frame) % kBuckets];
}

picture_cache_entry *Find(picture_cache *cache, int32_t frame) {
  if (cache->buckets == nullptr) return nullptr;
  for (picture_cache_entry *e = *Bucket(cache, frame); e != nullptr; e = e->next_in_bucket) {
    if (e->frame == frame) return e;
  }
  return nullptr;
}

void Unlink(picture_cache *cache, picture_cache_entry *entry) {
  if (entry->newer != nullptr) {
    entry->newer->older = entry->older;
  } else {
    cache->newest = entry->older;
  }
  if (entry->older != nullptr) {
    entry->older->newer = entry->newer;
  } else {
    cache->oldest = entry->newer;
  }
  entry->newer = entry->older = nullptr;
  for (picture_cache_entry **link = Bucket(cache, entry->frame); *link != nullptr;
       link = &(*link)->next_in_bucket) {
    if (*link == entry) {
      *link = entry->next_in_bucket;
      break;
    }
  }
  entry->next_in_bucket = nullptr;
}

void Link_Newest(picture_cache *cache, picture_cache_entry *entry) {
  entry->older = cache->newest;
  entry->newer = nullptr;
  if (cache->newest != nullptr) cache->newest->newer = entry;
  cache->newest = entry;
  if (cache->oldest == nullptr) cache->oldest = entry;
  picture_cache_entry **bucket = Bucket(cache, entry->frame);
  entry->next_in_bucket = *bucket;
  *bucket = entry;
}

// The buckets and the pending records, made with the first picture kept.
// false when the budget cannot hold them and a picture.
bool Make_Room_For_Use(tarvokInfo *info, picture_cache *cache) {
  if (cache->buckets != nullptr) return true;
  const uint64_t fixed = Fixed_Bytes(cache);
  if (fixed + Entry_Bytes(cache) > cache->budget) return false;
  auto *buckets = static_cast<picture_cache_entry **>(info->malloc(kBucketBytes));
  auto *pending = static_cast<picture_cache_entry *>(info->malloc(2 * sizeof(picture_cache_entry)));
  auto *let_go = static_cast<int32_t *>(info->malloc(kLetGoBytes));
  if (buckets == nullptr || pending == nullptr || let_go == nullptr) {
    if (buckets != nullptr) info->free(buckets);
    if (pending != nullptr) info->free(pending);
    if (let_go != nullptr) info->free(let_go);
    return false;
  }
  for (int32_t i = 0; i < kBuckets; ++i) buckets[i] = nullptr;
  for (int32_t i = 0; i < kLetGo; ++i) let_go[i] = -1;
  cache->let_go = let_go;
  cache->let_go_next = 0;
  for (int i = 0; i < 2; ++i) {
    std::memset(static_cast<void *>(&pending[i]), 0, sizeof pending[i]);
    pending[i].frame = -1;
    cache->pending[i] = &pending[i];
  }
  cache->buckets = buckets;
  cache->used += fixed;
  return true;
}

// Pictures decoded and delivered with no hit or step back in between after
// which the host is taken to play forward: two groups and the frames around
// them.
int32_t Forward_Run(tarvokInfo *info) { return 2 * Group_Frames(info) + 2; }

// The block at `block` was cut from one of the slabs.
bool In_Slab(const picture_cache *cache, const uint8_t *block) {
  // Addresses, not pointers: a block of its own lies in no slab.
  const auto at = reinterpret_cast<uintptr_t>(block);
  for (int32_t i = 0; i < cache->slab_count; ++i) {
    const auto slab = reinterpret_cast<uintptr_t>(cache->slabs[i]);
    if (at >= slab && at - slab < cache->slab_size[i]) return true;
  }
  return false;
}

// The most blocks of one slab: a host's malloc may commit all of it at once.
constexpr int32_t kSlabBlocks = 64;

// A new slab for up to `blocks` blocks: the fewer malloc gives, down to two;
// false when none. Only where the system backs slabs with large pages: there
// a picture's first use of fresh memory costs a few page faults instead of
// one per 4 KiB, which at SD costs as much as decoding the picture.
bool New_Slab(tarvokInfo *info, picture_cache *cache, int32_t blocks) {
  if (cache->slab_count >= kPictureCacheSlabs || !System_Has_Large_Pages()) return false;
  for (; blocks >= 2; blocks /= 2) {
    const size_t size = static_cast<size_t>(blocks) * Block_Bytes(cache);
    auto *slab = static_cast<uint8_t *>(info->malloc(size));
    if (slab == nullptr) continue;
    System_Advise_Large_Pages(slab, size);
    cache->slabs[cache->slab_count] = slab;
    cache->slab_size[cache->slab_count] = size;
    cache->slab_count += 1;
    cache->slab_taken = 0;
    return true;
  }
  return false;
}

// A block for a new entry: the next one of the newest slab; a new slab for
// the pictures the budget (and the bound) still hold, where that is two or
// more; else a block of its own. Null when malloc gives nothing.
uint8_t *New_Block(tarvokInfo *info, picture_cache *cache) {
  const size_t newest_blocks =
      cache->slab_count == 0 ? 0 : cache->slab_size[cache->slab_count - 1] / Block_Bytes(cache);
  if (static_cast<size_t>(cache->slab_taken) >= newest_blocks) {
    int64_t blocks = static_cast<int64_t>((cache->budget - cache->used) / Entry_Bytes(cache));
    if (cache->bounded != 0) blocks = std::min<int64_t>(blocks, Bound(info) - cache->entries);
    if (blocks < 2 ||
        !New_Slab(info, cache, static_cast<int32_t>(std::min<int64_t>(blocks, kSlabBlocks)))) {
      return static_cast<uint8_t *>(info->malloc(cache->picture_bytes));
    }
  }
  const int32_t newest = cache->slab_count - 1;
  return cache->slabs[newest] + static_cast<size_t>(cache->slab_taken++) * Block_Bytes(cache);
}

// Gives back a block of its own (a slab's blocks go back with the slab).
void Free_Block(tarvokInfo *info, const picture_cache *cache, uint8_t *block) {
  if (!In_Slab(cache, block)) info->free(block);
}

// An entry and its block for a new picture: one the cache was emptied of; a
// new one while the budget allows and malloc gives it, else the least
// recently used one; null when there is none.
picture_cache_entry *Take_Block(tarvokInfo *info, picture_cache *cache) {
  if (cache->spare != nullptr) {
    picture_cache_entry *entry = cache->spare;
    cache->spare = entry->older;
    entry->older = nullptr;
    return entry;
  }
  const bool budget_room = cache->used + Entry_Bytes(cache) <= cache->budget;
  const bool bound = cache->bounded != 0 && cache->entries >= Bound(info);
  if (budget_room && !bound) {
    auto *entry = static_cast<picture_cache_entry *>(info->malloc(sizeof(picture_cache_entry)));
    uint8_t *pixels = entry != nullptr ? New_Block(info, cache) : nullptr;
    if (entry != nullptr && pixels != nullptr) {
      std::memset(static_cast<void *>(entry), 0, sizeof *entry);
      entry->pixels = pixels;
      cache->used += Entry_Bytes(cache);
      cache->entries += 1;
      return entry;
    }
    if (entry != nullptr) info->free(entry);
  }
  picture_cache_entry *oldest = cache->oldest;
  if (oldest == nullptr) return nullptr;
  if (budget_room) {
    // The budget would have kept it: remembered, so that the host coming
    // back to it lifts the bound.
    cache->let_go[cache->let_go_next] = oldest->frame;
    cache->let_go_next = (cache->let_go_next + 1) % kLetGo;
  }
  Unlink(cache, oldest);
  return oldest;
}

// Points the plane addresses of a picture buffer into block.
void Point_Planes(const picture_cache *cache, uint8_t **planes, uint8_t *block) {
  planes[0] = block;
  if (Picture_Layout(cache->fourcc) == picture_layout::planar) {
    planes[1] = block + cache->plane_offset[1];
    planes[2] = block + cache->plane_offset[2];
  }
}

// The output fields show the picture laid out as a picture buffer in block.
void Show_Block(tarvokInfo *info, const picture_cache *cache, uint8_t *block) {
  uint8_t *planes[3] = {nullptr, nullptr, nullptr};
  Point_Planes(cache, planes, block);
  Set_Output_Picture(info, planes);
}

// Records what the record says about the frame delivered last in entry.
void Describe(tarvokInfo *info, picture_cache_entry *entry) {
  const tarvok_state *st = State(info);
  entry->frame = st->cur_frame;
  entry->frame_type = info->frame_type;
  entry->temporal_reference = info->temporal_reference;
  entry->picture_coding_type = info->picture_coding_type;
  entry->shown_fields = st->shown_fields;
  entry->pic_time = st->pic_time;
  entry->delivered = info->delivered;
}

// The picture buffer holding frame, not yet handed to the cache; -1 none.
int Pending_Buffer(const picture_cache *cache, int32_t frame) {
  if (cache->buckets == nullptr) return -1;
  for (int i = 0; i < 2; ++i) {
    if (cache->pending[i]->frame == frame) return i;
  }
  return -1;
}

}  // namespace

void Picture_Cache_Setup(tarvokInfo *info, size_t picture_bytes, const size_t *plane_offset) {
  picture_cache *cache = &State(info)->cache;
  Picture_Cache_Free(info);
  std::memset(static_cast<void *>(cache), 0, sizeof *cache);
  cache->bounded = 1;
  if (!Budget_Declared(info) || picture_bytes == 0) return;
  cache->budget = info->picture_cache_bytes;
  cache->fourcc = info->output_fourcc;
  cache->picture_bytes = picture_bytes;
  for (int i = 0; i < 3; ++i) cache->plane_offset[i] = plane_offset[i];
}

// The entries keep their blocks (and the budget its count of them) for the
// pictures kept after this; the memory goes back at Picture_Cache_Free.
void Picture_Cache_Empty(tarvokInfo *info) {
  picture_cache *cache = &State(info)->cache;
  while (cache->oldest != nullptr) {
    picture_cache_entry *entry = cache->oldest;
    Unlink(cache, entry);
    entry->frame = -1;
    entry->older = cache->spare;
    cache->spare = entry;
  }
  if (cache->buckets != nullptr) cache->pending[0]->frame = cache->pending[1]->frame = -1;
}

// Called where the picture buffers are given back next (or were just made):
// a picture buffer holding a slab's block takes a block of its own from an
// entry instead, so that each goes back to free once.
void Picture_Cache_Free(tarvokInfo *info) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  Picture_Cache_Empty(info);
  for (auto &buffer : st->pic_buffer) {
    if (buffer[0] == nullptr || !In_Slab(cache, buffer[0])) continue;
    for (picture_cache_entry *e = cache->spare; e != nullptr; e = e->older) {
      if (In_Slab(cache, e->pixels)) continue;
      uint8_t *own = e->pixels;
      e->pixels = buffer[0];
      Point_Planes(cache, buffer, own);
      break;
    }
  }
  while (cache->spare != nullptr) {
    picture_cache_entry *entry = cache->spare;
    cache->spare = entry->older;
    Free_Block(info, cache, entry->pixels);
    info->free(entry);
  }
  for (int32_t i = 0; i < cache->slab_count; ++i) info->free(cache->slabs[i]);
  cache->slab_count = cache->slab_taken = 0;
  cache->entries = 0;
  if (cache->buckets != nullptr) info->free(cache->buckets);
  // The two pending records are one block.
  if (cache->pending[0] != nullptr) info->free(cache->pending[0]);
  if (cache->let_go != nullptr) info->free(cache->let_go);
  cache->let_go = nullptr;
  cache->buckets = nullptr;
  cache->pending[0] = cache->pending[1] = nullptr;
  cache->used = 0;
  cache->serving = 0;
}

bool Picture_Cache_Usable(tarvokInfo *info) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->budget == 0 || st->output_mode != 0 || st->video_decoder == nullptr) return false;
  if (info->output_fourcc != cache->fourcc) {
    // The pictures kept are in a format the host no longer asks for.
    Picture_Cache_Empty(info);
    return false;
  }
  return true;
}

int32_t Picture_Cache_Capacity(tarvokInfo *info) {
  if (!Picture_Cache_Usable(info)) return 0;
  const picture_cache *cache = &State(info)->cache;
  const int32_t pictures = Budget_Pictures(cache);
  return cache->bounded != 0 ? std::min(pictures, Bound(info)) : pictures;
}

void Picture_Cache_Going_Back(tarvokInfo *info) {
  picture_cache *cache = &State(info)->cache;
  cache->keeping = 1;
  cache->decoded_run = 0;
}

void Picture_Cache_Missed(tarvokInfo *info, int32_t frame) {
  picture_cache *cache = &State(info)->cache;
  if (cache->bounded == 0 || cache->let_go == nullptr) return;
  for (int32_t i = 0; i < kLetGo; ++i) {
    if (cache->let_go[i] == frame) {
      cache->bounded = 0;
      return;
    }
  }
}

void Picture_Cache_Delivered(tarvokInfo *info) {
  picture_cache *cache = &State(info)->cache;
  if (cache->keeping != 0 && ++cache->decoded_run > Forward_Run(info)) cache->keeping = 0;
  Picture_Cache_Keep(info);
}

void Picture_Cache_Keep(tarvokInfo *info) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (st->shown_decoded == 0 || st->frame_valid == 0 || cache->serving != 0 ||
      !Picture_Cache_Usable(info)) {
    return;
  }
  picture_cache_entry *entry = Find(cache, st->cur_frame);
  if (entry != nullptr) {
    // Kept already (the same picture: a frame's picture does not change
    // while the cache holds it); now the most recently used.
    Unlink(cache, entry);
    Link_Newest(cache, entry);
    return;
  }
  if (!Make_Room_For_Use(info, cache)) return;
  int shown = -1;
  for (int i = 0; i < 2; ++i) {
    if (st->pic_buffer[i][0] != nullptr && info->out_picture == st->pic_buffer[i][0]) shown = i;
  }
  if (shown < 0) return;
  // The other buffer no longer holds this frame, if it was marked so.
  if (cache->pending[1 - shown]->frame == st->cur_frame) cache->pending[1 - shown]->frame = -1;
  Describe(info, cache->pending[shown]);
}

void Picture_Cache_Release_Buffer(tarvokInfo *info, int buffer) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->buckets == nullptr) return;
  picture_cache_entry *pending = cache->pending[buffer];
  if (pending->frame < 0) return;
  const int32_t frame = pending->frame;
  pending->frame = -1;
  // (Pictures passed over in output mode 1 still let the frames kept before
  // them go to the cache.)
  if (cache->keeping == 0 || Find(cache, frame) != nullptr ||
      info->output_fourcc != cache->fourcc) {
    return;
  }
  picture_cache_entry *entry = Take_Block(info, cache);
  if (entry == nullptr) return;
  // The entry takes the buffer's block, the buffer the entry's spare one.
  uint8_t *spare = entry->pixels;
  picture_cache_entry *links[3] = {entry->newer, entry->older, entry->next_in_bucket};
  *entry = *pending;
  entry->newer = links[0];
  entry->older = links[1];
  entry->next_in_bucket = links[2];
  entry->frame = frame;
  entry->pixels = st->pic_buffer[buffer][0];
  Point_Planes(cache, st->pic_buffer[buffer], spare);
  if (buffer == st->pic_cur) Point_Output_At_Buffer(info);
  Link_Newest(cache, entry);
}

bool Picture_Cache_Holds(tarvokInfo *info, int32_t frame) {
  picture_cache *cache = &State(info)->cache;
  return Find(cache, frame) != nullptr || Pending_Buffer(cache, frame) >= 0;
}

bool Picture_Cache_Serve(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->buckets == nullptr || !Picture_Cache_Usable(info)) return false;
  picture_cache_entry *entry = Find(cache, frame);
  const int buffer = entry == nullptr ? Pending_Buffer(cache, frame) : -1;
  if (entry == nullptr && buffer < 0) return false;
  if (cache->serving == 0) {
    decoder_delivery &d = cache->decoder;
    d.cur_frame = st->cur_frame;
    d.frame_valid = st->frame_valid;
    d.frame_type = info->frame_type;
    d.temporal_reference = info->temporal_reference;
    d.picture_coding_type = info->picture_coding_type;
    d.out_picture = info->out_picture;
    for (int i = 0; i < 3; ++i) d.out_planes[i] = info->out_planes[i];
    d.shown_fields = st->shown_fields;
    d.pic_time = st->pic_time;
    cache->serving = 1;
  }
  Picture_Cache_Going_Back(info);
  if (entry != nullptr) {
    Unlink(cache, entry);
    Link_Newest(cache, entry);
    Show_Block(info, cache, entry->pixels);
  } else {
    // Still in the picture buffer it was delivered in, which keeps it until
    // the decoder writes there again.
    entry = cache->pending[buffer];
    Set_Output_Picture(info, st->pic_buffer[buffer]);
  }
  st->cur_frame = frame;
  st->frame_valid = 1;
  info->frame_type = entry->frame_type;
  info->temporal_reference = entry->temporal_reference;
  info->picture_coding_type = entry->picture_coding_type;
  st->shown_fields = entry->shown_fields;
  st->pic_time = entry->pic_time;
  info->delivered = entry->delivered;
  return true;
}

bool Picture_Cache_Resume(tarvokInfo *info) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->serving == 0) return false;
  const decoder_delivery &d = cache->decoder;
  st->cur_frame = d.cur_frame;
  st->frame_valid = d.frame_valid;
  info->frame_type = d.frame_type;
  info->temporal_reference = d.temporal_reference;
  info->picture_coding_type = d.picture_coding_type;
  info->out_picture = d.out_picture;
  for (int i = 0; i < 3; ++i) info->out_planes[i] = d.out_planes[i];
  st->shown_fields = d.shown_fields;
  st->pic_time = d.pic_time;
  cache->serving = 0;
  return true;
}

bool Picture_Cache_Serving(const tarvokInfo *info) { return State(info)->cache.serving != 0; }
