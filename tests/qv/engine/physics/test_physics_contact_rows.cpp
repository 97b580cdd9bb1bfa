// Contact rows: speculative and restitution targets, patch masses, normal and friction solves.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include "qv/src/engine/physics/physics_contact_rows.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

const f32 kT = 1.0f / 60;

// Unit box a resting on the world (b) at the origin plane, normal +y from b to a.
struct Scene {
    PhysicsPose pa = {pv3(0, 0.5f, 0), kId};
    PhysicsPose pb = {pv3(0, 0, 0), kId};
    PhysicsVelocity va = {};
    PhysicsVelocity vb = {};
    PhysicsContactMass ma = {1.0f, pv3(6, 6, 6), 1.0f};
    PhysicsContactMass mb = {0.0f, pv3(0, 0, 0), 1.0f};
    ContactPoint points[4] = {};
    i32 count = 4;
    ContactPointRow rows[4];
    ContactManifoldRows m;

    explicit Scene(f32 separation) {
        const f32 c[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (i32 i = 0; i < 4; ++i) points[i] = {pv3(c[i][0], 0, c[i][1]), separation, (u16)i, 0};
    }
    f32 prepare(f32 restitution, f32 friction, i32 point_friction, f32 gravity = 9.8f, i32 iterations = 1) {
        return physics_contact_rows_prepare(rows, count, &m, &pa, &va, &ma, &pb, &vb, &mb, pv3(0, 1, 0), points,
                                            restitution, friction, FLT_MAX, gravity, kT, 1.0f / kT, iterations,
                                            point_friction);
    }
};

}  // namespace

TEST(PhysicsContactRows, SpeculativeTargetClosesTheGapInOneStep) {
    Scene s(0.05f);
    s.prepare(0.0f, 0.5f, 1);
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.rows[i].bounce, -3.0f, 1e-5f);
        EXPECT_EQ(s.rows[i].active, 1);
        // With no movement the current separation is the prepared one.
        EXPECT_NEAR(s.rows[i].base_separation + pv3_dot(pv3(0, 1, 0), pv3_sub(s.rows[i].anchor_a, s.rows[i].anchor_b)),
                    0.05f, 1e-6f);
    }
    // The limit P caps it.
    Scene deep(-0.5f);
    physics_contact_rows_prepare(deep.rows, 4, &deep.m, &deep.pa, &deep.va, &deep.ma, &deep.pb, &deep.vb, &deep.mb,
                                 pv3(0, 1, 0), deep.points, 0.0f, 0.5f, 3.0f, 9.8f, kT, 1.0f / kT, 1, 1);
    EXPECT_EQ(deep.rows[0].bounce, 3.0f);
}

