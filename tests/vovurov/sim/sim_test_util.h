// Small builders shared by the simulation tests.
#pragma once

#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"

inline VovurovInput sim_in(i32 x = 0, i32 y = 0, u16 buttons = 0, u8 trigger = 0, i32 cx = 0, i32 cy = 0) {
    VovurovInput in = {};
    in.stick_x = (i8)x;
    in.stick_y = (i8)y;
    in.cstick_x = (i8)cx;
    in.cstick_y = (i8)cy;
    in.trigger = trigger;
    in.buttons = buttons;
    return in;
}

// An endless match (no countdown, no clock) with the two picks in place.
inline MatchState sim_match(i32 stage = 0, i32 c1 = 0, i32 c2 = 0) {
    MatchState m;
    sim_reset(&m, 1, stage);
    m.fighters[0].character = c1;
    m.fighters[1].character = c2;
    return m;
}

// One tick with player 1's input; player 2 stands still.
inline void sim_tick(MatchState* m, VovurovInput p1, VovurovInput p2 = {}) {
    VovurovInputFrame f = {{p1, p2}};
    sim_step(m, &f);
}

// Ticks until player 1 is in the given action, at most limit ticks; returns
// the ticks taken, or -1.
inline i32 sim_tick_until(MatchState* m, VovurovInput p1, i32 action, i32 limit) {
    for (i32 i = 1; i <= limit; i++) {
        sim_tick(m, p1);
        if (m->fighters[0].action == action) return i;
    }
    return -1;
}

// Put player 1 in the air at (x, y), falling, with a clean action.
inline void sim_place_airborne(MatchState* m, i32 x, i32 y, i32 vy, i32 action = ACTION_FALL) {
    VovurovSimState& f = m->fighters[0];
    f.x = x;
    f.y = y;
    f.vx = 0;
    f.vy = vy;
    f.ground = -1;
    f.action = action;
    f.action_frame = 0;
    f.jumps_used = 1;
}
