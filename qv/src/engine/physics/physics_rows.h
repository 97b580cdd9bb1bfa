// Soft constraint rows of the joint payloads (physics_joint.h): re-anchoring, effective masses,
// errors, the solve with and without bias, limits, motors and springs, warm starting; the angular
// row utilities they share; and the small vector, quaternion and transform helpers of the rows.
//
// Every row is soft: with use_bias 1 an impulse increment is
//   -m * (mass_scale * Cdot + bias) - impulse_scale * accumulated
// and with use_bias 0 (relax) -m * Cdot. A body's velocity is {linear (world), angular (body
// frame)}; its mass {inverse mass, inverse inertia diagonal (body frame)}; a missing body b (the
// world) is passed as null velocity and mass with the identity pose.
//
//   PhysicsVelocity va = {v, w}; PhysicsMass ma = {inv_mass, inv_inertia}; PhysicsPose ta = {c, q};
//   physics_position_rows_warm_start(&va, &ta, &ma, &vb, &tb, &mb, rows);
//   vec3 applied; physics_position_rows_solve(&applied, &va, &ta, &ma, &vb, &tb, &mb, rows, 1);
//
// Plain functions over caller-owned records; allocation-free; callable from any lane.
#pragma once

#include "qv/src/engine/physics/physics_contact_reuse.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct PhysicsVelocity {
    vec3 linear;   // world
    vec3 angular;  // body frame
};

struct PhysicsMass {
    f32 inverse_mass;
    vec3 inverse_inertia;  // diagonal, body frame
};

// A Jacobian row of two bodies: the angular parts in each body's frame.
struct PhysicsRow {
    vec3 j_a;
    vec3 j_b;
};

// ---------------------------------------------------------------------------
// Position rows

void physics_position_rows_init(PositionConstraintData* rows, const PhysicsPose* transform_a, vec3 local_anchor_a,
                                const PhysicsPose* transform_b, const PhysicsPose* frame_b, f32 lower, f32 upper,
                                const PhysicsSoftness* softness, i32 lock_x, i32 lock_y, i32 lock_z);
// Absorbs the separation along free axes into local_anchor_b and records the special axis.
void physics_position_rows_reanchor(PositionConstraintData* rows, const PhysicsPose* transform_a,
                                    const PhysicsPose* transform_b);
// 1 when the 3x3 effective mass is invertible; the Jacobians (one row per world axis) and K^-1.
i32 physics_position_rows_mass(const PositionConstraintData* rows, const PhysicsPose* transform_a,
                               const PhysicsMass* mass_a, const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                               vec3 out_j_a[3], vec3 out_j_b[3], vec3* out_inverse_diagonal,
                               vec3* out_inverse_off_diagonal);
f32 physics_position_rows_error(const PositionConstraintData* rows, const PhysicsPose* transform_a,
                                const PhysicsPose* transform_b, vec3* out_direction);
void physics_position_rows_warm_start(PhysicsVelocity* velocity_a, const PhysicsPose* transform_a,
                                      const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                      const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                                      const PositionConstraintData* rows);
void physics_position_rows_solve(vec3* out_impulse, PhysicsVelocity* velocity_a, const PhysicsPose* transform_a,
                                 const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                 const PhysicsPose* transform_b, const PhysicsMass* mass_b,
                                 PositionConstraintData* rows, i32 use_bias);

// ---------------------------------------------------------------------------
// Rotation rows

void physics_rotation1_init(Rotation1ConstraintData* rows, quat rotation_a, quat frame_a, quat rotation_b,
                            quat frame_b, f32 lower, f32 upper, const PhysicsSoftness* softness, i32 axis_index);
void physics_rotation2_init(Rotation2ConstraintData* rows, quat rotation_a, quat frame_a, quat rotation_b,
                            quat frame_b, f32 lower, f32 upper, const PhysicsSoftness* softness, i32 axis_index);
