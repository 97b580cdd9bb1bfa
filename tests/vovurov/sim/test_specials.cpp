/*
 * Checks projectiles and special moves by setting up a two-fighter match and looking at slots,
 * damage and action states afterwards. The projectile tests mostly write slots directly and call
 * projectiles_update, which leaves fighter movement out of the result. The special-move tests go
 * through sim_tick, where a button press starts a move, the move spawns projectiles or changes the
 * fighter's state, and the slots advance in the same tick. The opponent is usually moved to x 80
 * so that it does not interfere.
 */
#include <gtest/gtest.h>

#include "src/vovurov/sim/moves.h"
#include "src/vovurov/sim/specials.h"
#include "tests/vovurov/sim/sim_test_util.h"

// Character indices as sim_match and sim_physics take them, so they must agree with the order of
// the simulation's character table.
enum { VANE = 0, RELL = 1, SIL = 4, POMFRET = 5, MARIGOLD = 6 };

static i32 live_projectiles(const MatchState& m, i32 kind) {
    i32 n = 0;
    // Each comparison adds 0 or 1, and both players' slots are counted.
    for (const ProjectileSlot& p : m.projectiles) n += p.kind == kind;
    return n;
}

// Slots 0 to 5 serve player 0, and player 1's first shot lands in slot 6. A spawn returns the slot
// it used; when the player's six are taken, it replaces the oldest of them.
TEST(SimProjectiles, SlotsAndTheSeventhShot) {
    MatchState m = sim_match(1, RELL, RELL);
    const VovurovSimState& f = m.fighters[0];
    for (i32 i = 0; i < 6; i++) {
        EXPECT_EQ(projectile_spawn(&m, 0, PROJECTILE_LASER, FX(1), 0), i);
        m.projectiles[i].age = 10;
    }
    m.projectiles[2].age = 50;
    m.projectiles[4].age = 50;  // as old as slot 2: the lower slot goes first
    EXPECT_EQ(projectile_spawn(&m, 1, PROJECTILE_RADISH, -FX(1), 0), 6);
    ProjectileSlot other = m.projectiles[6];

    EXPECT_EQ(projectile_spawn(&m, 0, PROJECTILE_NEEDLE, FX(2), FX(1)), 2);
    const ProjectileSlot& p = m.projectiles[2];
    EXPECT_EQ(p.kind, PROJECTILE_NEEDLE);
    EXPECT_EQ(p.owner, 0);
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(p.life, 40);
    EXPECT_EQ(p.vx, FX(2));
    EXPECT_EQ(p.vy, FX(1));
    // The shot appears in front of the fighter, 1.5 units (98304 / 65536) beyond its radius on the
    // side it faces.
    EXPECT_EQ(p.x, f.x + f.facing * (sim_physics(RELL)->radius + 98304));
    // 36045 / 65536 is about 0.55 of the height. The product needs 64 bits: a height of just one
    // unit, 65536, would already overflow 32.
    EXPECT_EQ(p.y, f.y + (i32)((i64)sim_physics(RELL)->height * 36045 >> 16));
    EXPECT_EQ(memcmp(&m.projectiles[6], &other, sizeof(other)), 0);  // the other player's slots are never taken
    EXPECT_EQ(m.projectiles[4].kind, PROJECTILE_LASER);

    // A refused spawn, for an unknown kind or a player other than 0 and 1, returns -1 and must
    // leave the whole match state untouched, with no slot cleared beforehand.
    MatchState before = m;
    for (i32 bad : {0, 6, -1}) EXPECT_EQ(projectile_spawn(&m, 0, bad, 0, 0), -1);
    EXPECT_EQ(projectile_spawn(&m, 2, PROJECTILE_LASER, 0, 0), -1);
    EXPECT_EQ(memcmp(&m, &before, sizeof(m)), 0);
}

