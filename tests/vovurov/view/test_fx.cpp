// The hit effects' events: which effects one tick's change plays, where, how large and tinted, the
// camera shake of strong hits and knock-outs, the calm variants, and a run without an effects
// world; and the eleven definitions.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>

#include <utility>

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/view/sim_view.h"
#include "tests/support/lane_context.h"
#include "tests/vovurov/view/fx_recorder.h"

namespace {

// Two fighters standing on stage 0's floor: player 1 at x -2 facing right, player 2 at x 3 facing
// left.
MatchState standing() {
    // The tests call this for both prev and next, so the two states start out alike and an event
    // can only come from what a test then changes.
    MatchState m;
    sim_reset(&m, 1, 0);
    for (i32 p = 0; p < 2; p++) {
        VovurovSimState* f = &m.fighters[p];
        f->x = fx_test_units(p == 0 ? -2.0f : 3.0f);
        f->y = 0;
        f->vx = f->vy = 0;
        f->facing = p == 0 ? 1 : -1;
        f->action = ACTION_WAIT;
        // With the same frame in both states the action counts as neither new nor restarted.
        f->action_frame = 5;
        f->ground = 0;
        f->move = -1;
        f->hitlag = 0;
        f->damage = 0;
        f->launch_kb = 0;
        f->character = p == 0 ? 0 : 3;
    }
    // 101 is not a multiple of four, which keeps the base state off the beat of the dust puffs.
    m.frame = 101;
    return m;
}

// A fighter's y is at its feet, so adding this gives the centre of the body, where flashes and
// shield rings are expected. The height follows the character held in the state.
f32 half_height(const VovurovSimState* f) { return sim_fx_to_metres(sim_physics(f->character)->height) * 0.5f; }

// Tests edit prev and next and then call run(), which hands the pair to vovurov_fx_events and
// returns the plays it queued. The fx member lives on between runs, so a test that checks the
// shake over several cases clears it itself.
struct FxEvents : ::testing::Test {
    FxRecorder rec;
    VovurovFx fx = {};
    MatchState prev = standing(), next = standing();
    void SetUp() override { rec.attach(&fx); }
    std::vector<FxPlay> run() {
        // Without the clear, plays() would also return those of an earlier run in the same test.
        rec.clear();
        vovurov_fx_events(&fx, &prev, &next);
        return rec.plays();
    }
    // Player i is struck this tick: hitlag begins, damage rises by gain percent.
    void strike(i32 i, f32 gain, f32 knockback = 0.0f) {
        // The gain counts from the damage in prev, so prev has to be set up before this call. The
        // knockback is stored as it is, not added to an earlier one.
        next.fighters[i].hitlag = 6;
        next.fighters[i].damage = prev.fighters[i].damage + (i32)lroundf(gain * 65536.0f);
        next.fighters[i].launch_kb = (i32)lroundf(knockback * 65536.0f);
        next.fighters[i].action = ACTION_DAMAGE;
    }
    // Changes only next. The default frame of -1 lies below the 5 of standing(), as it does on the
    // tick that enters an action.
    void enter(i32 i, i32 action, i32 frame = -1) {
        next.fighters[i].action = action;
        next.fighters[i].action_frame = frame;
    }
};

void expect_vec3(vec3 got, vec3 want, f32 eps = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

void expect_vec4(vec4 got, vec4 want) {
    // EXPECT_FLOAT_EQ allows only a few units in the last place, which suits tints that are passed
    // on as constants; computed positions get an eps instead.
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.w, want.w);
}

TEST_F(FxEvents, TheSparkGrowsWithTheDamageGainedAndSitsOnTheStruckSideOfTheBody) {
    // The scale is 0.6 plus a sixteenth of the gain, at most 2.2: a gain of 8 gives 0.6 + 0.5 =
    // 1.1, 25.6 just reaches 2.2, and 60 would give 4.35 but is held there.
    const struct {
        f32 gain, scale;
    } cases[] = {{1.0f, 0.6625f}, {8.0f, 1.1f}, {25.6f, 2.2f}, {60.0f, 2.2f}};
    for (const auto& c : cases) {
        prev = next = standing();
        strike(1, c.gain);
        const std::vector<FxPlay> plays = run();
        ASSERT_EQ(plays.size(), 1u) << c.gain;
        const FxPlay& s = plays[0];
        EXPECT_EQ(s.effect, (u32)FX_HIT_SPARK);
        EXPECT_NEAR(s.p.scale, c.scale, 1e-4f) << c.gain;
        // The particle count grows by the same factor as the size.
        EXPECT_NEAR(s.p.count_scale, c.scale, 1e-4f) << c.gain;
        // Player 2 stands right of player 1: the spark is on its left, one body radius from x.
        const VovurovSimState* f = &next.fighters[1];
        const f32 r = sim_fx_to_metres(sim_physics(f->character)->radius);
        expect_vec3(s.p.position, {3.0f - r, half_height(f), FX_DEPTH});
        expect_vec3(s.p.direction, {0, 0, 1});
        expect_vec4(s.p.tint, {0, 0, 0, 0});
    }
    // Struck from the right, the spark moves the other way.
    prev = next = standing();
    strike(0, 5.0f);
    const std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_NEAR(plays[0].p.position.x, -2.0f + sim_fx_to_metres(sim_physics(0)->radius), 1e-5f);
}

TEST_F(FxEvents, OnlyANewHitlagWithAGainPlaysASpark) {
    // A knockback of 200 would shake the camera if this counted as a hit, so the shake staying at
    // 0 shows that the damage gain is required for that too.
    strike(1, 0.0f, 200.0f);  // hitlag without damage, not shielding: nothing, no shake
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(fx.shake_time, 0.0f);
    next = standing();
    strike(1, 5.0f);
    // Hitlag rises from 3 to 6 here, yet a blow counts as new only when the previous tick had
    // none.
    prev.fighters[1].hitlag = 3;  // already in hitlag: not a new blow
    EXPECT_TRUE(run().empty());
}

TEST_F(FxEvents, StrongKnockbackShakesTheCamera) {
    // The time is 0.2 + knockback / 600, at most 0.5, and the amplitude 0.05 + knockback / 1500.
    // At 80 that is 0.2 + 0.1333 and 0.05 + 0.0533; at 300 the time would be 0.7 and is held,
    // while the amplitude comes to 0.25.
    const struct {
        f32 knockback, time, amplitude;
    } cases[] = {
        {79.9f, 0.0f, 0.0f},      // below 80: the shake stays as it was
        {80.0f, 0.3333f, 0.1033f},
        {300.0f, 0.5f, 0.25f},    // both capped
    };
    for (const auto& c : cases) {
        // Cleared for each case, or the one below the threshold would show the shake of an earlier
        // case.
        fx.shake_time = fx.shake_amplitude = 0.0f;
        prev = next = standing();
        strike(0, 12.0f, c.knockback);
        run();
        EXPECT_NEAR(fx.shake_time, c.time, 1e-4f) << c.knockback;
        EXPECT_NEAR(fx.shake_amplitude, c.amplitude, 1e-4f) << c.knockback;
    }
}

TEST_F(FxEvents, AKnockOutFarOutsideIsDrawnOnTheBlastZoneEdgePointingBack) {
    const StageLayout* st = sim_stage(0);
    const f32 right = sim_fx_to_metres(st->blast_right), top = sim_fx_to_metres(st->blast_top);
    for (i32 i = 0; i < 2; i++) {
        prev = next = standing();
        // The far position goes into prev only, while next keeps the standing one. The blast must
        // therefore use the last place before the knock-out, clamped to the blast zone.
        prev.fighters[i].x = fx_test_units(1000.0f);
        prev.fighters[i].y = fx_test_units(900.0f);
        enter(i, ACTION_DEAD);
        fx.shake_time = 0.0f;
        const std::vector<FxPlay> plays = run();
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_EQ(plays[0].effect, (u32)FX_KO_BLAST);
        expect_vec3(plays[0].p.position, {right, top, 0.0f});
        // The blast faces the point (0, 2) above the middle of the stage, so its direction is that
        // point minus the clamped position, made unit length.
        const f32 dx = -right, dy = 2.0f - top, len = sqrtf(dx * dx + dy * dy);
        expect_vec3(plays[0].p.direction, {dx / len, dy / len, 0.0f});
        // The tint tells who was knocked out: reddish for player 1, bluish for player 2.
        expect_vec4(plays[0].p.tint, i == 0 ? vec4{1, 0.35f, 0.3f, 1} : vec4{0.35f, 0.55f, 1, 1});
        EXPECT_FLOAT_EQ(fx.shake_time, 0.45f);
        EXPECT_FLOAT_EQ(fx.shake_amplitude, 0.3f);
    }
    // Below the stage, left: the bottom-left corner. Already dead: nothing more.
    prev = next = standing();
    prev.fighters[0].x = fx_test_units(-1000.0f);
    prev.fighters[0].y = fx_test_units(-1000.0f);
    enter(0, ACTION_DEAD);
    std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    expect_vec3(plays[0].p.position, {sim_fx_to_metres(st->blast_left), sim_fx_to_metres(st->blast_bottom), 0.0f});
    // With the fighter dead in both states nothing is entered, so the blast belongs to the change
    // and not to the state.
    prev = next;
    EXPECT_TRUE(run().empty());
    // At the point the blast faces, the direction is left zero.
    prev = next = standing();
    // The fighter stands exactly on (0, 2), so the vector to that point has length 0 and dividing
    // by it would give no usable direction.
    prev.fighters[1].x = 0;
    prev.fighters[1].y = fx_test_units(2.0f);
    enter(1, ACTION_DEAD);
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    expect_vec3(plays[0].p.direction, {0, 0, 0});
}

TEST_F(FxEvents, TwoReboundsInOneTickGiveOneClankBetweenTheFighters) {
    enter(0, ACTION_REBOUND, 0);
    enter(1, ACTION_REBOUND, 0);
    // Raising player 2 by one unit separates the midpoint from player 1's own centre; at equal
    // heights the two would have the same y.
    next.fighters[1].y = fx_test_units(1.0f);
    const std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_SHIELD_HIT);
    // Both centres use this h, so it cancels out of the difference and the clank sits at h + 0.5.
    // In x it is halfway between -2 and 3.
    const f32 h = half_height(&next.fighters[0]);
    // Midway from player 1's centre to player 2's centre reckoned with player 1's height.
    expect_vec3(plays[0].p.position, {0.5f, h + (1.0f + h - h) * 0.5f, FX_DEPTH});
    EXPECT_FLOAT_EQ(plays[0].p.scale, 1.4f);
    expect_vec4(plays[0].p.tint, {1, 1, 1, 1});
    prev = next;  // still rebounding: no second clank
    EXPECT_TRUE(run().empty());
}

