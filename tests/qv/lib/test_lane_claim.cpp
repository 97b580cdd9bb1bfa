/*
 * Tests two ways of sharing out work that need no clearing between passes. LaneClaim hands out
 * ranges from one shared 64-bit counter that keeps the pass number in its upper half, and
 * LaneBlocks marks blocks in a shared stamp array with the pass that took them. In both, each lane
 * has its own cursor object, begins the pass and calls next until it returns false. A nonzero,
 * growing pass number tells a new use from what the last one left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "qv/src/lib/lane_claim.h"
#include "tests/qv/lib/lane_test_util.h"

TEST(LaneClaim, DefaultBlockAimsAtEightClaimsPerLane) {
    struct Case {
        u32 lanes, n, block;
    };
    // The block is n / (lanes * 8), rounded down, but at least 64: 10000 / 32 gives 312, and
    // 1000000 / 128 gives 7812. 100 / 32 would be 3 and is raised to 64.
    const Case cases[] = {{4, 10000, 312}, {4, 100, 64}, {1, 100000, 12500}, {16, 1000000, 7812}};
    for (const Case& c : cases) {
        std::vector<u32> got(c.lanes);
        u64 counter = 0;
        run_lanes(c.lanes, [&](u32 slot) {
            LaneClaim claim;
            got[slot] = lane_claim_begin(&claim, &counter, 1, c.n, 0)->block;
        });
        for (u32 b : got) EXPECT_EQ(b, c.block) << c.n << " items on " << c.lanes << " lanes";
    }
    // A thread without a context counts as one lane.
    u64 counter = 0;
    LaneClaim claim;
    EXPECT_EQ(lane_claim_begin(&claim, &counter, 1, 100000, 0)->block, 12500u);
}

TEST(LaneClaim, OpensANewPassOverStaleContents) {
    // The upper 32 bits hold the pass, the lower 32 the position. Pass 7 must start at item 0 and
    // not at the old 123.
    u64 counter = (5ull << 32) | 123;  // left behind by pass 5
    LaneClaim claim;
    lane_claim_begin(&claim, &counter, 7, 200, 64);
    LaneRange r;
    ASSERT_TRUE(lane_claim_next(&claim, &r));
    EXPECT_EQ(r.min, 0u);
    EXPECT_EQ(r.max, 64u);
    ASSERT_TRUE(lane_claim_next(&claim, &r));
    EXPECT_EQ(r.min, 64u);
    EXPECT_EQ(r.max, 128u);
    ASSERT_TRUE(lane_claim_next(&claim, &r));
    ASSERT_TRUE(lane_claim_next(&claim, &r));
    // 200 items in blocks of 64 leave a short last block of 8.
    EXPECT_EQ(r.min, 192u);
    EXPECT_EQ(r.max, 200u);
    EXPECT_FALSE(lane_claim_next(&claim, &r));
    EXPECT_EQ(counter >> 32, 7u);

    // An empty pass opens the counter and hands out nothing.
    lane_claim_begin(&claim, &counter, 8, 0, 64);
    EXPECT_FALSE(lane_claim_next(&claim, &r));
    // Even a pass without items moves the counter on, so the next pass number has to be above 8.
    EXPECT_EQ(counter >> 32, 8u);
    EXPECT_FALSE(lane_claim_next(&claim, &r));
}

TEST(LaneClaim, EveryItemIsClaimedOnceAcrossLanesAndPasses) {
    for (u32 lanes : kLaneCounts) {
        const u32 n = 1000;
        u64 counter = 0;
        std::vector<std::atomic<u32>> hits(n);
        std::atomic<u32> last_block_seen{0};
        std::atomic<u32> errors{0};
        const u32 passes = 20;
        run_lanes(lanes, [&](u32) {
            ThreadContext* ctx = tctx_get();
            for (u32 pass = 1; pass <= passes; ++pass) {
                LaneClaim claim;
                lane_claim_begin(&claim, &counter, pass, n, 64);
                LaneRange r;
                while (lane_claim_next(&claim, &r)) {
                    if (r.min >= r.max || r.max > n) errors++;
                    // 1000 = 15 * 64 + 40, so the last block is 960 to 1000 and must turn up once
                    // per pass, 20 times in all.
                    if (r.min == 960 && r.max == 1000) last_block_seen++;
                    for (u32 i = r.min; i < r.max; ++i) hits[i]++;
                }
                // Lanes never clear the counter; the next pass number alone separates the uses.
                lane_sync(ctx, __FILE__, __LINE__);
            }
        });
        EXPECT_EQ(errors.load(), 0u);
        EXPECT_EQ(last_block_seen.load(), passes) << lanes << " lanes";
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), passes) << "item " << i << ", " << lanes << " lanes";
    }
}

TEST(LaneBlocks, StartsAtTheLanesOwnShare) {
    struct Case {
        u32 n, lane, lane_count, start;
    };
    // The start is the min of the lane's slice: 5 blocks on 2 lanes split 3 and 2, so lane 1
    // starts at 3. Lane 3 of 4 over 3 blocks has an empty slice at 3, past the last block, and
    // starts at 0 instead. Zero blocks and zero lanes give 0 too.
    const Case cases[] = {{5, 1, 2, 3}, {5, 0, 2, 0}, {10, 3, 4, 8}, {3, 3, 4, 0}, {0, 2, 4, 0}, {7, 0, 0, 0}};
    for (const Case& c : cases) {
        LaneBlocks b;
        u32 stamps[16] = {};
        lane_blocks_begin(&b, stamps, c.n, 1, c.lane, c.lane_count);
        EXPECT_EQ(b.start, c.start) << "lane " << c.lane << " of " << c.lane_count << " over " << c.n;
        EXPECT_EQ(b.visited, 0u);
    }
}

TEST(LaneBlocks, EachBlockGoesToOneLanePerPassAndPrestampedBlocksAreSkipped) {
    // Two lanes over five blocks, one after the other: the second takes what the first left.
    u32 stamps[5] = {};
    stamps[2] = 4;  // stamped with the coming pass before it began
    std::vector<u32> taken;
    for (u32 lane = 0; lane < 2; ++lane) {
        LaneBlocks b;
        lane_blocks_begin(&b, stamps, 5, 4, lane, 2);
        u32 i;
        while (lane_blocks_next(&b, &i)) taken.push_back(i);
    }
    // Lane 0 passes over block 2 and goes on beyond its own share to 3 and 4, so lane 1 finds
    // nothing left.
    std::vector<u32> want = {0, 1, 3, 4};
    EXPECT_EQ(taken, want);

    for (u32 lanes : kLaneCounts) {
        const u32 n = 257;
        // Zero means never claimed, which is why the passes count from 1.
        std::vector<u32> shared_stamps(n, 0);
        std::vector<std::atomic<u32>> hits(n);
        const u32 passes = 20;
        run_lanes(lanes, [&](u32) {
            ThreadContext* ctx = tctx_get();
            for (u32 pass = 1; pass <= passes; ++pass) {
                LaneBlocks b;
                lane_blocks_begin(&b, shared_stamps.data(), n, pass);
                u32 i;
                while (lane_blocks_next(&b, &i)) hits[i]++;
                // Keeps a lane from stamping blocks with the next pass while another is still
                // looking for blocks of this one.
                lane_sync(ctx, __FILE__, __LINE__);
            }
        });
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), passes) << "block " << i << ", " << lanes << " lanes";
    }
}

TEST(LaneClaimDeathTest, PassesMustBeNonZeroAndGrow) {
    // Stands at pass 9. Beginning the older pass 7 on it goes through, and the assert comes from
    // the first lane_claim_next; pass 0 is already refused at begin.
    u64 counter = 9ull << 32;
    u32 stamps[4] = {};
    EXPECT_DEATH(
        {
            LaneClaim c;
            lane_claim_begin(&c, &counter, 0, 10, 0);
        },
        "assert triggered: lane_claim_begin: pass 0 is the never-used state");
    EXPECT_DEATH(
        {
            LaneBlocks b;
            lane_blocks_begin(&b, stamps, 4, 0, 0, 1);
        },
        "assert triggered: lane_blocks_begin: pass 0 is the never-claimed state");
    EXPECT_DEATH(
        {
            LaneClaim c;
            LaneRange r;
            lane_claim_begin(&c, &counter, 7, 10, 0);
            lane_claim_next(&c, &r);
        },
        "assert triggered: lane_claim_next: cursor already at pass 9, claiming pass 7; passes must grow");
}
