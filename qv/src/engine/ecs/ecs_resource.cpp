// Resources: named singletons of a world in chunks of 32 records that never move, and
// allocators owned by a resource.
#include <string.h>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_forward_allocator.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/reflect.h"

// Keeps a world's resources in chunked records reached by 1-based ids, with 0 for none, and builds
// allocators tied to a resource. Names become ids through a linear hash search, and the other
// calls go through the id to the record and its data pointer. Adding appends at the current count,
// so ids stay valid as the chunk array grows. With 32 records per chunk, id 33 is record 0 of
// chunk 1. Owned allocators put a lane check in front of a wrapped allocator.
EcsResource* ecs_resource_record(const EcsWorld* w, u32 id) {
    if (!id || id > (u32)w->resource_count) return nullptr;
    return &w->resources[(id - 1) / ECS_RESOURCE_CHUNK][(id - 1) % ECS_RESOURCE_CHUNK];
}

// Names are compared by hash alone, so two names with equal hashes would be the same resource.
u32 ecs_resource_find(const EcsWorld* w, const char* name) {
    u32 hash = reflect_type_hash(name);
    for (u32 id = 1; id <= (u32)w->resource_count; ++id) {
        if (ecs_resource_record(w, id)->name_hash == hash) return id;
    }
    return 0;
}

// The cache packs the world id above the resource id: world 2, resource 5 is stored as
// 0x0000000200000005. Another world's entry fails the comparison and is searched again. Misses are
// not stored, so a resource added later is still found.
u32 ecs_resource_find_cached(const EcsWorld* w, u64* cache, const char* name) {
    const u64 seen = atomic_load_acquire(cache);
    if ((u32)(seen >> 32) == w->world_id && (u32)seen) return (u32)seen;
    const u32 id = ecs_resource_find(w, name);
    if (id) atomic_store_release(cache, ((u64)w->world_id << 32) | id);
    return id;
}

// Null means either an unknown id or a resource that has no data yet.
void* ecs_resource_get(const EcsWorld* w, u32 id) {
    EcsResource* r = ecs_resource_record(w, id);
    return r ? r->data : nullptr;
}

// Appends without looking for the name; callers search first. The name is kept by pointer and must
// outlive the record.
u32 ecs_resource_add(EcsWorld* w, void* data, u32 size, const char* name) {
    EcsResource* r = (EcsResource*)ecs_chunked_slot(w, (void***)&w->resources, &w->resource_capacity,
                                                    (u32)w->resource_count, ECS_RESOURCE_CHUNK, sizeof(EcsResource));
    r->data = data;
    r->size = size;
    r->name = name;
    r->name_hash = reflect_type_hash(name);
    w->resource_count++;
    // The count after the increment is the new id: the first resource sits at index 0 and gets id
    // 1.
    return (u32)w->resource_count;
}

u32 ecs_resource_register(EcsWorld* w, u32 size, u32 align, const char* name) {
    u32 id = ecs_resource_find(w, name);
    // An existing resource is returned as it is, and the size and alignment passed in are ignored.
    if (id) return id;
    Allocator* a = &w->world_allocator;
    // A size of 0 still allocates one byte, so the data pointer can serve as a sign of presence.
    void* data = a->alloc(a->user, size ? size : 1, align ? align : 16, 1);
    return ecs_resource_add(w, data, size, name);
}

// Reserves an id before any data exists; ecs_resource_set can supply the pointer later.
u32 ecs_resource_declare(EcsWorld* w, const char* name) {
    u32 id = ecs_resource_find(w, name);
    return id ? id : ecs_resource_add(w, nullptr, 0, name);
}

void ecs_resource_set(EcsWorld* w, u32 id, void* data) {
    EcsResource* r = ecs_resource_record(w, id);
    if (r) r->data = data;
}

void* ecs_resource_get_or_alloc(EcsWorld* w, u32 id) {
    EcsResource* r = ecs_resource_record(w, id);
    if (!r) return nullptr;
    if (!r->data) {
        Allocator* a = &w->world_allocator;
        r->data = a->alloc(a->user, r->size ? r->size : 1, 16, 1);
    }
    return r->data;
}

// Returns the address of a record, creating its chunk on first use. Only the array of chunk
// pointers is ever copied, so record addresses stay valid. With 32 per chunk and capacity 4, index
// 130 needs chunk 4, the capacity becomes 8, and the result is record 2 of that chunk.
void* ecs_chunked_slot(EcsWorld* w, void*** chunks, i32* capacity, u32 index, u32 per_chunk, u64 record_size) {
    Allocator* a = &w->world_allocator;
    i32 chunk = (i32)(index / per_chunk);
    if (chunk >= *capacity) {
        i32 cap = *capacity ? *capacity * 2 : 4;
        // Doubling may fall short when the index jumps far ahead.
        if (cap < chunk + 1) cap = chunk + 1;
        void** grown = (void**)a->alloc(a->user, sizeof(void*) * (u64)cap, 16, 1);
        if (*capacity) memcpy(grown, *chunks, sizeof(void*) * (u64)*capacity);
        *chunks = grown;
        *capacity = cap;
    }
    // An empty entry marks a chunk not yet allocated, so new entries of the grown array have to
    // start as null.
    if (!(*chunks)[chunk]) (*chunks)[chunk] = a->alloc(a->user, record_size * per_chunk, 16, 1);
    return (u8*)(*chunks)[chunk] + record_size * (index % per_chunk);
}

// ---------------------------------------------------------------------------
// Owned allocators

struct EcsOwnedAllocator {
    EcsWorld* world;
    u32 resource;
    Allocator wrapped;
};

// With lane checks on, a system may use the allocator only when it declares the owner resource.
static Allocator* owned_target(void* user) { return &((EcsOwnedAllocator*)user)->wrapped; }
static void owned_check(void* user) {
    const EcsOwnedAllocator* o = (const EcsOwnedAllocator*)user;
    ecs_check_owned_alloc(o->world, o->resource);
}
// The check is chosen at compile time, so without lane checks the forwarding uses the no-check
// function.
typedef EcsForwardAllocator<owned_target, QV_LANE_CHECKS ? owned_check : ecs_forward_no_check,
                            QV_LANE_CHECKS ? owned_check : ecs_forward_no_check>
    EcsOwnedForward;

Allocator* ecs_owned_allocator_wrap(Allocator* out, EcsWorld* w, u32 resource, const Allocator* wrapped) {
    // The record is what the returned allocator points to, so it comes from the world's arena and
    // must live as long as that allocator is used.
    Allocator* a = &w->arena_allocator;
    EcsOwnedAllocator* o = (EcsOwnedAllocator*)a->alloc(a->user, sizeof(EcsOwnedAllocator), 16, 1);
    o->world = w;
    o->resource = resource;
    // Copied by value, which lets ecs_owned_allocator pass a local Allocator.
    o->wrapped = *wrapped;
    *out = EcsOwnedForward::make(o);
    return out;
}

Allocator* ecs_owned_allocator(Allocator* out, EcsWorld* w, u32 resource, u64 reserve) {
    // The world's setting is a lower bound; a larger request stands.
    if (reserve < w->bridge_alloc_reserved) reserve = w->bridge_alloc_reserved;
    TlsfHeap* heap = QV_TLSF_CREATE(reserve, QV_KB(64));
    Allocator tlsf;
    tlsf_allocator(&tlsf, heap);
    return ecs_owned_allocator_wrap(out, w, resource, &tlsf);
}
