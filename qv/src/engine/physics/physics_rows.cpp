/*
 * Solves joint rows between two bodies: position rows tie two anchor points, and three kinds of
 * rotation rows act on the twist about one axis, the angle between two axes, or the total relative
 * angle. An init call fills the row data; warm starts then reapply the accumulated impulses, and
 * the solves rebuild Jacobians and effective masses from the poses passed in, read the velocities
 * and add the change to both the stored impulse and the velocities. Angular velocities and
 * diagonal inverse inertias live in the body's own frame, so world vectors are turned into it
 * first. In the joint rows a null velocity or mass stands for an immovable side.
 */
#include "qv/src/engine/physics/physics_rows.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_vec.h"

#define ROWS_TWO_PI 6.2831855f
#define ROWS_PI 3.14159265f

static const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// Normalised q, the identity for a zero quaternion.
static quat unit_or_identity(quat q) {
    const quat n = pq_normalize(q);
    return (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f && n.w == 0.0f) ? kIdentity : n;
}

// An index other than 0 or 1 gives the z axis.
static vec3 basis(i32 axis) { return axis == 0 ? pv3(1, 0, 0) : (axis == 1 ? pv3(0, 1, 0) : pv3(0, 0, 1)); }

// The four readers below turn a null side into zeros, so the row formulas need no separate case
// for a joint to the world.
static vec3 vel_angular(const PhysicsVelocity* v) { return v ? v->angular : pv3(0, 0, 0); }
static vec3 vel_linear(const PhysicsVelocity* v) { return v ? v->linear : pv3(0, 0, 0); }
static f32 mass_inv(const PhysicsMass* m) { return m ? m->inverse_mass : 0.0f; }
static vec3 mass_inertia(const PhysicsMass* m) { return m ? m->inverse_inertia : pv3(0, 0, 0); }

// ---------------------------------------------------------------------------
// Helpers

f32 physics_limit_error(f32 value, f32 lower, f32 upper) {
    // Signed distance past the bounds, zero between them; needs lower <= upper. With bounds -1 and
    // 2, a value of 3 gives min(4, 1) = 1, a value of -1.5 gives min(-0.5, 0) = -0.5, and 0 gives
    // min(1, 0) = 0.
    return fminf(value - lower, fmaxf(value - upper, 0.0f));
}

// J M^-1 J^T of one row: how much the row's velocity changes per unit of impulse. Inertia is
// diagonal in the body frame, so squaring the Jacobian componentwise is enough, provided j_a and
// j_b are in their own body's frame.
f32 physics_row_mass_denominator(vec3 j_a, vec3 inverse_inertia_a, f32 inverse_mass_sum, vec3 j_b,
                                 vec3 inverse_inertia_b, f32 extra) {
    return pv3_dot(pv3_mul(j_a, j_a), inverse_inertia_a) + pv3_dot(pv3_mul(j_b, j_b), inverse_inertia_b) +
           inverse_mass_sum + extra;
}

// The angular part of J_1 M^-1 J_2^T for two rows, used for the off-diagonal terms of a mass
// matrix. It holds no linear mass; physics_position_rows_mass adds that itself on the diagonal.
f32 physics_row_mass_coupling(vec3 j_a1, vec3 inverse_inertia_a, vec3 j_a2, vec3 j_b1, vec3 inverse_inertia_b,
                              vec3 j_b2) {
    return pv3_dot(pv3_mul(j_a1, inverse_inertia_a), j_a2) + pv3_dot(pv3_mul(j_b1, inverse_inertia_b), j_b2);
}

// Inverts through cofactors; the off-diagonal vector is ordered (xy, xz, yz) on input and output,
// as sym3_mul expects.
i32 physics_sym3_inverse(vec3 d, vec3 o, vec3* out_diagonal, vec3* out_off_diagonal) {
    const f32 a = d.x, e = d.y, i = d.z, b = o.x, c = o.y, f = o.z;  // [a b c; b e f; c f i]
    const f32 c00 = e * i - f * f, c01 = c * f - b * i, c02 = b * f - c * e;
    const f32 det = a * c00 + b * c01 + c * c02;
    // Two immovable sides give a zero matrix. The zero inverse then turns the solve's mass term
    // into a zero impulse instead of infinities, which is why the solves here can ignore the
    // return value.
    if (det == 0.0f) {
        *out_diagonal = pv3(0, 0, 0);
        *out_off_diagonal = pv3(0, 0, 0);
        return 0;
    }
    const f32 inv = 1.0f / det;
    *out_diagonal = pv3(c00 * inv, (a * i - c * c) * inv, (a * e - b * b) * inv);
    *out_off_diagonal = pv3(c01 * inv, c02 * inv, (b * c - a * f) * inv);
    return 1;
}

// K * v for a symmetric 3x3 given by diagonal and (xy, xz, yz).
static vec3 sym3_mul(vec3 d, vec3 o, vec3 v) {
    return pv3(d.x * v.x + o.x * v.y + o.y * v.z, o.x * v.x + d.y * v.y + o.z * v.z,
               o.y * v.x + o.z * v.y + d.z * v.z);
}

void physics_quat_conjugate(quat* out, quat q) { *out = pq_conj(q); }
f32 physics_quat_dot(quat a, quat b) { return pq_dot(a, b); }
void physics_quat_identity(quat* out) { *out = kIdentity; }
// The conjugate equals the inverse for a unit quaternion alone, so a must be normalised if a true
// relative rotation is wanted.
void physics_quat_conj_mul(quat* out, quat a, quat b) { *out = pq_mul(pq_conj(a), b); }
void physics_quat_mul(quat* out, quat a, quat b) { *out = pq_mul(a, b); }
void physics_quat_normalize(quat* out, quat q) { *out = unit_or_identity(q); }

// Unlike the conjugate, this also undoes the length: q times the result is the identity for a
// non-unit q too.
void physics_quat_inverse(quat* out, quat q) {
    const f32 l2 = pq_dot(q, q);
    // Written as a negated comparison so that a NaN length takes this branch as well as a zero
    // one.
    if (!(l2 > 0.0f)) {
        *out = quat{0, 0, 0, 0};
        return;
    }
    const quat c = pq_conj(q);
    *out = quat{c.x / l2, c.y / l2, c.z / l2, c.w / l2};
}

void physics_transform_identity(PhysicsPose* out) {
    out->centre = pv3(0, 0, 0);
    out->rotation = kIdentity;
}

void physics_transform_inverse(PhysicsPose* out, const PhysicsPose* t) {
    quat inv;
    physics_quat_inverse(&inv, t->rotation);
    // The inverse of p -> R p + c is p -> R^-1 p - R^-1 c. Both parts are computed before out is
    // written, so out may be the same pose as t.
    const vec3 p = pv3_neg(pq_rotate_n(pq_normalize(inv), t->centre));
    out->rotation = inv;
    out->centre = p;
}

