#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_contour.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

f32 tri_area(const vec2* p, const u32* t) {
    const vec2 a = p[t[0]], b = p[t[1]], c = p[t[2]];
    return 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

TEST(PgContour, EarcutOfASquareInEitherOrientationWindsCounterClockwise) {
    TestArena arena;
    for (bool ccw : {true, false}) {
        std::vector<vec2> sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        if (!ccw) pg_outline_reverse(sq.data(), 4);
        u32 out[16];
        ASSERT_EQ(pg_geo_earcut(sq.data(), 4, out, 16, &arena.allocator), 6u);
        EXPECT_GT(tri_area(sq.data(), out), 0.f);
        EXPECT_GT(tri_area(sq.data(), out + 3), 0.f);
    }
    u32 untouched[3] = {7, 7, 7};
    const vec2 two[2] = {{0, 0}, {1, 0}};
    EXPECT_EQ(pg_geo_earcut(two, 2, untouched, 3, &arena.allocator), 0u);
    EXPECT_EQ(untouched[0], 7u);
}

TEST(PgContour, ConcaveOutlineFillsItsAreaWithNMinusTwoTriangles) {
    TestArena arena;
    vec2 star[10];
    pg_outline_star(star, {0, 0}, 2.f, 0.7f, 5, 0.3f);
    u32 out[3 * 10 + 96];
    const u32 n = pg_geo_earcut(star, 10, out, 3 * 10 + 96, &arena.allocator);
    ASSERT_EQ(n, 3u * 8u);
    f32 sum = 0.f;
    for (u32 t = 0; t < n; t += 3) {
        EXPECT_GT(tri_area(star, out + t), 0.f);
        sum += tri_area(star, out + t);
    }
    EXPECT_NEAR(sum, pg_outline_area(star, 10), 1e-4f);
    // Room for one triangle: exactly one is written and clipping completes.
    u32 one[5];
    EXPECT_EQ(pg_geo_earcut(star, 10, one, 5, &arena.allocator), 3u);
}

TEST(PgContour, FilteringMergesPointsWithinTheFloatEpsilon) {
    TestArena arena;
    u32 out[64];
    const vec2 close[5] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1e-8f, 1e-8f}};
    EXPECT_EQ(pg_geo_earcut(close, 5, out, 64, &arena.allocator), 6u);
    const vec2 apart[5] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1e-6f, 1e-6f}};
    EXPECT_EQ(pg_geo_earcut(apart, 5, out, 64, &arena.allocator), 9u);
}

