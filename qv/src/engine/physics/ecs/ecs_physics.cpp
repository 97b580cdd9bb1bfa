/*
 * Turns collider and transform components into ColliderBody data and builds collision layers from
 * it during an ECS flush. Four collider systems create, update and remove the bodies. A check
 * system then picks the due layers and gathers their bodies, five build steps work on them, and a
 * finalize step publishes the results. These steps hand data on through one EcsPhysicsBuildCtx
 * resource, so the order they are queued in matters. Finished layers live in their own arenas;
 * gathered bodies live in a temp arena and are needed until finalize.
 */
#include "qv/src/engine/physics/ecs/ecs_physics.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"

#define ECS_PHYSICS_WORLD_RESOURCE "EcsPhysicsWorld"
#define ECS_PHYSICS_BUILD_RESOURCE "EcsPhysicsBuildCtx"

// The module's queries and caches serve one world at a time (world id << 32 | id).
static EcsQuery g_static_query, g_dynamic_query, g_kinematic_query;
// World id the three queries were last registered for; ecs_physics_init compares it to decide
// whether to set them up again.
static u32 g_query_world;

// The tolerance is absolute, not relative: neighbouring floats between 1 and 2 still count as
// equal, but from 2 upwards floats are spaced wider than it, so only identical values pass. A NaN
// on either side gives 0.
b32 physics_float_nearly_equal(f32 a, f32 b) { return fabsf(a - b) <= 1.1920929e-7f; }

// Both tests compare against x, so y and z may differ from each other by up to twice the
// tolerance.
static inline b32 uniform_scale(vec3 s) {
    return physics_float_nearly_equal(s.x, s.y) && physics_float_nearly_equal(s.x, s.z);
}

// Needs a variable named w, the world, in the calling scope.
#define PHYSICS_COMPONENT(T) ECS_COMPONENT_ID(w, T)

static u32 cached_resource(EcsWorld* w, u64* cache, const char* name) { return ecs_resource_find_cached(w, cache, name); }

EcsPhysicsWorld* ecs_physics_world(EcsWorld* w) {
    static u64 cache;
    return (EcsPhysicsWorld*)ecs_resource_get(w, cached_resource(w, &cache, ECS_PHYSICS_WORLD_RESOURCE));
}


// ---------------------------------------------------------------------------
// Layers

EcsPhysicsWorld* ecs_physics_init(EcsWorld* w, const CollisionLayerDesc* desc) {
    PHYSICS_COMPONENT(ColliderBody);
    PHYSICS_COMPONENT(EcsCollider);
    PHYSICS_COMPONENT(EcsColliderBuilt);
    PHYSICS_COMPONENT(StaticBody);
    PHYSICS_COMPONENT(KinematicBody);
    // Looking the names up first lets a second init on the same world reuse the registered
    // resources instead of registering them twice.
    u32 wid = ecs_resource_find(w, ECS_PHYSICS_WORLD_RESOURCE);
    if (!wid) wid = ecs_resource_register(w, sizeof(EcsPhysicsWorld), alignof(EcsPhysicsWorld), ECS_PHYSICS_WORLD_RESOURCE);
    u32 bid = ecs_resource_find(w, ECS_PHYSICS_BUILD_RESOURCE);
    if (!bid)
        bid = ecs_resource_register(w, sizeof(EcsPhysicsBuildCtx), alignof(EcsPhysicsBuildCtx), ECS_PHYSICS_BUILD_RESOURCE);
    EcsPhysicsWorld* pw = (EcsPhysicsWorld*)ecs_resource_get_or_alloc(w, wid);
    EcsPhysicsBuildCtx* bc = (EcsPhysicsBuildCtx*)ecs_resource_get_or_alloc(w, bid);
    memset(pw, 0, sizeof(*pw));
    memset(bc, 0, sizeof(*bc));
    pw->desc = *desc;
    pw->arena = arena_create(QV_KB(64), QV_KB(64), __FILE__, (u32)__LINE__);
    pw->arena->name = "physics: world";
    // The allocator is set up in the resource itself, because the layer array keeps using its
    // address after this function returns.
    arena_allocator(&pw->allocator, pw->arena);
    handle_array_init_as<EcsPhysicsLayerEntry>(&pw->layers, 16, 0, &pw->allocator);
    // The queries are file statics, so a repeated init for the same world keeps them as
    // registered. ColliderBody is the first term in each, because the check system reads bodies
    // from column 0. The sets can overlap: a KinematicBody entity without StaticBody is in both
    // the dynamic and the kinematic layer.
    if (g_query_world != w->world_id) {
        static const EcsTerm static_terms[] = {EcsIn(ColliderBody), EcsIn(StaticBody)};
        static const EcsTerm dynamic_terms[] = {EcsIn(ColliderBody), EcsNot(StaticBody)};
        static const EcsTerm kinematic_terms[] = {EcsIn(ColliderBody), EcsIn(KinematicBody)};
        ecs_query_init(&g_static_query, w, static_terms, 2);
        ecs_query_register(&g_static_query);
        ecs_query_init(&g_dynamic_query, w, dynamic_terms, 2);
        ecs_query_register(&g_dynamic_query);
        ecs_query_init(&g_kinematic_query, w, kinematic_terms, 2);
        ecs_query_register(&g_kinematic_query);
        g_query_world = w->world_id;
    }
    // Layers can be added only now: ecs_physics_layer_add finds the world through its resource and
    // stores into the array initialised above.
    pw->static_layer = ecs_physics_layer_add(w, &g_static_query, ECS_PHYSICS_REBUILD_ON_CHANGE);
    pw->dynamic_layer = ecs_physics_layer_add(w, &g_dynamic_query, ECS_PHYSICS_REBUILD_ALWAYS);
    pw->kinematic_layer = ecs_physics_layer_add(w, &g_kinematic_query, ECS_PHYSICS_REBUILD_ALWAYS);
    return pw;
}

