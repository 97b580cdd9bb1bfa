// The transform module: children lists kept from parent links, and world transform propagation.
#include "qv/src/engine/ecs/transform/ecs_transform.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Ids

#define TRANSFORM_ID(T) ECS_COMPONENT_ID(w, T)

// TRANSFORM_ID expands to a lookup on a variable named w, so the world parameter must keep that
// name here. The ids are resolved for the world passed in, which is why callers fetch them again
// instead of sharing one static copy between worlds.
EcsTransformIds ecs_transform_ids(EcsWorld* w) {
    EcsTransformIds ids;
    ids.local = TRANSFORM_ID(LocalTransform);
    ids.world = TRANSFORM_ID(WorldTransform);
    ids.parent_to_world = TRANSFORM_ID(ParentToWorldTransform);
    ids.parent = TRANSFORM_ID(EcsParent);
    ids.previous_parent = TRANSFORM_ID(EcsPreviousParent);
    ids.children = TRANSFORM_ID(EcsChildren);
    ids.bone_attachment = TRANSFORM_ID(EcsBoneAttachment);
    ids.bone_attachment_spec = TRANSFORM_ID(EcsBoneAttachmentSpec);
    ids.copy_parent_tag = TRANSFORM_ID(CopyParentWorldTransformTag);
    ids.skinned_model = TRANSFORM_ID(EcsSkinnedModel);
    return ids;
}

// The cache is one 64-bit word: the world id in the upper half, the resource id in the lower. It
// serves one world at a time, so a call for another world fails the tag test, looks the name up
// again and replaces the entry.
static u32 collector_resource(EcsWorld* w) {
    static u64 cache;
    if ((u32)(atomic_load_acquire(&cache) >> 32) == w->world_id) return (u32)cache;
    u32 id = ecs_resource_find(w, "ParentChangeCollector");
    // A failed lookup returns 0 and is not stored, so a collector registered later is still found
    // by the next call.
    if (id) atomic_store_release(&cache, ((u64)w->world_id << 32) | id);
    return id;
}

ParentChangeCollector* ecs_transform_collector(EcsWorld* w) {
    return (ParentChangeCollector*)ecs_resource_get(w, collector_resource(w));
}

// ---------------------------------------------------------------------------
// Initialisation

static void children_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld* w) {
    // The item arrays come from the collector's pool, not from the component storage, so the
    // collector is needed to give them back. When it is gone, the lists are left as they are.
    ParentChangeCollector* pcc = ecs_transform_collector(w);
    EcsChildren* lists = (EcsChildren*)element;
    for (u32 i = 0; i < count; ++i) {
        if (!lists[i].items || !pcc) continue;
        pcc->children_pool.free(pcc->children_pool.user, lists[i].items);
        // Clearing the pointer makes a second pass over the same element skip it, so the array is
        // not returned to the pool twice.
        lists[i].items = nullptr;
    }
}

// Works on a copy, so the caller's descriptor is not changed. A null descriptor and a zero
// bucket_capacity both end at 256 records, which means zero can't be used to ask for an empty
// bucket.
EcsTransformDesc ecs_transform_desc_defaults(const EcsTransformDesc* desc) {
    EcsTransformDesc d = desc ? *desc : EcsTransformDesc{};
    if (!d.bucket_capacity) d.bucket_capacity = 256;
    return d;
}

// Sets up the collector that the collect and propagation systems bind as a resource. An already
// registered resource keeps its id; its contents are then reset and filled in again from the
// start.
void ecs_transform_init(EcsWorld* w, const EcsTransformDesc* desc_in) {
    const EcsTransformIds ids_value = ecs_transform_ids(w);
    const EcsTransformIds* ids = &ids_value;
    ecs_component_set_dtor(w, ids->children, children_dtor);
    EcsTransformDesc desc = ecs_transform_desc_defaults(desc_in);
    u32 res = ecs_resource_find(w, "ParentChangeCollector");
    if (!res) res = ecs_resource_register(w, sizeof(ParentChangeCollector), alignof(ParentChangeCollector),
                                          "ParentChangeCollector");
    ThreadContext* ctx = tctx_get();
    u32 lanes = ctx ? ctx->thread_count : 1;  // a flush's job may be wider than this scope
    Allocator* a = &w->world_allocator;
    ParentChangeCollector* pcc = (ParentChangeCollector*)ecs_resource_get_or_alloc(w, res);
    *pcc = ParentChangeCollector{};
    // One arena for each pair of task and kind, laid out as task * ECS_TRANSFORM_BUCKET_KINDS +
    // kind. open_bucket takes a block count of 0 to mean "not opened yet", so this memory has to
    // start zeroed.
    pcc->buckets = (BlockArena*)a->alloc(a->user, sizeof(BlockArena) * lanes * ECS_TRANSFORM_BUCKET_KINDS, 16, 1);
    pcc->lane_allocators = (Allocator*)a->alloc(a->user, sizeof(Allocator) * lanes, 16, 1);
    pcc->bucket_capacity = desc.bucket_capacity;
    pcc->lane_count = lanes;
    ecs_owned_allocator(&pcc->children_pool, w, res, QV_MB(8));
    // These ids are kept in the collector so that walk_begin can copy them for each propagation
    // run without resolving them by type again.
    pcc->local_id = ids->local;
    pcc->world_id = ids->world;
    pcc->parent_to_world_id = ids->parent_to_world;
    pcc->children_id = ids->children;
    pcc->bone_attachment_id = ids->bone_attachment;
    pcc->copy_parent_tag_id = ids->copy_parent_tag;
    pcc->skinned_model_id = ids->skinned_model;
}

// ---------------------------------------------------------------------------
// Buckets

static const u32 kRecord = (u32)sizeof(ParentChange);

// Counts records from the bytes used, which is exact only while a bucket holds nothing but
// ParentChange records pushed with size kRecord. The apply system divides each block separately
// and sizes its arrays from this sum, so the two counts must agree.
static u32 bucket_records(const BlockArena* b) {
    u64 used = 0;
    for (i32 i = 0; i < b->count; ++i) used += (u64)b->blocks[i].used;
    return (u32)(used / kRecord);
}

static Arena* lane_first_temp() {
    ThreadContext* ctx = tctx_get();
    return ctx ? ctx->temp[0] : tctx_fallback_arena();
}

