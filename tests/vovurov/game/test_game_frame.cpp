// What the frame publishes to the presentation, and the HUD's damage flashes.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/message_text.h"

namespace {

// Checks what a frame takes from the simulation: a view with the last two match states, an alpha
// and per-fighter pose clocks, then the HUD's damage flashes and the camera lookup. The view tests
// share a fixture that publishes the match once in its set-up, so a later update has a current
// state to move into previous. Each step or edit of the match comes before the update that
// publishes it, since the update weighs the incoming match against the state it stored last. The
// flash and camera tests build their own state.
struct ViewFixture : ::testing::Test {
    FightSimView view = {};
    MatchState match;
    // Two poses, each a position then a target. The view is expected to publish the second one
    // unblended: position x is 1 and target z is 6 even at alpha 0.25.
    f32 camera[12] = {0, 3, 18, 0, 2, 0, 1, 2, 3, 4, 5, 6};
    void SetUp() override {
        sim_reset(&match, 1, 0);
        fight_sim_view_update(&view, &match, 1, 0.0f, camera);
    }
    void step(u32 n) {
        for (u32 i = 0; i < n; i++) {
            const VovurovInputFrame none = {};
            sim_step(&match, &none);
        }
    }
};

TEST_F(ViewFixture, PreviousFollowsCurrentAndAFrameWithoutTicksOnlyMovesAlpha) {
    step(1);
    const MatchState before = view.current;
    fight_sim_view_update(&view, &match, 1, 0.25f, camera);
    EXPECT_EQ(memcmp(&view.previous, &before, sizeof before), 0);
    EXPECT_EQ(view.current.frame, match.frame);
    EXPECT_FLOAT_EQ(view.alpha, 0.25f);
    EXPECT_FLOAT_EQ(view.camera_position.x, 1.0f);
    EXPECT_FLOAT_EQ(view.camera_target.z, 6.0f);

    const FightSimView kept = view;
    fight_sim_view_update(&view, &match, 0, 0.75f, camera);
    EXPECT_EQ(memcmp(&view.previous, &kept.previous, sizeof kept.previous), 0);
    EXPECT_FLOAT_EQ(view.alpha, 0.75f);

    // A reset onto the frame current already shows: previous is the new state, not a stale one.
    sim_reset(&match, 1, 2);
    // Forced equal by hand, so the case does not depend on which frame the earlier steps and the
    // reset left behind.
    view.current.frame = match.frame;
    fight_sim_view_update(&view, &match, 1, 0.0f, camera);
    EXPECT_EQ(memcmp(&view.previous, &match, sizeof match), 0);
}

TEST_F(ViewFixture, PoseClocksHoldThroughHitlagAndAThrowKeepsItsMove) {
    step(3);
    match.fighters[1].hitlag = 5;
    fight_sim_view_update(&view, &match, 1, 0.0f, camera);  // enters hitlag: the clock still moves
    EXPECT_EQ(view.pose_clock[1], match.frame);
    const u32 held = match.frame;
    step(1);
    // Written after the step, so the update sees hitlag 5 followed by 4 whatever the step did to
    // it. Hitlag on both sides of the update is what holds the clock; fighter 0, without any,
    // keeps moving.
    match.fighters[1].hitlag = 4;
    fight_sim_view_update(&view, &match, 1, 0.0f, camera);
    EXPECT_EQ(view.pose_clock[1], held);
    EXPECT_EQ(view.pose_clock_prev[1], held);
    EXPECT_EQ(view.pose_clock[0], match.frame);
    step(1);
    match.fighters[1].hitlag = 0;
    fight_sim_view_update(&view, &match, 1, 0.0f, camera);
    EXPECT_EQ(view.pose_clock[1], match.frame);

    // The stored state is given move 7, then the match arrives still in the throw but with move
    // -1. The view carries the 7 over, and only in its own copy: the match must keep -1, because
    // publishing may not alter the simulation.
    view.current.fighters[0].action = ACTION_THROW;
    view.current.fighters[0].move = 7;
    step(1);
    match.fighters[0].action = ACTION_THROW;
    match.fighters[0].move = -1;
    fight_sim_view_update(&view, &match, 1, 0.0f, camera);
    EXPECT_EQ(view.current.fighters[0].move, 7);
    EXPECT_EQ(match.fighters[0].move, -1);
}

// The rows run in order on the same shown and flash values. A rise sets 0.3 and the same call
// takes dt off, leaving 0.2; the third row then gives 0.2 - 0.1 = 0.1.
TEST(HudFlash, AWholePercentRiseStartsAFlashThatCountsDown) {
    MatchState m;
    sim_reset(&m, 1, 0);
    i32 shown[2] = {};
    f32 flash[2] = {};
    const struct {
        i32 damage;  // 16.16 percent
        f32 dt;
        f32 flash;
    } steps[] = {
        {(12 << 16) + 58982, 0.1f, 0.2f},  // 0 -> 12.9: 12 > 0
        {13 << 16, 0.1f, 0.2f},            // 12 -> 13
        {(13 << 16) + 58982, 0.1f, 0.1f},  // 13.0 -> 13.9: no new flash
        {(13 << 16) + 58982, 0.2f, 0.0f},  // never below 0
    };
    for (const auto& s : steps) {
        m.fighters[0].damage = s.damage;
        hud_flash_update(shown, flash, &m, s.dt);
        EXPECT_NEAR(flash[0], s.flash, 1e-6f) << s.damage;
        EXPECT_EQ(shown[0], s.damage >> 16);
        EXPECT_EQ(flash[1], 0.0f);
    }
}

// The frame draws only with the world's one camera: none (the main scene not spawned yet, or
// missing) gives no camera and the frame skips its drawing steps; a missing query is fatal.
TEST(GameCamera, OnlyTheWorldsSingleCameraIsDrawnWith) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        g->world = w;
        // Made before any camera exists and used for all three lookups, so it has to notice both
        // the entity added later and its deletion.
        g->camera_query = game_camera_query(w);
        EXPECT_EQ(game_camera(g), nullptr);
        Camera c = {};
        CameraDesc d = {};
        d.position = vec3{0, 3, 18};
        d.target = vec3{0, 2, 0};
        camera_init(&c, &d);
        const u64 e = ecs_new_entity(w);
        ecs_set(w, e, ecs_camera_component(w), &c);
        const Camera* got = game_camera(g);
        ASSERT_NE(got, nullptr);
        EXPECT_FLOAT_EQ(got->pos.z, 18.0f);
        ecs_delete(w, e);
        EXPECT_EQ(game_camera(g), nullptr);
        free(g);
    });
    ecs_world_destroy(w);
}

TEST(GameCameraDeathTest, AMissingQueryStops) {
    VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    // The zeroed game has a null query. The call dies in a child process, so this process still
    // reaches the free below.
    EXPECT_DEATH(game_camera(g), qv_test_literal("assert triggered: ecs_query_get_singleton: NULL query"));
    free(g);
}

}  // namespace
