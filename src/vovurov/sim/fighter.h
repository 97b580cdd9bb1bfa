// The fighter's vocabulary and the small steps every part of the simulation
// takes on a fighter: the 58 action states, the tick's intent, the physics
// primitives (friction, gravity, air drift, fall) and the entries into single
// states. The action states, specials, moves and movement all build on these;
// this file calls none of them, so they never call each other in a circle.
//
//   vovurov_air_drift(f, phys, in, FX_ONE);
//   vovurov_fall_keep_fastfall(f, phys);
//   if (landed) vovurov_set_action(f, ACTION_LANDING);
//
// Every transition (vovurov_set_action) sets action_frame to -1 and turn_to to
// 0; the frame is incremented at the end of an active tick, so a handler first
// sees frame 0. Timings marked (+2) compare with action_frame + 2.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovSimState;
struct VovurovPhysics;

enum VovurovAction : i32 {
    ACTION_WAIT = 0,
    ACTION_WALK = 1,
    ACTION_TURN = 2,
    ACTION_DASH = 3,
    ACTION_RUN = 4,
    ACTION_RUN_BRAKE = 5,
    ACTION_RUN_TURN = 6,
    ACTION_SQUAT = 7,
    ACTION_SQUAT_WAIT = 8,
    ACTION_SQUAT_RV = 9,
    ACTION_KNEE_BEND = 10,
    ACTION_JUMP = 11,
    ACTION_JUMP_AERIAL = 12,
    ACTION_FALL = 13,
    ACTION_FALL_SPECIAL = 14,
    ACTION_LANDING = 15,
    ACTION_LANDING_SPECIAL = 16,
    ACTION_ESCAPE_AIR = 17,
    ACTION_PASS = 18,
    ACTION_GUARD_ON = 19,
    ACTION_GUARD = 20,
    ACTION_GUARD_OFF = 21,
    ACTION_GUARD_BREAK = 22,
    ACTION_DIZZY = 23,
    ACTION_ESCAPE = 24,
    ACTION_ESCAPE_F = 25,
    ACTION_ESCAPE_B = 26,
    ACTION_CLIFF_CATCH = 27,
    ACTION_CLIFF_WAIT = 28,
    ACTION_CLIFF_CLIMB = 29,
    ACTION_CLIFF_ESCAPE = 30,
    ACTION_CLIFF_JUMP = 31,
    ACTION_DEAD = 32,
    ACTION_REBIRTH = 33,
    ACTION_ATTACK = 34,
    ACTION_ATTACK_AIR = 35,
    ACTION_GUARD_SET_OFF = 36,
    ACTION_DAMAGE = 37,
    ACTION_DAMAGE_FLY = 38,
    ACTION_DAMAGE_FALL = 39,
    ACTION_DOWN_BOUND = 40,
    ACTION_DOWN_WAIT = 41,
    ACTION_DOWN_STAND = 42,
    ACTION_PASSIVE = 43,
    ACTION_PASSIVE_ROLL = 44,
    ACTION_CATCH = 45,
    ACTION_CATCH_WAIT = 46,
    ACTION_CATCH_ATTACK = 47,
    ACTION_THROW = 48,
    ACTION_CATCH_CUT = 49,
    ACTION_CAPTURE_WAIT = 50,
    ACTION_CAPTURE_CUT = 51,
    ACTION_THROWN = 52,
    ACTION_SPECIAL = 53,
    ACTION_SPECIAL_AIR = 54,
    ACTION_REBOUND = 55,
    ACTION_CLIFF_ATTACK = 56,
    ACTION_DOWN_ATTACK = 57,
    ACTION_COUNT = 58,
};

// What the player asks for this tick: raw axes plus flicks, presses and holds.
struct VovurovIntent {
    i32 x, y, cx, cy;  // stick and c-stick bytes
    i32 buttons;       // this tick's button word
    i32 trigger;       // this tick's analogue shield depth
    b32 dash_flick;
    b32 tap_jump;
    b32 up_flick;
    b32 down_flick;
    b32 down_tap;
    b32 side_quick;
    b32 down_quick;
    b32 jump_press;
    b32 jump_held;
    b32 shield_press;
    b32 shield_held;
    b32 shield_button_press;
    b32 attack_press;
    b32 attack_held;
    b32 strong_x;
    b32 strong_up;
    b32 strong_down;
    i32 cstick_x;  // -1, 0, +1: a c-stick flick sideways
    i32 cstick_y;  // -1, 0, +1: a c-stick flick up or down
    b32 grab_press;
    b32 special_press;
    b32 special_held;
    b32 any_press;
};

// ---------------------------------------------------------------------------
// Physics primitives

// v toward target by accel, or toward 0 by friction when target is 0.
i32 sim_approach(i32 v, i32 accel, i32 target, i32 friction);
// The ground friction amount: friction, doubled while |vx| is above walk_max.
i32 vovurov_friction_amount(const VovurovSimState* f, const VovurovPhysics* phys);
void vovurov_ground_friction(VovurovSimState* f, const VovurovPhysics* phys);
void vovurov_plain_friction(VovurovSimState* f, const VovurovPhysics* phys);
// Air drift at a scale (fx, 1.0 = full control).
void vovurov_air_drift(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, i32 scale);
void vovurov_gravity(VovurovSimState* f, const VovurovPhysics* phys);
// Gravity that may start a fast fall on a down tap while falling.
void vovurov_fall(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
// Gravity that keeps a fast fall already begun but never starts one.
void vovurov_fall_keep_fastfall(VovurovSimState* f, const VovurovPhysics* phys);
void vovurov_run_accel(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
// What keeps a float going: jump held, or the stick up past 52.
inline b32 vovurov_float_held(const VovurovIntent* in) { return in->jump_held || in->y > 52; }
// Float of characters with float_frames; returns 1 when gravity is skipped.
b32 vovurov_float(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
// Shield press strength, fx 0..1.0: 1.0 with a digital shield button held.
i32 vovurov_shield_strength(i32 buttons, i32 trigger);

// ---------------------------------------------------------------------------
// Single-state entries

// Change state: frame -1, turn_to 0.
void vovurov_set_action(VovurovSimState* f, i32 action);
// FALL with vx clamped to the air speed.
void vovurov_enter_fall(VovurovSimState* f, const VovurovPhysics* phys);
// TURN: a strong turn (facing already set, turn_to 0) or a turn toward turn_to.
void vovurov_enter_turn(VovurovSimState* f, i32 facing, i32 turn_to);
// DASH along the current facing, keeping a velocity that pointed the other way.
void vovurov_enter_dash(VovurovSimState* f, const VovurovPhysics* phys);
// Jump squat; from_stick marks a tap jump.
void vovurov_enter_knee_bend(VovurovSimState* f, b32 from_stick);
// Leave the ground into JUMP with the squat's short-hop choice.
void vovurov_take_off(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
void vovurov_air_jump(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
// Air dodge toward the stick (x, y), or in place with the stick neutral.
void vovurov_air_dodge(VovurovSimState* f, i32 x, i32 y);
// Take up a move without changing state: move_air from the ground, hit mask
// and charge cleared.
void vovurov_begin_move(VovurovSimState* f, i32 move);
// Start a move: 13 and 14 give CATCH, 8 to 12 ATTACK_AIR, others ATTACK.
void vovurov_start_attack(VovurovSimState* f, i32 move);
// Start a special move (20..31) on the ground or in the air.
void vovurov_start_special(VovurovSimState* f, i32 move);
void vovurov_enter_guard_break(VovurovSimState* f);
