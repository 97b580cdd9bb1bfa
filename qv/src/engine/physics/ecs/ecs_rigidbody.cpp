/*
 * Steps the rigid bodies of an ECS world on a group of lanes that run step_job together. The main
 * lane gathers queries into per-step arrays, handles wakes and emits constraints; row copies, body
 * preparation, pair finding and write-back are split between lanes, with lane_sync_current between
 * stages that depend on each other. Two index spaces run through the code: a gathered index for a
 * matched dynamic body, and an active index into the awake list. Poses, velocities, sleep records
 * and wheel state return to the components at the end. ecs_rigidbody_init must run before the
 * first step.
 */
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Sizes the fixed arrays of lane arenas and lane streams, which are indexed by lane number without
// a further check, so a step must not run on more lanes than this.
#define RB_MAX_LANES 64
// Bodies per lane of the step's job (bench_physics_rigidbody, the 4,096-box step and the 16k
// pile, 1 lane against 16): fewer and the step's barriers cost more than the lanes save.
#define RIGIDBODY_MIN_BODIES_PER_LANE 1024

namespace {

const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};
// Joint and axes-lock softness.
const f32 kJointHertz = 74341.3125f;
const f32 kJointDamping = 2530.1259765625f;
// A wheel spinning faster than this resets its chassis's sleep time in wheel_write_back, so a
// vehicle with turning wheels does not doze off.
const f32 kSpinAwake = 0.17453294f;  // 10 degrees per second

struct Ids {
    u64 collider, transform, body, sleep, mass, lock, joint, wheel, wheel_state, wheel_input, bar, stat, kinematic;
};

#define RB_COMPONENT(T) ECS_COMPONENT_ID(w, T)

Ids ids_of(EcsWorld* w) {
    Ids i;
    i.collider = RB_COMPONENT(ColliderBody);
    // The world-space transform, not a local one: the step reads and writes WorldTransform.
    i.transform = ecs_transform_ids(w).world;
    i.body = RB_COMPONENT(RigidBody);
    i.sleep = RB_COMPONENT(RigidBodySleep);
    i.mass = RB_COMPONENT(RigidBodyMassProperties);
    i.lock = RB_COMPONENT(RigidBodyAxesLock);
    i.joint = RB_COMPONENT(RigidBodyJoint);
    i.wheel = RB_COMPONENT(RigidBodyWheel);
    i.wheel_state = RB_COMPONENT(RigidBodyWheelState);
    i.wheel_input = RB_COMPONENT(RigidBodyWheelInput);
    i.bar = RB_COMPONENT(RigidBodyAntiRollBar);
    i.stat = RB_COMPONENT(StaticBody);
    i.kinematic = RB_COMPONENT(KinematicBody);
    return i;
}


quat to_quat(EcsQuat q) { return quat{q.x, q.y, q.z, q.w}; }
EcsQuat to_ecs(quat q) { return EcsQuat{q.x, q.y, q.z, q.w}; }

f64 ms_since(u64 t0) { return os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)); }

}  // namespace

// Per-step arrays.
#define RB_CHUNK_ROWS 2048

// Up to 2048 rows of one table of the bodies (kinematic 0) or kinematic (1) query.
struct RbChunk {
    // Mind the two origins: entities already starts at the chunk's row, while columns start at the
    // table's row 0. Body i of the chunk is therefore entities[i] but column element row + i.
    EcsEntity* entities;  // from the chunk's first row
    void* columns[4];     // the query's columns, from the table's row 0
    i32 row;              // the chunk's first row in its table
    i32 first;            // its first gathered (or kinematic) index
    i32 count;
    i32 kinematic;
    EcsTable* table;
    i32 transform_column;  // WorldTransform's column in table
    u32 written;           // a WorldTransform row of the chunk was written back
};

// Lives in the step arena, which the next step resets. The *_row pointers aim straight into table
// columns, so no table may gain, lose or move rows between gather and the end of write-back.
struct EcsRigidBodyStep {
    RbChunk* chunks;
    i32* chunk_of;    // per gathered body
    i32 chunk_count;
    u32 chunk_claim;
    // Gathered dynamic bodies.
    EcsEntity* entity;
    // body and sleep are copies. The body copy is only read during the step, while the sleep copy
    // is changed by wakes and the sleep update and stored back whole by write_back_bodies.
    RigidBody* body;
    RigidBodySleep* sleep;
    WorldTransform** transform_row;
    ColliderBody** collider_row;
    RigidBody** body_row;
    RigidBodySleep** sleep_row;
    EcsTable** table;
    i32* mass_index;  // into masses, -1 none
    RigidBodyMassProperties* masses;
    // Kinematic bodies.
    EcsEntity* k_entity;
    ColliderBody** k_collider_row;
    KinematicBody** k_row;
    WorldTransform** k_transform_row;
    PhysicsKinematicState* k_state;
    // Active bodies (sleeping set's awake order).
    i32 active;
    // Active index to gathered index. It points into the sleeping set until step_job swaps in a
    // private copy just before the sleep update.
    const i32* active_list;
    PhysicsBodyState* states;
    vec3* start_position;
    quat* start_rotation;
    vec3* final_position;
    quat* final_rotation;
    b32* was_asleep;
    i32* active_of;  // gathered -> active index or -1
    // Dynamic layer input: active then kinematic.
    ColliderBody* snapshots;
    aabb* boxes;
    CollisionLayer dynamic_layer;
    // One stream per lane, so lanes push pairs without locking; emit_constraints merges them into
    // stream.
    PairStream lane_streams[RB_MAX_LANES];
    PairStream stream;
    PhysicsWheelStep wheel_step;
    PhysicsWheelCastContext cast;
    PhysicsWheel* wheels;
    EcsEntity* wheel_entities;
    PhysicsAntiRollBar* bars;
    i32 work_items;
    f32 dt;
};

// Kept across steps and reset rather than freed. A lane creates its own arena on first use, and
// the step arena belongs to the main lane.
struct RbLaneArenas {
    Arena* arenas[RB_MAX_LANES];
    Allocator allocators[RB_MAX_LANES];
    Arena* step_arena;
    Allocator step_allocator;
};

static RbLaneArenas* lane_arenas(EcsRigidBodyWorld* rw) { return (RbLaneArenas*)rw->lane_arenas; }

// ---------------------------------------------------------------------------
// Components and entry points

void ecs_rigidbody_body_add(EcsWorld* w, EcsEntity e, const RigidBody* body) {
    const Ids ids = ids_of(w);
    QV_ASSERT_MSG(ecs_has(w, e, ids.collider) || ecs_get(w, e, ids.collider), ECS_RIGIDBODY_MSG_BODY_COLLIDER);
    QV_ASSERT_MSG(ecs_has(w, e, ids.transform) || ecs_get(w, e, ids.transform), ECS_RIGIDBODY_MSG_BODY_TRANSFORM);
    ecs_set(w, e, ids.body, body);
    // The bodies query asks for RigidBodySleep too, so a body without this record would not be
    // gathered at all.
    const RigidBodySleep sleep = {};
    ecs_set(w, e, ids.sleep, &sleep);
}

EcsEntity ecs_rigidbody_wheel_add(EcsWorld* w, const RigidBodyWheel* wheel) {
    const Ids ids = ids_of(w);
    const PhysicsWheelSettings* s = &wheel->settings;
    QV_ASSERT_MSG(ecs_get(w, wheel->chassis, ids.body) != nullptr, ECS_RIGIDBODY_MSG_WHEEL_CHASSIS);
    QV_ASSERT_MSG(s->radius > 0.0f && s->inertia > 0.0f, ECS_RIGIDBODY_MSG_WHEEL_RADIUS);
    QV_ASSERT_MSG(s->min_length >= 0.0f && s->min_length <= s->max_length, ECS_RIGIDBODY_MSG_WHEEL_LENGTHS);
    QV_ASSERT_MSG(s->stiffness > 0.0f || s->damping > 0.0f, ECS_RIGIDBODY_MSG_WHEEL_SPRING);
    QV_ASSERT_MSG(wheel->tire_weight >= 0.0f && wheel->ground_weight >= 0.0f && wheel->ground_friction >= 0.0f,
                  ECS_RIGIDBODY_MSG_WHEEL_FRICTION);
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, ids.wheel, wheel);
    RigidBodyWheelState state = {};
    // Starts fully extended, the same length emit_wheels gives a wheel that finds no ground.
    state.state.length = s->max_length;
    ecs_set(w, e, ids.wheel_state, &state);
    // The wheels query needs settings, state and input together, so the zero input is what makes
    // an undriven wheel take part.
    const RigidBodyWheelInput input = {};
    ecs_set(w, e, ids.wheel_input, &input);
    return e;
}

EcsEntity ecs_rigidbody_anti_roll_add(EcsWorld* w, const RigidBodyAntiRollBar* bar) {
    const Ids ids = ids_of(w);
    // The bar keeps wheel entities rather than indices; emit_wheels resolves them afresh each
    // step. Both must already be wheels here, and of one chassis.
    const RigidBodyWheel* a = (const RigidBodyWheel*)ecs_get(w, bar->wheel_a, ids.wheel);
    const RigidBodyWheel* b = (const RigidBodyWheel*)ecs_get(w, bar->wheel_b, ids.wheel);
    QV_ASSERT_MSG(a && b, ECS_RIGIDBODY_MSG_BAR_WHEELS);
    QV_ASSERT_MSG(bar->stiffness >= 0.0f, ECS_RIGIDBODY_MSG_BAR_STIFFNESS);
    QV_ASSERT_MSG(a->chassis == b->chassis, ECS_RIGIDBODY_MSG_BAR_CHASSIS);
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, ids.bar, bar);
    return e;
}

EcsEntity ecs_rigidbody_joint_add(EcsWorld* w, RigidBodyJoint* joint) {
    const Ids ids = ids_of(w);
    // Cleared in the caller's struct before it is stored, so a reused description cannot carry an
    // old frame along. emit_joint then builds the frame from the body poses at the joint's first
    // emission.
    joint->frame_ready = 0;
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, ids.joint, joint);
    return e;
}

