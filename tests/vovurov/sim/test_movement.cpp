/*
 * Movement is checked at two levels: some tests run whole ticks with stick input, while others set
 * up one fighter by hand and call the ground, air, landing, ledge or nudge step directly. Direct
 * calls isolate one rule, since no input or action change comes in between. Positions are built
 * from the stage and physics tables, so the tests mostly follow those tables when they are tuned.
 * A ground value of -1 means airborne, and any other value is the index of the segment stood on.
 */
#include <gtest/gtest.h>

#include "src/vovurov/sim/movement.h"
#include "tests/vovurov/sim/sim_test_util.h"

// Returns a copy of player one from a fresh match, so a test can bend any field without touching a
// shared state.
static VovurovSimState fighter(i32 stage, i32 character = 0) {
    MatchState m = sim_match(stage, character);
    return m.fighters[0];
}

TEST(SimMovement, EdgeRuleStopsOrWalksOff) {
    const GroundSegment& floor = sim_stage(0)->segments[0];
    const VovurovPhysics* ph = sim_physics(0);

    MatchState m = sim_match(0);
    // This is a reference into m, so assigning a new match to m below also resets f.
    VovurovSimState& f = m.fighters[0];
    f.x = floor.right - FX(1);
    f.action = ACTION_WALK;
    f.vx = ph->walk_max;
    f.prev_stick_x = 80;  // held, so no dash flick
    f.stick_x_age = 10;
    // One unit from the edge, a walk is clamped to the edge and loses its speed. The extra ticks
    // show that it stays there.
    for (i32 t = 0; t < 5; t++) sim_tick(&m, sim_in(80));
    EXPECT_EQ(f.x, floor.right);
    EXPECT_EQ(f.vx, 0);
    EXPECT_EQ(f.ground, 0);

    m = sim_match(0);
    f.x = floor.right - FX(1);
    f.action = ACTION_RUN;
    f.vx = ph->run_max;
    f.prev_stick_x = 80;
    f.stick_x_age = 10;
    sim_tick(&m, sim_in(80));
    EXPECT_EQ(f.ground, -1);
    EXPECT_EQ(f.action, ACTION_FALL);
    // Running off the edge uses up the ground jump, as if the fighter had jumped.
    EXPECT_EQ(f.jumps_used, 1);
    EXPECT_LE(f.vx, ph->air_max);

    // A jab at the edge stays on; a dash-type special carries the fighter off.
    struct Case { i32 action, character, move; b32 stays; };
    const Case cases[] = {
        {ACTION_ATTACK, 0, MOVE_JAB, 1},
        {ACTION_SPECIAL, 3, MOVE_SIDE_SPECIAL, 0},  // surge uppercut, a dash
        {ACTION_SPECIAL, 0, MOVE_NEUTRAL_SPECIAL, 1},
        {ACTION_DAMAGE, 0, -1, 0},
    };
    for (const Case& c : cases) {
        VovurovSimState g = fighter(0, c.character);
        // Only 10 raw units remain before the edge and the speed is 2.0, so every case would
        // overshoot. The outcome then depends on the action and move alone.
        g.x = floor.right - 10;
        g.vx = FX(2);
        g.action = c.action;
        g.move = c.move;
        ground_move(&g);
        EXPECT_EQ(g.ground, c.stays ? 0 : -1) << c.action;
        if (c.stays) {
            EXPECT_EQ(g.x, floor.right);
        }
        if (c.action == ACTION_SPECIAL && !c.stays) {
            EXPECT_EQ(g.action, ACTION_SPECIAL_AIR);
        }
        if (c.action == ACTION_DAMAGE) {
            EXPECT_EQ(g.action, ACTION_DAMAGE);
        }
    }
}

TEST(SimMovement, FastFallThroughTwoSegmentsLandsOnTheHigher) {
    const StageLayout* st = sim_stage(0);
    VovurovSimState f = fighter(0);
    f.ground = -1;
    f.action = ACTION_FALL;
    f.x = -FX(38);
    f.y = st->segments[1].y + FX(1);
    f.vy = -FX(40);  // crosses platform 1 and the floor in one tick
    // Both surfaces lie within this one step, so the code has to pick the higher one instead of
    // the last one it tests.
    air_move(&f, sim_physics(0));
    EXPECT_EQ(f.ground, 1);
    EXPECT_EQ(f.y, st->segments[1].y);
    EXPECT_EQ(f.action, ACTION_LANDING);
    EXPECT_EQ(f.lag, sim_physics(0)->landing_lag);
}

