/*
 * Simulates wheels as rays cast from a chassis, each with four solver rows against the ground it
 * hits: spring, stop, longitudinal and lateral friction. In a substep the cast writes length,
 * contact and tyre frame into the wheel state, the anti-roll bars turn lengths into bias, and
 * preparation turns all of it into slip, friction, spin and rows, so the data needs that order.
 * Warm start and solve load both bodies' velocities into a PhysicsWheelBodies in world space,
 * change that copy and write it back. Row impulses and spin live on in the wheel between these
 * calls. A last pair of passes measures how far the suspension went past its shortest length and
 * moves the poses, not the velocities.
 */
#include "qv/src/engine/physics/physics_vehicle.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "qv/src/engine/physics/physics_colouring.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vec.h"

namespace {

const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};
const f32 kTwoPi = 6.2831855f;

// The fallback covers only a vector of squared length exactly zero; the test also keeps the
// division from meeting zero.
vec3 normalize_or(vec3 v, vec3 fallback) {
    const f32 l2 = pv3_len_sq(v);
    return l2 > 0.0f ? pv3_scale(v, 1.0f / sqrtf(l2)) : fallback;
}

// The axis must be unit length, otherwise the result is not a unit quaternion; callers normalise
// it first.
quat axis_angle(vec3 axis, f32 angle) {
    const f32 s = sinf(angle * 0.5f);
    return quat{axis.x * s, axis.y * s, axis.z * s, cosf(angle * 0.5f)};
}

// q turned by the rotation vector v times sign; nothing for a vector shorter than 1e-6.
quat quat_integrate(quat q, vec3 v, f32 sign) {
    const vec3 w = pv3_scale(v, sign);
    if (pv3_len_sq(w) < 1e-12f) return q;
    const quat d = {w.x, w.y, w.z, 0.0f};
    const quat dq = pq_mul(d, q);
    return pq_normalize(quat{q.x + 0.5f * dq.x, q.y + 0.5f * dq.y, q.z + 0.5f * dq.z, q.w + 0.5f * dq.w});
}

// World inverse inertia of a side times v.
vec3 inertia_mul(const PhysicsWheelSide* s, vec3 v) {
    // Kinematic ground takes no push, so its inverse inertia counts as zero here whatever the side
    // holds.
    if (s->kind != PHYSICS_WHEEL_GROUND_DYNAMIC) return pv3(0, 0, 0);
    const quat r = pq_normalize(s->rotation);
    // The inverse inertia is a diagonal in the body's own frame, so v is turned into that frame,
    // scaled per axis and turned back.
    const vec3 local = pq_rotate_n(pq_conj(r), v);
    return pq_rotate_n(r, pv3_mul(local, s->inverse_inertia));
}

// Zero counts as positive, so a product with this sign never vanishes; the slip ratio divides by
// one.
f32 sign_of(f32 v) { return v < 0.0f ? -1.0f : 1.0f; }

// The angular terms and effective mass of a row along d at the contact point; returns K.
f32 row_terms(PhysicsWheelRow* row, const PhysicsWheelBodies* b, vec3 point, vec3 d) {
    f32 k = 0.0f;
    row->angular_a = pv3(0, 0, 0);
    row->angular_b = pv3(0, 0, 0);
    row->inv_angular_a = pv3(0, 0, 0);
    row->inv_angular_b = pv3(0, 0, 0);
    if (b->chassis.kind != PHYSICS_WHEEL_GROUND_NONE) {
        // A kinematic side still gets its lever arm, because its turning moves the contact point
        // and enters the row's relative speed, but it adds nothing to K.
        row->angular_a = pv3_cross(pv3_sub(point, b->chassis.position), d);
        row->inv_angular_a = inertia_mul(&b->chassis, row->angular_a);
        if (b->chassis.kind == PHYSICS_WHEEL_GROUND_DYNAMIC)
            k += b->chassis.inverse_mass + pv3_dot(row->angular_a, row->inv_angular_a);
    }
    if (b->ground.kind != PHYSICS_WHEEL_GROUND_NONE) {
        row->angular_b = pv3_cross(pv3_sub(point, b->ground.position), d);
        row->inv_angular_b = inertia_mul(&b->ground, row->angular_b);
        if (b->ground.kind == PHYSICS_WHEEL_GROUND_DYNAMIC)
            k += b->ground.inverse_mass + pv3_dot(row->angular_b, row->inv_angular_b);
    }
    return k;
}

// A row without softness or bias. The impulse is left alone when K is nonzero, since the warm
// start replays it; when neither side can move, both impulse and effective mass are cleared so
// that the row does nothing.
void rigid_row(PhysicsWheelRow* row, const PhysicsWheelBodies* b, vec3 point, vec3 d) {
    const f32 k = row_terms(row, b, point, d);
    row->gamma = 0.0f;
    row->bias = 0.0f;
    if (k == 0.0f) {
        row->eff_mass = 0.0f;
        row->impulse = 0.0f;
    } else {
        row->eff_mass = 1.0f / k;
    }
}

// Applies an impulse change delta along d: the chassis loses, the ground gains.
void row_apply(const PhysicsWheelRow* row, PhysicsWheelBodies* b, vec3 d, f32 delta) {
    // With d = -normal, a positive delta pushes the chassis along +normal, away from the ground,
    // and the ground the opposite way. Static and kinematic sides are skipped.
    if (b->chassis.kind == PHYSICS_WHEEL_GROUND_DYNAMIC) {
        b->chassis_linear = pv3_madd(b->chassis_linear, d, -delta * b->chassis.inverse_mass);
        b->chassis_angular = pv3_madd(b->chassis_angular, row->inv_angular_a, -delta);
    }
    if (b->ground.kind == PHYSICS_WHEEL_GROUND_DYNAMIC) {
        b->ground_linear = pv3_madd(b->ground_linear, d, delta * b->ground.inverse_mass);
        b->ground_angular = pv3_madd(b->ground_angular, row->inv_angular_b, delta);
    }
}