// Returns the bucket of one task and one kind: 0 for new children, 1 for reparented ones, 2 for
// orphans. Since each task appends to its own buckets, collecting needs no lock. The arena is set
// up on first use after the apply system has cleared it.
static BlockArena* open_bucket(ParentChangeCollector* pcc, u32 task, u32 kind) {
    QV_ASSERT_MSG(task < pcc->lane_count, ECS_TRANSFORM_MSG_TASK_RANGE, task, pcc->lane_count);
    BlockArena* b = &pcc->buckets[task * ECS_TRANSFORM_BUCKET_KINDS + kind];
    if (!b->count) {
        ThreadContext* ctx = tctx_get();
        u32 lane = ctx ? ctx->lane : 0;
        // Chosen by the running lane, not by the task index, because the memory behind it is the
        // temporary arena of the thread that executes this call.
        Allocator* la = &pcc->lane_allocators[lane < pcc->lane_count ? lane : 0];
        arena_allocator(la, lane_first_temp());
        // A block is sized to hold bucket_capacity records, so the default gives 256 changes
        // before a second block is needed.
        block_arena_init(b, (i32)(pcc->bucket_capacity * kRecord), la);
    }
    return b;
}

static void record_change(BlockArena* b, EcsEntity parent, EcsEntity child, i32 kind) {
    if (!block_arena_fits(b, kRecord, 8)) {
        // Estimates what the next push will take from the arena, so that running out of frame
        // memory is reported with the record count and the space left, before the push is tried.
        u64 cost = align_up((u64)b->block_size, 16);
        // When the block table is full it has to grow as well: 16 bytes an entry for twice the
        // capacity, or for 4 entries at first, plus 16. A full table of 4 therefore adds 16 * 8 +
        // 16 = 144 bytes, and the first table 16 * 4 + 16 = 80.
        if (b->count == b->capacity) cost += 16ull * (b->capacity ? (u64)b->capacity * 2 : 4) + 16;
        Arena* arena = lane_first_temp();
        QV_ASSERT_MSG(arena_remaining(arena) >= cost, ECS_TRANSFORM_MSG_FRAME_MEMORY, bucket_records(b),
                      fmt_bytes(arena_remaining(arena)));
    }
    ParentChange* c = (ParentChange*)block_arena_push(b, kRecord, 8);
    *c = ParentChange{parent, child, kind};
}

// 1 when making parent the parent of child would close a cycle: parent is child or below it.
static b32 closes_cycle(EcsWorld* w, u64 parent_id, EcsEntity child, EcsEntity parent) {
    // A chain without a loop can't visit more entities than the world holds. The bound ends the
    // walk when the ancestors already form a loop that doesn't contain child, which the comparison
    // with child alone would follow forever. With 3 entities the bound starts at 4 and the fifth
    // step returns 1.
    i32 bound = ecs_entity_count(w) + 1;
    for (EcsEntity e = parent; e; --bound) {
        // The test comes before the first step upwards, so an entity named as its own parent is
        // refused at once. A null parent never enters the loop and counts as no cycle.
        if (e == child || bound <= 0) return 1;
        const EcsParent* p = (const EcsParent*)ecs_get(w, e, parent_id);
        if (!p) return 0;
        e = p->parent;
    }
    return 0;
}

// Only reports the refusal. Each caller undoes the link in its own way: a new child loses its
// EcsParent, a reparented one gets its previous parent back.
static void refuse_link(EcsEntity parent, EcsEntity child) {
    QV_ERROR("ecs", ECS_TRANSFORM_MSG_PARENT_CYCLE, parent, child);
}

// ---------------------------------------------------------------------------
// Collect systems

static const EcsTerm kNewChildrenTerms[] = {EcsIn(EcsParent), EcsNot(EcsPreviousParent),
                                            EcsResInOut(ParentChangeCollector)};
// EcsPreviousParent records the parent an entity is currently filed under. EcsParent alone means
// not filed yet, both together mean filed and possibly moved, and EcsPreviousParent alone means
// the link was taken away. The three collect queries therefore never match the same entity in the
// same state.
static const EcsTerm kReparentTerms[] = {EcsIn(EcsParent), EcsIn(EcsPreviousParent),
                                         EcsResInOut(ParentChangeCollector)};
// An EcsNot term still takes up a position in the bound columns. That is why the collector is read
// from col[2] here, although only one component is fetched before it.
static const EcsTerm kOrphanTerms[] = {EcsIn(EcsPreviousParent), EcsNot(EcsParent),
                                       EcsResInOut(ParentChangeCollector)};
static const EcsTerm kApplyTerms[] = {EcsResInOut(ParentChangeCollector)};
static const EcsTerm kEnsureWorldTerms[] = {EcsIn(LocalTransform), EcsNot(WorldTransform)};
// Matches only roots that have children. The walk writes the transforms of descendants, which are
// not rows of this query, hence the extern terms for the two written components.
static const EcsTerm kHierarchyTerms[] = {EcsIn(WorldTransform),          EcsIn(EcsChildren),
                                          EcsNot(EcsParent),              EcsExternOut(WorldTransform),
                                          EcsExternOut(ParentToWorldTransform), EcsResIn(ParentChangeCollector)};
static const EcsTerm kLocalPropagateTerms[] = {EcsIn(LocalTransform), EcsIn(EcsParent), EcsExternOut(WorldTransform),
                                               EcsExternOut(ParentToWorldTransform),
                                               EcsResIn(ParentChangeCollector)};

// The entities a collect invocation files, with their new EcsPreviousParent (and, for newly
// parented ones, an identity ParentToWorldTransform), set in one block at the end.
struct Filing {
    ScratchScope scratch;
    EcsEntity* entities;
    EcsPreviousParent* filed;
    ParentToWorldTransform* identity;  // null when not set
    u32 count;
};

// The capacity must cover every filing_add that follows, since adding does no bounds check.
// Callers pass the row count and add at most once for each row. Each begin needs its filing_end,
// even when nothing was added, because that is where the scratch memory is released.
static void filing_begin(Filing* f, u32 capacity, b32 with_identity) {
    // The bucket blocks grow in the lane's first temporary arena: scratch takes the second.
    tctx_scratch_begin(&f->scratch, lane_first_temp());
    Allocator* a = &f->scratch.allocator;
    f->entities = (EcsEntity*)a->alloc(a->user, sizeof(EcsEntity) * capacity, 16, 0);
    f->filed = (EcsPreviousParent*)a->alloc(a->user, sizeof(EcsPreviousParent) * capacity, 16, 0);
    f->identity = with_identity
                      ? (ParentToWorldTransform*)a->alloc(a->user, sizeof(ParentToWorldTransform) * capacity, 16, 0)
                      : nullptr;
    f->count = 0;
}