void physics_rotation3_init(Rotation3ConstraintData* rows, quat rotation_a, quat frame_rotation, quat rotation_b,
                            quat rest_rotation, f32 lower, f32 upper, const PhysicsSoftness* softness);
void physics_rotation1_set_drive(Rotation1ConstraintData* rows, i32 mode, f32 motor_speed, f32 spring_target,
                                 f32 max_motor_torque, const PhysicsSoftness* spring_softness);
// Normalised conjugate(p) * q; the identity when it has zero length.
void physics_quat_relative(quat* out, quat q, quat p);

f32 physics_rotation1_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation1ConstraintData* rows, f32 inverse_substep, i32 use_bias);
f32 physics_rotation2_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation2ConstraintData* rows, f32 inverse_substep, i32 use_bias);
// The impulse applied along the first row (world axes in the rigid case).
f32 physics_rotation3_solve(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                            const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                            Rotation3ConstraintData* rows, i32 use_bias);
void physics_rotation1_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation1ConstraintData* rows);
void physics_rotation2_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation2ConstraintData* rows);
void physics_rotation3_warm_start(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a, PhysicsVelocity* velocity_b,
                                  const PhysicsMass* mass_b, quat rotation_a, quat rotation_b,
                                  const Rotation3ConstraintData* rows);

// ---------------------------------------------------------------------------
// Angular row utilities (relative rotation q = conjugate(rotation b) * rotation a)

// Angle about axis_index of conjugate(frame_b) * q * frame_a, moved by 2 pi to within pi of the
// middle of the limits.
f32 physics_twist_angle(const Rotation1ConstraintData* rows, quat relative);
// Angle between axis_a carried into b's frame and axis_b, in [0, pi].
f32 physics_axis_angle(const Rotation2ConstraintData* rows, quat relative);
// The two alignment rows (zero when the axes are parallel) and the first column of the inverse
// of their 2x2 effective mass (0 when singular).
void physics_align_axes(const Rotation2ConstraintData* rows, quat relative, vec3 inverse_inertia_a,
                            vec3 inverse_inertia_b, vec3* row1_a, vec3* row1_b, vec3* row2_a, vec3* row2_b,
                            f32 out_inverse[2]);
// R_a diag(I_a^-1) R_a^T + R_b diag(I_b^-1) R_b^T: diagonal (xx, yy, zz), off-diagonal (xy, xz, yz).
void physics_world_inverse_inertia_sum(vec3 inverse_inertia_a, quat rotation_a, vec3 inverse_inertia_b, quat rotation_b,
                                  vec3* out_diagonal, vec3* out_off_diagonal);
// The non-rigid case: the error's axis and two perpendicular ones in a's frame, their images in
// b's frame (negated), and the first row of the inverse 3x3 effective mass.
void physics_rotation3_axes(const Rotation3ConstraintData* rows, quat relative, vec3 inverse_inertia_a,
                            vec3 inverse_inertia_b, vec3 out_axes_a[3], vec3 out_axes_b[3], f32 out_inverse[3]);
// A world angular impulse to body a and its negative to body b through their world inverse inertias.
void physics_apply_world_angular_impulse(PhysicsVelocity* velocity_a, vec3 inverse_inertia_a, quat rotation_a,
                             PhysicsVelocity* velocity_b, vec3 inverse_inertia_b, quat rotation_b, vec3 impulse);
// Limit error of the total relative rotation angle 2 asin(|vec(target_inverse * q)|).
f32 physics_cone_error(const Rotation3ConstraintData* rows, quat relative);
// 1 when the row holds the rotation outright: rigid with both bounds exactly 0.
i32 physics_cone_is_lock(const Rotation3ConstraintData* rows);
// angular a += scale * (I_a ⊙ impulse_a); angular b += scale * (I_b ⊙ impulse_b) (b's sign given).
void physics_apply_angular_impulses(PhysicsVelocity* velocity_a, vec3 inverse_inertia_a, vec3 impulse_a,
                                    PhysicsVelocity* velocity_b, vec3 inverse_inertia_b, vec3 impulse_b, f32 scale);

