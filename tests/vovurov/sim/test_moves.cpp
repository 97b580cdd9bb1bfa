#include <gtest/gtest.h>

#include "src/vovurov/sim/moves.h"
#include "tests/vovurov/sim/sim_test_util.h"

// ---------------------------------------------------------------------------
// Formulas

TEST(SimMoves, KnockbackAgainstA64BitReference) {
    // 150% after a 20-damage hit on weight 87, growth 70, base 40, in 64 bits:
    // 15.0 + (150.0 * 20.0) / 20 = 10813440 (165.0); * 200 / 187 = 11565176;
    // * 1.4 = 16191175; + 18.0 = 17370823; * 70 / 100 = 12159576; + 40.0.
    i64 p = (i64)150 << 16, d = (i64)20 << 16;
    i64 k = p / 10 + ((p * d) >> 16) / 20;
    k = k * 200 / (87 + 100);
    k = ((k * 91750) >> 16) + ((i64)18 << 16);
    i64 expected = 70 * k / 100 + ((i64)40 << 16);
    ASSERT_EQ(expected, 14781016);  // 150.0 * 20.0 alone does not fit 32 bits
    EXPECT_EQ(sim_knockback(FX(150), FX(20), 87, 70, 40, 0), 14781016);
    // Close to the real-number formula: 0.7 * ((15 + 150) * 200 / 187 * 1.4 + 18) + 40.
    EXPECT_NEAR(sim_knockback(FX(150), FX(20), 87, 70, 40, 0) / 65536.0, 225.5412, 0.01);

    // Set knockback ignores the percent and damage: 10% and the set value.
    EXPECT_EQ(sim_knockback(FX(300), FX(2), 90, 100, 0, 5), sim_knockback(FX(10), FX(5), 90, 100, 0, 0));
    // Capped at 2500.0.
    EXPECT_EQ(sim_knockback(FX(999), FX(999), 60, 300, 100, 0), FX(2500));
}

TEST(SimMoves, StalenessAndHitlag) {
    VovurovSimState f = sim_match(0).fighters[0];
    EXPECT_EQ(sim_stale_factor(&f, MOVE_FSTRONG), FX_ONE);
    f.stale[0] = MOVE_FSTRONG + 1;
    f.stale_next = 1;
    EXPECT_EQ(sim_stale_factor(&f, MOVE_FSTRONG), FX_ONE - 5895);  // newest: 0.09
    EXPECT_EQ(sim_stale_factor(&f, MOVE_DSTRONG), FX_ONE);
    f.stale_next = 2;  // now the entry is one older
    EXPECT_EQ(sim_stale_factor(&f, MOVE_FSTRONG), FX_ONE - 5240);
    for (i32 i = 0; i < 9; i++) f.stale[i] = MOVE_FSTRONG + 1;
    EXPECT_EQ(sim_stale_factor(&f, MOVE_FSTRONG), FX_ONE - 29475);  // about 0.45 in all
    for (i32 i = 0; i < 9; i++) f.stale[i] = MOVE_JAB + 1;
    EXPECT_EQ(sim_stale_factor(&f, MOVE_JAB), FX_ONE);  // the jab is never staled

    struct Case { i32 damage, hitlag; };
    for (const Case& c : {Case{0, 3}, Case{FX(2), 3}, Case{FX(3), 4}, Case{FX(50), 19}, Case{FX(51), 20}, Case{FX(90), 20}}) {
        EXPECT_EQ(sim_hitlag(c.damage), c.hitlag) << c.damage;
    }
}

// ---------------------------------------------------------------------------
// What a hit does

static MoveHitbox box(i32 damage, i32 angle, i32 growth, i32 base, i32 kind = HITBOX_NORMAL) {
    MoveHitbox hb = {};
    hb.radius = FX(2);
    hb.damage = damage;
    hb.angle = angle;
    hb.growth = growth;
    hb.base = base;
    hb.kind = kind;
    return hb;
}

