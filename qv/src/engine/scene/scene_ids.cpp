// Stable ids: their combination, the one hash map of the scene layer, and the collections
// that order a scene's entities for saving and walk a hierarchy.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/os/os_thread.h"

// Makes non-zero 64-bit ids, maps them to fixed-stride records, and uses that map to walk scene
// entities. The map is open addressing over two arrays: records lie densely in insertion order,
// and each slot packs a record index above the 32-bit hash of its key. Growing the slots therefore
// leaves record indexes unchanged, and nothing here removes an entry. The sorted collection first
// gives an id to entities without the component, then sorts by id; the hierarchy walk groups
// children under their parent in a map of the same kind.
#define SCENE_IDS_MSG_NO_MEMORY "scene: no memory for a stable id map of % slots"

// A slot is (record index << 32) | hash. Slots are filled with 0xff bytes, so a high half of
// 0xFFFFFFFF means empty and can never serve as a record index.
#define SID_EMPTY_HIGH 0xFFFFFFFFu

// Only t is multiplied, so swapping s and t generally gives another id. The later steps are
// invertible: for a fixed s, different t values stay distinct until the last line, where 0 becomes
// 1 because 0 stands for no id. With s = t = 0 every step yields 0 and the result is 1.
u64 stable_id_combine(u64 s, u64 t) {
    u64 x = s ^ (t * 0x9e3779b97f4a7c15ull);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x ? x : 1;
}

u32 scene_sid_hash(u64 k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return (u32)k;
}

// Gives the smallest power of two from 16 up that holds n: 17 gives 32. Callers mask with the
// result minus one. n must not exceed 2^31, or the shift wraps to 0 and the loop never ends.
static u32 pow2_at_least(u64 n) {
    u32 c = 16;
    while (c < n) c <<= 1;
    return c;
}

static u64* sid_slots_alloc(Allocator* a, u32 capacity) {
    u64* slots = (u64*)a->alloc(a->user, (u64)capacity * sizeof(u64), 16, 0);
    QV_ASSERT_MSG(slots, SCENE_IDS_MSG_NO_MEMORY, capacity);
    memset(slots, 0xff, (u64)capacity * sizeof(u64));
    return slots;
}

// capacity counts slots and records counts records; ask for at least twice as many slots as
// records to avoid rehashing. With records 0 the array is first allocated by an insert. Each
// record must begin with its u64 key.
void scene_sid_map_init(SceneSidMap* m, u32 capacity, u32 stride, u32 records, Allocator* allocator) {
    *m = SceneSidMap{};
    m->capacity = pow2_at_least(capacity);
    m->mask = m->capacity - 1;
    m->stride = stride;
    m->allocator = allocator;
    m->slots = sid_slots_alloc(allocator, m->capacity);
    if (records) {
        m->records = (u8*)allocator->alloc(allocator->user, (u64)records * stride, 16, 0);
        m->record_capacity = records;
    }
}

static inline u64 record_key(const SceneSidMap* m, u32 index) {
    u64 k;
    memcpy(&k, m->records + (u64)index * m->stride, sizeof k);
    return k;
}

// The pointer leads into the record array, so an insert that grows the array invalidates it. The
// probe ends because inserts always leave empty slots.
void* scene_sid_map_find(const SceneSidMap* m, u64 key) {
    if (!m->slots) return nullptr;
    const u32 h = scene_sid_hash(key);
    for (u32 i = h & m->mask;; i = (i + 1) & m->mask) {
        const u64 e = m->slots[i];
        if ((u32)(e >> 32) == SID_EMPTY_HIGH) return nullptr;
        if ((u32)e == h && record_key(m, (u32)(e >> 32)) == key) return m->records + (e >> 32) * m->stride;
    }
}

static void sid_map_grow(SceneSidMap* m) {
    const u32 capacity = m->capacity * 2;
    u64* slots = sid_slots_alloc(m->allocator, capacity);
    for (u32 i = 0; i < m->capacity; ++i) {
        const u64 e = m->slots[i];
        if ((u32)(e >> 32) == SID_EMPTY_HIGH) continue;
        // The slot's low half is the full 32-bit hash, so entries can be placed under the wider
        // mask without reading records. Keys are already distinct, so no comparison is needed.
        u32 j = (u32)e & (capacity - 1);
        while ((u32)(slots[j] >> 32) != SID_EMPTY_HIGH) j = (j + 1) & (capacity - 1);
        slots[j] = e;
    }
    if (m->allocator->free) m->allocator->free(m->allocator->user, m->slots);
    m->slots = slots;
    m->capacity = capacity;
    m->mask = capacity - 1;
}

