// Moving a fighter over its stage: walking along a ground segment with the
// edge rule, integrating an airborne fighter, landing with its lag rules,
// bumping into the solid block, catching ledges, and the body capsule that
// hits, grabs and projectiles test against.
//
//   if (f->ground >= 0) ground_move(f);
//   else { air_move(f, phys); if (f->ground < 0) ledge_try_catch(f, phys, other_ledge); }
//
// The stage is the fighter's own copy of the match's stage index.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovSimState;
struct VovurovPhysics;

// One tick on the ground segment stood on (not for CAPTURE_WAIT or THROWN).
void ground_move(VovurovSimState* f);
// One tick in the air with landing and block collision (not while hanging on
// or climbing a ledge).
void air_move(VovurovSimState* f, const VovurovPhysics* phys);
// Land on segment s: choose the lag from the state being left, stand, and
// enter the landing state.
void vovurov_land(VovurovSimState* f, const VovurovPhysics* phys, i32 s);
// Catch a ledge in reach, skipping the one the other fighter holds.
void ledge_try_catch(VovurovSimState* f, const VovurovPhysics* phys, i32 other_ledge);
// Whether the circle (x, y, r) touches the fighter's body capsule.
b32 body_touches(const VovurovSimState* f, i32 x, i32 y, i32 r);
// Displace by (dx, dy): in the air y stops on a segment it would cross going
// down; on the ground only x moves, kept on the segment.
void vovurov_nudge(VovurovSimState* f, i32 dx, i32 dy);

// Height above the nearest segment below (span contains x, top not above
// the feet), or -1 when there is none.
i32 ground_below(const VovurovSimState* f);
// Airborne, not on a ledge, and nothing below.
b32 is_offstage(const VovurovSimState* f);
// Ledge 0 when left of the centre, else ledge 1.
i32 near_ledge(const VovurovSimState* f);