TEST(SimMoves, HitOutcomes) {
    MatchState m = sim_match(0);
    VovurovSimState base_a = m.fighters[0];
    VovurovSimState base_v = m.fighters[1];

    // Damage only: 3% and nothing else; on a shield it drains but never breaks.
    {
        VovurovSimState a = base_a, v = base_v;
        MoveHitbox hb = box(FX(3), 0, 0, 0, HITBOX_DAMAGE_ONLY);
        vovurov_apply_hit(&a, &v, &hb, FX(3), FX(3), 0, 1);
        EXPECT_EQ(v.damage, FX(3));
        EXPECT_EQ(v.hitlag, 0);
        EXPECT_EQ(a.hitlag, 0);
        EXPECT_EQ(v.action, ACTION_WAIT);
        EXPECT_EQ(v.launch_kb, 0);
        struct Shield { i32 before, after; };
        for (const Shield& s : {Shield{FX(60), FX(57)}, Shield{FX(2), FX(1)}, Shield{FX(1) / 2, FX(1) / 2}}) {
            v = base_v;
            v.action = ACTION_GUARD;
            v.shield = s.before;
            vovurov_apply_hit(&a, &v, &hb, FX(3), FX(3), 0, 1);
            EXPECT_EQ(v.shield, s.after);
            EXPECT_EQ(v.action, ACTION_GUARD);
            EXPECT_EQ(v.damage, 0);
        }
    }

    // The 361 angle on a standing victim: 0 degrees below 32.0, ramping to 44.
    {
        struct Case { i32 base; i32 angle; b32 grounded_after; };
        for (const Case& c : {Case{31, 0, 1}, Case{32, FX(1), 0}, Case{40, FX(44), 0}}) {
            VovurovSimState a = base_a, v = base_v;
            MoveHitbox hb = box(FX(1), 361, 0, c.base);
            vovurov_apply_hit(&a, &v, &hb, FX(1), FX(1), c.base, 1);
            EXPECT_EQ(v.launch_kb, FX(c.base));
            EXPECT_EQ(v.launch_angle, c.angle) << c.base;
            EXPECT_EQ(v.action, ACTION_DAMAGE);
            EXPECT_EQ(v.facing, -1);  // turned toward the hit
            vovurov_launch(&v, 0, 0);
            EXPECT_EQ(v.ground >= 0, c.grounded_after) << c.base;
            EXPECT_GT(v.kb_vx, 0);
            if (c.grounded_after) {
                EXPECT_EQ(v.kb_vy, 0);
            }
        }
        // An airborne victim goes at 45, and a hit from the right mirrors it.
        VovurovSimState a = base_a, v = base_v;
        v.ground = -1;
        MoveHitbox hb = box(FX(1), 361, 0, 40);
        vovurov_apply_hit(&a, &v, &hb, FX(1), FX(1), 40, -1);
        EXPECT_EQ(v.launch_angle, FX(135));
    }

    // Tumble above 80.0 exactly; a downed fighter is only stood up by a weak hit.
    {
        struct Case { i32 action, base, out; };
        const Case cases[] = {
            {ACTION_WAIT, 80, ACTION_DAMAGE},
            {ACTION_WAIT, 81, ACTION_DAMAGE_FLY},
            {ACTION_DOWN_WAIT, 80, ACTION_DOWN_STAND},
            {ACTION_DOWN_BOUND, 81, ACTION_DAMAGE_FLY},
        };
        for (const Case& c : cases) {
            VovurovSimState a = base_a, v = base_v;
            v.action = c.action;
            MoveHitbox hb = box(FX(12), 90, 0, c.base);
            vovurov_apply_hit(&a, &v, &hb, FX(12), FX(12), c.base, 1);
            EXPECT_EQ(v.action, c.out) << c.action << " " << c.base;
            EXPECT_EQ(v.action_frame, -1);
            EXPECT_EQ(v.hitlag, 7);
            EXPECT_EQ(a.hitlag, 7);
        }
    }

    // Damage caps at 999.0; a held item is lost; a held ledge is let go; a
    // spike arms the meteor cancel; hitstun is 0.4 per knockback unit.
    {
        VovurovSimState a = base_a, v = base_v;
        v.damage = FX(997);
        v.held_item = 4;
        v.ledge = 1;
        v.ground = -1;
        MoveHitbox hb = box(FX(13), 290, 0, 50);
        vovurov_apply_hit(&a, &v, &hb, FX(13), FX(13), 50, 1);
        EXPECT_EQ(v.damage, FX(999));
        EXPECT_EQ(v.held_item, 0);
        EXPECT_EQ(v.ledge, -1);
        EXPECT_EQ(v.ledge_cooldown, 30);
        EXPECT_EQ(v.meteor_delay, 9);
        EXPECT_EQ(v.stun, 19);  // 50.0 * 13107 / 32768: a hair under 0.4, rounded down
    }

    // Crouch cancel: two thirds of the knockback and a shorter freeze.
    {
        VovurovSimState a = base_a, v = base_v;
        v.action = ACTION_SQUAT_WAIT;
        MoveHitbox hb = box(FX(12), 90, 0, 60);
        vovurov_apply_hit(&a, &v, &hb, FX(12), FX(12), 60, 1);
        EXPECT_EQ(v.launch_kb, FX(40));
        EXPECT_EQ(v.hitlag, 4);  // (2 * 4 + 6) / 3
        EXPECT_EQ(a.hitlag, 7);
    }

    // Sleep puts a grounded, unshielded victim to DIZZY for 2 * damage + 155.
    {
        VovurovSimState a = base_a, v = base_v;
        v.damage = FX(20);
        MoveHitbox hb = box(FX(10), 0, 0, 0, HITBOX_SLEEP);
        vovurov_apply_hit(&a, &v, &hb, FX(10), FX(10), 0, 1);
        EXPECT_EQ(v.action, ACTION_DIZZY);
        EXPECT_EQ(v.stun, 2 * 30 + 155);
        v = base_v;
        v.ground = -1;
        vovurov_apply_hit(&a, &v, &hb, FX(10), FX(10), 0, 1);
        EXPECT_EQ(v.action, ACTION_WAIT);
        EXPECT_EQ(v.damage, 0);
    }
}

