// Scatter state, field creation, species, quality levels and LOD ranges, field accessors.
#include "gameplay_blocks/src/gameplay/scatter/scatter.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Places scattered instances around a viewer in two ways, all driven from one ScatterState
// resource per world. Placed fields spawn an entity for each part and LOD up front and then only
// switch visibility by distance. Endless fields keep a fixed pool of entities and move it onto new
// placements when the viewer enters another cell. scatter_init must come first, then field
// creation, then scatter_schedule, whose systems pass data along through per-field marks: the tick
// sets them, the cull and pool systems read them, and the clear systems finish requested clears.
// The variable here packs a world id in its high 32 bits and the resource id in its low 32.
static u64 g_state_cache;

// Returns 0 when the state is not registered and create is 0, so lookups can tell a missing state
// from a real id. A cache entry for another world fails the high-word test and is looked up again
// by name.
static u32 state_id(EcsWorld* w, b32 create) {
    if (g_state_cache && (u32)(g_state_cache >> 32) == w->world_id) return (u32)g_state_cache;
    u32 id = ecs_resource_find(w, "ScatterState");
    if (!id && create) id = ecs_resource_register(w, sizeof(ScatterState), 16, "ScatterState");
    if (id) g_state_cache = ((u64)w->world_id << 32) | id;
    return id;
}

void scatter_init(EcsWorld* w) {
    QV_ASSERT(is_main_thread());
    ScatterState* s = (ScatterState*)ecs_resource_get_or_alloc(w, state_id(w, 1));
    // The earlier state's fields go with its arena; their entities stay in the world, and the
    // systems skip rows and pool slots whose field is not created in the new state.
    if (s->arena) {
        // The ScatterEndless structs live in the state arena but each owns two arenas of its own.
        // Those must be destroyed first, because destroying the state arena takes away the
        // pointers to them.
        for (u32 i = 0; i < s->field_count; ++i)
            if (ScatterEndless* e = s->fields[i].endless_state) {
                arena_destroy(e->cell_arena);
                arena_destroy(e->persistent_arena);
            }
        arena_destroy(s->arena);
    }
    // Drops the pointers into the destroyed arena together with field_count and camera_valid, so
    // field indices start again at 0 and indices from before this call no longer name the same
    // fields.
    memset(s, 0, sizeof(*s));
    s->arena = arena_create(QV_MB(2), QV_KB(64), __FILE__, __LINE__);
    s->arena->name = "scatter: state";
    arena_allocator(&s->allocator, s->arena);
    // The array gets its full size at once and does not move afterwards, so a ScatterField pointer
    // stays valid while more fields are created, up to the next scatter_init.
    s->fields = (ScatterField*)arena_push(s->arena, sizeof(ScatterField) * SCATTER_MAX_FIELDS, 16, 1);
}

// Looks the state up without creating it: a call before scatter_init stops at the assert. The test
// on fields also rejects a resource that exists but has not been initialised.
ScatterState* scatter_state_get(EcsWorld* w) {
    const u32 id = state_id(w, 0);
    ScatterState* s = id ? (ScatterState*)ecs_resource_get(w, id) : nullptr;
    QV_ASSERT_MSG(s && s->fields, SCATTER_MSG_NO_STATE);
    return s;
}

// Copies what the systems need later, with zero counts raised to 1, so the caller's descriptors
// are not needed for culling. Part lists and material_param are not kept, which is why
// scatter_field_add takes the descriptors again. The two distance arrays hold two entries per
// species whatever its LOD count, at index 2 * species + lod.
void scatter_species_resolve(ScatterField* f, Allocator* al, const ScatterSpeciesDesc* species, u32 count) {
    f->species_count = count;
    f->species = (ScatterSpecies*)al->alloc(al->user, sizeof(ScatterSpecies) * count, 16, 1);
    f->lod_near_sq = (f32*)al->alloc(al->user, sizeof(f32) * 2 * count, 16, 1);
    f->lod_far_sq = (f32*)al->alloc(al->user, sizeof(f32) * 2 * count, 16, 1);
    for (u32 i = 0; i < count; ++i) {
        const ScatterSpeciesDesc* d = &species[i];
        const u32 lods = d->lod_count ? d->lod_count : 1u;
        QV_ASSERT_MSG(lods <= SCATTER_MAX_LODS, SCATTER_MSG_LODS, i, lods, SCATTER_MAX_LODS);
        ScatterSpecies* s = &f->species[i];
        s->variants_a = d->variants_a ? d->variants_a : 1u;
        s->variants_b = d->variants_b ? d->variants_b : 1u;
        s->lod_count = lods;
        memcpy(s->lod0_distance, d->lod0_distance, sizeof(s->lod0_distance));
        memcpy(s->lod1_distance, d->lod1_distance, sizeof(s->lod1_distance));
        s->lod_overlap = d->lod_overlap;
        memcpy(s->density_scale, d->density_scale, sizeof(s->density_scale));
        s->collider = d->collider;
    }
}

// Turns a setting into a level from 0 to 3, the range that indexes the per-quality arrays. A
// setting of 0 or more is fixed and capped, so 7 gives 3; a negative one follows the renderer. No
// renderer, or a renderer level above 3, gives 2.
i32 scatter_quality_resolve(i32 setting, const Renderer* renderer) {
    if (setting >= 0) return setting < 3 ? setting : 3;
    const u32 q = renderer ? renderer_get_quality(renderer) : 2u;
    return q > 3 ? 2 : (i32)q;
}