// Composes the poses so that b is applied first and a second. The results go through locals, so
// out may be a or b.
void physics_transform_mul(PhysicsPose* out, const PhysicsPose* a, const PhysicsPose* b) {
    const vec3 p = pv3_add(a->centre, pq_rotate_n(pq_normalize(a->rotation), b->centre));
    const quat q = pq_mul(a->rotation, b->rotation);
    out->centre = p;
    out->rotation = q;
}

// Carries a pose that is rigidly attached to x over to y, by applying y * x^-1 to it. Without
// rotations, x at (1, 0, 0), y at (1, 2, 0) and a position (3, 0, 0) give the offset (0, 2, 0) and
// the result (3, 2, 0).
void physics_transform_rebase(vec3 position, quat rotation, const PhysicsPose* x, const PhysicsPose* y,
                              vec3* out_position, quat* out_rotation) {
    PhysicsPose xi, t, r;
    physics_transform_inverse(&xi, x);
    physics_transform_mul(&t, y, &xi);
    const PhysicsPose p = {position, rotation};
    physics_transform_mul(&r, &t, &p);
    *out_position = r.centre;
    *out_rotation = r.rotation;
}

void physics_quat_axis(vec3* out, quat q, i32 axis_index) { *out = pq_rotate_n(pq_normalize(q), basis(axis_index)); }

void physics_quat_from_axis_angle(quat* out, vec3 axis, f32 angle) {
    const f32 l = pv3_len(axis);
    // Dividing by the length lets the axis have any non-zero length. A zero axis leaves the vector
    // part at zero rather than dividing by zero.
    const f32 s = l > 0.0f ? sinf(angle * 0.5f) / l : 0.0f;
    *out = quat{axis.x * s, axis.y * s, axis.z * s, cosf(angle * 0.5f)};
}

// Row-major matrix, acting on column vectors.
void physics_quat_to_matrix(f32 out[9], quat q) {
    const f32 l2 = pq_dot(q, q);
    // Scaling by 2 / |q|^2 normalises without a square root, and a zero quaternion gives the
    // identity matrix because the products all vanish.
    const f32 s = l2 > 0.0f ? 2.0f / l2 : 0.0f;
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    out[0] = 1 - s * (y * y + z * z);
    out[1] = s * (x * y - w * z);
    out[2] = s * (x * z + w * y);
    out[3] = s * (x * y + w * z);
    out[4] = 1 - s * (x * x + z * z);
    out[5] = s * (y * z - w * x);
    out[6] = s * (x * z - w * y);
    out[7] = s * (y * z + w * x);
    out[8] = 1 - s * (x * x + y * y);
}

// Rotates four vectors stored by component: the first index picks x, y, z or w, the second the
// lane. A lane is read in full before its output is written, so out may be v itself.
void physics_quat_rotate_x4(f32 out[3][4], const f32 q[4][4], const f32 v[3][4]) {
    for (i32 l = 0; l < 4; ++l) {
        const vec3 r = pq_rotate_n(pq_normalize(quat{q[0][l], q[1][l], q[2][l], q[3][l]}), pv3(v[0][l], v[1][l], v[2][l]));
        out[0][l] = r.x;
        out[1][l] = r.y;
        out[2][l] = r.z;
    }
}

void physics_vec3_copy(vec3* out, const vec3* v) { *out = *v; }

// One explicit Euler step. The linear velocity is in world space but the angular velocity is in
// the body frame, so it multiplies the rotation from the right: q + h/2 * q * (w, 0).
void physics_integrate_pose_local(PhysicsPose* out, const PhysicsPose* pose, const PhysicsVelocity* velocity, f32 h) {
    const vec3 w = velocity->angular;
    const quat d = pq_mul(pose->rotation, quat{w.x, w.y, w.z, 0.0f});
    const f32 k = h * 0.5f;
    const quat q = {pose->rotation.x + k * d.x, pose->rotation.y + k * d.y, pose->rotation.z + k * d.z,
                    pose->rotation.w + k * d.w};
    out->centre = pv3_madd(pose->centre, velocity->linear, h);
    // The first-order step lengthens the quaternion a little, so it is brought back to unit length
    // here; otherwise the error would build up from step to step.
    out->rotation = unit_or_identity(q);
}

void physics_collider_centre(vec3* out, const Collider* c) {
    switch (c->type) {
        case ColliderType_Sphere: *out = c->sphere.center; break;
        case ColliderType_Box: *out = c->box.center; break;
        // The midpoint of the segment between the two end points; the radius has no influence.
        case ColliderType_Capsule: *out = pv3_scale(pv3_add(c->capsule.point_a, c->capsule.point_b), 0.5f); break;
        case ColliderType_Triangle:
            *out = pv3_scale(pv3_add(pv3_add(c->triangle.point_a, c->triangle.point_b), c->triangle.point_c),
                             0.33333334f);
            break;
        case ColliderType_TriMesh: {
            aabb b;
            // The mesh is used as an address and read without a test, so it must point to live
            // data. Copying with memcpy avoids any alignment demand on the stored box.
            memcpy(&b, (const u8*)(uintptr_t)c->trimesh + PHYSICS_TRIMESH_BOUNDS_OFFSET, sizeof(b));
            *out = pv3_scale(pv3_add(b.min, b.max), 0.5f);
            break;
        }
        default: *out = pv3(0, 0, 0); break;
    }
}

b32 physics_half_or_more(f32 a, f32 b) { return a >= b * 0.5f; }

// Rotation angle about one basis axis, between -2 pi and 2 pi. q and -q are the same rotation but
// give angles one turn apart: a quarter turn gives pi/2 for q and -3 pi/2 for -q, so callers that
// compare with bounds must fold the result, as physics_twist_angle does.
f32 physics_quat_twist_angle(quat q, i32 axis_index) {
    return 2.0f * atan2f(pv3_comp(pv3(q.x, q.y, q.z), axis_index), q.w);
}

// The linear part pushes a along the direction and b against it, but the angular part adds on both
// sides, because the sign for b is already inside row->j_b. The angular factors scale the angular
// change alone.
void physics_apply_row_impulse(f32 lambda, vec3 direction, const PhysicsRow* row, PhysicsVelocity* velocity_a,
                               PhysicsVelocity* velocity_b, const PhysicsMass* mass_a, const PhysicsMass* mass_b,
                               f32 angular_factor_a, f32 angular_factor_b) {
    if (velocity_a) {
        velocity_a->linear = pv3_madd(velocity_a->linear, direction, lambda * mass_inv(mass_a));
        velocity_a->angular =
            pv3_madd(velocity_a->angular, pv3_mul(row->j_a, mass_inertia(mass_a)), lambda * angular_factor_a);
    }
    if (velocity_b) {
        velocity_b->linear = pv3_madd(velocity_b->linear, direction, -lambda * mass_inv(mass_b));
        velocity_b->angular =
            pv3_madd(velocity_b->angular, pv3_mul(row->j_b, mass_inertia(mass_b)), lambda * angular_factor_b);
    }
}