TEST(SimProjectiles, ExpiryBlockAndBlastLines) {
    MatchState m = sim_match(0);
    m.fighters[0].x = FX(-40);
    m.fighters[1].x = FX(40);
    struct Case { i32 x, y, vx, life; b32 kept; };
    const Case cases[] = {
        {0, FX(20), FX(1), 10, 1},
        {0, FX(20), FX(1), 1, 0},           // its last tick
        {0, -FX(5), FX(1), 10, 0},          // inside the main block (a low shot at the ledge)
        {FX(230), FX(20), FX(1), 10, 0},    // past the right blast line
        {-FX(224), FX(20), FX(1), 10, 1},   // exactly on the left line after the move
    };
    for (const Case& c : cases) {
        // The start is set back by one move, so c.x is the position after the update, where the
        // block and blast line checks apply. The line itself is still inside: -224 is kept.
        m.projectiles[0] = ProjectileSlot{PROJECTILE_LASER, 0, c.x - c.vx, c.y, c.vx, 0, c.life, 3};
        projectiles_update(&m);
        EXPECT_EQ(m.projectiles[0].kind != 0, c.kept) << c.x << " " << c.y << " " << c.life;
        if (c.kept) {
            EXPECT_EQ(m.projectiles[0].x, c.x);
            EXPECT_EQ(m.projectiles[0].life, c.life - 1);
            EXPECT_EQ(m.projectiles[0].age, 4);
        }
    }
}

TEST(SimProjectiles, LaserHitsAndReflection) {
    MatchState m = sim_match(1, VANE, RELL);
    VovurovSimState& a = m.fighters[0];
    VovurovSimState& b = m.fighters[1];
    a.x = 0;
    b.x = FX(30);
    b.facing = -1;
    // Player 1's laser at player 2: 3% and nothing else.
    m.projectiles[0] = ProjectileSlot{PROJECTILE_LASER, 0, FX(20), FX(5), FX(7), 0, 20, 5};
    projectiles_update(&m);
    projectiles_update(&m);
    EXPECT_EQ(m.projectiles[0].kind, 0);
    EXPECT_EQ(b.damage, FX(3));
    EXPECT_EQ(b.hitlag, 0);
    EXPECT_EQ(b.action, ACTION_WAIT);

    // Rell's reflector sends it back with a fresh life; it can then hit its
    // former owner.
    b.action = ACTION_SPECIAL;
    b.move = MOVE_DOWN_SPECIAL;
    b.action_frame = 5;
    m.projectiles[0] = ProjectileSlot{PROJECTILE_LASER, 0, FX(20), FX(5), FX(7), 0, 3, 5};
    projectiles_update(&m);
    const ProjectileSlot& p = m.projectiles[0];
    ASSERT_EQ(p.kind, PROJECTILE_LASER);
    // The reflected shot changes owner but stays in slot 0, so after a reflection the slot number
    // no longer tells whose shot it is. Hit checks have to use the owner field.
    EXPECT_EQ(p.owner, 1);
    EXPECT_EQ(p.vx, -FX(7));
    EXPECT_EQ(p.life, 34);
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(b.damage, FX(3));
    // The way back takes about four updates at 7 units each; the bound of ten ends the loop if the
    // shot misses.
    for (i32 t = 0; t < 10 && m.projectiles[0].kind != 0; t++) projectiles_update(&m);
    EXPECT_EQ(a.damage, FX(3));

    // Intangible and grabbed fighters are passed through.
    a.intangible = 10;
    // The needle moves from x 2 to 1, onto the fighter at 0. The slot surviving and the damage
    // staying at 3 show that the shot was neither used up nor counted.
    m.projectiles[6] = ProjectileSlot{PROJECTILE_NEEDLE, 1, FX(2), FX(5), -FX(1), 0, 20, 0};
    projectiles_update(&m);
    EXPECT_EQ(m.projectiles[6].kind, PROJECTILE_NEEDLE);
    EXPECT_EQ(a.damage, FX(3));
}

TEST(SimSpecials, ShooterRepeatsWhileHeld) {
    struct Case { i32 character; b32 hold; i32 ticks; i32 kind; i32 shots; };
    const Case cases[] = {
        {RELL, 0, 40, PROJECTILE_LASER, 1},
        {RELL, 1, 40, PROJECTILE_LASER, 3},  // the blaster loops at 21 back to 9: every 10 ticks
        {SIL, 0, 60, PROJECTILE_NEEDLE, 1},  // a tap fires one needle
    };
    for (const Case& c : cases) {
        MatchState m = sim_match(1, c.character, VANE);
        m.fighters[1].x = FX(80);  // out of the way
        i32 shots = 0;
        for (i32 t = 0; t < c.ticks; t++) {
            b32 held = t == 0 || c.hold;
            sim_tick(&m, sim_in(0, 0, held ? VOVUROV_BUTTON_SPECIAL : 0));
            // A shot has age 1 at the end of just one tick, the one in which it first moves, so
            // this counts each shot once however long it lives.
            for (const ProjectileSlot& p : m.projectiles) shots += p.kind == c.kind && p.age == 1;
        }
        EXPECT_EQ(shots, c.shots) << c.character << " hold " << c.hold;
    }

    // Sil's dart volley: held, it charges up a volley of six.
    MatchState m = sim_match(1, SIL, VANE);
    m.fighters[1].x = FX(80);
    // Holding for 120 ticks leaves charge at 90. The count after the release expects six needles,
    // as many as one player's slots can hold without replacing a shot.
    for (i32 t = 0; t < 120; t++) sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_SPECIAL));
    EXPECT_EQ(m.fighters[0].charge, 90);
    i32 shots = 0;
    for (i32 t = 0; t < 40; t++) {
        sim_tick(&m, sim_in());
        for (const ProjectileSlot& p : m.projectiles) shots += p.kind == PROJECTILE_NEEDLE && p.age == 1;
    }
    EXPECT_EQ(shots, 6);
}

