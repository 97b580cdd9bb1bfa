// The rigid-body module: entities with a ColliderBody and a WorldTransform become simulated
// bodies once they get RigidBody (and the module's RigidBodySleep); joints, wheels and anti-roll
// bars are entities of their own that name the bodies they connect. Kinematic bodies carry
// KinematicBody, static colliders StaticBody. The module registers no systems: the game steps it.
//
//   EcsRigidBodyWorldDesc desc = {};
//   physics_step_settings_default(&desc.settings, bounds, cells);
//   ecs_rigidbody_init(w, &desc);                          // main lane, once
//   ecs_rigidbody_body_add(w, e, &body);                   // main lane
//   ecs_rigidbody_step(w, 1.0f / 60.0f);                   // every lane, each fixed tick, between flushes
//
// From a one-lane scope (the engine frame's) the step runs as one lane job whose width follows the
// body count, so a small world steps on one lane without waking any other; a scope of several lanes
// steps on all of them.
// The step writes components in place and does not defer; no system may touch them meanwhile.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/physics/physics_contact_cache.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/engine/physics/physics_sleeping_set.h"
#include "qv/src/engine/physics/physics_vehicle.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define ECS_RIGIDBODY_RESOURCE "EcsRigidBodyWorld"
#define ECS_RIGIDBODY_LOG_TAG "ecs_rigidbody"
#define ECS_RIGIDBODY_IMPULSE_CAPACITY 64
#define ECS_RIGIDBODY_DEFAULT_ARENA 0x800000ull

#define ECS_RIGIDBODY_MSG_IMPULSE_FULL "ecs_rigidbody_add_impulse: buffer full, impulse dropped"
#define ECS_RIGIDBODY_MSG_BODY_COLLIDER "ecs_rigidbody_body_add: entity needs ColliderBody"
#define ECS_RIGIDBODY_MSG_BODY_TRANSFORM "ecs_rigidbody_body_add: entity needs WorldTransform"
#define ECS_RIGIDBODY_MSG_WHEEL_CHASSIS "ecs_rigidbody_wheel_add: the chassis needs RigidBody"
#define ECS_RIGIDBODY_MSG_WHEEL_RADIUS "ecs_rigidbody_wheel_add: radius and inertia must be positive"
#define ECS_RIGIDBODY_MSG_WHEEL_LENGTHS "ecs_rigidbody_wheel_add: suspension lengths out of order"
#define ECS_RIGIDBODY_MSG_WHEEL_SPRING "ecs_rigidbody_wheel_add: the suspension spring needs stiffness or damping"
#define ECS_RIGIDBODY_MSG_WHEEL_FRICTION \
    "ecs_rigidbody_wheel_add: friction weights and the static ground friction must be non-negative"
#define ECS_RIGIDBODY_MSG_BAR_WHEELS "ecs_rigidbody_anti_roll_add: both ends must be wheel entities"
#define ECS_RIGIDBODY_MSG_BAR_STIFFNESS "ecs_rigidbody_anti_roll_add: stiffness must not be negative"
#define ECS_RIGIDBODY_MSG_BAR_CHASSIS "ecs_rigidbody_anti_roll_add: both wheels must belong to one chassis"
#define ECS_RIGIDBODY_MSG_MASS_ENTITY                                                                     \
    "RigidBodyMassProperties on an entity the rigid-body query does not gather (it needs ColliderBody, " \
    "RigidBody, RigidBodySleep and WorldTransform)"
#define ECS_RIGIDBODY_MSG_MASS_ROWS "ecs_rb_gather_mass_properties: more rows than the query counted"
#define ECS_RIGIDBODY_MSG_INPUT_SLEEP "ecs_rb_wheel_input_wake: a wheel's chassis has no RigidBodySleep"
#define ECS_RIGIDBODY_MSG_EMIT_CHASSIS "ecs_rb_emit_wheels: a wheel's chassis is not a RigidBody"
#define ECS_RIGIDBODY_MSG_EMIT_SCALE "ecs_rb_emit_wheels: wheel settings are chassis-local, so the chassis must be unscaled"
#define ECS_RIGIDBODY_MSG_NO_INIT "ecs_rigidbody_step: ecs_rigidbody_init has not run for this world"
#define ECS_RIGIDBODY_MSG_MOTOR \
    "ecs_rigidbody: a wheel with a motor takes no drive torque, and the motor's max torque is non-negative"

