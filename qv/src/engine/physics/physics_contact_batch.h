// The four-wide contact solver: after colouring, the contacts of each colour 0 .. 10 are cut into
// batches of four consecutive manifolds (PhysicsWideContact records) whose rows sit side by side as
// four-lane vectors, so one pass of straight-line vector code prepares, warm starts, solves,
// restitutes or stores four manifolds at once. Contacts of the overflow set never enter a batch.
// Empty lanes and missing points are neutral (zero masses, neutral bodies), not branches.
//
//   PhysicsContactBatches b;
//   physics_contact_batches_build(&b, &colouring, allocator);                      // main lane
//   b.solver_bodies = solver; b.kinematic_solver_bodies = kinematic_solver;
//   physics_contact_batches_prepare(&b, &colouring, states, kinematic, &soft, &static_soft, first, end);
//   physics_contact_batches_solve(b.batches, i, i + 1, solver, kinematic_solver, max_push_out, 1 / h, 1);
//
// Batches of one colour share no dynamic body, so lanes run them at once; kinematic and static
// bodies are only read. Each kernel works on the batch range [first, end).
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_colouring.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/lane_claim.h"

#include <xmmintrin.h>

struct ContactStreamData;

// Kind of an empty slot.
#define PHYSICS_BATCH_EMPTY 255

// Four f32 lanes, lane k belonging to the record's k-th contact pair, and three of them.
typedef __m128 PhysicsWideLanes;
struct PhysicsWideVec3 {
    PhysicsWideLanes x, y, z;
};

// Point row i of each of the four manifolds (33 vectors). Angular rows are in each body's frame,
// anchors relative to each body's centre at prepare in world axes.
struct PhysicsWideContactPoint {
    f32 normal_a[3][4];  // rnA
    f32 normal_b[3][4];  // rnB (carries the sign of n x rB)
    f32 normal_mass[4];
    f32 anchor_a[3][4];
    f32 anchor_b[3][4];
    f32 base_separation[4];    // the adjusted separation
    f32 relative_velocity[4];  // relative normal velocity at prepare
    f32 tangent1_a[3][4];
    f32 tangent1_b[3][4];
    f32 tangent1_mass[4];
    f32 tangent2_a[3][4];
    f32 tangent2_b[3][4];
    f32 tangent2_mass[4];
    f32 normal_impulse[4];
    f32 total_normal_impulse[4];
    f32 tangent1_impulse[4];
    f32 tangent2_impulse[4];
};

// Four manifolds (160 vectors): a 28-vector header and four point rows. Lane k is slot k.
struct alignas(16) PhysicsWideContact {
    ContactStreamData* payload[4];  // null in empty slots
    i32 body_a[4];
    i32 body_b[4];  // dynamic index for kind 2, kinematic index for kind 1
    u8 kind[4];     // PAIR_KIND_CONTACT_*, PHYSICS_BATCH_EMPTY for an empty slot
    u8 kind_pad[12];
    f32 normal[3][4];  // from body b towards body a
    f32 tangent1[3][4];
    f32 tangent2[3][4];
    f32 friction[4];
    f32 restitution[4];
    f32 bias_rate[4];
    f32 mass_scale[4];
    f32 impulse_scale[4];
    f32 inverse_mass_a[4];
    f32 inverse_mass_b[4];
    f32 inverse_inertia_a[3][4];
    f32 inverse_inertia_b[3][4];
    f32 anchored[4];  // 1: body b is an anchored kinematic body
    PhysicsWideContactPoint points[4];
};
static_assert(sizeof(PhysicsWideContact) == 160 * 16, "a wide contact is 160 four-lane vectors");

// What the prepare pass gathers of a record's bodies: rotations conjugated, so that rotating a
// world vector by them gives body-frame components.
struct alignas(16) PhysicsWidePrepareBodies {
    f32 position_a[3][4];
    f32 position_b[3][4];
    f32 rotation_a[4][4];  // x, y, z, w
    f32 rotation_b[4][4];
    f32 linear_a[3][4];
    f32 angular_a[3][4];
    f32 linear_b[3][4];
    f32 angular_b[3][4];
    f32 inverse_mass_sum[4];
};

struct PhysicsContactBatches {
    PhysicsWideContact* batches;  // batch_count records (not zeroed)
    i32 batch_count;
    i32 batch_starts[13];  // first batch of colours 0 .. 10; [11] = [12] = batch_count
    PhysicsSolverBody* solver_bodies;
    PhysicsSolverBody* kinematic_solver_bodies;  // null without kinematic bodies
    u32* stamps;  // one claim stamp per batch (zeroed), null without batches
    b32 bouncy;   // some batched contact has a restitution above 0 (else the restitution pass does nothing)
};

