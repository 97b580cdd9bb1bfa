// The vehicle model: a wheel is a suspension segment fixed to a chassis body and cast against
// collision layers, a spinning disc with its own inertia, and four one-axis velocity rows between
// the chassis and the ground at the contact point (suspension spring, bump stop, longitudinal and
// lateral friction). Tyre friction comes from slip through two friction curves.
//
//   PhysicsWheelSettings s; physics_wheel_settings_default(&s); s.stiffness = 30000;
//   PhysicsWheelHit hit;
//   if (physics_wheel_cast(&s, pos, rot, layers, 2, filter, exclusion, up, physics_cos_deg(80), &hit)) ...
//   // per step: PhysicsWheel records in the stream, wheel constraints (kind 7) in the joint lists,
//   stream.wheel_step = physics_vehicle_wheel_step(&step_table, &cast_context);
//
// The rigid-body step fills the per-step records; the world step runs the passes of the table on
// every lane of its solver scope, each wheel touching only its own record, its chassis and ground.
#pragma once

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

#define PHYSICS_VEHICLE_MSG_WEIGHTS "physics_wheel_combine_friction: weights must be tire > 0 and ground >= 0"

// The largest finite f32.
#define PHYSICS_WHEEL_FAR 3.4028235e38f

struct PhysicsFrictionCurve {
    f32 knot_x[4];  // ascending
    f32 knot_y[4];
    u32 knot_count;  // 0 .. 4
};

// Chassis-local; physics_wheel_settings_default gives the defaults noted beside the fields.
struct PhysicsWheelSettings {
    vec3 attach;          // (0, 0, 0): suspension mount point
    vec3 suspension_dir;  // (0, -1, 0): unit direction the suspension extends in
    vec3 steer_axis;      // (0, 1, 0)
    vec3 wheel_up;        // (0, 1, 0)
    vec3 wheel_forward;   // (0, 0, 1)
    f32 min_length;       // 0.3: the bump stop acts below it
    f32 max_length;       // 0.5: the spring rests at max_length + spring_offset
    f32 spring_offset;    // 0
    f32 stiffness;        // 0 (N/m)
    f32 damping;          // 0 (N s/m)
    f32 radius;           // 0.3 m
    f32 width;            // 0.1 m: for drawing; the simulation does not read it
    f32 inertia;          // 0.9 kg m^2
    f32 spin_damping;     // 0.2: fraction of spin lost per second
    f32 max_brake_torque;      // 1500 N m at brake 1
    f32 max_handbrake_torque;  // 4000 N m at handbrake 1
    PhysicsFrictionCurve long_curve;  // (0, 0), (0.06, 1.2), (0.2, 1.0) over slip ratio
    PhysicsFrictionCurve lat_curve;   // (0, 0), (3, 1.2), (20, 1.0) over slip angle in degrees
};

// What survives from step to step.
struct PhysicsWheelState {
    u32 contact;
    f32 length;  // suspension length
    vec3 contact_point;
    vec3 normal;
    vec3 forward;
    vec3 side;
    vec3 ground_velocity;  // at the contact point
    f32 reference;         // wheel centre . normal when the contact was last cast
    f32 anti_roll;         // added to the spring row's bias
    f32 steering;
    f32 spin;   // rad/s about the axle
    f32 angle;  // within (-2 pi, 2 pi)
    f32 slip_ratio;
    f32 slip_angle;  // radians
    f32 mu_long;
    f32 mu_lat;
    f32 lock_impulse;  // brake impulse beyond what stops the spin
    f32 lat_limit;     // lateral impulse limit of the current pass
};

struct PhysicsWheelHit {
    i32 layer;  // position in the layer list
    i32 slot;   // the body's slot in that layer
    i32 body;   // the body's input index in that layer
    vec3 contact_point;
    vec3 normal;
    f32 length;
};

// One velocity row between the chassis (a) and the ground (b).
struct PhysicsWheelRow {
    vec3 angular_a;  // r_a x d
    vec3 angular_b;  // r_b x d
    vec3 inv_angular_a;  // world inverse inertia of a times angular_a (0 unless dynamic)
    vec3 inv_angular_b;
    f32 eff_mass;  // 1 / K, 0 when K is 0
    f32 gamma;
    f32 bias;
    f32 impulse;
};