TEST_F(FxEvents, ShieldsRingAndPerfectShieldsFlash) {
    // Hitlag that begins without a damage gain, on a fighter in a guard action, is a blocked blow.
    // Its ring sits on the body's centre line, not one radius to the side as a spark does.
    next.fighters[1].hitlag = 4;
    enter(1, ACTION_GUARD_SET_OFF, 0);
    std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_SHIELD_HIT);
    const f32 yc = half_height(&next.fighters[1]);
    expect_vec3(plays[0].p.position, {3.0f, yc, FX_DEPTH});
    EXPECT_FLOAT_EQ(plays[0].p.scale, 1.0f);
    expect_vec3(plays[0].p.direction, {0, 0, 1});
    // prev is unchanged, so this is the same new blow again. Only the action differs: ACTION_GUARD
    // instead of ACTION_GUARD_SET_OFF turns the ring into the white flash of a perfect shield.
    next.fighters[1].action = ACTION_GUARD;
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_FLASH);
    EXPECT_FLOAT_EQ(plays[0].p.scale, 1.6f);
    expect_vec4(plays[0].p.tint, {1, 1, 1, 1});
}

TEST_F(FxEvents, LandingsDashesAndJumpsRaiseDust) {
    // A landing into LANDING_SPECIAL at speed: the large ring once, then a puff every fourth frame.
    prev.fighters[0].ground = -1;
    // Ground is -1 in prev and 0 in next, which makes this tick a landing. The height of 0.4 shows
    // that the ring is placed by next, since it is expected at y 0.
    prev.fighters[0].y = fx_test_units(0.4f);
    enter(0, ACTION_LANDING_SPECIAL, -1);
    next.fighters[0].vx = fx_test_units(0.2f);  // 2 units per tick, to the right
    // 102 is off the beat of four, so the ring comes alone even though the fighter is already
    // sliding fast enough for a puff.
    next.frame = 102;
    std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_DUST_RING);
    EXPECT_FLOAT_EQ(plays[0].p.scale, 1.3f);
    expect_vec3(plays[0].p.position, {-2.0f, 0.0f, FX_DEPTH});
    u32 puffs = 0;
    for (u32 frame = 103; frame < 115; frame++) {
        // Copying next first means that the landing is no longer new, so only the sliding puffs
        // can appear. The action frame then counts upwards, as in an action that runs on.
        prev = next;
        next.frame = frame;
        next.fighters[0].action_frame++;
        plays = run();
        for (const FxPlay& p : plays) {
            EXPECT_EQ(p.effect, (u32)FX_DUST);
            EXPECT_EQ(frame % 4, 0u);
            // A sliding puff is turned by the sign of the velocity, while the dash further down
            // goes by facing.
            EXPECT_FLOAT_EQ(p.p.roll, -1.57079633f);  // moving right
            EXPECT_FLOAT_EQ(p.p.scale, 0.7f);
            puffs++;
        }
    }
    EXPECT_EQ(puffs, 3u);  // 104, 108, 112
    next.frame = 116;
    // 116 is a multiple of four and the action is still the special landing, so the speed alone
    // holds the puff back: it has to exceed one simulation unit per tick.
    next.fighters[0].vx = -FX(1);  // exactly 1 unit per tick: no puff
    EXPECT_TRUE(run().empty());

    // A plain landing: the small ring.
    prev = next = standing();
    prev.fighters[1].ground = -1;
    enter(1, ACTION_LANDING, -1);
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_FLOAT_EQ(plays[0].p.scale, 0.8f);

    // A dash, by facing; a dash that restarts counts as entered again.
    prev = next = standing();
    enter(1, ACTION_DASH, -1);
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_DUST);
    EXPECT_FLOAT_EQ(plays[0].p.roll, 1.57079633f);  // facing left
    // The dash leaves the scale at 0, where the sliding puffs carry 0.7.
    EXPECT_EQ(plays[0].p.scale, 0.0f);
    prev = next;
    // The action is the same in both states, but its frame falls from 6 to -1, which marks a
    // restart. The step from -1 to 0 just below goes forward and raises nothing.
    prev.fighters[1].action_frame = 6;
    plays = run();
    EXPECT_EQ(plays.size(), 1u);
    prev = next;
    next.fighters[1].action_frame = 0;
    EXPECT_TRUE(run().empty());

    // Take-off from where the knee bend was, and a jump in the air.
    prev = next = standing();
    prev.fighters[0].action = ACTION_KNEE_BEND;
    enter(0, ACTION_JUMP);
    // next has already moved to -1.5 while the ring is expected at -2, so a take-off is drawn at
    // the position in prev.
    next.fighters[0].x = fx_test_units(-1.5f);
    next.fighters[0].ground = -1;
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_DUST_RING);
    EXPECT_FLOAT_EQ(plays[0].p.scale, 0.7f);
    expect_vec3(plays[0].p.position, {-2.0f, 0.0f, FX_DEPTH});
    // The fighter is now airborne in both states, so the second jump cannot pass for a take-off
    // and gets its own ring.
    prev = next;
    enter(0, ACTION_JUMP_AERIAL);
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_JUMP_RING);
    expect_vec3(plays[0].p.direction, {0, 0, 1});
}

