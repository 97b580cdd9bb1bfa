#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_outline.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"

namespace {

std::vector<vec2> square(bool ccw, f32 size = 2.f) {
    std::vector<vec2> p = {{0, 0}, {size, 0}, {size, size}, {0, size}};
    if (!ccw) pg_outline_reverse(p.data(), 4);
    return p;
}

TEST(PgOutline, GeneratorsWriteTheirPointCounts) {
    vec2 out[64];
    EXPECT_EQ(pg_outline_polygon(out, {0, 0}, 1.f, 0, 0.f), 3u);
    EXPECT_NEAR(out[1].x, cosf(2 * kPi / 3), 1e-6f);
    EXPECT_EQ(pg_outline_circle(out, {0, 0}, 1.f, 0), 0u);
    EXPECT_EQ(pg_outline_circle(out, {1, 2}, 2.f, 8), 8u);
    EXPECT_NEAR(out[2].x, 1.f, 1e-6f);
    EXPECT_NEAR(out[2].y, 4.f, 1e-6f);
    EXPECT_EQ(pg_outline_ellipse(out, 4, 2.f, 1.f, 0.f), 4u);
    EXPECT_NEAR(out[1].y, 1.f, 1e-6f);
    EXPECT_NEAR(out[2].x, -2.f, 1e-6f);
    // A star alternates its radii from the rotation on; fewer than 2 points make 2.
    EXPECT_EQ(pg_outline_star(out, {0, 0}, 2.f, 1.f, 5, 0.f), 10u);
    EXPECT_NEAR(out[0].x, 2.f, 1e-6f);
    EXPECT_NEAR(sqrtf(out[1].x * out[1].x + out[1].y * out[1].y), 1.f, 1e-6f);
    EXPECT_EQ(pg_outline_star(out, {0, 0}, 2.f, 1.f, 0, 0.f), 4u);
    EXPECT_EQ(pg_outline_rounded_rect(out, {0, 0}, {4, 2}, 0.5f, 0), 8u);
    EXPECT_EQ(pg_outline_rounded_rect(out, {0, 0}, {4, 2}, 5.f, 3), 16u);
    // The radius is held to 0.99 of the half extent: the first arc starts below the centre.
    EXPECT_NEAR(out[0].y, -1.f, 1e-5f);
    EXPECT_NEAR(out[0].x, 2.f - 0.99f, 1e-5f);
    EXPECT_EQ(pg_outline_gear(out, 64, {0, 0}, 1.f, 1.2f, 2, 0.5f, 0.1f), 12u);
    EXPECT_NEAR(out[1].x, 1.2f * cosf(0.1f * 2 * kPi / 3), 1e-5f);
    EXPECT_EQ(pg_outline_gear(out, 11, {0, 0}, 1.f, 1.2f, 3, 0.5f, 0.1f), 0u);
    EXPECT_EQ(pg_outline_teardrop(out, 0, {0, 0}, 1.f, 2.f), 4u);
    EXPECT_NEAR(out[1].y, 2.f, 1e-6f);  // the top is pulled up to radius x tip
    EXPECT_NEAR(out[1].x, 0.f, 1e-6f);
    EXPECT_NEAR(out[3].y, -1.f, 1e-6f);  // the lower half stays circular
}

TEST(PgOutline, BlobIsSeededAndCircularWithoutWobble) {
    vec2 a[32], b[32], c[32];
    EXPECT_EQ(pg_outline_blob(a, 32, {1, 1}, 2.f, 0.3f, 3, 7), 32u);
    pg_outline_blob(b, 32, {1, 1}, 2.f, 0.3f, 3, 7);
    pg_outline_blob(c, 32, {1, 1}, 2.f, 0.3f, 3, 8);
    bool differs = false;
    for (u32 i = 0; i < 32; ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        differs |= a[i].x != c[i].x;
    }
    EXPECT_TRUE(differs);
    pg_outline_blob(a, 32, {1, 1}, 2.f, 0.f, 3, 7);
    for (u32 i = 0; i < 32; ++i) EXPECT_NEAR(hypotf(a[i].x - 1, a[i].y - 1), 2.f, 1e-5f);
    EXPECT_EQ(pg_outline_blob(a, 1, {0, 0}, 1.f, 0.f, 0, 0), 3u);
}

TEST(PgOutline, MeasuresOfARectangle) {
    vec2 r[4];
    pg_outline_rect(r, {1, 1}, {2, 1});
    EXPECT_FLOAT_EQ(pg_outline_area(r, 4), 2.f);
    EXPECT_FLOAT_EQ(pg_outline_perimeter(r, 4), 6.f);
    const vec2 c = pg_outline_centroid(r, 4);
    EXPECT_NEAR(c.x, 1.f, 1e-6f);
    EXPECT_NEAR(c.y, 1.f, 1e-6f);
    EXPECT_EQ(pg_outline_contains(r, 4, {1, 1}), 1u);
    EXPECT_EQ(pg_outline_contains(r, 4, {2.5f, 1}), 0u);
    pg_outline_reverse(r, 4);
    EXPECT_FLOAT_EQ(pg_outline_area(r, 4), -2.f);
    EXPECT_EQ(pg_outline_area(r, 0), 0.f);
    // An outline without area has its first point as centroid.
    const vec2 line[3] = {{3, 4}, {5, 4}, {7, 4}};
    EXPECT_EQ(pg_outline_centroid(line, 3).x, 3.f);
}

TEST(PgOutline, ResampleWalksEvenlyAlongThePerimeter) {
    const std::vector<vec2> sq = square(true);
    vec2 out[8];
    ASSERT_EQ(pg_outline_resample(out, 8, sq.data(), 4, 8), 8u);
    const vec2 expect[8] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_NEAR(out[i].x, expect[i].x, 1e-5f) << i;
        EXPECT_NEAR(out[i].y, expect[i].y, 1e-5f) << i;
    }
    EXPECT_EQ(pg_outline_resample(out, 7, sq.data(), 4, 8), 0u);
    EXPECT_EQ(pg_outline_resample(out, 8, sq.data(), 2, 8), 0u);
    const vec2 dot[3] = {{1, 1}, {1, 1}, {1, 1}};
    EXPECT_EQ(pg_outline_resample(out, 8, dot, 3, 4), 0u);
}

