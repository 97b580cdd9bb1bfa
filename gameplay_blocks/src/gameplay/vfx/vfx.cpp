/*
 * Turns effect definitions, lists of particle, light, trail, beam and decal elements, into calls
 * on a particle system and, where the world has them, a renderer and a trail system. vfx_define
 * creates the emitters and beam trails up front, so a play mostly hands over bursts or takes a
 * slot from a fixed pool. Requests land in an atomic buffer that vfx_update drains on the main
 * thread before it advances delayed elements, loops, lights, beams, decals and retired trails, in
 * that order. A loop borrows beams from its definition and owns its trails, which is why loops are
 * released before the definition they use. World state sits in one arena, and w->active counts the
 * beams and decals in use so that an idle world skips walking them.
 */
#include "gameplay_blocks/src/gameplay/vfx/vfx.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/particles_material.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/thread_context.h"

#define VFX_RESOURCE_NAME "VfxRequests"

// Zero means "not given" for the values passed through here, and negative or NaN input takes the
// default too because the comparison fails. An author therefore can't ask for a literal 0: a
// light_life of 0 becomes 0.2.
static f32 else_default(f32 v, f32 d) { return v > 0.0f ? v : d; }
static u32 else_default_u(u32 v, u32 d) { return v > 0 ? v : d; }
static const char* def_name(const VfxDef* d) { return d->name ? d->name : "?"; }

// The handle of a pool's dense record.
static u64 loop_handle_at(const HandleArray* a, u32 dense) {
    // The pool keeps its items dense, and item_slots leads from a dense index back to the stable
    // slot. A handle carries the slot's generation in the upper 32 bits and the slot in the lower
    // 32, so generation 3 in slot 5 gives 0x0000000300000005.
    const u32 slot = a->item_slots[dense];
    return ((u64)a->slots[slot].generation << 32) | slot;
}

// A quaternion of length 0 has no direction to keep and becomes the identity instead of a division
// by zero.
static quat quat_normalised(quat q) {
    const f32 l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return l > 0.0f ? quat{q.x / l, q.y / l, q.z / l, q.w / l} : quat{0, 0, 0, 1};
}

// Effects give their particles' launch axis as local +Z (a zero `dir` launches up); the particle
// system's emit pass launches around local +Y. A rotation handed to it is the effect's rotation
// after this quarter turn about +X, which takes +Y to +Z.
static const quat kLaunchAxis = {0.70710677f, 0.0f, 0.0f, 0.70710677f};

// ---------------------------------------------------------------------------
// World

VfxWorld* vfx_world_create(const VfxWorldDesc* desc) {
    QV_ASSERT_MSG(desc && desc->particles, VFX_MSG_NO_PARTICLES);
    Arena* arena = QV_ARENA_CREATE(64ull << 20, 256ull << 10);
    // Labelled through its own audit entry (an arena registers on its first push otherwise).
    arena->name = "vfx";
    arena_audit_register(arena);
    // The world sits inside the arena it owns, so arena_destroy frees it together with its arrays.
    // Fields not set below, such as table_count, active and play_serial, are read later on the
    // assumption that pushed memory starts as zero.
    VfxWorld* w = (VfxWorld*)arena_push(arena, sizeof(VfxWorld), 16, 1);
    w->arena = arena;
    arena_allocator(&w->allocator, arena);
    w->particles = desc->particles;
    w->renderer = desc->renderer;
    w->trails = desc->trails;
    w->max_loops = else_default_u(desc->max_loops, 32);
    w->table_pool_particles = else_default_u(desc->table_pool_particles, 8192);
    w->light_count = else_default_u(desc->max_lights, 16);
    w->delayed_capacity = else_default_u(desc->max_delayed, 4096);
    w->lights = (VfxLight*)arena_push(arena, sizeof(VfxLight) * w->light_count, 16, 1);
    w->delayed = (VfxDelayed*)arena_push(arena, sizeof(VfxDelayed) * w->delayed_capacity, 16, 1);
    // Room for trails left behind by released loops, four for each loop: the default of 32 loops
    // gives 128. When the list is full, vfx_loop_release destroys a trail at once instead of
    // letting it fade.
    w->retiring_capacity = 4 * w->max_loops;
    w->retiring = (VfxRetiringTrail*)arena_push(arena, sizeof(VfxRetiringTrail) * w->retiring_capacity, 16, 1);
    w->intensity_scale = 1.0f;
    w->lighting = VfxLighting{{0, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.6f, 0.65f, 0.7f}, {0, 0, 0}, {0, 0}};
    handle_array_init(&w->defs, sizeof(VfxDefSlot), 8, 1024, &w->allocator);
    handle_array_init(&w->loops, sizeof(VfxLoop), 8, w->max_loops, &w->allocator);
    VfxRequestBuffer* rb = &w->request_buffer;
    // The request buffer takes its size from max_delayed as well, so that one setting bounds both
    // the requests between two updates and the elements waiting for their delay.
    rb->capacity = w->delayed_capacity;
    rb->entries = (VfxRequest*)arena_push(arena, sizeof(VfxRequest) * rb->capacity, 16, 1);
    rb->world = w;
    w->requests = rb;
    return w;
}

static void ambient_release(VfxWorld* w, VfxAmbientVolume* v);
static void drain_requests(VfxWorld* w, const VfxRequestBuffer* b, u32 n);

// Yields 0 when the resource isn't declared and `declare` is not set. Lookups pass 0 so that
// merely asking for the world leaves the ECS unchanged; vfx_world_install is the caller that
// declares it.
static u32 resource_id(EcsWorld* ecs, b32 declare) {
    static u64 cache;
    u32 id = ecs_resource_find_cached(ecs, &cache, VFX_RESOURCE_NAME);
    if (!id && declare) id = ecs_resource_declare(ecs, VFX_RESOURCE_NAME);
    return id;
}

// Beam trails and renderer decals of a definition; with the emitters too when it is undefined.
static void release_runtime(VfxWorld* w, VfxDefSlot* slot, b32 emitters) {
    for (u32 e = 0; e < slot->def.count; ++e) {
        VfxElemRuntime* rt = &slot->runtime[e];
        if (emitters && rt->emitter_created) particle_emitter_destroy(w->particles, rt->emitter);
        if (emitters) rt->emitter_created = 0;
        for (u32 k = 0; k < rt->beam_count; ++k) {
            VfxBeam* b = &rt->beams[k];
            // w->active must drop once for each beam or decal that was still active, and the flag
            // is cleared in the same step so that a second pass over the slot can't count it down
            // again.
            if (b->active) w->active--;
            b->active = 0;
            if (w->trails && b->trail) trail_destroy(w->trails, b->trail);
            b->trail = 0;
        }
        for (u32 k = 0; k < rt->decal_count; ++k) {
            VfxDecal* dc = &rt->decals[k];
            if (dc->active) w->active--;
            dc->active = 0;
            if (w->renderer && dc->created) renderer_destroy_decal(w->renderer, dc->decal);
            dc->created = 0;
        }
    }
}

void vfx_world_destroy(VfxWorld* w) {
    if (!w) return;
    // Live loops first: their trails are not in any definition slot.
    for (u32 i = 0; i < w->loops.count; ++i) vfx_loop_release(w, (VfxLoop*)w->loops.items + i);
    // Releasing a loop may have moved its trails to the retiring list, so that list is destroyed
    // further down, after the loops. The release also looks up the loop's definition to learn its
    // elements, so the definitions have to be intact up to here.
    w->loops.count = 0;
    if (w->renderer)
        for (u32 i = 0; i < w->light_count; ++i)
            if (w->lights[i].created) renderer_destroy_light(w->renderer, w->lights[i].light);
    for (u32 i = 0; i < w->defs.count; ++i) release_runtime(w, (VfxDefSlot*)w->defs.items + i, 0);
    if (w->trails)
        for (u32 i = 0; i < w->retiring_count; ++i) trail_destroy(w->trails, w->retiring[i].trail);
    for (u32 i = 0; i < VFX_AMBIENT_VOLUMES; ++i)
        if (w->ambient[i].active) ambient_release(w, &w->ambient[i]);
    // The cell goes with the arena: the resource must not point into it afterwards.
    // (Unless a later install took the resource over.)
    if (w->installed_in) {
        const u32 id = resource_id(w->installed_in, 0);
        if (ecs_resource_get(w->installed_in, id) == &w->requests) ecs_resource_set(w->installed_in, id, nullptr);
    }
    arena_destroy(w->arena);
}

// Creates a world and publishes it to the ECS. The resource holds the address of the w->requests
// cell, not the buffer itself, so readers go through two pointers: resource to cell, cell to
// buffer, and from the buffer back to the world.
VfxWorld* vfx_world_install(EcsWorld* ecs, const VfxWorldDesc* desc) {
    QV_ASSERT(is_main_thread());
    VfxWorld* w = vfx_world_create(desc);
    ecs_resource_set(ecs, resource_id(ecs, 1), &w->requests);
    w->installed_in = ecs;
    return w;
}

// Null when the resource was never declared or its cell is empty, which makes vfx_world_update do
// nothing in an ECS without an installed world.
VfxWorld* vfx_world_get(EcsWorld* ecs) {
    const u32 id = resource_id(ecs, 0);
    if (!id) return nullptr;
    VfxRequestBuffer** cell = (VfxRequestBuffer**)ecs_resource_get(ecs, id);
    return cell && *cell ? (*cell)->world : nullptr;
}

void vfx_world_update(EcsWorld* ecs, const Camera* camera, f32 dt) {
    VfxWorld* w = vfx_world_get(ecs);
    if (w) vfx_update(w, camera, dt);
}

// Queues a play without a lock: the atomic add hands each caller a slot of its own. The count
// rises before the entry is filled, so vfx_update must not run while requests are still being
// written. Returns 1 when queued and 0 when dropped.
u32 vfx_request(VfxRequestBuffer* b, u64 effect, const VfxPlacement* placement) {
    const u32 slot = atomic_fetch_add(&b->count, 1u);
    // The count keeps growing past the capacity. With 4096 entries the 4097th caller gets slot
    // 4096, writes nothing and raises `dropped`; vfx_update clamps the count before it reads
    // entries.
    if (slot >= b->capacity) {
        atomic_fetch_add(&b->dropped, 1u);
        return 0;
    }
    b->entries[slot].effect = effect;
    b->entries[slot].placement = *placement;
    return 1;
}

// Lights and decals multiply this in when they spawn, so a change leaves those already showing at
// their old strength.
void vfx_set_intensity_scale(VfxWorld* w, f32 scale) { w->intensity_scale = scale; }
u32 vfx_loop_count(VfxWorld* w) { return w->loops.count; }

void vfx_update(VfxWorld* w, const Camera* camera, f32 dt) {
    QV_ASSERT(is_main_thread());
    VfxRequestBuffer* b = &w->request_buffer;
    const u32 count = atomic_load_acquire(&b->count);
    const u32 dropped = atomic_load_acquire(&b->dropped);
    if (dropped) QV_WARN(VFX_TAG, VFX_MSG_DROPPED, dropped, b->capacity);
    // Draining comes before the updates below, so what starts here also ages by this dt. An
    // element queued with a delay of 0.05 in a step of 0.016 has 0.034 left when vfx_update
    // returns.
    drain_requests(w, b, count < b->capacity ? count : b->capacity);
    atomic_store_release(&b->count, 0u);
    atomic_store_release(&b->dropped, 0u);
    vfx_delayed_update(w, dt);
    vfx_loops_update(w, dt);
    vfx_lights_update(w, dt);
    // Beams and decals live inside the definition slots, and advancing them means walking every
    // definition. The count skips that walk when none is active, so a missed increment would
    // freeze them and a missed decrement would cost the walk on each update.
    if (w->active) vfx_beams_decals_update(w, dt);
    vfx_retired_trails_update(w, dt);
    if (camera) {
        // Without a camera the last position stays in place, and neither the lit tables nor the
        // ambient volumes are refreshed in that update.
        w->camera_pos = camera->pos;
        for (u32 i = 0; i < w->table_count; ++i)
            if (w->tables[i].lit) particle_pool_set_vec3(w->particles, w->tables[i].pool, "camera_pos", w->camera_pos);
        vfx_ambient_update(w, camera);
    }
}

