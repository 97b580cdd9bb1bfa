// The six stages as constant tables: floors and platforms, the solid block
// under the main floor, the two ledges, blast lines, camera bounds and spawns.
//
//   const StageLayout* st = sim_stage(state->stage);
//   const GroundSegment& floor = st->segments[0];   // always the main floor
//
// All lengths are 16.16 stage units. The step only reads these tables.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovSimState;

#define SIM_STAGE_COUNT 6
#define SIM_STAGE_MAX_SEGMENTS 4

// A floor or platform; landed on only from above.
struct GroundSegment {
    i32 left;
    i32 right;
    i32 y;
    i32 pass_through;  // 1: a platform that PASS drops through; 0: the main floor
};

struct StageLedge {
    i32 x;
    i32 y;
    i32 outward;  // -1 the left ledge, +1 the right ledge
    i32 hang_x;   // x of a fighter hanging on it
    i32 floor;    // segment index the ledge belongs to
};

struct StageLayout {
    const char* name;
    const char* description;
    const GroundSegment* segments;
    i32 segment_count;  // 1..4; segment 0 is the main floor
    i32 block_left;
    i32 block_right;
    i32 block_bottom;
    i32 block_top;
    StageLedge ledges[2];
    i32 blast_left;
    i32 blast_right;
    i32 blast_top;
    i32 blast_bottom;
    i32 camera_left;
    i32 camera_right;
    i32 camera_top;
    i32 camera_bottom;
    i32 spawn_x[2];  // player 1, player 2
    i32 respawn_y;
};

// The stage record; any index outside 0..5 reads stage 0. Never null.
const StageLayout* sim_stage(i32 index);
// The stage's segments and their count (same index rule).
const GroundSegment* sim_stage_segments(i32 index, i32* out_count);
// The stage a fighter plays on, from its own copy of the match's stage index.
const StageLayout* sim_fighter_stage(const VovurovSimState* f);
