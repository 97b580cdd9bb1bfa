// Instances in step with their entities: transforms, visibility, shadow and projection flags,
// submesh children's flags on their model's instances, the 32 render lists, and one warning per
// renderable that can never be kept in step.
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_sync.h"

// A sleeping lock: a lane that waits gives its core to the one writing (lanes share the machine).
static OsHandle* g_renderer_writes;

static OsHandle* renderer_writes_lock() {
    OsHandle* m = atomic_load_acquire(&g_renderer_writes);
    if (m) return m;
    OsHandle* made = os_mutex_create();
    QV_ASSERT(made);
    OsHandle* seen = nullptr;
    if (!atomic_cas(&g_renderer_writes, &seen, made)) {
        os_mutex_destroy(made);
        return seen;
    }
    return made;
}

EcsRendererWriteGuard::EcsRendererWriteGuard() { os_mutex_lock(renderer_writes_lock()); }

EcsRendererWriteGuard::~EcsRendererWriteGuard() { os_mutex_unlock(atomic_load_acquire(&g_renderer_writes)); }

// ---------------------------------------------------------------------------
// Transforms and visibility

// The rows' submesh instances: each row's own records without the lock (lanes sync their rows at
// once), the moved records' uploads under it, a block at a time; an instance whose bounds reach
// the static shadow cache takes the plain calls under the lock.
static void sync_submesh_rows(Renderer* r, const u64* inst, const WorldTransform* world, const EcsVisibility* vis,
                              u32 count) {
    RendererMoves moves;
    moves.count = 0;
    for (u32 i = 0; i < count; ++i) {
        const u64 h = inst[i];
        if (!ecs_handle_set(h)) continue;
        if (moves.count == RENDERER_MOVES_MAX) {
            const EcsRendererWriteGuard guard;
            renderer_publish_moves(r, &moves);
        }
        RendererTransform t;
        if (vis[i].visible) t = ecs_renderer_transform(world[i]);
        const RendererInstanceState state = {vis[i].visible, vis[i].casts_shadow, vis[i].sort_priority,
                                             vis[i].visible ? &t : nullptr};
        if (renderer_write_instance_local(r, h, &state, &moves)) continue;
        const EcsRendererWriteGuard guard;
        renderer_set_instance_visible(r, h, vis[i].visible);
        renderer_set_instance_cast_shadows(r, h, vis[i].casts_shadow);
        renderer_set_instance_sort_priority(r, h, vis[i].sort_priority);
        if (vis[i].visible) renderer_set_instance_transform(r, h, &t);
    }
    if (!moves.count) return;
    const EcsRendererWriteGuard guard;
    renderer_publish_moves(r, &moves);
}

// The flags, then (when visible) the transform, of each row's instance; both instance components
// hold one handle. A model instance keeps the shadow flag it was made with.
template <const EcsTerm (&Terms)[4], b32 Model>
static void sync_instances(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    ECS_BRIDGE_COLUMNS(Terms, col);
    const u64* inst = (const u64*)col[0];
    const WorldTransform* world = (const WorldTransform*)col[1];
    const EcsVisibility* vis = (const EcsVisibility*)col[2];
    Renderer* r = (Renderer*)col[3];
    if (!r) return;
    if (!Model) {
        sync_submesh_rows(r, inst, world, vis, it->count);
        return;
    }
    const EcsRendererWriteGuard guard;
    for (u32 i = 0; i < it->count; ++i) {
        const u64 h = inst[i];
        if (!ecs_handle_set(h)) continue;
        model_instance_set_visible(r, h, vis[i].visible);
        model_instance_set_sort_priority(r, h, vis[i].sort_priority);
        if (!vis[i].visible) continue;
        const RendererTransform t = ecs_renderer_transform(world[i]);
        model_instance_set_transform(r, h, &t);
    }
}

void sync_model_instances_system(EcsIter* it) { sync_instances<kSyncModelInstanceTerms, 1>(it); }
void sync_submesh_instances_system(EcsIter* it) { sync_instances<kSyncSubmeshInstanceTerms, 0>(it); }

// The renderer's record of an entity's model instance, or null (no component, unset handle or an
// instance the renderer no longer knows).
static const RendererModelInstance* model_record(EcsWorld* w, Renderer* r, EcsEntity e, u64 component) {
    const EcsModelInstance* mi = (const EcsModelInstance*)ecs_get(w, e, component);
    return mi && ecs_handle_set(mi->instance) ? renderer_get_model_instance(r, mi->instance) : nullptr;
}

