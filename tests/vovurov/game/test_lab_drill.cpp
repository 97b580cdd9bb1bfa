// The study's drills, played by key presses through the local driver as a player would (the judges
// see the real simulation's outcome), with crafted fighter records where a rule's edge cannot be
// reached by play; the score, the restore after an attempt, the start and end of a drill and the
// drill panel.
#include <string.h>

#include <initializer_list>
#include <string>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/lab_fixture.h"
#include "tests/vovurov/game/match_state_same.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// Checks how the drills judge, score and restore. LabDrill binds P1's keys and turns a list of
// held keys into one driver tick; the driver steps the match and lets the running drill judge it,
// and the tests read the outcome from the lab block, the fighters and the drill message. Where a
// judge is called directly, it gets the match before and after a tick as crafted records and works
// on counters the test has set. A drill is started first, since the start sets up the match,
// clears the counters and keeps the state that a restore goes back to.
const u32 KEYS[] = {INPUT_KEY_J, INPUT_KEY_SPACE, INPUT_KEY_L, INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_LEFT,
                    INPUT_KEY_RIGHT};

// P1 on the keyboard (J attack, space jump, L shield, the arrows); P2 reads no keys, so the dummy's
// own input is all it gets. The fixture's picks are Thrane (3) for P1 and Pomfret (5) for P2.
struct LabDrill : Lab {
    void SetUp() override {
        // The base set-up has to come first, because the key binds below are written into the game
        // it provides.
        Lab::SetUp();
        VovurovKeyBinds none;
        memset(&none, 0xff, sizeof none);  // -1: unbound
        // Starting from the unbound set means that an action not named here has no key at all, so
        // a stray default cannot reach P1.
        VovurovKeyBinds k = none;
        k.attack = INPUT_KEY_J;
        k.jump = INPUT_KEY_SPACE;
        k.shield = INPUT_KEY_L;
        k.up = INPUT_KEY_UP;
        k.down = INPUT_KEY_DOWN;
        k.left = INPUT_KEY_LEFT;
        k.right = INPUT_KEY_RIGHT;
        game()->profile.settings.keys_p1 = k;
        game()->profile.settings.keys_p2 = none;
    }
    // One tick of the driver with exactly these keys held.
    void tick(std::initializer_list<u32> held = {}) {
        // Only changes are sent: a key held over two ticks is pressed once and stays down, and one
        // left out of the list is released. A key that is not in KEYS is ignored, so a new one
        // must be added there as well as bound in SetUp.
        for (u32 key : KEYS) {
            bool on = false;
            for (u32 h : held) on = on || h == key;
            if (on && !in.keys[key].down) press(key);
            if (!on && in.keys[key].down) release(key);
        }
        drive(1);
    }
    VovurovSimState* p1() { return &match()->fighters[0]; }
    VovurovSimState* p2() { return &match()->fighters[1]; }
    std::string message() const { return block->lab.drill_message.value; }
    // The tick after a restore: the drill's start state stepped once with that tick's inputs.
    bool restored_and_stepped() {
        // The driver restores and then steps within one tick, so the match is never seen equal to
        // the start state itself. Stepping a copy with the same inputs gives the state to expect
        // and leaves drill_start untouched.
        MatchState expect = lab()->drill_start;
        sim_step(&expect, &game()->last_inputs);
        return same(expect, *match());
    }

    // A short hop (jump for one tick) with a neutral aerial on the first tick in the air and L for
    // one tick at tick l (none when l < 0); runs ticks ticks. The tick P1 landed, or -1.
    i32 short_hop_nair(i32 l, i32 ticks) {
        i32 landed = -1;
        bool attacked = false;
        for (i32 t = 0; t < ticks; t++) {
            // The action is read before the tick, so J goes out on the tick after the one that
            // brought P1 into the jump. The attacked flag keeps it to a single press while the
            // jump action lasts.
            const bool attack = !attacked && p1()->action == ACTION_JUMP;
            attacked = attacked || attack;
            if (t == 0) {
                // Space is down on this tick alone, and letting go so early is what makes the hop
                // short. L is not sent on tick 0.
                tick({INPUT_KEY_SPACE});
            } else if (attack) {
                tick(t == l ? std::initializer_list<u32>{INPUT_KEY_J, INPUT_KEY_L} : std::initializer_list<u32>{INPUT_KEY_J});
            } else if (t == l) {
                tick({INPUT_KEY_L});
            } else {
                tick();
            }
            // Only the first landing counts; later ticks in the same landing action must not move
            // it.
            if (landed < 0 && p1()->action == ACTION_LANDING) landed = t;
        }
        return landed;
    }
};

// ---------------------------------------------------------------------------
// LAND-CANCEL

