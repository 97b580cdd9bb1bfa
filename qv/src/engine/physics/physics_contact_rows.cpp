/*
 * Turns a manifold's contact points into velocity constraints and solves them with impulses
 * applied to the two bodies' velocities. Prepare fills the point rows and the manifold record,
 * which the later passes read. The solve and restitution passes need rows prepared for point
 * friction; the patch solve takes either kind, and re-prepare refreshes rows that prepare has
 * filled. Angular rows are held in each body's own frame, so inertia is a plain diagonal and the
 * angular velocities must be in that frame too. Normal impulses are clamped at zero as running
 * totals, so a later pass can take back what an earlier one gave.
 */
#include "qv/src/engine/physics/physics_contact_rows.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_manifold.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_vec.h"

u64 physics_contact_probe_mask(const PhysicsContactProbe* probe, const ContactPointRow* rows, i32 count,
                               const PhysicsVelocity* motion0, const PhysicsVelocity* motion1, f32 time_step) {
    // A shift by 64 is undefined, hence the separate full mask from 64 rows up; 3 rows give binary
    // 111 and a count of 0 or less gives 0.
    u64 mask = count < 64 ? ((u64)1 << (count > 0 ? count : 0)) - 1 : ~(u64)0;
    if (!probe || !probe->enabled) return mask;
    const PhysicsVelocity* m = probe->motion_selector == 0 ? motion0 : motion1;
    const i32 n = count < 64 ? count : 64;
    for (i32 i = 0; i < n; ++i) {
        const f32 l = rows[i].separation;
        // Rows that touch or overlap keep their bit without a cast; written as a negation, the
        // test also keeps a NaN separation.
        if (!(l > 0.0f)) continue;
        const vec3 p = pv3_madd(probe->base_point, probe->direction, l);
        const vec3 r = pv3_sub(p, probe->centre);
        const vec3 q = pv3_madd(p, pv3_add(m->linear, pv3_cross(m->angular, r)), time_step);
        PhysicsRayHit hit;
        // The ray runs from the point to where the motion takes it within the step, and a miss
        // clears the bit.
        if (!collider_raycast(p, q, &probe->collider, probe->position, probe->rotation, probe->scale, &hit))
            mask &= ~((u64)1 << i);
    }
    return mask;
}

// j . (inv * j) for a diagonal inverse inertia: the angular share of a row's response to a unit
// impulse.
static f32 weighted_sq(vec3 j, vec3 inv) { return j.x * j.x * inv.x + j.y * j.y * inv.y + j.z * j.z * inv.z; }
static f32 weighted_dot(vec3 a, vec3 inv, vec3 b) { return a.x * inv.x * b.x + a.y * inv.y * b.y + a.z * inv.z * b.z; }
// A row to which neither body can respond gets an effective mass of 0, and so no impulse, instead
// of a division by zero.
static f32 inverse_or_zero(f32 d) { return d != 0.0f ? 1.0f / d : 0.0f; }

// The denominator is the speed gained along the row from a unit impulse; its inverse is the
// effective mass. b's cross product has its operands swapped, which puts the minus sign of the
// relative velocity into the row, so later code adds both angular terms. direction must be a unit
// vector, since inverse_mass_sum enters unscaled.
void physics_contact_row_jacobian(quat conjugate_a, quat conjugate_b, vec3 direction, vec3 r_a, vec3 r_b,
                                  vec3 inverse_inertia_a, vec3 inverse_inertia_b, f32 inverse_mass_sum, vec3* out_j_a,
                                  vec3* out_j_b, f32* out_denominator) {
    *out_j_a = pq_rotate_n(conjugate_a, pv3_cross(r_a, direction));
    *out_j_b = pq_rotate_n(conjugate_b, pv3_cross(direction, r_b));
    *out_denominator =
        weighted_sq(*out_j_a, inverse_inertia_a) + weighted_sq(*out_j_b, inverse_inertia_b) + inverse_mass_sum;
}

// Declines when the row's target is already met, or when the approach is no faster than one step
// of gravity produces, so a resting contact is given no bounce. A return of 1 means both tests
// passed, even if the larger old bounce stays.
i32 physics_contact_bounce_speed(f32 step_time, f32 gravity, f32 restitution, ContactPointRow* row, f32 vn,
                                 f32 separation, f32 target_gap) {
    if (target_gap <= 0.0f || vn >= -gravity * step_time) return 0;
    // Gravity's share of one step comes off before scaling, and climbing an open gap costs 2 g s
    // of squared speed. With vn -5, gravity 10, step 0.01 and restitution 0.5, t is -2.45; a
    // separation of 0.1 then leaves sqrt(6.0025 - 2), about 2.0. The clamp to 0 covers a gap too
    // high to climb.
    const f32 t = (vn + gravity * step_time) * restitution;
    const f32 h = sqrtf(fmaxf(t * t - 2.0f * gravity * fmaxf(separation, 0.0f), 0.0f));
    row->bounce = fmaxf(row->bounce, h);
    return 1;
}