void ecs_rigidbody_add_impulse(EcsWorld* w, EcsEntity body, const RigidBodyImpulse* impulse) {
    EcsRigidBodyWorld* rw = ecs_rigidbody_world(w);
    if (!rw) return;
    // A full queue drops the new impulse with a warning and keeps the older ones. This bound is
    // also what lets prepare_bodies collect one body's impulses in a fixed array.
    if (rw->impulse_count >= ECS_RIGIDBODY_IMPULSE_CAPACITY) {
        QV_WARN(ECS_RIGIDBODY_LOG_TAG, ECS_RIGIDBODY_MSG_IMPULSE_FULL);
        return;
    }
    rw->impulses[rw->impulse_count++] = EcsRigidBodyQueuedImpulse{body, *impulse};
}

// ---------------------------------------------------------------------------
// Resource

EcsRigidBodyWorldDesc ecs_rigidbody_desc_defaults(const EcsRigidBodyWorldDesc* desc) {
    EcsRigidBodyWorldDesc d = *desc;
    if (d.arena_reserve == 0) d.arena_reserve = ECS_RIGIDBODY_DEFAULT_ARENA;
    return d;
}

EcsRigidBodyWorld* ecs_rigidbody_world(EcsWorld* w) {
    static u64 cache;
    // World id and resource id share one 64-bit word, so a reader on another lane cannot pair an
    // id with the wrong world. World 3 with resource 17 is stored as 0x0000000300000011. A
    // different world in the high half, or a zero id, falls back to the lookup by name.
    const u64 seen = atomic_load_acquire(&cache);
    u32 id = (u32)(seen >> 32) == w->world_id ? (u32)seen : 0;
    if (!id) {
        id = ecs_resource_find(w, ECS_RIGIDBODY_RESOURCE);
        if (id) atomic_store_release(&cache, ((u64)w->world_id << 32) | id);
    }
    return (EcsRigidBodyWorld*)ecs_resource_get(w, id);
}

EcsRigidBodyWorld* ecs_rigidbody_init(EcsWorld* w, const EcsRigidBodyWorldDesc* in) {
    const EcsRigidBodyWorldDesc desc = ecs_rigidbody_desc_defaults(in);
    u32 id = ecs_resource_find(w, ECS_RIGIDBODY_RESOURCE);
    if (!id) id = ecs_resource_register(w, sizeof(EcsRigidBodyWorld), alignof(EcsRigidBodyWorld), ECS_RIGIDBODY_RESOURCE);
    EcsRigidBodyWorld* rw = (EcsRigidBodyWorld*)ecs_resource_get_or_alloc(w, id);
    // A second init of the same world keeps the queries, which the world knows by address.
    EcsRigidBodyQueries kept;
    memcpy(&kept, &rw->queries, sizeof(kept));
    memset(rw, 0, sizeof(*rw));
    if (kept.ready) memcpy(&rw->queries, &kept, sizeof(kept));
    rw->settings = desc.settings;
    // The grid made here sets the cell count of the pair streams and is passed to the body state
    // builds. step_job describes the dynamic layer from the same bounds and cells, so the bucket
    // numbers of both agree; change one and the other must follow.
    CollisionLayerDesc ld = {};
    ld.bounds = aabb{desc.settings.bounds_min, desc.settings.bounds_max};
    for (i32 k = 0; k < 3; ++k) ld.cells[k] = (i32)desc.settings.cells[k];
    ld = collision_layer_desc_defaults(&ld);
    rw->grid = collision_layer_grid_from_desc(&ld);
    ids_of(w);
    EcsRigidBodyQueries* q = &rw->queries;
    if (!q->ready) {
        // The order of terms is a contract: gather stores columns by term position, and copy_rows
        // casts 0 to ColliderBody, 1 to RigidBody, 2 to RigidBodySleep and 3 to WorldTransform.
        // For the kinematic query the transform is column 2.
        static const EcsTerm body_terms[] = {EcsIn(ColliderBody), EcsIn(RigidBody), EcsIn(RigidBodySleep),
                                             EcsIn(WorldTransform)};
        static const EcsTerm static_terms[] = {EcsIn(ColliderBody), EcsIn(StaticBody)};
        static const EcsTerm kinematic_terms[] = {EcsIn(ColliderBody), EcsIn(KinematicBody), EcsIn(WorldTransform)};
        static const EcsTerm lock_terms[] = {EcsIn(RigidBodyAxesLock), EcsIn(RigidBody)};
        static const EcsTerm mass_terms[] = {EcsIn(RigidBodyMassProperties), EcsIn(RigidBody)};
        static const EcsTerm joint_terms[] = {EcsIn(RigidBodyJoint)};
        static const EcsTerm wheel_terms[] = {EcsIn(RigidBodyWheel), EcsIn(RigidBodyWheelState),
                                              EcsIn(RigidBodyWheelInput)};
        static const EcsTerm bar_terms[] = {EcsIn(RigidBodyAntiRollBar)};
        ecs_query_init(&q->bodies, w, body_terms, 4);
        // Bodies and statics are the two registered queries, and also the two whose changes gather
        // tests.
        ecs_query_register(&q->bodies);
        ecs_query_init(&q->statics, w, static_terms, 2);
        ecs_query_register(&q->statics);
        ecs_query_init(&q->kinematic, w, kinematic_terms, 3);
        ecs_query_init(&q->locks, w, lock_terms, 2);
        ecs_query_init(&q->masses, w, mass_terms, 2);
        ecs_query_init(&q->joints, w, joint_terms, 1);
        ecs_query_init(&q->wheels, w, wheel_terms, 3);
        ecs_query_init(&q->bars, w, bar_terms, 1);
        q->ready = 1;
    }
    rw->arena_reserve = desc.arena_reserve;
    rw->arena = arena_create(desc.arena_reserve, QV_KB(64), __FILE__, (u32)__LINE__);
    rw->arena->name = "physics: rigid-body world (EcsRigidBodyWorldDesc.arena_reserve)";
    arena_allocator(&rw->allocator, rw->arena);
    // The caches and the lane table come from the world's own arena, not the step arena, because
    // they must outlive a step.
    physics_contact_cache_init(&rw->contact_cache, &rw->allocator, 256);
    physics_joint_cache_init(&rw->joint_cache, &rw->allocator, 256);
    RbLaneArenas* la = (RbLaneArenas*)arena_push(rw->arena, sizeof(RbLaneArenas), 16, 1);
    rw->lane_arenas = la;
    return rw;
}

// ---------------------------------------------------------------------------
// Cache predicate

b32 ecs_rb_sleep_filter(u64 key_a, u64 key_b, void* user) {
    EcsWorld* w = (EcsWorld*)user;
    const Ids ids = ids_of(w);
    // True when at least one side sleeps and the other sleeps, is static or is kinematic. Asleep
    // with static gives 1, asleep with awake gives 0, and static with kinematic gives 0 because
    // nobody sleeps.
    b32 any_asleep = 0;
    const u64 keys[2] = {key_a, key_b};
    for (u64 key : keys) {
        // A static key is a flag combined with an index into the static bodies, not an entity, so
        // it must not reach ecs_get.
        if (key & ECS_RIGIDBODY_STATIC_KEY) continue;
        const RigidBodySleep* s = (const RigidBodySleep*)ecs_get(w, key, ids.sleep);
        if (s) {
            ecs_mark_changed(w, key, ids.sleep);
            if (!s->asleep) return 0;
            any_asleep = 1;
        } else if (!ecs_get(w, key, ids.kinematic)) {
            // Neither a sleep record nor a kinematic body: the entity is gone or no longer
            // simulated, so its contact is not worth keeping.
            return 0;
        }
    }
    return any_asleep;
}

static i32 sleep_filter_fn(u64 a, u64 b, void* user) { return (i32)ecs_rb_sleep_filter(a, b, user); }

// ---------------------------------------------------------------------------
// The step

