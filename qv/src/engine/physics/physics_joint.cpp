/*
 * Turns joint definitions into constraint payloads on a pair stream and carries joint impulses
 * from one step to the next in a cache. The frame builders convert a world anchor and axis into
 * body-local data in a JointDef; the creators push position and rotation payloads from it, all
 * through push_joint, which writes the common header. Body B may be the world, given as a negative
 * index, but body A must be a real body. In the cache, a step looks up the previous step's
 * entries, stores its own, and then a single commit closes the step.
 */
#include "qv/src/engine/physics/physics_joint.h"

#include <string.h>

#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"

#define JOINT_TWO_PI 6.2831855f

static const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// push_joint tags payloads with this hash. The three contact kinds share one tag and an unlisted
// kind gets 0, so a new joint kind needs its own case.
u32 physics_payload_type_hash(u8 pair_kind) {
    switch (pair_kind) {
        case PAIR_KIND_CONTACT_STATIC:
        case PAIR_KIND_CONTACT_KINEMATIC:
        case PAIR_KIND_CONTACT_DYNAMIC: return fnv1a32_cstr("ContactStreamData");
        case PAIR_KIND_POSITION: return fnv1a32_cstr("PositionConstraintData");
        case PAIR_KIND_ROTATION1: return fnv1a32_cstr("Rotation1ConstraintData");
        case PAIR_KIND_ROTATION2: return fnv1a32_cstr("Rotation2ConstraintData");
        case PAIR_KIND_ROTATION3: return fnv1a32_cstr("Rotation3ConstraintData");
        case PAIR_KIND_WHEEL: return fnv1a32_cstr("WheelConstraintData");
        default: return 0;
    }
}

void physics_softness_make(PhysicsSoftness* out, f32 hertz, f32 damping_ratio, f32 h) {
    // The formula would give 1 as the last value here, and 0/0 as the first when damping is zero
    // too.
    if (hertz == 0.0f) {
        *out = PhysicsSoftness{0.0f, 0.0f, 0.0f};
        return;
    }
    const f32 omega = hertz * JOINT_TWO_PI;
    // For 30 hertz, damping 1 and h = 1/60, h * omega is 3.14, a1 5.14, a2 16.15 and a3 0.058,
    // giving about {36.7, 0.942, 0.058}. The last two results add up to 1.
    const f32 a1 = 2.0f * damping_ratio + h * omega;
    const f32 a2 = h * omega * a1;
    const f32 a3 = 1.0f / (1.0f + a2);
    *out = PhysicsSoftness{omega / a1, a2 * a3, a3};
}

// ---------------------------------------------------------------------------
// Creators

static PhysicsPose body_pose(const PhysicsBodyState* bodies, i32 body) {
    PhysicsPose p;
    // The world's frame is identity, so anchors and rotations on its side are plain world values.
    if (body < 0) physics_transform_identity(&p);
    else p = PhysicsPose{bodies[body].centre, bodies[body].rotation};
    return p;
}

static vec3 local_anchor(const PhysicsBodyState* bodies, i32 body, vec3 world_anchor) {
    if (body < 0) return world_anchor;
    // The conjugate undoes a rotation only at unit length, hence the normalise. An unturned body
    // at (1, 0, 0) sees the world anchor (3, 0, 0) as (2, 0, 0).
    return pq_rotate_n(pq_conj(pq_normalize(bodies[body].rotation)), pv3_sub(world_anchor, bodies[body].centre));
}

static quat body_rotation(const PhysicsBodyState* bodies, i32 body) { return body < 0 ? kIdentity : bodies[body].rotation; }

// Pushes a zeroed payload of the kind with its header, by the joint list rule.
static void* push_joint(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a, i32 body_b, u64 entity_a,
                        u64 entity_b, u8 kind, u32 size) {
    const i32 c = stream->cell_count;
    // The world has no bucket, so the invalid bucket for this cell count stands in. body_a is used
    // as an index unchecked and must be 0 or more.
    const i32 bucket_b = body_b >= 0 ? bodies[body_b].bucket : physics_pairstream_invalid_bucket(c);
    PairSlots slots;
    physics_pairstream_joint_slots(&slots, body_a, bodies[body_a].bucket, body_b < 0 ? -1 : body_b, bucket_b, c);
    PairStreamIter it;
    JointPayloadHeader* h = (JointPayloadHeader*)physics_pairstream_push_slots(
        stream, &slots, 1, body_b >= 0, size, 8, physics_payload_type_hash(kind), &it);
    it.record->kind = kind;
    h->body_a = body_a;
    // Any negative B is stored as -1 and JOINT_NO_ENTITY, whatever entity_b the caller passed.
    h->body_b = body_b < 0 ? -1 : body_b;
    h->entity_a = entity_a;
    h->entity_b = body_b < 0 ? JOINT_NO_ENTITY : entity_b;
    return h;
}