// Computes squared near and far distances so that the cull needs no square root. Neighbouring LODs
// overlap: with a LOD 0 end of 40, an overlap of 5 and a margin of 2, LOD 0 reaches 42 and LOD 1
// starts at 40 - 5 - 2 = 33, so both show between 33 and 42. The margin covers viewer movement
// between two refreshes. q must be 0 to 3.
void scatter_field_apply_quality(ScatterField* f, i32 q) {
    const f32 m = f->lod_margin;
    for (u32 s = 0; s < f->species_count; ++s) {
        const ScatterSpecies* sp = &f->species[s];
        const f32 end0 = sp->lod0_distance[q];
        // An end distance of 0 or less means the LOD has no far limit.
        const f32 far0 = end0 > 0.f ? end0 + m : SCATTER_LOD_NEVER;
        f->lod_near_sq[2 * s] = 0.f;
        f->lod_far_sq[2 * s] = far0 * far0;
        if (sp->lod_count >= 2) {
            f32 near1 = end0 - sp->lod_overlap - m;
            // Clamped before squaring: a near distance of -3 would otherwise become 9 and hide the
            // LOD close to the viewer.
            near1 = near1 > 0.f ? near1 : 0.f;
            const f32 end1 = sp->lod1_distance[q];
            const f32 far1 = end1 > 0.f ? end1 + m : SCATTER_LOD_NEVER;
            f->lod_near_sq[2 * s + 1] = near1 * near1;
            f->lod_far_sq[2 * s + 1] = far1 * far1;
        } else {
            // An empty range, near above far, so no distance passes the test in
            // scatter_cull_system for the unused second LOD.
            f->lod_near_sq[2 * s + 1] = SCATTER_LOD_NEVER;
            f->lod_far_sq[2 * s + 1] = 0.f;
        }
    }
    f->applied_quality = q;
    // Makes the next tick act on the new values: a placed field culls again at once, an endless
    // one regenerates so that its density follows the quality.
    f->dirty = 1;
}

static void endless_create(EcsWorld* w, Renderer* renderer, ScatterState* s, u32 index, const ScatterFieldDesc* d);

// Hands out indices in order of creation; a field is not removed singly, only all together by
// scatter_init. The renderer may be null for a placed field, since it is used here only to resolve
// the quality, but an endless field instantiates its pool through it.
u32 scatter_field_create(EcsWorld* w, Renderer* renderer, const ScatterFieldDesc* d) {
    QV_ASSERT(is_main_thread());
    ScatterState* s = scatter_state_get(w);
    QV_ASSERT_MSG(s->field_count < SCATTER_MAX_FIELDS, SCATTER_MSG_TOO_MANY_FIELDS, SCATTER_MAX_FIELDS);
    QV_ASSERT_MSG(d->species && d->species_count && d->species_count <= SCATTER_MAX_SPECIES, SCATTER_MSG_SPECIES_COUNT,
                  d->species_count);
    const u32 index = s->field_count++;
    ScatterField* f = &s->fields[index];
    memset(f, 0, sizeof(*f));
    f->in_use = 1;
    f->endless = d->endless;
    f->follow_camera = d->follow_camera;
    f->quality = d->quality;
    f->lod_margin = d->lod_margin;
    f->refresh_interval = d->refresh_interval > 0.f ? d->refresh_interval : 0.4f;  // NaN fails the test too
    f->refresh_distance = d->refresh_distance > 0.f ? d->refresh_distance : 10.f;
    f->applied_quality = -1;
    f->dirty = 1;
    scatter_species_resolve(f, &s->allocator, d->species, d->species_count);
    scatter_field_apply_quality(f, scatter_quality_resolve(d->quality, renderer));
    if (!d->endless) return index;
    QV_ASSERT_MSG(d->cell_size > 0.f && d->radius_cells >= 1 && d->pg_species && d->pool_sizes,
                  SCATTER_MSG_ENDLESS_DESC);
    endless_create(w, renderer, s, index, d);
    return index;
}

ScatterField* scatter_field_get(ScatterState* s, u32 index) {
    QV_ASSERT_MSG(index < s->field_count, SCATTER_MSG_NO_FIELD, index);
    return &s->fields[index];
}

// Only sets a mark. The two clear systems delete the entities on the next scatter_schedule, and
// scatter_clear_done_system then drops the mark. They select by field index, not by age, so rows
// added between this call and that pass are deleted as well; refill the field after the pass.
void scatter_field_clear(ScatterState* s, u32 index) { scatter_field_get(s, index)->clear_requested = 1; }

// For a field with follow_camera this position lasts only until the next tick that has a valid
// camera. Until a viewer is set in one way or the other, the tick skips the field and nothing in
// it is shown.
void scatter_field_set_viewer(ScatterState* s, u32 index, vec3 position) {
    ScatterField* f = scatter_field_get(s, index);
    f->viewer = position;
    f->viewer_set = 1;
}

// The -1 matches no resolved level, so the next tick applies the quality and marks the field dirty
// even when the level comes out unchanged.
void scatter_field_set_quality(ScatterState* s, u32 index, i32 quality) {
    ScatterField* f = scatter_field_get(s, index);
    f->quality = quality;
    f->applied_quality = -1;
}

// Counts spawned rows, not placements: 10 placements whose two LODs have 3 and 1 parts count as
// 40. Pool entities of endless fields are not included.
u32 scatter_field_instance_count(ScatterState* s, u32 index) { return scatter_field_get(s, index)->instance_count; }

// ---------------------------------------------------------------------------
// Systems

typedef Renderer RendererState;

// The order of terms in each list is the order of the col[] entries in its system, and of the
// written[] flags given to ecs_iter_mark_written. Reordering a list means changing those indices
// and the count in scatter_schedule too.
static const EcsTerm kCameraTerms[] = {EcsIn(Camera), EcsResInOut(ScatterState)};
static const EcsTerm kTickTerms[] = {EcsResInOut(ScatterState), EcsResIn(RendererState)};
static const EcsTerm kCullTerms[] = {EcsIn(ScatterRow), EcsInOut(EcsVisibility), EcsResIn(ScatterState)};
static const EcsTerm kPoolTerms[] = {EcsInOut(ScatterPoolSlot), EcsInOut(WorldTransform), EcsInOut(EcsVisibility),
                                     EcsResIn(ScatterState)};
static const EcsTerm kRowClearTerms[] = {EcsIn(ScatterRow), EcsResIn(ScatterState)};
static const EcsTerm kCollisionClearTerms[] = {EcsIn(ScatterCollision), EcsResIn(ScatterState)};
static const EcsTerm kClearDoneTerms[] = {EcsResInOut(ScatterState)};

u64 scatter_row_component(EcsWorld* w) {
    static u64 cache;
    return ecs_component_register_cached(w, &cache, sizeof(ScatterRow), alignof(ScatterRow), "ScatterRow");
}

u64 scatter_pool_component(EcsWorld* w) {
    static u64 cache;
    return ecs_component_register_cached(w, &cache, sizeof(ScatterPoolSlot), alignof(ScatterPoolSlot),
                                         "ScatterPoolSlot");
}

u64 scatter_collision_component(EcsWorld* w) {
    static u64 cache;
    return ecs_component_register_cached(w, &cache, sizeof(ScatterCollision), alignof(ScatterCollision),
                                         "ScatterCollision");
}