TEST(SimMoves, Shields) {
    MatchState m = sim_match(0);
    const VovurovSimState base_a = m.fighters[0];
    VovurovSimState guard = m.fighters[1];
    guard.action = ACTION_GUARD;
    guard.action_frame = 20;
    guard.prev_buttons = VOVUROV_BUTTON_SHIELD_R;  // a digital shield this tick: full strength
    guard.prev_trigger = 140;

    // A 2-damage hit breaks a shield at 1.0; a 1-damage hit leaves 0.1 to 0.3.
    {
        VovurovSimState a = base_a, v = guard;
        v.shield = FX(1);
        MoveHitbox hb = box(FX(2), 0, 50, 10);
        vovurov_apply_hit(&a, &v, &hb, FX(2), FX(2), 10, 1);
        EXPECT_EQ(v.action, ACTION_GUARD_BREAK);
        EXPECT_EQ(v.shield, FX(30));
        EXPECT_EQ(v.ground, -1);
        EXPECT_EQ(v.vy, 163840);
        for (i32 trigger : {140, 43}) {
            v = guard;
            v.prev_buttons = 0;
            v.prev_trigger = trigger;
            v.shield = FX(1);
            hb = box(FX(1), 0, 50, 10);
            vovurov_apply_hit(&a, &v, &hb, FX(1), FX(1), 10, 1);
            EXPECT_EQ(v.action, ACTION_GUARD_SET_OFF) << trigger;
            EXPECT_GE(v.shield, 6553) << trigger;
            EXPECT_LE(v.shield, 19661) << trigger;
        }
    }

    // Shield stun, push and the attacker's recoil, at full strength.
    {
        VovurovSimState a = base_a, v = guard;
        MoveHitbox hb = box(FX(10), 0, 50, 10);
        vovurov_apply_hit(&a, &v, &hb, FX(10), FX(10), 10, 1);
        EXPECT_EQ(v.action, ACTION_GUARD_SET_OFF);
        EXPECT_EQ(v.shield, FX(60) - 458750);  // 0.7 of the damage at full press
        EXPECT_EQ(v.stun, 6);                  // (3.0 * 1.5 + 2) * 0.995, whole ticks
        EXPECT_GT(v.vx, 0);
        EXPECT_LT(a.vx, 0);
        EXPECT_EQ(v.hitlag, 6);
        EXPECT_EQ(a.hitlag, 6);
    }

    // A power shield needs a digital button in the first three shield ticks.
    struct Case { i32 action, frame; u16 buttons; u8 trigger; i32 out; };
    const Case cases[] = {
        {ACTION_GUARD_ON, 2, VOVUROV_BUTTON_SHIELD_L, 0, ACTION_GUARD},
        {ACTION_GUARD_ON, 3, VOVUROV_BUTTON_SHIELD_L, 0, ACTION_GUARD_SET_OFF},
        {ACTION_GUARD_ON, 0, 0, 140, ACTION_GUARD_SET_OFF},  // analogue only
    };
    for (const Case& c : cases) {
        VovurovSimState a = base_a, v = guard;
        v.action = c.action;
        v.action_frame = c.frame;
        v.prev_buttons = c.buttons;
        v.prev_trigger = c.trigger;
        MoveHitbox hb = box(FX(10), 0, 50, 10);
        vovurov_apply_hit(&a, &v, &hb, FX(10), FX(10), 10, 1);
        EXPECT_EQ(v.action, c.out) << c.frame << " " << c.buttons;
        if (c.out == ACTION_GUARD) {
            EXPECT_EQ(v.shield, FX(60));
            EXPECT_EQ(v.vx, 0);
            EXPECT_EQ(v.stun, 0);
        } else {
            EXPECT_LT(v.shield, FX(60));
        }
    }
}

