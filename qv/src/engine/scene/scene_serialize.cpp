// Serialising scenes into blobs: the scene blob that lists a scene's chunks, and the small
// utilities over chunk blobs and types that the writers share.
#include <string.h>

#include "qv/src/engine/scene/scene.h"

static void header_init(BlobAssetHeader* h, const char* type_name) {
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_type_hash = reflect_type_hash(type_name);
    h->dependencies.type_size = sizeof(StringBlob);
    h->dependencies.typehash = reflect_type_hash("StringBlob");
}

SceneBlobAsset* scene_write_scene_blob(BlobBuilder* bb, const char* scene_dir, const char* const* chunk_paths,
                                       const vec3* bounds, u32 count) {
    SceneBlobAsset* root = (SceneBlobAsset*)blob_builder_alloc(bb, sizeof(SceneBlobAsset), 8);
    header_init(&root->header, "SceneBlobAsset");
    blob_builder_push_string(bb, &root->scene_dir, scene_dir ? scene_dir : "", scene_dir ? (u32)strlen(scene_dir) : 0);
    SceneChunkRef* refs = (SceneChunkRef*)blob_builder_alloc_array(bb, &root->chunks, sizeof(SceneChunkRef), 4,
                                                                   reflect_type_hash("SceneChunkRef"), count);
    for (u32 i = 0; i < count; ++i) {
        blob_builder_push_string(bb, &refs[i].chunk.path, chunk_paths[i], (u32)strlen(chunk_paths[i]));
        refs[i].chunk.type_size = sizeof(EntityChunkBlobAsset);
        refs[i].chunk.typehash = reflect_type_hash("EntityChunkBlobAsset");
        refs[i].chunk.handle = 0;
        refs[i].bounds_min = bounds[2 * i];
        refs[i].bounds_max = bounds[2 * i + 1];
    }
    root->header.asset_size = bb->size;
    return root;
}

u32 scene_chunk_component_rows(const EntityChunkBlobAsset* chunk, u64 stable_type_hash, u32 data_size,
                               const void** out_rows, u32 capacity) {
    u32 found = 0, block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(chunk, &block_count);
    for (u32 b = 0; b < block_count; ++b) {
        u32 column_count = 0;
        const SceneChunkColumn* cols = scene_block_columns(&blocks[b], &column_count);
        for (u32 c = 0; c < column_count; ++c) {
            if (cols[c].stable_type_hash != stable_type_hash || cols[c].data_size != data_size) continue;
            u32 bytes = 0;
            const u8* data = scene_column_data(&cols[c], &bytes);
            for (u32 r = 0; r < blocks[b].entity_count; ++r, ++found)
                if (found < capacity && out_rows) out_rows[found] = data + (u64)r * data_size;
        }
    }
    return found;
}

b32 scene_type_is_plain(const TypeRecord* type) {
    return !scene_type_has_entity_ref(type) && !scene_type_has_asset_ref(type);
}