void sync_submesh_visibility(EcsIter* it) {
    if (!it->count) return;
    ECS_BRIDGE_COLUMNS(kSubmeshVisibilityTerms, col);
    const EcsSubMesh* subs = (const EcsSubMesh*)col[0];
    const EcsVisibility* vis = (const EcsVisibility*)col[1];
    Renderer* r = (Renderer*)col[3];
    if (!r) return;
    const EcsRendererIds ids = ecs_renderer_ids(it->world);
    for (u32 i = 0; i < it->count; ++i) {
        const EcsEntity model = subs[i].model;
        if (!model || !ecs_is_alive(it->world, model)) continue;
        const RendererModelInstance* rec = model_record(it->world, r, model, ids.model_instance);
        if (rec) {
            // Rows with fewer instances than the slot have nothing of this child.
            for (u32 l = 0; l < rec->lod_count; ++l) {
                const u64 h = ecs_level_instance(&rec->lods[l], subs[i].slot);
                if (ecs_handle_set(h)) renderer_set_instance_visible(r, h, vis[i].visible);
            }
            for (u32 l = 0; l < rec->lod_count; ++l) {
                const u64 h = ecs_level_instance(&rec->lods[l], subs[i].slot);
                if (ecs_handle_set(h)) renderer_set_instance_cast_shadows(r, h, vis[i].casts_shadow);
            }
            for (u32 l = 0; l < rec->lod_count; ++l) {
                const u64 h = ecs_level_instance(&rec->lods[l], subs[i].slot);
                if (ecs_handle_set(h)) renderer_set_instance_sort_priority(r, h, vis[i].sort_priority);
            }
            continue;
        }
        if (ecs_has(it->world, model, ids.model_instance)) continue;
        const EcsSubMeshInstance* si = (const EcsSubMeshInstance*)ecs_get(it->world, model, ids.submesh_instance);
        if (!si || !ecs_handle_set(si->instance)) continue;
        renderer_set_instance_visible(r, si->instance, vis[i].visible);
        renderer_set_instance_cast_shadows(r, si->instance, vis[i].casts_shadow);
        renderer_set_instance_sort_priority(r, si->instance, vis[i].sort_priority);
    }
}

// ---------------------------------------------------------------------------
// Static shadows and projection overrides

// One flag into each row's instance (the handle in column `Handle`): static shadows are set
// (removing the tag does not clear them), projection overrides follow the optional tag column.
template <const EcsTerm (&Terms)[3], u32 Handle, void (*Set)(Renderer*, u64, u32)>
static void sync_flag(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    ECS_BRIDGE_COLUMNS(Terms, col);
    const u64* inst = (const u64*)col[Handle];
    const u32 on = Handle == 1 || col[1] ? 1u : 0u;
    Renderer* r = (Renderer*)col[2];
    for (u32 i = 0; r && i < it->count; ++i)
        if (ecs_handle_set(inst[i])) Set(r, inst[i], on);
}

void sync_static_shadow_submesh_system(EcsIter* it) {
    sync_flag<kStaticShadowSubmeshTerms, 1, renderer_set_instance_static_shadow>(it);
}
void sync_static_shadow_model_system(EcsIter* it) {
    sync_flag<kStaticShadowModelTerms, 1, model_instance_set_static_shadow>(it);
}
void sync_projection_override_submesh_system(EcsIter* it) {
    sync_flag<kProjectionSubmeshTerms, 0, renderer_set_instance_projection_override>(it);
}
void sync_projection_override_model_system(EcsIter* it) {
    sync_flag<kProjectionModelTerms, 0, model_instance_set_projection_override>(it);
}

// ---------------------------------------------------------------------------
// Render lists

namespace {

struct ListPair {
    u32 bit;
    u64 handle;
};

// The (bit, handle) pairs of one build, on the scratch arena: 256 at the first append, doubling.
struct PairList {
    Allocator* a;
    ListPair* items;
    u32 count, capacity;

    void append_bits(u32 mask, u64 handle) {
        for (u32 bit = 0; bit < ECS_RENDER_LIST_COUNT; ++bit) {
            if (!(mask >> bit & 1u)) continue;
            if (count == capacity) {
                const u32 grown = capacity ? capacity * 2 : 256;
                ListPair* p = (ListPair*)a->alloc(a->user, sizeof(ListPair) * grown, 8, 0);
                if (count) memcpy(p, items, sizeof(ListPair) * count);
                items = p;
                capacity = grown;
            }
            items[count++] = ListPair{bit, handle};
        }
    }
};

}  // namespace