static void filing_add(Filing* f, EcsEntity child, EcsEntity parent) {
    f->entities[f->count] = child;
    f->filed[f->count].parent = parent;
    if (f->identity) {
        WorldTransform id = ecs_transform_identity();
        // Copies a WorldTransform byte for byte into a ParentToWorldTransform, as the propagation
        // code does with the parent's transform. The two types must keep the same size and field
        // layout.
        memcpy(&f->identity[f->count], &id, sizeof id);
    }
    f->count++;
}

static void filing_end(Filing* f, EcsWorld* w, const EcsTransformIds* ids) {
    if (f->count) {
        // The second column is filled in even when identity is null, but the column count passed
        // below is then 1, so it is not part of the block.
        EcsSetBlockColumn columns[2] = {{ids->previous_parent, f->filed}, {ids->parent_to_world, f->identity}};
        EcsSetBlock block = {f->entities, f->count, columns, f->identity ? 2u : 1u};
        ecs_set_block(w, &block);
    }
    tctx_temp_end(&f->scratch.temp);
}

// Handles entities that have a parent but are not filed yet. Filing them sets EcsPreviousParent,
// which takes them out of this query and into the reparent query, so each link is added once.
void transform_collect_new_children_system(EcsIter* it) {
    if (!it->count) return;
    void* col[3];
    ecs_iter_bind_columns(it, kNewChildrenTerms, 3, col);
    const EcsParent* parents = (const EcsParent*)col[0];
    ParentChangeCollector* pcc = (ParentChangeCollector*)col[2];
    EcsWorld* w = it->world;
    const EcsTransformIds ids = ecs_transform_ids(w);
    BlockArena* bucket = open_bucket(pcc, it->task_index, 0);
    Filing filing;
    filing_begin(&filing, it->count, 1);
    for (u32 i = 0; i < it->count; ++i) {
        EcsEntity child = it->entities[i];
        // Checked before anything is recorded: a refused child leaves no change in the bucket and
        // no EcsPreviousParent, and its EcsParent is removed so that it does not match again.
        if (closes_cycle(w, ids.parent, child, parents[i].parent)) {
            refuse_link(parents[i].parent, child);
            ecs_remove(w, child, ids.parent);
            continue;
        }
        record_change(bucket, parents[i].parent, child, PARENT_CHANGE_ADD);
        filing_add(&filing, child, parents[i].parent);
    }
    filing_end(&filing, w, &ids);
}

// Finds moved entities by comparing the current parent with the filed one. A move from A to B
// becomes a removal from A, an addition to B and a new filed parent B.
void transform_collect_reparent_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[3];
    ecs_iter_bind_columns(it, kReparentTerms, 3, col);
    const EcsParent* parents = (const EcsParent*)col[0];
    const EcsPreviousParent* previous = (const EcsPreviousParent*)col[1];
    ParentChangeCollector* pcc = (ParentChangeCollector*)col[2];
    EcsWorld* w = it->world;
    const EcsTransformIds ids = ecs_transform_ids(w);
    BlockArena* bucket = open_bucket(pcc, it->task_index, 1);
    Filing filing;
    filing_begin(&filing, it->count, 0);
    for (u32 i = 0; i < it->count; ++i) {
        // The change test above answers for the whole iteration, so rows whose parent is the same
        // as before still arrive here and must be passed over. Otherwise they would be removed
        // from their list and added again.
        if (parents[i].parent == previous[i].parent) continue;
        EcsEntity child = it->entities[i];
        if (closes_cycle(w, ids.parent, child, parents[i].parent)) {
            // Undone: the entity stays filed under its previous parent.
            refuse_link(parents[i].parent, child);
            // Restoring the filed parent makes the two components equal again, so later runs see
            // no move. No change is recorded, as the children lists were never touched.
            EcsParent back = {previous[i].parent};
            ecs_set(w, child, ids.parent, &back);
            continue;
        }
        record_change(bucket, previous[i].parent, child, PARENT_CHANGE_REMOVE);
        record_change(bucket, parents[i].parent, child, PARENT_CHANGE_ADD);
        filing_add(&filing, child, parents[i].parent);
    }
    filing_end(&filing, w, &ids);
}

void transform_collect_orphan_system(EcsIter* it) {
    if (!it->count) return;
    void* col[3];
    ecs_iter_bind_columns(it, kOrphanTerms, 3, col);
    const EcsPreviousParent* previous = (const EcsPreviousParent*)col[0];
    ParentChangeCollector* pcc = (ParentChangeCollector*)col[2];
    const EcsTransformIds ids_value = ecs_transform_ids(it->world);
    const EcsTransformIds* ids = &ids_value;
    BlockArena* bucket = open_bucket(pcc, it->task_index, 2);
    for (u32 i = 0; i < it->count; ++i) {
        // EcsParent is already gone at this point, so the filed parent is the only record of which
        // list still holds the child.
        record_change(bucket, previous[i].parent, it->entities[i], PARENT_CHANGE_REMOVE);
        // Without this removal the entity would match again on the next run and be recorded as an
        // orphan each time.
        ecs_remove(it->world, it->entities[i], ids->previous_parent);
    }
}

// ---------------------------------------------------------------------------
// Grouping changes by parent

struct ParentEntry {
    EcsEntity parent;
    i32 adds;
    // Points into the parent's component, or into the new lists made by size_lists. It stays null
    // for a parent that has no EcsChildren and receives only removals.
    EcsChildren* list;
};

struct ParentMap {
    u64* slots;  // {u32 hash, u32 entry}; all ones = empty
    // Must be a power of two, as probing wraps with capacity - 1 as a mask.
    u32 capacity;
    // Allocated once for as many entries as there are records and never grown. That is enough
    // because a record can introduce at most one new parent.
    ParentEntry* entries;
    u32 count;
    Allocator* allocator;
};

// An occupied slot could equal this value only with entry index 0xFFFFFFFF, far beyond what the
// entry array holds. All bytes being 0xFF is also what lets map_alloc_slots clear the slots with
// memset.
static const u64 kEmptySlot = ~0ull;

static u32 parent_hash(EcsEntity parent) { return (u32)((parent * 0x9E3779B97F4A7C15ull) >> 32); }

static void map_alloc_slots(ParentMap* m, u32 capacity) {
    m->slots = (u64*)m->allocator->alloc(m->allocator->user, sizeof(u64) * capacity, 16, 0);
    memset(m->slots, 0xFF, sizeof(u64) * capacity);
    m->capacity = capacity;
}

static void map_init(ParentMap* m, Allocator* a, u32 records) {
    *m = ParentMap{};
    m->allocator = a;
    // The slot count is the first power of two, from 16 up, that is at least twice the records:
    // 100 records give 256 slots, since 128 is still below 200.
    u32 cap = 16;
    while (cap < 2 * records) cap *= 2;
    map_alloc_slots(m, cap);
    m->entries = (ParentEntry*)a->alloc(a->user, sizeof(ParentEntry) * (records ? records : 1), 16, 0);
}

