// The capsule queries against static boxes: casts, one-way platforms, depenetration, slides and
// step-ups.
#include <math.h>

#include "tests/gameplay_blocks/character/character_fixture.h"

namespace {

using CW = CharacterWorld;

static CharacterTuning resolved(f32 step_height = 0) {
    CharacterTuning t = {};
    t.step_height = step_height;
    return character_tuning_resolve(&t);
}

// Builds the layers (two frames) and a context with feet at feet_y.
static CharacterSweepContext context(EcsWorld* w, const CharacterTuning& r, f32 feet_y) {
    CW::frame(w);
    CW::frame(w);
    CharacterSweepContext ctx;
    character_sweep_context_init(&ctx, w, &r, feet_y);
    return ctx;
}

TEST(CharacterQueries, StepUpClimbsLowWalkableStepsOnly) {
    struct Case {
        const char* what;
        f32 rise;
        f32 ceiling;  // 0: none; else y of a ceiling's underside
        b32 steep_top;
        b32 climbed;
    } cases[] = {
        {"0.3 step", 0.3f, 0, 0, 1},
        {"0.005 rise", 0.005f, 0, 0, 0},
        {"0.5 step", 0.5f, 0, 0, 0},
        {"steep top", 0.3f, 0, 1, 0},
        {"ceiling 0.01 above the head", 0.3f, 1.83f, 0, 0},
    };
    // The step's face is at z = -2; the capsule starts 0.01 short of it and moves 0.1 towards it,
    // so the rim under its advanced lower sphere leans within the slope limit.
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            CW::floor(w);
            if (k.steep_top) {
                // A 60-degree wedge face rising towards -z from z = -2.
                const f32 a = 60.0f * 3.14159265f / 180.0f;
                CW::box(w, vec3{0, 0, -2.0f - 0.5f}, vec3{5, 0.5f, 0.5f / tanf(a) + 0.6f},
                        EcsQuat{sinf(a / 2), 0, 0, cosf(a / 2)});
            } else {
                CW::box(w, vec3{0, k.rise * 0.5f, -4}, vec3{5, k.rise * 0.5f, 2});
            }
            if (k.ceiling > 0) CW::box(w, vec3{0, k.ceiling + 0.5f, 0}, vec3{5, 0.5f, 5});
            const CharacterTuning r = resolved();
            CharacterSweepContext ctx = context(w, r, 0.02f);
            vec3 end = {};
            const b32 ok = character_step_up(&ctx, &r, vec3{0, 0.02f, -1.64f}, vec3{0, 0, -0.1f}, &end);
            EXPECT_EQ(ok, k.climbed) << k.what;
            if (ok) {
                // The feet end on the step's rim, under the advanced lower sphere.
                EXPECT_GT(end.y, 0.1f) << k.what;
                EXPECT_LE(end.y, k.rise + 0.02f) << k.what;
                EXPECT_NEAR(end.z, -1.74f, 1e-3f) << k.what;
            }
        });
    }
}

// Feet resting on the floor or floating above it against steps within the step height (0.35) of
// the floor or not.
struct RiseCase {
    f32 feet;
    f32 rise;
    b32 climbed;
};
const RiseCase kRiseCases[] = {
    {0.0f, 0.34f, 1}, {0.02f, 0.34f, 1}, {0.0f, 0.36f, 0}, {0.02f, 0.36f, 0}, {0.01f, 0.35f, 1},
};

// Runs fn(world, tuning, context) on a floor with the case's step, its face at z = -2.
template <class F>
static void on_rise_case(const RiseCase& k, F&& fn) {
    CW::run([&](EcsWorld* w) {
        CW::floor(w);
        CW::box(w, vec3{0, k.rise * 0.5f, -4}, vec3{5, k.rise * 0.5f, 2});
        const CharacterTuning r = resolved();
        CharacterSweepContext ctx = context(w, r, k.feet);
        fn(r, ctx);
    });
}

// The rise is measured from the ground under the feet, whether they rest on it or float the skin
// above it: a 0.34 step is within a step height of 0.35 either way, a 0.36 one is not.
TEST(CharacterQueries, StepRiseIsMeasuredFromTheGroundUnderTheFeet) {
    for (const RiseCase& k : kRiseCases) {
        on_rise_case(k, [&](const CharacterTuning& r, CharacterSweepContext& ctx) {
            vec3 end = {};
            const b32 ok = character_step_up(&ctx, &r, vec3{0, k.feet, -1.64f}, vec3{0, 0, -0.1f}, &end);
            EXPECT_EQ(ok, k.climbed) << "feet " << k.feet << " rise " << k.rise;
        });
    }
}

