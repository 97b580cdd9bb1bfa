// The game's state block, as far as the match drivers, the replay recorder and
// netplay use it so far: the live match, the players' picks, the CPU opponent,
// the recorder and the online session. The front end adds its own members
// (screens, presentation, the profile record) around these.
//
//   VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));   // zero-filled
//   replay_recorder_init(&g->recorder, &allocator);
//   g->stage = 2; g->picks[0] = 3; g->picks[1] = 5; g->bot = 1; g->cpu_level = 2;
//   match_start_local(g, 0);      // a stock match, recorded
//
// Main lane only.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/replay/replay.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/match_state.h"

// Seeds of the two CPU opponents: the clock in nanoseconds XOR this, and that plus 7919.
#define GAME_CPU_SEED_MIX 0x5ec0dd1eu
#define GAME_CPU_SEED_STEP 7919u
#define GAME_CPU_LEVEL_DEFAULT 1

struct VovurovGame {
    MatchState match;              // the live match
    i32 picks[2];                  // each player's character, 0..6
    i32 stage;                     // 0..5
    i32 costume[2];                // each player's costume, 0..5
    b32 bot;                       // a CPU opponent plays player 2
    i32 cpu_level;                 // 0..2; anything else plays as 1
    b32 bot_both;                  // the CPU plays player 1 as well
    CpuOpponent cpu[2];            // one per player index
    String32Bytes profile_tag;     // the profile's tag (names player 1); empty when it has none
    ReplayRecorder recorder;
    NetplaySession netplay;
    i32 challenge_state;           // 1 while a challenge of a named opponent is in progress
    String32Bytes challenge_tag;   // the challenged opponent's tag
};

// Starts a local match in mode (0 a recorded stock match, else endless and unrecorded): stops a
// running recording (saved when longer than 120 ticks), resets the match on the stage pick with both
// character picks, resets both CPU opponents when one is enabled, and begins the recording.
void match_start_local(VovurovGame* game, i32 mode);
// Resets the live match to the start of the loaded replay and applies its costumes.
void replay_rewind(VovurovGame* game);