// A missing body counts as one at rest.
static vec3 lin_or_zero(const PhysicsVelocity* v) { return v ? v->linear : pv3(0, 0, 0); }
static vec3 ang_or_zero(const PhysicsVelocity* v) { return v ? v->angular : pv3(0, 0, 0); }

// Positive when the surfaces part, negative when they approach. The lever arms are already inside
// the normal rows, so no anchors are needed here.
f32 physics_contact_normal_velocity(vec3 n, const ContactPointRow* row, vec3 linear_a, vec3 angular_a, vec3 linear_b,
                                    vec3 angular_b) {
    return pv3_dot(pv3_sub(linear_a, linear_b), n) + pv3_dot(row->normal_row_a, angular_a) +
           pv3_dot(row->normal_row_b, angular_b);
}

f32 physics_contact_point_velocity(const PhysicsVelocity* a, const PhysicsVelocity* b, const ContactPointRow* row,
                                   vec3 normal, f32* out_vn) {
    *out_vn = physics_contact_normal_velocity(normal, row, lin_or_zero(a), ang_or_zero(a), lin_or_zero(b),
                                              ang_or_zero(b));
    // What the row still lacks to its target: bounce 2 with vn -3 gives 5; zero or less means the
    // target is met.
    return row->bounce - *out_vn;
}

// Velocity along a row: (v_a - v_b) . d + J_a . w_a + J_b . w_b; b left out when it is missing.
static f32 row_velocity(const PhysicsVelocity* a, const PhysicsVelocity* b, vec3 d, vec3 j_a, vec3 j_b) {
    f32 v = pv3_dot(a->linear, d) + pv3_dot(j_a, a->angular);
    if (b) v += -pv3_dot(b->linear, d) + pv3_dot(j_b, b->angular);
    return v;
}

// lambda along d with the rows' angular parts; b may be missing.
static void apply_row(PhysicsVelocity* a, const PhysicsContactMass* ma, PhysicsVelocity* b,
                      const PhysicsContactMass* mb, vec3 d, vec3 j_a, vec3 j_b, f32 lambda) {
    // A positive lambda pushes a along d and b against it. contact_mass_scale acts on the angular
    // change alone.
    a->linear = pv3_madd(a->linear, d, ma->inverse_mass * lambda);
    a->angular = pv3_add(a->angular, pv3_scale(pv3_mul(ma->inverse_inertia, j_a), lambda * ma->contact_mass_scale));
    if (!b) return;
    // The minus belongs to the linear part only, as j_b carries its own sign.
    b->linear = pv3_madd(b->linear, d, -mb->inverse_mass * lambda);
    b->angular = pv3_add(b->angular, pv3_scale(pv3_mul(mb->inverse_inertia, j_b), lambda * mb->contact_mass_scale));
}

// Treats the whole manifold as one contact at the mean anchor with three coupled rows: slide along
// two tangents and spin about the normal. The inverse of their symmetric 3x3 matrix is stored as
// six values, which the patch solve multiplies by the three row velocities.
f32 physics_contact_patch_setup(ContactManifoldRows* m, vec3 anchor_sum_a, vec3 anchor_sum_b, i32 count,
                                vec3 normal, quat conjugate_a, quat conjugate_b, vec3 ia, vec3 ib,
                                f32 inverse_mass_sum) {
    const f32 k = count > 0 ? 1.0f / (f32)count : 0.0f;
    const vec3 ra = pv3_scale(anchor_sum_a, k), rb = pv3_scale(anchor_sum_b, k);
    physics_perpendicular_axes(normal, &m->tangent1, &m->tangent2);
    f32 d11, d22;
    physics_contact_row_jacobian(conjugate_a, conjugate_b, m->tangent1, ra, rb, ia, ib, inverse_mass_sum,
                                 &m->patch1_a, &m->patch1_b, &d11);
    physics_contact_row_jacobian(conjugate_a, conjugate_b, m->tangent2, ra, rb, ia, ib, inverse_mass_sum,
                                 &m->patch2_a, &m->patch2_b, &d22);
    m->twist_a = pq_rotate_n(conjugate_a, normal);
    m->twist_b = pq_rotate_n(conjugate_b, pv3_neg(normal));
    // Twist is pure rotation, so unlike d11 and d22 it has no mass term. The mixed terms have none
    // either, because the tangents are perpendicular to each other.
    const f32 d33 = weighted_sq(m->twist_a, ia) + weighted_sq(m->twist_b, ib);
    const f32 d12 = weighted_dot(m->patch1_a, ia, m->patch2_a) + weighted_dot(m->patch1_b, ib, m->patch2_b);
    const f32 d13 = weighted_dot(m->patch1_a, ia, m->twist_a) + weighted_dot(m->patch1_b, ib, m->twist_b);
    const f32 d23 = weighted_dot(m->patch2_a, ia, m->twist_a) + weighted_dot(m->patch2_b, ib, m->twist_b);
    const f32 det = d11 * d22 * d33 + 2.0f * d12 * d13 * d23 - (d11 * d23 * d23 + d22 * d13 * d13 + d33 * d12 * d12);
    // Cofactors over the determinant; without coupling, inverse_11 comes down to 1 / d11.
    if (det != 0.0f) {
        const f32 inv = 1.0f / det;
        m->inverse_11 = (d22 * d33 - d23 * d23) * inv;
        m->inverse_22 = (d11 * d33 - d13 * d13) * inv;
        m->inverse_33 = (d11 * d22 - d12 * d12) * inv;
        m->inverse_12 = (d13 * d23 - d12 * d33) * inv;
        m->inverse_13 = (d12 * d23 - d13 * d22) * inv;
        m->inverse_23 = (d12 * d13 - d11 * d23) * inv;
    } else {
        // The determinant is 0, for instance, when neither body can rotate, as d33 is 0 then. A 1
        // takes the place of the twist's diagonal and its couplings are dropped, which leaves the
        // two tangents to be inverted on their own.
        vec3 diag, off;
        physics_sym3_inverse(pv3(d11, d22, 1.0f), pv3(d12, 0.0f, 0.0f), &diag, &off);
        m->inverse_11 = diag.x;
        m->inverse_22 = diag.y;
        m->inverse_33 = diag.z;
        m->inverse_12 = off.x;
        m->inverse_13 = off.y;
        m->inverse_23 = off.z;
    }
    return m->inverse_23;
}

