#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_portal.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

struct Pose {
    vec3 pos;
    quat rot;
    f32 scale;
};

// Box and triangle in world space: corners, face normals and edge directions.
struct Polytope {
    std::vector<vec3> corners, normals, edges;
};

Polytope polytope(const Collider& c, vec3 pos, quat rot, f32 scale) {
    Polytope p;
    auto place = [&](vec3 v) {
        vec3 w;
        physics_transform_point(&w, v, pos, rot, scale);
        return w;
    };
    auto turn = [&](vec3 v) {
        vec3 w;
        physics_quat_rotate(&w, v, rot);
        return w;
    };
    if (c.type == ColliderType_Box) {
        for (i32 k = 0; k < 8; ++k) {
            const vec3 h = c.box.half_size;
            p.corners.push_back(place(pv3_add(c.box.center, vec3{(k & 1) ? -h.x : h.x, (k & 2) ? -h.y : h.y,
                                                                 (k & 4) ? -h.z : h.z})));
        }
        for (vec3 axis : {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}}) {
            p.normals.push_back(turn(axis));
            p.edges.push_back(turn(axis));
        }
    } else {
        const vec3 v[3] = {place(c.triangle.point_a), place(c.triangle.point_b), place(c.triangle.point_c)};
        p.corners.assign(v, v + 3);
        p.normals.push_back(pv3_cross(pv3_sub(v[1], v[0]), pv3_sub(v[2], v[0])));
        for (i32 k = 0; k < 3; ++k) p.edges.push_back(pv3_sub(v[(k + 1) % 3], v[k]));
    }
    return p;
}

// Separating axes between two convex polytopes: they touch when no axis separates them.
bool polytopes_touch(const Polytope& a, const Polytope& b) {
    std::vector<vec3> axes = a.normals;
    axes.insert(axes.end(), b.normals.begin(), b.normals.end());
    for (vec3 ea : a.edges)
        for (vec3 eb : b.edges) axes.push_back(pv3_cross(ea, eb));
    for (vec3 axis : axes) {
        if (pv3_len_sq(axis) < 1e-12f) continue;
        f32 a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
        for (vec3 v : a.corners) a0 = fminf(a0, pv3_dot(v, axis)), a1 = fmaxf(a1, pv3_dot(v, axis));
        for (vec3 v : b.corners) b0 = fminf(b0, pv3_dot(v, axis)), b1 = fmaxf(b1, pv3_dot(v, axis));
        if (a1 < b0 || b1 < a0) return false;
    }
    return true;
}

// The distance travelled before the first touch, found by sampling the motion and bisecting;
// -1 when the shapes never touch, 0 when they touch at the start. Boxes and triangles among
// themselves are tested by separating axes, everything else by collider_collide.
f32 first_touch(const Collider& cast, Pose from, vec3 end, const Collider& target, Pose at) {
    const bool flat = cast.type >= ColliderType_Box && target.type >= ColliderType_Box;
    auto touching = [&](f32 t) {
        const vec3 p = pv3_add(from.pos, pv3_scale(pv3_sub(end, from.pos), t));
        if (flat) return polytopes_touch(polytope(cast, p, from.rot, from.scale), polytope(target, at.pos, at.rot, at.scale));
        ColliderContact c;
        return collider_collide(&cast, p, from.rot, from.scale, &target, at.pos, at.rot, at.scale, 0.0f, &c) != 0;
    };
    if (touching(0)) return 0;
    const i32 samples = 512;
    for (i32 i = 1; i <= samples; ++i) {
        const f32 t = (f32)i / samples;
        if (!touching(t)) continue;
        f32 lo = (f32)(i - 1) / samples, hi = t;
        for (i32 k = 0; k < 30; ++k) {
            const f32 mid = 0.5f * (lo + hi);
            (touching(mid) ? hi : lo) = mid;
        }
        return hi * physics_test_dist(end, from.pos);
    }
    return -1;
}