TEST_F(FxEvents, TechsMove27AndSpecialsFlash) {
    // A landing that is also a tech plays both.
    prev.fighters[0].ground = -1;
    // The fighter goes from the air to the ground in the same tick. The order of the plays is
    // checked too: the landing's dust first, the flash of the tech second.
    enter(0, ACTION_PASSIVE_ROLL);
    std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].effect, (u32)FX_DUST_RING);
    EXPECT_EQ(plays[1].effect, (u32)FX_FLASH);
    expect_vec3(plays[1].p.position, {-2.0f, half_height(&next.fighters[0]), FX_DEPTH});
    expect_vec4(plays[1].p.tint, {1, 1, 1, 1});

    prev = next = standing();
    // Only the move number changes and the action stays ACTION_WAIT, so this flash hangs on the
    // change of move alone.
    next.fighters[1].move = 27;
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_FLOAT_EQ(plays[0].p.scale, 2.0f);
    expect_vec4(plays[0].p.tint, {0.5f, 0.8f, 1.0f, 1});
    prev = next;
    EXPECT_TRUE(run().empty());  // still move 27

    // The special kinds of the characters' moves: each flashes on its own frame.
    struct Flash {
        i32 kind;
        f32 scale;
        vec4 tint;
    } const flashes[] = {
        {SPECIAL_KIND_DIRECTIONAL, 1.8f, {1, 0.55f, 0.15f, 1}},
        {SPECIAL_KIND_REFLECTOR, 1.2f, {0.45f, 0.85f, 1, 1}},
        {SPECIAL_KIND_TELEPORT, 1.5f, {1, 1, 1, 1}},
    };
    for (const Flash& f : flashes) {
        // Find a character and special move of this kind.
        i32 character = -1, move = -1;
        // The table is searched for a move of the wanted kind, so the test names no character of
        // its own. Both loops stop at the first match.
        for (i32 c = 0; c < 7 && character < 0; c++) {
            for (i32 mv = 20; mv <= 30 && character < 0; mv++) {
                // sim_hit_data takes a whole fighter state, so a standing fighter serves as a
                // carrier for the character and move to look up.
                VovurovSimState probe = standing().fighters[0];
                probe.character = c;
                probe.move = mv;
                if (sim_hit_data(&probe)->kind == f.kind) character = c, move = mv;
            }
        }
        // An ASSERT, because a character of -1 must not reach the lookups below.
        ASSERT_GE(character, 0) << f.kind;
        prev = next = standing();
        VovurovSimState* n = &next.fighters[0];
        // Character, move and action are set alike in both states, which leaves the advancing
        // frame as the only thing that can cause a flash.
        n->character = prev.fighters[0].character = character;
        n->move = prev.fighters[0].move = move;
        n->action = prev.fighters[0].action = ACTION_SPECIAL;
        // The reflector flashes on frame 0, the other two kinds one frame before their hit data's
        // start: a start of 10 would mean frame 9.
        const i32 frame = f.kind == SPECIAL_KIND_REFLECTOR ? 0 : sim_hit_data(n)->start - 1;
        u32 seen = 0;
        // Each step compares two neighbouring frames, from -2 and -1 up to 78 and 79, as
        // consecutive ticks would.
        for (i32 t = -1; t < 80; t++) {
            prev.fighters[0].action_frame = t - 1;
            n->action_frame = t;
            plays = run();
            if (plays.empty()) continue;
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_EQ(t, frame) << f.kind;
            EXPECT_FLOAT_EQ(plays[0].p.scale, f.scale);
            expect_vec4(plays[0].p.tint, f.tint);
            seen++;
        }
        // The checks in the loop run only when something played, so without this count a move that
        // never flashed would pass.
        EXPECT_EQ(seen, 1u) << f.kind;
        // The frame is set to the one that flashed before, so only the changed action can hold the
        // flash back.
        n->action = ACTION_WAIT;  // not in the special: no flash
        n->action_frame = frame;
        EXPECT_TRUE(run().empty());
    }
}

