// The camera rig: an ECS module that drives camera entities. A camera entity carries "Camera" (the
// renderer's camera record) and one behaviour: CameraFollow (third person on a boom behind a target),
// CameraOrbit (circling a point, with timed fly-to moves) or CameraFirstPerson (at a character's
// eyes). The game writes CameraRigInput every frame; each camera updated publishes its pose into
// CameraRigState (the last one updated in a frame wins).
//
//   CameraRigState* state = camera_rig_init(w);   // main lane, once per world
//   // every frame: write the CameraRigInput resource, then
//   camera_rig_schedule(w);                       // main lane queues; other lanes do nothing
//   ecs_flush_frame(w, dt);
//
// +Y is up; metres, seconds and radians. A camera looks along its local -Z with +X right. A
// yaw, pitch and roll rotation is Ry(yaw) * Rx(pitch) * Rz(roll); positive pitch looks up. A field
// with a default (noted beside it) takes it whenever its stored value is zero or negative. Every
// "lambda" is an exponential smoothing rate in 1/s (camera_smooth).
#pragma once

#include "gameplay_blocks/src/gameplay/character/character.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() enum CameraFollowYaw : u32 {
    CAMERA_FOLLOW_YAW_FREE = 0,      // the yaw follows the look input only
    CAMERA_FOLLOW_YAW_TARGET = 1,    // the yaw is taken from the target's rotation
    CAMERA_FOLLOW_YAW_VELOCITY = 2,  // as target, bent toward the direction of motion
};

QV_REFLECT() struct CameraShakeTuning {
    f32 decay;        // trauma lost per second: 1.6
    f32 exponent;     // 2
    f32 frequency;    // noise lattice steps per second: 15
    f32 translation;  // positional shake per metre of distance: 0.018
    f32 roll;         // radians: 0.02
    f32 pitch;        // radians, no default
    f32 yaw;          // radians, no default
};

// Run-time state of a camera's shake.
QV_REFLECT() struct CameraShake {
    f32 trauma;  // [0, 1]
    f32 phase;   // [0, 4096)
    u32 seed;    // decorrelates cameras; the rig never changes it
};

struct CameraShakeOffset {
    f32 x, y;  // metres along the camera's right and up axes
    f32 roll, pitch, yaw;
};

// Resource "CameraRigInput": written by the game every frame, never cleared by the rig.
struct CameraRigInput {
    f32 look_x;  // yaw input of this frame, subtracted from a camera's yaw or azimuth
    f32 look_y;  // pitch input; positive tilts the view up
    f32 zoom;    // logarithmic: follow and orbit distances are multiplied by e^zoom
    f32 trauma;  // shake trauma to add
    f32 recoil_yaw, recoil_pitch;
    f32 punch;     // velocity added to the first-person punch spring
    f32 fov_kick;  // degrees added to the first-person fov kick
    b32 dead;       // the viewed character is dead (first-person slump)
    b32 interrupt;  // cancels an orbit camera's fly-to
    b32 has_target;  // the target of follow cameras without a target entity
    vec3 target_position;
    vec3 target_velocity;
    b32 target_has_rotation;
    quat target_rotation;
};

// Resource "CameraRigState": written whole by each camera update.
struct CameraRigState {
    vec3 position;  // before shake
    quat rotation;  // after shake
    vec3 target;
    f32 yaw, pitch;
    f32 fov;
    f32 distance;  // orbit distance, follow boom, 0 in first person
    f32 zoom, bob_phase, move_amount;  // first person; 0 for the others
    f32 shake;
    u32 valid;  // 1 once any camera wrote the state
};

// Third person: the camera on a boom behind and above a focus that trails the target.
QV_REFLECT() struct CameraFollow {
    b32 disabled;
    QV_HIDDEN b32 snap;  // jump to the wanted pose this frame; cleared by the update
    EcsEntity target;    // 0: the input's target
    f32 focus_height;
    f32 shoulder;      // sideways offset of the boom's pivot toward the camera's right
    f32 look_ahead;    // seconds of target velocity added to the focus
    f32 look_forward;  // the aim point lies this far beyond the pivot, horizontally
    f32 yaw;           // the camera sits toward (sin yaw, ., cos yaw) from the pivot
    f32 pitch;         // positive puts the camera above the pivot
    f32 min_pitch;     // no default
    f32 max_pitch;     // 1.4
    CameraFollowYaw yaw_mode;
    f32 yaw_lambda;          // not positive snaps
    f32 velocity_align;      // fraction of the heading-to-motion angle the velocity mode adds
    f32 velocity_min_speed;  // 3
    f32 distance;            // 6, written back; the zoom input rescales it
    f32 min_distance;        // also bounds the collision pull-in (half of it)
    f32 max_distance;        // a limit when positive
    f32 focus_lambda;
    f32 focus_lambda_up;   // focus_lambda
    f32 focus_lambda_air;  // the resolved focus_lambda_up
    f32 position_lambda;   // vertical at 0.8x; not positive: no position smoothing
    f32 boom_in_lambda;
    f32 boom_out_lambda;
    f32 speed_lo, speed_hi;  // horizontal target speeds of pull 0 and 1
    f32 speed_pull;          // extra boom at full pull, as a fraction of distance
    f32 boom_radius;         // 0: no boom cast
    u32 boom_mask;           // 0: the default filter
    f32 ground_clearance;    // 0: no ground rule
    u32 ground_mask;
    b32 floor_enabled;
    f32 floor_y;
    f32 fov;  // degrees; not positive leaves the camera's fov alone
    f32 fov_kick;    // degrees at full speed pull
    f32 fov_lambda;  // 3
    f32 near_plane, far_plane;
    CameraShakeTuning shake_tuning;
    QV_HIDDEN vec3 focus;
    QV_HIDDEN vec3 position;  // unshaken
    QV_HIDDEN vec3 prev_target;
    QV_HIDDEN vec3 target_velocity;
    QV_HIDDEN f32 boom;
    QV_HIDDEN f32 fov_boost;
    QV_HIDDEN CameraShake shake;
    QV_HIDDEN b32 placed;
};