TEST(PhysicsCast, SphereAgainstSphere) {
    const Collider s = physics_test_sphere({0, 0, 0}, 1);
    PhysicsCastHit h;
    memset(&h, 0x77, sizeof(h));
    const PhysicsCastHit before = h;
    // Passing at 2.5 from the centre with radii summing to 2: no hit, out untouched.
    EXPECT_FALSE(collider_cast(&s, {-5, 2.5f, 0}, kId, 1, {5, 2.5f, 0}, &s, {0, 0, 0}, kId, 1, &h));
    EXPECT_EQ(memcmp(&h, &before, sizeof(h)), 0);
    ASSERT_TRUE(collider_cast(&s, {-5, 0, 0}, kId, 1, {5, 0, 0}, &s, {0, 0, 0}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 3.0f, 1e-5f);
    physics_test_expect_vec(h.point, -1, 0, 0);
    physics_test_expect_vec(h.normal, 1, 0, 0);
    physics_test_expect_vec(h.target_normal, -1, 0, 0);
    EXPECT_EQ(h.subshape, -1);
    // Overlapping at the start: no hit, whatever the motion.
    EXPECT_FALSE(collider_cast(&s, {-1.5f, 0, 0}, kId, 1, {5, 0, 0}, &s, {0, 0, 0}, kId, 1, &h));
    EXPECT_FALSE(collider_cast(&s, {-1.5f, 0, 0}, kId, 1, {-5, 0, 0}, &s, {0, 0, 0}, kId, 1, &h));
    // Scales: a radius 0.5 sphere at scale 2 against a radius 1 at scale 0.5.
    const Collider half = physics_test_sphere({0, 0, 0}, 0.5f);
    ASSERT_TRUE(collider_cast(&half, {-5, 0, 0}, kId, 2, {5, 0, 0}, &s, {0, 0, 0}, kId, 0.5f, &h));
    EXPECT_NEAR(h.distance, 3.5f, 1e-5f);
}

TEST(PhysicsCast, SphereLeavingACapsuleCylinderHitsWhereItLeaves) {
    const Collider s = physics_test_sphere({0, 0, 0}, 0.25f);
    const Collider cap = physics_test_capsule({0, -2, 0}, {0, 2, 0}, 0.5f);
    PhysicsCastHit h;
    ASSERT_TRUE(collider_cast(&s, {0.25f, 0, 0}, kId, 1, {2.25f, 0, 0}, &cap, {0, 0, 0}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 0.5f, 1e-5f);
}

TEST(PhysicsCast, CapsuleAgainstBox) {
    const Collider box = physics_test_box({0, 0, 0}, {1, 1, 1});
    const Collider cap = physics_test_capsule({0, 0, -0.5f}, {0, 0, 0.5f}, 0.25f);
    PhysicsCastHit h;
    // Touching at the start (zero gap): no hit.
    EXPECT_FALSE(collider_cast(&cap, {0, 1.25f, 0}, kId, 1, {0, -2, 0}, &box, {0, 0, 0}, kId, 1, &h));
    // Broadside onto the top face: the distance is the fraction times the motion's length.
    ASSERT_TRUE(collider_cast(&cap, {0, 3, 0}, kId, 1, {0, -1, 0}, &box, {0, 0, 0}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 1.75f, 1e-5f);
    EXPECT_NEAR(h.point.y, 1.0f, 1e-5f);
    physics_test_expect_vec(h.normal, 0, -1, 0);
    physics_test_expect_vec(h.target_normal, 0, 1, 0);
    // Onto the edge at (1, 1) along z from the diagonal, the capsule parallel to the edge and
    // longer than the box, so that both end points pass beside it: only the edge's parallelogram
    // (flattened onto a segment) can catch it.
    const Collider across = physics_test_capsule({-2, 0, 0}, {2, 0, 0}, 0.25f);
    const quat yaw = physics_test_axis_angle({0, 1, 0}, 3.14159265f / 2);  // along z
    const vec3 dir = pv3_scale(vec3{-1, -1, 0}, 1.0f / sqrtf(2.0f));
    const vec3 start = pv3_add(vec3{1, 1, 0}, pv3_scale(dir, -3.0f));
    ASSERT_TRUE(collider_cast(&across, start, yaw, 1, pv3_add(start, pv3_scale(dir, 4.0f)), &box, {0, 0, 0},
                              kId, 1, &h));
    EXPECT_NEAR(h.distance, 2.75f, 1e-4f);
    // The contact lies on the edge; the parallel cores' closest points are taken at an end, so
    // the box's normal there may be the corner's.
    EXPECT_NEAR(h.target_normal.x, h.target_normal.y, 1e-4f);
    EXPECT_GT(h.target_normal.x, 0.5f);
    // The box cast against the capsule with the opposite motion gives the same distance.
    PhysicsCastHit back;
    ASSERT_TRUE(collider_cast(&box, {0, 0, 0}, kId, 1, pv3_scale(dir, -4.0f), &across, start, yaw, 1, &back));
    EXPECT_NEAR(back.distance, h.distance, 1e-4f);
}

TEST(PhysicsCast, ParallelCapsulesMeet) {
    // Two upright capsules, one moving sideways into the other.
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 0.5f);
    PhysicsCastHit h;
    ASSERT_TRUE(collider_cast(&cap, {-4, 0, 0}, kId, 1, {4, 0, 0}, &cap, {0, 0.5f, 0}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 3.0f, 1e-5f);
    physics_test_expect_vec(h.normal, 1, 0, 0);
}

TEST(PhysicsCast, BoxAgainstSphereMatchesTheReverseCast) {
    const Collider box = physics_test_box({0, 0.2f, 0}, {1, 0.5f, 0.7f});
    const Collider s = physics_test_sphere({0, 0, 0}, 0.6f);
    const quat turn = physics_test_axis_angle(pv3_scale(vec3{1, 1, 0}, 1.0f / sqrtf(2.0f)), 0.6f);
    const vec3 motion = {3, -1, 0.5f};
    PhysicsCastHit a, b;
    ASSERT_TRUE(collider_cast(&box, {0, 0, 0}, turn, 1.5f, motion, &s, {3.5f, -0.8f, 0.4f}, kId, 1, &a));
    ASSERT_TRUE(collider_cast(&s, {3.5f, -0.8f, 0.4f}, kId, 1, pv3_sub(vec3{3.5f, -0.8f, 0.4f}, motion), &box,
                              {0, 0, 0}, turn, 1.5f, &b));
    EXPECT_NEAR(a.distance, b.distance, 1e-4f);
    // Each point lies on its own cast shape: the two differ by the motion at the time of impact.
    const vec3 travelled = pv3_scale(motion, a.distance / pv3_len(motion));
    EXPECT_NEAR(physics_test_dist(pv3_sub(a.point, travelled), b.point), 0.0f, 1e-3f);
}

TEST(PhysicsCast, BoxAgainstBoxThroughThePortal) {
    const Collider box = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    PhysicsCastHit h;
    ASSERT_TRUE(collider_cast(&box, {0, 0, 0}, kId, 1, {4, 0, 0}, &box, {2, 0.2f, 0.1f}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 1.0f, 1e-4f);
    EXPECT_NEAR(h.point.x, 1.5f, 1e-4f);
    physics_test_expect_vec(h.normal, 1, 0, 0, 1e-4f);
    EXPECT_EQ(h.subshape, -1);
    // A turned target meets the front face earlier by its larger reach.
    const quat q = physics_test_axis_angle({0, 1, 0}, 3.14159265f / 4);
    ASSERT_TRUE(collider_cast(&box, {0, 0, 0}, kId, 1, {4, 0, 0}, &box, {2, 0, 0}, q, 1, &h));
    EXPECT_NEAR(h.distance, 1.5f - 0.5f * sqrtf(2.0f), 1e-4f);
    // end = start, overlapping at the start, moving away: no hit.
    EXPECT_FALSE(collider_cast(&box, {0, 0, 0}, kId, 1, {0, 0, 0}, &box, {2, 0, 0}, kId, 1, &h));
    EXPECT_FALSE(collider_cast(&box, {1.5f, 0, 0}, kId, 1, {4, 0, 0}, &box, {2, 0, 0}, kId, 1, &h));
    EXPECT_FALSE(collider_cast(&box, {0, 0, 0}, kId, 1, {-4, 0, 0}, &box, {2, 0, 0}, kId, 1, &h));
    EXPECT_FALSE(collider_cast(&box, {0, 0, 0}, kId, 1, {0.5f, 0, 0}, &box, {2, 0, 0}, kId, 1, &h));
    // Triangle against box.
    const Collider tri = physics_test_triangle({0, -0.5f, -0.5f}, {0, 0.5f, 0}, {0, -0.5f, 0.5f});
    ASSERT_TRUE(collider_cast(&tri, {0, 0, 0}, kId, 1, {4, 0, 0}, &box, {2, 0, 0}, kId, 1, &h));
    EXPECT_NEAR(h.distance, 1.5f, 1e-4f);
}

// Every pair of primitive kinds, turned and scaled, against sampling and bisection of the motion.
TEST(PhysicsCast, EveryPairMatchesBisection) {
    const Collider shapes[4] = {physics_test_sphere({0.1f, 0, 0}, 0.4f),
                                physics_test_capsule({-0.4f, 0, 0}, {0.4f, 0.1f, 0}, 0.3f),
                                physics_test_box({0, 0.1f, 0}, {0.4f, 0.3f, 0.5f}),
                                physics_test_triangle({-0.6f, 0, -0.5f}, {0.6f, 0.1f, -0.5f}, {0, 0, 0.7f})};
    PhysicsTestRng rng{777};
    i32 hits = 0;
    for (i32 n = 0; n < 2400; ++n) {
        const i32 i = n % 4, j = (n / 4) % 4;
        const Pose from = {{rng.next(-3, -2), rng.next(-0.6f, 0.6f), rng.next(-0.6f, 0.6f)},
                           pq_normalize(quat{rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)}),
                           rng.next(0.7f, 1.4f)};
        const Pose at = {{rng.next(-0.3f, 0.3f), rng.next(-0.3f, 0.3f), rng.next(-0.3f, 0.3f)},
                         pq_normalize(quat{rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)}),
                         rng.next(0.7f, 1.4f)};
        const vec3 end = {rng.next(2, 3), rng.next(-0.6f, 0.6f), rng.next(-0.6f, 0.6f)};
        const f32 expected = first_touch(shapes[i], from, end, shapes[j], at);
        PhysicsCastHit h;
        const b32 hit = collider_cast(&shapes[i], from.pos, from.rot, from.scale, end, &shapes[j], at.pos, at.rot,
                                      at.scale, &h);
        if (expected == 0.0f) {
            EXPECT_FALSE(hit) << "pair " << i << " " << j << " case " << n << " touching at the start";
            continue;
        }
        if (expected < 0.0f) {
            // A grazing touch can fall between the samples: a reported hit must touch within
            // 0.002 of its distance, looked at in steps of 0.0001.
            if (hit) {
                const f32 len = physics_test_dist(end, from.pos);
                bool near = false;
                for (i32 k = -20; k <= 20 && !near; ++k) {
                    const f32 t = (h.distance + k * 1e-4f) / len;
                    if (t < 0 || t > 1) continue;
                    near = first_touch(shapes[i], {pv3_add(from.pos, pv3_scale(pv3_sub(end, from.pos), t)), from.rot,
                                                   from.scale},
                                       pv3_add(from.pos, pv3_scale(pv3_sub(end, from.pos), t)), shapes[j], at) == 0.0f;
                }
                EXPECT_TRUE(near) << "pair " << i << " " << j << " case " << n << " hit without touching";
            }
            continue;
        }
        ASSERT_TRUE(hit) << "pair " << i << " " << j << " case " << n;
        EXPECT_NEAR(h.distance, expected, 2e-3f) << "pair " << i << " " << j << " case " << n;
        ++hits;
    }
    EXPECT_GT(hits, 1500);
}

TEST(PhysicsPortal, CollinearPortalFallsBackToTheLongestEdge) {
    const Collider box = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    // Three vertices on one line across the ray: the edge from u1 to u3 is the longest.
    ConvexVertex u1 = {{1, -1, 0}, 1}, u2 = {{1, 0.5f, 0}, 2}, u3 = {{1, 2, 0}, 3};
    // B so far away that every support is new: refinement would move on, so the shapes are
    // chosen such that the first support repeats a portal vertex's identifier.
    ConvexVertex w;
    minkowski_support(&w, &box, &box, {1, 0, 0}, {0, 0, 0}, kId);
    u1.id = w.id;
    const f32 s = physics_portal_refine(&box, &box, {0, 0, 0}, kId, {1, 0, 0}, &u1, &u2, &u3);
    // The ray along x passes the line x = 1 at distance 1.
    EXPECT_NEAR(s, 1.0f, 1e-6f);
}

TEST(PhysicsPortal, LineTestSeedsAcrossTheDirectionWhenWLiesOnTheLine) {
    const Collider box = physics_test_box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    ConvexVertex w, u1, u2;
    minkowski_support(&w, &box, &box, {1, 0, 0}, {0, 0, 0}, kId);
    w.point = {1, 0, 0};  // on the line through the origin along d
    ASSERT_TRUE(physics_portal_line_test(&box, &box, {0, 0, 0}, kId, {1, 0, 0}, &w, &u1, &u2));
    EXPECT_NE(u1.id, u2.id);
    EXPECT_NEAR(u1.point.x, 0.0f, 1e-6f);  // projections onto the plane across d
    EXPECT_NEAR(pv3_dot(u1.point, u2.point), -pv3_len_sq(u1.point), 1e-5f);
}

TEST(PhysicsCast, LayerCastReportsTheNearestBodyAndItsIndex) {
    PhysicsTestArena arena;
    std::vector<ColliderBody> bodies = {physics_test_box_body({6, 0, 0}, {0.5f, 0.5f, 0.5f}),
                                        physics_test_box_body({3, 0.2f, 0}, {0.5f, 0.5f, 0.5f}),
                                        physics_test_box_body({4, 5, 0}, {0.5f, 0.5f, 0.5f}),
                                        physics_test_box_body({-3, 0, 0}, {0.5f, 0.5f, 0.5f})};
    CollisionLayer layer;
    physics_test_build(&layer, bodies, physics_test_desc({{-8, -8, -8}, {8, 8, 8}}, 2, 1, 2), &arena.allocator, 1);
    const Collider s = physics_test_sphere({0, 0, 0}, 0.5f);
    PhysicsCastHit h;
    i32 index = -1;
    ASSERT_TRUE(collision_layer_shape_cast(&s, {0, 0, 0}, kId, 1, {10, 0, 0}, &layer, 0, &h, &index));
    EXPECT_EQ(index, 1);
    EXPECT_NEAR(h.distance, 2.0f, 1e-5f);
    // The other way round the nearest is body 3; a box cast takes the portal path.
    const Collider box = physics_test_box({0, 0, 0}, {0.25f, 0.25f, 0.25f});
    ASSERT_TRUE(collision_layer_shape_cast(&box, {0, 0, 0}, kId, 1, {-10, 0, 0}, &layer, 0, &h, &index));
    EXPECT_EQ(index, 3);
    EXPECT_NEAR(h.distance, 2.25f, 1e-4f);
    index = 55;
    EXPECT_FALSE(collision_layer_shape_cast(&s, {0, -3, 0}, kId, 1, {10, -3, 0}, &layer, 0, &h, &index));
    EXPECT_EQ(index, 55);
}

}  // namespace
