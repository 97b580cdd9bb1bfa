/*
 * Keeps a hash table in two arrays: slots that pair a hash with an index, and densely packed
 * entries. Lanes first copy new entries into their own runs and a later commit folds these in, so
 * a find does not see an entry that is still pending. Slots are doubled before they would be more
 * than half full, which guarantees that a probe meets an empty one and stops. Pointers from a find
 * go straight into the entry array, so they hold until the next commit, compaction or clear.
 */
#include "qv/src/engine/physics/physics_cache_table.h"

#include <string.h>

#include "qv/src/lib/atomic.h"

static void* table_alloc(PhysicsCacheTable* t, u64 bytes, b32 zero) {
    return t->allocator.alloc(t->allocator.user, bytes, 16, zero);
}

static void table_free(PhysicsCacheTable* t, void* p) {
    if (p && t->allocator.free) t->allocator.free(t->allocator.user, p);
}

void physics_cache_table_init(PhysicsCacheTable* t, const Allocator* allocator, u32 stride, PhysicsCacheHashFn hash,
                              PhysicsCacheEqualFn equal, u32 slot_count, u32 entry_capacity, u32 lane_count,
                              u32 pending_capacity) {
    QV_ASSERT(is_power_of_two(slot_count) && lane_count > 0);
    memset(t, 0, sizeof(*t));
    t->allocator = *allocator;
    t->stride = stride;
    t->hash_fn = hash;
    t->equal_fn = equal;
    t->slot_count = slot_count;
    t->slot_mask = slot_count - 1;
    t->slots = (u64*)table_alloc(t, (u64)slot_count * sizeof(u64), 0);
    // Filling with 0xFF bytes makes each 64-bit slot equal PHYSICS_CACHE_SLOT_EMPTY, so the
    // allocation above need not be zeroed.
    memset(t->slots, 0xFF, (u64)slot_count * sizeof(u64));
    t->entry_capacity = entry_capacity;
    t->entries = (u8*)table_alloc(t, (u64)entry_capacity * stride, 1);
    t->lane_count = lane_count;
    t->pending_capacity = pending_capacity;
    t->runs = (PhysicsCacheLaneRun*)table_alloc(t, (u64)lane_count * sizeof(PhysicsCacheLaneRun), 1);
    u8* pending = (u8*)table_alloc(t, (u64)lane_count * pending_capacity * stride, 1);
    for (u32 i = 0; i < lane_count; ++i) {
        // All runs start inside one block: with 16 entries of 32 bytes per lane, lane 2 begins at
        // byte 1024. grown stays 0, which stops pend from freeing such an inner pointer.
        t->runs[i].entries = pending + (u64)i * pending_capacity * stride;
        t->runs[i].capacity = pending_capacity;
    }
}

void physics_cache_table_clear(PhysicsCacheTable* t) {
    memset(t->slots, 0xFF, (u64)t->slot_count * sizeof(u64));
    t->entry_count = 0;
    t->dropped = 0;
    for (u32 i = 0; i < t->lane_count; ++i) t->runs[i].count = 0;
}

// Slot index holding key, or -1 with *empty_slot the empty slot the probe reached.
static i64 probe(const PhysicsCacheTable* t, const void* key, u32 hash, u32* empty_slot) {
    u32 s = hash & t->slot_mask;
    for (;;) {
        const u64 v = t->slots[s];
        if (v == PHYSICS_CACHE_SLOT_EMPTY) {
            if (empty_slot) *empty_slot = s;
            return -1;
        }
        // Different keys can share the same 32 hash bits, so a match of the stored hash still
        // needs the key comparison.
        if ((u32)v == hash && t->equal_fn(physics_cache_table_entry(t, (u32)(v >> 32)), key)) return s;
        s = (s + 1) & t->slot_mask;
    }
}

void* physics_cache_table_find(const PhysicsCacheTable* t, const void* key) {
    return physics_cache_table_find_hashed(t, key, (u32)t->hash_fn(key));
}

void* physics_cache_table_find_hashed(const PhysicsCacheTable* t, const void* key, u32 hash) {
    const i64 s = probe(t, key, hash, nullptr);
    return s < 0 ? nullptr : physics_cache_table_entry(t, (u32)(t->slots[s] >> 32));
}

// Puts {hash, index} at the first empty slot from hash & mask.
static void slot_insert(PhysicsCacheTable* t, u32 hash, u32 index) {
    u32 s = hash & t->slot_mask;
    while (t->slots[s] != PHYSICS_CACHE_SLOT_EMPTY) s = (s + 1) & t->slot_mask;
    // Entry 3 with hash 0x12 is stored as 0x0000000300000012. Equal keys are not looked for, so
    // the caller must know the key is absent.
    t->slots[s] = (u64)hash | ((u64)index << 32);
}