// The query is kept by pointer, so it must outlive the layer, and its first term must be
// ColliderBody. A new ECS_PHYSICS_REBUILD_ON_REQUEST layer stays empty until a rebuild is
// requested, since its flag starts at 0.
u64 ecs_physics_layer_add(EcsWorld* w, EcsQuery* query, u32 rebuild_mode) {
    EcsPhysicsWorld* pw = ecs_physics_world(w);
    EcsPhysicsLayerEntry e;
    memset(&e, 0, sizeof(e));
    e.arena = arena_create(QV_MB(64), QV_MB(4), __FILE__, (u32)__LINE__);
    e.arena->name = "physics: collision layer";
    e.query = query;
    e.rebuild_mode = rebuild_mode;
    const u64 handle = handle_array_add_as(&pw->layers, &e);
    // The allocator points into the arena record; set it where the entry lives.
    EcsPhysicsLayerEntry* stored = handle_array_get_as<EcsPhysicsLayerEntry>(&pw->layers, handle);
    arena_allocator(&stored->allocator, stored->arena);
    return handle;
}

EcsPhysicsLayerEntry* ecs_physics_layer_entry(EcsWorld* w, u64 handle) {
    EcsPhysicsWorld* pw = ecs_physics_world(w);
    if (!pw || !handle) return nullptr;
    return handle_array_get_as<EcsPhysicsLayerEntry>(&pw->layers, handle);
}

// Destroying the arena frees what the built layer points to, so pointers taken from it end here.
// Call it outside the flush, as the build steps write into that arena. An unknown handle is
// ignored.
void ecs_physics_layer_remove(EcsWorld* w, u64 handle) {
    EcsPhysicsLayerEntry* e = ecs_physics_layer_entry(w, handle);
    if (!e) return;
    arena_destroy(e->arena);
    e->arena = nullptr;
    handle_array_remove_as<EcsPhysicsLayerEntry>(&ecs_physics_world(w)->layers, handle);
}

// Only ECS_PHYSICS_REBUILD_ON_REQUEST layers look at this flag. It is not a counter: several
// requests before the next check give one rebuild.
void ecs_physics_layer_request_rebuild(EcsWorld* w, u64 handle) {
    EcsPhysicsLayerEntry* e = ecs_physics_layer_entry(w, handle);
    if (e) e->rebuild_requested = 1;
}

// Returns the layer stored inside the entry, not a copy, so its contents change with the next
// rebuild.
CollisionLayer* ecs_physics_layer_get(EcsWorld* w, u64 handle) {
    EcsPhysicsLayerEntry* e = ecs_physics_layer_entry(w, handle);
    return e ? &e->layer : nullptr;
}

CollisionLayer* ecs_physics_static_layer(EcsWorld* w) { return ecs_physics_layer_get(w, ecs_physics_world(w)->static_layer); }
CollisionLayer* ecs_physics_kinematic_layer(EcsWorld* w) {
    return ecs_physics_layer_get(w, ecs_physics_world(w)->kinematic_layer);
}

// ---------------------------------------------------------------------------
// Collider systems