// The field a row names, or null when that field is not created in the current state (rows left
// behind by an earlier scatter_init).
static const ScatterField* live_field(const ScatterState* s, u32 field) {
    return field < s->field_count && s->fields[field].in_use ? &s->fields[field] : nullptr;
}

// Takes the first camera of each iteration, so with several iterations the last one visited wins.
// When no camera is left, the last position stays in use, because camera_valid is not reset here.
void scatter_camera_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kCameraTerms, 2, col);
    const Camera* cams = (const Camera*)col[0];
    ScatterState* s = (ScatterState*)col[1];
    if (!s || !cams || !it->count) return;
    s->camera_position = cams[0].pos;
    s->camera_valid = 1;
}

// Decides for each field whether this frame needs work, so that the cull and pool systems can
// return early in most frames. It runs on a single lane because it writes the shared state that
// those systems only read.
void scatter_tick_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kTickTerms, 2, col);
    ScatterState* s = (ScatterState*)col[0];
    const Renderer* r = (const Renderer*)col[1];
    if (!s || !s->fields) return;
    for (u32 i = 0; i < s->field_count; ++i) {
        ScatterField* f = &s->fields[i];
        // cull_now is good for one frame. It is cleared before any of the skips below, or a field
        // that stops refreshing would be culled again every frame.
        f->cull_now = 0;
        // Resolved on every tick, so a field with a negative setting picks up a change of the
        // renderer's quality without a call from outside.
        const i32 q = scatter_quality_resolve(f->quality, r);
        if (q != f->applied_quality) scatter_field_apply_quality(f, q);
        if (f->follow_camera && s->camera_valid) {
            f->viewer = s->camera_position;
            f->viewer_set = 1;
        }
        if (!f->viewer_set) continue;
        if (f->endless) {
            ScatterEndless* e = f->endless_state;
            // floorf rather than a plain cast, which rounds towards zero: with cells of 10, x =
            // -0.5 must give cell -1. A cast would give 0 and make the cells on both sides of the
            // origin act as one.
            const i32 cx = (i32)floorf(f->viewer.x / e->cell_size), cz = (i32)floorf(f->viewer.z / e->cell_size);
            // has_cell forces the first build, since the zeroed cell_x and cell_z could equal the
            // viewer's real cell 0, 0.
            if (!e->has_cell || cx != e->cell_x || cz != e->cell_z || f->dirty) {
                scatter_endless_regenerate(f, cx, cz);
                f->dirty = 0;
            }
            continue;
        }
        f->refresh_timer -= it->dt;
        const f32 dx = f->viewer.x - f->refresh_position.x, dy = f->viewer.y - f->refresh_position.y,
                  dz = f->viewer.z - f->refresh_position.z;
        // Movement is measured in all three axes, while the cull itself uses only x and z. A
        // purely vertical move can therefore trigger a refresh that changes nothing.
        const b32 moved = dx * dx + dy * dy + dz * dz >= f->refresh_distance * f->refresh_distance;
        // A refresh comes from a change, from the first sight of a viewer, from the timer running
        // out or from enough movement. Each refresh restarts both the timer and the distance, so a
        // fast viewer refreshes by distance and a still one by time.
        if (!(f->dirty || !f->refreshed || f->refresh_timer <= 0.f || moved)) continue;
        f->refresh_timer = f->refresh_interval;
        f->refresh_position = f->viewer;
        // The centre is stored apart from viewer, so all lanes of the cull measure from the same
        // point that the tick chose.
        f->cull_x = f->viewer.x;
        f->cull_z = f->viewer.z;
        f->refreshed = 1;
        f->dirty = 0;
        f->cull_now = 1;
    }
}

// Switches the visibility of placed rows by their horizontal distance to the field's cull centre.
// Lanes work on separate slices: each writes only the visibility of its own rows and reads the
// state. Rows of fields that do not refresh this frame keep their visibility.
void scatter_cull_system(EcsIter* it) {
    void* col[3];
    ecs_iter_bind_columns(it, kCullTerms, 3, col);
    const ScatterRow* rows = (const ScatterRow*)col[0];
    EcsVisibility* vis = (EcsVisibility*)col[1];
    const ScatterState* s = (const ScatterState*)col[2];
    if (!s || !s->fields) return;
    b32 any = 0;
    for (u32 i = 0; i < s->field_count; ++i) any |= s->fields[i].cull_now;
    if (!any) return;  // no field refreshes this frame
    int changed = 0;
    for (u32 k = 0; k < it->count; ++k) {
        const ScatterRow* row = &rows[k];
        const ScatterField* f = live_field(s, row->field);
        // Rows that outlived a scatter_init may carry a species the new field lacks, so the
        // species is checked before it indexes the distance arrays.
        if (!f || !f->cull_now || row->species >= f->species_count || row->lod >= SCATTER_MAX_LODS) continue;
        const u32 i = row->species * 2 + row->lod;
        const f32 dx = row->x - f->cull_x, dz = row->z - f->cull_z;
        const f32 d2 = dx * dx + dz * dz;
        // Near is inclusive and far exclusive, so where one range ends exactly at the start of
        // another, a row on the border belongs to one of them.
        const b32 visible = f->lod_near_sq[i] <= d2 && d2 < f->lod_far_sq[i];
        if ((vis[k].visible != 0) != (visible != 0)) {
            vis[k].visible = visible ? 1 : 0;
            changed = 1;
        }
    }
    // Only the visibility column is reported, and only if a value really changed, so a refresh
    // without effect does not mark it as written.
    const int written[3] = {0, changed, 0};
    ecs_iter_mark_written(it, kCullTerms, 3, written);
}