// Applies one impulse given along the three world axes. Here j_b holds plain lever arms without a
// sign, unlike a PhysicsRow, so the angular change of b is subtracted; mixing the two conventions
// would turn b the wrong way.
void physics_apply_linear_rows_impulse(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a,
                                       PhysicsVelocity* velocity_b, const PhysicsMass* mass_b, const vec3 j_a[3],
                                       const vec3 j_b[3], vec3 impulse) {
    // The transposed Jacobian times the impulse: the angular impulse in the body's own frame,
    // ready for the diagonal inertia.
    const vec3 ta = pv3_add(pv3_add(pv3_scale(j_a[0], impulse.x), pv3_scale(j_a[1], impulse.y)),
                            pv3_scale(j_a[2], impulse.z));
    const vec3 tb = pv3_add(pv3_add(pv3_scale(j_b[0], impulse.x), pv3_scale(j_b[1], impulse.y)),
                            pv3_scale(j_b[2], impulse.z));
    if (velocity_a) {
        velocity_a->linear = pv3_madd(velocity_a->linear, impulse, mass_inv(mass_a));
        velocity_a->angular = pv3_add(velocity_a->angular, pv3_mul(mass_inertia(mass_a), ta));
    }
    if (velocity_b) {
        velocity_b->linear = pv3_madd(velocity_b->linear, impulse, -mass_inv(mass_b));
        velocity_b->angular = pv3_sub(velocity_b->angular, pv3_mul(mass_inertia(mass_b), tb));
    }
}

void physics_apply_linear_impulse(vec3* velocity, f32 inverse_mass, vec3 impulse) {
    *velocity = pv3_madd(*velocity, impulse, inverse_mass);
}

// Takes a world-space angular impulse. It is turned into the body frame before the inertia is
// applied, since both inverse_inertia and velocity->angular belong to that frame. Velocity and
// mass must not be null here.
void physics_apply_angular_impulse(PhysicsVelocity* velocity, const PhysicsMass* mass, const PhysicsPose* transform,
                                   vec3 impulse, f32 scale) {
    vec3 local;
    physics_quat_rotate_inverse(&local, pv3_scale(impulse, scale), transform->rotation);
    velocity->angular = pv3_add(velocity->angular, pv3_mul(mass->inverse_inertia, local));
}

// The angular part is the lever arm from the centre crossed with the impulse, so an impulse whose
// line passes through the centre changes the linear velocity alone.
void physics_apply_impulse_at_point(PhysicsVelocity* velocity, const PhysicsMass* mass, const PhysicsPose* transform,
                                    vec3 point, vec3 impulse) {
    velocity->linear = pv3_madd(velocity->linear, impulse, mass->inverse_mass);
    physics_apply_angular_impulse(velocity, mass, transform, pv3_cross(pv3_sub(point, transform->centre), impulse),
                                  1.0f);
}

// ---------------------------------------------------------------------------
// Angular row utilities

void physics_quat_relative(quat* out, quat q, quat p) { *out = unit_or_identity(pq_mul(pq_conj(p), q)); }

// The twist of a's joint frame as seen from b's joint frame, in radians.
f32 physics_twist_angle(const Rotation1ConstraintData* rows, quat relative) {
    const quat r = pq_mul(pq_mul(pq_conj(rows->frame_b), relative), rows->frame_a);
    f32 theta = physics_quat_twist_angle(r, rows->axis_index);
    // Folds the angle to within half a turn of the middle of the limits, so both quaternion signs
    // give the same value. With limits -0.5 and 0.5, a raw -4.712 lies below -pi and becomes
    // 1.571. The raw angle spans -2 pi to 2 pi, so one turn is enough while the middle lies within
    // [-pi, pi].
    const f32 middle = (rows->lower + rows->upper) * 0.5f;
    if (theta > middle + ROWS_PI) theta -= ROWS_TWO_PI;
    else if (theta < middle - ROWS_PI) theta += ROWS_TWO_PI;
    return theta;
}

// Angle between a's axis, carried into b's frame, and b's axis, from 0 to pi. atan2 of sine and
// cosine needs no clamping and stays accurate near 0 and pi, where acos loses precision.
f32 physics_axis_angle(const Rotation2ConstraintData* rows, quat relative) {
    const vec3 a = pq_rotate_n(pq_normalize(relative), rows->axis_a);
    return atan2f(pv3_len(pv3_cross(a, rows->axis_b)), pv3_dot(a, rows->axis_b));
}

// Builds two rows for the angle between the axes, row 1 about the axis that turns a towards b and
// row 2 at right angles to it. The b side is positive and the a side negative, so the velocity of
// row 1 is the rate at which the angle grows: a turning towards b gives a negative value.
void physics_align_axes(const Rotation2ConstraintData* rows, quat relative, vec3 inverse_inertia_a,
                            vec3 inverse_inertia_b, vec3* row1_a, vec3* row1_b, vec3* row2_a, vec3* row2_b,
                            f32 out_inverse[2]) {
    const quat q = pq_normalize(relative);
    const vec3 a = pq_rotate_n(q, rows->axis_a);
    const vec3 n = pv3_cross(a, rows->axis_b);
    const f32 s = pv3_len_sq(n);
    // Parallel or opposite axes have no unique turning direction. Zero rows and zero inverses then
    // make the row apply nothing, instead of normalising a vanishing vector.
    if (s < PHYSICS_DEGENERATE_SQ) {
        *row1_a = *row1_b = *row2_a = *row2_b = pv3(0, 0, 0);
        out_inverse[0] = out_inverse[1] = 0.0f;
        return;
    }
    const f32 inv_len = 1.0f / sqrtf(s);
    const quat qc = pq_conj(q);
    *row1_b = pv3_scale(n, inv_len);
    *row2_b = pv3_scale(pv3_cross(n, a), inv_len);
    *row1_a = pv3_neg(pq_rotate_n(qc, *row1_b));
    *row2_a = pv3_neg(pq_rotate_n(qc, *row2_b));
    const f32 k11 = physics_row_mass_denominator(*row1_a, inverse_inertia_a, 0.0f, *row1_b, inverse_inertia_b, 0.0f);
    const f32 k22 = physics_row_mass_denominator(*row2_a, inverse_inertia_a, 0.0f, *row2_b, inverse_inertia_b, 0.0f);
    const f32 k12 = physics_row_mass_coupling(*row1_a, inverse_inertia_a, *row2_a, *row1_b, inverse_inertia_b, *row2_b);
    const f32 det = k11 * k22 - k12 * k12;
    if (det == 0.0f) {
        out_inverse[0] = out_inverse[1] = 0.0f;
        return;
    }
    // First column of the inverse 2x2 mass matrix: the pair of impulses that changes the velocity
    // of row 1 by one and leaves row 2 alone. With k11 = k22 = 2 and k12 = 1 the determinant is 3
    // and the pair is (2/3, -1/3): row 1 gets 4/3 - 1/3 = 1, row 2 gets 2/3 - 2/3 = 0.
    out_inverse[0] = k22 / det;
    out_inverse[1] = -k12 / det;
}

