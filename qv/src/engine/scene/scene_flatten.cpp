// Prefab flattening: a loaded prefab and every prefab nested in it turned into one flat array of
// parts with their ids, parents, transforms relative to the root and chosen component values,
// instance overrides applied -- read from the cooked blobs, no world touched.
#include <string.h>

#include "qv/src/engine/scene/scene.h"

// Builds the flat part list of a prefab in steps whose order matters. prefab_flatten has visit
// open the instances and give their rows parts, gather copy the component values, apply_records
// lay the overrides on top from the deepest instance outwards, and world_of compose the
// transforms. The steps share one FlatContext, where parts and instances name each other by index
// because both arrays move when they grow. An error raised in visit makes prefab_flatten return 0.
// Memory comes from the caller's allocator and is not freed here.
#define FLAT_PARTS_FIRST 64u
#define FLAT_INSTANCES_FIRST 8u
#define FLAT_ID_SLOTS_FIRST 64u

// One placement of a prefab. The same asset placed twice gets two of these, because ids and parts
// differ per placement. data and deps are borrowed from the loaded asset, so it has to stay loaded
// while the flattening runs.
struct FlatInstance {
    const PrefabBlobAsset* data;
    const AssetHandle* deps;
    u32 dep_count;
    i32 parent;  // instance index, -1 at the top
    // Stable id of the row in the enclosing prefab that opened this instance; 0 at the top, where
    // combine_outwards leaves it out.
    u64 sid;
    u32 depth;
    u32 root_block, root_row;
    // For a nested instance this is the part of the row that placed it: the placing row and the
    // nested root are one part.
    u32 root_part;
    // Blocks of 3 and 2 rows give 0, 3, 5, so row 1 of block 1 is entry 4 in both row_part and
    // row_nested.
    u32* block_first;  // per block: index of its first row in row_part
    u32* row_part;
    i32* row_nested;   // per row: the nested instance it opens, or -1
};

struct FlatContext {
    AssetSystem* assets;
    Allocator* a;
    u32 slot_count;  // 2 + requested
    u32* hashes;
    const TypeRecord** types;
    PrefabFlatPart* parts;
    u32 part_count, part_capacity;
    SceneSidMap ids;  // part id -> part index
    FlatInstance* instances;
    u32 instance_count, instance_capacity;
    b32 error;
};

// Returns an array with room for one more item, doubling when full: 64 used of 64 becomes 128. The
// capacity must start above zero, or doubling would stay at zero. Pointers into the old array go
// stale after a move, so callers store the result and look items up again.
template <typename T>
static T* grow(Allocator* a, T* items, u32 count, u32* capacity) {
    if (count < *capacity) return items;
    const u32 next = *capacity * 2;
    T* bigger = (T*)a->alloc(a->user, sizeof(T) * next, 16, 1);
    if (count) memcpy(bigger, items, sizeof(T) * count);
    *capacity = next;
    return bigger;
}

// Appends a part and records its index under the id. The index is taken before part_count goes up,
// so the map and the array agree. A duplicate id sets the error flag and returns the part that
// already holds the id, which keeps the index valid until visit unwinds.
static u32 create_part(FlatContext* c, u64 id) {
    const u64 rec[2] = {id, c->part_count};
    b32 inserted = 0;
    const u32 at = scene_sid_map_insert(&c->ids, rec, &inserted);
    if (!inserted) {
        QV_ERROR("scene", PREFAB_MSG_FLATTEN_DUPLICATE, id);
        c->error = 1;
        return (u32)((const u64*)(c->ids.records + (u64)at * c->ids.stride))[1];
    }
    c->parts = grow(c->a, c->parts, c->part_count, &c->part_capacity);
    PrefabFlatPart* p = &c->parts[c->part_count];
    *p = PrefabFlatPart{};
    p->id = id;
    p->parent = -1;
    // Slots have to start null: gather and apply_records read null as "no value yet".
    p->components = (void**)c->a->alloc(c->a->user, sizeof(void*) * c->slot_count, 16, 1);
    return c->part_count++;
}

static i32 find_part(const FlatContext* c, u64 id) {
    const u64* rec = (const u64*)scene_sid_map_find(&c->ids, id);
    return rec ? (i32)rec[1] : -1;
}