static const EcsTerm kAddTerms[] = {EcsIn(EcsCollider), EcsIn(WorldTransform), EcsNot(ColliderBody)};
// No EcsColliderBuilt here, so a ColliderBody made by other code also takes its shape and filter
// from an EcsCollider on the same entity.
static const EcsTerm kReshapeTerms[] = {EcsIn(EcsCollider), EcsInOut(ColliderBody)};
// The EcsColliderBuilt term limits removal to bodies this module made; a ColliderBody added by
// other code survives without an EcsCollider.
static const EcsTerm kRemoveTerms[] = {EcsIn(EcsColliderBuilt), EcsIn(ColliderBody), EcsNot(EcsCollider)};
static const EcsTerm kSyncTerms[] = {EcsIn(WorldTransform), EcsInOut(ColliderBody)};

// The EcsNot(ColliderBody) term means an entity is picked up only while it has no body; later
// edits are left to the reshape and sync systems.
static void ecs_physics_collider_add_system(EcsIter* it) {
    EcsWorld* w = it->world;
    void* col[3];
    ecs_iter_bind_columns(it, kAddTerms, 3, col);
    const EcsCollider* src = (const EcsCollider*)col[0];
    const WorldTransform* tr = (const WorldTransform*)col[1];
    const u32 n = it->count;
    if (n == 0) return;
    Allocator* a = ecs_cmd_allocator(w);
    ColliderBody* bodies = (ColliderBody*)a->alloc(a->user, sizeof(ColliderBody) * n, 16, 1);
    // The tags are not written after this, so their value 0 comes from the allocation. Using n as
    // the byte size holds only while EcsColliderBuilt is one byte.
    EcsColliderBuilt* tags = (EcsColliderBuilt*)a->alloc(a->user, n, 16, 1);
    u64* ids = (u64*)a->alloc(a->user, sizeof(u64) * n, 16, 0);
    for (u32 i = 0; i < n; ++i) {
        ColliderBody& b = bodies[i];
        b.collider = src[i].collider;
        b.pos = tr[i].position;
        b.rot = quat{tr[i].rotation.x, tr[i].rotation.y, tr[i].rotation.z, tr[i].rotation.w};
        // The body has a single scale factor. A scale of (2, 2, 2) gives 2, while (1, 2, 1) has no
        // single factor and falls back to 1.
        b.scale = uniform_scale(tr[i].scale) ? tr[i].scale.x : 1.0f;
        b.filter = src[i].filter;
        ids[i] = it->entities[i];
    }
    EcsSetBlockColumn columns[2] = {{PHYSICS_COMPONENT(ColliderBody), bodies}, {PHYSICS_COMPONENT(EcsColliderBuilt), tags}};
    EcsSetBlock block = {ids, n, columns, 2};
    ecs_set_block(w, &block);
    const int written[3] = {0, 0, 0};
    ecs_iter_mark_written(it, kAddTerms, 3, written);
}

static void ecs_physics_collider_reshape_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kReshapeTerms, 2, col);
    // Leaving before the mark keeps ColliderBody from being reported as written when nothing
    // changed; the static layer rebuilds when its query sees a change.
    if (!ecs_iter_changed(it)) return;
    const EcsCollider* src = (const EcsCollider*)col[0];
    ColliderBody* body = (ColliderBody*)col[1];
    for (u32 i = 0; i < it->count; ++i) {
        // Position, rotation and scale are left alone, as the transform sync owns them.
        body[i].collider = src[i].collider;
        body[i].filter = src[i].filter;
    }
    const int written[2] = {0, 1};
    ecs_iter_mark_written(it, kReshapeTerms, 2, written);
}

static void ecs_physics_collider_remove_system(EcsIter* it) {
    EcsWorld* w = it->world;
    void* col[3];
    ecs_iter_bind_columns(it, kRemoveTerms, 3, col);
    const u64 body_id = PHYSICS_COMPONENT(ColliderBody), built_id = PHYSICS_COMPONENT(EcsColliderBuilt);
    for (u32 i = 0; i < it->count; ++i) {
        // Both components go together. A tag left behind would make this system remove a
        // ColliderBody that other code adds later.
        ecs_remove(w, it->entities[i], body_id);
        ecs_remove(w, it->entities[i], built_id);
    }
    const int written[3] = {0, 0, 0};
    ecs_iter_mark_written(it, kRemoveTerms, 3, written);
}