// Moves pool entities onto the placements of the latest regeneration. The tick raises the field's
// generation and each slot remembers the one it last took over, so a slot does its work once per
// regeneration. It must run after scatter_tick_system to show the new cell in the same frame.
void scatter_pool_system(EcsIter* it) {
    void* col[4];
    ecs_iter_bind_columns(it, kPoolTerms, 4, col);
    ScatterPoolSlot* slots = (ScatterPoolSlot*)col[0];
    WorldTransform* xf = (WorldTransform*)col[1];
    EcsVisibility* vis = (EcsVisibility*)col[2];
    const ScatterState* s = (const ScatterState*)col[3];
    if (!s || !s->fields) return;
    int written[4] = {0, 0, 0, 0};
    for (u32 k = 0; k < it->count; ++k) {
        ScatterPoolSlot* slot = &slots[k];
        const ScatterField* f = live_field(s, slot->field);
        // Slots left by an earlier scatter_init may name a field that is now placed or absent.
        if (!f || !f->endless_state || slot->species >= f->species_count) continue;
        const ScatterEndless* e = f->endless_state;
        if (slot->generation == e->generation) continue;
        // species_start has one entry more than there are species, so the end of the last species
        // can be read the same way as the others.
        const u32 first = e->species_start[slot->species];
        const u32 n = e->species_start[slot->species + 1] - first;
        // Slots past the number of placements are hidden and keep their old transform. With 6
        // placements and a pool of 10, slots 6 to 9 go dark until a later cell needs them.
        const b32 in_use = slot->slot < n;
        if (in_use) {
            const ScatterPlacement* p = &e->placements[first + slot->slot];
            xf[k] = WorldTransform{p->position, EcsQuat{p->rotation.x, p->rotation.y, p->rotation.z, p->rotation.w},
                                   p->scale};
            written[1] = 1;
        }
        if ((vis[k].visible != 0) != (in_use != 0)) {
            vis[k].visible = in_use ? 1 : 0;
            written[2] = 1;
        }
        // Recorded for hidden slots too, otherwise they would be visited again in every frame.
        slot->generation = e->generation;
        written[0] = 1;
    }
    ecs_iter_mark_written(it, kPoolTerms, 4, written);
}

// Deletes every entity of the iteration whose field asked for a clear.
static void delete_cleared(EcsIter* it, const u32* fields, u32 stride, const ScatterState* s) {
    if (!s || !s->fields) return;
    b32 any = 0;
    for (u32 i = 0; i < s->field_count; ++i) any |= s->fields[i].clear_requested;
    if (!any) return;  // the common frame: nothing to visit
    for (u32 k = 0; k < it->count; ++k) {
        // Steps through the field index inside whichever component the caller passes: the pointer
        // is to the first row's field and the stride is the component's size, so one loop serves
        // ScatterRow and ScatterCollision.
        const u32 field = *(const u32*)((const u8*)fields + (u64)k * stride);
        const ScatterField* f = live_field(s, field);
        if (f && f->clear_requested) ecs_delete(it->world, it->entities[k]);
    }
}

void scatter_row_clear_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kRowClearTerms, 2, col);
    const ScatterRow* rows = (const ScatterRow*)col[0];
    if (rows) delete_cleared(it, &rows[0].field, sizeof(ScatterRow), (const ScatterState*)col[1]);
}

void scatter_collision_clear_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kCollisionClearTerms, 2, col);
    const ScatterCollision* c = (const ScatterCollision*)col[0];
    if (c) delete_cleared(it, &c[0].field, sizeof(ScatterCollision), (const ScatterState*)col[1]);
}

// Must run after both clear systems, since they find their entities by this mark. Dropping it
// earlier would leave the colliders or the rows of the field in the world.
void scatter_clear_done_system(EcsIter* it) {
    void* col[1];
    ecs_iter_bind_columns(it, kClearDoneTerms, 1, col);
    ScatterState* s = (ScatterState*)col[0];
    if (!s || !s->fields) return;
    for (u32 i = 0; i < s->field_count; ++i)
        if (s->fields[i].clear_requested) {
            s->fields[i].clear_requested = 0;
            s->fields[i].instance_count = 0;
        }
}

// Call it each frame on the main thread; other threads return at once. The table order is the data
// order: camera position, tick decisions, cull and pool, then the deletions and last the reset of
// their mark. The cull, pool and deletion systems are sliced over lanes, while those that write
// the ScatterState run on one.
void scatter_schedule(EcsWorld* w) {
    if (!is_main_thread()) return;
    // Registered before the systems are created, because the term lists name these components.
    scatter_row_component(w);
    scatter_collision_component(w);
    scatter_pool_component(w);
    struct Entry {
        EcsSystemFn fn;
        const EcsTerm* terms;
        u32 count;
        u32 lanes;
        const char* name;
    };
    static const Entry entries[] = {
        {scatter_camera_system, kCameraTerms, 2, ECS_LANES_SINGLE, "scatter_camera_system"},
        {scatter_tick_system, kTickTerms, 2, ECS_LANES_SINGLE, "scatter_tick_system"},
        {scatter_cull_system, kCullTerms, 3, ECS_LANES_SLICED, "scatter_cull_system"},
        {scatter_pool_system, kPoolTerms, 4, ECS_LANES_SLICED, "scatter_pool_system"},
        {scatter_row_clear_system, kRowClearTerms, 2, ECS_LANES_SLICED, "scatter_row_clear_system"},
        {scatter_collision_clear_system, kCollisionClearTerms, 2, ECS_LANES_SLICED, "scatter_collision_clear_system"},
        {scatter_clear_done_system, kClearDoneTerms, 1, ECS_LANES_SINGLE, "scatter_clear_done_system"},
    };
    // Each entry packs the world id above the system index, as g_state_cache does, so a call with
    // another world looks its systems up again instead of running an index from the wrong world.
    static u64 cache[sizeof(entries) / sizeof(entries[0])];
    for (u32 i = 0; i < sizeof(entries) / sizeof(entries[0]); ++i) {
        const Entry& e = entries[i];
        if (!cache[i] || (u32)(cache[i] >> 32) != w->world_id)
            cache[i] = (u64)w->world_id << 32 |
                       ecs_system_get_or_create(w, e.fn, e.terms, e.count, e.lanes, 0, e.name)->index;
        ecs_system_run(w, (u32)cache[i]);
    }
}

// ---------------------------------------------------------------------------
// Placed fields

const ScatterPartList* scatter_part_list(const ScatterSpeciesDesc* d, u32 va, u32 vb, u32 lod) {
    // The lists are laid out with variant a outermost and the LOD innermost. With 3 b-variants and
    // 2 LODs, a = 1, b = 2, LOD 1 is entry (1 * 3 + 2) * 2 + 1 = 11. Zero counts become 1 just as
    // in scatter_species_resolve, so both agree on the layout.
    const u32 b = d->variants_b ? d->variants_b : 1u;
    const u32 lods = d->lod_count ? d->lod_count : 1u;
    return &d->part_lists[((va * b) + vb) * lods + lod];
}

static f32 maxf(f32 a, f32 b) { return a > b ? a : b; }