TEST_F(LabDrill, LandCancelJudgesThePressAgainstTheLandingThatTheSimulationGave) {
    lab_drill_start(game(), LAB_DRILL_LAND_CANCEL);
    // A run without L measures the landing tick, and the cases below are placed from it. With a
    // landing on tick 20, for example, the row of -10 presses L on tick 10 and the row of 3 on
    // tick 23.
    const i32 land = short_hop_nair(-1, 60);
    // More than 15 ticks leaves room for the earliest press, ten ticks before the landing, to fall
    // after the jump has begun.
    ASSERT_GT(land, 15) << "the short-hopped aerial never landed";
    const struct {
        i32 l;  // the tick of the L press, from the landing; none when absent
        bool press;
        const char* text;
        i32 last;
    } cases[] = {
        {-1, true, "LAND-CANCELLED: L 1 FRAMES BEFORE LANDING, LAG 7 NOT 15", 1},
        {-10, true, "TOO EARLY: L CAME 10 FRAMES BEFORE LANDING", -1},
        {3, true, "TOO LATE: L CAME 3 FRAMES AFTER LANDING", -1},
        {0, false, "NO L PRESS", -1},
        // The simulation also cancels with L on the landing tick; the message reads 0 ticks then.
        {0, true, "LAND-CANCELLED: L 0 FRAMES BEFORE LANDING, LAG 7 NOT 15", 1},
    };
    for (const auto& c : cases) {
        lab_drill_start(game(), LAB_DRILL_LAND_CANCEL);
        // The run must land on the measured tick again, or the distances in the expected messages
        // would mean nothing.
        EXPECT_EQ(short_hop_nair(c.press ? land + c.l : -1, land + 16), land) << c.text;
        if (c.press) {
            // These extra ticks give a second verdict the chance to appear; the count of tries
            // must still be 1 after them.
            for (i32 t = 0; t < 4; t++) tick();
        } else {
            // The late window runs 16 ticks from the landing: it closes on the next one.
            EXPECT_EQ(lab()->drill_tries, 0) << c.text;
            // The mark counts from 0 on the landing tick, and the run ended 15 ticks after that,
            // so it reads 15 with the verdict still open.
            EXPECT_EQ(lab()->drill_mark, 15) << c.text;
            tick();
        }
        EXPECT_EQ(lab()->drill_tries, 1) << c.text;
        EXPECT_EQ(message(), c.text);
        EXPECT_EQ(lab()->drill_last, c.last) << c.text;
        // No restore is scheduled: in this drill P1 plays on from where the landing left it.
        EXPECT_EQ(lab()->drill_reset, 0) << c.text;
    }
}

TEST_F(LabDrill, LandCancelLeavesAnAerialWithoutLagToCancelUnjudged) {
    lab_drill_start(game(), LAB_DRILL_LAND_CANCEL);
    const i32 c = p1()->character;
    const i32 plain = sim_physics(c)->landing_lag;
    i32 lagless = -1;
    // Takes the first aerial whose landing lag is no more than the plain landing's, so there is
    // nothing for L to cancel.
    for (i32 m = 0; m < SIM_MOVE_COUNT && lagless < 0; m++) {
        if (sim_move_get(c, m, 1)->landing_lag <= plain) lagless = m;
    }
    ASSERT_GE(lagless, 0);
    // The neutral aerial has to lie on the other side of that limit, or the two rows would not
    // show the difference.
    ASSERT_GT(sim_move_get(c, MOVE_NAIR, 1)->landing_lag, plain);
    const struct {
        i32 move;
        i32 tries;
    } cases[] = {{lagless, 0}, {MOVE_NAIR, 1}};
    for (const auto& k : cases) {
        VovurovSimState before = *p1(), now = *p1();
        before.action = ACTION_ATTACK_AIR;
        before.move = k.move;
        before.move_air = 1;
        // A ground of -1 means airborne. Together with the landing action in the other record this
        // makes a touchdown between two ticks.
        before.ground = -1;
        now.action = ACTION_LANDING;
        now.lag = 15;  // neither the plain lag nor a float landing
        lab()->drill_tries = 0;
        // The judge first ages the press by one tick, from 4 to 5. The lagless move leaves it at 5
        // with no verdict, while the neutral aerial is judged with 5 in its message and the count
        // goes back to -1.
        lab()->drill_count = 4;  // L came earlier in the aerial
        lab_judge_landcancel(game(), &before, &now);
        EXPECT_EQ(lab()->drill_tries, k.tries) << k.move;
        EXPECT_EQ(lab()->drill_count, k.tries ? -1 : 5) << k.move;
        EXPECT_EQ(lab()->drill_armed, 0) << k.move;
    }
    EXPECT_EQ(message(), "TOO EARLY: L CAME 5 FRAMES BEFORE LANDING");
}

