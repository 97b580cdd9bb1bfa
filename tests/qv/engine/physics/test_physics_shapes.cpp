/*
 * Pins down the geometry helpers that the rest of the physics code builds on: shape radii, world
 * boxes, rotations, filters, motion bounds, contact records, sort keys and the reflected layout of
 * the collider union. The tests share no state; each builds its inputs, calls a helper and
 * compares with values worked out by hand. Quarter turns are used widely because they only swap
 * axes and signs, which keeps the expected numbers exact enough to read. Degenerate input, such as
 * zero quaternions, unknown shape types and terrain without samples, has fixed results here too,
 * so a rewrite must keep those as well as the ordinary cases.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/physics/physics_shapes.h"
#include "tests/qv/engine/physics/physics_test_util.h"

TEST(PhysicsShapes, ShapeRadiusIsTheCoreRadius) {
    const Collider cap = physics_test_capsule({0, -1, 0}, {0, 1, 0}, 5.0f);
    EXPECT_FLOAT_EQ(physics_shape_radius(&cap), 1.0f);  // half the segment, whatever the radius
    const Collider sph = physics_test_sphere({3, 0, 0}, 2.0f);
    EXPECT_FLOAT_EQ(physics_shape_radius(&sph), 0.0f);
    const Collider bx = physics_test_box({0, 0, 0}, {1, 2, 2});
    // For a box this is the length of the half extents: sqrt(1 + 4 + 4) = 3.
    EXPECT_FLOAT_EQ(physics_shape_radius(&bx), 3.0f);
    Collider tri;
    collider_make_triangle(&tri, {0, 0, 0}, {3, 0, 0}, {0, 3, 0});
    // Centroid (1, 1, 0); the farthest corners are sqrt(5) away.
    EXPECT_NEAR(physics_shape_radius(&tri), sqrtf(5.0f), 1e-5f);
    // Terrain reports 0 rather than a size, so a caller cannot read the result as a bound on its
    // extent.
    Collider terrain = {};
    terrain.type = ColliderType_Terrain;
    EXPECT_FLOAT_EQ(physics_shape_radius(&terrain), 0.0f);
}

TEST(PhysicsShapes, WorldBoxesOfEachShape) {
    aabb b;
    const Collider sph = physics_test_sphere({1, 0, 0}, 0.5f);
    collider_compute_aabb(&b, &sph, {0, 0, 10}, physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.5f), 2.0f);
    physics_test_expect_vec(b.min, -1, 1, 9);  // centre (0, 2, 10), radius 1
    physics_test_expect_vec(b.max, 1, 3, 11);

    const Collider cap = physics_test_capsule({0, 0, 0}, {0, 2, 0}, 0.25f);
    collider_compute_aabb(&b, &cap, {1, 1, 1}, kId, 1.0f);
    // The box covers both end points grown by the radius: y runs from 1 - 0.25 to 3 + 0.25, while
    // x and z stay 0.25 either side of 1.
    physics_test_expect_vec(b.min, 0.75f, 0.75f, 0.75f);
    physics_test_expect_vec(b.max, 1.25f, 3.25f, 1.25f);

    Collider tri;
    collider_make_triangle(&tri, {0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    collider_compute_aabb(&b, &tri, {0, 5, 0}, kId, 3.0f);
    // A triangle has no radius to add, so this one, lying in a plane of constant y, gets a box of
    // zero height at y = 5.
    physics_test_expect_vec(b.min, 0, 5, 0);
    physics_test_expect_vec(b.max, 3, 5, 3);

    Collider unknown = {};
    unknown.type = (ColliderType)42;
    collider_compute_aabb(&b, &unknown, {4, 4, 4}, kId, 1.0f);
    // An unknown type yields a zero box at the world origin; the position (4, 4, 4) is not used.
    physics_test_expect_vec(b.min, 0, 0, 0);
    physics_test_expect_vec(b.max, 0, 0, 0);
}

TEST(PhysicsShapes, BoxTurnedAboutZSwapsItsExtents) {
    vec3 e;
    physics_rotated_extents(&e, {1, 2, 3}, physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.5f));
    // A quarter turn about z sends the y extent to x and the x extent to y. Extents stay positive,
    // as they are half sizes and not directions.
    physics_test_expect_vec(e, 2, 1, 3);
    // Not normalised on entry: the routine normalises.
    const quat q = physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.5f);
    physics_rotated_extents(&e, {1, 2, 3}, quat{q.x * 4, q.y * 4, q.z * 4, q.w * 4});
    physics_test_expect_vec(e, 2, 1, 3);
    physics_rotated_extents(&e, {1, 2, 3}, quat{0, 0, 0, 0});
    // The zero quaternion cannot be normalised, yet the result is zero extents and not NaN.
    physics_test_expect_vec(e, 0, 0, 0);

    aabb b;
    const Collider bx = physics_test_box({1, 0, 0}, {1, 2, 3});
    collider_compute_aabb(&b, &bx, {0, 0, 0}, q, 1.0f);
    physics_test_expect_vec(b.min, -2, 0, -3);  // centre (0, 1, 0), extents (2, 1, 3)
    physics_test_expect_vec(b.max, 2, 2, 3);
}

// A zero quaternion rotates every vector to zero, so only parts that are never rotated survive.
// The sphere loses its centre offset but keeps radius 1 * 2 = 2 around (1, 2, 3). The box loses
// offset and extents alike and shrinks to a point.
TEST(PhysicsShapes, ZeroRotationCollapsesOntoThePosition) {
    const quat zero = {0, 0, 0, 0};
    aabb b;
    const Collider sph = physics_test_sphere({5, 5, 5}, 1.0f);
    collider_compute_aabb(&b, &sph, {1, 2, 3}, zero, 2.0f);
    physics_test_expect_vec(b.min, -1, 0, 1);
    physics_test_expect_vec(b.max, 3, 4, 5);
    const Collider bx = physics_test_box({5, 5, 5}, {1, 1, 1});
    collider_compute_aabb(&b, &bx, {1, 2, 3}, zero, 2.0f);
    physics_test_expect_vec(b.min, 1, 2, 3);
    physics_test_expect_vec(b.max, 1, 2, 3);
}

TEST(PhysicsShapes, TerrainBoxFromPatchesOrSamples) {
    // Samples sit on cell corners, so 2 x 2 cells need 3 x 3 heights. Heights are multiplied by
    // scale.y: the range -2 to 6 becomes -1 to 3. The sides are the cell counts times scale.x and
    // scale.z, 2 and 4.
    i16 heights[9] = {0, 4, 0, -2, 0, 0, 0, 0, 6};  // 2 x 2 cells
    Collider t = {};
    t.type = ColliderType_Terrain;
    t.terrain.heights = heights;
    t.terrain.rows = 2;
    t.terrain.cols = 2;
    t.terrain.scale = {1.0f, 0.5f, 2.0f};
    aabb b;
    collider_compute_aabb(&b, &t, {0, 0, 0}, kId, 1.0f);
    physics_test_expect_vec(b.min, 0, -1, 0);
    physics_test_expect_vec(b.max, 2, 3, 4);

    TerrainSummary patches[2] = {};
    patches[0].min = -10;
    patches[0].max = 1;
    patches[1].min = 0;
    patches[1].max = 20;
    // With summaries present the samples no longer set the height range, although heights is still
    // filled in. The patches span -10 to 20, which scale.y turns into -5 to 10; the sides still
    // follow from rows and cols.
    t.terrain.patches = patches;
    t.terrain.patch_rows = 1;
    t.terrain.patches_per_row = 2;
    collider_compute_aabb(&b, &t, {0, 0, 0}, kId, 1.0f);
    physics_test_expect_vec(b.min, 0, -5, 0);
    physics_test_expect_vec(b.max, 2, 10, 4);
}

TEST(PhysicsShapes, TerrainWithoutSamplesHasNaNBox) {
    Collider t = {};
    t.type = ColliderType_Terrain;
    t.terrain.scale = {1, 1, 1};
    aabb b;
    collider_compute_aabb(&b, &t, {0, 0, 0}, kId, 1.0f);
    // The check accepts a NaN in whichever component it lands. It needs isnan, since NaN compares
    // unequal to every value, itself included.
    const bool any_nan = isnan(b.min.x) || isnan(b.min.y) || isnan(b.min.z) || isnan(b.max.x) || isnan(b.max.y) ||
                         isnan(b.max.z);
    EXPECT_TRUE(any_nan);
}

TEST(PhysicsShapes, TriMeshBoxFromBlobBounds) {
    alignas(16) u8 blob[128] = {};
    const aabb local = {{-1, 0, 0}, {1, 2, 4}};
    memcpy(blob + PHYSICS_TRIMESH_BOUNDS_OFFSET, &local, sizeof(local));
    Collider m = {};
    m.type = ColliderType_TriMesh;
    // The collider holds the blob's address as an integer and does not own it, so the blob must
    // stay alive while m is used. Only the bounds are filled in, which is enough for both the box
    // and the radius.
    m.trimesh = (u64)(uintptr_t)blob;
    aabb b;
    collider_compute_aabb(&b, &m, {10, 0, 0}, kId, 2.0f);
    physics_test_expect_vec(b.min, 8, 0, 0);
    physics_test_expect_vec(b.max, 12, 4, 8);
    // Taken from the local bounds without position or scale: half sizes 1, 1 and 2 give sqrt(6).
    EXPECT_NEAR(physics_shape_radius(&m), sqrtf(1 + 1 + 4), 1e-5f);
}

// An equal, nonzero group decides by its sign alone. Otherwise each side's mask must contain the
// other's category, and group 0 counts as no group even when both have it. In the sixth case mask
// 4 accepts category 4, but mask 1 rejects category 2.
TEST(PhysicsShapes, FilterRule) {
    struct Case {
        PhysicsFilter a, b;
        b32 touch;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 1},          // all-zero meets all-zero
        {{2, 2, 5}, {4, 4, 5}, 1},          // same positive group beats the masks
        {{1, ~0u, -5}, {1, ~0u, -5}, 0},    // same negative group never touches
        {{2, 2, 5}, {4, 4, -5}, 0},         // different groups: masks decide (exclude)
        {{2, 4, 5}, {4, 2, -5}, 1},         // different groups: masks decide (accept)
        {{2, 4, 0}, {4, 1, 0}, 0},          // one direction fails
        {{0, 0, 0}, {1, 1, 0}, 1},          // zero filter is category 1, all mask bits
        {{0, 0, 0}, {2, 2, 0}, 0},          // ... which mask 2 does not accept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(physics_filter_test(&c.a, &c.b), c.touch) << c.a.category << "/" << c.a.mask << "/" << c.a.group
                                                             << " vs " << c.b.category << "/" << c.b.mask << "/"
                                                             << c.b.group;
        // The rule must be symmetric, so the order in which a pair is found cannot change the
        // outcome.
        EXPECT_EQ(physics_filter_test(&c.b, &c.a), c.touch);
    }
    // Zeros are replaced by the defaults while packing: category 1 in the high word, all mask bits
    // in the low word.
    EXPECT_EQ(physics_filter_pack(0, 0), 0x1FFFFFFFFull);
    EXPECT_EQ(physics_filter_pack(3, 5), 0x300000005ull);
    // The raw form arrives with the category in the low word and the mask in the high word, so the
    // two halves trade places.
    EXPECT_EQ(physics_filter_pack_raw(0x0000000500000003ull), 0x300000005ull);
}

TEST(PhysicsShapes, ScaleTouchesOnlyPrimitives) {
    Collider c = physics_test_capsule({1, 0, 0}, {0, 1, 0}, 0.5f);
    collider_scale(&c, 2.0f);
    physics_test_expect_vec(c.capsule.point_a, 2, 0, 0);
    physics_test_expect_vec(c.capsule.point_b, 0, 2, 0);
    EXPECT_FLOAT_EQ(c.capsule.radius, 1.0f);
    Collider tri, before;
    collider_make_triangle(&tri, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    before = tri;
    collider_scale(&tri, 3.0f);
    // The triangle comes back byte for byte, so a caller cannot rely on collider_scale to apply a
    // scale to this shape.
    EXPECT_EQ(memcmp(&tri, &before, sizeof(tri)), 0);
}

TEST(PhysicsShapes, RotationsAndTransforms) {
    const quat q = physics_test_axis_angle({0, 1, 0}, (f32)M_PI * 0.5f);
    vec3 v;
    physics_quat_rotate(&v, {1, 0, 0}, q);
    physics_test_expect_vec(v, 0, 0, -1);
    physics_quat_rotate_inverse(&v, v, q);
    physics_test_expect_vec(v, 1, 0, 0);
    // The order is scale, rotate, translate: (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then
    // (0, 1, -2). The inverse below undoes these in reverse, with v as both input and output.
    physics_transform_point(&v, {1, 0, 0}, {0, 1, 0}, q, 2.0f);
    physics_test_expect_vec(v, 0, 1, -2);
    physics_inverse_transform_point(&v, v, {0, 1, 0}, q, 2.0f);
    physics_test_expect_vec(v, 1, 0, 0);
    physics_quat_rotate(&v, {1, 2, 3}, quat{0, 0, 0, 0});
    physics_test_expect_vec(v, 0, 0, 0);

    quat r;
    physics_quat_from_to(&r, {1, 0, 0}, {0, 1, 0});
    physics_quat_rotate(&v, {1, 0, 0}, r);
    physics_test_expect_vec(v, 0, 1, 0);
    physics_quat_from_to(&r, {0, 1, 0}, {0, -1, 0});  // opposite: half turn about x x a
    physics_quat_rotate(&v, {0, 1, 0}, r);
    physics_test_expect_vec(v, 0, -1, 0);
    EXPECT_NEAR(r.w, 0.0f, 1e-6f);
    physics_quat_from_to(&r, {1, 0, 0}, {-1, 0, 0});  // x x a vanishes: about z x a
    physics_quat_rotate(&v, {1, 0, 0}, r);
    physics_test_expect_vec(v, -1, 0, 0);
    physics_quat_from_x(&r, {0, 0, 1});
    physics_quat_rotate(&v, {1, 0, 0}, r);
    physics_test_expect_vec(v, 0, 0, 1);

    vec3 t1, t2;
    // The axis already has unit length, 0.36 + 0.64 = 1.
    const vec3 axis = {0.0f, 0.6f, 0.8f};
    physics_perpendicular_axes(axis, &t1, &t2);
    EXPECT_NEAR(t1.x * axis.x + t1.y * axis.y + t1.z * axis.z, 0.0f, 1e-6f);
    EXPECT_NEAR(t2.x * t1.x + t2.y * t1.y + t2.z * t1.z, 0.0f, 1e-6f);
    EXPECT_NEAR(sqrtf(t1.x * t1.x + t1.y * t1.y + t1.z * t1.z), 1.0f, 1e-6f);
    EXPECT_NEAR(sqrtf(t2.x * t2.x + t2.y * t2.y + t2.z * t2.z), 1.0f, 1e-6f);
}

TEST(PhysicsShapes, BoxHelpersAndMotion) {
    aabb a, b, u;
    physics_aabb_make(&a, {0, 0, 0}, {1, 1, 1});
    physics_aabb_make(&b, {-1, 0.5f, 0}, {0.5f, 2, 1});
    physics_aabb_union(&u, &a, &b);
    physics_test_expect_vec(u.min, -1, 0, 0);
    physics_test_expect_vec(u.max, 1, 2, 1);

    const vec3 vel[2] = {{2, 0, -1}, {0, 0, 10}};
    PhysicsMotion m;
    // vel holds the linear velocity first and the angular one second. Over 0.5 the spin would
    // reach 10 * 0.5 * 1 = 5, which is cut to the radius 1; half of the last argument, 0.1, is
    // then added.
    physics_motion_bounds(&m, vel, 0.5f, 1.0f, 0.2f);
    physics_test_expect_vec(m.displacement, 1, 0, -0.5f);
    EXPECT_NEAR(m.margin, 1.0f + 0.1f, 1e-6f);  // the angular reach is capped at the radius
    aabb out;
    physics_aabb_expand_motion(&out, &m, &a);
    // The displacement stretches only the side it points to, while the margin grows both. In x the
    // minimum is 0 - 1.1 and the maximum 1 + 1 + 1.1; in z the minimum is 0 - 0.5 - 1.1.
    physics_test_expect_vec(out.min, -1.1f, -1.1f, -1.6f);
    physics_test_expect_vec(out.max, 3.1f, 2.1f, 2.1f);
    EXPECT_EQ(memcmp(&out, &a, sizeof(a)), 0);  // the box is updated in place

    const PhysicsBoundSphere s1 = {1.0f, {3, 4, 0}}, s2 = {0.5f, {0, 0, 0}};
    EXPECT_FLOAT_EQ(physics_sphere_reach(&s1, 0.01f), 1.0f + 5.0f + 0.005f);
    // The pair reach is the distance between the centres plus both radii: 5 + 1 + 0.5.
    EXPECT_FLOAT_EQ(physics_sphere_pair_reach(&s1, &s2), 6.5f);
}

TEST(PhysicsShapes, ContactRecordsToWorldAndSwapped) {
    ColliderContact c = {};
    c.point_a = {1, 0, 0};
    c.point_b = {2, 0, 0};
    c.normal_a = {1, 0, 0};
    c.normal_b = {-1, 0, 0};
    c.distance = 1.0f;
    c.subshape = 7;
    c.feature_a = 3;
    c.feature_b = 4;
    physics_contact_transform(&c, {0, 0, 5}, physics_test_axis_angle({0, 0, 1}, (f32)M_PI * 0.5f), 2.0f);
    physics_test_expect_vec(c.point_a, 0, 2, 5);
    physics_test_expect_vec(c.point_b, 0, 4, 5);
    physics_test_expect_vec(c.normal_a, 0, 1, 0);  // rotation only: the scale stays out of normals
    // The distance is not multiplied by the scale 2, unlike the gap between the points, which is
    // now 2. Code that scales a contact has to know which of the two it reads.
    EXPECT_EQ(c.distance, 1.0f);
    EXPECT_EQ(c.subshape, 7);
    physics_contact_swap(&c);
    physics_test_expect_vec(c.point_a, 0, 4, 5);
    physics_test_expect_vec(c.normal_a, 0, -1, 0);
    EXPECT_EQ(c.feature_a, 4);
    EXPECT_EQ(c.feature_b, 3);
    EXPECT_EQ(c.distance, 1.0f);
}

TEST(PhysicsShapes, FloatSortKeyFollowsFloatOrder) {
    const f32 values[] = {-INFINITY, -3.5f, -1e-30f, -0.0f, 0.0f, 1e-30f, 2.0f, INFINITY};
    for (size_t i = 1; i < sizeof(values) / sizeof(values[0]); ++i)
        EXPECT_LE(physics_float_sort_key(values[i - 1]), physics_float_sort_key(values[i])) << i;
    EXPECT_LT(physics_float_sort_key(-1.0f), physics_float_sort_key(1.0f));
    // The second argument's sign is multiplied in, not copied: (-2, -1) gives 2 and (-2, 1) stays
    // -2, where copysign would give 2.
    EXPECT_EQ(physics_sign_transfer(2.0f, -1.0f), -2.0f);
    EXPECT_EQ(physics_sign_transfer(-2.0f, -1.0f), 2.0f);
    EXPECT_EQ(physics_sign_transfer(-2.0f, 1.0f), -2.0f);
}

// The extern is required: a const at namespace scope otherwise has internal linkage in C++ and
// would not refer to the shared records.
extern const TypeRecord reflect_type_Collider;
extern const TypeRecord reflect_type_ColliderBody;

TEST(PhysicsShapes, ColliderUnionIsReflectedPerShape) {
    const TypeRecord& t = reflect_type_Collider;
    ASSERT_EQ(t.field_count, 2u);
    EXPECT_STREQ(t.fields[0].name, "type");
    EXPECT_EQ(t.fields[0].type, (u32)FIELD_TYPE_ENUM);
    ASSERT_EQ(t.fields[1].type, (u32)FIELD_TYPE_UNION);
    // Field 0, the type, selects the active union member, so its place in the struct is part of
    // the contract.
    EXPECT_EQ(t.fields[1].union_tag_field, 0);
    const UnionDesc* u = t.fields[1].union_info;
    ASSERT_NE(u, nullptr);
    const char* names[] = {"sphere", "capsule", "box", "triangle", "terrain", "trimesh"};
    ASSERT_EQ(u->member_count, 6u);
    for (u64 k = 0; k < 6; ++k) {
        EXPECT_STREQ(u->members[k].name, names[k]);
        // Each tag equals the member's position, so the names here must stay in the order of the
        // enum values.
        EXPECT_EQ(u->members[k].tag, (i64)k);
    }
    const TypeRecord& body = reflect_type_ColliderBody;
    const char* fields[] = {"collider", "pos", "rot", "scale", "filter"};
    ASSERT_EQ(body.field_count, 5u);
    for (u64 k = 0; k < 5; ++k) EXPECT_STREQ(body.fields[k].name, fields[k]);
}

// The sort moves indices and leaves the keys alone. Equal keys (3, 1 and 5 occur twice) may come
// out in either order, so the test checks for a permutation with non-increasing keys instead of
// one fixed list.
TEST(PhysicsShapes, HeapSortOrdersIndicesByDescendingKey) {
    const i32 keys[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    const i32 n = (i32)(sizeof(keys) / sizeof(keys[0]));
    i32 idx[n];
    for (i32 k = 0; k < n; ++k) idx[k] = k;
    physics_heap_sort_desc(idx, n, keys);
    bool seen[n] = {};
    for (i32 k = 0; k < n; ++k) {
        ASSERT_FALSE(seen[idx[k]]);
        seen[idx[k]] = true;
        if (k > 0) {
            EXPECT_GE(keys[idx[k - 1]], keys[idx[k]]) << k;
        }
    }
    // Index 5 holds the 9, the single largest key, so this position is certain despite the ties.
    EXPECT_EQ(idx[0], 5);
    i32 one[1] = {0};
    physics_heap_sort_desc(one, 1, keys);
    EXPECT_EQ(one[0], 0);
    // A count of 0 must not touch the index pointer, which is null here.
    physics_heap_sort_desc(nullptr, 0, keys);
}
