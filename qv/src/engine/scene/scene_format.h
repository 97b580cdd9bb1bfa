// Stored formats of scenes and prefabs: the cooked scene document, entity chunks grouped into
// blocks of like entities stored column by column, prefabs, and the transient text-side records;
// with the components every spawned scene entity can carry.
//
//   const EntityChunkBlobAsset* chunk = ...;               // checked once: scene_chunk_validate
//   const SceneChunkBlock* b = scene_chunk_blocks(chunk, &n);
//   const SceneChunkColumn* c = scene_block_columns(&b[0], &m);
//
// Every record here is a file format: offsets, sizes and padding are fixed (asserted below).
// Entity references inside cooked rows are local (block << 32 | row) + 1, or bit 63 with an
// index into the chunk's external stable ids; asset references hold a dependency index in the
// low half of their handle (scene_local_ref_encode, scene_spawn.cpp).
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/qvtext.h"  // PrefabFieldSpan

// SceneChunkBlock.prefab_dep and PrefabInstanceBlob.prefab_dep: a dependency index, or none.
#define SCENE_DEP_NONE 0xFFFFFFFFu
// SceneChunkColumn.flags: SCENE_COLUMN_*
#define SCENE_COLUMN_ASSET_REFS 1u   // rows hold asset references somewhere
#define SCENE_COLUMN_CONVERT 2u      // rows hold entity references, DynArrays or owned blobs
// A cooked entity reference with this bit names an entry of external_stable_ids.
#define SCENE_REF_EXTERNAL 0x8000000000000000ull

QV_REFLECT() struct SceneChunkRef {
    BlobAssetRef chunk;  // an EntityChunkBlobAsset
    vec3 bounds_min;
    vec3 bounds_max;
};

QV_REFLECT() struct SceneBlobAsset {
    BlobAssetHeader header;
    StringBlob scene_dir;
    BlobArray<SceneChunkRef> chunks;
};

QV_REFLECT() struct SceneChunkColumn {
    u64 stable_type_hash;  // FNV-1a 32 of the component's name
    u32 data_size;         // bytes of one row at cook time
    u32 flags;             // SCENE_COLUMN_*
    BlobArray<u8> data;    // entity_count rows
};

QV_REFLECT() struct SceneChunkBlock {
    u32 entity_count;
    u32 prefab_dep;  // SCENE_DEP_NONE: plain entities; else every row roots an instance of that prefab
    BlobArray<u64> stable_ids;
    BlobArray<SceneChunkColumn> columns;  // ascending stable_type_hash
};

QV_REFLECT() struct PrefabOverrideBlob {
    u64 target_sid;
    u64 component_hash;
    u32 data_size;
    u32 flags;
    BlobArray<u8> row;
    BlobArray<PrefabFieldSpan> spans;
};

QV_REFLECT() struct PrefabRemovedComponent {
    u64 target_sid;
    u64 component_hash;
};

QV_REFLECT() struct PrefabInstanceBlob {
    u64 instance_sid;
    u32 prefab_dep;
    BlobArray<PrefabOverrideBlob> overrides;
    BlobArray<u64> removed;
    BlobArray<PrefabRemovedComponent> removed_components;
    u32 _pad0;
};

QV_REFLECT() struct EntityChunkBlobAsset {
    BlobAssetHeader header;
    u32 entity_count;
    BlobArray<SceneChunkBlock> blocks;
    BlobArray<u64> external_stable_ids;
    BlobArray<PrefabInstanceBlob> instances;
    u32 _pad0;
};

QV_REFLECT() struct PrefabBlobAsset {
    EntityChunkBlobAsset chunk;
    u64 root_sid;
};

QV_REFLECT() struct SceneComponentBlob {
    u64 stable_type_hash;
    u32 data_size;
    BlobArray<u8> data;
    u32 _pad0;
};

QV_REFLECT() struct EntityBlobAsset {
    BlobAssetHeader header;
    u64 stable_id;
    BlobArray<SceneComponentBlob> components;
    BlobArray<PrefabOverrideBlob> overrides;
    BlobArray<u64> removed;
    BlobArray<PrefabRemovedComponent> removed_components;
};