// ---------------------------------------------------------------------------
// WAVEDASH

TEST_F(LabDrill, WavedashRatesTheAirTickOfTheDodgeAndKeepsTheStreak) {
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    const struct {
        i32 dodge;  // the tick of L from the jump press; JUMP comes 4 ticks after it
        const char* text;
        i32 streak, best;
    } cases[] = {
        {5, "PERFECT: DODGE ON AIR FRAME 1, SLID 13.1 UNITS", 1, 1},
        {6, "GOOD: DODGE ON AIR FRAME 3, SLID 11.5 UNITS", 2, 2},
        {7, "LATE: DODGE ON AIR FRAME 4, SLID 11.8 UNITS", 0, 2},
    };
    i32 tries = 0;
    for (const auto& c : cases) {
        // One try takes 40 ticks: jump on tick 0, down and right held from 2 to 29 with L added on
        // the dodge tick alone, then ten ticks of nothing so that P1 is standing again for the
        // next row.
        for (i32 t = 0; t < 40; t++) {
            if (t == 0) {
                tick({INPUT_KEY_SPACE});
            } else if (t >= 2 && t < 30) {
                if (t == c.dodge) {
                    tick({INPUT_KEY_DOWN, INPUT_KEY_RIGHT, INPUT_KEY_L});
                } else {
                    tick({INPUT_KEY_DOWN, INPUT_KEY_RIGHT});
                }
            } else {
                tick();
            }
        }
        tries++;
        EXPECT_EQ(lab()->drill_tries, tries) << c.text;
        EXPECT_EQ(message(), c.text);
        // The rows share one drill start, so the score carries over: two good tries bring the
        // streak to 2, and the late one puts it to 0 but leaves the best at 2.
        EXPECT_EQ(lab()->drill_streak, c.streak) << c.text;
        EXPECT_EQ(lab()->drill_best, c.best) << c.text;
        EXPECT_EQ(lab()->drill_last, c.streak ? 1 : -1) << c.text;
        EXPECT_EQ(p1()->action, ACTION_WAIT) << c.text;
    }
}

TEST_F(LabDrill, WavedashWithoutADodgeFailsAfterTwentyAirTicksBeforeTheLanding) {
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    tick({INPUT_KEY_SPACE});
    i32 air = 0;
    while (lab()->drill_tries == 0 && air < 60) {
        tick();
        if (p1()->ground < 0) air++;
    }
    // Twenty ticks in the air are allowed without a dodge; the verdict falls on the 21st, with P1
    // still above the floor.
    EXPECT_EQ(air, 21);
    EXPECT_LT(p1()->ground, 0);
    EXPECT_EQ(message(), "NO AIR DODGE: PRESS L RIGHT AFTER THE JUMP");
    EXPECT_EQ(lab()->drill_last, -1);
    // The landing that follows is no second attempt.
    for (i32 t = 0; t < 30; t++) tick();
    EXPECT_EQ(lab()->drill_tries, 1);
}

TEST_F(LabDrill, WavedashDodgeThatNeverMeetsTheGroundFails) {
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    // A full hop, then a dodge straight sideways at its top.
    for (i32 t = 0; t < 14; t++) tick({INPUT_KEY_SPACE});
    tick({INPUT_KEY_RIGHT, INPUT_KEY_L});
    ASSERT_EQ(p1()->action, ACTION_ESCAPE_AIR);
    // The count starts at 1 because the tick above was already the first of the dodge. The verdict
    // on the 13th comes while the dodge is still running, so it does not wait for P1 to fall.
    i32 dodging = 1;
    while (lab()->drill_tries == 0 && dodging < 40) {
        tick();
        dodging++;
    }
    EXPECT_EQ(dodging, 13);
    EXPECT_EQ(p1()->action, ACTION_ESCAPE_AIR);
    EXPECT_EQ(message(), "THE DODGE NEVER REACHED THE GROUND: AIM IT LOWER");
    EXPECT_EQ(lab()->drill_last, -1);
}

// ---------------------------------------------------------------------------
// LEDGEDASH

