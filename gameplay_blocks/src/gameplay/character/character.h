// The character block: walking, jumping capsule characters in the ECS. A game spawns characters,
// writes their commands into CharacterInput each frame and queues the block's systems; the block
// moves each character through the physics world's static and kinematic bodies by its own
// collide-and-slide (kinematic mover) and writes the interpolated pose into its transforms.
//
//   f32* alpha = character_controller_init(w);                    // main lane, once per world
//   EcsEntity c = character_spawn(w, "hero", &pos, &tuning);      // main lane
//   // every frame: write CharacterInput, then
//   character_schedule_movers(w);                                  // any lane (main lane queues)
//   character_schedule_visuals(w);
//   ecs_flush_frame(w, dt);
//
// An avatar (character_avatar_add, main lane) is a model entity under the character's visual root
// whose clips the avatar system picks: Idle, Sprint or Jump by the character's state. The renderer
// bridge draws and animates it; the avatar system needs the world's "AssetSystem" resource.
//
// A character's position is the bottom of its capsule (its feet); +Y is up. Yaw ψ turns forward
// (0, 0, -1) into (-sin ψ, 0, -cos ψ). Counters in Character only grow: a game detects events by
// comparing them with the values it saw last.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

#define CHARACTER_SKIN 0.02f
#define CHARACTER_CONTACT_MARGIN 0.06f
#define CHARACTER_BOUNDS_GROWTH 0.08f
#define CHARACTER_MAX_CONTACT_PLANES 16
#define CHARACTER_MAX_CLIP_PLANES 10
// Slope limits of 90 degrees or more would make walls walkable; they resolve to this.
#define CHARACTER_MAX_SLOPE_DEG 89.0f

QV_REFLECT() enum CharacterMover : u32 {
    CHARACTER_MOVER_KINEMATIC = 0,
    CHARACTER_MOVER_RIGIDBODY = 1,
};
QV_REFLECT() enum CharacterMoveModel : u32 {
    CHARACTER_MOVE_TIME_TO_SPEED = 0,
    CHARACTER_MOVE_QUAKE = 1,
    CHARACTER_MOVE_DAMPED = 2,
};
QV_REFLECT() enum CharacterFacing : u32 {
    CHARACTER_FACING_MOVEMENT = 0,
    CHARACTER_FACING_HEADING = 1,
    CHARACTER_FACING_INPUT = 2,
};

// What the caller gave; users work on character_tuning_resolve's copy, where zero or negative
// fields with a default take it.
QV_REFLECT() struct CharacterTuning {
    CharacterMover mover;
    CharacterMoveModel move_model;
    CharacterFacing facing;
    f32 radius;          // 0.35
    f32 height;          // 1.8
    f32 eye_height;      // 1.65
    f32 walk_speed;      // 6
    f32 run_speed;       // walk_speed
    f32 accel_time;      // 0.1
    f32 decel_time;      // 0.1
    f32 air_accel_time;  // 0.4
    f32 air_decel_time;  // 0.4
    f32 ground_accel;    // 11
    f32 air_accel;       // 2.2
    f32 friction;        // 7.5
    f32 stop_speed;      // 1.5
    f32 move_damping;    // 14
    f32 air_control;     // 0.35
    f32 gravity;         // 36
    f32 max_fall_speed;  // 55
    f32 jump_height;     // 1.8
    f32 coyote_time;     // 0.1
    f32 jump_buffer;     // 0.15
    f32 slope_limit_deg; // 50
    f32 step_height;     // 0.35
    f32 snap_distance;   // 0.35
    f32 turn_rate;       // 12
    f32 footstep_walk;   // 2.1
    f32 footstep_run;    // 2.6
    b32 swim_enabled;
    f32 water_height;
    f32 swim_depth;        // 1.25
    f32 swim_speed_scale;  // 0.6
    f32 buoyancy;          // 6
    b32 disable_riding;
};

// The simulation state of one character.
struct Character {
    vec3 position;
    vec3 velocity;
    f32 yaw;  // within [-π, π]
    vec3 prev_position;
    f32 prev_yaw;
    vec3 last_position;  // the transform position last written or adopted
    u32 ground_state;    // 0 walkable ground, 1 steep ground, 2 airborne after touching, 3 airborne
    vec3 ground_normal;
    EcsEntity ground_entity;
    vec3 platform_velocity;
    vec3 platform_position;
    quat platform_rotation;
    b32 platform_valid;
    b32 in_water;
    b32 sprinting;
    f32 coyote_timer;
    f32 jump_buffer_timer;
    f32 footstep_distance;
    f32 landing_speed;
    b32 footstep_run;
    i32 jump_count;
    i32 landing_count;
    i32 footstep_count;
    i32 impulse_count;
    i32 teleport_count;
    b32 initialized;
};

// The game's commands; the mover steps consume jump, teleport_pending and impulse.
struct CharacterInput {
    vec2 move;  // x right, y forward in the frame of view_yaw; longer vectors count as length 1
    f32 view_yaw;
    f32 facing_yaw;
    b32 sprint;
    b32 jump;
    b32 teleport_pending;
    vec3 teleport_position;
    f32 teleport_yaw;
    vec3 impulse;
};

