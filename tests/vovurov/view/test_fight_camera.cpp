// The fight camera: framing of the fighters within the stage's limits, the distance bounds, the
// menus' offsets and drift, the smoothing, the shake, and the system that places the cameras.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/rendering/render_math.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/fight_camera.h"
#include "src/vovurov/view/sim_view.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

// Each test gets its own zeroed game on the heap, in a match on stage 0 with the clock at 3 s. A
// test moves the fighters or changes the screen, runs camera frames, then reads the camera array
// through eye(), target() and distance().
struct FightCamera : ::testing::Test {
    VovurovGame* game = nullptr;
    void SetUp() override {
        // The zeroed memory matters: the easing test counts on a camera that starts with every
        // value at 0.
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        sim_reset(&game->match, 1, 0);
        game->screen = SCREEN_MATCH;
        game->time = 3.0f;
    }
    void TearDown() override { free(game); }
    // Converts world units to 16.16 fixed point at ten simulation units each, so x = -3 is stored
    // as -1966080. ACTION_WAIT makes the fighter one that the camera frames, whatever its action
    // was before.
    void place(i32 p, f32 x, f32 y) {
        game->match.fighters[p].x = (i32)(x * 655360.0f);
        game->match.fighters[p].y = (i32)(y * 655360.0f);
        game->match.fighters[p].action = ACTION_WAIT;
    }
    // Frames of 0.05 s until the smoothing has arrived (k = 0.26 a frame).
    void settle() {
        // After 200 frames about e^-60 of the starting error is left. The frames do not advance
        // game->time, so a drift computed from the clock stays put while the smoothing converges.
        for (i32 i = 0; i < 200; i++) fight_camera_frame(game, 0.05f);
    }
    // The camera array holds the smoothed eye in 0 to 2 and the target in 3 to 5, followed by the
    // shaken copy of both in 6 to 11.
    vec3 eye() const { return {game->camera[0], game->camera[1], game->camera[2]}; }
    vec3 target() const { return {game->camera[3], game->camera[4], game->camera[5]}; }
    f32 distance() const { return game->camera[2] - game->camera[5]; }
};

TEST_F(FightCamera, BothFightersDeadFrameTheSmallestBoxAtTheNearestDistance) {
    game->match.fighters[0].action = game->match.fighters[1].action = ACTION_DEAD;
    game->match.fighters[0].x = (i32)(30 * 655360.0f);  // the dead are not framed
    settle();
    // top 2, bottom 0, left -4, right 4: max(8 x 0.28125 + 2.25, 4) x sqrt 3 = 7.79, raised to 12.
    EXPECT_NEAR(distance(), 12.0f, 1e-4f);
    EXPECT_NEAR(target().x, 0.0f, 1e-4f);
    EXPECT_NEAR(target().y, 1.0f, 1e-4f);
    // The eye stands above the target by 0.12 of the distance: 1 + 1.44 = 2.44.
    EXPECT_NEAR(eye().y, 1.0f + 0.12f * 12.0f, 1e-4f);
    EXPECT_NEAR(eye().x, 0.0f, 1e-4f);
}

TEST_F(FightCamera, FightersFarApartReachTheFarthestDistance) {
    // The first case lies inside the bounds: 20 x 0.28125 + 2.25 = 7.875, times 1.732 gives 13.64.
    // The middle two bracket the cap: 74 apart gives 39.945, while 74.2 would give 40.04 and is
    // held at 40.
    const struct {
        f32 apart, distance;
    } cases[] = {
        {20.0f, (20.0f * 0.28125f + 2.25f) * 1.7320516f},
        {74.0f, 39.946f},  // just short of the cap
        {74.2f, 40.0f},
        {120.0f, 40.0f},
    };
    for (const auto& c : cases) {
        place(0, -c.apart * 0.5f, 0.0f);
        place(1, c.apart * 0.5f, 0.0f);
        settle();
        // The tolerance is wider than elsewhere because the expected 39.946 is a rounded figure.
        EXPECT_NEAR(distance(), c.distance, 2e-3f) << c.apart;
    }
}