namespace {

struct PairCtx {
    EcsRigidBodyWorld* rw;
    EcsRigidBodyStep* st;
    PairStream* list;
    f32 dt;
    i32 cells;
};

template <typename T>
T* push_array(Arena* a, i64 n) {
    // Room for at least one element, so an empty set still gets a real pointer and callers need no
    // special case for zero.
    return (T*)arena_push(a, (u64)(n > 0 ? n : 1) * sizeof(T), 16, 1);
}

b32 is_active_asleep(const EcsRigidBodyStep* st, i32 active) {
    return physics_sleep_is_asleep(st->sleep, st->active_list[active]);
}

void request_wake(EcsRigidBodyStep* st, i32 gathered) {
    // Lanes may find the same sleeper at the same time; they all store 1, so their order does not
    // matter. The flag sits in the step's sleep copy, which goes to physics_sleep_update after the
    // solve. The body stays asleep for the rest of this step's pair work.
    atomic_store_release(&st->sleep[gathered].wake_requested, (b32)1);
}

// A touch test without contacts: a sleeping body against a moving kinematic one.
b32 touches(const ColliderBody* a, const ColliderBody* b, f32 margin) {
    aabb ba, bb;
    collider_compute_aabb(&ba, &a->collider, a->pos, a->rot, a->scale);
    collider_compute_aabb(&bb, &b->collider, b->pos, b->rot, b->scale);
    // Boxes are compared, not exact shapes, and the gap on each axis may be as large as margin. On
    // x, [0, 1] and [1.04, 2] with margin 0.05 pass, since 1.04 - 0.05 = 0.99 is not above 1.
    return ba.min.x - margin <= bb.max.x && bb.min.x - margin <= ba.max.x && ba.min.y - margin <= bb.max.y &&
           bb.min.y - margin <= ba.max.y && ba.min.z - margin <= bb.max.z && bb.min.z - margin <= ba.max.z;
}

b32 kinematic_moving(const PhysicsKinematicState* k, const PhysicsStepSettings* s) {
    const PhysicsVelocity v = {k->linear_velocity, k->angular_velocity};
    return physics_body_is_moving(&v, s);
}

// Shared tail of the pair callbacks. The contact goes into the calling lane's own list, and the
// two keys name the pair in the contact cache, so they must stay the same from step to step. A
// non-zero result is what callers take as a reason to wake a sleeper.
i32 narrow(PairCtx* c, const PairSlots* slots, i32 kind, i32 a, i32 b, const ColliderBody* ca,
           const ColliderBody* cb, f32 restitution, f32 friction, u64 key_a, u64 key_b) {
    return physics_narrowphase_pair(c->list, slots, c->st->states, c->st->k_state, kind, a, b, &ca->collider, ca->pos,
                                    ca->rot, ca->scale, &cb->collider, cb->pos, cb->rot, cb->scale, restitution,
                                    friction, FLT_MAX, c->dt, 1.0f / c->dt, 1, &c->rw->contact_cache, key_a, key_b);
}

i32 pair_dynamic(const CollisionLayerPair* p, void* user) {
    PairCtx* c = (PairCtx*)user;
    EcsRigidBodyStep* st = c->st;
    const i32 n = st->active;
    i32 ia = p->index_a, ib = p->index_b;
    i32 bucket_a = p->bucket_a, bucket_b = p->bucket_b;
    const ColliderBody* ca = &p->body_a;
    const ColliderBody* cb = &p->body_b;
    // Layer indices below n are active bodies, the rest kinematic ones: with n = 100, index 103 is
    // kinematic record 3. Two kinematic bodies have nothing to solve between them.
    if (ia >= n && ib >= n) return 0;
    if (ia >= n) {  // the active body first
        const i32 t = ia; ia = ib; ib = t;
        const i32 tb = bucket_a; bucket_a = bucket_b; bucket_b = tb;
        const ColliderBody* tc = ca; ca = cb; cb = tc;
    }
    const i32 ga = st->active_list[ia];
    const RigidBody* ra = &st->body[ga];
    PairSlots slots;
    if (ib < n) {
        const i32 gb = st->active_list[ib];
        // As the branches below read it: 0 both awake, 1 both asleep, 2 only the first asleep, 3
        // only the second. An active body can be asleep, so membership of the list is not enough.
        const i32 state = physics_sleep_pair_state(st->sleep, ga, gb);
        if (state == 1) return 0;
        const RigidBody* rb = &st->body[gb];
        // Plain averages: 0.4 against 0.8 gives 0.6.
        const f32 friction = (ra->friction + rb->friction) * 0.5f;
        const f32 restitution = (ra->restitution + rb->restitution) * 0.5f;
        if (state == 0) {
            physics_pairstream_slots(&slots, ia, bucket_a, ib, bucket_b, p->task, c->cells);
            narrow(c, &slots, PAIR_KIND_CONTACT_DYNAMIC, ia, ib, ca, cb, restitution, friction, st->entity[ga],
                   st->entity[gb]);
            return 0;
        }
        // One asleep: it stands in as fixed geometry.
        const b32 a_sleeps = state == 2;
        // Only the awake body gets a slot; the other index is -1 with the invalid bucket, so the
        // solver pushes the awake one against something immovable. The swap keeps the awake
        // collider and key first, matching that slot.
        const i32 awake = a_sleeps ? ib : ia, asleep = a_sleeps ? ga : gb, awake_g = a_sleeps ? gb : ga;
        const i32 bucket = a_sleeps ? bucket_b : bucket_a;
        physics_pairstream_slots(&slots, awake, bucket, -1, physics_pairstream_invalid_bucket(c->cells), p->task,
                                 c->cells);
        if (narrow(c, &slots, PAIR_KIND_CONTACT_STATIC, awake, -1, a_sleeps ? cb : ca, a_sleeps ? ca : cb,
                   restitution, friction, st->entity[awake_g], st->entity[asleep]))
            request_wake(st, asleep);
        return 0;
    }
    const i32 k = ib - n;
    // A sleeper gets no contact with a kinematic body. It is woken when that body is moving and
    // near enough, so something resting on a halted platform stays asleep.
    if (physics_sleep_is_asleep(st->sleep, ga)) {
        if (kinematic_moving(&st->k_state[k], &c->rw->settings) &&
            touches(ca, cb, st->k_state[k].speculative_margin + 0.005f))
            request_wake(st, ga);
        return 0;
    }
    // Friction and restitution come from the dynamic body alone, and k counts from the first
    // kinematic record, not from the layer's index.
    physics_pairstream_slots(&slots, ia, bucket_a, k, bucket_b, p->task, c->cells);
    narrow(c, &slots, PAIR_KIND_CONTACT_KINEMATIC, ia, k, ca, cb, ra->restitution, ra->friction, st->entity[ga],
           st->k_entity[k]);
    return 0;
}

i32 static_skip(i32 index, void* user) {
    PairCtx* c = (PairCtx*)user;
    // Keeps kinematic and sleeping bodies out of the static tests. pair_static relies on it: it
    // looks index_a up in active_list without a range check.
    return index >= c->st->active || is_active_asleep(c->st, index);
}

i32 pair_static(const CollisionLayerPair* p, void* user) {
    PairCtx* c = (PairCtx*)user;
    EcsRigidBodyStep* st = c->st;
    const i32 ga = st->active_list[p->index_a];
    const RigidBody* ra = &st->body[ga];
    PairSlots slots;
    physics_pairstream_slots(&slots, p->index_a, p->bucket_a, -1, physics_pairstream_invalid_bucket(c->cells),
                             p->task, c->cells);
    // The key holds the static body's index, which can belong to another body once the static
    // array is refilled. This is why gather clears the contact cache on a static refresh.
    narrow(c, &slots, PAIR_KIND_CONTACT_STATIC, p->index_a, -1, &p->body_a, &p->body_b, ra->restitution, ra->friction,
           st->entity[ga], ECS_RIGIDBODY_STATIC_KEY | (u64)p->index_b);
    return 0;
}

i32 pair_sleeping(const CollisionLayerPair* p, void* user) {
    PairCtx* c = (PairCtx*)user;
    EcsRigidBodyStep* st = c->st;
    const i32 gs = c->rw->sleeping.sleeping[p->index_b];
    // The sleeping layer is not rebuilt every step, so it can still hold a body woken since. Such
    // a body is skipped here.
    if (!physics_sleep_is_asleep(st->sleep, gs)) return 0;
    if (p->index_a >= st->active) {
        const i32 k = p->index_a - st->active;
        if (kinematic_moving(&st->k_state[k], &c->rw->settings) &&
            touches(&p->body_a, &p->body_b, st->k_state[k].speculative_margin + 0.005f))
            request_wake(st, gs);
        return 0;
    }
    const i32 ga = st->active_list[p->index_a];
    if (physics_sleep_is_asleep(st->sleep, ga)) return 0;
    const RigidBody* ra = &st->body[ga];
    PairSlots slots;
    physics_pairstream_slots(&slots, p->index_a, p->bucket_a, -1, physics_pairstream_invalid_bucket(c->cells),
                             p->task, c->cells);
    if (narrow(c, &slots, PAIR_KIND_CONTACT_STATIC, p->index_a, -1, &p->body_a, &p->body_b, ra->restitution,
               ra->friction, st->entity[ga], st->entity[gs]))
        request_wake(st, gs);
    return 0;
}

struct SnapshotUser {
    EcsRigidBodyStep* st;
};

ColliderBody gathered_snapshot(i32 body, void* user) {
    const EcsRigidBodyStep* st = ((SnapshotUser*)user)->st;
    // The pose comes from WorldTransform instead of the collider's stored one, so a body moved by
    // other code enters the layer where it now is.
    ColliderBody b = *st->collider_row[body];
    const WorldTransform* t = st->transform_row[body];
    b.pos = t->position;
    b.rot = to_quat(t->rotation);
    b.scale = t->scale.x;
    return b;
}

// Entity index -> value table over the highest index, -1 elsewhere.
i32* index_map(Arena* a, const EcsEntity* entities, i32 n, u32* out_size) {
    // Only the low 32 bits of an entity, its index, address the table. Memory grows with the
    // highest index and not with n: a top index of 100,000 costs 400,004 bytes even for a single
    // entity.
    u32 top = 0;
    for (i32 i = 0; i < n; ++i) top = (u32)entities[i] > top ? (u32)entities[i] : top;
    i32* map = push_array<i32>(a, (i64)top + 1);
    // Filling with 0xff bytes makes each i32 equal to -1.
    memset(map, 0xff, ((u64)top + 1) * sizeof(i32));
    for (i32 i = 0; i < n; ++i) map[(u32)entities[i]] = i;
    *out_size = top + 1;
    return map;
}

i32 map_lookup(const i32* map, u32 size, const EcsEntity* entities, EcsEntity e) {
    const u32 i = (u32)e;
    // The null entity, an index beyond the table and an empty slot all give -1.
    if (!e || i >= size || map[i] < 0) return -1;
    // The whole id is compared, so an entity whose index was reused under a different id is not
    // mistaken for the new owner.
    return entities[map[i]] == e ? map[i] : -1;
}

vec3 point_velocity(vec3 linear, vec3 angular_body, quat rotation, vec3 centre, vec3 point) {
    // Angular velocity is stored in the body's frame and has to be rotated to world space before
    // the cross product. With identity rotation, spin (0, 0, 2) and a point 1 along x from the
    // centre, the point moves at (0, 2, 0) plus the linear velocity.
    return pv3_add(linear, pv3_cross(pq_rotate_n(pq_normalize(rotation), angular_body), pv3_sub(point, centre)));
}

}  // namespace

