// The ECS physics module: bodies made from EcsCollider and WorldTransform, the three layers,
// rebuild modes, more due layers than a frame's slots, and the warning about bodies outside the
// grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// These tests drive the ECS physics module from collider components to collision layers, on worlds
// of one or four lanes. with_module makes the world, and body_entity gives an entity an
// EcsCollider and a WorldTransform but no ColliderBody. build_frame lets the module derive that
// body and rebuild the layers. Bodies made in one frame reach the layers in the next, so the tests
// run at least two frames between an edit and the check that depends on it. Lane 0 does the edits
// and checks, while every lane must make the same build_frame and sync calls.
struct ColliderIds {
    u64 collider, body, built, stat, kinematic, transform;
};

// Multi-lane tests call this on every lane, so each lane holds its own copy of the ids.
ColliderIds collider_ids_of(EcsWorld* w) {
    ColliderIds i;
    i.collider = ecs_component_register(w, sizeof(EcsCollider), alignof(EcsCollider), "EcsCollider");
    i.body = ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody");
    i.built = ecs_component_register(w, sizeof(EcsColliderBuilt), alignof(EcsColliderBuilt), "EcsColliderBuilt");
    i.stat = ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody");
    i.kinematic = ecs_component_register(w, sizeof(KinematicBody), alignof(KinematicBody), "KinematicBody");
    i.transform = ecs_transform_ids(w).world;
    return i;
}

// The bounds reach 100 units from the origin on each axis, so bodies at x = 1 to 8 are inside and
// those at x = 500 or -500 are outside.
CollisionLayerDesc world_desc() {
    CollisionLayerDesc d = {};
    d.bounds = {{-100, -100, -100}, {100, 100, 100}};
    d.cells[0] = 4;
    d.cells[1] = 1;
    d.cells[2] = 4;
    return d;
}

// All lanes must call this together. The opening sync makes the edits of lane 0 complete before
// any lane schedules work. Colliders are scheduled ahead of the layer build, yet a new body is
// still picked up only by the following frame's build.
void build_frame(EcsWorld* w) {
    sync();
    ecs_scope_begin(w);
    ecs_physics_schedule_colliders(w);
    ecs_physics_schedule_build(w);
    ecs_flush_frame(w, 1.f / 60.f);
    ecs_scope_end(w);
}

EcsEntity body_entity(EcsWorld* w, const ColliderIds& ids, vec3 at, vec3 scale = {1, 1, 1}) {
    const EcsEntity e = ecs_new_entity(w);
    EcsCollider c = {};
    c.collider.type = ColliderType_Sphere;
    c.collider.sphere.radius = 0.5f;
    ecs_set(w, e, ids.collider, &c);
    const WorldTransform t = {at, {0, 0, 0, 1}, scale};
    ecs_set(w, e, ids.transform, &t);
    return e;
}

// Returns the entities sorted, so callers must sort their expected lists too and the order inside
// a layer doesn't matter. A missing entry and a layer without an entity array both give an empty
// vector.
std::vector<EcsEntity> layer_entities(EcsWorld* w, u64 handle) {
    const EcsPhysicsLayerEntry* e = ecs_physics_layer_entry(w, handle);
    std::vector<EcsEntity> out;
    if (!e || !e->entities) return out;
    out.assign(e->entities, e->entities + e->layer.body_count);
    std::sort(out.begin(), out.end());
    return out;
}

// Runs body(world, lane) on `lanes` lanes of a world with the module, then destroys the world.
void with_module(u32 lanes, const std::function<void(EcsWorld*, u32)>& body) {
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                const CollisionLayerDesc d = world_desc();
                ecs_physics_init(w, &d);
            }
            body(w, lane);
        },
        nullptr, QV_MB(32));
    // The world is gone after this, so pointers from ecs_get or ecs_physics_layer_get must not
    // leave the body callback.
    ecs_world_destroy(w);
}

}  // namespace