TEST(SimMoves, CounterTurnsTheHitAround) {
    MatchState m = sim_match(0, 0, 0);
    VovurovSimState a = m.fighters[0];
    VovurovSimState v = m.fighters[1];
    v.action = ACTION_SPECIAL;
    v.move = MOVE_DOWN_SPECIAL;  // Vane's counter, window 5..29
    v.facing = 1;
    for (i32 frame : {3, 4, 27}) {
        VovurovSimState vv = v;
        VovurovSimState aa = a;
        vv.action_frame = frame;
        MoveHitbox hb = box(FX(10), 45, 50, 10);
        vovurov_apply_hit(&aa, &vv, &hb, FX(10), FX(10), 10, 1);
        b32 countered = frame + 2 >= 5 && frame + 2 <= 29;
        if (countered) {
            EXPECT_EQ(vv.move, MOVE_COUNTER_FOLLOW_UP) << frame;
            EXPECT_EQ(vv.action, ACTION_SPECIAL);
            EXPECT_EQ(vv.action_frame, -1);
            EXPECT_EQ(vv.hitlag, 11);
            EXPECT_EQ(aa.hitlag, 11);
            EXPECT_GE(vv.intangible, 20);
            EXPECT_EQ(vv.facing, -1);
            EXPECT_EQ(vv.damage, 0);
        } else {
            EXPECT_EQ(vv.action, ACTION_DAMAGE) << frame;
            EXPECT_EQ(vv.damage, FX(10));
        }
    }
}