TEST_F(FxEvents, CalmLeavesOneBurstAndNoFlash) {
    fx.calm = 1;
    strike(1, 10.0f);
    // The fighter is airborne in both states, so no landing dust joins in and the tech's flash is
    // the only other thing that could show.
    prev.fighters[0].ground = -1;
    next.fighters[0].ground = -1;
    enter(0, ACTION_PASSIVE);  // a tech in the same tick shows nothing
    std::vector<FxPlay> plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_HIT_SPARK_CALM);
    prev = next = standing();
    enter(1, ACTION_DEAD);
    plays = run();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].effect, (u32)FX_KO_BLAST_CALM);
    EXPECT_FLOAT_EQ(fx.shake_amplitude, 0.3f);  // calm keeps the shake
    prev = next = standing();
    // One tick holds both a perfect shield by player 1 and a start of move 27 by player 2. Each
    // would flash without calm.
    next.fighters[0].hitlag = 2;
    enter(0, ACTION_GUARD);
    next.fighters[1].move = 27;
    EXPECT_TRUE(run().empty());
    VfxPlacement p = {};
    // vovurov_fx_flash is called directly here, without run(), so the recorder has to be emptied
    // by hand.
    rec.clear();
    vovurov_fx_flash(&fx, &p);
    EXPECT_EQ(rec.count(), 0u);
    // The same call with calm off queues exactly one flash, which shows that calm was what held
    // back the first.
    fx.calm = 0;
    vovurov_fx_flash(&fx, &p);
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.plays()[0].effect, (u32)FX_FLASH);
}