// Velocities and delta poses of the four slots' two bodies, in four-lane form (26 vectors).
struct alignas(16) PhysicsWideBodies {
    f32 linear_a[3][4];
    f32 angular_a[3][4];
    f32 linear_b[3][4];
    f32 angular_b[3][4];
    f32 delta_position_a[3][4];
    f32 delta_position_b[3][4];
    f32 delta_rotation_a[4][4];
    f32 delta_rotation_b[4][4];
};

// The velocities of a record's two bodies while a kernel works on them.
struct PhysicsWideVelocities {
    PhysicsWideVec3 linear_a, angular_a, linear_b, angular_b;
};

void physics_contact_batches_build(PhysicsContactBatches* out, const PhysicsColouring* colouring,
                                   Allocator* allocator);
void physics_contact_batches_prepare(PhysicsContactBatches* batches, const PhysicsColouring* colouring,
                                     const PhysicsBodyState* states, const PhysicsKinematicState* kinematic_states,
                                     const PhysicsSoftness* contact_softness, const PhysicsSoftness* static_softness,
                                     i32 first, i32 end);
void physics_contact_batches_warm_start(PhysicsWideContact* batches, i32 first, i32 end,
                                        PhysicsSolverBody* solver_bodies,
                                        const PhysicsSolverBody* kinematic_solver_bodies);
void physics_contact_batches_solve(PhysicsWideContact* batches, i32 first, i32 end, PhysicsSolverBody* solver_bodies,
                                   const PhysicsSolverBody* kinematic_solver_bodies, f32 max_push_out,
                                   f32 inverse_h, i32 use_bias);
void physics_contact_batches_restitution(PhysicsWideContact* batches, i32 first, i32 end,
                                         PhysicsSolverBody* solver_bodies,
                                         const PhysicsSolverBody* kinematic_solver_bodies,
                                         f32 restitution_threshold);
// The slots' impulses back into their payloads (points below each payload's raw point count).
void physics_contact_batches_store(PhysicsWideContact* batches, i32 first, i32 end);

// Point row k of one record for its first lane_count slots: rA = p + s n - position A, rB = p -
// position B, the rows, masses, adjusted separation, relative normal velocity and the cached
// impulses; lanes without a k-th point stay zero.
void physics_contact_prepare_point(PhysicsWideContact* contact, const PhysicsWidePrepareBodies* bodies, i32 k,
                                   i32 lane_count);
// rnA = rotate(rotation A, rA x n), rnB = rotate(rotation B, n x rB) and the normal mass (zero in
// lanes off the mask).
void physics_contact_point_axes(const PhysicsWideVec3* normal, const PhysicsWideVec3* anchor_b, PhysicsWideLanes mask,
                                const PhysicsWideContact* contact, const PhysicsWidePrepareBodies* bodies,
                                const PhysicsWideVec3* anchor_a, PhysicsWideVec3* out_rn_a, PhysicsWideVec3* out_rn_b,
                                PhysicsWideLanes* out_normal_mass);
// Empty lanes and kind 0 read the neutral body; kind 1 reads the kinematic state.
void physics_wide_gather(PhysicsWideBodies* out, const PhysicsWideContact* contact, const PhysicsSolverBody* states,
                         const PhysicsSolverBody* kinematic_states);
// Velocities of body a of every occupied slot, of body b only for kind 2; deltas are not written.
void physics_wide_scatter(const PhysicsWideBodies* bodies, const PhysicsWideContact* contact,
                          PhysicsSolverBody* states);
// One impulse per lane along d: linear a += P ma d, linear b -= P mb d, angular a += P rnA iA,
// angular b += P rnB iB.
void physics_wide_apply_impulse(PhysicsWideLanes impulse, const PhysicsWideVec3* direction,
                                const PhysicsWideVec3* rn_a, const PhysicsWideVec3* rn_b,
                                PhysicsWideVelocities* bodies, const PhysicsWideContact* contact);
// (vA - vB) . d + wA . rnA + wB . rnB.
PhysicsWideLanes physics_wide_normal_velocity(const PhysicsWideVec3* direction, const PhysicsWideVec3* rn_a,
                                              const PhysicsWideVec3* rn_b, const PhysicsWideVec3* linear_a,
                                              const PhysicsWideVec3* angular_a, const PhysicsWideVec3* linear_b,
                                              const PhysicsWideVec3* angular_b);
// Element j of record i becomes lane i of vector j (the gather turns the lanes' body values into
// lane vectors so).
void physics_wide_transpose4(i32 out[4][4], const i32 records[4][4]);
void physics_wide_transpose3(i32 out[3][4], const i32 records[4][3]);
// The four lanes stored at p (16-byte aligned).
PhysicsWideLanes physics_wide_load(const f32* p);

// 0 when |x| < 1e-10, else 1 / sqrt(x).
f32 physics_inv_sqrt_safe(f32 x);

// Adds 1 to the pass counter and starts a block claim over colour c's batches with the new pass.
LaneBlocks* physics_contact_batches_claim_begin(LaneBlocks* out, const PhysicsContactBatches* batches, i32 colour,
                                                i32* pass_counter, i32 lane, i32 lane_count);
