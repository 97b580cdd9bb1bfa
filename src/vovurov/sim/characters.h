// The seven fighters as constant data: a physics record, the move records with
// their hit boxes, and the behaviour rows of the special moves.
//
//   const VovurovPhysics* ph = sim_physics(f->character);
//   const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
//   const SpecialMoveRow* row = sim_hit_data(f);
//
// Timings marked (+2) are compared with action_frame + 2, which counts the
// ticks of an action with its entry tick as 1.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovSimState;

#define SIM_CHARACTER_COUNT 7
#define SIM_MOVE_COUNT 32
#define SIM_MOVE_MAX_HITBOXES 16

// Move indices, the same for every character.
enum VovurovMoveIndex : i32 {
    MOVE_NONE = -1,
    MOVE_JAB = 0,
    MOVE_FTILT = 1,
    MOVE_UTILT = 2,
    MOVE_DTILT = 3,
    MOVE_DASH_ATTACK = 4,
    MOVE_FSTRONG = 5,
    MOVE_USTRONG = 6,
    MOVE_DSTRONG = 7,
    MOVE_NAIR = 8,
    MOVE_FAIR = 9,
    MOVE_BAIR = 10,
    MOVE_UAIR = 11,
    MOVE_DAIR = 12,
    MOVE_GRAB = 13,
    MOVE_DASH_GRAB = 14,
    MOVE_PUMMEL = 15,
    MOVE_FTHROW = 16,
    MOVE_BTHROW = 17,
    MOVE_UTHROW = 18,
    MOVE_DTHROW = 19,
    MOVE_NEUTRAL_SPECIAL = 20,
    MOVE_SIDE_SPECIAL = 21,
    MOVE_UP_SPECIAL = 25,
    MOVE_DOWN_SPECIAL = 26,
    MOVE_COUNTER_FOLLOW_UP = 27,
    MOVE_LEDGE_ATTACK = 28,
    MOVE_LEDGE_ATTACK_SLOW = 29,
    MOVE_FLOOR_ATTACK = 30,
    MOVE_ITEM_THROW = 31,
};

// Physics constants of one character; "fx" fields are 16.16.
struct VovurovPhysics {
    const char* name;
    i32 walk_accel;       // fx
    i32 walk_accel_base;  // fx
    i32 walk_max;         // fx
    i32 friction;         // fx
    i32 dash_speed;       // fx
    i32 run_accel;        // fx
    i32 run_accel_base;   // fx
    i32 run_max;          // fx
    i32 dash_frames;
    i32 run_after;        // (+2)
    i32 turn_frames;      // (+2)
    i32 brake_frames;
    i32 jumpsquat;
    i32 jump_h;           // fx
    i32 full_hop_speed;   // fx
    i32 short_hop_speed;  // fx
    i32 jump_momentum;    // fx
    i32 jump_max_h;       // fx
    i32 air_jump_mult;    // fx
    i32 air_jump_h;       // fx
    i32 jumps;
    i32 gravity;          // fx
    i32 max_fall;         // fx
    i32 fastfall_speed;   // fx
    i32 air_accel;        // fx
    i32 air_accel_base;   // fx
    i32 air_max;          // fx
    i32 air_friction;     // fx
    i32 landing_lag;
    i32 weight;
    i32 height;           // fx
    i32 radius;           // fx
    i32 spot_frames;
    i32 spot_inv_start;   // (+2)
    i32 spot_inv_end;     // (+2)
    i32 roll_frames;
    i32 roll_inv_start;   // (+2)
    i32 froll_inv_end;    // (+2)
    i32 broll_inv_end;    // (+2)
    i32 roll_dist;        // fx
    i32 ledge_reach;      // fx
    i32 ledge_max_y;      // fx
    i32 ledge_min_y;      // fx
    i32 float_frames;
};

enum HitboxKind : i32 {
    HITBOX_NORMAL = 0,
    HITBOX_SLEEP = 1,        // a grounded, unshielded victim goes to DIZZY
    HITBOX_DAMAGE_ONLY = 2,  // no knockback; drains a shield, never below 1.0
};