// R diag(i) R^T of one normalised rotation, added into (d, o).
static void add_world_inertia(quat rotation, vec3 inverse_inertia, vec3* d, vec3* o) {
    f32 m[9];
    physics_quat_to_matrix(m, pq_normalize(rotation));
    f32 r[3][3];
    for (i32 i = 0; i < 3; ++i)
        for (i32 j = 0; j < 3; ++j)
            r[i][j] = m[3 * i + 0] * m[3 * j + 0] * inverse_inertia.x + m[3 * i + 1] * m[3 * j + 1] * inverse_inertia.y +
                      m[3 * i + 2] * m[3 * j + 2] * inverse_inertia.z;
    *d = pv3_add(*d, pv3(r[0][0], r[1][1], r[2][2]));
    *o = pv3_add(*o, pv3(r[0][1], r[0][2], r[1][2]));
}

// The angular mass matrix of the full rotation lock in world axes, where both inertias can be
// added. The off-diagonal order is (xy, xz, yz), as physics_sym3_inverse takes it.
void physics_world_inverse_inertia_sum(vec3 inverse_inertia_a, quat rotation_a, vec3 inverse_inertia_b, quat rotation_b,
                                  vec3* out_diagonal, vec3* out_off_diagonal) {
    vec3 d = pv3(0, 0, 0), o = pv3(0, 0, 0);
    add_world_inertia(rotation_a, inverse_inertia_a, &d, &o);
    add_world_inertia(rotation_b, inverse_inertia_b, &d, &o);
    *out_diagonal = d;
    *out_off_diagonal = o;
}

// Builds three orthogonal rows in a's frame, the first along the axis of the rotation away from
// rest. The b rows are the same axes carried into b's frame and negated, so the first row's
// velocity is the rate of the total angle.
void physics_rotation3_axes(const Rotation3ConstraintData* rows, quat relative, vec3 inverse_inertia_a,
                            vec3 inverse_inertia_b, vec3 out_axes_a[3], vec3 out_axes_b[3], f32 out_inverse[3]) {
    const quat e = pq_mul(rows->target_inverse, relative);
    vec3 axis = pv3(e.x, e.y, e.z);
    const f32 l2 = pv3_len_sq(axis);
    const f32 inv = l2 > 0.0f ? 1.0f / sqrtf(l2) : 0.0f;
    // At rest the rotation has no axis, so x stands in for it and the remaining code still gets a
    // valid frame.
    if (l2 < PHYSICS_DEGENERATE_SQ || inv == 0.0f || isnan(inv)) axis = pv3(1, 0, 0);
    else axis = pv3_scale(axis, inv);
    // q and -q are the same rotation; flipping the axis for a negative w makes it describe the
    // turn of at most pi.
    if (e.w < 0.0f) axis = pv3_neg(axis);
    out_axes_a[0] = axis;
    physics_perpendicular_axes(axis, &out_axes_a[1], &out_axes_a[2]);
    const quat q = pq_normalize(relative);
    for (i32 k = 0; k < 3; ++k) out_axes_b[k] = pq_rotate_n(q, pv3_neg(out_axes_a[k]));
    f32 K[3][3];
    for (i32 i = 0; i < 3; ++i)
        for (i32 j = 0; j < 3; ++j)
            K[i][j] = physics_row_mass_coupling(out_axes_a[i], inverse_inertia_a, out_axes_a[j], out_axes_b[i],
                                                inverse_inertia_b, out_axes_b[j]);
    const f32 det = K[0][0] * K[1][1] * K[2][2] + 2.0f * K[0][1] * K[0][2] * K[1][2] -
                    (K[1][2] * K[1][2] * K[0][0] + K[0][2] * K[0][2] * K[1][1] + K[0][1] * K[0][1] * K[2][2]);
    const f32 c = det != 0.0f ? 1.0f / det : 0.0f;
    // First column of the inverse 3x3 mass matrix: impulses along the three axes that change the
    // velocity about the first and leave the other two unchanged. A zero determinant gives zeros,
    // hence no impulse from this term.
    out_inverse[0] = (K[1][1] * K[2][2] - K[1][2] * K[1][2]) * c;
    out_inverse[1] = (K[1][2] * K[0][2] - K[0][1] * K[2][2]) * c;
    out_inverse[2] = (K[1][2] * K[0][1] - K[0][2] * K[1][1]) * c;
}

// Gives a the world-space impulse and b its opposite, turning it into each body's frame before the
// diagonal inertia is applied.
void physics_apply_world_angular_impulse(PhysicsVelocity* velocity_a, vec3 inverse_inertia_a, quat rotation_a,
                             PhysicsVelocity* velocity_b, vec3 inverse_inertia_b, quat rotation_b, vec3 impulse) {
    if (velocity_a) {
        const vec3 l = pq_rotate_n(pq_conj(pq_normalize(rotation_a)), impulse);
        velocity_a->angular = pv3_add(velocity_a->angular, pv3_mul(inverse_inertia_a, l));
    }
    if (velocity_b) {
        const vec3 l = pq_rotate_n(pq_conj(pq_normalize(rotation_b)), impulse);
        velocity_b->angular = pv3_sub(velocity_b->angular, pv3_mul(inverse_inertia_b, l));
    }
}

f32 physics_cone_error(const Rotation3ConstraintData* rows, quat relative) {
    const quat e = pq_mul(rows->target_inverse, relative);
    // The vector part has length sin(angle / 2). Rounding can push it slightly above 1, where
    // asinf would return NaN, so it is capped.
    const f32 s = fminf(pv3_len(pv3(e.x, e.y, e.z)), 1.0f);
    // The angle has no sign and lies between 0 and pi, so the bounds are compared with a
    // non-negative value. A turn of 1.2 rad away from rest with bounds 0 and 1 gives an error of
    // 0.2.
    return physics_limit_error(2.0f * asinf(s), rows->lower, rows->upper);
}

// Tells a full rotation lock from a limit on the total angle. A rigid row with equal but non-zero
// bounds, such as 0.5 and 0.5, fixes the size of the angle and not its axis, so it takes the limit
// path.
i32 physics_cone_is_lock(const Rotation3ConstraintData* rows) {
    return rows->rigid && rows->lower == 0.0f && rows->upper == 0.0f;
}

// Both sides add; the caller puts the opposite sign into impulse_b. The impulses must already be
// in the bodies' own frames.
void physics_apply_angular_impulses(PhysicsVelocity* velocity_a, vec3 inverse_inertia_a, vec3 impulse_a,
                                    PhysicsVelocity* velocity_b, vec3 inverse_inertia_b, vec3 impulse_b, f32 scale) {
    if (velocity_a) velocity_a->angular = pv3_madd(velocity_a->angular, pv3_mul(inverse_inertia_a, impulse_a), scale);
    if (velocity_b) velocity_b->angular = pv3_madd(velocity_b->angular, pv3_mul(inverse_inertia_b, impulse_b), scale);
}

