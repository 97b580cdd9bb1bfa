// Asset system: the registry of assets that the engine asks for by path, loaded
// inside the frame on all lanes from files or over HTTP, validated as blob
// assets, held back until their dependencies are ready and handed out as data.
//
//   AssetSystem* assets = asset_system_create(nullptr);        // main lane, at start-up
//   AssetLoadDesc d = {}; d.path = "vovurov/materials/p1_mat.qvt"; d.tag = "MaterialBlobAsset";
//   AssetHandle h = asset_load(assets, &d);                   // any lane, any time
//   ... each frame, on every lane:  asset_system_run_frame(assets);
//   if (asset_is_ready(assets, h)) use(asset_get_data(assets, h));
//   asset_release(assets, h);
//
// Frame order (asset_system_run_frame does it through the task queue):
// asset_lane_update on every lane, then asset_commit on the main lane, then
// asset_catalog_index on the main lane. Requests, releases and registrations take
// the system lock; handle queries take none and stay valid while lanes grow the
// table (retired tables are kept until the next commit).
#pragma once

#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/multicore_runtime.h"

struct OsHandle;
struct OsCond;
struct TlsfHeap;
struct HttpRequest;
struct AssetSystem;

typedef u64 AssetHandle;

// Messages callers and tests see (tag "assets").
#define ASSET_MSG_NOT_FOUND "asset_get_handle_by_path: not found: %"
#define ASSET_MSG_START_FAILED "failed to start loading asset: %"
#define ASSET_MSG_READ_ERROR "file read error for asset: %"
#define ASSET_MSG_NO_FILE_DATA "failed to get file data for asset: %"
#define ASSET_MSG_HTTP_FAILED "http load failed for asset: %"
#define ASSET_MSG_ZSTD_FAILED "zstd decode failed for asset: %"
#define ASSET_MSG_SHORT "invalid asset: %. buffer len (%)< sizeof(BlobAssetHeader) (%)"
#define ASSET_MSG_MAGIC "invalid asset: %. magic mismatch. got % expected %"
#define ASSET_MSG_VERSION "invalid asset: %. version mismatch. got % expected %"
#define ASSET_MSG_SIZE "invalid asset: %. size mismatch. got % expected %"
#define ASSET_MSG_CONTENTS "invalid asset: %. contents failed validation (type %)"
#define ASSET_MSG_TYPE_MISMATCH "invalid asset: %. type mismatch. got % expected %"
#define ASSET_MSG_ROOT_OUTSIDE "invalid asset: %. load returned a root outside its bytes"
#define ASSET_MSG_DEP_FAILED "dependency failed for asset '%' (type='%', %/% deps ready): dep[%]='%' (type='%')"
#define ASSET_MSG_ALREADY_REGISTERED "asset_register_memory: % is already registered or loaded"
#define ASSET_MSG_TOO_MANY_LANES "asset system: % lanes, at most 254"
#define ASSET_MSG_BAD_LANE "asset_lane_update: lane % of % created lanes"
#define ASSET_MSG_REF_INVALID_DATA \
    "blob asset handle has invalid data, make sure asset_is_ready is true before calling this function: %"
#define ASSET_MSG_REF_INVALID_ENTRY "blob asset handle pointed to a invalid entry: %"
#define ASSET_MSG_REF_NOT_READY "asset_ref_get: no ready asset for blob path: %"
#define ASSET_MSG_REF_PAYLOAD_INVALID "BlobAssetRef handle invalid"
#define ASSET_MSG_AUDIO_NO_FILE "audio clip dep: no audio file found for %"
#define ASSET_MSG_TEXTURE_NO_IMAGE "texture dep: no image found for %"

enum AssetState : u32 {
    ASSET_STATE_NONE = 0,
    ASSET_STATE_QUEUED = 1,
    ASSET_STATE_LOADING = 2,
    ASSET_STATE_WAITING = 3,
    ASSET_STATE_READY = 4,
    ASSET_STATE_FAILED = 5,
};

// "none", "queued", "loading", "waiting", "ready", "failed", else "?".
const char* asset_state_name(u32 state);

// ---------------------------------------------------------------------------
// Catalog blob (cooked by the tool chain; loaded from "catalog.qva")

QV_REFLECT() struct AssetCatalogEntryBlob {
    StringBlob path;         // cooked path, under "cooked/"
    u64 type_id;             // FNV-1a 32 of the root type name
    StringBlob source_path;  // may be empty
};

QV_REFLECT() struct AssetCatalogBlob {
    BlobAssetHeader header;
    BlobArray<AssetCatalogEntryBlob> entries;
};

static_assert(sizeof(AssetCatalogEntryBlob) == 24 && sizeof(AssetCatalogBlob) == 72, "catalog layout");