QV_REFLECT() struct EntityChunkText {
    BlobAssetHeader header;
    BlobArray<EntityBlobAsset> entities;
};

// ---------------------------------------------------------------------------
// Components of scene entities

QV_REFLECT() struct EcsStableId {
    u64 id;
};

QV_REFLECT() struct EcsPrefabInstance {
    BlobAssetRef prefab;  // a PrefabBlobAsset
};

QV_REFLECT() struct EcsPrefabPart {
    EcsEntity root;
    u64 template_sid;
};

QV_REFLECT() struct SceneEntityTag {
    u8 _;
};

// The one-byte index of an entity's scene slot (component "SceneIdx"); SCENE_IDX_NONE: no scene.
typedef u8 SceneIdx;
#define SCENE_IDX_NONE 255u

static_assert(sizeof(SceneBlobAsset) == 80 && alignof(SceneBlobAsset) == 8, "SceneBlobAsset layout");
static_assert(sizeof(SceneChunkRef) == 48 && alignof(SceneChunkRef) == 4, "SceneChunkRef layout");
static_assert(sizeof(EntityChunkBlobAsset) == 112 && alignof(EntityChunkBlobAsset) == 8 &&
                  offsetof(EntityChunkBlobAsset, blocks) == 60 &&
                  offsetof(EntityChunkBlobAsset, external_stable_ids) == 76 &&
                  offsetof(EntityChunkBlobAsset, instances) == 92,
              "EntityChunkBlobAsset layout");
static_assert(sizeof(SceneChunkBlock) == 40 && alignof(SceneChunkBlock) == 4, "SceneChunkBlock layout");
static_assert(sizeof(SceneChunkColumn) == 32 && alignof(SceneChunkColumn) == 8, "SceneChunkColumn layout");
static_assert(sizeof(PrefabBlobAsset) == 120 && offsetof(PrefabBlobAsset, root_sid) == 112, "PrefabBlobAsset layout");
static_assert(sizeof(PrefabInstanceBlob) == 64 && offsetof(PrefabInstanceBlob, overrides) == 12 &&
                  offsetof(PrefabInstanceBlob, removed_components) == 44,
              "PrefabInstanceBlob layout");
static_assert(sizeof(PrefabOverrideBlob) == 56 && offsetof(PrefabOverrideBlob, row) == 24, "PrefabOverrideBlob layout");
static_assert(sizeof(PrefabFieldSpan) == 8 && sizeof(PrefabRemovedComponent) == 16, "span and removal layouts");
static_assert(sizeof(EntityChunkText) == 72 && sizeof(EntityBlobAsset) == 128 && sizeof(SceneComponentBlob) == 32 &&
                  offsetof(SceneComponentBlob, data) == 12,
              "text-side layouts");
static_assert(sizeof(EcsPrefabInstance) == 24 && alignof(EcsPrefabInstance) == 4 && sizeof(EcsPrefabPart) == 16,
              "prefab component layouts");

// ---------------------------------------------------------------------------
// Typed reads (assert on a wrong element type or size)

const SceneChunkBlock* scene_chunk_blocks(const EntityChunkBlobAsset* chunk, u32* count);
const SceneChunkColumn* scene_block_columns(const SceneChunkBlock* block, u32* count);
const u64* scene_block_stable_ids(const SceneChunkBlock* block, u32* count);
const u8* scene_column_data(const SceneChunkColumn* column, u32* bytes);
const u64* scene_chunk_external_ids(const EntityChunkBlobAsset* chunk, u32* count);
const PrefabInstanceBlob* scene_chunk_instances(const EntityChunkBlobAsset* chunk, u32* count);
const SceneChunkRef* scene_blob_chunks(const SceneBlobAsset* scene, u32* count);

// 1 when a chunk (or prefab, root_type "PrefabBlobAsset") of `length` bytes from outside passes
// the blob checks and its blocks agree with themselves: stable ids and rows of every column
// for each row, counts summing to entity_count. Logs the first fault (tag "scene") otherwise.
b32 scene_chunk_validate(const void* blob, u64 length, const char* root_type, const char* name);
