// The world step: advances every rigid body of one physics world by one frame step with a
// substepping soft-constraint solver. The caller builds the step's body states (physics_body_state.h)
// and pair stream (narrowphase contacts, joints, wheels); the step colours the constraints, solves
// contacts four manifolds at a time (physics_contact_batch.h), the colouring's overflow one
// manifold at a time, joints and wheels, spreads the work over the lanes of a solver scope, and
// leaves the new velocities and poses in the states and the impulses in the caches.
//
//   PhysicsStepSettings settings;
//   physics_step_settings_default(&settings, bounds, cells);
//   physics_world_step(states, n, kinematic, k, &step_stream, &settings, dt, &contact_cache);  // every lane
//
// Every lane of the current lane context calls physics_world_step with the same arguments; the
// stream's allocator supplies all per-step memory. The step runs as one lane job whose width
// follows its size (physics_world_step_width): a small step runs on one lane and wakes no other.
// physics_world_step_single runs the same step on the calling thread alone.
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_colouring.h"
#include "qv/src/engine/physics/physics_contact_batch.h"
#include "qv/src/engine/physics/physics_contact_cache.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Source name and lines of the step's two all-lane barriers in lane-sync mismatch reports.
#define PHYSICS_STEP_SYNC_SOURCE "physics_rigidbody"
#define PHYSICS_STEP_SYNC_PREPARED 1552
#define PHYSICS_STEP_SYNC_EMPTY 1570

// Pair records per lane of the step's job with the default solver lanes (bench_physics_solver,
// 1,000 boxes, the 385-box pyramid and the 16k pile, 1 lane against 16): below this many records a
// lane the lane step's barriers (about ninety a step) and its overflow set, solved on one lane,
// cost more than the lanes save.
#define PHYSICS_STEP_MIN_RECORDS_PER_LANE 1024
// Bodies per lane of a step without records (only integration; a few nanoseconds a body and substep).
#define PHYSICS_STEP_MIN_BODIES_PER_LANE 32768

// Sweeps of the joint rows (kinds 3 .. 6) in each substep's relax pass.
#define PHYSICS_JOINT_RELAX_SWEEPS 8

// The settings of a world; each step takes a copy. physics_step_settings_default gives the
// defaults noted beside the fields.
struct PhysicsStepSettings {
    vec3 bounds_min;  // the collision grid's low corner
    vec3 bounds_max;
    u32 cells[3];
    vec3 gravity;                  // (0, -9.81, 0)
    f32 linear_damping;            // 0.05
    f32 angular_damping;           // 0.05
    f32 speculative_speed;         // 3.0: contacts between two awake dynamic bodies
    i32 iterations;                // 2; below 1 counts as 1
    i32 substeps;                  // 2; below 1 counts as 1
    i32 solver_lanes;              // 0: 4, or lanes - 1 for more than 255 records on 5 or more lanes
    f32 sleep_linear_speed;        // 0.01
    f32 sleep_angular_speed;       // 0.0349066 (2 degrees)
    f32 sleep_time;                // 0.5 s
    f32 contact_hertz;             // 30
    f32 damping_ratio;             // 10
    f32 max_push_out;              // 3.0 m/s
    f32 restitution_threshold;     // 1.0 m/s
};

struct PhysicsAntiRollBar {
    i32 wheel_a;
    i32 wheel_b;
    f32 stiffness;
};

struct PhysicsWheelStep;

// What each lane's kernels see of the step.
struct PhysicsStepContext {
    PhysicsBodyState* states;
    PhysicsKinematicState* kinematic_states;
    PhysicsSolverBody* solver_bodies;
    PhysicsSolverBody* kinematic_solver_bodies;
    PhysicsSoftness contact_softness;  // contacts between two dynamic bodies
    PhysicsSoftness static_softness;   // contacts against the world and kinematic bodies
    f32 max_push_out;
    f32 inverse_h;
    f32 h;
    f32 inverse_dt;
    f32 restitution_threshold;
    i32 use_bias;
    void* wheels;
    i32 wheel_count;
    PhysicsAntiRollBar* anti_roll_bars;
    i32 anti_roll_bar_count;
    PhysicsWheelStep* wheel_step;
};