// ---------------------------------------------------------------------------
// Records

struct AssetReadyInfo {
    AssetHandle handle;
    void* data;
    u64 payload_size;
    void* user_data;
};

typedef void (*AssetReadyFn)(AssetSystem* assets, const AssetReadyInfo* info);

struct AssetLoadDesc {
    const char* path;
    AssetReadyFn on_ready;  // may be null; called on the main lane (or at once when already ready)
    const char* tag;        // expected root type name, or null
    void* user_data;
};

struct AssetEntry {
    u32 state;
    char* path;
    u32 path_hash;
    void* data;
    void* payload;
    u32 payload_size;
    u8 payload_heap;  // 0 system heap, k lane k-1's heap
    const void* memory_source;
    u32 memory_source_size;
    u32 memory_source_owned;
    u64 type_key;
    u32 dep_count;
    AssetHandle* dep_handles;
    u32 ready_dep_count;
    AssetReadyFn on_ready;
    void* user_data;
    u32 exact;
    u32 compressed;
    u32 ref_count;
    u32 version;
};

struct AssetDepRef {
    const char* path;
    u32 exact;
};

struct AssetDepList {
    AssetDepRef* items;
    u32 count;
};

struct AssetLoadInfo {
    void* payload;
    u32 payload_size;
    void* blob;
    const char* path;
    u32 path_hash;
    u64 type_key;
    const AssetHandle* dep_handles;
    u32 dep_count;
    AssetSystem* assets;
    Allocator* allocator;
};

typedef void* (*AssetTypeLoadFn)(AssetLoadInfo* info);
typedef AssetDepList* (*AssetTypeDepsFn)(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                         Allocator* allocator);

struct AssetTypeEntry {
    u64 type_key;
    AssetTypeLoadFn load;
    AssetTypeDepsFn deps;
    u32 flags;
};

typedef char* (*AssetExtMapperFn)(const char* path, Allocator* allocator, const char* ext, u32 ext_len);

struct AssetExtMapper {
    const char* extension;  // with the dot; kept by pointer
    AssetExtMapperFn mapper;
};

typedef void (*AssetTypeHookFn)(AssetSystem* assets, AssetHandle handle, void* user_data);
typedef void (*AssetListenerFn)(AssetSystem* assets, AssetHandle handle, u32 phase, void* user_data);

struct AssetTypeHook {
    u64 type_key;
    AssetTypeHookFn callback;
    void* user_data;
};

struct AssetListener {
    u64 type_key;
    AssetListenerFn callback;
    void* user_data;
};

struct AssetRequestKey {
    const char* path;
    u32 path_hash;
    u32 exact;
    u32 compressed;
    u64 type_key;
    const struct AssetStaticMemory* static_memory;
    u32 unchecked;
};

struct AssetLoadSlot {
    AssetHandle handle;
    const char* path;
    u32 path_hash;
    const void* memory_source;
    u32 memory_source_size;
    u32 memory_source_owned;
    u32 exact;
    u32 compressed;
    u32 failed_to_start;
    u64 type_key;  // expected root type (from the request's tag), 0 = any
    OsHandle* read;
    HttpRequest* http;
};

struct AssetLoadResult {
    AssetHandle handle;
    void* bytes;
    u32 byte_count;
    void* data;
    u64 type_key;
    AssetDepList deps;
    AssetRequestKey* dep_keys;
    u32 dep_count;
    AssetHandle* dep_handles;
    u32 ok;
    u32 has_deps;
    u32 copy_needed;
    u8 heap;
};

struct AssetLaneState {
    TlsfHeap* heap;
    Allocator allocator;
    AssetLoadSlot* slots;
    u32 slots_used;
    u32 http_slots;
    AssetLoadResult* results;  // published for the commit
    u32 result_count;
};

struct AssetStaticMemory {
    u32 path_hash;
    const char* path;  // system-heap copy, compared as well as the hash
    const void* bytes;
    u32 size;
};

struct AssetPendingMemory {
    u32 path_hash;
    char* path;
    void* bytes;
    u32 size;
};

struct AssetCatalogRuntimeEntry {
    char* path;
    u64 type_id;
    char* source_path;
};

struct AssetPathSlot {
    u32 key;
    AssetHandle handle;
};

// Creation record: zero fields mean the default documented beside them.
struct AssetSystemDesc {
    u64 system_heap_size;   // 64 MiB
    u64 lane_heap_size;     // 256 MiB
    u64 commit_chunk;       // 4 MiB
    u32 reserved_capacity;  // 256
    u32 loads_per_lane;     // 64 (then the open-file budget: half the limit, at most 640, over the lanes)
    const char* root_url;   // none; copied; empty counts as none
    u32 http_only;          // 0; with a root URL: always fetch and never write downloads
    u32 bare;               // 0; 1 registers no built-in types and requests no catalog
    u32 no_mappers;         // 0; 1 registers no built-in extension mappers
    // None: the system reserves the address space of its heaps and releases it at destroy. Else a
    // reservation of at least asset_system_heap_bytes bytes (os_mem_reserve) that reads as zero and
    // stays the caller's: the heaps are placed in it, and destroy leaves it to the caller.
    void* heap_memory;
};

