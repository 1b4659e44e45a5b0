// The picture cache of an open file: delivered pictures, copied out of the
// picture buffers in the output format with what the record said about them,
// kept by display frame in blocks from the record's malloc. The least
// recently used block is reused once the budget is spent; when malloc fails
// the picture simply is not kept.
//
// A hit copies the kept picture into a buffer of the cache's own, so the two
// picture buffers keep what the decoder left there: the decoder still stands
// at the frame it delivered last, and the state that says so (the delivery
// of that frame) is put back before anything is decoded again.
#include <cstddef>
#include <cstring>

#include "api/api.h"
#include "video/video.h"

struct picture_cache_entry {
  picture_cache_entry *newer;
  picture_cache_entry *older;
  picture_cache_entry *next_in_bucket;
  int32_t frame;
  int32_t frame_type;
  int32_t temporal_reference;
  int32_t picture_coding_type;
  frame_fields shown_fields;
  int64_t pic_time;
  tarvokFrameInfo delivered;
};

namespace {

constexpr int32_t kBuckets = 256;
// The picture bytes of an entry begin on a cache line.
constexpr size_t kHeaderBytes = (sizeof(picture_cache_entry) + 63) & ~static_cast<size_t>(63);
constexpr size_t kBucketBytes = kBuckets * sizeof(picture_cache_entry *);

// The record declares the budget field (and so delivered, before it).
bool Budget_Declared(const tarvokInfo *info) {
  return Has_Extension(
      info, offsetof(tarvokInfo, picture_cache_bytes) + sizeof info->picture_cache_bytes);
}

uint8_t *Pixels(picture_cache_entry *entry) {
  return reinterpret_cast<uint8_t *>(entry) + kHeaderBytes;
}

size_t Entry_Bytes(const picture_cache *cache) { return kHeaderBytes + cache->picture_bytes; }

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

// The buckets and the buffer hits are copied to, made with the first
// picture kept. false when the budget cannot hold them and a picture.
bool Make_Room_For_Use(tarvokInfo *info, picture_cache *cache) {
  if (cache->buckets != nullptr) return true;
  const uint64_t fixed = kBucketBytes + cache->picture_bytes;
  if (fixed + Entry_Bytes(cache) > cache->budget) return false;
  auto *buckets = static_cast<picture_cache_entry **>(info->malloc(kBucketBytes));
  if (buckets == nullptr) return false;
  auto *out = static_cast<uint8_t *>(info->malloc(cache->picture_bytes));
  if (out == nullptr) {
    info->free(buckets);
    return false;
  }
  for (int32_t i = 0; i < kBuckets; ++i) buckets[i] = nullptr;
  cache->buckets = buckets;
  cache->out = out;
  cache->used += fixed;
  return true;
}

// A block for a new picture: a new one while the budget allows and malloc
// gives it, else the least recently used one; null when there is none.
picture_cache_entry *Take_Block(tarvokInfo *info, picture_cache *cache) {
  if (cache->used + Entry_Bytes(cache) <= cache->budget) {
    auto *entry = static_cast<picture_cache_entry *>(info->malloc(Entry_Bytes(cache)));
    if (entry != nullptr) {
      cache->used += Entry_Bytes(cache);
      cache->entries += 1;
      return entry;
    }
  }
  picture_cache_entry *oldest = cache->oldest;
  if (oldest != nullptr) Unlink(cache, oldest);
  return oldest;
}

// Copies the picture the output fields show into bytes laid out as the cache
// keeps them (or back: to_cache false).
void Copy_Planes(tarvokInfo *info, const picture_cache *cache, uint8_t *bytes, bool to_cache) {
  const int planes = Picture_Layout(cache->fourcc) == picture_layout::planar ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    const size_t end = i + 1 < planes ? cache->plane_offset[i + 1] : cache->picture_bytes;
    const size_t size = end - cache->plane_offset[i];
    uint8_t *kept = bytes + cache->plane_offset[i];
    if (to_cache) {
      std::memcpy(kept, info->out_planes[i], size);
    } else {
      info->out_planes[i] = kept;
    }
  }
  if (!to_cache) info->out_picture = info->out_planes[0];
}

}  // namespace

void Picture_Cache_Setup(tarvokInfo *info, size_t picture_bytes, const size_t *plane_offset) {
  picture_cache *cache = &State(info)->cache;
  Picture_Cache_Free(info);
  std::memset(static_cast<void *>(cache), 0, sizeof *cache);
  if (!Budget_Declared(info) || picture_bytes == 0) return;
  cache->budget = info->picture_cache_bytes;
  cache->fourcc = info->output_fourcc;
  cache->picture_bytes = picture_bytes;
  for (int i = 0; i < 3; ++i) cache->plane_offset[i] = plane_offset[i];
}

void Picture_Cache_Empty(tarvokInfo *info) {
  picture_cache *cache = &State(info)->cache;
  while (cache->oldest != nullptr) {
    picture_cache_entry *entry = cache->oldest;
    Unlink(cache, entry);
    info->free(entry);
    cache->used -= Entry_Bytes(cache);
    cache->entries -= 1;
  }
}

void Picture_Cache_Free(tarvokInfo *info) {
  picture_cache *cache = &State(info)->cache;
  Picture_Cache_Empty(info);
  if (cache->buckets != nullptr) info->free(cache->buckets);
  if (cache->out != nullptr) info->free(cache->out);
  cache->buckets = nullptr;
  cache->out = nullptr;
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
  const picture_cache *cache = &State(info)->cache;
  if (!Picture_Cache_Usable(info)) return 0;
  const uint64_t fixed = kBucketBytes + cache->picture_bytes;
  if (cache->budget <= fixed) return 0;
  const uint64_t pictures = (cache->budget - fixed) / Entry_Bytes(cache);
  return pictures > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(pictures);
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
  entry = Take_Block(info, cache);
  if (entry == nullptr) return;
  entry->frame = st->cur_frame;
  entry->frame_type = info->frame_type;
  entry->temporal_reference = info->temporal_reference;
  entry->picture_coding_type = info->picture_coding_type;
  entry->shown_fields = st->shown_fields;
  entry->pic_time = st->pic_time;
  entry->delivered = info->delivered;
  Copy_Planes(info, cache, Pixels(entry), true);
  Link_Newest(cache, entry);
}

bool Picture_Cache_Holds(tarvokInfo *info, int32_t frame) {
  return Find(&State(info)->cache, frame) != nullptr;
}

bool Picture_Cache_Serve(tarvokInfo *info, int32_t frame) {
  tarvok_state *st = State(info);
  picture_cache *cache = &st->cache;
  if (cache->entries == 0 || !Picture_Cache_Usable(info)) return false;
  picture_cache_entry *entry = Find(cache, frame);
  if (entry == nullptr) return false;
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
  Unlink(cache, entry);
  Link_Newest(cache, entry);
  std::memcpy(cache->out, Pixels(entry), cache->picture_bytes);
  Copy_Planes(info, cache, cache->out, false);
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