// Main lane: the wheels of the step into the stream.
static void emit_wheels(EcsWorld* w, EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, Arena* a) {
    // Cleared before the early return, so wheel_write_back visits no wheels and the stream carries
    // no pointers from an earlier step.
    rw->wheel_count = 0;
    st->stream.wheels = nullptr;
    st->stream.wheel_count = 0;
    const u32 rows = ecs_query_count(&rw->queries.wheels);
    if (rows == 0 || st->active == 0) return;
    const Ids ids = ids_of(w);
    u32 map_size;
    EcsEntity* active_entities = push_array<EcsEntity>(a, st->active);
    for (i32 i = 0; i < st->active; ++i) active_entities[i] = st->entity[st->active_list[i]];
    const i32* map = index_map(a, active_entities, st->active, &map_size);
    st->wheels = push_array<PhysicsWheel>(a, rows);
    st->wheel_entities = push_array<EcsEntity>(a, rows);
    PhysicsWheelCastContext* cc = &st->cast;
    memset(cc, 0, sizeof(*cc));
    cc->dynamic_layer = -1;
    // Layer numbers depend on what exists: with static bodies present the dynamic layer is 1,
    // without them 0. Hits are therefore compared with the stored numbers, not with constants.
    if (rw->static_layer.body_count > 0) cc->layers[cc->layer_count++] = &rw->static_layer;
    cc->dynamic_layer = cc->layer_count;
    cc->layers[cc->layer_count++] = &st->dynamic_layer;
    // -1 when there are no sleepers, a number no hit's layer can match.
    const i32 sleeping_layer = rw->sleeping.layer.body_count > 0 ? cc->layer_count : -1;
    if (sleeping_layer >= 0) cc->layers[cc->layer_count++] = &rw->sleeping.layer;
    cc->active_count = st->active;
    const vec3 g = rw->settings.gravity;
    // Up is against gravity; with zero gravity the direction would be a division by zero, so +y
    // stands in.
    cc->up = pv3_len_sq(g) > 0.0f ? pv3_scale(g, -1.0f / pv3_len(g)) : pv3(0, 1, 0);
    cc->slope_cos = physics_cos_deg(80.0f);
    i32 count = 0;
    EcsIter it;
    ecs_iter_init(&it, &rw->queries.wheels);
    while (ecs_iter_next_table(&it)) {
        RigidBodyWheel* wheels = (RigidBodyWheel*)ecs_iter_column(&it, 0);
        RigidBodyWheelState* states = (RigidBodyWheelState*)ecs_iter_column(&it, 1);
        const RigidBodyWheelInput* inputs = (const RigidBodyWheelInput*)ecs_iter_column(&it, 2);
        for (u32 r = 0; r < it.count; ++r) {
            const RigidBodyWheel* wh = &wheels[r];
            const i32 ci = map_lookup(map, map_size, active_entities, wh->chassis);
            // The chassis is not in the active list, as when it sleeps, so the wheel sits this
            // step out and keeps its stored state. The assert tells that apart from a chassis that
            // no longer has a RigidBody.
            if (ci < 0) {
                QV_ASSERT_MSG(ecs_get(w, wh->chassis, ids.body) != nullptr, ECS_RIGIDBODY_MSG_EMIT_CHASSIS);
                continue;
            }
            const i32 gc = st->active_list[ci];
            const WorldTransform* t = st->transform_row[gc];
            // Wheel lengths and attach points are applied unscaled, so a scaled chassis is
            // refused.
            QV_ASSERT_MSG(t->scale.x == 1.0f, ECS_RIGIDBODY_MSG_EMIT_SCALE);
            const RigidBodyWheelInput* in = &inputs[r];
            // Direct torque and a speed-controlled motor exclude each other on one wheel.
            QV_ASSERT_MSG(in->motor_max_torque >= 0.0f && (in->motor_max_torque == 0.0f || in->drive_torque == 0.0f),
                          ECS_RIGIDBODY_MSG_MOTOR);
            PhysicsWheel* pw = &st->wheels[count];
            pw->settings = &wh->settings;
            pw->state = states[r].state;
            pw->state.steering = in->steering;
            pw->ground_kind = PHYSICS_WHEEL_GROUND_NONE;
            pw->ground_kinematic = -1;
            pw->ground_index = -1;
            pw->tire_weight = wh->tire_weight;
            pw->ground_weight = wh->ground_weight;
            // Starting value, used when the ground is static, sleeping or absent; a dynamic ground
            // body replaces it with its own friction below.
            pw->ground_friction = wh->tire_weight <= 0.0f ? st->body[gc].friction : wh->ground_friction;
            const vec3 pos = t->position;
            const quat rot = pq_normalize(to_quat(t->rotation));
            const ColliderBody* cb = st->collider_row[gc];
            PhysicsWheelHit hit;
            const u64 filter = (u64)cb->filter.category | ((u64)cb->filter.mask << 32);
            // The chassis itself is passed as the exclusion, by dynamic layer number and active
            // index, so the cast does not stop at the vehicle's own collider.
            if (physics_wheel_cast(&wh->settings, pos, rot, cc->layers, cc->layer_count, filter,
                                   PhysicsWheelExclusion{cc->dynamic_layer, ci}, cc->up, cc->slope_cos, &hit)) {
                PhysicsWheelState* s = &pw->state;
                s->contact = 1;
                s->length = hit.length;
                s->contact_point = hit.contact_point;
                s->normal = hit.normal;
                s->ground_velocity = pv3(0, 0, 0);
                // In the dynamic layer the body number decides, as in pair_dynamic: below active
                // is a dynamic body, which gets its own slot in the constraint, and above it a
                // kinematic one, which lends only its velocity.
                if (hit.layer == cc->dynamic_layer && hit.body < st->active) {
                    const PhysicsBodyState* gs = &st->states[hit.body];
                    pw->ground_kind = PHYSICS_WHEEL_GROUND_DYNAMIC;
                    pw->ground_index = hit.body;
                    pw->ground_friction = st->body[st->active_list[hit.body]].friction;
                    s->ground_velocity =
                        point_velocity(gs->linear_velocity, gs->angular_velocity, gs->rotation, gs->centre, hit.contact_point);
                } else if (hit.layer == cc->dynamic_layer) {
                    const i32 k = hit.body - st->active;
                    const PhysicsKinematicState* ks = &st->k_state[k];
                    pw->ground_kind = PHYSICS_WHEEL_GROUND_KINEMATIC;
                    pw->ground_kinematic = k;
                    s->ground_velocity =
                        point_velocity(ks->linear_velocity, ks->angular_velocity, ks->rotation, ks->centre, hit.contact_point);
                } else if (hit.layer == sleeping_layer) {
                    // Sleeping ground counts as fixed for this step, with zero velocity and no
                    // ground index, and is asked to wake because a wheel now rests on it.
                    request_wake(st, rw->sleeping.sleeping[hit.body]);
                }
                physics_wheel_frame(&wh->settings, s->steering, rot, s->normal, &s->forward, &s->side);
                // Wheel centre in world space: the attach point, moved along the suspension
                // direction by the current length. Its height along the ground normal is kept as
                // the reference for the solve.
                const vec3 centre = pv3_madd(pv3_add(pos, pq_rotate_n(rot, wh->settings.attach)),
                                             pq_rotate_n(rot, wh->settings.suspension_dir), s->length);
                s->reference = pv3_dot(centre, s->normal);
            } else {
                pw->state.contact = 0;
                pw->state.length = wh->settings.max_length;
            }
            // Last step's row impulses, stored by wheel_write_back, are carried into this step's
            // rows.
            for (i32 k = 0; k < 4; ++k) pw->rows[k].impulse = states[r].row_impulse[k];
            pw->drive_torque = in->drive_torque;
            pw->brake = in->brake;
            pw->handbrake = in->handbrake;
            pw->motor.motor_speed = in->motor_speed;
            pw->motor.motor_max_torque = in->motor_max_torque;
            // With the motor off the stored impulse is dropped, so switching it on later does not
            // begin from an old value.
            pw->motor.motor_impulse = in->motor_max_torque > 0.0f ? states[r].motor_impulse : 0.0f;
            pw->chassis_index = ci;
            pw->filter_category = cb->filter.category;
            pw->filter_mask = cb->filter.mask;
            const PhysicsBodyState* cs = &st->states[ci];
            // Centre of mass and frame relative to the chassis transform. Both are needed because
            // the solver state is centred on the mass and turned to its own axes, while wheel
            // settings are given in the transform's frame.
            pw->com_local = pq_rotate_n(pq_conj(rot), pv3_sub(cs->centre, pos));
            pw->frame_rotation = pq_mul(pq_conj(rot), cs->rotation);
            st->wheel_entities[count] = it.entities[r];
            PairStreamIter pit;
            const b32 ground = pw->ground_index >= 0;
            // A wheel in the air is pushed too, so drive and brake still act on it. Its missing
            // ground body gets index -1, and the chassis's bucket fills the second place.
            WheelConstraintData* data = (WheelConstraintData*)physics_pairstream_push_bodies(
                &st->stream, ci, cs->bucket, 1, pw->ground_index, ground ? st->states[pw->ground_index].bucket : cs->bucket,
                ground, sizeof(WheelConstraintData), alignof(WheelConstraintData), physics_payload_type_hash(PAIR_KIND_WHEEL),
                &pit);
            pit.record->kind = PAIR_KIND_WHEEL;
            data->chassis = ci;
            data->ground = pw->ground_index;
            // The record refers to the wheel by position in st->wheels, the same numbering
            // wheel_entities uses for the write-back.
            data->wheel = count;
            ++count;
        }
    }
    rw->wheel_count = count;
    if (count == 0) return;
    st->stream.wheels = st->wheels;
    st->stream.wheel_count = count;
    st->stream.wheel_step = physics_vehicle_wheel_step(&st->wheel_step, cc);
    const u32 bar_rows = ecs_query_count(&rw->queries.bars);
    if (bar_rows == 0) return;
    // Maps the wheels emitted in this step, replacing map_size of the chassis map, which is no
    // longer needed.
    const i32* wmap = index_map(a, st->wheel_entities, count, &map_size);
    st->bars = push_array<PhysicsAntiRollBar>(a, bar_rows);
    i32 bars = 0;
    ecs_iter_init(&it, &rw->queries.bars);
    while (ecs_iter_next_table(&it)) {
        const RigidBodyAntiRollBar* rows_ = (const RigidBodyAntiRollBar*)ecs_iter_column(&it, 0);
        for (u32 r = 0; r < it.count; ++r) {
            const i32 wa = map_lookup(wmap, map_size, st->wheel_entities, rows_[r].wheel_a);
            const i32 wb = map_lookup(wmap, map_size, st->wheel_entities, rows_[r].wheel_b);
            // A bar works only with both wheels in the step; if one was skipped with its chassis,
            // the bar is left out too.
            if (wa < 0 || wb < 0) continue;
            st->bars[bars++] = PhysicsAntiRollBar{wa, wb, rows_[r].stiffness};
        }
    }
    st->stream.anti_roll_bars = st->bars;
    st->stream.anti_roll_bar_count = bars;
}