AssetSystemDesc asset_system_desc_defaults(const AssetSystemDesc* desc);
// Bytes of address space the heaps of a system created from desc (null: the defaults) on the
// calling lane take: the system heap and one heap per lane of the lane's thread context.
u64 asset_system_heap_bytes(const AssetSystemDesc* desc);

struct AssetSystemStats {
    u32 pending_loads;
    u64 bytes_loaded;
    u64 bytes_resident;
};

struct AssetFrameTask {
    AssetSystem* assets;
    u32 lane;
};

struct AssetSystem {
    TlsfHeap* heap;
    u8* heap_memory;              // the one reservation of the system heap and the lane heaps
                                  // (the creator's when desc.heap_memory is set)
    u64 heap_memory_size;
    Allocator allocator;          // the system heap
    Allocator table_allocator;    // system heap, keeping grown-out entry tables until the commit
    void** retired;               // entry tables replaced since the last commit
    u32 retired_count, retired_capacity;
    HandleArray entries;          // of AssetEntry
    AssetPathSlot* path_map;
    u32 path_map_size, path_map_count;
    AssetHandle* queue;
    u32 queue_count, queue_capacity, queue_cursor;
    AssetHandle* waiting;
    u32 waiting_count, waiting_capacity;
    AssetHandle* reserved;        // left empty by the system's own operations
    u32 reserved_count, reserved_capacity;
    AssetTypeEntry* types;
    u32 type_count, type_capacity;
    AssetTypeHook* hooks;
    u32 hook_count, hook_capacity;
    AssetListener* listeners;
    u32 listener_count, listener_capacity;
    AssetExtMapper* mappers;
    u32 mapper_count, mapper_capacity;
    AssetStaticMemory* statics;
    u32 static_count, static_capacity;
    AssetPendingMemory* pending;
    u32 pending_count, pending_capacity;
    AssetCatalogRuntimeEntry* runtime_catalog;
    u32 runtime_catalog_count, runtime_catalog_capacity;
    u32* warned_refs;             // path hashes asset_ref_get warned about
    u32 warned_ref_count, warned_ref_capacity;
    AssetHandle catalog;
    u32* catalog_hashes;
    u64* catalog_types;
    u32* catalog_indexes;
    u32 catalog_mask;
    u32 catalog_indexed;
    char* root_url;
    u32 http_only;
    u32 loads_per_lane;
    u8 lane_count;
    AssetLaneState* lanes;
    AssetFrameTask* frame_tasks;
    MCRTaskQueue tasks;
    OsHandle* lock;
    OsCond* cond;
    u32 file_loads_in_flight;
    u32 http_in_flight;
    u32 sleepers;
    u64 bytes_loaded;    // atomic
    u64 bytes_resident;  // atomic
    AssetSystemDesc desc;  // effective values
    u32 import_jobs;       // run-time model imports begun; each takes the next number (main lane)
};

// ---------------------------------------------------------------------------
// Start-up, frame, status

AssetSystem* asset_system_create(const AssetSystemDesc* desc);
void asset_system_destroy(AssetSystem* assets);
void asset_system_dump(AssetSystem* assets);
AssetSystemStats* asset_system_stats(AssetSystemStats* out, AssetSystem* assets);
b32 asset_system_is_idle(AssetSystem* assets);
u64 asset_system_lane_heap_used(AssetSystem* assets);
// Every lane of the current scope: loads, commits and indexes one frame.
void asset_system_run_frame(AssetSystem* assets);
// Loads-per-lane budget for a lane count and an open-file limit.
u32 asset_loads_per_lane(u32 wanted, u32 lanes, u32 open_file_limit);

void* asset_try_alloc(AssetSystem* assets, u64 size);
u64 asset_memory_remaining(AssetSystem* assets);
void asset_free(AssetSystem* assets, void* ptr);

// ---------------------------------------------------------------------------
// Paths, mappers, catalog