// Static keys of contacts and caches: the static-layer index with bit 63 set.
#define ECS_RIGIDBODY_STATIC_KEY 0x8000000000000000ull

struct RigidBody {
    vec3 linear_velocity;   // m/s; written after each step of an awake body
    vec3 angular_velocity;  // rad/s in the body frame
    f32 mass;               // 0: no inverse inertia
    f32 friction;           // mean of two dynamic bodies; a body's own against static or kinematic ones
    f32 restitution;        // combined like friction
    u32 fixed_rotation;     // non-zero: never turns
    u32 no_damping;         // non-zero: the world's damping is not applied
};

#define RIGIDBODY_LOCK_LINEAR_X AXES_LOCK_MOVE_X
#define RIGIDBODY_LOCK_LINEAR_Y AXES_LOCK_MOVE_Y
#define RIGIDBODY_LOCK_LINEAR_Z AXES_LOCK_MOVE_Z
#define RIGIDBODY_LOCK_ANGULAR_X AXES_LOCK_TURN_X
#define RIGIDBODY_LOCK_ANGULAR_Y AXES_LOCK_TURN_Y
#define RIGIDBODY_LOCK_ANGULAR_Z AXES_LOCK_TURN_Z

struct RigidBodyAxesLock {
    u8 flags;  // RIGIDBODY_LOCK_*; 0 locks nothing
};

#define RIGIDBODY_JOINT_POINT 0
#define RIGIDBODY_JOINT_FIXED 1
#define RIGIDBODY_JOINT_HINGE 2
#define RIGIDBODY_JOINT_CONE 3
#define RIGIDBODY_JOINT_CONE_TWIST 4  // and every other value above 3

struct RigidBodyJoint {
    EcsEntity entity_a;
    EcsEntity entity_b;  // 0: entity_a is held to the world
    u32 kind;            // RIGIDBODY_JOINT_*
    vec3 anchor;         // world space
    vec3 axis;           // world space (hinge, cone, cone-twist)
    f32 twist_min;
    f32 twist_max;
    f32 swing_limit;
    u32 drive_mode;  // hinge: 0 none, 1 velocity, 2 position
    f32 drive_speed;
    f32 drive_angle;
    f32 drive_max_torque;
    u32 frame_ready;  // set once frame holds the joint's frame; ecs_rigidbody_joint_add clears it
    JointDef frame;
};

struct RigidBodyWheel {
    EcsEntity chassis;
    PhysicsWheelSettings settings;  // chassis-local
    f32 tire_weight;
    f32 ground_weight;
    f32 ground_friction;  // static ground
};

struct RigidBodyWheelState {
    PhysicsWheelState state;
    f32 row_impulse[4];
    f32 motor_impulse;
};

struct RigidBodyWheelInput {
    f32 drive_torque;
    f32 brake;
    f32 handbrake;
    f32 steering;
    f32 motor_speed;
    f32 motor_max_torque;  // > 0 enables the motor, which then takes no drive torque
};

struct RigidBodyAntiRollBar {
    EcsEntity wheel_a;
    EcsEntity wheel_b;
    f32 stiffness;
};

#define RIGIDBODY_IMPULSE_LINEAR PHYSICS_IMPULSE_LINEAR
#define RIGIDBODY_IMPULSE_AT_POINT PHYSICS_IMPULSE_AT_POINT
#define RIGIDBODY_IMPULSE_ANGULAR PHYSICS_IMPULSE_ANGULAR

struct RigidBodyImpulse {
    u32 kind;     // RIGIDBODY_IMPULSE_*
    vec3 point;   // world point, or the axis of an angular impulse
    vec3 vector;  // N s; an angular impulse's magnitude in x
};

struct EcsRigidBodyWorldDesc {
    PhysicsStepSettings settings;
    u64 arena_reserve;  // 0: 8 MiB
};

struct EcsRigidBodyQueuedImpulse {
    EcsEntity entity;
    RigidBodyImpulse impulse;
};

struct EcsRigidBodyStep;