// ---------------------------------------------------------------------------
// Position rows

static vec3 pose_point(const PhysicsPose* t, vec3 p) {
    return pv3_add(t->centre, pq_rotate_n(pq_normalize(t->rotation), p));
}

// Moves b's anchor along the free axes to where a's anchor now stands, so an offset along them
// does not count as error. With x free and a's anchor at (3, 0.1, 0) from b's in b's frame, b's
// anchor moves by (3, 0, 0) and 0.1 in y remains.
void physics_position_rows_reanchor(PositionConstraintData* rows, const PhysicsPose* transform_a,
                                    const PhysicsPose* transform_b) {
    // With three locks nothing is free, so both the anchor and the axis stay as they are. After
    // init that axis is zero, which makes physics_position_rows_error measure the whole offset.
    if (rows->lock_x && rows->lock_y && rows->lock_z) return;
    PhysicsPose bi, ba;
    physics_transform_inverse(&bi, transform_b);
    physics_transform_mul(&ba, &bi, transform_a);
    // Taken once before the loop: the frame's axes are orthogonal, so moving the anchor along one
    // does not alter the offset along another.
    const vec3 d = pv3_sub(pose_point(&ba, rows->local_anchor_a), rows->local_anchor_b);
    const i32 locks[3] = {rows->lock_x, rows->lock_y, rows->lock_z};
    for (i32 i = 0; i < 3; ++i) {
        vec3 e;
        physics_quat_axis(&e, rows->frame, i);
        // With one locked axis single_axis is 1 and this picks the locked axis; with two it is 0
        // and this picks the free one. The match is by equality, so the lock flags must be exactly
        // 0 or 1.
        if (locks[i] == rows->single_axis) rows->axis = e;
        if (locks[i] == 0) rows->local_anchor_b = pv3_madd(rows->local_anchor_b, e, pv3_dot(d, e));
    }
}

void physics_position_rows_init(PositionConstraintData* rows, const PhysicsPose* transform_a, vec3 local_anchor_a,
                                const PhysicsPose* transform_b, const PhysicsPose* frame_b, f32 lower, f32 upper,
                                const PhysicsSoftness* softness, i32 lock_x, i32 lock_y, i32 lock_z) {
    // Clears the accumulated impulse and the axis, so a new joint starts without a warm start.
    memset(rows, 0, sizeof(*rows));
    rows->local_anchor_a = local_anchor_a;
    rows->local_anchor_b = frame_b->centre;
    rows->frame = frame_b->rotation;
    rows->lower = lower;
    rows->upper = upper;
    rows->lock_x = lock_x;
    rows->lock_y = lock_y;
    rows->lock_z = lock_z;
    rows->single_axis = (lock_x != 0) + (lock_y != 0) + (lock_z != 0) == 1;
    rows->softness = *softness;
    rows->rigid = lower == upper;
    // Must come last: it reads the anchors, frame, lock flags and single_axis set above.
    physics_position_rows_reanchor(rows, transform_a, transform_b);
}

// Builds the Jacobians and the inverse mass matrix of the anchor points along the three world
// axes. Returns 0 with a zero inverse when the matrix is singular, as between two immovable sides.
i32 physics_position_rows_mass(const PositionConstraintData* rows, const PhysicsPose* transform_a,
                               const PhysicsMass* mass_a, const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                               vec3 out_j_a[3], vec3 out_j_b[3], vec3* out_inverse_diagonal,
                               vec3* out_inverse_off_diagonal) {
    const quat ca = pq_conj(pq_normalize(transform_a->rotation));
    const quat cb = pq_conj(pq_normalize(transform_b->rotation));
    for (i32 j = 0; j < 3; ++j) {
        // The anchor's speed along a world axis is the body-frame angular velocity dotted with the
        // anchor crossed with that axis in the body frame. That is why the world axis is turned
        // back by the conjugate rotation first.
        out_j_a[j] = pv3_cross(rows->local_anchor_a, pq_rotate_n(ca, basis(j)));
        out_j_b[j] = pv3_cross(rows->local_anchor_b, pq_rotate_n(cb, basis(j)));
    }
    const vec3 ia = mass_inertia(mass_a), ib = mass_inertia(mass_b);
    const f32 msum = mass_inv(mass_a) + mass_inv(mass_b);
    f32 k[3][3];
    for (i32 i = 0; i < 3; ++i)
        for (i32 j = 0; j < 3; ++j)
            k[i][j] = physics_row_mass_coupling(out_j_a[i], ia, out_j_a[j], out_j_b[i], ib, out_j_b[j]) +
                      (i == j ? msum : 0.0f);
    return physics_sym3_inverse(pv3(k[0][0], k[1][1], k[2][2]), pv3(k[0][1], k[0][2], k[1][2]), out_inverse_diagonal,
                                out_inverse_off_diagonal);
}

// Returns how far the anchors lie outside the bounds, and in out_direction the way a has to move
// to reduce a positive error.
f32 physics_position_rows_error(const PositionConstraintData* rows, const PhysicsPose* transform_a,
                                const PhysicsPose* transform_b, vec3* out_direction) {
    const vec3 pa = pose_point(transform_a, rows->local_anchor_a);
    const vec3 pb = pose_point(transform_b, rows->local_anchor_b);
    const vec3 delta = pv3_sub(pb, pa);
    const vec3 n = pq_rotate_n(pq_normalize(transform_b->rotation), rows->axis);
    const f32 t = pv3_dot(n, delta);
    f32 distance;
    // One locked axis: the distance is signed, the position of a's anchor beyond b's along that
    // axis, so the lower and upper bounds act on opposite sides.
    if (rows->single_axis) {
        *out_direction = pv3_neg(n);
        distance = -t;
    } else {
        // Otherwise the part along the axis is removed and the rest is measured. With axis x and
        // an offset of (5, 3, 4), the rest is (0, 3, 4), the distance 5 and the direction (0, 0.6,
        // 0.8); bounds 0 and 2 then give an error of 3.
        const vec3 r = pv3_madd(delta, n, -t);
        const f32 l = pv3_len(r);
        *out_direction = l > 0.0f ? pv3_scale(r, 1.0f / l) : pv3(0, 0, 0);
        distance = l;
    }
    return physics_limit_error(distance, rows->lower, rows->upper);
}

// Rebuilds the lever arms at the given poses before reapplying the impulse. The impulse is stored
// along world axes, so it keeps its direction when the bodies turn.
void physics_position_rows_warm_start(PhysicsVelocity* velocity_a, const PhysicsPose* transform_a,
                                      const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                      const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                                      const PositionConstraintData* rows) {
    vec3 ja[3], jb[3], d, o;
    physics_position_rows_mass(rows, transform_a, mass_a, transform_b, mass_b, ja, jb, &d, &o);
    physics_apply_linear_rows_impulse(velocity_a, mass_a, velocity_b, mass_b, ja, jb, rows->impulse);
}