TEST(SimSpecials, ItemPullAndThrow) {
    // The pull's item depends only on the player and the match clock.
    i32 rare = 0, common = 0;
    for (u32 start = 0; start < 300; start++) {
        i32 items[2];
        // Two runs from the same clock value and the same inputs must pull the same item; a random
        // source outside the match state would break replays and the comparison here.
        for (i32 run = 0; run < 2; run++) {
            MatchState m = sim_match(1, MARIGOLD, VANE);
            m.frame = start;
            m.fighters[1].x = FX(80);
            sim_tick(&m, sim_in(0, -80, VOVUROV_BUTTON_SPECIAL));
            EXPECT_EQ(m.fighters[0].move, MOVE_DOWN_SPECIAL);
            for (i32 t = 0; t < 20; t++) sim_tick(&m, sim_in());
            items[run] = m.fighters[0].held_item;
        }
        ASSERT_EQ(items[0], items[1]);
        ASSERT_TRUE(items[0] == PROJECTILE_RADISH || items[0] == PROJECTILE_GRINNING_RADISH);
        (items[0] == PROJECTILE_GRINNING_RADISH ? rare : common)++;
    }
    EXPECT_GT(rare, 0);
    // Over 300 starts this allows 1 to 14 rare pulls: 14 leaves 286 common, above 280, while 15
    // leaves 285, below 300.
    EXPECT_GT(common, rare * 20);

    // With an item in hand the pull is refused, and attack throws it.
    MatchState m = sim_match(1, MARIGOLD, VANE);
    VovurovSimState& f = m.fighters[0];
    m.fighters[1].x = FX(80);
    f.held_item = PROJECTILE_RADISH;
    sim_tick(&m, sim_in(0, -80, VOVUROV_BUTTON_SPECIAL));
    EXPECT_NE(f.action, ACTION_SPECIAL);
    m = sim_match(1, MARIGOLD, VANE);
    m.fighters[1].x = FX(80);
    // The reference f still names the first fighter after m is assigned anew, but the new match
    // starts with empty hands, so the item is set again.
    f.held_item = PROJECTILE_RADISH;
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_ATTACK));
    ASSERT_EQ(f.action, ACTION_SPECIAL);
    EXPECT_EQ(f.move, MOVE_ITEM_THROW);
    EXPECT_EQ(f.dir_x, FX(2));  // neutral: a soft throw along the facing
    // About 0.9 upwards. The throw stores its velocity in dir_x and dir_y at the press, and the
    // projectile takes it over when it leaves the hand a few ticks later.
    EXPECT_EQ(f.dir_y, 58982);
    for (i32 t = 0; t < 5; t++) sim_tick(&m, sim_in());
    EXPECT_EQ(f.held_item, 0);
    ASSERT_EQ(live_projectiles(m, PROJECTILE_RADISH), 1);
    const ProjectileSlot& p = m.projectiles[0];
    EXPECT_EQ(p.vx, FX(2));
    EXPECT_EQ(p.vy, 58982 - 7209);  // moved once, with the radish's gravity
}

