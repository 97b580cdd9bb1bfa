// The renderer's shared geometry: one storage buffer of packed vertex words and one 16-bit index
// buffer, each range from an offset allocator. Cooked submeshes are added at once or queued for
// the next drain, which decodes them on the lanes their size calls for straight into the mapped
// upload memory; frees reach the allocators three GPU frames later.
//
//   GeometryPoolDesc d = {};  d.name = "renderer: geometry";
//   GeometryPool* pool = geometry_pool_create(&d, &alloc);
//   GeometryRange r;  geometry_pool_add_blob(&r, pool, blob, 1);   // between renderer updates
//   geometry_pool_drain(pool);                                     // every lane of the scope
//   geometry_pool_retire(pool);                                    // main lane, inside the draw frame
//   geometry_pool_free(pool, &r);
//
// No lock: adds, frees and replacements from one thread at a time, never during a drain.
#pragma once

#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/vertex_pack.h"

struct Arena;

#define GEOMETRY_POOL_MSG_ADD_DURING_DRAIN "geometry_pool_add_blob: called while a drain claims the queue"
#define GEOMETRY_POOL_MSG_FREE_DURING_DRAIN "geometry_pool_free: called while a drain claims the queue"
#define GEOMETRY_POOL_MSG_REPLACE_PENDING \
    "geometry_pool_replace_vertices: the range still awaits its deferred decode; drain the pool first"

#define GEOMETRY_POOL_RETIRE_FRAMES 3u

struct GeometryPoolDesc {
    u64 vertex_bytes;          // initial vertex buffer size (default 8 MiB)
    u64 vertex_reserve_bytes;  // size it may grow to (default: no growth)
    u64 index_bytes;           // initial index buffer size (default 4 MiB)
    u64 index_reserve_bytes;   // size it may grow to (default: no growth)
    u32 max_allocs;            // live ranges of each buffer (default 131072)
    const char* name;          // label of both buffers (default "geometry pool")
};

// One submesh's share of the pool; indices are local to the submesh.
struct GeometryRange {
    u32 vertex_first;  // first word
    u32 vertex_words;
    u32 vertex_token;
    u32 index_first;
    u32 index_count;
    u32 index_token;
    GeometryLayout layout;
};

struct GeometryPendingDecode {
    GeometryRange range;
    const SubMeshBlobAsset* blob;  // must stay loaded until the drain
};

struct GeometryDeferredFree {
    u32 vertex_token;
    u32 index_token;
    u32 has_vertex;
    u32 has_index;
    u64 frame;
};

struct GeometryPool {
    Allocator allocator;  // the creator's; frees the record
    GpuStagedBuffer vertices;
    GpuStagedBuffer indices;
    Arena* arenas[4];     // vertex nodes, index nodes, pending list, deferred-free list
    Allocator arena_allocators[4];
    GeometryPendingDecode* pending;
    u32 pending_count;
    u32 pending_capacity;
    u32 drain_cursor;     // atomic; 0 when no drain runs
    u32 failed_decodes;   // drained entries whose blob failed a check (their range draws nothing)
    GeometryDeferredFree* frees;
    u32 free_count;
    u32 free_capacity;
};

struct GeometryPoolStats {
    u32 free_vertex_words;
    u32 free_index_elements;
    u32 deferred_frees;
    u32 pending_decodes;
};

struct GeometryPoolBuffers {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 vertex_capacity;
    u32 index_capacity;
    u32* vertex_ptr;
    u16* index_ptr;
};

struct GeometryPoolInfo {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    u32 vertex_words_in_use;
    u32 index_elements_in_use;
    u32* vertex_ptr;
    u16* index_ptr;
};

GeometryPoolDesc geometry_pool_desc_defaults(const GeometryPoolDesc* desc);
// Main thread (makes GPU buffers). The record comes from allocator.
GeometryPool* geometry_pool_create(const GeometryPoolDesc* desc, Allocator* allocator);
// Null allowed.
void geometry_pool_destroy(GeometryPool* pool);
// Deferred (not 0): ranges now, words at the next drain. Immediate: decoded on this thread and appended.
// Returns out, or null (out zeroed, nothing allocated) when the blob fails a check (logged).
GeometryRange* geometry_pool_add_blob(GeometryRange* out, GeometryPool* pool, const SubMeshBlobAsset* blob,
                                      int deferred);
// A run-time submesh (16-bit indices) packed in a temporary scope and appended to both buffers.
GeometryRange* geometry_upload_submesh(GeometryRange* out, GeometryPool* pool, const SubMeshDesc* desc);
// Already packed words and indices appended to both buffers.
GeometryRange* geometry_upload_encoded(GeometryRange* out, GeometryPool* pool, const PackedSubmesh* packed);
// A pending range loses its queued decode; both allocations retire three frames on.
void geometry_pool_free(GeometryPool* pool, const GeometryRange* range);
// New vertex words of new_words_per_vertex for range->layout.vertex_count vertices; the old ones retire.
void geometry_pool_replace_vertices(GeometryPool* pool, GeometryRange* range, const u32* words,
                                    u32 new_words_per_vertex);
// Every lane of the current scope together. In a scope of one lane the decodes run on as many
// lanes as their size calls for (one below a lane's minimum share, waking no other lane).
void geometry_pool_drain(GeometryPool* pool);
// The parts of a drain for a caller that runs it inside a lane job of its own: the width the
// pending decodes call for, the claims (any lanes at once), and the end (one lane, after all
// claims have returned).
u32 geometry_pool_drain_width(const GeometryPool* pool);
void geometry_pool_drain_claims(GeometryPool* pool);
void geometry_pool_drain_end(GeometryPool* pool);
// Vertex words of the pending decodes.
u64 geometry_pool_pending_words(const GeometryPool* pool);
// Main lane, inside the draw frame: releases due frees, then uploads the dirty ranges.
void geometry_pool_retire(GeometryPool* pool);
// Releases the frees made at least three frames before frame (part of retire).
void geometry_pool_release_due(GeometryPool* pool, u64 frame);

GpuBuffer geometry_pool_vertex_buffer(GeometryPool* pool);
GpuBuffer geometry_pool_index_buffer(GeometryPool* pool);
u32* geometry_pool_vertex_ptr(GeometryPool* pool, u32 word);
void geometry_pool_mark_vertices_dirty(GeometryPool* pool, const GeometryRange* range);
GeometryPoolStats geometry_pool_stats(const GeometryPool* pool);
GeometryPoolBuffers geometry_pool_buffers(GeometryPool* pool);
GeometryPoolInfo* geometry_pool_info(GeometryPoolInfo* out, GeometryPool* pool);
// The range a cooked submesh would get (layout only, no allocation).
GeometryRange geometry_range_from_submesh_blob(const SubMeshBlobAsset* blob);
GeometryVertexFormat geometry_vertex_format(const GeometryRange* range);