// Solves the three world axes as one block. out_impulse receives the change made by this call,
// while rows->impulse holds the running sum.
void physics_position_rows_solve(vec3* out_impulse, PhysicsVelocity* velocity_a, const PhysicsPose* transform_a,
                                 const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                 const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                                 PositionConstraintData* rows, i32 use_bias) {
    vec3 ja[3], jb[3], kd, ko, n;
    physics_position_rows_mass(rows, transform_a, mass_a, transform_b, mass_b, ja, jb, &kd, &ko);
    const f32 e = physics_position_rows_error(rows, transform_a, transform_b, &n);
    const vec3 wa = vel_angular(velocity_a), wb = vel_angular(velocity_b);
    const vec3 dv = pv3_sub(vel_linear(velocity_a), vel_linear(velocity_b));
    // Velocity of a's anchor relative to b's, per world axis; the minus on b matches the unsigned
    // arms of physics_apply_linear_rows_impulse.
    const vec3 c = pv3(dv.x + pv3_dot(ja[0], wa) - pv3_dot(jb[0], wb), dv.y + pv3_dot(ja[1], wa) - pv3_dot(jb[1], wb),
                       dv.z + pv3_dot(ja[2], wa) - pv3_dot(jb[2], wb));
    // Without bias these values leave a plain velocity solve that ignores the position error, as
    // relax passes need.
    f32 s = 1.0f, beta = 0.0f, k = 0.0f;
    if (use_bias) {
        s = rows->softness.mass_scale;
        beta = rows->softness.mass_scale * rows->softness.bias_rate * e;
        k = rows->softness.impulse_scale;
    }
    // The direction points the way a has to move, so subtracting it here and negating the product
    // below pushes a along it and b against it.
    const vec3 rhs = pv3_sub(pv3_scale(c, s), pv3_scale(n, beta));
    // The impulse_scale term gives back part of the accumulated impulse, which is what makes the
    // constraint soft rather than stiff.
    const vec3 lambda = pv3_sub(pv3_neg(sym3_mul(kd, ko, rhs)), pv3_scale(rows->impulse, k));
    rows->impulse = pv3_add(rows->impulse, lambda);
    physics_apply_linear_rows_impulse(velocity_a, mass_a, velocity_b, mass_b, ja, jb, lambda);
    *out_impulse = lambda;
}

// ---------------------------------------------------------------------------
// Rotation rows

void physics_rotation1_init(Rotation1ConstraintData* rows, quat rotation_a, quat frame_a, quat rotation_b,
                            quat frame_b, f32 lower, f32 upper, const PhysicsSoftness* softness, i32 axis_index) {
    memset(rows, 0, sizeof(*rows));
    physics_quat_relative(&rows->relative, rotation_a, rotation_b);
    rows->frame_a = frame_a;
    rows->frame_b = frame_b;
    // The joint axis is kept in a's frame, because rotation1_row carries it into b's frame from
    // the current rotations.
    physics_quat_axis(&rows->axis, frame_a, axis_index);
    rows->lower = lower;
    rows->upper = upper;
    rows->axis_index = axis_index;
    rows->softness = *softness;
    rows->rigid = lower == upper;
}

// Keeps the same numbered axis from both joint frames, each in its own body's frame; the row acts
// on the angle between them.
void physics_rotation2_init(Rotation2ConstraintData* rows, quat rotation_a, quat frame_a, quat rotation_b,
                            quat frame_b, f32 lower, f32 upper, const PhysicsSoftness* softness, i32 axis_index) {
    memset(rows, 0, sizeof(*rows));
    physics_quat_relative(&rows->relative, rotation_a, rotation_b);
    physics_quat_axis(&rows->axis_a, frame_a, axis_index);
    physics_quat_axis(&rows->axis_b, frame_b, axis_index);
    rows->lower = lower;
    rows->upper = upper;
    rows->softness = *softness;
    rows->rigid = lower == upper;
}

void physics_rotation3_init(Rotation3ConstraintData* rows, quat rotation_a, quat frame_rotation, quat rotation_b,
                            quat rest_rotation, f32 lower, f32 upper, const PhysicsSoftness* softness) {
    (void)frame_rotation;
    memset(rows, 0, sizeof(*rows));
    physics_quat_relative(&rows->relative, rotation_a, rotation_b);
    // Stored inverted so that the product with the relative rotation becomes the identity at rest.
    // rest_rotation must therefore follow physics_quat_relative's convention, conjugate(b) * a. A
    // zero rest rotation stores a zero quaternion.
    physics_quat_inverse(&rows->target_inverse, rest_rotation);
    rows->lower = lower;
    rows->upper = upper;
    rows->softness = *softness;
    rows->rigid = lower == upper;
}

// Leaves drive_impulse untouched, so changing speed or target while running keeps the warm start.
void physics_rotation1_set_drive(Rotation1ConstraintData* rows, i32 mode, f32 motor_speed, f32 spring_target,
                                 f32 max_motor_torque, const PhysicsSoftness* spring_softness) {
    rows->drive_mode = mode;
    rows->motor_speed = motor_speed;
    rows->spring_target = spring_target;
    rows->max_motor_torque = max_motor_torque;
    rows->spring_softness = *spring_softness;
}

// The one-axis row of a Rotation1: axis in a's frame, the same carried into b's frame, negated.
static PhysicsRow rotation1_row(const Rotation1ConstraintData* rows, quat relative) {
    return PhysicsRow{rows->axis, pv3_neg(pq_rotate_n(pq_normalize(relative), rows->axis))};
}

static f32 row_mass(const PhysicsRow* row, const PhysicsMass* mass_a, const PhysicsMass* mass_b) {
    const f32 d = physics_row_mass_denominator(row->j_a, mass_inertia(mass_a), 0.0f, row->j_b, mass_inertia(mass_b), 0.0f);
    // Zero when neither side can turn about the axis, which makes the mass term of the row impulse
    // zero instead of dividing by zero.
    return d > 0.0f ? 1.0f / d : 0.0f;
}

static f32 row_velocity(const PhysicsRow* row, const PhysicsVelocity* a, const PhysicsVelocity* b) {
    return pv3_dot(row->j_a, vel_angular(a)) + pv3_dot(row->j_b, vel_angular(b));
}

static void apply_angular_row(f32 lambda, const PhysicsRow* row, PhysicsVelocity* a, const PhysicsMass* ma,
                              PhysicsVelocity* b, const PhysicsMass* mb) {
    physics_apply_angular_impulses(a, mass_inertia(ma), row->j_a, b, mass_inertia(mb), row->j_b, lambda);
}