static void emit_joint(RigidBodyJoint* j, const PhysicsBodyState* states, PairStream* stream, i32 a, i32 b, u64 ka,
                       u64 kb, const PhysicsSoftness* soft) {
    // Point joints are set up from the anchor each step and need no stored frame.
    if (j->kind == RIGIDBODY_JOINT_POINT) {
        physics_joint_add_ball(stream, states, a, b, ka, kb, j->anchor, soft);
        return;
    }
    // The frame is computed once and kept in the component. It records how the two bodies stood at
    // that moment, so computing it again each step would accept any drift as the new rest pose.
    if (!j->frame_ready) {
        if (j->kind == RIGIDBODY_JOINT_FIXED) physics_joint_weld_frame(&j->frame, states, a, b, j->anchor);
        else if (j->kind == RIGIDBODY_JOINT_HINGE)
            physics_joint_axis_frame(&j->frame, states, a, b, j->anchor, j->axis, j->twist_min, j->twist_max, 0.0f);
        else if (j->kind == RIGIDBODY_JOINT_CONE)
            physics_joint_axis_frame(&j->frame, states, a, b, j->anchor, j->axis, j->swing_limit, 0.0f, 0.0f);
        else
            physics_joint_axis_frame(&j->frame, states, a, b, j->anchor, j->axis, j->swing_limit, j->twist_min,
                                     j->twist_max);
        j->frame_ready = 1;
    }
    // A copy, because body indices are valid for this step only, while the stored frame must stay
    // reusable. The entity keys are what stays the same between steps.
    JointDef def = j->frame;
    def.body_a = a;
    def.body_b = b;
    def.entity_a = ka;
    def.entity_b = kb;
    if (j->kind == RIGIDBODY_JOINT_FIXED) {
        physics_joint_add_weld(stream, states, &def, soft);
    } else if (j->kind == RIGIDBODY_JOINT_HINGE) {
        // Limits and drive values are copied from the component each step, so changing them at run
        // time takes effect although the frame is not rebuilt.
        def.p[0] = j->twist_min;
        def.p[1] = j->twist_max;
        def.p[2] = (f32)j->drive_mode;
        def.p[3] = j->drive_speed;
        def.p[4] = j->drive_angle;
        def.p[5] = j->drive_max_torque;
        physics_joint_add_hinge(stream, states, &def, soft);
    } else if (j->kind == RIGIDBODY_JOINT_CONE) {
        def.p[0] = j->swing_limit;
        physics_joint_add_cone(stream, states, &def, soft);
    } else {
        def.p[0] = j->swing_limit;
        def.p[1] = j->twist_min;
        def.p[2] = j->twist_max;
        physics_joint_add_cone_twist(stream, states, &def, soft);
    }
}

// The bodies query's tables gained or lost rows (or it matched a new table). The step's own
// write-back changes columns every step, which must not count as a new body set.
static b32 body_set_changed(const EcsQuery* q) {
    for (const EcsQueryMatch* m = q->matches.first; m; m = m->next)
        if (m->seen[0] != m->table->versions[0]) return 1;
    return 0;
}

// Main lane: the per-step arrays from the queries.
static EcsRigidBodyStep* gather(EcsWorld* w, EcsRigidBodyWorld* rw, Arena* a) {
    const Ids ids = ids_of(w);
    EcsRigidBodyStep* st = push_array<EcsRigidBodyStep>(a, 1);
    // Static refresh.
    if (ecs_query_changed(&rw->queries.statics) || !rw->static_arena) {
        ecs_query_mark_seen(&rw->queries.statics);
        if (!rw->static_arena) {
            rw->static_arena = arena_create(QV_MB(4), QV_KB(64), __FILE__, (u32)__LINE__);
            rw->static_arena->name = "physics: rigid-body static bodies";
            arena_allocator(&rw->static_allocator, rw->static_arena);
        }
        arena_reset(rw->static_arena);
        const u32 n = ecs_query_count(&rw->queries.statics);
        rw->static_bodies = push_array<ColliderBody>(rw->static_arena, n);
        i32 k = 0;
        EcsIter it;
        ecs_iter_init(&it, &rw->queries.statics);
        while (ecs_iter_next_table(&it)) {
            const ColliderBody* c = (const ColliderBody*)ecs_iter_column(&it, 0);
            for (u32 r = 0; r < it.count; ++r) rw->static_bodies[k++] = c[r];
        }
        rw->static_refreshes += 1;
        // The old layer's memory went with the arena reset, so its description is cleared before
        // anything can follow its pointers. The build itself waits for all lanes in step_job,
        // signalled by static_dirty.
        memset(&rw->static_layer, 0, sizeof(rw->static_layer));
        rw->static_count = k;
        rw->static_dirty = 1;
        physics_contact_cache_clear(&rw->contact_cache);
        physics_joint_cache_clear(&rw->joint_cache);
    }
    const i32 n = (i32)ecs_query_count(&rw->queries.bodies);
    const i32 nk = (i32)ecs_query_count(&rw->queries.kinematic);
    if (body_set_changed(&rw->queries.bodies)) {
        ecs_query_mark_seen(&rw->queries.bodies);
        rw->sleeping_rebuild = 1;
        // Only contacts between sleeping (or kinematic) bodies outlive a change of the body set.
        for (u32 i = 0; i < physics_contact_cache_count(&rw->contact_cache); ++i) {
            ContactCacheEntry* e = physics_contact_cache_entry(&rw->contact_cache, i);
            if (!ecs_rb_sleep_filter(e->key_a, e->key_b, w)) {
                // Entries are blanked in place instead of removed, so the loop's index and count
                // stay valid.
                e->frame = 0;
                e->asleep = 0;
            }
        }
    }
    if (n > rw->sleeping.capacity || !rw->sleeping_arena) {
        // Capacity only grows, by doubling from at least 1024: 5,000 bodies give 1024, 2048, 4096,
        // 8192. The old arena is destroyed with the whole set in it, so a rebuild must follow, and
        // bodies are not asked about until then.
        i32 cap = rw->sleeping.capacity > 1024 ? rw->sleeping.capacity : 1024;
        while (cap < n) cap *= 2;
        if (rw->sleeping_arena) arena_destroy(rw->sleeping_arena);
        rw->sleeping_arena =
            arena_create((u64)cap * 168 + QV_KB(64), QV_KB(64), __FILE__, (u32)__LINE__);
        rw->sleeping_arena->name = "physics: rigid-body sleeping bodies";
        arena_allocator(&rw->sleeping_allocator, rw->sleeping_arena);
        physics_sleeping_set_init(&rw->sleeping, &rw->sleeping_allocator, cap);
        rw->sleeping_rebuild = 1;
    }
    physics_sleeping_set_clear_events(&rw->sleeping);
    st->entity = push_array<EcsEntity>(a, n);
    st->body = push_array<RigidBody>(a, n);
    st->sleep = push_array<RigidBodySleep>(a, n);
    st->transform_row = push_array<WorldTransform*>(a, n);
    st->collider_row = push_array<ColliderBody*>(a, n);
    st->body_row = push_array<RigidBody*>(a, n);
    st->sleep_row = push_array<RigidBodySleep*>(a, n);
    st->chunk_of = push_array<i32>(a, n);
    st->k_entity = push_array<EcsEntity>(a, nk);
    st->k_collider_row = push_array<ColliderBody*>(a, nk);
    st->k_row = push_array<KinematicBody*>(a, nk);
    st->k_transform_row = push_array<WorldTransform*>(a, nk);
    st->k_state = push_array<PhysicsKinematicState>(a, nk);
    // Chunks of at most 2048 rows of one table, numbered in query order.
    i32 chunks = 0;
    // The first pass counts chunks so the array can be sized, the second fills it. Both walk the
    // same two queries in the same order, and nothing may change the tables in between.
    for (i32 pass = 0; pass < 2; ++pass) {
        EcsIter it;
        ecs_iter_init(&it, pass == 0 ? &rw->queries.bodies : &rw->queries.kinematic);
        while (ecs_iter_next_table(&it)) chunks += (i32)((it.count + RB_CHUNK_ROWS - 1) / RB_CHUNK_ROWS);
    }
    st->chunks = push_array<RbChunk>(a, chunks);
    st->chunk_count = 0;
    i32 g = 0, k = 0;
    for (i32 pass = 0; pass < 2; ++pass) {
        EcsIter it;
        ecs_iter_init(&it, pass == 0 ? &rw->queries.bodies : &rw->queries.kinematic);
        while (ecs_iter_next_table(&it)) {
            for (u32 r = 0; r < it.count; r += RB_CHUNK_ROWS) {
                RbChunk* c = &st->chunks[st->chunk_count];
                c->kinematic = pass;
                // A table of 5,000 rows gives chunks of 2048, 2048 and 904; the rounding-up above
                // counts the same three.
                c->count = it.count - r < RB_CHUNK_ROWS ? (i32)(it.count - r) : RB_CHUNK_ROWS;
                // Destination ranges follow one another without gaps, dynamic and kinematic
                // numbered separately, so lanes can fill different chunks without touching the
                // same element.
                c->first = pass == 0 ? g : k;
                c->entities = it.entities + r;
                const u32 cols = pass == 0 ? 4 : 3;
                for (u32 j = 0; j < cols; ++j) c->columns[j] = ecs_iter_column(&it, j);
                c->row = (i32)r;
                c->table = it.table;
                c->transform_column = it.columns[pass == 0 ? 3 : 2];
                st->chunk_count += 1;
                if (pass == 0) g += c->count;
                else k += c->count;
            }
        }
    }
    st->chunk_claim = 0;
    (void)ids;
    rw->gathered_count = g;
    rw->kinematic_count = k;
    return st;
}

