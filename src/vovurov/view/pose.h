// Fighter posing: one fighter's simulation state becomes the world transform of
// each of its parts 0-35 (the body capsule and everything placed on it). There
// is no skeleton: every action state is drawn by a handful of knobs (squash,
// lean, spin, ...) that shape the body, and the other parts sit on the body by
// the same knobs; attacks follow the move's hit boxes.
//
//   const VovurovPhysics* ph = sim_physics(f->character);
//   WorldTransform body = vovurov_pose_part(f, partner, ph, VOVUROV_PART_BODY, pose_clock, match.frame);
//
// Pure: the same state, part and clocks always give the same transform, so the
// view poses the newest and the previous state and blends them. A part that is
// not shown sits at the body centre with identity rotation and scale 0.
// Positions are world units (a raw 16.16 simulation value / 655360); the fight
// runs in the XY plane with +Z toward the viewer.
#pragma once

#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/lib/base.h"

struct VovurovSimState;
struct VovurovPhysics;
struct VovurovMove;

// The posed parts; 36-41 (projectiles) are the view's own.
enum VovurovPart : u32 {
    VOVUROV_PART_BODY = 0,
    VOVUROV_PART_EYE_FRONT = 1,
    VOVUROV_PART_EYE_BACK = 2,
    VOVUROV_PART_HEADBAND = 3,
    VOVUROV_PART_HEADBAND_TAIL_TOP = 4,
    VOVUROV_PART_HEADBAND_TAIL_BOTTOM = 5,
    VOVUROV_PART_CAPE_TOP = 6,
    VOVUROV_PART_CAPE_MIDDLE = 7,
    VOVUROV_PART_CAPE_BOTTOM = 8,
    VOVUROV_PART_SWORD_HAND = 9,
    VOVUROV_PART_FREE_HAND = 10,
    VOVUROV_PART_SWORD_BLADE = 11,
    VOVUROV_PART_SWORD_GUARD = 12,
    VOVUROV_PART_SWORD_HILT = 13,
    VOVUROV_PART_REBIRTH_DISC = 14,
    VOVUROV_PART_BLADE_TRAIL_1 = 15,
    VOVUROV_PART_BLADE_TRAIL_2 = 16,
    VOVUROV_PART_SHIELD_BUBBLE = 17,
    VOVUROV_PART_INTANGIBLE_FLASH = 18,
    VOVUROV_PART_DIZZY_STAR_1 = 19,
    VOVUROV_PART_DIZZY_STAR_2 = 20,
    VOVUROV_PART_DIZZY_STAR_3 = 21,
    VOVUROV_PART_EAR_FRONT = 22,
    VOVUROV_PART_EAR_BACK = 23,
    VOVUROV_PART_TAIL = 24,
    VOVUROV_PART_SNOUT = 25,
    VOVUROV_PART_BEAK = 26,
    VOVUROV_PART_HELMET = 27,
    VOVUROV_PART_CROWN = 28,
    VOVUROV_PART_SKIRT = 29,
    VOVUROV_PART_SCARF = 30,
    VOVUROV_PART_FOOT_FRONT = 31,
    VOVUROV_PART_FOOT_BACK = 32,
    VOVUROV_PART_LIMB = 33,
    VOVUROV_PART_REFLECTOR = 34,
    VOVUROV_PART_HELD_ITEM = 35,
    VOVUROV_POSED_PART_COUNT = 36,
};

// The world transform of part 0-35 of fighter. partner is the fighter that
// holds or is held by this one (null when none); params is the character's
// physics record; pose_clock is the view's per-player clock (it stands still
// during hitlag) and frame the match frame counter (it drives the hitlag
// shake). A part above 35 is hidden.
WorldTransform vovurov_pose_part(const VovurovSimState* fighter, const VovurovSimState* partner,
                                 const VovurovPhysics* params, u32 part, u32 pose_clock, u32 frame);

// All 36 parts of a fighter at once: out[part] is vovurov_pose_part's result
// for each part, the shared work (knobs, paths, body) done once.
void vovurov_pose_fighter(const VovurovSimState* fighter, const VovurovSimState* partner,
                          const VovurovPhysics* params, u32 pose_clock, u32 frame,
                          WorldTransform out[VOVUROV_POSED_PART_COUNT]);

// How far a move has swung at frame t: with a = the start of its first hit box
// and b = its length, clamp(t / a, 0, 1)^3 up to a, then
// (1 - clamp((t - a) / max(b - a, 1), 0, 1))^3. A first hit box at frame 0 (or
// before) has no rise: 1 up to a, never 0 / 0. 0 without a move or
// without hit boxes.
f32 sim_move_curve(const VovurovSimState* fighter, f32 t);

f32 ease_in_cubic(f32 x);      // x^3
f32 ease_out_cubic(f32 x);     // (x - 1)^3 + 1
f32 ease_in_out_cubic(f32 x);  // 4x^3 below 0.5, else 4(x - 1)^3 + 1