// Orbit: the eye at target + distance * (sin a sin p, cos p, cos a sin p) for azimuth a and polar p.
// Placement and the fly-to request are run-time state: a loaded camera stays idle until placed.
QV_REFLECT() struct CameraOrbit {
    b32 disabled;
    QV_HIDDEN vec3 target;
    QV_HIDDEN f32 distance;  // idle while not positive and no move is requested
    QV_HIDDEN f32 azimuth;
    QV_HIDDEN f32 polar;
    f32 damping;  // fraction of the pending look input applied per 1/60 s; not positive: all at once
    f32 min_polar;
    f32 max_polar;  // π
    f32 min_distance;
    f32 max_distance;  // a limit when positive
    f32 auto_rotate;   // azimuth per second
    f32 fov;
    f32 near_plane, far_plane;
    QV_HIDDEN b32 goto_request;
    QV_HIDDEN vec3 goto_position;
    QV_HIDDEN vec3 goto_target;
    QV_HIDDEN f32 goto_duration;  // not positive jumps
    CameraShakeTuning shake_tuning;
    QV_HIDDEN f32 delta_azimuth;
    QV_HIDDEN f32 delta_polar;
    QV_HIDDEN b32 flying;
    QV_HIDDEN vec3 from_position;
    QV_HIDDEN vec3 from_target;
    QV_HIDDEN vec3 to_position;
    QV_HIDDEN vec3 to_target;
    QV_HIDDEN f32 fly_duration;
    QV_HIDDEN f32 fly_t;
    QV_HIDDEN CameraShake shake;
    QV_HIDDEN b32 placed;
};

// First person at the eye height of a target with a WorldTransform (normally a character).
QV_REFLECT() struct CameraFirstPerson {
    b32 disabled;
    QV_HIDDEN b32 snap;  // reset the motion state this frame; cleared by the update
    EcsEntity target;
    f32 yaw;
    f32 pitch;
    f32 pitch_limit;  // 1.52
    f32 fov;          // degrees; not positive leaves the camera's fov alone
    f32 zoom_target;  // 0 none to 1 full
    f32 zoom_fov;     // fov
    f32 zoom_lambda;  // 14
    f32 near_plane, far_plane;
    f32 bob_height;     // 0.045
    f32 bob_sway;       // 0.025
    f32 bob_rate;       // 1.35 radians per metre walked
    f32 bob_speed_ref;  // the resolved run_speed of the target's tuning
    f32 bob_zoom_damp;  // 0.8
    f32 dip_stiffness;  // 160
    f32 dip_damping;    // 14
    f32 dip_scale;      // 0.12
    f32 dip_max_speed;  // 18
    f32 dip_min_speed;  // 3
    f32 punch_stiffness;  // 220
    f32 punch_damping;    // 18
    f32 punch_pitch;      // 0.02
    f32 recoil_lambda;    // 7
    f32 roll_strafe;      // 0.012
    f32 roll_air_scale;   // 0.4
    f32 roll_lambda;      // 8
    f32 run_fov_kick;     // 6
    f32 fov_kick_lambda;  // 5
    f32 slump_time;       // 0.9
    f32 slump_drop;       // 1.25
    f32 slump_pitch;      // 0.35
    f32 slump_roll;       // 0.6
    CameraShakeTuning shake_tuning;
    QV_HIDDEN f32 zoom;
    QV_HIDDEN f32 bob_phase;
    QV_HIDDEN f32 move_amount;
    QV_HIDDEN f32 roll;
    QV_HIDDEN f32 fov_kick;
    QV_HIDDEN f32 recoil_pitch;
    QV_HIDDEN f32 recoil_yaw;
    QV_HIDDEN f32 dip;
    QV_HIDDEN f32 dip_velocity;
    QV_HIDDEN f32 punch;
    QV_HIDDEN f32 punch_velocity;
    QV_HIDDEN f32 death_time;
    QV_HIDDEN u32 landings_seen;
    QV_HIDDEN CameraShake shake;
    QV_HIDDEN b32 placed;
};

