// Dynamics utilities: unit inertias, the explicit integrator with its damping and non-finite
// guard, entity poses after integration, and the segment cast over several layers.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/physics/physics_dynamics.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

PhysicsBodyState moving_body(vec3 v, vec3 w) {
    PhysicsBodyState s;
    memset(&s, 0, sizeof(s));
    s.rotation = s.rotation0 = kId;
    s.linear_velocity = v;
    s.angular_velocity = w;
    return s;
}

}  // namespace

TEST(PhysicsDynamics, UnitInertias) {
    vec3 box;
    physics_box_inertia(&box, pv3(1, 2, 3));
    physics_test_expect_vec(box, 13.0f / 3, 10.0f / 3, 5.0f / 3);
    f32 axial, transverse;
    physics_capsule_inertia(0.0f, 0.5f, &axial, &transverse);
    EXPECT_FLOAT_EQ(axial, 0.4f * 0.25f);
    EXPECT_FLOAT_EQ(transverse, 0.4f * 0.25f);
    EXPECT_FLOAT_EQ(physics_sphere_inertia(0.5f), 0.1f);
    // A long capsule tends to a rod: transverse about a^2 / 12, axial r^2 / 2.
    physics_capsule_inertia(100.0f, 0.01f, &axial, &transverse);
    EXPECT_NEAR(axial, 0.5f * 0.0001f, 1e-7f);
    EXPECT_NEAR(transverse, 10000.0f / 12.0f, 1.0f);
}

TEST(PhysicsDynamics, IntegrateAdvancesThenDamps) {
    PhysicsPose frame = {pv3(1, 2, 3), kId};
    PhysicsVelocity v = {pv3(1, 0, 0), pv3(0, 0, 0)};
    physics_body_integrate(&frame, &v, 0.5f, 0.0f, 0.1f);
    physics_test_expect_vec(frame.centre, 1.1f, 2, 3);
    EXPECT_FLOAT_EQ(v.linear.x, 0.95f);
    // Damping of 1/dt or more stops the body after the frame moved with the old velocity.
    v = {pv3(2, 0, 0), pv3(0, 3, 0)};
    physics_body_integrate(&frame, &v, 20.0f, 10.0f, 0.1f);
    physics_test_expect_vec(frame.centre, 1.3f, 2, 3);
    physics_test_expect_vec(v.linear, 0, 0, 0);
    physics_test_expect_vec(v.angular, 0, 0, 0);
    // Negative damping leaves the velocity unchanged.
    v = {pv3(2, 0, 0), pv3(0, 3, 0)};
    physics_body_integrate(&frame, &v, -5.0f, -5.0f, 0.1f);
    physics_test_expect_vec(v.linear, 2, 0, 0);
    physics_test_expect_vec(v.angular, 0, 3, 0);
    // A half turn about y at pi rad/s over 0.5 s turns by about a quarter (first order).
    frame.rotation = kId;
    v = {pv3(0, 0, 0), pv3(0, 3.14159265f, 0)};
    physics_body_integrate(&frame, &v, 0.0f, 0.0f, 0.01f);
    EXPECT_NEAR(frame.rotation.y, sinf(0.0157079633f), 1e-5f);
}

TEST(PhysicsDynamics, NonFiniteVelocitiesEndAsZeroAndTheEntityFollowsTheBody) {
    std::vector<PhysicsBodyState> s = {moving_body(pv3(1, 0, 0), pv3(INFINITY, 0, 0)),
                                       moving_body(pv3(NAN, 0, 0), pv3(0, 0, 0))};
    s[0].centre = s[0].centre0 = pv3(0, 1, 0);
    const quat turned = physics_test_axis_angle(pv3(0, 0, 1), 0.5f);
    s[1].rotation = s[1].rotation0 = turned;
    const vec3 entity_pos[2] = {pv3(0, 0, 0), pv3(5, 5, 5)};  // entity origin 1 below the body centre
    const quat entity_rot[2] = {kId, kId};
    vec3 out_pos[2];
    quat out_rot[2];
    physics_bodies_integrate_all(s.data(), 2, 0.0f, 0.5f, entity_pos, entity_rot, out_pos, out_rot);
    physics_test_expect_vec(s[0].angular_velocity, 0, 0, 0);
    EXPECT_EQ(memcmp(&s[0].rotation, &kId, sizeof(quat)), 0);
    physics_test_expect_vec(s[0].centre, 0.5f, 1, 0);
    physics_test_expect_vec(out_pos[0], 0.5f, 0, 0);
    physics_test_expect_vec(s[1].linear_velocity, 0, 0, 0);
    physics_test_expect_vec(out_pos[1], 5, 5, 5);
    EXPECT_NEAR(out_rot[1].w, 1.0f, 1e-6f);
}

TEST(PhysicsDynamics, LaneSlicesCoverEveryBodyOnce) {
    std::vector<PhysicsBodyState> s(7, moving_body(pv3(1, 0, 0), pv3(0, 0, 0)));
    std::vector<vec3> pos(7, pv3(0, 0, 0)), out_pos(7, pv3(-1, -1, -1));
    std::vector<quat> rot(7, kId), out_rot(7, kId);
    for (i32 lane = 0; lane < 3; ++lane)
        physics_bodies_integrate(s.data(), 7, 0.0f, 1.0f, pos.data(), rot.data(), out_pos.data(), out_rot.data(), lane, 3);
    for (i32 i = 0; i < 7; ++i) physics_test_expect_vec(s[i].centre, 1, 0, 0);
}

TEST(PhysicsDynamics, SegmentCastOverLayersReportsTheNearestHitAlongTheWholeSegment) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    const CollisionLayerDesc desc = physics_test_desc(aabb{pv3(-20, -20, -20), pv3(20, 20, 20)}, 1, 1, 1);
    CollisionLayer far_layer, near_layer;
    physics_test_build(&far_layer, {physics_test_box_body(pv3(0, -8, 0), pv3(1, 1, 1))}, desc, &arena.allocator, 1);
    physics_test_build(&near_layer,
                       {physics_test_box_body(pv3(9, 0, 0), pv3(1, 1, 1)), physics_test_box_body(pv3(0, -3, 0), pv3(1, 1, 1))},
                       desc, &arena.allocator, 1);
    const CollisionLayer* layers[2] = {&far_layer, &near_layer};
    PhysicsRayHit hit;
    i32 body = -1, layer = -1;
    ASSERT_TRUE(collision_layers_raycast(pv3(0, 10, 0), pv3(0, -10, 0), layers, 2, 0, &hit, &body, &layer));
    EXPECT_EQ(layer, 1);
    EXPECT_EQ(body, 1);  // the index in the layer build's input
    physics_test_expect_vec(hit.point, 0, -2, 0);
    EXPECT_NEAR(hit.fraction, 0.6f, 1e-5f);
    physics_test_expect_vec(hit.normal, 0, 1, 0);

    // A miss leaves the outputs untouched; no layers is a miss.
    PhysicsRayHit untouched;
    memset(&untouched, 0x5A, sizeof(untouched));
    hit = untouched;
    body = layer = 42;
    EXPECT_FALSE(collision_layers_raycast(pv3(5, 10, 5), pv3(5, -10, 5), layers, 2, 0, &hit, &body, &layer));
    EXPECT_FALSE(collision_layers_raycast(pv3(0, 10, 0), pv3(0, -10, 0), layers, 0, 0, &hit, &body, &layer));
    EXPECT_EQ(memcmp(&hit, &untouched, sizeof(hit)), 0);
    EXPECT_EQ(body, 42);
    EXPECT_EQ(layer, 42);
}
