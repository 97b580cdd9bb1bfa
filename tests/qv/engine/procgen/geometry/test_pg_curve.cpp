#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_curve.h"
#include "qv/src/engine/procgen/geometry/pg_path.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

const f64 kPi64 = 3.14159265358979323846;

struct CurveFixture : ::testing::Test {
    TestLaneScope lane;
    TestArena arena;
};

f32 dist3(vec3 a, vec3 b) { return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

using PgCurve = CurveFixture;

TEST_F(PgCurve, LinesEndExactlyOnTheirLastPointAndNeedNoTable) {
    const PgCurve2 l2 = pg_curve2_line({0.1, 0.3}, {0.7, 1.9});
    const PgVec2d e = pg_curve2_eval_f64(&l2, 1.0);
    EXPECT_EQ(e.x, 0.7);
    EXPECT_EQ(e.y, 1.9);
    const vec2 p = pg_curve2_point_at(&l2, 1.f);  // no table cached: lines map u straight to t
    EXPECT_EQ(p.x, 0.7f);
    EXPECT_EQ(p.y, 1.9f);
    const PgCurve3 l3 = pg_curve3_line({0.1f, 0.2f, 0.3f}, {0.7f, 1.9f, -2.3f});
    const vec3 q = pg_curve3_point_at(&l3, 1.f);
    EXPECT_EQ(q.x, 0.7f);
    EXPECT_EQ(q.y, 1.9f);
    EXPECT_EQ(q.z, -2.3f);
    const vec3 t = pg_curve3_tangent_at(&l3, 0.3f);
    EXPECT_NEAR(sqrtf(t.x * t.x + t.y * t.y + t.z * t.z), 1.f, 1e-6f);
    EXPECT_NEAR(pg_curve3_length(&l3), dist3(l3.p0, l3.p1), 1e-5f);
}

TEST_F(PgCurve, ArcSweeps) {
    struct Case {
        f64 start, end;
        u32 clockwise;
        f64 t;          // evaluated here
        f64 angle;      // expected angle of the point on the unit circle
    };
    const Case cases[] = {
        {0, 2 * kPi64, 0, 0.25, kPi64 / 2},        // a whole turn is a full counter-clockwise circle
        {0, -2 * kPi64, 0, 0.25, kPi64 / 2},       // and so is a whole turn backwards
        {0, kPi64 / 2, 1, 1.0, -3 * kPi64 / 2},    // clockwise from 0 to pi/2 sweeps -3pi/2
        {0, kPi64 / 2, 1, 0.5, -3 * kPi64 / 4},
        {0, kPi64 / 2, 0, 0.5, kPi64 / 4},
        {1, 1, 0, 0.7, 1},                     // equal angles: a single point
        {1, 1, 1, 0.7, 1},
    };
    for (const Case& c : cases) {
        const PgCurve2 a = pg_curve2_arc({2, 3}, 1, 1, c.start, c.end, c.clockwise, 0);
        const PgVec2d p = pg_curve2_eval_f64(&a, c.t);
        EXPECT_NEAR(p.x, 2 + cos(c.angle), 1e-12) << c.start << " -> " << c.end << " cw " << c.clockwise;
        EXPECT_NEAR(p.y, 3 + sin(c.angle), 1e-12) << c.start << " -> " << c.end << " cw " << c.clockwise;
    }
    // Radii and rotation: an ellipse turned by 90 degrees puts its x radius along y.
    const PgCurve2 e = pg_curve2_arc({0, 0}, 2, 1, 0, kPi64, 0, kPi64 / 2);
    const PgVec2d p = pg_curve2_eval_f64(&e, 0.0);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    Allocator al = arena.allocator;
    PgCurve2 circle = pg_curve2_arc({0, 0}, 1, 1, 0, 2 * kPi64, 0, 0);
    pg_curve2_cache_arc(&circle, &al);
    EXPECT_NEAR(pg_curve2_length(&circle), 2 * kPi64, 1e-3);
}

TEST_F(PgCurve, SplinesHoldTheirEnds) {
    const PgVec2d one[1] = {{4, 5}};
    const PgCurve2 single = pg_spline_curve(one, 1);
    for (f64 t : {0.0, 0.3, 1.0}) {
        const PgVec2d p = pg_curve2_eval_f64(&single, t);
        EXPECT_EQ(p.x, 4);
        EXPECT_EQ(p.y, 5);
    }
    // The 2D spline repeats its first point: on the first segment of a straight, evenly spaced line
    // the end tangent is halved, so the quarter point falls short of where a linear walk would be.
    const PgVec2d line[3] = {{0, 0}, {1, 0}, {2, 0}};
    const PgCurve2 s2 = pg_spline_curve(line, 3);
    EXPECT_NEAR(pg_curve2_eval_f64(&s2, 0.25).x, 0.5 * 0.5 + (3 - 1 - 1) * 0.25 + (-2 + 0.5 + 1) * 0.125, 1e-12);
    // The 3D open curve reflects it instead (2 P0 - P1), which keeps an even line linear.
    const vec3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const PgCurve3 s3 = pg_catmull_rom_curve(pts, 3, 0, PG_CATMULL_ROM_CARDINAL, 0.f);
    EXPECT_NEAR(pg_curve3_eval_f64(&s3, 0.25).x, 0.5, 1e-12);
    const PgVec3d end = pg_curve3_eval_f64(&s3, 1.0);
    EXPECT_EQ(end.x, 2);
}

TEST_F(PgCurve, ClosedCatmullRomReturnsToItsFirstPoint) {
    const vec3 pts[4] = {{1, 0, 0}, {0, 1, 0.5f}, {-1, 0, 0}, {0, -1, -0.5f}};
    for (u32 param : {PG_CATMULL_ROM_CENTRIPETAL, PG_CATMULL_ROM_CHORDAL, PG_CATMULL_ROM_CARDINAL, 7u}) {
        const PgCurve3 c = pg_catmull_rom_curve(pts, 4, 1, param, 0.f);
        for (f64 t : {0.0, 1.0}) {
            const PgVec3d p = pg_curve3_eval_f64(&c, t);
            EXPECT_EQ(p.x, 1) << param << " at " << t;
            EXPECT_EQ(p.y, 0) << param << " at " << t;
            EXPECT_EQ(p.z, 0) << param << " at " << t;
        }
        // The parameter runs over n segments: t = 1/4 is the second point.
        const PgVec3d q = pg_curve3_eval_f64(&c, 0.25);
        EXPECT_NEAR(q.y, 1, 1e-12);
    }
}

TEST_F(PgCurve, SampleCounts) {
    const PgCurve2 l = pg_curve2_line({0, 0}, {1, 0});
    struct Case {
        u32 count, written;
    };
    for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{4, 5}}) {
        std::vector<vec2> out(8, vec2{-9, -9});
        pg_curve2_sample(&l, c.count, out.data());
        EXPECT_EQ(out[c.written - 1].x, 1.f) << c.count;
        EXPECT_EQ(out[c.written].x, -9.f) << c.count;
        std::vector<vec3> out3(8, vec3{-9, -9, -9});
        const PgCurve3 l3 = pg_curve3_line({0, 0, 0}, {0, 0, 1});
        pg_curve3_sample_even(&l3, c.count, out3.data());
        EXPECT_EQ(out3[c.written - 1].z, 1.f) << c.count;
        EXPECT_EQ(out3[c.written].z, -9.f) << c.count;
    }
}

