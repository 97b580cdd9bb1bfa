// The camera module in a world: which systems it queues, how a camera follows its entity's
// transform and how its matrices follow the window size in AppMemory.
#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

// Exercises the camera systems inside two-lane worlds and checks what they leave behind. Where a
// world is needed, run_world has lane 0 create it, then the lanes open a scope, call
// ecs_camera_update, flush and close the scope. The flush runs the queued systems, so run_count is
// read before it and camera components after it. Values pass between the lane bodies and the
// assertions through static locals, because the lambdas capture nothing. A WorldGuard destroys the
// world once the checks are over.
TEST(EcsCamera, TheSkipFlagLeavesOutOnlyTheSync) {
    struct Case {
        const char* what;
        b32 pass_flag;
        i32 flag;
        u32 queued;
    };
    // A null flag and a flag of 0 both queue two systems; a flag of 1 leaves only the matrix
    // update.
    static const Case cases[] = {{"null", 0, 0, 2}, {"flag 0", 1, 0, 2}, {"flag 1", 1, 1, 1}};
    for (const Case& c : cases) {
        static const Case* current;
        static i32 queued;
        static EcsSystemFn first, last;
        // A static is initialised just once, so the pointer has to be set again for each case.
        current = &c;
        EcsWorld* w = run_world(2, [](EcsWorld* w, u32) {
            ecs_scope_begin(w);
            ecs_camera_update(w, current->pass_flag ? &current->flag : nullptr);  // every lane calls
            // Lane 0 may read the run list only after both lanes have returned from the update
            // call.
            sync();
            if (tctx_get()->lane == 0) {
                queued = w->run_count;
                first = queued > 0 ? ecs_system_get(w, ecs_run_list_at(w, 0))->fn : nullptr;
                // The queued > 0 test matters: with an empty list, (u32)queued - 1 would wrap to
                // 4294967295 as an index.
                last = queued > 0 ? ecs_system_get(w, ecs_run_list_at(w, (u32)queued - 1))->fn : nullptr;
            }
            ecs_flush_frame(w, 0.f);
            ecs_scope_end(w);
        });
        WorldGuard guard{w};
        EXPECT_EQ((u32)queued, c.queued) << c.what;
        // With the sync left out, the first and last entries are the same system.
        EXPECT_EQ(first, c.queued == 2 ? sync_camera_from_transform_system : camera_update_system) << c.what;
        EXPECT_EQ(last, camera_update_system) << c.what;
    }
}

TEST(EcsCamera, NothingIsQueuedOffTheMainLane) {
    static i32 queued;
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        ecs_scope_begin(w);
        // Lane 1 is the sole caller here, so anything in the list would have come from a lane
        // other than 0.
        if (lane == 1) ecs_camera_update(w, nullptr);
        sync();
        if (lane == 0) queued = w->run_count;
        ecs_flush_frame(w, 0.f);
        ecs_scope_end(w);
    });
    WorldGuard guard{w};
    EXPECT_EQ(queued, 0);
}

TEST(EcsCamera, ACameraFollowsItsTransformFacingAlongTheEntitysZ) {
    // Rotations of the entity (x, y, z, w) and the direction its +z faces.
    struct Case {
        const char* what;
        EcsQuat rotation;
        vec3 facing;
    };
    // sqrt(0.5) is both the sine and cosine of 45 degrees, half of a quarter turn. For {0, h, 0,
    // h}, +z gains x = 2 * h * h = 1 and loses its z, giving the facing {1, 0, 0}.
    const f32 h = sqrtf(0.5f);
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 1}},
        {"quarter turn about y", {0, h, 0, h}, {1, 0, 0}},
        {"quarter turn about x", {h, 0, 0, h}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        static EngineContext app;
        app = EngineContext{};
        app.width = 320;
        app.height = 180;
        static const Case* current;
        static EcsEntity followed, fixed;
        current = &c;
        EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                // Lane 0 finishes the setup before the sync below, so neither lane opens the scope
                // on a half-built world.
                ecs_resource_set(w, ecs_resource_declare(w, "AppMemory"), &app);
                const u64 cam_id = ecs_camera_component(w);
                const u64 world_id = ecs_transform_ids(w).world;
                Camera cam = {};
                cam.rot = quat{0, 0, 0, 1};
                followed = ecs_new_entity(w);
                WorldTransform t = {{1, 2, 3}, current->rotation, {1, 1, 1}};
                ecs_set(w, followed, world_id, &t);
                ecs_set(w, followed, cam_id, &cam);
                // A camera without a transform keeps its own placement.
                fixed = ecs_new_entity(w);
                cam.pos = vec3{0, 0, 9};
                ecs_set(w, fixed, cam_id, &cam);
            }
            sync();
            ecs_scope_begin(w);
            ecs_camera_update(w, nullptr);
            ecs_flush_frame(w, 0.f);
            ecs_scope_end(w);
        });
        WorldGuard guard{w};
        const Camera* cam = (const Camera*)ecs_get(w, followed, ecs_camera_component(w));
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->pos.x, 1.f);
        EXPECT_EQ(cam->pos.y, 2.f);
        EXPECT_EQ(cam->pos.z, 3.f);
        // Exact comparison works because the expected value comes from the same helper; the facing
        // check below is the independent one and needs a tolerance.
        const quat want = ecs_camera_rotation_from_transform(c.rotation);
        EXPECT_EQ(cam->rot.x, want.x) << c.what;
        EXPECT_EQ(cam->rot.y, want.y) << c.what;
        EXPECT_EQ(cam->rot.z, want.z) << c.what;
        EXPECT_EQ(cam->rot.w, want.w) << c.what;
        vec3 forward;
        camera_forward(&forward, cam);
        EXPECT_NEAR(forward.x, c.facing.x, 1e-5f) << c.what;
        EXPECT_NEAR(forward.y, c.facing.y, 1e-5f) << c.what;
        EXPECT_NEAR(forward.z, c.facing.z, 1e-5f) << c.what;
        // The update system built the matrices for the window in AppMemory.
        EXPECT_FLOAT_EQ(cam->aspect, 320.f / 180.f) << c.what;
        // Rotation preserves length, so the view's translation has squared length 1 + 4 + 9 = 14
        // for every case.
        EXPECT_NEAR(cam->view.m[12] * cam->view.m[12] + cam->view.m[13] * cam->view.m[13] +
                        cam->view.m[14] * cam->view.m[14],
                    14.f, 1e-4f)
            << c.what;  // the view moves the camera's position (length sqrt 14) to the origin
        const Camera* still = (const Camera*)ecs_get(w, fixed, ecs_camera_component(w));
        EXPECT_EQ(still->pos.z, 9.f);
        EXPECT_EQ(still->rot.w, 1.f);
        // The aspect changes even without a transform: the update system covers this camera, while
        // the sync leaves its placement alone.
        EXPECT_FLOAT_EQ(still->aspect, 320.f / 180.f);
    }
}

// A half turn about y has w = cos 90 = 0 and y = sin 90 = 1. It turns a camera that looks along
// its own -z towards the entity's +z.
TEST(EcsCamera, AnIdentityTransformGivesTheHalfTurnAboutY) {
    const quat q = ecs_camera_rotation_from_transform(EcsQuat{0, 0, 0, 1});
    EXPECT_EQ(q.x, 0.f);
    EXPECT_EQ(q.y, 1.f);
    EXPECT_EQ(q.z, 0.f);
    EXPECT_EQ(q.w, 0.f);
}

}  // namespace
