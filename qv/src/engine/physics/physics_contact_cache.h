// The contact cache: what the solver learned about a touching pair of bodies, carried from one
// step to the next — accumulated normal and friction impulses per point (warm starting), the
// pair's graph colour and an anchor block for rebuilding the points without collision. Keys are
// the pair's two body keys in pair-record order: (b, a) is another pair.
//
//   ContactCache cache; physics_contact_cache_init(&cache, &allocator, 256);   // lane context needed
//   const ContactCacheEntry* e = physics_contact_cache_find(&cache, key_a, key_b);  // any lane
//   physics_contact_cache_store(&cache, key_a, key_b, points, n, &anchors, colour);  // any lane
//   physics_contact_cache_commit(&cache, nullptr, nullptr);                  // main lane, per step
//
// An entry written in step N is found in step N + 1 and not after, unless rewritten or asleep.
#pragma once

#include "qv/src/engine/physics/physics_cache_table.h"
#include "qv/src/engine/physics/physics_contact_reuse.h"
#include "qv/src/lib/base.h"

#define CONTACT_CACHE_MAX_POINTS 8
// Cache frame after initialisation and clear.
#define CONTACT_CACHE_FIRST_FRAME 2

struct CachedContactPoint {
    u16 feature;
    u16 reserved;
    f32 normal_impulse;
    f32 tangent_impulse[2];
};

struct ContactCacheEntry {
    u64 key_a;
    u64 key_b;
    u32 frame;        // cache frame of the last write
    u8 point_count;   // 0 .. 8
    u32 asleep;       // kept and found whatever its frame
    u8 colour;        // 255: none
    CachedContactPoint points[CONTACT_CACHE_MAX_POINTS];
    ContactAnchors anchors;
};

struct ContactCache {
    PhysicsCacheTable table;  // slots, entries, per-lane pending runs, dropped
    u32 frame;
    f32 reuse_tolerance;  // 0.05; manifold reuse is tried only above 0
};

// (key a, key b, user) -> non-zero for true.
typedef i32 (*ContactCachePredicate)(u64 key_a, u64 key_b, void* user);

// Slot count 64, doubled while below 2 * expected; entry capacity expected (64 when not
// positive); lane count from the calling thread's context; per-lane pending run expected / lanes,
// at least 128.
void physics_contact_cache_init(ContactCache* cache, const Allocator* allocator, i32 expected_pairs);
void physics_contact_cache_clear(ContactCache* cache);
// The entry written in the previous step (or asleep), else null.
ContactCacheEntry* physics_contact_cache_find(ContactCache* cache, u64 key_a, u64 key_b);
// At most 8 points are kept; anchors null keeps an existing entry's anchors (a new entry gets none).
void physics_contact_cache_store(ContactCache* cache, u64 key_a, u64 key_b, const CachedContactPoint* points,
                                 i32 point_count, const ContactAnchors* anchors, u8 colour);
void physics_contact_cache_write_entry(ContactCache* cache, ContactCacheEntry* entry, const CachedContactPoint* points,
                                       i32 point_count, const ContactAnchors* anchors, u8 colour);
// Main lane, once per step: takes the lanes' new entries, compacts when more than half of over 64
// entries are stale, and advances the frame. carry (may be null) keeps last step's entries alive.
void physics_contact_cache_commit(ContactCache* cache, ContactCachePredicate carry, void* user);
void physics_contact_cache_compact(ContactCache* cache);
void physics_contact_cache_mark_asleep(ContactCache* cache, ContactCachePredicate predicate, void* user);
void physics_contact_cache_check_asleep(ContactCache* cache, ContactCachePredicate predicate, void* user);
void physics_contact_cache_wake_body(ContactCache* cache, u64 key);
void physics_contact_cache_forget_body(ContactCache* cache, u64 key);
void physics_contact_cache_probe_init(ContactCacheEntry* probe, u64 key_a, u64 key_b);
u64 physics_contact_cache_key_hash(const void* entry);
b32 physics_contact_cache_key_equal(const void* a, const void* b);
static inline u32 physics_contact_cache_count(const ContactCache* cache) { return cache->table.entry_count; }
static inline ContactCacheEntry* physics_contact_cache_entry(const ContactCache* cache, u32 i) {
    return (ContactCacheEntry*)physics_cache_table_entry(&cache->table, i);
}
