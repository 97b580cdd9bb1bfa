/*
 * Lanes split a pass with atomics on shared words. In a claim pass one fetch-add both reads the
 * counter's pass and takes the next block; the first lane to swap out an older pass opens the new
 * one. In a block pass a CAS on a block's stamp decides which lane takes it. The begin calls only
 * fill the lane's own struct, so shared state first changes in the next calls.
 */
#include "qv/src/lib/lane_claim.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define LANE_CLAIM_MSG_BEGIN_PASS_NEVER_USED "lane_claim_begin: pass 0 is the never-used state"
#define LANE_CLAIM_MSG_NEXT_CURSOR_ALREADY_PASS \
    "lane_claim_next: cursor already at pass %, claiming pass %; passes must grow"
#define LANE_CLAIM_MSG_BLOCKS_BEGIN_PASS_NEVER "lane_blocks_begin: pass 0 is the never-claimed state"
#define LANE_CLAIM_MSG_BEGIN_SCOPE_CALLING_THREAD "lane_claim_begin_scope: the calling thread is not a lane"

// About 8 claims per lane, never fewer than 64 items per claim, so the shared counter is touched rarely.
#define LANE_CLAIM_MIN_BLOCK 64u
#define LANE_CLAIMS_PER_LANE 8u

LaneClaim* lane_claim_begin(LaneClaim* claim, u64* counter, u32 pass, u32 n, u32 block) {
    QV_ASSERT_MSG(pass != 0, LANE_CLAIM_MSG_BEGIN_PASS_NEVER_USED);
    if (block == 0) {
        ThreadContext* ctx = tctx_get();
        const u32 lanes = ctx ? ctx->lane_count : 1u;
        // With 4 lanes, n 10000 gives 10000 / 32 = 312 items per claim, while n 1000 gives 31 and
        // is raised to 64.
        block = n / (lanes * LANE_CLAIMS_PER_LANE);
        if (block < LANE_CLAIM_MIN_BLOCK) block = LANE_CLAIM_MIN_BLOCK;
    }
    claim->counter = counter;
    claim->pass = pass;
    claim->n = n;
    claim->block = block;
    return claim;
}

LaneClaim* lane_claim_begin_scope(LaneClaim* claim, u32 n, u32 block) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_CLAIM_MSG_BEGIN_SCOPE_CALLING_THREAD);
    // The sync that ends every such pass moves the generation on, so the next pass is newer.
    u32 pass = atomic_load_seq_cst(&ctx->barrier->generation) + 1;
    if (pass == 0) pass = 1;
    return lane_claim_begin(claim, &ctx->barrier->claim_cursor, pass, n, block);
}

b32 lane_claim_next(LaneClaim* claim, LaneRange* out) {
    const u32 pass = claim->pass;
    const u32 n = claim->n;
    const u32 block = claim->block;
    u32 position;
    for (;;) {
        // An add on a counter that still holds an older pass only disturbs that pass, which nobody uses.
        const u64 old = atomic_fetch_add_seq_cst(claim->counter, (u64)block);
        if ((u32)(old >> 32) == pass) {
            position = (u32)old;
            break;
        }
        u64 cur = atomic_load_seq_cst(claim->counter);
        for (;;) {
            const u32 h = (u32)(cur >> 32);
            if (h == pass) break;  // another lane opened the pass: claim again
            // The signed difference keeps pass order across a wrap: h 0xFFFFFFFF against pass 1
            // gives -2, so h counts as older.
            QV_ASSERT_MSG((i32)(h - pass) < 0, LANE_CLAIM_MSG_NEXT_CURSOR_ALREADY_PASS, h, pass);
            // The low word starts at block, not 0, because the opener keeps the first block for
            // itself.
            const u64 opened = ((u64)pass << 32) | block;
            if (atomic_cas_seq_cst(claim->counter, &cur, opened)) {
                // This lane opened the pass and owns its first block.
                if (n == 0) return 0;
                out->min = 0;
                out->max = n < block ? n : block;
                return 1;
            }
        }
    }
    if (position >= n) return 0;
    out->min = position;
    // Comparing what is left avoids an overflow in position + block: n 100, position 64 and block
    // 64 leave 36, so max is 100.
    out->max = (n - position < block) ? n : position + block;
    return 1;
}

LaneBlocks* lane_blocks_begin(LaneBlocks* blocks, u32* stamps, u32 n, u32 pass, u32 lane, u32 lane_count) {
    QV_ASSERT_MSG(pass != 0, LANE_CLAIM_MSG_BLOCKS_BEGIN_PASS_NEVER);
    const u32 c = lane_count ? lane_count : 1u;
    u32 start = 0;
    if (n != 0) {
        const u32 extra = n % c;
        // 10 blocks on 4 lanes make shares of 3, 3, 2 and 2, so lane 2 starts at 2 * 2 + 2 = 6.
        // With fewer blocks than lanes the sum can reach n, and the modulo brings it back to 0.
        start = (u32)(((u64)lane * (n / c) + (lane < extra ? lane : extra)) % n);
    }
    blocks->stamps = stamps;
    blocks->n = n;
    blocks->pass = pass;
    blocks->start = start;
    blocks->visited = 0;
    return blocks;
}

LaneBlocks* lane_blocks_begin(LaneBlocks* blocks, u32* stamps, u32 n, u32 pass) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0u;
    const u32 count = ctx ? ctx->lane_count : 1u;
    return lane_blocks_begin(blocks, stamps, n, pass, lane, count);
}

b32 lane_blocks_next(LaneBlocks* blocks, u32* out_index) {
    while (blocks->visited < blocks->n) {
        u32 i = blocks->start + blocks->visited;
        if (i >= blocks->n) i -= blocks->n;
        // Counted before the stamp is tested, so a block lost to another lane is not looked at
        // again.
        blocks->visited += 1;
        u32 seen = atomic_load_seq_cst(&blocks->stamps[i]);
        if (seen == blocks->pass) continue;
        if (atomic_cas_seq_cst(&blocks->stamps[i], &seen, blocks->pass)) {
            *out_index = i;
            return 1;
        }
    }
    return 0;
}
