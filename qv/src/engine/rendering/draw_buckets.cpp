/*
 * Groups instance batches that share a pipeline, geometry keys and binding key, and gives each
 * group one contiguous range of an instance index array. Buckets sit in a growing array, and an
 * open-addressed table of u16 indices finds them by key. A frame resets the set, counts the
 * batches, which makes the buckets and their offsets, and then fills the index array from the same
 * unchanged batches. Bucket indices hold until the next reset, but pointers into the array do not
 * survive its growth.
 */
#include "qv/src/engine/rendering/draw_buckets.h"

#include <string.h>

#include "qv/src/lib/memory.h"

void renderer_draw_buckets_init(RendererDrawBuckets* b, Allocator* allocator) {
    memset(b, 0, sizeof(*b));
    b->allocator = allocator;
}

void renderer_draw_buckets_release(RendererDrawBuckets* b) {
    Allocator* a = b->allocator;
    if (a && a->free) {
        if (b->buckets) a->free(a->user, b->buckets);
        if (b->table) a->free(a->user, b->table);
    }
    // The allocator outlives the wipe, so the set can be used again without another init.
    memset(b, 0, sizeof(*b));
    b->allocator = a;
}

void renderer_draw_buckets_reset(RendererDrawBuckets* b) {
    b->count = 0;
    // Bytes of 0xFF make each u16 slot 0xFFFF, which is RENDERER_BUCKET_NONE. Stale slots would
    // otherwise lead to buckets that no longer count.
    if (b->table) memset(b->table, 0xFF, (u64)b->table_size * 2);
}

void renderer_report_bucket_ceiling(b32* reported, const char* table) {
    if (*reported) return;
    *reported = 1;
    QV_ERROR("rendering", RENDERER_MSG_BUCKET_CEILING, table, RENDERER_BUCKET_CEILING);
}

static u32 bucket_mix(u32 h, u32 k) { return h ^ (k + 0x9E3779B9u + (h << 6) + (h >> 2)); }

// The hash only chooses where probing starts; bucket_is decides equality, so a collision costs
// extra steps and never merges two keys.
u32 renderer_draw_bucket_hash(u32 pipeline, u32 key1, u32 key2, u64 binding_key) {
    u32 h = pipeline;
    h = bucket_mix(h, key1);
    h = bucket_mix(h, key2);
    h = bucket_mix(h, (u32)binding_key);
    h = bucket_mix(h, (u32)(binding_key >> 32));
    return h;
}

static b32 bucket_is(const RendererDrawBucket* k, u32 pipeline, u32 key1, u32 key2, u64 binding_key) {
    return k->pipeline == pipeline && k->key1 == key1 && k->key2 == key2 && k->binding_key == binding_key;
}

// The table slot holding the key, or the empty slot where it would go.
static u32 bucket_probe(const RendererDrawBuckets* b, u32 pipeline, u32 key1, u32 key2, u64 binding_key) {
    // The mask works as a modulo only for a power-of-two size, and the table must already exist.
    const u32 mask = b->table_size - 1;
    u32 s = renderer_draw_bucket_hash(pipeline, key1, key2, binding_key) & mask;
    // The loop ends because renderer_draw_bucket_get keeps at least half of the slots empty.
    for (;;) {
        const u16 i = b->table[s];
        if (i == RENDERER_BUCKET_NONE || bucket_is(&b->buckets[i], pipeline, key1, key2, binding_key)) return s;
        s = (s + 1) & mask;
    }
}

u16 renderer_draw_bucket_find(const RendererDrawBuckets* b, u32 pipeline, u32 key1, u32 key2, u64 binding_key) {
    if (!b->table_size) return RENDERER_BUCKET_NONE;
    return b->table[bucket_probe(b, pipeline, key1, key2, binding_key)];
}

static void bucket_rehash(RendererDrawBuckets* b, u32 size) {
    Allocator* a = b->allocator;
    // The old table can go before the new one is filled, since the bucket array alone holds enough
    // to rebuild it.
    if (b->table && a->free) a->free(a->user, b->table);
    b->table = (u16*)a->alloc(a->user, (u64)size * 2, 16, 0);
    b->table_size = size;
    memset(b->table, 0xFF, (u64)size * 2);
    for (u32 i = 0; i < b->count; ++i) {
        const RendererDrawBucket* k = &b->buckets[i];
        b->table[bucket_probe(b, k->pipeline, k->key1, k->key2, k->binding_key)] = (u16)i;
    }
}