// ---------------------------------------------------------------------------
// Definitions

u32 vfx_elem_capacity(const VfxElem* e, u32 instances) {
    // Particles an element may have alive at once. An authored `pool` wins; otherwise it is the
    // looping share plus one burst, with headroom. Rate 100, longest life 2, one instance and
    // count 50 give 100 * 2 * 1.1 = 220, then (220 + 50) * 1.35 = 364.5, cut to 364, plus 4 = 368.
    if (e->pool) return e->pool;
    const f32 inst = (f32)(instances ? instances : 1);
    // Authored numbers may be huge or not numbers at all: a term that is not a finite positive
    // value counts as 0, and the total stops at the most one pool can hold.
    const f32 looping = e->rate * e->life.y * inst * 1.1f;
    const f32 x = ((looping > 0.0f ? looping : 0.0f) + (e->count > 0.0f ? e->count : 0.0f)) * 1.35f;
    const f32 bounded = x < (f32)VFX_ELEM_CAPACITY_MAX ? x : (f32)VFX_ELEM_CAPACITY_MAX;
    return (u32)bounded + 4;
}

// The rotation that takes local +Z to the element's `dir`. Shape 6 turns about the vertical axis
// alone, so the vertical part of `dir` is ignored and a straight up or down `dir` gives no turn.
quat vfx_emitter_rotation(const VfxElem* e) {
    const vec3 d0 = e->dir;
    if (e->shape == 6) {
        if (d0.x * d0.x + d0.z * d0.z > 1e-8f) {
            const f32 a = atan2f(d0.x, d0.z);
            return quat{0, sinf(a * 0.5f), 0, cosf(a * 0.5f)};
        }
        return quat{0, 0, 0, 1};
    }
    const f32 l2 = d0.x * d0.x + d0.y * d0.y + d0.z * d0.z;
    vec3 d = {0, 1, 0};
    if (l2 > 1e-8f) {
        const f32 l = sqrtf(l2);
        d = vec3{d0.x / l, d0.y / l, d0.z / l};
    }
    if (d.z >= 1.0f) return quat{0, 0, 0, 1};
    // Pointing straight back, the shortest-arc formula below would normalise a quaternion of
    // nearly zero length, so a fixed half turn about Y is used.
    if (d.z <= -0.999999f) return quat{0, -1, 0, -4.371139e-8f};
    // Shortest arc from +Z to d: the cross product (-d.y, d.x, 0) with 1 + d.z as the real part.
    // For d = (1, 0, 0) this is (0, 1, 0, 1) before normalising, a quarter turn about +Y.
    return quat_normalised(quat{-d.y, d.x, 0, 1 + d.z});
}

u32 vfx_scaled_count(VfxWorld* w, f32 count) {
    const f32 n = particle_system_get_density(w->particles) * count;
    // Rounds to the nearest whole number, halves upward: density 0.5 and count 5 give 2.5 and so
    // 3. A NaN or negative product gives 0, which also keeps the conversion to unsigned defined
    // for those values.
    return n > 0.0f ? (u32)(n + 0.5f) : 0;
}

// Translates an authored min/max element into the mean-and-spread form the emitter takes. The
// emitter is created once, and later plays change just what a burst carries: count, place, turn,
// tint, delay and factors.
static ParticleEmitterDesc emitter_desc(const VfxElem* e, u32 capacity, u64 pool, u32 row) {
    ParticleEmitterDesc d = {};
    d.max_particles = capacity;
    f32 life = (e->life.x + e->life.y) * 0.5f;
    // Written as a negated comparison so that a NaN mean falls back to 1 as well; the division for
    // the spread below relies on a positive value.
    if (!(life > 0.0f)) life = 1.0f;
    d.life = life;
    // The width of the life range as a share of its mean, held to 0..1. Lives of 1 to 2 give a
    // mean of 1.5 and a share of about 0.67; 1 to 3 gives 2 and 1.
    f32 spread = (e->life.y - e->life.x) / life;
    d.life_random = spread < 0.0f ? 0.0f : (spread > 1.0f ? 1.0f : spread);
    d.size = e->size;
    d.size_max = e->size_max;
    d.size_link = e->size_linked;
    // The mean goes into param_0 and the full width, not the half width, into param_1: a vspeed of
    // 2 to 6 becomes 4 and 4.
    d.param_0 = (e->vspeed.x + e->vspeed.y) * 0.5f;
    d.param_1 = e->vspeed.y - e->vspeed.x;
    d.gravity = e->gravity;
    d.drag = else_default(e->drag, 1.0f);
    d.param_2 = 2.0f * e->scatter;
    d.param_3 = 2.0f * e->scatter;
    d.shape = e->shape ? e->shape : 5;
    d.radius = e->radius;
    // The mean of the two angles, converted from degrees to radians in one step: 20 and 40 give 60
    // * pi / 360, about 0.52, which is 30 degrees.
    d.spread = (e->spread_deg.x + e->spread_deg.y) * 3.14159265f / 360.0f;
    d.speed = (e->speed.x + e->speed.y) * 0.5f;
    // The particle system launches at speed x (1 + speed_random x u), u in [-1, 1): the element's
    // half range goes over as a share of its mean, so every launch speed lies in [min, max].
    const f32 half_range = (e->speed.y - e->speed.x) * 0.5f;
    // Speeds of 4 to 6 give a mean of 5, a half range of 1 and a share of 0.2, so launches fall
    // between 5 * 0.8 = 4 and 5 * 1.2 = 6. A mean of 0 has no share to give and gets 0.
    d.speed_random = d.speed != 0.0f ? fabsf(half_range / d.speed) : 0.0f;
    // For an element without a `dir` the two turns cancel: the quarter turn takes +Y to +Z and the
    // element's rotation takes +Z back up to +Y, so its particles launch upward.
    d.orientation = quat_mul(vfx_emitter_rotation(e), kLaunchAxis);
    d.param_7 = e->uniform_angle;
    d.tint = (e->stop_count > 0 && !e->no_stop_tint) ? e->stops[0].color : vec4{1, 1, 1, 1};
    d.color = d.tint;  // the spawn colour of its particles
    d.pool = pool;
    d.param_8 = row;
    d.param_10 = -e->back;
    d.param_range = e->height;
    return d;
}

// Builds the definition slot and creates what its elements need, then stores it and returns its
// handle. An element that can't get its resources stays in the definition without them and is
// skipped at play time, while the others still work. The copy of the definition is shallow: the
// name pointer must stay valid as long as the definition does.
u64 vfx_define(VfxWorld* w, const VfxDef* def) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // The slot is put together in scratch memory and then added to the pool, which has to hold its
    // own copy because the scratch memory ends before the function returns.
    VfxDefSlot* slot = (VfxDefSlot*)arena_push(scratch.temp.arena, sizeof(VfxDefSlot), 16, 1);
    slot->def = *def;
    VfxDef* d = &slot->def;
    if (d->count > VFX_ELEM_MAX) {
        QV_WARN(VFX_TAG, VFX_MSG_TOO_MANY_ELEMENTS, def_name(d), d->count, VFX_ELEM_MAX);
        d->count = VFX_ELEM_MAX;
    }
    for (u32 i = 0; i < d->count; ++i) {
        const VfxElem* e = &d->elements[i];
        VfxElemRuntime* rt = &slot->runtime[i];
        rt->base_rotation = quat{0, 0, 0, 1};
        switch (e->kind) {
        case VFX_ELEM_PARTICLES: {
            // An element that neither bursts nor emits over time gets no emitter and no table row;
            // emitter_created stays 0 and plays pass over it.
            if (!(e->count > 0.0f) && !(e->rate > 0.0f)) break;
            const u32 capacity = vfx_elem_capacity(e, d->instances);
            u64 pool = 0;
            u32 row = 0;
            // A nonzero upper half marks a real pool handle, such as one from
            // vfx_particle_material_get. Anything else sends the element to a shared table pool,
            // where its look is written into a row of its own.
            if ((u32)(e->material >> 32) != 0) {
                pool = e->material;
                row = e->material_row;
            } else {
                VfxTableMaterial* t = vfx_table_material_acquire(w, e->texture, capacity);
                if (!t) break;
                row = t->rows_used++;
                vfx_table_rows_write(w, t, row, e);
                // Marks the whole table, since the lighting is shared by its rows: one lit element
                // is enough for camera and light changes to reach this pool from now on.
                if (e->lit > 0.0f) t->lit = 1;
                pool = t->pool;
                rt->table_material = (u32)(t - w->tables);
            }
            const ParticleEmitterDesc ed = emitter_desc(e, capacity, pool, row);
            rt->base_rotation = vfx_emitter_rotation(e);
            // Two rotations are kept. launch_rotation includes the quarter turn from +Y and goes
            // into real bursts; base_rotation leaves it out and is what vfx_burst_desc reports.
            rt->launch_rotation = ed.orientation;
            rt->emitter = particle_emitter_create(w->particles, &ed);
            rt->emitter_created = rt->emitter != 0;
            break;
        }
        case VFX_ELEM_LIGHT:
            if (!w->renderer) QV_ERROR(VFX_TAG, VFX_MSG_LIGHT_NO_RENDERER, def_name(d));
            break;
        case VFX_ELEM_TRAIL:
            if (!w->trails) QV_ERROR(VFX_TAG, VFX_MSG_TRAIL_NO_TRAILS, def_name(d));
            break;
        case VFX_ELEM_BEAM: {
            if (!w->trails) {
                QV_ERROR(VFX_TAG, VFX_MSG_BEAM_NO_TRAILS, def_name(d));
                break;
            }
            rt->beam_count = else_default_u(e->pool, 8);
            // The beams are pushed on the world arena and not stored in the slot, because the
            // dense definition pool can move slots while loops hold direct pointers to their
            // beams. Each beam keeps its trail until the definition is released; plays clear and
            // refill it. With no trail system beam_count stays 0 and vfx_beam_acquire finds
            // nothing.
            rt->beams = (VfxBeam*)arena_push(w->arena, sizeof(VfxBeam) * rt->beam_count, 16, 1);
            TrailDesc td;
            vfx_beam_trail_desc(&td, e, 1);
            for (u32 k = 0; k < rt->beam_count; ++k) rt->beams[k].trail = trail_create(w->trails, &td);
            break;
        }
        case VFX_ELEM_DECAL:
            if (!w->renderer) {
                QV_ERROR(VFX_TAG, VFX_MSG_DECAL_NO_RENDERER, def_name(d));
                break;
            }
            rt->decal_count = else_default_u(e->pool, 32);
            rt->decals = (VfxDecal*)arena_push(w->arena, sizeof(VfxDecal) * rt->decal_count, 16, 1);
            break;
        default:
            break;
        }
    }
    const u64 h = handle_array_add(&w->defs, sizeof(VfxDefSlot), slot);
    arena_temp_end(&scratch.temp);
    return h;
}