#define PHYSICS_WHEEL_ROW_SPRING 0
#define PHYSICS_WHEEL_ROW_STOP 1
#define PHYSICS_WHEEL_ROW_LONG 2
#define PHYSICS_WHEEL_ROW_LAT 3

// Ground kinds of a wheel and kinds of a body side.
#define PHYSICS_WHEEL_GROUND_NONE 0  // none or static
#define PHYSICS_WHEEL_GROUND_KINEMATIC 1
#define PHYSICS_WHEEL_GROUND_DYNAMIC 2

struct PhysicsWheelMotor {
    f32 motor_speed;
    f32 motor_max_torque;  // > 0 enables the motor
    f32 motor_impulse;
};

// One wheel of a step.
struct PhysicsWheel {
    const PhysicsWheelSettings* settings;
    PhysicsWheelState state;
    PhysicsWheelRow rows[4];  // spring, bump stop, longitudinal, lateral
    f32 drive_torque;
    f32 brake;
    f32 handbrake;
    PhysicsWheelMotor motor;
    f32 ground_friction;
    f32 tire_weight;
    f32 ground_weight;
    i32 ground_kind;       // PHYSICS_WHEEL_GROUND_*
    i32 ground_kinematic;  // kinematic index of the ground, else -1
    i32 chassis_index;     // dynamic index of the chassis
    i32 ground_index;      // dynamic index of the ground, else -1
    u32 filter_category;
    u32 filter_mask;
    vec3 com_local;       // the chassis's solver origin in chassis-local coordinates
    quat frame_rotation;  // conj(chassis entity rotation) * solver rotation
    f32 stop_drift;
};

// The wheel constraint's payload in the stream (kind 7).
struct WheelConstraintData {
    i32 chassis;
    i32 ground;  // -1: none
    i32 wheel;   // index into the step's wheels
};

// What a suspension cast during the substeps may hit.
struct PhysicsWheelCastContext {
    const CollisionLayer* layers[3];
    i32 layer_count;
    i32 dynamic_layer;  // position of the dynamic layer in layers, -1 when absent
    i32 active_count;   // dynamic bodies of the dynamic layer; the rest are kinematic
    vec3 up;
    f32 slope_cos;
};

struct PhysicsWheelExclusion {
    i32 layer;  // position in the layer list, -1: none
    i32 body;   // input index in that layer
};

// A body as the wheel rows see it.
struct PhysicsWheelSide {
    i32 kind;  // PHYSICS_WHEEL_GROUND_*: 0 none, 1 kinematic, 2 dynamic
    f32 inverse_mass;
    vec3 inverse_inertia;  // body-frame diagonal
    quat rotation;         // the inertia frame's world rotation
    vec3 position;         // centre of mass
};

struct PhysicsWheelBodies {
    PhysicsWheelSide chassis;
    PhysicsWheelSide ground;
    quat chassis_frame;   // the chassis entity's rotation (its solver rotation without the inertia frame)
    vec3 chassis_linear;  // world
    vec3 chassis_angular;  // world
    vec3 ground_linear;
    vec3 ground_angular;
    PhysicsVelocity* chassis_ref;  // the chassis's solver state or record (body frame)
    PhysicsVelocity* ground_ref;   // dynamic ground only
};

// ---------------------------------------------------------------------------
// Settings, cast and contact frame

void physics_wheel_settings_default(PhysicsWheelSettings* out);
f32 physics_cos_deg(f32 degrees);
// 1 and out on a hit: the nearest body of the layers (in list order) whose surface faces up more
// than slope_cos. filter: category low, mask high.
b32 physics_wheel_cast(const PhysicsWheelSettings* settings, vec3 chassis_position, quat chassis_rotation,
                       const CollisionLayer* const* layers, i32 layer_count, u64 filter,
                       PhysicsWheelExclusion exclusion, vec3 up, f32 slope_cos, PhysicsWheelHit* out);
void physics_wheel_frame(const PhysicsWheelSettings* settings, f32 steering, quat chassis_rotation, vec3 normal,
                         vec3* out_forward, vec3* out_side);
// Moves the contact along the suspension line on the stored contact plane; rebuilds the frame.
void physics_wheel_replane(const PhysicsWheelSettings* settings, PhysicsWheelState* state, vec3 chassis_position,
                           quat chassis_rotation);
void physics_wheel_replane_at(const PhysicsWheelSettings* settings, PhysicsWheelState* state, vec3 origin,
                              vec3 direction);