TEST_F(PgCurve, EvenSamplesAreEvenlySpacedWhereRawOnesAreNot) {
    // A cubic whose controls bunch the raw parameter toward its start.
    const vec3 p0 = {0, 0, 0}, p1 = {0.1f, 0, 0}, p2 = {0.2f, 0, 0}, p3 = {10, 0, 0};
    PgCurve3 c = pg_curve3_cubic(p0, p1, p2, p3);
    vec3 raw[11], even[11];
    pg_curve3_sample(&c, 10, raw);
    pg_curve3_sample_even(&c, 10, even);  // uncached: a temporary table
    f32 raw_min = 1e9f, raw_max = 0, even_min = 1e9f, even_max = 0;
    for (u32 i = 0; i < 10; ++i) {
        raw_min = fminf(raw_min, dist3(raw[i], raw[i + 1]));
        raw_max = fmaxf(raw_max, dist3(raw[i], raw[i + 1]));
        even_min = fminf(even_min, dist3(even[i], even[i + 1]));
        even_max = fmaxf(even_max, dist3(even[i], even[i + 1]));
    }
    EXPECT_GT(raw_max / raw_min, 3.f);
    EXPECT_LT(even_max / even_min, 1.01f);
    Allocator al = arena.allocator;
    pg_curve3_cache_arc(&c, &al);
    ASSERT_NE(c.arc_table, nullptr);
    EXPECT_EQ(c.arc_table[0], 0.0);
    EXPECT_NEAR(c.arc_table[200], 10.0, 1e-9);
    const vec3 mid = pg_curve3_point_at(&c, 0.5f);
    EXPECT_NEAR(mid.x, 5.f, 1e-3f);
}