// id combined with the stable ids of instance and its enclosing instances, outwards, below the top.
static u64 combine_outwards(const FlatContext* c, i32 instance, u64 id) {
    // With instance 2 inside 1 inside the top 0, the id is combined with the sid of 2 first and
    // then with that of 1. The top adds nothing, so ids of its own rows stay as stored.
    for (i32 i = instance; i >= 0 && c->instances[i].parent >= 0; i = c->instances[i].parent)
        id = stable_id_combine(c->instances[i].sid, id);
    return id;
}

// Opens one prefab, gives its rows parts, then recurses into the rows that place other prefabs.
// The depth limit also ends a prefab that contains itself, directly or through others.
static void visit(FlatContext* c, AssetHandle handle, i32 parent, u64 sid, u32 root_part, u32 depth) {
    if (depth > SCENE_MAX_NESTING) {
        QV_ERROR("scene", PREFAB_MSG_FLATTEN_TOO_DEEP, SCENE_MAX_NESTING);
        c->error = 1;
        return;
    }
    const PrefabBlobAsset* data = (const PrefabBlobAsset*)asset_get_data(c->assets, handle);
    const AssetEntry* entry = asset_get_entry(c->assets, handle);
    if (!data || !entry) {
        c->error = 1;
        return;
    }
    FlatInstance in = {};
    in.data = data;
    in.deps = entry->dep_handles;
    in.dep_count = entry->dep_count;
    in.parent = parent;
    in.sid = sid;
    in.depth = depth;
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&data->chunk, &block_count);
    b32 found = 0;
    u32 rows = 0;
    for (u32 b = 0; b < block_count; ++b) {
        u32 n = 0;
        const u64* sids = scene_block_stable_ids(&blocks[b], &n);
        // Only blocks that place no nested prefab can supply the root row.
        for (u32 r = 0; r < n && !found && blocks[b].prefab_dep == SCENE_DEP_NONE; ++r)
            if (sids[r] == data->root_sid) found = 1, in.root_block = b, in.root_row = r;
        rows += n;
    }
    if (!found) {
        QV_ERROR("scene", PREFAB_MSG_FLATTEN_NO_ROOT, asset_get_path(c->assets, handle));
        c->error = 1;
        return;
    }
    // The top's root is created before any other part, so it is part 0; prefab_flatten relies on
    // that. A nested prefab keeps the part passed in by its placing row.
    if (parent < 0) root_part = create_part(c, data->root_sid);
    in.root_part = root_part;
    in.block_first = (u32*)c->a->alloc(c->a->user, sizeof(u32) * (block_count + 1), 16, 0);
    in.row_part = (u32*)c->a->alloc(c->a->user, sizeof(u32) * (rows + 1), 16, 0);
    in.row_nested = (i32*)c->a->alloc(c->a->user, sizeof(i32) * (rows + 1), 16, 0);
    c->instances = grow(c->a, c->instances, c->instance_count, &c->instance_capacity);
    const i32 self = (i32)c->instance_count++;
    // The instance must be stored before its rows get parts, since combine_outwards reads its sid
    // and parent from the array. me stays valid through the loop below because create_part grows
    // only the parts.
    c->instances[self] = in;
    FlatInstance* me = &c->instances[self];
    u32 k = 0;
    for (u32 b = 0; b < block_count; ++b) {
        u32 n = 0;
        const u64* sids = scene_block_stable_ids(&blocks[b], &n);
        me->block_first[b] = k;
        for (u32 r = 0; r < n; ++r, ++k) {
            me->row_nested[k] = -1;
            me->row_part[k] = b == me->root_block && r == me->root_row ? root_part
                                                                       : create_part(c, combine_outwards(c, self, sids[r]));
        }
    }
    me->block_first[block_count] = k;
    // Nested prefabs are opened only after every row here has its part, because each visit needs
    // the part of the row that places it.
    for (u32 b = 0; b < block_count && !c->error; ++b) {
        const u32 dep = blocks[b].prefab_dep;
        if (dep == SCENE_DEP_NONE) continue;
        // Looked up again for each block: the recursive visit below can move the instances array.
        const FlatInstance* cur = &c->instances[self];
        const AssetHandle nested = dep < cur->dep_count ? cur->deps[dep] : 0;
        if (!nested || !asset_is_ready(c->assets, nested)) {
            QV_ERROR("scene", PREFAB_MSG_FLATTEN_NESTED_NOT_LOADED, dep);
            c->error = 1;
            return;
        }
        const AssetEntry* ne = asset_get_entry(c->assets, nested);
        if (!ne || ne->type_key != reflect_type_hash("PrefabBlobAsset")) {
            QV_ERROR("scene", PREFAB_MSG_FLATTEN_NOT_PREFAB, dep);
            c->error = 1;
            return;
        }
        u32 n = 0;
        const u64* sids = scene_block_stable_ids(&blocks[b], &n);
        for (u32 r = 0; r < n && !c->error; ++r) {
            const u32 row = c->instances[self].block_first[b] + r;
            // visit stores its own instance before opening deeper ones, so the current count is
            // the index the nested instance will get. If visit fails first, the index is never
            // used, as the error ends the flattening.
            const i32 opened = (i32)c->instance_count;
            visit(c, nested, self, sids[r], c->instances[self].row_part[row], depth + 1);
            c->instances[self].row_nested[row] = opened;
        }
    }
}

