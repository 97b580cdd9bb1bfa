#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/moves.h"
#include "tests/vovurov/sim/sim_test_util.h"

TEST(SimCpu, LevelsAndInit) {
    EXPECT_EQ(cpu_level(0)->reaction_delay, 26);
    EXPECT_EQ(cpu_level(2)->reaction_delay, 9);
    EXPECT_STREQ(cpu_level_name(2), "A CHAMPION");
    for (i32 bad : {-1, 3, 99}) {
        EXPECT_EQ(cpu_level(bad), cpu_level(1));
        CpuOpponent cpu;
        cpu_ai_init(&cpu, 1, bad, 7);
        EXPECT_EQ(cpu.level, 1) << bad;
    }
    CpuOpponent cpu;
    cpu_ai_init(&cpu, 0, 2, 1234);
    EXPECT_EQ(cpu.player, 0);
    EXPECT_EQ(cpu.rng, 1234u);
    EXPECT_EQ(cpu.ledge_wait, -1);
    EXPECT_EQ(cpu.shield_memo.key, -1);
    EXPECT_EQ(cpu.history_count, 0);
}

// The delay grows with the history at the start of a match, so the CPU never
// reads a slot it has not written; and nothing is decided outside the fight.
TEST(SimCpu, HistoryAndDelay) {
    MatchState m;
    sim_reset(&m, 0, 0);  // stock match: starts in the countdown
    CpuOpponent cpu;
    cpu_ai_init(&cpu, 1, 0, 99);
    VovurovInput in = cpu_ai_history_push(&cpu, &m);
    EXPECT_EQ(in.buttons, 0);
    EXPECT_EQ(in.stick_x, 0);
    EXPECT_EQ(cpu.history_count, 1);

    m = sim_match(0);
    cpu_ai_init(&cpu, 1, 0, 99);
    // Player 1 walks right; the CPU only ever sees states that existed.
    for (i32 t = 0; t < 40; t++) {
        cpu_ai_history_push(&cpu, &m);
        ASSERT_EQ(cpu.history[m.frame & 31].x, m.fighters[0].x);
        sim_tick(&m, sim_in(40), cpu.last);
    }
    EXPECT_EQ(cpu.history_count, 32);
}

// Mashing out of a grab: level 2 presses on two ticks of every four, level 0
// on four of every eight.
TEST(SimCpu, MashingByLevel) {
    struct Case { i32 level, period, pressed; };
    for (const Case& c : {Case{2, 4, 2}, Case{0, 8, 4}, Case{1, 6, 3}}) {
        MatchState m = sim_match(0);
        m.fighters[1].action = ACTION_CAPTURE_WAIT;
        CpuOpponent cpu;
        cpu_ai_init(&cpu, 1, c.level, 5);
        i32 presses = 0;
        for (i32 t = 0; t < c.period * 10; t++) {
            m.frame = (u32)t;
            VovurovInput in = cpu_ai_history_push(&cpu, &m);
            if (in.buttons & VOVUROV_BUTTON_ATTACK) presses++;
        }
        EXPECT_EQ(presses, c.pressed * 10) << "level " << c.level;
    }
}

