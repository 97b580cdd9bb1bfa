// Contact rows: a manifold between two bodies becomes one soft non-penetration row per point
// along the normal, and friction either per point (two tangent rows clamped to a disc) or for the
// whole manifold as one patch (two tangent rows and a twist row at the mean anchor, with a 3x3
// effective mass). The single-manifold solve, warm start and restitution serve the contacts the
// colouring leaves over; the re-prepare and patch solve serve the pair-stream path.
//
//   ContactPointRow rows[4]; ContactManifoldRows mr;
//   physics_contact_rows_prepare(rows, n, &mr, &pose_a, &vel_a, &mass_a, &pose_b, &vel_b, &mass_b, normal,
//                                points, restitution, friction, FLT_MAX, g, dt, 1 / dt, 1, 1);
//   physics_contact_rows_warm_start(&vel_a, &mass_a, &vel_b, &mass_b, rows, n, lambdas, frictions, nullptr, &mr);
//
// Plain functions over caller-owned records; allocation-free; one lane per manifold at a time.
#pragma once

#include "qv/src/engine/physics/physics_contact_reuse.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// One contact point's rows (angular parts in each body's frame at prepare).
struct ContactPointRow {
    vec3 normal_row_a;  // r_a x n
    vec3 normal_row_b;  // n x r_b
    f32 normal_mass;
    f32 bounce;      // target separating speed
    f32 separation;  // at prepare, or predicted
    i32 active;
    vec3 tangent1_a;
    vec3 tangent1_b;
    f32 tangent1_mass;
    vec3 tangent2_a;
    vec3 tangent2_b;
    f32 tangent2_mass;
    vec3 anchor_a;  // point on a's surface minus a's centre (world axes); 0 for a patch
    vec3 anchor_b;
    f32 base_separation;
    f32 relative_velocity;
};

// The manifold's shared rows: patch friction, normal, coefficients.
struct ContactManifoldRows {
    vec3 patch1_a;
    vec3 patch1_b;
    f32 inverse_11;
    vec3 patch2_a;
    vec3 patch2_b;
    f32 inverse_22;
    vec3 tangent1;
    vec3 tangent2;
    vec3 twist_a;  // n in a's frame
    vec3 twist_b;  // -n in b's frame
    f32 inverse_33;
    f32 inverse_12;
    f32 inverse_13;
    f32 inverse_23;
    vec3 anchor_sum_a;
    vec3 anchor_sum_b;
    vec3 normal;  // world, from b towards a
    f32 patch_target[3];
    f32 friction;
    f32 restitution;
    f32 step_time;
    i32 point_friction;  // 1: per-point friction, 0: patch
};

// The four orders in which the points of a manifold of up to four are swept; the mean of the four
// results does not change when the points are swapped in pairs, as a mirror of a face swaps them.
extern const u8 physics_point_sweep_orders[4][4];

// A body as the contact rows see it; a missing body b is all zeros.
struct PhysicsContactMass {
    f32 inverse_mass;
    vec3 inverse_inertia;
    f32 contact_mass_scale;  // scales the angular response; 1 for a static or kinematic body
};

// A probe that keeps only the rows whose point, carried by a motion over the step, meets a collider.
struct PhysicsContactProbe {
    Collider collider;
    vec3 position;
    quat rotation;
    f32 scale;
    vec3 base_point;
    vec3 centre;
    vec3 direction;
    i32 motion_selector;  // 0: the first motion record, otherwise the second
    i32 enabled;
};

// Bit i set: row i is kept. All rows (up to 64) without an enabled context.
u64 physics_contact_probe_mask(const PhysicsContactProbe* probe, const ContactPointRow* rows, i32 count,
                               const PhysicsVelocity* motion0, const PhysicsVelocity* motion1, f32 time_step);

void physics_contact_row_jacobian(quat conjugate_a, quat conjugate_b, vec3 direction, vec3 r_a, vec3 r_b,
                                  vec3 inverse_inertia_a, vec3 inverse_inertia_b, f32 inverse_mass_sum, vec3* out_j_a,
                                  vec3* out_j_b, f32* out_denominator);
// 1 when it raised the point's bounce to the restitution rebound speed.
i32 physics_contact_bounce_speed(f32 step_time, f32 gravity, f32 restitution, ContactPointRow* row,
                                 f32 relative_normal_velocity, f32 separation, f32 target_gap);
// bounce - the relative normal velocity (written to out).
f32 physics_contact_point_velocity(const PhysicsVelocity* a, const PhysicsVelocity* b, const ContactPointRow* row,
                                   vec3 normal, f32* out_relative_normal_velocity);