// Bias, mass scale and impulse scale of a one-sided limit whose distance to the bound is c.
static void limit_terms(f32 c, f32 inverse_substep, const PhysicsSoftness* soft, i32 use_bias, f32* bias, f32* s,
                        f32* k) {
    *s = 1.0f;
    *k = 0.0f;
    *bias = 0.0f;
    // Short of the bound, the row stays idle unless it would be crossed within the substep. With c
    // = 0.1 rad and inverse_substep = 120 the bias is 12, so an impulse arises when the gap closes
    // faster than 12 rad/s. This holds without use_bias too; past the bound, a pass without bias
    // stops further motion but does not push back.
    if (c > 0.0f) {
        *bias = c * inverse_substep;  // speculative: reach the bound within the substep
    } else if (use_bias) {
        *bias = c * soft->bias_rate;
        *s = soft->mass_scale;
        *k = soft->impulse_scale;
    }
}

// x wrapped into [-pi, pi] by steps of 2 pi.
static f32 wrap_angle(f32 x) {
    while (x > ROWS_PI) x -= ROWS_TWO_PI;
    while (x < -ROWS_PI) x += ROWS_TWO_PI;
    return x;
}

// Returns the net impulse change about the joint axis. A rigid row is one two-sided equation;
// otherwise the drive, the lower and the upper limit are solved in turn, each with its own
// accumulated impulse.
f32 physics_rotation1_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation1ConstraintData* rows, f32 inverse_substep, i32 use_bias) {
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    const f32 theta = physics_twist_angle(rows, rel);
    const PhysicsRow row = rotation1_row(rows, rel);
    const f32 m = row_mass(&row, mass_a, mass_b);
    const PhysicsSoftness* soft = &rows->softness;
    if (rows->rigid) {
        f32 bias = 0.0f, s = 1.0f, k = 0.0f;
        if (use_bias) {
            bias = physics_limit_error(theta, rows->lower, rows->upper) * soft->bias_rate * soft->mass_scale;
            s = soft->mass_scale;
            k = soft->impulse_scale;
        }
        const f32 cdot = row_velocity(&row, velocity_a, velocity_b);
        // Without bias this cancels the row velocity: m = 0.5 and cdot = 2 give lambda = -1, which
        // changes the velocity by -1 / 0.5 = -2.
        const f32 lambda = -m * (s * cdot + bias) - k * rows->impulse;
        rows->impulse += lambda;
        apply_angular_row(lambda, &row, velocity_a, mass_a, velocity_b, mass_b);
        return lambda;
    }
    f32 total = 0.0f;
    // The substep test guards the division for the torque limit below. The drive runs before the
    // limits, so they see its effect and have the last word in this call.
    if (rows->drive_mode != JOINT_DRIVE_NONE && inverse_substep > 0.0f) {
        f32 bias = 0.0f, s = 1.0f, k = 0.0f;
        if (rows->drive_mode == JOINT_DRIVE_MOTOR) {
            // With this bias the impulse stops changing once cdot equals motor_speed.
            bias = -rows->motor_speed;
        } else if (use_bias) {
            // Takes the short way round: theta = 3 with a target of -3 gives 6, wrapped to -0.283,
            // so the spring turns onward through pi instead of back through zero.
            const f32 error = wrap_angle(theta - rows->spring_target);
            bias = rows->spring_softness.bias_rate * rows->spring_softness.mass_scale * error;
            s = rows->spring_softness.mass_scale;
            k = rows->spring_softness.impulse_scale;
        }
        const f32 cdot = row_velocity(&row, velocity_a, velocity_b);
        // Torque times substep length gives the largest impulse: 60 at inverse_substep = 120
        // allows 0.5.
        const f32 limit = rows->max_motor_torque / inverse_substep;
        // The accumulated impulse is clamped, not the change, so a later pass can take back what
        // an earlier one gave.
        const f32 next = pclampf(rows->drive_impulse - m * s * (cdot + bias) - k * rows->drive_impulse, -limit, limit);
        const f32 change = next - rows->drive_impulse;
        rows->drive_impulse = next;
        apply_angular_row(change, &row, velocity_a, mass_a, velocity_b, mass_b);
        total += change;
    }
    {
        f32 bias, s, k;
        limit_terms(theta - rows->lower, inverse_substep, soft, use_bias, &bias, &s, &k);
        // Read again because the drive may have just changed the velocities; the upper limit below
        // does so for the same reason.
        const f32 cdot = row_velocity(&row, velocity_a, velocity_b);
        // The lower limit can push the angle up but not pull it down. With a stored 0.2, m = 0.5
        // and cdot = 1 at the bound without bias, 0.2 - 0.5 is clamped to 0, so the change is
        // -0.2: just the earlier push is withdrawn.
        const f32 next = fmaxf(rows->lower_impulse - m * s * (cdot + bias) - k * rows->lower_impulse, 0.0f);
        const f32 change = next - rows->lower_impulse;
        rows->lower_impulse = next;
        apply_angular_row(change, &row, velocity_a, mass_a, velocity_b, mass_b);
        total += change;
    }
    {
        f32 bias, s, k;
        limit_terms(rows->upper - theta, inverse_substep, soft, use_bias, &bias, &s, &k);
        const f32 cdot = row_velocity(&row, velocity_a, velocity_b);
        // The distance to the upper bound shrinks as the angle grows, so cdot enters with a minus.
        // The impulse is stored as a non-negative number and applied against the row.
        const f32 next = fmaxf(rows->upper_impulse - m * s * (bias - cdot) - k * rows->upper_impulse, 0.0f);
        const f32 change = next - rows->upper_impulse;
        rows->upper_impulse = next;
        apply_angular_row(-change, &row, velocity_a, mass_a, velocity_b, mass_b);
        total -= change;
    }
    return total;
}

void physics_rotation1_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation1ConstraintData* rows) {
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    const PhysicsRow row = rotation1_row(rows, rel);
    // The signs must match the solve: the lower limit and the drive act along the row, the upper
    // limit against it. A rigid row keeps its sum in impulse and uses none of the others.
    const f32 k = rows->rigid ? rows->impulse : rows->lower_impulse - rows->upper_impulse + rows->drive_impulse;
    apply_angular_row(k, &row, velocity_a, mass_a, velocity_b, mass_b);
}

