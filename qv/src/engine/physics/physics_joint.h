// Joint constraints: every step each joint (ball, weld, hinge, cone, cone-twist) and each body's
// axes lock becomes fresh typed payloads pushed into the step's pair stream; the joint impulse
// cache carries their accumulated impulses from one step to the next, keyed by the two entities
// and the payload kind. The row mathematics is physics_rows.h.
//
//   PhysicsSoftness soft; physics_softness_make(&soft, 74341.3125f, 2530.126f, h);
//   JointDef def; physics_joint_axis_frame(&def, bodies, a, b, anchor, axis, lower, upper, 0);
//   def.entity_a = ea; def.entity_b = eb;
//   physics_joint_add_hinge(&step_stream, bodies, &def, &soft);          // main lane
//
// Creators run on the main lane; cache finds and stores on all lanes, commit on the main lane.
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_cache_table.h"
#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Joint kinds of the rigid-body module; any other value builds a cone-twist.
#define JOINT_KIND_BALL 0
#define JOINT_KIND_WELD 1
#define JOINT_KIND_HINGE 2
#define JOINT_KIND_CONE 3
#define JOINT_KIND_CONE_TWIST 4

// Rotation1ConstraintData.drive_mode values.
#define JOINT_DRIVE_NONE 0
#define JOINT_DRIVE_MOTOR 1
#define JOINT_DRIVE_SPRING 2

// Axes-lock bits: translation along world X, Y, Z; rotation about the body's X, Y, Z.
#define AXES_LOCK_MOVE_X 0x01
#define AXES_LOCK_MOVE_Y 0x02
#define AXES_LOCK_MOVE_Z 0x04
#define AXES_LOCK_TURN_X 0x08
#define AXES_LOCK_TURN_Y 0x10
#define AXES_LOCK_TURN_Z 0x20

// Entity of a missing body b.
#define JOINT_NO_ENTITY 0xFFFFFFFFFFFFFFFFull

struct PhysicsSoftness {
    f32 bias_rate;  // per second
    f32 mass_scale;
    f32 impulse_scale;
};

struct JointDef {
    i32 body_a;
    i32 body_b;  // < 0: the world
    u64 entity_a;
    u64 entity_b;
    vec3 local_anchor_a;  // in body a's frame, relative to its centre
    vec3 local_anchor_b;  // in body b's frame, or the world anchor without body b
    quat frame_a;  // the joint frame in a's frame; the rest relative rotation for a weld
    quat frame_b;  // the joint frame in b's frame (in the world without body b)
    // hinge: lower, upper, drive mode, motor speed, spring target, max motor torque;
    // cone: half-angle; cone-twist: half-angle, lower twist, upper twist.
    f32 p[6];
};

struct JointPayloadHeader {
    i32 body_a;
    i32 body_b;  // -1: none
    u64 entity_a;
    u64 entity_b;  // JOINT_NO_ENTITY without body b
};

struct PositionConstraintData {
    JointPayloadHeader header;
    vec3 local_anchor_a;
    vec3 local_anchor_b;
    quat frame;  // lock axes in b's frame (the world without body b)
    vec3 axis;   // the single locked axis (single_axis) or the single free one
    f32 lower;
    f32 upper;
    i32 lock_x;
    i32 lock_y;
    i32 lock_z;
    i32 single_axis;
    PhysicsSoftness softness;
    vec3 impulse;  // accumulated, world axes
    i32 rigid;
};

struct Rotation1ConstraintData {
    JointPayloadHeader header;
    quat relative;
    quat frame_a;
    quat frame_b;
    vec3 axis;  // basis axis axis_index of frame_a
    f32 lower;
    f32 upper;
    i32 axis_index;
    PhysicsSoftness softness;
    f32 impulse;
    f32 lower_impulse;
    f32 upper_impulse;
    i32 rigid;
    i32 drive_mode;  // JOINT_DRIVE_*
    f32 motor_speed;
    f32 spring_target;
    f32 max_motor_torque;
    PhysicsSoftness spring_softness;
    f32 drive_impulse;
};