// A rigid point-to-point Position payload, re-anchored at the bodies' current poses.
static PositionConstraintData* push_position(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a,
                                             i32 body_b, u64 entity_a, u64 entity_b, vec3 local_a, vec3 local_b,
                                             const PhysicsSoftness* softness) {
    PositionConstraintData* p = (PositionConstraintData*)push_joint(stream, bodies, body_a, body_b, entity_a, entity_b,
                                                                    PAIR_KIND_POSITION, sizeof(PositionConstraintData));
    p->local_anchor_a = local_a;
    p->local_anchor_b = local_b;
    p->frame = kIdentity;
    p->lock_x = p->lock_y = p->lock_z = 1;
    p->rigid = 1;
    p->softness = *softness;
    const PhysicsPose ta = body_pose(bodies, body_a), tb = body_pose(bodies, body_b);
    physics_position_rows_reanchor(p, &ta, &tb);
    return p;
}

static Rotation1ConstraintData* push_rotation1(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* d,
                                               quat frame_a, quat frame_b, f32 lower, f32 upper,
                                               const PhysicsSoftness* softness, i32 axis_index) {
    Rotation1ConstraintData* r = (Rotation1ConstraintData*)push_joint(
        stream, bodies, d->body_a, d->body_b, d->entity_a, d->entity_b, PAIR_KIND_ROTATION1, sizeof(Rotation1ConstraintData));
    // The init is handed the whole payload, so the header written by push_joint is saved and put
    // back; the body and entity ids then survive whatever it writes. push_rotation2 does the same.
    const JointPayloadHeader h = r->header;
    physics_rotation1_init(r, body_rotation(bodies, d->body_a), frame_a, body_rotation(bodies, d->body_b), frame_b,
                           lower, upper, softness, axis_index);
    r->header = h;
    return r;
}

static Rotation2ConstraintData* push_rotation2(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* d,
                                               quat frame_a, quat frame_b, f32 lower, f32 upper,
                                               const PhysicsSoftness* softness, i32 axis_index) {
    Rotation2ConstraintData* r = (Rotation2ConstraintData*)push_joint(
        stream, bodies, d->body_a, d->body_b, d->entity_a, d->entity_b, PAIR_KIND_ROTATION2, sizeof(Rotation2ConstraintData));
    const JointPayloadHeader h = r->header;
    physics_rotation2_init(r, body_rotation(bodies, d->body_a), frame_a, body_rotation(bodies, d->body_b), frame_b,
                           lower, upper, softness, axis_index);
    r->header = h;
    return r;
}

// relative_b stands in for rotation b when computing `relative`.
static Rotation3ConstraintData* push_rotation3(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a,
                                               i32 body_b, u64 entity_a, u64 entity_b, quat relative_b,
                                               quat target_inverse, const PhysicsSoftness* softness) {
    Rotation3ConstraintData* r = (Rotation3ConstraintData*)push_joint(
        stream, bodies, body_a, body_b, entity_a, entity_b, PAIR_KIND_ROTATION3, sizeof(Rotation3ConstraintData));
    physics_quat_relative(&r->relative, bodies[body_a].rotation, relative_b);
    r->target_inverse = target_inverse;
    r->softness = *softness;
    r->rigid = 1;
    return r;
}

// One world point becomes a local anchor on each side, so the anchors coincide at the present
// poses and the joint starts without a gap.
void physics_joint_add_ball(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a, i32 body_b, u64 entity_a,
                            u64 entity_b, vec3 world_anchor, const PhysicsSoftness* softness) {
    push_position(stream, bodies, body_a, body_b, entity_a, entity_b, local_anchor(bodies, body_a, world_anchor),
                  local_anchor(bodies, body_b, world_anchor), softness);
}

static void push_def_position(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* d,
                              const PhysicsSoftness* softness) {
    push_position(stream, bodies, d->body_a, d->body_b, d->entity_a, d->entity_b, d->local_anchor_a, d->local_anchor_b,
                  softness);
}