// Material, order and extra_pass are not part of the key: a later call with the same key gets the
// existing bucket and its first values.
u16 renderer_draw_bucket_get(RendererDrawBuckets* b, u32 pipeline, u32 key1, u32 key2, u64 binding_key, u64 material,
                             i32 order, u32 extra_pass) {
    u16 found = renderer_draw_bucket_find(b, pipeline, key1, key2, binding_key);
    if (found != RENDERER_BUCKET_NONE) return found;
    // Leaves the table at most half full after the insert. With 16 slots the eighth bucket still
    // fits (16 is not below 16), while the ninth doubles it to 32.
    if (b->table_size < 2 * b->count + 2) bucket_rehash(b, b->table_size ? b->table_size * 2 : 16);
    // Checked after the lookup, so keys that already have a bucket still work at the ceiling. The
    // highest index handed out is 65533, which cannot be mistaken for the empty marker.
    if (b->count >= RENDERER_BUCKET_CEILING) {
        renderer_report_bucket_ceiling(&b->ceiling_logged, "draw");
        return RENDERER_BUCKET_NONE;
    }
    if (b->count == b->capacity) {
        u32 cap = b->capacity ? b->capacity * 2 : 8;
        Allocator* a = b->allocator;
        b->buckets = (RendererDrawBucket*)a->realloc(a->user, b->buckets, (u64)cap * sizeof(RendererDrawBucket), 0);
        b->capacity = cap;
    }
    const u16 index = (u16)b->count++;
    b->buckets[index] = RendererDrawBucket{pipeline, key1, key2, material, 0, 0, order, extra_pass, 0, binding_key};
    // Probes again because a rehash may have moved the slot where the key belongs.
    b->table[bucket_probe(b, pipeline, key1, key2, binding_key)] = index;
    return index;
}

// Calls fn(batch, pipeline, order, pass) for every pass of every batch with instances.
template <typename F>
static void for_each_batch_pass(const RendererDrawBatch* batches, u32 batch_count, F fn) {
    for (u32 i = 0; i < batch_count; ++i) {
        const RendererDrawBatch* t = &batches[i];
        if (!t->count) continue;
        // Pass 0 is the base pipeline with order 0; extra pass j reads entry j - 1, so the extra
        // arrays are not touched when there are no extra passes.
        for (u32 pass = 0; pass <= t->extra_pass_count; ++pass)
            fn(t, pass ? t->extra_pipelines[pass - 1] : t->base_pipeline, pass ? t->extra_orders[pass - 1] : 0, pass);
    }
}

u32 renderer_count_draw_buckets(RendererDrawBuckets* b, const RendererDrawBatch* batches, u32 batch_count) {
    for_each_batch_pass(batches, batch_count, [b](const RendererDrawBatch* t, u32 pipeline, i32 order, u32 pass) {
        const u16 k =
            renderer_draw_bucket_get(b, pipeline, t->key1, t->key2, t->binding_key, t->material, order, pass ? 1 : 0);
        // Adds to what is there, so counting twice without a reset would double the ranges. A pass
        // dropped at the ceiling adds nothing and takes no room in the index array.
        if (k != RENDERER_BUCKET_NONE) b->buckets[k].count += t->count;
    });
    // A running sum turns counts into offsets: counts 3, 2 and 4 give firsts 0, 3 and 5 and a
    // total of 9.
    u32 total = 0;
    for (u32 k = 0; k < b->count; ++k) {
        b->buckets[k].first = total;
        total += b->buckets[k].count;
        b->buckets[k].reserved = 0;  // the fill's running count
    }
    return total;
}

void renderer_fill_draw_buckets(RendererDrawBuckets* b, const RendererDrawBatch* batches, u32 batch_count,
                                u32* instance_indices) {
    for_each_batch_pass(batches, batch_count, [b, instance_indices](const RendererDrawBatch* t, u32 pipeline, i32, u32) {
        const u16 k = renderer_draw_bucket_find(b, pipeline, t->key1, t->key2, t->binding_key);
        if (k == RENDERER_BUCKET_NONE) return;  // dropped at the ceiling
        RendererDrawBucket* bucket = &b->buckets[k];
        // Batches of one bucket follow each other in batch order. With first 3, a batch of two
        // instances from 10 writes 10 and 11 to entries 3 and 4, and the next batch continues at
        // entry 5.
        for (u32 j = 0; j < t->count; ++j) instance_indices[bucket->first + bucket->reserved++] = t->first_instance + j;
    });
    for (u32 k = 0; k < b->count; ++k) b->buckets[k].reserved = 0;  // the running counts lived here
}
