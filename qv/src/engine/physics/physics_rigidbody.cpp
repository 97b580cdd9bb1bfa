/*
 * Advances dynamic and kinematic bodies by one step of dt, split into substeps, over arrays the
 * caller owns and a stream of pair records. A step takes one of three routes: plain integration
 * when nothing was pushed, a coloured constraint graph over separate solver bodies when there is a
 * contact cache, or a direct walk of the stream's cells and islands that writes to the body
 * states. Lanes run the same route code on their own slices and meet at barriers, so each lane has
 * to reach the same barriers in the same order. Both solving routes share the joint code, which
 * finds velocities and poses through the pair context.
 */
#include "qv/src/engine/physics/physics_rigidbody.h"

#include <float.h>
#include <stddef.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_dynamics.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vehicle.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/lib/thread_context.h"

static const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// ---------------------------------------------------------------------------
// Settings and coefficients

void physics_step_settings_default(PhysicsStepSettings* out, aabb bounds, const u32 cells[3]) {
    // Clearing first gives zero to every field that is not assigned below.
    memset(out, 0, sizeof(*out));
    out->bounds_min = bounds.min;
    out->bounds_max = bounds.max;
    for (i32 i = 0; i < 3; ++i) out->cells[i] = cells[i];
    out->gravity = pv3(0.0f, -9.81f, 0.0f);
    out->linear_damping = 0.05f;
    out->angular_damping = 0.05f;
    out->speculative_speed = 3.0f;
    out->iterations = 2;
    out->substeps = 2;
    // Zero means automatic: physics_solver_lane_count and physics_world_step_width then choose
    // from the amount of work.
    out->solver_lanes = 0;
    out->sleep_linear_speed = 0.01f;
    out->sleep_angular_speed = 0.0349066f;
    out->sleep_time = 0.5f;
    out->contact_hertz = 30.0f;
    out->damping_ratio = 10.0f;
    out->max_push_out = 3.0f;
    out->restitution_threshold = 1.0f;
}

// The contact frequency is capped at one eighth of the substep rate, so a stiff setting cannot
// outrun the substep. With dt = 1/60 and 2 substeps, h = 1/120 and the cap is 0.125 * 120 = 15, so
// a setting of 30 becomes 15. Static contacts get twice the capped value, here 30.
void physics_step_softness(const PhysicsStepSettings* s, f32 h, PhysicsSoftness* contact, PhysicsSoftness* stat) {
    const f32 f = fminf(s->contact_hertz, 0.125f / h);
    physics_softness_make(contact, f, s->damping_ratio, h);
    physics_softness_make(stat, 2.0f * f, s->damping_ratio, h);
}

// An explicit setting wins. Otherwise more than 255 pushed records on at least 5 lanes leave one
// lane out, and everything else asks for 4: 300 records on 8 lanes give 7, while 255 records on 8
// lanes give 4. The result is not limited to lane_count here.
i32 physics_solver_lane_count(const PhysicsStepSettings* s, i32 pushed, i32 lane_count) {
    if (s->solver_lanes > 0) return s->solver_lanes;
    return pushed > 255 && lane_count >= 5 ? lane_count - 1 : 4;
}

// Zero on the plane and positive on the side the normal points to. Normal (0, 1, 0) with offset -2
// gives 3 for a point at y = 5. The result is a true distance only for a unit normal.
f32 physics_plane_distance(const PhysicsPlane* plane, vec3 point) { return pv3_dot(plane->normal, point) + plane->offset; }

// A point and the plane moved together must keep their distance, which gives the new offset as the
// old one minus dot(new normal, position). A floor with normal (0, 1, 0) and offset 0 that moves
// up by 3 gets offset -3. The offset is read before the normal is written, so out may be the same
// object as plane.
void physics_plane_transform(PhysicsPlane* out, quat rotation, vec3 position, const PhysicsPlane* plane) {
    const vec3 n = pq_rotate_n(pq_normalize(rotation), plane->normal);
    out->offset = plane->offset - pv3_dot(n, position);
    out->normal = n;
}

// The step makes the same test itself, though only when it runs without a contact cache, because
// only that route walks islands.
void physics_pairstream_partition_if_dirty(PairStream* stream) {
    if (stream->islands_dirty) physics_pairstream_partition(stream);
}

// ---------------------------------------------------------------------------
// Body sides of a constraint on the colour path