static void slots_double(PhysicsCacheTable* t) {
    u64* old = t->slots;
    const u32 old_count = t->slot_count;
    t->slot_count = old_count * 2;
    t->slot_mask = t->slot_count - 1;
    t->slots = (u64*)table_alloc(t, (u64)t->slot_count * sizeof(u64), 0);
    memset(t->slots, 0xFF, (u64)t->slot_count * sizeof(u64));
    for (u32 i = 0; i < old_count; ++i) {
        // The home slot depends on the mask, so each one is placed anew: hash 0x15 starts at 5
        // among 16 slots and at 21 among 32. The stored hash is enough for this; entries do not
        // move.
        if (old[i] != PHYSICS_CACHE_SLOT_EMPTY) slot_insert(t, (u32)old[i], (u32)(old[i] >> 32));
    }
    table_free(t, old);
}

// Appends a copy of entry and gives it a slot, doubling the slot table first when needed.
static void insert_new(PhysicsCacheTable* t, const void* entry, u32 hash) {
    while ((u64)t->slot_count < 2ull * ((u64)t->entry_count + 1)) slots_double(t);
    // entry must not point into t->entries, which can be freed here before the copy below.
    if (t->entry_count + 1 > t->entry_capacity) {
        u32 cap = t->entry_capacity ? t->entry_capacity : 8;
        while (cap < t->entry_count + 1) cap *= 2;
        u8* grown = (u8*)table_alloc(t, (u64)cap * t->stride, 1);
        memcpy(grown, t->entries, (u64)t->entry_count * t->stride);
        table_free(t, t->entries);
        t->entries = grown;
        t->entry_capacity = cap;
    }
    memcpy(physics_cache_table_entry(t, t->entry_count), entry, t->stride);
    slot_insert(t, hash, t->entry_count);
    t->entry_count += 1;
}

b32 physics_cache_table_pend(PhysicsCacheTable* t, u32 lane, const void* entry) {
    QV_ASSERT(lane < t->lane_count);
    PhysicsCacheLaneRun* run = &t->runs[lane];
    if (run->count == run->capacity) {
        const u32 cap = run->capacity ? run->capacity * 2 : 8;
        // The run belongs to one lane but the allocator is shared, so growth takes a spin lock;
        // the expected value goes back to 0 before each retry.
        u32 unlocked = 0;
        while (!atomic_cas_acquire(&t->lock, &unlocked, 1u)) unlocked = 0;
        u8* grown = (u8*)table_alloc(t, (u64)cap * t->stride, 0);
        if (grown) {
            memcpy(grown, run->entries, (u64)run->count * t->stride);
            if (run->grown) table_free(t, run->entries);
        }
        atomic_store_release(&t->lock, 0u);
        if (!grown) {
            atomic_fetch_add(&t->dropped, 1u);
            return 0;
        }
        run->entries = grown;
        run->capacity = cap;
        run->grown = 1;
    }
    memcpy(run->entries + (u64)run->count * t->stride, entry, t->stride);
    run->count += 1;
    return 1;
}

// Takes no lock, although it reads the runs and may allocate, so no lane may pend meanwhile. If
// lanes 0 and 1 both pended a key, lane 1's copy wins, as does the later one within a lane.
void physics_cache_table_commit_pending(PhysicsCacheTable* t) {
    for (u32 l = 0; l < t->lane_count; ++l) {
        PhysicsCacheLaneRun* run = &t->runs[l];
        for (u32 i = 0; i < run->count; ++i) {
            const u8* e = run->entries + (u64)i * t->stride;
            const u32 hash = (u32)t->hash_fn(e);
            const i64 s = probe(t, e, hash, nullptr);
            if (s >= 0) memcpy(physics_cache_table_entry(t, (u32)(t->slots[s] >> 32)), e, t->stride);
            else insert_new(t, e, hash);
        }
        run->count = 0;
    }
}

void physics_cache_table_compact(PhysicsCacheTable* t, PhysicsCacheKeepFn keep_fn, void* user) {
    memset(t->slots, 0xFF, (u64)t->slot_count * sizeof(u64));
    const u32 n = t->entry_count;
    t->entry_count = 0;
    for (u32 i = 0; i < n; ++i) {
        u8* e = (u8*)physics_cache_table_entry(t, i);
        if (!keep_fn(e, user)) continue;
        // The write index cannot pass the read index, so packing in place loses nothing unread:
        // keeping entries 0, 2 and 5 leaves them at 0, 1 and 2.
        if (t->entry_count != i) memcpy(physics_cache_table_entry(t, t->entry_count), e, t->stride);
        const void* kept = physics_cache_table_entry(t, t->entry_count);
        while ((u64)t->slot_count < 2ull * ((u64)t->entry_count + 1)) slots_double(t);
        slot_insert(t, (u32)t->hash_fn(kept), t->entry_count);
        t->entry_count += 1;
    }
}