TEST(SimMoves, LaunchAndDirectionalInfluence) {
    VovurovSimState f = sim_match(0).fighters[0];
    f.ground = -1;
    f.y = FX(20);
    f.launch_kb = FX(100);
    f.launch_angle = FX(90);
    VovurovSimState g = f;
    vovurov_launch(&g, 0, 0);
    EXPECT_EQ(g.kb_vx, 0);
    EXPECT_EQ(g.kb_vy, fx_mul(FX(100), 1966));
    EXPECT_EQ(g.launch_kb, 0);
    // Holding right across an upward launch bends it 18 degrees to the right.
    g = f;
    vovurov_launch(&g, 80, 0);
    EXPECT_EQ(g.kb_vx, fx_mul(fx_mul(FX(100), 1966), fx_cos(FX(72))));
    EXPECT_GT(g.kb_vx, 0);
    // Holding along the launch line changes nothing.
    g = f;
    vovurov_launch(&g, 0, 80);
    EXPECT_EQ(g.kb_vx, 0);

    // The frozen ticks: one nudge per flick, the launch on the last one.
    MatchState m = sim_match(0);
    VovurovSimState& v = m.fighters[0];
    v.ground = -1;
    v.y = FX(20);
    v.action = ACTION_DAMAGE_FLY;
    v.hitlag = 3;
    v.launch_kb = FX(100);
    v.launch_angle = FX(90);
    i32 x0 = v.x;
    sim_tick(&m, sim_in(80));  // a flick from neutral: 6.0 to the right
    EXPECT_EQ(v.x, x0 + FX(6));
    EXPECT_EQ(v.hitlag, 2);
    EXPECT_EQ(v.kb_vy, 0);
    sim_tick(&m, sim_in(80));  // held: no second nudge
    EXPECT_EQ(v.x, x0 + FX(6));
    sim_tick(&m, sim_in(0, 0));  // last frozen tick: launched
    EXPECT_EQ(v.hitlag, 0);
    EXPECT_EQ(v.launch_kb, 0);
    EXPECT_GT(v.kb_vy, 0);
}

// ---------------------------------------------------------------------------
// Hits inside the match step

// Player 1 in an attack with its move at the given frame, player 2 standing
// at a distance in front of it.
static MatchState attack_setup(i32 c1, i32 move, i32 frame, i32 gap, i32 c2 = 0) {
    MatchState m = sim_match(1, c1, c2);
    VovurovSimState& a = m.fighters[0];
    VovurovSimState& v = m.fighters[1];
    a.x = 0;
    a.facing = 1;
    a.action = move >= MOVE_NAIR && move <= MOVE_DAIR ? ACTION_ATTACK_AIR : ACTION_ATTACK;
    a.move = move;
    a.action_frame = frame;
    v.x = gap;
    v.facing = -1;
    return m;
}

static i32 damage_events(MatchState* m, i32 ticks) {
    i32 events = 0;
    i32 before = m->fighters[1].damage;
    for (i32 t = 0; t < ticks; t++) {
        sim_tick(m, sim_in());
        if (m->fighters[1].damage != before) events++;
        before = m->fighters[1].damage;
    }
    return events;
}

