/*
 * Keeps solver results per ordered key pair in a hash table and decides by frame number which of
 * them still count. A lookup accepts an entry stamped one frame back while a store stamps the
 * current frame, so a pair's old data has to be read before its new data is written. Pairs not yet
 * in the table wait in the storing lane's pending run until commit merges them, restamps carried
 * entries and advances the frame. Sleep marks exempt an entry from this ageing.
 */
#include "qv/src/engine/physics/physics_contact_cache.h"

#include <string.h>

#include "qv/src/lib/thread_context.h"

#define CONTACT_CACHE_REUSE_TOLERANCE 0.05f

// FNV-1a 64 over the 8 bytes of a then the 8 bytes of b, least significant byte first.
static inline u64 key_hash(u64 a, u64 b) {
    u64 h = 0xcbf29ce484222325ull;
    for (i32 i = 0; i < 16; ++i) {
        const u64 k = i < 8 ? a : b;
        h ^= (k >> (8 * (i & 7))) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

// find and store pass the low 32 bits of the same key_hash along with their probe, so a change to
// the hash has to reach both paths.
u64 physics_contact_cache_key_hash(const void* entry) {
    const ContactCacheEntry* e = (const ContactCacheEntry*)entry;
    return key_hash(e->key_a, e->key_b);
}

b32 physics_contact_cache_key_equal(const void* a, const void* b) {
    const ContactCacheEntry* x = (const ContactCacheEntry*)a;
    const ContactCacheEntry* y = (const ContactCacheEntry*)b;
    return x->key_a == y->key_a && x->key_b == y->key_b;
}

void physics_contact_cache_probe_init(ContactCacheEntry* probe, u64 key_a, u64 key_b) {
    memset(probe, 0, sizeof(*probe));
    probe->key_a = key_a;
    probe->key_b = key_b;
}

void physics_contact_cache_init(ContactCache* cache, const Allocator* allocator, i32 expected_pairs) {
    memset(cache, 0, sizeof(*cache));
    // At least two slots per expected pair: 100 pairs need 200, so 64 doubles to 256.
    u32 slots = 64;
    while ((i64)slots < 2ll * expected_pairs) slots *= 2;
    const u32 lanes = tctx_get()->thread_count;  // a step's job may be wider than this scope
    // 1000 pairs on 4 lanes give 250 pending entries per lane; 300 pairs would give 75, which is
    // raised to 128.
    u32 per_lane = expected_pairs > 0 ? (u32)expected_pairs / lanes : 0;
    if (per_lane < 128) per_lane = 128;
    physics_cache_table_init(&cache->table, allocator, sizeof(ContactCacheEntry), physics_contact_cache_key_hash,
                             physics_contact_cache_key_equal, slots, expected_pairs > 0 ? (u32)expected_pairs : 64,
                             lanes, per_lane);
    cache->frame = CONTACT_CACHE_FIRST_FRAME;
    cache->reuse_tolerance = CONTACT_CACHE_REUSE_TOLERANCE;
}

void physics_contact_cache_clear(ContactCache* cache) {
    physics_cache_table_clear(&cache->table);
    cache->frame = CONTACT_CACHE_FIRST_FRAME;
}

ContactCacheEntry* physics_contact_cache_find(ContactCache* cache, u64 key_a, u64 key_b) {
    ContactCacheEntry probe;  // the hash and the comparison read only the keys
    probe.key_a = key_a;
    probe.key_b = key_b;
    ContactCacheEntry* e =
        (ContactCacheEntry*)physics_cache_table_find_hashed(&cache->table, &probe, (u32)key_hash(key_a, key_b));
    if (!e) return nullptr;
    // At cache frame 5 an awake entry stamped 4 is returned; one stamped 3, or already stamped 5,
    // gives null.
    return (e->frame == cache->frame - 1 || e->asleep) ? e : nullptr;
}

void physics_contact_cache_write_entry(ContactCache* cache, ContactCacheEntry* entry, const CachedContactPoint* points,
                                       i32 point_count, const ContactAnchors* anchors, u8 colour) {
    if (point_count > CONTACT_CACHE_MAX_POINTS) point_count = CONTACT_CACHE_MAX_POINTS;
    if (point_count < 0) point_count = 0;
    entry->frame = cache->frame;
    entry->point_count = (u8)point_count;
    // Rewriting wakes the entry, so it ages by frame again.
    entry->asleep = 0;
    if (point_count > 0) memcpy(entry->points, points, (u64)point_count * sizeof(CachedContactPoint));
    if (anchors) entry->anchors = *anchors;
    entry->colour = colour;
}

void physics_contact_cache_store(ContactCache* cache, u64 key_a, u64 key_b, const CachedContactPoint* points,
                                 i32 point_count, const ContactAnchors* anchors, u8 colour) {
    ContactCacheEntry probe;
    probe.key_a = key_a;
    probe.key_b = key_b;
    ContactCacheEntry* e =
        (ContactCacheEntry*)physics_cache_table_find_hashed(&cache->table, &probe, (u32)key_hash(key_a, key_b));
    if (e) {
        physics_contact_cache_write_entry(cache, e, points, point_count, anchors, colour);
        return;
    }
    // The lookup set only the keys, but the entry is pended whole: zeroing it first makes unused
    // points and absent anchors read as zero.
    physics_contact_cache_probe_init(&probe, key_a, key_b);
    physics_contact_cache_write_entry(cache, &probe, points, point_count, anchors, colour);
    physics_cache_table_pend(&cache->table, tctx_get()->lane, &probe);
}

// Tests for the current frame alone, so compacting in the middle of a step also drops awake
// entries of the last step that find could still return.
static b32 entry_current(const void* entry, void* user) {
    const ContactCacheEntry* e = (const ContactCacheEntry*)entry;
    return e->frame == ((const ContactCache*)user)->frame || e->asleep;
}

void physics_contact_cache_compact(ContactCache* cache) {
    physics_cache_table_compact(&cache->table, entry_current, cache);
}

void physics_contact_cache_commit(ContactCache* cache, ContactCachePredicate carry, void* user) {
    physics_cache_table_commit_pending(&cache->table);
    cache->table.dropped = 0;
    u32 stale = 0;
    const u32 n = cache->table.entry_count;
    for (u32 i = 0; i < n; ++i) {
        ContactCacheEntry* e = physics_contact_cache_entry(cache, i);
        if (e->asleep || e->frame == cache->frame) continue;
        // Only entries exactly one frame old can be carried; restamped, they are found next step
        // although nothing rewrote them.
        if (carry && e->frame == cache->frame - 1 && carry(e->key_a, e->key_b, user)) {
            e->frame = cache->frame;
            continue;
        }
        stale += 1;
    }
    // Must run before the frame advances, or no awake entry would match it. Of 100 entries, 51
    // stale ones trigger it and 50 do not.
    if (2 * stale > n && n > 64) physics_contact_cache_compact(cache);
    cache->frame += 1;
}

void physics_contact_cache_mark_asleep(ContactCache* cache, ContactCachePredicate predicate, void* user) {
    for (u32 i = 0; i < cache->table.entry_count; ++i) {
        ContactCacheEntry* e = physics_contact_cache_entry(cache, i);
        // At cache frame 7 this takes stamps 6 and 7. Marking an older entry would bring outdated
        // impulses back, as find returns sleepers of any age.
        if (!e->asleep && e->frame + 1 >= cache->frame && predicate(e->key_a, e->key_b, user)) e->asleep = 1;
    }
}

void physics_contact_cache_check_asleep(ContactCache* cache, ContactCachePredicate predicate, void* user) {
    for (u32 i = 0; i < cache->table.entry_count; ++i) {
        ContactCacheEntry* e = physics_contact_cache_entry(cache, i);
        if (e->asleep && !predicate(e->key_a, e->key_b, user)) {
            e->asleep = 0;
            // The cache frame starts at 2, so the lowest stamp find accepts is 1, and 0 hides the
            // entry until its pair is stored again.
            e->frame = 0;
        }
    }
}

void physics_contact_cache_wake_body(ContactCache* cache, u64 key) {
    for (u32 i = 0; i < cache->table.entry_count; ++i) {
        ContactCacheEntry* e = physics_contact_cache_entry(cache, i);
        if (e->asleep && (e->key_a == key || e->key_b == key)) {
            e->asleep = 0;
            // Waking keeps the data, unlike a failed sleep check: the next commit treats the entry
            // as just written, and find returns it once the frame has advanced.
            e->frame = cache->frame;
        }
    }
}

void physics_contact_cache_forget_body(ContactCache* cache, u64 key) {
    for (u32 i = 0; i < cache->table.entry_count; ++i) {
        ContactCacheEntry* e = physics_contact_cache_entry(cache, i);
        if (e->key_a == key || e->key_b == key) {
            e->frame = 0;
            // Without this a sleeping entry would still be found despite frame 0. The entry stays
            // in the table until a compaction.
            e->asleep = 0;
        }
    }
}