TEST_F(PgCurve, ZeroLengthCurve) {
    const PgCurve2 c = pg_curve2_cubic({0, 0}, {0, 0}, {0, 0}, {0, 0});
    f64 table[PG_ARC_TABLE_SIZE];
    pg_curve2_fill_arc_table(&c, table);
    for (f64 u : {0.0, 0.3, 1.0}) EXPECT_EQ(pg_arc_table_lookup(table, u), 0.5);
    const PgVec2d t = pg_curve2_tangent_f64(&c, 0.5);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(pg_curve2_length_f64(&c), 0);
}

TEST_F(PgCurve, ArcTableLookupInterpolatesBetweenEntries) {
    f64 table[PG_ARC_TABLE_SIZE];
    for (u32 i = 0; i < PG_ARC_TABLE_SIZE; ++i) table[i] = (f64)i * (f64)i;  // length grows with t squared
    EXPECT_EQ(pg_arc_table_lookup(table, 0.25), 100 * 0.005);             // an exact entry: 10000 = 100^2
    const f64 t = pg_arc_table_lookup(table, 0.3);                         // 12000 between 109^2 and 110^2
    EXPECT_NEAR(t, (109 + (12000.0 - 11881.0) / (12100.0 - 11881.0)) * 0.005, 1e-12);
    EXPECT_EQ(pg_arc_table_lookup(table, 1.0), 1.0);
    EXPECT_EQ(pg_arc_table_lookup(table, 0.0), 0.0);
}

TEST_F(PgCurve, FramesAlongLinesAndLoops) {
    const PgCurve3 line = pg_curve3_line({0, 0, 0}, {3, 1, 2});
    vec3 t[9], n[9], b[9];
    pg_curve3_frames(&line, 8, 0, t, n, b);
    for (u32 i = 1; i < 9; ++i) EXPECT_LT(dist3(n[i], n[0]), 1e-6f) << i;
    EXPECT_NEAR(n[0].x * t[0].x + n[0].y * t[0].y + n[0].z * t[0].z, 0.f, 1e-6f);
    EXPECT_NEAR(b[0].x * n[0].x + b[0].y * n[0].y + b[0].z * n[0].z, 0.f, 1e-6f);
    // A tilted loop: the closing correction makes the last normal meet the first.
    vec3 ring[48];  // a trefoil knot: transported frames come back twisted
    for (u32 i = 0; i < 48; ++i) {
        const f32 a = (f32)i / 48.f * 6.2831853f;
        ring[i] = vec3{(2 + cosf(3 * a)) * cosf(2 * a), (2 + cosf(3 * a)) * sinf(2 * a), sinf(3 * a)};
    }
    const PgCurve3 loop = pg_catmull_rom_curve(ring, 48, 1, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
    vec3 lt[129], ln[129], lb[129];
    pg_curve3_frames(&loop, 128, 0, lt, ln, lb);
    const f32 open_gap = dist3(ln[128], ln[0]);
    pg_curve3_frames(&loop, 128, 1, lt, ln, lb);
    // Up to the one-sided tangent differences at the two ends of the parameter.
    EXPECT_LT(dist3(ln[128], ln[0]), 5e-3f);
    EXPECT_GT(open_gap, 1.f);
    for (u32 i = 0; i <= 128; ++i)
        EXPECT_NEAR(ln[i].x * lt[i].x + ln[i].y * lt[i].y + ln[i].z * lt[i].z, 0.f, 1e-5f) << i;
}

// v rotated by the unit quaternion q.
vec3 rotate(quat q, vec3 v) {
    const vec3 u = {q.x, q.y, q.z};
    const vec3 t = {2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z), 2 * (u.x * v.y - u.y * v.x)};
    return vec3{v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
                v.z + q.w * t.z + (u.x * t.y - u.y * t.x)};
}