// Scaling all six entries alike weakens the unclamped patch impulse to a quarter without changing
// its direction. It has to follow the patch setup, which overwrites them.
static void quarter_patch_mass(ContactManifoldRows* m) {
    m->inverse_11 *= 0.25f;
    m->inverse_22 *= 0.25f;
    m->inverse_33 *= 0.25f;
    m->inverse_12 *= 0.25f;
    m->inverse_13 *= 0.25f;
    m->inverse_23 *= 0.25f;
}

static quat conjugate_of(const PhysicsPose* pose) {
    return pose ? pq_conj(pq_normalize(pose->rotation)) : quat{0, 0, 0, 1};
}

// pose_a is read for each point and has to exist, while pose_b and both velocities may be null.
// Both mass records are read regardless, so a missing b needs a zeroed one.
f32 physics_contact_rows_prepare(ContactPointRow* rows, i32 count, ContactManifoldRows* manifold,
                                 const PhysicsPose* pose_a, const PhysicsVelocity* velocity_a,
                                 const PhysicsContactMass* mass_a, const PhysicsPose* pose_b,
                                 const PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b, vec3 n,
                                 const ContactPoint* points, f32 restitution, f32 friction, f32 speculative_limit,
                                 f32 gravity, f32 step_time, f32 inverse_step_time, i32 iterations,
                                 i32 point_friction) {
    const quat ca = conjugate_of(pose_a), cb = conjugate_of(pose_b);
    const vec3 centre_b = pose_b ? pose_b->centre : pv3(0, 0, 0);
    const f32 mass_sum = mass_a->inverse_mass + mass_b->inverse_mass;
    const vec3 ia = mass_a->inverse_inertia, ib = mass_b->inverse_inertia;
    vec3 t1, t2;
    // Same call and normal as in the patch setup, so the tangent rows built here match the
    // tangents stored in the manifold, along which friction is applied.
    physics_perpendicular_axes(n, &t1, &t2);
    vec3 sum_a = pv3(0, 0, 0), sum_b = pv3(0, 0, 0);
    b32 any_raised = 0;
    for (i32 i = 0; i < count; ++i) {
        ContactPointRow* r = &rows[i];
        // Leaves the tangent rows, anchors and base separation at 0 for a patch manifold.
        memset(r, 0, sizeof(*r));
        const ContactPoint* p = &points[i];
        // position lies on b; a step of separation along n reaches a's surface, so each body gets
        // the lever arm of its own surface point.
        const vec3 ra = pv3_sub(pv3_madd(p->position, n, p->separation), pose_a->centre);
        const vec3 rb = pv3_sub(p->position, centre_b);
        f32 denominator;
        physics_contact_row_jacobian(ca, cb, n, ra, rb, ia, ib, mass_sum, &r->normal_row_a, &r->normal_row_b,
                                     &denominator);
        r->normal_mass = inverse_or_zero(denominator);
        r->active = 1;
        if (point_friction) {
            physics_contact_row_jacobian(ca, cb, t1, ra, rb, ia, ib, mass_sum, &r->tangent1_a, &r->tangent1_b,
                                         &denominator);
            r->tangent1_mass = inverse_or_zero(denominator);
            physics_contact_row_jacobian(ca, cb, t2, ra, rb, ia, ib, mass_sum, &r->tangent2_a, &r->tangent2_b,
                                         &denominator);
            r->tangent2_mass = inverse_or_zero(denominator);
            r->anchor_a = ra;
            r->anchor_b = rb;
            // Takes the anchors' part out of the separation, so that the solve can add it back
            // from the moved anchors; without motion the sum is p->separation again.
            r->base_separation = p->separation - pv3_dot(n, pv3_sub(ra, rb));
            // The normal velocity at prepare, kept for the restitution pass. It reads the normal
            // rows, so it has to follow their setup.
            r->relative_velocity = physics_contact_normal_velocity(n, r, lin_or_zero(velocity_a),
                                                                   ang_or_zero(velocity_a), lin_or_zero(velocity_b),
                                                                   ang_or_zero(velocity_b));
        }
        // A gap becomes a negative target, the approach speed that closes it over the iterations;
        // an overlap becomes a push-out speed, capped by the limit. With inverse step 60 and 2
        // iterations, a separation of 0.02 gives -0.6 and one of -0.02 gives 0.6. iterations is a
        // divisor and must not be 0.
        r->bounce = fminf(speculative_limit, -inverse_step_time / (f32)iterations * p->separation);
        r->separation = p->separation;
        sum_a = pv3_add(sum_a, ra);
        sum_b = pv3_add(sum_b, rb);
        // Point-friction manifolds get their rebound in the separate restitution pass.
        if (restitution > 0.0f && !point_friction) {
            f32 vn;
            const f32 gap = physics_contact_point_velocity(velocity_a, velocity_b, r, n, &vn);
            i32 raised = 0;
            if (iterations < 2) {
                raised = physics_contact_bounce_speed(step_time, gravity, restitution, r, vn, p->separation, gap);
            } else {
                // With several iterations, only a point that would cross the surface within
                // step_time may bounce: vn -3, step 0.01 and separation 0.02 predict -0.01.
                // Without a bounce the prediction is stored, and re-prepare continues from it.
                const f32 predicted = vn * step_time + p->separation;
                if (predicted < 0.0f)
                    raised = physics_contact_bounce_speed(step_time, gravity, restitution, r, vn, p->separation, gap);
                r->separation = raised ? 0.0f : predicted;
            }
            // The patch solve gives an inactive row no velocity correction, though its positive
            // bounce can still make the manifold count as touching.
            if (raised) r->active = 0;
            any_raised |= raised;
        }
    }
    // This also clears patch_target, so a non-zero friction target has to be set after prepare.
    memset(manifold, 0, sizeof(*manifold));
    manifold->friction = friction;
    manifold->normal = n;
    manifold->anchor_sum_a = sum_a;
    manifold->anchor_sum_b = sum_b;
    manifold->restitution = restitution;
    manifold->step_time = step_time;
    manifold->point_friction = point_friction;
    // Needed for point friction too, since it is what writes tangent1 and tangent2.
    physics_contact_patch_setup(manifold, sum_a, sum_b, count, n, ca, cb, ia, ib, mass_sum);
    if (any_raised) quarter_patch_mass(manifold);
    return manifold->inverse_23;
}