TEST(SimMovement, RisingPassesPlatformsButNotTheBlock) {
    const StageLayout* st = sim_stage(0);
    const VovurovPhysics* ph = sim_physics(0);
    VovurovSimState f = fighter(0);
    f.ground = -1;
    f.action = ACTION_JUMP;
    f.x = -FX(38);
    f.y = st->segments[1].y - FX(1);
    f.vy = FX(2);
    air_move(&f, ph);
    EXPECT_EQ(f.ground, -1);
    // Starting 1.0 below and rising 2.0 ends exactly 1.0 above, so air_move takes no gravity off
    // the speed before it moves.
    EXPECT_EQ(f.y, st->segments[1].y + FX(1));

    // From under the block: stopped at its bottom.
    f.x = 0;
    f.y = st->block_bottom - ph->height - FX(1);
    f.vy = FX(3);
    // Own speed and knockback speed are both set, because hitting the ceiling must clear both; a
    // leftover one would keep pushing the fighter into the block.
    f.kb_vy = FX(1);
    air_move(&f, ph);
    EXPECT_EQ(f.y, st->block_bottom - ph->height);
    EXPECT_EQ(f.vy, 0);
    EXPECT_EQ(f.kb_vy, 0);

    // From the side below the floor: pushed back out.
    f.x = st->block_left - ph->radius - FX(1);
    f.y = -FX(5);
    f.vy = 0;
    f.vx = FX(3);
    air_move(&f, ph);
    EXPECT_EQ(f.x, st->block_left - ph->radius);
    EXPECT_EQ(f.vx, 0);
    EXPECT_EQ(f.ground, -1);
}

TEST(SimMovement, DropThroughPlatformOnlyLandsAgainBelowItsHeight) {
    const StageLayout* st = sim_stage(0);
    const VovurovPhysics* ph = sim_physics(0);
    MatchState m = sim_match(0);
    VovurovSimState& f = m.fighters[0];
    f.x = -FX(38);
    f.y = st->segments[1].y;
    f.ground = 1;
    sim_tick(&m, sim_in(0, -80));
    ASSERT_EQ(f.action, ACTION_PASS);
    EXPECT_EQ(f.drop_platform, 1);
    b32 forgot = 0;
    // The tick limit keeps a fighter that never lands from hanging the test; the ground check
    // after the loop then fails.
    for (i32 t = 0; t < 200 && f.ground < 0; t++) {
        sim_tick(&m, sim_in());
        // Only the first tick with the platform forgotten is checked, since that is the moment the
        // height rule decides.
        if (f.drop_platform == -1 && !forgot) {
            forgot = 1;
            EXPECT_LT(f.y, st->segments[1].y - ph->height);
        }
    }
    EXPECT_EQ(f.ground, 0);  // fell through to the floor
    EXPECT_TRUE(forgot);

    // The dropped platform is skipped while the fighter is still within its height.
    VovurovSimState g = fighter(0);
    g.ground = -1;
    g.action = ACTION_FALL;
    g.x = -FX(38);
    g.drop_platform = 1;
    g.y = st->segments[1].y + FX(1);
    // From 1.0 above, a fall of 2.0 crosses the platform and would normally land, so only
    // drop_platform can explain the miss.
    g.vy = -FX(2);
    air_move(&g, ph);
    EXPECT_EQ(g.ground, -1);
    EXPECT_EQ(g.drop_platform, 1);
}

