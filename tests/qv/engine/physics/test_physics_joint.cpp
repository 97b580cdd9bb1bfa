/*
 * Builds joint records in a pair stream and reads them back, then drives the constraint solvers
 * directly with hand-made rows, poses and velocities. The joint tests go from body states through
 * an add call into the stream, and check the kind, list and payload of what comes out. The row
 * tests skip the stream: they fill or initialise a constraint, solve it against velocities and,
 * where convergence matters, step the pose between solves. The last tests check the angle, axis
 * and inertia helpers on inputs small enough to work out by hand. Expected numbers mostly rest on
 * unit masses, so an effective mass is simply 1 or 2.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/physics/physics_joint.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// Unit inverse mass and inertia keep the expected impulses readable. Fields not set here stay
// zero, including both velocities.
PhysicsBodyState body_at(vec3 centre, quat rotation = kId, i32 bucket = 0) {
    PhysicsBodyState b = {};
    b.centre = centre;
    b.rotation = rotation;
    b.inverse_mass = 1.0f;
    b.inverse_inertia = {1, 1, 1};
    b.bucket = bucket;
    return b;
}

// The payload pointer refers to the stream's own record, not to a copy, so it must not outlive the
// stream's arena. Check the record's kind before casting it.
struct Pushed {
    PairStreamIter iter;
    void* payload;
};

// Walks all lists from 0 to list_count, so the result is ordered by list first and not by the
// order of the add calls. Each call rereads the whole stream, so earlier records show up again.
std::vector<Pushed> records(PairStream* s) {
    std::vector<Pushed> out;
    PairStreamCursor c;
    physics_pairstream_cursor_init(&c, s, 0, s->list_count);
    while (physics_pairstream_cursor_next(&c)) out.push_back({c.iter, c.iter.record->payload});
    return out;
}

// One fixed pair of settings, so only the substep h changes the result. Softness depends on h, so
// a solve should be given the substep its softness was made for.
PhysicsSoftness stiff(f32 h) {
    PhysicsSoftness s;
    physics_softness_make(&s, 74341.3125f, 2530.126f, h);
    return s;
}

TEST(PhysicsJoint, SoftnessOfTheJointSettingsAndOfZeroHertz) {
    PhysicsSoftness s = stiff(1.0f / 240.0f);
    // The expected values fit omega / (2 * damping + h * omega) with omega = 2 pi * 74341.3 =
    // 467100. At h = 1/240 that is 467100 / (5060 + 1946) = 66.67; at h = 1/60 it is 467100 /
    // (5060 + 7785) = 36.36. A longer substep therefore gives a lower bias rate.
    EXPECT_NEAR(s.bias_rate, 66.667f, 1e-2f);
    EXPECT_NEAR(s.mass_scale, 0.99999988f, 1e-6f);
    EXPECT_NEAR(s.impulse_scale, 7.3e-8f, 1e-8f);
    EXPECT_NEAR(stiff(1.0f / 60.0f).bias_rate, 36.364f, 1e-2f);
    // Zero hertz has to give exact zeros in all three factors, hence EXPECT_EQ and no tolerance.
    physics_softness_make(&s, 0.0f, 1.0f, 0.01f);
    EXPECT_EQ(s.bias_rate, 0.0f);
    EXPECT_EQ(s.mass_scale, 0.0f);
    EXPECT_EQ(s.impulse_scale, 0.0f);
}

TEST(PhysicsJoint, QuatFromX) {
    quat q;
    // The opposite of +X has no unique turning axis, so this case pins the choice: a half turn
    // about z, with z = 1 and w = 0.
    physics_quat_from_x(&q, {-1, 0, 0});
    EXPECT_EQ(q.z, 1.0f);
    EXPECT_EQ(q.w, 0.0f);
    physics_quat_from_x(&q, {1, 0, 0});
    EXPECT_EQ(q.w, 1.0f);
    // A zero vector has no direction and must give the identity; normalising it blindly would
    // produce NaN.
    physics_quat_from_x(&q, {0, 0, 0});
    EXPECT_EQ(q.w, 1.0f);
    physics_quat_from_x(&q, {0, 3, 0});  // not unit: normalised first
    vec3 x;
    physics_quat_rotate(&x, {1, 0, 0}, q);
    physics_test_expect_vec(x, 0, 1, 0);
}

TEST(PhysicsJoint, HingePayloadsFromTheAxisFrameAndEqualLimitsMakeItRigid) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 1, &arena.allocator);
    const PhysicsBodyState bodies[2] = {body_at({0, 1, 0}), body_at({2, 1, 0})};
    JointDef def;
    // The world anchor (1, 1, 0) lies midway between the centres (0, 1, 0) and (2, 1, 0), which
    // gives local anchors of +1 and -1 along x. Equal limits of 0.3 leave no free range, and that
    // is what later makes the hinge rigid.
    physics_joint_axis_frame(&def, bodies, 0, 1, {1, 1, 0}, {0, 0, 1}, 0.3f, 0.3f, 0.0f);
    physics_test_expect_vec(def.local_anchor_a, 1, 0, 0);
    physics_test_expect_vec(def.local_anchor_b, -1, 0, 0);
    def.entity_a = 10;
    def.entity_b = 11;
    const PhysicsSoftness soft = stiff(1.0f / 120.0f);
    // One hinge becomes three records: the anchor point, the alignment of the hinge axes, and the
    // angle about the axis. The checks below rely on that order within the list.
    physics_joint_add_hinge(&s, bodies, &def, &soft);
    const std::vector<Pushed> r = records(&s);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].iter.record->kind, PAIR_KIND_POSITION);
    EXPECT_EQ(r[1].iter.record->kind, PAIR_KIND_ROTATION2);
    EXPECT_EQ(r[2].iter.record->kind, PAIR_KIND_ROTATION1);
    EXPECT_EQ(r[2].iter.record->payload_type, physics_payload_type_hash(PAIR_KIND_ROTATION1));
    EXPECT_EQ(r[0].iter.record->flags, PAIR_FLAG_A_SOLVED | PAIR_FLAG_B_SOLVED | PAIR_FLAG_LIVE);
    Rotation1ConstraintData* hinge = (Rotation1ConstraintData*)r[2].payload;
    EXPECT_EQ(hinge->header.entity_b, 11u);
    EXPECT_EQ(hinge->rigid, 1);
    physics_test_expect_vec(hinge->axis, 0, 0, 1);  // frame x turned onto world z
    // The equality row acts; the limit rows stay untouched.
    PhysicsVelocity va = {{0, 0, 0}, {0, 0, 1}}, vb = {{0, 0, 0}, {0, 0, 0}};
    const PhysicsMass m = {1, {1, 1, 1}};
    // Body a spins at 1 rad/s about the hinge axis, so the equality row has a relative velocity to
    // remove. The 120 is the inverse of the 1/120 substep used for the softness.
    physics_rotation1_solve(&va, &m, &vb, &m, kId, kId, hinge, 120.0f, 1);
    EXPECT_NE(hinge->impulse, 0.0f);
    EXPECT_EQ(hinge->lower_impulse, 0.0f);
    EXPECT_EQ(hinge->upper_impulse, 0.0f);
}

TEST(PhysicsJoint, AJointToTheWorldAndAJointAcrossBuckets) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 4, &arena.allocator);
    const PhysicsBodyState bodies[2] = {body_at({0, 0, 0}, kId, 1), body_at({1, 0, 0}, kId, 2)};
    const PhysicsSoftness soft = stiff(1.0f / 60.0f);
    // Body index -1 stands for the world. There is no body frame to convert into, so the anchor is
    // stored in world coordinates.
    physics_joint_add_ball(&s, bodies, 0, -1, 5, 0, {0, 2, 0}, &soft);
    std::vector<Pushed> r = records(&s);
    ASSERT_EQ(r.size(), 1u);
    const PositionConstraintData* p = (const PositionConstraintData*)r[0].payload;
    EXPECT_EQ(r[0].iter.record->body_b, -1);
    EXPECT_EQ(r[0].iter.record->flags, 5);
    EXPECT_EQ(r[0].iter.list, 3);  // body a's bucket 1
    EXPECT_EQ(p->header.body_b, -1);
    EXPECT_EQ(p->header.entity_b, JOINT_NO_ENTITY);
    physics_test_expect_vec(p->local_anchor_b, 0, 2, 0);  // the world anchor itself
    // A joint to the world links no two buckets, so it stays in body a's own list and the islands
    // need no rebuild.
    EXPECT_FALSE(s.islands_dirty);
    JointDef def;
    physics_joint_axis_frame(&def, bodies, 0, 1, {0.5f, 0, 0}, {1, 0, 0}, 0.2f, 0, 0);
    // Bodies a and b are in buckets 1 and 2, so all three records of this joint go to the first
    // island list and mark the islands dirty. That list comes after list 3, so the ball joint is
    // still r[0].
    physics_joint_add_cone_twist(&s, bodies, &def, &soft);
    r = records(&s);
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].iter.list, physics_pairstream_first_island(4));
    EXPECT_TRUE(s.islands_dirty);
}

TEST(PhysicsJoint, AxesLocks) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    const quat turned = physics_test_axis_angle({0, 1, 0}, 0.4f);
    const PhysicsBodyState bodies[1] = {body_at({1, 2, 3}, turned)};
    const PhysicsSoftness soft = stiff(1.0f / 60.0f);
    // The meaning of axis depends on single_axis. With one locked direction it is that locked
    // direction; with two locked it is the remaining free one. Locking Z alone and locking X with
    // Y therefore both give (0, 0, 1).
    struct Case {
        u8 flags;
        i32 single_axis;
        vec3 axis;
    } cases[] = {{AXES_LOCK_MOVE_Z, 1, {0, 0, 1}}, {AXES_LOCK_MOVE_X | AXES_LOCK_MOVE_Y, 0, {0, 0, 1}}};
    for (const Case& c : cases) {
        PairStream s;
        physics_pairstream_init(&s, 1, &arena.allocator);
        physics_joint_add_axes_lock(&s, bodies, 0, 9, c.flags, &soft);
        const std::vector<Pushed> r = records(&s);
        ASSERT_EQ(r.size(), 1u);
        const PositionConstraintData* p = (const PositionConstraintData*)r[0].payload;
        EXPECT_EQ(p->single_axis, c.single_axis);
        physics_test_expect_vec(p->axis, c.axis.x, c.axis.y, c.axis.z);
        // The body's centre at the time of the call becomes the world anchor, so the lock holds
        // the body where it stands and not at the origin.
        physics_test_expect_vec(p->local_anchor_b, 1, 2, 3);
        EXPECT_EQ(p->header.entity_b, JOINT_NO_ENTITY);
    }
    PairStream s;
    physics_pairstream_init(&s, 1, &arena.allocator);
    // With no flags set there is nothing to hold, and no record may be pushed.
    physics_joint_add_axes_lock(&s, bodies, 0, 9, 0, &soft);
    EXPECT_TRUE(records(&s).empty());
    // Locking turns about X and Z leaves only Y free, which is the same as keeping the body's y
    // axis aligned with world y. The body is already turned by 0.4 about y, and that must not
    // count as an error.
    physics_joint_add_axes_lock(&s, bodies, 0, 9, AXES_LOCK_TURN_X | AXES_LOCK_TURN_Z, &soft);
    std::vector<Pushed> r = records(&s);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].iter.record->kind, PAIR_KIND_ROTATION2);
    const Rotation2ConstraintData* r2 = (const Rotation2ConstraintData*)r[0].payload;
    physics_test_expect_vec(r2->axis_a, 0, 1, 0);
    physics_test_expect_vec(r2->axis_b, 0, 1, 0);
    EXPECT_NEAR(physics_axis_angle(r2, r2->relative), 0.0f, 1e-3f);
    physics_joint_add_axes_lock(&s, bodies, 0, 9, AXES_LOCK_TURN_Y, &soft);
    physics_joint_add_axes_lock(&s, bodies, 0, 9, AXES_LOCK_TURN_X | AXES_LOCK_TURN_Y | AXES_LOCK_TURN_Z, &soft);
    // The stream still holds the X and Z lock as r[0], so the two new locks are r[1] and r[2]. One
    // locked turn becomes a single angle row about that axis, and three become a full weld.
    r = records(&s);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].iter.record->kind, PAIR_KIND_ROTATION1);
    EXPECT_EQ(((Rotation1ConstraintData*)r[1].payload)->axis_index, 1);
    EXPECT_EQ(r[2].iter.record->kind, PAIR_KIND_ROTATION3);
    EXPECT_TRUE(physics_cone_is_lock((Rotation3ConstraintData*)r[2].payload));
}

TEST(PhysicsJoint, ImpulseCacheLifetimeAndCompaction) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    JointImpulseCache cache;
    physics_joint_cache_init(&cache, &arena.allocator, 256);
    EXPECT_EQ(cache.table.slot_count, 512u);
    EXPECT_EQ(cache.table.entry_capacity, 256u);
    EXPECT_EQ(cache.table.pending_capacity, 256u);  // one lane
    // The entries differ only in entity_a, kind and value. A store is followed by a commit before
    // the tests look the entry up.
    auto store = [&](u64 a, u8 kind, f32 v) {
        JointImpulseEntry e = {};
        e.entity_a = a;
        e.entity_b = 1000;
        e.kind = kind;
        e.position[0] = v;
        physics_joint_cache_store(&cache, &e);
    };
    // 65 is the smallest count that can compact, since 64 entries never do, as checked further
    // down.
    for (u64 k = 0; k < 65; ++k) store(k, PAIR_KIND_POSITION, 1.0f);
    physics_joint_cache_commit(&cache);
    ASSERT_NE(physics_joint_cache_find(&cache, 3, 1000, PAIR_KIND_POSITION), nullptr);
    // The kind is part of the key, so a pair of entities can hold one entry for each kind of row.
    EXPECT_EQ(physics_joint_cache_find(&cache, 3, 1000, PAIR_KIND_ROTATION1), nullptr);
    // Only 20 of the 65 entries are stored again. The next commit finds the other 45 stale and
    // drops them, while the 20 take the new value 2.0.
    for (u64 k = 0; k < 20; ++k) store(k, PAIR_KIND_POSITION, 2.0f);
    physics_joint_cache_commit(&cache);
    EXPECT_EQ(physics_joint_cache_count(&cache), 20u);  // 45 of 65 stale
    EXPECT_EQ(physics_joint_cache_find(&cache, 30, 1000, PAIR_KIND_POSITION), nullptr);
    EXPECT_EQ(physics_joint_cache_find(&cache, 5, 1000, PAIR_KIND_POSITION)->position[0], 2.0f);
    physics_joint_cache_clear(&cache);
    for (u64 k = 0; k < 64; ++k) store(k, PAIR_KIND_POSITION, 1.0f);
    physics_joint_cache_commit(&cache);
    // A commit with nothing stored still ages the entries. All 64 remain in the table, yet a
    // lookup no longer returns them: being counted and being findable are different things.
    physics_joint_cache_commit(&cache);
    EXPECT_EQ(physics_joint_cache_count(&cache), 64u);  // 64 never compact
    EXPECT_EQ(physics_joint_cache_find(&cache, 5, 1000, PAIR_KIND_POSITION), nullptr);  // step n + 2
    // A kept entry is found whatever its stamp.
    JointImpulseEntry* kept = (JointImpulseEntry*)physics_cache_table_entry(&cache.table, 7);
    // The entry is fetched by its index in the table, so its key is read back from it and no
    // insertion order is assumed.
    kept->keep = 1;
    EXPECT_NE(physics_joint_cache_find(&cache, kept->entity_a, 1000, PAIR_KIND_POSITION), nullptr);
}

// ---------------------------------------------------------------------------
// Rows

TEST(PhysicsRows, BallBiasFollowsTheSeparation) {
    PositionConstraintData rows = {};
    rows.frame = kId;
    rows.lock_x = rows.lock_y = rows.lock_z = 1;
    rows.rigid = 1;
    rows.softness = stiff(1.0f / 60.0f);
    const PhysicsMass m = {1, {1, 1, 1}};
    PhysicsPose ta = {{0, 0, 0}, kId}, tb = {{0, 0, 0}, kId};
    PhysicsVelocity va = {}, vb = {};
    vec3 applied;
    physics_position_rows_solve(&applied, &va, &ta, &m, &vb, &tb, &m, &rows, 1);
    physics_test_expect_vec(applied, 0, 0, 0);  // coincident anchors: no bias
    tb.centre = {0.1f, 0, 0};
    // The accumulated impulse feeds into a soft solve, so it is cleared to make each solve here
    // start fresh.
    rows.impulse = {0, 0, 0};
    physics_position_rows_solve(&applied, &va, &ta, &m, &vb, &tb, &m, &rows, 1);
    // K = 2 (two unit masses, anchors at the centres): the bias is K * impulse.
    const f32 bias = rows.softness.mass_scale * rows.softness.bias_rate * 0.1f;
    // The separation of 0.1 times a bias rate of 36.36 asks for a relative velocity of about 3.64.
    // Divided by K = 2, the impulse is about 1.82, and its positive sign moves a towards b.
    physics_test_expect_vec(pv3_scale(applied, 2.0f), bias, 0, 0, 1e-4f);
    // Without bias only the relative velocity of the anchors is removed.
    PhysicsVelocity wa = {{1, 0, 0}, {0, 0, 0}}, wb = {};
    rows.impulse = {0, 0, 0};
    // Removing a relative velocity of 1 with K = 2 takes an impulse of 0.5, so both bodies end at
    // 0.5 and total momentum is kept. The separation of 0.1 is still there but must have no
    // effect.
    physics_position_rows_solve(&applied, &wa, &ta, &m, &wb, &tb, &m, &rows, 0);
    physics_test_expect_vec(wa.linear, 0.5f, 0, 0);
    physics_test_expect_vec(wb.linear, 0.5f, 0, 0);
}

// One pose step of body a under its velocity.
void step_pose(PhysicsPose* pose, const PhysicsVelocity* v, f32 h) { physics_integrate_pose_local(pose, pose, v, h); }

// Each block runs 240 substeps of 1/240, one simulated second, and requires the error to fall
// below 5 percent of its start. Velocities and accumulated impulses carry over between steps. Null
// velocity and mass for body b mean a fixed partner, and the uneven inertia shows up rows that mix
// up body and world axes.
TEST(PhysicsRows, EachRowPullsItsErrorDown) {
    const f32 h = 1.0f / 240.0f;
    const PhysicsSoftness soft = stiff(h);
    const PhysicsMass m = {1, {1, 2, 0.5f}};
    // Position: anchor of a at its centre, held to the world point (0, 0, 0).
    {
        PositionConstraintData rows = {};
        rows.frame = kId;
        rows.lock_x = rows.lock_y = rows.lock_z = 1;
        rows.rigid = 1;
        rows.softness = soft;
        // The anchor lies 0.2 along body x, so the rows have a lever arm and turn the body as well
        // as move it.
        rows.local_anchor_a = {0.2f, 0, 0};
        PhysicsPose ta = {{0.5f, -0.3f, 0.2f}, physics_test_axis_angle({0, 0, 1}, 0.3f)}, world = {{0, 0, 0}, kId};
        PhysicsVelocity va = {};
        vec3 dir, applied;
        const f32 e0 = physics_position_rows_error(&rows, &ta, &world, &dir);
        for (i32 i = 0; i < 240; ++i) {
            physics_position_rows_solve(&applied, &va, &ta, &m, nullptr, &world, nullptr, &rows, 1);
            step_pose(&ta, &va, h);
        }
        EXPECT_LT(physics_position_rows_error(&rows, &ta, &world, &dir), e0 * 0.05f);
    }
    // Rotation2 (axes aligned), Rotation1 (angle held at 0) and Rotation3 (weld) on a turned body.
    const quat start = physics_test_axis_angle(pv3_scale(vec3{1, 1, 0}, 0.70710678f), 0.5f);
    {
        Rotation2ConstraintData rows;
        // The start rotation turns by 0.5 about an axis in the xy plane, which tilts the z axis by
        // the full 0.5. Aligning axis 2 therefore sees the whole error.
        physics_rotation2_init(&rows, start, kId, kId, kId, 0, 0, &soft, 2);
        PhysicsPose ta = {{0, 0, 0}, start};
        PhysicsVelocity va = {};
        const f32 e0 = physics_axis_angle(&rows, ta.rotation);
        for (i32 i = 0; i < 240; ++i) {
            physics_rotation2_solve(&va, &m, nullptr, nullptr, ta.rotation, kId, &rows, 1.0f / h, 1);
            step_pose(&ta, &va, h);
        }
        EXPECT_LT(physics_axis_angle(&rows, ta.rotation), e0 * 0.05f);
    }
    {
        Rotation1ConstraintData rows;
        const quat twisted = physics_test_axis_angle({1, 0, 0}, 0.6f);
        // The twist is purely about x, the row's axis 0, and the limits 0 and 0 hold the angle at
        // zero.
        physics_rotation1_init(&rows, twisted, kId, kId, kId, 0, 0, &soft, 0);
        PhysicsPose ta = {{0, 0, 0}, twisted};
        PhysicsVelocity va = {};
        for (i32 i = 0; i < 240; ++i) {
            physics_rotation1_solve(&va, &m, nullptr, nullptr, ta.rotation, kId, &rows, 1.0f / h, 1);
            step_pose(&ta, &va, h);
        }
        EXPECT_LT(fabsf(physics_twist_angle(&rows, ta.rotation)), 0.6f * 0.05f);
    }
    {
        Rotation3ConstraintData rows;
        physics_rotation3_init(&rows, start, kId, kId, kId, 0, 0, &soft);
        PhysicsPose ta = {{0, 0, 0}, start};
        PhysicsVelocity va = {};
        for (i32 i = 0; i < 240; ++i) {
            physics_rotation3_solve(&va, &m, nullptr, nullptr, ta.rotation, kId, &rows, 1);
            step_pose(&ta, &va, h);
        }
        // For a rotation by an angle t, w is cos(t / 2), so the bound means t below 5 percent of
        // 0.5, or 0.025. The absolute value is needed because q and -q are the same rotation.
        EXPECT_GT(fabsf(ta.rotation.w), cosf(0.5f * 0.05f * 0.5f));
    }
}

TEST(PhysicsRows, SpringWrapsTheShortWayAndTheMotorIsCapped) {
    const PhysicsSoftness soft = stiff(1.0f / 60.0f);
    const f32 pi = 3.14159265f;
    Rotation1ConstraintData rows;
    const quat at = physics_test_axis_angle({1, 0, 0}, -pi + 0.1f);
    // Limits of -10 and 10 lie beyond any angle in the test, so the limit rows stay idle and only
    // the drive acts.
    physics_rotation1_init(&rows, at, kId, kId, kId, -10.0f, 10.0f, &soft, 0);
    // The angle is -pi + 0.1 and the target pi - 0.1. Their plain difference is -2 pi + 0.2, which
    // wraps to 0.2. The torque cap of 1e9 is too large to affect the result.
    physics_rotation1_set_drive(&rows, JOINT_DRIVE_SPRING, 0, pi - 0.1f, 1e9f, &soft);
    const PhysicsMass m = {1, {1, 1, 1}};
    PhysicsVelocity va = {};
    physics_rotation1_solve(&va, &m, nullptr, nullptr, at, kId, &rows, 60.0f, 1);
    // Error 0.2 (not -2 pi + 0.2): the drive pushes the angle down by the short way.
    EXPECT_NEAR(rows.drive_impulse, -soft.mass_scale * soft.bias_rate * soft.mass_scale * 0.2f, 1e-3f);
    // A motor never exceeds max torque / inverse substep.
    Rotation1ConstraintData motor;
    physics_rotation1_init(&motor, kId, kId, kId, kId, -10.0f, 10.0f, &soft, 0);
    // A speed of 50 is out of reach with a torque of 3: one substep allows an impulse of 3 / 60 =
    // 0.05, which gives a unit inertia only 0.05 rad/s. The cap applies to the accumulated
    // impulse, so five solves together may not exceed it.
    physics_rotation1_set_drive(&motor, JOINT_DRIVE_MOTOR, 50.0f, 0, 3.0f, &soft);
    PhysicsVelocity vm = {};
    for (i32 i = 0; i < 5; ++i) {
        physics_rotation1_solve(&vm, &m, nullptr, nullptr, kId, kId, &motor, 60.0f, 1);
        EXPECT_LE(fabsf(motor.drive_impulse), 3.0f / 60.0f + 1e-7f);
    }
    EXPECT_NEAR(motor.drive_impulse, 3.0f / 60.0f, 1e-6f);
}

TEST(PhysicsRows, UpperLimitSpeculativeBiasStopsAtTheLimit) {
    const PhysicsSoftness soft = stiff(1.0f / 60.0f);
    Rotation1ConstraintData rows;
    const quat at = physics_test_axis_angle({1, 0, 0}, 0.49f);
    physics_rotation1_init(&rows, at, kId, kId, kId, -0.5f, 0.5f, &soft, 0);
    const PhysicsMass m = {1, {1, 1, 1}};
    PhysicsVelocity va = {{0, 0, 0}, {5, 0, 0}};  // turning towards the upper limit
    // The gap to the limit is 0.5 - 0.49 = 0.01, while 5 rad/s would cover about 0.083 in one
    // substep. The row may only slow the body to 0.01 * 60 = 0.6 rad/s; stopping it dead would
    // hold it short of the limit.
    for (i32 i = 0; i < 4; ++i) physics_rotation1_solve(&va, &m, nullptr, nullptr, at, kId, &rows, 60.0f, 1);
    EXPECT_NEAR(va.angular.x, 0.01f * 60.0f, 1e-3f);  // reaches the limit within the substep
}

// ---------------------------------------------------------------------------
// Angular utilities

TEST(PhysicsAngular, TwistConeAndLocks) {
    Rotation1ConstraintData r1 = {};
    r1.frame_a = r1.frame_b = kId;
    r1.lower = -0.5f;
    r1.upper = 0.5f;
    // An angle of 3.5 is past pi, so it is reported as the equivalent -2.783.
    EXPECT_NEAR(physics_twist_angle(&r1, physics_test_axis_angle({1, 0, 0}, 3.5f)), 3.5f - 6.2831855f, 1e-5f);
    Rotation3ConstraintData cone = {};
    cone.target_inverse = kId;
    cone.upper = 1.0f;
    // The cone error is only the part of the swing beyond the limit: 0.5 inside a cone of 1.0
    // gives 0, and 1.5 gives 0.5.
    EXPECT_NEAR(physics_cone_error(&cone, physics_test_axis_angle({0, 1, 0}, 0.5f)), 0.0f, 1e-6f);
    EXPECT_NEAR(physics_cone_error(&cone, physics_test_axis_angle({0, 1, 0}, 1.5f)), 0.5f, 1e-5f);
    cone.upper = 0.0f;
    cone.rigid = 1;
    // A cone counts as a lock only with both a zero limit and the rigid flag; the next two cases
    // drop one condition each.
    EXPECT_EQ(physics_cone_is_lock(&cone), 1);
    cone.upper = 0.1f;
    EXPECT_EQ(physics_cone_is_lock(&cone), 0);
    cone.upper = 0.0f;
    cone.rigid = 0;
    EXPECT_EQ(physics_cone_is_lock(&cone), 0);
    // Identity error: the first axis is +X.
    vec3 axes_a[3], axes_b[3];
    f32 inv[3];
    // With no rotation error there is no axis to derive, so a fixed one is needed. Body b's axis
    // has the opposite sign, and two unit inertias give 1 / (1 + 1) = 0.5.
    physics_rotation3_axes(&cone, kId, {1, 1, 1}, {1, 1, 1}, axes_a, axes_b, inv);
    physics_test_expect_vec(axes_a[0], 1, 0, 0);
    physics_test_expect_vec(axes_b[0], -1, 0, 0);
    EXPECT_NEAR(inv[0], 0.5f, 1e-6f);
    // Parallel axes: no alignment rows.
    Rotation2ConstraintData r2 = {};
    r2.axis_a = r2.axis_b = {0, 1, 0};
    vec3 a1, b1, a2, b2;
    f32 two[2];
    // Aligned axes have a zero cross product and so no direction to correct about. Zero axes and
    // zero inverse masses turn the rows into no-ops.
    physics_align_axes(&r2, kId, {1, 1, 1}, {1, 1, 1}, &a1, &b1, &a2, &b2, two);
    physics_test_expect_vec(a1, 0, 0, 0);
    EXPECT_EQ(two[0], 0.0f);
    EXPECT_EQ(two[1], 0.0f);
}

TEST(PhysicsAngular, WorldInertiaAndImpulses) {
    const quat q = physics_test_axis_angle({0, 0, 1}, 1.5707964f);  // body x along world y
    vec3 d, o;
    // World x lies along body y and world y along body x, so the diagonal (1, 2, 3) appears as (2,
    // 1, 3). Body b has zero inverse inertia and adds nothing.
    physics_world_inverse_inertia_sum({1, 2, 3}, q, {0, 0, 0}, kId, &d, &o);
    physics_test_expect_vec(d, 2, 1, 3);
    physics_test_expect_vec(o, 0, 0, 0);
    PhysicsVelocity a = {}, b = {};
    // Angular velocities are kept in each body's own frame. The world impulse along y therefore
    // shows up on a's x with inverse inertia 1, while b receives the opposite impulse on its
    // unturned y.
    physics_apply_world_angular_impulse(&a, {1, 2, 3}, q, &b, {1, 1, 1}, kId, {0, 1, 0});
    physics_test_expect_vec(a.angular, 1, 0, 0);  // world y is body x
    physics_test_expect_vec(b.angular, 0, -1, 0);
    vec3 di, oi;
    EXPECT_EQ(physics_sym3_inverse({2, 2, 2}, {1, 0, 0}, &di, &oi), 1);
    // A matrix that cannot be inverted returns 0 and writes zeros, so the result of the successful
    // call before it does not linger in di.
    EXPECT_EQ(physics_sym3_inverse({1, 1, 0}, {1, 0, 0}, &di, &oi), 0);
    physics_test_expect_vec(di, 0, 0, 0);
}

}  // namespace