TEST_F(LabDrill, LedgedashHangsP1OnTheLeftLedgeAsTheSimulationsOwnCatchDoes) {
    lab_drill_start(game(), LAB_DRILL_LEDGEDASH);
    const VovurovSimState hung = *p1();
    const StageLedge& ledge = sim_stage(match()->stage)->ledges[0];
    ASSERT_EQ(ledge.outward, -1);
    EXPECT_EQ(hung.ledge, 0);
    EXPECT_EQ(hung.x, ledge.hang_x);
    // P1 hangs three quarters of its height below the ledge: a fighter 8 units tall would be 6
    // units under it.
    EXPECT_EQ(hung.y, ledge.y - sim_physics(hung.character)->height * 3 / 4);
    EXPECT_EQ(hung.facing, 1);
    EXPECT_EQ(hung.ground, -1);
    EXPECT_EQ(hung.intangible, 37);
    EXPECT_EQ(hung.action, ACTION_CLIFF_CATCH);
    EXPECT_EQ(hung.action_frame, -1);
    EXPECT_EQ(lab()->drill_armed, 1);
    EXPECT_TRUE(same(lab()->drill_start, *match()));

    // The simulation catching the same ledge from a fall beside it leaves the same record.
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    VovurovSimState* f = p1();
    // P1 starts two units outside the ledge and one unit under the hanging height, sinking slowly,
    // so the simulation's own catch takes hold within a few ticks.
    f->x = ledge.x - FX(2);
    f->y = hung.y - FX(1);
    f->vx = 0;
    f->vy = -FX_ONE / 4;
    f->ground = -1;
    f->facing = 1;
    f->jumps_used = 2;
    vovurov_set_action(f, ACTION_FALL);
    const VovurovInputFrame none = {};
    // The match is stepped directly, without the driver, so no drill can judge or restore it
    // during the fall.
    for (i32 t = 0; t < 10 && f->action != ACTION_CLIFF_CATCH; t++) sim_step(match(), &none);
    ASSERT_EQ(f->action, ACTION_CLIFF_CATCH);
    VovurovSimState caught = *f;
    caught.action_frame = -1;  // the catching tick ran it on to 0
    VovurovSimState mine = hung;
    // What the fall itself changed and a catch keeps: the stick's history and the ledge timers.
    mine.prev_stick_x = caught.prev_stick_x, mine.prev_stick_y = caught.prev_stick_y;
    mine.stick_x_age = caught.stick_x_age, mine.stick_y_age = caught.stick_y_age;
    mine.prev_buttons = caught.prev_buttons, mine.prev_trigger = caught.prev_trigger;
    mine.landcancel_window = caught.landcancel_window, mine.tech_window = caught.tech_window;
    mine.shield = caught.shield;
    // Comparing the whole record catches a field that the drill's set-up leaves different from a
    // real catch, including one added to the fighter later.
    EXPECT_EQ(memcmp(&mine, &caught, sizeof mine), 0);
}

TEST_F(LabDrill, LedgedashMissingTheStageFailsAndTwentyTicksLaterP1HangsAgain) {
    lab_drill_start(game(), LAB_DRILL_LEDGEDASH);
    const i32 top = sim_stage(match()->stage)->ledges[0].y;
    i32 t = 0;
    while (lab()->drill_tries == 0 && t++ < 200) tick({INPUT_KEY_DOWN});
    EXPECT_EQ(message(), "MISSED THE STAGE");
    EXPECT_EQ(lab()->drill_last, -1);
    // The miss is called only once P1 is more than 70 units below the ledge, not as soon as it
    // drops under the floor.
    EXPECT_LT(p1()->y, top - FX(70));
    EXPECT_EQ(lab()->drill_reset, 20);
    // The wait is 20 ticks: 19 of them bring it to 1 with P1 still falling, and the next one
    // reaches 0 and restores.
    for (t = 0; t < 19; t++) tick();
    EXPECT_EQ(lab()->drill_reset, 1);
    EXPECT_EQ(p1()->ledge, -1);
    EXPECT_EQ(lab()->drill_tries, 1);  // no judging while the restore waits
    tick();
    EXPECT_EQ(lab()->drill_reset, 0);
    // The kept start state still has its full intangibility, so the second attempt is worth as
    // much as the first.
    EXPECT_EQ(lab()->drill_start.fighters[0].intangible, 37);
    EXPECT_TRUE(restored_and_stepped());
    EXPECT_EQ(p1()->action, ACTION_CLIFF_CATCH);
    EXPECT_EQ(p1()->ledge, 0);
    EXPECT_EQ(lab()->drill_armed, 1);
    EXPECT_EQ(lab()->drill_count, -1);
}