// ---------------------------------------------------------------------------
// Values

static void fix_asset_refs(const TypeRecord* t, u8* v, const FlatInstance* in, u32 depth) {
    for (u64 i = 0; t && depth < 32 && i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        u8* p = v + f->offset;
        if (f->type == FIELD_TYPE_ASSET_REF) {
            BlobAssetRef r;
            memcpy(&r, p, sizeof r);
            // In the blob the handle field holds an index into the prefab's dependency list; here
            // it becomes the real handle, or 0 when out of range. This must happen once per copy,
            // as a second pass would take the handle for an index.
            const u32 dep = (u32)r.handle;
            r.handle = dep < in->dep_count ? in->deps[dep] : 0;
            memcpy(p, &r, sizeof r);
        } else if (f->type == FIELD_TYPE_STRUCT && !f->is_pointer) {
            fix_asset_refs(f->element_type, p, in, depth + 1);
        } else if (f->type == FIELD_TYPE_FIXED_ARRAY && f->element_type && f->element_type->size &&
                   (f->element_kind == FIELD_TYPE_STRUCT || f->element_kind == FIELD_TYPE_ASSET_REF)) {
            for (u64 k = 0; k < f->array_count; ++k) {
                u8* e = p + f->elements_offset + k * f->element_type->size;
                if (f->element_kind == FIELD_TYPE_STRUCT) {
                    fix_asset_refs(f->element_type, e, in, depth + 1);
                } else {
                    BlobAssetRef r;
                    memcpy(&r, e, sizeof r);
                    const u32 dep = (u32)r.handle;
                    r.handle = dep < in->dep_count ? in->deps[dep] : 0;
                    memcpy(e, &r, sizeof r);
                }
            }
        }
    }
}

// Turns a stored reference into part index + 1, keeping 0 for "none". Stored values are local to
// the chunk they came from, so instance must be the one whose blob held the value.
static u64 resolve_ref(const FlatContext* c, i32 instance, u64 v) {
    if (!v) return 0;
    const FlatInstance* in = &c->instances[instance];
    if (v & SCENE_REF_EXTERNAL) {
        u32 n = 0;
        const u64* ext = scene_chunk_external_ids(&in->data->chunk, &n);
        const u64 index = v & ~SCENE_REF_EXTERNAL;
        if (index >= n) return 0;
        // The external id is combined from this instance outwards, so it must already include any
        // instances below it.
        const i32 part = find_part(c, combine_outwards(c, instance, ext[index]));
        return part >= 0 ? (u64)part + 1 : 0;
    }
    // A row reference holds the block in its high 32 bits and row + 1 in the low ones: (1 << 32) +
    // 3 minus 1 gives block 1, row 2. Subtracting before the split keeps row 0 distinct from
    // "none".
    const u32 block = (u32)((v - 1) >> 32), row = (u32)(v - 1);
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&in->data->chunk, &block_count);
    if (block >= block_count || row >= blocks[block].entity_count) return 0;
    return (u64)in->row_part[in->block_first[block] + row] + 1;
}

