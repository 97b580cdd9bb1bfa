// Cook cache: one stamp per cooked output, kept in the manifest
// "<output root>/cook_stamps.index", telling whether a cook can be skipped.
//
//   CookCache cache; cook_cache_open(&cache, &settings, &al, lanes);
//   if (!cook_cache_is_fresh(&cache, key, &al)) { cook(...); cook_cache_put_files(&cache, key, ins, n, outs, m, &al); }
//   cook_cache_save(&cache); cook_cache_close(&cache);
//
// Puts may run on every lane at once (each lane has its own pending list and
// arena); open, find, check, save and close run on one thread while no put runs.
// Stamps put since the last save are not visible to find or check.
#pragma once

#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/lib/blob_asset.h"

#define COOK_MANIFEST_NAME "cook_stamps.index"
#define COOK_STAMP_TABLE_SLOTS 65536u
#define COOK_LAYOUT_TABLE_SLOTS 1024u
#define COOK_MAX_LANES 255u

QV_REFLECT() struct CookStampInput {
    StringBlob path;
    u64 mtime;  // microseconds since 1970
    u64 size;
};

QV_REFLECT() struct CookStampRecBlob {
    StringBlob key;
    u64 inputs_hash;
    u64 stamp_time;
    u32 flags;
    u32 version;
    BlobArray<CookStampInput> inputs;
    BlobArray<StringBlob> outputs;
    BlobArray<u32> type_hashes;
    u64 types_hash;
};

QV_REFLECT() struct CookStampManifest4 {
    BlobAssetHeader header;
    BlobArray<CookStampRecBlob> records;
};

static_assert(sizeof(CookStampInput) == 24 && sizeof(CookStampRecBlob) == 88 && sizeof(CookStampManifest4) == 72,
              "manifest layout");

struct CookStampFile {
    const char* path;
    u64 mtime;
    u64 size;
};

struct CookStamp {
    const char* key;
    u64 inputs_hash;
    u32 flags;
    u32 version;
    u64 stamp_time;
    CookStampFile* inputs;
    u32 input_count;
    const char** outputs;
    u32 output_count;
    u32* type_hashes;
    u32 type_hash_count;
    u64 types_hash;
};

struct CookStampDesc {
    const char* const* inputs;
    u32 input_count;
    const u64* input_hashes;  // optional, one per input
    const char* const* outputs;
    u32 output_count;
    u32 flags;
    const u32* type_hashes;  // any order, duplicates allowed
    u32 type_hash_count;
};

struct CookLane {
    Arena* arena;
    CookStamp* pending;
    u32 pending_count;
    u32 pending_capacity;
    Allocator allocator;  // over arena
};

struct CookCache {
    Allocator* allocator;
    char* manifest_path;
    CookStamp* stamps;  // dense, insertion order
    u32 stamp_count, stamp_capacity;
    u32* stamp_slots;  // index + 1, 0 = empty
    u32 stamp_slot_count;
    u32* layout_keys;  // type hash, 0 = empty
    u64* layout_values;
    u32 layout_slot_count, layout_count;
    u32 required_flags;
    CookLane* lanes;
    u8 lane_count;
    u32 open;
    u32 dirty;
    void* manifest_data;  // the loaded file, kept for the strings that point into it
};

void cook_cache_open(CookCache* cache, const CookSettings* settings, Allocator* allocator, u32 lane_count);
void cook_cache_close(CookCache* cache);
const CookStamp* cook_cache_find(const CookCache* cache, const char* key);
u32 cook_cache_input_count(const CookCache* cache, const char* key);
b32 cook_cache_check(CookCache* cache, const char* key, const char* touch_path, b32 touch, Allocator* allocator);
b32 cook_cache_is_fresh(CookCache* cache, const char* key, Allocator* allocator);
b32 cook_cache_is_fresh_touch(CookCache* cache, const char* key, const char* touch_path, Allocator* allocator);
void cook_cache_put(CookCache* cache, const char* key, const CookStampDesc* desc, Allocator* allocator);
void cook_cache_put_files(CookCache* cache, const char* key, const char* const* inputs, u32 input_count,
                          const char* const* outputs, u32 output_count, Allocator* allocator);
void cook_cache_touch_outputs(CookCache* cache, const char* key, const char* path);
void cook_stamp_touch_outputs(const CookStamp* stamp, const char* path);
// Merges the lanes' pending stamps; writes the manifest when anything changed. 1 when nothing
// is left unwritten.
b32 cook_cache_save(CookCache* cache);
b32 cook_stamp_manifest_valid(const void* data, u64 size);
void cook_cache_record(const char* source_path, const char* cooked_path, const u32* type_hashes, u32 count);