// The vehicle model's passes over the step's wheels, run by the step at its wheel points. A wheel
// constraint (kind 7) sits in the joint colouring; its record's payload belongs to the model.
struct PhysicsWheelStep {
    void* user;
    // Suspension casts of wheels [first, end), every substep before the velocity integration.
    void (*cast)(PhysicsStepContext* ctx, i32 first, i32 end);
    // One anti-roll bar (lane 0, bars in order).
    void (*anti_roll)(PhysicsStepContext* ctx, const PhysicsAntiRollBar* bar);
    // Tyre, drive, brake and row preparation of wheels [first, end).
    void (*prepare)(PhysicsStepContext* ctx, i32 first, i32 end, i32 first_substep);
    // Each wheel's bump-stop drift at the current chassis pose.
    void (*stop_drift)(PhysicsStepContext* ctx, i32 first, i32 end);
    // The bump-stop position correction of one wheel constraint, after the position integration.
    void (*stop_correct)(PhysicsStepContext* ctx, const PhysicsConstraintRef* ref);
};

struct PhysicsPlane {
    vec3 normal;
    f32 offset;
};

void physics_step_settings_default(PhysicsStepSettings* out, aabb bounds, const u32 cells[3]);
// {bias_rate, mass_scale, impulse_scale} of the contact and static softness for a substep h.
void physics_step_softness(const PhysicsStepSettings* settings, f32 h, PhysicsSoftness* contact,
                           PhysicsSoftness* static_softness);
// The lanes the solver scope takes for a stream of `pushed` records in a context of lane_count.
i32 physics_solver_lane_count(const PhysicsStepSettings* settings, i32 pushed, i32 lane_count);
// Lanes of the step's job: settings->solver_lanes when set, else one per
// PHYSICS_STEP_MIN_RECORDS_PER_LANE records (PHYSICS_STEP_MIN_BODIES_PER_LANE bodies without any),
// at most lane_job_capacity().
u32 physics_world_step_width(const PhysicsStepSettings* settings, i32 n, i32 pushed);

// Every lane of the current context, same arguments. Returns 0 on every lane once the step is done.
i32 physics_world_step(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states, i32 k,
                       PairStream* stream, const PhysicsStepSettings* settings, f32 dt, ContactCache* cache);
i32 physics_world_step_single(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states, i32 k,
                              PairStream* stream, const PhysicsStepSettings* settings, f32 dt, ContactCache* cache);
void physics_pairstream_partition_if_dirty(PairStream* stream);

f32 physics_plane_distance(const PhysicsPlane* plane, vec3 point);
void physics_plane_transform(PhysicsPlane* out, quat rotation, vec3 position, const PhysicsPlane* plane);

// ---------------------------------------------------------------------------
// Constraint dispatch by kind (colour path): kinds 0 .. 2 are overflow contacts solved one
// manifold at a time; joint rows (3 .. 6) and wheels (7) go through the pair calls below with the
// step's solver states.

void physics_overflow_warm_start(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx);
void physics_overflow_solve(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx);
void physics_overflow_restitution(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx);
// A joint row's (kinds 3 .. 6) or wheel's warm start; contacts do nothing.
void physics_joint_warm_start_from_step(const PhysicsConstraintRef* ref, PhysicsStepContext* ctx);

// Joint colours on the lanes: colour by colour with a barrier after each non-empty one, then the
// overflow on lane 0 and one barrier. Every lane of the scope calls them together.
void physics_joint_cache_load(const PhysicsColouring* colouring, JointImpulseCache* cache, i32 lane, i32 lane_count);
void physics_joint_colours_warm_start(const PhysicsColouring* colouring, PhysicsStepContext* ctx, i32 lane, i32 lane_count);
void physics_joint_colours_solve(const PhysicsColouring* colouring, PhysicsStepContext* ctx, i32 lane, i32 lane_count);
// Stores the accumulated impulses of kinds 3 .. 6 of the lane's slice of joints.
void physics_joint_cache_save(const PhysicsColouring* colouring, JointImpulseCache* cache, i32 lane, i32 lane_count);
// Every anti-roll bar in order, through the step's wheel passes (one lane).
void physics_anti_roll_apply(PhysicsStepContext* ctx);
// The bump-stop correction of every wheel constraint (kind 7) of the joint colours, colour by colour
// with a barrier after each non-empty one, then the overflow on lane 0.
void physics_wheel_colours_stop_correct(const PhysicsColouring* colouring, PhysicsStepContext* ctx, i32 lane,
                                        i32 lane_count);