TEST(SimMovement, LandingLagRules) {
    const VovurovPhysics* ph = sim_physics(0);
    const VovurovMove* nair = sim_move_get(0, MOVE_NAIR, 1);  // lag 15, auto-cancel 6-25
    struct Case { const char* what; i32 action, move, frame, landcancel, float_ticks, character; i32 out_action, lag; };
    const Case cases[] = {
        {"aerial before auto-cancel start", ACTION_ATTACK_AIR, MOVE_NAIR, 2, 0, 0, 0, ACTION_LANDING, 4},
        {"aerial inside", ACTION_ATTACK_AIR, MOVE_NAIR, 10, 0, 0, 0, ACTION_LANDING, nair->landing_lag},
        {"aerial land-cancelled, odd lag rounds down", ACTION_ATTACK_AIR, MOVE_NAIR, 10, 3, 0, 0, ACTION_LANDING, 7},
        {"aerial after auto-cancel end", ACTION_ATTACK_AIR, MOVE_NAIR, 23, 0, 0, 0, ACTION_LANDING, 4},
        {"floating aerial", ACTION_ATTACK_AIR, MOVE_NAIR, 10, 0, 5, 6, ACTION_LANDING, 1},
        {"special fall keeps its stored lag", ACTION_FALL_SPECIAL, -1, 0, 0, 0, 0, ACTION_LANDING_SPECIAL, 34},
        {"air dodge", ACTION_ESCAPE_AIR, -1, 5, 0, 0, 0, ACTION_LANDING_SPECIAL, 10},
        {"helpless special", ACTION_SPECIAL_AIR, MOVE_UP_SPECIAL, 30, 0, 0, 0, ACTION_LANDING_SPECIAL, 34},
        {"plain fall", ACTION_FALL, -1, 3, 0, 0, 0, ACTION_LANDING, ph->landing_lag},
    };
    for (const Case& c : cases) {
        VovurovSimState f = fighter(0, c.character);
        f.ground = -1;
        f.action = c.action;
        f.move = c.move;
        f.move_air = 1;
        // The window of 6-25 is not compared with this raw value: frame 23 already gets the short
        // lag of 4.
        f.action_frame = c.frame;
        // An open land-cancel window halves the lag in whole ticks: 15 / 2 = 7.
        f.landcancel_window = c.landcancel;
        f.float_ticks = c.float_ticks;
        // A recognisable lag is planted first, so a landing that should write its own value but
        // does not will show up as 34.
        f.lag = 34;
        f.jumps_used = 2;
        f.vy = -FX(1);
        vovurov_land(&f, sim_physics(c.character), 0);
        EXPECT_EQ(f.action, c.out_action) << c.what;
        EXPECT_EQ(f.lag, c.lag) << c.what;
        EXPECT_EQ(f.ground, 0) << c.what;
        EXPECT_EQ(f.jumps_used, 0) << c.what;
        EXPECT_EQ(f.vy, 0) << c.what;
        if (c.move >= 0) {
            EXPECT_EQ(f.move, -1) << c.what;
        }
        // A newly entered landing action stands at frame -1, unlike the special below, which
        // carries on from frame 20.
        EXPECT_EQ(f.action_frame, -1) << c.what;
    }

    // A special that lands into its grounded form keeps its move and frame.
    VovurovSimState f = fighter(0, 3);
    f.ground = -1;
    f.action = ACTION_SPECIAL_AIR;
    f.move = MOVE_NEUTRAL_SPECIAL;
    f.move_air = 1;
    f.action_frame = 20;
    vovurov_land(&f, sim_physics(3), 0);
    EXPECT_EQ(f.action, ACTION_SPECIAL);
    EXPECT_EQ(f.move, MOVE_NEUTRAL_SPECIAL);
    EXPECT_EQ(f.action_frame, 20);

    // A shield break lands dizzy.
    f = fighter(0);
    f.ground = -1;
    f.action = ACTION_GUARD_BREAK;
    vovurov_land(&f, ph, 0);
    EXPECT_EQ(f.action, ACTION_DIZZY);
}

TEST(SimMovement, KnockdownAndTech) {
    struct Case { i32 tech_window, stick_x; i32 action, facing, intangible; };
    const Case cases[] = {
        {5, 0, ACTION_PASSIVE, 1, 20},
        {5, 30, ACTION_PASSIVE_ROLL, -1, 20},
        {5, -30, ACTION_PASSIVE_ROLL, 1, 20},
        {0, 0, ACTION_DOWN_BOUND, 1, 0},
    };
    for (const Case& c : cases) {
        VovurovSimState f = fighter(0);
        f.ground = -1;
        f.action = ACTION_DAMAGE_FALL;
        f.tech_window = c.tech_window;
        // Landing takes no input argument, so the roll direction comes from the stored stick. The
        // fighter ends up facing against the roll: stick 30 gives facing -1.
        f.prev_stick_x = c.stick_x;
        f.stun = 12;
        f.vx = FX(1);
        vovurov_land(&f, sim_physics(0), 0);
        EXPECT_EQ(f.action, c.action) << c.tech_window << " " << c.stick_x;
        EXPECT_EQ(f.facing, c.facing);
        EXPECT_EQ(f.intangible, c.intangible);
        EXPECT_EQ(f.stun, 0);
        // A tech stops the slide, while a missed one keeps the horizontal speed into the bounce.
        EXPECT_EQ(f.vx, c.tech_window ? 0 : FX(1));
    }

    // Weak knockback keeps sliding in DAMAGE; a strong one lands with lag.
    VovurovSimState f = fighter(0);
    f.ground = -1;
    f.action = ACTION_DAMAGE;
    f.action_frame = 4;
    f.kb_vx = FX_ONE / 4;
    f.kb_vy = -FX_ONE / 4;
    f.stun = 9;
    vovurov_land(&f, sim_physics(0), 0);
    EXPECT_EQ(f.action, ACTION_DAMAGE);
    EXPECT_EQ(f.action_frame, 4);
    EXPECT_EQ(f.stun, 9);
    // The fighter is put back in the air for a second landing. Its stun is still 9 at this point,
    // so the later 0 must come from that landing.
    f.ground = -1;
    f.kb_vy = -FX(1);
    vovurov_land(&f, sim_physics(0), 0);
    EXPECT_EQ(f.action, ACTION_LANDING);
    EXPECT_EQ(f.stun, 0);
}

