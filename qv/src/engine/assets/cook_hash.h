// Cook stamp hashes: the content hash of input files and the layout hash of
// reflected types, from which the cook cache decides whether an output is stale.
// All values are u64 with wrapping arithmetic; multi-byte values little-endian.
//
//   i32 ok; u64 h = cook_file_hash("assets/a.png", &al, &ok);     // 0 for missing or empty
//   u64 l = cook_layout_hash(type_table_get("MyBlob"));            // never 0
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

struct CookCache;

#define COOK_HASH_K 0x9e3779b97f4a7c15ull
#define COOK_CHUNK_MAX 4194304ull
#define COOK_STAMP_VERSION 27u
#define COOK_LAYOUT_SEED 0x6c61796f7574ull
#define COOK_TYPES_SEED 0x7479706573ull
#define COOK_TYPE_STACK 32u

// Low 64 bits of a * b XOR its high 64 bits.
u64 cook_fold(u64 a, u64 b);
u64 cook_mix(u64 x);
u64 cook_hash_mix(u64 h, u64 v);
u64 cook_hash_mix_name(u64 h, const char* text);
// FNV-1a 64 of a C string; 0 for null.
u64 cook_fnv64(const char* text);

u64 cook_chunk_size(u64 file_size);
u64 cook_chunk_count(u64 file_size);
b32 cook_file_chunk_hash(const char* path, u64 file_size, u64 chunk_index, void* buffer, u64* out_hash);
u64 cook_hash_chunks(u64 file_size, const u64* chunk_hashes, u64 count);
u64 cook_file_hash(const char* path, Allocator* allocator, i32* out_ok);
u64 cook_inputs_hash(const char* const* paths, u32 count, u64 tag, const u64* input_hashes, Allocator* allocator,
                     i32* out_ok);

u64 cook_layout_hash(const TypeRecord* type);
u64 cook_type_layout_hash(u64 seed, const TypeRecord* type, const TypeRecord** stack, u32 depth);
u64 cook_field_layout_hash(u64 seed, const FieldRecord* field, const TypeRecord** stack, u32 depth);
// Over sorted, duplicate-free type hashes, with the cache's layout table.
u64 cook_types_hash(const CookCache* cache, const u32* type_hashes, u32 count);
u64 cook_cache_layout_of(const CookCache* cache, u32 type_hash);