// Must give the same directions that physics_wheel_rows_prepare used for the angular terms, or the
// warm start would push along one line and turn about another. The comparison relies on spring and
// stop being numbered before the two friction rows.
vec3 row_direction(const PhysicsWheelState* s, i32 row) {
    if (row <= PHYSICS_WHEEL_ROW_STOP) return pv3_neg(s->normal);
    return row == PHYSICS_WHEEL_ROW_LONG ? pv3_neg(s->forward) : pv3_neg(s->side);
}

PhysicsWheel* wheel_of(void* wheels, const PhysicsConstraintRef* ref) {
    const WheelConstraintData* d = (const WheelConstraintData*)ref->record->payload;
    return &((PhysicsWheel*)wheels)[d->wheel];
}

// The chassis entity's pose from its solver body: origin and rotation.
void chassis_pose(PhysicsStepContext* ctx, const PhysicsWheel* w, vec3* origin, quat* rotation, vec3* centre) {
    // The solver keeps a body as its starting pose plus a delta, so the current pose is put
    // together from both. The solver's rotation also contains frame_rotation, which is taken off
    // on the right to get the entity's rotation; the centre of mass offset is then turned by that
    // to find the origin.
    const PhysicsBodyState* st = &ctx->states[w->chassis_index];
    const PhysicsSolverBody* sb = &ctx->solver_bodies[w->chassis_index];
    *centre = pv3_add(st->centre0, sb->delta_position);
    const quat solver = pq_mul(sb->delta_rotation, st->rotation0);
    *rotation = pq_normalize(pq_mul(solver, pq_conj(w->frame_rotation)));
    *origin = pv3_sub(*centre, pq_rotate_n(*rotation, w->com_local));
}

// Carried through the callbacks of all layers, so best holds the nearest accepted fraction over
// every layer visited so far, not just the current one.
struct CastQuery {
    const PhysicsWheelSettings* settings;
    vec3 start;
    vec3 end;
    vec3 up;
    f32 slope_cos;
    i32 layer;
    f32 best;
    b32 hit;
    PhysicsWheelHit* out;
};