// Puts an entry in the first free slot at or after its hash position. It does not look for the
// parent first, so the caller must know that it is absent, and a free slot must exist or the probe
// would not end.
static void map_place(ParentMap* m, u32 hash, u32 entry) {
    u32 i = hash & (m->capacity - 1);
    while (m->slots[i] != kEmptySlot) i = (i + 1) & (m->capacity - 1);
    m->slots[i] = ((u64)entry << 32) | hash;
}

// The entry of parent, inserted when absent (then *inserted is 1).
static u32 map_find_or_insert(ParentMap* m, EcsEntity parent, b32* inserted) {
    u32 hash = parent_hash(parent);
    for (u32 i = hash & (m->capacity - 1); m->slots[i] != kEmptySlot; i = (i + 1) & (m->capacity - 1)) {
        u32 entry = (u32)(m->slots[i] >> 32);
        if ((u32)m->slots[i] == hash && m->entries[entry].parent == parent) {
            *inserted = 0;
            return entry;
        }
    }
    // Keeps the slots at most half full after the insert, so every probe meets an empty slot. With
    // 16 slots the eighth parent still fits (2 * 7 + 2 = 16), while the ninth needs 18 and doubles
    // the table first.
    if (m->capacity < 2 * m->count + 2) {
        u64* old = m->slots;
        u32 old_cap = m->capacity;
        map_alloc_slots(m, old_cap * 2);
        for (u32 i = 0; i < old_cap; ++i) {
            // The stored hash is enough to place an entry again, and the entry index does not
            // change, so indices handed out earlier stay valid after the growth.
            if (old[i] != kEmptySlot) map_place(m, (u32)old[i], (u32)(old[i] >> 32));
        }
    }
    u32 entry = m->count++;
    m->entries[entry] = ParentEntry{parent, 0, nullptr};
    map_place(m, hash, entry);
    *inserted = 1;
    return entry;
}

static u32 map_entry(EcsWorld* w, ParentMap* m, u64 children_id, EcsEntity parent) {
    b32 inserted = 0;
    u32 entry = map_find_or_insert(m, parent, &inserted);
    if (inserted) {
        // Looked up once for each parent, on its first record. The pointer is kept until the lists
        // have been filled, so nothing in between may move the parent's components; that is why
        // new lists are given to their parents only at the end.
        EcsChildren* list = (EcsChildren*)ecs_get(w, parent, children_id);
        if (list) {
            ecs_mark_changed(w, parent, children_id);
            m->entries[entry].list = list;
        }
    }
    return entry;
}

// New lists of the sizing: their parents and records, for one set block.
struct NewLists {
    EcsEntity* parents;
    EcsChildren* lists;
    u32 count;
};

// Makes room for the counted additions before any list is written. Existing lists grow in the
// first pass; parents without a list get a new one in the second. Afterwards every entry with
// additions has a list that can take them without further checks.
static NewLists size_lists(ParentChangeCollector* pcc, ParentMap* m) {
    Allocator* pool = &pcc->children_pool;
    NewLists out = {};
    for (u32 e = 0; e < m->count; ++e) {
        ParentEntry* entry = &m->entries[e];
        if (!entry->list) {
            if (entry->adds) out.count++;
            continue;
        }
        EcsChildren* list = entry->list;
        // Removals are not subtracted, because an addition may be replayed before a removal from
        // the same list. The capacity can thus end up larger than the final count needs.
        u32 need = list->count + (u32)entry->adds;
        if (need <= list->capacity) continue;
        // Doubles until the need is met. A full list of 4 that gains 7 children needs 11, so the
        // capacity goes to 8 and then to 16.
        u32 cap = list->capacity ? list->capacity * 2 : 4;
        while (cap < need) cap *= 2;
        EcsEntity* items = (EcsEntity*)pool->realloc(pool->user, list->items, sizeof(EcsEntity) * cap, 0);
        QV_ASSERT_MSG(items, ECS_TRANSFORM_MSG_POOL_EXHAUSTED, cap);
        list->items = items;
        list->capacity = cap;
    }
    Allocator* a = m->allocator;
    out.parents = (EcsEntity*)a->alloc(a->user, sizeof(EcsEntity) * (out.count ? out.count : 1), 16, 0);
    out.lists = (EcsChildren*)a->alloc(a->user, sizeof(EcsChildren) * (out.count ? out.count : 1), 16, 1);
    u32 k = 0;
    for (u32 e = 0; e < m->count; ++e) {
        ParentEntry* entry = &m->entries[e];
        if (entry->list || !entry->adds) continue;
        EcsEntity* items = (EcsEntity*)pool->alloc(pool->user, sizeof(EcsEntity) * (u32)entry->adds, 16, 0);
        QV_ASSERT_MSG(items, ECS_TRANSFORM_MSG_POOL_EXHAUSTED, (u32)entry->adds);
        // The capacity is exactly the number of additions and the count starts at 0; the caller's
        // append loop raises it.
        out.lists[k] = EcsChildren{(u32)entry->adds, 0, items};
        out.parents[k] = entry->parent;
        // From here on a new list is filled through its entry just like an existing one, but it
        // lives in scratch memory until give_new_lists sets it on the parent.
        entry->list = &out.lists[k];
        k++;
    }
    return out;
}

// Has to run after the lists are filled and before the scratch memory holding them is released.
// The component records are set as they stand, counts included.
static void give_new_lists(EcsWorld* w, u64 children_id, const NewLists* n) {
    if (!n->count) return;
    EcsSetBlockColumn columns[1] = {{children_id, n->lists}};
    EcsSetBlock block = {n->parents, n->count, columns, 1};
    ecs_set_block(w, &block);
}

// Fills the gap with the last item, so the order of children is not kept: removing b from a, b, c,
// d leaves a, d, c. Only the first match is removed, and a child that is not listed changes
// nothing.
static void list_remove(EcsChildren* list, EcsEntity child) {
    for (u32 i = 0; i < list->count; ++i) {
        if (list->items[i] != child) continue;
        list->items[i] = list->items[list->count - 1];
        list->count--;
        return;
    }
}