// Calls visit(user, child mask, instance handle) for the submesh instance each submesh child
// stands for in every level of its model entity's instance (rows without that slot skipped).
static void each_child_instance(EcsWorld* w, Renderer* r, EcsQuery* query, u64 model_instance_id,
                                void (*visit)(void* user, u32 mask, u64 handle), void* user) {
    EcsIter it;
    ecs_iter_init(&it, query);
    while (ecs_iter_next_table(&it)) {
        void* col[2];
        ecs_iter_bind_columns(&it, kSubmeshQueryTerms, 2, col);
        const EcsSubMesh* subs = (const EcsSubMesh*)col[0];
        const EcsRenderLists* masks = (const EcsRenderLists*)col[1];
        for (u32 i = 0; i < it.count; ++i) {
            if (!subs[i].model || !ecs_is_alive(w, subs[i].model)) continue;
            const RendererModelInstance* rec = model_record(w, r, subs[i].model, model_instance_id);
            for (u32 l = 0; rec && l < rec->lod_count; ++l) {
                const u64 h = ecs_level_instance(&rec->lods[l], subs[i].slot);
                if (ecs_handle_set(h)) visit(user, masks[i].mask, h);
            }
        }
    }
}

struct CoveredSet {
    u32* words;
    u32 word_count;
    u32 largest;
    b32 covered(u64 handle) const {
        const u32 index = (u32)handle;
        return index / 32 < word_count && (words[index / 32] >> (index % 32) & 1u);
    }
};

void ecs_render_lists_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kRenderListsTerms, 2, col);
    EcsRenderListsResource* res = (EcsRenderListsResource*)col[0];
    Renderer* r = (Renderer*)col[1];
    if (!res || !r || !res->instance_query || !res->submesh_query) return;
    if (res->built && !ecs_query_changed(res->instance_query) && !ecs_query_changed(res->submesh_query)) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);

    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    Allocator* a = &s.allocator;

    // Pass 1: the largest instance index a submesh child covers sizes the covered set.
    CoveredSet cover = {nullptr, 0, 0};
    each_child_instance(w, r, res->submesh_query, ids.model_instance,
                        [](void* user, u32, u64 h) {
                            CoveredSet* c = (CoveredSet*)user;
                            if ((u32)h > c->largest) c->largest = (u32)h;
                        },
                        &cover);
    cover.word_count = cover.largest / 32 + 1;
    cover.words = (u32*)a->alloc(a->user, sizeof(u32) * cover.word_count, 4, 1);

    // Pass 2: the children's own masks replace their model's for their instances.
    PairList pairs = {a, nullptr, 0, 0};
    struct Pass2 {
        CoveredSet* cover;
        PairList* pairs;
    } pass2 = {&cover, &pairs};
    each_child_instance(w, r, res->submesh_query, ids.model_instance,
                        [](void* user, u32 mask, u64 h) {
                            Pass2* p = (Pass2*)user;
                            const u32 index = (u32)h;
                            p->cover->words[index / 32] |= 1u << (index % 32);
                            p->pairs->append_bits(mask, h);
                        },
                        &pass2);

    // Pass 3: the entities' own instances that no child covers.
    EcsIter qi;
    ecs_iter_init(&qi, res->instance_query);
    while (ecs_iter_next_table(&qi)) {
        void* c[3];
        ecs_iter_bind_columns(&qi, kInstanceQueryTerms, 3, c);
        const EcsRenderLists* masks = (const EcsRenderLists*)c[0];
        const EcsModelInstance* models = (const EcsModelInstance*)c[1];
        const EcsSubMeshInstance* singles = (const EcsSubMeshInstance*)c[2];
        for (u32 i = 0; i < qi.count; ++i) {
            const u32 mask = masks[i].mask;
            if (!mask) continue;
            if (singles) {
                const u64 h = singles[i].instance;
                if (ecs_handle_set(h) && !cover.covered(h)) pairs.append_bits(mask, h);
                continue;
            }
            if (!models || !ecs_handle_set(models[i].instance)) continue;
            const RendererModelInstance* rec = renderer_get_model_instance(r, models[i].instance);
            for (u32 l = 0; rec && l < rec->lod_count; ++l) {
                const RendererModelLod* level = &rec->lods[l];
                for (u32 k = 0; k < level->mesh_count; ++k) {
                    const RendererList* row = &level->meshes[k].instances;
                    for (u32 j = 0; j < row->count; ++j) {
                        const u64 h = ((const u64*)row->items)[j];
                        if (ecs_handle_set(h) && !cover.covered(h)) pairs.append_bits(mask, h);
                    }
                }
            }
        }
    }

    // Counting sort by bit, stable in append order.
    u32 offsets[ECS_RENDER_LIST_COUNT + 1] = {};
    for (u32 i = 0; i < pairs.count; ++i) offsets[pairs.items[i].bit + 1]++;
    for (u32 k = 0; k < ECS_RENDER_LIST_COUNT; ++k) offsets[k + 1] += offsets[k];
    u32 cursors[ECS_RENDER_LIST_COUNT];
    memcpy(cursors, offsets, sizeof cursors);
    u64* sorted = (u64*)a->alloc(a->user, sizeof(u64) * (pairs.count ? pairs.count : 1), 8, 0);
    for (u32 i = 0; i < pairs.count; ++i) sorted[cursors[pairs.items[i].bit]++] = pairs.items[i].handle;

    for (u32 k = 0; k < ECS_RENDER_LIST_COUNT; ++k) {
        const u32 n = offsets[k + 1] - offsets[k];
        const u64* run = sorted + offsets[k];
        EcsRenderList* list = &res->lists[k];
        if (n == list->count && (n == 0 || memcmp(run, list->items, sizeof(u64) * n) == 0)) continue;
        if (res->capacities[k] < n) {
            if (res->storage[k]) res->allocator.free(res->allocator.user, res->storage[k]);
            const u32 grown = res->capacities[k] * 2 > n ? res->capacities[k] * 2 : n;
            res->storage[k] = (u64*)res->allocator.alloc(res->allocator.user, sizeof(u64) * grown, 8, 0);
            res->capacities[k] = grown;
        }
        if (n) memcpy(res->storage[k], run, sizeof(u64) * n);
        list->items = res->storage[k];
        list->count = n;
        list->reserved = 0;
        res->versions[k]++;
    }
    tctx_temp_end(&s.temp);

    ecs_query_mark_seen(res->instance_query);
    ecs_query_mark_seen(res->submesh_query);
    res->built = 1;
}