// Rigid rows hold the angle between the axes at its bound; otherwise the row acts as a cone that
// enforces the upper bound alone. Returns the impulse change along the first row.
f32 physics_rotation2_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation2ConstraintData* rows, f32 inverse_substep, i32 use_bias) {
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    PhysicsRow r1, r2;
    f32 inv[2];
    physics_align_axes(rows, rel, mass_inertia(mass_a), mass_inertia(mass_b), &r1.j_a, &r1.j_b, &r2.j_a, &r2.j_b,
                           inv);
    const f32 theta = physics_axis_angle(rows, rel);
    const f32 cdot = row_velocity(&r1, velocity_a, velocity_b);
    const PhysicsSoftness* soft = &rows->softness;
    if (rows->rigid) {
        f32 bias = 0.0f, s = 1.0f, k = 0.0f;
        if (use_bias) {
            bias = physics_limit_error(theta, rows->lower, rows->upper) * soft->bias_rate * soft->mass_scale;
            s = soft->mass_scale;
            k = soft->impulse_scale;
        }
        // Both impulses come from the same cdot and are worked out before either is applied, since
        // together they form one solve of the coupled rows. The second exists to cancel the side
        // effect of the first on row 2.
        const f32 l1 = -inv[0] * (s * cdot + bias) - k * rows->impulse[0];
        const f32 l2 = -inv[1] * (s * cdot + bias) - k * rows->impulse[1];
        rows->impulse[0] += l1;
        rows->impulse[1] += l2;
        apply_angular_row(l1, &r1, velocity_a, mass_a, velocity_b, mass_b);
        apply_angular_row(l2, &r2, velocity_a, mass_a, velocity_b, mass_b);
        return l1;
    }
    // Parallel axes give a zero row and so a zero mass, and the cone then applies no impulse.
    const f32 m = row_mass(&r1, mass_a, mass_b);
    f32 bias, s, k;
    limit_terms(rows->upper - theta, inverse_substep, soft, use_bias, &bias, &s, &k);
    // Like the upper limit of a one-axis row: the stored impulse stays non-negative and is applied
    // negated, so it can narrow the angle but not widen it.
    const f32 next = fmaxf(rows->cone_impulse - m * s * (bias - cdot) - k * rows->cone_impulse, 0.0f);
    const f32 change = next - rows->cone_impulse;
    rows->cone_impulse = next;
    apply_angular_row(-change, &r1, velocity_a, mass_a, velocity_b, mass_b);
    return -change;
}

// Rebuilds the rows from the current rotations, so the stored impulses act along today's turning
// axis. The cone impulse is negated as in the solve.
void physics_rotation2_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation2ConstraintData* rows) {
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    PhysicsRow r1, r2;
    f32 inv[2];
    physics_align_axes(rows, rel, mass_inertia(mass_a), mass_inertia(mass_b), &r1.j_a, &r1.j_b, &r2.j_a, &r2.j_b,
                           inv);
    if (rows->rigid) {
        apply_angular_row(rows->impulse[0], &r1, velocity_a, mass_a, velocity_b, mass_b);
        apply_angular_row(rows->impulse[1], &r2, velocity_a, mass_a, velocity_b, mass_b);
    } else {
        apply_angular_row(-rows->cone_impulse, &r1, velocity_a, mass_a, velocity_b, mass_b);
    }
}

// Shortest-way error rotation conjugate(b) * a * target_inverse.
static quat rotation3_error(const Rotation3ConstraintData* rows, quat relative) {
    quat e = pq_mul(relative, rows->target_inverse);
    if (e.w < 0.0f) e = quat{-e.x, -e.y, -e.z, e.w};
    return e;
}

// Handles two cases that share rows->impulse: the full lock stores it along world axes, the angle
// limit along the axes of the current error. The warm start must pick its case with the same
// physics_cone_is_lock test. Returns the change of the first component.
f32 physics_rotation3_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation3ConstraintData* rows, i32 use_bias) {
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    const PhysicsSoftness* soft = &rows->softness;
    const vec3 ia = mass_inertia(mass_a), ib = mass_inertia(mass_b);
    if (physics_cone_is_lock(rows)) {
        vec3 d, o, kd, ko;
        physics_world_inverse_inertia_sum(ia, rotation_a, ib, rotation_b, &d, &o);
        physics_sym3_inverse(d, o, &kd, &ko);
        // The stored angular velocities are in the two body frames and cannot be subtracted until
        // both are turned into world space.
        const vec3 wa = pq_rotate_n(pq_normalize(rotation_a), vel_angular(velocity_a));
        const vec3 wb = pq_rotate_n(pq_normalize(rotation_b), vel_angular(velocity_b));
        vec3 cdot = pv3_sub(wa, wb);
        f32 k = 0.0f;
        if (use_bias) {
            const quat e = rotation3_error(rows, rel);
            cdot = pv3_add(pv3_scale(cdot, soft->mass_scale),
                           pv3_scale(pv3(e.x, e.y, e.z), 2.0f * soft->bias_rate * soft->mass_scale));
            k = soft->impulse_scale;
        }
        const vec3 impulse = pv3(rows->impulse[0], rows->impulse[1], rows->impulse[2]);
        const vec3 lambda = pv3_sub(pv3_neg(sym3_mul(kd, ko, cdot)), pv3_scale(impulse, k));
        rows->impulse[0] += lambda.x;
        rows->impulse[1] += lambda.y;
        rows->impulse[2] += lambda.z;
        physics_apply_world_angular_impulse(velocity_a, ia, rotation_a, velocity_b, ib, rotation_b, lambda);
        return lambda.x;
    }
    // A limit on the total relative angle: acts only past a bound, along the error's axis.
    const f32 error = physics_cone_error(rows, rel);
    if (error == 0.0f) return 0.0f;
    vec3 axes_a[3], axes_b[3];
    f32 inv[3];
    // The error's sign follows the first axis: past the upper bound it is positive, and the bias
    // pushes the angle back down.
    physics_rotation3_axes(rows, rel, ia, ib, axes_a, axes_b, inv);
    const PhysicsRow r1 = {axes_a[0], axes_b[0]};
    const f32 cdot = row_velocity(&r1, velocity_a, velocity_b);
    f32 bias = 0.0f, s = 1.0f, k = 0.0f;
    if (use_bias) {
        bias = error * soft->bias_rate * soft->mass_scale;
        s = soft->mass_scale;
        k = soft->impulse_scale;
    }
    f32 first = 0.0f;
    for (i32 i = 0; i < 3; ++i) {
        // One target velocity, that of the first axis, is spread over the three axes by inv, so a
        // lopsided inertia does not start a turn about the other two. cdot is taken before the
        // loop and must stay fixed through it.
        const f32 l = -inv[i] * (s * cdot + bias) - k * rows->impulse[i];
        rows->impulse[i] += l;
        const PhysicsRow r = {axes_a[i], axes_b[i]};
        apply_angular_row(l, &r, velocity_a, mass_a, velocity_b, mass_b);
        if (i == 0) first = l;
    }
    return first;
}

// Reapplies the stored impulses along the same axes the solve would use at these rotations.
void physics_rotation3_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation3ConstraintData* rows) {
    const vec3 ia = mass_inertia(mass_a), ib = mass_inertia(mass_b);
    if (physics_cone_is_lock(rows)) {
        physics_apply_world_angular_impulse(velocity_a, ia, rotation_a, velocity_b, ib, rotation_b,
                                pv3(rows->impulse[0], rows->impulse[1], rows->impulse[2]));
        return;
    }
    quat rel;
    physics_quat_relative(&rel, rotation_a, rotation_b);
    vec3 axes_a[3], axes_b[3];
    f32 inv[3];
    physics_rotation3_axes(rows, rel, ia, ib, axes_a, axes_b, inv);
    for (i32 i = 0; i < 3; ++i) {
        const PhysicsRow r = {axes_a[i], axes_b[i]};
        apply_angular_row(rows->impulse[i], &r, velocity_a, mass_a, velocity_b, mass_b);
    }
}