TEST_F(PgCurve, PolylineFrames) {
    // Along z with up z: the tangent is too close to up, so (1, 0, 0) is the reference.
    const vec3 pts[3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
    quat q[3];
    pg_polyline3_frames(pts, 3, {0, 0, 1}, q);
    for (u32 i = 0; i < 3; ++i) {
        const vec3 along = rotate(q[i], {0, 1, 0}), right = rotate(q[i], {1, 0, 0});
        EXPECT_LT(dist3(along, {0, 0, 1}), 1e-5f) << i;
        // R = T x (1, 0, 0) = (0, 1, 0).
        EXPECT_LT(dist3(right, {0, 1, 0}), 1e-5f) << i;
    }
    // A single point: tangent (0, 1, 0), up (0, 0, 1): the identity.
    quat one;
    pg_polyline3_frames(pts, 1, {0, 0, 0}, &one);
    EXPECT_NEAR(one.w, 1.f, 1e-6f);
    EXPECT_NEAR(fabsf(one.x) + fabsf(one.y) + fabsf(one.z), 0.f, 1e-6f);
    // Every branch of the matrix-to-quaternion conversion gives a rotation taking +Y along the path.
    const vec3 dirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0.3f, -0.9f, 0.2f}, {-0.5f, 0.1f, -0.8f}};
    for (const vec3& d : dirs) {
        const vec3 two[2] = {{0, 0, 0}, d};
        quat r[2];
        pg_polyline3_frames(two, 2, {0, 0, 1}, r);
        const f32 l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        EXPECT_LT(dist3(rotate(r[0], {0, 1, 0}), {d.x / l, d.y / l, d.z / l}), 1e-5f) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(r[0].x * r[0].x + r[0].y * r[0].y + r[0].z * r[0].z + r[0].w * r[0].w, 1.f, 1e-5f);
    }
}

TEST(PgCurveDeathTest, Preconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto uncached3 = [] {
        TestLaneScope lane;
        const vec3 pts[2] = {{0, 0, 0}, {1, 0, 0}};
        const PgCurve3 c = pg_catmull_rom_curve(pts, 2, 0, 0, 0.f);
        pg_curve3_point_at(&c, 0.5f);
    };
    EXPECT_DEATH(uncached3(), PG_CURVE_MSG_3_POINT_UNCACHED);
    auto uncached2 = [] {
        const PgCurve2 c = pg_curve2_quadratic({0, 0}, {1, 1}, {2, 0});
        pg_curve2_tangent_at(&c, 0.5f);
    };
    EXPECT_DEATH(uncached2(), PG_CURVE_MSG_2_TANGENT_UNCACHED);
    const vec3 one[1] = {{0, 0, 0}};
    EXPECT_DEATH(pg_catmull_rom_curve(one, 1, 0, 0, 0.f), PG_CURVE_MSG_CATMULL_ROM_TWO);
    EXPECT_DEATH(pg_spline_curve(nullptr, 0), PG_CURVE_MSG_SPLINE_ONE);
}