// Rewrites the value in place, so v has to be a private copy and not the cooked blob.
static void fix_value(const FlatContext* c, const TypeRecord* t, u8* v, u32 flags, i32 instance) {
    if (flags & SCENE_COLUMN_ASSET_REFS) fix_asset_refs(t, v, &c->instances[instance], 0);
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        if (f->type != FIELD_TYPE_ENTITY_REF) continue;
        u64 e;
        memcpy(&e, v + f->offset, 8);
        e = resolve_ref(c, instance, e);
        memcpy(v + f->offset, &e, 8);
    }
}

static i32 slot_of(const FlatContext* c, u64 hash) {
    for (u32 s = 0; s < c->slot_count; ++s)
        if (c->hashes[s] == hash && c->types[s]) return (i32)s;
    return -1;
}

// Copies the requested components of one instance into its parts. It runs in instance order, where
// an enclosing instance comes before those nested in it.
static void gather(FlatContext* c, i32 instance) {
    const FlatInstance* in = &c->instances[instance];
    u32 block_count = 0;
    const SceneChunkBlock* blocks = scene_chunk_blocks(&in->data->chunk, &block_count);
    for (u32 b = 0; b < block_count; ++b) {
        u32 column_count = 0;
        const SceneChunkColumn* cols = scene_block_columns(&blocks[b], &column_count);
        for (u32 k = 0; k < column_count; ++k) {
            const i32 s = slot_of(c, cols[k].stable_type_hash);
            if (s < 0 || c->types[s]->size != cols[k].data_size) continue;
            u32 bytes = 0;
            const u8* data = scene_column_data(&cols[k], &bytes);
            for (u32 r = 0; r < blocks[b].entity_count; ++r) {
                PrefabFlatPart* p = &c->parts[in->row_part[in->block_first[b] + r]];
                // First value wins. When a placing row and the nested root both have a component,
                // the placing row's value stays, because its instance was gathered earlier.
                if (p->components[s]) continue;
                u8* v = (u8*)c->a->alloc(c->a->user, cols[k].data_size, 16, 0);
                memcpy(v, data + (u64)r * cols[k].data_size, cols[k].data_size);
                fix_value(c, c->types[s], v, cols[k].flags, instance);
                p->components[s] = v;
            }
        }
    }
}

// The part an instance record names: the nested instance's root, or an id combined outwards.
static i32 target_part(const FlatContext* c, i32 nested, u64 target_sid) {
    const FlatInstance* n = &c->instances[nested];
    // The nested root needs its own case: its part was registered under the placing row's id, so a
    // search for its combined root id would not find it.
    if (target_sid == n->data->root_sid) return (i32)n->root_part;
    return find_part(c, combine_outwards(c, nested, target_sid));
}

