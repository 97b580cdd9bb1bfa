// The match's tick: one call advances a MatchState by 1/60 s from both
// players' inputs, with the countdown, clock, stocks, KOs, respawns and the
// winner. Pure: the result depends only on the state, the inputs and the
// constant stage and character tables.
//
//   VovurovInputFrame in = {{p1, p2}};
//   sim_step(&match, &in);
//   if (match.phase == MATCH_PHASE_ENDED) show_winner(match.winner);
#pragma once

#include "qv/src/lib/base.h"

struct MatchState;
struct VovurovSimState;
struct VovurovInput;
struct VovurovInputFrame;

#define SIM_COUNTDOWN_TICKS 120

// One tick. A paused match is simply not stepped.
void sim_step(MatchState* state, const VovurovInputFrame* inputs);
// The fighting part of a tick (phase 1 only); both fighters, then the
// interactions between them in a fixed order, player 1 first.
void sim_step_match(MatchState* state, const VovurovInputFrame* inputs);
// One fighter's part of a tick. other_ledge is the other fighter's held ledge
// (-1 none). Returns 0 while frozen in hitlag, else 1.
b32 vovurov_step(VovurovSimState* f, i32 player, const VovurovInput* input, i32 other_ledge);
// -1 draw, 0 player 1, 1 player 2: more stocks wins, then less damage.
i32 sim_winner(const MatchState* state);