// Resource: how far from the previous to the current state the pose system places characters.
struct CharacterFrame {
    f32 alpha;
};

// The entity carrying the visible transform of a rigid-body character.
struct CharacterVisual {
    EcsEntity entity;
};

// The block's own avatar: a model with three looping clips.
#define CHARACTER_DEFAULT_MODEL "gameplay_blocks/character/default_character.glb"
#define CHARACTER_DEFAULT_IDLE "gameplay_blocks/character/default_character/Idle_Loop.qva"
#define CHARACTER_DEFAULT_SPRINT "gameplay_blocks/character/default_character/Sprint_Loop.qva"
#define CHARACTER_DEFAULT_JUMP "gameplay_blocks/character/default_character/Jump_Loop.qva"
#define CHARACTER_MSG_AVATAR_ASSET_FAILED "character avatar: asset % failed to load; the avatar stays unanimated"

// How character_avatar_add dresses a character. A null model takes the default model and clips
// (the clip paths are then ignored).
struct CharacterAvatarDesc {
    const char* model;
    const char* idle;
    const char* sprint;
    const char* jump;
    vec3 offset;              // from the visual root
    vec3 scale;               // (1, 1, 1) when its squared length is not positive
    quat rotation;            // the identity when its squared length is below 1e-6
    f32 blend_start_speed;    // 0.5: the horizontal speed of blend 0
    f32 blend_end_speed;      // 4: the horizontal speed of blend 1
};

// The clips character_avatar_choose picks.
enum CharacterAvatarClip : u32 {
    CHARACTER_CLIP_IDLE = 0,
    CHARACTER_CLIP_SPRINT = 1,
    CHARACTER_CLIP_JUMP = 2,
};

// On the character: its model entity, the clips and the clip-choice state.
struct CharacterAvatar {
    EcsEntity avatar;
    AssetHandle idle;
    AssetHandle sprint;
    AssetHandle jump;
    f32 blend_start_speed;
    f32 blend_end_speed;
    b32 sprint_chosen;
    b32 was_airborne;
    i32 land_hold;  // avatar runs the Jump clip still holds after landing
    b32 warned;     // a failed asset of this avatar was reported
};

// Marks a static or kinematic body as a one-way platform.
QV_REFLECT() struct CharacterOneWay {
    u8 _;
};

// A conveyor velocity in the body's own frame, carrying characters that stand on it.
QV_REFLECT() struct CharacterSurface {
    vec3 local_velocity;
};

// ---------------------------------------------------------------------------
// Entry points

// Main lane: registers CharacterFrame when absent, sets alpha 1 and returns it.
f32* character_controller_init(EcsWorld* world);
// Main lane: an entity with EntityName, the transforms at position and the tuning as given; a
// rigid-body tuning also gets a capsule ColliderBody and a rigid body.
EcsEntity character_spawn(EcsWorld* world, const char* name, const vec3* position, const CharacterTuning* tuning);
// Main lane queues the kinematic system (and the rigid-body system when that module is
// installed); other lanes do nothing.
void character_schedule_movers(EcsWorld* world);
// Main lane: hangs an animated model under the character's visual root (desc must not be null).
// The model shows once its asset is ready; the avatar system plays clips once all three are.
void character_avatar_add(EcsWorld* world, EcsEntity character, const CharacterAvatarDesc* desc);
// Main lane queues the attach, pose and avatar systems; other lanes do nothing.
void character_schedule_visuals(EcsWorld* world);

CharacterTuning character_tuning_resolve(const CharacterTuning* tuning);
f32 character_tuning_height(const CharacterTuning* tuning);
f32 character_horizontal_speed(const Character* c);
// The y of the nearest static or kinematic surface straight below (x, top_y, z) within drop, or
// the fallback.
f32 character_ground_height(EcsWorld* world, f32 x, f32 z, f32 top_y, f32 drop, f32 fallback);

// Component ids (registered on first use, cached per world).
u64 character_component(EcsWorld* world);
u64 character_input_component(EcsWorld* world);
u64 character_tuning_component(EcsWorld* world);
u64 character_one_way_component(EcsWorld* world);
u64 character_surface_component(EcsWorld* world);
u64 character_visual_component(EcsWorld* world);
u64 character_avatar_component(EcsWorld* world);

// ---------------------------------------------------------------------------
// Capsule queries (static and kinematic layers only)

struct CharacterSweepContext {
    EcsWorld* world;
    const CollisionLayer* layers[2];
    const EcsEntity* layer_entities[2];  // per layer: entity of each body by its input index
    u32 layer_count;
    Collider capsule;
    f32 cos_slope;
    f32 feet_y;
};

struct CharacterCastHit {
    b32 found;
    PhysicsCastHit hit;  // hit.normal faces the character
    EcsEntity entity;
};

struct CharacterGroundHit {
    b32 found;
    b32 walkable;
    f32 distance;
    vec3 normal;
    EcsEntity entity;
};