namespace {

// One side as the row operations take it: a velocity copy (written back for a dynamic body), its
// current pose and mass. An absent side passes null velocity and mass.
struct Side {
    PhysicsVelocity velocity;
    PhysicsPose pose;
    PhysicsMass mass;
    // Null for kinematic and absent sides, which turns write_back into a no-op for them.
    vec3* write_linear;  // dynamic bodies only
    vec3* write_angular;
    b32 present;
    // Points into this Side, so the row functions change the copy and nothing reaches the body
    // until write_back. The pointer is good only while the Side lives.
    PhysicsVelocity* v() { return present ? &velocity : nullptr; }
    const PhysicsMass* m() const { return present ? &mass : nullptr; }
};

// The velocity and the pose come from the solver body when the context has solver bodies, else
// from the state; the mass always comes from the state. The write pointers address the same place
// the velocity was read from, so the result returns to its source.
Side dynamic_body_side(const PhysicsPairContext* p, i32 i) {
    Side s;
    const PhysicsBodyState* st = &p->states[i];
    PhysicsVelocity* v = physics_body_velocity_ref(p, i);
    s.velocity = *v;
    physics_body_pose(&s.pose, p, i);
    s.mass = PhysicsMass{st->inverse_mass, st->inverse_inertia};
    s.write_linear = &v->linear;
    s.write_angular = &v->angular;
    s.present = 1;
    return s;
}

// Zero inverse mass and inertia make the body immovable to the rows, while its velocity and pose
// still enter them. Null write pointers drop whatever the rows leave in the copy.
Side kinematic_body_side(const PhysicsPairContext* p, i32 i) {
    Side s;
    physics_kinematic_velocity(&s.velocity, p, i);
    physics_kinematic_pose(&s.pose, p, i);
    s.mass = PhysicsMass{0.0f, pv3(0, 0, 0)};
    s.write_linear = nullptr;
    s.write_angular = nullptr;
    s.present = 1;
    return s;
}

// Clearing sets present to 0 and the write pointers to null. The pose still needs a real rotation,
// because the rotation rows are handed b's rotation even when there is no body b, and an all-zero
// quaternion is not a rotation.
Side absent_side() {
    Side s;
    memset(&s, 0, sizeof(s));
    s.pose = PhysicsPose{pv3(0, 0, 0), kIdentity};
    return s;
}

void write_back(const Side* s) {
    // Both write pointers are set together or null together, so testing one is enough.
    if (!s->write_linear) return;
    *s->write_linear = s->velocity.linear;
    *s->write_angular = s->velocity.angular;
}

// Side b of a joint row: dynamic when the record says so, absent for a negative index, else kinematic.
Side joint_side_b(const PhysicsPairContext* ctx, const PairRecord* r, i32 body_b) {
    // The flag has to be tested first because it decides which array body_b indexes: here the
    // dynamic states, in the last line the kinematic ones. The same index names a different body
    // in each.
    if (r->flags & PAIR_FLAG_B_SOLVED) return dynamic_body_side(ctx, body_b);
    if (body_b < 0) return absent_side();
    return kinematic_body_side(ctx, body_b);
}

// Runs one joint row's warm start (use_bias < 0) or solve on two sides.
void joint_rows(u8 kind, void* payload, Side* a, Side* b, f32 inverse_h, i32 use_bias) {
    // The sign and value of use_bias select the mode: -1 is a warm start, 0 a solve without bias,
    // 1 a solve with bias. The payload is cast by kind alone, so the kind must match what was
    // written there. Only the velocity copies in a and b and the rows themselves can change.
    switch (kind) {
        case PAIR_KIND_POSITION: {
            PositionConstraintData* rows = (PositionConstraintData*)payload;
            if (use_bias < 0) {
                physics_position_rows_warm_start(a->v(), &a->pose, a->m(), b->v(), &b->pose, b->m(), rows);
            } else {
                // The solve reports the impulse it applied; the joint path has no use for it.
                vec3 applied;
                physics_position_rows_solve(&applied, a->v(), &a->pose, a->m(), b->v(), &b->pose, b->m(), rows,
                                            use_bias);
            }
            break;
        }
        case PAIR_KIND_ROTATION1: {
            Rotation1ConstraintData* rows = (Rotation1ConstraintData*)payload;
            if (use_bias < 0)
                physics_rotation1_warm_start(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows);
            else
                physics_rotation1_solve(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows,
                                        inverse_h, use_bias);
            break;
        }
        case PAIR_KIND_ROTATION2: {
            Rotation2ConstraintData* rows = (Rotation2ConstraintData*)payload;
            if (use_bias < 0)
                physics_rotation2_warm_start(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows);
            else
                physics_rotation2_solve(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows,
                                        inverse_h, use_bias);
            break;
        }
        case PAIR_KIND_ROTATION3: {
            Rotation3ConstraintData* rows = (Rotation3ConstraintData*)payload;
            if (use_bias < 0)
                physics_rotation3_warm_start(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows);
            else
                physics_rotation3_solve(a->v(), a->m(), b->v(), b->m(), a->pose.rotation, b->pose.rotation, rows,
                                        use_bias);
            break;
        }
        // Kinds without joint rows leave both sides as they are.
        default: break;
    }
}

// A joint row's warm start (use_bias < 0) or solve on its two sides.
void joint_run(const PhysicsConstraintRef* ref, const PhysicsPairContext* ctx, i32 use_bias) {
    // Loads both sides, runs the rows and stores the velocities at once, so the next joint on the
    // same body starts from this one's result. Because this is a plain read, change and write, two
    // joints that share a dynamic body must not run at the same time; the colours and the
    // single-lane overflow walk see to that.
    const PairRecord* r = ref->record;
    const JointPayloadHeader* h = (const JointPayloadHeader*)r->payload;
    Side a = dynamic_body_side(ctx, h->body_a);
    Side b = joint_side_b(ctx, r, h->body_b);
    joint_rows(r->kind, r->payload, &a, &b, ctx->inverse_h, use_bias);
    write_back(&a);
    write_back(&b);
}

// The two sides of an overflow contact, with each side's delta pose and contact mass.
struct ContactSides {
    PhysicsVelocity va, vb;
    PhysicsContactMass ma, mb;
    PhysicsSolverBody* a;
    PhysicsSolverBody* b;  // null unless dynamic
    // Movement since the start of the step, as the solver bodies hold it. The defaults for b are
    // zero and identity, which mean no movement.
    vec3 dpa, dpb;
    quat dqa, dqb;
    // Set only for a kinematic b, from its state, and handed on to the row solve.
    b32 anchored;
};

// Body a is always dynamic. Body b starts as immovable static ground, with zero velocity, zero
// inverse mass and no movement, and the record's kind then replaces the parts that differ. A
// static contact therefore needs no branch of its own.
void contact_sides(ContactSides* s, const PairRecord* r, const ContactStreamData* d, PhysicsStepContext* ctx) {
    const PhysicsBodyState* sa = &ctx->states[d->body_a];
    s->a = &ctx->solver_bodies[d->body_a];
    s->va = PhysicsVelocity{s->a->linear_velocity, s->a->angular_velocity};
    s->ma = PhysicsContactMass{sa->inverse_mass, sa->inverse_inertia, sa->contact_mass_scale};
    s->dpa = s->a->delta_position;
    s->dqa = s->a->delta_rotation;
    s->b = nullptr;
    s->vb = PhysicsVelocity{pv3(0, 0, 0), pv3(0, 0, 0)};
    s->mb = PhysicsContactMass{0.0f, pv3(0, 0, 0), 1.0f};
    s->dpb = pv3(0, 0, 0);
    s->dqb = kIdentity;
    s->anchored = 0;
    if (r->kind == PAIR_KIND_CONTACT_DYNAMIC) {
        const PhysicsBodyState* sb = &ctx->states[d->body_b];
        // Setting s->b is what makes contact_write_back store b's velocity as well.
        s->b = &ctx->solver_bodies[d->body_b];
        s->vb = PhysicsVelocity{s->b->linear_velocity, s->b->angular_velocity};
        s->mb = PhysicsContactMass{sb->inverse_mass, sb->inverse_inertia, sb->contact_mass_scale};
        s->dpb = s->b->delta_position;
        s->dqb = s->b->delta_rotation;
    } else if (r->kind == PAIR_KIND_CONTACT_KINEMATIC) {
        // body_b indexes the kinematic arrays here. The mass stays zero and s->b stays null, so
        // the rows see the body's motion but cannot alter it.
        const PhysicsSolverBody* kb = &ctx->kinematic_solver_bodies[d->body_b];
        s->vb = PhysicsVelocity{kb->linear_velocity, kb->angular_velocity};
        s->dpb = kb->delta_position;
        s->dqb = kb->delta_rotation;
        s->anchored = ctx->kinematic_states[d->body_b].anchored;
    }
}

// Must follow each row call, since the rows work on the copies in ContactSides. A static or
// kinematic b has a null pointer and is skipped.
void contact_write_back(const ContactSides* s) {
    s->a->linear_velocity = s->va.linear;
    s->a->angular_velocity = s->va.angular;
    if (s->b) {
        s->b->linear_velocity = s->vb.linear;
        s->b->angular_velocity = s->vb.angular;
    }
}

}  // namespace

void physics_overflow_warm_start(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx) {
    const PairRecord* r = ref->record;
    // Contact kinds are told apart from joints and wheels by their order in the enum: everything
    // up to PAIR_KIND_CONTACT_DYNAMIC carries a ContactStreamData payload. A new contact kind has
    // to keep to that order, or its payload would be read as a joint here and in the tests like
    // this one below.
    if (r->kind > PAIR_KIND_CONTACT_DYNAMIC) return;
    ContactStreamData* d = (ContactStreamData*)r->payload;
    ContactSides s;
    contact_sides(&s, r, d, ctx);
    physics_contact_rows_warm_start(&s.va, &s.ma, &s.vb, &s.mb, d->point_rows, d->point_row_count, d->normal_impulses,
                                    d->tangent_impulses, d->total_normal_impulses, &d->rows);
    contact_write_back(&s);
}

// Serves two callers: the overflow contacts, and every joint or wheel in the colour walks, where
// it is the JointOp. ctx->use_bias has to be set before the call, as it selects the biased solve
// or the relaxing one.
void physics_overflow_solve(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx) {
    const PairRecord* r = ref->record;
    if (r->kind > PAIR_KIND_CONTACT_DYNAMIC) {
        PhysicsPairContext p;
        // The pair context holds the opposite flag. use_bias 0 becomes relax 1, and
        // physics_pair_solve turns that back into use_bias 0 for the joint rows.
        physics_pair_context_from_step(&p, ctx, ctx->use_bias == 0);
        physics_pair_solve(ref, &p);
        return;
    }
    ContactStreamData* d = (ContactStreamData*)r->payload;
    ContactSides s;
    contact_sides(&s, r, d, ctx);
    // Two dynamic bodies use the contact softness; a kinematic or static partner uses the one made
    // with twice the frequency.
    const PhysicsSoftness* soft =
        r->kind == PAIR_KIND_CONTACT_DYNAMIC ? &ctx->contact_softness : &ctx->static_softness;
    // max_push_out is a positive speed in the settings and is passed negated, as a lower limit.
    physics_contact_rows_solve(&s.va, &s.vb, &s.ma, &s.mb, s.dpa, s.dqa, s.dpb, s.dqb, d->point_rows,
                               d->point_row_count, d->normal_impulses, d->tangent_impulses, d->total_normal_impulses,
                               &d->rows, soft, -ctx->max_push_out, ctx->inverse_h, ctx->use_bias, s.anchored);
    contact_write_back(&s);
}

// Runs once per step, after the last substep has relaxed the velocities. Joints and wheels have no
// restitution and return at once.
void physics_overflow_restitution(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx) {
    const PairRecord* r = ref->record;
    if (r->kind > PAIR_KIND_CONTACT_DYNAMIC) return;
    ContactStreamData* d = (ContactStreamData*)r->payload;
    ContactSides s;
    contact_sides(&s, r, d, ctx);
    physics_contact_rows_restitution(&s.va, &s.ma, &s.vb, &s.mb, d->point_rows, d->point_row_count,
                                     d->normal_impulses, d->total_normal_impulses, &d->rows,
                                     ctx->restitution_threshold);
    contact_write_back(&s);
}

// Gives physics_joint_warm_start the JointOp signature. The relax argument does not matter to the
// joint rows, because a warm start passes them -1 instead of reading it.
void physics_joint_warm_start_from_step(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx) {
    PhysicsPairContext p;
    physics_pair_context_from_step(&p, ctx, 0);
    physics_joint_warm_start(ref, &p);
}