TEST(PgOutline, ChamferCutsEachCornerInTwo) {
    const vec2 tri[3] = {{0, 0}, {4, 0}, {0, 4}};
    vec2 out[6];
    ASSERT_EQ(pg_outline_chamfer(out, 6, tri, 3, 1.f), 6u);
    EXPECT_NEAR(out[0].x, 0.f, 1e-6f);  // toward the previous point (0, 4)
    EXPECT_NEAR(out[0].y, 1.f, 1e-6f);
    EXPECT_NEAR(out[1].x, 1.f, 1e-6f);  // toward the next point (4, 0)
    EXPECT_EQ(pg_outline_chamfer(out, 5, tri, 3, 1.f), 0u);
    // The cut never passes half of an edge.
    pg_outline_chamfer(out, 6, tri, 3, 100.f);
    EXPECT_NEAR(out[1].x, 2.f, 1e-6f);
}

TEST(PgOutline, FilletRoundsCornersAndKeepsStraightPoints) {
    const vec2 pts[5] = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}};  // point 1 is straight
    vec2 out[64];
    const u32 n = pg_outline_fillet(out, 64, pts, 5, 0.5f, 0);
    EXPECT_EQ(n, 4u * 5u + 1u);
    EXPECT_EQ(out[5].x, 1.f);
    EXPECT_EQ(out[5].y, 0.f);
    // The arc of corner (2, 0) runs from (1.5, 0) to (2, 0.5) around (1.5, 0.5).
    EXPECT_NEAR(out[6].x, 1.5f, 1e-5f);
    EXPECT_NEAR(out[6].y, 0.f, 1e-5f);
    EXPECT_NEAR(out[10].x, 2.f, 1e-5f);
    EXPECT_NEAR(out[10].y, 0.5f, 1e-5f);
    for (u32 k = 6; k <= 10; ++k) EXPECT_NEAR(hypotf(out[k].x - 1.5f, out[k].y - 0.5f), 0.5f, 1e-5f);
    EXPECT_EQ(pg_outline_fillet(out, 12, pts, 5, 0.5f, 0), 0u);
}