TEST_F(LabDrill, LedgedashWavelandIsJudgedByTheIntangibilityLeft) {
    const struct {
        i32 hang;  // ticks on the ledge before dropping
        const char* text;
        i32 last;
    } cases[] = {
        {8, "GALINT 18   JUMP ON 2, DODGE ON 9", 1},
        {40, "GALINT 0   JUMP ON 2, DODGE ON 9", -1},  // the ledge's intangibility ran out while hanging
    };
    for (const auto& c : cases) {
        lab_drill_start(game(), LAB_DRILL_LEDGEDASH);
        // Drop, double jump toward the stage, and dodge down and in once above the floor.
        for (i32 t = 0; t < c.hang + 12 && lab()->drill_tries == 0; t++) {
            if (t < c.hang) {
                tick();
            } else if (t == c.hang) {
                tick({INPUT_KEY_DOWN});
            } else if (t == c.hang + 1) {
                tick({INPUT_KEY_SPACE, INPUT_KEY_RIGHT});
            } else if (t == c.hang + 8) {
                tick({INPUT_KEY_DOWN, INPUT_KEY_RIGHT, INPUT_KEY_L});
            } else {
                tick({INPUT_KEY_RIGHT});
            }
        }
        EXPECT_EQ(message(), c.text);
        EXPECT_EQ(lab()->drill_last, c.last) << c.text;
        // The waveland is judged on touching down, so P1 is still in its special landing when the
        // message appears.
        EXPECT_EQ(p1()->action, ACTION_LANDING_SPECIAL) << c.text;
        EXPECT_EQ(lab()->drill_reset, 45) << c.text;
    }
}

TEST_F(LabDrill, LedgedashOtherEndsOfAnAttempt) {
    lab_drill_start(game(), LAB_DRILL_LEDGEDASH);
    const struct {
        i32 action;
        b32 grounded;
        const char* text;
        i32 reset;
    } cases[] = {
        {ACTION_CLIFF_WAIT, 0, "REGRABBED THE LEDGE", 30},
        {ACTION_CLIFF_CLIMB, 0, "GOT UP FROM THE LEDGE INSTEAD", 30},
        {ACTION_CLIFF_ATTACK, 0, "GOT UP FROM THE LEDGE INSTEAD", 30},
        {ACTION_DEAD, 0, "MISSED THE STAGE", 20},
        {ACTION_LANDING, 1, "LANDED WITHOUT A WAVELAND", 45},
        {ACTION_FALL, 0, nullptr, 0},  // still on its way
    };
    for (const auto& c : cases) {
        VovurovSimState before = *p1(), now = *p1();
        before.action = ACTION_FALL;
        now.action = c.action;
        now.ground = c.grounded ? 0 : -1;
        // The airborne rows are put above the floor, so height alone cannot make them a miss: the
        // dead row fails by its action, and the falling row stays open.
        now.y = c.grounded ? 0 : FX(5);
        // A verdict disarms the drill and starts the restore wait, so both are set back for each
        // row, as is the message, which would otherwise linger into the row that expects none.
        lab()->drill_armed = 1;
        lab()->drill_reset = 0;
        lab()->drill_count = 5;  // off the ledge for a while
        string64_set_cstr(&lab()->drill_message, "");
        lab_judge_ledgedash(game(), &before, &now);
        EXPECT_EQ(message(), c.text ? c.text : "") << c.action;
        EXPECT_EQ(lab()->drill_reset, c.reset) << c.action;
        EXPECT_EQ(lab()->drill_armed, c.text ? 0 : 1) << c.action;
        // The count goes on by one in every row, whether or not the attempt ended.
        EXPECT_EQ(lab()->drill_count, 6) << c.action;
    }
}

// ---------------------------------------------------------------------------
// TECH CHASE

TEST_F(LabDrill, TechChaseSetsTheDummyTumblingAboveItsStart) {
    // Each option gets a value the drill has no use for. The start must overwrite those that would
    // make the dummy's fall differ between tries, but leave the out-of-shield choice alone.
    lab()->out_of_shield = LAB_OOS_GRAB;
    lab()->cpu_behaviour = LAB_CPU_JUMP;
    lab()->cpu_di = LAB_DI_OUT;
    lab()->after_hitstun = LAB_AFTER_NAIR;
    // A freshly reset match on the same stage gives the dummy's normal starting height, from which
    // the 30 units are measured.
    MatchState fresh;
    sim_reset(&fresh, 1, match()->stage);
    lab_drill_start(game(), LAB_DRILL_TECH_CHASE);
    EXPECT_EQ(lab()->cpu_behaviour, LAB_CPU_STAND);
    EXPECT_EQ(lab()->cpu_di, LAB_DI_NONE);
    EXPECT_EQ(lab()->cpu_tech, LAB_TECH_RANDOM);
    EXPECT_EQ(lab()->after_hitstun, LAB_AFTER_NONE);
    EXPECT_EQ(lab()->out_of_shield, LAB_OOS_GRAB);
    EXPECT_EQ(lab()->cpu_percent, 80);
    EXPECT_EQ(p2()->damage, FX(80));
    EXPECT_EQ(p1()->x, FX(-20));
    EXPECT_EQ(p1()->facing, 1);
    EXPECT_EQ(p2()->x, 0);
    EXPECT_EQ(p2()->y, fresh.fighters[1].y + FX(30));
    EXPECT_EQ(p2()->facing, -1);
    EXPECT_EQ(p2()->action, ACTION_DAMAGE_FALL);
    EXPECT_EQ(p2()->action_frame, -1);
    EXPECT_EQ(p2()->ground, -1);
    // The drill arms only when the dummy has come down, so nothing is judged while it tumbles.
    EXPECT_EQ(lab()->drill_armed, 0);
    EXPECT_TRUE(same(lab()->drill_start, *match()));
}