void physics_joint_add_weld(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                            const PhysicsSoftness* softness) {
    push_def_position(stream, bodies, def, softness);
    quat target_inverse;
    physics_quat_inverse(&target_inverse, def->frame_a);
    push_rotation3(stream, bodies, def->body_a, def->body_b, def->entity_a, def->entity_b,
                   body_rotation(bodies, def->body_b), target_inverse, softness);
}

void physics_joint_add_hinge(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                             const PhysicsSoftness* softness) {
    push_def_position(stream, bodies, def, softness);
    // Limits of 0 and 0 leave only the turn about the frames' x axis (index 0), which the
    // rotation1 payload then bounds by p[0] and p[1].
    push_rotation2(stream, bodies, def, def->frame_a, def->frame_b, 0.0f, 0.0f, softness, 0);
    Rotation1ConstraintData* r =
        push_rotation1(stream, bodies, def, def->frame_a, def->frame_b, def->p[0], def->p[1], softness, 0);
    // The drive mode is held as a float and truncated. The axis frame builders fill at most p[0]
    // to p[2], so the drive values p[3] to p[5] stay zero unless the caller sets them.
    const i32 mode = (i32)def->p[2];
    if (mode != JOINT_DRIVE_NONE) physics_rotation1_set_drive(r, mode, def->p[3], def->p[4], def->p[5], softness);
}

void physics_joint_add_cone(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                            const PhysicsSoftness* softness) {
    push_def_position(stream, bodies, def, softness);
    // Unlike the hinge's 0, the upper limit p[0] lets the two x axes part by that much.
    push_rotation2(stream, bodies, def, def->frame_a, def->frame_b, 0.0f, def->p[0], softness, 0);
}

void physics_joint_add_cone_twist(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                                  const PhysicsSoftness* softness) {
    physics_joint_add_cone(stream, bodies, def, softness);
    // p[1] and p[2] are twist limits here, while a hinge reads them as upper limit and drive mode,
    // so a JointDef filled for one does not suit the other.
    push_rotation1(stream, bodies, def, def->frame_a, def->frame_b, def->p[1], def->p[2], softness, 0);
}

void physics_joint_add_weld_at_origin(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      u64 entity_a, u64 entity_b, const PhysicsSoftness* softness) {
    physics_joint_add_ball(stream, bodies, body_a, body_b, entity_a, entity_b, bodies[body_a].centre, softness);
    // Against the world, A's own rotation is used, so the relative rotation starts as identity and
    // already meets the identity target. With a real B that target asks for equal orientations,
    // whatever they are now.
    const quat relative_b = body_b >= 0 ? bodies[body_b].rotation : bodies[body_a].rotation;
    push_rotation3(stream, bodies, body_a, body_b, entity_a, entity_b, relative_b, kIdentity, softness);
}

void physics_joint_add_axes_lock(PairStream* stream, const PhysicsBodyState* bodies, i32 body, u64 entity,
                                 u8 lock_flags, const PhysicsSoftness* softness) {
    // Bits 0 to 2 lock movement along x, y and z, bits 3 to 5 turning about them. Flags 43 give
    // moves 3 and turns 5: x and y are held, and only turning about y stays free.
    const u8 moves = lock_flags & 7u;
    const u8 turns = (lock_flags >> 3) & 7u;
    const PhysicsBodyState* b = &bodies[body];
    if (moves) {
        PositionConstraintData* p = (PositionConstraintData*)push_joint(
            stream, bodies, body, -1, entity, JOINT_NO_ENTITY, PAIR_KIND_POSITION, sizeof(PositionConstraintData));
        p->local_anchor_a = pv3(0, 0, 0);
        // The world is side B, so its anchor is the body's present centre: locked axes hold the
        // place it has at this call.
        p->local_anchor_b = b->centre;
        p->frame = kIdentity;
        p->lock_x = (moves & 1u) != 0;
        p->lock_y = (moves & 2u) != 0;
        p->lock_z = (moves & 4u) != 0;
        p->single_axis = p->lock_x + p->lock_y + p->lock_z == 1;
        p->rigid = 1;
        p->softness = *softness;
        const PhysicsPose ta = {b->centre, b->rotation};
        PhysicsPose world;
        physics_transform_identity(&world);
        physics_position_rows_reanchor(p, &ta, &world);
    }
    if (!turns) return;
    const i32 n = ((turns & 1u) != 0) + ((turns & 2u) != 0) + ((turns & 4u) != 0);
    JointDef d = {};
    d.body_a = body;
    d.body_b = -1;
    d.entity_a = entity;
    d.entity_b = JOINT_NO_ENTITY;
    if (n == 3) {
        quat inv;
        physics_quat_inverse(&inv, b->rotation);
        Rotation3ConstraintData* r = push_rotation3(stream, bodies, body, -1, entity, JOINT_NO_ENTITY, kIdentity, inv,
                                                    softness);
        physics_quat_relative(&r->relative, b->rotation, kIdentity);
    } else if (n == 2) {
        // rotation2 is told the axis left free, rotation1 the axis held: turns 5 gives 1 here,
        // turns 4 gives 2 below.
        const i32 free_axis = (turns & 1u) == 0 ? 0 : ((turns & 2u) == 0 ? 1 : 2);
        // Identity on the body and its present rotation on the world describe the same orientation
        // now, so limits of 0 hold the pose of this call.
        push_rotation2(stream, bodies, &d, kIdentity, b->rotation, 0.0f, 0.0f, softness, free_axis);
    } else {
        const i32 held = (turns & 1u) ? 0 : ((turns & 2u) ? 1 : 2);
        push_rotation1(stream, bodies, &d, kIdentity, b->rotation, 0.0f, 0.0f, softness, held);
    }
}