f32 physics_contact_normal_velocity(vec3 normal, const ContactPointRow* row, vec3 linear_a, vec3 angular_a,
                                    vec3 linear_b, vec3 angular_b);
// Returns inverse_23.
f32 physics_contact_patch_setup(ContactManifoldRows* rows, vec3 anchor_sum_a, vec3 anchor_sum_b, i32 count,
                                vec3 normal, quat conjugate_a, quat conjugate_b, vec3 inverse_inertia_a,
                                vec3 inverse_inertia_b, f32 inverse_mass_sum);
// speculative_limit P caps the approach target; gravity G is the gravity along the normal; l the
// iteration count the gap is closed over. Returns inverse_23.
f32 physics_contact_rows_prepare(ContactPointRow* rows, i32 count, ContactManifoldRows* manifold,
                                 const PhysicsPose* pose_a, const PhysicsVelocity* velocity_a,
                                 const PhysicsContactMass* mass_a, const PhysicsPose* pose_b,
                                 const PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b, vec3 normal,
                                 const ContactPoint* points, f32 restitution, f32 friction, f32 speculative_limit,
                                 f32 gravity, f32 step_time, f32 inverse_step_time, i32 iterations,
                                 i32 point_friction);
f32 physics_contact_rows_reprepare(ContactPointRow* rows, i32 count, ContactManifoldRows* manifold,
                                   f32* normal_impulses, const PhysicsPose* pose_a, const PhysicsVelocity* velocity_a,
                                   const PhysicsContactMass* mass_a, const PhysicsPose* pose_b,
                                   const PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b,
                                   f32 step_time, f32 gravity);
// friction_impulses and total_impulses may be null.
void physics_contact_rows_warm_start(PhysicsVelocity* velocity_a, const PhysicsContactMass* mass_a,
                                     PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b,
                                     const ContactPointRow* rows, i32 count, const f32* normal_impulses,
                                     const f32* friction_impulses, f32* total_impulses,
                                     const ContactManifoldRows* manifold);
// One iteration of the single-manifold rows; friction (two f32 per point) only when use_bias is 0.
// negative_max_push_out is -(max push-out). Returns 1 when any normal impulse is positive.
i32 physics_contact_rows_solve(PhysicsVelocity* velocity_a, PhysicsVelocity* velocity_b,
                               const PhysicsContactMass* mass_a, const PhysicsContactMass* mass_b,
                               vec3 delta_position_a, quat delta_rotation_a, vec3 delta_position_b,
                               quat delta_rotation_b, const ContactPointRow* rows, i32 count, f32* normal_impulses,
                               f32* friction_impulses, f32* total_impulses, const ContactManifoldRows* manifold,
                               const PhysicsSoftness* softness, f32 negative_max_push_out, f32 inverse_h,
                               i32 use_bias, b32 b_anchored);
void physics_contact_rows_restitution(PhysicsVelocity* velocity_a, const PhysicsContactMass* mass_a,
                                      PhysicsVelocity* velocity_b, const PhysicsContactMass* mass_b,
                                      const ContactPointRow* rows, i32 count, f32* normal_impulses,
                                      const f32* total_impulses, const ContactManifoldRows* manifold,
                                      f32 threshold);
// The after-velocities unless they hold more energy than the before-velocities; then the before
// ones with every component zeroed whose sign the after one flipped.
void physics_velocity_energy_clamp(vec3 linear_before, vec3 angular_before, vec3 linear_after, vec3 angular_after,
                                   vec3 principal_inertia, f32 mass, vec3* out_linear, vec3* out_angular);
// The pair-stream solve of one manifold. presolve_a / presolve_b are the bodies' velocities before
// the substep's constraints (read only with energy_clamp). out_applied: {normal, patch impulse}.
// Returns 1 when the manifold counts as touching.
i32 physics_contact_rows_solve_patch(PhysicsVelocity* velocity_a, const PhysicsContactMass* mass_a,
                                     const PhysicsVelocity* presolve_a, PhysicsVelocity* velocity_b,
                                     const PhysicsContactMass* mass_b, const PhysicsVelocity* presolve_b,
                                     const ContactPointRow* rows, i32 count, f32* normal_impulses,
                                     f32* friction_impulses, const ContactManifoldRows* manifold, i32 energy_clamp,
                                     f32 friction_scale, i32 speculative, vec3* out_applied,
                                     const PhysicsContactProbe* probe, const PhysicsVelocity* probe_motion0,
                                     const PhysicsVelocity* probe_motion1, f32 probe_time_step, b32 b_anchored);