void physics_pair_context_from_step(PhysicsPairContext* out, const PhysicsStepContext* ctx, i32 relax) {
    // The cleared fields include first, so contacts are never counted through a context built
    // here.
    memset(out, 0, sizeof(*out));
    out->states = ctx->states;
    out->kinematic_states = ctx->kinematic_states;
    out->weight = 1.0f;
    out->h = ctx->h;
    out->inverse_h = ctx->inverse_h;
    out->relax = relax;
    // Having solver bodies set is the switch for the accessors: velocities then come from the
    // solver bodies, and poses from the start pose plus the delta.
    out->solver_bodies = ctx->solver_bodies;
    out->kinematic_solver_bodies = ctx->kinematic_solver_bodies;
    out->wheels = ctx->wheels;
}

// One entry for every record kind on both solving routes. A contact that comes this way is solved
// against the body states, so the colour path sends its contacts through physics_overflow_solve
// and the batches instead.
void physics_pair_solve(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx) {
    const u8 kind = ref->record->kind;
    if (kind <= PAIR_KIND_CONTACT_DYNAMIC) {
        physics_pair_contact_solve(ctx, ref, kind);
    } else if (kind == PAIR_KIND_WHEEL) {
        // The pair-stream path leaves wheels null, so wheel records are passed over there.
        if (ctx->wheels) physics_wheel_solve(ctx, ref);
    } else {
        joint_run(ref, ctx, ctx->relax == 0);
    }
}

// Contacts are skipped because they are warm started by their batches or by
// physics_overflow_warm_start.
void physics_joint_warm_start(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx) {
    const u8 kind = ref->record->kind;
    if (kind <= PAIR_KIND_CONTACT_DYNAMIC) return;
    if (kind == PAIR_KIND_WHEEL) {
        if (ctx->wheels) physics_wheel_warm_start(ctx, ref);
        return;
    }
    joint_run(ref, ctx, -1);
}

// ---------------------------------------------------------------------------
// Joint colours and the joint impulse cache

namespace {

// sync: 0 in the single-lane step, which walks everything on the calling thread.
// A barrier after each non-empty colour when more than one lane walks.
using JointOp = void (*)(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx);

// The lanes split each colour without locks, which relies on no two joints of one colour writing
// the same body. The order between colours comes from the barriers. rows_only leaves wheels out
// and is used for the additional relax sweeps.
void joint_colours_walk(const PhysicsColouring* c, PhysicsStepContext* ctx, i32 lane, i32 lane_count, JointOp op,
                        b32 rows_only = 0) {
    // Every lane sees the same count, so all of them leave before the first barrier or none does.
    if (c->joint_count == 0) return;
    const b32 sync = lane_count > 1;
    for (i32 colour = 0; colour < PHYSICS_COLOUR_COUNT; ++colour) {
        const i32 n = c->joint_starts[colour + 1] - c->joint_starts[colour];
        // All lanes skip an empty colour alike, so the number of barriers stays equal across
        // lanes.
        if (n <= 0) continue;
        i32 s, e;
        physics_lane_range(n, lane, lane_count, &s, &e);
        for (i32 i = s; i < e; ++i) {
            const PhysicsConstraintRef* ref = &c->joints[c->joint_starts[colour] + i];
            if (!rows_only || ref->record->kind != PAIR_KIND_WHEEL) op(ref, ctx);
        }
        // A lane whose slice is empty still has to wait here, or the barriers would no longer pair
        // up. The next colour may use bodies that this one has just written.
        if (sync) lane_sync_current();
    }
    // Overflow joints have no colour that keeps their bodies apart, so two of them can share a
    // body. Lane 0 takes them in order while the others wait.
    if (c->joint_starts[PHYSICS_COLOUR_OVERFLOW] < c->joint_count) {
        if (lane == 0)
            for (i32 i = c->joint_starts[PHYSICS_COLOUR_OVERFLOW]; i < c->joint_count; ++i)
                if (!rows_only || c->joints[i].record->kind != PAIR_KIND_WHEEL) op(&c->joints[i], ctx);
        if (sync) lane_sync_current();
    }
}

}  // namespace

void physics_joint_colours_warm_start(const PhysicsColouring* c, PhysicsStepContext* ctx, i32 lane, i32 lane_count) {
    joint_colours_walk(c, ctx, lane, lane_count, physics_joint_warm_start_from_step);
}

void physics_joint_colours_solve(const PhysicsColouring* c, PhysicsStepContext* ctx, i32 lane, i32 lane_count) {
    joint_colours_walk(c, ctx, lane, lane_count, physics_overflow_solve);
}

// Has to run on one lane with all wheel casts finished; colour_path calls it on lane 0 between two
// barriers. wheel_step is read only when there are bars, so a stream without bars does not need it
// here.
void physics_anti_roll_apply(PhysicsStepContext* ctx) {
    for (i32 i = 0; i < ctx->anti_roll_bar_count; ++i) ctx->wheel_step->anti_roll(ctx, &ctx->anti_roll_bars[i]);
}

// Walks the same colours with the same barriers as joint_colours_walk, but acts on wheel records
// only. ctx must be the caller's own step context.
void physics_wheel_colours_stop_correct(const PhysicsColouring* c, PhysicsStepContext* ctx, i32 lane,
                                        i32 lane_count) {
    if (c->joint_count == 0) return;
    PhysicsWheelStep* w = ctx->wheel_step;
    // The callback is optional. The pointer is shared by the lanes, so they all return here
    // together and no barrier is left half filled.
    if (!w || !w->stop_correct) return;
    const b32 sync = lane_count > 1;
    for (i32 colour = 0; colour < PHYSICS_COLOUR_COUNT; ++colour) {
        const i32 n = c->joint_starts[colour + 1] - c->joint_starts[colour];
        if (n <= 0) continue;
        i32 s, e;
        physics_lane_range(n, lane, lane_count, &s, &e);
        // Here i already includes the colour's start, so it indexes c->joints directly.
        for (i32 i = c->joint_starts[colour] + s; i < c->joint_starts[colour] + e; ++i)
            if (c->joints[i].record->kind == PAIR_KIND_WHEEL) w->stop_correct(ctx, &c->joints[i]);
        if (sync) lane_sync_current();
    }
    if (c->joint_starts[PHYSICS_COLOUR_OVERFLOW] < c->joint_count) {
        if (lane == 0)
            for (i32 i = c->joint_starts[PHYSICS_COLOUR_OVERFLOW]; i < c->joint_count; ++i)
                if (c->joints[i].record->kind == PAIR_KIND_WHEEL) w->stop_correct(ctx, &c->joints[i]);
        if (sync) lane_sync_current();
    }
}

// Fills each joint's payload with the impulses of the previous store, as a starting point for the
// warm start. Entries are found by the two entities and the kind instead of body indices, so a
// changed index does not lose them. The joints can be sliced without regard to colour, because
// each lane writes only its own records' payloads.
void physics_joint_cache_load(const PhysicsColouring* c, JointImpulseCache* cache, i32 lane, i32 lane_count) {
    i32 s, e;
    physics_lane_range(c->joint_count, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        const PairRecord* r = c->joints[i].record;
        // Contacts and wheels are left out. The test relies on the four joint kinds being adjacent
        // in the enum, from position to the third rotation kind.
        if (r->kind < PAIR_KIND_POSITION || r->kind > PAIR_KIND_ROTATION3) continue;
        const JointPayloadHeader* h = (const JointPayloadHeader*)r->payload;
        const JointImpulseEntry* e2 = physics_joint_cache_find(cache, h->entity_a, h->entity_b, r->kind);
        // A joint with no entry keeps the impulses its payload came with.
        if (!e2) continue;
        switch (r->kind) {
            case PAIR_KIND_POSITION: {
                PositionConstraintData* p = (PositionConstraintData*)r->payload;
                p->impulse = pv3(e2->position[0], e2->position[1], e2->position[2]);
                break;
            }
            case PAIR_KIND_ROTATION1: {
                Rotation1ConstraintData* p = (Rotation1ConstraintData*)r->payload;
                // The slot order is a contract with physics_joint_cache_save: 0 main, 1 lower
                // limit, 2 upper limit, 3 drive. Change both functions together.
                p->impulse = e2->rotation1[0];
                p->lower_impulse = e2->rotation1[1];
                p->upper_impulse = e2->rotation1[2];
                p->drive_impulse = e2->rotation1[3];
                break;
            }
            case PAIR_KIND_ROTATION2: {
                Rotation2ConstraintData* p = (Rotation2ConstraintData*)r->payload;
                p->impulse[0] = e2->rotation2[0];
                p->impulse[1] = e2->rotation2[1];
                p->cone_impulse = e2->rotation2[2];
                break;
            }
            // After the range test above, only the third rotation kind is left for this case.
            default: {
                Rotation3ConstraintData* p = (Rotation3ConstraintData*)r->payload;
                for (i32 j = 0; j < 3; ++j) p->impulse[j] = e2->rotation3[j];
                break;
            }
        }
    }
}

