// Body states, bounds and the step's integration kernels.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// One cell reaching from -100 to 100 on each axis, so bodies near the origin fit inside it and
// tests that don't look at buckets need no grid of their own.
CollisionLayerGrid one_cell_grid() {
    CollisionLayerGrid g = {};
    g.origin = pv3(-100, -100, -100);
    g.cell_size = pv3(200, 200, 200);
    g.cells[0] = g.cells[1] = g.cells[2] = 1;
    g.cell_count = 1;
    return g;
}

// State and velocity are kept together because the builder takes a pointer to the velocity and
// carries impulses through to it, so a test can check both results.
struct Built {
    PhysicsBodyState s;
    PhysicsVelocity v;
};

// Builds a state at the origin with the identity rotation, friction 0.5, restitution 0.25, linear
// damping 0.1 and angular damping 0.2. The gravity and record test below expects exactly these
// four values, so change them in both places.
Built build(const Collider& c, f32 inverse_mass, PhysicsVelocity v, vec3 gravity = pv3(0, 0, 0), f32 dt = 1.0f / 60,
            i32 substeps = 1, const std::vector<PhysicsQueuedImpulse>& impulses = {}, f32 scale = 1.0f,
            const RigidBodyMassProperties* props = nullptr, const CollisionLayerGrid* grid = nullptr) {
    const CollisionLayerGrid g = grid ? *grid : one_cell_grid();
    Built b = {};
    b.v = v;
    // An empty impulse list goes in as a null pointer with count 0, so the builder has to accept
    // that pair.
    physics_body_state_build(&b.s, &c, pv3(0, 0, 0), kId, scale, &b.v, inverse_mass, 0.5f, 0.25f, gravity, 0.1f,
                             0.2f, dt, substeps, impulses.empty() ? nullptr : impulses.data(), (i32)impulses.size(),
                             &g, props);
    return b;
}

}  // namespace