TEST(SimMoves, OneHitPerGroup) {
    // The jab's four boxes share one group: one hit, the tip's 6%.
    MatchState m = attack_setup(0, MOVE_JAB, 0, FX(8));
    EXPECT_EQ(damage_events(&m, 30), 1);
    EXPECT_EQ(m.fighters[1].damage, FX(6));
    EXPECT_EQ(m.fighters[0].stale[0], MOVE_JAB + 1);
    EXPECT_EQ(m.fighters[0].hit_mask, 1 << 1);  // victim 1, group 0

    // The down strong's back boxes are a second group: a victim already hit
    // by the front ones can still be hit by them, but not twice.
    m = attack_setup(0, MOVE_DSTRONG, 10, -FX(4));  // back boxes out at 12..14 (+2)
    VovurovSimState& a = m.fighters[0];
    const VovurovSimState& v = m.fighters[1];
    a.hit_mask = 1 << (1 + 2 * 0);
    i32 found = hit_search(&a, &v, 1);
    ASSERT_GE(found, 0);
    EXPECT_EQ(sim_move_get(0, MOVE_DSTRONG, 0)->hitboxes[found].group, 1);
    a.hit_mask |= 1 << (1 + 2 * 1);
    EXPECT_EQ(hit_search(&a, &v, 1), -1);
    a.hit_mask = 1 << (0 + 2 * 1);  // the same group against the other player's bit
    EXPECT_GE(hit_search(&a, &v, 1), 0);

    // Untouchable victims and inactive frames find nothing.
    a.hit_mask = 0;
    VovurovSimState w = v;
    w.intangible = 1;
    EXPECT_EQ(hit_search(&a, &w, 1), -1);
    w = v;
    w.action = ACTION_ESCAPE_AIR;
    w.action_frame = 2;
    EXPECT_EQ(hit_search(&a, &w, 1), -1);
    a.action_frame = 20;
    EXPECT_EQ(hit_search(&a, &v, 1), -1);
}

TEST(SimMoves, StaleDamageAndCharge) {
    // Staled by a queue full of forward strongs: 17 * 0.55, rounded down.
    MatchState m = attack_setup(0, MOVE_FSTRONG, 9, FX(8));
    for (i32 i = 0; i < 9; i++) m.fighters[0].stale[i] = MOVE_FSTRONG + 1;
    EXPECT_EQ(damage_events(&m, 10), 1);
    EXPECT_EQ(m.fighters[1].damage, FX(9));

    // A full charge adds about 36.7%: 17 becomes 23.
    m = attack_setup(0, MOVE_FSTRONG, 9, FX(8));
    m.fighters[0].charge = 60;
    damage_events(&m, 10);
    EXPECT_EQ(m.fighters[1].damage, FX(23));

    VovurovSimState a = attack_setup(0, MOVE_FSTRONG, 10, FX(8)).fighters[0];
    for (i32 i = 0; i < 9; i++) a.stale[i] = MOVE_FSTRONG + 1;
    VovurovPendingHit hit;
    vovurov_hit_resolve(&a, 1, 0, &hit);
    EXPECT_EQ(hit.damage, FX(9));
    EXPECT_EQ(hit.unstaled, FX(17));
    EXPECT_EQ(hit.dir, 1);
    EXPECT_EQ(a.stale[0], MOVE_FSTRONG + 1);

    // A staled 1-damage hit still deals 1 (Pomfret's down air, box 0).
    VovurovSimState p = sim_match(0, 5).fighters[0];
    p.action = ACTION_ATTACK_AIR;
    p.move = MOVE_DAIR;
    ASSERT_EQ(sim_move_get(5, MOVE_DAIR, 0)->hitboxes[0].damage, FX(1));
    for (i32 i = 0; i < 9; i++) p.stale[i] = MOVE_DAIR + 1;
    vovurov_hit_resolve(&p, 1, 0, &hit);
    EXPECT_EQ(hit.damage, FX(1));
}