TEST(FxWithoutWorld, EventsOnlySetTheShake) {
    // No recorder is attached, so fx.vfx stays null. The shake lives in fx itself and is still
    // set.
    VovurovFx fx = {};
    MatchState prev = standing(), next = standing();
    next.fighters[0].hitlag = 5;
    next.fighters[0].damage = FX(20);
    next.fighters[0].launch_kb = FX(150);
    next.fighters[1].action = ACTION_DEAD;
    vovurov_fx_events(&fx, &prev, &next);  // no world: no play, no crash
    // The hit alone would give the same time, 0.2 + 150 / 600 = 0.45, so it is the amplitude of
    // 0.3 instead of 0.15 that shows the knock-out won.
    EXPECT_FLOAT_EQ(fx.shake_time, 0.45f);  // the knock-out came after the hit
    EXPECT_FLOAT_EQ(fx.shake_amplitude, 0.3f);
    next.fighters[1].action = ACTION_WAIT;
    // prev still has no hitlag, so the same blow counts as new again. It replaces the shake
    // outright: the amplitude drops from 0.3 to 0.05 + 150 / 1500 = 0.15.
    vovurov_fx_events(&fx, &prev, &next);
    EXPECT_NEAR(fx.shake_time, 0.45f, 1e-6f);  // 0.2 + 0.25
    EXPECT_NEAR(fx.shake_amplitude, 0.15f, 1e-6f);
}