TEST(PhysicsContactRows, RestitutionRaisesTheTarget) {
    ContactPointRow r = {};
    EXPECT_EQ(physics_contact_bounce_speed(kT, 9.8f, 0.5f, &r, -5.0f, 0.0f, 5.0f), 1);
    EXPECT_NEAR(r.bounce, (5.0f - 9.8f / 60) * 0.5f, 1e-5f);
    EXPECT_NEAR(r.bounce, 2.418f, 1e-3f);
    // Approaching slower than G T, or no room left to gain: nothing.
    ContactPointRow slow = {};
    EXPECT_EQ(physics_contact_bounce_speed(kT, 9.8f, 0.5f, &slow, -0.1f, 0.0f, 0.1f), 0);
    EXPECT_EQ(physics_contact_bounce_speed(kT, 9.8f, 0.5f, &slow, -5.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(slow.bounce, 0.0f);

    // In a patch manifold a raised point goes inactive and the patch masses are quartered.
    Scene plain(0.0f);
    plain.va.linear = pv3(0, -5, 0);
    plain.prepare(0.0f, 0.5f, 0);
    Scene bouncy(0.0f);
    bouncy.va.linear = pv3(0, -5, 0);
    bouncy.prepare(0.5f, 0.5f, 0);
    EXPECT_EQ(plain.rows[0].active, 1);
    EXPECT_EQ(plain.rows[0].bounce, 0.0f);
    EXPECT_EQ(bouncy.rows[0].active, 0);
    EXPECT_NEAR(bouncy.rows[0].bounce, 2.418f, 1e-3f);
    EXPECT_NEAR(bouncy.m.inverse_11, 0.25f * plain.m.inverse_11, 1e-6f);
    EXPECT_NEAR(bouncy.m.inverse_33, 0.25f * plain.m.inverse_33, 1e-6f);
    EXPECT_NE(plain.m.inverse_11, 0.0f);
}

TEST(PhysicsContactRows, SingleManifoldSolveStopsTheFallAndBoundsFriction) {
    Scene s(0.0f);
    s.va.linear = pv3(3, -2, 0);  // sliding and falling
    s.prepare(0.0f, 0.3f, 1);
    f32 lambda[4] = {}, friction[8] = {}, total[4] = {};
    const PhysicsSoftness soft = {30.0f, 0.9f, 0.1f};
    const PhysicsVelocity before = s.va;
    // With use_bias the friction stays untouched.
    physics_contact_rows_solve(&s.va, &s.vb, &s.ma, &s.mb, pv3(0, 0, 0), kId, pv3(0, 0, 0), kId, s.rows, 4, lambda,
                               friction, total, &s.m, &soft, -3.0f, 240.0f, 1, 0);
    for (f32 f : friction) EXPECT_EQ(f, 0.0f);
    EXPECT_GT(s.va.linear.y, before.linear.y);
    for (i32 it = 0; it < 8; ++it)
        EXPECT_EQ(physics_contact_rows_solve(&s.va, &s.vb, &s.ma, &s.mb, pv3(0, 0, 0), kId, pv3(0, 0, 0), kId, s.rows,
                                             4, lambda, friction, total, &s.m, &soft, -3.0f, 240.0f, 0, 0),
                  1);
    EXPECT_NEAR(s.va.linear.y, 0.0f, 1e-3f);
    f32 total_sum = 0.0f;
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_LE(hypotf(friction[2 * i], friction[2 * i + 1]), 0.3f * lambda[i] + 1e-6f);
        EXPECT_NEAR(total[i], lambda[i], 1e-5f);
        total_sum += lambda[i];
    }
    EXPECT_GT(total_sum, 0.0f);
    EXPECT_LT(s.va.linear.x, before.linear.x);  // friction slowed the slide
    EXPECT_GT(s.va.linear.x, 0.0f);             // but could not stop it outright
}

TEST(PhysicsContactRows, AnchoredKinematicReachesTheNormalRowsOnly) {
    // b is an anchored kinematic platform rising at 1 and sliding at 4; a sits still on it.
    Scene s(0.0f);
    s.vb.linear = pv3(4, 1, 0);
    s.prepare(0.0f, 1.0f, 1);
    f32 lambda[4] = {}, friction[8] = {};
    const PhysicsSoftness soft = {30.0f, 0.9f, 0.1f};
    for (i32 it = 0; it < 20; ++it)
        physics_contact_rows_solve(&s.va, &s.vb, &s.ma, &s.mb, pv3(0, 0, 0), kId, pv3(0, 0, 0), kId, s.rows, 4,
                                   lambda, friction, nullptr, &s.m, &soft, -3.0f, 240.0f, 0, 1);
    EXPECT_NEAR(s.va.linear.y, 1.0f, 1e-3f);  // pushed up with the platform
    EXPECT_NEAR(s.va.linear.x, 0.0f, 1e-3f);  // not dragged along
    physics_test_expect_vec(s.vb.linear, 4, 1, 0);  // a body of no mass keeps its velocity

    // The same not anchored: friction drags a along.
    Scene t(0.0f);
    t.vb.linear = pv3(4, 1, 0);
    t.prepare(0.0f, 1.0f, 1);
    f32 lambda2[4] = {}, friction2[8] = {};
    physics_contact_rows_solve(&t.va, &t.vb, &t.ma, &t.mb, pv3(0, 0, 0), kId, pv3(0, 0, 0), kId, t.rows, 4, lambda2,
                               friction2, nullptr, &t.m, &soft, -3.0f, 240.0f, 0, 0);
    EXPECT_GT(t.va.linear.x, 0.1f);
}

TEST(PhysicsContactRows, WarmStartAndRestitution) {
    // One point under the centre: no turning, so the impulses act on the linear velocity alone.
    Scene s(0.0f);
    s.count = 1;
    s.points[0].position = pv3(0, 0, 0);
    s.va.linear = pv3(0, -4, 0);
    s.prepare(0.5f, 0.5f, 1);
    f32 lambda[1] = {0.5f}, friction[2] = {0.1f, 0}, total[1] = {};
    physics_contact_rows_warm_start(&s.va, &s.ma, &s.vb, &s.mb, s.rows, 1, lambda, friction, total, &s.m);
    EXPECT_NEAR(s.va.linear.y, -3.5f, 1e-5f);
    EXPECT_NEAR(total[0], 0.5f, 0.0f);
    EXPECT_NE(s.va.linear.x, 0.0f);
    // Restitution then pushes a back out at half its approach speed.
    s.va.linear = pv3(0, 0, 0);
    s.va.angular = pv3(0, 0, 0);
    physics_contact_rows_restitution(&s.va, &s.ma, &s.vb, &s.mb, s.rows, 1, lambda, total, &s.m, 1.0f);
    EXPECT_NEAR(s.va.linear.y, 2.0f, 1e-5f);
    // A zero coefficient does nothing.
    s.m.restitution = 0.0f;
    const PhysicsVelocity before = s.va;
    physics_contact_rows_restitution(&s.va, &s.ma, &s.vb, &s.mb, s.rows, 1, lambda, total, &s.m, 1.0f);
    EXPECT_EQ(s.va.linear.y, before.linear.y);
}

TEST(PhysicsContactRows, PatchFrictionWithinItsCone) {
    Scene s(0.0f);
    s.va.linear = pv3(5, -1, 0);
    s.va.angular = pv3(0, 3, 0);
    s.prepare(0.0f, 0.4f, 0);
    f32 lambda[4] = {};
    vec3 applied;
    const PhysicsVelocity presolve = s.va;
    f32 sum = 0.0f;
    for (i32 it = 0; it < 20; ++it) {
        f32 before_sum = 0.0f;
        for (f32 l : lambda) before_sum += l;
        const i32 touching = physics_contact_rows_solve_patch(&s.va, &s.ma, &presolve, &s.vb, &s.mb, nullptr, s.rows,
                                                              4, lambda, nullptr, &s.m, 0, 1.0f, 0, &applied, nullptr,
                                                              nullptr, nullptr, 0.0f, 0);
        if (it == 0) {
            EXPECT_EQ(touching, 1);
        }
        sum = 0.0f;
        for (f32 l : lambda) sum += l;
        // The patch impulse is what the applied output holds beyond the normal part.
        const vec3 patch = pv3_sub(applied, pv3(sum - before_sum, 0, 0));
        EXPECT_LE(pv3_len(patch), 0.4f * sum + 1e-4f);
    }
    EXPECT_GT(sum, 0.0f);
    EXPECT_GT(s.va.linear.y, -1e-3f);  // no longer falling (friction below the centre tips it, the rows push back)
    EXPECT_LT(s.va.linear.x, 5.0f);

    // One point on the centre line: the twist row is degenerate, tangent friction still acts.
    Scene one(0.0f);
    one.count = 1;
    one.points[0] = {pv3(0, 0, 0), 0.0f, 0, 0};
    one.ma.inverse_inertia = pv3(0, 0, 0);
    one.va.linear = pv3(1, -1, 0);
    one.prepare(0.0f, 10.0f, 0);
    EXPECT_NE(one.m.inverse_11, 0.0f);
    f32 l1[1] = {};
    physics_contact_rows_solve_patch(&one.va, &one.ma, nullptr, &one.vb, &one.mb, nullptr, one.rows, 1, l1, nullptr,
                                     &one.m, 0, 1.0f, 0, &applied, nullptr, nullptr, nullptr, 0.0f, 0);
    EXPECT_NEAR(one.va.linear.x, 0.0f, 1e-4f);
}

TEST(PhysicsContactRows, EnergyClampAndProbeMask) {
    vec3 l, w;
    // More energy after: the before velocities, components that flipped sign zeroed.
    physics_velocity_energy_clamp(pv3(1, -1, 0), pv3(0, 0, 1), pv3(2, 2, 0), pv3(0, 0, 1), pv3(1, 1, 1), 1.0f, &l, &w);
    physics_test_expect_vec(l, 1, 0, 0);
    physics_test_expect_vec(w, 0, 0, 1);
    physics_velocity_energy_clamp(pv3(3, 0, 0), pv3(0, 0, 0), pv3(-1, 0, 0), pv3(0, 0, 0), pv3(1, 1, 1), 1.0f, &l, &w);
    physics_test_expect_vec(l, -1, 0, 0);

    ContactPointRow rows[3] = {};
    rows[0].separation = 0.1f;
    rows[1].separation = -0.1f;
    rows[2].separation = 0.1f;
    EXPECT_EQ(physics_contact_probe_mask(nullptr, rows, 3, nullptr, nullptr, kT), 7u);
    u64 all = physics_contact_probe_mask(nullptr, rows, 64, nullptr, nullptr, kT);
    EXPECT_EQ(all, ~(u64)0);
    // A sphere at x = 1: rows probed from the origin moving along +x for a second reach it; at rest they do not.
    PhysicsContactProbe probe = {};
    probe.collider = physics_test_sphere(pv3(0, 0, 0), 0.5f);
    probe.position = pv3(1, 0.1f, 0);
    probe.rotation = kId;
    probe.scale = 1.0f;
    probe.direction = pv3(0, 1, 0);
    probe.enabled = 1;
    probe.motion_selector = 1;
    const PhysicsVelocity still = {}, moving = {pv3(1, 0, 0), pv3(0, 0, 0)};
    EXPECT_EQ(physics_contact_probe_mask(&probe, rows, 3, &still, &moving, 1.0f), 7u);
    EXPECT_EQ(physics_contact_probe_mask(&probe, rows, 3, &moving, &still, 1.0f), 2u);  // row 1 is not probed
}