// Mirror of physics_joint_cache_load, with the same slots per kind. Lanes store their slices at
// the same time, so physics_joint_cache_store has to accept concurrent calls.
void physics_joint_cache_save(const PhysicsColouring* c, JointImpulseCache* cache, i32 lane, i32 lane_count) {
    i32 s, e;
    physics_lane_range(c->joint_count, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        const PairRecord* r = c->joints[i].record;
        if (r->kind < PAIR_KIND_POSITION || r->kind > PAIR_KIND_ROTATION3) continue;
        const JointPayloadHeader* h = (const JointPayloadHeader*)r->payload;
        JointImpulseEntry entry;
        // Each kind fills only its own slots; clearing keeps stack contents out of the rest of the
        // stored entry.
        memset(&entry, 0, sizeof(entry));
        entry.entity_a = h->entity_a;
        entry.entity_b = h->entity_b;
        entry.kind = r->kind;
        switch (r->kind) {
            case PAIR_KIND_POSITION: {
                const PositionConstraintData* p = (const PositionConstraintData*)r->payload;
                entry.position[0] = p->impulse.x;
                entry.position[1] = p->impulse.y;
                entry.position[2] = p->impulse.z;
                break;
            }
            case PAIR_KIND_ROTATION1: {
                const Rotation1ConstraintData* p = (const Rotation1ConstraintData*)r->payload;
                entry.rotation1[0] = p->impulse;
                entry.rotation1[1] = p->lower_impulse;
                entry.rotation1[2] = p->upper_impulse;
                entry.rotation1[3] = p->drive_impulse;
                break;
            }
            case PAIR_KIND_ROTATION2: {
                const Rotation2ConstraintData* p = (const Rotation2ConstraintData*)r->payload;
                entry.rotation2[0] = p->impulse[0];
                entry.rotation2[1] = p->impulse[1];
                entry.rotation2[2] = p->cone_impulse;
                break;
            }
            default: {
                const Rotation3ConstraintData* p = (const Rotation3ConstraintData*)r->payload;
                for (i32 j = 0; j < 3; ++j) entry.rotation3[j] = p->impulse[j];
                break;
            }
        }
        physics_joint_cache_store(cache, &entry);
    }
}

// Saves as lane 0 of 1, so the slice is the whole joint list. Must not be called while lanes are
// still solving.
void physics_joints_store_all(const PhysicsColouring* c, JointImpulseCache* cache) {
    physics_joint_cache_save(c, cache, 0, 1);
}

// ---------------------------------------------------------------------------
// The pair-stream path

namespace {

// Body b of a contact on this path: a dynamic state, a kinematic body whose velocity takes part
// (anchored), or nothing.
struct RecordContact {
    PhysicsBodyState* a;
    // Null unless b is dynamic. This alone decides whether b's result is written back and whether
    // its contacts are counted.
    PhysicsBodyState* b;
    PhysicsVelocity va, vb, presolve_a, presolve_b;
    PhysicsContactMass ma, mb;
    PhysicsPose pa, pb;
    // Whether b's velocity takes part in the rows. It is wider than the b pointer: an anchored
    // kinematic body has has_b set while b stays null.
    b32 has_b;
    b32 anchored;
};

// Reads current poses and velocities straight from the body states, so this path needs the states
// brought up to date between substeps. As in contact_sides, b starts out as immovable ground at
// the origin.
void record_contact(RecordContact* c, PhysicsPairContext* ctx, u8 kind, const ContactStreamData* d) {
    memset(c, 0, sizeof(*c));
    c->a = &ctx->states[d->body_a];
    c->va = PhysicsVelocity{c->a->linear_velocity, c->a->angular_velocity};
    c->presolve_a = PhysicsVelocity{c->a->presolve_linear_velocity, c->a->presolve_angular_velocity};
    c->ma = PhysicsContactMass{c->a->inverse_mass, c->a->inverse_inertia, c->a->contact_mass_scale};
    c->pa = PhysicsPose{c->a->centre, c->a->rotation};
    c->mb = PhysicsContactMass{0.0f, pv3(0, 0, 0), 1.0f};
    c->pb = PhysicsPose{pv3(0, 0, 0), kIdentity};
    if (kind == PAIR_KIND_CONTACT_DYNAMIC) {
        c->b = &ctx->states[d->body_b];
        c->vb = PhysicsVelocity{c->b->linear_velocity, c->b->angular_velocity};
        c->presolve_b = PhysicsVelocity{c->b->presolve_linear_velocity, c->b->presolve_angular_velocity};
        c->mb = PhysicsContactMass{c->b->inverse_mass, c->b->inverse_inertia, c->b->contact_mass_scale};
        c->pb = PhysicsPose{c->b->centre, c->b->rotation};
        c->has_b = 1;
    } else if (kind == PAIR_KIND_CONTACT_KINEMATIC) {
        const PhysicsKinematicState* k = &ctx->kinematic_states[d->body_b];
        // The pose is taken for every kinematic body, the velocity only for an anchored one. Any
        // other kinematic body acts on this path as if it stood still.
        c->pb = PhysicsPose{k->centre, k->rotation};
        if (k->anchored) {
            c->vb = PhysicsVelocity{k->linear_velocity, k->angular_velocity};
            // The solver does not change kinematic velocities, so the velocity before the solve
            // equals the current one.
            c->presolve_b = c->vb;
            c->has_b = 1;
            c->anchored = 1;
        }
    }
}

}  // namespace

// Brings a record up to date after the bodies have moved between substeps: contact rows are
// prepared again, joints get new anchors or a new relative rotation. It reads bodies but writes
// only the record's own payload, which is why different lanes may refresh records that share a
// body.
void physics_pair_refresh(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx) {
    PairRecord* r = ref->record;
    if (r->kind <= PAIR_KIND_CONTACT_DYNAMIC) {
        ContactStreamData* d = (ContactStreamData*)r->payload;
        RecordContact c;
        record_contact(&c, ctx, r->kind, d);
        physics_contact_rows_reprepare(d->point_rows, d->point_row_count, &d->rows, d->normal_impulses, &c.pa, &c.va,
                                       &c.ma, &c.pb, c.has_b ? &c.vb : nullptr, &c.mb, ctx->h, d->gravity_normal);
        // Friction starts from zero in each later substep. There are two floats per tangent entry,
        // so 3 entries clear 24 bytes.
        if (d->tangent_impulses) memset(d->tangent_impulses, 0, sizeof(f32) * 2 * (u64)d->tangent_impulse_count);
        return;
    }
    if (r->kind == PAIR_KIND_WHEEL) return;
    const JointPayloadHeader* h = (const JointPayloadHeader*)r->payload;
    // Only the poses of the two sides are used, so there is no write_back.
    const Side a = dynamic_body_side(ctx, h->body_a);
    const Side b = joint_side_b(ctx, r, h->body_b);
    if (r->kind == PAIR_KIND_POSITION) {
        physics_position_rows_reanchor((PositionConstraintData*)r->payload, &a.pose, &b.pose);
        return;
    }
    // Every rotation payload keeps the relative rotation first after its header.
    quat* relative = r->kind == PAIR_KIND_ROTATION1   ? &((Rotation1ConstraintData*)r->payload)->relative
                     : r->kind == PAIR_KIND_ROTATION2 ? &((Rotation2ConstraintData*)r->payload)->relative
                                                      : &((Rotation3ConstraintData*)r->payload)->relative;
    // Writes through the pointer into the payload, where the rotation rows find it.
    physics_quat_relative(relative, a.pose.rotation, b.pose.rotation);
}

// One iteration for one contact, applied directly to the body states. ctx->weight is one over the
// iteration count on the pair-stream path, so 4 iterations pass 0.25 each time.
void physics_pair_contact_solve(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref, u8 kind) {
    PairRecord* r = ref->record;
    ContactStreamData* d = (ContactStreamData*)r->payload;
    RecordContact c;
    record_contact(&c, ctx, kind, d);
    vec3 applied;
    // A null velocity tells the rows that b does not move. It is chosen by has_b instead of the b
    // pointer, so that an anchored kinematic body still brings its velocity in.
    const i32 touching = physics_contact_rows_solve_patch(
        &c.va, &c.ma, &c.presolve_a, c.has_b ? &c.vb : nullptr, &c.mb, c.has_b ? &c.presolve_b : nullptr,
        d->point_rows, d->point_row_count, d->normal_impulses, d->tangent_impulses, &d->rows, 1, ctx->weight, 0,
        &applied, nullptr, nullptr, nullptr, 0.0f, c.anchored);
    c.a->linear_velocity = c.va.linear;
    c.a->angular_velocity = c.va.angular;
    if (c.b) {
        c.b->linear_velocity = c.vb.linear;
        c.b->angular_velocity = c.vb.angular;
    }
    // Only the first iteration of the first substep counts, otherwise one contact would be added
    // again on every iteration. physics_rest_stabilise reads the totals.
    if (ctx->first && touching) {
        if (c.b) {
            // The second test swaps the masses, so a pair may count for one body or for both,
            // depending on how the two inverse masses compare.
            if (physics_half_or_more(c.a->inverse_mass, c.b->inverse_mass)) c.a->contact_count += 1;
            if (physics_half_or_more(c.b->inverse_mass, c.a->inverse_mass)) c.b->contact_count += 1;
        } else if (c.a->inverse_mass >= 0.0f) {
            c.a->contact_count += 1;
        }
    }
}

