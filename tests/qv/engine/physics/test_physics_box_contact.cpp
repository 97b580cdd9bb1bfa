/*
 * Checks the contact routines for boxes, first on cases small enough to work out by hand and then
 * on random pairs. The box-box routine works in the first box's frame, taking the second box's
 * offset and relative rotation, and reports a contact only when the distance is within the margin.
 * The random tests use fixed seeds, so a failing case number can be reproduced. Separated pairs
 * are held to an exact reference distance, overlapping ones to the convex routine with a looser
 * tolerance. The last test goes through collider_collide, which adds world poses, scales and box
 * offsets.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/physics/physics_box_contact.h"
#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "tests/qv/engine/physics/physics_test_util.h"

namespace {

// The 1s are half sizes, so the box spans -1 to 1 on each axis.
BoxCollider unit_box() { return BoxCollider{{0, 0, 0}, {1, 1, 1}}; }

CapsuleCollider capsule(vec3 a, vec3 b, f32 r) { return physics_test_capsule(a, b, r).capsule; }

TEST(PhysicsBoxFeatures, IdsFollowTheDirection) {
    // Corner ids add 1, 2 and 4 for negative x, y and z: (-, +, -) is 5. Edges start at 0x4000,
    // with 4 per axis they run along and sign bits for the other two: (-, -, 0) is 8 + 1 + 2 =
    // 0x400B. Faces start at 0x8000 plus the axis, and 3 more when negative: -y is 0x8004. A small
    // component such as 0.05 counts as zero, and the zero vector falls to 0x8003.
    struct Case {
        vec3 d;
        i32 id;
    } cases[] = {
        {{0.6f, 0.6f, 0.6f}, 0},         {{-0.6f, 0.6f, -0.6f}, 5},      {{0, 0.7f, 0.7f}, 0x4000},
        {{0, -0.7f, 0.7f}, 0x4001},      {{0.7f, 0, -0.7f}, 0x4006},     {{-0.7f, -0.7f, 0.05f}, 0x400B},
        {{1, 0, 0}, 0x8000},             {{0, -1, 0}, 0x8004},           {{0.05f, 0.05f, -1}, 0x8005},
        {{0, 0, 0}, 0x8003},
    };
    // Face ids have the top bit of 16 set, so a signed 16-bit id would compare as negative without
    // the step through u16.
    for (const Case& c : cases) EXPECT_EQ((i32)(u16)box_feature_id(c.d), c.id) << c.d.x << " " << c.d.y << " " << c.d.z;
    vec3 d;
    // Corner 6 is 2 + 4, so y and z are negative; feeding the direction back in must return the
    // same id.
    box_corner_direction(&d, 6);
    physics_test_expect_vec(d, 0.57735026f, -0.57735026f, -0.57735026f);
    EXPECT_EQ(box_feature_id(d), 6);
}

TEST(PhysicsBoxFeatures, SegmentParamsClampAndParallelSegmentsTakeAnEnd) {
    vec3 p, q;
    f32 s, u;
    // The second and fourth arguments are directions, not end points: halfway along (2, 0, 0) from
    // x = -1 is x = 0, and halfway along (0, 0, 2) from z = -1 is z = 0.
    segment_closest_params({-1, 0, 0}, {2, 0, 0}, {0, 1, -1}, {0, 0, 2}, &p, &q, &s, &u);
    EXPECT_FLOAT_EQ(s, 0.5f);
    EXPECT_FLOAT_EQ(u, 0.5f);
    physics_test_expect_vec(q, 0, 1, 0);
    segment_closest_params({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, &p, &q, &s, &u);
    // Parallel segments have many equally near pairs, so either end is accepted and only the
    // distance is fixed.
    EXPECT_TRUE(s == 0.0f || s == 1.0f);
    EXPECT_NEAR(physics_test_dist(p, q), 1.0f, 1e-6f);
}

TEST(PhysicsBoxCapsule, FlatOnTheTopFaceOverlapping) {
    const BoxCollider box = unit_box();
    const CapsuleCollider cap = capsule({-0.5f, 1.4f, 0}, {0.5f, 1.4f, 0}, 0.5f);
    ColliderContact c = {};
    // The capsule is passed first, yet side a of the contact is the box: point_a lies on its top
    // face at y = 1, and point_b on the capsule's underside at 1.4 - 0.5 = 0.9.
    ASSERT_TRUE(contact_box_capsule(&cap, &box, 0.0f, &c));
    physics_test_expect_vec(c.normal_a, 0, 1, 0);
    physics_test_expect_vec(c.normal_b, 0, -1, 0);
    EXPECT_NEAR(c.distance, -0.1f, 1e-6f);
    EXPECT_NEAR(c.point_a.y, 1.0f, 1e-6f);
    EXPECT_NEAR(c.point_b.y, 0.9f, 1e-6f);
}

TEST(PhysicsBoxCapsule, AcrossAnEdgeTheEdgeWins) {
    BoxCollider box = unit_box();
    box.center = {2, 0, 0};  // the box's own centre offset enters both points
    // The box spans x from 1 to 3, so its edge is at (3, 1). The capsule's axis is 0.3 away in
    // both x and y, which gives sqrt(0.18) - 0.1, about 0.324.
    const CapsuleCollider cap = capsule({3.3f, 1.3f, -0.5f}, {3.3f, 1.3f, 0.5f}, 0.1f);
    ColliderContact c = {};
    ASSERT_TRUE(contact_box_capsule(&cap, &box, 1.0f, &c));
    const f32 r = 0.70710677f;
    physics_test_expect_vec(c.normal_a, r, r, 0);
    physics_test_expect_vec(c.normal_b, -r, -r, 0);
    EXPECT_NEAR(c.distance, sqrtf(0.18f) - 0.1f, 1e-5f);
    // z is compared with itself because the capsule runs parallel to the edge, so no single z is
    // the right one.
    physics_test_expect_vec(c.point_a, 3, 1, c.point_a.z);
    // The same 0.324 gap lies beyond a margin of 0.2, so no contact is reported.
    EXPECT_FALSE(contact_box_capsule(&cap, &box, 0.2f, &c));
}

TEST(PhysicsBoxCapsule, AxisThroughTheBoxTakesTheCandidateNearerZero) {
    // Both candidates are penetrating: the face candidate from the capsule end (-2, 0.5, 0) to the
    // box's top face clamped (-1, 1, 0) lies at -1.25 squared, the deepest edge at -2.25; the one
    // nearer zero wins.
    const BoxCollider box = unit_box();
    const CapsuleCollider cap = capsule({-2, 0.5f, 0}, {2, 0.5f, 0}, 0.25f);
    ColliderContact c = {};
    ASSERT_TRUE(contact_box_capsule(&cap, &box, 0.0f, &c));
    EXPECT_NEAR(c.distance, -sqrtf(1.25f) - 0.25f, 1e-5f);
    physics_test_expect_vec(c.point_a, -1, 1, 0);
    // The normal is the edge's diagonal, not the direction from the contact point to the capsule's
    // end, which would be about (-0.89, -0.45, 0).
    physics_test_expect_vec(c.normal_a, -0.70710677f, 0.70710677f, 0);
}

TEST(PhysicsBoxBox, EqualBoxesOverlappingOnX) {
    const vec3 h = {0.5f, 0.5f, 0.5f};
    for (f32 side : {1.0f, -1.0f}) {
        ColliderContact c = {};
        ASSERT_TRUE(contact_box_box(h, h, {0.8f * side, 0, 0}, kId, 0.0f, &c));
        // The half sizes add up to 1 and the centres are 0.8 apart, so the overlap is 0.2. B's
        // near face then lies at 0.8 - 0.5 = 0.3.
        EXPECT_NEAR(c.distance, -0.2f, 1e-6f);
        EXPECT_EQ((u16)c.feature_a, side > 0 ? 0x8000 : 0x8003);
        // The facing faces are parallel, so B's four near corners tie; the test asks only that the
        // id is some corner's.
        EXPECT_GE(c.feature_b, 0);
        EXPECT_LE(c.feature_b, 7);
        physics_test_expect_vec(c.normal_a, side, 0, 0);
        EXPECT_NEAR(c.point_a.x, 0.5f * side, 1e-6f);
        EXPECT_NEAR(c.point_b.x, 0.3f * side, 1e-6f);
    }
}

TEST(PhysicsBoxBox, TurnedBoxApartReportsOnlyWithinTheMargin) {
    const vec3 h = {0.5f, 0.5f, 0.5f};
    const quat q = physics_test_axis_angle({0, 1, 0}, 3.14159265f / 4);
    // Turned 45 degrees, B reaches 0.5 * sqrt(2) along x, so this offset leaves a gap of exactly
    // 0.3. The margins 0.301 and 0.299 sit just on either side of it.
    const vec3 t = {0.5f + 0.3f + 0.5f * sqrtf(2.0f), 0, 0};
    ColliderContact c = {};
    ASSERT_TRUE(contact_box_box(h, h, t, q, 0.301f, &c));
    EXPECT_NEAR(c.distance, 0.3f, 1e-5f);
    EXPECT_NEAR(c.point_a.x, 0.5f, 1e-5f);
    EXPECT_NEAR(c.point_b.x, 0.8f, 1e-5f);
    // B's nearest corner clamps onto A's edge along z at +x.
    EXPECT_EQ((u16)c.feature_a & 0xFFFE, 0x4008);
    ColliderContact untouched = {};
    // A marker value: a call that returns false must leave the output as it was.
    untouched.distance = 42;
    EXPECT_FALSE(contact_box_box(h, h, t, q, 0.299f, &untouched));
    EXPECT_EQ(untouched.distance, 42);
}

TEST(PhysicsBoxBox, MarginBelowAFaceSeparationReturnsEarly) {
    const vec3 h = {0.5f, 0.5f, 0.5f};
    ColliderContact c = {};
    c.distance = 7;
    EXPECT_FALSE(contact_box_box(h, h, {2, 0, 0}, kId, 0.5f, &c));
    EXPECT_EQ(c.distance, 7);
    // The separation is 2 - 1 = 1, so a margin equal to the distance still counts as a contact.
    ASSERT_TRUE(contact_box_box(h, h, {2, 0, 0}, kId, 1.0f, &c));
    EXPECT_NEAR(c.distance, 1.0f, 1e-6f);
}

TEST(PhysicsBoxBox, CrossedEdgesMeetAtTheirInteriorPoints) {
    // B turned 45 degrees about x and about y so that one of its edges crosses an edge of A.
    const vec3 h = {0.5f, 0.5f, 0.5f};
    const quat q = pq_mul(physics_test_axis_angle({1, 0, 0}, 0.7853982f), physics_test_axis_angle({0, 1, 0}, 0.7853982f));
    for (f32 gap : {0.2f, 0.05f}) {
        // Place B along the diagonal (1, 1, 0) far enough; the exact distance comes from the convex routine.
        const vec3 t = {0.9f + gap, 0.9f + gap, 0.0f};
        Collider a = physics_test_box({0, 0, 0}, h), b = physics_test_box({0, 0, 0}, h);
        ConvexDistanceResult r;
        convex_distance(&r, &a, &b, t, q);
        ColliderContact c = {};
        ASSERT_TRUE(contact_box_box(h, h, t, q, 10.0f, &c));
        EXPECT_NEAR(c.distance, r.distance, 2e-4f);
        // The distance can be negative while the length between the points can't, hence the
        // absolute value.
        EXPECT_NEAR(physics_test_dist(c.point_a, c.point_b), fabsf(c.distance), 2e-4f);
    }
}

// The facing edges' closest points clamp to an end of A's edge (a corner against B's edge); the
// neighbouring pair with interior points lies three times as far apart. The corners decide.
TEST(PhysicsBoxBox, EdgeEndAgainstAnEdgeIsFoundByTheCorners) {
    const vec3 ha = {0.942411f, 0.360147f, 0.453744f}, hb = {0.920083f, 0.437891f, 0.647459f};
    const vec3 t = {1.954638f, -0.672675f, -0.225133f};
    const quat q = {0.496539f, -0.588300f, -0.617048f, -0.163109f};
    ColliderContact c = {};
    ASSERT_TRUE(contact_box_box(ha, hb, t, q, 10.0f, &c));
    EXPECT_NEAR(c.distance, physics_test_box_distance(ha, hb, t, q), 1e-5f);
    // The fixed number pins the case down separately, so an error shared with the reference
    // function would still be noticed.
    EXPECT_NEAR(c.distance, 0.178343f, 1e-4f);
    EXPECT_NEAR(physics_test_dist(c.point_a, c.point_b), c.distance, 1e-5f);
}

// Separated turned boxes: the box routine and the convex routine both give the exact distance.
TEST(PhysicsBoxBox, SeparatedDistancesAreExact) {
    PhysicsTestRng rng{999};
    i32 separated = 0;
    for (i32 n = 0; n < 4000; ++n) {
        const vec3 ha = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        const vec3 hb = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        const quat q = pq_normalize(quat{rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)});
        const vec3 t = {rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f)};
        ColliderContact c = {};
        // The offsets stay within about 4.4 of the origin, so a margin of 100 can't reject a pair.
        ASSERT_TRUE(contact_box_box(ha, hb, t, q, 100.0f, &c));
        if (c.distance <= 1e-3f) continue;  // the separating axes find every overlap
        const f32 exact = physics_test_box_distance(ha, hb, t, q);
        EXPECT_NEAR(c.distance, exact, 1e-4f) << "case " << n;
        const Collider a = physics_test_box({0, 0, 0}, ha), b = physics_test_box({0, 0, 0}, hb);
        ConvexDistanceResult r;
        convex_distance(&r, &a, &b, t, q);
        EXPECT_NEAR(r.distance, exact, 1e-4f) << "case " << n;
        ++separated;
    }
    // Overlapping pairs are skipped above, so this makes sure that enough cases really were
    // compared.
    EXPECT_GT(separated, 3000);
}

// Turned, offset and scaled boxes through collider_collide: separated, the distance is the exact
// one and the points lie that far apart; overlapping, the depth agrees with the convex routine.
TEST(PhysicsBoxBox, AgreesWithReferenceDistances) {
    PhysicsTestRng rng{12345};
    i32 separated = 0, overlapping = 0;
    for (i32 n = 0; n < 400; ++n) {
        const vec3 ha = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        const vec3 hb = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        const quat qa = pq_normalize(quat{rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)});
        const quat qb = pq_normalize(quat{rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)});
        const vec3 pa = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)};
        const vec3 pb = {rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f), rng.next(-2.5f, 2.5f)};
        const f32 sa = rng.next(0.5f, 2.0f), sb = rng.next(0.5f, 2.0f);
        const Collider a = physics_test_box({0.1f, 0, 0}, ha), b = physics_test_box({0, -0.1f, 0}, hb);
        ColliderContact c;
        if (!collider_collide(&a, pa, qa, sa, &b, pb, qb, sb, 100.0f, &c)) {
            ADD_FAILURE() << "no contact within a margin of 100, case " << n;
            // The contact holds no usable values after a miss, so the case is dropped while the
            // remaining ones still run.
            continue;
        }
        // The same pair in A's world-scaled frame, centred on A's box.
        Collider wa = a, wb = b;
        physics_shape_scale(&wa, sa);
        physics_shape_scale(&wb, sb);
        const quat rel = pq_mul(pq_conj(qa), qb);
        vec3 rel_pos;
        physics_quat_rotate_inverse(&rel_pos, pv3_sub(pb, pa), qa);
        // The offset must run between the two box centres, because the reference takes only half
        // sizes. That is why B's own centre is turned into A's frame and A's centre subtracted.
        const vec3 t = pv3_sub(pv3_add(pq_rotate_n(rel, wb.box.center), rel_pos), wa.box.center);
        if (c.distance > 0.0f) {
            EXPECT_NEAR(c.distance, physics_test_box_distance(wa.box.half_size, wb.box.half_size, t, rel), 1e-4f)
                << "case " << n;
            EXPECT_NEAR(physics_test_dist(c.point_a, c.point_b), c.distance, 1e-4f) << "case " << n;
            ++separated;
        } else {
            ConvexDistanceResult r;
            // This call takes rel_pos rather than t: the colliders carry their own centres, and t
            // would count those offsets twice.
            convex_distance(&r, &wa, &wb, rel_pos, rel);
            EXPECT_NEAR(c.distance, r.distance, 2e-2f) << "case " << n;
            ++overlapping;
        }
    }
    // Both branches need enough cases, or one of the two comparisons could pass without being
    // exercised.
    EXPECT_GT(separated, 50);
    EXPECT_GT(overlapping, 50);
}

}  // namespace