// Applies what one prefab recorded about the instances it places. Within a record, overrides come
// first, then removed components, then removed parts, so a component that is both overridden and
// removed ends up null.
static void apply_records(FlatContext* c, i32 instance) {
    const FlatInstance* in = &c->instances[instance];
    u32 record_count = 0, block_count = 0;
    const PrefabInstanceBlob* records = scene_chunk_instances(&in->data->chunk, &record_count);
    const SceneChunkBlock* blocks = scene_chunk_blocks(&in->data->chunk, &block_count);
    for (u32 i = 0; i < record_count; ++i) {
        const PrefabInstanceBlob* rec = &records[i];
        i32 nested = -1;
        for (u32 b = 0; b < block_count && nested < 0; ++b) {
            if (blocks[b].prefab_dep == SCENE_DEP_NONE) continue;
            u32 n = 0;
            const u64* sids = scene_block_stable_ids(&blocks[b], &n);
            for (u32 r = 0; r < n && nested < 0; ++r)
                if (sids[r] == rec->instance_sid) nested = in->row_nested[in->block_first[b] + r];
        }
        // A record whose instance id matches no placing row is skipped without an error.
        if (nested < 0) continue;
        const u32 ov_count = blob_ptr_count(&rec->overrides);
        const PrefabOverrideBlob* ovs = (const PrefabOverrideBlob*)blob_ptr_get(
            &rec->overrides, "PrefabOverrideBlob", (u32)reflect_type_hash("PrefabOverrideBlob"), sizeof(PrefabOverrideBlob));
        for (u32 k = 0; k < ov_count; ++k) {
            const PrefabOverrideBlob* o = &ovs[k];
            const i32 part = target_part(c, nested, o->target_sid);
            const i32 s = slot_of(c, o->component_hash);
            if (part < 0 || s < 0) continue;
            const TypeRecord* t = c->types[s];
            const u8* row = (const u8*)blob_ptr_get(&o->row, "u8", (u32)reflect_type_hash("u8"), 1);
            if (t->size != o->data_size || o->row.size < t->size || !row) continue;
            u8* v = (u8*)c->a->alloc(c->a->user, t->size, 16, 0);
            memcpy(v, row, t->size);
            // References in the override row belong to the prefab that made the record, hence
            // instance and not nested. The whole row is converted before any span is copied, so
            // spans carry finished references.
            fix_value(c, t, v, o->flags, instance);
            void** slot = &c->parts[part].components[s];
            const u32 span_count = blob_ptr_count(&o->spans);
            if (!span_count) {
                // Without spans the row adds a component the part lacks; a value already there is
                // kept.
                if (!*slot) *slot = v;
                continue;
            }
            if (!*slot) *slot = c->a->alloc(c->a->user, t->size, 16, 1);
            const PrefabFieldSpan* spans = (const PrefabFieldSpan*)blob_ptr_get(
                &o->spans, "PrefabFieldSpan", (u32)reflect_type_hash("PrefabFieldSpan"), sizeof(PrefabFieldSpan));
            // The offset is tested first so that the subtraction cannot wrap. For a 40-byte type,
            // a span at 32 may hold up to 8 bytes; one of 12 is skipped.
            for (u32 q = 0; q < span_count; ++q)
                if (spans[q].offset <= t->size && spans[q].size <= t->size - spans[q].offset)
                    memcpy((u8*)*slot + spans[q].offset, v + spans[q].offset, spans[q].size);
        }
        const u32 rc_count = blob_ptr_count(&rec->removed_components);
        const PrefabRemovedComponent* rcs = (const PrefabRemovedComponent*)blob_ptr_get(
            &rec->removed_components, "PrefabRemovedComponent", (u32)reflect_type_hash("PrefabRemovedComponent"),
            sizeof(PrefabRemovedComponent));
        for (u32 k = 0; k < rc_count; ++k) {
            const i32 part = target_part(c, nested, rcs[k].target_sid);
            for (u32 s = 0; part >= 0 && s < c->slot_count; ++s)
                if (c->hashes[s] == rcs[k].component_hash) c->parts[part].components[s] = nullptr;
        }
        const u32 rm_count = blob_ptr_count(&rec->removed);
        const u64* removed = (const u64*)blob_ptr_get(&rec->removed, "u64", (u32)reflect_type_hash("u64"), 8);
        for (u32 k = 0; k < rm_count; ++k) {
            const i32 part = target_part(c, nested, removed[k]);
            // Removed parts are only marked and stay in the array, so part indices held by
            // references and parents remain valid.
            if (part >= 0) c->parts[part].removed = 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Transforms

static void world_of(FlatContext* c, u8* marks, u32 i) {
    // Marks are 0 for untouched, 1 for in progress and 2 for done. The parent is finished first,
    // so parts may come in any order. A part without a LocalTransform counts as identity and sits
    // exactly on its parent.
    PrefabFlatPart* p = &c->parts[i];
    if (marks[i] == 2) return;
    const LocalTransform* lt = (const LocalTransform*)p->components[0];
    const LocalTransform local = lt ? *lt : LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    if (marks[i] == 1) {
        // The parent chain came back here: this part becomes a root.
        QV_ERROR("scene", PREFAB_MSG_FLATTEN_CYCLE, p->id);
        p->parent = -1;
        memcpy(&p->world, &local, sizeof local);
        return;
    }
    marks[i] = 1;
    if (p->parent < 0) {
        memcpy(&p->world, &local, sizeof local);
    } else {
        const u32 parent = (u32)p->parent;
        world_of(c, marks, parent);
        // The recursive call may have cut this part's parent link. With A under B and B under A,
        // starting at A: the walk returns to A, makes it a root, B composes with A, and A must
        // then keep its local value.
        if (p->parent >= 0) {
            p->world = ecs_transform_compose(&c->parts[parent].world, &local, 0, nullptr, nullptr);
            // Removal spreads downwards, so descendants of a removed part are marked as well.
            p->removed |= c->parts[parent].removed;
        }
    }
    marks[i] = 2;
}

// ---------------------------------------------------------------------------

b32 prefab_flatten(AssetSystem* assets, AssetHandle prefab, const char* const* names, u32 name_count, Allocator* a,
                   PrefabFlatResult* out) {
    *out = PrefabFlatResult{};
    const AssetEntry* entry = assets && asset_is_ready(assets, prefab) ? asset_get_entry(assets, prefab) : nullptr;
    if (!entry || entry->type_key != reflect_type_hash("PrefabBlobAsset") || !a) {
        QV_ERROR("scene", PREFAB_MSG_FLATTEN_NOT_READY);
        return 0;
    }
    FlatContext c = {};
    c.assets = assets;
    c.a = a;
    // Slots 0 and 1 are reserved for LocalTransform and EcsParent, which the flattening needs
    // itself; the requested names start at slot 2.
    c.slot_count = 2 + name_count;
    c.hashes = (u32*)a->alloc(a->user, sizeof(u32) * c.slot_count, 16, 0);
    c.types = (const TypeRecord**)a->alloc(a->user, sizeof(TypeRecord*) * c.slot_count, 16, 0);
    for (u32 s = 0; s < c.slot_count; ++s) {
        const char* name = s == 0 ? "LocalTransform" : s == 1 ? "EcsParent" : names[s - 2];
        c.hashes[s] = (u32)reflect_type_hash(name);
        c.types[s] = type_table_get(name);
        if (!c.types[s]) {
            QV_ERROR("scene", PREFAB_MSG_FLATTEN_NOT_REFLECTED, name);
            return 0;
        }
    }
    c.part_capacity = FLAT_PARTS_FIRST;
    c.parts = (PrefabFlatPart*)a->alloc(a->user, sizeof(PrefabFlatPart) * c.part_capacity, 16, 1);
    c.instance_capacity = FLAT_INSTANCES_FIRST;
    c.instances = (FlatInstance*)a->alloc(a->user, sizeof(FlatInstance) * c.instance_capacity, 16, 1);
    // A record is 16 bytes: the id and the part index, as create_part writes them.
    scene_sid_map_init(&c.ids, FLAT_ID_SLOTS_FIRST, 16, FLAT_PARTS_FIRST, a);

    visit(&c, prefab, -1, 0, 0, 0);
    if (c.error || !c.part_count) return 0;
    LocalTransform* identity = (LocalTransform*)a->alloc(a->user, sizeof(LocalTransform), 16, 0);
    *identity = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    // Set before gather, which keeps filled slots: the root's own transform is thereby ignored and
    // the results are relative to the root.
    c.parts[0].components[0] = identity;
    for (u32 i = 0; i < c.instance_count; ++i) gather(&c, (i32)i);
    u32 deepest = 0;
    for (u32 i = 0; i < c.instance_count; ++i)
        if (c.instances[i].depth > deepest) deepest = c.instances[i].depth;
    // Deepest instances go first so that an outer prefab's overrides land last and win over inner
    // ones. The loop starts at deepest + 1 because d is lowered before its first use.
    for (u32 d = deepest + 1; d-- > 0;)
        for (u32 i = 0; i < c.instance_count; ++i)
            if (c.instances[i].depth == d) apply_records(&c, (i32)i);
    for (u32 i = 0; i < c.part_count; ++i) {
        PrefabFlatPart* p = &c.parts[i];
        p->parent = -1;
        const EcsParent* ep = (const EcsParent*)p->components[1];
        // fix_value left part index + 1 here, so 5 means part 4 and 0 means no parent. Part 0
        // stays a root whatever its data says.
        if (i > 0 && ep && ep->parent > 0 && ep->parent <= c.part_count) p->parent = (i32)(ep->parent - 1);
    }
    u8* marks = (u8*)a->alloc(a->user, c.part_count, 16, 1);
    for (u32 i = 0; i < c.part_count; ++i) world_of(&c, marks, i);
    // Hides the two reserved slots, so components[0] is the first requested name. It has to follow
    // world_of, which reads slot 0. The pointer is then no longer the start of its allocation.
    for (u32 i = 0; i < c.part_count; ++i) c.parts[i].components += 2;
    out->parts = c.parts;
    out->count = c.part_count;
    return 1;
}