// ---------------------------------------------------------------------------
// Paths and shapes

using PgPath = CurveFixture;

TEST_F(PgPath, ArcJoinsWithALineOnlyAfterOtherSegments) {
    PgPath2 first;
    pg_path2_init(&first, &arena.allocator);
    pg_path2_arc(&first, 5, 5, 1, 0, kPi64, 0);  // the pen (0, 0) is off the arc: still no line
    ASSERT_EQ(first.segments.count, 1u);
    EXPECT_EQ(first.segments.data[0].kind, PG_CURVE2_ARC);
    EXPECT_NEAR(first.pen.x, 4, 1e-12);
    EXPECT_NEAR(first.pen.y, 5, 1e-12);

    PgPath2 later;
    pg_path2_init(&later, &arena.allocator);
    pg_path2_line_to(&later, 1, 0);
    pg_path2_arc(&later, 5, 5, 1, 0, kPi64, 0);
    ASSERT_EQ(later.segments.count, 3u);
    EXPECT_EQ(later.segments.data[1].kind, PG_CURVE2_LINE);
    EXPECT_EQ(later.segments.data[1].p1.x, 6);
    EXPECT_EQ(later.segments.data[1].p1.y, 5);
    // Starting where the pen already is: no joining line.
    PgPath2 on;
    pg_path2_init(&on, &arena.allocator);
    pg_path2_line_to(&on, 6, 5);
    pg_path2_arc_rel(&on, -1, 0, 1, 0, kPi64, 0);
    EXPECT_EQ(on.segments.count, 2u);
}

TEST_F(PgPath, FlatteningALineAndACubic) {
    PgPath2 p;
    pg_path2_init(&p, &arena.allocator);
    pg_path2_line_to(&p, 1, 0);
    pg_path2_cubic_to(&p, 2, 0, 2, 1, 1, 1);
    EXPECT_EQ(pg_path2_flatten_capacity(&p, 4), 8u);
    vec2 out[8];
    EXPECT_EQ(pg_path2_flatten(&p, 4, out), 6u);  // the shared corner once
    EXPECT_EQ(out[1].x, 1.f);
    EXPECT_EQ(out[5].x, 1.f);
    EXPECT_EQ(out[5].y, 1.f);
    p.closed = 1;
    EXPECT_EQ(pg_path2_flatten(&p, 4, out), 7u);
    EXPECT_EQ(out[6].x, 0.f);
    EXPECT_EQ(out[6].y, 0.f);
    // Arcs take twice the subdivisions, splines that times their point count.
    PgPath2 q;
    pg_path2_init(&q, &arena.allocator);
    pg_path2_arc(&q, 0, 0, 1, 0, kPi64, 0);
    const PgVec2d sp[2] = {{2, 2}, {3, 0}};
    pg_path2_spline_to(&q, sp, 2);
    EXPECT_EQ(pg_path2_flatten_capacity(&q, 0), 1u + 3u + 4u);  // s' = 1: arc 2 steps, spline 1 x 3 points
}

