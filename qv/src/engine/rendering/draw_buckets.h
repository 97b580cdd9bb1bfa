// Draw buckets: the frame groups visible instance batches that share a pipeline, geometry keys
// and binding key into one bucket, drawn with one call over a range of the instance-index array.
//
//   renderer_draw_buckets_reset(&b);                 // start of the frame's grouping
//   u16 k = renderer_draw_bucket_get(&b, pipe, g1, g2, binding, material, 0, 0);   // counting pass
//   ...turn counts into first offsets...
//   u16 k = renderer_draw_bucket_find(&b, pipe, g1, g2, binding);                  // filling pass
//
// Main thread, inside the renderer's frame. Memory grows through the given Allocator.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define RENDERER_MSG_BUCKET_CEILING                                                                          \
    "renderer: % bucket ceiling (%) reached -- excess draws dropped this frame. the scene has more distinct " \
    "(pipeline, geometry, material) combinations than the u16 bucket index allows"

#define RENDERER_BUCKET_NONE 0xFFFFu
#define RENDERER_BUCKET_CEILING 65534u

struct RendererDrawBucket {
    u32 pipeline;
    u32 key1;
    u32 key2;
    u64 material;
    u32 first;
    u32 count;
    i32 order;
    u32 extra_pass;
    u32 reserved;
    u64 binding_key;
};

struct RendererDrawBuckets {
    Allocator* allocator;
    RendererDrawBucket* buckets;
    u32 count;
    u32 capacity;
    u16* table;        // bucket indices, RENDERER_BUCKET_NONE = empty; power-of-two size
    u32 table_size;
    b32 ceiling_logged;  // the ceiling report's latch: set once, never cleared
};

// One run of visible instances sharing a draw template, with what its material says about passes
// (resolved by the frame from the template's material).
struct RendererDrawBatch {
    u32 first_instance;
    u32 count;
    u32 key1, key2;             // the template's geometry keys
    u64 material;
    u64 binding_key;            // the material's ext_binding_id
    u32 base_pipeline;          // pass 0, order 0
    u32 extra_pass_count;
    const u32* extra_pipelines; // extra pass j (1-based) uses entry j - 1
    const i32* extra_orders;
};

void renderer_draw_buckets_init(RendererDrawBuckets* b, Allocator* allocator);
void renderer_draw_buckets_release(RendererDrawBuckets* b);
// Empties the buckets and the table (the table keeps its size, the ceiling latch stays).
void renderer_draw_buckets_reset(RendererDrawBuckets* b);
// Logs the ceiling error for a table ("draw" or "shadow") unless its flag is already set; sets it.
void renderer_report_bucket_ceiling(b32* reported, const char* table);
u32 renderer_draw_bucket_hash(u32 pipeline, u32 key1, u32 key2, u64 binding_key);
u16 renderer_draw_bucket_find(const RendererDrawBuckets* b, u32 pipeline, u32 key1, u32 key2, u64 binding_key);
// The bucket of the key, made when absent (keeping the first material); RENDERER_BUCKET_NONE past the
// ceiling, reported once for the table's life.
u16 renderer_draw_bucket_get(RendererDrawBuckets* b, u32 pipeline, u32 key1, u32 key2, u64 binding_key, u64 material,
                             i32 order, u32 extra_pass);

// First pass: every batch's count added to the bucket of each of its passes, then the counts turned
// into first offsets (in bucket order). Returns the instance indices the fill will write.
u32 renderer_count_draw_buckets(RendererDrawBuckets* b, const RendererDrawBatch* batches, u32 batch_count);
// Second pass: each batch's instance indices (first instance + k) at its bucket's first + running count.
void renderer_fill_draw_buckets(RendererDrawBuckets* b, const RendererDrawBatch* batches, u32 batch_count,
                                u32* instance_indices);
