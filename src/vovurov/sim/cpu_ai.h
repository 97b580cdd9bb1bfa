// The CPU opponent: plays one fighter by producing a VovurovInput per tick,
// exactly as a player would. It sees its opponent through a 32-tick history
// with a reaction delay, predicts a few ticks ahead, scores its attacks and
// takes its chances from one of three level rows and its own Mulberry32
// generator.
//
//   CpuOpponent cpu;
//   cpu_ai_init(&cpu, 1, level, seed);             // at match start
//   ...every tick:
//   VovurovInputFrame in = {{human, cpu_ai_history_push(&cpu, &match)}};
//   sim_step(&match, &in);                          // and the replay records in
//
// The match stays deterministic because the CPU's outputs are ordinary
// inputs: replaying them re-simulates the match whatever the CPU would do.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/match_state.h"

#define CPU_HISTORY 32
#define CPU_LEVEL_COUNT 3

enum CpuMoveMode : i32 {
    CPU_MOVE_APPROACH = 0,
    CPU_MOVE_HOLD = 1,
    CPU_MOVE_RETREAT = 2,
};

// One level row: the reaction delay in ticks and the chances in percent.
struct CpuLevel {
    i32 reaction_delay;
    i32 attack;
    i32 shield;
    i32 punish;
    i32 tech;
    i32 di;
    i32 landcancel;
    i32 edge_guard;
    i32 ledge_wait_max;  // ticks
    i32 hop_approach;
};

// A choice rolled once per key.
struct CpuMemo {
    i32 key;
    i32 choice;
};

// What the CPU decided for the hit it is taking (keyed by its damage).
struct CpuHitMemo {
    i32 damage_key;
    i32 di_chosen;
    i32 tech_chosen;
    i32 tech_pressed;
    i32 di_x;
    i32 di_y;
    i32 tech_dir;
};

struct CpuOpponent {
    i32 player;  // the fighter it controls; the opponent is the other one
    i32 level;   // 0..2
    u32 rng;     // Mulberry32 state
    VovurovSimState history[CPU_HISTORY];  // the opponent, at slot frame & 31
    i32 history_count;                     // snapshots written, at most 32
    VovurovInput last;                     // the input produced last tick
    i32 move_mode;                         // CpuMoveMode
    i32 move_timer;                        // ticks to the next movement choice
    i32 hop_full;                          // the jump committed to, applied in jump squat
    i8 hop_dir;                            // -1, 0, 1
    i32 ledge_wait;                        // ticks to wait on a ledge, -1 none
    CpuMemo shield_memo;
    CpuMemo attack_memo;                   // punish and edge-guard choices
    CpuHitMemo hit_memo;
    CpuMemo landcancel_memo;
    i32 pummel_count;
    i32 shield_ticks;
};

// The level row; a level outside 0..2 reads level 1.
const CpuLevel* cpu_level(i32 level);
// "A COUSIN", "A PROFESSIONAL", "A CHAMPION" (same index rule).
const char* cpu_level_name(i32 level);

// Zero the record and set it up for a match; player is 0 or 1 (anything else
// plays player 2), a level outside 0..2 plays as 1.
void cpu_ai_init(CpuOpponent* cpu, i32 player, i32 level, u32 seed);
// Once per tick, before the step: store the opponent's snapshot and, while
// fighting with its fighter not DEAD, decide. The input is kept in last and
// returned (an empty input when nothing is decided).
VovurovInput cpu_ai_history_push(CpuOpponent* cpu, const MatchState* state);

// Helpers of the decision, exposed for tests.
// The fighter moved on n ticks along its velocity (not through the floor
// under it in the air), with its intangibility counted down.
VovurovSimState cpu_predict(const VovurovSimState* f, i32 ticks);
// First tick (1..45) at which the move, started now facing that way, would
// touch the opponent predicted delay + t ticks ahead; -1 when never.
i32 cpu_ticks_to_hit(const VovurovSimState* me, i32 move, i32 facing, const VovurovSimState* opp, i32 delay);
// Whether the opponent's current move would touch the CPU fighter within the
// next ticks (with a 3.0 margin).
b32 cpu_threatened(const VovurovSimState* me, const VovurovSimState* opp, i32 delay, i32 ticks);
// A projectile of the other player close by and flying at the player's fighter.
b32 cpu_projectile_near(const MatchState* state, i32 player);
// Ticks for which the fighter can do nothing about a hit; 0 when it can.
i32 cpu_vulnerable_ticks(const VovurovSimState* f);
// Write the input that starts the move (buttons cleared first); direction is
// the facing to attack toward. Returns 0, leaving the buttons clear, when the
// press cannot be a new one given the last input.
b32 cpu_press(VovurovInput* input, const VovurovInput* last, i32 move, i32 direction);