TEST(SimCpu, PressRules) {
    struct Case { i32 move, dir; VovurovInput last; b32 ok; i32 x, y, cx, cy; u16 buttons; };
    const VovurovInput none = {};
    const VovurovInput attack = sim_in(0, 0, VOVUROV_BUTTON_ATTACK);
    const VovurovInput cstick = sim_in(0, 0, 0, 0, 80);
    const Case cases[] = {
        {MOVE_JAB, 1, none, 1, 0, 0, 0, 0, VOVUROV_BUTTON_ATTACK},
        {MOVE_JAB, 1, attack, 0, 0, 0, 0, 0, 0},
        {MOVE_FTILT, -1, none, 1, -50, 0, 0, 0, VOVUROV_BUTTON_ATTACK},
        {MOVE_DTILT, 1, none, 1, 0, -50, 0, 0, VOVUROV_BUTTON_ATTACK},
        {MOVE_DASH_ATTACK, 1, none, 1, 80, 0, 0, 0, VOVUROV_BUTTON_ATTACK},
        {MOVE_FSTRONG, -1, none, 1, 0, 0, -80, 0, 0},
        {MOVE_FSTRONG, 1, cstick, 0, 0, 0, 0, 0, 0},
        {MOVE_BAIR, 1, none, 1, 0, 0, -80, 0, 0},
        {MOVE_DAIR, 1, none, 1, 0, 0, 0, -80, 0},
        {MOVE_DASH_GRAB, 1, none, 1, 0, 0, 0, 0, VOVUROV_BUTTON_GRAB},
        {MOVE_GRAB, 1, sim_in(0, 0, VOVUROV_BUTTON_GRAB), 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VovurovInput in = sim_in(0, 0, VOVUROV_BUTTON_SPECIAL);
        EXPECT_EQ(cpu_press(&in, &c.last, c.move, c.dir), c.ok) << c.move;
        EXPECT_EQ(in.buttons, c.buttons) << c.move;
        EXPECT_EQ(in.stick_x, c.x) << c.move;
        EXPECT_EQ(in.stick_y, c.y) << c.move;
        EXPECT_EQ(in.cstick_x, c.cx) << c.move;
        EXPECT_EQ(in.cstick_y, c.cy) << c.move;
    }
}

TEST(SimCpu, PredictionHelpers) {
    MatchState m = sim_match(0);
    VovurovSimState f = m.fighters[0];
    f.ground = -1;
    f.y = FX(10);
    f.vy = -FX(2);
    f.vx = FX(1);
    f.intangible = 5;
    VovurovSimState p = cpu_predict(&f, 8);
    EXPECT_EQ(p.x, f.x + FX(8));
    EXPECT_EQ(p.y, 0);  // stopped on the floor, not 6 units below it
    EXPECT_EQ(p.intangible, 0);

    // Vulnerable windows.
    VovurovSimState g = m.fighters[1];
    g.action = ACTION_LANDING;
    g.lag = 20;
    g.action_frame = 5;
    EXPECT_EQ(cpu_vulnerable_ticks(&g), 15);
    g.action = ACTION_ESCAPE;
    g.intangible = 3;
    EXPECT_EQ(cpu_vulnerable_ticks(&g), 0);
    g.action = ACTION_WAIT;
    EXPECT_EQ(cpu_vulnerable_ticks(&g), 0);

    // A jab reaches an opponent standing just ahead, not one far away.
    VovurovSimState me = m.fighters[0];
    VovurovSimState opp = m.fighters[1];
    opp.x = me.x + FX(10);
    i32 t = cpu_ticks_to_hit(&me, MOVE_JAB, 1, &opp, 0);
    EXPECT_GE(t, 1);
    EXPECT_LE(t, 7);
    EXPECT_EQ(cpu_ticks_to_hit(&me, MOVE_JAB, -1, &opp, 0), -1);  // facing away
    opp.x = me.x + FX(60);
    EXPECT_EQ(cpu_ticks_to_hit(&me, MOVE_JAB, 1, &opp, 0), -1);

    // Threat: the opponent's active forward strong right in front.
    VovurovSimState attacker = m.fighters[1];
    attacker.x = me.x + FX(8);
    attacker.facing = -1;
    attacker.action = ACTION_ATTACK;
    attacker.move = MOVE_FSTRONG;
    attacker.action_frame = 8;
    EXPECT_TRUE(cpu_threatened(&me, &attacker, 0, 4));
    attacker.facing = 1;
    EXPECT_FALSE(cpu_threatened(&me, &attacker, 0, 4));

    // A projectile flying at the fighter at chest height is near.
    m.projectiles[6] = ProjectileSlot{1, 1, me.x + FX(20), me.y + FX(6), -FX(3), 0, 10, 1};
    EXPECT_TRUE(cpu_projectile_near(&m, 0));
    EXPECT_FALSE(cpu_projectile_near(&m, 1));  // its own
    m.projectiles[6].vx = FX(3);
    EXPECT_FALSE(cpu_projectile_near(&m, 0));  // flying away
}

// ---------------------------------------------------------------------------
// CPU against CPU: every pairing on one stage runs a stock match to its end,
// and the recorded inputs re-simulate it checksum for checksum.

struct CpuRun {
    std::vector<VovurovInputFrame> inputs;
    std::vector<u32> sums;
    MatchState end;
};

static CpuRun run_cpu_match(i32 stage, i32 c1, i32 c2, i32 level, u32 seed) {
    CpuRun run;
    MatchState m;
    sim_reset(&m, 0, stage);
    m.fighters[0].character = c1;
    m.fighters[1].character = c2;
    CpuOpponent cpu[2];
    cpu_ai_init(&cpu[0], 0, level, seed ^ 0x5ec0dd1eu);
    cpu_ai_init(&cpu[1], 1, level, (seed ^ 0x5ec0dd1eu) + 7919u);
    while (m.phase != MATCH_PHASE_ENDED) {
        VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
        sim_step(&m, &in);
        run.inputs.push_back(in);
        run.sums.push_back(sim_checksum(&m));
    }
    run.end = m;
    return run;
}

TEST(SimCpu, EveryPairingPlaysToTheEndAndReplays) {
    const i32 stage = 0;
    i32 kos = 0;
    for (i32 c1 = 0; c1 < SIM_CHARACTER_COUNT; c1++) {
        for (i32 c2 = 0; c2 < SIM_CHARACTER_COUNT; c2++) {
            u32 seed = (u32)(c1 * 7 + c2 + 1);
            CpuRun run = run_cpu_match(stage, c1, c2, 2, seed);
            ASSERT_EQ(run.end.phase, MATCH_PHASE_ENDED);
            kos += (run.end.fighters[0].stocks <= 0) + (run.end.fighters[1].stocks <= 0);

            MatchState m;
            sim_reset(&m, 0, stage);
            m.fighters[0].character = c1;
            m.fighters[1].character = c2;
            for (size_t t = 0; t < run.inputs.size(); t++) {
                sim_step(&m, &run.inputs[t]);
                ASSERT_EQ(sim_checksum(&m), run.sums[t]) << c1 << " vs " << c2 << " tick " << t;
            }
        }
    }
    // The CPUs really fight: most matches end with a fighter out of stocks.
    EXPECT_GT(kos, SIM_CHARACTER_COUNT * SIM_CHARACTER_COUNT / 2);
}

TEST(SimCpu, SeedsChangeTheInputs) {
    CpuRun a = run_cpu_match(1, 1, 4, 1, 1);
    CpuRun b = run_cpu_match(1, 1, 4, 1, 2);
    CpuRun a2 = run_cpu_match(1, 1, 4, 1, 1);
    EXPECT_EQ(a.sums, a2.sums);  // same seed, same match
    size_t n = std::min(a.inputs.size(), b.inputs.size());
    b32 differ = a.inputs.size() != b.inputs.size();
    for (size_t t = 0; t < n && !differ; t++) differ = memcmp(&a.inputs[t], &b.inputs[t], sizeof(VovurovInputFrame)) != 0;
    EXPECT_TRUE(differ);
}