TEST(FxWithoutRenderer, StartUpCreatesNothingButTheTrailTimers) {
    // Declared first so that it outlives the world. Start-up asserts that it runs on the main
    // thread, which the death test below provokes by clearing the thread context.
    TestLaneScope lane;
    EcsWorld* w = ecs_world_create(nullptr);
    VovurovFx fx = {};
    Allocator none = {};
    vovurov_fx_init(&fx, w, &none);
    EXPECT_EQ(fx.particles, nullptr);
    EXPECT_EQ(fx.trails, nullptr);
    EXPECT_EQ(fx.vfx, nullptr);
    EXPECT_EQ(vfx_world_get(w), nullptr);
    for (u32 e = 0; e < FX_EFFECT_COUNT; e++) EXPECT_EQ(fx.effects[e], 0u);
    // fx began as zeros, so the value -1 can only have been written by start-up.
    EXPECT_EQ(fx.trail_last_time[0], -1.0f);
    EXPECT_EQ(fx.trail_last_time[1], -1.0f);
    vovurov_fx_update(&fx, w, nullptr, 0.016f);  // nothing to update
    ecs_world_destroy(w);
}

TEST(FxDeathTest, StartUpOffTheMainThreadStops) {
    // The statement runs in a child process, so clearing the thread context does not reach the
    // other tests. The assert has to fire before the null world and allocator are used, and its
    // text is matched as a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            tctx_set(nullptr);
            VovurovFx fx = {};
            vovurov_fx_init(&fx, nullptr, nullptr);
        },
        testing::KilledBySignal(SIGTRAP), "assert triggered is_main_thread\\(\\)");
}