static void ecs_physics_transform_to_collider_sync(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kSyncTerms, 2, col);
    if (!ecs_iter_changed(it)) return;
    const WorldTransform* tr = (const WorldTransform*)col[0];
    ColliderBody* body = (ColliderBody*)col[1];
    for (u32 i = 0; i < it->count; ++i) {
        body[i].pos = tr[i].position;
        body[i].rot = quat{tr[i].rotation.x, tr[i].rotation.y, tr[i].rotation.z, tr[i].rotation.w};
        // Unlike the add system, a non-uniform scale keeps the last uniform one: going from (2, 2,
        // 2) to (1, 3, 1) leaves the body at 2.
        if (uniform_scale(tr[i].scale)) body[i].scale = tr[i].scale.x;
    }
    const int written[2] = {0, 1};
    ecs_iter_mark_written(it, kSyncTerms, 2, written);
}

// ---------------------------------------------------------------------------
// Build systems

static const EcsTerm kCheckTerms[] = {EcsResInOut(EcsPhysicsWorld), EcsResInOut(EcsPhysicsBuildCtx)};
static const EcsTerm kCtxTerms[] = {EcsResInOut(EcsPhysicsBuildCtx)};

// 1 when the entry is due this frame; nothing is consumed.
static b32 layer_due(const EcsPhysicsLayerEntry* e) {
    switch (e->rebuild_mode) {
        case ECS_PHYSICS_REBUILD_ALWAYS:
            return 1;
        case ECS_PHYSICS_REBUILD_ON_CHANGE:
            return ecs_query_changed(e->query) != 0;
        case ECS_PHYSICS_REBUILD_ON_REQUEST:
            return e->rebuild_requested != 0;
        default:
            return 0;
    }
}

// Fills one build slot per due layer and empties that layer. It runs on a single lane, since it
// resets the shared slot count and the layer arenas that the sliced steps then use.
static void ecs_physics_build_layers_check(EcsIter* it) {
    EcsPhysicsWorld* pw = (EcsPhysicsWorld*)it->resources[0];
    EcsPhysicsBuildCtx* bc = (EcsPhysicsBuildCtx*)it->resources[1];
    bc->count = 0;
    ThreadContext* ctx = tctx_get();
    // The bodies, entity ids and build scratch taken from this arena are read by the later
    // systems, so it must not be reset before finalize has run.
    arena_allocator(&bc->temp_allocator, ctx ? ctx->temp[0] : tctx_fallback_arena());
    const u32 n = pw->layers.count;
    // The modulo keeps the cursor in range after layers were removed. With 20 layers all due and
    // the cursor at 0, one frame builds 0 to 15 and stores 16; the next builds 16 to 19 and 0 to
    // 11 and stores 12, so no layer starves.
    const u32 start = n ? pw->rebuild_cursor % n : 0;
    u32 next_start = 0;
    for (u32 k = 0; k < n; ++k) {
        const u32 i = (start + k) % n;
        EcsPhysicsLayerEntry* e = handle_array_at_as<EcsPhysicsLayerEntry>(&pw->layers, i);
        if (!layer_due(e)) continue;
        // A due layer beyond the frame's slots keeps its mark; the next frame starts with it.
        if (bc->count == ECS_PHYSICS_MAX_BUILDS) {
            next_start = i;
            break;
        }
        // Marks are cleared only once a slot is certain; clearing them earlier would lose the
        // rebuild of a layer that has to wait.
        if (e->rebuild_mode == ECS_PHYSICS_REBUILD_ON_CHANGE) ecs_query_mark_seen(e->query);
        if (e->rebuild_mode == ECS_PHYSICS_REBUILD_ON_REQUEST) e->rebuild_requested = 0;
        const u32 slot = bc->count++;
        EcsPhysicsBuildEntry* s = &bc->entries[slot];
        memset(s, 0, sizeof(*s));
        bc->handles[slot] = handle_array_handle_at(&pw->layers, i);
        arena_reset(e->arena);
        // The old layer points into the arena just reset, so it must be cleared along with the
        // entity pointer, or readers would follow dead memory.
        memset(&e->layer, 0, sizeof(e->layer));
        e->entities = nullptr;
        const u32 count = ecs_query_count(e->query);
        Allocator* ta = &bc->temp_allocator;
        s->body_count = (i32)count;
        // The slot stays in use with a body count of 0. The later steps skip it, and the layer
        // stays empty.
        if (count == 0) continue;
        s->bodies = (ColliderBody*)ta->alloc(ta->user, sizeof(ColliderBody) * count, 16, 1);
        s->entities = (EcsEntity*)ta->alloc(ta->user, sizeof(EcsEntity) * count, 16, 1);
        u32 filled = 0;
        EcsIter qi;
        ecs_iter_init(&qi, e->query);
        while (ecs_iter_next_table(&qi)) {
            const ColliderBody* col = (const ColliderBody*)ecs_iter_column(&qi, 0);
            // The bound on filled protects the arrays sized from the earlier count; the body count
            // is then set to what was really copied.
            for (u32 r = 0; r < qi.count && filled < count; ++r, ++filled) {
                s->bodies[filled] = col[r];
                s->entities[filled] = qi.entities[r];
            }
        }
        s->body_count = (i32)filled;
        if (filled == 0) continue;
        // The layer record goes into the layer's own arena, next to the data it will point to,
        // while the temp allocator is passed along separately for the build.
        s->layer = (CollisionLayer*)e->allocator.alloc(e->allocator.user, sizeof(CollisionLayer), 16, 1);
        collision_layer_alloc(&s->build, s->layer, s->bodies, s->body_count, &pw->desc, &e->allocator, ta);
    }
    pw->rebuild_cursor = next_start;
}