TEST(SimMovement, LedgeCatchSkipsTheOtherFightersLedge) {
    const StageLayout* st = sim_stage(1);
    const VovurovPhysics* ph = sim_physics(0);
    VovurovSimState f = fighter(1);
    f.ground = -1;
    f.action = ACTION_FALL;
    f.facing = 1;
    f.vy = -FX(1);
    // This base state meets every condition for a catch: falling, facing the stage, 4.0 outside
    // the ledge and 10.0 below it. Each variant below breaks just one of them.
    f.x = st->ledges[0].x - FX(4);
    f.y = st->ledges[0].y - FX(10);

    VovurovSimState g = f;
    // The last argument is the ledge index to skip, and -1 skips none.
    ledge_try_catch(&g, ph, 0);  // ledge 0 is held by the other fighter
    EXPECT_EQ(g.action, ACTION_FALL);
    EXPECT_EQ(g.ledge, -1);

    g = f;
    ledge_try_catch(&g, ph, -1);
    EXPECT_EQ(g.action, ACTION_CLIFF_CATCH);
    EXPECT_EQ(g.ledge, 0);
    EXPECT_EQ(g.y, st->ledges[0].y - ph->height * 3 / 4);

    // No catch facing away, holding down, rising, in cooldown or out of reach.
    VovurovSimState h = f; h.facing = -1;
    VovurovSimState i = f; i.prev_stick_y = -60;
    VovurovSimState j = f; j.vy = FX(1);
    VovurovSimState k = f; k.ledge_cooldown = 3;
    // One raw unit beyond the vertical reach is enough to miss.
    VovurovSimState l = f; l.y = st->ledges[0].y - ph->ledge_max_y - 1;
    // The speed is still downward here, so it is the jump action itself that rules out the catch.
    VovurovSimState n = f; n.action = ACTION_JUMP;
    for (VovurovSimState* s : {&h, &i, &j, &k, &l, &n}) {
        i32 before = s->action;
        ledge_try_catch(s, ph, -1);
        EXPECT_EQ(s->ledge, -1);
        EXPECT_EQ(s->action, before);
    }
}

TEST(SimMovement, BodyNudgeAndQueries) {
    VovurovSimState f = fighter(0);
    const VovurovPhysics* ph = sim_physics(0);
    f.x = 0;
    f.y = 0;
    i32 r = ph->radius + FX_ONE;  // the capsule's radius
    // Touching counts at exactly the sum of the two radii, and one raw unit more is a miss.
    EXPECT_TRUE(body_touches(&f, r + FX(1), FX(7), FX(1)));
    EXPECT_FALSE(body_touches(&f, r + FX(1) + 1, FX(7), FX(1)));
    EXPECT_TRUE(body_touches(&f, 0, -FX(1), FX(1)));          // below the feet, under the lower cap
    EXPECT_FALSE(body_touches(&f, 0, ph->height + FX(1), 0)); // above the head
    EXPECT_TRUE(body_touches(&f, 0, ph->height, FX(1)));
    // Coordinates this large must not wrap around in the distance calculation and come out as a
    // hit.
    EXPECT_FALSE(body_touches(&f, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF / 4));

    // Ground nudges stay on the segment; air nudges stop on a floor crossed downward.
    const GroundSegment& floor = sim_stage(0)->segments[0];
    f.x = floor.right - FX(1);
    // On the ground the downward part is dropped and the sideways part is cut from 5.0 to the 1.0
    // left before the edge.
    vovurov_nudge(&f, FX(5), -FX(5));
    EXPECT_EQ(f.x, floor.right);
    EXPECT_EQ(f.y, 0);
    f.ground = -1;
    f.x = 0;
    f.y = FX(2);
    vovurov_nudge(&f, FX(1), -FX(6));
    EXPECT_EQ(f.x, FX(1));
    EXPECT_EQ(f.y, 0);
    // The stop at the floor does not pin the fighter, so an upward nudge still lifts it by the
    // full 3.0.
    vovurov_nudge(&f, 0, FX(3));
    EXPECT_EQ(f.y, FX(3));

    EXPECT_EQ(ground_below(&f), FX(3));
    EXPECT_FALSE(is_offstage(&f));
    f.x = sim_stage(0)->blast_left + FX(10);
    // With no floor underneath the answer is -1, which callers must not read as a distance.
    EXPECT_EQ(ground_below(&f), -1);
    EXPECT_TRUE(is_offstage(&f));
    // The result is a ledge index, not a yes or no, so 0 is a real answer.
    EXPECT_EQ(near_ledge(&f), 0);
    f.x = FX(1);
    EXPECT_EQ(near_ledge(&f), 1);
}