// Moves prepared rows on by a step without new contact points: normal rows, bounce targets and
// anchor sums are reused, and the separations advance by the current normal velocity. The normal
// impulses start again from zero.
f32 physics_contact_rows_reprepare(ContactPointRow* rows, i32 count, ContactManifoldRows* m, f32* normal_impulses,
                                   const PhysicsPose* pose_a, const PhysicsVelocity* velocity_a,
                                   const PhysicsContactMass* mass_a, const PhysicsPose* pose_b,
                                   const PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b,
                                   f32 step_time, f32 gravity) {
    b32 any_raised = 0;
    for (i32 i = 0; i < count; ++i) {
        normal_impulses[i] = 0.0f;
        ContactPointRow* r = &rows[i];
        f32 vn;
        const f32 gap = physics_contact_point_velocity(velocity_a, velocity_b, r, m->normal, &vn);
        const f32 predicted = vn * step_time + r->separation;
        i32 raised = 0;
        if (m->restitution > 0.0f && predicted < 0.0f)
            raised = physics_contact_bounce_speed(step_time, gravity, m->restitution, r, vn, r->separation, gap);
        // A raised row starts over from the surface; the others carry their prediction into the
        // next call.
        r->separation = raised ? 0.0f : predicted;
        // Nothing here turns a row back on: once active is 0, it stays 0 until prepare runs again.
        r->active = r->active && raised && predicted <= 0.0f;
        any_raised |= raised;
    }
    physics_contact_patch_setup(m, m->anchor_sum_a, m->anchor_sum_b, count, m->normal, conjugate_of(pose_a),
                                conjugate_of(pose_b), mass_a->inverse_inertia, mass_b->inverse_inertia,
                                mass_a->inverse_mass + mass_b->inverse_mass);
    // The setup has just written the full inverse, so the factor does not build up over repeated
    // calls.
    if (any_raised) quarter_patch_mass(m);
    m->step_time = step_time;
    return m->inverse_23;
}

