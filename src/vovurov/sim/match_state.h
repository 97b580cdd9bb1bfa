// The match state: one flat, pointer-free 900-byte record that holds all of a
// match (clock, two fighters, twelve projectile slots), and the per-tick input
// records. Copying the bytes saves a frame (rollback, training positions);
// hashing them (sim_checksum) is how two machines prove they agree.
//
//   MatchState m;
//   sim_reset(&m, 0, stage);
//   m.fighters[0].character = pick_p1; m.fighters[1].character = pick_p2;
//   sim_step(&m, &inputs);             // sim_step.h
//   u32 sum = sim_checksum(&m);
//
// Every field is a little-endian 32-bit integer; the layout is a wire format.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/fixed_point.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the match state is hashed as little-endian bytes");

// One fighter, 61 signed 32-bit fields. "fx" marks 16.16 values.
struct VovurovSimState {
    i32 x;                // fx, the feet
    i32 y;                // fx
    i32 vx;               // fx per tick
    i32 vy;               // fx per tick
    i32 facing;           // +1 right, -1 left
    i32 action;           // VovurovAction (action_states.h)
    i32 action_frame;     // -1 on entering an action
    i32 ground;           // ground segment stood on, -1 in the air
    i32 jumps_used;
    i32 fastfall;
    i32 drop_platform;    // platform being dropped through, -1 none
    i32 short_hop;
    i32 jump_from_stick;
    i32 lag;              // landing lag, rebound ticks, or lag stored for after a special fall
    i32 damage;           // fx percent, at most 999.0
    i32 stocks;
    i32 intangible;
    i32 prev_stick_x;
    i32 prev_stick_y;
    i32 stick_x_age;      // ticks out of the dead zone on one side; 254 inside it
    i32 stick_y_age;
    i32 prev_buttons;
    i32 prev_trigger;
    i32 character;        // 0..6
    i32 shield;           // fx, at most 60.0
    i32 ledge;            // ledge held, -1 none
    i32 ledge_cooldown;
    i32 turn_to;          // facing to adopt when a turn completes, 0 none
    i32 move;             // move index, -1 none
    i32 move_air;         // 1: the move's air variant
    i32 hit_mask;         // bit (victim + 2 * group)
    i32 charge;
    i32 hitlag;
    i32 stun;
    i32 kb_vx;            // fx per tick
    i32 kb_vy;            // fx per tick
    i32 launch_kb;        // fx
    i32 launch_angle;     // fx degrees
    i32 landcancel_window;
    i32 tech_window;
    i32 tech_lockout;
    i32 prev_cstick_x;
    i32 prev_cstick_y;
    i32 grab_partner;     // -1 none
    i32 grab_escape;
    i32 meteor_delay;
    i32 stale[9];         // move index + 1 of recent connecting moves, 0 empty
    i32 stale_next;
    i32 float_ticks;
    i32 dir_x;            // fx
    i32 dir_y;            // fx
    i32 held_item;        // projectile kind of the held item, 0 none
    i32 stage;            // copy of the match's stage index
};

struct ProjectileSlot {
    i32 kind;  // 0 free
    i32 owner;
    i32 x;
    i32 y;
    i32 vx;
    i32 vy;
    i32 life;
    i32 age;
};

#define SIM_PROJECTILE_SLOTS 12

enum MatchPhase : i32 {
    MATCH_PHASE_COUNTDOWN = 0,
    MATCH_PHASE_FIGHTING = 1,
    MATCH_PHASE_ENDED = 2,
};

struct MatchState {
    u32 frame;
    i32 phase;       // MatchPhase
    i32 phase_tick;
    i32 timer;       // ticks left in a stock match
    i32 winner;      // -1 none or draw, 0 player 1, 1 player 2
    i32 mode;        // 0 stock match, else endless
    i32 stage;       // 0..5
    VovurovSimState fighters[2];
    ProjectileSlot projectiles[SIM_PROJECTILE_SLOTS];
};

static_assert(sizeof(VovurovSimState) == 244, "VovurovSimState is 61 words");
static_assert(__builtin_offsetof(VovurovSimState, character) == 92, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, shield) == 96, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, move) == 112, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, kb_vx) == 136, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, grab_partner) == 172, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, stale) == 184, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, stale_next) == 220, "VovurovSimState layout");
static_assert(__builtin_offsetof(VovurovSimState, stage) == 240, "VovurovSimState layout");
static_assert(sizeof(ProjectileSlot) == 32, "ProjectileSlot is eight words");
static_assert(__builtin_offsetof(MatchState, stage) == 24, "MatchState header is 28 bytes");
static_assert(__builtin_offsetof(MatchState, fighters) == 28, "player 1 at 28");
static_assert(__builtin_offsetof(MatchState, fighters) + sizeof(VovurovSimState) == 272, "player 2 at 272");
static_assert(__builtin_offsetof(MatchState, projectiles) == 516, "projectiles at 516");
static_assert(sizeof(MatchState) == 900, "MatchState is 900 bytes");

// Button bits of VovurovInput.buttons.
enum VovurovButton : u16 {
    VOVUROV_BUTTON_ATTACK = 0x01,
    VOVUROV_BUTTON_SPECIAL = 0x02,
    VOVUROV_BUTTON_JUMP = 0x04,
    VOVUROV_BUTTON_JUMP2 = 0x08,      // read as jump
    VOVUROV_BUTTON_GRAB = 0x10,
    VOVUROV_BUTTON_SHIELD_L = 0x20,   // left trigger fully pressed
    VOVUROV_BUTTON_SHIELD_R = 0x40,   // right trigger fully pressed, or the shield key
    VOVUROV_BUTTON_PAUSE = 0x80,      // front end only; the simulation never reads it
};
#define VOVUROV_BUTTONS_JUMP 0x0C
#define VOVUROV_BUTTONS_SHIELD 0x60
// Analogue shield depth at which the shield counts as held.
#define VOVUROV_TRIGGER_SHIELD 43

// One player's input for one tick (what netplay sends and replays store).
struct VovurovInput {
    i8 stick_x;   // -80..80, right positive
    i8 stick_y;   // -80..80, up positive
    i8 cstick_x;
    i8 cstick_y;
    u8 trigger;   // analogue shield 0..140
    u8 reserved;  // 0
    u16 buttons;  // VovurovButton bits
};

// Both players' inputs of a tick, player 1 first.
struct VovurovInputFrame {
    VovurovInput players[2];
};

static_assert(sizeof(VovurovInput) == 8, "VovurovInput is 8 bytes");
static_assert(__builtin_offsetof(VovurovInput, buttons) == 6, "buttons at byte 6");
static_assert(sizeof(VovurovInputFrame) == 16, "VovurovInputFrame is 16 bytes");

#define SIM_STOCKS 4
#define SIM_STOCK_TIMER 28800  // 8 minutes of ticks
#define SIM_SHIELD_MAX FX(60)

// Zero the state and set up a new match on a stage (outside 0..5 reads 0).
// mode 0 is a stock match with a countdown; any other mode is endless. The
// characters stay 0: the caller writes both fighters' `character` next.
void sim_reset(MatchState* state, i32 mode, i32 stage);

// FNV-1a 64 over the 900 bytes, folded to 32 bits (low word XOR high word).
u32 sim_checksum(const MatchState* state);