TEST(FxDefinitions, ElevenEffectsTheCalmOnesAreTheFirstBursts) {
    // Names and counts are indexed by VovurovFxEffect, so both tables have to keep the order of
    // the enumerators.
    const char* names[FX_EFFECT_COUNT] = {"hit_spark", "shield_hit", "ko_blast", "dust",         "dust_ring",    "jump_ring",
                                          "flash",     "flame",      "electric", "hit_spark_calm", "ko_blast_calm"};
    const u32 counts[FX_EFFECT_COUNT] = {4, 2, 4, 1, 1, 1, 1, 2, 2, 1, 1};
    // Neither definition is initialised here, so vovurov_fx_define has to write everything that
    // the checks read.
    VfxDef def, full;
    u32 particle_elements = 0;
    for (u32 e = 0; e < FX_EFFECT_COUNT; e++) {
        vovurov_fx_define(&def, (VovurovFxEffect)e);
        EXPECT_STREQ(def.name, names[e]);
        // An ASSERT, because this count bounds the loop over the elements.
        ASSERT_EQ(def.count, counts[e]) << names[e];
        for (u32 i = 0; i < def.count; i++) {
            const VfxElem& el = def.elements[i];
            const b32 dusty = e == FX_DUST || e == FX_DUST_RING;
            // Dust is blended normally and everything else is additive. The check covers light
            // elements as well as particles.
            EXPECT_EQ(el.additive, dusty ? 0.0f : 1.0f) << names[e] << i;
            if (el.kind == VFX_ELEM_PARTICLES) {
                particle_elements++;
                EXPECT_GT(el.count, 0.0f);
                EXPECT_LE(el.life.x, el.life.y);
                // The colour ramp needs a first and a last stop, and stop_count - 1 is used as an
                // index just below. The stops must span the whole life, from t 0 to 1.
                ASSERT_GE(el.stop_count, 2u);
                EXPECT_EQ(el.stops[0].t, 0.0f);
                EXPECT_EQ(el.stops[el.stop_count - 1].t, 1.0f);
                EXPECT_EQ(el.stops[el.stop_count - 1].color.w, 0.0f);  // every particle fades out
            } else {
                EXPECT_EQ(el.kind, VFX_ELEM_LIGHT);
                EXPECT_GT(el.light_intensity, 0.0f);
            }
        }
    }
    // One emitter per particle element, all in the one table material the effects share.
    EXPECT_LE(particle_elements, FX_PARTICLE_EMITTERS_PER_MATERIAL);
    EXPECT_LE(particle_elements, FX_PARTICLE_EMITTERS);
    // Each pair names a calm effect and its full counterpart. Calm keeps the first burst unchanged
    // and drops the other elements.
    for (const auto& pair : {std::pair<u32, u32>{FX_HIT_SPARK_CALM, FX_HIT_SPARK}, {FX_KO_BLAST_CALM, FX_KO_BLAST}}) {
        vovurov_fx_define(&def, (VovurovFxEffect)pair.first);
        vovurov_fx_define(&full, (VovurovFxEffect)pair.second);
        // memcmp looks at every byte of the element, so a field that vovurov_fx_define left
        // unwritten could make the two differ.
        EXPECT_EQ(memcmp(&def.elements[0], &full.elements[0], sizeof(VfxElem)), 0);
    }
    // The three white elements of the blast and the flash take their colour from the play's tint.
    vovurov_fx_define(&def, FX_KO_BLAST);
    // With no_stop_tint set, the player's colour from the knock-out play can show. The hit spark's
    // first element, checked last, does not set it.
    EXPECT_TRUE(def.elements[0].no_stop_tint && def.elements[1].no_stop_tint && def.elements[2].no_stop_tint);
    EXPECT_EQ(def.elements[0].count, 48.0f);
    vovurov_fx_define(&def, FX_FLASH);
    EXPECT_TRUE(def.elements[0].no_stop_tint);
    vovurov_fx_define(&def, FX_HIT_SPARK);
    EXPECT_EQ(def.elements[0].count, 16.0f);
    EXPECT_FALSE(def.elements[0].no_stop_tint);
}

}  // namespace