// A slide held back by a step's face reports that face and the ground under its start, and the
// step tried after it measures the rise from that ground as the probing step does: 0.34 within a
// step height of 0.35 whether the feet rest on the floor or float the skin above it, 0.36 not. A
// slide along the face loses nothing into it and is not held back.
TEST(CharacterQueries, AStepAfterAHeldSlideTakesTheFaceAndTheGroundFromIt) {
    for (const RiseCase& k : kRiseCases) {
        on_rise_case(k, [&](const CharacterTuning& r, CharacterSweepContext& ctx) {
            const vec3 start = {0, k.feet, -1.64f};
            vec3 clip[CHARACTER_MAX_CLIP_PLANES] = {};
            CharacterContactPlane planes[CHARACTER_MAX_CONTACT_PLANES] = {};
            CharacterMoveReport rep = {};
            vec3 pos = start, vel = {0, 0, -6};
            character_move_and_slide(&ctx, &pos, &vel, vec3{0, 0, -0.1f}, 1, &rep, clip, planes);
            SCOPED_TRACE(testing::Message() << "feet " << k.feet << " rise " << k.rise);
            ASSERT_TRUE(rep.held_steep);
            EXPECT_GT(rep.held_normal.z, 0.9f);  // the face, or its rim just below the lower sphere
            ASSERT_TRUE(rep.floor_found);
            EXPECT_NEAR(rep.floor_gap, k.feet, 1e-4f);
            const f32 u = fabsf(pos.z - start.z);
            vec3 end = {}, probed = {};
            const b32 ok = character_step_up_after_slide(&ctx, &r, start, vec3{0, 0, -0.1f}, &rep, u + 0.01f, &end);
            EXPECT_EQ(ok, k.climbed);
            EXPECT_EQ(character_step_up(&ctx, &r, start, vec3{0, 0, -0.1f}, &probed), k.climbed);
            if (ok) {
                EXPECT_NEAR(end.y, probed.y, 1e-5f);
                EXPECT_NEAR(end.z, probed.z, 1e-5f);
            }

            CharacterMoveReport along = {};
            pos = start;
            vel = {6, 0, 0};
            character_move_and_slide(&ctx, &pos, &vel, vec3{0.1f, 0, 0}, 1, &along, clip, planes);
            EXPECT_FALSE(along.held_steep);
        });
    }
}

TEST(CharacterQueries, CastsIgnoreTinyPathsAndSurfacesAlongTheMotion) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const CharacterTuning r = resolved();
        CharacterSweepContext ctx = context(w, r, 0);
        CharacterCastHit h;
        // Overlapping the floor, a path shorter than 1e-6 finds nothing.
        EXPECT_FALSE(character_cast(&ctx, vec3{0, -0.1f, 0}, vec3{0, -0.1f, 5e-7f}, &h));
        // Along the floor (its normal perpendicular to the motion): nothing.
        EXPECT_FALSE(character_cast(&ctx, vec3{0, 0.0f, 0}, vec3{3, 0.0f, 0}, &h));
        // Down onto it: a hit with the floor's normal, facing the character.
        ASSERT_TRUE(character_cast(&ctx, vec3{0, 1, 0}, vec3{0, -1, 0}, &h));
        EXPECT_NEAR(h.hit.distance, 1.0f, 1e-3f);
        EXPECT_NEAR(h.hit.normal.y, 1.0f, 1e-4f);
        EXPECT_NE(h.entity, 0u);
        const CharacterGroundHit g = character_probe_down(&ctx, vec3{0, 0.5f, 0}, 1);
        EXPECT_TRUE(g.found && g.walkable);
        EXPECT_NEAR(g.distance, 0.5f, 1e-3f);
        EXPECT_FALSE(character_probe_down(&ctx, vec3{0, 0.5f, 0}, 0).found);
    });
}

TEST(CharacterQueries, OneWayPlatformsPassFromBelowAndHoldFromAbove) {
    struct Case {
        f32 feet_y;
        b32 obstacle;
    } cases[] = {{0.9f, 0}, {0.95f, 1}, {1.2f, 1}};
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            // A thin platform whose top is at y = 1.
            const EcsEntity p = CW::box(w, vec3{0, 0.9f, 0}, vec3{2, 0.1f, 2});
            const CharacterOneWay tag = {};
            ecs_set(w, p, character_one_way_component(w), &tag);
            const CharacterTuning r = resolved();
            CharacterSweepContext ctx = context(w, r, k.feet_y);
            CharacterCastHit h;
            const vec3 from = {0, k.feet_y, 0};
            // Up through it and down onto it.
            const b32 up = character_cast(&ctx, vec3{0, -1.5f, 0}, vec3{0, 2, 0}, &h);
            const b32 down = character_cast(&ctx, vec3{0, 3, 0}, vec3{0, 0, 0}, &h);
            const CharacterGroundHit g = character_ground_probe(&ctx, vec3{0, 1.01f, 0});
            EXPECT_EQ(up, k.obstacle) << k.feet_y;
            EXPECT_EQ(down, k.obstacle) << k.feet_y;
            EXPECT_EQ(g.found, k.obstacle) << k.feet_y;
            (void)from;
        });
    }
}