namespace {

// Wraps the iterator's current record so that the walk callbacks can use the functions that take a
// constraint reference. It is valid only while the iterator stays on that record.
PhysicsConstraintRef ref_of(const PairStreamIter* iter) {
    return PhysicsConstraintRef{iter->stream, iter->list, 0, iter->record};
}

}  // namespace

// user must be a PhysicsPairContext, as physics_pairstream_prepare_pass supplies it.
void physics_pair_prepare_callback(PairStreamIter* iter, void* user) {
    const PhysicsConstraintRef ref = ref_of(iter);
    physics_pair_refresh(&ref, (PhysicsPairContext*)user);
}

void physics_pair_solve_callback(PairStreamIter* iter, void* user) {
    const PhysicsConstraintRef ref = ref_of(iter);
    physics_pair_solve(&ref, (PhysicsPairContext*)user);
}

namespace {

// Groups of independent lists: one per cell (its three lists), the straddling lists, the invalid
// bucket's list. With one cell the two lists may share a body, so lane 0 walks both.
void walk_groups(PairStream* stream, PairStreamFn fn, void* user, i32 lane, i32 lane_count) {
    // All lanes take the same branch. The other lanes return at once and wait at the caller's
    // barrier while lane 0 works.
    if (stream->cell_count < 2) {
        if (lane == 0) physics_pairstream_for_each_all(stream, fn, user);
        return;
    }
    i32 s, e;
    physics_lane_range(physics_pairstream_slot_count(stream), lane, lane_count, &s, &e);
    // A slot is the smallest unit of work and goes to one lane whole, so records inside it keep
    // their order.
    for (i32 g = s; g < e; ++g) physics_pairstream_for_each_slot(stream, g, fn, user);
}

void walk_islands(PairStream* stream, PairStreamFn fn, void* user, i32 lane, i32 lane_count) {
    // With a single cell walk_groups has already walked every record, and a second walk would
    // solve them twice.
    if (stream->cell_count < 2) return;
    i32 s, e;
    physics_lane_range(physics_pairstream_island_count(stream), lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) physics_pairstream_for_each_island(stream, i, fn, user);
}

}  // namespace

// Groups and islands need no barrier between them, since refreshing a record does not write to a
// body.
void physics_pairstream_prepare_pass(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count) {
    walk_groups(stream, physics_pair_prepare_callback, ctx, lane, lane_count);
    walk_islands(stream, physics_pair_prepare_callback, ctx, lane, lane_count);
}

// Covers the groups only. The caller has to place a barrier before physics_pairstream_solve_tail,
// because the islands can touch bodies that the groups have just written.
void physics_pairstream_solve_pass(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count) {
    walk_groups(stream, physics_pair_solve_callback, ctx, lane, lane_count);
}

// Does nothing when the stream has fewer than two cells, where the solve pass has done all the
// work.
void physics_pairstream_solve_tail(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count) {
    walk_islands(stream, physics_pair_solve_callback, ctx, lane, lane_count);
}

// Removes the small sideways creep of a body at rest on something. The speed limit is the velocity
// gravity adds in one substep times a factor, 0.1 for one contact and 0.25 for more. With gravity
// 9.81, h = 1/120 and several contacts the limit is about 0.0204; below it only the velocity along
// gravity is kept.
void physics_rest_stabilise_one(PhysicsVelocity* v, f32 inverse_mass, f32 radius, i32 contact_count, vec3 gravity,
                                vec3 g_dir, f32 h, f32 stacking, i32 first, f32* contact_mass_scale) {
    if (contact_count <= 0 || inverse_mass == 0.0f) return;
    // Lowers the contact mass scale as contacts pile up. With 4 contacts and stacking 1 it becomes
    // 1 / (3 * 0.2 + 1) = 0.625. With one contact the previous value is left alone.
    if (first && contact_count > 1 && contact_mass_scale)
        *contact_mass_scale = 1.0f / ((f32)(contact_count - 1) * 0.2f * stacking + 1.0f);
    const f32 k = contact_count == 1 ? 0.1f : 0.25f;
    // The limit is held squared, so that the comparisons below need no square root.
    const f32 w = pv3_len_sq(pv3_scale(gravity, h * k));
    const vec3 along = pv3_scale(g_dir, pv3_dot(v->linear, g_dir));
    const vec3 rest = pv3_sub(v->linear, along);
    // Written as a negated less-than, so a velocity that is not a number also leaves here
    // unchanged. Zero gravity gives a limit of 0, which no velocity is below, so nothing is damped
    // then.
    if (!(pv3_len_sq(rest) < w)) return;
    v->linear = along;
    // Spin stops only when the speed at the radius is below a tenth of the linear limit; 0.01 is
    // that tenth squared. For the limit of 0.0204 and radius 0.5 this is about 0.0041 radians per
    // second. The radius test also guards the division.
    if (contact_count > 1 && radius > 0.0f && pv3_len_sq(v->angular) < 0.01f * w / (radius * radius))
        v->angular = pv3(0, 0, 0);
}

// Each body is handled from its own state alone, so any slicing works, provided the solve passes
// have finished.
void physics_rest_stabilise(PhysicsBodyState* states, i32 n, f32 h, i32 first, i32 lane, i32 lane_count) {
    i32 s, e;
    physics_lane_range(n, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        PhysicsBodyState* b = &states[i];
        const f32 g = pv3_len(b->body_gravity);
        // Avoids dividing by a vanishing length. With a zero direction the whole velocity counts
        // as sideways, but the limit is then close to zero too.
        const vec3 dir = g > 1e-8f ? pv3_scale(b->body_gravity, 1.0f / g) : pv3(0, 0, 0);
        PhysicsVelocity v = {b->linear_velocity, b->angular_velocity};
        physics_rest_stabilise_one(&v, b->inverse_mass, b->radius, b->contact_count, b->body_gravity, dir, h, 1.0f,
                                   first, &b->contact_mass_scale);
        b->linear_velocity = v.linear;
        b->angular_velocity = v.angular;
    }
}

// Moves the bodies between two substeps of the pair-stream path. The pose advances with the solved
// velocity first and gravity is added afterwards, so the new gravity is seen by the next solve
// before it moves anything.
void physics_bodies_advance(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic, i32 k, f32 h, i32 lane,
                            i32 lane_count) {
    i32 s, e;
    physics_lane_range(n, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        PhysicsBodyState* b = &states[i];
        PhysicsPose pose = {b->centre, b->rotation};
        PhysicsVelocity v = {b->linear_velocity, b->angular_velocity};
        physics_body_integrate(&pose, &v, b->linear_damping, b->angular_damping, h);
        b->centre = pose.centre;
        b->rotation = pose.rotation;
        b->linear_velocity = pv3_madd(v.linear, b->body_gravity, h);
        b->angular_velocity = v.angular;
        // Snapshot taken after gravity and before the next solve. record_contact hands it to the
        // rows as the velocity before solving.
        b->presolve_linear_velocity = b->linear_velocity;
        b->presolve_angular_velocity = b->angular_velocity;
    }
    // The kinematic array is sliced on its own, reusing s and e.
    physics_lane_range(k, lane, lane_count, &s, &e);
    for (i32 i = s; i < e; ++i) {
        PhysicsKinematicState* b = &kinematic[i];
        PhysicsPose pose = {b->centre, b->rotation};
        PhysicsVelocity v = {b->linear_velocity, b->angular_velocity};
        // No damping and no gravity. The integrated velocity in v is dropped, so a kinematic body
        // keeps the velocity it was given.
        physics_body_integrate(&pose, &v, 0.0f, 0.0f, h);
        b->centre = pose.centre;
        b->rotation = pose.rotation;
    }
}

// ---------------------------------------------------------------------------
// Body accessors

