// The fighters' trails: the sword's ribbon sub-stepped in action time (hitlag freeze, the strip's
// start one tick back, the same points at any frame rate), the limb's ribbon and the moves' sparks
// (body moves spark without a streak, one spark per tick), the aimed spray, and the cut when a
// fighter is knocked out of its attack.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/view/pose.h"
#include "src/vovurov/view/sim_view.h"
#include "tests/support/lane_context.h"
#include "tests/vovurov/view/trail_recorder.h"

namespace {

const i32 SWORD = 0;  // the character with the sword flag
const i32 LIMBS = 3;  // a character without it: flame and electric moves, a body move

// Both fighters idle on the floor: player 1 at x -2 facing right, player 2 at x 3 facing left.
MatchState standing(i32 character0, i32 character1) {
    MatchState m;
    // The reset fills the whole state first; the loop then overrides just the fields these tests
    // depend on.
    sim_reset(&m, 1, 0);
    for (i32 p = 0; p < 2; p++) {
        VovurovSimState* f = &m.fighters[p];
        f->x = fx_test_units(p == 0 ? -2.0f : 3.0f);
        f->y = 0;
        f->vx = f->vy = 0;
        f->facing = p == 0 ? 1 : -1;
        f->action = ACTION_WAIT;
        f->action_frame = 5;
        f->ground = 0;
        f->move = -1;
        f->move_air = 0;
        f->hitlag = 0;
        f->character = p == 0 ? character0 : character1;
    }
    // The spark tests count ticks by this number: their first tick is 101 and the next 102.
    m.frame = 101;
    return m;
}

// The action frame at which a move's first hit box is live (start - 1, as the pose counts it).
i32 first_live_frame(i32 character, i32 move) {
    const VovurovMove* mv = sim_move_get(character, move, 0);
    // The first box is read before the loop, so the move must have at least one. Boxes starting at
    // 7 and 12 would give 6.
    i32 s = mv->hitboxes[0].start;
    for (i32 i = 1; i < mv->hitbox_count; i++) s = mv->hitboxes[i].start < s ? mv->hitboxes[i].start : s;
    return s - 1;
}

void expect_trail_vec3(vec3 got, vec3 want, f32 eps = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

// Every test gets a new fixture. The lane scope is declared first, so it is set up before the
// recorders and outlives them. Tests that loop over cases zero fx and attach a fresh recorder per
// case, so points from one case cannot reach the next.
struct Trails : ::testing::Test {
    TestLaneScope lane;
    FxRecorder plays;
    TrailRecorder rec;
    VovurovFx fx = {};
    MatchState prev = standing(SWORD, LIMBS), cur = standing(SWORD, LIMBS);

    void SetUp() override { rec.attach(&fx, &plays); }

    // Puts the player into the move in both states, with the previous one a frame behind; at frame
    // 0 both stay at 0. The match frame is left alone, so repeated calls move the action time
    // without starting a new tick.
    void attack(i32 player, i32 move, i32 frame) {
        for (MatchState* m : {&prev, &cur}) {
            VovurovSimState* f = &m->fighters[player];
            f->action = ACTION_ATTACK;
            f->move = move;
            f->action_frame = frame;
        }
        if (frame > 0) prev.fighters[player].action_frame = frame - 1;
    }
    // The next tick: the current state becomes the previous one.
    void tick() {
        // The copy has to come before the increment, or both states would carry the same match
        // frame. Action frames do not advance here; a test sets them itself.
        prev = cur;
        cur.frame++;
    }
    std::vector<TrailPoint> points(i32 player) {
        Trail* t = rec.trail(&fx, player);
        return std::vector<TrailPoint>(t->points, t->points + t->point_count);
    }
    // The sword's ribbon point at action time t, the fighter shown at x (world units).
    TrailPoint blade_point(i32 player, f32 t, f32 x) {
        // Everything but x is read from the current state. The caller passes x because the drawn
        // position lies between the two states, for example -2 + 0.5 * 0.3 = -1.85.
        const VovurovSimState* f = &cur.fighters[player];
        VovurovStrikeSample s;
        vovurov_strike_samples(f, sim_physics(f->character), nullptr, &t, 1, &s);
        TrailPoint p = {};
        const vec3 blade = {s.tip.x - s.hand.x, s.tip.y - s.hand.y, s.tip.z - s.hand.z};
        // The ribbon is centred 62% of the way from hand to tip and is 72% of the blade's length
        // wide. A blade 2 long gives a centre 1.24 from the hand and a width of 1.44.
        p.position = {x + s.hand.x + 0.62f * blade.x, sim_fx_to_metres(f->y) + s.hand.y + 0.62f * blade.y,
                      s.hand.z + 0.62f * blade.z};
        p.width = 0.72f * sqrtf(blade.x * blade.x + blade.y * blade.y + blade.z * blade.z);
        return p;
    }
    vec3 strike_point(i32 player, const VovurovAttackStyle* style) {
        // Samples at the whole action frame and the current position, so the result matches an
        // update made with alpha 0.
        const VovurovSimState* f = &cur.fighters[player];
        const f32 t = (f32)f->action_frame;
        VovurovStrikeSample s;
        vovurov_strike_samples(f, sim_physics(f->character), style, &t, 1, &s);
        return {sim_fx_to_metres(f->x) + s.tip.x, sim_fx_to_metres(f->y) + s.tip.y, s.tip.z};
    }
};

TEST_F(Trails, TheBladeStreakFreezesAtTheEndOfTheTickDuringHitlag) {
    // One tick past the first live frame, so the previous state is already inside the live part of
    // the swing.
    const i32 live = first_live_frame(SWORD, MOVE_JAB) + 1;
    struct Case {
        i32 hitlag;
        f32 alpha_first, alpha_again;
        f32 head_first, head_again;  // action time of the head point, from the live frame
    };
    const Case cases[] = {
        {4, 0.3f, 0.8f, 1.0f, 1.0f},  // frozen: both frames at the end of the tick
        {4, 0.0f, 0.6f, 1.0f, 1.0f},
        {0, 0.3f, 0.8f, 0.3f, 0.8f},  // sliding on with alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hitlag);
        TrailRecorder fresh;
        fx = {};
        fresh.attach(&fx, &plays);
        prev = cur = standing(SWORD, LIMBS);
        attack(0, MOVE_JAB, live);
        // Set after attack so that the fighter travels half a unit over the tick, which makes the
        // blend of the position visible apart from the action time.
        prev.fighters[0].x = fx_test_units(-2.0f);
        cur.fighters[0].x = fx_test_units(-1.5f);
        cur.fighters[0].hitlag = c.hitlag;
        vovurov_trails_update(&fx, &prev, &cur, c.alpha_first);
        Trail* t = fresh.trail(&fx, 0);
        ASSERT_GE(t->point_count, 1u);
        // Position follows alpha even in hitlag: the first case is drawn at -1.85 and then -1.6,
        // while its action time stays at live + 1.
        const f32 x1 = -2.0f + 0.5f * c.alpha_first;
        const TrailPoint want1 = blade_point(0, (f32)live + c.head_first, x1);
        expect_trail_vec3(t->points[t->point_count - 1].position, want1.position);
        EXPECT_FLOAT_EQ(fx.trail_last_time[0], (f32)live + c.head_first);
        // The count is unsigned, so the check above must stop an empty trail before point_count -
        // 1 wraps around.
        const u32 before = t->point_count;
        vovurov_trails_update(&fx, &prev, &cur, c.alpha_again);
        const f32 x2 = -2.0f + 0.5f * c.alpha_again;
        const TrailPoint want2 = blade_point(0, (f32)live + c.head_again, x2);
        ASSERT_GT(t->point_count, before);
        expect_trail_vec3(t->points[t->point_count - 1].position, want2.position);
        EXPECT_FLOAT_EQ(fx.trail_last_time[0], (f32)live + c.head_again);
        // The exact count is asked of the frozen cases alone; sliding from 0.3 to 0.8 covers half
        // a tick and may pass sub-steps on the way.
        if (c.hitlag) {
            EXPECT_EQ(t->point_count, before + 1) << "a frozen frame adds the one frozen point";
        }
    }
}

TEST_F(Trails, TheSwingDrawsFromItsFirstLiveFrameOneTickBackFourPointsATick) {
    const i32 live = first_live_frame(SWORD, MOVE_JAB);
    // The wind-up below uses live - 1, which must not be a negative action frame.
    ASSERT_GE(live, 1);
    // Frames as (ticks past the live frame, alpha); every rate feeds the same points.
    struct Case {
        const char* name;
        std::vector<std::pair<i32, f32>> frames;
    };
    // Every list ends two ticks past the live frame at alpha 0, so all cover the same stretch of
    // action time. The 30 Hz row skips a tick, and its gap must be filled with the same sub-steps.
    const Case cases[] = {
        {"60 Hz", {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}}},
        {"120 Hz", {{0, 0.0f}, {0, 0.5f}, {1, 0.0f}, {1, 0.5f}, {2, 0.0f}}},
        {"240 Hz", {{0, 0.0f}, {0, 0.25f}, {0, 0.5f}, {0, 0.75f}, {1, 0.0f}, {1, 0.25f}, {1, 0.5f}, {1, 0.75f}, {2, 0.0f}}},
        {"30 Hz", {{0, 0.0f}, {2, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailRecorder fresh;
        fx = {};
        fresh.attach(&fx, &plays);
        prev = cur = standing(SWORD, LIMBS);
        // Wound up but not yet live: nothing drawn, no strip open.
        attack(0, MOVE_JAB, live - 1);
        vovurov_trails_update(&fx, &prev, &cur, 0.0f);
        // Alpha 0.9 on frame live - 1 reaches live - 0.1, still short of the first live frame.
        vovurov_trails_update(&fx, &prev, &cur, 0.9f);
        EXPECT_EQ(fresh.trail(&fx, 0)->point_count, 0u);
        EXPECT_FALSE(fresh.trail(&fx, 0)->cut_pending);
        EXPECT_EQ(fx.trail_last_time[0], -1.0f);
        for (auto [ticks, alpha] : c.frames) {
            // The match frame stays at 101 throughout, so the ribbon has to advance by action time
            // rather than by match frame.
            attack(0, MOVE_JAB, live + ticks);
            vovurov_trails_update(&fx, &prev, &cur, alpha);
        }
        Trail* t = fresh.trail(&fx, 0);
        ASSERT_EQ(t->point_count, 12u) << "one tick back, then four points for each of two ticks";
        for (u32 i = 0; i < t->point_count; i++) {
            // Point 0 lies at live - 0.75, point 3 at live and point 11 at live + 2. The full tick
            // back, live - 1, is the open end and gets no point.
            const TrailPoint want = blade_point(0, (f32)live - 0.75f + 0.25f * (f32)i, -2.0f);
            expect_trail_vec3(t->points[i].position, want.position);
            EXPECT_NEAR(t->points[i].width, want.width, 1e-4f);
            EXPECT_FLOAT_EQ(t->points[i].color.y, 0.92f);
            EXPECT_FLOAT_EQ(t->points[i].color.w, 0.85f);
        }
        // The twist is in degrees. No twist would give a tag of (0, 0, 1), and 90 degrees would
        // give (0, -1, 0).
        const f32 twist = vovurov_sword_swing(MOVE_JAB)->twist * 3.14159265f / 180.0f;
        expect_trail_vec3(t->points[0].tag, vec3{0.0f, -sinf(twist), cosf(twist)});
    }
}

TEST_F(Trails, ABodyMoveNeverStreaksButStillSparks) {
    // The two styles differ in their second value alone, so a different spark between their rows
    // can come from nothing else.
    const VovurovAttackStyle body_flame = {6, 1, {0, 0}, 0.0f, 0.0f, 0.0f, 0.0f};
    const VovurovAttackStyle body_electric = {6, 2, {0, 0}, 0.0f, 0.0f, 0.0f, 0.0f};
    struct Case {
        i32 move;
        const VovurovAttackStyle* style;  // null: the move's own
        u32 points;
        i32 effect;  // -1 none
    };
    const Case cases[] = {
        {4, nullptr, 0, -1},               // the character's body move, no trail style
        {4, &body_flame, 0, FX_FLAME},     // a body move with flame
        {4, &body_electric, 0, FX_ELECTRIC},
        {5, nullptr, 1, FX_FLAME},         // hand strike with flame
        {9, nullptr, 1, FX_ELECTRIC},      // kick with electricity
        {1, nullptr, 1, -1},               // plain kick
    };
    // The first row relies on move 4 having kind 6 in the character's own table; if that changes,
    // the test stops here instead of failing on points.
    ASSERT_EQ(vovurov_attack_style(LIMBS, 4)->kind, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        SCOPED_TRACE(c.style ? "styled" : "own style");
        TrailRecorder fresh;
        fx = {};
        fresh.attach(&fx, &plays);
        // The play recorder belongs to the fixture and is shared by the cases, so plays from the
        // last one must be dropped.
        plays.clear();
        prev = cur = standing(SWORD, LIMBS);
        attack(1, c.move, first_live_frame(LIMBS, c.move));
        // Calls the limb update directly because vovurov_trails_update takes no style. Alpha 0
        // keeps the strike at the whole frame that strike_point samples.
        vovurov_limb_trail_update_styled(&fx, &prev, &cur, 0.0f, 1, c.style);
        // A limb's first live frame feeds a single point, unlike the sword's ribbon, which also
        // fills in the tick before.
        EXPECT_EQ(fresh.trail(&fx, 1)->point_count, c.points);
        const vec3 s = strike_point(1, c.style);
        if (c.points) {
            const TrailPoint& p = fresh.trail(&fx, 1)->points[0];
            expect_trail_vec3(p.position, s);
            expect_trail_vec3(p.tag, vec3{0.0f, 0.0f, 1.0f});
            EXPECT_NEAR(p.width, 0.9f * sim_fx_to_metres(sim_physics(LIMBS)->radius), 1e-5f);
            EXPECT_FLOAT_EQ(p.color.w, 0.7f);
            EXPECT_FLOAT_EQ(fx.trail_last_time[1], (f32)first_live_frame(LIMBS, c.move));
        } else {
            // The timer belongs to the streak: a body move leaves it at -1 even when it sparks.
            EXPECT_EQ(fx.trail_last_time[1], -1.0f);
        }
        const std::vector<FxPlay> got = plays.plays();
        if (c.effect < 0) {
            EXPECT_TRUE(got.empty());
            // Leaves before got[0] is read and before the -1 is cast to an unsigned effect.
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].effect, (u32)c.effect);
        expect_trail_vec3(got[0].p.position, s);
        // Flame rises along +y, while electricity is thrown along +z.
        expect_trail_vec3(got[0].p.direction, c.effect == FX_FLAME ? vec3{0, 1, 0} : vec3{0, 0, 1});
        EXPECT_FLOAT_EQ(got[0].p.scale, c.effect == FX_FLAME ? 0.9f : 0.0f);
        EXPECT_FLOAT_EQ(got[0].p.tint.w, 0.0f);
    }
}

TEST_F(Trails, AFrameShownAgainSparksNoMore) {
    // Frames as (match frame, alpha) of a live flame strike; sparks expected in all.
    struct Case {
        const char* name;
        std::vector<std::pair<u32, f32>> frames;
        u32 sparks;
    };
    // The expected number is the count of different match frames, not of frames drawn: 101, 101,
    // 102 gives two sparks.
    const Case cases[] = {
        {"one frame", {{101, 0.0f}}, 1},
        {"same tick twice", {{101, 0.0f}, {101, 0.5f}}, 1},
        {"paused", {{101, 0.2f}, {101, 0.2f}, {101, 0.2f}}, 1},
        {"two ticks", {{101, 0.0f}, {101, 0.5f}, {102, 0.0f}}, 2},
    };
    const i32 live = first_live_frame(LIMBS, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailRecorder fresh;
        fx = {};
        fresh.attach(&fx, &plays);
        plays.clear();
        prev = cur = standing(SWORD, LIMBS);
        attack(1, 5, live);
        for (auto [frame, alpha] : c.frames) {
            // The action frame stays at live, so the second spark in the last case is due to the
            // match frame changing alone.
            cur.frame = frame;
            vovurov_trails_update(&fx, &prev, &cur, alpha);
        }
        const std::vector<FxPlay> got = plays.plays();
        EXPECT_EQ(got.size(), c.sparks);
        for (const FxPlay& p : got) EXPECT_EQ(p.effect, (u32)FX_FLAME);
        EXPECT_EQ(fx.trail_last_frame[1], c.frames.back().first);
    }
}

TEST_F(Trails, AFighterKnockedOutOfItsAttackCutsItsStripOnTheNextFrame) {
    struct Case {
        i32 player, character, move;
        i32 action;  // the action it is knocked into
        i32 hitlag;
    };
    // Sword and limb ribbons are both covered. The damage rows carry hitlag to show that a freeze
    // does not put off the cut.
    const Case cases[] = {
        {0, SWORD, MOVE_JAB, ACTION_DAMAGE, 6},
        {0, SWORD, MOVE_JAB, ACTION_DEAD, 0},
        {1, LIMBS, 5, ACTION_DAMAGE, 6},
        {1, LIMBS, 5, ACTION_DEAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        SCOPED_TRACE(c.action);
        TrailRecorder fresh;
        fx = {};
        fresh.attach(&fx, &plays);
        prev = cur = standing(SWORD, LIMBS);
        const i32 live = first_live_frame(c.character, c.move);
        attack(c.player, c.move, live);
        vovurov_trails_update(&fx, &prev, &cur, 0.0f);
        Trail* t = fresh.trail(&fx, c.player);
        // The cut can be tested only on a strip that is open: points fed, timer running and no cut
        // waiting.
        ASSERT_GT(t->point_count, 0u);
        ASSERT_GE(fx.trail_last_time[c.player], 0.0f);
        EXPECT_FALSE(t->cut_pending);
        const u32 fed = t->point_count;

        // Ticking before the action changes leaves the attack in the previous state and the
        // knockout in the current one.
        tick();
        // Points into the fixture's current state, which tick changes in place, so it stays valid
        // for the second half of the case.
        VovurovSimState* f = &cur.fighters[c.player];
        f->action = c.action;
        f->action_frame = 0;
        f->hitlag = c.hitlag;
        vovurov_trails_update(&fx, &prev, &cur, 0.0f);
        EXPECT_TRUE(t->cut_pending);
        // The cut adds no point of its own; it stays pending until the next point is fed, and that
        // one carries the strip start.
        EXPECT_EQ(t->point_count, fed);
        EXPECT_EQ(fx.trail_last_time[c.player], -1.0f);

        // Back in an attack later: a new strip.
        tick();
        f->action = ACTION_ATTACK;
        f->move = c.move;
        f->action_frame = live;
        f->hitlag = 0;
        vovurov_trails_update(&fx, &prev, &cur, 0.0f);
        ASSERT_GT(t->point_count, fed);
        // Index fed is the first point after the cut, since the old strip fills 0 to fed - 1. The
        // sword may feed several points at once, so the count is only required to grow.
        EXPECT_EQ(t->points[fed].strip_start, 1u);
    }
}

TEST_F(Trails, AnAimedSpecialSpraysFlameAgainstItsAimOncePerTick) {
    // Find a character without the sword whose special is aimed (kind 7).
    i32 character = -1, move = -1;
    // Starts at 1 because character 0 has the sword. Both loops test character, so the first match
    // ends the whole search.
    for (i32 ch = 1; ch < SIM_CHARACTER_COUNT && character < 0; ch++) {
        for (i32 mv = MOVE_NEUTRAL_SPECIAL; mv <= MOVE_FLOOR_ATTACK && character < 0; mv++) {
            VovurovSimState probe = {};
            probe.character = ch;
            probe.move = mv;
            // An end of 17 or more puts end - 1 at 16 or later, so the first and last spraying
            // frames below are different cases.
            if (sim_hit_data(&probe)->kind == SPECIAL_KIND_DIRECTIONAL && sim_hit_data(&probe)->end >= 17) {
                character = ch;
                move = mv;
            }
        }
    }
    ASSERT_GE(character, 0) << "no aimed special to test";
    cur = prev = standing(SWORD, character);
    VovurovSimState probe = cur.fighters[1];
    probe.move = move;
    const i32 end = sim_hit_data(&probe)->end;
    struct Case {
        i32 action_frame;
        b32 sprays;
    };
    // Spraying runs from action frame 15 up to, but not including, end. With end at 17, frames 15
    // and 16 spray while 13, 14 and 17 do not.
    const Case cases[] = {{13, 0}, {14, 0}, {15, 1}, {end - 1, 1}, {end, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action_frame);
        fx = {};
        TrailRecorder fresh;
        fresh.attach(&fx, &plays);
        plays.clear();
        for (MatchState* m : {&prev, &cur}) {
            VovurovSimState* f = &m->fighters[1];
            f->action = ACTION_SPECIAL;
            f->move = move;
            f->action_frame = c.action_frame;
            // A 3-4-5 triangle gives an aim of unit length, (-0.6, 0.8). Integer division cuts the
            // raw values to -39321 and 52428, and the expected direction repeats that rounding.
            f->dir_x = -3 * 65536 / 5;
            f->dir_y = 4 * 65536 / 5;
        }
        vovurov_trails_update(&fx, &prev, &cur, 0.5f);
        vovurov_trails_update(&fx, &prev, &cur, 0.75f);  // same tick: no second spray
        u32 sprays = 0;
        for (const FxPlay& p : plays.plays()) {
            // Picks out the aimed spray by its scale of 1.2; the flame sparks of strikes use 0.9.
            if (p.effect != FX_FLAME || p.p.scale != 1.2f) continue;
            sprays++;
            const f32 h = sim_fx_to_metres(sim_physics(character)->height);
            // Player 2 stands at x 3 in both states, so alpha does not move the spray. It starts
            // at half the character's height.
            expect_trail_vec3(p.p.position, vec3{3.0f, 0.5f * h, 0.0f});
            // Both signs are reversed from the aim: the fighter goes left and up, the flame right
            // and down.
            expect_trail_vec3(p.p.direction, vec3{(f32)(3 * 65536 / 5) / 65536.0f, -(f32)(4 * 65536 / 5) / 65536.0f, 0.0f});
        }
        EXPECT_EQ(sprays, c.sprays ? 1u : 0u);
    }
}

TEST_F(Trails, WithoutTrailSystemOrEffectsWorldOnlyTheTimersRun) {
    VovurovFx bare = {};
    // Zeroing leaves the timers at 0, which is a valid action time; -1 is the mark for no open
    // strip.
    bare.trail_last_time[0] = bare.trail_last_time[1] = -1.0f;
    attack(0, MOVE_JAB, first_live_frame(SWORD, MOVE_JAB));
    attack(1, 5, first_live_frame(LIMBS, 5));
    vovurov_trails_update(&bare, &prev, &cur, 0.0f);
    // Both timers start even though nothing was attached to receive points or sparks.
    EXPECT_GE(bare.trail_last_time[0], 0.0f);
    EXPECT_GE(bare.trail_last_time[1], 0.0f);
    EXPECT_EQ(bare.trail_last_frame[1], cur.frame);
    tick();
    // Leaving the attack closes both strips, so the timers must return to -1 here as well.
    cur.fighters[0].action = cur.fighters[1].action = ACTION_WAIT;
    vovurov_trails_update(&bare, &prev, &cur, 0.0f);
    EXPECT_EQ(bare.trail_last_time[0], -1.0f);
    EXPECT_EQ(bare.trail_last_time[1], -1.0f);
}

}  // namespace