TEST(CharacterQueries, DepenetrationPushesOutOfSteepSlopesHorizontally) {
    struct Case {
        f32 deg;
        b32 horizontal;
    } cases[] = {{60, 1}, {90, 0}};
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            // A surface through the origin whose normal leans from +y towards +z by deg.
            const f32 a = k.deg * 3.14159265f / 180.0f;
            const EcsQuat rot = {sinf(a / 2), 0, 0, cosf(a / 2)};
            const vec3 n = {0, cosf(a), sinf(a)};
            CW::box(w, vec3{0, -2 * n.y, -2 * n.z}, vec3{5, 2, 5}, rot);
            const CharacterTuning r = resolved();
            CharacterSweepContext ctx = context(w, r, 0);
            // The capsule's lower sphere sunk 0.05 into the surface.
            const f32 depth = 0.05f;
            vec3 pos = {0, -r.radius + (r.radius - depth) * n.y, (r.radius - depth) * n.z};
            vec3 vel = {0, -1, -1};
            CharacterMoveReport rep = {};
            ASSERT_TRUE(character_depenetrate(&ctx, &pos, &vel, 0, &rep)) << k.deg;
            const vec3 start = {0, -r.radius + (r.radius - depth) * n.y, (r.radius - depth) * n.z};
            if (k.horizontal) {
                EXPECT_NEAR(pos.y, start.y, 1e-5f) << k.deg;
                EXPECT_GT(pos.z, start.z) << k.deg;
            } else {
                EXPECT_NEAR(pos.y, start.y, 1e-3f) << k.deg;
                EXPECT_NEAR(pos.z - start.z, depth + CHARACTER_SKIN, 2e-3f) << k.deg;
            }
            EXPECT_TRUE(rep.touched && rep.touched_steep) << k.deg;
            EXPECT_NEAR(vel.z, 0.0f, 1e-4f) << k.deg;  // no velocity left against the push
            EXPECT_EQ(vel.y, -1.0f) << k.deg;
        });
    }
}

TEST(CharacterQueries, ClipAgainstTwoWallsFollowsTheirCrease) {
    vec3 clips[CHARACTER_MAX_CLIP_PLANES] = {};
    u32 count = 0;
    vec3 m = {-1, -0.2f, -1};
    vec3 v = {-3, 0, -3};
    character_clip_motion(&m, &v, clips, &count, vec3{1, 0, 0});
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(count, 1u);
    character_clip_motion(&m, &v, clips, &count, vec3{0, 0, 1});
    EXPECT_NEAR(m.x, 0, 1e-6f);
    EXPECT_NEAR(m.z, 0, 1e-6f);
    EXPECT_NEAR(m.y, -0.2f, 1e-6f);  // along the crease (the y axis)
    EXPECT_NEAR(v.x, 0, 1e-6f);
    EXPECT_NEAR(v.z, 0, 1e-6f);

    // Sliding into a corner of two boxes stops there and keeps off both.
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        CW::box(w, vec3{-1.5f, 1, 0}, vec3{0.5f, 1, 5});  // wall at x = -1
        CW::box(w, vec3{0, 1, -1.5f}, vec3{5, 1, 0.5f});  // wall at z = -1
        const CharacterTuning r = resolved();
        CharacterSweepContext ctx = context(w, r, 0.02f);
        vec3 pos = {0, 0.02f, 0};
        vec3 vel = {-6, 0, -6};
        vec3 clip[CHARACTER_MAX_CLIP_PLANES] = {};
        CharacterContactPlane planes[CHARACTER_MAX_CONTACT_PLANES] = {};
        CharacterMoveReport rep = {};
        character_move_and_slide(&ctx, &pos, &vel, vec3{-2, 0, -2}, 1, &rep, clip, planes);
        EXPECT_NEAR(pos.x, -1 + r.radius + CHARACTER_SKIN, 5e-3f);
        EXPECT_NEAR(pos.z, -1 + r.radius + CHARACTER_SKIN, 5e-3f);
        EXPECT_NEAR(vel.x, 0, 1e-4f);
        EXPECT_NEAR(vel.z, 0, 1e-4f);
        EXPECT_TRUE(rep.touched_steep);
    });
}

}  // namespace