TEST_F(LabDrill, TechChaseHitOnAMissedTechIsACatchAndSixtyTicksLaterTheDummyTumblesAgain) {
    lab_drill_start(game(), LAB_DRILL_TECH_CHASE);
    // The tech choice is fixed after the start, because the start itself puts it on random.
    lab()->cpu_tech = LAB_TECH_MISS;
    p1()->x = FX(-7);  // within a jab of where the dummy comes down
    i32 t = 0;
    while (p2()->action != ACTION_DOWN_BOUND && t++ < 120) tick();
    ASSERT_EQ(p2()->action, ACTION_DOWN_BOUND);
    EXPECT_EQ(lab()->drill_armed, 1);
    EXPECT_EQ(lab()->drill_tries, 0);  // no verdict on the arming tick
    // J is down for one tick; the loop then waits for the jab to connect, within what is left of
    // the 120 ticks shared with the fall.
    tick({INPUT_KEY_J});
    while (lab()->drill_tries == 0 && t++ < 120) tick();
    EXPECT_EQ(message(), "CAUGHT: THEY MISSED THE TECH");
    EXPECT_EQ(lab()->drill_last, 1);
    // Hitlag above 0 shows that the verdict came with the hit itself.
    EXPECT_GT(p2()->hitlag, 0);
    EXPECT_EQ(lab()->drill_reset, 60);
    for (t = 0; t < 60; t++) tick();
    EXPECT_TRUE(restored_and_stepped());
    EXPECT_EQ(p2()->action, ACTION_DAMAGE_FALL);
    // The restore is followed by one step at once, so the dummy is already slightly below its
    // start, by less than one unit.
    EXPECT_GT(p2()->y, lab()->drill_start.fighters[1].y - FX(1));
    EXPECT_EQ(lab()->drill_armed, 0);
}

TEST_F(LabDrill, TechChaseDummyThatActsFirstGotAway) {
    lab_drill_start(game(), LAB_DRILL_TECH_CHASE);
    lab()->cpu_tech = LAB_TECH_IN_PLACE;
    i32 t = 0;
    while (lab()->drill_tries == 0 && t++ < 200) {
        tick();
        // Until the verdict the armed dummy must not be able to act, which pins the verdict to the
        // first tick on which it can.
        if (lab()->drill_tries == 0 && lab()->drill_armed) {
            EXPECT_FALSE(vovurov_is_actionable(p2()));
        }
    }
    EXPECT_EQ(message(), "GOT AWAY: THEY TECHED IN PLACE");
    EXPECT_TRUE(vovurov_is_actionable(p2()));
    EXPECT_EQ(lab()->drill_last, -1);
    EXPECT_EQ(lab()->drill_reset, 30);
}

TEST_F(LabDrill, TechChaseReadsTheDummysRollFromWhereP1Stands) {
    lab_drill_start(game(), LAB_DRILL_TECH_CHASE);
    // The read is 0 for a tech in place, 1 for a roll toward P1, 2 for a roll away and 3 for a
    // missed tech. The dummy stands at 0, so facing -1 rolls right: away from P1 at -20, but
    // toward P1 at 20.
    const struct {
        i32 action, facing, p1_x;
        i32 read;
    } cases[] = {
        {ACTION_PASSIVE, -1, FX(-20), 0},
        {ACTION_PASSIVE_ROLL, 1, FX(-20), 1},   // rolls against its facing: toward P1 on its left
        {ACTION_PASSIVE_ROLL, -1, FX(-20), 2},
        {ACTION_PASSIVE_ROLL, -1, FX(20), 1},
        {ACTION_DOWN_BOUND, -1, FX(-20), 3},
    };
    for (const auto& c : cases) {
        const MatchState before = *match();
        MatchState now = before;
        now.fighters[0].x = c.p1_x;
        now.fighters[1].action = c.action;
        now.fighters[1].action_frame = 0;
        now.fighters[1].facing = c.facing;
        // The drill is disarmed for each row, since the read is taken at the moment of arming.
        lab()->drill_armed = 0;
        lab_judge_tech_chase(game(), &before, &now);
        EXPECT_EQ(lab()->drill_armed, 1) << c.action;
        EXPECT_EQ(lab()->drill_count, c.read) << c.action << " " << c.facing;
    }
    EXPECT_EQ(lab()->drill_tries, 0);
}