TEST(EcsPhysics, BodiesLandInTheirLayersWithTheirScale) {
    for (u32 lanes : {1u, 4u}) {
        SCOPED_TRACE(lanes);
        // Lane 0 assigns these again for each lane count, so no entity of the destroyed world is
        // used in the next pass.
        static EcsEntity plain, kin, both, stat, scaled, uneven, direct;
        with_module(lanes, [&](EcsWorld* w, u32 lane) {
            const ColliderIds ids = collider_ids_of(w);
            if (lane == 0) {
                plain = body_entity(w, ids, {1, 0, 0});
                kin = body_entity(w, ids, {2, 0, 0});
                both = body_entity(w, ids, {3, 0, 0});
                stat = body_entity(w, ids, {4, 0, 0});
                scaled = body_entity(w, ids, {5, 0, 0}, {2, 2, 2});
                uneven = body_entity(w, ids, {6, 0, 0}, {2, 2, 3});
                // StaticBody takes a body out of the dynamic layer, but KinematicBody doesn't. So
                // kin ends up in the dynamic and kinematic layers, and both in the static and
                // kinematic ones.
                const KinematicBody k = {};
                const StaticBody s = {};
                ecs_set(w, kin, ids.kinematic, &k);
                ecs_set(w, both, ids.kinematic, &k);
                ecs_set(w, both, ids.stat, &s);
                ecs_set(w, stat, ids.stat, &s);
                // A ColliderBody set directly, with an EcsCollider that is removed later.
                direct = ecs_new_entity(w);
                ColliderBody b = {};
                b.collider.type = ColliderType_Sphere;
                b.rot = {0, 0, 0, 1};
                b.scale = 1.0f;
                ecs_set(w, direct, ids.body, &b);
                // This entity gets no WorldTransform, and its body was set by hand, so it must get
                // no part in the module's clean-up when the collider goes.
                EcsCollider c = {};
                ecs_set(w, direct, ids.collider, &c);
            }
            build_frame(w);
            build_frame(w);
            sync();
            if (lane == 0) {
                const EcsPhysicsWorld* pw = ecs_physics_world(w);
                std::vector<EcsEntity> dyn = {plain, kin, scaled, uneven, direct};
                std::vector<EcsEntity> st = {both, stat};
                std::vector<EcsEntity> km = {kin, both};
                std::sort(dyn.begin(), dyn.end());
                std::sort(st.begin(), st.end());
                std::sort(km.begin(), km.end());
                EXPECT_EQ(layer_entities(w, pw->dynamic_layer), dyn);
                EXPECT_EQ(layer_entities(w, pw->static_layer), st);
                EXPECT_EQ(layer_entities(w, pw->kinematic_layer), km);
                EXPECT_NE(ecs_physics_static_layer(w), nullptr);
                const ColliderBody* sb = (const ColliderBody*)ecs_get(w, scaled, ids.body);
                ASSERT_NE(sb, nullptr);
                // An even scale of {2, 2, 2} becomes the single body scale 2. The uneven {2, 2, 3}
                // can't be one number, and the body has scale 1 instead.
                EXPECT_EQ(sb->scale, 2.0f);
                EXPECT_EQ(((const ColliderBody*)ecs_get(w, uneven, ids.body))->scale, 1.0f);
                EXPECT_NE(ecs_get(w, plain, ids.built), nullptr);
                // Moves follow the transform; an uneven scale leaves the body's scale.
                const WorldTransform t = {{7, 0, 0}, {0, 0, 0, 1}, {3, 3, 3}};
                ecs_set(w, scaled, ids.transform, &t);
                const WorldTransform u = {{8, 0, 0}, {0, 0, 0, 1}, {1, 2, 3}};
                ecs_set(w, scaled, ids.transform, &t);
                ecs_set(w, uneven, ids.transform, &u);
                // Both entities lose their collider, but only plain has a body made by the module.
                // Its ColliderBody and EcsColliderBuilt must go, while the body of direct stays.
                ecs_remove(w, direct, ids.collider);
                ecs_remove(w, plain, ids.collider);
            }
            build_frame(w);
            build_frame(w);
            sync();
            if (lane == 0) {
                const ColliderBody* sb = (const ColliderBody*)ecs_get(w, scaled, ids.body);
                EXPECT_EQ(sb->scale, 3.0f);
                EXPECT_EQ(sb->pos.x, 7.0f);
                const ColliderBody* ub = (const ColliderBody*)ecs_get(w, uneven, ids.body);
                EXPECT_EQ(ub->scale, 1.0f);
                EXPECT_EQ(ub->pos.x, 8.0f);
                EXPECT_NE(ecs_get(w, direct, ids.body), nullptr);  // not the module's to remove
                EXPECT_EQ(ecs_get(w, plain, ids.body), nullptr);
                EXPECT_EQ(ecs_get(w, plain, ids.built), nullptr);
            }
        });
    }
}