VfxDefSlot* vfx_def_slot(VfxWorld* w, u64 effect) {
    return effect ? (VfxDefSlot*)handle_array_get(&w->defs, sizeof(VfxDefSlot), effect) : nullptr;
}

// Removes a definition with everything that refers to it: its loops, then its emitters, beam
// trails and decals, then its queued elements, and the handle last. The loops must go first,
// because vfx_loop_release resolves the definition through that handle and touches beam trails
// that release_runtime destroys.
void vfx_undefine(VfxWorld* w, u64 effect) {
    VfxDefSlot* slot = vfx_def_slot(w, effect);
    if (!slot) return;
    // Runs from the end so that a removal from the dense array doesn't disturb the indices still
    // to be visited.
    for (u32 i = w->loops.count; i-- > 0;) {
        VfxLoop* loop = (VfxLoop*)w->loops.items + i;
        if (loop->effect != effect) continue;
        vfx_loop_release(w, loop);
        handle_array_remove(&w->loops, sizeof(VfxLoop), loop_handle_at(&w->loops, i));
    }
    release_runtime(w, slot, 1);
    for (u32 i = 0; i < w->delayed_count;) {
        // The last entry moves into the gap and i stays put, so the moved entry is tested too. The
        // order of the queue is not kept.
        if (w->delayed[i].effect == effect)
            w->delayed[i] = w->delayed[--w->delayed_count];
        else
            ++i;
    }
    handle_array_remove(&w->defs, sizeof(VfxDefSlot), effect);
}

// Varies a definition in place, repeatably for a given seed. It has to run before vfx_define,
// which takes its own copy.
void vfx_def_jitter(VfxDef* def, u32 seed, f32 amount) {
    amount = amount < 0.0f ? 0.0f : (amount > 0.35f ? 0.35f : amount);
    Rng rng;
    rng_init(&rng, RNG_KIND_XORSHIFT32, seed);
    const u32 n = def->count < VFX_ELEM_MAX ? def->count : VFX_ELEM_MAX;
    for (u32 i = 0; i < n; ++i) {
        VfxElem* e = &def->elements[i];
        // Four draws for each element, in a fixed order; adding or moving a draw would change what
        // existing seeds produce. With amount 0.2, count and speed share one factor between 0.8
        // and 1.2, width and height get one each, and life stays between 0.9 and 1.1.
        const f32 ea = rng_range_f32(&rng, -amount, amount);
        const f32 g = rng_range_f32(&rng, -amount, amount);
        const f32 h = rng_range_f32(&rng, -amount, amount);
        const f32 t = rng_range_f32(&rng, -amount * 0.5f, amount * 0.5f);
        e->count *= 1 + ea;
        e->speed.x *= 1 + ea;
        e->speed.y *= 1 + ea;
        e->size.x *= 1 + g;
        // Start and end size take the same factor, so the element's growth keeps its proportion.
        e->size_max.x *= 1 + g;
        e->size.y *= 1 + h;
        e->size_max.y *= 1 + h;
        e->life.x *= 1 + t;
        e->life.y *= 1 + t;
    }
}

// ---------------------------------------------------------------------------
// Table materials. Their pools run the world's own particle programs, vfx_default_cs and
// vfx_default, over the material data below.

struct VfxPoolProperty {
    // One named value in a pool's material data. The offset counts 32-bit words, as the tables
    // below show: a vec3 at 1 is followed by the next property at 4.
    const char* name;
    u32 type, offset, array;
};

// A pool descriptor of the world's programs with these properties and `floats` words of material
// data; shared by every creation, its pass state reset to the particle defaults.
static ParticlePoolDesc* pool_desc_with(GpuComputePipelineDesc* sim, GpuPipelineDesc* render,
                                        const VfxPoolProperty* props, u32 count, u32 floats, const char* texture) {
    // Both statics are overwritten by the next call, so a caller sets its capacity and creates the
    // pool right away and keeps no pointer to the descriptor. This also rules out use from two
    // threads at once.
    static ParticlePoolDesc d;
    static GpuPipelineDesc render_state;
    memset(&d, 0, sizeof d);
    d.sim_pipeline = sim;
    // The pipeline description is copied so that resetting the pass state works on the copy and
    // not on the description the caller passed in.
    render_state = *render;
    d.render_pipeline = &render_state;
    for (u32 i = 0; i < count; ++i) {
        MaterialPropertyDesc& m = d.properties[d.property_count++];
        m.name = props[i].name;
        m.type = props[i].type;
        m.offset = (u16)props[i].offset;
        m.array_count = props[i].array;
    }
    d.material_data_size = floats;
    if (texture) d.textures[d.texture_count++].name = texture;
    particle_pool_desc_default_state(&d);
    return &d;
}

static ParticlePoolDesc* table_pool_desc() {
    // The layout must match what the programs read. The texture takes word 0, six vec3 values fill
    // words 1 to 18, fog takes 19 to 22, and the table starts at 23; inserting a property shifts
    // everything after it.
    static const VfxPoolProperty props[] = {
        {"albedo", MAT_PROP_TEXTURE, 0, 0},   {"camera_pos", MAT_PROP_VEC3, 1, 0},     {"sun_dir", MAT_PROP_VEC3, 4, 0},
        {"sun_color", MAT_PROP_VEC3, 7, 0},   {"ambient", MAT_PROP_VEC3, 10, 0},       {"fog_color", MAT_PROP_VEC3, 13, 0},
        {"fog_sun_color", MAT_PROP_VEC3, 16, 0}, {"fog", MAT_PROP_VEC4, 19, 0},       {"table", MAT_PROP_VEC4, 23, VFX_TABLE_VEC4S}};
    return pool_desc_with(vfx_default_cs_desc(), vfx_default_desc(), props, sizeof props / sizeof props[0],
                          VFX_TABLE_FLOATS, "albedo");
}

// Finds a table pool for a texture, or opens a new one. A pool can be shared when it has the same
// texture, a free row and room for the element's particles. The row isn't reserved here: the
// caller takes it by raising rows_used.
VfxTableMaterial* vfx_table_material_acquire(VfxWorld* w, GpuTexture texture, u32 capacity) {
    for (u32 i = 0; i < w->table_count; ++i) {
        VfxTableMaterial* t = &w->tables[i];
        if (memcmp(&t->texture, &texture, sizeof texture) == 0 && t->rows_used < VFX_TABLE_ROWS &&
            particle_pool_has_room(w->particles, t->pool, capacity))
            return t;
    }
    if (w->table_count >= VFX_TABLE_MATERIALS) {
        QV_ERROR(VFX_TAG, VFX_MSG_TABLES_FULL, VFX_TABLE_MATERIALS, VFX_TABLE_ROWS);
        return nullptr;
    }
    ParticlePoolDesc* d = table_pool_desc();
    // A new pool is at least table_pool_particles large so that later elements can join it: with
    // the default 8192, an element needing 500 still opens a pool of 8192, and one needing 10000
    // gets 10000.
    d->capacity = w->table_pool_particles > capacity ? w->table_pool_particles : capacity;
    const u64 pool = particle_pool_create(w->particles, d);
    if (!pool) return nullptr;
    // The table entry is taken after the pool exists, so a failed creation uses up none of the
    // fixed number of tables.
    VfxTableMaterial* t = &w->tables[w->table_count++];
    *t = VfxTableMaterial{texture, pool, 0, 0};
    if (texture.generation) particle_pool_set_texture(w->particles, pool, "albedo", texture);
    vfx_table_material_set_lighting(w, t);
    return t;
}