// Replays all recorded changes in two passes over the buckets. The first groups records by parent
// and counts additions, then the lists are sized once, and the second pass edits them. Grouping
// means a parent that gains many children has its array grown a single time.
void transform_apply_parent_changes_system(EcsIter* it) {
    void* col[1];
    ecs_iter_bind_columns(it, kApplyTerms, 1, col);
    ParentChangeCollector* pcc = (ParentChangeCollector*)col[0];
    EcsWorld* w = it->world;
    u32 buckets = pcc->lane_count * ECS_TRANSFORM_BUCKET_KINDS;
    u32 records = 0;
    for (u32 b = 0; b < buckets; ++b) records += bucket_records(&pcc->buckets[b]);
    if (!records) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    ParentMap map;
    map_init(&map, &s.allocator, records);
    // Remembers the map entry of each record for the second pass. Both passes must visit buckets,
    // blocks and records in the same order, or the index r would pair a record with another
    // parent.
    u32* entry_of = (u32*)s.allocator.alloc(s.allocator.user, sizeof(u32) * records, 16, 0);
    u32 r = 0;
    for (u32 b = 0; b < buckets; ++b) {
        const BlockArena* bucket = &pcc->buckets[b];
        for (i32 k = 0; k < bucket->count; ++k) {
            const ParentChange* c = (const ParentChange*)bucket->blocks[k].data;
            u32 n = (u32)bucket->blocks[k].used / kRecord;
            for (u32 i = 0; i < n; ++i, ++r) {
                entry_of[r] = ~0u;
                // A record naming a dead parent or child keeps the ~0 marker and is ignored by the
                // second pass. The index r still advances for it, which keeps the later records
                // aligned.
                if (!ecs_is_alive(w, c[i].parent) || !ecs_is_alive(w, c[i].child)) continue;
                u32 e = map_entry(w, &map, pcc->children_id, c[i].parent);
                if (c[i].kind == PARENT_CHANGE_ADD) map.entries[e].adds++;
                entry_of[r] = e;
            }
        }
    }
    NewLists fresh = size_lists(pcc, &map);
    r = 0;
    for (u32 b = 0; b < buckets; ++b) {
        BlockArena* bucket = &pcc->buckets[b];
        for (i32 k = 0; k < bucket->count; ++k) {
            const ParentChange* c = (const ParentChange*)bucket->blocks[k].data;
            u32 n = (u32)bucket->blocks[k].used / kRecord;
            for (u32 i = 0; i < n; ++i, ++r) {
                if (entry_of[r] == ~0u) continue;
                EcsChildren* list = map.entries[entry_of[r]].list;
                // Happens when a parent without EcsChildren has only removals; there is nothing to
                // take the child from.
                if (!list) continue;
                // Needs no capacity check: size_lists left room for the old count plus all
                // additions, and removals can only lower the count.
                if (c[i].kind == PARENT_CHANGE_ADD) list->items[list->count++] = c[i].child;
                else list_remove(list, c[i].child);
            }
        }
        // The blocks go with the next reset of their lane's temporary arena.
        *bucket = BlockArena{};
    }
    give_new_lists(w, pcc->children_id, &fresh);
    tctx_temp_end(&s.temp);
}

// Describes a run of consecutive entity ids, from first to first + count - 1.
struct LinkSpawned {
    EcsEntity first;
    u32 count;
};

// Follows the same steps as the apply system, counting, sizing and then filling, but reads the
// parents from the entities themselves and has only additions, so no buckets are involved.
static void link_spawned_now(EcsWorld* w, void* data) {
    const LinkSpawned* job = (const LinkSpawned*)data;
    ParentChangeCollector* pcc = ecs_transform_collector(w);
    if (!pcc || !job->count) return;
    const EcsTransformIds ids_value = ecs_transform_ids(w);
    const EcsTransformIds* ids = &ids_value;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    ParentMap map;
    map_init(&map, &s.allocator, job->count);
    u32* entry_of = (u32*)s.allocator.alloc(s.allocator.user, sizeof(u32) * job->count, 16, 0);
    // Parents straight from the column when the block sits in one table in order.
    const EcsParent* column = nullptr;
    u32 row0 = 0;
    EcsTable* table = nullptr;
    EcsEntitySlot* first_slot = ecs_entity_slot(w, job->first);
    if (first_slot && first_slot->table) {
        table = first_slot->table;
        row0 = first_slot->row;
        i32 c = ecs_table_column_index(table, ids->parent);
        // The column is used only if the table has enough rows from the first entity on. With 10
        // rows and a first row of 6, a block of 4 just fits. Otherwise each parent is fetched by
        // entity.
        if (c >= 0 && (u64)table->rows - row0 >= job->count) column = (const EcsParent*)table->columns[c].data;
    }
    for (u32 i = 0; i < job->count; ++i) {
        entry_of[i] = ~0u;
        EcsEntity e = job->first + i;
        const EcsParent* p = nullptr;
        // Enough rows does not prove that they belong to this block in id order, so each row is
        // compared with the expected entity and fetched by id when it differs.
        if (column && table->entities[row0 + i] == e) p = &column[row0 + i];
        else p = (const EcsParent*)ecs_get(w, e, ids->parent);
        if (!p || !ecs_is_alive(w, p->parent)) continue;
        u32 entry = map_entry(w, &map, ids->children, p->parent);
        map.entries[entry].adds++;
        entry_of[i] = entry;
    }
    NewLists fresh = size_lists(pcc, &map);
    for (u32 i = 0; i < job->count; ++i) {
        if (entry_of[i] == ~0u) continue;
        EcsChildren* list = map.entries[entry_of[i]].list;
        // The list can't be null here, since an entry is noted only after its addition was
        // counted, and size_lists gives every such entry a list.
        list->items[list->count++] = job->first + i;
    }
    give_new_lists(w, ids->children, &fresh);
    tctx_temp_end(&s.temp);
}

// Links a freshly spawned block through a deferred call instead of the collect systems. Children
// are appended without checking whether they are listed already, so the entities should carry
// EcsPreviousParent: without it the new children query would match them too and add them a second
// time.
void ecs_transform_link_spawned(EcsWorld* w, EcsEntity first, u32 count) {
    if (!count) return;
    LinkSpawned job = {first, count};
    ecs_defer_call(w, link_spawned_now, &job, sizeof job);
}

// Edits the list directly, without a change record. It leaves the child's own EcsParent and
// EcsPreviousParent alone, and marks the parent's list as changed even if the child was not in it.
void ecs_transform_remove_child(EcsWorld* w, EcsEntity parent, EcsEntity child) {
    const EcsTransformIds ids_value = ecs_transform_ids(w);
    const EcsTransformIds* ids = &ids_value;
    EcsChildren* list = (EcsChildren*)ecs_get(w, parent, ids->children);
    if (!list) return;
    ecs_mark_changed(w, parent, ids->children);
    list_remove(list, child);
}

// ---------------------------------------------------------------------------
// Composition