// ---------------------------------------------------------------------------
// Internals open to the tests and to the trails.

// The pose knobs an action state settles on before the body is built.
struct VovurovPoseKnobs {
    f32 squash;       // body height factor
    f32 width;        // body width factor
    f32 head_width;   // width factor of the head-level parts
    f32 lean;         // tilt in the fight plane, negative tips the top forward
    f32 spin;         // roll added to lean (flips, rolls, tumbles)
    f32 yaw;          // turn about the vertical axis
    f32 hand_lift;    // hand height, in body heights
    f32 sweep;        // trailing pieces thrown upward, 0-1
    f32 motion;       // trailing pieces streaming, 0-1
    f32 sword_angle;  // sheathed sword's angle
    f32 sword_tilt;   // sheathed sword's tilt
    f32 rest_grip;    // 1 while the sword hand holds the sword at rest
    f32 lift;         // extra height of the whole fighter, world units
    f32 shake_x;      // the action's own shakes (GUARD_SET_OFF, a held special's
    f32 shake_y;      // charge, DOWN_BOUND's bounce), world units
};

// The knobs of fighter's pose (steps of the action table and the attack pose).
void vovurov_pose_knobs(const VovurovSimState* fighter, const VovurovSimState* partner,
                        const VovurovPhysics* params, u32 pose_clock, VovurovPoseKnobs* out);

// The character part table: which optional parts a character shows. A
// character above 6 reads character 0's row.
enum VovurovPartFlag : u32 {
    VOVUROV_FLAG_SWORD = 0,
    VOVUROV_FLAG_CAPE = 1,
    VOVUROV_FLAG_HEADBAND = 2,
    VOVUROV_FLAG_EARS = 3,
    VOVUROV_FLAG_TAIL = 4,
    VOVUROV_FLAG_SNOUT = 5,
    VOVUROV_FLAG_BEAK = 6,
    VOVUROV_FLAG_HELMET = 7,
    VOVUROV_FLAG_CROWN = 8,
    VOVUROV_FLAG_SKIRT = 9,
    VOVUROV_FLAG_SCARF = 10,
    VOVUROV_FLAG_FEET = 11,
    VOVUROV_FLAG_COUNT = 12,
};
b32 vovurov_part_flag(i32 character, u32 flag);
// The ear length of a character, in body heights (0 without ears).
f32 vovurov_ear_length(i32 character);

// One attack style: where the striking limb travels (kind 0 sword hand, 1 free
// hand, 2 both hands, 3 front foot, 4 back foot, 5 both feet, 6 body), the
// trail style, and the turns, squash and lean the move adds (0 = none).
struct VovurovAttackStyle {
    u8 kind;
    u8 trail_style;
    u8 pad[2];
    f32 spin_turns;
    f32 twist_turns;
    f32 squash;
    f32 lean;
};
static_assert(sizeof(VovurovAttackStyle) == 20, "an attack style record is 20 bytes");

// The style of a character's move; a character above 6 or a move outside 0-31
// reads an all-zero record.
const VovurovAttackStyle* vovurov_attack_style(i32 character, i32 move);

// The sword character's swing of a ground or air attack (moves 0-12): keys of
// {time (frames), blade angle (degrees), hand x and y (simulation units,
// forward and up), easing into the key (0 in-out cubic, 1 out-quartic, 2
// linear)} and the twist (degrees) of the keys between the first and last.
#define VOVUROV_SWING_MOVES 13
#define VOVUROV_SWING_MAX_KEYS 10
struct VovurovSwingKey {
    f32 time;
    f32 angle;
    f32 x;
    f32 y;
    u32 easing;
};
struct VovurovSwing {
    u32 key_count;
    f32 twist;
    VovurovSwingKey keys[VOVUROV_SWING_MAX_KEYS];
};
// The swing of a move, null outside 0-12.
const VovurovSwing* vovurov_sword_swing(i32 move);

// sim_move_curve of a move record (0 for null or a move without hit boxes).
f32 sim_move_curve_of(const VovurovMove* move, f32 t);

// A hit box of move is live at action time t (start - 1 <= t <= end, as the
// pose counts it); 0 for null.
b32 vovurov_move_live(const VovurovMove* move, f32 t);

// One sample of the striking point: offsets (world units) from the fighter's
// position, forward already multiplied by the facing; active when a hit box of
// the move is live at the sampled time.
struct VovurovStrikeSample {
    vec3 hand;  // the sword's hand point; without the sword the strike point
    vec3 tip;   // the blade's tip; without the sword the reach point
    b32 active;
};

// The striking point of fighter at each of count action times, on the same
// paths the pose follows (the sword path for a character with the sword flag,
// else the strike path). style replaces the move's attack style when not null
// (the strike path follows its kind). One set-up for all the times.
void vovurov_strike_samples(const VovurovSimState* fighter, const VovurovPhysics* params,
                            const VovurovAttackStyle* style, const f32* times, u32 count,
                            VovurovStrikeSample* out);
