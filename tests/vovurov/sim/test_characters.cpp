/*
 * Reads the character, move and hit data tables through their lookup functions, without running a
 * tick. The first tests pin the fallback rules and a few known rows, and the last walks each
 * character, move index and air flag and holds the records to shared bounds. Those bounds matter
 * beyond this file, since code that plays a move relies on its frames being in order. Editing
 * table data can therefore fail a rule here even when the lookups are unchanged.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "tests/vovurov/sim/sim_test_util.h"

TEST(SimCharacters, LookupRules) {
    // Compares addresses: an index outside the table gives the very record of character 0, never
    // null.
    EXPECT_EQ(sim_character(7), sim_character(0));
    EXPECT_EQ(sim_character(-1), sim_character(0));
    EXPECT_STREQ(sim_physics(6)->name, "Marigold");
    EXPECT_EQ(sim_physics(5)->jumps, 6);
    EXPECT_EQ(sim_physics(6)->float_frames, 150);

    // Move 31 is shared; normal tables by range.
    EXPECT_EQ(sim_move_get(0, MOVE_ITEM_THROW, 0), sim_move_get(4, MOVE_ITEM_THROW, 1));
    EXPECT_STREQ(sim_move_get(3, MOVE_ITEM_THROW, 0)->name, "item throw");
    EXPECT_EQ(sim_move_get(3, MOVE_ITEM_THROW, 0)->total, 22);
    EXPECT_STREQ(sim_move_get(2, MOVE_DAIR, 1)->name, "dair");
    EXPECT_STREQ(sim_move_get(2, MOVE_DTHROW, 0)->name, "dthrow");
    EXPECT_STREQ(sim_move_get(9, MOVE_UP_SPECIAL, 0)->name, "rising arc");

    // Air variants only where the character has one for that move.
    struct Case { i32 ch, move, air, total; const char* name; };
    // Both drive kick rows carry the same name, so only the total, 69 on the ground and 58 in the
    // air, tells which record was picked.
    const Case cases[] = {
        {3, MOVE_NEUTRAL_SPECIAL, 0, 99, "storm punch"},
        {3, MOVE_DOWN_SPECIAL, 0, 69, "drive kick"},
        {3, MOVE_DOWN_SPECIAL, 1, 58, "drive kick"},     // Thrane's air kick
        {3, MOVE_UP_SPECIAL, 1, 64, "grapple dive"},     // no air variant: the normal record
        {1, MOVE_NEUTRAL_SPECIAL, 1, 36, "blaster"},
        {6, MOVE_SIDE_SPECIAL, 1, 56, "hip check"},
        {0, MOVE_SIDE_SPECIAL, 1, 30, "blade flurry 1"},  // Vane has no air table
        {1, 22, 0, 1, "-"},                               // unused combo stage
    };
    for (const Case& c : cases) {
        const VovurovMove* mv = sim_move_get(c.ch, c.move, c.air);
        EXPECT_STREQ(mv->name, c.name) << c.ch << " " << c.move << " " << c.air;
        EXPECT_EQ(mv->total, c.total) << c.ch << " " << c.move << " " << c.air;
    }
}

TEST(SimCharacters, HitDataRows) {
    // Only character, move and move_air are filled in; they are enough to choose the row.
    VovurovSimState f = {};
    f.character = 3;
    f.move = MOVE_DOWN_SPECIAL;
    f.move_air = 1;
    EXPECT_EQ(sim_hit_data(&f)->rise, -250151);  // the air kick's row
    f.move_air = 0;
    EXPECT_EQ(sim_hit_data(&f)->speed, 175374);
    f.move = MOVE_ITEM_THROW;
    EXPECT_EQ(sim_hit_data(&f)->kind, SPECIAL_KIND_ITEM_THROW);
    EXPECT_EQ(sim_hit_data(&f)->start, 6);
    // Moves without a row of their own, and the indices -1 and 32, give a zeroed row, so the
    // result can be read without a null check.
    for (i32 m : {-1, 0, 12, 19, 32}) {
        f.move = m;
        const SpecialMoveRow* row = sim_hit_data(&f);
        SpecialMoveRow zero = {};
        // Comparing raw bytes also covers a field added to the row later.
        EXPECT_EQ(memcmp(row, &zero, sizeof(zero)), 0) << m;
    }
    f.character = 5;
    f.move = MOVE_NEUTRAL_SPECIAL;
    EXPECT_EQ(sim_hit_data(&f)->kind, SPECIAL_KIND_ROLLING);
    EXPECT_EQ(sim_hit_data(&f)->value, 45);
}

TEST(SimCharacters, VaneRowsAsGiven) {
    const VovurovMove* jab = sim_move_get(0, MOVE_JAB, 0);
    ASSERT_EQ(jab->hitbox_count, 4);
    const MoveHitbox& tip = jab->hitboxes[0];
    EXPECT_EQ(tip.start, 4);
    EXPECT_EQ(tip.end, 7);
    // Positions and damage are fixed point with 65536 to the unit: x is 16 units and the damage
    // below is 6. The dair's y of -425984 is 6.5 units below the fighter's origin.
    EXPECT_EQ(tip.x, 1048576);
    EXPECT_EQ(tip.damage, 393216);
    EXPECT_EQ(tip.angle, 361);
    const VovurovMove* dair = sim_move_get(0, MOVE_DAIR, 1);
    ASSERT_EQ(dair->hitbox_count, 3);
    EXPECT_EQ(dair->hitboxes[0].angle, 290);
    EXPECT_EQ(dair->hitboxes[0].y, -425984);
    const MoveHitbox& fthrow = sim_move_get(0, MOVE_FTHROW, 0)->hitboxes[0];
    EXPECT_EQ(fthrow.start, 14);
    // Start and end are equal because a throw acts on one frame only.
    EXPECT_EQ(fthrow.end, 14);
    EXPECT_EQ(fthrow.angle, 50);
    EXPECT_EQ(fthrow.base, 70);
}

// The rules every move record keeps.
TEST(SimCharacters, MoveTablesKeepTheirBounds) {
    i32 set_boxes = 0, max_group = 0;
    // Marks the kinds and reaches met on the way, so the end of the test can tell that no allowed
    // value goes unused.
    b32 kinds[3] = {}, reaches[3] = {};
    for (i32 c = 0; c < SIM_CHARACTER_COUNT; c++) {
        for (i32 air = 0; air < 2; air++) {
            for (i32 m = 0; m < SIM_MOVE_COUNT; m++) {
                const VovurovMove* mv = sim_move_get(c, m, air);
                // Names the record in each failure message; without it a failed bound would not
                // say which move broke it.
                SCOPED_TRACE(testing::Message() << sim_physics(c)->name << " move " << m << " air " << air);
                ASSERT_NE(mv->name, nullptr);
                ASSERT_GE(mv->hitbox_count, 0);
                ASSERT_LE(mv->hitbox_count, SIM_MOVE_MAX_HITBOXES);
                // A placeholder has to leave the loop here, as its total of 1 would fail the
                // minimum of 17 below.
                if (strcmp(mv->name, "-") == 0) {
                    EXPECT_EQ(mv->total, 1);
                    EXPECT_EQ(mv->hitbox_count, 0);
                    continue;
                }
                EXPECT_GE(mv->total, 17);
                EXPECT_LE(mv->total, 249);
                for (i32 b = mv->hitbox_count; b < SIM_MOVE_MAX_HITBOXES; b++) {
                    MoveHitbox zero = {};
                    EXPECT_EQ(memcmp(&mv->hitboxes[b], &zero, sizeof(zero)), 0) << "slot " << b;
                }
                for (i32 b = 0; b < mv->hitbox_count; b++) {
                    const MoveHitbox& h = mv->hitboxes[b];
                    SCOPED_TRACE(testing::Message() << "box " << b);
                    EXPECT_GE(h.start, 1);
                    EXPECT_LE(h.start, h.end);
                    EXPECT_LE(h.end, mv->total);
                    // A zero means the move has no such frame, so the charge, interrupt and
                    // autocancel rules apply only where one is set. Hitboxes must start after the
                    // charge frame and end before the move can be interrupted.
                    if (mv->charge_frame) {
                        EXPECT_GT(h.start, mv->charge_frame);
                    }
                    if (mv->interruptible) {
                        EXPECT_LT(h.end, mv->interruptible);
                    }
                    // An aerial's active frames stay inside the autocancel window: from its start,
                    // and strictly before its end.
                    if (m >= MOVE_NAIR && m <= MOVE_DAIR && mv->autocancel_end) {
                        EXPECT_GE(h.start, mv->autocancel_start);
                        EXPECT_LT(h.end, mv->autocancel_end);
                    }
                    EXPECT_TRUE((h.angle >= 0 && h.angle <= 290) || h.angle == 361) << h.angle;
                    EXPECT_GE(h.group, 0);
                    EXPECT_LE(h.group, 11);
                    // These two must stop the test on failure, because kind and reach index the
                    // small arrays below.
                    ASSERT_TRUE(h.kind == HITBOX_NORMAL || h.kind == HITBOX_SLEEP);
                    ASSERT_TRUE(h.reach >= 0 && h.reach <= 2);
                    // Damage is in whole units, so 393216 passes as exactly 6 times 65536.
                    EXPECT_EQ(h.damage % FX_ONE, 0);
                    // A move without an air variant returns its normal record again on the second
                    // pass. Skipping that repeat keeps set_boxes from counting the same box twice.
                    if (air == 0 || mv != sim_move_get(c, m, 0)) {
                        kinds[h.kind] = 1;
                        reaches[h.reach] = 1;
                        if (h.set != 0) set_boxes++;
                        if (h.group > max_group) max_group = h.group;
                    }
                }
                // Grabs carry a single box that has size but deals no damage.
                if (m == MOVE_GRAB || m == MOVE_DASH_GRAB) {
                    ASSERT_EQ(mv->hitbox_count, 1);
                    EXPECT_EQ(mv->hitboxes[0].damage, 0);
                    EXPECT_GT(mv->hitboxes[0].radius, 0);
                }
                // Pummels and throws hit a fighter already held, so their box has no position or
                // size, and it acts before the last frame.
                if (m >= MOVE_PUMMEL && m <= MOVE_DTHROW) {
                    ASSERT_EQ(mv->hitbox_count, 1);
                    const MoveHitbox& h = mv->hitboxes[0];
                    EXPECT_EQ(h.start, h.end);
                    EXPECT_EQ(h.x, 0);
                    EXPECT_EQ(h.y, 0);
                    EXPECT_EQ(h.radius, 0);
                    EXPECT_LT(h.start, mv->total - 1);
                }
                if (m == MOVE_LEDGE_ATTACK || m == MOVE_LEDGE_ATTACK_SLOW) {
                    // The ledge attack gets onto the stage 4 frames before this start, which
                    // leaves at least one tick for the rise.
                    EXPECT_GT(mv->hitboxes[0].start, 4);
                }
            }
        }
    }
    // A total over all the tables, so adding or removing a box with a nonzero set changes it.
    EXPECT_EQ(set_boxes, 36);
    EXPECT_EQ(max_group, 11);
    EXPECT_TRUE(kinds[HITBOX_NORMAL] && kinds[HITBOX_SLEEP]);
    EXPECT_TRUE(reaches[0] && reaches[1] && reaches[2]);
}