TEST(PgOutline, OffsetGrowsEitherOrientation) {
    for (bool ccw : {true, false}) {
        SCOPED_TRACE(ccw);
        const std::vector<vec2> sq = square(ccw);
        vec2 out[64];
        ASSERT_EQ(pg_outline_offset(out, 64, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_MITER, 0.f, 0), 4u);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(fabsf(out[i].x - 1.f), 2.f, 1e-5f);
            EXPECT_NEAR(fabsf(out[i].y - 1.f), 2.f, 1e-5f);
        }
        // Round joins: trunc(0.25 x 16) + 1 = 5 segments, 6 points a corner.
        ASSERT_EQ(pg_outline_offset(out, 64, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_ROUND, 0.f, 0), 24u);
        for (u32 i = 0; i < 24; ++i) {
            const vec2 c = sq[i / 6];
            EXPECT_NEAR(hypotf(out[i].x - c.x, out[i].y - c.y), 1.f, 1e-5f);
        }
        EXPECT_EQ(pg_outline_offset(out, 64, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_BEVEL, 0.f, 0), 8u);
        EXPECT_EQ(pg_outline_offset(out, 23, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_ROUND, 0.f, 0), 0u);
    }
    // Miter limit: 1/c = sqrt(2) for a right angle.
    const std::vector<vec2> sq = square(true);
    vec2 out[16];
    EXPECT_EQ(pg_outline_offset(out, 16, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_MITER, 1.2f, 0), 8u);
    EXPECT_EQ(pg_outline_offset(out, 16, sq.data(), 4, 1.f, PG_OUTLINE_JOIN_MITER, 0.5f, 0), 4u);
    // Inner corners always take the two bevel points: shrinking does.
    EXPECT_EQ(pg_outline_offset(out, 16, sq.data(), 4, -0.5f, PG_OUTLINE_JOIN_MITER, 0.f, 0), 8u);
    EXPECT_NEAR(out[0].x, 0.5f, 1e-6f);  // along the normal of the edge arriving from (0, 2)
    EXPECT_NEAR(out[0].y, 0.f, 1e-6f);
}

TEST(PgOutline, EdgeWavesInsertPointsAlongTheSelectedEdges) {
    const std::vector<vec2> sq = square(true);
    vec2 out[256];
    PgEdgeWaveDesc d = {};
    d.waves = 0;
    d.amplitude = 0.1f;
    EXPECT_EQ(pg_outline_zigzag(out, 256, sq.data(), 4, &d), 0u);
    d.waves = 8;
    // Triangular: c = trunc(2 x 8 x 2 / 8) = 4 points per edge.
    EXPECT_EQ(pg_outline_zigzag(out, 256, sq.data(), 4, &d), 4u + 16u);
    // The first inserted point on the bottom edge bulges outward (down) at a wave's crest.
    EXPECT_NEAR(out[1].x, 0.4f, 1e-5f);
    EXPECT_NEAR(out[1].y, -0.1f * 0.8f, 1e-5f);
    // Rounded: 6 samples a wave, c = trunc(2 x 8 / 8 x 6) = 12 per edge.
    EXPECT_EQ(pg_outline_scallop(out, 256, sq.data(), 4, &d), 4u + 48u);
    // Clockwise outlines bulge outward too.
    const std::vector<vec2> cw = square(false);
    pg_outline_zigzag(out, 256, cw.data(), 4, &d);
    for (u32 i = 0; i < 20; ++i) EXPECT_FALSE(out[i].x > 0.001f && out[i].x < 1.999f && out[i].y > 0.001f && out[i].y < 1.999f);
    // A range selects edges: only the bottom one.
    d.range_enabled = 1;
    d.first_edge = 0;
    d.edge_count = 1;
    EXPECT_EQ(pg_outline_zigzag(out, 256, sq.data(), 4, &d), 4u + 16u);
    d.first_edge = 5;  // modulo the point count: edge 1
    pg_outline_zigzag(out, 256, sq.data(), 4, &d);
    EXPECT_EQ(out[1].x, 2.f);
    EXPECT_GT(out[2].x, 2.f);
    // Room for c + 1 more points is needed before an edge's points are written.
    d.range_enabled = 0;
    EXPECT_EQ(pg_outline_zigzag(out, 19, sq.data(), 4, &d), 0u);
}

}  // namespace