TEST_F(PgPath, CachingAndMeasuring) {
    PgPath2 p;
    pg_path2_init(&p, &arena.allocator);
    const PgVec2d sq[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    pg_path2_polyline(&p, sq, 4);
    pg_path2_close(&p);
    ASSERT_EQ(p.segments.count, 4u);
    EXPECT_EQ(p.pen.x, 0);  // the pen stays at the old end
    EXPECT_EQ(p.pen.y, 2);
    pg_path2_close(&p);     // already closed: nothing
    EXPECT_EQ(p.segments.count, 4u);
    EXPECT_EQ(pg_path2_length(&p), 8.f);  // uncached
    pg_path2_cache_arc(&p);
    EXPECT_EQ(pg_path2_length(&p), 8.f);
    const vec2 half = pg_path2_point(&p, 0.5f);
    EXPECT_EQ(half.x, 2.f);
    EXPECT_EQ(half.y, 2.f);
    const vec2 beyond = pg_path2_point(&p, 1.5f);
    EXPECT_EQ(beyond.x, 0.f);
    EXPECT_EQ(beyond.y, 0.f);
    p.closed = 1;
    vec2 out[3];
    EXPECT_EQ(pg_path2_sample_even(&p, 1, out), 3u);
    EXPECT_EQ(out[2].x, out[0].x);
    EXPECT_EQ(out[2].y, out[0].y);
    // A curved segment uncached: the temporary table gives the same points as the cache.
    PgPath2 c;
    pg_path2_init(&c, &arena.allocator);
    pg_path2_quad_to(&c, 1, 2, 2, 0);
    pg_path2_line_to(&c, 3, 0);
    vec2 a[9], b[9];
    pg_path2_sample_even(&c, 8, a);
    pg_path2_cache_arc(&c);
    pg_path2_sample_even(&c, 8, b);
    for (u32 i = 0; i < 9; ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
    }
    const f32 l = pg_path2_length(&c);
    for (u32 i = 1; i < 9; ++i) {
        const f32 dx = b[i].x - b[i - 1].x, dy = b[i].y - b[i - 1].y;
        EXPECT_NEAR(sqrtf(dx * dx + dy * dy), l / 8, l * 0.01f) << i;
    }
    // Empty path.
    PgPath2 e;
    pg_path2_init(&e, &arena.allocator);
    pg_path2_cache_arc(&e);
    const vec2 z = pg_path2_point(&e, 0.5f);
    EXPECT_EQ(z.x, 0.f);
    EXPECT_EQ(pg_path2_flatten_capacity(&e, 3), 1u);
}

TEST_F(PgPath, PolylineOfOnePointOnlyMovesThePen) {
    PgPath2 p;
    pg_path2_init(&p, &arena.allocator);
    const PgVec2d one[1] = {{3, 4}};
    pg_path2_polyline(&p, one, 1);
    EXPECT_EQ(p.segments.count, 0u);
    EXPECT_EQ(p.pen.x, 3);
    EXPECT_EQ(p.pen.y, 4);
    pg_path2_spline_to(&p, one, 0);
    EXPECT_EQ(p.segments.count, 0u);
}

TEST_F(PgPath, HolesStayUsableAsTheirArrayGrows) {
    PgShape2 s;
    pg_shape2_init(&s, &arena.allocator);
    EXPECT_EQ(s.holes.capacity, 2u);
    for (u32 h = 0; h < 9; ++h) {
        PgPath2* hole = pg_shape2_add_hole(&s);
        for (u32 k = 0; k < 12; ++k) pg_path2_line_to(hole, (f64)k, (f64)h);  // past the first capacity
    }
    ASSERT_EQ(s.holes.count, 9u);
    for (u32 h = 0; h < 9; ++h) {
        PgPath2* hole = &s.holes.data[h];
        pg_path2_line_to(hole, 0, 0);
        pg_path2_cache_arc(hole);
        EXPECT_EQ(hole->segments.count, 13u);
        EXPECT_EQ(hole->segments.data[11].p1.y, (f64)h);
        EXPECT_EQ(hole->lengths.count, 13u);
    }
}

TEST(PgPathDeathTest, AppendingAfterCachingNeedsANewCache) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](b32 recache) {
        TestLaneScope lane;
        TestArena arena;
        PgPath2 p;
        pg_path2_init(&p, &arena.allocator);
        pg_path2_line_to(&p, 1, 0);
        pg_path2_cache_arc(&p);
        pg_path2_line_to(&p, 1, 1);
        if (recache) pg_path2_cache_arc(&p);
        const vec2 q = pg_path2_point(&p, 1.f);
        return q.y;
    };
    EXPECT_EQ(run(1), 1.f);
    EXPECT_DEATH(run(0), PG_PATH_MSG_UNCACHED);
}

}  // namespace