// Over the four orders each point takes each place once. Swapping 0 with 1 and 2 with 3 turns the
// first order into the third and the second into the fourth, so the set stays the same.
const u8 physics_point_sweep_orders[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};

namespace {

// Float addition commutes but does not associate. With these brackets, a pair swap of the points
// only exchanges terms within a bracket or the two brackets, so the rounding does not change.
inline vec3 mean4(const vec3 x[4]) {
    return pv3_scale(pv3_add(pv3_add(x[0], x[1]), pv3_add(x[2], x[3])), 0.25f);
}

// The point sweep of a manifold of up to four points in the four orders (physics_point_sweep_orders),
// from the same start, leaving the mean velocities and the mean of each point's `width` values;
// more points are swept once in order. solve(a, b, point, values) may see b null.
template <i32 width, typename Solve>
void sweep_mean(PhysicsVelocity* va, PhysicsVelocity* vb, f32* values, i32 count, Solve solve) {
    if (count > 4) {
        for (i32 i = 0; i < count; ++i) solve(va, vb, i, values + width * i);
        return;
    }
    vec3 la[4], wa[4], lb[4], wb[4];
    f32 out[4][width][4] = {};  // [point][value][order]
    for (i32 o = 0; o < 4; ++o) {
        // Each order starts from the untouched input and so sees no other order's result; within
        // an order, a point sees the effect of those before it.
        PhysicsVelocity a = *va, b = vb ? *vb : PhysicsVelocity{};
        f32 x[4][width] = {};
        for (i32 i = 0; i < count; ++i)
            for (i32 j = 0; j < width; ++j) x[i][j] = values[width * i + j];
        for (i32 k = 0; k < 4; ++k) {
            const i32 i = physics_point_sweep_orders[o][k];
            // With 3 points, the order 3, 2, 1, 0 runs as 2, 1, 0.
            if (i < count) solve(&a, vb ? &b : nullptr, i, x[i]);
        }
        la[o] = a.linear;
        wa[o] = a.angular;
        lb[o] = b.linear;
        wb[o] = b.angular;
        for (i32 i = 0; i < count; ++i)
            for (i32 j = 0; j < width; ++j) out[i][j][o] = x[i][j];
    }
    // Velocity changes are linear in the impulses, so the mean impulses still belong to the mean
    // velocities. Averaging one without the other would make the running totals disagree with what
    // the bodies received.
    va->linear = mean4(la);
    va->angular = mean4(wa);
    if (vb) {
        vb->linear = mean4(lb);
        vb->angular = mean4(wb);
    }
    for (i32 i = 0; i < count; ++i)
        for (i32 j = 0; j < width; ++j) {
            const f32* r = out[i][j];
            values[width * i + j] = ((r[0] + r[1]) + (r[2] + r[3])) * 0.25f;
        }
}

}  // namespace

void physics_contact_rows_warm_start(PhysicsVelocity* va, const PhysicsContactMass* ma, PhysicsVelocity* vb,
                                     const PhysicsContactMass* mb, const ContactPointRow* rows, i32 count,
                                     const f32* normal_impulses, const f32* friction_impulses, f32* total_impulses,
                                     const ContactManifoldRows* m) {
    // Up to four points add up as (p0 + p3) + (p1 + p2), which a mirror of the manifold leaves as it is.
    static const u8 kSumOrder[4] = {0, 3, 1, 2};
    PhysicsVelocity da[4] = {}, db[4] = {};
    const b32 paired = count <= 4;
    for (i32 k = 0; k < count; ++k) {
        const i32 i = paired ? kSumOrder[k] : k;
        if (i >= count) continue;
        const ContactPointRow* r = &rows[i];
        // A manifold of up to four points collects its changes in zeroed deltas, added to the
        // bodies at the end; a larger one writes to the bodies directly. Either works because
        // apply_row adds a change that does not depend on the velocity.
        PhysicsVelocity* a = paired ? &da[k] : va;
        PhysicsVelocity* b = paired ? (vb ? &db[k] : nullptr) : vb;
        const f32 lambda = normal_impulses[i];
        // The warm-start share goes into the total here, because the solve adds only its changes.
        if (total_impulses) total_impulses[i] += lambda;
        if (lambda != 0.0f) apply_row(a, ma, b, mb, m->normal, r->normal_row_a, r->normal_row_b, lambda);
        if (m->point_friction && friction_impulses) {
            const f32 f1 = friction_impulses[2 * i], f2 = friction_impulses[2 * i + 1];
            if (f1 != 0.0f) apply_row(a, ma, b, mb, m->tangent1, r->tangent1_a, r->tangent1_b, f1);
            if (f2 != 0.0f) apply_row(a, ma, b, mb, m->tangent2, r->tangent2_a, r->tangent2_b, f2);
        }
    }
    if (!paired) return;
    // Slots without a point hold zeros and add nothing.
    va->linear = pv3_add(va->linear, pv3_add(pv3_add(da[0].linear, da[1].linear), pv3_add(da[2].linear, da[3].linear)));
    va->angular =
        pv3_add(va->angular, pv3_add(pv3_add(da[0].angular, da[1].angular), pv3_add(da[2].angular, da[3].angular)));
    if (vb) {
        vb->linear =
            pv3_add(vb->linear, pv3_add(pv3_add(db[0].linear, db[1].linear), pv3_add(db[2].linear, db[3].linear)));
        vb->angular = pv3_add(vb->angular,
                              pv3_add(pv3_add(db[0].angular, db[1].angular), pv3_add(db[2].angular, db[3].angular)));
    }
}