// ---------------------------------------------------------------------------
// Score, start and end

TEST_F(LabDrill, VerdictsKeepTriesStreakBestAndTheLastMessage) {
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    const struct {
        b32 success;
        i32 tries, successes, streak, best, last;
    } steps[] = {
        {1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 1}, {0, 3, 2, 0, 2, -1},
        {1, 4, 3, 1, 2, 1}, {1, 5, 4, 2, 2, 1}, {1, 6, 5, 3, 3, 1},
    };
    for (const auto& s : steps) {
        // The drill is armed again because each verdict disarms it.
        lab()->drill_armed = 1;
        // The last argument is the restore wait. Passing the number of tries gives every row a
        // different one, so a wait left from the row before would be noticed.
        lab_drill_verdict(lab(), s.success, s.success ? "YES" : "NO", s.tries);
        EXPECT_EQ(lab()->drill_tries, s.tries);
        EXPECT_EQ(lab()->drill_successes, s.successes);
        EXPECT_EQ(lab()->drill_streak, s.streak);
        EXPECT_EQ(lab()->drill_best, s.best);
        EXPECT_EQ(lab()->drill_last, s.last);
        EXPECT_EQ(message(), s.success ? "YES" : "NO");
        EXPECT_EQ(lab()->drill_armed, 0);
        EXPECT_EQ(lab()->drill_reset, s.tries);
    }
    const std::string long_text(80, 'W');
    // A message longer than its buffer is cut to 63 characters, as a toast is.
    lab_drill_verdict(lab(), 0, long_text.c_str(), 0);
    EXPECT_EQ(message(), long_text.substr(0, 63));
}