// Every lane: chunks claimed one at a time, their rows copied into the per-step arrays.
static void copy_rows(EcsRigidBodyStep* st) {
    for (;;) {
        // The counter returns its old value, so no two lanes get the same chunk. Claims past the
        // end simply finish the lane, and the counter may end above chunk_count.
        const i32 c = (i32)atomic_fetch_add(&st->chunk_claim, 1u);
        if (c >= st->chunk_count) return;
        const RbChunk* ch = &st->chunks[c];
        for (i32 i = 0; i < ch->count; ++i) {
            // r is the row in the table, d the place in the step arrays. For the third chunk of a
            // 5,000-row table r starts at 4096, while d also counts the rows of earlier tables.
            const i32 r = ch->row + i, d = ch->first + i;
            if (!ch->kinematic) {
                st->entity[d] = ch->entities[i];
                st->chunk_of[d] = c;
                st->collider_row[d] = &((ColliderBody*)ch->columns[0])[r];
                st->body_row[d] = &((RigidBody*)ch->columns[1])[r];
                st->sleep_row[d] = &((RigidBodySleep*)ch->columns[2])[r];
                st->transform_row[d] = &((WorldTransform*)ch->columns[3])[r];
                st->body[d] = *st->body_row[d];
                st->sleep[d] = *st->sleep_row[d];
            } else {
                st->k_entity[d] = ch->entities[i];
                st->k_collider_row[d] = &((ColliderBody*)ch->columns[0])[r];
                st->k_row[d] = &((KinematicBody*)ch->columns[1])[r];
                st->k_transform_row[d] = &((WorldTransform*)ch->columns[2])[r];
            }
        }
    }
}

static void wake_gathered(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, EcsEntity e, const i32* map, u32 size) {
    // An entity that is not a gathered dynamic body is ignored, so an impulse for a deleted body
    // has no effect here.
    const i32 i = map_lookup(map, size, st->entity, e);
    if (i >= 0) physics_wake_island(st->sleep, rw->gathered_count, i, &rw->sleeping);
}

// Main lane: impulses, wheel inputs and joints wake their bodies.
static void wakes(EcsWorld* w, EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, Arena* a) {
    const Ids ids = ids_of(w);
    u32 size;
    const i32* map = index_map(a, st->entity, rw->gathered_count, &size);
    for (i32 i = 0; i < rw->impulse_count; ++i) wake_gathered(rw, st, rw->impulses[i].entity, map, size);
    EcsIter it;
    ecs_iter_init(&it, &rw->queries.wheels);
    while (ecs_iter_next_table(&it)) {
        const RigidBodyWheel* wh = (const RigidBodyWheel*)ecs_iter_column(&it, 0);
        const RigidBodyWheelState* ws = (const RigidBodyWheelState*)ecs_iter_column(&it, 1);
        const RigidBodyWheelInput* in = (const RigidBodyWheelInput*)ecs_iter_column(&it, 2);
        for (u32 r = 0; r < it.count; ++r) {
            // Torque, a motor with a non-zero target speed or a change of steering wakes the
            // chassis. Steering is compared with the value the last step applied, so holding the
            // wheel at a steady angle does not. Brakes alone do not either.
            const b32 busy = in[r].drive_torque != 0.0f || (in[r].motor_max_torque > 0.0f && in[r].motor_speed != 0.0f) ||
                             in[r].steering != ws[r].state.steering;
            if (!busy) continue;
            const RigidBodySleep* s = (const RigidBodySleep*)ecs_get(w, wh[r].chassis, ids.sleep);
            QV_ASSERT_MSG(s != nullptr, ECS_RIGIDBODY_MSG_INPUT_SLEEP);
            if (s->asleep) wake_gathered(rw, st, wh[r].chassis, map, size);
        }
    }
    ecs_iter_init(&it, &rw->queries.joints);
    while (ecs_iter_next_table(&it)) {
        const RigidBodyJoint* j = (const RigidBodyJoint*)ecs_iter_column(&it, 0);
        for (u32 r = 0; r < it.count; ++r) {
            // A joint to the world has no second body that could pull the first awake.
            if (!j[r].entity_b) continue;
            const i32 ia = map_lookup(map, size, st->entity, j[r].entity_a);
            const i32 ib = map_lookup(map, size, st->entity, j[r].entity_b);
            if (ia < 0 || ib < 0) continue;
            // A joint with one sleeping end wakes that end's island. emit_constraints needs both
            // bodies in the active list, and without this the awake body would move with its joint
            // missing.
            const i32 state = physics_sleep_pair_state(st->sleep, ia, ib);
            if (state == 2) physics_wake_island(st->sleep, rw->gathered_count, ia, &rw->sleeping);
            else if (state == 3) physics_wake_island(st->sleep, rw->gathered_count, ib, &rw->sleeping);
        }
    }
}

static void gather_mass_properties(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, Arena* a) {
    // Null tells prepare_bodies that no body overrides its mass; otherwise -1 marks the bodies
    // that do not.
    st->mass_index = nullptr;
    const u32 rows = ecs_query_count(&rw->queries.masses);
    if (rows == 0 || rw->gathered_count == 0) return;
    u32 size;
    const i32* map = index_map(a, st->entity, rw->gathered_count, &size);
    st->mass_index = push_array<i32>(a, rw->gathered_count);
    memset(st->mass_index, 0xff, (u64)rw->gathered_count * sizeof(i32));
    st->masses = push_array<RigidBodyMassProperties>(a, rows);
    u32 k = 0;
    EcsIter it;
    ecs_iter_init(&it, &rw->queries.masses);
    while (ecs_iter_next_table(&it)) {
        const RigidBodyMassProperties* m = (const RigidBodyMassProperties*)ecs_iter_column(&it, 0);
        for (u32 r = 0; r < it.count; ++r) {
            const i32 i = map_lookup(map, size, st->entity, it.entities[r]);
            // The masses query does not ask for a collider, transform or sleep record, so a body
            // lacking one of them would match here without having been gathered.
            QV_ASSERT_MSG(i >= 0, ECS_RIGIDBODY_MSG_MASS_ENTITY);
            QV_ASSERT_MSG(k < rows, ECS_RIGIDBODY_MSG_MASS_ROWS);
            st->masses[k] = m[r];
            st->mass_index[i] = (i32)k++;
        }
    }
}

// Main lane: the arrays of the active and kinematic bodies.
static void alloc_bodies(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, Arena* a) {
    const i32 n = rw->active_count, nk = rw->kinematic_count;
    st->states = push_array<PhysicsBodyState>(a, n);
    st->start_position = push_array<vec3>(a, n);
    st->start_rotation = push_array<quat>(a, n);
    st->final_position = push_array<vec3>(a, n);
    st->final_rotation = push_array<quat>(a, n);
    st->was_asleep = push_array<b32>(a, n);
    // One array for both kinds, active bodies first, which gives the dynamic layer the index order
    // the pair callbacks test against n.
    st->snapshots = push_array<ColliderBody>(a, n + nk);
}

// Every lane, its ranges: active bodies, kinematic records and the dynamic layer's input.
static void prepare_bodies(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, f32 dt, i32 lane, i32 lane_count) {
    const PhysicsStepSettings* s = &rw->settings;
    const i32 n = rw->active_count, nk = rw->kinematic_count;
    // On each lane's own stack, with room for the whole queue in case every impulse aims at the
    // same body.
    PhysicsQueuedImpulse impulses[ECS_RIGIDBODY_IMPULSE_CAPACITY];
    i32 first, end;
    // Lanes write only inside their own range of active indices, so the arrays need no locks.
    physics_lane_range(n, lane, lane_count, &first, &end);
    for (i32 i = first; i < end; ++i) {
        const i32 g = st->active_list[i];
        const RigidBody* b = &st->body[g];
        const WorldTransform* t = st->transform_row[g];
        i32 count = 0;
        // Impulses keep their queue order. The scan runs per body, which suits a short, bounded
        // queue.
        for (i32 q = 0; q < rw->impulse_count; ++q) {
            if (rw->impulses[q].entity != st->entity[g]) continue;
            const RigidBodyImpulse* im = &rw->impulses[q].impulse;
            impulses[count++] = PhysicsQueuedImpulse{(i32)im->kind, im->point, im->vector};
        }
        const f32 ld = b->no_damping ? 0.0f : s->linear_damping;
        const f32 ad = b->no_damping ? 0.0f : s->angular_damping;
        PhysicsVelocity v = {b->linear_velocity, b->angular_velocity};
        const quat rot = to_quat(t->rotation);
        // A mass of zero or less means an infinitely heavy body and avoids the division.
        const f32 inverse_mass = b->mass > 0.0f ? 1.0f / b->mass : 0.0f;
        const RigidBodyMassProperties* mp =
            st->mass_index && st->mass_index[g] >= 0 ? &st->masses[st->mass_index[g]] : nullptr;
        PhysicsBodyState* ps = &st->states[i];
        physics_body_state_build(ps, &st->collider_row[g]->collider, t->position, rot, t->scale.x, &v, inverse_mass,
                                 b->friction, b->restitution, s->gravity, ld, ad, dt, s->substeps > 1 ? s->substeps : 1,
                                 impulses, count, &rw->grid, mp);
        // Applied after the state is built, so it also removes spin from initial velocity and
        // off-centre impulses. Zero inverse inertia then keeps contacts from turning the body.
        if (b->fixed_rotation) {
            ps->angular_velocity = pv3(0, 0, 0);
            ps->inverse_inertia = pv3(0, 0, 0);
        }
        // The collider takes its pose from the transform, so the layer sees bodies where the step
        // starts them, even if other code moved them since.
        ColliderBody snap = *st->collider_row[g];
        snap.pos = t->position;
        snap.rot = rot;
        snap.scale = t->scale.x;
        st->snapshots[i] = snap;
        st->start_position[i] = t->position;
        st->start_rotation[i] = rot;
    }
    physics_lane_range(nk, lane, lane_count, &first, &end);
    for (i32 k = first; k < end; ++k) {
        const WorldTransform* t = st->k_transform_row[k];
        const KinematicBody* kb = st->k_row[k];
        const quat rot = to_quat(t->rotation);
        // On its first step a kinematic body has no earlier pose, so the current one is used. The
        // difference is zero, and the body does not appear to have jumped in from elsewhere.
        const vec3 prev = kb->initialized ? kb->prev_pos : t->position;
        const quat prev_rot = kb->initialized ? kb->prev_rot : rot;
        physics_kinematic_state_build(&st->k_state[k], &st->k_collider_row[k]->collider, t->position, rot, 1.0f, prev,
                                      prev_rot, dt, &rw->grid);
        st->k_state[k].anchored = kb->anchored;
        ColliderBody snap = *st->k_collider_row[k];
        snap.pos = t->position;
        snap.rot = rot;
        snap.scale = 1.0f;
        st->snapshots[n + k] = snap;
    }
}