// Per-point friction on a disc of radius friction * lambda; an anchored b's velocity is left out.
static void point_friction_solve(PhysicsVelocity* va, const PhysicsContactMass* ma, PhysicsVelocity* vb,
                                 const PhysicsContactMass* mb, const ContactPointRow* rows, i32 count,
                                 const f32* normal_impulses, f32* friction_impulses, const ContactManifoldRows* m,
                                 b32 b_anchored) {
    // The friction limit comes from the normal impulses as they stand on entry, so the normal rows
    // have to be solved first.
    sweep_mean<2>(va, vb, friction_impulses, count, [&](PhysicsVelocity* a, PhysicsVelocity* b, i32 i, f32* x) {
        const ContactPointRow* r = &rows[i];
        // An anchored b is left out of the measured slip, yet it still takes the impulse below.
        const PhysicsVelocity* seen_b = b_anchored ? nullptr : b;
        // Both slip speeds are read before either impulse is applied, so neither tangent sees the
        // other's correction.
        const f32 v1 = row_velocity(a, seen_b, m->tangent1, r->tangent1_a, r->tangent1_b);
        const f32 v2 = row_velocity(a, seen_b, m->tangent2, r->tangent2_a, r->tangent2_b);
        const f32 old1 = x[0], old2 = x[1];
        f32 f1 = old1 - r->tangent1_mass * v1, f2 = old2 - r->tangent2_mass * v2;
        const f32 limit = m->friction * normal_impulses[i];
        const f32 len2 = f1 * f1 + f2 * f2;
        // Scaling both parts keeps the direction: friction 0.5 on a normal impulse of 10 allows 5,
        // so (6, 8) of length 10 becomes (3, 4).
        if (len2 > limit * limit) {
            const f32 s = len2 > 0.0f ? limit / sqrtf(len2) : 0.0f;
            f1 *= s;
            f2 *= s;
        }
        x[0] = f1;
        x[1] = f2;
        apply_row(a, ma, b, mb, m->tangent1, r->tangent1_a, r->tangent1_b, f1 - old1);
        apply_row(a, ma, b, mb, m->tangent2, r->tangent2_a, r->tangent2_b, f2 - old2);
    });
}

// Separations are worked out once from the motion since prepare and stay fixed during the sweep.
// The rows must come from a prepare with point_friction set, as a patch prepare leaves the anchors
// and base_separation at 0.
i32 physics_contact_rows_solve(PhysicsVelocity* va, PhysicsVelocity* vb, const PhysicsContactMass* ma,
                               const PhysicsContactMass* mb, vec3 dpa, quat dqa, vec3 dpb, quat dqb,
                               const ContactPointRow* rows, i32 count, f32* normal_impulses, f32* friction_impulses,
                               f32* total_impulses, const ContactManifoldRows* m, const PhysicsSoftness* softness,
                               f32 negative_max_push_out, f32 inverse_h, i32 use_bias, b32 b_anchored) {
    const vec3 n = m->normal;
    const quat qa = pq_normalize(dqa), qb = pq_normalize(dqb);
    f32 bias[PHYSICS_MANIFOLD_MAX_POINTS], mass_scale[PHYSICS_MANIFOLD_MAX_POINTS], impulse_scale[PHYSICS_MANIFOLD_MAX_POINTS];
    f32 before[PHYSICS_MANIFOLD_MAX_POINTS];
    // The arrays above have a fixed size and are indexed by point.
    QV_ASSERT(count <= PHYSICS_MANIFOLD_MAX_POINTS);
    const i32 kept = count;
    for (i32 i = 0; i < kept; ++i) {
        const ContactPointRow* r = &rows[i];
        const vec3 moved = pv3_add(pv3_sub(dpa, dpb), pv3_sub(pq_rotate_n(qa, r->anchor_a), pq_rotate_n(qb, r->anchor_b)));
        const f32 s = r->base_separation + pv3_dot(n, moved);
        bias[i] = 0.0f;
        mass_scale[i] = 1.0f;
        impulse_scale[i] = 0.0f;
        if (s > 0.0f) {
            // An open gap permits the approach speed that closes it in one step: 0.01 at inverse_h
            // 240 gives a bias of 2.4, and from an impulse of 0 a slower approach draws none.
            bias[i] = s * inverse_h;
        } else if (use_bias) {
            // mass_scale is multiplied in here because the solve scales only the velocity by it. s
            // is not positive, so fmaxf limits the push-out: scale 0.9, rate 30 and s -0.05 give
            // -1.35, which a limit of -1 holds to -1.
            bias[i] = fmaxf(softness->mass_scale * softness->bias_rate * s, negative_max_push_out);
            mass_scale[i] = softness->mass_scale;
            impulse_scale[i] = softness->impulse_scale;
        }
        // The sweep overwrites the impulses, and total_impulses needs the change.
        before[i] = normal_impulses[i];
    }
    sweep_mean<1>(va, vb, normal_impulses, kept, [&](PhysicsVelocity* a, PhysicsVelocity* b, i32 i, f32* x) {
        const ContactPointRow* r = &rows[i];
        const f32 vn = row_velocity(a, b, n, r->normal_row_a, r->normal_row_b);
        const f32 old = x[0];
        // The clamp is on the total, not on the change: with old 2, normal mass 1, vn 3 and no
        // bias or softness, next is 0 and the bodies receive -2.
        const f32 next = fmaxf(old - r->normal_mass * (mass_scale[i] * vn + bias[i]) - impulse_scale[i] * old, 0.0f);
        x[0] = next;
        apply_row(a, ma, b, mb, n, r->normal_row_a, r->normal_row_b, next - old);
    });
    i32 touching = 0;
    for (i32 i = 0; i < kept; ++i) {
        if (total_impulses) total_impulses[i] += normal_impulses[i] - before[i];
        if (normal_impulses[i] > 0.0f) touching = 1;
    }
    if (!use_bias && m->point_friction && friction_impulses)
        point_friction_solve(va, ma, vb, mb, rows, count, normal_impulses, friction_impulses, m, b_anchored);
    return touching;
}