struct Rotation2ConstraintData {
    JointPayloadHeader header;
    quat relative;
    vec3 axis_a;  // in a's frame
    vec3 axis_b;  // in b's frame
    f32 lower;    // 0
    f32 upper;    // largest angle between the axes
    PhysicsSoftness softness;
    f32 impulse[2];
    f32 cone_impulse;
    i32 rigid;
};

struct Rotation3ConstraintData {
    JointPayloadHeader header;
    quat relative;
    quat target_inverse;
    f32 lower;
    f32 upper;
    PhysicsSoftness softness;
    f32 impulse[3];
    i32 rigid;
};

// FNV-1a 32 of the payload type names.
u32 physics_payload_type_hash(u8 pair_kind);

void physics_softness_make(PhysicsSoftness* out, f32 hertz, f32 damping_ratio, f32 h);

void physics_joint_add_ball(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a, i32 body_b, u64 entity_a,
                            u64 entity_b, vec3 world_anchor, const PhysicsSoftness* softness);
void physics_joint_add_weld(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                            const PhysicsSoftness* softness);
void physics_joint_add_hinge(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                             const PhysicsSoftness* softness);
void physics_joint_add_cone(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                            const PhysicsSoftness* softness);
void physics_joint_add_cone_twist(PairStream* stream, const PhysicsBodyState* bodies, const JointDef* def,
                                  const PhysicsSoftness* softness);
void physics_joint_add_weld_at_origin(PairStream* stream, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      u64 entity_a, u64 entity_b, const PhysicsSoftness* softness);
// Nothing for lock flags 0.
void physics_joint_add_axes_lock(PairStream* stream, const PhysicsBodyState* bodies, i32 body, u64 entity,
                                 u8 lock_flags, const PhysicsSoftness* softness);

JointDef* physics_joint_weld_frame(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                   vec3 world_anchor);
JointDef* physics_joint_axis_frame(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                   vec3 world_anchor, vec3 world_axis, f32 p0, f32 p1, f32 p2);
JointDef* physics_joint_axis_frame_p1(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      vec3 world_anchor, vec3 world_axis, f32 p0);
JointDef* physics_joint_axis_frame_p2(JointDef* out, const PhysicsBodyState* bodies, i32 body_a, i32 body_b,
                                      vec3 world_anchor, vec3 world_axis, f32 p0, f32 p1);

// ---------------------------------------------------------------------------
// Joint impulse cache

struct JointImpulseEntry {
    u64 entity_a;
    u64 entity_b;
    u8 kind;  // PAIR_KIND_POSITION .. PAIR_KIND_ROTATION3
    i32 stamp;
    i32 keep;
    f32 position[3];
    f32 rotation1[4];  // impulse, lower, upper, drive
    f32 rotation2[3];
    f32 rotation3[3];
};

struct JointImpulseCache {
    PhysicsCacheTable table;  // slots, dense entries, per-lane pending runs, overflow (dropped)
    i32 stamp;  // 2 after init and clear
};

// Slots: the smallest power of two at least 2 * capacity and 64; capacity entries (64 below 1);
// per lane capacity / lanes when above 127, else 128.
void physics_joint_cache_init(JointImpulseCache* cache, const Allocator* allocator, i32 capacity);
void physics_joint_cache_clear(JointImpulseCache* cache);
// The entry stored in the previous step (or kept), else null.
JointImpulseEntry* physics_joint_cache_find(JointImpulseCache* cache, u64 entity_a, u64 entity_b, u8 kind);
void physics_joint_cache_store(JointImpulseCache* cache, const JointImpulseEntry* entry);
void physics_joint_cache_commit(JointImpulseCache* cache);
u64 physics_joint_cache_key_hash(const void* entry);
static inline u32 physics_joint_cache_count(const JointImpulseCache* cache) { return cache->table.entry_count; }