TEST(PhysicsBodyState, UnitInertiaOfEachShape) {
    PhysicsPrincipalFrame f;
    const Collider sphere = physics_test_sphere(pv3(0, 0, 0), 2.0f);
    physics_collider_unit_inertia(&f, &sphere);
    // A solid sphere has 2/5 of its squared radius per unit mass: 0.4 * 4 = 1.6 about every axis.
    physics_test_expect_vec(f.unit_moments, 1.6f, 1.6f, 1.6f);

    const Collider box = physics_test_box(pv3(0, 0, 0), pv3(1, 2, 3));
    physics_collider_unit_inertia(&f, &box);
    // With half sizes (1, 2, 3) each moment is a third of the other two squares added: (4 + 9) /
    // 3, (1 + 9) / 3 and (1 + 4) / 3.
    physics_test_expect_vec(f.unit_moments, 13.0f / 3, 10.0f / 3, 5.0f / 3);

    // A capsule along x: its axis becomes the frame's y, so the frame turns y onto x.
    const Collider cap = physics_test_capsule(pv3(-1, 0, 0), pv3(1, 0, 0), 0.5f);
    physics_collider_unit_inertia(&f, &cap);
    // The shape is symmetric about the frame's y, so x and z must agree, and y is the smallest
    // because the mass lies closest to that axis.
    EXPECT_NEAR(f.unit_moments.x, f.unit_moments.z, 1e-6f);
    EXPECT_GT(f.unit_moments.x, f.unit_moments.y);
    vec3 axis;
    physics_quat_rotate(&axis, pv3(0, 1, 0), f.rotation);
    physics_test_expect_vec(axis, 1, 0, 0);

    // Coincident points: the sphere's moments and no turn.
    const Collider point_cap = physics_test_capsule(pv3(1, 1, 1), pv3(1, 1, 1), 0.5f);
    physics_collider_unit_inertia(&f, &point_cap);
    // Radius 0.5 gives 0.4 * 0.25 = 0.1. A zero-length axis has no direction to turn y onto, so
    // the rotation must stay exactly the identity.
    physics_test_expect_vec(f.unit_moments, 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(f.rotation.w, 1.0f);
    EXPECT_EQ(f.rotation.x, 0.0f);

    // Terrain reports zero moments, so code that inverts them has to treat 0 as its own case.
    Collider terrain = {};
    terrain.type = ColliderType_Terrain;
    physics_collider_unit_inertia(&f, &terrain);
    physics_test_expect_vec(f.unit_moments, 0, 0, 0);
}

TEST(PhysicsBodyState, MassFrameScalesInverseMoments) {
    const Collider sphere = physics_test_sphere(pv3(0, 0, 0), 1.0f);
    const Built b = build(sphere, 1.0f, {}, pv3(0, 0, 0), 1.0f / 60, 1, {}, 2.0f);
    // Scale 2 makes the radius 2, the unit moment 0.4 * 4 = 1.6, and with inverse mass 1 the
    // inverse is 1 / 1.6 = 0.625.
    physics_test_expect_vec(b.s.inverse_inertia, 0.625f, 0.625f, 0.625f);

    // The centre is the scaled local centre turned by the body's rotation.
    PhysicsPrincipalFrame f;
    physics_collider_unit_inertia(&f, &sphere);
    PhysicsMass m;
    PhysicsPose p;
    // The local centre (1, 0, 0) scales to (2, 0, 0), the quarter turn about z takes it to (0, 2,
    // 0), and the position adds (1, 0, 0), giving (1, 2, 0). The inverse mass of 0 at the end is
    // what zeroes the inverse inertia.
    physics_body_mass_frame(&m, &p, pv3(1, 0, 0), physics_test_axis_angle(pv3(0, 0, 1), 1.5707964f), 2.0f, &f,
                            pv3(1, 0, 0), 0.0f);
    physics_test_expect_vec(p.centre, 1, 2, 0);
    physics_test_expect_vec(m.inverse_inertia, 0, 0, 0);
}

TEST(PhysicsBodyState, ImpulsesByKind) {
    const Collider box = physics_test_box(pv3(0, 0, 0), pv3(1, 1, 1));
    // Kind 2 along principal x: only w.x moves, by 2 * I^-1.x.
    Built b = build(box, 1.0f, {}, pv3(0, 0, 0), 1.0f / 60, 1, {{PHYSICS_IMPULSE_ANGULAR, pv3(1, 0, 0), pv3(2, 7, 7)}});
    // The cube's unit moment is (1 + 1) / 3, so its inverse is 1.5 and w.x becomes 3. The two 7s
    // in the value must leave no trace.
    physics_test_expect_vec(b.s.angular_velocity, 2.0f * b.s.inverse_inertia.x, 0, 0);
    physics_test_expect_vec(b.s.linear_velocity, 0, 0, 0);
    // The caller's velocity has to receive the impulse as well, not just the state.
    physics_test_expect_vec(b.v.angular, 2.0f * b.s.inverse_inertia.x, 0, 0);

    // Kind 1 off centre: linear m^-1 value and the torque (r x value).
    b = build(box, 0.5f, {}, pv3(0, 0, 0), 1.0f / 60, 1, {{PHYSICS_IMPULSE_AT_POINT, pv3(0, 1, 0), pv3(4, 0, 0)}});
    // Linear: 4 * 0.5 = 2. Angular: (0, 1, 0) x (4, 0, 0) = (0, 0, -4), and the inverse moment at
    // this mass is 0.5 * 1.5 = 0.75, so w.z is -3.
    physics_test_expect_vec(b.s.linear_velocity, 2, 0, 0);
    physics_test_expect_vec(b.s.angular_velocity, 0, 0, -4.0f * b.s.inverse_inertia.z);

    // Inverse mass 0 ignores every impulse and has no inverse inertia, also with mass properties.
    const RigidBodyMassProperties props = {pv3(0, 0, 0), pv3(3, 3, 3), kId};
    // The second pass supplies mass properties with nonzero values of 3, so a zero inverse inertia
    // there shows that the inverse mass takes precedence over them.
    for (const RigidBodyMassProperties* p : {(const RigidBodyMassProperties*)nullptr, &props}) {
        b = build(box, 0.0f, {pv3(1, 2, 3), pv3(0, 0, 0)}, pv3(0, 0, 0), 1.0f / 60, 1,
                  {{PHYSICS_IMPULSE_LINEAR, pv3(0, 0, 0), pv3(5, 5, 5)},
                   {PHYSICS_IMPULSE_AT_POINT, pv3(0, 1, 0), pv3(5, 0, 0)},
                   {PHYSICS_IMPULSE_ANGULAR, pv3(0, 1, 0), pv3(5, 0, 0)}},
                  1.0f, p);
        // The starting velocity (1, 2, 3) comes through unchanged: zero inverse mass blocks the
        // impulses but doesn't stop the body.
        physics_test_expect_vec(b.s.linear_velocity, 1, 2, 3);
        physics_test_expect_vec(b.s.angular_velocity, 0, 0, 0);
        physics_test_expect_vec(b.s.inverse_inertia, 0, 0, 0);
    }
}

TEST(PhysicsBodyState, GravityTranslationMarginAndRecord) {
    const Collider box = physics_test_box(pv3(0, 0, 0), pv3(0.3f, 0.4f, 0.0f));  // radius 0.5
    const vec3 g = pv3(0, -9.8f, 0);
    const f32 dt = 1.0f / 60;
    // At rest with 4 substeps: one substep's gravity in the velocity, the rest in the translation.
    Built b = build(box, 1.0f, {}, g, dt, 4);
    // h is 1/240, so the velocity gets -9.8 / 240 and the remaining -9.8 * 3 / 240 counts only in
    // the translation. Together they give -9.8 * dt * dt, the same total as the single-substep
    // case below, so the swept distance doesn't depend on the substep count.
    const f32 h = dt / 4;
    physics_test_expect_vec(b.s.linear_velocity, 0, -9.8f * h, 0);
    physics_test_expect_vec(b.s.step_translation, 0, (-9.8f * h + -9.8f * (dt - h)) * dt, 0);
    // One substep: the velocity holds all of it; the translation is (v + 0) * dt.
    b = build(box, 1.0f, {}, g, dt, 1);
    physics_test_expect_vec(b.s.step_translation, 0, -9.8f * dt * dt, 0);
    // At rest the translation beyond the velocity's own is gravity * (dt - h) * dt: 0 with one substep.
    b = build(box, 1.0f, {}, pv3(0, 0, 0), dt, 1);
    physics_test_expect_vec(b.s.step_translation, 0, 0, 0);

    // A spin of 100 moves the surface by 100 * 0.5 / 60 = 0.83 in the step, yet the expected
    // margin is 0.505: the resting 0.005 plus 0.5, which is the radius and not the full 0.83.
    b = build(box, 1.0f, {pv3(0, 0, 0), pv3(100, 0, 0)}, pv3(0, 0, 0), dt, 1);
    EXPECT_NEAR(b.s.radius, 0.5f, 1e-6f);
    EXPECT_NEAR(b.s.speculative_margin, 0.505f, 1e-6f);
    b = build(box, 1.0f, {}, pv3(0, 0, 0), dt, 1);
    EXPECT_NEAR(b.s.speculative_margin, 0.005f, 1e-7f);

    // A fresh state starts with no contacts and a neutral mass scale of 1.
    EXPECT_EQ(b.s.contact_mass_scale, 1.0f);
    EXPECT_EQ(b.s.contact_count, 0);
    EXPECT_EQ(b.s.friction, 0.5f);
    EXPECT_EQ(b.s.restitution, 0.25f);
    EXPECT_EQ(b.s.linear_damping, 0.1f);
    EXPECT_EQ(b.s.angular_damping, 0.2f);
    EXPECT_EQ(b.s.centre0.x, b.s.centre.x);
}

TEST(PhysicsBodyState, SweptBoundsChooseTheBucket) {
    // Two cells along x split at 0: a box resting in cell 0 stays there; moving across the border
    // within the step makes it straddle.
    CollisionLayerGrid g = {};
    // Cell 0 covers x from -10 to 0 and cell 1 from 0 to 10. The resting box spans -1.5 to -0.5,
    // well inside cell 0.
    g.origin = pv3(-10, -10, -10);
    g.cell_size = pv3(10, 20, 20);
    g.cells[0] = 2;
    g.cells[1] = g.cells[2] = 1;
    g.cell_count = 2;
    Collider box = physics_test_box(pv3(-1, 0, 0), pv3(0.5f, 0.5f, 0.5f));
    Built b = build(box, 1.0f, {}, pv3(0, 0, 0), 1.0f / 60, 1, {}, 1.0f, nullptr, &g);
    EXPECT_EQ(b.s.bucket, 0);
    // 120 / 60 moves the box by 2, so its swept bounds run from -1.5 to 1.5 and cross the border
    // at 0.
    b = build(box, 1.0f, {pv3(120, 0, 0), pv3(0, 0, 0)}, pv3(0, 0, 0), 1.0f / 60, 1, {}, 1.0f, nullptr, &g);
    // The index just past the last cell is the bucket for bodies that fit in no single cell, so
    // bucket storage needs cell_count + 1 entries.
    EXPECT_EQ(b.s.bucket, g.cell_count);
}

TEST(PhysicsBodyState, KinematicVelocitiesFromMovement) {
    const Collider box = physics_test_box(pv3(0, 0, 0), pv3(1, 1, 1));
    const CollisionLayerGrid g = one_cell_grid();
    PhysicsKinematicState k;
    const quat turned = physics_test_axis_angle(pv3(0, 1, 0), 1.5707964f);
    // The velocities lead from the second pose (origin, identity) to the first: 1 unit in 0.5 s is
    // 2, and a quarter turn in 0.5 s is pi per second. Swapping the two poses would flip both
    // signs.
    physics_kinematic_state_build(&k, &box, pv3(1, 0, 0), turned, 1.0f, pv3(0, 0, 0), kId, 0.5f, &g);
    physics_test_expect_vec(k.linear_velocity, 2, 0, 0);
    vec3 world;
    // The angular velocity is stored relative to k.rotation, so it has to be turned into world
    // space before it can be compared with the world y axis.
    physics_quat_rotate(&world, k.angular_velocity, k.rotation);
    physics_test_expect_vec(world, 0, 3.1415927f, 0, 1e-4f);
    physics_test_expect_vec(k.step_translation, 1, 0, 0);
    EXPECT_EQ(k.anchored, 0);

    // The shorter way: a turn of 270 degrees reads as -90.
    physics_kinematic_state_build(&k, &box, pv3(0, 0, 0), physics_test_axis_angle(pv3(0, 1, 0), 4.712389f), 1.0f,
                                  pv3(0, 0, 0), kId, 0.5f, &g);
    physics_quat_rotate(&world, k.angular_velocity, k.rotation);
    physics_test_expect_vec(world, 0, -3.1415927f, 0, 1e-4f);

    // No time: no velocities.
    physics_kinematic_state_build(&k, &box, pv3(1, 0, 0), turned, 1.0f, pv3(0, 0, 0), kId, 0.0f, &g);
    // The two poses still differ by 1 unit and a quarter turn, so a plain division by the time of
    // 0 would not give these zeros.
    physics_test_expect_vec(k.linear_velocity, 0, 0, 0);
    physics_test_expect_vec(k.angular_velocity, 0, 0, 0);
}

TEST(PhysicsBodyState, PoseFromStateCarriesTheEntityOffset) {
    // Entity at the origin, its centre of mass 1 along x; the body turns a quarter about z about its
    // centre and moves up 2: the entity ends at (1, 2 - 1, 0) turned the same.
    PhysicsBodyState s = {};
    s.centre0 = pv3(1, 0, 0);
    s.rotation0 = kId;
    const quat q = physics_test_axis_angle(pv3(0, 0, 1), 1.5707964f);
    s.centre = pv3(1, 2, 0);
    s.rotation = q;
    const vec3 e0 = pv3(0, 0, 0);
    vec3 p;
    quat r;
    TestLogCapture log;
    // The return value counts the bodies with non-finite values. The last two arguments are a lane
    // and the number of lanes, so 0 of 1 handles every body.
    EXPECT_EQ(physics_body_pose_from_state(&s, 1, &e0, &kId, &p, &r, 0, 1), 0);
    physics_test_expect_vec(p, 1, 1, 0);
    // A quaternion and its negative are the same rotation, hence the absolute value of the dot
    // product.
    EXPECT_NEAR(fabsf(pq_dot(r, q)), 1.0f, 1e-6f);
    EXPECT_EQ(log.count(), 0u);
}

TEST(PhysicsBodyState, NonFiniteBodyKeepsItsStartPose) {
    std::vector<PhysicsBodyState> s(3);
    for (PhysicsBodyState& b : s) {
        b.rotation = b.rotation0 = kId;
        b.centre = pv3(0, 1, 0);
    }
    // Body 0 has a NaN velocity and centre, body 1 is finite, and body 2 has only an infinite
    // spin.
    s[0].linear_velocity = pv3(NAN, 0, 0);
    s[0].centre = pv3(NAN, NAN, NAN);
    s[0].angular_velocity = pv3(1, 2, 3);
    s[2].angular_velocity = pv3(0, INFINITY, 0);
    const vec3 e0[3] = {pv3(5, 5, 5), pv3(0, 0, 0), pv3(7, 7, 7)};
    const quat r0[3] = {kId, kId, kId};
    vec3 p[3];
    quat r[3];
    TestLogCapture log;
    EXPECT_EQ(physics_body_pose_from_state(s.data(), 3, e0, r0, p, r, 0, 1), 2);
    physics_test_expect_vec(p[0], 5, 5, 5);
    physics_test_expect_vec(p[1], 0, 1, 0);
    // Body 2's centre is finite and would have given (7, 8, 7), but one bad velocity is enough to
    // keep the start pose.
    physics_test_expect_vec(p[2], 7, 7, 7);
    physics_test_expect_vec(s[0].linear_velocity, 0, 0, 0);
    // The finite spin (1, 2, 3) is cleared too: a rejected body loses both velocities, so nothing
    // carries over into later steps.
    physics_test_expect_vec(s[0].angular_velocity, 0, 0, 0);
    physics_test_expect_vec(s[2].angular_velocity, 0, 0, 0);
    // One warning covers both bodies and carries their count, rather than one warning per body.
    EXPECT_EQ(log.only(LOG_WARN, "physics"), qv_test_msg(PHYSICS_BODY_STATE_MSG_NONFINITE, 2));
}

TEST(PhysicsKernels, LaneRanges) {
    struct Case {
        i32 n, lanes, lane, start, end;
    };
    // The chunk size is n / lanes rounded up, and both ends are clamped to n. 8 on 3 gives chunks
    // of 3, the last cut to 6..8; 2 on 4 leaves lanes 2 and 3 empty at 2..2. Zero lanes act as
    // one.
    const Case cases[] = {{8, 1, 0, 0, 8}, {8, 3, 0, 0, 3}, {8, 3, 1, 3, 6}, {8, 3, 2, 6, 8}, {2, 4, 0, 0, 1},
                          {2, 4, 1, 1, 2}, {2, 4, 2, 2, 2}, {2, 4, 3, 2, 2}, {0, 4, 0, 0, 0}, {5, 0, 0, 0, 5}};
    for (const Case& c : cases) {
        i32 s, e;
        // The function takes the lane before the lane count, while the table lists the count
        // first.
        physics_lane_range(c.n, c.lane, c.lanes, &s, &e);
        EXPECT_EQ(s, c.start) << c.n << " on " << c.lanes << ", lane " << c.lane;
        EXPECT_EQ(e, c.end) << c.n << " on " << c.lanes << ", lane " << c.lane;
    }
}

TEST(PhysicsKernels, VelocitiesDampAndAccelerate) {
    PhysicsBodyState st = {};
    st.linear_velocity = pv3(1, 2, 3);
    st.angular_velocity = pv3(4, 5, 6);
    st.linear_damping = 1.0f;
    st.angular_damping = 1.0f;
    st.body_gravity = pv3(0, -10, 0);
    PhysicsSolverBody sb;
    PhysicsKinematicState ks = {};
    ks.linear_velocity = pv3(9, 9, 9);
    PhysicsSolverBody kb;
    physics_prepare_body_states(&sb, &st, 1, &kb, &ks, 1, 0, 1);
    // Preparing copies the velocities and starts the motion at zero with an identity turn, so
    // later deltas are measured from the start pose.
    physics_test_expect_vec(sb.delta_position, 0, 0, 0);
    EXPECT_EQ(sb.delta_rotation.w, 1.0f);
    physics_test_expect_vec(kb.linear_velocity, 9, 9, 9);

    physics_integrate_velocities(&sb, &st, 0, 1, 0.01f, 1);
    // Damping divides by 1 + damping * h = 1.01. The flag of 1 leaves gravity out, which fits a
    // built state whose velocity already holds the first substep's gravity.
    physics_test_expect_vec(sb.linear_velocity, 1 / 1.01f, 2 / 1.01f, 3 / 1.01f);
    physics_test_expect_vec(sb.angular_velocity, 4 / 1.01f, 5 / 1.01f, 6 / 1.01f);
    physics_integrate_velocities(&sb, &st, 0, 1, 0.01f, 0);
    // With the flag at 0, gravity adds -10 * 0.01 = -0.1 after the damping. Added before it, the
    // share would be -0.1 / 1.01, about 0.001 off and well outside the tolerance.
    physics_test_expect_vec(sb.linear_velocity, 1 / 1.0201f, 2 / 1.0201f - 0.1f, 3 / 1.0201f, 1e-5f);

    // The direct form gives the same on the state itself.
    physics_integrate_velocities_direct(&st, 1, 0.01f, 1, 0, 1);
    physics_test_expect_vec(st.linear_velocity, 1 / 1.01f, 2 / 1.01f, 3 / 1.01f);
}

TEST(PhysicsKernels, PositionsAndFinalizeOverTheJoinedRange) {
    PhysicsBodyState st = {};
    st.centre0 = st.centre = pv3(1, 0, 0);
    // The start turn is about x and the spin about z. These don't commute, so composing the delta
    // on the wrong side would show up against the direct form.
    st.rotation0 = st.rotation = physics_test_axis_angle(pv3(1, 0, 0), 0.5f);
    st.linear_velocity = pv3(0, 1, 0);
    st.angular_velocity = pv3(0, 0, 2);
    PhysicsKinematicState ks = {};
    ks.centre0 = ks.centre = pv3(0, 0, 5);
    ks.rotation0 = ks.rotation = kId;
    ks.linear_velocity = pv3(3, 0, 0);
    ks.angular_velocity = pv3(0, 1, 0);

    PhysicsSolverBody sb, kb;
    physics_prepare_body_states(&sb, &st, 1, &kb, &ks, 1, 0, 1);
    // Finalize before any motion returns the start pose.
    PhysicsBodyState copy = st;
    // The range 0..2 joins both arrays: index 0 is the dynamic body and index 1 the kinematic one.
    // A copy is used so that st keeps its start values for the steps below.
    physics_finalize_bodies(&copy, 1, &ks, 1, &sb, &kb, 0, 2);
    physics_test_expect_vec(copy.centre, 1, 0, 0);
    EXPECT_NEAR(pq_dot(copy.rotation, st.rotation0), 1.0f, 1e-6f);

    // Two substeps of h on the states match two direct steps.
    PhysicsBodyState direct = st;
    PhysicsKinematicState kdirect = ks;
    const f32 h = 0.05f;
    for (i32 i = 0; i < 2; ++i) {
        // The trailing arguments differ between the two calls: here 0, 2 is a start and end in the
        // joined range, while the direct form takes lane 0 of 1, which covers both bodies.
        physics_integrate_positions(&sb, 1, &st, &kb, &ks, 1, h, 0, 2);
        physics_integrate_positions_direct(&direct, 1, &kdirect, 1, h, 0, 1);
    }
    kb.linear_velocity = pv3(-1, -1, -1);  // never written back
    physics_finalize_bodies(&st, 1, &ks, 1, &sb, &kb, 0, 2);
    physics_test_expect_vec(st.centre, 1, 0.1f, 0);
    physics_test_expect_vec(st.centre, direct.centre.x, direct.centre.y, direct.centre.z);
    EXPECT_NEAR(fabsf(pq_dot(st.rotation, direct.rotation)), 1.0f, 1e-5f);
    // Two steps of 0.05 at speed 3 move the kinematic body by 0.3. Its velocity must still read 3
    // below, although the solver copy was overwritten with -1.
    physics_test_expect_vec(ks.centre, 0.3f, 0, 5);
    EXPECT_NEAR(fabsf(pq_dot(ks.rotation, kdirect.rotation)), 1.0f, 1e-5f);
    physics_test_expect_vec(ks.linear_velocity, 3, 0, 0);
    physics_test_expect_vec(st.linear_velocity, 0, 1, 0);

    // A slice that covers only the kinematic half leaves the dynamic body alone.
    PhysicsSolverBody sb2 = sb, kb2 = kb;
    physics_integrate_positions(&sb2, 1, &st, &kb2, &ks, 1, h, 1, 2);
    EXPECT_EQ(sb2.delta_position.y, sb.delta_position.y);
    EXPECT_NE(kb2.delta_position.x, kb.delta_position.x);
}

TEST(PhysicsKernels, AccessorsReadTheStatesWhenThereAreAnyElseTheRecords) {
    PhysicsBodyState st = {};
    st.centre = pv3(9, 9, 9);  // the record's current pose, used only without states
    st.rotation = kId;
    st.centre0 = pv3(1, 2, 3);
    st.rotation0 = physics_test_axis_angle(pv3(0, 1, 0), 0.5f);
    st.linear_velocity = pv3(1, 0, 0);
    PhysicsKinematicState ks = {};
    ks.centre = pv3(-9, 0, 0);
    ks.rotation = kId;
    ks.centre0 = pv3(0, 0, 5);
    ks.rotation0 = kId;
    ks.linear_velocity = pv3(0, 0, 2);
    // The members are linear velocity, angular velocity, position delta and rotation delta. The
    // values differ from those in the records so that each read shows which source it came from.
    PhysicsSolverBody sb = {pv3(0, 3, 0), pv3(0, 0, 1), pv3(0.5f, 0, 0), physics_test_axis_angle(pv3(0, 0, 1), 0.25f)};
    PhysicsSolverBody kb = {pv3(4, 0, 0), pv3(0, 0, 0), pv3(0, 1, 0), kId};

    PhysicsPairContext records = {};
    records.states = &st;
    records.kinematic_states = &ks;
    // The accessor returns the struct's own address as a PhysicsVelocity, so the linear and
    // angular velocities must stay first and in that order in both the state and the solver body.
    EXPECT_EQ(physics_body_velocity_ref(&records, 0), (PhysicsVelocity*)&st);
    physics_body_velocity_ref(&records, 0)->linear.y = 7.0f;  // writes the record itself
    EXPECT_EQ(st.linear_velocity.y, 7.0f);
    PhysicsPose pose;
    physics_body_pose(&pose, &records, 0);
    physics_test_expect_vec(pose.centre, 9, 9, 9);
    PhysicsVelocity kv;
    physics_kinematic_velocity(&kv, &records, 0);
    physics_test_expect_vec(kv.linear, 0, 0, 2);
    physics_kinematic_pose(&pose, &records, 0);
    physics_test_expect_vec(pose.centre, -9, 0, 0);

    // The records stay set, because the pose is still built from their start pose; adding solver
    // bodies only changes where velocities and deltas come from.
    PhysicsPairContext with_states = records;
    with_states.solver_bodies = &sb;
    with_states.kinematic_solver_bodies = &kb;
    EXPECT_EQ(physics_body_velocity_ref(&with_states, 0), (PhysicsVelocity*)&sb);
    physics_test_expect_vec(physics_body_velocity_ref(&with_states, 0)->linear, 0, 3, 0);
    physics_body_pose(&pose, &with_states, 0);
    // centre0 (1, 2, 3) plus the delta (0.5, 0, 0); the record's current centre (9, 9, 9) is
    // ignored.
    physics_test_expect_vec(pose.centre, 1.5f, 2, 3);
    // The delta multiplies from the left, as a world-space turn applied after the start rotation.
    // The comparison is exact, so the accessor must use this same order.
    const quat want = pq_mul(sb.delta_rotation, st.rotation0);
    EXPECT_EQ(pose.rotation.x, want.x);
    EXPECT_EQ(pose.rotation.w, want.w);
    physics_kinematic_velocity(&kv, &with_states, 0);
    physics_test_expect_vec(kv.linear, 4, 0, 0);
    physics_kinematic_pose(&pose, &with_states, 0);
    // centre0 (0, 0, 5) plus the delta (0, 1, 0), not the record's (-9, 0, 0).
    physics_test_expect_vec(pose.centre, 0, 1, 5);
}