TEST_F(FightCamera, TheStageLimitsHoldTheCentreAndTheHeight) {
    const StageLayout* st = sim_stage(0);
    // The pair's middle, x 42, lies beyond the right limit and its height beyond the top one, so
    // one settle shows both clamps.
    place(0, 40.0f, 60.0f);
    place(1, 44.0f, 60.0f);
    settle();
    EXPECT_NEAR(target().x, sim_fx_to_metres(st->camera_right), 1e-3f);
    EXPECT_NEAR(target().y, sim_fx_to_metres(st->camera_top), 1e-3f);
    place(0, -44.0f, -60.0f);
    place(1, -40.0f, -60.0f);
    settle();
    EXPECT_NEAR(target().x, sim_fx_to_metres(st->camera_left), 1e-3f);
    EXPECT_NEAR(target().y, sim_fx_to_metres(st->camera_bottom), 1e-3f);
}

TEST_F(FightCamera, MenusShiftOrLowerTheViewAndTheEyeDrifts) {
    game->match.fighters[0].action = game->match.fighters[1].action = ACTION_DEAD;  // distance 12
    const f32 T = game->time;
    // At T = 3 this is a drift of about 0.53 sideways and 0.48 in height. Only the eye gets it;
    // the target is expected without it.
    const f32 dx = 1.4f * sinf(0.13f * T), dy = 0.5f * sinf(0.09f * T + 1.0f);
    game->screen = SCREEN_TITLE;
    settle();
    EXPECT_NEAR(target().x, -4.8f, 1e-3f);
    EXPECT_NEAR(target().y, 1.0f, 1e-3f);
    EXPECT_NEAR(eye().x, -4.8f + dx, 1e-3f);
    EXPECT_NEAR(eye().y, 1.0f + 1.44f + dy, 1e-3f);
    game->screen = SCREEN_STAGES;
    settle();
    EXPECT_NEAR(target().x, 0.0f, 1e-3f);
    // The stage menu lowers the view by 0.17 of the distance: 1 - 2.04 = -1.04.
    EXPECT_NEAR(target().y, 1.0f - 0.17f * 12.0f, 1e-3f);
    EXPECT_NEAR(eye().x, dx, 1e-3f);
    // These three screens have neither offset nor drift, so the eye returns to x 0 and height 1 +
    // 1.44.
    for (i32 screen : {SCREEN_MATCH, SCREEN_NET_MATCH, SCREEN_REPLAY}) {
        game->screen = screen;
        settle();
        EXPECT_NEAR(eye().x, 0.0f, 1e-3f) << screen;
        EXPECT_NEAR(eye().y, 2.44f, 1e-3f) << screen;
    }
}

TEST_F(FightCamera, TheCameraEasesAtAFixedRateAndAZeroFrameChangesNothing) {
    place(0, -3.0f, 0.0f);
    place(1, 3.0f, 0.0f);
    fight_camera_frame(game, 1.0f / 60.0f);  // from zero: k = 1 - e^-0.1
    const f32 k = 1.0f - expf(-0.1f);
    // With k about 0.095 the first frame covers 1.14 of the 12 units. The height of the target
    // uses the same k, on its way to 1.
    EXPECT_NEAR(game->camera[2], 12.0f * k, 1e-4f);
    EXPECT_NEAR(game->camera[4], 1.0f * k, 1e-5f);

    // A running shake is set up so that the zero frame also has a timer it could wrongly run down.
    game->fx.shake_time = 0.3f;
    game->fx.shake_amplitude = 0.2f;
    game->fx.shake_scale = 1.0f;
    f32 before[12];
    memcpy(before, game->camera, sizeof before);
    fight_camera_frame(game, 0.0f);
    // Only the first six floats, the smoothed eye and target, are compared; the shaken copy is
    // left out.
    EXPECT_EQ(memcmp(before, game->camera, 6 * sizeof(f32)), 0);
    EXPECT_EQ(game->fx.shake_time, 0.3f);
}