TEST(SimSpecials, RecoveriesEndHelpless) {
    // Vane's rising recovery from the air: helpless afterwards, landing with
    // the move's 34 ticks of lag.
    MatchState m = sim_match(1, VANE, VANE);
    m.fighters[1].x = FX(80);
    sim_place_airborne(&m, 0, FX(40), 0);
    VovurovSimState& f = m.fighters[0];
    sim_tick(&m, sim_in(0, 80, VOVUROV_BUTTON_SPECIAL));
    ASSERT_EQ(f.action, ACTION_SPECIAL_AIR);
    EXPECT_EQ(f.move, MOVE_UP_SPECIAL);
    i32 top = f.y;
    // The loop ends as soon as the move does, and the highest y is kept to show that it really
    // rose. If the move outlasts 60 ticks, the state check below fails.
    for (i32 t = 0; t < 60 && f.action == ACTION_SPECIAL_AIR; t++) {
        sim_tick(&m, sim_in());
        top = fx_max(top, f.y);
    }
    EXPECT_GT(top, FX(40));
    ASSERT_EQ(f.action, ACTION_FALL_SPECIAL);
    EXPECT_EQ(f.lag, 34);
    // All jumps count as used, so the helpless fall cannot be escaped by jumping.
    EXPECT_EQ(f.jumps_used, sim_physics(VANE)->jumps);
    EXPECT_EQ(f.move, -1);
    for (i32 t = 0; t < 400 && f.ground < 0; t++) sim_tick(&m, sim_in());
    EXPECT_EQ(f.action, ACTION_LANDING_SPECIAL);
    EXPECT_EQ(f.lag, 34);

    // Rell's directional recovery follows the stick; a neutral stick goes up.
    struct Case { i32 x, y; i32 dir_x, dir_y; };
    // The direction has unit length: 46341 is 65536 divided by the square root of 2, so a diagonal
    // is no faster than a straight launch.
    for (const Case& c : {Case{0, 0, 0, FX_ONE}, Case{80, 0, FX_ONE, 0}, Case{-56, 56, -46341, 46341}}) {
        m = sim_match(1, RELL, VANE);
        m.fighters[1].x = FX(80);
        sim_place_airborne(&m, 0, FX(60), 0);
        sim_tick(&m, sim_in(0, 80, VOVUROV_BUTTON_SPECIAL));
        ASSERT_EQ(f.move, MOVE_UP_SPECIAL);
        for (i32 t = 0; t < 42; t++) sim_tick(&m, sim_in(c.x, c.y));  // through frame (+2) 43
        EXPECT_EQ(f.dir_x, c.dir_x) << c.x << " " << c.y;
        EXPECT_EQ(f.dir_y, c.dir_y) << c.x << " " << c.y;
        // 163840 is a speed of 2.5 units a tick along the chosen direction.
        EXPECT_EQ(f.vx, fx_mul(163840, f.dir_x));
        // A stick with no sideways part gives no side to turn to, so facing is checked only for
        // the other two cases.
        if (c.x != 0) {
            EXPECT_EQ(f.facing, c.x > 0 ? 1 : -1);
        }
    }
}

TEST(SimSpecials, ReflectorJumpCancelAndRollingBounce) {
    MatchState m = sim_match(1, RELL, VANE);
    m.fighters[1].x = FX(80);
    VovurovSimState& f = m.fighters[0];
    sim_tick(&m, sim_in(0, -80, VOVUROV_BUTTON_SPECIAL));
    ASSERT_EQ(f.move, MOVE_DOWN_SPECIAL);
    for (i32 t = 0; t < 5; t++) sim_tick(&m, sim_in());
    // Jump pressed while the reflector is running ends the special and goes into the jump's knee
    // bend; move must return to -1, or the fighter would still carry the old move.
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_JUMP));
    EXPECT_EQ(f.action, ACTION_KNEE_BEND);
    EXPECT_EQ(f.move, -1);

    // Pomfret's roll charge bounces off what it hits.
    m = sim_match(1, POMFRET, VANE);
    VovurovSimState& p = m.fighters[0];
    p.x = 0;
    // The roll is set up in the middle of its charge by hand, which avoids playing the start-up,
    // and the target at 8 is close enough to be hit in one tick.
    p.action = ACTION_SPECIAL;
    p.move = MOVE_NEUTRAL_SPECIAL;
    p.action_frame = 30;
    p.charge = 45;
    m.fighters[1].x = FX(8);
    sim_tick(&m, sim_in());
    EXPECT_GT(m.fighters[1].damage, 0);
    EXPECT_EQ(p.action, ACTION_FALL);
    EXPECT_EQ(p.move, -1);
    EXPECT_EQ(p.ground, -1);
    // The bounce replaces the roll's speed with about 2.2 up and 1.4 backwards, and the fighter
    // leaves the ground in the same tick as the hit.
    EXPECT_EQ(p.vy, 144179);
    EXPECT_EQ(p.vx, -91750);
}