static void write_back_kinematic(EcsWorld* w, EcsRigidBodyWorld* rw, EcsRigidBodyStep* st) {
    const Ids ids = ids_of(w);
    for (i32 k = 0; k < rw->kinematic_count; ++k) {
        const WorldTransform* t = st->k_transform_row[k];
        KinematicBody* kb = st->k_row[k];
        // This pose becomes the start of the next step's motion, so it is recorded after
        // prepare_bodies has used the old one. The transform itself is left alone: kinematic
        // bodies are moved by other code, and only their collider follows.
        kb->prev_pos = t->position;
        kb->prev_rot = to_quat(t->rotation);
        kb->initialized = 1;
        st->k_collider_row[k]->pos = t->position;
        st->k_collider_row[k]->rot = to_quat(t->rotation);
        ecs_mark_changed(w, st->k_entity[k], ids.kinematic);
        ecs_mark_changed(w, st->k_entity[k], ids.collider);
    }
    // The queue is emptied at the end, once every lane has read it, including impulses whose
    // entity matched no body.
    rw->impulse_count = 0;
}

static void lane_pairs(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, i32 lane, i32 lane_count) {
    RbLaneArenas* la = lane_arenas(rw);
    // Each lane touches only its own slot, so creating the arena needs no lock.
    if (!la->arenas[lane]) {
        la->arenas[lane] = arena_create(QV_GB(1), QV_KB(64), __FILE__, (u32)__LINE__);
        la->arenas[lane]->name = "physics: rigid-body lane";
        arena_allocator(&la->allocators[lane], la->arenas[lane]);
    }
    arena_reset(la->arenas[lane]);
    const CollisionLayer* dyn = &st->dynamic_layer;
    const i32 c = rw->grid.cell_count;
    PairStream* list = &st->lane_streams[lane];
    // Done before the early return, because emit_constraints appends every lane's list, including
    // empty ones.
    physics_pairstream_init(list, c, &la->allocators[lane]);
    PairCtx ctx = {rw, st, list, st->dt, c};
    if (dyn->body_count <= 0) return;
    // The dynamic layer's own work is one item per bucket, 0 to c, plus one per cell pairing it
    // with bucket c. For c = 8 that is items 0 to 8 and 9 to 16, so own is 17. With a single cell
    // only item 0 remains.
    const i32 last = c >= 2 ? c : 0;
    const i32 own = last + 1 + (c >= 2 ? c : 0);
    const i32 sorts = collision_layer_sort_bucket_count(c);
    // An empty layer contributes no items; otherwise there is one item per sort bucket.
    const i32 statics = rw->static_layer.body_count > 0 ? sorts : 0;
    const i32 sleepers = rw->sleeping.layer.body_count > 0 ? sorts : 0;
    const i32 items = own + statics + sleepers;
    // Items by number, every lane its share; the lists are ordered by item number on append, so
    // any lane count gives the same stream.
    for (i32 item = lane; item < items; item += lane_count) {
        physics_pairstream_set_task(list, item);
        if (item <= last) {
            collision_layer_bucket_pairs(dyn, item, item, pair_dynamic, &ctx);
        } else if (item < own) {
            const i32 i = item - last - 1;
            collision_layer_cross_pairs(dyn, i, dyn, c, c + 1 + i, pair_dynamic, &ctx);
        } else if (item < own + statics) {
            collision_layer_bucket_pairs_with_single(dyn, &rw->static_layer, item - own, static_skip, pair_static,
                                                     &ctx);
        } else {
            // No skip function here, unlike the static pass: kinematic bodies have to reach
            // pair_sleeping, which lets them wake sleepers.
            collision_layer_bucket_pairs_with_single(dyn, &rw->sleeping.layer, item - own - statics, nullptr,
                                                     pair_sleeping, &ctx);
        }
    }
}

static void emit_constraints(EcsWorld* w, EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, Arena* a, i32 lane_count) {
    RbLaneArenas* la = lane_arenas(rw);
    physics_pairstream_init(&st->stream, rw->grid.cell_count, &la->step_allocator);
    for (i32 l = 0; l < lane_count; ++l) physics_pairstream_append(&st->stream, &st->lane_streams[l]);
    // Taken before locks, joints and wheels are added, so the figure counts contact pairs only.
    rw->stat_constraints = (u32)st->stream.pushed;
    const i32 n = st->active;
    const i32 substeps = rw->settings.substeps > 1 ? rw->settings.substeps : 1;
    PhysicsSoftness soft;
    // Softness is worked out for a substep, not the whole step: dt = 1/60 with 4 substeps gives
    // 1/240.
    physics_softness_make(&soft, kJointHertz, kJointDamping, st->dt / (f32)substeps);
    if (n > 0 && ecs_query_count(&rw->queries.locks) > 0) {
        const Ids ids = ids_of(w);
        for (i32 i = 0; i < n; ++i) {
            const i32 g = st->active_list[i];
            const RigidBodyAxesLock* lock = (const RigidBodyAxesLock*)ecs_get(w, st->entity[g], ids.lock);
            // Active bodies can be asleep, and an asleep one is not moved by this step, so its
            // lock is left out.
            if (!lock || !lock->flags || physics_sleep_is_asleep(st->sleep, g)) continue;
            physics_joint_add_axes_lock(&st->stream, st->states, i, st->entity[g], lock->flags, &soft);
        }
    }
    if (n > 0 && ecs_query_count(&rw->queries.joints) > 0) {
        EcsEntity* active_entities = push_array<EcsEntity>(a, n);
        for (i32 i = 0; i < n; ++i) active_entities[i] = st->entity[st->active_list[i]];
        u32 size;
        const i32* map = index_map(a, active_entities, n, &size);
        EcsIter it;
        ecs_iter_init(&it, &rw->queries.joints);
        while (ecs_iter_next_table(&it)) {
            RigidBodyJoint* j = (RigidBodyJoint*)ecs_iter_column(&it, 0);
            for (u32 r = 0; r < it.count; ++r) {
                const i32 ia = map_lookup(map, size, active_entities, j[r].entity_a);
                // The first body must be dynamic and active. If the second is named but not
                // active, the joint is dropped below; it is tied to the world only when entity_b
                // is zero.
                if (ia < 0) continue;
                if (!j[r].entity_b) {
                    emit_joint(&j[r], st->states, &st->stream, ia, -1, j[r].entity_a, JOINT_NO_ENTITY, &soft);
                    continue;
                }
                const i32 ib = map_lookup(map, size, active_entities, j[r].entity_b);
                if (ib < 0) continue;
                emit_joint(&j[r], st->states, &st->stream, ia, ib, j[r].entity_a, j[r].entity_b, &soft);
            }
        }
    }
    emit_wheels(w, rw, st, a);
    st->stream.joint_cache = &rw->joint_cache;
}

static void wheel_write_back(EcsWorld* w, EcsRigidBodyWorld* rw, EcsRigidBodyStep* st) {
    const Ids ids = ids_of(w);
    for (i32 i = 0; i < rw->wheel_count; ++i) {
        const PhysicsWheel* pw = &st->wheels[i];
        // Looked up again by entity; a wheel that has lost its state component is passed over.
        RigidBodyWheelState* ws = (RigidBodyWheelState*)ecs_get(w, st->wheel_entities[i], ids.wheel_state);
        if (ws) {
            ws->state = pw->state;
            for (i32 k = 0; k < 4; ++k) ws->row_impulse[k] = pw->rows[k].impulse;
            ws->motor_impulse = pw->motor.motor_impulse;
            ecs_mark_changed(w, st->wheel_entities[i], ids.wheel_state);
        }
        // Must run before physics_sleep_update reads sleep_time, and before active_list is
        // swapped. Otherwise a chassis standing still with spinning or driven wheels could fall
        // asleep.
        if (fabsf(pw->state.spin) > kSpinAwake || pw->drive_torque != 0.0f ||
            (pw->motor.motor_max_torque > 0.0f && pw->motor.motor_speed != 0.0f))
            st->sleep[st->active_list[pw->chassis_index]].sleep_time = 0.0f;
    }
}

// Every lane, its ranges: sleep records of the gathered bodies, poses and velocities of the active
// bodies that were awake when the step began.
static void write_back_bodies(EcsRigidBodyWorld* rw, EcsRigidBodyStep* st, i32 lane, i32 lane_count) {
    i32 first, end;
    physics_lane_range(rw->gathered_count, lane, lane_count, &first, &end);
    // Records of all gathered bodies are stored, not just active ones, because wakes and the sleep
    // update can change any of them.
    for (i32 i = first; i < end; ++i) *st->sleep_row[i] = st->sleep[i];
    physics_lane_range(st->active, lane, lane_count, &first, &end);
    for (i32 i = first; i < end; ++i) {
        // A body that slept through the solve keeps its pose, even if it was woken at the end of
        // this step. One that fell asleep just now was still solved and gets its last pose.
        if (st->was_asleep[i]) continue;
        const i32 g = st->active_list[i];
        WorldTransform* t = st->transform_row[g];
        t->position = st->final_position[i];
        t->rotation = to_ecs(st->final_rotation[i]);
        st->collider_row[g]->pos = st->final_position[i];
        st->collider_row[g]->rot = st->final_rotation[i];
        st->body_row[g]->linear_velocity = st->states[i].linear_velocity;
        st->body_row[g]->angular_velocity = st->states[i].angular_velocity;
        RbChunk* c = &st->chunks[st->chunk_of[g]];
        // Lane ranges do not line up with chunks, so two lanes can reach the same flag, hence the
        // atomics. Testing first spares a store for each of up to 2048 bodies.
        if (!atomic_load_acquire(&c->written)) atomic_store_release(&c->written, 1u);
    }
}

struct StepJob {
    EcsWorld* w;
    f32 dt;
};