// ---------------------------------------------------------------------------
// Helpers

// value - lower below lower, value - upper above upper, else 0.
f32 physics_limit_error(f32 value, f32 lower, f32 upper);
f32 physics_row_mass_denominator(vec3 j_a, vec3 inverse_inertia_a, f32 inverse_mass_sum, vec3 j_b,
                                 vec3 inverse_inertia_b, f32 extra);
f32 physics_row_mass_coupling(vec3 j_a1, vec3 inverse_inertia_a, vec3 j_a2, vec3 j_b1, vec3 inverse_inertia_b,
                              vec3 j_b2);
// 1 and the inverse of a symmetric 3x3 (off-diagonal xy, xz, yz); 0 and zeros when singular.
i32 physics_sym3_inverse(vec3 diagonal, vec3 off_diagonal, vec3* out_diagonal, vec3* out_off_diagonal);
void physics_transform_inverse(PhysicsPose* out, const PhysicsPose* t);
void physics_transform_mul(PhysicsPose* out, const PhysicsPose* a, const PhysicsPose* b);
void physics_transform_identity(PhysicsPose* out);
// Y * X^-1 * {position, rotation}.
void physics_transform_rebase(vec3 position, quat rotation, const PhysicsPose* x, const PhysicsPose* y,
                              vec3* out_position, quat* out_rotation);
void physics_quat_axis(vec3* out, quat q, i32 axis_index);
void physics_quat_from_axis_angle(quat* out, vec3 axis, f32 angle);
void physics_quat_conjugate(quat* out, quat q);
f32 physics_quat_dot(quat a, quat b);
void physics_quat_identity(quat* out);
void physics_quat_inverse(quat* out, quat q);
void physics_quat_conj_mul(quat* out, quat a, quat b);
void physics_quat_mul(quat* out, quat a, quat b);
void physics_quat_normalize(quat* out, quat q);
// Row-major 3x3 rotation matrix, s = 2 / |q|^2 (the identity for a zero quaternion).
void physics_quat_to_matrix(f32 out[9], quat q);
// Four rotations at once in structure-of-arrays form (q[c][lane], v[c][lane]).
void physics_quat_rotate_x4(f32 out[3][4], const f32 q[4][4], const f32 v[3][4]);
void physics_vec3_copy(vec3* out, const vec3* v);
// position + h v; rotation + h/2 rotation * (angular, 0), normalised; angular in the body frame.
void physics_integrate_pose_local(PhysicsPose* out, const PhysicsPose* pose, const PhysicsVelocity* velocity, f32 h);
void physics_collider_centre(vec3* out, const Collider* collider);
b32 physics_half_or_more(f32 a, f32 b);
f32 physics_quat_twist_angle(quat q, i32 axis_index);
// v_a += l m_a d; v_b -= l m_b d; w_a += l fa (J_a ⊙ I_a); w_b += l fb (J_b ⊙ I_b).
void physics_apply_row_impulse(f32 lambda, vec3 direction, const PhysicsRow* row, PhysicsVelocity* velocity_a,
                               PhysicsVelocity* velocity_b, const PhysicsMass* mass_a, const PhysicsMass* mass_b,
                               f32 angular_factor_a, f32 angular_factor_b);
void physics_apply_linear_rows_impulse(PhysicsVelocity* velocity_a, const PhysicsMass* mass_a,
                                       PhysicsVelocity* velocity_b, const PhysicsMass* mass_b, const vec3 j_a[3],
                                       const vec3 j_b[3], vec3 impulse);
void physics_apply_linear_impulse(vec3* velocity, f32 inverse_mass, vec3 impulse);
void physics_apply_angular_impulse(PhysicsVelocity* velocity, const PhysicsMass* mass, const PhysicsPose* transform,
                                   vec3 impulse, f32 scale);
void physics_apply_impulse_at_point(PhysicsVelocity* velocity, const PhysicsMass* mass, const PhysicsPose* transform,
                                    vec3 point, vec3 impulse);
