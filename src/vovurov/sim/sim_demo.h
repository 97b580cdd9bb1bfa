// The scripted demo: both players' inputs for 600 ticks, fixed by the tick
// alone, so that a demo run from the same reset always ends on the same
// checksum (the front end's determinism check).
//
//   for (u32 t = 0; t < SIM_DEMO_TICKS; t++) {
//       VovurovInputFrame in = {{sim_demo_input(t, 0), sim_demo_input(t, 1)}};
//       sim_step(&match, &in);
//   }
#pragma once

#include "src/vovurov/sim/match_state.h"

#define SIM_DEMO_TICKS 600

// The demo input of a player (0 or 1) at tick t counted from 0; ticks the
// script does not name, and any other player, give an empty input.
VovurovInput sim_demo_input(u32 tick, i32 player);