WorldTransform ecs_transform_identity() { return WorldTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}; }

// Normalises a copy of the quaternion, then sums 2(u.v)u, (w*w - u.u)v and 2w(u x v). For a
// quarter turn about z, with z and w near 0.7071, the vector (1, 0, 0) has only the cross term
// left and becomes (0, 1, 0).
static vec3 rotate(EcsQuat q, vec3 v) {
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion turns every vector into zero, which avoids dividing by zero; a child below
    // such a parent lands on the parent's position.
    EcsQuat u = len > 0 ? EcsQuat{q.x / len, q.y / len, q.z / len, q.w / len} : EcsQuat{0, 0, 0, 0};
    f32 av = u.x * v.x + u.y * v.y + u.z * v.z;
    f32 aa = u.x * u.x + u.y * u.y + u.z * u.z;
    f32 k = u.w * u.w - aa;
    vec3 cross = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return vec3{2 * av * u.x + k * v.x + 2 * u.w * cross.x, 2 * av * u.y + k * v.y + 2 * u.w * cross.y,
                2 * av * u.z + k * v.z + 2 * u.w * cross.z};
}

// The product applies r first and q second, so the parent's rotation goes on the left. The result
// is not normalised.
static EcsQuat quat_mul(EcsQuat q, EcsQuat r) {
    return EcsQuat{q.w * r.x + q.x * r.w + q.y * r.z - q.z * r.y, q.w * r.y - q.x * r.z + q.y * r.w + q.z * r.x,
                   q.w * r.z + q.x * r.y - q.y * r.x + q.z * r.w, q.w * r.w - q.x * r.x - q.y * r.y - q.z * r.z};
}

// Column-major 4x4: element (row r, column c) at 4c + r.
static void transform_matrix(vec3 p, EcsQuat q, vec3 s, f32* m) {
    f32 len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    f32 k = len2 > 0 ? 2.f / sqrtf(len2) : 0.f;
    f32 x = q.x, y = q.y, z = q.z, w = q.w;
    const f32 cols[3][3] = {{1 - k * (y * y + z * z), k * (x * y + w * z), k * (x * z - w * y)},
                            {k * (x * y - w * z), 1 - k * (x * x + z * z), k * (y * z + w * x)},
                            {k * (x * z + w * y), k * (y * z - w * x), 1 - k * (x * x + y * y)}};
    const f32 scale[3] = {s.x, s.y, s.z};
    for (int c = 0; c < 3; ++c) {
        // Each column is multiplied by its own scale factor, which means scale acts along the
        // local axes before the rotation.
        for (int r = 0; r < 3; ++r) m[4 * c + r] = scale[c] * cols[c][r];
        m[4 * c + 3] = 0;
    }
    m[12] = p.x;
    m[13] = p.y;
    m[14] = p.z;
    m[15] = 1;
}

// With column vectors the product applies b first, then a. The output must not overlap either
// input, because their elements are still being read while it is written.
static void mat_mul(const f32* a, const f32* b, f32* out) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            f32 v = 0;
            for (int k = 0; k < 4; ++k) v += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = v;
        }
    }
}

// Multiplies parent, joint and local matrices, then splits the product back into position,
// rotation and scale. A WorldTransform can't hold shear, so any shear that arises from uneven
// scale is not carried over.
static WorldTransform compose_joint(const WorldTransform* W, const LocalTransform* L, const f32* joint) {
    f32 mw[16], ml[16], t[16], c[16];
    transform_matrix(W->position, W->rotation, W->scale, mw);
    transform_matrix(L->position, L->rotation, L->scale, ml);
    mat_mul(mw, joint, t);
    mat_mul(t, ml, c);
    WorldTransform out;
    out.position = vec3{c[12], c[13], c[14]};
    f32 axis[3][3];
    f32 scale[3];
    for (int a = 0; a < 3; ++a) {
        // The length of each matrix column is the scale along that axis. An axis of length zero
        // stays a zero vector, so nothing is divided by zero.
        f32 len = sqrtf(c[4 * a] * c[4 * a] + c[4 * a + 1] * c[4 * a + 1] + c[4 * a + 2] * c[4 * a + 2]);
        scale[a] = len;
        for (int r = 0; r < 3; ++r) axis[a][r] = len > 0 ? c[4 * a + r] / len : 0.f;
    }
    vec3 xy = {axis[0][1] * axis[1][2] - axis[0][2] * axis[1][1], axis[0][2] * axis[1][0] - axis[0][0] * axis[1][2],
               axis[0][0] * axis[1][1] - axis[0][1] * axis[1][0]};
    // A negative triple product means the axes are mirrored, which no quaternion can express.
    // Negating all axes and all scales leaves their product unchanged. A mirror in x gives axes
    // (-1,0,0), (0,1,0), (0,0,1); flipped, they are a half turn about x with scale (-1,-1,-1).
    if (xy.x * axis[2][0] + xy.y * axis[2][1] + xy.z * axis[2][2] < 0) {
        for (int a = 0; a < 3; ++a) {
            scale[a] = -scale[a];
            for (int r = 0; r < 3; ++r) axis[a][r] = -axis[a][r];
        }
    }
    out.scale = vec3{scale[0], scale[1], scale[2]};
    // m_rc: row r of column c.
    auto m = [&](int r, int col) { return axis[col][r]; };
    f32 tr = m(0, 0) + m(1, 1) + m(2, 2);
    EcsQuat q;
    // The branch is chosen so that the square root used as divisor stays well away from zero. For
    // the half turn about x the trace is -1 and m(0, 0) is the largest diagonal element, so rt =
    // sqrt(4) = 2 and the quaternion is (1, 0, 0, 0).
    if (tr >= 0) {
        f32 rt = sqrtf(tr + 1), f = 0.5f / rt;
        q = EcsQuat{(m(2, 1) - m(1, 2)) * f, (m(0, 2) - m(2, 0)) * f, (m(1, 0) - m(0, 1)) * f, rt / 2};
    } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
        f32 rt = sqrtf(1 + m(0, 0) - m(1, 1) - m(2, 2)), f = 0.5f / rt;
        q = EcsQuat{rt / 2, (m(1, 0) + m(0, 1)) * f, (m(2, 0) + m(0, 2)) * f, (m(2, 1) - m(1, 2)) * f};
    } else if (m(1, 1) >= m(2, 2)) {
        f32 rt = sqrtf(1 + m(1, 1) - m(0, 0) - m(2, 2)), f = 0.5f / rt;
        q = EcsQuat{(m(1, 0) + m(0, 1)) * f, rt / 2, (m(2, 1) + m(1, 2)) * f, (m(0, 2) - m(2, 0)) * f};
    } else {
        f32 rt = sqrtf(1 + m(2, 2) - m(0, 0) - m(1, 1)), f = 0.5f / rt;
        q = EcsQuat{(m(2, 0) + m(0, 2)) * f, (m(2, 1) + m(1, 2)) * f, rt / 2, (m(1, 0) - m(0, 1)) * f};
    }
    out.rotation = q;
    return out;
}