// Every lane runs this function and must meet the same number of lane_sync_current calls. A branch
// that contains one may therefore depend only on values all lanes see alike, never on the lane
// number.
static void step_job(void* user) {
    const StepJob* job = (const StepJob*)user;
    EcsWorld* w = job->w;
    const f32 dt = job->dt;
    ThreadContext* tc = tctx_get();
    const i32 lane = (i32)tc->lane;
    const i32 lane_count = (i32)tctx_lane_count();
    const b32 main = lane == 0;
    EcsRigidBodyWorld* rw = ecs_rigidbody_world(w);
    QV_ASSERT_MSG(rw != nullptr, ECS_RIGIDBODY_MSG_NO_INIT);
    RbLaneArenas* la = lane_arenas(rw);
    const char* activity = lane_activity_push("ecs_rigidbody_step");
    u64 t0 = 0;
    if (main) {
        t0 = os_time_ns();
        if (!la->step_arena) {
            la->step_arena = arena_create(QV_GB(4), QV_KB(64), __FILE__, (u32)__LINE__);
            la->step_arena->name = "physics: rigid-body step";
            arena_allocator(&la->step_allocator, la->step_arena);
        }
        arena_reset(la->step_arena);
        rw->step = gather(w, rw, la->step_arena);
        rw->step->dt = dt;
    }
    // Publishes rw->step; other lanes must not read it earlier.
    lane_sync_current();
    EcsRigidBodyStep* st = rw->step;
    copy_rows(st);
    lane_sync_current();
    if (rw->static_dirty) {
        collision_layer_build_single_cell(&rw->static_layer, rw->static_bodies, rw->static_count,
                                          aabb{rw->settings.bounds_min, rw->settings.bounds_max},
                                          &rw->static_allocator);
        lane_sync_current();
        // Cleared only after the meeting inside the branch. Before it, a slower lane could still
        // be testing the flag, read 0 and skip a build the others are waiting in.
        if (main) rw->static_dirty = 0;
    }
    // Only the main lane works until the next meeting: the static build's last one serves.
    if (main) {
        rw->stat_gather_ms += ms_since(t0);
        t0 = os_time_ns();
        if (rw->sleeping_rebuild) {
            physics_sleeping_set_reset(&rw->sleeping, rw->gathered_count);
            for (i32 i = 0; i < rw->gathered_count; ++i) st->sleep[i] = *st->sleep_row[i];
        }
        // Wakes come before the rebuild and before the awake list is taken, so a body woken by an
        // impulse, input or joint is simulated in this same step.
        wakes(w, rw, st, la->step_arena);
    }
    lane_sync_current();
    if (rw->sleeping_rebuild) {
        SnapshotUser su = {st};
        physics_sleeping_set_rebuild(&rw->sleeping, st->sleep, rw->gathered_count, gathered_snapshot, &su,
                                     aabb{rw->settings.bounds_min, rw->settings.bounds_max});
        lane_sync_current();
        if (main) rw->sleeping_rebuild = 0;
    }
    // The same: the rebuild's last meeting serves the main lane's stretch below.
    if (main) {
        // The counts are fixed here for the rest of the step; every lane's ranges and the layer's
        // index split derive from them.
        rw->active_count = rw->sleeping.awake_count;
        st->active = rw->active_count;
        st->active_list = rw->sleeping.awake;
        gather_mass_properties(rw, st, la->step_arena);
        alloc_bodies(rw, st, la->step_arena);
        memset(&st->dynamic_layer, 0, sizeof(st->dynamic_layer));
        rw->stat_prepare_ms += ms_since(t0);
        t0 = os_time_ns();
    }
    lane_sync_current();
    prepare_bodies(rw, st, dt, lane, lane_count);
    lane_sync_current();
    if (main) {
        rw->stat_bodies_ms += ms_since(t0);
        t0 = os_time_ns();
    }
    // Nothing to simulate: the main lane still commits the contact cache, records kinematic state
    // and empties the impulse queue, then all lanes meet once more and leave together.
    if (rw->active_count == 0 && rw->kinematic_count == 0) {
        if (main) {
            physics_contact_cache_commit(&rw->contact_cache, nullptr, nullptr);
            rw->sleeping_rebuild = physics_sleeping_set_should_rebuild(&rw->sleeping, 8);
            write_back_kinematic(w, rw, st);
            rw->step = nullptr;
            rw->stat_steps += 1;
        }
        lane_sync_current();
        lane_activity_pop(activity);
        return;
    }
    CollisionLayerDesc ld = {};
    ld.bounds = aabb{rw->settings.bounds_min, rw->settings.bounds_max};
    for (i32 k = 0; k < 3; ++k) ld.cells[k] = (i32)rw->settings.cells[k];
    collision_layer_build(&st->dynamic_layer, st->snapshots, rw->active_count + rw->kinematic_count, &ld,
                          &la->step_allocator);
    lane_sync_current();
    if (main) {
        rw->stat_layer_ms += ms_since(t0);
        t0 = os_time_ns();
    }
    lane_pairs(rw, st, lane, lane_count);
    lane_sync_current();
    if (main) {
        rw->stat_pairs_ms += ms_since(t0);
        t0 = os_time_ns();
        emit_constraints(w, rw, st, la->step_arena, lane_count);
        rw->stat_constraints_ms += ms_since(t0);
        t0 = os_time_ns();
    }
    lane_sync_current();
    PhysicsStepSettings settings = rw->settings;
    physics_world_step(st->states, rw->active_count, st->k_state, rw->kinematic_count, &st->stream, &settings, dt,
                       &rw->contact_cache);
    if (main) {
        rw->stat_solve_ms += ms_since(t0);
        rw->stat_colour_ms += st->stream.colouring_ms;
        rw->stat_merge_ms += st->stream.partition_ms;
        // Contacts in the overflow colour run from its start to the end of the list: 500 contacts
        // with the start at 480 leave 20.
        if (st->stream.colouring)
            rw->stat_overflow =
                st->stream.colouring->contact_count - st->stream.colouring->contact_starts[PHYSICS_COLOUR_OVERFLOW];
        t0 = os_time_ns();
    }
    // A second clock that keeps running to the end, so the finish time includes the extract,
    // sleep, caches and write-back times and must not be added to them.
    const u64 t_extract = main ? os_time_ns() : 0;
    physics_body_pose_from_state(st->states, rw->active_count, st->start_position, st->start_rotation,
                                 st->final_position, st->final_rotation, lane, lane_count);
    lane_sync_current();
    if (main) {
        rw->stat_extract_ms += ms_since(t0);
        t0 = os_time_ns();
        wheel_write_back(w, rw, st);
        // Recorded before the sleep update changes the flags; write_back_bodies uses it to tell
        // which bodies were really solved.
        for (i32 i = 0; i < st->active; ++i) st->was_asleep[i] = st->sleep[st->active_list[i]].asleep;
        // The active list changes during the sleep update; keep this step's copy.
        i32* active = push_array<i32>(la->step_arena, st->active);
        memcpy(active, st->active_list, (u64)st->active * sizeof(i32));
        st->active_list = active;
        physics_sleep_update(st->sleep, st->states, st->active, active, rw->gathered_count, &st->stream,
                             &rw->settings, &rw->island_counter, dt, &rw->sleeping);
        rw->stat_sleep_ms += ms_since(t0);
        t0 = os_time_ns();
        physics_contact_cache_commit(&rw->contact_cache, nullptr, nullptr);
        physics_joint_cache_commit(&rw->joint_cache);
        // The filter visits cached contacts and reads ECS components, so it runs only when
        // something fell asleep.
        if (rw->sleeping.fell_asleep > 0)
            physics_contact_cache_mark_asleep(&rw->contact_cache, sleep_filter_fn, w);
        // woken holds gathered indices, translated to the entity keys the cache uses.
        for (i32 i = 0; i < rw->sleeping.woken_count; ++i)
            physics_contact_cache_wake_body(&rw->contact_cache, st->entity[rw->sleeping.woken[i]]);
        // Only decided here. The next step does the rebuild, when all lanes can share it.
        rw->sleeping_rebuild = physics_sleeping_set_should_rebuild(&rw->sleeping, 8);
        rw->stat_caches_ms += ms_since(t0);
        t0 = os_time_ns();
    }
    lane_sync_current();
    write_back_bodies(rw, st, lane, lane_count);
    lane_sync_current();
    if (main) {
        // Other lanes only raised the flags; the table's change marks are set here by one lane
        // after the meeting. Tables whose bodies all slept stay unmarked, so code watching
        // transforms does not see them as moved.
        for (i32 c = 0; c < st->chunk_count; ++c)
            if (st->chunks[c].written)
                ecs_table_mark_column_changed(w, st->chunks[c].table, st->chunks[c].transform_column);
        write_back_kinematic(w, rw, st);
        rw->stat_writeback_ms += ms_since(t0);
        // The step data must not be reached from outside once the step is over, since its arena is
        // reset by the next one.
        rw->step = nullptr;
        rw->stat_finish_ms += ms_since(t_extract);
        rw->stat_steps += 1;
    }
    lane_sync_current();
    lane_activity_pop(activity);
}

void ecs_rigidbody_step(EcsWorld* w, f32 dt) {
    EcsRigidBodyWorld* rw = ecs_rigidbody_world(w);
    QV_ASSERT_MSG(rw != nullptr, ECS_RIGIDBODY_MSG_NO_INIT);
    // A scope of several lanes steps on all of them, as it always has (lane 0 may change the body set
    // as soon as it is done); a one-lane scope, the engine frame's, asks for as many as the bodies need.
    const ThreadContext* ctx = tctx_get();
    // Kinematic bodies count towards the width as well, since they take part in the preparation
    // and the layer build.
    const u64 bodies = (u64)ecs_query_count(&rw->queries.bodies) + (u64)ecs_query_count(&rw->queries.kinematic);
    const u32 width = ctx->lane_count > 1 ? ctx->lane_count : lane_job_width(bodies, RIGIDBODY_MIN_BODIES_PER_LANE);
    // Every lane gets the same pointer to this local and only reads it.
    StepJob job = {w, dt};
    lane_job_run(width, step_job, &job);
}