i32 wheel_hit_callback(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    CastQuery* q = (CastQuery*)user;
    PhysicsRayHit r;
    if (!collider_raycast(q->start, q->end, &hit->body.collider, hit->body.pos, hit->body.rot, hit->body.scale, &r))
        return 0;
    // Written with negated comparisons so that a NaN fraction or slope is rejected too. Equal
    // fractions keep the earlier hit, and a surface too steep against up is ignored, letting a
    // farther, flatter one win.
    if (!(r.fraction < q->best) || !(pv3_dot(r.normal, q->up) > q->slope_cos)) return 0;
    q->best = r.fraction;
    q->hit = 1;
    // The output is written only for an accepted hit, so it stays untouched when the ray finds
    // nothing usable.
    q->out->layer = q->layer;
    q->out->slot = hit->slot;
    q->out->body = hit->source_index;
    q->out->contact_point = r.point;
    q->out->normal = r.normal;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings, cast and contact frame

static void curve_set(PhysicsFrictionCurve* c, f32 x1, f32 y1, f32 x2, f32 y2) {
    // Clearing first makes knot 0 the point (0, 0): no slip gives no grip, and the curve climbs
    // from there to the first given knot.
    memset(c, 0, sizeof(*c));
    c->knot_x[1] = x1;
    c->knot_y[1] = y1;
    c->knot_x[2] = x2;
    c->knot_y[2] = y2;
    c->knot_count = 3;
}

// Stiffness, damping and the attachment point stay zero. With zero stiffness and damping
// physics_wheel_rows_prepare builds a rigid spring row, so a caller who wants a springy suspension
// has to set them.
void physics_wheel_settings_default(PhysicsWheelSettings* out) {
    memset(out, 0, sizeof(*out));
    out->suspension_dir = pv3(0, -1, 0);
    out->steer_axis = pv3(0, 1, 0);
    out->wheel_up = pv3(0, 1, 0);
    out->wheel_forward = pv3(0, 0, 1);
    out->min_length = 0.3f;
    out->max_length = 0.5f;
    out->radius = 0.3f;
    out->width = 0.1f;
    out->inertia = 0.9f;
    out->spin_damping = 0.2f;
    out->max_brake_torque = 1500.0f;
    out->max_handbrake_torque = 4000.0f;
    curve_set(&out->long_curve, 0.06f, 1.2f, 0.2f, 1.0f);
    // The lateral knots are in degrees of slip angle, the longitudinal ones are plain slip ratios.
    curve_set(&out->lat_curve, 3.0f, 1.2f, 20.0f, 1.0f);
}

f32 physics_cos_deg(f32 degrees) { return cosf(degrees * 0.017453292f); }

b32 physics_wheel_cast(const PhysicsWheelSettings* s, vec3 position, quat rotation,
                       const CollisionLayer* const* layers, i32 layer_count, u64 filter,
                       PhysicsWheelExclusion exclusion, vec3 up, f32 slope_cos, PhysicsWheelHit* out) {
    const quat r = pq_normalize(rotation);
    const vec3 a = pv3_add(position, pq_rotate_n(r, s->attach));
    const vec3 d = pq_rotate_n(r, s->suspension_dir);
    // The ray runs from the attachment to the bottom of the tyre at full extension, which takes
    // suspension_dir to be a unit vector. With the defaults that is 0.3 + 0.5 = 0.8.
    const f32 reach = s->radius + s->max_length;
    CastQuery q = {s, a, pv3_madd(a, d, reach), up, slope_cos, 0, PHYSICS_WHEEL_FAR, 0, out};
    const aabb box = {pv3_min(q.start, q.end), pv3_max(q.start, q.end)};
    for (i32 i = 0; i < layer_count; ++i) {
        q.layer = i;
        CollisionLayerExclusion ex = {nullptr, -1};
        // A body index means something only within its own layer, so the exclusion is applied to
        // that layer alone and the others get an empty one.
        if (exclusion.layer == i) ex = CollisionLayerExclusion{layers[i], exclusion.body};
        collision_layer_query_aabb(&box, layers[i], filter, &ex, wheel_hit_callback, &q);
    }
    if (!q.hit) return 0;
    // The hit lies one radius below the wheel centre. With a reach of 0.8, fraction 0.875 is 0.7
    // along the ray, giving length 0.4; fraction 0.25 would give -0.1 and is held at 0.
    const f32 length = reach * q.best - s->radius;
    out->length = length > 0.0f ? length : 0.0f;
    return 1;
}

// Builds the tyre's two directions in the contact plane. Steering turns the wheel's axes in the
// chassis frame, the axle comes from them, and its cross product with the normal is the rolling
// direction. With the default axes, no steering and n = (0, 1, 0) the axle is (-1, 0, 0), forward
// is (0, 0, 1) and side is (-1, 0, 0).
void physics_wheel_frame(const PhysicsWheelSettings* s, f32 steering, quat rotation, vec3 n, vec3* out_forward,
                         vec3* out_side) {
    const quat steer = axis_angle(normalize_or(s->steer_axis, pv3(0, 1, 0)), steering);
    const vec3 u = pq_rotate_n(steer, s->wheel_up);
    const vec3 f = pq_rotate_n(steer, s->wheel_forward);
    const vec3 axle = normalize_or(pv3_cross(f, u), pv3(-1, 0, 0));
    const vec3 ref = normalize_or(pv3_cross(u, axle), pv3(0, 0, 1));
    const quat r = pq_normalize(rotation);
    const vec3 world_axle = pq_rotate_n(r, axle);
    vec3 forward = pv3_cross(n, world_axle);
    const f32 l2 = pv3_len_sq(forward);
    // An axle along the normal leaves no rolling direction, so some unit vector perpendicular to n
    // is taken. Choosing by the larger of |x| and |y| keeps the divisor nonzero for every nonzero
    // n.
    if (l2 <= 1.1754944e-38f) {
        if (fabsf(n.x) > fabsf(n.y)) forward = pv3_scale(pv3(n.z, 0.0f, -n.x), 1.0f / sqrtf(n.x * n.x + n.z * n.z));
        else forward = pv3_scale(pv3(0.0f, n.z, -n.y), 1.0f / sqrtf(n.y * n.y + n.z * n.z));
    } else {
        forward = pv3_scale(forward, 1.0f / sqrtf(l2));
        // The cross product changes sign with the normal; comparing with the wheel's own forward
        // keeps the result pointing the way the wheel faces.
        if (pv3_dot(forward, pq_rotate_n(r, ref)) < 0.0f) forward = pv3_neg(forward);
    }
    *out_forward = forward;
    *out_side = normalize_or(pv3_cross(forward, n), pv3(0, 0, 0));
}

// Recomputes the length by meeting the ray with the stored contact plane instead of casting again.
// The direction d must be unit length for t to be a distance.
void physics_wheel_replane_at(const PhysicsWheelSettings* s, PhysicsWheelState* state, vec3 origin, vec3 d) {
    if (!state->contact) return;
    const f32 dn = pv3_dot(d, state->normal);
    // Only a ray heading into the plane can meet it usefully; one that is parallel or leaving
    // counts as fully extended, and this also keeps the division below away from zero.
    if (dn < -1e-6f) {
        const f32 t = pv3_dot(pv3_sub(state->contact_point, origin), state->normal) / dn;
        // The contact point slides along the plane to stay under the moved chassis. If the plane
        // is 0.7 along the ray and the radius 0.3, the new length is 0.4.
        state->contact_point = pv3_madd(origin, d, t);
        const f32 l = t - s->radius;
        state->length = fminf(s->max_length, l > 0.0f ? l : 0.0f);
    } else {
        state->length = s->max_length;
    }
}

void physics_wheel_replane(const PhysicsWheelSettings* s, PhysicsWheelState* state, vec3 position, quat rotation) {
    if (!state->contact) return;
    const quat r = pq_normalize(rotation);
    const vec3 a = pv3_add(position, pq_rotate_n(r, s->attach));
    const vec3 d = pq_rotate_n(r, s->suspension_dir);
    physics_wheel_replane_at(s, state, a, d);
    physics_wheel_frame(s, state->steering, r, state->normal, &state->forward, &state->side);
    // Height of the wheel centre along the normal, the value physics_wheel_stop_drift measures
    // against. It has to be renewed with every change of length or normal.
    state->reference = pv3_dot(pv3_madd(a, d, state->length), state->normal);
}

f32 physics_wheel_stop_drift(const PhysicsWheelSettings* s, const PhysicsWheelState* state, vec3 solver_position,
                             quat rotation, vec3 com_local) {
    const quat r = pq_normalize(rotation);
    const vec3 origin = pv3_sub(solver_position, pq_rotate_n(r, com_local));
    // Where the wheel centre would be at the shortest allowed length. If the attachment is 0.55
    // above flat ground and the radius 0.3, the length is 0.25 and the reference 0.3; a min_length
    // of 0.3 puts this point at 0.25, a drift of -0.05. Negative means compressed too far.
    const vec3 p = pv3_add(origin, pq_rotate_n(r, pv3_madd(s->attach, s->suspension_dir, s->min_length)));
    return pv3_dot(p, state->normal) - state->reference;
}

// ---------------------------------------------------------------------------
// Tyres, spin and rows

f32 physics_curve_eval(const PhysicsFrictionCurve* c, f32 x) {
    // Knots must ascend in x, and those past the fourth are ignored. Outside the knots the curve
    // stays flat at its end value. On the default longitudinal curve x = 0.13 lies halfway between
    // 0.06 and 0.2 and gives 1.1.
    const u32 n = c->knot_count > 4 ? 4 : c->knot_count;
    if (n == 0) return 0.0f;
    u32 i = 0;
    while (i < n && c->knot_x[i] < x) ++i;
    if (i == 0) return c->knot_y[0];
    if (i == n) return c->knot_y[n - 1];
    const f32 x0 = c->knot_x[i - 1], x1 = c->knot_x[i];
    const f32 t = x1 > x0 ? (x - x0) / (x1 - x0) : 1.0f;
    return c->knot_y[i - 1] + (c->knot_y[i] - c->knot_y[i - 1]) * t;
}

// The tyre's grip a and the ground's friction b are averaged by their weights, except that a tyre
// weight of zero asks for the geometric mean. For a = 1.2 and b = 0.3 that mean is 0.6, while
// weights t = 3 and g = 1 give 0.975.
f32 physics_wheel_combine_friction(f32 t, f32 g, f32 a, f32 b) {
    if (t == 0.0f) return sqrtf(a * b);
    QV_ASSERT_MSG(t > 0.0f && g >= 0.0f, PHYSICS_VEHICLE_MSG_WEIGHTS);
    return (t * a + g * b) / (g + t);
}

void physics_wheel_tire_update(const PhysicsWheelSettings* s, PhysicsWheelState* st, f32 h, vec3 linear,
                               vec3 angular, vec3 position, f32 ground_friction, f32 tire_weight, f32 ground_weight) {
    // Damping is held at zero so that a large h * spin_damping stops the wheel and never turns it
    // backwards.
    const f32 keep = 1.0f - h * s->spin_damping;
    st->spin *= keep > 0.0f ? keep : 0.0f;
    // Wraps the angle to within half a turn of zero, so it does not lose precision as the wheel
    // keeps rolling.
    st->angle = remainderf(st->angle + st->spin * h, kTwoPi);
    if (!st->contact) {
        st->slip_ratio = st->slip_angle = st->mu_long = st->mu_lat = 0.0f;
        return;
    }
    vec3 v = pv3_add(linear, pv3_cross(angular, pv3_sub(st->contact_point, position)));
    // Slip is measured against the moving ground, and only the part of the velocity lying in the
    // contact plane counts.
    v = pv3_sub(v, st->ground_velocity);
    const vec3 vt = pv3_sub(v, pv3_scale(st->normal, pv3_dot(st->normal, v)));
    const f32 sp = pv3_dot(vt, st->forward);
    // Speed mismatch relative to road speed. A spin of 40 with radius 0.3 gives a surface speed of
    // 12; at a road speed of 10 the ratio is 0.2. The floor of 0.001 keeps a standing car from
    // dividing by zero.
    st->slip_ratio = fabsf((st->spin * s->radius - sp) / (sign_of(sp) * fmaxf(fabsf(sp), 0.001f)));
    const f32 vlen = pv3_len(vt);
    // Rounding can push the quotient just above 1, where acosf would return NaN. Below 0.001 the
    // direction of travel means nothing, so the angle is taken as zero.
    st->slip_angle = vlen < 0.001f ? 0.0f : acosf(fminf(fabsf(sp) / vlen, 1.0f));
    st->mu_long = physics_wheel_combine_friction(tire_weight, ground_weight,
                                                 physics_curve_eval(&s->long_curve, st->slip_ratio), ground_friction);
    st->mu_lat = physics_wheel_combine_friction(
        tire_weight, ground_weight, physics_curve_eval(&s->lat_curve, st->slip_angle * 57.295776f), ground_friction);
}

void physics_wheel_drive(const PhysicsWheelSettings* s, PhysicsWheelState* st, f32 torque, f32 h) {
    st->spin += torque * h / s->inertia;
}

// Brakes can stop the wheel but not reverse it. What torque remains after stopping it is handed to
// the tyre as lock_impulse, which physics_wheel_friction_solve uses to hold the chassis.
void physics_wheel_brake(const PhysicsWheelSettings* s, PhysicsWheelState* st, f32 brake, f32 handbrake, f32 h) {
    const f32 t = brake * s->max_brake_torque + handbrake * s->max_handbrake_torque;
    if (t <= 0.0f) {
        st->lock_impulse = 0.0f;
        return;
    }
    // The torque that would bring the spin to exactly zero within h. For spin 10, inertia 0.9 and
    // h = 0.01 it is 900; a brake torque of 1500 leaves 600, a lock impulse of 600 * 0.01 / 0.3 =
    // 20.
    const f32 stop = fabsf(st->spin) * s->inertia / h;
    if (t > stop) {
        st->spin = 0.0f;
        st->lock_impulse = (t - stop) * h / s->radius;
    } else {
        st->spin -= sign_of(st->spin) * t * h / s->inertia;
        st->lock_impulse = 0.0f;
    }
}

b32 physics_wheel_motor_solve(PhysicsWheelMotor* m, const PhysicsWheelSettings* s, PhysicsWheelState* st, f32 h) {
    if (m->motor_max_torque <= 0.0f) return 0;
    const f32 limit = m->motor_max_torque * h;
    const f32 old = m->motor_impulse;
    // The clamp is on the total motor impulse of the accumulated iterations, not on this one's
    // change, so repeated calls cannot exceed max torque times h, and a later call may take back
    // what an earlier one gave.
    const f32 next = pclampf((m->motor_speed - st->spin) * s->inertia + old, -limit, limit);
    st->spin += (next - old) / s->inertia;
    m->motor_impulse = next;
    return next != old;
}

void physics_wheel_motor_warm(const PhysicsWheelMotor* m, const PhysicsWheelSettings* s, PhysicsWheelState* st) {
    if (m->motor_max_torque > 0.0f) st->spin += m->motor_impulse / s->inertia;
}

void physics_wheel_rows_prepare(const PhysicsWheelSettings* s, const PhysicsWheelState* st, PhysicsWheelRow rows[4],
                                f32 h, const PhysicsWheelBodies* b) {
    // Without contact every impulse is dropped, so a wheel that lands again does not warm start
    // with what it carried before take-off.
    if (!st->contact) {
        for (i32 i = 0; i < 4; ++i) {
            rows[i].eff_mass = 0.0f;
            rows[i].impulse = 0.0f;
        }
        return;
    }
    const vec3 p = st->contact_point;
    const vec3 down = pv3_neg(st->normal);
    PhysicsWheelRow* spring = &rows[PHYSICS_WHEEL_ROW_SPRING];
    if (s->max_length > s->min_length) {
        const f32 k_total = row_terms(spring, b, p, down);
        const vec3 dir = pq_rotate_n(pq_normalize(b->chassis_frame), s->suspension_dir);
        // The spring works along the suspension but its row along the normal, so stiffness and
        // damping grow as the two diverge. The floor of 0.1 limits that growth to ten times.
        const f32 w = fmaxf(0.1f, pv3_dot(dir, down));
        const f32 k = s->stiffness / w, c = s->damping / w;
        if (k_total == 0.0f) {
            spring->impulse = 0.0f;
            spring->eff_mass = 0.0f;
        } else if (k > 0.0f || c > 0.0f) {
            // Implicit spring as a soft row. With k = 20000, c = 1000, h = 0.01 and w = 1, gamma
            // is 1 / 12; compressed by 0.1 the bias is about -1.667. At rest the impulse settles
            // at -bias / gamma = 20, which is k * 0.1 * h.
            spring->gamma = 1.0f / ((k * h + c) * h);
            spring->bias = k * h * spring->gamma * (st->length - s->max_length - s->spring_offset) + st->anti_roll;
            spring->eff_mass = 1.0f / (spring->gamma + k_total);
        } else {
            // With neither stiffness nor damping gamma would divide by zero, so the row becomes
            // rigid and only the anti-roll bias remains.
            spring->bias = st->anti_roll;
            spring->gamma = 0.0f;
            spring->eff_mass = 1.0f / k_total;
        }
    } else {
        spring->eff_mass = 0.0f;
        spring->impulse = 0.0f;
    }
    PhysicsWheelRow* stop = &rows[PHYSICS_WHEEL_ROW_STOP];
    // The hard stop exists only while the suspension is shorter than allowed; otherwise its
    // impulse is cleared so that it does not feed the friction limit.
    if (s->min_length > st->length) {
        rigid_row(stop, b, p, down);
    } else {
        stop->eff_mass = 0.0f;
        stop->impulse = 0.0f;
    }
    rigid_row(&rows[PHYSICS_WHEEL_ROW_LONG], b, p, pv3_neg(st->forward));
    rigid_row(&rows[PHYSICS_WHEEL_ROW_LAT], b, p, pv3_neg(st->side));
}

// One iteration on one row. u is the chassis speed along d minus the ground's at the contact, and
// d must be the direction the row was prepared with.
b32 physics_wheel_row_solve(PhysicsWheelRow* row, PhysicsWheelBodies* b, vec3 d, f32 lower, f32 upper) {
    f32 u = 0.0f;
    if (b->chassis.kind != PHYSICS_WHEEL_GROUND_NONE)
        u += pv3_dot(d, b->chassis_linear) + pv3_dot(row->angular_a, b->chassis_angular);
    if (const PhysicsVelocity* g = physics_wheel_ground_velocity(b))
        u -= pv3_dot(d, g->linear) + pv3_dot(row->angular_b, g->angular);
    const f32 old = row->impulse;
    // Clamps the accumulated impulse, then applies only the difference. With old = 30, effective
    // mass 100, u = -0.5, no softness and a lower limit of 0, the sum is -20, next is 0 and delta
    // is -30: just what was given is taken back.
    const f32 next = pclampf(old + row->eff_mass * (u - row->gamma * old - row->bias), lower, upper);
    const f32 delta = next - old;
    row->impulse = next;
    if (delta == 0.0f) return 0;
    row_apply(row, b, d, delta);
    return 1;
}

b32 physics_wheel_rows_solve_normal(PhysicsWheelRow rows[4], const PhysicsWheelState* st, PhysicsWheelBodies* b) {
    if (!st->contact) return 0;
    b32 changed = 0;
    const vec3 down = pv3_neg(st->normal);
    // The lower limit of 0 lets the ground push the chassis but never pull it down.
    for (i32 i = PHYSICS_WHEEL_ROW_SPRING; i <= PHYSICS_WHEEL_ROW_STOP; ++i)
        if (rows[i].eff_mass != 0.0f) changed |= physics_wheel_row_solve(&rows[i], b, down, 0.0f, PHYSICS_WHEEL_FAR);
    return changed;
}

b32 physics_wheel_friction_solve(const PhysicsWheelSettings* s, PhysicsWheelState* st, PhysicsWheelRow rows[4],
                                 PhysicsWheelBodies* b) {
    if (!st->contact) return 0;
    b32 changed = 0;
    // The friction limits use the normal impulses as they stand now, so the normal rows have to be
    // solved before this in each iteration.
    const f32 normal_impulse = rows[PHYSICS_WHEEL_ROW_SPRING].impulse + rows[PHYSICS_WHEEL_ROW_STOP].impulse;
    st->lat_limit = normal_impulse * st->mu_lat;
    const f32 limit = normal_impulse * st->mu_long;
    PhysicsWheelRow* lon = &rows[PHYSICS_WHEEL_ROW_LONG];
    const vec3 back = pv3_neg(st->forward);
    vec3 v = pv3_add(b->chassis_linear, pv3_cross(b->chassis_angular, pv3_sub(st->contact_point, b->chassis.position)));
    const f32 speed = pv3_dot(st->forward, pv3_sub(v, st->ground_velocity));
    if (st->lock_impulse != 0.0f) {
        // A locked wheel acts as a plain brake: the range allows only impulses against the
        // direction of travel, up to the smaller of grip and leftover brake torque.
        const f32 m = fminf(limit, st->lock_impulse);
        changed |= speed >= 0.0f ? physics_wheel_row_solve(lon, b, back, -m, 0.0f)
                                 : physics_wheel_row_solve(lon, b, back, 0.0f, m);
    } else {
        const f32 old = lon->impulse;
        // The impulse that brings the wheel to rolling speed. With spin 40, speed 9, radius 0.3
        // and inertia 0.9 the mismatch is 10 and the impulse 30 if grip allows.
        const f32 target = pclampf((st->spin - speed / s->radius) * s->inertia / s->radius + old, -limit, limit);
        // Equal limits force the row to exactly this target, so its own relative speed does not
        // matter here.
        changed |= physics_wheel_row_solve(lon, b, back, target, target);
        // The tyre's reaction on the wheel. In the same example spin drops by 30 * 0.3 / 0.9 = 10
        // to 30, which is 9 / 0.3, pure rolling.
        st->spin -= (lon->impulse - old) * s->radius / s->inertia;
    }
    changed |= physics_wheel_row_solve(&rows[PHYSICS_WHEEL_ROW_LAT], b, pv3_neg(st->side), -st->lat_limit,
                                       st->lat_limit);
    return changed;
}

void physics_wheel_rows_warm(PhysicsWheelRow rows[4], const PhysicsWheelState* st, PhysicsWheelBodies* b, f32 scale) {
    if (!st->contact) return;
    for (i32 i = 0; i < 4; ++i) {
        // The longitudinal impulse starts again from zero: replaying it on the bodies would need
        // the matching change of spin, which this pass does not make.
        rows[i].impulse *= i == PHYSICS_WHEEL_ROW_LONG ? 0.0f : scale;
        if (rows[i].impulse != 0.0f) row_apply(&rows[i], b, row_direction(st, i), rows[i].impulse);
    }
}

// Moves positions directly and leaves velocities alone, so the correction adds no bounce. A NaN
// drift is refused along with a non-negative one.
b32 physics_wheel_stop_correct(const PhysicsWheelState* st, PhysicsWheelBodies* b, f32 drift, f32 factor) {
    if (!(drift < 0.0f)) return 0;
    PhysicsWheelRow row;
    memset(&row, 0, sizeof(row));
    // Built afresh from the current poses, because the solver's stop row belongs to the poses of
    // the preparation and may be empty.
    rigid_row(&row, b, st->contact_point, pv3_neg(st->normal));
    if (row.eff_mass == 0.0f) return 0;
    // A pseudo impulse that closes factor * |drift| at the contact, shared by both sides according
    // to inverse mass and inertia. A drift of -0.05 with factor 0.2 moves them 0.01 apart.
    const f32 p = -row.eff_mass * factor * drift;
    // Lifting the chassis at the contact point: along the normal, turned about r_a x normal.
    if (b->chassis.kind == PHYSICS_WHEEL_GROUND_DYNAMIC) {
        b->chassis.position = pv3_madd(b->chassis.position, st->normal, p * b->chassis.inverse_mass);
        b->chassis.rotation = quat_integrate(b->chassis.rotation, pv3_scale(row.inv_angular_a, p), -1.0f);
    }
    if (b->ground.kind == PHYSICS_WHEEL_GROUND_DYNAMIC) {
        b->ground.position = pv3_madd(b->ground.position, st->normal, -p * b->ground.inverse_mass);
        b->ground.rotation = quat_integrate(b->ground.rotation, pv3_scale(row.inv_angular_b, p), 1.0f);
    }
    return 1;
}

void physics_anti_roll_force(PhysicsWheelState* a, PhysicsWheelState* b, f32 stiffness, f32 factor) {
    if (a->contact && b->contact) {
        // The shorter side gets the negative bias, which raises its spring impulse, and the longer
        // side the opposite. Lengths 0.3 and 0.4 with stiffness 5000 and factor 0.01 give -5 for a
        // and +5 for b.
        const f32 f = (b->length - a->length) * stiffness * factor;
        a->anti_roll = -f;
        b->anti_roll = f;
    } else {
        // Cleared when either wheel is airborne, or the last value would go on biasing the wheel
        // still on the ground.
        a->anti_roll = 0.0f;
        b->anti_roll = 0.0f;
    }
}

// ---------------------------------------------------------------------------
// The solver's wheel passes

void physics_wheel_side_init(PhysicsWheelSide* out, i32 kind, const PhysicsMass* mass, const PhysicsPose* pose) {
    out->kind = kind;
    out->inverse_mass = mass->inverse_mass;
    out->inverse_inertia = mass->inverse_inertia;
    out->rotation = pose->rotation;
    out->position = pose->centre;
}

// physics_wheel_ground_velocity reads these two fields through a PhysicsVelocity pointer, which
// works only while they are laid out the same way.
static_assert(offsetof(PhysicsWheelBodies, ground_angular) == offsetof(PhysicsWheelBodies, ground_linear) +
                                                                   offsetof(PhysicsVelocity, angular),
              "the ground's velocities make a velocity pair");

const PhysicsVelocity* physics_wheel_ground_velocity(const PhysicsWheelBodies* b) {
    if (b->ground.kind == PHYSICS_WHEEL_GROUND_NONE) return nullptr;
    return (const PhysicsVelocity*)&b->ground_linear;
}

// A dynamic side: its mass, pose and velocity reference, the angular velocity turned to world.
static PhysicsVelocity* side_dynamic(PhysicsWheelSide* side, vec3* linear, vec3* angular,
                                     const PhysicsPairContext* ctx, i32 index) {
    const PhysicsBodyState* st = &ctx->states[index];
    const PhysicsMass mass = {st->inverse_mass, st->inverse_inertia};
    PhysicsPose pose;
    physics_body_pose(&pose, ctx, index);
    physics_wheel_side_init(side, PHYSICS_WHEEL_GROUND_DYNAMIC, &mass, &pose);
    // Velocities are copied to the caller and the reference is kept so that
    // physics_wheel_write_back can store them. The stored angular velocity is in the body's frame,
    // the copy in world space.
    PhysicsVelocity* v = physics_body_velocity_ref(ctx, index);
    *linear = v->linear;
    *angular = pq_rotate_n(pq_normalize(side->rotation), v->angular);
    return v;
}

void physics_wheel_bodies(const PhysicsPairContext* ctx, const PhysicsWheel* w, PhysicsWheelBodies* out) {
    memset(out, 0, sizeof(*out));
    out->chassis_ref = side_dynamic(&out->chassis, &out->chassis_linear, &out->chassis_angular, ctx, w->chassis_index);
    // Takes frame_rotation off the solver's rotation, since the suspension direction is given in
    // the entity's frame.
    out->chassis_frame = pq_normalize(pq_mul(out->chassis.rotation, pq_conj(w->frame_rotation)));
    // The clearing above left a zero quaternion, so wheels on static ground get a proper rotation
    // here.
    out->ground.rotation = kIdentity;
    if (w->ground_index >= 0) {
        out->ground_ref = side_dynamic(&out->ground, &out->ground_linear, &out->ground_angular, ctx, w->ground_index);
    } else if (w->ground_kind == PHYSICS_WHEEL_GROUND_KINEMATIC && w->ground_kinematic >= 0) {
        // Zero inverse mass and inertia: the ground's motion enters the rows, but no impulse
        // changes it. ground_ref also stays null, so nothing is written back.
        const PhysicsMass none = {0.0f, pv3(0, 0, 0)};
        PhysicsPose pose;
        physics_kinematic_pose(&pose, ctx, w->ground_kinematic);
        physics_wheel_side_init(&out->ground, PHYSICS_WHEEL_GROUND_KINEMATIC, &none, &pose);
        PhysicsVelocity v;
        physics_kinematic_velocity(&v, ctx, w->ground_kinematic);
        out->ground_linear = v.linear;
        out->ground_angular = pq_rotate_n(pq_normalize(out->ground.rotation), v.angular);
    }
}

void physics_wheel_write_back(const PhysicsWheelBodies* b) {
    b->chassis_ref->linear = b->chassis_linear;
    // Must use the rotation the velocity was loaded with, so that turning to world space and back
    // changes nothing but the solved impulses.
    b->chassis_ref->angular = pq_rotate_n(pq_conj(pq_normalize(b->chassis.rotation)), b->chassis_angular);
    if (b->ground_ref) {
        b->ground_ref->linear = b->ground_linear;
        b->ground_ref->angular = pq_rotate_n(pq_conj(pq_normalize(b->ground.rotation)), b->ground_angular);
    }
}

static void wheels_anti_roll(PhysicsStepContext* ctx, const PhysicsAntiRollBar* bar) {
    PhysicsWheel* wheels = (PhysicsWheel*)ctx->wheels;
    physics_anti_roll_force(&wheels[bar->wheel_a].state, &wheels[bar->wheel_b].state, bar->stiffness, ctx->h);
}

// Fills the table of wheel passes. Only the pointer to the cast context is stored, so the context
// has to stay alive as long as the table is used.
PhysicsWheelStep* physics_vehicle_wheel_step(PhysicsWheelStep* out, PhysicsWheelCastContext* cast_context) {
    out->user = cast_context;
    out->cast = physics_wheels_cast_substep;
    out->anti_roll = wheels_anti_roll;
    out->prepare = physics_wheels_prepare;
    out->stop_drift = physics_wheels_stop_drift;
    out->stop_correct = physics_wheel_stop_correct_pair;
    return out;
}

void physics_wheels_cast_substep(PhysicsStepContext* ctx, i32 first, i32 end) {
    const PhysicsWheelCastContext* cc = (const PhysicsWheelCastContext*)ctx->wheel_step->user;
    PhysicsWheel* wheels = (PhysicsWheel*)ctx->wheels;
    for (i32 i = first; i < end; ++i) {
        PhysicsWheel* w = &wheels[i];
        const PhysicsWheelSettings* s = w->settings;
        vec3 origin, centre;
        quat rotation;
        chassis_pose(ctx, w, &origin, &rotation, &centre);
        PhysicsWheelHit hit;
        // Category in the low 32 bits, mask in the high 32.
        const u64 filter = (u64)w->filter_category | ((u64)w->filter_mask << 32);
        // The ray starts inside or near the car, so its own chassis body is left out of the
        // dynamic layer.
        const PhysicsWheelExclusion ex = {cc->dynamic_layer, w->chassis_index};
        const b32 found = physics_wheel_cast(s, origin, rotation, cc->layers, cc->layer_count, filter, ex, cc->up,
                                             cc->slope_cos, &hit);
        if (found) {
            i32 kind = PHYSICS_WHEEL_GROUND_NONE, index = -1;
            if (hit.layer == cc->dynamic_layer) {
                // The dynamic layer numbers active bodies first and kinematic ones after them.
                // With 10 active bodies, body 12 is kinematic body 2. Hits in other layers count
                // as static ground with index -1.
                if (hit.body < cc->active_count) {
                    kind = PHYSICS_WHEEL_GROUND_DYNAMIC;
                    index = hit.body;
                } else {
                    kind = PHYSICS_WHEEL_GROUND_KINEMATIC;
                    index = hit.body - cc->active_count;
                }
            }
            const i32 stored = w->ground_kind == PHYSICS_WHEEL_GROUND_DYNAMIC     ? w->ground_index
                               : w->ground_kind == PHYSICS_WHEEL_GROUND_KINEMATIC ? w->ground_kinematic
                                                                                  : -1;
            if (kind != w->ground_kind || index != stored) {
                // The rows stay built for one ground within a step.
                physics_wheel_replane(s, &w->state, origin, rotation);
                continue;
            }
        }
        w->state.contact = found;
        if (!found) {
            // An airborne wheel hangs at full extension; with contact cleared, the preparation
            // then empties its rows.
            w->state.length = s->max_length;
            continue;
        }
        w->state.length = hit.length;
        w->state.contact_point = hit.contact_point;
        w->state.normal = hit.normal;
        physics_wheel_frame(s, w->state.steering, rotation, hit.normal, &w->state.forward, &w->state.side);
        const vec3 a = pv3_add(origin, pq_rotate_n(rotation, s->attach));
        w->state.reference =
            pv3_dot(pv3_madd(a, pq_rotate_n(rotation, s->suspension_dir), w->state.length), hit.normal);
    }
}

void physics_wheels_prepare(PhysicsStepContext* ctx, i32 first, i32 end, i32 first_substep) {
    PhysicsWheel* wheels = (PhysicsWheel*)ctx->wheels;
    PhysicsPairContext pair;
    physics_pair_context_from_step(&pair, ctx, 0);
    for (i32 i = first; i < end; ++i) {
        PhysicsWheel* w = &wheels[i];
        PhysicsWheelBodies b;
        physics_wheel_bodies(&pair, w, &b);
        vec3 linear = b.chassis_linear;
        // The body's preparation put the first substep's gravity into its velocity already.
        if (first_substep) linear = pv3_madd(linear, ctx->states[w->chassis_index].body_gravity, -ctx->h);
        // Slip is taken before drive and brake change the spin. The brake follows the drive so
        // that it works against this substep's torque as well, and can still hold the wheel at
        // zero.
        physics_wheel_tire_update(w->settings, &w->state, ctx->h, linear, b.chassis_angular, b.chassis.position,
                                  w->ground_friction, w->tire_weight, w->ground_weight);
        physics_wheel_drive(w->settings, &w->state, w->drive_torque, ctx->h);
        physics_wheel_brake(w->settings, &w->state, w->brake, w->handbrake, ctx->h);
        physics_wheel_rows_prepare(w->settings, &w->state, w->rows, ctx->h, &b);
    }
}

void physics_wheels_stop_drift(PhysicsStepContext* ctx, i32 first, i32 end) {
    PhysicsWheel* wheels = (PhysicsWheel*)ctx->wheels;
    for (i32 i = first; i < end; ++i) {
        PhysicsWheel* w = &wheels[i];
        // Reset before the contact test, so that an airborne wheel does not keep an old drift for
        // the correction to act on.
        w->stop_drift = 0.0f;
        if (!w->state.contact) continue;
        vec3 origin, centre;
        quat rotation;
        chassis_pose(ctx, w, &origin, &rotation, &centre);
        w->stop_drift = physics_wheel_stop_drift(w->settings, &w->state, centre, rotation, w->com_local);
    }
}

void physics_wheel_warm_start(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref) {
    PhysicsWheel* w = wheel_of(ctx->wheels, ref);
    PhysicsWheelBodies b;
    physics_wheel_bodies(ctx, w, &b);
    physics_wheel_rows_warm(w->rows, &w->state, &b, 1.0f);
    // The motor's impulse acts on the spin in the wheel state alone, so it needs no write back to
    // the bodies.
    physics_wheel_motor_warm(&w->motor, w->settings, &w->state);
    physics_wheel_write_back(&b);
}

void physics_wheel_solve(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref) {
    PhysicsWheel* w = wheel_of(ctx->wheels, ref);
    PhysicsWheelBodies b;
    physics_wheel_bodies(ctx, w, &b);
    // Normal rows first, because friction is limited by their impulses, then the motor, so that
    // the tyre answers to the spin the motor has just set.
    physics_wheel_rows_solve_normal(w->rows, &w->state, &b);
    physics_wheel_motor_solve(&w->motor, w->settings, &w->state, ctx->h);
    physics_wheel_friction_solve(w->settings, &w->state, w->rows, &b);
    physics_wheel_write_back(&b);
}

// The reverse of how chassis_pose composes a pose: expresses a corrected pose as the delta from
// the starting one. The inverse divides by the squared length in case rotation0 is not quite unit,
// and a zero quaternion gives zero instead of a division by zero.
static void delta_from_pose(PhysicsSolverBody* sb, const PhysicsBodyState* st, const PhysicsWheelSide* side) {
    sb->delta_position = pv3_sub(side->position, st->centre0);
    const quat r0 = st->rotation0;
    const f32 n2 = pq_dot(r0, r0);
    const quat inv = n2 > 0.0f ? quat{-r0.x / n2, -r0.y / n2, -r0.z / n2, r0.w / n2} : quat{0, 0, 0, 0};
    sb->delta_rotation = pq_mul(side->rotation, inv);
}

void physics_wheel_stop_correct_pair(PhysicsStepContext* ctx, const PhysicsConstraintRef* ref) {
    PhysicsWheel* w = wheel_of(ctx->wheels, ref);
    // Uses the drift measured by physics_wheels_stop_drift, so that pass has to run first for this
    // wheel; the drift is not measured again here.
    if (!w->state.contact || !(w->stop_drift < 0.0f)) return;
    PhysicsPairContext pair;
    physics_pair_context_from_step(&pair, ctx, 0);
    PhysicsWheelBodies b;
    physics_wheel_bodies(&pair, w, &b);
    // Corrects a fifth of the drift per call, which spreads the move out and avoids a visible
    // jump.
    if (!physics_wheel_stop_correct(&w->state, &b, w->stop_drift, 0.2f)) return;
    delta_from_pose(&ctx->solver_bodies[w->chassis_index], &ctx->states[w->chassis_index], &b.chassis);
    // ground_ref is set only for dynamic ground, so ground_index is a valid body index here.
    if (b.ground_ref) delta_from_pose(&ctx->solver_bodies[w->ground_index], &ctx->states[w->ground_index], &b.ground);
}
