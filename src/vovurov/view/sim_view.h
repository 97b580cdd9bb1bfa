// Float helpers beside the simulation for the presentation: converting fx
// values for drawing and smoothing orientations and positions between ticks.
// They read the simulation's tables but live in their own library: the step
// never calls them (floating point would break determinism, and the
// simulation's build refuses it); vectors are (x, y, z) and quaternions
// (x, y, z, w) as f32.
#pragma once

#include "qv/src/lib/base.h"

// An fx value as a float (divided by 65536).
f32 sim_fx_to_float(i32 v);
// An fx stage position in world metres (ten stage units per metre).
f32 sim_fx_to_metres(i32 v);
// Normalised blend from a to b by t (0..1), taking b's sign that gives the
// shorter arc. out may alias a or b.
void sim_quat_blend(f32 out[4], const f32 a[4], const f32 b[4], f32 t);
// The shortest-arc rotation turning direction from into direction to; a half
// turn goes about an axis perpendicular to from; zero vectors give identity.
void sim_quat_between(f32 out[4], const f32 from[3], const f32 to[3]);
// Move v toward target by the fraction 1 - e^(-rate * dt).
void sim_approach_exp3(f32 v[3], const f32 target[3], f32 rate, f32 dt);
// The span of a move's hit boxes as frames (+2): the earliest start, at most
// the move's total (the total when it has none), and the latest end (0 when
// it has none). move must be 0..31.
void sim_move_active_span(i32 character, i32 move, i32 air, f32* out_start, f32* out_end);
// Offset (x, y, z) at which a held fighter is drawn from its holder during a
// throw, for a blend weight w, the held fighter's height h and the holder's
// facing f (+1 or -1).
void sim_throw_draw_offset(i32 move, f32 w, f32 h, f32 f, f32 out[3]);
