/*
 * A match state is treated here as one flat block of bytes: reset must fill it, the checksum must
 * read it, and a copy of it must play on identically. The tests therefore compare raw memory and
 * checksums as well as single fields. A value that affects play but lives outside the block, or a
 * byte that reset leaves unwritten, would make two equal matches drift apart.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "tests/vovurov/sim/sim_test_util.h"

TEST(SimMatchState, ResetValues) {
    for (i32 stage = 0; stage < SIM_STAGE_COUNT; stage++) {
        for (i32 mode : {0, 1, 7}) {
            MatchState m;
            memset(&m, 0xAB, sizeof(m));  // every byte must be written
            sim_reset(&m, mode, stage);
            const StageLayout* st = sim_stage(stage);
            EXPECT_EQ(m.frame, 0u);
            // Any nonzero mode starts in phase 1, so mode 7 behaves like mode 1 here while the
            // mode field keeps the 7.
            EXPECT_EQ(m.phase, mode != 0 ? 1 : 0);
            EXPECT_EQ(m.phase_tick, 0);
            EXPECT_EQ(m.timer, 28800);
            EXPECT_EQ(m.winner, -1);
            EXPECT_EQ(m.mode, mode);
            EXPECT_EQ(m.stage, stage);
            for (i32 p = 0; p < 2; p++) {
                const VovurovSimState& f = m.fighters[p];
                EXPECT_EQ(f.x, st->spawn_x[p]);
                EXPECT_EQ(f.y, st->segments[0].y);
                EXPECT_EQ(f.facing, p == 0 ? 1 : -1);
                EXPECT_EQ(f.action, ACTION_WAIT);
                EXPECT_EQ(f.ground, 0);
                EXPECT_EQ(f.stocks, 4);
                EXPECT_EQ(f.shield, FX(60));
                EXPECT_EQ(f.drop_platform, -1);
                EXPECT_EQ(f.ledge, -1);
                EXPECT_EQ(f.move, -1);
                EXPECT_EQ(f.grab_partner, -1);
                EXPECT_EQ(f.stage, stage);
                EXPECT_EQ(f.character, 0);
                EXPECT_EQ(f.damage, 0);
                EXPECT_EQ(f.action_frame, 0);
            }
            // Projectile slots are read as bytes so that every field, and any padding, has to be
            // zero.
            const u8* proj = (const u8*)m.projectiles;
            for (u32 i = 0; i < sizeof(m.projectiles); i++) ASSERT_EQ(proj[i], 0) << i;
        }
    }
}

TEST(SimMatchState, StageOutOfRangeResetsAsStageZero) {
    MatchState a, b, c;
    sim_reset(&a, 0, 0);
    sim_reset(&b, 0, 6);
    sim_reset(&c, 0, -1);
    EXPECT_EQ(b.stage, 0);
    EXPECT_EQ(c.fighters[1].stage, 0);
    // The three states start as uninitialised stack memory, so memcmp passes only if reset also
    // writes any padding.
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(memcmp(&a, &c, sizeof(a)), 0);
}

TEST(SimMatchState, ChecksumKnownAnswers) {
    // Reference values from an independent FNV-1a 64 over the same bytes.
    MatchState m;
    memset(&m, 0, sizeof(m));
    EXPECT_EQ(sim_checksum(&m), 0x77a38588u);
    u8* p = (u8*)&m;
    // The pattern runs 3, 10, 17 and so on, so neighbouring bytes differ and a hash that reads
    // them in another order gives another answer.
    for (u32 i = 0; i < sizeof(m); i++) p[i] = (u8)((i * 7 + 3) % 256);
    EXPECT_EQ(sim_checksum(&m), 0xb25c70e6u);
}

TEST(SimMatchState, ChecksumCoversEveryByteAndDependsOnlyOnResetArguments) {
    MatchState a, b;
    sim_reset(&a, 0, 3);
    sim_reset(&b, 0, 3);
    u32 base = sim_checksum(&a);
    EXPECT_EQ(base, sim_checksum(&b));
    MatchState other;
    sim_reset(&other, 0, 4);
    EXPECT_NE(base, sim_checksum(&other));
    sim_reset(&other, 1, 3);
    EXPECT_NE(base, sim_checksum(&other));

    // The frame counter, the fighters and free projectile slots all count.
    for (u32 off : {0u, 27u, 28u, 271u, 272u, 515u, 516u, 899u}) {
        // Each offset gets a fresh copy with a single flipped bit, so one change cannot hide
        // another.
        MatchState c = a;
        ((u8*)&c)[off] ^= 1;
        EXPECT_NE(sim_checksum(&c), base) << off;
    }
}

TEST(SimMatchState, CopiedStateStepsToTheSameChecksum) {
    MatchState a = sim_match(2, 3, 5);
    // Ninety ticks of turning every ten ticks, with one jump, move the match away from its reset
    // values before it is copied.
    for (i32 t = 0; t < 90; t++) sim_tick(&a, sim_in(t % 20 < 10 ? 80 : -80, 0, t == 40 ? VOVUROV_BUTTON_JUMP : 0));
    MatchState b;
    memcpy(&b, &a, sizeof(a));
    for (i32 t = 0; t < 120; t++) {
        VovurovInput p1 = sim_in((t * 13) % 161 - 80, (t * 7) % 161 - 80, (u16)(t % 5 == 0 ? VOVUROV_BUTTON_JUMP : 0));
        VovurovInput p2 = sim_in(-60, 0, (u16)(t % 30 == 0 ? VOVUROV_BUTTON_SHIELD_R : 0));
        sim_tick(&a, p1, p2);
        sim_tick(&b, p1, p2);
        // Comparing after every tick makes the failure name the first tick that diverged.
        ASSERT_EQ(sim_checksum(&a), sim_checksum(&b)) << t;
    }
}
