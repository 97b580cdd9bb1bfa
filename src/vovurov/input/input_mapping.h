// A player's keyboard and gamepad become one VovurovInput per tick through
// the player's binds (settings.h). The keyboard wins whenever it gives
// anything; otherwise the player's pad (pad 0 for player 1, pad 1 for
// player 2) is read when it is connected.
//
//   VovurovInput p1 = vovurov_input_for_player(&input_state, &settings, 0);
//   if (vovurov_pause_pressed(&input_state, &settings)) pause_match();
//
// Float pad values are turned into bytes here, before the simulation sees
// them: what the step (and a replay) gets is only the integer input.
#pragma once

#include "qv/src/engine/input.h"
#include "src/vovurov/input/settings.h"
#include "src/vovurov/sim/match_state.h"

// Pad triggers and analogue shields count as pressed from this depth.
#define VOVUROV_PAD_PRESS_DEPTH 0.9f

VovurovInput vovurov_input_from_keys(const InputState* input, const VovurovKeyBinds* binds);
VovurovInput vovurov_input_from_pad(const InputPadState* pad, const VovurovPadBinds* binds);
// The keyboard mapping when it gives anything, else the connected pad's;
// player is 0 or 1 (any other value gives an empty input).
VovurovInput vovurov_input_for_player(const InputState* input, const VovurovSettings* settings, i32 player);
// Either player's pause key held, or a connected pad holding the button bound
// to its player's pause.
b32 vovurov_pause_pressed(const InputState* input, const VovurovSettings* settings);