// Returns the record's index. For a key already present the stored record stays untouched, and the
// index of the old one comes back.
u32 scene_sid_map_insert(SceneSidMap* m, const void* record, b32* inserted) {
    u64 key;
    memcpy(&key, record, sizeof key);
    const u32 h = scene_sid_hash(key);
    for (;;) {
        u32 i = h & m->mask;
        for (;; i = (i + 1) & m->mask) {
            const u64 e = m->slots[i];
            if ((u32)(e >> 32) == SID_EMPTY_HIGH) break;
            if ((u32)e == h && record_key(m, (u32)(e >> 32)) == key) {
                if (inserted) *inserted = 0;
                return (u32)(e >> 32);
            }
        }
        // Keeps the table at most half full. With 16 slots the eighth record still fits (16 < 16
        // is false), while the ninth (16 < 18) doubles the table. The probe then starts over, as i
        // belonged to the old slots.
        if ((u64)m->capacity < 2ull * m->count + 2) {
            sid_map_grow(m);
            continue;
        }
        if (m->count == m->record_capacity) {
            m->records = (u8*)array_grow(m->records, &m->record_capacity, m->count + 1, m->stride, 0, m->allocator, 0);
        }
        u8* dst = m->records + (u64)m->count * m->stride;
        // memmove, because sid_index_build passes records from the very array being filled.
        if (dst != record) memmove(dst, record, m->stride);
        m->slots[i] = ((u64)m->count << 32) | h;
        if (inserted) *inserted = 1;
        return m->count++;
    }
}

// Indexes the caller's array of 16-byte records in place, without copying it. Duplicates drop out,
// the first one wins, and later records slide down: keys 5, 7, 5, 9 become 5, 7, 9 and *count
// becomes 3. The write position never passes the read position, and 2n + 2 slots mean no growth on
// the way.
void sid_index_build(SceneSidMap* m, u64* records, u32* count, Allocator* allocator) {
    const u32 n = *count;
    *m = SceneSidMap{};
    m->capacity = pow2_at_least(2ull * n + 2);
    m->mask = m->capacity - 1;
    m->stride = 16;
    m->allocator = allocator;
    m->slots = sid_slots_alloc(allocator, m->capacity);
    m->records = (u8*)records;
    m->record_capacity = n;
    for (u32 i = 0; i < n; ++i) scene_sid_map_insert(m, records + 2ull * i, nullptr);
    *count = m->count;
}

// ---------------------------------------------------------------------------

static Rng time_generator() {
    Rng r;
    rng_seed(&r, (u32)os_time_ns());
    return r;
}

static u64 draw_id(Rng* r) {
    const u64 v = rng_next_u64(r);
    return v ? v : 1;
}

// A stored id of 0 counts as unassigned and is replaced. The generator advances only when an id is
// drawn.
u64 scene_stable_id_get_or_assign(EcsWorld* w, EcsEntity e, u64 component, Rng* generator) {
    const EcsStableId* have = (const EcsStableId*)ecs_get(w, e, component);
    if (have && have->id) return have->id;
    EcsStableId id = {draw_id(generator)};
    ecs_set(w, e, component, &id);
    return id.id;
}