struct CharacterMoveReport {
    b32 touched;
    b32 touched_steep;
    b32 ground_found;
    f32 best_normal_y;
    vec3 ground_normal;
    EcsEntity ground_entity;
    // Set by the slide: a steep surface took away some of the motion's horizontal advance into it
    // (held_normal is the first such surface's contact direction).
    b32 held_steep;
    vec3 held_normal;
    // Set by the slide: the height of the walkable ground the start touched within the contact
    // margin, measured down from the start's feet.
    b32 floor_found;
    f32 floor_gap;
};

struct CharacterContactPlane {
    vec3 normal;  // from the body towards the character
    f32 separation;
    EcsEntity entity;
};

CharacterSweepContext* character_sweep_context_init(CharacterSweepContext* out, EcsWorld* world,
                                                    const CharacterTuning* resolved, f32 feet_y);
aabb character_sweep_bounds(const CharacterSweepContext* ctx, vec3 from, vec3 to);
b32 character_one_way_accepts(const CharacterSweepContext* ctx, const ColliderBody* body, EcsEntity entity);
b32 character_cast(const CharacterSweepContext* ctx, vec3 from, vec3 to, CharacterCastHit* out);
CharacterGroundHit character_probe_down(const CharacterSweepContext* ctx, vec3 point, f32 distance);
b32 character_depenetrate(const CharacterSweepContext* ctx, vec3* position, vec3* velocity, b32 walk,
                          CharacterMoveReport* report);
CharacterGroundHit character_ground_probe(const CharacterSweepContext* ctx, vec3 position);
u32 character_collect_contacts(const CharacterSweepContext* ctx, vec3 position, CharacterContactPlane* planes);
void character_move_and_slide(const CharacterSweepContext* ctx, vec3* position, vec3* velocity, vec3 motion, b32 walk,
                              CharacterMoveReport* report, vec3* clip_planes, CharacterContactPlane* planes);
void character_clip_motion(vec3* motion, vec3* velocity, vec3* clip_planes, u32* clip_count, vec3 normal);
// Lifts the capsule by the headroom, moves it by the horizontal motion (reaching on once when the
// foot would come down short of the step's top) and lands it: 1 and the landing when the surface
// it rests on lies more than 0.01 above the start and at most the step height above the ground
// under it.
b32 character_step_up(const CharacterSweepContext* ctx, const CharacterTuning* resolved, vec3 start, vec3 motion,
                      vec3* end);
// The same after a slide from the start that was held back by a steep surface: the slide's report
// gives the face met (held_normal) and, when it found one, the ground under the start (floor_gap),
// so neither is queried again; and a step blocked at the raised height before it gets farther from
// the start horizontally than `beyond` (what the slide itself achieved) is given up unlanded.
b32 character_step_up_after_slide(const CharacterSweepContext* ctx, const CharacterTuning* resolved, vec3 start,
                                  vec3 motion, const CharacterMoveReport* slide, f32 beyond, vec3* end);

// ---------------------------------------------------------------------------
// Locomotion rules

// Angle wrapped into [-π, π); values beyond ±1e6 or NaN give 0.
f32 character_wrap_angle(f32 x);
f32 character_yaw_from_rotation(quat q);
b32 character_locomotion_update(const CharacterTuning* resolved, Character* c, CharacterInput* in, f32 dt,
                                b32 grounded, b32 swimming, f32 gravity, vec3* velocity);
vec3 character_platform_carry(EcsWorld* world, const CharacterTuning* resolved, Character* c, f32 dt);
void character_platform_track(EcsWorld* world, Character* c, EcsEntity start_ground);

// ---------------------------------------------------------------------------
// Movers and systems

// One kinematic step; the horizontal speed when it ends on the ground, else 0. A step with
// dt <= 0 (a paused frame) changes nothing.
f32 character_kinematic_step(EcsWorld* world, const CharacterTuning* resolved, Character* c, CharacterInput* in,
                             const WorldTransform* transform, f32 dt);

// One rigid-body step with the world's gravity length g: decides the ground, runs the locomotion
// rules and writes the body's linear velocity (compensating the gravity the solver applies next).
// The horizontal speed when it ends on the ground, else 0. dt <= 0 changes nothing.
f32 character_rigidbody_step(EcsWorld* world, const CharacterTuning* resolved, Character* c, CharacterInput* in,
                             struct RigidBody* body, struct RigidBodySleep* sleep, ColliderBody* collider,
                             WorldTransform* transform, f32 g, f32 dt);

void character_attach_system(EcsIter* it);
void character_rigidbody_system(EcsIter* it);
void character_kinematic_system(EcsIter* it);
void character_pose_system(EcsIter* it);
void character_avatar_system(EcsIter* it);

// One avatar run's clip choice from the character's state: Jump while airborne and for the run
// that sees the landing and the two after it, else Sprint or Idle by the horizontal speed with a
// hysteresis band. Updates the avatar's choice state.
CharacterAvatarClip character_avatar_choose(CharacterAvatar* avatar, const Character* c);