WorldTransform ecs_transform_compose(const WorldTransform* W, const LocalTransform* L, i32 copy_parent,
                                     const EcsBoneAttachment* bone, const EcsSkinnedModel* skin) {
    // The tag takes precedence over everything else: the local transform and any bone attachment
    // are ignored.
    if (copy_parent) return *W;
    // An attachment applies only if the parent's skin has that joint and its matrices are present.
    // Otherwise the entity is composed like a normal child, without an error.
    if (bone && skin && bone->bone_index < skin->joint_count && skin->joint_matrices) {
        return compose_joint(W, L, skin->joint_matrices + 16u * bone->bone_index);
    }
    // The local offset is scaled, then rotated, then moved by the parent. With parent position
    // (10, 0, 0), scale 2 and no rotation, a local position of (1, 0, 0) ends at (12, 0, 0).
    vec3 scaled = {W->scale.x * L->position.x, W->scale.y * L->position.y, W->scale.z * L->position.z};
    vec3 r = rotate(W->rotation, scaled);
    WorldTransform out;
    out.position = vec3{W->position.x + r.x, W->position.y + r.y, W->position.z + r.z};
    out.rotation = quat_mul(W->rotation, L->rotation);
    out.scale = vec3{W->scale.x * L->scale.x, W->scale.y * L->scale.y, W->scale.z * L->scale.z};
    return out;
}

// ---------------------------------------------------------------------------
// Propagation

static void walk_begin(TransformWalk* walk, EcsWorld* w, const ParentChangeCollector* pcc) {
    *walk = TransformWalk{};
    walk->world = w;
    walk->local_id = pcc->local_id;
    walk->world_id = pcc->world_id;
    walk->parent_to_world_id = pcc->parent_to_world_id;
    walk->children_id = pcc->children_id;
    walk->bone_attachment_id = pcc->bone_attachment_id;
    walk->copy_parent_tag_id = pcc->copy_parent_tag_id;
    walk->skinned_model_id = pcc->skinned_model_id;
    // The table pointer was cleared with the rest of the walk, so the first child with a table
    // always loads its column indices.
    walk->parent_id = ecs_transform_ids(w).parent;
}

static void walk_children(TransformWalk* walk, const WorldTransform* W, const EcsSkinnedModel* S,
                          const EcsChildren* list);

static void* row_of(EcsTable* t, i32 column, u32 row) { return column < 0 ? nullptr : ecs_table_element(t, row, column); }

// The path by entity id, for children that can't go through table columns and for the starting
// entities of the local pass. W and S belong to the direct parent.
static void update_entity(TransformWalk* walk, EcsEntity c, const WorldTransform* W, const EcsSkinnedModel* S) {
    EcsWorld* w = walk->world;
    const LocalTransform* local = (const LocalTransform*)ecs_get(w, c, walk->local_id);
    WorldTransform* world = (WorldTransform*)ecs_get(w, c, walk->world_id);
    if (world) ecs_mark_changed(w, c, walk->world_id);
    // Without both transforms nothing can be composed, and the descent stops here: the entity's
    // own children are not visited either.
    if (!local || !world) return;
    ParentToWorldTransform* p2w = (ParentToWorldTransform*)ecs_get(w, c, walk->parent_to_world_id);
    if (p2w) {
        ecs_mark_changed(w, c, walk->parent_to_world_id);
        memcpy(p2w, W, sizeof *p2w);
    }
    i32 copy_parent = ecs_has(w, c, walk->copy_parent_tag_id);
    // A bone attachment refers to the skin of the direct parent, so it is not looked up when that
    // parent has none.
    const EcsBoneAttachment* bone = S ? (const EcsBoneAttachment*)ecs_get(w, c, walk->bone_attachment_id) : nullptr;
    *world = ecs_transform_compose(W, local, copy_parent, bone, S);
    const EcsChildren* children = (const EcsChildren*)ecs_get(w, c, walk->children_id);
    if (children) {
        WorldTransform mine = *world;
        walk_children(walk, &mine, (const EcsSkinnedModel*)ecs_get(w, c, walk->skinned_model_id), children);
    }
}

// Caches the column indices of one table, so siblings stored together share a single lookup. The
// marks cover whole columns and are made on each switch of table, not for each row written.
static void walk_use_table(TransformWalk* walk, EcsTable* t) {
    walk->table = t;
    walk->local_column = ecs_table_column_index(t, walk->local_id);
    walk->world_column = ecs_table_column_index(t, walk->world_id);
    walk->parent_to_world_column = ecs_table_column_index(t, walk->parent_to_world_id);
    walk->children_column = ecs_table_column_index(t, walk->children_id);
    walk->bone_attachment_column = ecs_table_column_index(t, walk->bone_attachment_id);
    walk->skinned_model_column = ecs_table_column_index(t, walk->skinned_model_id);
    walk->copy_parent = ecs_table_has(t, walk->copy_parent_tag_id);
    ecs_table_mark_column_changed(walk->world, t, walk->world_column);
    ecs_table_mark_column_changed(walk->world, t, walk->parent_to_world_column);
}

// Walks the subtree depth first, writing each child's transform before going down to its own
// children, which compose against it.
static void walk_children(TransformWalk* walk, const WorldTransform* W, const EcsSkinnedModel* S,
                          const EcsChildren* list) {
    for (u32 i = 0; i < list->count; ++i) {
        EcsEntity c = list->items[i];
        EcsEntitySlot* slot = ecs_entity_slot(walk->world, c);
        if (!slot || !slot->table) {
            update_entity(walk, c, W, S);
            continue;
        }
        // Compared for every child, because the recursion below leaves the walk at the table of
        // whichever descendant came last.
        if (slot->table != walk->table) walk_use_table(walk, slot->table);
        EcsTable* t = walk->table;
        if (walk->local_column < 0 || walk->world_column < 0) {
            update_entity(walk, c, W, S);
            continue;
        }
        u32 row = slot->row;
        if (walk->parent_to_world_column >= 0) memcpy(row_of(t, walk->parent_to_world_column, row), W, sizeof *W);
        const EcsBoneAttachment* bone =
            S ? (const EcsBoneAttachment*)row_of(t, walk->bone_attachment_column, row) : nullptr;
        WorldTransform* world = (WorldTransform*)row_of(t, walk->world_column, row);
        *world = ecs_transform_compose(W, (const LocalTransform*)row_of(t, walk->local_column, row), walk->copy_parent,
                                       bone, S);
        if (walk->children_column >= 0) {
            const EcsChildren* children = (const EcsChildren*)row_of(t, walk->children_column, row);
            // The child's own skin, or null, is passed down, so a joint is never taken from a more
            // distant ancestor.
            const EcsSkinnedModel* skin = (const EcsSkinnedModel*)row_of(t, walk->skinned_model_column, row);
            WorldTransform mine = *world;
            walk_children(walk, &mine, skin, children);
        }
    }
}