TEST_F(FightCamera, TheShakeFollowsTheClockAndFadesInItsLastFifthOfASecond) {
    place(0, -3.0f, 0.0f);
    place(1, 3.0f, 0.0f);
    settle();
    game->fx.shake_amplitude = 0.2f;
    game->fx.shake_scale = 0.5f;
    // Strength is the time left after the frame divided by 0.2, at most 1: 0.45 leaves 0.40 and
    // full strength, 0.15 leaves 0.10 and half, 0.05 leaves nothing.
    const struct {
        f32 left, strength;  // shake left before the frame, its strength after it
    } cases[] = {{0.45f, 1.0f}, {0.15f, 0.5f}, {0.05f, 0.0f}};
    for (const auto& c : cases) {
        game->fx.shake_time = c.left;
        // The sines take their phase from game->time, so a fixed clock makes the offset
        // predictable.
        game->time = 7.25f;
        fight_camera_frame(game, 0.05f);
        EXPECT_NEAR(game->fx.shake_time, c.left - 0.05f, 1e-6f);
        const f32 a = 0.5f * 0.2f * c.strength;
        // Eye (i = 0) and target (i = 1) get the same offset in x and y and none in z, so the
        // shake shifts the view without turning it.
        for (i32 i = 0; i < 2; i++) {
            EXPECT_NEAR(game->camera[6 + 3 * i], game->camera[3 * i] + a * sinf(97.0f * 7.25f), 1e-5f) << c.left;
            EXPECT_NEAR(game->camera[7 + 3 * i], game->camera[3 * i + 1] + a * sinf(131.0f * 7.25f + 1.3f), 1e-5f);
            EXPECT_EQ(game->camera[8 + 3 * i], game->camera[3 * i + 2]);
        }
    }
    // The timer runs below zero once; with no shake left the shaken pair is the camera itself and
    // the timer stays put.
    game->fx.shake_time = 0.02f;
    fight_camera_frame(game, 0.05f);
    // The whole frame is subtracted without a clamp: 0.02 - 0.05 = -0.03.
    EXPECT_NEAR(game->fx.shake_time, -0.03f, 1e-6f);
    const f32 left = game->fx.shake_time;
    fight_camera_frame(game, 0.05f);
    EXPECT_EQ(game->fx.shake_time, left);
    for (i32 i = 0; i < 6; i++) EXPECT_EQ(game->camera[6 + i], game->camera[i]);
}

TEST(FightCameraSystem, EveryCameraTakesTheViewsPlaceAndLooksAtItsTarget) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        // The view resource is registered and filled before the system is queued, since the
        // cameras take their position and target from it.
        const u32 id = ecs_resource_register(w, (u32)sizeof(FightSimView), 16, "FightSimView");
        FightSimView* view = (FightSimView*)ecs_resource_get_or_alloc(w, id);
        memset(view, 0, sizeof *view);
        view->camera_position = vec3{2.0f, 3.44f, 12.0f};
        view->camera_target = vec3{2.0f, 2.0f, 0.0f};
        const u64 camera_id = ecs_camera_component(w);
        // Two cameras, so that a system serving just the first one it finds would fail.
        u64 cams[2];
        for (u64& e : cams) {
            e = ecs_new_entity(w);
            Camera c = {};
            // The identity rotation looks straight along -Z, so the downward tilt checked below
            // has to come from the system.
            c.rot = quat{0, 0, 0, 1};
            ecs_set(w, e, camera_id, &c);
        }
        ecs_scope_begin(w);
        fight_camera_system_queue(w);
        ecs_flush_frame(w, 1.0f / 60);
        ecs_scope_end(w);
        for (u64 e : cams) {
            const Camera* c = (const Camera*)ecs_get(w, e, camera_id);
            EXPECT_EQ(c->pos.x, 2.0f);
            EXPECT_EQ(c->pos.z, 12.0f);
            // The camera looks along its -Z: that axis points from the eye to the target.
            const vec3 f = quat_rotate(c->rot, vec3{0, 0, -1});
            // The eye is 1.44 above the target and 12 in front of it, so len is 12.086 and the
            // expected axis is about (0, -0.119, -0.993).
            const f32 dy = 2.0f - 3.44f, dz = -12.0f, len = sqrtf(dy * dy + dz * dz);
            EXPECT_NEAR(f.x, 0.0f, 1e-5f);
            EXPECT_NEAR(f.y, dy / len, 1e-5f);
            EXPECT_NEAR(f.z, dz / len, 1e-5f);
            const vec3 right = quat_rotate(c->rot, vec3{1, 0, 0});
            EXPECT_NEAR(right.x, 1.0f, 1e-5f);  // no roll
            EXPECT_NEAR(right.y, 0.0f, 1e-5f);
        }
    });
    ecs_world_destroy(w);
}

}  // namespace
