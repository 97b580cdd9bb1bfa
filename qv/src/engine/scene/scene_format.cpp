// Typed reads of the stored scene records and the check of chunks that come from outside.
#include <string.h>

#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/string_builder.h"

// Gives typed access to the arrays stored in scene blobs and checks a chunk before its contents
// are relied on. The accessors go through typed, which looks an array up by element name, hash and
// size and reports its count. scene_chunk_validate runs the general blob check first and then uses
// the same accessors to compare row counts, column sizes and alignment. It stops at the first
// mismatch, logs it under the chunk's name and returns 0.
#define SCENE_FORMAT_MSG_BLOB "the blob checks failed"
#define SCENE_FORMAT_MSG_STABLE_IDS "block % has % stable ids for % rows"
#define SCENE_FORMAT_MSG_COLUMN_BYTES "block % column % holds % bytes for % rows of %"
#define SCENE_FORMAT_MSG_COUNT "blocks hold % rows, entity_count is %"
#define SCENE_FORMAT_MSG_IDS_ALIGN "block % stable ids at byte % are not 8-byte aligned"
#define SCENE_FORMAT_MSG_COLUMN_ALIGN "block % column % data at byte % is not 8-byte aligned"
#define SCENE_FORMAT_MSG_EXTERNAL_ALIGN "external stable ids at byte % are not 8-byte aligned"

// name must be the reflected name of T, because the lookup gets both the name's hash and
// sizeof(T). The result points into the blob and lives no longer than it.
template <typename T>
static const T* typed(const BlobPtr* p, const char* name, u32* count) {
    const T* first = (const T*)blob_ptr_get(p, name, reflect_type_hash(name), (u32)sizeof(T));
    *count = blob_ptr_count(p);
    return first;
}

const SceneChunkBlock* scene_chunk_blocks(const EntityChunkBlobAsset* c, u32* n) {
    return typed<SceneChunkBlock>(&c->blocks, "SceneChunkBlock", n);
}
const SceneChunkColumn* scene_block_columns(const SceneChunkBlock* b, u32* n) {
    return typed<SceneChunkColumn>(&b->columns, "SceneChunkColumn", n);
}
const u64* scene_block_stable_ids(const SceneChunkBlock* b, u32* n) { return typed<u64>(&b->stable_ids, "u64", n); }
const u8* scene_column_data(const SceneChunkColumn* c, u32* bytes) {
    u32 n = 0;
    const u8* d = typed<u8>(&c->data, "u8", &n);
    *bytes = n;
    return d;
}
const u64* scene_chunk_external_ids(const EntityChunkBlobAsset* c, u32* n) {
    return typed<u64>(&c->external_stable_ids, "u64", n);
}
const PrefabInstanceBlob* scene_chunk_instances(const EntityChunkBlobAsset* c, u32* n) {
    return typed<PrefabInstanceBlob>(&c->instances, "PrefabInstanceBlob", n);
}
const SceneChunkRef* scene_blob_chunks(const SceneBlobAsset* s, u32* n) {
    return typed<SceneChunkRef>(&s->chunks, "SceneChunkRef", n);
}

// The spawn reads stable ids and reference columns in place as 8-byte values. blob_validate lets
// 8-byte scalars sit at 4 (some writers place them so); the scene's own writers place these
// arrays at 8 or more, so a chunk that does not is refused here rather than read misaligned.
static b32 misaligned(const void* blob, const void* p, u32 count, u64* offset) {
    *offset = (u64)((const u8*)p - (const u8*)blob);
    // An empty array passes whatever its address is, since nothing will be read from it. The test
    // is on the real address, so the blob itself must start on an 8-byte boundary; the offset only
    // serves the message.
    return count && ((uintptr_t)p & 7u) != 0;
}

b32 scene_chunk_validate(const void* blob, u64 length, const char* root_type, const char* name) {
    // Type lookup waits for a finalized type table; before that, every chunk is refused.
    const TypeRecord* root = type_table_is_finalized() ? type_table_get(root_type) : nullptr;
    if (!root || !blob_validate(blob, length, root)) {
        QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, SCENE_FORMAT_MSG_BLOB);
        return 0;
    }
    // blob_validate vouches for the arrays' bounds and element types; what remains is that the
    // blocks agree with themselves, since the spawn indexes rows by entity_count.
    const EntityChunkBlobAsset* chunk = (const EntityChunkBlobAsset*)blob;
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(chunk, &block_count);
    u64 rows = 0;
    for (u32 b = 0; b < block_count; ++b) {
        u32 ids = 0, columns = 0;
        scene_block_stable_ids(&blocks[b], &ids);
        // Each row needs exactly one stable id: 5 ids for 6 rows would let an index by
        // entity_count run past the array.
        if (ids != blocks[b].entity_count) {
            char why[160];
            format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_STABLE_IDS, b, ids, blocks[b].entity_count);
            QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
            return 0;
        }
        u64 at = 0;
        if (misaligned(blob, scene_block_stable_ids(&blocks[b], &ids), blocks[b].entity_count, &at)) {
            char why[160];
            format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_IDS_ALIGN, b, at);
            QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
            return 0;
        }
        const SceneChunkColumn* cols = scene_block_columns(&blocks[b], &columns);
        for (u32 c = 0; c < columns; ++c) {
            u32 bytes = 0;
            const u8* data = scene_column_data(&cols[c], &bytes);
            // Applies to every column that holds bytes, whatever its type. With the blob on an
            // 8-byte boundary, data at byte 16 passes and data at byte 12 is refused.
            if (misaligned(blob, data, bytes, &at)) {
                char why[160];
                format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_COLUMN_ALIGN, b, c, at);
                QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
                return 0;
            }
            // The product is taken in 64 bits. In 32 bits, 65536 rows of 65536 bytes would wrap to
            // 0 and match an empty column.
            if ((u64)bytes != (u64)cols[c].data_size * blocks[b].entity_count) {
                char why[160];
                format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_COLUMN_BYTES, b, c, bytes, blocks[b].entity_count,
                                  cols[c].data_size);
                QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
                return 0;
            }
        }
        rows += blocks[b].entity_count;
    }
    u32 externals = 0;
    u64 at = 0;
    const u64* external_ids = scene_chunk_external_ids(chunk, &externals);
    // These ids belong to the chunk and not to a block, so they are checked once, after the
    // blocks.
    if (misaligned(blob, external_ids, externals, &at)) {
        char why[160];
        format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_EXTERNAL_ALIGN, at);
        QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
        return 0;
    }
    // The total comes last, when each block's entity_count has been matched against its own
    // arrays. Blocks of 3 and 2 rows need a chunk count of 5.
    if (rows != chunk->entity_count) {
        char why[160];
        format_to_bufferf(why, sizeof why, SCENE_FORMAT_MSG_COUNT, rows, chunk->entity_count);
        QV_ERROR("scene", SCENE_MSG_BAD_CHUNK, name, (const char*)why);
        return 0;
    }
    return 1;
}