TEST(EcsPhysics, RequestedLayersRebuildOnceAndStaleHandlesAreAbsent) {
    with_module(1, [&](EcsWorld* w, u32) {
        const ColliderIds ids = collider_ids_of(w);
        static const EcsTerm terms[] = {EcsIn(ColliderBody), EcsNot(StaticBody)};
        // The terms and the query are static because the world they are registered with outlives
        // this callback.
        static EcsQuery q;
        ecs_query_init(&q, w, terms, 2);
        ecs_query_register(&q);
        const u64 h = ecs_physics_layer_add(w, &q, ECS_PHYSICS_REBUILD_ON_REQUEST);
        body_entity(w, ids, {1, 0, 0});
        build_frame(w);
        build_frame(w);
        EXPECT_EQ(ecs_physics_layer_get(w, h)->body_count, 0);  // never requested
        ecs_physics_layer_request_rebuild(w, h);
        ecs_physics_layer_request_rebuild(w, h);
        build_frame(w);
        EXPECT_EQ(ecs_physics_layer_get(w, h)->body_count, 1);
        // This second body shows whether a request is left over. If the two requests had queued
        // two rebuilds, one of the next frames would raise the count to 2.
        body_entity(w, ids, {2, 0, 0});
        build_frame(w);
        build_frame(w);
        EXPECT_EQ(ecs_physics_layer_get(w, h)->body_count, 1);  // the two requests gave one rebuild
        ecs_physics_layer_remove(w, h);
        EXPECT_EQ(ecs_physics_layer_get(w, h), nullptr);
        // Requests and removals on a handle already removed must do nothing, and the last frame
        // checks that the build still runs afterwards.
        ecs_physics_layer_request_rebuild(w, h);
        ecs_physics_layer_remove(w, h);
        EXPECT_EQ(ecs_physics_layer_get(w, 0), nullptr);
        build_frame(w);
    });
}

TEST(EcsPhysics, SeventeenAlwaysLayersAllRebuildWithinTwoFrames) {
    with_module(4, [&](EcsWorld* w, u32 lane) {
        const ColliderIds ids = collider_ids_of(w);
        static std::vector<u64> handles;
        static EcsQuery queries[17];
        if (lane == 0) {
            // The vector is static and shared by the lanes, so it is emptied before lane 0 fills
            // it.
            handles.clear();
            static const EcsTerm terms[] = {EcsIn(ColliderBody), EcsNot(StaticBody)};
            for (EcsQuery& q : queries) {
                ecs_query_init(&q, w, terms, 2);
                ecs_query_register(&q);
                handles.push_back(ecs_physics_layer_add(w, &q, ECS_PHYSICS_REBUILD_ALWAYS));
            }
            body_entity(w, ids, {1, 0, 0});
        }
        build_frame(w);  // the bodies are made
        // 20 due layers (static changed, dynamic, kinematic, 17 more): 16 in this frame, the rest next.
        build_frame(w);
        // This frame must take the 4 layers left over from the 20. If the same 16 were picked
        // again, some handles would still show a count of 0.
        build_frame(w);
        sync();
        if (lane == 0) {
            for (u64 h : handles) EXPECT_EQ(ecs_physics_layer_get(w, h)->body_count, 1) << (h & 0xffffffffu);
        }
    });
}

TEST(EcsPhysics, BodiesOutsideTheGridWarnThreeTimesPerStretch) {
#if !QV_LANE_CHECKS
    GTEST_SKIP() << "the layers count bodies outside their grid only with lane checks on";
#else
    // Declared outside with_module so that it outlives the world and catches whatever its frames
    // log.
    TestLogCapture log;
    with_module(1, [&](EcsWorld* w, u32) {
        const ColliderIds ids = collider_ids_of(w);
        const EcsEntity far = body_entity(w, ids, {500, 0, 0});
        build_frame(w);  // the body is made; the layers are built from the next frame on
        // Drops anything logged during setup and the first frame, so the counts below start from
        // zero.
        log.clear();
        // Five frames with the body outside give three lines: the third carries the suppression
        // text, and the last two frames are silent.
        for (i32 f = 0; f < 5; ++f) build_frame(w);
        const std::vector<std::string> lines = log.messages();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], qv_test_msg(ECS_PHYSICS_MSG_OUTSIDE_WORLD, 1u, 2u, ""));
        EXPECT_EQ(lines[2], qv_test_msg(ECS_PHYSICS_MSG_OUTSIDE_WORLD, 1u, 2u, ECS_PHYSICS_MSG_SUPPRESSED));
        const WorldTransform t = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, far, ids.transform, &t);
        build_frame(w);  // moved back inside: a clean frame
        build_frame(w);
        EXPECT_EQ(log.messages().size(), 3u);
        const WorldTransform o = {{-500, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, far, ids.transform, &o);
        // The first frame only moves the body, and the second builds layers with it outside. The
        // clean frame ended the old stretch, so warnings start again and the total goes from 3 to
        // 4.
        build_frame(w);
        build_frame(w);
        EXPECT_EQ(log.messages().size(), 4u);
    });
#endif
}