// A placement's own collider wins and is returned as given, without scaling. Otherwise the
// species' collider is scaled by the placement; kind 0 in the result means no collider.
ScatterColliderDesc scatter_placement_collider(const ScatterPlacement* p, const ScatterSpecies* sp) {
    if (p->collider.kind) return p->collider;
    ScatterColliderDesc c = sp->collider;
    if (!c.kind) return c;
    const vec3 s = p->scale;
    // The offset is a place and follows a mirror; sizes come from the scale's magnitude, since a
    // mirrored placement (negative components) would give a shape of negative size.
    const vec3 m = {fabsf(s.x), fabsf(s.y), fabsf(s.z)};
    c.offset = vec3{c.offset.x * s.x, c.offset.y * s.y, c.offset.z * s.z};
    // A round shape cannot follow an uneven scale, so the larger horizontal factor is used: a
    // radius of 0.5 at scale 2, 3, 1 becomes 1.0, and the y factor goes only into the height.
    c.radius *= maxf(m.z, m.x);
    c.height *= m.y;
    c.half_extents = vec3{c.half_extents.x * m.x, c.half_extents.y * m.y, c.half_extents.z * m.z};
    return c;
}

// Builds the body from a collider that is already scaled, as scatter_placement_collider returns
// it. Capsules stay upright and spheres need no rotation, so only boxes take the placement's
// rotation.
ColliderBody scatter_collider_body(const ScatterPlacement* p, const ScatterColliderDesc* c) {
    ColliderBody b;
    memset(&b, 0, sizeof(b));
    b.pos = vec3{p->position.x + c->offset.x, p->position.y + c->offset.y, p->position.z + c->offset.z};
    b.rot = quat{0, 0, 0, 1};
    b.scale = 1.f;
    switch (c->kind) {
    case 1:
        b.collider.type = ColliderType_Capsule;
        b.collider.capsule.radius = c->radius;
        // The point is a sphere centre, so the radius comes off the height: height 3 and radius
        // 0.5 put it at 2.5 and the top at 3. A height below the radius is clamped to 0, so the
        // capsule does not turn downwards.
        b.collider.capsule.point_b = vec3{0, maxf(0.f, c->height - c->radius), 0};
        break;
    case 2:
        b.collider.type = ColliderType_Sphere;
        b.collider.sphere.radius = c->radius;
        break;
    case 3:
        b.collider.type = ColliderType_Box;
        b.collider.box.half_size = c->half_extents;
        b.rot = p->rotation;
        break;
    default:
        break;
    }
    return b;
}

// Maps a random value to a variant from 0 to n - 1. With n = 3, u = 0.5 gives floor(1.5) = 1, and
// u = 1 gives 3, which is cut to 2. Negative and NaN values fail the v > 0 test and give 0, which
// also keeps them out of the unsigned cast.
u32 scatter_variant_index(u32 n, f32 u) {
    if (n < 2) return 0;
    const f32 v = floorf((f32)n * u);
    const u32 k = v > 0.f ? (u32)v : 0u;
    return k < n - 1 ? k : n - 1;
}

// The collider and material value stay zero, so the species' collider applies. A null descriptor
// counts as one variant each and gives variant 0, which is what the endless fields ask for.
ScatterPlacement scatter_placement_from_pg(const PgScatterInstance* in, const ScatterSpeciesDesc* d) {
    ScatterPlacement p;
    memset(&p, 0, sizeof(p));
    p.species = in->species;
    p.position = in->position;
    p.rotation = in->rotation;
    p.scale = in->scale;
    const u32 a = d && d->variants_a ? d->variants_a : 1u, b = d && d->variants_b ? d->variants_b : 1u;
    p.variant_a = scatter_variant_index(a, in->random[0]);
    p.variant_b = scatter_variant_index(b, in->random[1]);
    memcpy(p.extra, in->random, sizeof(p.extra));
    return p;
}

// Column arrays of one spawn block of rows.
struct ScatterRows {
    WorldTransform* transforms;
    EcsSubMeshInstance* instances;
    EcsVisibility* visibility;
    ScatterRow* rows;
    EcsMaterialInstance* materials;  // material rows only
    u32 count;
};

static void scatter_rows_alloc(ScatterRows* r, Allocator* al, u32 n, b32 material) {
    memset(r, 0, sizeof(*r));
    // At least one element is allocated, so the arrays are not requested with size 0 when a group
    // has no rows; scatter_spawn_rows goes by count and skips such a group.
    const u32 k = n ? n : 1u;
    r->transforms = (WorldTransform*)al->alloc(al->user, sizeof(WorldTransform) * k, 16, 1);
    r->instances = (EcsSubMeshInstance*)al->alloc(al->user, sizeof(EcsSubMeshInstance) * k, 16, 1);
    r->visibility = (EcsVisibility*)al->alloc(al->user, sizeof(EcsVisibility) * k, 16, 1);
    r->rows = (ScatterRow*)al->alloc(al->user, sizeof(ScatterRow) * k, 16, 1);
    if (material) r->materials = (EcsMaterialInstance*)al->alloc(al->user, sizeof(EcsMaterialInstance) * k, 16, 1);
}

// Spawns one group as a single block. The material column stands last so that plain rows, which
// have no material array, leave it out by passing 4 columns instead of 5.
static void scatter_spawn_rows(EcsWorld* w, const ScatterRows* r) {
    if (!r->count) return;
    EcsSpawnColumn cols[5] = {
        {ECS_COMPONENT_ID(w, WorldTransform), r->transforms, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(w, EcsSubMeshInstance), r->instances, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(w, EcsVisibility), r->visibility, 0, nullptr, nullptr},
        {scatter_row_component(w), r->rows, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(w, EcsMaterialInstance), r->materials, 0, nullptr, nullptr},
    };
    EcsSpawnBlock block = {0, r->count, cols, r->materials ? 5u : 4u};
    ecs_spawn_block(w, &block);
}