enum HitboxReach : i32 {
    HITBOX_REACH_ANY = 0,
    HITBOX_REACH_GROUNDED = 1,
    HITBOX_REACH_AIRBORNE = 2,
};

// One circular hit box of a move (13 words).
struct MoveHitbox {
    i32 start;   // (+2) first active frame
    i32 end;     // (+2) last active frame
    i32 x;       // fx, forward from the feet (mirrored by facing)
    i32 y;       // fx, up from the feet
    i32 radius;  // fx
    i32 damage;  // fx
    i32 angle;   // degrees; 361 is the ground-dependent angle
    i32 growth;  // knockback growth, percent
    i32 base;    // base knockback, units
    i32 set;     // fixed knockback in place of the damage, 0 none
    i32 group;   // a move hits each victim once per group
    i32 kind;    // HitboxKind
    i32 reach;   // HitboxReach
};

struct VovurovMove {
    const char* name;
    i32 total;             // the move ends when the frame reaches total - 1
    i32 interruptible;     // (+2), 0 none
    i32 landing_lag;
    i32 autocancel_start;  // (+2)
    i32 autocancel_end;    // (+2), 0 none
    i32 charge_frame;      // (+2), 0 none
    i32 hitbox_count;
    MoveHitbox hitboxes[SIM_MOVE_MAX_HITBOXES];
};

enum SpecialKind : i32 {
    SPECIAL_KIND_PLAIN = 0,
    SPECIAL_KIND_CHARGE = 1,
    SPECIAL_KIND_COMBO = 2,
    SPECIAL_KIND_RISING = 3,
    SPECIAL_KIND_COUNTER = 4,
    SPECIAL_KIND_SHOOTER = 5,
    SPECIAL_KIND_DASH = 6,
    SPECIAL_KIND_DIRECTIONAL = 7,
    SPECIAL_KIND_REFLECTOR = 8,
    SPECIAL_KIND_TELEPORT = 9,
    SPECIAL_KIND_ROLLING = 10,
    SPECIAL_KIND_ITEM_PULL = 11,
    SPECIAL_KIND_ITEM_THROW = 12,
};

// Behaviour row of a special move (18 words).
struct SpecialMoveRow {
    i32 kind;             // SpecialKind
    i32 start;            // (+2)
    i32 end;              // (+2)
    i32 speed;            // fx
    i32 rise;             // fx
    i32 decel;            // fx
    i32 steer;            // fx
    i32 value;            // by kind: charge limit, projectile kind, follow-up move, intangibility start, item kind
    i32 interval;
    i32 helpless;         // 1: ending in the air leads to FALL_SPECIAL
    i32 fall_cap;         // fx, 0 = the character's max_fall
    i32 land_keep;        // 1: landing keeps the special running on the ground
    i32 repeat;           // (+2)
    i32 speed_cap;        // fx
    i32 shots;
    i32 charge_per_shot;
    i32 air_angle;        // degrees
    i32 hit_lag;          // landing lag once the move has hit
};

// One row of the character table.
struct VovurovCharacter {
    const VovurovPhysics* physics;
    const VovurovMove* moves;            // moves 0-12
    const VovurovMove* grab_moves;       // moves 13-19
    const VovurovMove* special_moves;    // moves 20-30
    const SpecialMoveRow* special_rows;  // rows of moves 20-30
    const VovurovMove* air_moves;        // air variants of 20-30 (present when named), or null
    const SpecialMoveRow* air_rows;      // their rows, or null
};

// The character's table row; an index outside 0..6 reads character 0.
const VovurovCharacter* sim_character(i32 index);
// The character's physics record (same index rule).
const VovurovPhysics* sim_physics(i32 index);
// A move record. move must be 0..31 (asserted): callers test for -1 first.
// With air set, moves 20-30 use the character's air variant when it has one.
const VovurovMove* sim_move_get(i32 character, i32 move, i32 air);
// The behaviour row of the fighter's current move: the air variant's row under
// the same rule as sim_move_get; the shared item-throw row for move 31; a
// shared all-zero row for any move outside 20..31. Never null.
const SpecialMoveRow* sim_hit_data(const VovurovSimState* f);