// Valid only for systems queued with kCtxTerms; under kCheckTerms resource 0 is the
// EcsPhysicsWorld.
static EcsPhysicsBuildCtx* ctx_of(EcsIter* it) { return (EcsPhysicsBuildCtx*)it->resources[0]; }

// Each lane visits the same slots and passes its own index and the lane count, so the work is
// divided inside a layer, not by handing out whole layers.
static void ecs_physics_build_part1_system(EcsIter* it) {
    EcsPhysicsBuildCtx* bc = ctx_of(it);
    for (u32 i = 0; i < bc->count; ++i)
        if (bc->entries[i].body_count > 0) collision_layer_build_bounds(&bc->entries[i].build, it->task_index, it->lane_count);
}

static void ecs_physics_build_part2_system(EcsIter* it) {
    EcsPhysicsBuildCtx* bc = ctx_of(it);
    for (u32 i = 0; i < bc->count; ++i)
        if (bc->entries[i].body_count > 0) collision_layer_build_counts(&bc->entries[i].build);
}

static void ecs_physics_build_part3_system(EcsIter* it) {
    EcsPhysicsBuildCtx* bc = ctx_of(it);
    for (u32 i = 0; i < bc->count; ++i)
        if (bc->entries[i].body_count > 0) collision_layer_build_rank(&bc->entries[i].build, it->task_index, it->lane_count);
}

static void ecs_physics_build_part4_system(EcsIter* it) {
    EcsPhysicsBuildCtx* bc = ctx_of(it);
    for (u32 i = 0; i < bc->count; ++i) {
        if (bc->entries[i].body_count <= 0) continue;
        // Lanes share out the buckets of each layer, so one bucket is sorted by one lane. The
        // bucket count must be set in the layer by this point.
        const LaneRange r = lane_slice(it->task_index, it->lane_count, (u32)bc->entries[i].layer->bucket_count);
        for (u32 b = r.min; b < r.max; ++b) collision_layer_build_sort(&bc->entries[i].build, (i32)b);
    }
}

static void ecs_physics_build_part5_system(EcsIter* it) {
    EcsPhysicsBuildCtx* bc = ctx_of(it);
    for (u32 i = 0; i < bc->count; ++i)
        if (bc->entries[i].body_count > 0) collision_layer_build_gather(&bc->entries[i].build, it->task_index, it->lane_count);
}

static void layer_commit(EcsPhysicsLayerEntry* e, const EcsPhysicsBuildEntry* s) {
    if (s->body_count <= 0) return;
    memset(&e->layer, 0, sizeof(e->layer));
    e->entities = nullptr;
    // A shallow copy: the arrays stay in the entry's arena and remain valid until the next rebuild
    // resets it.
    e->layer = *s->layer;
    // The ids move from temp memory into the layer's arena so they live as long as the layer.
    // Their order matches the gathered bodies, which keeps source_index valid as an index.
    e->entities = (EcsEntity*)e->allocator.alloc(e->allocator.user, sizeof(EcsEntity) * (u64)s->body_count, 16, 1);
    memcpy(e->entities, s->entities, sizeof(EcsEntity) * (size_t)s->body_count);
}

