/*
 * Checks the table behind sim_stage in two steps: how an index outside it is resolved, then
 * whether the numbers of each stage agree with one another. The second test walks the stages by
 * index and takes segment 0 as the reference for the solid block and both ledges, then compares
 * the camera limits with the blast zone.
 */
#include <gtest/gtest.h>

#include "src/vovurov/sim/stages.h"

TEST(SimStages, OutOfRangeReadsStageZero) {
    // Pointers are compared here, so a bad index has to give the very layout of stage 0, not an
    // equal copy. Index 5 is still a stage of its own and 6 already falls back.
    EXPECT_EQ(sim_stage(-1), sim_stage(0));
    EXPECT_EQ(sim_stage(6), sim_stage(0));
    EXPECT_NE(sim_stage(5), sim_stage(0));
    i32 count = 0;
    EXPECT_EQ(sim_stage_segments(99, &count), sim_stage(0)->segments);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(sim_stage(5)->name, "Lantern Quay");
}

TEST(SimStages, GeometryIsConsistent) {
    for (i32 s = 0; s < SIM_STAGE_COUNT; s++) {
        const StageLayout* st = sim_stage(s);
        // An ASSERT, because the count bounds the segment loop below.
        ASSERT_GE(st->segment_count, 1) << s;
        ASSERT_LE(st->segment_count, SIM_STAGE_MAX_SEGMENTS) << s;
        // Segment 0 is the main floor at y 0, the top of the solid block.
        EXPECT_EQ(st->segments[0].y, 0) << s;
        EXPECT_EQ(st->segments[0].pass_through, 0) << s;
        EXPECT_EQ(st->block_top, st->segments[0].y) << s;
        EXPECT_EQ(st->block_left, st->segments[0].left) << s;
        EXPECT_EQ(st->block_right, st->segments[0].right) << s;
        for (i32 i = 1; i < st->segment_count; i++) {
            EXPECT_EQ(st->segments[i].pass_through, 1) << s << " segment " << i;
            EXPECT_GT(st->segments[i].y, 0) << s << " segment " << i;
            EXPECT_LT(st->segments[i].left, st->segments[i].right) << s << " segment " << i;
        }
        // The ledges sit at the floor's ends, hang points just outside them.
        for (i32 l = 0; l < 2; l++) {
            const StageLedge& ledge = st->ledges[l];
            EXPECT_EQ(ledge.outward, l == 0 ? -1 : 1);
            EXPECT_EQ(ledge.x, l == 0 ? st->segments[0].left : st->segments[0].right);
            EXPECT_EQ(ledge.floor, 0);
            // Multiplying by outward folds both sides into one test: on the left, a negative
            // difference times -1 is positive.
            EXPECT_GT((ledge.hang_x - ledge.x) * ledge.outward, 0);
        }
        EXPECT_LT(st->blast_left, st->camera_left);
        EXPECT_GT(st->blast_right, st->camera_right);
        EXPECT_GT(st->blast_top, st->respawn_y);
        EXPECT_LT(st->blast_bottom, st->block_bottom);
        EXPECT_EQ(st->spawn_x[0], -st->spawn_x[1]);
    }
}