struct CameraSpringState {
    f32 value;
    f32 velocity;
};
struct CameraSpringParams {
    f32 frequency;      // cycles per second; 1 when not positive
    f32 damping_ratio;  // 1 when not positive
};

// ---------------------------------------------------------------------------
// Entry points

#define CAMERA_RIG_MSG_MAIN_LANE "camera_rig_init: main lane only"

// Main lane: registers "CameraRigInput" and "CameraRigState" when absent and resets both (the
// state's rotation to the identity, all else zero). Returns the state.
CameraRigState* camera_rig_init(EcsWorld* world);
// Main lane queues camera_follow_physics_system (when "EcsPhysicsWorld" has storage, else
// camera_follow_system), camera_orbit_system and camera_first_person_system; other lanes nothing.
void camera_rig_schedule(EcsWorld* world);

// Component ids (registered on first use, cached per world).
u64 camera_follow_component(EcsWorld* world);
u64 camera_orbit_component(EcsWorld* world);
u64 camera_first_person_component(EcsWorld* world);
// The two resources' storage; null before camera_rig_init.
CameraRigInput* camera_rig_input(EcsWorld* world);
CameraRigState* camera_rig_state(EcsWorld* world);

// ---------------------------------------------------------------------------
// Shared helpers and shake

// value + (target - value) (1 - e^(-rate dt)); a rate that is not positive gives the target.
f32 camera_smooth(f32 value, f32 target, f32 rate, f32 dt);
// d brought into [-π, π); magnitudes above 1,000,000 and NaN give 0.
f32 camera_wrap_angle(f32 d);
// current + wrap(target - current) (1 - e^(-rate dt)); rate 0 leaves it.
f32 camera_smooth_angle(f32 current, f32 target, f32 rate, f32 dt);
// 4t^3 below 0.5, else 1 - 4(1 - t)^3.
f32 camera_ease_in_out(f32 t);
// Ry(yaw) * Rx(pitch) * Rz(roll).
quat camera_euler(f32 yaw, f32 pitch, f32 roll);
// Orients the camera at its pos toward point as camera_look_at does; a camera on the point itself
// has no direction and keeps its rotation.
void camera_rig_look_at(Camera* camera, vec3 point);

f32 camera_shake_add_trauma(f32* trauma, f32 amount);
f32 camera_shake_amount(const CameraShake* shake, const CameraShakeTuning* tuning);
// Writes the defaults into tuning and returns the resolved copy.
CameraShakeTuning camera_shake_tuning_resolve(CameraShakeTuning* tuning);
// Advances the shake by dt (decay and phase) and samples it.
CameraShakeOffset camera_shake_sample(CameraShake* shake, const CameraShakeTuning* tuning, f32 dt, f32 distance);
void camera_shake_apply(Camera* camera, const CameraShakeOffset* offset);
// One-dimensional gradient noise in [-1, 1] with period 4096; 0 at integer t.
f32 camera_noise(u32 seed, u32 channel, f32 t);

// ---------------------------------------------------------------------------
// Behaviours

// layer may be null (no boom cast, no ground ray).
void camera_follow_update(EcsWorld* world, const CollisionLayer* layer, const CameraRigInput* input, Camera* camera,
                          CameraFollow* follow, CameraRigState* state, f32 dt);
// 1 and the first hit's y of the ray from (x, y + 300, z) down to (x, y - 300, z); 0 without a
// layer or a hit (height untouched).
b32 camera_ground_height(const CollisionLayer* layer, f32 x, f32 z, f32 y, u32 mask, f32* out_height);
// The packed query filter (category low, mask high): category 1 with mask, or 0 for mask 0.
u64 camera_filter_from_mask(u32 mask);

void camera_orbit_update(const CameraRigInput* input, Camera* camera, CameraOrbit* orbit, CameraRigState* state,
                         f32 dt);
void camera_orbit_place(CameraOrbit* orbit, vec3 eye, vec3 target);
vec3 camera_orbit_eye(const CameraOrbit* orbit);

void camera_first_person_update(EcsWorld* world, const CameraRigInput* input, Camera* camera,
                                CameraFirstPerson* fp, CameraRigState* state, f32 dt);
// Exact step of x'' = -k x - c x' over dt (dt <= 0: nothing).
void camera_spring_step(f32* value, f32* velocity, f32 stiffness, f32 damping, f32 dt);
// The same step for value - target of a spring of frequency f (ω = 2πf) and damping ratio ζ.
void camera_spring_toward(CameraSpringState* state, f32 target, CameraSpringParams params, f32 dt);

// The systems' bodies.
void camera_follow_physics_system(EcsIter* it);
void camera_follow_system(EcsIter* it);
void camera_orbit_system(EcsIter* it);
void camera_first_person_system(EcsIter* it);
