// Cooking the entity text form of scene chunks and prefabs into relocatable blobs: entities
// grouped into blocks of like signature, components stored column by column, entity references
// turned into chunk locations (or external indices) and asset references into dependency indices.
//
//   u32 size; void* blob = scene_cook_text("scenes/a/chunk_0.qvt", text, len, &size, &allocator);
//   void* prefab = prefab_cook_text("prefabs/door.qvt", text, len, &size, &allocator);
//
// The text is read by the scene module's entity text reader (scene_text_read_chunk); the cook
// builds into the scene library so that the scene's saves can call it. A cook
// runs on the calling lane with the lane's temporary arenas as scratch; on success the scratch
// stays in use until the lane's temporary arenas are reset (so the result may itself come from
// an allocator over one of them). The cook context belongs to one call.
#pragma once

#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/blob_asset.h"

#define ENTITY_COOK_MSG_REUSED_SID \
    "scene cook: % entities in % reuse an earlier entity's stable id; refs to it resolve to the first"
#define ENTITY_COOK_MSG_DROPPED_OVERRIDES \
    "scene cook: entity % in % has overrides but no EcsPrefabInstance; they are dropped"
#define ENTITY_COOK_MSG_UNKNOWN_COMPONENT \
    "scene cook: entity % in % has component hash 0x% that names no reflected type; it is left out"
#define ENTITY_COOK_MSG_PREFAB_ROOTS "prefab cook: % has % root entities (no EcsParent); a prefab has exactly one"

// Insertion-ordered set of paths (pointer and length into memory that outlives the cook).
struct CookPathTable {
    const char** chars;
    u32* lens;
    u64* hashes;
    u32 count;
    u32 capacity;  // records
    u32* slots;    // index + 1, 0 empty; a power of two, at most half full
    u32 slot_count;
    Allocator* allocator;
};

struct EntityCookContext {
    BlobBuilder* builder;
    Allocator* scratch;
    SceneSidMap stable_ids;  // {stable id, location + 1}
    SceneSidMap externals;   // {stable id}; the index is the position in external_stable_ids
    CookPathTable deps;
};

// The first step of the MurmurHash3 64-bit finaliser; the cook's tables share it.
u64 cook_mix64(u64 x);

// Scene chunk text -> EntityChunkBlobAsset from allocator (size in *out_size); null when the
// text does not parse.
void* scene_cook_text(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator);
// A parsed chunk text -> EntityChunkBlobAsset; arena_in_use holds chunk (the builder takes the other
// temporary arena). Does not fail.
void* entity_chunk_cook_blob(const EntityChunkText* chunk, const char* name, Arena* arena_in_use, u32* out_size,
                             Allocator* allocator);
// Fills root (already allocated first in builder); scratch tables from scratch.
void entity_chunk_cook(const EntityChunkText* chunk, const char* name, BlobBuilder* builder, Allocator* scratch,
                       EntityChunkBlobAsset* root);
// Appends the FNV-1a 32 hash of the type name of every "component" line, in text order.
void entity_cook_component_hashes(const char* text, u32 length, DynArray<u32>* list);

// Prefab text -> PrefabBlobAsset, or null (text does not parse, or not exactly one root).
void* prefab_cook_text(const char* name, const char* text, u32 length, u32* out_size, Allocator* allocator);
void* prefab_cook_chunk(const EntityChunkText* chunk, const char* name, Arena* arena_in_use, u32* out_size,
                        Allocator* allocator);

// Reflected value copy: the destination record's bytes were already copied from the source;
// these rewrite the fields that refer elsewhere into the chunk's encodings.
void cook_copy_field(EntityCookContext* ctx, const TypeRecord* record_type, const FieldRecord* field, const u8* src_record,
                     u8* dst_record);
void cook_copy_elements(EntityCookContext* ctx, const FieldRecord* field, const u8* src, u8* dst, u32 count);
void cook_copy_override(EntityCookContext* ctx, const PrefabOverrideBlob* src, PrefabOverrideBlob* dst);
void cook_intern_asset_ref(EntityCookContext* ctx, const BlobAssetRef* src, BlobAssetRef* dst);
// Index of the path in the dependency table (added when new), -1 for an empty path.
i32 cook_intern_path(EntityCookContext* ctx, const StringBlob* path);
// 0 stays 0; a stable id of the chunk gives its location + 1; any other gets bit 63 | external index.
u64 cook_remap_entity(EntityCookContext* ctx, u64 value);

// The names the scene module's writers call.
inline void* entity_cook_scene_chunk(const char* source_path, const char* text, u32 length, u32* out_size,
                                     Allocator* allocator) {
    return scene_cook_text(source_path, text, length, out_size, allocator);
}
inline void* entity_cook_prefab(const char* source_path, const char* text, u32 length, u32* out_size,
                                Allocator* allocator) {
    return prefab_cook_text(source_path, text, length, out_size, allocator);
}
inline void* entity_cook_chunk_blob(const EntityChunkText* chunk, const char* name, u32* out_size, Allocator* allocator) {
    return entity_chunk_cook_blob(chunk, name, nullptr, out_size, allocator);
}

// Type walkers (the scene's field predicates): asset references anywhere; entity references,
// dynamic arrays or owned blobs anywhere. 0 for no type. Their union is the column flags.
inline b32 asset_type_has_ref(const TypeRecord* type) { return scene_type_has_asset_ref(type); }
inline b32 asset_type_has_entity_ref(const TypeRecord* type) {
    return scene_type_has_entity_ref(type) || scene_type_owns_storage(type);
}

typedef void (*AssetRefVisitFn)(BlobAssetRef* ref, void* user);
// Calls fn for every BlobAssetRef inside a value held in blob form (arrays, fixed arrays, nested
// and owned records, active union members).
void asset_foreach_ref(const TypeRecord* type, void* value, AssetRefVisitFn fn, void* user);