void scene_collect_sorted(EcsWorld* w, EcsQuery* q, EcsEntity** out_entities, u64** out_ids, u32* out_count,
                          Allocator* a) {
    Rng gen = time_generator();
    const u64 sid = ecs_component_register(w, sizeof(EcsStableId), alignof(EcsStableId), "EcsStableId");
    // Ids are set after the walk: setting one moves the entity to another table.
    u32 cap = 64, n = 0;
    EcsEntity* missing = (EcsEntity*)a->alloc(a->user, cap * sizeof(EcsEntity), 16, 0);
    EcsIter it;
    ecs_iter_init(&it, q);
    while (ecs_iter_next_table(&it)) {
        if (ecs_table_has(it.table, sid)) continue;
        for (u32 i = 0; i < it.count; ++i) {
            missing = (EcsEntity*)array_grow(missing, &cap, n + 1, sizeof(EcsEntity), 0, a, 0);
            missing[n++] = it.entities[i];
        }
    }
    for (u32 i = 0; i < n; ++i) {
        EcsStableId id = {draw_id(&gen)};
        ecs_set(w, missing[i], sid, &id);
    }
    u32 ecap = 64, count = 0;
    EcsEntity* ents = (EcsEntity*)a->alloc(a->user, ecap * sizeof(EcsEntity), 16, 0);
    u64* ids = (u64*)a->alloc(a->user, ecap * sizeof(u64), 16, 0);
    ecs_iter_init(&it, q);
    while (ecs_iter_next_table(&it)) {
        i32 col = ecs_table_column_index(it.table, sid);
        for (u32 i = 0; i < it.count; ++i) {
            // The first array_grow raises ecap, so ids needs its own copy of the old capacity, or
            // it would not grow along with ents.
            u32 c2 = ecap;
            ents = (EcsEntity*)array_grow(ents, &ecap, count + 1, sizeof(EcsEntity), 0, a, 0);
            ids = (u64*)array_grow(ids, &c2, count + 1, sizeof(u64), 0, a, 0);
            ents[count] = it.entities[i];
            ids[count] = col >= 0 ? ((const EcsStableId*)ecs_table_element(it.table, it.first_row + i, col))->id : 0;
            count++;
        }
    }
    u32* pos = (u32*)a->alloc(a->user, (u64)(count ? count : 1) * sizeof(u32), 16, 0);
    u32* tmp_pos = (u32*)a->alloc(a->user, (u64)(count ? count : 1) * sizeof(u32), 16, 0);
    u64* tmp_ids = (u64*)a->alloc(a->user, (u64)(count ? count : 1) * sizeof(u64), 16, 0);
    EcsEntity* sorted = (EcsEntity*)a->alloc(a->user, (u64)(count ? count : 1) * sizeof(EcsEntity), 16, 0);
    for (u32 i = 0; i < count; ++i) pos[i] = i;
    const RadixSortDesc desc = {};
    // The sort carries positions, not entities: ids 9, 3, 5 give payload 1, 2, 0, which then picks
    // the entities in order. Read keys and payload through r, which names the buffers holding the
    // result.
    RadixSortResult r = radix_sort_u64(ids, pos, tmp_ids, tmp_pos, count, &desc);
    for (u32 i = 0; i < count; ++i) sorted[i] = ents[r.payload[i]];
    *out_entities = sorted;
    *out_ids = (u64*)r.keys;
    *out_count = count;
}

// parent must stay first, as the map reads its key there. first_child heads a list linked through
// next[], ended by 0xFFFFFFFF.
struct HierarchyParent {
    u64 parent;
    u32 first_child;
};

// Breadth first: out is both result and queue, so a parent always precedes its children and root
// comes first. Parent links must not form a cycle, since visited entities are not marked.
void scene_collect_hierarchy(SceneSystem* s, EcsEntity root, DynArray<u64>* out, Allocator* a) {
    EcsWorld* w = s->world;
    const u64 parent_id = ecs_component_register(w, sizeof(EcsParent), alignof(EcsParent), "EcsParent");
    u32 n = ecs_query_count(s->parent_query_ref);
    EcsEntity* child = (EcsEntity*)a->alloc(a->user, (u64)(n + 1) * sizeof(EcsEntity), 16, 0);
    u32* next = (u32*)a->alloc(a->user, (u64)(n + 1) * sizeof(u32), 16, 0);
    SceneSidMap parents;
    // Sized for n distinct parents, so neither slots nor records grow while filling.
    scene_sid_map_init(&parents, 2 * n + 2, sizeof(HierarchyParent), n + 1, a);
    u32 used = 0;
    EcsIter it;
    ecs_iter_init(&it, s->parent_query_ref);
    while (ecs_iter_next_table(&it)) {
        i32 col = ecs_table_column_index(it.table, parent_id);
        for (u32 i = 0; i < it.count && used < n; ++i) {
            const u64 p = ((const EcsParent*)ecs_table_element(it.table, it.first_row + i, col))->parent;
            if (!p) continue;
            HierarchyParent rec = {p, 0xFFFFFFFFu};
            u32 k = scene_sid_map_insert(&parents, &rec, nullptr);
            HierarchyParent* r = (HierarchyParent*)(parents.records + (u64)k * parents.stride);
            child[used] = it.entities[i];
            // Each child is pushed at the head of its parent's list, so siblings come out in
            // reverse query order.
            next[used] = r->first_child;
            r->first_child = used++;
        }
    }
    *out = DynArray<u64>{};
    out->allocator = a;
    out->items = (u64*)array_grow(nullptr, &out->capacity, 64, sizeof(u64), 0, a, 0);
    out->items[out->length++] = root;
    for (u32 i = 0; i < out->length; ++i) {
        const HierarchyParent* r = (const HierarchyParent*)scene_sid_map_find(&parents, out->items[i]);
        if (!r) continue;
        for (u32 j = r->first_child; j != 0xFFFFFFFFu; j = next[j]) {
            out->items = (u64*)array_grow(out->items, &out->capacity, out->length + 1, sizeof(u64), 0, a, 0);
            out->items[out->length++] = child[j];
        }
    }
}
