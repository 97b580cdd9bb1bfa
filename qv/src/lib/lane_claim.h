// Lane claims and block cursors: dynamic work sharing between the lanes of a scope.
//
// A claim cursor hands out consecutive blocks of [0, n) from one shared 64-bit
// counter, so fast lanes take more blocks:
//
//   LaneClaim c; lane_claim_begin(&c, &shared_counter, pass, n, 0);
//   LaneRange r;
//   while (lane_claim_next(&c, &r)) for (u32 i = r.min; i < r.max; ++i) work(i);
//
// A block cursor shares n fixed blocks: each lane starts at its own share and
// steals the others' blocks when its own are done, taking a block by stamping it:
//
//   LaneBlocks b; lane_blocks_begin(&b, stamps, n, pass);
//   u32 i; while (lane_blocks_next(&b, &i)) do_block(i);
//
// Neither counter nor stamps are ever cleared: every use takes a pass number
// larger than the last, and stale contents are recognised by their older pass.
// All lanes of one pass agree on pass, n and (for claims) the counter.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane.h"

// Per lane, for one pass.
struct LaneClaim {
    u64* counter;  // shared: high 32 bits the pass, low 32 bits the next unclaimed item
    u32 pass;      // never 0
    u32 n;         // items in the pass
    u32 block;     // items per claim
};

// Per lane, for one pass.
struct LaneBlocks {
    u32* stamps;   // one word per block, shared by all lanes
    u32 n;         // blocks
    u32 pass;      // never 0
    u32 start;     // block where this lane begins
    u32 visited;   // blocks this lane has looked at
};

// Fills claim for a pass over n items. block 0 means max(64, n / (lane_count * 8)) with the calling
// context's lane_count (1 without a context). pass 0 asserts. Returns claim.
LaneClaim* lane_claim_begin(LaneClaim* claim, u64* counter, u32 pass, u32 n, u32 block);
// lane_claim_begin on the claim counter of the calling lane's scope, with the pass after the scope's
// barrier generation (1 where that wraps): for a pass that every lane of the scope begins between the
// same two syncs of the scope and that a sync ends, as a claimed lane_run does. block as above.
LaneClaim* lane_claim_begin_scope(LaneClaim* claim, u32 n, u32 block);
// 1 with out set to the next claimed range, 0 once every item of the pass is claimed. Asserts when the
// counter already holds a newer pass. Any number of lanes at once, no barrier.
b32 lane_claim_next(LaneClaim* claim, LaneRange* out);

// Fills blocks for this lane: it starts at lane's even share of n blocks. lane_count 0 counts as 1.
// pass 0 asserts. Returns blocks.
LaneBlocks* lane_blocks_begin(LaneBlocks* blocks, u32* stamps, u32 n, u32 pass, u32 lane, u32 lane_count);
// Same with lane and lane_count of the calling thread's context (lane 0 of 1 without one).
LaneBlocks* lane_blocks_begin(LaneBlocks* blocks, u32* stamps, u32 n, u32 pass);
// 1 with the index of a block this lane has taken, 0 once it has looked at all n blocks.
b32 lane_blocks_next(LaneBlocks* blocks, u32* out_index);