// ---------------------------------------------------------------------------
// Frame builders

static void def_anchors(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b, vec3 world_anchor) {
    memset(out, 0, sizeof(*out));
    out->body_a = body_a;
    out->body_b = body_b;
    // These ids are just the body indices widened with sign, so -1 becomes all ones. The creators
    // copy them into the payload header, so a caller with its own ids must overwrite them first.
    out->entity_a = (u64)(i64)body_a;
    out->entity_b = (u64)(i64)body_b;
    out->local_anchor_a = local_anchor(bodies, body_a, world_anchor);
    out->local_anchor_b = local_anchor(bodies, body_b, world_anchor);
}

JointDef* physics_joint_weld_frame(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                   vec3 world_anchor) {
    def_anchors(out, bodies, body_a, body_b, world_anchor);
    if (body_b >= 0) physics_quat_relative(&out->frame_a, bodies[body_a].rotation, bodies[body_b].rotation);
    else physics_quat_normalize(&out->frame_a, bodies[body_a].rotation);
    out->frame_b = kIdentity;
    return out;
}

static JointDef* axis_frame(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b, vec3 world_anchor,
                            vec3 world_axis, i32 params, f32 p0, f32 p1, f32 p2) {
    def_anchors(out, bodies, body_a, body_b, world_anchor);
    quat q;
    physics_quat_from_x(&q, world_axis);
    // Each frame is q seen from its body, so both give q again in world space and the joint angles
    // start at 0. The conjugates serve as inverses, which needs unit body rotations.
    out->frame_a = pq_mul(pq_conj(bodies[body_a].rotation), q);
    out->frame_b = body_b >= 0 ? pq_mul(pq_conj(bodies[body_b].rotation), q) : q;
    const f32 p[3] = {p0, p1, p2};
    // Parameters beyond the given count keep the zero written by def_anchors.
    for (i32 i = 0; i < params; ++i) out->p[i] = p[i];
    return out;
}

JointDef* physics_joint_axis_frame(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                   vec3 world_anchor, vec3 world_axis, f32 p0, f32 p1, f32 p2) {
    return axis_frame(out, bodies, body_a, body_b, world_anchor, world_axis, 3, p0, p1, p2);
}

JointDef* physics_joint_axis_frame_p1(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      vec3 world_anchor, vec3 world_axis, f32 p0) {
    return axis_frame(out, bodies, body_a, body_b, world_anchor, world_axis, 1, p0, 0.0f, 0.0f);
}

JointDef* physics_joint_axis_frame_p2(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      vec3 world_anchor, vec3 world_axis, f32 p0, f32 p1) {
    return axis_frame(out, bodies, body_a, body_b, world_anchor, world_axis, 2, p0, p1, 0.0f);
}

// ---------------------------------------------------------------------------
// Joint impulse cache

u64 physics_joint_cache_key_hash(const void* entry) {
    const JointImpulseEntry* e = (const JointImpulseEntry*)entry;
    // The hash must cover the same fields as joint_key_equal. Order counts: entities (5, 9) and
    // (9, 5) are different keys, so store and find must agree on it.
    u64 h = fnv1a64_bytes(&e->entity_a, 8);
    h = fnv1a64_continue(h, &e->entity_b, 8);
    return (h ^ e->kind) * 0x1EFAC7090AEF4A21ull;
}