// The accessors hand out the leading {linear, angular} pair of a state or record as a velocity.
static_assert(offsetof(PhysicsBodyState, linear_velocity) == offsetof(PhysicsVelocity, linear) &&
                  offsetof(PhysicsBodyState, angular_velocity) == offsetof(PhysicsVelocity, angular),
              "a body record leads with its velocity");
static_assert(offsetof(PhysicsSolverBody, linear_velocity) == offsetof(PhysicsVelocity, linear) &&
                  offsetof(PhysicsSolverBody, angular_velocity) == offsetof(PhysicsVelocity, angular),
              "a solver state leads with its velocity");
static_assert(offsetof(PhysicsKinematicState, linear_velocity) == offsetof(PhysicsVelocity, linear) &&
                  offsetof(PhysicsKinematicState, angular_velocity) == offsetof(PhysicsVelocity, angular),
              "a kinematic record leads with its velocity");

// Returns a writable view into whichever array holds the current velocity. The casts depend on the
// layout checks above: velocity members must stay at the front of both records, in the same order.
PhysicsVelocity* physics_body_velocity_ref(const PhysicsPairContext* ctx, i32 index) {
    if (ctx->solver_bodies) return (PhysicsVelocity*)&ctx->solver_bodies[index];
    return (PhysicsVelocity*)&ctx->states[index];
}

// Gives a copy, not a reference, since no caller here may change a kinematic velocity.
void physics_kinematic_velocity(PhysicsVelocity* out, const PhysicsPairContext* ctx, i32 index) {
    if (ctx->kinematic_solver_bodies) *out = *(const PhysicsVelocity*)&ctx->kinematic_solver_bodies[index];
    else *out = *(const PhysicsVelocity*)&ctx->kinematic_states[index];
}

// On the colour path the state keeps the pose from the start of the step, and the solver body the
// movement since then. The delta rotation is multiplied on the left, so it turns the start
// rotation in world space. Without solver bodies the state's pose is current.
void physics_body_pose(PhysicsPose* out, const PhysicsPairContext* ctx, i32 index) {
    const PhysicsBodyState* s = &ctx->states[index];
    if (ctx->solver_bodies) {
        const PhysicsSolverBody* b = &ctx->solver_bodies[index];
        *out = PhysicsPose{pv3_add(s->centre0, b->delta_position), pq_mul(b->delta_rotation, s->rotation0)};
    } else {
        *out = PhysicsPose{s->centre, s->rotation};
    }
}

// Same rule as for a dynamic body, but tested on the kinematic solver array, which is null when
// there are no kinematic bodies.
void physics_kinematic_pose(PhysicsPose* out, const PhysicsPairContext* ctx, i32 index) {
    const PhysicsKinematicState* s = &ctx->kinematic_states[index];
    if (ctx->kinematic_solver_bodies) {
        const PhysicsSolverBody* b = &ctx->kinematic_solver_bodies[index];
        *out = PhysicsPose{pv3_add(s->centre0, b->delta_position), pq_mul(b->delta_rotation, s->rotation0)};
    } else {
        *out = PhysicsPose{s->centre, s->rotation};
    }
}

// ---------------------------------------------------------------------------
// The step

