// A world with the camera rig (and, when asked, the physics module with static boxes), camera
// entities and frames run on one lane; plus the rotation checks the rig's tests share.
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "gameplay_blocks/src/gameplay/camera_rig/camera_rig.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/rendering/render_math.h"
#include "tests/gameplay_blocks/character/character_fixture.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

struct RigWorld {
    // Targets and static boxes are placed as the character block's tests place them.
    static void place(EcsWorld* w, EcsEntity e, vec3 p, EcsQuat r = EcsQuat{0, 0, 0, 1}) {
        CharacterWorld::place(w, e, p, r);
    }
    static EcsEntity static_box(EcsWorld* w, vec3 c, vec3 half) { return CharacterWorld::box(w, c, half); }
    // Builds the physics layers (when installed) without running the rig: the colliders' bodies
    // are made in one frame and gathered into the layers in the next.
    static void build(EcsWorld* w) {
        for (u32 i = 0; i < 2; ++i) {
            ecs_scope_begin(w);
            ecs_physics_schedule_colliders(w);
            ecs_physics_schedule_build(w);
            ecs_flush_frame(w, 1.0f / 60.0f);
            ecs_scope_end(w);
        }
    }
    static void frame(EcsWorld* w, f32 dt = 1.0f / 60.0f) {
        ecs_scope_begin(w);
        ecs_physics_schedule_colliders(w);
        ecs_physics_schedule_build(w);
        camera_rig_schedule(w);
        ecs_flush_frame(w, dt);
        ecs_scope_end(w);
    }
    static Camera camera_record() {
        Camera c = {};
        c.rot = quat{0, 0, 0, 1};
        return c;
    }
    template <class T>
    static EcsEntity camera(EcsWorld* w, u64 behaviour_id, const T& behaviour) {
        const EcsEntity e = ecs_new_entity(w);
        const Camera c = camera_record();
        ecs_set(w, e, ecs_camera_component(w), &c);
        ecs_set(w, e, behaviour_id, &behaviour);
        return e;
    }
    static Camera* cam(EcsWorld* w, EcsEntity e) { return (Camera*)ecs_get(w, e, ecs_camera_component(w)); }
    // Runs body on one lane in a fresh world with the rig (and the physics module when asked).
    static void run(const std::function<void(EcsWorld*)>& body, bool with_physics = false) {
        EcsWorld* w = run_world(1, [&](EcsWorld* w, u32) {
            if (with_physics) CharacterWorld::init(w);  // the physics module (and the character block)
            camera_rig_init(w);
            body(w);
        });
        WorldGuard guard{w};
    }
};

inline vec3 rig_forward(quat q) { return quat_rotate(q, vec3{0, 0, -1}); }

inline void expect_vec3(vec3 a, vec3 b, f32 tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Equal rotations (q and -q are one rotation).
inline void expect_same_rotation(quat a, quat b, f32 tol = 1e-4f) {
    const f32 d = fabsf(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    EXPECT_NEAR(d, 1.0f, tol) << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
                              << b.y << ", " << b.z << ", " << b.w << ")";
}
