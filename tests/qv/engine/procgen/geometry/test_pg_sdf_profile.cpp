/*
 * Checks how pg_profile_from_sdf traces the zero contour of a distance field into chains of
 * (radius, height) points, and how pg_lathe_sdf sweeps such chains into a mesh. The small field
 * functions go into a descriptor through profile_desc, and Profile runs the extraction in its
 * constructor, so a test reads finished points, chains and stats. Fields that need data take it
 * through the descriptor's user pointer. Polyline simplification is tested on plain arrays, and
 * the death tests at the end pin down the refused arguments.
 */
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_profile.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"

namespace {

f32 unit_ball(const vec3* p, void*) { return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - 1.f; }

// Tori around the y axis (tube radius 0.3 around the circle of radius 1), one per unit of height.
f32 ring_stack(const vec3* p, void* user) {
    // user must point to a live u32 ring count; a test that picks this field has to set d.user
    // before extraction.
    const u32 rings = *(const u32*)user;
    const f32 r = sqrtf(p->x * p->x + p->z * p->z) - 1.f;
    f32 best = 1e9f;
    for (u32 k = 0; k < rings; ++k) {
        // Ring k is centred at height k + 0.5 and its tube reaches from k + 0.2 to k + 0.8, so
        // neighbours stay 0.4 apart and give separate chains.
        const f32 dy = p->y - ((f32)k + 0.5f);
        best = fminf(best, sqrtf(r * r + dy * dy) - 0.3f);
    }
    return best;
}

// Two balls of radius 0.5 on the axis, at y = -1 and y = 1.
f32 two_balls(const vec3* p, void*) {
    const f32 a = sqrtf(p->x * p->x + (p->y + 1) * (p->y + 1) + p->z * p->z) - 0.5f;
    const f32 b = sqrtf(p->x * p->x + (p->y - 1) * (p->y - 1) + p->z * p->z) - 0.5f;
    return fminf(a, b);
}

// A box of half size 0.6 turned 30 degrees about y.
f32 turned_box(const vec3* p, void*) {
    const f32 c = 0.8660254f, s = 0.5f;
    // The point is rotated into the box's own frame, then folded into one octant, so each
    // component is the signed distance to a face pair.
    const f32 x = fabsf(c * p->x - s * p->z) - 0.6f, y = fabsf(p->y) - 0.6f, z = fabsf(s * p->x + c * p->z) - 0.6f;
    const f32 out = sqrtf(fmaxf(x, 0) * fmaxf(x, 0) + fmaxf(y, 0) * fmaxf(y, 0) + fmaxf(z, 0) * fmaxf(z, 0));
    // Only one term is nonzero at a time: out is 0 inside the box, and the min is 0 outside it.
    return out + fminf(fmaxf(x, fmaxf(y, z)), 0.f);
}

f32 tiny_ball(const vec3* p, void*) { return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - 0.05f; }

PgProfileDesc profile_desc(PgSdfFn f, f32 radius, f32 y0, f32 y1) {
    // Resolution, tolerance, symmetry_samples and user stay 0 unless a test sets them afterwards.
    PgProfileDesc d = {};
    d.field = f;
    d.radius = radius;
    d.y_min = y0;
    d.y_max = y1;
    return d;
}

struct Profile {
    std::vector<vec2> pts = std::vector<vec2>(4096);
    std::vector<PgProfileChain> chains = std::vector<PgProfileChain>(64);
    PgProfileStats st{};
    u32 n = 0;
    // The buffers have default initializers, so they are already sized when the body passes their
    // storage on; the capacities here must match those sizes.
    explicit Profile(const PgProfileDesc& d) { n = pg_profile_from_sdf(pts.data(), 4096, chains.data(), 64, &d, &st); }
};

TEST(PgProfile, SphereGivesOneOpenChainFromAxisToAxis) {
    TestLaneScope lane;
    PgProfileDesc d = profile_desc(unit_ball, 1.5f, -1.5f, 1.5f);
    const Profile p(d);
    ASSERT_EQ(p.st.chains, 1u);
    EXPECT_EQ(p.chains[0].closed, 0u);
    const vec2 a = p.pts[p.chains[0].first], b = p.pts[p.chains[0].first + p.chains[0].count - 1];
    EXPECT_NEAR(a.x, 0, 1e-3f);
    EXPECT_NEAR(a.y, -1, 1e-3f);
    EXPECT_NEAR(b.x, 0, 1e-3f);
    EXPECT_NEAR(b.y, 1, 1e-3f);
    EXPECT_EQ(p.st.ends_off_axis, 0u);
    EXPECT_LT(p.st.axisym_error, 1e-4f);
    EXPECT_EQ(p.st.points, p.n);
    EXPECT_EQ(p.n, p.st.raw_points);  // tolerance 0 keeps every crossing
    // The domain is 3 high and resolution was left at 0, which acts as 64.
    EXPECT_FLOAT_EQ(p.st.cell, 3.f / 64.f);
}

TEST(PgProfile, TorusGivesOneClosedLoop) {
    TestLaneScope lane;
    u32 one = 1;
    PgProfileDesc d = profile_desc(ring_stack, 1.5f, 0, 1);
    d.user = &one;
    const Profile p(d);
    ASSERT_EQ(p.st.chains, 1u);
    EXPECT_EQ(p.chains[0].closed, 1u);
    const vec2 a = p.pts[p.chains[0].first], b = p.pts[p.chains[0].first + p.chains[0].count - 1];
    // Compared exactly: a closed chain stores its first point again as its last, and count
    // includes that repeat.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(p.st.ends_off_axis, 0u);
}

TEST(PgProfile, StackedSolidsCutAndAsymmetricFields) {
    TestLaneScope lane;
    const Profile two(profile_desc(two_balls, 1, -2, 2));
    ASSERT_EQ(two.st.chains, 2u);
    EXPECT_LT(two.pts[two.chains[0].first].y, 0.f);  // the lower one is found first
    const Profile cut(profile_desc(unit_ball, 1.5f, -1.5f, 0.5f));
    EXPECT_EQ(cut.st.chains, 1u);
    // The domain ends at y = 0.5, where the ball still has radius sqrt(1 - 0.25) = 0.87, so the
    // upper end stops away from the axis.
    EXPECT_EQ(cut.st.ends_off_axis, 1u);
    const Profile box(profile_desc(turned_box, 1.5f, -1, 1));
    EXPECT_GE(box.st.chains, 1u);
    // The box's side is 0.6 from the axis at a face centre but 0.85 at an edge, so the field
    // changes around the axis.
    EXPECT_GT(box.st.axisym_error, 0.05f);
}

TEST(PgProfile, PolylineSimplify) {
    std::vector<vec2> line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    std::vector<u8> keep(5);
    std::vector<u32> stack(20);
    EXPECT_EQ(pg_polyline_simplify(line.data(), 5, 0.01f, keep.data(), stack.data()), 2u);
    EXPECT_EQ(keep[0] + keep[4], 2);
    // Zero tolerance switches simplification off, so even points exactly on the line survive.
    EXPECT_EQ(pg_polyline_simplify(line.data(), 5, 0, keep.data(), stack.data()), 5u);
    line[2].y = 0.5f;
    // Point 2 is 0.5 from the line between the ends, more than 0.3, so it is kept and splits the
    // run in two.
    EXPECT_EQ(pg_polyline_simplify(line.data(), 5, 0.3f, keep.data(), stack.data()), 3u);  // (1, 0) lies 0.24 off
    EXPECT_EQ(keep[2], 1);
    EXPECT_EQ(pg_polyline_simplify(line.data(), 0, 0.1f, keep.data(), stack.data()), 0u);
}

TEST(PgLatheSdf, SixtyFiveRingsReportAllAndLatheSixtyFour) {
    PgTestMesh m;
    TestLogCapture log;
    u32 rings = 65;
    PgProfileDesc d = profile_desc(ring_stack, 1.5f, 0, 65);
    d.user = &rings;
    // Eight steps per unit of the 65 units of height put nearly five across a tube of 0.6.
    d.resolution = 520;
    d.tolerance = 0.01f;
    d.symmetry_samples = 1;
    EXPECT_EQ(pg_lathe_sdf(m.get(), &d, 12), 64u);
    // The log counts the chains found, while the return value counts those lathed, so the two
    // differ by one here.
    EXPECT_EQ(log.count(LOG_INFO, "pg_lathe_sdf: 65 chain(s), "), 1) << log.text();
    EXPECT_GT(pg_mesh_triangle_count(m.get()), 64u * 12u);
}

TEST(PgLatheSdf, SphereLathesIntoAClosedOutwardSolid) {
    PgTestMesh m;
    PgProfileDesc d = profile_desc(unit_ball, 1.5f, -1.5f, 1.5f);
    d.tolerance = 0.002f;
    EXPECT_EQ(pg_lathe_sdf(m.get(), &d, 32), 1u);
    // The helper returns six times the signed volume, hence the division; 4.18879 is 4/3 pi, and
    // an inward winding would make the result negative.
    EXPECT_NEAR(pg_test_signed_volume6(m.get()) / 6.0, 4.18879, 0.1);
}

TEST(PgLatheSdf, ChainLeftOnTheAxisIsSkippedAndCounted) {
    PgTestMesh m;
    TestLogCapture log;
    PgProfileDesc d = profile_desc(tiny_ball, 1, -1, 1);
    d.tolerance = 1.f;  // keeps only the two ends, both on the axis
    EXPECT_EQ(pg_lathe_sdf(m.get(), &d, 16), 0u);
    EXPECT_EQ(pg_mesh_vertex_count(m.get()), 0u);
    EXPECT_EQ(log.count(LOG_INFO, "1 skipped on the axis"), 1) << log.text();
}

TEST(PgProfileDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](PgProfileDesc d, u32 cap) {
        TestLaneScope lane;
        std::vector<vec2> pts(4);
        pg_profile_from_sdf(cap ? pts.data() : nullptr, cap, nullptr, 0, &d, nullptr);
    };
    EXPECT_DEATH(run(profile_desc(nullptr, 1, 0, 1), 4), PG_PROFILE_MSG_NO_FIELD);
    // A zero radius and a zero height range end in the same message.
    EXPECT_DEATH(run(profile_desc(unit_ball, 0, 0, 1), 4), PG_PROFILE_MSG_EMPTY_DOMAIN);
    EXPECT_DEATH(run(profile_desc(unit_ball, 1, 1, 1), 4), PG_PROFILE_MSG_EMPTY_DOMAIN);
    EXPECT_DEATH(run(profile_desc(unit_ball, 1, 0, 1), 1), PG_PROFILE_MSG_NO_STORAGE);
    EXPECT_DEATH(pg_lathe_sdf(nullptr, nullptr, 8), PG_LATHE_SDF_MSG_BAD_ARGUMENTS);
}

}  // namespace