char* asset_normalize_path(const char* path, b32 remote, u32* out_unchecked, Allocator* allocator);
char* asset_resolve_path(AssetSystem* assets, const char* path, Allocator* allocator);
char* asset_apply_ext_mapper(AssetSystem* assets, const char* path, Allocator* allocator);
const AssetExtMapper* asset_find_ext_mapper(AssetSystem* assets, const char* path);
void asset_add_ext_mapper(AssetSystem* assets, const char* extension, AssetExtMapperFn mapper);
void asset_register_builtin_mappers(AssetSystem* assets);
void asset_catalog_index(AssetSystem* assets);
b32 asset_catalog_is_indexed(AssetSystem* assets);
b32 asset_catalog_contains(AssetSystem* assets, const char* path);
char* asset_catalog_resolve(AssetSystem* assets, const char* path, Allocator* allocator);
void asset_catalog_add(AssetSystem* assets, const char* cooked_path, u64 type_id, const char* source_path);
const AssetCatalogBlob* asset_catalog_get(AssetSystem* assets);
void* asset_read_material_shader_file(const char* material_path, Allocator* allocator, u32* out_size);

// ---------------------------------------------------------------------------
// Handles and queries (no lock)

AssetEntry* asset_get_entry(AssetSystem* assets, AssetHandle handle);
u32 asset_get_state(AssetSystem* assets, AssetHandle handle);
b32 asset_is_ready(AssetSystem* assets, AssetHandle handle);
void* asset_get_data(AssetSystem* assets, AssetHandle handle);
const char* asset_get_path(AssetSystem* assets, AssetHandle handle);
u32 asset_get_version(AssetSystem* assets, AssetHandle handle);
void asset_bump_version(AssetSystem* assets, AssetHandle handle);
u32 asset_count_ready(AssetSystem* assets, const AssetHandle* handles, u32 count);
AssetHandle asset_get_handle_by_path(AssetSystem* assets, const char* path);
AssetEntry* asset_find_entry_by_path(AssetSystem* assets, const char* path);
void* asset_get_data_by_path(AssetSystem* assets, const char* path);
void* asset_get_payload_by_path(AssetSystem* assets, const char* path, u32* out_size);

// ---------------------------------------------------------------------------
// Type table

void asset_register_builtin_types(AssetSystem* assets);
void asset_register_type(AssetSystem* assets, u64 type_key, AssetTypeLoadFn load, AssetTypeDepsFn deps);
void asset_type_set_flag(AssetSystem* assets, u64 type_key);
AssetTypeEntry* asset_find_type(AssetSystem* assets, u64 type_key);
// The registered reflected name of a type key, or "<unknown>".
const char* asset_type_name(u64 type_key);
// The identity load: the payload.
void* asset_type_load_identity(AssetLoadInfo* info);

// ---------------------------------------------------------------------------
// Requests and loading

AssetHandle asset_load(AssetSystem* assets, const AssetLoadDesc* desc);
AssetHandle asset_load_exact(AssetSystem* assets, const AssetLoadDesc* desc);
AssetHandle asset_request(AssetSystem* assets, const AssetLoadDesc* desc, b32 exact);
void asset_lane_update(AssetSystem* assets, u32 lane);
// A path beginning "assets/" becomes "cooked/" + rest, then ".zst" is appended.
char* asset_cooked_sibling_path(const char* path, Allocator* allocator);

// ---------------------------------------------------------------------------
// Commit, release, hooks, listeners, replacement

void asset_commit(AssetSystem* assets, u32 lane_count);
void asset_type_hooks_add(AssetSystem* assets, u64 type_key, AssetTypeHookFn callback, void* user_data);
// Every hook registered with this callback and user data (for owners that go before the system).
void asset_type_hooks_remove(AssetSystem* assets, AssetTypeHookFn callback, void* user_data);
void asset_add_listener(AssetSystem* assets, u64 type_key, AssetListenerFn callback, void* user_data);
void asset_remove_listener(AssetSystem* assets, AssetListenerFn callback, void* user_data);
void asset_release(AssetSystem* assets, AssetHandle handle);
// bytes: system-heap memory (asset_try_alloc), owned by the entry from here on.
void asset_replace_data(AssetSystem* assets, AssetHandle handle, void* bytes, u32 size);

// ---------------------------------------------------------------------------
// In-memory assets and blob references

b32 asset_register_memory(AssetSystem* assets, const char* path, void* bytes, u32 size);
b32 asset_unregister_memory(AssetSystem* assets, const char* path);
void asset_register_static_memory(AssetSystem* assets, const char* path, const void* bytes, u32 size);
AssetHandle asset_register_blob(AssetSystem* assets, const char* path, void* blob, u32 size, const char* type_name);
// Data root of the referenced asset; null (one WARN per path) when a path names no ready asset.
void* asset_ref_get(AssetSystem* assets, const BlobAssetRef* ref);
void* asset_ref_get_payload(AssetSystem* assets, const BlobAssetRef* ref, u32* out_size);

// FNV-1a 32 of a path (the registry's path hash).
u32 asset_path_hash(const char* path);