// Spawns rows for every LOD of every placement, plus one collider per placement that has one. The
// species argument must describe the same species in the same order as at field creation: counts
// are checked against the field's copy, while part lists and material_param are read from the
// argument.
u32 scatter_field_add(EcsWorld* w, Renderer* renderer, u32 index, const ScatterSpeciesDesc* species,
                      const ScatterPlacement* placements, u32 count) {
    QV_ASSERT(is_main_thread());
    ScatterState* s = scatter_state_get(w);
    ScatterField* f = scatter_field_get(s, index);
    QV_ASSERT_MSG(!f->endless, SCATTER_MSG_IS_ENDLESS, index);

    // Count pass; indices are checked here, before anything indexes the species or part lists.
    u32 plain = 0, material = 0, colliders = 0;
    // The totals size the arrays exactly, and the second pass appends without bounds checks. Any
    // condition that decides whether a row or collider is made must therefore be the same in both
    // passes.
    for (u32 i = 0; i < count; ++i) {
        const ScatterPlacement* p = &placements[i];
        QV_ASSERT_MSG(p->species < f->species_count, SCATTER_MSG_SPECIES_INDEX, i, p->species, f->species_count);
        const ScatterSpecies* sp = &f->species[p->species];
        QV_ASSERT_MSG(p->variant_a < sp->variants_a, SCATTER_MSG_VARIANT_INDEX, i, p->variant_a, sp->variants_a);
        QV_ASSERT_MSG(p->variant_b < sp->variants_b, SCATTER_MSG_VARIANT_INDEX, i, p->variant_b, sp->variants_b);
        const ScatterSpeciesDesc* d = &species[p->species];
        for (u32 l = 0; l < sp->lod_count; ++l) {
            const u32 n = d->part_lists ? scatter_part_list(d, p->variant_a, p->variant_b, l)->count : 0u;
            (d->material_param ? material : plain) += n;
        }
        // Agrees with scatter_placement_collider, which returns a non-zero kind exactly when one
        // of these two is set.
        if (p->collider.kind || sp->collider.kind) ++colliders;
    }

    // The column arrays come from the command allocator, so they need no free here and remain
    // valid if the spawn is carried out later.
    Allocator* al = ecs_cmd_allocator(w);
    ScatterRows plain_rows, material_rows;
    scatter_rows_alloc(&plain_rows, al, plain, 0);
    scatter_rows_alloc(&material_rows, al, material, 1);
    ColliderBody* bodies = (ColliderBody*)al->alloc(al->user, sizeof(ColliderBody) * (colliders ? colliders : 1), 16, 1);
    u32 body_count = 0;

    for (u32 i = 0; i < count; ++i) {
        const ScatterPlacement* p = &placements[i];
        const ScatterSpecies* sp = &f->species[p->species];
        const ScatterSpeciesDesc* d = &species[p->species];
        // A species without part lists creates no renderer instances but still gets its collider
        // below.
        for (u32 l = 0; l < sp->lod_count && d->part_lists; ++l) {
            const ScatterPartList* list = scatter_part_list(d, p->variant_a, p->variant_b, l);
            for (u32 k = 0; k < list->count; ++k) {
                const ScatterPart* part = &list->parts[k];
                u64 mat = part->material;
                if (d->material_param) {
                    // Each part gets its own clone because the value differs per placement;
                    // setting it on the shared material would change every user of that material.
                    // This costs one material per part, LOD and placement.
                    mat = renderer_clone_material(&renderer->materials, part->material);
                    material_set_vec4(&renderer->materials, mat, d->material_param, &p->material_value);
                }
                RendererInstanceDesc id = {};
                id.submesh = part->submesh;
                id.material = mat;
                id.position = p->position;
                id.rotation = p->rotation;
                id.scale = p->scale;
                id.casts_shadow = part->casts_shadow;
                id.static_shadow = (part->instance_flags & RENDERER_INSTANCE_STATIC_SHADOW) != 0;
                const u64 inst = renderer_instantiate(renderer, &id);
                ScatterRows* r = d->material_param ? &material_rows : &plain_rows;
                const u32 row = r->count++;
                r->transforms[row] = WorldTransform{p->position, EcsQuat{p->rotation.x, p->rotation.y, p->rotation.z,
                                                                          p->rotation.w},
                                                    p->scale};
                r->instances[row].instance = inst;
                // Rows start hidden, as does each LOD of the same placement. The dirty mark set at
                // the end makes the next tick with a viewer cull the field and show the rows in
                // range.
                r->visibility[row] = EcsVisibility{0, part->casts_shadow, 0};
                r->rows[row] = ScatterRow{p->position.x, p->position.z, index, p->species, l};
                if (r->materials) r->materials[row].material = mat;
            }
        }
        const ScatterColliderDesc c = scatter_placement_collider(p, sp);
        if (c.kind) bodies[body_count++] = scatter_collider_body(p, &c);
    }

    scatter_spawn_rows(w, &plain_rows);
    scatter_spawn_rows(w, &material_rows);
    if (body_count) {
        static const u8 zero = 0;
        // Lives until the next flush, in case the spawn is deferred.
        u32* field_index = (u32*)al->alloc(al->user, sizeof(u32), 16, 0);
        *field_index = index;
        // The last two columns supply a single value for all bodies, marked by the 1, while the
        // bodies themselves are one per entity. The ScatterCollision value is a lone u32, so
        // adding a member to that component means filling a whole struct here.
        EcsSpawnColumn cols[3] = {
            {ECS_COMPONENT_ID(w, ColliderBody), bodies, 0, nullptr, nullptr},
            {ECS_COMPONENT_ID(w, StaticBody), &zero, 1, nullptr, nullptr},
            {scatter_collision_component(w), field_index, 1, nullptr, nullptr},
        };
        EcsSpawnBlock block = {0, body_count, cols, 3};
        ecs_spawn_block(w, &block);
    }
    const u32 spawned = plain_rows.count + material_rows.count;
    f->instance_count += spawned;
    f->dirty = 1;
    return spawned;
}

// ---------------------------------------------------------------------------
// Endless fields