static b32 joint_key_equal(const void* a, const void* b) {
    const JointImpulseEntry* x = (const JointImpulseEntry*)a;
    const JointImpulseEntry* y = (const JointImpulseEntry*)b;
    return x->entity_a == y->entity_a && x->entity_b == y->entity_b && x->kind == y->kind;
}

void physics_joint_cache_init(JointImpulseCache* cache, const Allocator* allocator, i32 capacity) {
    memset(cache, 0, sizeof(*cache));
    // Slots double from 64 until they reach twice the capacity, so that many entries fill at most
    // half: 100 entries need 200 slots and get 256.
    u32 slots = 64;
    while ((i64)slots < 2ll * capacity) slots *= 2;
    const u32 lanes = tctx_get()->thread_count;  // a step's job may be wider than this scope
    // Capacity split over the lanes, raised to at least 128 below: 1000 over 4 lanes gives 250,
    // 300 gives 75 and so 128.
    const u32 share = capacity > 0 ? (u32)capacity / lanes : 0;
    physics_cache_table_init(&cache->table, allocator, sizeof(JointImpulseEntry), physics_joint_cache_key_hash,
                             joint_key_equal, slots, capacity < 1 ? 64u : (u32)capacity, lanes, share > 127 ? share : 128);
    // Starting at 2 keeps a zeroed stamp from passing as the previous step's, since 0 + 1 is not
    // 2.
    cache->stamp = 2;
}

void physics_joint_cache_clear(JointImpulseCache* cache) {
    physics_cache_table_clear(&cache->table);
    cache->stamp = 2;
}

JointImpulseEntry* physics_joint_cache_find(JointImpulseCache* cache, u64 entity_a, u64 entity_b, u8 kind) {
    JointImpulseEntry probe = {};
    probe.entity_a = entity_a;
    probe.entity_b = entity_b;
    probe.kind = kind;
    JointImpulseEntry* e = (JointImpulseEntry*)physics_cache_table_find(&cache->table, &probe);
    if (!e) return nullptr;
    // With the cache at stamp 5, an entry of stamp 4 is returned, 3 is too old and 5 was already
    // stored this step, so look up before storing. keep lifts the age test. The pointer leads into
    // the table; do not hold it across a commit, which may compact.
    return (e->stamp + 1 == cache->stamp || e->keep) ? e : nullptr;
}

void physics_joint_cache_store(JointImpulseCache* cache, const JointImpulseEntry* entry) {
    JointImpulseEntry* e = (JointImpulseEntry*)physics_cache_table_find(&cache->table, entry);
    JointImpulseEntry copy = *entry;
    // The caller's stamp and keep are ignored: a store dates the entry to this step and clears
    // keep.
    copy.stamp = cache->stamp;
    copy.keep = 0;
    // A known key, even a stale one, is overwritten in place without a lock, so two lanes must not
    // store the same key at once.
    if (e) {
        *e = copy;
        return;
    }
    // A new key waits under the calling lane until the commit adds it to the table.
    physics_cache_table_pend(&cache->table, tctx_get()->lane, &copy);
}

// Picks what a compaction retains. It compares with the current stamp, so it has to run before the
// commit advances it.
static b32 joint_entry_current(const void* entry, void* user) {
    const JointImpulseEntry* e = (const JointImpulseEntry*)entry;
    return e->stamp == ((const JointImpulseCache*)user)->stamp || e->keep;
}

void physics_joint_cache_commit(JointImpulseCache* cache) {
    // Pending entries go in first so that the count and a compaction include them. Run this from
    // one lane after all stores, as the stamp changes without a lock.
    physics_cache_table_commit_pending(&cache->table);
    cache->table.dropped = 0;
    u32 stale = 0;
    const u32 n = cache->table.entry_count;
    for (u32 i = 0; i < n; ++i) {
        const JointImpulseEntry* e = (const JointImpulseEntry*)physics_cache_table_entry(&cache->table, i);
        if (!e->keep && e->stamp != cache->stamp) stale += 1;
    }
    // Compaction needs more than 64 entries and over half of them stale: of 100, 51 trigger it and
    // 50 do not. Stale entries left in place are still rejected by find.
    if (n < 2 * stale && n > 64) physics_cache_table_compact(&cache->table, joint_entry_current, cache);
    // Advancing last turns this step's entries into the previous step's, which find accepts. A
    // second commit without stores in between would age them out.
    cache->stamp += 1;
}