static void ecs_physics_finalize_system(EcsIter* it) {
    EcsPhysicsWorld* pw = (EcsPhysicsWorld*)it->resources[0];
    EcsPhysicsBuildCtx* bc = (EcsPhysicsBuildCtx*)it->resources[1];
    u64 total = 0;
    for (u32 i = 0; i < bc->count; ++i) {
        EcsPhysicsLayerEntry* e = handle_array_get_as<EcsPhysicsLayerEntry>(&pw->layers, bc->handles[i]);
        // The handle is looked up again rather than keeping a pointer from the check, so a layer
        // that no longer exists is skipped.
        if (!e) continue;
        layer_commit(e, &bc->entries[i]);
        if (bc->entries[i].body_count > 0) total += (u64)(u32)e->layer.outside_count;
    }
#if QV_LANE_CHECKS
    // At most three warnings per run of bad frames: the counter goes 0, 1, 2, the third message
    // adds the suppression note, and later frames are silent. A frame with no bodies outside, or
    // with no layer built, starts the count again.
    if (bc->count == 0 || total == 0) {
        pw->outside_warnings = 0;
    } else if (pw->outside_warnings < 3) {
        QV_WARN("ecs_physics", ECS_PHYSICS_MSG_OUTSIDE_WORLD, total, (u64)bc->count,
                pw->outside_warnings == 2 ? ECS_PHYSICS_MSG_SUPPRESSED : "");
        ++pw->outside_warnings;
    }
#else
    (void)total;
#endif
}

// Closes the frame's slots so their pointers into temp memory are not used again; the check system
// clears a slot before refilling it.
static void ecs_physics_cleanup_system(EcsIter* it) { ctx_of(it)->count = 0; }

// ---------------------------------------------------------------------------
// Scheduling

EcsSystem* ecs_physics_queue_system(EcsWorld* w, u64* cache, EcsSystemFn fn, const EcsTerm* terms, u32 count,
                                    u32 lane_mode, const char* name) {
    // The upper half of the cache is the world id and the lower half the system index, so world 3
    // with index 7 is stored as 0x0000000300000007. Another world's id fails the test and the
    // system is looked up or made there.
    if ((u32)(*cache >> 32) != w->world_id) {
        EcsSystem* s = ecs_system_get_or_create(w, fn, terms, count, lane_mode, 0, name);
        s->min_rows_per_lane = ECS_PHYSICS_MIN_BODIES_PER_LANE;
        *cache = ((u64)w->world_id << 32) | s->index;
    }
    ecs_system_run(w, (u32)*cache);
    return ecs_system_get(w, (u32)*cache);
}

// The static cache belongs to each place the macro is written, so every use must name one fixed
// system; a function pointer that varies at one place would reuse the first system's index.
#define QUEUE(fn, terms, count, mode)    \
    do {                                 \
        static u64 cache;                \
        ecs_physics_queue_system(w, &cache, fn, terms, count, mode, #fn); \
    } while (0)

void ecs_physics_schedule_colliders(EcsWorld* w) {
    if (!is_main_thread()) return;
    QUEUE(ecs_physics_collider_add_system, kAddTerms, 3, ECS_LANES_SLICED);
    QUEUE(ecs_physics_collider_reshape_system, kReshapeTerms, 2, ECS_LANES_SLICED);
    QUEUE(ecs_physics_collider_remove_system, kRemoveTerms, 3, ECS_LANES_SLICED);
    QUEUE(ecs_physics_transform_to_collider_sync, kSyncTerms, 2, ECS_LANES_SLICED);
}

// Each step reads what the one before it left in the build context, so the order must stay. The
// steps that change the slot list or the layer entries use a single lane; the sliced ones divide
// their work by lane index.
void ecs_physics_schedule_build(EcsWorld* w) {
    if (!is_main_thread()) return;
    QUEUE(ecs_physics_build_layers_check, kCheckTerms, 2, ECS_LANES_SINGLE);
    QUEUE(ecs_physics_build_part1_system, kCtxTerms, 1, ECS_LANES_SLICED);
    QUEUE(ecs_physics_build_part2_system, kCtxTerms, 1, ECS_LANES_SINGLE);
    QUEUE(ecs_physics_build_part3_system, kCtxTerms, 1, ECS_LANES_SLICED);
    QUEUE(ecs_physics_build_part4_system, kCtxTerms, 1, ECS_LANES_SLICED);
    QUEUE(ecs_physics_build_part5_system, kCtxTerms, 1, ECS_LANES_SLICED);
    QUEUE(ecs_physics_finalize_system, kCheckTerms, 2, ECS_LANES_SINGLE);
    QUEUE(ecs_physics_cleanup_system, kCtxTerms, 1, ECS_LANES_SINGLE);
}