TEST(PgContour, SelfIntersection) {
    const vec2 bowtie[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    EXPECT_TRUE(pg_contour_self_intersects(bowtie, 4));
    const vec2 sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_FALSE(pg_contour_self_intersects(sq, 4));
    // The dip of a W touches the bottom edge, which is not its neighbour.
    const vec2 touch[7] = {{0, 0}, {4, 0}, {4, 4}, {3, 4}, {2, 0}, {1, 4}, {0, 4}};
    EXPECT_TRUE(pg_contour_self_intersects(touch, 7));
    const vec2 clear[7] = {{0, 0}, {4, 0}, {4, 4}, {3, 4}, {2, 0.5f}, {1, 4}, {0, 4}};
    EXPECT_FALSE(pg_contour_self_intersects(clear, 7));
}

// Every pair of edges that are not neighbours, one by one: the open edges when their closed boxes
// meet, the closing edge always.
b32 crosses_pair_by_pair(const std::vector<vec2>& p) {
    const u32 n = (u32)p.size();
    for (u32 i = 0; i < n; ++i)
        for (u32 j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const vec2 a = p[i], b = p[(i + 1) % n], c = p[j], d = p[(j + 1) % n];
            const b32 meet = fmaxf(c.x, d.x) >= fminf(a.x, b.x) && fminf(c.x, d.x) <= fmaxf(a.x, b.x) &&
                             fmaxf(c.y, d.y) >= fminf(a.y, b.y) && fminf(c.y, d.y) <= fmaxf(a.y, b.y);
            if ((j == n - 1 || meet) && pg_geo_earcut_intersects(a, b, c, d)) return 1;
        }
    return 0;
}

TEST(PgContour, SelfIntersectionFindsWhatEveryPairWouldOnStarsWalksAndGrids) {
    TestLaneScope lane;
    u64 x = 0x2545F4914F6CDD1Dull;
    auto next = [&x](f32 lo, f32 hi) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return lo + (hi - lo) * (f32)(x >> 40) / (f32)(1ull << 24);
    };
    u32 crossing = 0, simple = 0;
    for (u32 c = 0; c < 600; ++c) {
        // Grids are small (few points on three lines each way), so a touch at the end of an x range
        // often decides them.
        const u32 n = c % 3 == 1 ? 4 + c % 5 : 4 + (c * 37) % 300;
        std::vector<vec2> p(n);
        for (u32 i = 0; i < n; ++i) {
            const f32 t = 6.2831853f * (f32)i / (f32)n;
            if (c % 3 == 0) {  // a star: simple unless a spike folds back over its neighbours
                const f32 r = next(0.5f, c % 2 ? 1.f : 3.f);
                p[i] = {r * cosf(t), r * sinf(t)};
            } else if (c % 3 == 1) {  // points on a coarse grid: shared x, collinear runs, touching corners
                p[i] = {floorf(next(0, 3)), floorf(next(0, 3))};
            } else {  // a circle with a few points pushed across it
                p[i] = {cosf(t), sinf(t)};
                if (next(0, 1) < 4.f / (f32)n) p[i] = {-0.9f * p[i].x, -0.9f * p[i].y};
            }
        }
        const b32 want = crosses_pair_by_pair(p);
        EXPECT_EQ(pg_contour_self_intersects(p.data(), n), want) << "contour " << c << " of " << n << " points";
        (want ? crossing : simple)++;
    }
    EXPECT_GT(crossing, 100u);
    EXPECT_GT(simple, 100u);
    // A NaN point: only the pairs whose boxes still compare are tested.
    std::vector<vec2> with_nan = {{0, 0}, {4, 0}, {4, 4}, {NAN, 2}, {2, 0}, {1, 4}, {0, 4}};
    EXPECT_EQ(pg_contour_self_intersects(with_nan.data(), 7), crosses_pair_by_pair(with_nan));
}

