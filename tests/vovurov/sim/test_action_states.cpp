/*
 * Drives the fighter simulation with scripted inputs and checks the state it leaves behind. The
 * first two tests call the intent reader on a bare state. Most of the others build a match with
 * sim_match, advance it with sim_tick, sim_tick_until or ticks_in, and read fighters[0] after a
 * known number of ticks. Tick counts are exact in many places, so a transition that comes one
 * frame early or late fails. A few checks call small pure functions directly, such as the shield
 * strength, the action names and the approach step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/vovurov/sim/sim_test_util.h"

// Feeds stick x values through the intent reader; returns dash_flick per tick.
static std::vector<int> dash_flicks(std::initializer_list<int> xs) {
    // One state serves the whole sequence, because the reader keeps the previous stick value and
    // its age there. A new state per tick would make each large x look like a fresh flick.
    VovurovSimState f = {};
    std::vector<int> out;
    for (int x : xs) {
        VovurovIntent in;
        VovurovInput input = sim_in(x);
        vovurov_read_intent(&in, &f, &input);
        out.push_back(in.dash_flick ? 1 : 0);
    }
    return out;
}

TEST(SimIntent, DashFlickNeedsAFastStick) {
    // The flick shows for a single tick: holding 80 on the third tick gives 0 again.
    EXPECT_EQ(dash_flicks({0, 80, 80}), (std::vector<int>{0, 1, 0}));
    // This row and the next fix the cutoff. Here 30, 55, 80 reaches the far zone on the third tick
    // away from centre and still counts; 30, 45, 60, 80 gets there on the fourth and does not.
    EXPECT_EQ(dash_flicks({0, 30, 55, 80}), (std::vector<int>{0, 0, 0, 1}));     // x age 2
    EXPECT_EQ(dash_flicks({0, 30, 45, 60, 80}), (std::vector<int>{0, 0, 0, 0, 0}));  // x age 3
    EXPECT_EQ(dash_flicks({80, -80}), (std::vector<int>{1, 1}));  // the other side counts as fresh
}

// The three reads share one state, so the order matters: what counts as a press or a flick in one
// block depends on the buttons, stick and trigger stored by the block before.
TEST(SimIntent, PressesHoldsAndStoredInput) {
    VovurovSimState f = {};
    VovurovIntent in;
    VovurovInput a = sim_in(0, 60, VOVUROV_BUTTON_JUMP2 | VOVUROV_BUTTON_PAUSE, 42, 70, 70);
    vovurov_read_intent(&in, &f, &a);
    EXPECT_TRUE(in.jump_press);  // the second jump button reads as jump
    EXPECT_TRUE(in.tap_jump);
    EXPECT_TRUE(in.strong_up);
    EXPECT_FALSE(in.shield_held);  // 42 is below the analogue threshold
    EXPECT_EQ(in.cstick_x, 1);     // sideways wins a tie
    EXPECT_EQ(in.cstick_y, 0);
    EXPECT_TRUE(in.any_press);
    EXPECT_EQ(f.prev_stick_y, 60);
    EXPECT_EQ(f.prev_trigger, 42);
    EXPECT_EQ(f.prev_cstick_x, 70);
    // A centred axis reads as old at once, even from a zeroed state, while y has just left the
    // centre and starts at age 0.
    EXPECT_EQ(f.stick_x_age, 254);
    EXPECT_EQ(f.stick_y_age, 0);

    // Sticks and buttons repeat the first read and only the trigger moves, from 42 to 43. The
    // shield press below therefore comes from the trigger alone, and it does not set any_press.
    VovurovInput b = sim_in(0, 60, VOVUROV_BUTTON_JUMP2 | VOVUROV_BUTTON_PAUSE, 43, 70, 70);
    vovurov_read_intent(&in, &f, &b);
    EXPECT_FALSE(in.jump_press);
    EXPECT_TRUE(in.jump_held);
    EXPECT_FALSE(in.tap_jump);
    EXPECT_TRUE(in.shield_press);  // the trigger reached 43 from 42
    EXPECT_FALSE(in.shield_button_press);
    EXPECT_TRUE(in.shield_held);
    EXPECT_EQ(in.cstick_x, 0);  // no new flick while held
    EXPECT_FALSE(in.any_press);  // the pause bit is not a press for the simulation
    EXPECT_EQ(f.stick_y_age, 1);

    // The stick goes from 60 to -60 with no centred tick between, and the flick down must still
    // register as a fresh one.
    VovurovInput c = sim_in(0, -60, VOVUROV_BUTTON_SHIELD_L);
    vovurov_read_intent(&in, &f, &c);
    EXPECT_TRUE(in.shield_button_press);
    EXPECT_TRUE(in.down_flick);
    EXPECT_TRUE(in.down_quick);
    EXPECT_EQ(f.prev_buttons, VOVUROV_BUTTON_SHIELD_L);
}

// Counts the ticks fighter 0 spends in an action. The action is tested before each tick, so the
// tick that leaves it is counted too: leaving on frame 7 after entering at frame 0 gives 8. The
// result is 0 if the fighter is not in the action at all, and limit if it never leaves.
static i32 ticks_in(MatchState* m, VovurovInput in, i32 action, i32 limit) {
    i32 n = 0;
    while (n < limit && m->fighters[0].action == action) {
        sim_tick(m, in);
        n++;
    }
    return n;
}

TEST(SimActions, ShortAndFullHops) {
    struct Case { const char* what; std::vector<VovurovInput> inputs; b32 short_hop; };
    const VovurovInput jump = sim_in(0, 0, VOVUROV_BUTTON_JUMP);
    const VovurovInput tap = sim_in(0, 80);
    const Case cases[] = {
        {"button released in the squat", {jump}, 1},
        {"button held", {jump, jump, jump, jump, jump, jump}, 0},
        {"tap jump dropped below 24", {tap, sim_in(0, 23)}, 1},
        {"tap jump held", {tap, tap, tap, tap, tap, tap}, 0},
    };
    for (const Case& c : cases) {
        // A fresh match per case keeps velocity and stored input from leaking into the next one.
        MatchState m = sim_match(1);
        const VovurovPhysics* ph = sim_physics(0);
        size_t i = 0;
        i32 t = 0;
        // The bound of 20 ends the loop if the jump never starts, and the assertion after it then
        // reports the case.
        while (m.fighters[0].action != ACTION_JUMP && t < 20) {
            // Inputs play one per tick, then the stick and buttons go neutral. A list of one jump
            // is thus a release on the second tick, while six entries are meant to outlast the
            // squat.
            sim_tick(&m, i < c.inputs.size() ? c.inputs[i] : VovurovInput{});
            i++;
            t++;
        }
        ASSERT_EQ(m.fighters[0].action, ACTION_JUMP) << c.what;
        EXPECT_EQ(t, ph->jumpsquat + 1) << c.what;  // the press tick, then the squat
        EXPECT_EQ(m.fighters[0].short_hop, c.short_hop) << c.what;
        // The exact match means gravity has not yet been taken off on the tick that leaves the
        // ground.
        EXPECT_EQ(m.fighters[0].vy, c.short_hop ? ph->short_hop_speed : ph->full_hop_speed) << c.what;
        EXPECT_EQ(m.fighters[0].y, m.fighters[0].vy) << c.what;  // moved on the take-off tick
    }

    // Letting go within the first ticks of the rise still makes it short.
    MatchState m = sim_match(1);
    const VovurovPhysics* ph = sim_physics(0);
    const VovurovInput jump_in = sim_in(0, 0, VOVUROV_BUTTON_JUMP);
    // Jump stays held through the squat, so the take-off itself is a full hop and only the later
    // release can shorten it.
    sim_tick_until(&m, jump_in, ACTION_JUMP, 20);
    sim_tick(&m, jump_in);  // frame 0
    sim_tick(&m, sim_in());  // frame 1: released
    EXPECT_EQ(m.fighters[0].short_hop, 1);
    // The bound is one gravity step below the short hop speed, so cutting the rise must not cost
    // the fighter its gravity for that tick.
    EXPECT_LE(m.fighters[0].vy, ph->short_hop_speed - ph->gravity);
}

TEST(SimActions, AirJumpsRunOut) {
    // The second character has six jumps, so five of them should appear in the air; the one from
    // the ground is not counted.
    for (i32 c : {0, 5}) {
        MatchState m = sim_match(1, c);
        const VovurovPhysics* ph = sim_physics(c);
        const VovurovInput jump = sim_in(0, 0, VOVUROV_BUTTON_JUMP);
        sim_tick_until(&m, jump, ACTION_JUMP, 20);
        i32 air_jumps = 0;
        // A negative ground means airborne, so the count stops at landing, before jumps could be
        // restored by the floor.
        for (i32 t = 0; t < 200 && m.fighters[0].ground < 0; t++) {
            // The jump button is still down from the take-off, so tick 0 has to release it before
            // tick 1 can press it again.
            sim_tick(&m, t % 2 == 0 ? sim_in() : jump);  // a fresh press every other tick
            // Testing for frame 0 counts each jump once, even when one aerial jump follows another
            // without a different action between them.
            if (m.fighters[0].action == ACTION_JUMP_AERIAL && m.fighters[0].action_frame == 0) air_jumps++;
        }
        EXPECT_EQ(air_jumps, ph->jumps - 1) << ph->name;
    }
}

TEST(SimActions, ShieldHoldsSevenTicksThenBreaksIntoDizzy) {
    MatchState m = sim_match(1);
    const VovurovInput shield = sim_in(0, 0, VOVUROV_BUTTON_SHIELD_R);
    sim_tick(&m, shield);
    ASSERT_EQ(m.fighters[0].action, ACTION_GUARD_ON);
    // Released at once: frames 0 to 6 keep it up, frame 7 drops it.
    EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_GUARD_ON, 50), 8);
    EXPECT_EQ(m.fighters[0].action, ACTION_GUARD_OFF);

    // A held digital shield drains about 0.28 a tick until it breaks.
    m = sim_match(1);
    i32 t = sim_tick_until(&m, shield, ACTION_GUARD_BREAK, 400);
    // Guards against a drain that is far too quick: 200 ticks at 0.28 take about 56 units.
    ASSERT_GT(t, 200);
    // The break refills the shield to 30 instead of leaving it empty, and throws the fighter off
    // the floor, which is why the dizzy state only comes later.
    EXPECT_EQ(m.fighters[0].shield, FX(30));
    EXPECT_EQ(m.fighters[0].ground, -1);
    sim_tick_until(&m, shield, ACTION_DIZZY, 200);
    ASSERT_EQ(m.fighters[0].action, ACTION_DIZZY);
    // The landing tick and frames 0 to 298 show DIZZY; frame 299 stands up.
    EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_DIZZY, 400), 300);
    EXPECT_EQ(m.fighters[0].action, ACTION_WAIT);
}

TEST(SimActions, AnalogueShieldDrainsLess) {
    EXPECT_EQ(vovurov_shield_strength(VOVUROV_BUTTON_SHIELD_L, 0), FX_ONE);
    EXPECT_EQ(vovurov_shield_strength(0, 42), 0);
    EXPECT_EQ(vovurov_shield_strength(0, 140), FX_ONE);
    // Strength grows evenly from 42 to 140: (91 - 42) / (140 - 42) = 49 / 98, one half. A digital
    // button gives full strength whatever the trigger reads.
    EXPECT_EQ(vovurov_shield_strength(0, 91), FX_ONE / 2);
    MatchState m = sim_match(1);
    sim_tick(&m, sim_in(0, 0, 0, 43));
    ASSERT_EQ(m.fighters[0].action, ACTION_GUARD_ON);
    // Sampled after the tick that raises the shield, so the difference covers exactly one tick of
    // holding it.
    i32 before = m.fighters[0].shield;
    sim_tick(&m, sim_in(0, 0, 0, 43));
    i32 light = before - m.fighters[0].shield;
    EXPECT_GT(light, 900);
    EXPECT_LT(light, 1200);  // about 0.017 a tick at the lightest press
}

TEST(SimActions, DashRunAndDashDance) {
    MatchState m = sim_match(1);
    const VovurovPhysics* ph = sim_physics(0);
    sim_tick(&m, sim_in(80));
    EXPECT_EQ(m.fighters[0].action, ACTION_DASH);
    EXPECT_EQ(m.fighters[0].vx, ph->dash_speed);
    i32 t = sim_tick_until(&m, sim_in(80), ACTION_RUN, 40);
    EXPECT_EQ(t, ph->run_after - 1);  // frame + 2 reaches run_after

    // Flicking back during a dash turns on the spot, then dashes the other way.
    m = sim_match(1);
    sim_tick(&m, sim_in(80));
    sim_tick(&m, sim_in(80));
    // One centred tick comes first, so the flick is tested from a released stick while the dash is
    // still running.
    sim_tick(&m, sim_in(0));
    sim_tick(&m, sim_in(-80));
    EXPECT_EQ(m.fighters[0].action, ACTION_TURN);
    EXPECT_EQ(m.fighters[0].facing, -1);
    // The stick is only held now, which is no new flick, so the turn itself has to lead on into
    // the dash.
    sim_tick(&m, sim_in(-80));
    EXPECT_EQ(m.fighters[0].action, ACTION_DASH);
    EXPECT_EQ(m.fighters[0].facing, -1);
}

TEST(SimActions, WavedashLandsIntoLandingSpecial) {
    MatchState m = sim_match(1);
    const VovurovInput jump = sim_in(0, 0, VOVUROV_BUTTON_JUMP);
    ASSERT_GT(sim_tick_until(&m, jump, ACTION_JUMP, 20), 0);
    // Air dodge down and forward on the first tick of the rise.
    sim_tick(&m, sim_in(56, -56, VOVUROV_BUTTON_SHIELD_R, 140));
    ASSERT_EQ(m.fighters[0].action, ACTION_ESCAPE_AIR);
    EXPECT_GT(m.fighters[0].vx, 0);
    EXPECT_LT(m.fighters[0].vy, 0);
    i32 vx_before = 0, t = 0;
    while (m.fighters[0].ground < 0 && t < 10) {
        // Predicts the speed after the coming tick: 58982 / 65536 is 0.9, the share of its speed
        // the dodge keeps per tick. It is computed before sim_tick, so when the loop ends it holds
        // the value for the tick that landed.
        vx_before = fx_mul(m.fighters[0].vx, 58982);
        sim_tick(&m, sim_in(56, -56, VOVUROV_BUTTON_SHIELD_R, 140));
        t++;
    }
    EXPECT_LE(t, 2);
    EXPECT_EQ(m.fighters[0].action, ACTION_LANDING_SPECIAL);
    EXPECT_EQ(m.fighters[0].lag, 10);
    EXPECT_EQ(m.fighters[0].vx, vx_before);  // the slide keeps the dodge's speed
    EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_LANDING_SPECIAL, 30), 10);  // frames 0 to 9
}

// Put player 1 on ledge 0 of stage 0 by falling into it.
static void hang_on_left_ledge(MatchState* m) {
    // The fighter starts 4 units outside the ledge and 10 below it, facing the stage and falling,
    // so a single neutral tick is enough to catch. It needs a match on stage 0, and the catch is
    // not checked here.
    const StageLedge& l = sim_stage(0)->ledges[0];
    sim_place_airborne(m, l.x - FX(4), l.y - FX(10), -FX_ONE);
    m->fighters[0].facing = 1;
    sim_tick(m, sim_in());
}

TEST(SimActions, LedgeHangTimesOut) {
    struct Case { i32 damage, wait_ticks; };
    // The rows at 99 and 100 pin the boundary: 100 damage already gets the shorter hang.
    for (const Case& c : {Case{0, 659}, Case{FX(99), 659}, Case{FX(100), 479}}) {
        MatchState m = sim_match(0);
        m.fighters[0].damage = c.damage;
        hang_on_left_ledge(&m);
        ASSERT_EQ(m.fighters[0].action, ACTION_CLIFF_CATCH);
        EXPECT_EQ(m.fighters[0].ledge, 0);
        EXPECT_EQ(m.fighters[0].x, sim_stage(0)->ledges[0].hang_x);
        EXPECT_GE(m.fighters[0].intangible, 36);
        EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_CLIFF_CATCH, 20), 7);
        // ticks_in includes the tick that lets go, hence the extra one: 660 ticks below 100 damage
        // and 480 from there on.
        EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_CLIFF_WAIT, 1000), c.wait_ticks + 1) << c.damage;
        EXPECT_EQ(m.fighters[0].action, ACTION_FALL);
        EXPECT_EQ(m.fighters[0].ledge, -1);
        // ticks_in stops on the very tick that lets go, so the cooldown is seen at its full value
        // before it has counted down.
        EXPECT_EQ(m.fighters[0].ledge_cooldown, 30);
    }
}

TEST(SimActions, LedgeGetupsEndOnTheStage) {
    struct Case { VovurovInput in; i32 action, ticks; i32 extra_x; };
    const StageLayout* st = sim_stage(0);
    const VovurovPhysics* ph = sim_physics(0);
    const Case cases[] = {
        {sim_in(60), ACTION_CLIFF_CLIMB, 34, 0},
        {sim_in(0, 0, VOVUROV_BUTTON_SHIELD_R), ACTION_CLIFF_ESCAPE, 49, ph->roll_dist},
    };
    for (const Case& c : cases) {
        MatchState m = sim_match(0);
        hang_on_left_ledge(&m);
        // Runs out the catch first, so that the option below is entered from the hang, where it is
        // accepted.
        ticks_in(&m, sim_in(), ACTION_CLIFF_CATCH, 20);
        sim_tick(&m, c.in);
        ASSERT_EQ(m.fighters[0].action, c.action);
        EXPECT_EQ(ticks_in(&m, sim_in(), c.action, 100), c.ticks);
        EXPECT_EQ(m.fighters[0].action, ACTION_WAIT);
        EXPECT_EQ(m.fighters[0].ground, 0);
        EXPECT_EQ(m.fighters[0].y, 0);
        // Both getups end two radii inside the ledge, and the roll adds its own distance to that.
        EXPECT_EQ(m.fighters[0].x, st->ledges[0].x + 2 * ph->radius + c.extra_x);
    }

    // A ledge jump lets go and rises; drifting inward it lands on the stage.
    MatchState m = sim_match(0);
    hang_on_left_ledge(&m);
    ticks_in(&m, sim_in(), ACTION_CLIFF_CATCH, 20);
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_JUMP));
    EXPECT_EQ(m.fighters[0].action, ACTION_CLIFF_JUMP);
    EXPECT_EQ(m.fighters[0].ledge, -1);
    EXPECT_EQ(m.fighters[0].vy, 144179);  // 2.2
    // A positive stick points inward from the left ledge. The 120 tick bound ends the loop if the
    // fighter misses the stage.
    for (i32 t = 0; t < 120 && m.fighters[0].ground < 0; t++) sim_tick(&m, sim_in(60));
    EXPECT_EQ(m.fighters[0].ground, 0);
    EXPECT_GT(m.fighters[0].x, st->ledges[0].x);
}

TEST(SimActions, NamesAndOutOfRangeStates) {
    EXPECT_STREQ(sim_action_name(ACTION_WAIT), "WAIT");
    EXPECT_STREQ(sim_action_name(ACTION_DOWN_ATTACK), "DOWN_ATTACK");
    // ACTION_COUNT and -1 are the nearest values outside the names on either side.
    EXPECT_STREQ(sim_action_name(ACTION_COUNT), "?");
    EXPECT_STREQ(sim_action_name(-1), "?");

    // A state beyond the table has no behaviour but still falls and lands.
    MatchState m = sim_match(1);
    sim_place_airborne(&m, 0, FX(5), 0, 77);
    for (i32 t = 0; t < 10; t++) sim_tick(&m, sim_in(80, 0, VOVUROV_BUTTON_JUMP));
    EXPECT_EQ(m.fighters[0].y, FX(5));
    EXPECT_EQ(m.fighters[0].action, 77);
}

TEST(SimActions, ApproachPrimitive) {
    struct Case { i32 v, accel, target, friction, out; };
    // Worked through: 480 + 50 = 530 passes 500 and is held there, 600 - 30 = 570 slows by
    // friction alone, and 520 - 30 = 490 would drop under the target, so it stops at 500. The last
    // row mirrors the fourth with the signs turned.
    const Case cases[] = {
        {100, 50, 0, 30, 70},      // target 0: friction toward 0
        {10, 50, 0, 30, 0},        // never crossing it
        {-100, 50, 500, 30, -50},  // against the motion: plain acceleration
        {100, 50, 500, 30, 150},
        {480, 50, 500, 30, 500},   // would pass target
        {600, 50, 500, 30, 570},   // beyond target by more than friction
        {520, 50, 500, 30, 500},   // beyond by friction or less
        {100, 0, 500, 30, 100},    // no acceleration
        {-100, -50, -500, 30, -150},
    };
    for (const Case& c : cases) EXPECT_EQ(sim_approach(c.v, c.accel, c.target, c.friction), c.out) << c.v << " " << c.accel;
}

// States entered by hits and grabs, driven here by setting them up directly.
TEST(SimActions, HitAndGrabStates) {
    struct Case {
        const char* what;
        i32 action, ground, stun, meteor, kb_vy, frame, move;
        VovurovInput in;
        i32 ticks;
        i32 out_action, out_move;
    };
    const VovurovInput none = sim_in();
    // The two meteor rows differ only in the counter. It drops by one before the jump is looked
    // at, so 2 becomes 1 and the cancel works, while 3 becomes 2 and the hitstun goes on.
    const Case cases[] = {
        {"hitstun in the air runs out into tumble", ACTION_DAMAGE_FLY, -1, 3, 0, 0, 0, -1, none, 3, ACTION_DAMAGE_FALL, -1},
        {"light hitstun on the ground", ACTION_DAMAGE, 0, 1, 0, 0, 0, -1, none, 1, ACTION_WAIT, -1},
        {"meteor cancel by jump", ACTION_DAMAGE_FLY, -1, 30, 2, -FX(1), 0, -1, sim_in(0, 0, VOVUROV_BUTTON_JUMP), 1, ACTION_JUMP_AERIAL, -1},
        {"no cancel before the counter reaches 1", ACTION_DAMAGE_FLY, -1, 30, 3, -FX(1), 0, -1, sim_in(0, 0, VOVUROV_BUTTON_JUMP), 1, ACTION_DAMAGE_FLY, -1},
        {"getup attack", ACTION_DOWN_WAIT, 0, 0, 0, 0, 5, -1, sim_in(0, 0, VOVUROV_BUTTON_ATTACK), 1, ACTION_DOWN_ATTACK, MOVE_FLOOR_ATTACK},
        {"getup roll", ACTION_DOWN_WAIT, 0, 0, 0, 0, 5, -1, sim_in(60), 1, ACTION_PASSIVE_ROLL, -1},
        {"lying too long stands up", ACTION_DOWN_WAIT, 0, 0, 0, 0, 119, -1, none, 1, ACTION_DOWN_STAND, -1},
        {"down throw by the stick", ACTION_CATCH_WAIT, 0, 0, 0, 0, 3, MOVE_GRAB, sim_in(10, -60), 1, ACTION_THROW, MOVE_DTHROW},
        {"back throw by the stick", ACTION_CATCH_WAIT, 0, 0, 0, 0, 3, MOVE_GRAB, sim_in(-60, 10), 1, ACTION_THROW, MOVE_BTHROW},
        {"forward throw by the c-stick", ACTION_CATCH_WAIT, 0, 0, 0, 0, 3, MOVE_GRAB, sim_in(0, 0, 0, 0, 80), 1, ACTION_THROW, MOVE_FTHROW},
        {"up throw wins over sideways", ACTION_CATCH_WAIT, 0, 0, 0, 0, 3, MOVE_GRAB, sim_in(0, 60, 0, 0, 80), 1, ACTION_THROW, MOVE_UTHROW},
        {"pummel", ACTION_CATCH_WAIT, 0, 0, 0, 0, 3, MOVE_GRAB, sim_in(0, 0, VOVUROV_BUTTON_ATTACK), 1, ACTION_CATCH_ATTACK, MOVE_PUMMEL},
        {"pummel ends back in the hold", ACTION_CATCH_ATTACK, 0, 0, 0, 0, 0, MOVE_PUMMEL, none, 24, ACTION_CATCH_WAIT, MOVE_GRAB},
        {"shield stun ends into a held shield", ACTION_GUARD_SET_OFF, 0, 2, 0, 0, 0, -1, sim_in(0, 0, VOVUROV_BUTTON_SHIELD_R), 2, ACTION_GUARD, -1},
        {"shield stun ends released", ACTION_GUARD_SET_OFF, 0, 2, 0, 0, 0, -1, none, 2, ACTION_GUARD_OFF, -1},
    };
    for (const Case& c : cases) {
        MatchState m = sim_match(1);
        VovurovSimState& f = m.fighters[0];
        f.action = c.action;
        f.ground = c.ground;
        // Airborne cases start 20 units up, leaving room so that they do not land within their few
        // ticks.
        f.y = c.ground < 0 ? FX(20) : 0;
        f.stun = c.stun;
        f.meteor_delay = c.meteor;
        f.kb_vy = c.kb_vy;
        f.action_frame = c.frame;
        f.move = c.move;
        for (i32 t = 0; t < c.ticks; t++) sim_tick(&m, c.in);
        EXPECT_EQ(f.action, c.out_action) << c.what;
        // An out_move of -1 means the move is not checked for that row.
        if (c.out_move >= 0) {
            EXPECT_EQ(f.move, c.out_move) << c.what;
        }
    }

    // A grabbed fighter mashes out faster.
    MatchState m = sim_match(1);
    // Both sides of the hold are set to match: each names the other as partner, and the holder
    // waits with the grab as its move.
    m.fighters[0].action = ACTION_CAPTURE_WAIT;
    m.fighters[0].grab_partner = 1;
    m.fighters[0].grab_escape = 100;
    m.fighters[1].action = ACTION_CATCH_WAIT;
    m.fighters[1].grab_partner = 0;
    m.fighters[1].move = MOVE_GRAB;
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_ATTACK));
    // The fresh press takes 7 off the counter. On the next tick the same button is merely held and
    // only 1 comes off, so mashing needs releases between presses.
    EXPECT_EQ(m.fighters[0].grab_escape, 93);
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_ATTACK));
    EXPECT_EQ(m.fighters[0].grab_escape, 92);
}

TEST(SimActions, LedgeAttackRisesOntoTheStage) {
    MatchState m = sim_match(0);
    hang_on_left_ledge(&m);
    ticks_in(&m, sim_in(), ACTION_CLIFF_CATCH, 20);
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_ATTACK));
    VovurovSimState& f = m.fighters[0];
    ASSERT_EQ(f.action, ACTION_CLIFF_ATTACK);
    EXPECT_EQ(f.move, MOVE_LEDGE_ATTACK);
    EXPECT_GE(f.intangible, 20);
    const VovurovMove* mv = sim_move_get(0, MOVE_LEDGE_ATTACK, 0);
    // The fighter stands on the stage 4 frames before the first hitbox starts. The move table test
    // requires a start above 4, so this is at least one tick.
    i32 rise = mv->hitboxes[0].start - 4;
    for (i32 t = 0; t < rise; t++) sim_tick(&m, sim_in());
    EXPECT_EQ(f.ground, 0);  // standing on the ledge's floor
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.x, sim_stage(0)->ledges[0].x + 2 * sim_physics(0)->radius);
    // The entry tick is not counted, so the rise and the remainder together make up the move's
    // total.
    EXPECT_EQ(ticks_in(&m, sim_in(), ACTION_CLIFF_ATTACK, 100), mv->total - rise);
    EXPECT_EQ(f.action, ACTION_WAIT);
}
