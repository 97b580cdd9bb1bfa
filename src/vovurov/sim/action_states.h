// The fighter's state machine: the per-tick intent decoded from the input,
// the shared transition checks and each state's handler. The action states
// themselves, the intent record and the single-state entries are in fighter.h.
//
// Once per tick vovurov_step (sim_step.h) calls, in order:
//   VovurovIntent in;
//   vovurov_read_intent(&in, f, &input);      // also stores the previous-input fields
//   ...timers...
//   vovurov_action_update(f, phys, &in);      // runs the current state's handler
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/fighter.h"

struct VovurovSimState;
struct VovurovPhysics;
struct VovurovInput;

// Build the tick's intent from the input and the fighter's previous-input
// fields, then store this tick's input (and stick ages) as the new previous.
void vovurov_read_intent(VovurovIntent* out, VovurovSimState* f, const VovurovInput* input);

// Run the handler of the fighter's current action state (SPECIAL and
// SPECIAL_AIR go to vovurov_special_update, specials.h).
void vovurov_action_update(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);

// Name of an action state for debug and HUD text; "?" out of range.
const char* sim_action_name(i32 action);

// ---------------------------------------------------------------------------
// Shared checks: each returns 1 when it started a new state.

// Throw the held item (only with one held) on attack, grab or a c-stick flick.
b32 try_item_throw(VovurovSimState* f, const VovurovIntent* in);
b32 try_special(VovurovSimState* f, const VovurovIntent* in);
b32 try_ground_attack(VovurovSimState* f, const VovurovIntent* in, b32 running);
b32 try_aerial(VovurovSimState* f, const VovurovIntent* in);
b32 try_grab(VovurovSimState* f, const VovurovIntent* in, b32 running);
b32 try_air_action(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in);
b32 ground_actions(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, b32 walk);