// Runs after the solve, whose totals show which points were pressed. total_impulses is read here
// without a null test, unlike in the warm start and the solve.
void physics_contact_rows_restitution(PhysicsVelocity* va, const PhysicsContactMass* ma, PhysicsVelocity* vb,
                                      const PhysicsContactMass* mb, const ContactPointRow* rows, i32 count,
                                      f32* normal_impulses, const f32* total_impulses, const ContactManifoldRows* m,
                                      f32 threshold) {
    if (m->restitution == 0.0f) return;
    sweep_mean<1>(va, vb, normal_impulses, count, [&](PhysicsVelocity* a, PhysicsVelocity* b, i32 i, f32* x) {
        const ContactPointRow* r = &rows[i];
        // Skips points that approached more slowly than threshold and points with no total
        // impulse. Their value in x is left as it was and still goes through the mean.
        if (r->relative_velocity > -threshold || total_impulses[i] == 0.0f) return;
        const f32 vn = row_velocity(a, b, m->normal, r->normal_row_a, r->normal_row_b);
        const f32 old = x[0];
        // relative_velocity is negative here for a positive threshold, so the target is its
        // reversed share: -4 at restitution 0.5 aims for a vn of 2.
        const f32 next = fmaxf(old - r->normal_mass * (vn + m->restitution * r->relative_velocity), 0.0f);
        x[0] = next;
        apply_row(a, ma, b, mb, m->normal, r->normal_row_a, r->normal_row_b, next - old);
    });
}

// The velocities come in by value, so the outputs may point at the very records they were read
// from, as clamp_energy does.
void physics_velocity_energy_clamp(vec3 lb, vec3 wb, vec3 la, vec3 wa, vec3 inertia, f32 mass, vec3* out_linear,
                                   vec3* out_angular) {
    // Twice the kinetic energy; the half is left out on both sides and does not affect the
    // comparison.
    const f32 after = mass * pv3_len_sq(la) + weighted_sq(wa, inertia);
    const f32 before = mass * pv3_len_sq(lb) + weighted_sq(wb, inertia);
    if (!(after > before)) {
        *out_linear = la;
        *out_angular = wa;
        return;
    }
    for (i32 k = 0; k < 3; ++k) {
        const f32 l = pv3_comp(lb, k), w = pv3_comp(wb, k);
        // Before (3, -1, 0) and after (5, 2, 0) give (3, 0, 0).
        pv3_set_comp(out_linear, k, l * pv3_comp(la, k) < 0.0f ? 0.0f : l);
        pv3_set_comp(out_angular, k, w * pv3_comp(wa, k) < 0.0f ? 0.0f : w);
    }
}

static void clamp_energy(PhysicsVelocity* v, const PhysicsContactMass* mass, const PhysicsVelocity* presolve) {
    if (!v || !presolve) return;
    vec3 inertia;
    // A body with zero inverse mass and inertia gets 0 for both, so its two energies are equal and
    // the after-velocities stand.
    for (i32 k = 0; k < 3; ++k) pv3_set_comp(&inertia, k, inverse_or_zero(pv3_comp(mass->inverse_inertia, k)));
    physics_velocity_energy_clamp(presolve->linear, presolve->angular, v->linear, v->angular, inertia,
                                  inverse_or_zero(mass->inverse_mass), &v->linear, &v->angular);
}