namespace {

struct StepRun {
    PhysicsBodyState* states;
    i32 n;
    PhysicsKinematicState* kinematic;
    i32 k;
    PairStream* stream;
    const PhysicsStepSettings* settings;
    // Null selects the pair-stream path; set, it selects the colour path.
    ContactCache* cache;
    f32 dt;
    i32 iterations;
    i32 substeps;
    f32 h;
    PhysicsSoftness contact_softness;
    PhysicsSoftness static_softness;
    b32 lanes;  // 0: the single-lane step, no barriers
    // Made by one lane and shared. Other lanes copy the pointers from the stream after the first
    // barrier of the step.
    PhysicsColouring* colouring;
    PhysicsContactBatches* batches;
};

// Iterations and substeps below 1 count as 1, which keeps the division by substeps defined. dt =
// 1/60 with 2 substeps gives h = 1/120, and the softness is made for h, not dt.
void step_coefficients(StepRun* run, const PhysicsStepSettings* settings, f32 dt) {
    run->settings = settings;
    run->dt = dt;
    run->iterations = settings->iterations > 1 ? settings->iterations : 1;
    run->substeps = settings->substeps > 1 ? settings->substeps : 1;
    run->h = dt / (f32)run->substeps;
    physics_step_softness(settings, run->h, &run->contact_softness, &run->static_softness);
}

// Lets the single-lane step share the code of the lane step, as there would be no other lane to
// meet.
inline void sync(const StepRun* run) {
    if (run->lanes) lane_sync_current();
}

// Main lane: the colouring, the batches, the solver bodies and the claim stamps.
void step_allocate(StepRun* run, PhysicsColouring* colouring, PhysicsContactBatches* batches) {
    Allocator* a = run->stream->allocator;
    // The order matters: the batches are built from the colouring, and the stamps need the batch
    // count.
    physics_graph_colour(colouring, run->stream, run->n, run->k, a);
    physics_contact_batches_build(batches, colouring, a);
    // At least one element is asked for even with n = 0, because the accessors take a non-null
    // solver_bodies as the sign that the colour path is running.
    batches->solver_bodies =
        (PhysicsSolverBody*)a->alloc(a->user, (u64)(run->n > 0 ? run->n : 1) * sizeof(PhysicsSolverBody), 16, 0);
    batches->kinematic_solver_bodies =
        run->k > 0 ? (PhysicsSolverBody*)a->alloc(a->user, (u64)run->k * sizeof(PhysicsSolverBody), 16, 0) : nullptr;
    batches->stamps =
        batches->batch_count > 0 ? (u32*)a->alloc(a->user, (u64)batches->batch_count * sizeof(u32), 16, 1) : nullptr;
    run->colouring = colouring;
    run->batches = batches;
}

// Every lane of the context, on its slices.
void step_prepare(StepRun* run, i32 lane, i32 lane_count) {
    PhysicsColouring* c = run->colouring;
    PhysicsContactBatches* b = run->batches;
    physics_prepare_body_states(b->solver_bodies, run->states, run->n, b->kinematic_solver_bodies, run->kinematic, run->k,
                               lane, lane_count);
    i32 s, e;
    physics_lane_range(b->batch_count, lane, lane_count, &s, &e);
    physics_contact_batches_prepare(b, c, run->states, run->kinematic, &run->contact_softness, &run->static_softness,
                                    s, e);
    // Overflow contacts are in no batch, so their rows are prepared in their own stream payloads.
    // This can be split over the lanes although the solve of the same contacts stays on lane 0.
    const i32 first = c->contact_starts[PHYSICS_COLOUR_OVERFLOW];
    physics_lane_range(c->contact_count - first, lane, lane_count, &s, &e);
    for (i32 i = first + s; i < first + e; ++i) {
        const PairRecord* r = c->contacts[i].record;
        ContactStreamData* d = (ContactStreamData*)r->payload;
        // Takes the whole step dt, not the substep h.
        physics_contact_stream_prepare(d, r->kind, run->states, run->kinematic, d->raw_points, d->raw_point_count,
                                       run->dt, 1.0f / run->dt, 1, 1);
    }
}

enum BatchPass { BATCH_WARM_START, BATCH_SOLVE, BATCH_RESTITUTION };

// Every non-empty colour's batches, claimed one at a time, with a barrier per colour.
void batch_colours(StepRun* run, PhysicsStepContext* ctx, BatchPass pass, i32* pass_counter, i32 lane,
                   i32 lane_count) {
    PhysicsContactBatches* b = run->batches;
    for (i32 colour = 0; colour < PHYSICS_COLOUR_COUNT; ++colour) {
        const i32 first = b->batch_starts[colour];
        // Skipped before the claim, by every lane alike, so neither the pass counter nor the
        // barriers drift apart.
        if (b->batch_starts[colour + 1] == first) continue;
        LaneBlocks blocks;
        // Each lane has its own pass counter. The counters agree because all lanes make the same
        // claims in the same order, so a pass run on some lanes only would break the claiming.
        physics_contact_batches_claim_begin(&blocks, b, colour, pass_counter, lane, lane_count);
        u32 i;
        while (lane_blocks_next(&blocks, &i)) {
            // Claimed blocks count from the start of the colour: with first = 12, block 3 is batch
            // 15.
            const i32 bi = first + (i32)i;
            if (pass == BATCH_WARM_START)
                physics_contact_batches_warm_start(b->batches, bi, bi + 1, b->solver_bodies, b->kinematic_solver_bodies);
            else if (pass == BATCH_SOLVE)
                physics_contact_batches_solve(b->batches, bi, bi + 1, b->solver_bodies, b->kinematic_solver_bodies,
                                              ctx->max_push_out, ctx->inverse_h, ctx->use_bias);
            else
                physics_contact_batches_restitution(b->batches, bi, bi + 1, b->solver_bodies,
                                                    b->kinematic_solver_bodies, ctx->restitution_threshold);
        }
        // The next colour may read velocities written here, by whichever lane claimed the batch.
        sync(run);
    }
}

// The overflow contacts in order on lane 0, then one barrier; nothing when the set is empty.
void overflow_contacts(StepRun* run, PhysicsStepContext* ctx, void (*fn)(const PhysicsConstraintRef*,
                                                                        PhysicsStepContext*),
                       i32 lane) {
    const PhysicsColouring* c = run->colouring;
    if (c->contact_starts[PHYSICS_COLOUR_OVERFLOW] >= c->contact_count) return;
    // These contacts have no colour that separates their bodies, so two may share one. One lane in
    // list order avoids clashing writes.
    if (lane == 0)
        for (i32 i = c->contact_starts[PHYSICS_COLOUR_OVERFLOW]; i < c->contact_count; ++i) fn(&c->contacts[i], ctx);
    sync(run);
}

// Only the sign of use_bias counts here. The solve reads ctx->use_bias, which the caller must have
// set already.
void joints_pass(StepRun* run, PhysicsStepContext* ctx, i32 use_bias, i32 lane, i32 lane_count) {
    if (use_bias < 0) physics_joint_colours_warm_start(run->colouring, ctx, lane, lane_count);
    else physics_joint_colours_solve(run->colouring, ctx, lane, lane_count);
}

// Batched contacts go first, then overflow contacts, then joints, so joints have the last word in
// each iteration. Each part ends with its own barriers, so the next one sees finished velocities.
void solve_pass(StepRun* run, PhysicsStepContext* ctx, i32* pass_counter, i32 lane, i32 lane_count) {
    batch_colours(run, ctx, BATCH_SOLVE, pass_counter, lane, lane_count);
    overflow_contacts(run, ctx, physics_overflow_solve, lane);
    joints_pass(run, ctx, ctx->use_bias, lane, lane_count);
}

void colour_path(StepRun* run, i32 lane, i32 lane_count) {
    PairStream* stream = run->stream;
    PhysicsColouring* c = run->colouring;
    PhysicsContactBatches* b = run->batches;
    // Each lane has its own context, so use_bias can change without sharing, while the arrays it
    // points to are common to all lanes.
    PhysicsStepContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.states = run->states;
    ctx.kinematic_states = run->kinematic;
    ctx.solver_bodies = b->solver_bodies;
    ctx.kinematic_solver_bodies = b->kinematic_solver_bodies;
    ctx.contact_softness = run->contact_softness;
    ctx.static_softness = run->static_softness;
    ctx.max_push_out = run->settings->max_push_out;
    ctx.h = run->h;
    ctx.inverse_h = 1.0f / run->h;
    ctx.inverse_dt = 1.0f / run->dt;
    ctx.restitution_threshold = run->settings->restitution_threshold;
    QV_ASSERT_MSG(stream->wheel_count <= 0 || stream->wheel_step,
                  "physics_world_step: % wheels but no wheel_step passes", stream->wheel_count);
    ctx.wheels = stream->wheels;
    ctx.wheel_count = stream->wheel_count > 0 ? stream->wheel_count : 0;
    ctx.anti_roll_bars = stream->anti_roll_bars;
    ctx.anti_roll_bar_count = stream->anti_roll_bar_count;
    ctx.wheel_step = stream->wheel_step;
    i32 pass_counter = 0;

    // The barrier after loading is needed because the warm start slices the joints by colour, so a
    // lane may warm start a joint whose impulses another lane loaded.
    if (stream->joint_cache && c->joint_count > 0) {
        physics_joint_cache_load(c, stream->joint_cache, lane, lane_count);
        sync(run);
    }
    // Dynamic and kinematic bodies are shared out as one range: n = 10 and k = 3 give 13 indices.
    const i32 nk = run->n + run->k;
    for (i32 sub = 0; sub < run->substeps; ++sub) {
        const i32 first = sub == 0;
        i32 s, e;
        if (ctx.wheel_count > 0) {
            // The wheels read chassis bodies of every slice.
            if (first) sync(run);
            physics_lane_range(ctx.wheel_count, lane, lane_count, &s, &e);
            // Cast, anti-roll and prepare are three phases with barriers between them, because the
            // bars work on wheels of any slice and the prepare has to come after them.
            ctx.wheel_step->cast(&ctx, s, e);
            sync(run);
            if (lane == 0) physics_anti_roll_apply(&ctx);
            sync(run);
            ctx.wheel_step->prepare(&ctx, s, e, first);
            sync(run);
        }
        physics_lane_range(run->n, lane, lane_count, &s, &e);
        // Velocities are integrated before the warm start, so that the solve acts on velocities
        // that already include this substep's forces.
        physics_integrate_velocities(b->solver_bodies, run->states, s, e, run->h, first);
        sync(run);

        ctx.use_bias = 0;
        batch_colours(run, &ctx, BATCH_WARM_START, &pass_counter, lane, lane_count);
        overflow_contacts(run, &ctx, physics_overflow_warm_start, lane);
        joints_pass(run, &ctx, -1, lane, lane_count);

        // With the bias on, the solve also corrects position errors. The positions are then moved
        // with these velocities, and the relax pass after that solves again without the bias.
        ctx.use_bias = 1;
        for (i32 it = 0; it < run->iterations; ++it) solve_pass(run, &ctx, &pass_counter, lane, lane_count);

        physics_lane_range(nk, lane, lane_count, &s, &e);
        physics_integrate_positions(b->solver_bodies, run->n, run->states, b->kinematic_solver_bodies, run->kinematic,
                                    run->k, run->h, s, e);
        sync(run);

        if (ctx.wheel_count > 0) {
            // Two rounds of per-wheel drift followed by correction through the colours; the second
            // round sees the corrected bodies of the first.
            for (i32 twice = 0; twice < 2; ++twice) {
                physics_lane_range(ctx.wheel_count, lane, lane_count, &s, &e);
                ctx.wheel_step->stop_drift(&ctx, s, e);
                sync(run);
                physics_wheel_colours_stop_correct(c, &ctx, lane, lane_count);
            }
        }

        // Relaxing has to follow the position update: it takes out the velocity added by the bias,
        // which would otherwise stay in the bodies as real motion.
        ctx.use_bias = 0;
        solve_pass(run, &ctx, &pass_counter, lane, lane_count);
        // One relax sweep leaves in the other rows of a joint the velocity that a limit's push-out
        // gave them, and the limit's warm start then pushes again every substep: a pendulum thrown
        // into its limit climbed above where it was let go. The joint rows relax until they agree.
        if (run->colouring->joint_count > 0 && run->colouring->joint_count > stream->wheel_count)
            for (i32 sweep = 1; sweep < PHYSICS_JOINT_RELAX_SWEEPS; ++sweep)
                joint_colours_walk(c, &ctx, lane, lane_count, physics_overflow_solve, 1);
    }

    // Without a bouncy batched contact the restitution colours change nothing: no barriers for them.
    if (b->bouncy) batch_colours(run, &ctx, BATCH_RESTITUTION, &pass_counter, lane, lane_count);
    // Has its own empty test and so runs whether or not a batched contact is bouncy.
    overflow_contacts(run, &ctx, physics_overflow_restitution, lane);

    i32 s, e;
    physics_lane_range(b->batch_count, lane, lane_count, &s, &e);
    physics_contact_batches_store(b->batches, s, e);
    physics_lane_range(nk, lane, lane_count, &s, &e);
    physics_finalize_bodies(run->states, run->n, run->kinematic, run->k, b->solver_bodies, b->kinematic_solver_bodies,
                            s, e);
    // The two stores below slice the stream and the joints in another way than the batches and
    // bodies above, so they wait until all lanes have written their results back.
    sync(run);
    physics_contact_stream_store(stream, run->cache, run->states, run->kinematic, lane, lane_count);
    if (stream->joint_cache) physics_joint_cache_save(c, stream->joint_cache, lane, lane_count);
}

void pairstream_path(StepRun* run, i32 lane, i32 lane_count) {
    // The null pointers send the accessors to the body states and leave the wheels out. The weight
    // is one over the iterations.
    PhysicsPairContext ctx = {run->states, run->kinematic, 1.0f / (f32)run->iterations, run->h, 1.0f / run->h, 0, 0,
                              nullptr, nullptr, nullptr};
    for (i32 j = 0; j < run->substeps; ++j) {
        // The first substep uses the states and rows as they were handed in. Later ones move the
        // bodies and then refresh the rows, with a barrier between because a row may need a body
        // from another lane's slice.
        if (j > 0) {
            physics_bodies_advance(run->states, run->n, run->kinematic, run->k, run->h, lane, lane_count);
            sync(run);
            physics_pairstream_prepare_pass(run->stream, &ctx, lane, lane_count);
            sync(run);
        }
        for (i32 m = 0; m < run->iterations; ++m) {
            // True once per step. It lets contacts be counted and the contact mass scale be set a
            // single time.
            ctx.first = j == 0 && m == 0;
            physics_pairstream_solve_pass(run->stream, &ctx, lane, lane_count);
            sync(run);
            physics_pairstream_solve_tail(run->stream, &ctx, lane, lane_count);
            sync(run);
            physics_rest_stabilise(run->states, run->n, run->h, ctx.first, lane, lane_count);
            sync(run);
        }
    }
}

// Path A: nothing touches and no joint exists.
void empty_path(StepRun* run, i32 lane, i32 lane_count) {
    // No barriers are needed, since no body reads another. With a cache each substep integrates
    // velocity and position; without one it follows pairstream_path, which does not advance in the
    // first substep, so 2 substeps advance once.
    for (i32 i = 0; i < run->substeps; ++i) {
        if (run->cache) {
            physics_integrate_velocities_direct(run->states, run->n, run->h, i == 0, lane, lane_count);
            physics_integrate_positions_direct(run->states, run->n, run->kinematic, run->k, run->h, lane, lane_count);
        } else if (i > 0) {
            physics_bodies_advance(run->states, run->n, run->kinematic, run->k, run->h, lane, lane_count);
        }
    }
}

// The whole step on the calling thread, without barriers. keep: the colouring and the batches
// come from the stream's allocator and stay in the stream with the phase timings, as the lane
// step leaves them; else they live in this call and the stream's stay cleared.
void step_on_one_lane(StepRun* run, b32 keep) {
    PairStream* stream = run->stream;
    const u64 t0 = os_time_ns();
    // Islands are used only without a cache, so the colour path does not pay for the partition.
    if (!run->cache && stream->islands_dirty) physics_pairstream_partition(stream);
    const u64 t1 = os_time_ns();
    // Cleared before any return, so the stream does not keep pointers from an earlier step.
    stream->colouring = nullptr;
    stream->batches = nullptr;
    if (keep) stream->partition_ms = os_ns_to_ms(os_time_diff_ns(t1, t0));
    if (stream->pushed <= 0) {
        empty_path(run, 0, 1);
        return;
    }
    if (!run->cache) {
        pairstream_path(run, 0, 1);
        return;
    }
    // Only the two headers live on the stack; step_allocate still takes their arrays from the
    // stream's allocator.
    PhysicsColouring local_colouring;
    PhysicsContactBatches local_batches;
    PhysicsColouring* c = &local_colouring;
    PhysicsContactBatches* b = &local_batches;
    if (keep) {
        Allocator* a = stream->allocator;
        c = (PhysicsColouring*)a->alloc(a->user, sizeof(PhysicsColouring), 16, 1);
        b = (PhysicsContactBatches*)a->alloc(a->user, sizeof(PhysicsContactBatches), 16, 1);
    }
    step_allocate(run, c, b);
    if (keep) {
        stream->colouring = c;
        stream->batches = b;
        stream->colouring_ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t1));
    }
    step_prepare(run, 0, 1);
    colour_path(run, 0, 1);
}

