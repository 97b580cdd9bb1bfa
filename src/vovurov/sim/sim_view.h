// Float helpers beside the simulation for the presentation: converting fx
// values for drawing and smoothing orientations and positions between ticks.
// Nothing here is ever called by the step (floating point would break
// determinism); vectors are (x, y, z) and quaternions (x, y, z, w) as f32.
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