// Packs an element's look into one table row: entries 0 to 7 are the stop colours, 8 and 9 their
// times, 10 to 18 the motion and shading values. The positions are a contract with the particle
// programs, so a new value belongs in a spare component or after the last entry.
void vfx_table_row_values(const VfxElem* e, vec4 v[VFX_TABLE_ROW_ENTRIES]) {
    memset(v, 0, sizeof(vec4) * VFX_TABLE_ROW_ENTRIES);
    const u32 stops = e->stop_count < VFX_STOP_MAX ? e->stop_count : VFX_STOP_MAX;
    f32 times[8] = {};
    for (u32 k = 0; k < stops; ++k) {
        v[k] = e->stops[k].color;
        const f32 t = e->stops[k].t;
        times[k] = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    v[8] = vec4{times[0], times[1], times[2], times[3]};
    v[9] = vec4{times[4], times[5], times[6], times[7]};
    v[10] = vec4{e->gravity.x, e->gravity.y, e->gravity.z, else_default(e->drag, 1.0f)};
    // Growth is stored as a difference from the start size, and a maximum of 0 means no growth:
    // size 0.5 with maximum 2 stores 1.5, while maximum 0 stores 0 and not -0.5.
    v[11] = vec4{e->size.x, e->size.y, e->size_max.x != 0.0f ? e->size_max.x - e->size.x : 0.0f,
                 e->size_max.y != 0.0f ? e->size_max.y - e->size.y : 0.0f};
    // The number of stops travels in the last component, because the colour entries beyond it are
    // not written to the pool and may hold anything.
    v[12] = vec4{e->size_linked ? 1.0f : 0.0f, e->size_ease, e->additive, (f32)stops};
    v[13] = vec4{e->plane_right.x, e->plane_right.y, e->plane_right.z, e->velocity_align};
    v[14] = vec4{e->plane_up.x, e->plane_up.y, e->plane_up.z, e->velocity_stretch};
    // Ranges go over as middle and half width: a spin of 1 to 3 becomes 2 and 1.
    v[15] = vec4{(e->spin.x + e->spin.y) * 0.5f, (e->spin.y - e->spin.x) * 0.5f, (e->rotation.x + e->rotation.y) * 0.5f,
                 (e->rotation.y - e->rotation.x) * 0.5f};
    v[16] = vec4{e->z_offset, e->soft_fade, e->collide ? 1.0f : 0.0f, e->restitution};
    v[17] = vec4{e->friction, e->damping, (f32)e->render, e->ring_width};
    v[18] = vec4{e->lit, e->emissive, e->no_stop_tint ? 1.0f : 0.0f, 0.0f};
}

// Rows lie one after another in a single vec4 array, so entry 3 of row 2 is found at 2 *
// VFX_TABLE_ROW_ENTRIES + 3.
void vfx_table_row_set(VfxWorld* w, VfxTableMaterial* t, u32 row, u32 entry, vec4 value) {
    particle_pool_set_vec4_at(w->particles, t->pool, "table", row * VFX_TABLE_ROW_ENTRIES + entry, value);
}

void vfx_table_rows_write(VfxWorld* w, VfxTableMaterial* t, u32 row, const VfxElem* e) {
    vec4 v[VFX_TABLE_ROW_ENTRIES];
    vfx_table_row_values(e, v);
    const u32 stops = e->stop_count < VFX_STOP_MAX ? e->stop_count : VFX_STOP_MAX;
    for (u32 k = 0; k < 19; ++k) {
        if (k < 8 && k >= stops) continue;  // only the stops in use are written
        vfx_table_row_set(w, t, row, k, v[k]);
    }
}

void vfx_table_material_set_lighting(VfxWorld* w, VfxTableMaterial* t) {
    const VfxLighting& l = w->lighting;
    particle_pool_set_vec3(w->particles, t->pool, "sun_dir", l.sun_dir);
    particle_pool_set_vec3(w->particles, t->pool, "sun_color", l.sun_color);
    particle_pool_set_vec3(w->particles, t->pool, "ambient", l.ambient);
    particle_pool_set_vec3(w->particles, t->pool, "fog_color", l.fog_color);
    particle_pool_set_vec3(w->particles, t->pool, "fog_sun_color", l.fog_sun_color);
    particle_pool_set_vec4(w->particles, t->pool, "fog", vec4{l.fog.x, l.fog.y, 0, 0});
}

// Stored in the world as well as sent out: a table pool opened later starts from these values.
// Tables without a lit element are passed over.
void vfx_set_lighting(VfxWorld* w, const VfxLighting* lighting) {
    w->lighting = *lighting;
    for (u32 i = 0; i < w->table_count; ++i)
        if (w->tables[i].lit) vfx_table_material_set_lighting(w, &w->tables[i]);
}

// ---------------------------------------------------------------------------
// Playing

// The burst count of an element for a count scale (already else 1) and the particle density, at
// most the element's capacity: a count past it (or not a number) is clamped before it is converted.
[[gnu::always_inline]] static inline u32 burst_count(const VfxElem* e, f32 count_scale, f32 density, u32 instances) {
    // Count 10 at scale 0.5 and density 0.5 gives 2.5 and so 3. The capacity does not grow with
    // the count scale: a burst-only element of count 10 holds 13 + 4 = 17, so at scale 2 and
    // density 1 it emits 17 and not 20. absolute_count leaves the density out.
    f32 n = e->count * count_scale;
    if (!e->absolute_count) n *= density;
    const f32 capacity = (f32)vfx_elem_capacity(e, instances);
    if (n != n || n > capacity) n = capacity;
    return n > 0.0f ? (u32)(n + 0.5f) : 0;
}

u32 vfx_burst_count(VfxWorld* w, const VfxElem* e, const VfxPlacement* p, u32 instances) {
    return burst_count(e, else_default(p->count_scale, 1.0f), particle_system_get_density(w->particles), instances);
}

// What a placement gives every burst of its play, formed once per play: the turn applied after
// the element's own rotation (the shortest turn taking +Y to the direction, none for a zero or
// straight-up direction, then the roll about +Y), the count scale and the channel factors with
// and without the placement's scale.
struct VfxPlayForm {
    quat turn;
    b32 turned;
    f32 count_scale;  // else 1
    f32 scaled[4];    // (scale, else 1) x (multiplier k, else 1)
    f32 unscaled[4];  // multiplier k, else 1
};

static void play_form(VfxPlayForm* f, const VfxPlacement* p) {
    f->turn = quat{0, 0, 0, 1};
    // The flag lets burst_fill skip the quaternion product for the common placement with neither
    // direction nor roll.
    f->turned = 0;
    f->count_scale = else_default(p->count_scale, 1.0f);
    const f32 scale = else_default(p->scale, 1.0f);
    for (u32 k = 0; k < 4; ++k) {
        f->unscaled[k] = else_default(p->channel[k], 1.0f);
        f->scaled[k] = scale * f->unscaled[k];
    }
    const vec3 d0 = p->direction;
    const f32 l2 = d0.x * d0.x + d0.y * d0.y + d0.z * d0.z;
    if (l2 > 1e-8f) {
        const f32 l = sqrtf(l2);
        const f32 dy = d0.y / l;
        if (dy <= -0.999999f)
            f->turn = quat{0, 0, 1, -4.371139e-8f}, f->turned = 1;
        else if (dy < 1.0f)
            f->turn = quat_normalised(quat{d0.z / l, 0, -(d0.x / l), 1 + dy}), f->turned = 1;
    }
    if (p->roll != 0.0f)
        f->turn = quat_mul(quat{0, sinf(p->roll * 0.5f), 0, cosf(p->roll * 0.5f)}, f->turn), f->turned = 1;
}

// The burst of element e in a play: the play's turn after `base` (the element's base or launch
// rotation), the placement's tint and extra, the element's delay and its channels (scaled where
// `scale_mask`, 0 meaning 15, has the channel's bit).
[[gnu::always_inline]] static inline void burst_fill(ParticleBurstDesc* b, const VfxPlayForm* f, const VfxElem* e,
                                                   const VfxPlacement* p, quat base, vec3 position, u32 count) {
    b->count = count;
    b->position = position;
    b->orientation = f->turned ? quat_mul(f->turn, base) : base;
    b->scale = 0.0f;
    b->color = p->tint;
    b->delay = e->delay;
    memcpy(&b->extra, p->burst_extra, sizeof b->extra);
    // With scale 2, no channel multipliers and mask 5 (bits 0 and 2), the factors a and c are 2
    // while b and d stay 1. An unset mask scales all four.
    const u32 mask = e->scale_mask ? e->scale_mask : 15u;
    if (mask == 15u) {
        b->factor_a = f->scaled[0], b->factor_b = f->scaled[1], b->factor_c = f->scaled[2], b->factor_d = f->scaled[3];
    } else {
        b->factor_a = (mask & 1u) ? f->scaled[0] : f->unscaled[0];
        b->factor_b = (mask & 2u) ? f->scaled[1] : f->unscaled[1];
        b->factor_c = (mask & 4u) ? f->scaled[2] : f->unscaled[2];
        b->factor_d = (mask & 8u) ? f->scaled[3] : f->unscaled[3];
    }
}

ParticleBurstDesc vfx_burst_desc(const VfxDefSlot* slot, u32 i, const VfxPlacement* p, vec3 position, u32 count) {
    VfxPlayForm f;
    play_form(&f, p);
    ParticleBurstDesc b;
    burst_fill(&b, &f, &slot->def.elements[i], p, slot->runtime[i].base_rotation, position, count);
    return b;
}

static void particles_burst(VfxWorld* w, const VfxDefSlot* slot, u32 i, const VfxPlacement* p, const VfxPlayForm* f,
                            vec3 position, u32 count) {
    const VfxElemRuntime* rt = &slot->runtime[i];
    // A count of 0 is normal here: a slow loop has many updates in which no whole particle is due.
    if (!rt->emitter_created || count == 0) return;
    ParticleBurstDesc b;
    burst_fill(&b, f, &slot->def.elements[i], p, rt->launch_rotation, position, count);
    particle_emitter_burst(w->particles, rt->emitter, &b);
}

void vfx_particles_burst(VfxWorld* w, VfxDefSlot* slot, u32 i, const VfxPlacement* p, vec3 position, u32 count) {
    VfxPlayForm f;
    play_form(&f, p);
    particles_burst(w, slot, i, p, &f, position, count);
}

// A light, beam or decal element now (other kinds spawn nothing here).
static void spawn_other(VfxWorld* w, VfxDefSlot* slot, u32 i, const VfxPlacement* p, u32 serial) {
    const VfxElem* e = &slot->def.elements[i];
    switch (e->kind) {
    case VFX_ELEM_LIGHT:
        vfx_light_spawn(w, e, p, p->position);
        break;
    case VFX_ELEM_BEAM:
        vfx_beam_spawn(w, &slot->runtime[i], e, p, p->position);
        break;
    case VFX_ELEM_DECAL:
        vfx_decal_spawn(w, &slot->runtime[i], e, p, p->position, serial);
        break;
    // Trail elements end up here and spawn nothing on a play, since their points come from a loop;
    // vfx_loops_update creates and feeds them.
    default:
        break;
    }
}

static void spawn_element(VfxWorld* w, VfxDefSlot* slot, u32 i, const VfxPlacement* p, const VfxPlayForm* f,
                          u32 serial) {
    const VfxElem* e = &slot->def.elements[i];
    if (e->kind == VFX_ELEM_PARTICLES)
        particles_burst(w, slot, i, p, f, p->position,
                        burst_count(e, f->count_scale, particle_system_get_density(w->particles), slot->def.instances));
    else
        spawn_other(w, slot, i, p, serial);
}

// Spawns one element without looking at its delay. Delayed lights, beams and decals arrive here
// once their time has run out, while a particle burst carries the delay in its own description.
void vfx_spawn_element(VfxWorld* w, VfxDefSlot* slot, u32 i, const VfxPlacement* p, u32 serial) {
    VfxPlayForm f;
    play_form(&f, p);
    spawn_element(w, slot, i, p, &f, serial);
}

// The bursts of a play kept for the requests after it in a drain. A burst depends on the element,
// the placement apart from its position and the particle density, none of which a drain changes:
// a run of requests for one effect whose placements differ at most in their positions forms the
// bursts once and hands them over at each position.
struct VfxKeptBursts {
    b32 others;  // the effect has elements other than particles
    u32 count;
    u64 emitters[VFX_ELEM_MAX];
    ParticleBurstDesc bursts[VFX_ELEM_MAX];
};

static_assert(offsetof(VfxPlacement, direction) == sizeof(vec3) && (sizeof(VfxPlacement) - sizeof(vec3)) % 8 == 0,
              "the position leads the placement; the rest compares in 8-byte words");

// Word by word, inline: placements that differ mostly do so in their first fields.
static b32 same_apart_from_position(const VfxPlacement* a, const VfxPlacement* b) {
    const u8* pa = (const u8*)a + sizeof(vec3);
    const u8* pb = (const u8*)b + sizeof(vec3);
    // Compares bits and not values, so 0 and -0 count as different. That errs in the harmless
    // direction: the bursts are formed once more, whereas a match guarantees equal input.
    for (size_t k = 0; k < sizeof(VfxPlacement) - sizeof(vec3); k += 8) {
        u64 x, y;
        memcpy(&x, pa + k, 8);
        memcpy(&y, pb + k, 8);
        if (x != y) return 0;
    }
    return 1;
}

// A light, beam or decal element of a play: spawned now, or queued while its delay runs.
static void play_other(VfxWorld* w, VfxDefSlot* slot, u32 i, u64 effect, const VfxPlacement* placement, u32 serial) {
    const f32 delay = slot->def.elements[i].delay;
    if (!(delay > 0.0f)) {
        spawn_other(w, slot, i, placement, serial);
    } else if (w->delayed_count < w->delayed_capacity) {
        // The placement is stored by value, since the caller's copy may be gone when the delay
        // ends. The serial goes along so that a delayed decal draws the same random values as it
        // would have at once.
        w->delayed[w->delayed_count++] = VfxDelayed{delay, effect, i, serial, *placement};
    } else {
        QV_WARN(VFX_TAG, VFX_MSG_DELAYED_FULL, w->delayed_capacity, def_name(&slot->def), i);
    }
}

// A play of a resolved definition (the main thread is the caller's to assert) that forms its
// bursts; with Keep, into `kept` too.
template <bool Keep>
static void play_formed(VfxWorld* w, VfxDefSlot* slot, u64 effect, const VfxPlacement* placement,
                        VfxKeptBursts* kept) {
    // One number for each play, on both play paths. Decals derive their random rotation, texture
    // and size from it, so a path that skipped the increment would repeat the previous play's
    // decals.
    const u32 serial = ++w->play_serial;
    if (Keep) kept->others = 0, kept->count = 0;
    VfxPlayForm form;
    play_form(&form, placement);
    // Bursts are the common element: formed here, with the density read once per play.
    const f32 density = particle_system_get_density(w->particles);
    for (u32 i = 0; i < slot->def.count; ++i) {
        const VfxElem* e = &slot->def.elements[i];
        if (e->kind != VFX_ELEM_PARTICLES) {
            if (Keep) kept->others = 1;
            play_other(w, slot, i, effect, placement, serial);
            continue;
        }
        const VfxElemRuntime* rt = &slot->runtime[i];
        if (!rt->emitter_created) continue;
        const u32 count = burst_count(e, form.count_scale, density, slot->def.instances);
        if (count == 0) continue;
        ParticleBurstDesc b;
        burst_fill(&b, &form, e, placement, rt->launch_rotation, placement->position, count);
        particle_emitter_burst(w->particles, rt->emitter, &b);
        if (Keep) {
            // The arrays can't overflow: vfx_define caps the element count at VFX_ELEM_MAX, and an
            // element adds at most one burst.
            kept->bursts[kept->count] = b;
            kept->emitters[kept->count++] = rt->emitter;
        }
    }
}

// A play that hands over the kept bursts at its position.
static void play_kept(VfxWorld* w, VfxDefSlot* slot, u64 effect, const VfxPlacement* placement,
                      const VfxKeptBursts* kept) {
    const u32 serial = ++w->play_serial;
    for (u32 k = 0; k < kept->count; ++k) {
        ParticleBurstDesc b = kept->bursts[k];
        b.position = placement->position;
        particle_emitter_burst(w->particles, kept->emitters[k], &b);
    }
    if (kept->others)
        for (u32 i = 0; i < slot->def.count; ++i)
            if (slot->def.elements[i].kind != VFX_ELEM_PARTICLES) play_other(w, slot, i, effect, placement, serial);
}

// Plays the first n requests in order. Plays never add or remove definitions: a run of requests
// for one effect resolves it once, and once a placement repeats apart from its position, the
// plays keep and hand over one set of bursts while it goes on repeating.
static void drain_requests(VfxWorld* w, const VfxRequestBuffer* b, u32 n) {
    // Four requests that differ just in position run as follows: the first plays without keeping,
    // the second sees the repeat and keeps its bursts, the third and fourth hand those over.
    // Keeping starts at the second so that a series of unlike requests doesn't pay for the copies.
    VfxKeptBursts kept;
    kept.others = 0;
    kept.count = 0;
    b32 kept_for_previous = 0;  // kept holds the bursts of the previous request
    u64 effect = 0;
    VfxDefSlot* slot = nullptr;
    for (u32 i = 0; i < n; ++i) {
        const VfxRequest& r = b->entries[i];
        // Starting from effect 0 with a null slot means a request with handle 0 is skipped without
        // a lookup. The slot pointer may be reused across requests because no definition is added
        // or removed during the drain.
        if (r.effect != effect) effect = r.effect, slot = vfx_def_slot(w, effect);
        if (!slot) {
            kept_for_previous = 0;
            continue;
        }
        const b32 repeats = i > 0 && b->entries[i - 1].effect == effect &&
                            same_apart_from_position(&b->entries[i - 1].placement, &r.placement);
        if (!repeats)
            play_formed<false>(w, slot, effect, &r.placement, nullptr);
        else if (kept_for_previous)
            play_kept(w, slot, effect, &r.placement, &kept);
        else
            play_formed<true>(w, slot, effect, &r.placement, &kept);
        // Kept bursts belong to the request directly before. A request that differs plays without
        // keeping and clears this, so stale bursts can't be handed to a later run.
        kept_for_previous = repeats;
    }
}

// Plays at once on the main thread, without going through the request buffer. An unknown or
// removed handle does nothing.
void vfx_play(VfxWorld* w, u64 effect, const VfxPlacement* placement) {
    QV_ASSERT(is_main_thread());
    if (VfxDefSlot* slot = vfx_def_slot(w, effect)) play_formed<false>(w, slot, effect, placement, nullptr);
}

void vfx_play_at(VfxWorld* w, u64 effect, vec3 position) {
    VfxPlacement p = {};
    p.position = position;
    vfx_play(w, effect, &p);
}

void vfx_delayed_update(VfxWorld* w, f32 dt) {
    for (u32 i = 0; i < w->delayed_count;) {
        VfxDelayed* d = &w->delayed[i];
        d->remaining -= dt;
        if (d->remaining > 0.0f) {
            ++i;
            continue;
        }
        // Copied out first, because the next line overwrites this entry with the last one and the
        // placement is still needed for the spawn. i doesn't advance, so the moved entry gets its
        // own turn in this update.
        const VfxDelayed fired = *d;
        w->delayed[i] = w->delayed[--w->delayed_count];
        VfxDefSlot* slot = vfx_def_slot(w, fired.effect);
        if (slot) vfx_spawn_element(w, slot, fired.element, &fired.placement, fired.serial);
    }
}

// ---------------------------------------------------------------------------
// Lights, beams and decals

void vfx_light_spawn(VfxWorld* w, const VfxElem* e, const VfxPlacement* p, vec3 position) {
    if (!w->renderer || !w->light_count) return;
    VfxLight* l = nullptr;
    for (u32 i = 0; i < w->light_count && !l; ++i)
        if (!w->lights[i].active) l = &w->lights[i];
    if (!l) {
        // With no free light the one furthest through its life is taken over: a light at 0.3 of
        // 0.4 (0.75) goes before one at 0.1 of 0.2 (0.5). Starting below 0 guarantees a pick even
        // when none has aged yet.
        f32 best = -1.0f;
        for (u32 i = 0; i < w->light_count; ++i) {
            const f32 faded = w->lights[i].life > 0.0f ? w->lights[i].age / w->lights[i].life : 0.0f;
            if (faded > best) best = faded, l = &w->lights[i];
        }
    }
    RendererLocalLightDesc d = {};
    if (!l->created) {
        d.radius = 1;
        d.color = vec3{1, 1, 1};
        l->light = renderer_create_light(w->renderer, &d);
        l->created = 1;
    }
    const f32 s = else_default(p->scale, 1.0f);
    l->color = e->light_color;
    l->intensity = e->light_intensity * w->intensity_scale * else_default(p->intensity, 1.0f);
    l->radius = e->light_radius * s;
    l->life = else_default(e->light_life, 0.2f);
    l->curve = else_default(e->light_curve, 2.0f);
    // The offset grows with the placement's scale but isn't turned by its direction.
    l->position = vec3{position.x + e->light_offset.x * s, position.y + e->light_offset.y * s,
                       position.z + e->light_offset.z * s};
    l->age = 0.0f;
    l->active = 1;
    d.position = l->position;
    d.radius = l->radius;
    d.color = l->color;
    d.intensity = l->intensity;
    renderer_update_light(w->renderer, l->light, &d);
    renderer_set_light_enabled(w->renderer, l->light, 1);
}

void vfx_lights_update(VfxWorld* w, f32 dt) {
    if (!w->renderer) return;
    for (u32 i = 0; i < w->light_count; ++i) {
        VfxLight* l = &w->lights[i];
        if (!l->active) continue;
        l->age += dt;
        // Tested before the fade is computed: past this point age / life is below 1, so the base
        // of the power stays positive.
        if (l->life <= l->age) {
            l->active = 0;
            renderer_set_light_enabled(w->renderer, l->light, 0);
            continue;
        }
        RendererLocalLightDesc d = {};
        d.position = l->position;
        d.radius = l->radius;
        d.color = l->color;
        // With life 0.2, age 0.1 and the default curve 2, the light is at (1 - 0.5)^2, a quarter
        // of its intensity. A larger curve dims it sooner.
        d.intensity = l->intensity * powf(1.0f - l->age / l->life, l->curve);
        renderer_update_light(w->renderer, l->light, &d);
    }
}

// Picks a free beam, else the oldest one not held by a loop, or null when loops hold them all. A
// beam that was taken over is no longer counted in w->active, so the caller must set the active
// flag itself and count the beam when it becomes active.
VfxBeam* vfx_beam_acquire(VfxWorld* w, VfxElemRuntime* rt) {
    for (u32 k = 0; k < rt->beam_count; ++k)
        if (!rt->beams[k].active && !rt->beams[k].held) return &rt->beams[k];
    VfxBeam* oldest = nullptr;
    for (u32 k = 0; k < rt->beam_count; ++k)
        if (!rt->beams[k].held && (!oldest || rt->beams[k].age > oldest->age)) oldest = &rt->beams[k];
    if (oldest) w->active--;  // taken over while active
    return oldest;
}

static f32 distance3(vec3 a, vec3 b) {
    const f32 x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return sqrtf(x * x + y * y + z * z);
}

void vfx_beam_start(VfxBeam* b, const VfxElem* e, const VfxPlacement* p, vec3 start, vec3 end) {
    b->start = start;
    b->end = end;
    b->width = e->trail_width * else_default(p->scale, 1.0f);
    b->width_head = else_default(e->trail_width_scale.x, 1.0f);
    b->width_tail = else_default(e->trail_width_scale.y, 1.0f);
    b->fade = e->trail_fade;
    b->length = e->trail_length;
    b->speed = e->trail_speed;
    b->color = p->tint.w > 0.0f ? p->tint : (e->trail_color.w > 0.0f ? e->trail_color : vec4{1, 1, 1, 1});
    const f32 distance = distance3(start, end);
    if (e->trail_life > 0.0f)
        b->life = e->trail_life;
    else if (b->speed > 0.0f)
        b->life = ((b->length > 0.0f ? fminf(b->length, distance) : 0.0f) + distance) / b->speed;
    else
        b->life = 0.1f;
    b->age = 0.0f;
}

void vfx_beam_spawn(VfxWorld* w, VfxElemRuntime* rt, const VfxElem* e, const VfxPlacement* p, vec3 start) {
    VfxBeam* b = vfx_beam_acquire(w, rt);
    if (!b) return;
    vfx_beam_start(b, e, p, start, p->end_point);
    b->active = 1;
    w->active++;
    // Drawn at age 0 straight away, so a beam played after vfx_update doesn't have to wait for the
    // next one to appear.
    vfx_beam_draw(w, b);
}

// Where the visible part of a beam lies, measured from its start, and how strong it is. At speed
// 40, length 2 and distance 10, age 0.1 gives head 4 and tail 2; at age 0.3 both are 10 and the
// beam has closed up at its end. Without a length the tail stays at the start, and without a speed
// the whole line shows.
VfxBeamShape vfx_beam_shape(const VfxBeam* b) {
    const f32 distance = distance3(b->start, b->end);
    VfxBeamShape s = {};
    if (b->speed > 0.0f) {
        s.head = fminf(b->speed * b->age, distance);
        s.tail = b->length > 0.0f ? fmaxf(b->speed * b->age - fminf(b->length, distance), 0.0f) : 0.0f;
    } else {
        s.head = distance;
    }
    f32 progress = 0.0f;
    if (b->life > 0.0f) progress = fminf(fmaxf(b->age / b->life, 0.0f), 1.0f);
    s.alpha = b->fade > 0.0f ? powf(1.0f - progress, b->fade) : 1.0f;
    // Despite the field names the width changes over the beam's life and not along its line: it
    // starts at width_head and reaches width_tail at the end, and both drawn points get the same
    // value.
    s.width = (b->width_head + (b->width_tail - b->width_head) * progress) * b->width;
    return s;
}

void vfx_beam_draw(VfxWorld* w, VfxBeam* b) {
    if (!w->trails) return;
    const f32 distance = distance3(b->start, b->end);
    vec3 u = {0, 1, 0};
    // Start and end may coincide; the default direction then stands in and avoids a division by
    // zero.
    if (distance > 1e-6f)
        u = vec3{(b->end.x - b->start.x) / distance, (b->end.y - b->start.y) / distance,
                 (b->end.z - b->start.z) / distance};
    const VfxBeamShape s = vfx_beam_shape(b);
    const vec4 color = {b->color.x, b->color.y, b->color.z, s.alpha * b->color.w};
    const vec3 tail = {b->start.x + u.x * s.tail, b->start.y + u.y * s.tail, b->start.z + u.z * s.tail};
    const vec3 head = {b->start.x + u.x * s.head, b->start.y + u.y * s.head, b->start.z + u.z * s.head};
    // The trail is rebuilt from two points on each draw. Without the clear, the points of the
    // previous draw would stay connected to the new ones.
    trail_clear(w->trails, b->trail);
    trail_add_point(w->trails, b->trail, &tail, s.width, &color);
    trail_add_point(w->trails, b->trail, &head, s.width, &color);
}

// Describes the trail for a beam or for a trail element. A beam's trail gets two points, no life
// and neutral width scales because vfx_beam_shape already works out fade and width; setting them
// here too would apply them twice. For a trail element they are left to the trail system.
void vfx_beam_trail_desc(TrailDesc* d, const VfxElem* e, b32 beam) {
    memset(d, 0, sizeof *d);
    d->max_points = beam ? 2 : else_default_u(e->trail_max_points, 64);
    d->min_distance = beam ? 0.0001f : else_default(e->trail_min_distance, 0.01f);
    d->life = beam ? 0.0f : e->trail_life;
    d->width = e->trail_width;
    d->color = e->trail_color.w > 0.0f ? e->trail_color : vec4{1, 1, 1, 1};
    d->orientation = e->trail_orientation;
    d->samples_per_segment = 1;
    d->width_scale_head = beam ? 1.0f : else_default(e->trail_width_scale.x, 1.0f);
    d->width_scale_tail = beam ? 1.0f : else_default(e->trail_width_scale.y, 1.0f);
    d->fade_over_age = beam ? 0 : e->trail_fade_over_age;
    d->fade_start = beam ? 0.0f : e->trail_fade_start;
    d->albedo = e->texture;
    d->additive = e->additive >= 0.5f;
    d->multiply = e->trail_multiply;
}

// Mixes the bits of a number so that neighbouring serials give unrelated results. It keeps no
// state, so the same play serial leads to the same decal.
static u32 vfx_hash(u32 x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

void vfx_decal_spawn(VfxWorld* w, VfxElemRuntime* rt, const VfxElem* e, const VfxPlacement* p, vec3 position,
                     u32 serial) {
    if (!w->renderer || !rt->decal_count) return;
    // Slots are used in a ring: with 32 decals the 33rd spawn overwrites the first, even if that
    // one is still showing.
    VfxDecal* dc = &rt->decals[rt->decal_cursor];
    rt->decal_cursor = (rt->decal_cursor + 1) % rt->decal_count;
    const f32 s = else_default(p->scale, 1.0f);
    vec3 n = {0, 1, 0};
    const vec3 d0 = p->direction;
    const f32 l2 = d0.x * d0.x + d0.y * d0.y + d0.z * d0.z;
    if (l2 > 1e-8f) {
        const f32 l = sqrtf(l2);
        n = vec3{d0.x / l, d0.y / l, d0.z / l};
    }
    // The top 24 bits of the hash, which an f32 holds exactly, are mapped to 0..pi. The value goes
    // into the quaternion below as a half angle, so the decal turns by anything up to a full
    // circle. Angle, texture and size each use a different hash input, but two decal elements of
    // one play share all three draws.
    const f32 a = e->decal_random_rotation ? (f32)(vfx_hash(1u - serial * 0x61C8864Fu) >> 8) * 1.8725352e-7f : 0.0f;
    const u32 index = e->decal_texture_count >= 2 ? vfx_hash(7u - serial * 0x7A143589u) % e->decal_texture_count : 0;
    // A 24-bit fraction of the size range: sizes 1 to 3 with a fraction of 0.5 give 2, and a
    // placement scale of 2 makes it 4.
    const f32 size = ((f32)(vfx_hash(3u - serial * 0x3D4D51C3u) >> 8) * (1.0f / 16777216.0f) *
                          (e->decal_size.y - e->decal_size.x) +
                      e->decal_size.x) *
                     s;
    DecalDesc& d = dc->desc;
    memset(&d, 0, sizeof d);
    d.position = position;
    d.rotation = quat_mul(quat_look_rotation(n, vec3{0, 1, 0}), quat{0, 0, sinf(a), cosf(a)});
    d.size = vec3{size, size, else_default(e->decal_depth, 0.5f)};
    d.albedo = e->decal_texture_count ? e->decal_textures[index < 4 ? index : 0] : 0;
    d.color = e->decal_color.w > 0.0f ? e->decal_color : vec4{1, 1, 1, 1};
    d.emissive = w->intensity_scale * e->decal_emissive * else_default(p->intensity, 1.0f);
    d.factor_a = 1.0f;
    d.factor_b = 1.0f;
    d.layers = DECAL_LAYERS_ALL;
    d.priority = e->decal_layer_byte;
    // Base values are kept apart from the description because the fade is computed from them anew
    // on each update and not from the last faded result.
    dc->base_color = d.color;
    dc->base_emissive = d.emissive;
    dc->decay = e->decal_decay;
    dc->fade_start = e->decal_fade_start;
    dc->fade_end = e->decal_fade_end;
    dc->last_alpha = d.color.w;
    dc->age = 0.0f;
    if (dc->created) {
        renderer_set_decal(w->renderer, dc->decal, &d);
        renderer_set_decal_visible(w->renderer, dc->decal, 1);
    } else {
        dc->decal = renderer_create_decal(w->renderer, &d);
        dc->created = 1;
    }
    // A slot overwritten while still showing is already in the count, so it must not be added
    // again.
    if (!dc->active) w->active++;
    dc->active = 1;
}

static f32 decal_decay(const VfxDecal* dc) { return dc->decay > 0.0f ? expf(-dc->decay * dc->age) : 1.0f; }

f32 vfx_decal_alpha(const VfxDecal* dc) {
    f32 window = 1.0f;
    // A window without width means no timed fade, and without a decay either the decal stays until
    // the ring comes round to it.
    if (dc->fade_start < dc->fade_end) {
        f32 f = (dc->age - dc->fade_start) / (dc->fade_end - dc->fade_start);
        f = fminf(fmaxf(f, 0.0f), 1.0f);
        // Smoothstep from 1 down to 0. With a fade from 4 to 6, age 4.5 gives f = 0.25 and a
        // window of 1 - 2.5 * 0.0625, about 0.84, and age 5 gives 0.5.
        window = 1.0f - (3.0f - 2.0f * f) * f * f;
    }
    return decal_decay(dc) * dc->base_color.w * window;
}

void vfx_beams_decals_update(VfxWorld* w, f32 dt) {
    for (u32 i = 0; i < w->defs.count; ++i) {
        VfxDefSlot* slot = (VfxDefSlot*)w->defs.items + i;
        for (u32 e = 0; e < slot->def.count; ++e) {
            VfxElemRuntime* rt = &slot->runtime[e];
            for (u32 k = 0; k < rt->beam_count; ++k) {
                VfxBeam* b = &rt->beams[k];
                if (!b->active) continue;
                // Beams held by a loop don't age or expire here; vfx_loops_update refreshes them
                // earlier in the same vfx_update, and they end when the loop is released.
                if (!b->held) {
                    b->age += dt;
                    if (b->life <= b->age) {
                        b->active = 0;
                        w->active--;
                        if (w->trails) trail_clear(w->trails, b->trail);
                        continue;
                    }
                }
                vfx_beam_draw(w, b);
            }
            for (u32 k = 0; k < rt->decal_count; ++k) {
                VfxDecal* dc = &rt->decals[k];
                if (!dc->active) continue;
                dc->age += dt;
                const f32 alpha = vfx_decal_alpha(dc);
                if (alpha < 0.001f) {
                    dc->active = 0;
                    w->active--;
                    if (w->renderer) renderer_set_decal_visible(w->renderer, dc->decal, 0);
                } else if (alpha != dc->last_alpha) {
                    DecalDesc d = dc->desc;
                    d.color.w = alpha;
                    // Emission follows the decay but not the fade window, which acts on the
                    // colour's alpha alone.
                    d.emissive = decal_decay(dc) * dc->base_emissive;
                    if (w->renderer) renderer_set_decal(w->renderer, dc->decal, &d);
                    dc->last_alpha = alpha;
                }
            }
        }
    }
}

// Lets the trails of released loops fade out: the trail system still has their points, and the
// trail is destroyed once its last points have had time to expire.
void vfx_retired_trails_update(VfxWorld* w, f32 dt) {
    for (u32 i = 0; i < w->retiring_count;) {
        VfxRetiringTrail* r = &w->retiring[i];
        r->remaining -= dt;
        if (r->remaining > 0.0f) {
            ++i;
            continue;
        }
        if (w->trails) trail_destroy(w->trails, r->trail);
        *r = w->retiring[--w->retiring_count];
    }
}

// ---------------------------------------------------------------------------
// Loops

VfxLoop* vfx_loop_get(VfxWorld* w, u64 loop) {
    return loop ? (VfxLoop*)handle_array_get(&w->loops, sizeof(VfxLoop), loop) : nullptr;
}

// Starts a loop and returns its handle, or 0 when the effect is unknown or max_loops is reached.
// Trails are created later, on the first update that needs them.
u64 vfx_loop_start(VfxWorld* w, u64 effect, vec3 position) {
    VfxDefSlot* slot = vfx_def_slot(w, effect);
    if (!slot) return 0;
    if (w->loops.count >= w->max_loops) {
        QV_WARN(VFX_TAG, VFX_MSG_TOO_MANY_LOOPS, w->max_loops, def_name(&slot->def));
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VfxLoop* l = (VfxLoop*)arena_push(scratch.temp.arena, sizeof(VfxLoop), 16, 1);
    l->effect = effect;
    l->position = position;
    l->end_point = position;
    l->rate = 1.0f;
    for (u32 i = 0; i < slot->def.count; ++i) {
        if (slot->def.elements[i].kind != VFX_ELEM_BEAM) continue;
        VfxBeam* b = vfx_beam_acquire(w, &slot->runtime[i]);
        if (!b) continue;
        // Held reserves the beam so that plays can't take it. It stays inactive and uncounted
        // until vfx_loops_update shows it. When no beam is to be had, the loop runs without that
        // element.
        b->held = 1;
        b->active = 0;
        l->beams[i] = b;
    }
    const u64 h = handle_array_add(&w->loops, sizeof(VfxLoop), l);
    arena_temp_end(&scratch.temp);
    return h;
}

// Only marks the loop. The next vfx_update removes it before anything more is emitted, and the
// handle stays valid until then.
void vfx_loop_stop(VfxWorld* w, u64 loop) {
    if (VfxLoop* l = vfx_loop_get(w, loop)) l->stop = 1;
}
void vfx_loop_set_position(VfxWorld* w, u64 loop, vec3 position) {
    if (VfxLoop* l = vfx_loop_get(w, loop)) l->position = position;
}
void vfx_loop_set_end(VfxWorld* w, u64 loop, vec3 end) {
    if (VfxLoop* l = vfx_loop_get(w, loop)) l->end_point = end, l->end_set = 1;
}
// The position inside the placement is ignored: vfx_loops_update replaces it with the loop's own,
// which vfx_loop_set_position moves.
void vfx_loop_set_placement(VfxWorld* w, u64 loop, const VfxPlacement* placement) {
    if (VfxLoop* l = vfx_loop_get(w, loop)) l->placement = *placement;
}
void vfx_loop_set_rate(VfxWorld* w, u64 loop, f32 rate) {
    if (VfxLoop* l = vfx_loop_get(w, loop)) l->rate = rate < 0.0f ? 0.0f : rate;
}

// Points are collected until the next vfx_update passes them to the loop's trails and empties the
// list. Once VFX_LOOP_POINTS are waiting, further ones are ignored without a warning.
void vfx_loop_add_point(VfxWorld* w, u64 loop, vec3 position, vec3 tag, f32 alpha) {
    VfxLoop* l = vfx_loop_get(w, loop);
    if (!l || l->point_count >= VFX_LOOP_POINTS) return;
    l->points[l->point_count++] = VfxLoopPoint{position, tag, alpha, 0};
}

void vfx_loop_cut(VfxWorld* w, u64 loop) {
    VfxLoop* l = vfx_loop_get(w, loop);
    if (!l || l->point_count >= VFX_LOOP_POINTS) return;
    // A cut waits in the same list as the points, so it takes effect between the right two of
    // them; it also uses up one of the list's places.
    l->points[l->point_count++] = VfxLoopPoint{{0, 0, 0}, {0, 0, 0}, 0.0f, 1};
}

void vfx_loop_clear(VfxWorld* w, u64 loop) {
    QV_ASSERT(is_main_thread());
    VfxLoop* l = vfx_loop_get(w, loop);
    if (!l) return;
    VfxDefSlot* slot = vfx_def_slot(w, l->effect);
    if (!slot || !w->trails) return;
    for (u32 i = 0; i < slot->def.count; ++i)
        if (l->trails[i]) trail_clear(w->trails, l->trails[i]);
    l->point_count = 0;
}

// Gives back what a loop holds but leaves its record in the pool; callers remove that afterwards.
// It reads the definition to go through the elements, so it must run while the definition still
// exists.
void vfx_loop_release(VfxWorld* w, VfxLoop* l) {
    VfxDefSlot* slot = vfx_def_slot(w, l->effect);
    if (!slot) return;
    for (u32 i = 0; i < slot->def.count; ++i) {
        if (VfxBeam* b = l->beams[i]) {
            if (b->active) w->active--;
            b->held = 0;
            b->active = 0;
            if (w->trails) trail_clear(w->trails, b->trail);
            l->beams[i] = nullptr;
        }
        if (l->trails[i] && w->trails) {
            // A trail with a life is handed to the retiring list so that it fades instead of
            // vanishing: a life of 0.5 keeps it for 0.6. Without a life, or with the list full, it
            // is destroyed here.
            const f32 life = slot->def.elements[i].trail_life;
            if (life > 0.0f && w->retiring_count < w->retiring_capacity)
                w->retiring[w->retiring_count++] = VfxRetiringTrail{l->trails[i], life + 0.1f};
            else
                trail_destroy(w->trails, l->trails[i]);
        }
        l->trails[i] = 0;
    }
}

void vfx_loops_remove_stopped(VfxWorld* w) {
    for (u32 i = w->loops.count; i-- > 0;) {
        VfxLoop* l = (VfxLoop*)w->loops.items + i;
        if (!l->stop) continue;
        vfx_loop_release(w, l);
        handle_array_remove(&w->loops, sizeof(VfxLoop), loop_handle_at(&w->loops, i));
    }
}

static vec4 loop_color(const VfxPlacement* p, const VfxElem* e) {
    if (p->tint.w > 0.0f) return p->tint;
    return e->trail_color.w > 0.0f ? e->trail_color : vec4{1, 1, 1, 1};
}

void vfx_loops_update(VfxWorld* w, f32 dt) {
    // Stopped loops go first, so points or positions set on them since the last update have no
    // further effect.
    vfx_loops_remove_stopped(w);
    const f32 density = particle_system_get_density(w->particles);
    for (u32 li = 0; li < w->loops.count; ++li) {
        VfxLoop* l = (VfxLoop*)w->loops.items + li;
        VfxDefSlot* slot = vfx_def_slot(w, l->effect);
        if (!slot) continue;
        VfxPlacement p = l->placement;
        p.position = l->position;
        VfxPlayForm form;
        play_form(&form, &p);
        const f32 scale = else_default(p.scale, 1.0f);
        for (u32 i = 0; i < slot->def.count; ++i) {
            const VfxElem* e = &slot->def.elements[i];
            if (e->kind == VFX_ELEM_TRAIL && w->trails) {
                if (!l->trails[i]) {
                    TrailDesc td;
                    vfx_beam_trail_desc(&td, e, 0);
                    l->trails[i] = trail_create(w->trails, &td);
                }
                const vec4 c = loop_color(&p, e);
                const f32 width = e->trail_width * scale;
                for (u32 k = 0; k < l->point_count; ++k) {
                    const VfxLoopPoint& pt = l->points[k];
                    if (pt.cut) {
                        trail_cut(w->trails, l->trails[i]);
                        continue;
                    }
                    const vec4 pc = {c.x, c.y, c.z, c.w * pt.alpha};
                    // Orientation 2 is the one mode that passes the point's tag along; the others
                    // drop it.
                    if (e->trail_orientation == 2)
                        trail_add_point_tagged(w->trails, l->trails[i], &pt.position, &pt.tag, width, &pc);
                    else
                        trail_add_point(w->trails, l->trails[i], &pt.position, width, &pc);
                }
            } else if (e->kind == VFX_ELEM_BEAM) {
                VfxBeam* b = l->beams[i];
                // A loop beam stays hidden until vfx_loop_set_end has been called, since the end
                // would otherwise equal the starting position.
                if (!b || !l->end_set) continue;
                b->start = l->position;
                b->end = l->end_point;
                b->width = e->trail_width * scale;
                b->width_head = else_default(e->trail_width_scale.x, 1.0f);
                b->width_tail = else_default(e->trail_width_scale.y, 1.0f);
                b->fade = e->trail_fade;
                // Zero length and speed make vfx_beam_shape show the whole line, and resetting the
                // age to 0 on each update holds it at full strength and at its starting width.
                b->length = 0.0f;
                b->speed = 0.0f;
                b->color = loop_color(&p, e);
                b->age = 0.0f;
                b->life = 1.0f;
                if (!b->active) {
                    b->active = 1;
                    w->active++;
                }
            } else if (e->kind == VFX_ELEM_PARTICLES && e->rate > 0.0f) {
                l->carry[i] += e->rate * else_default(p.count_scale, 1.0f) * dt * l->rate *
                               (e->absolute_count ? 1.0f : density);
                // Whole particles are emitted and the remainder is carried over, so slow rates
                // aren't lost to rounding. Rate 50 at a step of 0.016 adds 0.8: the first update
                // emits 0, the second reaches 1.6 and emits 1, leaving 0.6. Setting the loop's
                // rate to 0 pauses emission and keeps the remainder.
                const u32 n = (u32)l->carry[i];
                l->carry[i] -= (f32)n;
                particles_burst(w, slot, i, &p, &form, l->position, n);
            }
        }
        // Emptied after the last element, because each trail element of the effect reads the same
        // points.
        l->point_count = 0;
    }
}

// ---------------------------------------------------------------------------
// Blob effects

static b32 array_holds(const BlobPtr* p, const char* type, u32 size) {
    // An empty array passes whatever its type says, since no record will be read from it.
    // Otherwise type, record size and a whole number of records must all fit.
    if (p->size == 0) return 1;
    return p->typehash == reflect_type_hash(type) && p->type_size == size && p->size % size == 0;
}

static b32 ref_names(const BlobAssetRef* r, const char* type) {
    // A type hash of 0 is accepted as a reference that names no type.
    return r->typehash == 0 || r->typehash == reflect_type_hash(type);
}

static u64 cache_find(const VfxCacheEntry* c, u32 n, u64 asset) {
    for (u32 i = 0; i < n; ++i)
        if (c[i].asset == asset) return c[i].value;
    // 0 means "not found", so 0 can't be a cached value; both callers store just valid handles.
    return 0;
}

// The referenced blob when it is loaded, else null: a resolved handle whose asset is still loading
// (or failed) counts as not loaded rather than stopping the program.
static const void* loaded_blob(AssetSystem* assets, const BlobAssetRef* ref) {
    if ((ref->handle >> 32) && !asset_is_ready(assets, ref->handle)) return nullptr;
    return asset_ref_get(assets, ref);
}

// Returns the GPU texture for an asset, made on first use and then found again by asset handle, so
// elements with one texture share it and can share a table pool. The cache stores the handle's
// bits as a u64. An asset that isn't loaded gives an empty texture and isn't remembered, so a
// later call tries again.
GpuTexture vfx_texture_get(VfxWorld* w, AssetSystem* assets, const BlobAssetRef* ref) {
    GpuTexture none = {};
    if (!assets || !ref->handle) return none;
    if (const u64 hit = cache_find(w->textures, w->texture_count, ref->handle)) {
        GpuTexture t;
        memcpy(&t, &hit, sizeof t);
        return t;
    }
    blob_asset_ref_check(ref, "TextureBlobAsset");
    const TextureBlobAsset* tex = (const TextureBlobAsset*)loaded_blob(assets, ref);
    if (!tex) return none;
    u32 bytes = 0;
    const void* payload = asset_ref_get_payload(assets, &tex->image, &bytes);
    if (!payload) return none;
    GpuTextureData d = {};
    d.data = payload;
    d.size = bytes;
    d.srgb = tex->is_srgb;
    const GpuTexture t = gpu_make_texture(&d);
    if (t.generation && w->texture_count < VFX_CACHE_ENTRIES) {
        u64 bits;
        memcpy(&bits, &t, sizeof bits);
        w->textures[w->texture_count++] = VfxCacheEntry{ref->handle, bits};
    }
    return t;
}

// Returns the particle pool made from a material asset, or 0. vfx_define tells the two apart by
// the upper half of the handle, so an element whose material isn't loaded falls back to a table
// pool with its texture.
u64 vfx_particle_material_get(VfxWorld* w, AssetSystem* assets, const BlobAssetRef* ref) {
    if (!assets || !ref->handle) return 0;
    if (const u64 hit = cache_find(w->materials, w->material_count, ref->handle)) return hit;
    blob_asset_ref_check(ref, "ParticleMaterialBlobAsset");
    const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)loaded_blob(assets, ref);
    if (!m) {
        QV_WARN(VFX_TAG, VFX_MSG_MATERIAL_NOT_LOADED, blob_string_get(&ref->path));
        return 0;
    }
    const u64 pool = particle_pool_create_from_asset(w->particles, assets, m);
    if (pool && w->material_count < VFX_CACHE_ENTRIES) w->materials[w->material_count++] = VfxCacheEntry{ref->handle, pool};
    return pool;
}

// Copies an element record into a definition whose memory starts as zero. Fields not copied here,
// such as absolute_count, no_stop_tint and material_row, keep that zero, so bursts of blob effects
// follow the particle density.
static void elem_from_blob(VfxWorld* w, AssetSystem* assets, const VfxElemBlob* b, VfxElem* e) {
    e->kind = b->kind;
    e->texture = vfx_texture_get(w, assets, &b->texture);
    e->additive = b->additive;
    const u32 stops = blob_ptr_count(&b->color);
    const VfxStopBlob* sb = (const VfxStopBlob*)blob_ptr_get(&b->color, "VfxStopBlob", reflect_type_hash("VfxStopBlob"),
                                                             sizeof(VfxStopBlob));
    e->stop_count = stops < VFX_STOP_MAX ? stops : VFX_STOP_MAX;
    for (u32 k = 0; k < e->stop_count; ++k) e->stops[k] = VfxStop{sb[k].t, sb[k].color};
    e->delay = b->delay, e->count = b->count, e->rate = b->rate;
    e->life = b->life, e->speed = b->speed, e->size = b->size, e->size_ease = b->size_ease;
    e->size_max = b->size_max, e->size_linked = b->size_linked, e->dir = b->dir, e->spread_deg = b->spread_deg;
    e->gravity = b->gravity, e->drag = b->drag, e->radius = b->radius;
    e->plane_right = b->plane_right, e->plane_up = b->plane_up, e->velocity_align = b->velocity_align;
    e->spin = b->spin, e->rotation = b->rotation, e->z_offset = b->z_offset, e->shape = b->shape, e->pool = b->pool;
    e->emissive = b->emissive, e->velocity_stretch = b->velocity_stretch, e->soft_fade = b->soft_fade;
    e->collide = b->collide, e->restitution = b->restitution, e->friction = b->friction, e->render = b->render;
    e->ring_width = b->ring_width, e->lit = b->lit, e->damping = b->damping, e->vspeed = b->vspeed;
    e->height = b->height, e->back = b->back, e->scatter = b->scatter, e->uniform_angle = b->uniform_angle;
    e->scale_mask = b->scale_mask, e->light_color = b->light_color, e->light_intensity = b->light_intensity;
    e->light_radius = b->light_radius, e->light_life = b->light_life, e->light_curve = b->light_curve;
    e->light_offset = b->light_offset, e->trail_width = b->trail_width, e->trail_width_scale = b->trail_width_scale;
    e->trail_color = b->trail_color, e->trail_life = b->trail_life, e->trail_fade = b->trail_fade;
    e->trail_length = b->trail_length, e->trail_speed = b->trail_speed;
    e->trail_min_distance = b->trail_min_distance, e->trail_max_points = b->trail_max_points;
    e->trail_orientation = b->trail_orientation, e->trail_fade_over_age = b->trail_fade_over_age;
    e->material = vfx_particle_material_get(w, assets, &b->material);
}

// Checks the whole blob before it creates anything, so a refusal returns 0 without leaving
// textures, pools or a name copy behind. Elements beyond VFX_ELEM_MAX are neither checked nor
// used, just counted in a warning.
u64 vfx_define_blob(VfxWorld* w, AssetSystem* assets, const VfxBlobAsset* blob) {
    const char* name = blob->name.len ? blob_string_get(&blob->name) : "?";
    // Blobs are files: a wrong record type is refused here instead of stopping the program.
    if (!array_holds(&blob->elements, "VfxElemBlob", sizeof(VfxElemBlob))) {
        QV_ERROR(VFX_TAG, VFX_MSG_BLOB_REFUSED, name, "elements", "VfxElemBlob");
        return 0;
    }
    const u32 m = blob_ptr_count(&blob->elements);
    const VfxElemBlob* elems = (const VfxElemBlob*)blob_ptr_get(&blob->elements, "VfxElemBlob",
                                                                reflect_type_hash("VfxElemBlob"), sizeof(VfxElemBlob));
    const u32 n = m < VFX_ELEM_MAX ? m : VFX_ELEM_MAX;
    for (u32 i = 0; i < n; ++i) {
        if (!array_holds(&elems[i].color, "VfxStopBlob", sizeof(VfxStopBlob))) {
            QV_ERROR(VFX_TAG, VFX_MSG_BLOB_REFUSED, name, "color", "VfxStopBlob");
            return 0;
        }
        if (!ref_names(&elems[i].texture, "TextureBlobAsset")) {
            QV_ERROR(VFX_TAG, VFX_MSG_BLOB_BAD_REF, name, i, "texture", "TextureBlobAsset");
            return 0;
        }
        if (!ref_names(&elems[i].material, "ParticleMaterialBlobAsset")) {
            QV_ERROR(VFX_TAG, VFX_MSG_BLOB_BAD_REF, name, i, "material", "ParticleMaterialBlobAsset");
            return 0;
        }
    }
    if (m > VFX_ELEM_MAX) QV_WARN(VFX_TAG, VFX_MSG_BLOB_TOO_MANY, name, m, VFX_ELEM_MAX);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VfxDef* d = (VfxDef*)arena_push(scratch.temp.arena, sizeof(VfxDef), 16, 1);
    // The name outlives the asset: the world keeps its own copy.
    const u32 len = (u32)strlen(name);
    char* copy = (char*)arena_push(w->arena, len + 1, 1, 0);
    memcpy(copy, name, len + 1);
    d->name = copy;
    for (u32 i = 0; i < n; ++i) elem_from_blob(w, assets, &elems[i], &d->elements[i]);
    d->count = n;
    const u64 h = vfx_define(w, d);
    arena_temp_end(&scratch.temp);
    return h;
}

// ---------------------------------------------------------------------------
// Ambient volumes

static ParticlePoolDesc* ambient_pool_desc() {
    // Offsets are in 32-bit words and must match the ambient programs. The last property starts at
    // 46 and takes four words, which is where the data size of 50 passed below comes from.
    static const VfxPoolProperty props[] = {
        {"time", MAT_PROP_FLOAT, 0, 0},        {"night", MAT_PROP_FLOAT, 1, 0},      {"density", MAT_PROP_FLOAT, 2, 0},
        {"unit", MAT_PROP_FLOAT, 3, 0},        {"camera_pos", MAT_PROP_VEC3, 4, 0},  {"camera_fwd", MAT_PROP_VEC3, 7, 0},
        {"sun_dir", MAT_PROP_VEC3, 10, 0},     {"sun_color", MAT_PROP_VEC3, 13, 0},  {"wind", MAT_PROP_VEC4, 16, 0},
        {"volume", MAT_PROP_VEC4, 20, 0},      {"motion", MAT_PROP_VEC4, 24, 0},     {"size_px", MAT_PROP_VEC4, 28, 0},
        {"day_color", MAT_PROP_VEC3, 32, 0},   {"night_color", MAT_PROP_VEC3, 35, 0}, {"glint", MAT_PROP_VEC4, 38, 0},
        {"blink", MAT_PROP_VEC4, 42, 0},       {"fade", MAT_PROP_VEC4, 46, 0}};
    return pool_desc_with(vfx_ambient_cs_desc(), vfx_ambient_desc(), props, sizeof props / sizeof props[0], 50, nullptr);
}

// Sets up a volume with a pool and an emitter of its own and returns its id, the slot plus one, so
// that 0 can mean there was no room.
u32 vfx_ambient_add(VfxWorld* w, const VfxAmbientDesc* desc) {
    u32 slot = VFX_AMBIENT_VOLUMES;
    for (u32 i = 0; i < VFX_AMBIENT_VOLUMES && slot == VFX_AMBIENT_VOLUMES; ++i)
        if (!w->ambient[i].active) slot = i;
    if (slot == VFX_AMBIENT_VOLUMES) {
        QV_ERROR(VFX_TAG, VFX_MSG_AMBIENT_FULL, VFX_AMBIENT_VOLUMES);
        return 0;
    }
    VfxAmbientVolume* v = &w->ambient[slot];
    v->desc = *desc;
    const u32 n = else_default_u(desc->count, 900);
    ParticlePoolDesc* pd = ambient_pool_desc();
    pd->capacity = n;
    v->pool = particle_pool_create(w->particles, pd);
    ParticleSystem* ps = w->particles;
    const f32* vol = desc->volume;
    particle_pool_set_vec4(ps, v->pool, "volume",
                           vec4{else_default(vol[0], 70), else_default(vol[1], 5), else_default(vol[2], 2.5f),
                                else_default(vol[3], 0.8f)});
    particle_pool_set_vec4(ps, v->pool, "motion", vec4{2, 0.4f, 0.6f, 0.02f});
    particle_pool_set_vec4(ps, v->pool, "size_px",
                           vec4{else_default(desc->size_px[0], 70), 1, else_default(desc->size_px[1], 24), 2});
    particle_pool_set_vec3(ps, v->pool, "day_color", desc->day_color);
    particle_pool_set_vec3(ps, v->pool, "night_color", desc->night_color);
    particle_pool_set_vec4(ps, v->pool, "glint", vec4{desc->glint[0], desc->glint[1], else_default(desc->glint[2], 5), 0});
    particle_pool_set_vec4(ps, v->pool, "blink", vec4{1.2f, 1.5f, 0.55f, 0});
    particle_pool_set_vec4(ps, v->pool, "fade", vec4{0.8f, 3, 0.3f, 0.5f});
    ParticleEmitterDesc ed = {};
    ed.max_particles = n;
    ed.life = 1000.0f;
    ed.orientation = quat{0, 0, 0, 1};
    ed.pool = v->pool;
    v->emitter = particle_emitter_create(ps, &ed);
    ParticleBurstDesc b = {};
    // One burst fills the pool, which was sized to exactly this count; no further particles are
    // emitted for the volume.
    b.count = n;
    particle_emitter_burst(ps, v->emitter, &b);
    v->env = VfxAmbientEnv{0, 0, 1, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}};
    v->active = 1;
    return slot + 1;
}

// The volume's emitter goes with its pool: the particle system keeps emitters apart from pools,
// and one left behind would hold an emitter slot for good.
static void ambient_release(VfxWorld* w, VfxAmbientVolume* v) {
    particle_emitter_destroy(w->particles, v->emitter);
    particle_pool_destroy(w->particles, v->pool);
}

static VfxAmbientVolume* ambient_at(VfxWorld* w, u32 id) {
    // Ids start at 1, so id 1 is entry 0; 0, ids past the end and removed volumes give null, which
    // turns the calls that use them into no-ops.
    if (id < 1 || id > VFX_AMBIENT_VOLUMES || !w->ambient[id - 1].active) return nullptr;
    return &w->ambient[id - 1];
}

void vfx_ambient_remove(VfxWorld* w, u32 id) {
    VfxAmbientVolume* v = ambient_at(w, id);
    if (!v) return;
    ambient_release(w, v);
    // Clearing the record frees the slot for the next vfx_ambient_add. Ids carry no generation, so
    // an old id held by a caller would then reach the new volume.
    memset(v, 0, sizeof *v);
}

void vfx_ambient_set_environment(VfxWorld* w, u32 id, const VfxAmbientEnv* env) {
    if (VfxAmbientVolume* v = ambient_at(w, id)) v->env = *env;
}

// The camera looks along its local -Z: this is (0, 0, -1) rotated by q, which the identity leaves
// unchanged. q is normalised first because the formula holds for unit quaternions, and an all-zero
// q gives a zero vector.
vec3 vfx_camera_forward(quat q) {
    const f32 l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (l == 0.0f) return vec3{0, 0, 0};
    const f32 x = q.x / l, y = q.y / l, z = q.z / l, ww = q.w / l;
    return vec3{-2.0f * (x * z + ww * y), 2.0f * (ww * x - y * z), x * x + y * y - z * z - ww * ww};
}

void vfx_ambient_update(VfxWorld* w, const Camera* camera) {
    ParticleSystem* ps = w->particles;
    for (u32 i = 0; i < VFX_AMBIENT_VOLUMES; ++i) {
        VfxAmbientVolume* v = &w->ambient[i];
        if (!v->active) continue;
        particle_pool_set_float(ps, v->pool, "time", v->env.time);
        particle_pool_set_float(ps, v->pool, "night", v->env.night);
        // Sent on each update along with time, camera and environment, so a density change reaches
        // a running volume without creating it again.
        particle_pool_set_float(ps, v->pool, "density", particle_system_get_density(ps));
        particle_pool_set_float(ps, v->pool, "unit", else_default(v->env.unit, 1.0f));
        particle_pool_set_vec3(ps, v->pool, "camera_pos", camera->pos);
        particle_pool_set_vec3(ps, v->pool, "camera_fwd", vfx_camera_forward(camera->rot));
        particle_pool_set_vec3(ps, v->pool, "sun_dir", v->env.sun_dir);
        particle_pool_set_vec3(ps, v->pool, "sun_color", v->env.sun_color);
        particle_pool_set_vec4(ps, v->pool, "wind", vec4{v->env.wind.x, v->env.wind.y, v->env.wind.z, 0});
    }
}
