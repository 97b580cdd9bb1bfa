// The four-wide contact solver: after colouring, the contacts of each colour 0 .. 10 are cut into
// batches of four consecutive manifolds whose rows sit side by side as four-lane vectors, so one
// pass of straight-line vector code prepares, warm starts, solves, restitutes or stores four
// manifolds at once. Contacts of the overflow set never enter a batch.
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

struct ContactStreamData;

// Kind of an empty slot.
#define PHYSICS_BATCH_EMPTY 255

// Point i of each of the four manifolds (33 vectors). Angular rows are in each body's frame,
// anchors relative to each body's centre at prepare in world axes.
struct PhysicsBatchPoint {
    f32 normal_a[3][4];
    f32 normal_b[3][4];
    f32 normal_mass[4];
    f32 anchor_a[3][4];
    f32 anchor_b[3][4];
    f32 base_separation[4];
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

// Four manifolds (160 vectors): a 28-vector header and four point blocks. Lane k is slot k.
struct alignas(16) PhysicsContactBatch {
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
    PhysicsBatchPoint points[4];
};
static_assert(sizeof(PhysicsContactBatch) == 160 * 16, "a batch is 160 four-lane vectors");

struct PhysicsContactBatches {
    PhysicsContactBatch* batches;  // batch_count records (not zeroed)
    i32 batch_count;
    i32 batch_starts[13];  // first batch of colours 0 .. 10; [11] = [12] = batch_count
    PhysicsSolverBody* solver_bodies;
    PhysicsSolverBody* kinematic_solver_bodies;  // null without kinematic bodies
    u32* stamps;  // one claim stamp per batch (zeroed), null without batches
};

// Velocities and delta poses of the four slots' two bodies, in four-lane form.
struct alignas(16) PhysicsBatchBodies {
    f32 linear_a[3][4];
    f32 angular_a[3][4];
    f32 linear_b[3][4];
    f32 angular_b[3][4];
    f32 delta_position_a[3][4];
    f32 delta_position_b[3][4];
    f32 delta_rotation_a[4][4];
    f32 delta_rotation_b[4][4];
};

void physics_contact_batches_build(PhysicsContactBatches* out, const PhysicsColouring* colouring,
                                   Allocator* allocator);
void physics_contact_batches_prepare(PhysicsContactBatches* batches, const PhysicsColouring* colouring,
                                     const PhysicsBodyState* states, const PhysicsKinematicState* kinematic_states,
                                     const PhysicsSoftness* contact_softness, const PhysicsSoftness* static_softness,
                                     i32 first, i32 end);
void physics_contact_batches_warm_start(PhysicsContactBatch* batches, i32 first, i32 end,
                                        PhysicsSolverBody* solver_bodies,
                                        const PhysicsSolverBody* kinematic_solver_bodies);
void physics_contact_batches_solve(PhysicsContactBatch* batches, i32 first, i32 end, PhysicsSolverBody* solver_bodies,
                                   const PhysicsSolverBody* kinematic_solver_bodies, f32 max_push_out,
                                   f32 inverse_h, i32 use_bias);
void physics_contact_batches_restitution(PhysicsContactBatch* batches, i32 first, i32 end,
                                         PhysicsSolverBody* solver_bodies,
                                         const PhysicsSolverBody* kinematic_solver_bodies,
                                         f32 restitution_threshold);
// The slots' impulses back into their payloads (points below each payload's raw point count).
void physics_contact_batches_store(PhysicsContactBatch* batches, i32 first, i32 end);

void physics_batch_gather(PhysicsBatchBodies* out, const PhysicsContactBatch* batch,
                          const PhysicsSolverBody* solver_bodies, const PhysicsSolverBody* kinematic_solver_bodies);
// Body a of every occupied slot, body b only for kind 2; deltas are not written.
void physics_batch_scatter(const PhysicsContactBatch* batch, const PhysicsBatchBodies* bodies,
                           PhysicsSolverBody* solver_bodies);

// 0 when |x| < 1e-10, else 1 / sqrt(x).
f32 physics_inv_sqrt_safe(f32 x);

// Adds 1 to the pass counter and starts a block claim over colour c's batches with the new pass.
LaneBlocks* physics_contact_batches_claim_begin(LaneBlocks* out, const PhysicsContactBatches* batches, i32 colour,
                                                i32* pass_counter, i32 lane, i32 lane_count);