// Negative once the chassis has sunk past the bump stop. rotation: the chassis entity's.
f32 physics_wheel_stop_drift(const PhysicsWheelSettings* settings, const PhysicsWheelState* state,
                             vec3 solver_position, quat rotation, vec3 com_local);

// ---------------------------------------------------------------------------
// Tyres, spin and rows

f32 physics_curve_eval(const PhysicsFrictionCurve* curve, f32 x);
f32 physics_wheel_combine_friction(f32 tire_weight, f32 ground_weight, f32 tire, f32 ground);
void physics_wheel_tire_update(const PhysicsWheelSettings* settings, PhysicsWheelState* state, f32 h,
                               vec3 chassis_linear, vec3 chassis_angular, vec3 chassis_position, f32 ground_friction,
                               f32 tire_weight, f32 ground_weight);
void physics_wheel_drive(const PhysicsWheelSettings* settings, PhysicsWheelState* state, f32 torque, f32 h);
void physics_wheel_brake(const PhysicsWheelSettings* settings, PhysicsWheelState* state, f32 brake, f32 handbrake,
                         f32 h);
b32 physics_wheel_motor_solve(PhysicsWheelMotor* motor, const PhysicsWheelSettings* settings,
                              PhysicsWheelState* state, f32 h);
void physics_wheel_motor_warm(const PhysicsWheelMotor* motor, const PhysicsWheelSettings* settings,
                              PhysicsWheelState* state);
void physics_wheel_rows_prepare(const PhysicsWheelSettings* settings, const PhysicsWheelState* state,
                                PhysicsWheelRow rows[4], f32 h, const PhysicsWheelBodies* bodies);
b32 physics_wheel_row_solve(PhysicsWheelRow* row, PhysicsWheelBodies* bodies, vec3 direction, f32 lower, f32 upper);
b32 physics_wheel_rows_solve_normal(PhysicsWheelRow rows[4], const PhysicsWheelState* state,
                                    PhysicsWheelBodies* bodies);
b32 physics_wheel_friction_solve(const PhysicsWheelSettings* settings, PhysicsWheelState* state,
                                 PhysicsWheelRow rows[4], PhysicsWheelBodies* bodies);
void physics_wheel_rows_warm(PhysicsWheelRow rows[4], const PhysicsWheelState* state, PhysicsWheelBodies* bodies,
                             f32 scale);
// Moves the bodies' positions and rotations in bodies; 1 when applied.
b32 physics_wheel_stop_correct(const PhysicsWheelState* state, PhysicsWheelBodies* bodies, f32 drift, f32 factor);
void physics_anti_roll_force(PhysicsWheelState* a, PhysicsWheelState* b, f32 stiffness, f32 factor);

// ---------------------------------------------------------------------------
// The solver's wheel passes

// A side of a wheel constraint: kind (PHYSICS_WHEEL_GROUND_*), mass and current pose.
void physics_wheel_side_init(PhysicsWheelSide* out, i32 kind, const PhysicsMass* mass, const PhysicsPose* pose);
// The ground's velocity pair (world) when the wheel stands on a body, else null.
const PhysicsVelocity* physics_wheel_ground_velocity(const PhysicsWheelBodies* bodies);
// The chassis and ground of a wheel as the pair context sees them; a kinematic ground's velocities
// are copies, never written back.
void physics_wheel_bodies(const PhysicsPairContext* ctx, const PhysicsWheel* wheel, PhysicsWheelBodies* out);
void physics_wheel_write_back(const PhysicsWheelBodies* bodies);
// The passes of a step, with the cast context as the table's user.
PhysicsWheelStep* physics_vehicle_wheel_step(PhysicsWheelStep* out, PhysicsWheelCastContext* cast_context);
void physics_wheels_cast_substep(PhysicsStepContext* ctx, i32 first, i32 end);
void physics_wheels_prepare(PhysicsStepContext* ctx, i32 first, i32 end, i32 first_substep);
void physics_wheels_stop_drift(PhysicsStepContext* ctx, i32 first, i32 end);
// One wheel constraint's warm start and solve (the pair calls run them for kind 7).
void physics_wheel_warm_start(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref);
void physics_wheel_solve(PhysicsPairContext* ctx, const PhysicsConstraintRef* ref);
void physics_wheel_stop_correct_pair(PhysicsStepContext* ctx, const PhysicsConstraintRef* ref);
