/*
 * Verifies that collision queries on a shared layer give the same bytes when 16 lanes run them at
 * once as when one thread runs them alone. The layer is built first and then only read; ask runs
 * seven queries for a probe point and gathers their outputs. The main thread records the expected
 * answers, then each lane repeats all probes from a different starting point and the results are
 * compared with memcmp.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

// Every query kind's answers for one probe, compared bit for bit.
struct Answers {
    PhysicsRayHit ray, ray_any;
    ColliderContact point, collide_sphere, collide_triangle;
    PhysicsCastHit cast_sphere, cast_box;
    i32 index[7];
    b32 found[7];
};

Answers ask(const CollisionLayer* layer, vec3 probe) {
    Answers a;
    // Needed because the comparison is bytewise: padding and the outputs of queries that find
    // nothing would otherwise hold stray stack bytes.
    memset(&a, 0, sizeof(a));
    const quat id = {0, 0, 0, 1};
    const Collider sphere = physics_test_sphere({0, 0, 0}, 0.7f);
    const Collider box = physics_test_box({0, 0, 0}, {0.4f, 0.3f, 0.5f});
    Collider tri;
    collider_make_triangle(&tri, {-0.8f, 0, -0.8f}, {0.8f, 0, -0.8f}, {0, 0.3f, 0.9f});
    // Both raycasts and both shape casts share this segment from the probe.
    const vec3 far = pv3_add(probe, vec3{12, 1, -3});
    a.found[0] = collision_layer_raycast(probe, far, layer, 0, &a.ray, &a.index[0]);
    a.found[1] = collision_layer_raycast_any(probe, far, layer, 0, &a.ray_any, &a.index[1]);
    a.found[2] = collision_layer_point_contact(probe, layer, 2.0f, 0, &a.point, &a.index[2]);
    a.found[3] = collision_layer_collide(&sphere, probe, id, 1.3f, layer, 0.5f, 0, &a.collide_sphere, &a.index[3]);
    // Triangles against boxes go through the convex routine, whose overlaps take lane scratch memory.
    a.found[4] = collision_layer_collide(&tri, probe, id, 2.0f, layer, 0.2f, 0, &a.collide_triangle, &a.index[4]);
    a.found[5] = collision_layer_shape_cast(&sphere, probe, id, 1, far, layer, 0, &a.cast_sphere, &a.index[5]);
    a.found[6] = collision_layer_shape_cast(&box, probe, id, 1, far, layer, 0, &a.cast_box, &a.index[6]);
    return a;
}

TEST(PhysicsQueryLanes, SixteenLanesGiveTheOneLaneAnswers) {
    PhysicsTestArena arena;
    const std::vector<ColliderBody> bodies = physics_test_random_boxes(400, 9, -20, 20);
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-20, -20, -20}, {20, 20, 20}}, 4, 2, 4), &arena.allocator,
                       4);
    std::vector<vec3> probes;
    PhysicsTestRng rng{31};
    for (i32 i = 0; i < 64; ++i) probes.push_back({rng.next(-18, 18), rng.next(-18, 18), rng.next(-18, 18)});
    std::vector<Answers> expected;
    // Counts hits over 64 * 7 = 448 queries, so the test cannot pass merely because everything
    // missed.
    i32 found = 0;
    for (vec3 p : probes) {
        expected.push_back(ask(&layer, p));
        for (b32 f : expected.back().found) found += f != 0;
    }
    EXPECT_GT(found, 64);  // the probes meet bodies
    // The outer vector has its final size before the lanes start, and each lane appends only to
    // its own element.
    std::vector<std::vector<Answers>> got(16);
    run_lanes(16, 16, [&](u32 lane) {
        // Starting at its own lane number makes lanes work on different probes at the same step.
        // Lane 5 begins with probe 5 and ends with (63 + 5) % 64 = 4; the comparison below uses
        // the same index.
        for (size_t i = 0; i < probes.size(); ++i) got[lane].push_back(ask(&layer, probes[(i + lane) % probes.size()]));
    });
    for (u32 lane = 0; lane < 16; ++lane)
        for (size_t i = 0; i < probes.size(); ++i)
            EXPECT_EQ(memcmp(&got[lane][i], &expected[(i + lane) % probes.size()], sizeof(Answers)), 0)
                << "lane " << lane << " probe " << (i + lane) % probes.size();
}

}  // namespace
