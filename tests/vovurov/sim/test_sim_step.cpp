/*
 * Drives the match simulation and checks the state it leaves: countdown, endings by clock or
 * stocks, knock-out and respawn, fighter timers, the scripted demo inputs, stored checksums and
 * random input. The match tests build a MatchState, overwrite the few fields that set up a
 * situation and advance it with sim_tick. The timer tests call vovurov_step on a lone fighter, so
 * the match rules around it do not run. The golden tests feed sim_demo_input to sim_step from a
 * reset state and compare the checksums with a file, which works only while equal starts and
 * inputs give equal states.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/vovurov/sim/sim_demo.h"
#include "tests/support/qv_test.h"
#include "tests/vovurov/sim/sim_test_util.h"

// The byte comparison with a copy taken at reset shows that countdown input leaves no trace in
// either fighter, even in fields not named here. The phase changes at the end of the 120th tick,
// so the clock is still full at 28800 and loses its first unit on the tick in which a fighter can
// first act.
TEST(SimStep, CountdownFreezesTheFighters) {
    MatchState m;
    sim_reset(&m, 0, 2);
    MatchState start = m;
    for (i32 t = 0; t < SIM_COUNTDOWN_TICKS; t++) sim_tick(&m, sim_in(80, 0, VOVUROV_BUTTON_JUMP), sim_in(-80));
    EXPECT_EQ(m.phase, MATCH_PHASE_FIGHTING);
    EXPECT_EQ(m.phase_tick, 0);
    EXPECT_EQ(m.frame, 120u);
    EXPECT_EQ(m.timer, 28800);
    EXPECT_EQ(memcmp(m.fighters, start.fighters, sizeof(m.fighters)), 0);
    sim_tick(&m, sim_in(80));
    EXPECT_EQ(m.fighters[0].action, ACTION_DASH);  // first act on the tick after the 120th
    EXPECT_EQ(m.timer, 28799);
}

// Stocks are compared first, then lower damage wins, and a full tie gives -1. In the first row
// index 1 wins with 2 stocks to 1 although it carries 50 damage against 0, so damage must not be
// weighed before stocks.
TEST(SimStep, WinnerRule) {
    struct Case { i32 stocks1, stocks2, damage1, damage2, winner; };
    const Case cases[] = {
        {1, 2, 0, 50, 1}, {3, 2, 90, 0, 0}, {2, 2, FX(30), FX(10), 1}, {2, 2, FX(10), FX(30), 0}, {2, 2, 5, 5, -1},
    };
    for (const Case& c : cases) {
        MatchState m;
        sim_reset(&m, 0, 0);
        m.fighters[0].stocks = c.stocks1;
        m.fighters[1].stocks = c.stocks2;
        m.fighters[0].damage = c.damage1;
        m.fighters[1].damage = c.damage2;
        EXPECT_EQ(sim_winner(&m), c.winner);
    }
}

TEST(SimStep, MatchEndsOnTheClockOrTheLastStock) {
    // Time out at 2 stocks each: less damage wins.
    MatchState m;
    sim_reset(&m, 0, 0);
    m.phase = MATCH_PHASE_FIGHTING;
    // With one unit left, a single tick takes the clock to 0 and ends the match in the same call;
    // phase_tick then reads 0 because the new phase has just begun.
    m.timer = 1;
    m.fighters[0].stocks = m.fighters[1].stocks = 2;
    m.fighters[0].damage = FX(40);
    m.fighters[1].damage = FX(20);
    sim_tick(&m, sim_in());
    EXPECT_EQ(m.phase, MATCH_PHASE_ENDED);
    EXPECT_EQ(m.winner, 1);
    EXPECT_EQ(m.phase_tick, 0);

    // Both lose the last stock on one tick: damage (kept until respawn) decides.
    for (i32 d2 : {FX(10), FX(50)}) {
        sim_reset(&m, 0, 0);
        m.phase = MATCH_PHASE_FIGHTING;
        for (i32 p = 0; p < 2; p++) {
            m.fighters[p].stocks = 1;
            // Both fighters are airborne beyond the top blast line, so one tick takes the last
            // stock of both. The winner has to be decided after both are processed, or the first
            // one checked would simply lose.
            m.fighters[p].y = sim_stage(0)->blast_top + FX(1);
            m.fighters[p].ground = -1;
            m.fighters[p].action = ACTION_FALL;
        }
        m.fighters[0].damage = FX(50);
        m.fighters[1].damage = d2;
        sim_tick(&m, sim_in());
        EXPECT_EQ(m.fighters[0].stocks, 0);
        EXPECT_EQ(m.fighters[1].stocks, 0);
        EXPECT_EQ(m.fighters[0].action, ACTION_DEAD);
        EXPECT_EQ(m.phase, MATCH_PHASE_ENDED);
        // At 50 against 10 index 1 wins, and at 50 against 50 nobody does. Clearing damage at the
        // knock-out would turn both rounds into draws.
        EXPECT_EQ(m.winner, d2 == FX(50) ? -1 : 1);
        EXPECT_EQ(m.fighters[0].damage, FX(50));

        // Ended: only the counters move.
        MatchState ended = m;
        sim_tick(&m, sim_in(80));
        EXPECT_EQ(m.frame, ended.frame + 1);
        EXPECT_EQ(m.phase_tick, 1);
        EXPECT_EQ(memcmp(m.fighters, ended.fighters, sizeof(m.fighters)), 0);
    }
}

TEST(SimStep, KnockOutRespawnAndRebirth) {
    MatchState m = sim_match(4);
    const StageLayout* st = sim_stage(4);
    VovurovSimState& f = m.fighters[0];
    f.stocks = 1;
    f.damage = FX(80);
    // One raw fixed-point unit past the line is enough to count as out.
    f.x = st->blast_left - 1;
    f.ground = -1;
    f.action = ACTION_FALL;
    f.stale[0] = 3;
    f.stale_next = 1;
    f.held_item = 4;
    sim_tick(&m, sim_in());
    EXPECT_EQ(f.action, ACTION_DEAD);
    EXPECT_EQ(f.stocks, 4);  // endless: refilled at the end of the tick
    // The knock-out clears the held item and the stale entries at once, but damage stays until the
    // respawn because the winner rule may still need it.
    EXPECT_EQ(f.held_item, 0);
    EXPECT_EQ(f.stale[0], 0);
    EXPECT_EQ(f.stale_next, 0);
    EXPECT_EQ(f.damage, FX(80));

    // DEAD frames 0 to 58 wait; the tick at frame 59 respawns.
    i32 t = sim_tick_until(&m, sim_in(), ACTION_REBIRTH, 100);
    // 59 waiting ticks plus the one that respawns; the knock-out tick before them is not part of
    // the count.
    EXPECT_EQ(t, 60);
    EXPECT_EQ(f.x, st->spawn_x[0]);
    EXPECT_EQ(f.y, st->respawn_y);
    EXPECT_EQ(f.damage, 0);
    // One jump is marked as used although the fighter has not jumped, so it leaves the platform
    // with one fewer than its character's limit.
    EXPECT_EQ(f.jumps_used, 1);
    EXPECT_EQ(f.shield, FX(60));

    for (i32 i = 0; i < 50; i++) sim_tick(&m, sim_in(10, 10));  // inside the dead zone: stays put
    EXPECT_EQ(f.action, ACTION_REBIRTH);
    EXPECT_EQ(f.y, st->respawn_y);
    // A stick of 30 is outside the dead zone that 10 stays within. The fall begins in this same
    // tick, so y is already lower when intangible reads its full 120.
    sim_tick(&m, sim_in(30));
    EXPECT_EQ(f.action, ACTION_FALL);
    EXPECT_EQ(f.intangible, 120);
    EXPECT_LT(f.y, st->respawn_y);

    // Nobody moving: the platform gives way after frame 298.
    m = sim_match(4);
    m.fighters[0].action = ACTION_REBIRTH;
    m.fighters[0].ground = -1;
    // The fighter is put on the platform by hand, without a knock-out; the count of 300 relies on
    // action_frame starting at 0.
    m.fighters[0].y = st->respawn_y;
    t = sim_tick_until(&m, sim_in(), ACTION_FALL, 400);
    EXPECT_EQ(t, 300);  // frames 0 to 298 wait, frame 299 falls
}

// Steps the fighter alone, so the endless refill at the end of a match tick cannot hand stocks
// back. Frame 200 is past the respawn frame 59 and x is beyond the blast line, so a wrong respawn
// or a second knock-out would both show.
TEST(SimStep, DeadWithoutStocksStaysDead) {
    VovurovSimState f = sim_match(0).fighters[0];
    f.action = ACTION_DEAD;
    f.action_frame = 200;
    f.stocks = 0;
    f.x = sim_stage(0)->blast_left - FX(10);
    for (i32 t = 0; t < 500; t++) {
        VovurovInput in = sim_in(80, 80, VOVUROV_BUTTON_JUMP);
        EXPECT_TRUE(vovurov_step(&f, 0, &in, -1));
        // Advanced by hand because the step runs here without the match tick around it.
        f.action_frame++;
    }
    EXPECT_EQ(f.action, ACTION_DEAD);
    EXPECT_EQ(f.stocks, 0);  // never knocked out twice
}

TEST(SimStep, TimersInsideTheFighterStep) {
    VovurovSimState f = sim_match(0).fighters[0];
    VovurovInput shield = sim_in(0, 0, VOVUROV_BUTTON_SHIELD_L);
    VovurovInput none = sim_in();
    f.ground = -1;
    f.action = ACTION_FALL;
    f.y = FX(30);
    vovurov_step(&f, 0, &shield, -1);
    EXPECT_EQ(f.tech_window, 20);
    EXPECT_EQ(f.tech_lockout, 40);
    EXPECT_EQ(f.landcancel_window, 7);
    for (i32 t = 0; t < 10; t++) vovurov_step(&f, 0, &none, -1);
    vovurov_step(&f, 0, &shield, -1);  // again within 40 ticks: no new window
    // The first press gave 20 and eleven steps have passed, which leaves 9. The lockout reads 40
    // and not 29, so a press that opens no window still restarts it, and repeated pressing keeps
    // the window shut.
    EXPECT_EQ(f.tech_window, 9);
    EXPECT_EQ(f.tech_lockout, 40);

    // Hitlag freezes the fighter and counts down.
    VovurovSimState g = sim_match(0).fighters[0];
    g.hitlag = 2;
    g.x = 5;
    g.vx = FX(3);
    VovurovInput run = sim_in(80);
    // A false return means hitlag used up the step. A hitlag of 2 costs two whole steps, in which
    // x stays put despite vx, and the third step runs normally.
    EXPECT_FALSE(vovurov_step(&g, 0, &run, -1));
    EXPECT_FALSE(vovurov_step(&g, 0, &run, -1));
    EXPECT_EQ(g.x, 5);
    EXPECT_EQ(g.hitlag, 0);
    EXPECT_TRUE(vovurov_step(&g, 0, &run, -1));

    // Shield regrows outside the guard states; knockback speed decays.
    VovurovSimState h = sim_match(0).fighters[0];
    h.shield = FX(10);
    h.kb_vx = FX(2);
    vovurov_step(&h, 0, &none, -1);
    // The regrowth of one step in raw units, about 0.07 with 16 fraction bits.
    EXPECT_EQ(h.shield, FX(10) + 4588);
    // Knockback loses 3342 raw units of speed a step. The expected value repeats the scaling by
    // (speed - 3342) / speed with the same fixed-point helpers, so that rounding agrees to the
    // last bit.
    EXPECT_EQ(h.kb_vx, fx_mul(FX(2), fx_div(FX(2) - 3342, FX(2))));
    // Less than one step's loss of 3342: the speed must stop at 0 and not turn negative.
    h.kb_vx = 3000;
    vovurov_step(&h, 0, &none, -1);
    EXPECT_EQ(h.kb_vx, 0);
}

TEST(SimStep, CapturedFighterWithoutPartnerIsCut) {
    MatchState m = sim_match(0);
    m.fighters[1].action = ACTION_CAPTURE_WAIT;
    // A captured state with no partner has nobody to end it, so one tick must release the fighter.
    // Its new state begins at frame -1, the lowest value the random test below accepts.
    m.fighters[1].grab_partner = -1;
    sim_tick(&m, sim_in());
    EXPECT_EQ(m.fighters[1].action, ACTION_CAPTURE_CUT);
    EXPECT_EQ(m.fighters[1].action_frame, -1);
}

// Several rows sit on the edges of the script: player 0 holds down at tick 202 and is neutral at
// 203, and player 1 holds right at 299 and is neutral at 300. Player 2 is outside the match and
// gets neutral input.
TEST(SimDemo, ScriptInputs) {
    struct Case { u32 tick; i32 player; i32 x, y; u16 buttons; u8 trigger; };
    const Case cases[] = {
        {0, 0, 80, 0, 0, 0},   {25, 0, -80, 0, 0, 0}, {40, 0, 0, 0, 0, 0},
        {71, 0, 0, 0, 4, 0},   {78, 0, 56, -56, 0x40, 140}, {202, 0, 0, -80, 0, 0},
        {203, 0, 0, 0, 0, 0},  {0, 1, -40, 0, 0, 0},  {41, 1, 0, 0, 4, 0},
        {131, 1, 0, -80, 0, 0}, {299, 1, 80, 0, 0, 0}, {300, 1, 0, 0, 0, 0},
        {100, 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VovurovInput in = sim_demo_input(c.tick, c.player);
        EXPECT_EQ(in.stick_x, c.x) << c.tick << " " << c.player;
        EXPECT_EQ(in.stick_y, c.y) << c.tick << " " << c.player;
        EXPECT_EQ(in.buttons, c.buttons) << c.tick << " " << c.player;
        EXPECT_EQ(in.trigger, c.trigger) << c.tick << " " << c.player;
        EXPECT_EQ(in.cstick_x, 0);
        EXPECT_EQ(in.reserved, 0);
    }
}

// ---------------------------------------------------------------------------
// Goldens: the demo from the reset state, checksum after every tick. The file
// beside this test is written by the simulation itself (run the test with
// VOVUROV_SIM_WRITE_GOLDENS=1) and reviewed like code.

struct GoldenCase {
    // The stage and both characters of one demo run.
    i32 stage, c1, c2;
};

// Every stage is run with character 0 on both sides, then each other character once as the first
// fighter; c = 1 gives stage 1 with characters 1 and 4. The stored file follows this order, so a
// new stage or character, or a reordering, needs new goldens.
static std::vector<GoldenCase> golden_cases() {
    std::vector<GoldenCase> cases;
    for (i32 s = 0; s < SIM_STAGE_COUNT; s++) cases.push_back({s, 0, 0});
    for (i32 c = 1; c < SIM_CHARACTER_COUNT; c++) cases.push_back({c % SIM_STAGE_COUNT, c, (c + 3) % SIM_CHARACTER_COUNT});
    return cases;
}

static std::string run_golden(const GoldenCase& g) {
    // The demo's practice rules: an endless match.
    MatchState m;
    sim_reset(&m, 1, g.stage);
    // The characters are set after the reset, which would otherwise overwrite them.
    m.fighters[0].character = g.c1;
    m.fighters[1].character = g.c2;
    std::ostringstream out;
    out << "stage " << g.stage << " characters " << g.c1 << " " << g.c2 << "\n";
    for (u32 t = 0; t < SIM_DEMO_TICKS; t++) {
        VovurovInputFrame in = {{sim_demo_input(t, 0), sim_demo_input(t, 1)}};
        sim_step(&m, &in);
        // Eight hex digits and the terminator fit. The fixed width means a changed checksum alters
        // the text but not its length.
        char buf[16];
        snprintf(buf, sizeof(buf), "%08x", sim_checksum(&m));
        out << buf << ((t % 10 == 9) ? "\n" : " ");
    }
    return out.str();
}

static std::string golden_path() { return qv_test_source_path("tests/vovurov/sim/golden_demo_checksums.txt"); }

TEST(SimGolden, DemoChecksumsMatchTheStoredSequence) {
    std::string produced;
    for (const GoldenCase& g : golden_cases()) produced += run_golden(g);
    const char* write = getenv("VOVUROV_SIM_WRITE_GOLDENS");
    if (write && strcmp(write, "1") == 0) {
        std::ofstream(golden_path()) << produced;
        // Skipping keeps a run that wrote the goldens from being reported as a successful
        // comparison.
        GTEST_SKIP() << "goldens written to " << golden_path();
    }
    std::ifstream file(golden_path());
    ASSERT_TRUE(file.good()) << "missing " << golden_path();
    std::stringstream stored;
    stored << file.rdbuf();
    std::string expected = stored.str();
    // The loop below stops at the shorter text, so missing or extra output at the end has to be
    // caught here. A size mismatch points to changed cases or tick counts, not to a changed
    // checksum.
    ASSERT_EQ(produced.size(), expected.size());
    // Report the first differing line, not 8000 values.
    std::istringstream a(produced), b(expected);
    std::string la, lb;
    for (i32 line = 1; std::getline(a, la) && std::getline(b, lb); line++) {
        ASSERT_EQ(la, lb) << "golden line " << line;
    }
}

TEST(SimGolden, DemoMovesTheFighters) {
    // The goldens only guard something if the demo exercises the fighters.
    MatchState m;
    sim_reset(&m, 1, 0);
    // Collects the states of both fighters, read after the step, so a state entered and left
    // within one step is not recorded.
    b32 seen[ACTION_COUNT] = {};
    for (u32 t = 0; t < SIM_DEMO_TICKS; t++) {
        VovurovInputFrame in = {{sim_demo_input(t, 0), sim_demo_input(t, 1)}};
        sim_step(&m, &in);
        for (i32 p = 0; p < 2; p++) {
            i32 a = m.fighters[p].action;
            if (a >= 0 && a < ACTION_COUNT) seen[a] = 1;
        }
    }
    for (i32 a : {ACTION_WALK, ACTION_DASH, ACTION_KNEE_BEND, ACTION_JUMP, ACTION_ESCAPE_AIR, ACTION_LANDING_SPECIAL,
                  ACTION_SQUAT, ACTION_FALL, ACTION_LANDING}) {
        EXPECT_TRUE(seen[a]) << sim_action_name(a);
    }
}

// Arbitrary input bytes (a peer or a replay may send anything) on every stage
// and character keep the fighters inside their invariants; the sanitizer
// build also checks the arithmetic.
TEST(SimStep, RandomInputsKeepInvariants) {
    u32 seed = 12345;
    // A linear congruential generator; unsigned wrap-around is well defined, and the weaker low 8
    // bits are dropped. The fixed seed makes failures repeatable, but the sequence runs on through
    // the loops, so changing their order or length changes the inputs of later cases.
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (i32 c = 0; c < SIM_CHARACTER_COUNT; c++) {
        for (i32 s = 0; s < SIM_STAGE_COUNT; s++) {
            MatchState m = sim_match(s, c, (c + s) % SIM_CHARACTER_COUNT);
            i32 count = sim_stage(s)->segment_count;
            VovurovInput held[2] = {};
            for (i32 t = 0; t < 1500; t++) {
                for (i32 p = 0; p < 2; p++) {
                    // Hold an input for a few ticks so that runs and jumps develop.
                    if (next() % 6 == 0) {
                        u32 r = next();
                        // The cast covers the full range from -128 to 127, beyond the 80 that the
                        // scripted inputs use.
                        held[p].stick_x = (i8)(r & 0xFF);
                        held[p].stick_y = (i8)((r >> 8) & 0xFF);
                        u32 q = next();
                        held[p].cstick_x = (i8)(q & 0xFF);
                        held[p].cstick_y = (i8)((q >> 8) & 0xFF);
                        held[p].trigger = (u8)(next() & 0xFF);
                        held[p].buttons = (u16)(next() & 0x7F);
                    }
                }
                sim_tick(&m, held[0], held[1]);
                for (i32 p = 0; p < 2; p++) {
                    const VovurovSimState& f = m.fighters[p];
                    const VovurovPhysics* ph = sim_physics(f.character);
                    ASSERT_GE(f.action, 0);
                    ASSERT_LT(f.action, ACTION_COUNT);
                    ASSERT_GE(f.ground, -1);
                    ASSERT_LT(f.ground, count);
                    ASSERT_GE(f.shield, 0);
                    ASSERT_LE(f.shield, FX(60));
                    ASSERT_GE(f.jumps_used, 0);
                    ASSERT_LE(f.jumps_used, ph->jumps);
                    ASSERT_TRUE(f.facing == 1 || f.facing == -1);
                    ASSERT_GE(f.action_frame, -1);
                    ASSERT_TRUE(f.ledge >= -1 && f.ledge <= 1);
                    // Endless matches refill stocks before the tick ends, so 0 is not visible
                    // here.
                    ASSERT_GE(f.stocks, 1);
                    if (f.ground >= 0) {
                        // A grounded fighter stands exactly on its segment, with no tolerance.
                        ASSERT_EQ(f.y, sim_stage(s)->segments[f.ground].y);
                    }
                }
                // Both may be off the ledges at -1, but two fighters must not hold the same ledge.
                ASSERT_TRUE(m.fighters[0].ledge < 0 || m.fighters[0].ledge != m.fighters[1].ledge);
            }
        }
    }
}