void transform_ensure_world_system(EcsIter* it) {
    if (!it->count) return;
    void* col[2];
    ecs_iter_bind_columns(it, kEnsureWorldTerms, 2, col);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    WorldTransform* copies = (WorldTransform*)s.allocator.alloc(s.allocator.user, sizeof(WorldTransform) * it->count, 16, 0);
    // The initial world transform is a plain copy of the local one, which relies on both types
    // having the same layout. It is already right for an entity without a parent; one with a
    // parent gets its proper value from propagation.
    memcpy(copies, col[0], sizeof(WorldTransform) * it->count);
    EcsSetBlockColumn columns[1] = {{ecs_transform_ids(it->world).world, copies}};
    EcsSetBlock block = {it->entities, it->count, columns, 1};
    ecs_set_block(it->world, &block);
    tctx_temp_end(&s.temp);
}

// Recomputes every descendant of the matched roots when their query reports a change. This
// includes roots whose children list was edited, as map_entry marks the list, so a newly attached
// child gets its transform as well.
void transform_hierarchy_system(EcsIter* it) {
    if (!ecs_iter_changed(it)) return;
    void* col[6];
    ecs_iter_bind_columns(it, kHierarchyTerms, 6, col);
    const WorldTransform* roots = (const WorldTransform*)col[0];
    const EcsChildren* children = (const EcsChildren*)col[1];
    const ParentChangeCollector* pcc = (const ParentChangeCollector*)col[5];
    TransformWalk walk;
    walk_begin(&walk, it->world, pcc);
    i32 skin_column = ecs_table_column_index(it->table, pcc->skinned_model_id);
    for (u32 i = 0; i < it->count; ++i) {
        WorldTransform W = roots[i];
        const EcsSkinnedModel* S =
            (const EcsSkinnedModel*)row_of(it->table, skin_column, it->first_row + i);
        walk_children(&walk, &W, S, &children[i]);
    }
}

// Covers entities whose own local transform or parent link changed, and updates them with their
// subtree. Row order does not matter: if a child is handled before its changed parent, the
// parent's walk reaches it again through the children list.
void transform_local_propagate_system(EcsIter* it) {
    if (!ecs_iter_changed(it)) return;
    void* col[5];
    ecs_iter_bind_columns(it, kLocalPropagateTerms, 5, col);
    const EcsParent* parents = (const EcsParent*)col[1];
    const ParentChangeCollector* pcc = (const ParentChangeCollector*)col[4];
    TransformWalk walk;
    walk_begin(&walk, it->world, pcc);
    for (u32 i = 0; i < it->count; ++i) {
        const WorldTransform* pw = (const WorldTransform*)ecs_get(it->world, parents[i].parent, pcc->world_id);
        // A parent without a world transform gives nothing to compose with, so the entity keeps
        // the transform it has.
        if (!pw) continue;
        // A link being refused in this flush is not followed.
        if (closes_cycle(it->world, walk.parent_id, it->entities[i], parents[i].parent)) continue;
        WorldTransform W = *pw;
        const EcsSkinnedModel* S = (const EcsSkinnedModel*)ecs_get(it->world, parents[i].parent, pcc->skinned_model_id);
        update_entity(&walk, it->entities[i], &W, S);
    }
}

// ---------------------------------------------------------------------------
// Queueing

// Roots per lane of the hierarchy walk in a flush's job (bench_ecs_systems, 1,000 roots of 100
// entities, 1 lane against 16): a root's walk is tens of microseconds, so a few dozen outweigh a wake.
#define ECS_TRANSFORM_MIN_ROOTS_PER_LANE 64u

void ecs_transform_update(EcsWorld* w) {
    if (!is_main_thread()) return;
    struct Entry {
        EcsSystemFn fn;
        const EcsTerm* terms;
        u32 count;
        u32 mode;
        const char* name;
    };
    // The order matters. World transforms must exist before they can be written, all three collect
    // systems must have recorded their changes before apply merges them, and propagation needs the
    // updated lists. The local pass comes last and reads the parent transforms that the hierarchy
    // pass has just written.
    static const Entry systems[] = {
        {transform_ensure_world_system, kEnsureWorldTerms, 2, ECS_LANES_SLICED, "transform_ensure_world_system"},
        {transform_collect_new_children_system, kNewChildrenTerms, 3, ECS_LANES_SLICED,
         "transform_collect_new_children_system"},
        {transform_collect_reparent_system, kReparentTerms, 3, ECS_LANES_SLICED, "transform_collect_reparent_system"},
        {transform_collect_orphan_system, kOrphanTerms, 3, ECS_LANES_SLICED, "transform_collect_orphan_system"},
        {transform_apply_parent_changes_system, kApplyTerms, 1, ECS_LANES_SINGLE,
         "transform_apply_parent_changes_system"},
        {transform_hierarchy_system, kHierarchyTerms, 6, ECS_LANES_CLAIMED, "transform_hierarchy_system"},
        {transform_local_propagate_system, kLocalPropagateTerms, 5, ECS_LANES_SINGLE,
         "transform_local_propagate_system"},
    };
    // One word for each system, with the world id above the system index. The size and the loop
    // bound must both match the number of rows in the systems table.
    static u64 cache[7];
    for (u32 i = 0; i < 7; ++i) {
        const Entry& e = systems[i];
        // On a world change the system is looked up or created again and its minimum of rows per
        // lane set anew; otherwise the stored index is used directly.
        if ((u32)(cache[i] >> 32) != w->world_id) {
            EcsSystem* s = ecs_system_get_or_create(w, e.fn, e.terms, e.count, e.mode, 0, e.name);
            if (e.fn == transform_hierarchy_system) s->min_rows_per_lane = ECS_TRANSFORM_MIN_ROOTS_PER_LANE;
            cache[i] = ((u64)w->world_id << 32) | s->index;
        }
        ecs_system_run(w, (u32)cache[i]);
    }
}