// ---------------------------------------------------------------------------
// Validation

// Logs one validation warning naming the entity by its EntityName's text, else by its id.
template <typename... Ts>
static void warn_entity(EcsWorld* w, EcsEntity e, u64 name_id, const char* format, const Ts&... rest) {
    const EntityName* n = (const EntityName*)ecs_get(w, e, name_id);
    if (n && n->name.value[0]) QV_WARN("renderer", format, (const char*)n->name.value, rest...);
    else QV_WARN("renderer", format, (u64)e, rest...);
}

// The component an entity lacks for being kept in step ("WorldTransform or LocalTransform",
// "EcsVisibility"), or null.
static const char* missing_component(EcsWorld* w, EcsEntity e, const EcsRendererIds& ids) {
    if (!ecs_has(w, e, ids.world) && !ecs_has(w, e, ids.local)) return "WorldTransform or LocalTransform";
    if (!ecs_has(w, e, ids.visibility)) return "EcsVisibility";
    return nullptr;
}

static void validate_rows(EcsIter* it, const char* what) {
    if (!it->count || !ecs_iter_changed(it)) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const EcsRenderValidationWarned tag = {0};
    for (u32 i = 0; i < it->count; ++i) {
        const EcsEntity e = it->entities[i];
        const char* missing = missing_component(w, e, ids);
        if (!missing) continue;
        if (what) warn_entity(w, e, ids.entity_name, ECS_RENDERER_MSG_FROZEN, what, missing);
        else warn_entity(w, e, ids.entity_name, ECS_RENDERER_MSG_NEVER_RESOLVES, missing);
        ecs_set(w, e, ids.render_validation_warned, &tag);
    }
}

void validate_submesh_renderable(EcsIter* it) { validate_rows(it, "EcsSubMeshInstance"); }
void validate_model_renderable(EcsIter* it) { validate_rows(it, "EcsModelInstance"); }
void validate_model_ref(EcsIter* it) { validate_rows(it, nullptr); }