// One step as a lane job: every lane of the job runs it on its own copy of the run.
void world_step_job(void* user) {
    // A private copy, because each lane sets its own colouring and batches in it. The arrays
    // behind the pointers are shared.
    StepRun run = *(const StepRun*)user;
    PairStream* stream = run.stream;
    const PhysicsStepSettings* settings = run.settings;
    ContactCache* cache = run.cache;
    ThreadContext* tctx = tctx_get();
    // A job of one lane takes the route without barriers, but keeps the colouring, batches and
    // timings in the stream like the wider job.
    if (tctx->lane_count == 1) {
        run.lanes = 0;
        step_on_one_lane(&run, 1);
        return;
    }
    // Serial setup. The other lanes go straight to the barrier below and must not read the
    // stream's colouring or islands before it.
    if (is_main_thread()) {
        const u64 t0 = os_time_ns();
        if (!cache && stream->islands_dirty) physics_pairstream_partition(stream);
        const u64 t1 = os_time_ns();
        stream->partition_ms = os_ns_to_ms(os_time_diff_ns(t1, t0));
        stream->colouring = nullptr;
        stream->batches = nullptr;
        // Without a cache or without records the colouring stays null, and that is how the lanes
        // later tell which path to take.
        if (cache && stream->pushed > 0) {
            Allocator* a = stream->allocator;
            PhysicsColouring* c = (PhysicsColouring*)a->alloc(a->user, sizeof(PhysicsColouring), 16, 1);
            PhysicsContactBatches* b =
                (PhysicsContactBatches*)a->alloc(a->user, sizeof(PhysicsContactBatches), 16, 1);
            step_allocate(&run, c, b);
            stream->colouring = c;
            stream->batches = b;
        }
        stream->colouring_ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t1));
    }
    lane_sync(tctx, PHYSICS_STEP_SYNC_SOURCE, PHYSICS_STEP_SYNC_PREPARED);
    // Only the main thread's copy of the run was filled, so every lane takes the pointers from the
    // stream, after the barrier.
    run.colouring = stream->colouring;
    run.batches = stream->batches;

    if (stream->pushed <= 0) {
        empty_path(&run, tctx->lane, tctx->lane_count);
        lane_sync(tctx, PHYSICS_STEP_SYNC_SOURCE, PHYSICS_STEP_SYNC_EMPTY);
        return;
    }
    // Preparing uses all lanes of the job; the solve below may run on fewer.
    if (run.colouring) step_prepare(&run, tctx->lane, tctx->lane_count);
    // Lanes that are not part of the narrower scope leave here and take no part in its barriers.
    if (!lane_scope_begin_n(physics_solver_lane_count(settings, stream->pushed, tctx->lane_count))) return;
    // Read after the scope has begun, since the slices and barriers of the solve have to match the
    // lanes inside it.
    const i32 lane = tctx->lane, lane_count = tctx_lane_count();
    if (run.colouring) colour_path(&run, lane, lane_count);
    else pairstream_path(&run, lane, lane_count);
    lane_scope_end();
}

}  // namespace

// Chooses how many lanes to start. With nothing pushed the body count decides, with a fixed
// solver_lanes that number up to the capacity, otherwise the record count. Asking for 8 with a
// capacity of 6 gives 6.
u32 physics_world_step_width(const PhysicsStepSettings* settings, i32 n, i32 pushed) {
    // A negative n is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    if (pushed <= 0) return lane_job_width((u64)(n > 0 ? n : 0), PHYSICS_STEP_MIN_BODIES_PER_LANE);
    if (settings->solver_lanes > 0) {
        const u32 capacity = lane_job_capacity();
        return (u32)settings->solver_lanes < capacity ? (u32)settings->solver_lanes : capacity;
    }
    return lane_job_width((u64)pushed, PHYSICS_STEP_MIN_RECORDS_PER_LANE);
}

// A step's run record over the caller's arrays, with its coefficients for settings and dt.
static void step_run_init(StepRun* run, PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic, i32 k,
                          PairStream* stream, const PhysicsStepSettings* settings, f32 dt, ContactCache* cache,
                          b32 lanes) {
    // Leaves colouring and batches null until step_allocate or the stream supplies them.
    memset(run, 0, sizeof(*run));
    run->states = states;
    run->n = n;
    run->kinematic = kinematic;
    run->k = k;
    run->stream = stream;
    run->cache = cache;
    run->lanes = lanes;
    step_coefficients(run, settings, dt);
}

// The job receives the address of a local run, so that record must outlive every lane's copy of
// it. The result is always 0.
i32 physics_world_step(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic, i32 k, PairStream* stream,
                       const PhysicsStepSettings* settings, f32 dt, ContactCache* cache) {
    StepRun run;
    step_run_init(&run, states, n, kinematic, k, stream, settings, dt, cache, 1);
    lane_job_run(physics_world_step_width(settings, n, stream->pushed), world_step_job, &run);
    return 0;
}

// Starts no job and meets no barrier, so it can be called outside a lane context. With keep 0 the
// stream's colouring and batches are null afterwards and its timings are not updated.
i32 physics_world_step_single(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic, i32 k,
                              PairStream* stream, const PhysicsStepSettings* settings, f32 dt, ContactCache* cache) {
    StepRun run;
    step_run_init(&run, states, n, kinematic, k, stream, settings, dt, cache, 0);
    step_on_one_lane(&run, 0);
    return 0;
}