// The step's queries, every term read-only; bodies and statics are registered (cached) queries.
struct EcsRigidBodyQueries {
    EcsQuery bodies;     // ColliderBody, RigidBody, RigidBodySleep, WorldTransform
    EcsQuery statics;    // ColliderBody, StaticBody
    EcsQuery kinematic;  // ColliderBody, KinematicBody, WorldTransform
    EcsQuery locks;      // RigidBodyAxesLock, RigidBody
    EcsQuery masses;     // RigidBodyMassProperties, RigidBody
    EcsQuery joints;     // RigidBodyJoint
    EcsQuery wheels;     // RigidBodyWheel, RigidBodyWheelState, RigidBodyWheelInput
    EcsQuery bars;       // RigidBodyAntiRollBar
    u32 ready;
};

// The EcsRigidBodyWorld resource.
struct EcsRigidBodyWorld {
    PhysicsStepSettings settings;  // first: the world step takes a pointer to it
    CollisionLayerGrid grid;
    // Kept by a second init of the same world: the registered queries stay with the world.
    EcsRigidBodyQueries queries;
    i32 island_counter;
    u64 arena_reserve;
    Arena* arena;
    Allocator allocator;
    ContactCache contact_cache;
    JointImpulseCache joint_cache;
    // Static part.
    Arena* static_arena;
    Allocator static_allocator;
    ColliderBody* static_bodies;
    i32 static_count;
    CollisionLayer static_layer;
    b32 static_dirty;
    i32 static_refreshes;
    // Impulses queued for the next step.
    EcsRigidBodyQueuedImpulse impulses[ECS_RIGIDBODY_IMPULSE_CAPACITY];
    i32 impulse_count;
    // Sleeping.
    PhysicsSleepingSet sleeping;
    Arena* sleeping_arena;
    Allocator sleeping_allocator;
    b32 sleeping_rebuild;
    // Counts of the current step.
    i32 gathered_count;
    i32 active_count;
    i32 kinematic_count;
    i32 wheel_count;
    EcsRigidBodyStep* step;  // the per-step arrays, valid during a step
    void* lane_arenas;       // the step's arena and one arena per lane for the pair lists
    // Statistics (ms summed over the steps, main lane).
    f64 stat_gather_ms;
    f64 stat_prepare_ms;
    f64 stat_bodies_ms;
    f64 stat_layer_ms;
    f64 stat_pairs_ms;
    f64 stat_constraints_ms;
    f64 stat_solve_ms;
    f64 stat_extract_ms;
    f64 stat_finish_ms;
    f64 stat_colour_ms;
    f64 stat_merge_ms;
    f64 stat_sleep_ms;
    f64 stat_caches_ms;
    f64 stat_writeback_ms;
    i32 stat_steps;
    u32 stat_constraints;
    i32 stat_overflow;
};

// Main lane. Checks are assertions.
void ecs_rigidbody_body_add(EcsWorld* world, EcsEntity entity, const RigidBody* body);
EcsEntity ecs_rigidbody_wheel_add(EcsWorld* world, const RigidBodyWheel* wheel);
EcsEntity ecs_rigidbody_anti_roll_add(EcsWorld* world, const RigidBodyAntiRollBar* bar);
EcsEntity ecs_rigidbody_joint_add(EcsWorld* world, RigidBodyJoint* joint);
void ecs_rigidbody_add_impulse(EcsWorld* world, EcsEntity body, const RigidBodyImpulse* impulse);

// The desc with its defaults resolved (arena_reserve 0 -> 8 MiB).
EcsRigidBodyWorldDesc ecs_rigidbody_desc_defaults(const EcsRigidBodyWorldDesc* desc);
// Main lane, once per world; a second call re-zeroes the resource.
EcsRigidBodyWorld* ecs_rigidbody_init(EcsWorld* world, const EcsRigidBodyWorldDesc* desc);
EcsRigidBodyWorld* ecs_rigidbody_world(EcsWorld* world);
// Every lane, same arguments, between flushes.
void ecs_rigidbody_step(EcsWorld* world, f32 dt);

// Which cached contacts survive a change of the body set: 1 when one key is a sleeping body and
// none is an awake one.
b32 ecs_rb_sleep_filter(u64 key_a, u64 key_b, void* world);