TEST(SimMoves, TradesClashesAndRebounds) {
    // A grounded jab and an aerial that reach each other on one tick: both land.
    MatchState m = attack_setup(0, MOVE_JAB, 2, FX(8));
    VovurovSimState& b = m.fighters[1];
    b.action = ACTION_ATTACK_AIR;
    b.move = MOVE_NAIR;
    b.action_frame = 4;
    b.ground = -1;
    b.y = FX(2);
    sim_tick(&m, sim_in());
    EXPECT_GT(m.fighters[0].damage, 0);
    EXPECT_GT(m.fighters[1].damage, 0);

    // Two grounded jabs that meet: close in damage, both bounce off, no hit.
    m = attack_setup(0, MOVE_JAB, 2, FX(12));
    m.fighters[1].action = ACTION_ATTACK;
    m.fighters[1].move = MOVE_JAB;
    m.fighters[1].action_frame = 2;
    sim_tick(&m, sim_in());
    for (i32 p = 0; p < 2; p++) {
        EXPECT_EQ(m.fighters[p].action, ACTION_REBOUND) << p;
        EXPECT_EQ(m.fighters[p].damage, 0) << p;
        EXPECT_EQ(m.fighters[p].lag, (6 * 559 + 6589) / 1000);
        EXPECT_EQ(m.fighters[p].hitlag, 5);
        EXPECT_EQ(m.fighters[p].move, -1);
    }

    // A forward strong (17) against a jab (6): only the jab bounces, and the
    // strong goes through.
    m = attack_setup(0, MOVE_FSTRONG, 10, FX(14));
    m.fighters[1].action = ACTION_ATTACK;
    m.fighters[1].move = MOVE_JAB;
    m.fighters[1].action_frame = 2;
    sim_tick(&m, sim_in());
    EXPECT_EQ(m.fighters[0].damage, 0);
    EXPECT_EQ(m.fighters[1].damage, FX(17));
    EXPECT_EQ(m.fighters[1].action, ACTION_DAMAGE);  // hit out of its rebound
    EXPECT_EQ(m.fighters[0].action, ACTION_ATTACK);
}

// ---------------------------------------------------------------------------
// Grabs

static MatchState grab_setup() {
    MatchState m = sim_match(1);
    VovurovSimState& h = m.fighters[0];
    VovurovSimState& v = m.fighters[1];
    h.x = 0;
    h.facing = 1;
    h.action = ACTION_CATCH;
    h.move = MOVE_GRAB;
    h.action_frame = 5;  // the grab box is out on frames 7 and 8 (+2)
    v.x = FX(8);
    v.facing = 1;
    v.damage = FX(30);
    v.held_item = 4;
    return m;
}

TEST(SimMoves, GrabPummelThrowAndEscape) {
    MatchState m = grab_setup();
    sim_tick(&m, sim_in());
    VovurovSimState& h = m.fighters[0];
    VovurovSimState& v = m.fighters[1];
    ASSERT_EQ(h.action, ACTION_CATCH_WAIT);
    EXPECT_EQ(h.grab_partner, 1);
    EXPECT_EQ(v.action, ACTION_CAPTURE_WAIT);
    EXPECT_EQ(v.grab_partner, 0);
    EXPECT_EQ(v.facing, -1);
    EXPECT_EQ(v.grab_escape, 30 + 60);
    EXPECT_EQ(v.held_item, 0);
    EXPECT_EQ(v.x, h.x + sim_physics(0)->radius * 2);  // held in front

    // Pummel: 2% at the pummel's hit frame.
    sim_tick(&m, sim_in(0, 0, VOVUROV_BUTTON_ATTACK));
    ASSERT_EQ(h.action, ACTION_CATCH_ATTACK);
    for (i32 t = 0; t < 10; t++) sim_tick(&m, sim_in());
    EXPECT_EQ(v.damage, FX(32));

    // Forward throw: released on its frame, launched up and away.
    while (h.action != ACTION_CATCH_WAIT) sim_tick(&m, sim_in());
    sim_tick(&m, sim_in(80));
    ASSERT_EQ(h.action, ACTION_THROW);
    EXPECT_EQ(v.action, ACTION_THROWN);
    i32 t = 0;
    while (v.action == ACTION_THROWN && t < 60) {
        sim_tick(&m, sim_in());
        t++;
    }
    EXPECT_EQ(t, 14 - 1);  // frame + 1 reaches the box's start (14)
    EXPECT_EQ(v.damage, FX(36));
    EXPECT_EQ(v.grab_partner, -1);
    EXPECT_EQ(h.grab_partner, -1);
    EXPECT_TRUE(v.action == ACTION_DAMAGE || v.action == ACTION_DAMAGE_FLY);
    EXPECT_EQ(v.ground, -1);
    EXPECT_GT(v.kb_vx, 0);
    EXPECT_GT(v.kb_vy, 0);

    // Escape: mashing wears the counter down to a cut on both sides.
    m = grab_setup();
    sim_tick(&m, sim_in());
    for (i32 i = 0; i < 200 && m.fighters[1].action == ACTION_CAPTURE_WAIT; i++) {
        VovurovInput mash = sim_in(0, 0, i % 2 ? VOVUROV_BUTTON_ATTACK : 0);
        sim_tick(&m, sim_in(), mash);
    }
    EXPECT_EQ(m.fighters[1].action, ACTION_CAPTURE_CUT);
    EXPECT_EQ(m.fighters[0].action, ACTION_CATCH_CUT);
    EXPECT_EQ(m.fighters[1].grab_partner, -1);
    EXPECT_EQ(m.fighters[0].grab_partner, -1);
}