static void endless_spawn_pool(EcsWorld* w, Renderer* renderer, u32 index, const ScatterFieldDesc* d) {
    // One entity per pool slot and part, from the first part list, which is variant 0 at LOD 0. A
    // pool of 100 with 3 parts makes 300 entities, and the number stays fixed for the field's
    // life.
    u32 n = 0;
    for (u32 s = 0; s < d->species_count; ++s)
        if (d->species[s].part_lists) n += d->pool_sizes[s] * d->species[s].part_lists[0].count;
    if (!n) return;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    WorldTransform* xf = (WorldTransform*)arena_push(sc.temp.arena, sizeof(WorldTransform) * n, 16, 1);
    EcsSubMeshInstance* inst = (EcsSubMeshInstance*)arena_push(sc.temp.arena, sizeof(EcsSubMeshInstance) * n, 16, 1);
    EcsVisibility* vis = (EcsVisibility*)arena_push(sc.temp.arena, sizeof(EcsVisibility) * n, 16, 1);
    ScatterPoolSlot* slots = (ScatterPoolSlot*)arena_push(sc.temp.arena, sizeof(ScatterPoolSlot) * n, 16, 1);
    u32 k = 0;
    for (u32 s = 0; s < d->species_count; ++s) {
        if (!d->species[s].part_lists) continue;
        const ScatterPartList* list = &d->species[s].part_lists[0];
        for (u32 j = 0; j < d->pool_sizes[s]; ++j)
            for (u32 p = 0; p < list->count; ++p, ++k) {
                const ScatterPart* part = &list->parts[p];
                RendererInstanceDesc id = {};
                id.submesh = part->submesh;
                id.material = part->material;
                id.rotation = quat{0, 0, 0, 1};
                id.scale = vec3{1, 1, 1};
                id.casts_shadow = part->casts_shadow;
                id.static_shadow = (part->instance_flags & RENDERER_INSTANCE_STATIC_SHADOW) != 0;
                xf[k] = WorldTransform{vec3{0, 0, 0}, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1}};
                inst[k].instance = renderer_instantiate(renderer, &id);
                vis[k] = EcsVisibility{0, part->casts_shadow, 0};
                // All parts of one slot share the number j, so they later read the same placement
                // and move together. Generation 0 equals the field's initial generation, so slots
                // stay hidden and untouched until the first regeneration raises it to 1.
                slots[k] = ScatterPoolSlot{index, s, j, 0};
            }
    }
    EcsSpawnColumn cols[4] = {
        {ECS_COMPONENT_ID(w, WorldTransform), xf, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(w, EcsSubMeshInstance), inst, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(w, EcsVisibility), vis, 0, nullptr, nullptr},
        {scatter_pool_component(w), slots, 0, nullptr, nullptr},
    };
    EcsSpawnBlock block = {0, n, cols, 4};
    ecs_spawn_block(w, &block);
    tctx_temp_end(&sc.temp);
}

// Sets up two arenas with different lifetimes: one for tables and placements that last as long as
// the field, one for work data that is reset at each regeneration. The pg_species and pool_sizes
// arrays are copied, but sample_user and cell_user are kept as pointers and must stay valid while
// the field is ticked.
static void endless_create(EcsWorld* w, Renderer* renderer, ScatterState* s, u32 index, const ScatterFieldDesc* d) {
    ScatterField* f = &s->fields[index];
    Allocator* al = &s->allocator;
    ScatterEndless* e = (ScatterEndless*)al->alloc(al->user, sizeof(ScatterEndless), 16, 1);
    e->persistent_arena = arena_create(QV_MB(2), QV_KB(64), __FILE__, __LINE__);
    e->persistent_arena->name = "scatter: endless field";
    arena_allocator(&e->persistent, e->persistent_arena);
    e->cell_arena = arena_create(QV_MB(8), QV_KB(256), __FILE__, __LINE__);
    e->cell_arena->name = "scatter: endless field cells";
    arena_allocator(&e->cell, e->cell_arena);
    e->cell_size = d->cell_size;
    e->radius_cells = d->radius_cells;
    e->seed = d->seed;
    e->sample_height = d->sample_height;
    e->sample_normal = d->sample_normal;
    e->sample_user = d->sample_user;
    e->cell_fn = d->cell_fn;
    e->cell_user = d->cell_user;
    const u32 n = d->species_count;
    e->pg_species = (PgScatterSpecies*)arena_push(e->persistent_arena, sizeof(PgScatterSpecies) * n, 16, 0);
    memcpy(e->pg_species, d->pg_species, sizeof(PgScatterSpecies) * n);
    e->pool_sizes = (u32*)arena_push(e->persistent_arena, sizeof(u32) * n, 16, 0);
    memcpy(e->pool_sizes, d->pool_sizes, sizeof(u32) * n);
    e->species_start = (u32*)arena_push(e->persistent_arena, sizeof(u32) * (n + 1), 16, 1);
    u32 total = 0;
    for (u32 i = 0; i < n; ++i) total += d->pool_sizes[i];
    // Sized by the sum of the pools, which is also the most that scatter_endless_regenerate
    // stores, so the array does not have to grow.
    e->placements = (ScatterPlacement*)arena_push(e->persistent_arena, sizeof(ScatterPlacement) * (total ? total : 1), 16, 1);
    f->endless_state = e;
    endless_spawn_pool(w, renderer, index, d);
}

// For use inside the cell callback. The item is copied; when the array is full it doubles, so 256
// items lead to 512, and the old array stays in the cell arena until the next reset.
void scatter_cell_add(ScatterCellContext* c, const ScatterPlacement* p) {
    if (c->count >= c->capacity) {
        u32 cap = c->capacity ? c->capacity : 8u;
        while (cap <= c->count) cap *= 2;
        ScatterPlacement* grown =
            (ScatterPlacement*)c->allocator->alloc(c->allocator->user, sizeof(ScatterPlacement) * cap, 16, 1);
        if (c->count) memcpy(grown, c->items, sizeof(ScatterPlacement) * c->count);
        c->items = grown;
        c->capacity = cap;
    }
    c->items[c->count++] = *p;
}

// This and the circle version mark the grid that is handed to pg_scatter after the callback
// returns. They concern the procedural instances only; placements added with scatter_cell_add are
// not tested against the grid.
void scatter_cell_block_box(ScatterCellContext* c, f32 x, f32 z, f32 half_width, f32 half_depth, f32 angle) {
    pg_scatter_grid_add_box(c->grid, x, z, half_width, half_depth, angle);
}

void scatter_cell_block_circle(ScatterCellContext* c, f32 x, f32 z, f32 radius) {
    pg_scatter_grid_add_circle(c->grid, x, z, radius);
}