TEST(PgContour, CleaningDropsRepeatsAndStraightPoints) {
    const vec2 in[6] = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
    vec2 out[6];
    ASSERT_EQ(pg_contour_clean(in, 6, out), 4u);
    const vec2 expect[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].x, expect[i].x);
        EXPECT_EQ(out[i].y, expect[i].y);
    }
    const vec2 same[3] = {{1, 1}, {1, 1}, {1, 1}};
    EXPECT_EQ(pg_contour_clean(same, 3, out), 0u);
    // A point that is not a number leaves no tolerance, wherever it sits.
    const vec2 nan_first[3] = {{NAN, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(pg_contour_clean(nan_first, 3, out), 0u);
    const vec2 nan_last[3] = {{0, 0}, {1, 1}, {2, NAN}};
    EXPECT_EQ(pg_contour_clean(nan_last, 3, out), 0u);
}

TEST(PgContour, MiterOffsetGrowsClockwiseAndShrinksCounterClockwise) {
    std::vector<vec2> sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    vec2 out[4];
    pg_outline_miter_offset(sq.data(), 4, 0.1f, out);  // counter-clockwise: inward
    EXPECT_NEAR(out[0].x, 0.1f, 1e-6f);
    EXPECT_NEAR(out[0].y, 0.1f, 1e-6f);
    pg_outline_reverse(sq.data(), 4);  // clockwise: outward
    pg_outline_miter_offset(sq.data(), 4, 0.1f, out);
    EXPECT_NEAR(out[0].x, -0.1f, 1e-6f);
    EXPECT_NEAR(out[0].y, 1.1f, 1e-6f);
    EXPECT_NEAR(out[2].x, 1.1f, 1e-6f);
    EXPECT_NEAR(out[2].y, -0.1f, 1e-6f);
    EXPECT_GT(pg_geo_orient2({0, 0}, {1, 0}, {1, -1}), 0.f);  // clockwise turn
}

// Outer square and a hole, bridged with the building blocks the extrusion uses.
u32 bridged(const std::vector<vec2>& pts, u32 outer_count, u32* out, u32 capacity, b32* found) {
    TestArena arena;
    const u32 n = (u32)pts.size();
    PgEarcutPool pool = {(PgEarcutNode*)arena.allocator.alloc(arena.allocator.user, sizeof(PgEarcutNode) * (6 * n + 64), 16, 1),
                         0, 6 * n + 64};
    PgEarcutOutput o = {out, 0, capacity};
    PgEarcutNode* outer = pg_geo_earcut_filter(pg_geo_earcut_ring(&pool, pts.data(), 0, outer_count, 1));
    PgEarcutNode* hole = pg_geo_earcut_filter(pg_geo_earcut_ring(&pool, pts.data(), outer_count, n - outer_count, 0));
    PgEarcutNode* h = pg_geo_earcut_leftmost(hole);
    PgEarcutNode* bridge = pg_geo_earcut_find_bridge(h, outer);
    *found = bridge != nullptr;
    if (bridge) {
        pg_geo_earcut_filter(pg_geo_earcut_split_polygon(&pool, bridge, h));
        outer = pg_geo_earcut_filter(bridge);
    }
    pg_geo_earcut_linked(&pool, outer, &o, 0);
    return o.count;
}

TEST(PgContour, SquareWithASquareHoleGivesEightTriangles) {
    const std::vector<vec2> pts = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}};
    u32 out[64];
    b32 found = 0;
    const u32 n = bridged(pts, 4, out, 64, &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(n, 24u);
    f32 sum = 0.f;
    for (u32 t = 0; t < n; t += 3) sum += tri_area(pts.data(), out + t);
    EXPECT_NEAR(sum, 16.f - 4.f, 1e-5f);
    // A hole wholly left of the outline has no outline edge to its left: no bridge.
    const std::vector<vec2> left = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {-3, 1}, {-2, 1}, {-2, 2}, {-3, 2}};
    bridged(left, 4, out, 64, &found);
    EXPECT_FALSE(found);
}

TEST(PgContour, PrimitivesOnTheBorder) {
    // Counter-clockwise triangles, as the clipper forms them.
    EXPECT_TRUE(pg_geo_earcut_point_in_triangle({0, 0}, {1, 0}, {0, 1}, {0.5f, 0}));
    EXPECT_TRUE(pg_geo_earcut_point_in_triangle({0, 0}, {1, 0}, {0, 1}, {0.2f, 0.2f}));
    EXPECT_FALSE(pg_geo_earcut_point_in_triangle({0, 0}, {1, 0}, {0, 1}, {1, 1}));
    EXPECT_TRUE(pg_geo_earcut_intersects({0, 0}, {2, 2}, {0, 2}, {2, 0}));
    EXPECT_FALSE(pg_geo_earcut_intersects({0, 0}, {1, 0}, {2, 0}, {3, 0}));  // collinear: no
    EXPECT_TRUE(pg_geo_earcut_intersects({0, 0}, {2, 0}, {1, 0}, {1, 1}));   // touching: yes
}

TEST(PgContourDeathTest, PoolExhausted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        PgEarcutNode nodes[2];
        PgEarcutPool pool = {nodes, 0, 2};
        const vec2 p[3] = {{0, 0}, {1, 0}, {0, 1}};
        pg_geo_earcut_ring(&pool, p, 0, 3, 1);
    };
    EXPECT_DEATH(run(), PG_CONTOUR_MSG_POOL_EXHAUSTED);
}

}  // namespace