// A throw tumbles from 80.0 on, where a hit needs more than 80.0: the
// boundary with a throw box built to give exactly 80.0 (growth 0, base 80).
TEST(SimMoves, ThrowAtExactlyEightyTumbles) {
    struct Case { i32 base, knockback, action; };
    const Case cases[] = {
        {79, FX(79), ACTION_DAMAGE},
        {80, FX(80), ACTION_DAMAGE_FLY},
        {81, FX(81), ACTION_DAMAGE_FLY},
    };
    for (const Case& c : cases) {
        MatchState m = grab_setup();
        sim_tick(&m, sim_in());
        VovurovSimState& h = m.fighters[0];
        VovurovSimState& v = m.fighters[1];
        ASSERT_EQ(v.action, ACTION_CAPTURE_WAIT);
        const MoveHitbox hb = box(FX(2), 45, 0, c.base);
        ASSERT_EQ(sim_knockback(v.damage + FX(2), FX(2), SIM_THROW_WEIGHT, 0, c.base, 0), c.knockback);
        vovurov_throw_release(&h, &v, &hb);
        EXPECT_EQ(v.action, c.action) << c.base;
        EXPECT_EQ(v.damage, FX(32)) << c.base;
        EXPECT_EQ(v.stun, (i32)(((i64)c.knockback * 13107) >> 31)) << c.base;
        EXPECT_EQ(v.grab_partner, -1);
        EXPECT_EQ(h.grab_partner, -1);
        EXPECT_EQ(v.ground, -1);
        EXPECT_GT(v.kb_vy, 0) << c.base;  // launched at once
    }
}

TEST(SimMoves, MutualGrabGoesToPlayerOne) {
    MatchState m = grab_setup();
    VovurovSimState& v = m.fighters[1];
    v.facing = -1;
    v.x = FX(7);
    v.action = ACTION_CATCH;
    v.move = MOVE_GRAB;
    v.action_frame = 5;
    sim_tick(&m, sim_in());
    EXPECT_EQ(m.fighters[0].action, ACTION_CATCH_WAIT);
    EXPECT_EQ(m.fighters[1].action, ACTION_CAPTURE_WAIT);
}

// A holder knocked out of its grab must not leave its victim held for ever.
TEST(SimMoves, HitHolderLetsGo) {
    MatchState m = grab_setup();
    sim_tick(&m, sim_in());
    ASSERT_EQ(m.fighters[1].action, ACTION_CAPTURE_WAIT);
    MoveHitbox hb = box(FX(10), 45, 100, 60);
    vovurov_apply_hit(nullptr, &m.fighters[0], &hb, FX(10), FX(10), 60, -1);
    sim_tick(&m, sim_in());
    EXPECT_EQ(m.fighters[1].action, ACTION_CAPTURE_CUT);
    EXPECT_EQ(m.fighters[1].grab_partner, -1);
    EXPECT_EQ(m.fighters[0].grab_partner, -1);
}