void physics_joints_store_all(const PhysicsColouring* colouring, JointImpulseCache* cache);

// ---------------------------------------------------------------------------
// The pair-stream path (no contact cache): records solved straight from the lists.

// What the pair calls see of a step: the bodies as the accessors below see them.
struct PhysicsPairContext {
    PhysicsBodyState* states;
    PhysicsKinematicState* kinematic_states;
    f32 weight;  // 1 on the colour path, 1 / iterations on the pair-stream path
    f32 h;
    f32 inverse_h;
    i32 first;  // first iteration of the step (pair-stream path)
    i32 relax;  // non-zero in relax passes: the rows solve without position bias
    // The solver states of the colour path (velocities and delta poses), null on the pair-stream
    // path, where the records themselves move.
    PhysicsSolverBody* solver_bodies;
    PhysicsSolverBody* kinematic_solver_bodies;
    void* wheels;  // the step's PhysicsWheel array; null when wheels take no part
};

// The colour path's pair context: the step's bodies and solver states, weight 1, first 0.
void physics_pair_context_from_step(PhysicsPairContext* out, const PhysicsStepContext* ctx, i32 relax);

// One pair of any kind: contacts (0 .. 2) through physics_pair_contact_solve, joint rows (3 .. 6)
// with bias unless relaxing, wheels (7) when the context has wheels.
void physics_pair_solve(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx);
// The warm start of a joint row (3 .. 6) or wheel (7); contacts do nothing.
void physics_joint_warm_start(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx);
// A contact of the pair-stream path solved on the records, weighted; in the first iteration the
// touching counts of the bodies rise. A kinematic body that does not move counts as the world.
void physics_pair_contact_solve(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref, u8 kind);
// Between substeps of the pair-stream path: contacts re-prepare at the new poses with their
// tangent impulses cleared, position rows re-anchor, rotation rows store the relative rotation.
void physics_pair_refresh(const PhysicsConstraintRef* ref, PhysicsPairContext* ctx);

// A body's velocity and current pose whether or not solver states exist: with them, the velocity
// is the state's and the pose centre0 + delta_position, delta_rotation * rotation0; without, the
// record's own. Kinematic velocities are copies: nothing writes them during a step.
PhysicsVelocity* physics_body_velocity_ref(const PhysicsPairContext* ctx, i32 index);
void physics_kinematic_velocity(PhysicsVelocity* out, const PhysicsPairContext* ctx, i32 index);
void physics_body_pose(PhysicsPose* out, const PhysicsPairContext* ctx, i32 index);
void physics_kinematic_pose(PhysicsPose* out, const PhysicsPairContext* ctx, i32 index);

// The pair-stream walks' callbacks (user: the PhysicsPairContext): physics_pair_refresh and
// physics_pair_solve on the visited pair.
void physics_pair_prepare_callback(PairStreamIter* iter, void* user);
void physics_pair_solve_callback(PairStreamIter* iter, void* user);
// The lists of independent groups, then (tail) the island lists, each split over the lanes.
void physics_pairstream_prepare_pass(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count);
void physics_pairstream_solve_pass(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count);
void physics_pairstream_solve_tail(PairStream* stream, PhysicsPairContext* ctx, i32 lane, i32 lane_count);
void physics_rest_stabilise(PhysicsBodyState* states, i32 n, f32 h, i32 first, i32 lane, i32 lane_count);
void physics_rest_stabilise_one(PhysicsVelocity* velocity, f32 inverse_mass, f32 radius, i32 contact_count,
                                vec3 gravity, vec3 gravity_direction, f32 h, f32 stacking, i32 first,
                                f32* contact_mass_scale);
void physics_bodies_advance(PhysicsBodyState* states, i32 n, PhysicsKinematicState* kinematic_states, i32 k, f32 h,
                            i32 lane, i32 lane_count);