// Rebuilds all placements for the square of cells around cx, cz. The callback's placements and the
// procedural ones are counted per species, limited by the pools and packed by species; the new
// generation then tells scatter_pool_system to pick them up.
void scatter_endless_regenerate(ScatterField* f, i32 cx, i32 cz) {
    ScatterEndless* e = f->endless_state;
    const u64 start = os_time_ns();
    // Ends the life of everything the last regeneration allocated here, the callback's item array
    // included. Placements survive because they are in the persistent arena.
    arena_reset(e->cell_arena);
    const f32 cs = e->cell_size, L = (f32)e->radius_cells;
    ScatterCellArea area;
    // The region covers 2 * radius_cells + 1 cells per side with the viewer's cell in the middle.
    // For cell 0, size 10 and radius 2, min is 5 - 25 = -20 and max is 30, which is 50 units or 5
    // cells.
    area.min = vec2{((f32)cx + 0.5f) * cs - (L + 0.5f) * cs, ((f32)cz + 0.5f) * cs - (L + 0.5f) * cs};
    area.max = vec2{((f32)cx + L + 1.f) * cs, ((f32)cz + L + 1.f) * cs};
    area.cell_x = cx;
    area.cell_z = cz;
    ScatterCellContext ctx = {};
    ctx.endless = e;
    ctx.grid = pg_scatter_grid_create(&e->cell, area.min, area.max, 8.f);
    ctx.capacity = 256;
    ctx.items = (ScatterPlacement*)e->cell.alloc(e->cell.user, sizeof(ScatterPlacement) * 256, 16, 1);
    ctx.allocator = &e->cell;
    // Runs before pg_scatter so that the areas it blocks are already in the grid.
    if (e->cell_fn) e->cell_fn(e->cell_user, &area, &ctx);

    const u32 n = f->species_count;
    const i32 q = f->applied_quality >= 0 ? f->applied_quality : 0;
    PgScatterSpecies* scaled = (PgScatterSpecies*)e->cell.alloc(e->cell.user, sizeof(PgScatterSpecies) * n, 16, 0);
    memcpy(scaled, e->pg_species, sizeof(PgScatterSpecies) * n);
    for (u32 s = 0; s < n; ++s) {
        const f32* ds = f->species[s].density_scale;
        // Four zeros mean that no scale was given and leave the density alone. If any entry is
        // non-zero, the one for this quality applies even when it is 0, which lets a species
        // vanish at low quality.
        if (ds[0] != 0.f || ds[1] != 0.f || ds[2] != 0.f || ds[3] != 0.f) scaled[s].density *= ds[q];
    }
    PgScatterDesc pd = {};
    pd.region_min = area.min;
    pd.region_max = area.max;
    pd.seed = e->seed;
    pd.species = scaled;
    pd.species_count = n;
    pd.height_fn = e->sample_height;
    pd.normal_fn = e->sample_normal;
    pd.user = e->sample_user;
    pd.grid = ctx.grid;
    PgScatterResult res = {};
    pg_scatter(&pd, &e->cell, &res);

    // Callback placements are checked before they index the species and pools.
    u32* want = (u32*)e->cell.alloc(e->cell.user, sizeof(u32) * n, 16, 1);
    u32* placed = (u32*)e->cell.alloc(e->cell.user, sizeof(u32) * n, 16, 1);
    for (u32 i = 0; i < ctx.count; ++i) {
        QV_ASSERT_MSG(ctx.items[i].species < n, SCATTER_MSG_SPECIES_INDEX, i, ctx.items[i].species, n);
        want[ctx.items[i].species]++;
    }
    // Adds the procedural count to the callback's count, giving the total demand per species.
    for (u32 s = 0; s < n; ++s) want[s] += res.species_start[s + 1] - res.species_start[s];
    e->species_start[0] = 0;
    for (u32 s = 0; s < n; ++s) {
        if (e->pool_sizes[s] < want[s]) QV_WARN("scatter", SCATTER_MSG_POOL_SHORT, s, want[s], e->pool_sizes[s]);
        // Running sum of what fits. Demands of 5 and 2 with pools of 4 and 3 give starts of 0, 4
        // and 6: the first species loses one placement, with a warning, and the second keeps both.
        e->species_start[s + 1] = e->species_start[s] + (want[s] < e->pool_sizes[s] ? want[s] : e->pool_sizes[s]);
    }
    // Appends to the species' own range and drops what no longer fits, so a short pool cannot
    // spill into the next species. Input may come in any species order.
    auto put = [&](u32 s, const ScatterPlacement& p) {
        const u32 at = e->species_start[s] + placed[s];
        if (placed[s] < e->pool_sizes[s] && at < e->species_start[s + 1]) {
            e->placements[at] = p;
            placed[s]++;
        }
    };
    // The callback's placements go in first, so when a pool is short the procedural ones are
    // dropped before them.
    for (u32 i = 0; i < ctx.count; ++i) put(ctx.items[i].species, ctx.items[i]);
    for (u32 i = 0; i < res.count; ++i) {
        // Endless fields show variant 0: the procedural values stay in `extra` only.
        ScatterPlacement p = scatter_placement_from_pg(&res.instances[i], nullptr);
        put(p.species, p);
    }
    // Raised after the placements and starts are complete; the pool slots compare against this
    // number to see that they are out of date.
    e->generation++;
    e->regen_count++;
    e->has_cell = 1;
    e->cell_x = cx;
    e->cell_z = cz;
    e->last_regen_us = (f32)((f64)(os_time_ns() - start) / 1e6) * 1000.f;
    e->max_regen_us = e->last_regen_us > e->max_regen_us ? e->last_regen_us : e->max_regen_us;
}

// Returns the live array, grouped by species. The next regeneration overwrites its contents in
// place and scatter_init destroys it, so copy what must last longer. Before the first regeneration
// the count is 0.
const ScatterPlacement* scatter_field_endless_placements(ScatterState* s, u32 index, u32* count) {
    ScatterField* f = scatter_field_get(s, index);
    QV_ASSERT_MSG(f->endless_state, SCATTER_MSG_NOT_ENDLESS, index);
    *count = f->endless_state->species_start[f->species_count];
    return f->endless_state->placements;
}

// Placed fields report 0 instead of asserting, unlike scatter_field_endless_placements.
u32 scatter_field_regen_count(ScatterState* s, u32 index) {
    const ScatterField* f = scatter_field_get(s, index);
    return f->endless_state ? f->endless_state->regen_count : 0u;
}

// Gives the latest and the longest regeneration time in microseconds, or 0 for both on a placed
// field or before the first regeneration.
void scatter_field_endless_timing(ScatterState* s, u32 index, f32* last, f32* largest) {
    const ScatterField* f = scatter_field_get(s, index);
    *last = f->endless_state ? f->endless_state->last_regen_us : 0.f;
    *largest = f->endless_state ? f->endless_state->max_regen_us : 0.f;
}