// Solves the normal rows one after another in a single order, each seeing the velocities the last
// one left, then friction from the impulses reached. Normal and per-point friction impulses carry
// over in the caller's arrays, while the patch impulse is not accumulated: each call bounds its
// own by the normal sum.
i32 physics_contact_rows_solve_patch(PhysicsVelocity* va, const PhysicsContactMass* ma,
                                     const PhysicsVelocity* presolve_a, PhysicsVelocity* vb,
                                     const PhysicsContactMass* mb, const PhysicsVelocity* presolve_b,
                                     const ContactPointRow* rows, i32 count, f32* normal_impulses,
                                     f32* friction_impulses, const ContactManifoldRows* m, i32 energy_clamp,
                                     f32 friction_scale, i32 speculative, vec3* out_applied,
                                     const PhysicsContactProbe* probe, const PhysicsVelocity* probe_motion0,
                                     const PhysicsVelocity* probe_motion1, f32 probe_time_step, b32 b_anchored) {
    const u64 mask = physics_contact_probe_mask(probe, rows, count, probe_motion0, probe_motion1, probe_time_step);
    const vec3 n = m->normal;
    *out_applied = pv3(0, 0, 0);
    f32 normal_sum = 0.0f;
    b32 bounce_positive = 0;
    for (i32 i = 0; i < count; ++i) {
        // A masked row keeps its old impulse but adds nothing to normal_sum, so it lends the patch
        // no friction. Rows from 64 on have no bit and are solved.
        if (i < 64 && !(mask & ((u64)1 << i))) continue;
        const ContactPointRow* r = &rows[i];
        const f32 vn = row_velocity(va, vb, n, r->normal_row_a, r->normal_row_b);
        f32 delta = 0.0f;
        // A speculative solve without restitution caps the target at 0: an overlap's 0.6 becomes
        // 0, which stops the approach without pushing out, while a gap's -0.6 still lets it close.
        if (r->active) delta = (speculative && m->restitution == 0.0f ? fminf(r->bounce, 0.0f) : r->bounce) - vn;
        const f32 old = normal_impulses[i];
        const f32 next = fmaxf(old + delta * r->normal_mass, 0.0f);
        normal_impulses[i] = next;
        apply_row(va, ma, vb, mb, n, r->normal_row_a, r->normal_row_b, next - old);
        out_applied->x += next - old;
        normal_sum += next;
        if (r->bounce > 0.0f) bounce_positive = 1;
    }
    // Read before the patch impulse is added to out_applied, whose x would then include the first
    // tangent's part.
    const i32 touching = out_applied->x > 0.0f || bounce_positive;

    if (m->point_friction) {
        if (friction_impulses)
            point_friction_solve(va, ma, vb, mb, rows, count, normal_impulses, friction_impulses, m, b_anchored);
    } else if (normal_sum > 0.0f) {
        // Clamped between the normal rows and friction, so that the slip below is measured on the
        // velocities that are kept.
        if (energy_clamp) {
            clamp_energy(va, ma, presolve_a);
            clamp_energy(vb, mb, presolve_b);
        }
        const f32 v1 = row_velocity(va, vb, m->tangent1, m->patch1_a, m->patch1_b) - m->patch_target[0];
        const f32 v2 = row_velocity(va, vb, m->tangent2, m->patch2_a, m->patch2_b) - m->patch_target[1];
        f32 v3 = pv3_dot(m->twist_a, va->angular) - m->patch_target[2];
        if (vb) v3 += pv3_dot(m->twist_b, vb->angular);
        // Minus the stored inverse times the slip, so slide and spin are solved together rather
        // than one row after another.
        vec3 impulse = pv3(-(m->inverse_11 * v1 + m->inverse_12 * v2 + m->inverse_13 * v3),
                           -(m->inverse_12 * v1 + m->inverse_22 * v2 + m->inverse_23 * v3),
                           -(m->inverse_13 * v1 + m->inverse_23 * v2 + m->inverse_33 * v3));
        // Slide and spin share one bound: normal_sum 10, friction 0.5 and scale 1 allow 5, so (6,
        // 0, 8) shrinks to (3, 0, 4).
        const f32 limit = normal_sum * m->friction * friction_scale;
        const f32 len = pv3_len(impulse);
        if (len > limit) impulse = len > 0.0f ? pv3_scale(impulse, limit / len) : pv3(0, 0, 0);
        apply_row(va, ma, vb, mb, m->tangent1, m->patch1_a, m->patch1_b, impulse.x);
        apply_row(va, ma, vb, mb, m->tangent2, m->patch2_a, m->patch2_b, impulse.y);
        // The zero direction leaves the linear velocities alone, making this a pure spin impulse
        // about the normal.
        apply_row(va, ma, vb, mb, pv3(0, 0, 0), m->twist_a, m->twist_b, impulse.z);
        *out_applied = pv3_add(*out_applied, impulse);
    }
    return touching;
}
