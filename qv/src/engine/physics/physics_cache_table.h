// The keyed table under the contact cache and the joint impulse cache: a power-of-two slot table
// with linear probing (each slot a 32-bit key hash in its low half and an entry index in its high
// half, all ones when empty) over a dense array of fixed-stride entries, plus one pending run per
// lane where stores of new keys wait, lock-free, for the main lane's commit.
//
// A lane whose run is full grows it (a rare, locked allocation from the table's allocator), so
// whether a new key survives does not depend on how the work fell on the lanes; `dropped` counts
// only stores lost to a failed allocation.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define PHYSICS_CACHE_SLOT_EMPTY 0xFFFFFFFFFFFFFFFFull

// Hash of an entry's key (the table uses the low 32 bits); equality of two entries' keys.
typedef u64 (*PhysicsCacheHashFn)(const void* entry);
typedef b32 (*PhysicsCacheEqualFn)(const void* a, const void* b);
// Whether compaction keeps an entry.
typedef b32 (*PhysicsCacheKeepFn)(const void* entry, void* user);

struct PhysicsCacheLaneRun {
    u8* entries;
    u32 capacity;
    u32 count;
    b32 grown;  // entries were allocated apart from the shared initial buffer
};

struct PhysicsCacheTable {
    u64* slots;
    u32 slot_count;  // a power of two
    u32 slot_mask;
    u8* entries;
    u32 entry_count;
    u32 entry_capacity;
    u32 stride;
    PhysicsCacheHashFn hash_fn;
    PhysicsCacheEqualFn equal_fn;
    Allocator allocator;  // both arrays and grown runs allocate through this copy
    u32 lane_count;
    u32 pending_capacity;  // entries per lane at initialisation
    PhysicsCacheLaneRun* runs;  // lane_count runs
    u32 dropped;  // stores lost to a failed run growth (atomic)
    u32 lock;     // guards the allocator while a lane grows its run
};

// slot_count: a power of two; entry_capacity entries zero-filled; lane_count runs of
// pending_capacity entries each.
void physics_cache_table_init(PhysicsCacheTable* t, const Allocator* allocator, u32 stride, PhysicsCacheHashFn hash,
                              PhysicsCacheEqualFn equal, u32 slot_count, u32 entry_capacity, u32 lane_count,
                              u32 pending_capacity);
// Every slot empty, no entries, no pending entries, dropped 0; capacities stay.
void physics_cache_table_clear(PhysicsCacheTable* t);
// The entry with key's key (key is an entry-shaped probe), or null.
void* physics_cache_table_find(const PhysicsCacheTable* t, const void* key);
// The same with the key's hash (the low 32 bits of hash_fn) already computed by the caller.
void* physics_cache_table_find_hashed(const PhysicsCacheTable* t, const void* key, u32 hash);
// Copies entry into the lane's pending run, growing it when full; 0 when the growth failed.
b32 physics_cache_table_pend(PhysicsCacheTable* t, u32 lane, const void* entry);
// Main lane: every pending entry, lane by lane in order, overwrites the entry of its key or is
// appended (the slot table doubles first when it is below 2 * (count + 1) slots); runs empty.
void physics_cache_table_commit_pending(PhysicsCacheTable* t);
// Keeps the entries keep_fn accepts, in order; the slot table is rebuilt, never shrunk.
void physics_cache_table_compact(PhysicsCacheTable* t, PhysicsCacheKeepFn keep_fn, void* user);
static inline void* physics_cache_table_entry(const PhysicsCacheTable* t, u32 index) {
    return t->entries + (u64)index * t->stride;
}