TEST_F(LabDrill, StartingADrillStopsTheRecorderAndResetsTheScore) {
    play(40);
    lab()->rec_mode = LAB_REC_RECORDING;
    lab()->your_percent = 30;
    lab()->cpu_percent = 120;
    lab()->combo_live = 1;
    lab()->pending = 2;
    // Another drill is already under way with a score and a pending restore, so the start has to
    // replace it and not only fill an empty block.
    lab()->drill = LAB_DRILL_WAVEDASH;
    lab()->drill_tries = 7, lab()->drill_successes = 5, lab()->drill_streak = 3, lab()->drill_best = 4;
    lab()->drill_last = -1;
    lab()->drill_reset = 9;
    string64_set_cstr(&lab()->drill_message, "OLD");
    lab_drill_start(game(), LAB_DRILL_LAND_CANCEL);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_EQ(lab()->drill, LAB_DRILL_LAND_CANCEL);
    EXPECT_EQ(lab()->drill_tries, 0);
    EXPECT_EQ(lab()->drill_successes, 0);
    EXPECT_EQ(lab()->drill_streak, 0);
    EXPECT_EQ(lab()->drill_best, 0);
    EXPECT_EQ(lab()->drill_last, 0);
    EXPECT_EQ(lab()->drill_reset, 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(lab()->drill_count, -1);
    EXPECT_EQ(lab()->drill_mark, -1);
    EXPECT_EQ(lab()->drill_mark2, -1);
    EXPECT_EQ(lab()->drill_armed, 0);
    EXPECT_EQ(lab()->combo_live, 0);
    EXPECT_EQ(lab()->pending, 0);
    EXPECT_EQ(match()->frame, 0u);
    EXPECT_EQ(match()->mode, 1);
    // The percent options outlive the start and go into the new match; this drill has no percent
    // of its own, unlike the tech chase with its 80.
    EXPECT_EQ(p1()->damage, FX(30));
    EXPECT_EQ(p2()->damage, FX(120));
    EXPECT_TRUE(same(lab()->drill_start, *match()));
    EXPECT_EQ(toast(), "LAND-CANCEL");
}

TEST_F(LabDrill, EndDrillStopsJudgingWhereTheMatchIs) {
    lab_drill_start(game(), LAB_DRILL_LEDGEDASH);
    for (i32 t = 0; t < 30; t++) tick({INPUT_KEY_DOWN});
    // A restore is left pending. If ending the drill did not clear it, the match would jump back
    // to the ledge five ticks later.
    lab()->drill_reset = 5;
    const MatchState here = *match();
    lab_drill_end(game());
    EXPECT_EQ(toast(), LAB_MSG_DRILL_ENDED);
    EXPECT_EQ(lab()->drill, LAB_DRILL_NONE);
    EXPECT_EQ(lab()->drill_reset, 0);
    EXPECT_EQ(lab()->drill_armed, 0);
    EXPECT_TRUE(same(here, *match()));
    // Falling on past the stage is no longer judged or put back.
    for (i32 t = 0; t < 60; t++) tick({INPUT_KEY_DOWN});
    EXPECT_EQ(lab()->drill_tries, 0);
    EXPECT_NE(p1()->action, ACTION_CLIFF_CATCH);
}

TEST_F(LabDrill, ThePanelShowsTheDrillItsScoreAndTheLastVerdict) {
    lab_drill_start(game(), LAB_DRILL_WAVEDASH);
    TestArena texts;
    frame([&] { lab_drill_panel(game(), texts.arena); });
    EXPECT_TRUE(box("LabDrill").found);
    EXPECT_FLOAT_EQ(box("LabDrill").boundingBox.width, 520.0f);
    ASSERT_NE(text("DRILL"), nullptr);
    const Lyt_RenderCommand* name = text("WAVEDASH");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->renderData.text.fontSize, 52);
    EXPECT_NE(text("0 / 0"), nullptr);
    EXPECT_NE(text("WAITING FOR YOUR FIRST TRY"), nullptr);
    EXPECT_NE(text("TAB"), nullptr);
    EXPECT_NE(text("STUDY MENU"), nullptr);

    const struct {
        b32 success;
        const char* detail;
        Rgba colour;
    } verdicts[] = {
        {1, "100%   STREAK 1   BEST 1", Rgba{124, 224, 150, 255}},
        {0, "50%   STREAK 0   BEST 1", Rgba{255, 112, 92, 255}},
        {1, "66%   STREAK 1   BEST 1", Rgba{124, 224, 150, 255}},
    };
    i32 tries = 0;
    for (const auto& v : verdicts) {
        lab_drill_verdict(lab(), v.success, v.success ? "PERFECT: DODGE ON AIR FRAME 1, SLID 13.1 UNITS" : "NO AIR DODGE: PRESS L RIGHT AFTER THE JUMP", 0);
        tries++;
        frame([&] { lab_drill_panel(game(), texts.arena); });
        EXPECT_NE(text(std::to_string(lab()->drill_successes) + " / " + std::to_string(tries)), nullptr);
        EXPECT_NE(text(v.detail), nullptr) << v.detail;
        const Lyt_RenderCommand* said = text(message());
        ASSERT_NE(said, nullptr) << message();
        // The colour follows the last verdict alone: green after a success and red after a
        // failure, whatever the score.
        EXPECT_EQ(rgba(said->renderData.text.textColor), v.colour);
        // Size 26, shrunk only as far as the panel's width needs (the stand-in measure is wide).
        EXPECT_LE(said->renderData.text.fontSize, 26);
        // The two ranges belong together: the text must shrink to fit the 520 units of the panel,
        // yet still fill more than 510 of them.
        EXPECT_GT(said->renderData.text.fontSize, 20);
        EXPECT_LE(said->boundingBox.width, 520.0f);
        EXPECT_GT(said->boundingBox.width, 510.0f);
        EXPECT_EQ(text("WAITING FOR YOUR FIRST TRY"), nullptr);
    }

    // With the pad in use the hint must name the pad's button instead of the key.
    game()->pad_mode = 1;
    frame([&] { lab_drill_panel(game(), texts.arena); });
    EXPECT_NE(text("START"), nullptr);
    EXPECT_EQ(text("TAB"), nullptr);
}

}  // namespace

// A study match (VOVUROV_PICKS "3 5 l") two seconds into a wavedash drill after one verdict, a
// perfect one: the drill panel in place of the info panel's cards, its score and the green message;
// the start's toast has run out.
TEST(VovurovUiPictures, TheDrillPanelAfterAPerfectWavedash) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", "3 5 l");
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_drill_data").c_str());
    picture_run(
        "ui_drill",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->screen, SCREEN_MATCH);
                EXPECT_EQ(game->lab.on, 1);
                // The drill starts on the first callback, once the match screen is up; the score
                // and the message are set later, on the fixed step below, so the picture does not
                // depend on any play.
                lab_drill_start(game, LAB_DRILL_WAVEDASH);
            }
            if (since == 30) lab_drill_verdict(&game->lab, 1, "PERFECT: DODGE ON AIR FRAME 1, SLID 13.1 UNITS", 0);
            // Returning true ends the run at 120, which leaves 90 steps after the verdict and lets
            // the start's toast run out before the picture is taken.
            return since == 120;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            // The state is checked before the picture, so a failure shows whether the drill or
            // only its drawing has changed.
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->lab.menu_open, 0);
            EXPECT_EQ(game->lab.drill, LAB_DRILL_WAVEDASH);
            EXPECT_EQ(game->lab.drill_tries, 1);
            EXPECT_FLOAT_EQ(game->lab.toast_time, 0.0f);
            picture_expect(shot, "ui_study_drill.png");
        });
}
