/*
 * Checks the distance field glyph generator from its parts up to finished images. The first tests
 * feed hand-made edges and paths to the root solvers, distance functions, import, normalisation,
 * colouring and scanline code, with expected values that can be worked out on paper. The glyph
 * tests then run the whole generator, through a font source over fixed path commands or over a
 * system font decoded by stb_truetype. For the system fonts the decoded field is compared with an
 * independent winding test of the flattened outline. Shapes and images are allocated from an arena
 * local to the test, loop pass or glyph, so they must not be used after it.
 */
#include "qv/src/engine/font/msdf.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <stb/stb_truetype.h>

#include <algorithm>
#include <vector>

#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/test_arena.h"

namespace {

// The end point comes first and the control points after it. A quadratic fills only c0, a cubic
// both c0 and c1.
MsdfPathCommand cmd(i32 kind, f64 x, f64 y, f64 c0x = 0, f64 c0y = 0, f64 c1x = 0, f64 c1y = 0) {
    MsdfPathCommand c = {};
    c.kind = kind, c.x = x, c.y = y, c.c0x = c0x, c.c0y = c0y, c.c1x = c1x, c.c1y = c1y;
    return c;
}

// A polygon outline as a shape (closing line added by the import).
MsdfShape polygon(const std::vector<std::vector<MsdfVec2>>& contours, Allocator* a) {
    std::vector<MsdfPathCommand> cmds;
    for (const auto& c : contours) {
        // Reads the first point unconditionally, so a contour must have at least one.
        cmds.push_back(cmd(MSDF_PATH_MOVE, c[0].x, c[0].y));
        for (size_t i = 1; i < c.size(); ++i) cmds.push_back(cmd(MSDF_PATH_LINE, c[i].x, c[i].y));
    }
    MsdfShape s;
    msdf_shape_from_path(&s, cmds.data(), (u32)cmds.size(), a);
    return s;
}

// A source over fixed path commands, for the generator's own rules.
struct PathSource {
    // An empty list stands for a glyph without an outline, such as a space: path_shape then
    // returns 0 before it reaches the import.
    std::vector<MsdfPathCommand> cmds;
    i32 advance;
};
i32 path_shape(void* user, u32, MsdfShape* out, Allocator* a) {
    PathSource* p = (PathSource*)user;
    if (p->cmds.empty()) return 0;
    return msdf_shape_from_path(out, p->cmds.data(), (u32)p->cmds.size(), a);
}
// Glyph index and code point are the same here, and the shape and advance callbacks ignore the
// index, so a source yields its one glyph for any code point.
u32 path_index(void*, u32 cp) { return cp; }
i32 path_advance(void* user, u32) { return ((PathSource*)user)->advance; }
// The source keeps the bare pointer, so the PathSource must outlive it. Tests that switch to
// another PathSource have to build the source again.
FontSource path_source(PathSource* p) { return FontSource{path_shape, path_index, path_advance, p}; }

// With y up, both directions start at the lower left corner and end with an explicit line back to
// it, so the import adds no fifth edge.
std::vector<MsdfPathCommand> rect_cmds(f64 l, f64 b, f64 r, f64 t, bool clockwise) {
    if (clockwise)
        return {cmd(MSDF_PATH_MOVE, l, b), cmd(MSDF_PATH_LINE, l, t), cmd(MSDF_PATH_LINE, r, t), cmd(MSDF_PATH_LINE, r, b),
                cmd(MSDF_PATH_LINE, l, b)};
    return {cmd(MSDF_PATH_MOVE, l, b), cmd(MSDF_PATH_LINE, r, b), cmd(MSDF_PATH_LINE, r, t), cmd(MSDF_PATH_LINE, l, t),
            cmd(MSDF_PATH_LINE, l, b)};
}

}  // namespace

TEST(MsdfSolvers, QuadraticAndCubicRoots) {
    f64 x[3];
    // The return value is the number of roots, with -1 for 0 = 0, where every x is a solution.
    // That differs from the 0 of the next line, where 1 = 0 has none.
    EXPECT_EQ(msdf_solve_quadratic(x, 0, 0, 0), -1);
    EXPECT_EQ(msdf_solve_quadratic(x, 0, 0, 1), 0);
    ASSERT_EQ(msdf_solve_quadratic(x, 1, -3, 2), 2);
    EXPECT_DOUBLE_EQ(x[0], 2);
    EXPECT_DOUBLE_EQ(x[1], 1);
    // With a zero leading term the equation is linear: 2x - 4 = 0 gives 2.
    ASSERT_EQ(msdf_solve_quadratic(x, 0, 2, -4), 1);
    EXPECT_DOUBLE_EQ(x[0], 2);
    EXPECT_EQ(msdf_solve_quadratic(x, 1, 0, 1), 0);
    // (x - 1)(x - 2)(x - 3): three roots, in the cosine order, not sorted.
    ASSERT_EQ(msdf_solve_cubic(x, 1, -6, 11, -6), 3);
    std::vector<f64> r(x, x + 3);
    // Looks for each expected root anywhere in the result, so the test does not depend on the
    // solver's order.
    for (f64 want : {1.0, 2.0, 3.0}) {
        bool found = false;
        for (f64 v : r) found |= fabs(v - want) < 1e-9;
        EXPECT_TRUE(found) << want;
    }
    // x^3 - 1: one real root.
    ASSERT_EQ(msdf_solve_cubic(x, 1, 0, 0, -1), 1);
    EXPECT_NEAR(x[0], 1, 1e-12);
    // A tiny leading term falls back to the quadratic.
    ASSERT_EQ(msdf_solve_cubic(x, 1e-9, 1, -3, 2), 2);
}

TEST(MsdfDistances, LinearEdgeCases) {
    // The initialiser holds the kind, the colour mask and four points. A line uses two of them and
    // a quadratic three, and the rest stay zero.
    MsdfEdge e = {MSDF_EDGE_LINEAR, 7, {{0, 0}, {10, 0}, {0, 0}, {0, 0}}};
    f64 param;
    // Right of the direction of travel (y up) is below the line.
    MsdfSignedDistance d = msdf_edge_signed_distance(&e, msdf_v2(4, -3), &param);
    // The nearest point (4, 0) lies within the edge, and dot is 0 in that case. It grows only when
    // an end point is the nearest.
    EXPECT_DOUBLE_EQ(d.distance, 3);
    EXPECT_EQ(d.dot, 0);
    // The nearest point is the end (10, 0). The offset (3, 4) has length 5, and its unit vector
    // against the direction (1, 0) gives a dot of 3 / 5.
    d = msdf_edge_signed_distance(&e, msdf_v2(13, 4), &param);
    EXPECT_DOUBLE_EQ(fabs(d.distance), 5);
    EXPECT_DOUBLE_EQ(d.dot, 0.6);
    // Straight ahead of the end point the offset is parallel to the edge, which gives the largest
    // dot.
    d = msdf_edge_signed_distance(&e, msdf_v2(15, 0), &param);
    EXPECT_DOUBLE_EQ(d.dot, 1);
    // A degenerate line: the end-point rule, negative, dot 0.
    MsdfEdge z = {MSDF_EDGE_LINEAR, 7, {{2, 2}, {2, 2}, {0, 0}, {0, 0}}};
    // The offset from (2, 2) is (3, 4), hence the magnitude 5.
    d = msdf_edge_signed_distance(&z, msdf_v2(5, 6), &param);
    EXPECT_DOUBLE_EQ(d.distance, -5);
    EXPECT_EQ(d.dot, 0);
    // A quadratic whose control point is its chord's midpoint measures like the line.
    MsdfEdge q = {MSDF_EDGE_QUADRATIC, 7, {{0, 0}, {5, 0}, {10, 0}, {0, 0}}};
    // One point on each side of the edge and one past its end, so both the perpendicular and the
    // end-point case are compared.
    for (MsdfVec2 p : {msdf_v2(4, -3), msdf_v2(2, 7), msdf_v2(13, 4)}) {
        f64 pl, pq;
        MsdfSignedDistance dl = msdf_edge_signed_distance(&e, p, &pl), dq = msdf_edge_signed_distance(&q, p, &pq);
        EXPECT_NEAR(dl.distance, dq.distance, 1e-9);
    }
    // A cubic along the same line agrees too, within its search precision.
    MsdfEdge c = {MSDF_EDGE_CUBIC, 7, {{0, 0}, {3, 0}, {7, 0}, {10, 0}}};
    f64 pc;
    EXPECT_NEAR(msdf_edge_signed_distance(&c, msdf_v2(4, -3), &pc).distance, 3, 1e-6);
}

// The distance taken with an edge's frame is the plain distance, bit for bit, on every side of
// lines and curves (degenerate ones included).
TEST(MsdfDistances, FramedDistanceIsThePlainOne) {
    // Besides ordinary curves the list has a line of zero length, a quadratic lying on its chord,
    // one whose control point coincides with its start, and one that bends.
    const MsdfEdge edges[] = {
        {MSDF_EDGE_LINEAR, 7, {{0, 0}, {10, 3}, {0, 0}, {0, 0}}},
        {MSDF_EDGE_LINEAR, 7, {{2, 2}, {2, 2}, {0, 0}, {0, 0}}},
        {MSDF_EDGE_QUADRATIC, 7, {{0, 0}, {5, 8}, {10, 0}, {0, 0}}},
        {MSDF_EDGE_QUADRATIC, 7, {{0, 0}, {5, 0}, {10, 0}, {0, 0}}},
        {MSDF_EDGE_QUADRATIC, 7, {{0, 0}, {0, 0}, {4, -6}, {0, 0}}},
        {MSDF_EDGE_QUADRATIC, 7, {{1, 1}, {1e-9, 3}, {1, 5}, {0, 0}}},
        {MSDF_EDGE_CUBIC, 7, {{0, 0}, {3, 6}, {7, -6}, {10, 0}}},
    };
    for (const MsdfEdge& e : edges) {
        // The edge is passed for all three arguments, so the frame depends on nothing but the edge
        // itself.
        const MsdfEdgeFrame f = msdf_edge_frame(&e, &e, &e);
        for (i32 y = -12; y <= 12; ++y)
            for (i32 x = -12; x <= 22; ++x) {
                // The grid runs from about -8.7 to 16.2 in x and -7.4 to 7.3 in y, so it has
                // points before, beside and past the edges. The uneven steps keep most points off
                // round coordinates.
                const MsdfVec2 p = msdf_v2(x * 0.73 + 0.1, y * 0.61 - 0.05);
                f64 pa = 0, pb = 0;
                const MsdfSignedDistance a = msdf_edge_signed_distance(&e, p, &pa);
                const MsdfSignedDistance b = msdf_edge_signed_distance_framed(&e, &f, p, &pb);
                // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would count as
                // different.
                ASSERT_EQ(0, memcmp(&a, &b, sizeof a)) << e.kind << " at " << p.x << ", " << p.y;
                ASSERT_EQ(0, memcmp(&pa, &pb, sizeof pa)) << e.kind << " at " << p.x << ", " << p.y;
            }
    }
}

TEST(MsdfGeometry, ImportRules) {
    TestArena arena;
    Allocator* a = &arena.allocator;
    struct Case {
        const char* what;
        std::vector<MsdfPathCommand> cmds;
        std::vector<u32> edges;  // per contour
    } cases[] = {
        {"closed contour needs no closing line", rect_cmds(0, 0, 1, 1, false), {4}},
        {"open contour gets one closing line",
         {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_LINE, 1, 0), cmd(MSDF_PATH_LINE, 1, 1)}, {3}},
        {"two moves leave an empty contour", {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_MOVE, 1, 1), cmd(MSDF_PATH_LINE, 2, 1)}, {0, 2}},
        {"zero-length line and quadratic dropped",
         {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_LINE, 0, 0), cmd(MSDF_PATH_QUAD, 0, 0, 5, 5), cmd(MSDF_PATH_LINE, 1, 0),
          cmd(MSDF_PATH_LINE, 0, 1)},
         {3}},
        {"looping cubic kept", {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_CUBIC, 0, 0, 5, 5, -5, 5)}, {1}},
        {"looping cubic on one line dropped", {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_CUBIC, 0, 0, 1, 1, 2, 2)}, {0}},
    };
    // The expected counts include the closing line. Two moves followed by one line give 0 edges
    // for the first contour and 2 for the second: the line and its way back.
    for (const Case& c : cases) {
        MsdfShape s;
        ASSERT_TRUE(msdf_shape_from_path(&s, c.cmds.data(), (u32)c.cmds.size(), a)) << c.what;
        ASSERT_EQ(s.contour_count, c.edges.size()) << c.what;
        for (u32 i = 0; i < s.contour_count; ++i) {
            EXPECT_EQ(s.contours[i].count, c.edges[i]) << c.what;
            // Imported edges belong to all channels until the colouring step splits them up.
            for (u32 k = 0; k < s.contours[i].count; ++k) EXPECT_EQ(s.contours[i].edges[k].color, MSDF_COLOR_WHITE);
        }
    }
    MsdfShape none;
    // No commands at all is reported as failure, unlike a path whose contours turn out empty.
    EXPECT_FALSE(msdf_shape_from_path(&none, nullptr, 0, a));
    // Path growth: 8, 16 … and the max_cap limit.
    MsdfPath p = {0, 0, 0, nullptr, a};
    // Eight commands fill the first block, and the ninth forces the growth to 16.
    for (i32 i = 0; i < 9; ++i) msdf_path_line_to(&p, (f32)i, 0);
    EXPECT_EQ(p.cap, 16u);
    MsdfPath q = {256, 0, 300, (MsdfPathCommand*)a->alloc(a->user, 256 * sizeof(MsdfPathCommand), 16, 1), a};
    // The 257th command no longer fits. Doubling 256 would give 512, so the capacity stops at the
    // limit of 300 instead.
    for (i32 i = 0; i < 257; ++i) msdf_path_move_to(&q, 0, (f32)i);
    EXPECT_EQ(q.cap, 300u);
}

TEST(MsdfGeometry, NormalisationWindingAndTangents) {
    TestArena arena;
    Allocator* a = &arena.allocator;
    // One line becomes three collinear lines.
    std::vector<MsdfPathCommand> one = {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_CUBIC, 0, 0, 10, 10, -10, 10)};
    // The single edge is a cubic loop that starts and ends at (0, 0). A contour of one edge is cut
    // into three, and p[3] of the last piece must land on the loop's end point again.
    MsdfShape s;
    msdf_shape_from_path(&s, one.data(), 2, a);
    msdf_shape_normalize(&s, a);
    EXPECT_EQ(s.contours[0].count, 3u);
    EXPECT_EQ(s.contours[0].edges[2].p[3].x, 0);
    // No reversing corner: bit for bit unchanged.
    MsdfShape sq = polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}, a);
    // Normalisation edits the edges in place, so a copy is needed for the comparison.
    std::vector<MsdfEdge> before(sq.contours[0].edges, sq.contours[0].edges + 4);
    msdf_shape_normalize(&sq, a);
    EXPECT_EQ(memcmp(before.data(), sq.contours[0].edges, 4 * sizeof(MsdfEdge)), 0);
    // Winding flips with direction; empty contours have none.
    const i32 w = msdf_contour_winding(&sq.contours[0]);
    EXPECT_NE(w, 0);
    // Reversal also works in place, and the sign of the winding is compared rather than a fixed
    // value, so the test does not prescribe which direction is positive.
    msdf_contour_reverse(&sq.contours[0]);
    EXPECT_EQ(msdf_contour_winding(&sq.contours[0]), -w);
    MsdfContour empty = {nullptr, 0, 0};
    EXPECT_EQ(msdf_contour_winding(&empty), 0);
    // Tangent fallbacks.
    MsdfEdge q = {MSDF_EDGE_QUADRATIC, 7, {{0, 0}, {0, 0}, {4, 2}, {0, 0}}};
    // The control point equals the start, so the tangent at 0 vanishes and the chord from (0, 0)
    // to (4, 2) takes its place.
    EXPECT_EQ(msdf_edge_direction(&q, 0).x, 4);
    EXPECT_EQ(msdf_edge_direction(&q, 0).y, 2);
    MsdfEdge c = {MSDF_EDGE_CUBIC, 7, {{1, 1}, {1, 1}, {1, 1}, {5, 5}}};
    // Three coinciding points give a zero direction, not the chord (4, 4). Code that uses a
    // direction has to cope with a zero vector.
    EXPECT_EQ(msdf_edge_direction(&c, 0).x, 0);
    EXPECT_EQ(msdf_edge_direction(&c, 0).y, 0);
    // A contour turning back on itself: curved edges move apart, by the factor of their arms.
    std::vector<MsdfPathCommand> back = {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_QUAD, 10, 0, 5, 0),
                                         cmd(MSDF_PATH_QUAD, 0, 0, 5, 0)};
    MsdfShape b;
    msdf_shape_from_path(&b, back.data(), 3, a);
    msdf_shape_normalize(&b, a);
    // Both quadratics lie on the x axis and meet head-on at (10, 0). The first becomes a cubic,
    // which has a control point of its own next to that corner: p[2] of the first edge and p[1] of
    // the second.
    EXPECT_EQ(b.contours[0].edges[0].kind, MSDF_EDGE_CUBIC);
    EXPECT_NE(b.contours[0].edges[0].p[2].y, 0);
    EXPECT_NE(b.contours[0].edges[1].p[1].y, 0);
    // A negative product means the two control points moved to opposite sides of the axis. Which
    // one goes up is left open.
    EXPECT_LT(b.contours[0].edges[0].p[2].y * b.contours[0].edges[1].p[1].y, 0);
}

TEST(MsdfColoring, SeedsSquaresAndTeardrops) {
    u64 seed = 0;
    // A seed of 0 picks the first entry of the starting colours.
    EXPECT_EQ(msdf_color_init(&seed), MSDF_COLOR_CYAN);
    TestArena arena;
    Allocator* a = &arena.allocator;
    // The square: magenta, yellow, cyan, yellow from its first corner.
    MsdfShape sq = polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}, a);
    msdf_color_edges(&sq, 3, 0, a);
    const i32 want[4] = {MSDF_COLOR_MAGENTA, MSDF_COLOR_YELLOW, MSDF_COLOR_CYAN, MSDF_COLOR_YELLOW};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(sq.contours[0].edges[i].color, want[i]) << i;
    // A thin rectangle's short sides follow minor corners; every corner still shares at most one channel.
    MsdfShape thin = polygon({{{0, 0}, {100, 0}, {100, 0.1}, {0, 0.1}}}, a);
    msdf_color_edges(&thin, 3, 0, a);
    for (u32 i = 0; i < 4; ++i) {
        // (i + 3) % 4 is the previous edge, wrapping from 0 to 3. Clearing the lowest set bit with
        // common - 1 leaves 0 exactly when at most one channel is shared.
        const i32 common = thin.contours[0].edges[i].color & thin.contours[0].edges[(i + 3) % 4].color;
        EXPECT_EQ(common & (common - 1), 0) << i;
        // Needed as well, because a black edge shares no channel with its neighbour and would pass
        // the check above.
        EXPECT_NE(thin.contours[0].edges[i].color, MSDF_COLOR_BLACK);
    }
    // Smooth contours: magenta, yellow, cyan.
    std::vector<MsdfPathCommand> circles;
    for (f64 cx : {0.0, 10.0, 20.0}) {
        // Each control point sits at a corner of the square around the circle, so neighbouring
        // curves have the same tangent where they meet and no corner is found. Contours without
        // corners get one colour throughout.
        circles.push_back(cmd(MSDF_PATH_MOVE, cx + 1, 0));
        circles.push_back(cmd(MSDF_PATH_QUAD, cx, 1, cx + 1, 1));
        circles.push_back(cmd(MSDF_PATH_QUAD, cx - 1, 0, cx - 1, 1));
        circles.push_back(cmd(MSDF_PATH_QUAD, cx, -1, cx - 1, -1));
        circles.push_back(cmd(MSDF_PATH_QUAD, cx + 1, 0, cx + 1, -1));
    }
    MsdfShape c;
    msdf_shape_from_path(&c, circles.data(), (u32)circles.size(), a);
    msdf_color_edges(&c, 3, 0, a);
    const i32 smooth[3] = {MSDF_COLOR_MAGENTA, MSDF_COLOR_YELLOW, MSDF_COLOR_CYAN};
    for (u32 k = 0; k < 3; ++k)
        for (u32 i = 0; i < c.contours[k].count; ++i) EXPECT_EQ(c.contours[k].edges[i].color, smooth[k]);
    // A teardrop of two edges ends with six: two c0, two white, two c2.
    std::vector<MsdfPathCommand> tear = {cmd(MSDF_PATH_MOVE, 0, 0), cmd(MSDF_PATH_QUAD, 20, 0, 10, 10),
                                         cmd(MSDF_PATH_QUAD, 0, 0, 30, -10)};
    // The curves meet smoothly at (20, 0), where both run along (10, -10), but at (0, 0) one
    // arrives along (-30, 10) and the other leaves along (10, 10). That is a single corner, and
    // two edges are too few for three colours, so each is cut into three.
    MsdfShape t;
    msdf_shape_from_path(&t, tear.data(), 3, a);
    msdf_color_edges(&t, 3, 0, a);
    ASSERT_EQ(t.contours[0].count, 6u);
    EXPECT_EQ(t.contours[0].edges[0].color, t.contours[0].edges[1].color);
    EXPECT_EQ(t.contours[0].edges[2].color, MSDF_COLOR_WHITE);
    EXPECT_EQ(t.contours[0].edges[3].color, MSDF_COLOR_WHITE);
    EXPECT_EQ(t.contours[0].edges[4].color, t.contours[0].edges[5].color);
    EXPECT_NE(t.contours[0].edges[0].color, t.contours[0].edges[4].color);
    // Positions 0, 1 and 2 of three map to -1, 0 and 1, the three colour groups of a contour with
    // one corner.
    EXPECT_EQ(msdf_symmetrical_trichotomy(0, 3), -1);
    EXPECT_EQ(msdf_symmetrical_trichotomy(1, 3), 0);
    EXPECT_EQ(msdf_symmetrical_trichotomy(2, 3), 1);
}

TEST(MsdfScanline, CrossingsAtVertices) {
    MsdfEdge flat = {MSDF_EDGE_LINEAR, 7, {{0, 1}, {5, 1}, {0, 0}, {0, 0}}};
    // Three slots are enough for any edge, since a cubic meets a horizontal line in at most three
    // points.
    f64 x[3];
    i32 dy[3];
    // A horizontal edge crosses nothing even when the scanline runs along it, as it moves neither
    // up nor down.
    EXPECT_EQ(msdf_edge_scanline_crossings(&flat, 1, x, dy), 0u);
    TestArena arena;
    Allocator* a = &arena.allocator;
    // A "V" (lower extreme at (5, 0)) and a "Λ" (upper extreme at (5, 10)).
    MsdfShape v = polygon({{{0, 10}, {5, 0}, {10, 10}}}, a);
    MsdfScanline sl = {(MsdfScanlineCrossing*)a->alloc(a->user, 64 * sizeof(MsdfScanlineCrossing), 16, 1), 0, 64};
    // The scanline touches the lowest vertex, where both arms of the V report a crossing at x = 5.
    msdf_shape_scanline(&sl, &v, 0);
    u32 at_vertex = 0;
    i32 sum = 0;
    for (u32 i = 0; i < sl.count; ++i)
        if (sl.crossings[i].x == 5) ++at_vertex;
    EXPECT_EQ(at_vertex, 2u);
    // After the scanline is built, direction holds the running sum from the left. The last entry
    // is therefore the total, and it is 0 because one arm goes down and the other up.
    sum = sl.count ? sl.crossings[sl.count - 1].direction : 0;
    EXPECT_EQ(sum, 0);
    msdf_shape_scanline(&sl, &v, 5);
    // At y = 5 the arms are at x = 2.5 and 7.5. The point 5 lies between them, while -1 and 11 lie
    // outside on either side.
    EXPECT_TRUE(msdf_scanline_filled(&sl, 5));
    EXPECT_FALSE(msdf_scanline_filled(&sl, -1));
    EXPECT_FALSE(msdf_scanline_filled(&sl, 11));
    // Nested contours of one direction: inside counts 2 and is still filled.
    MsdfShape nest = polygon({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}}, a);
    // The crossings are at 0, 2, 8 and 10. An even-odd rule would leave x = 5 empty, while the
    // non-zero rule fills it just like x = 1.
    msdf_shape_scanline(&sl, &nest, 5);
    EXPECT_TRUE(msdf_scanline_filled(&sl, 5));
    EXPECT_TRUE(msdf_scanline_filled(&sl, 1));
}

TEST(MsdfGlyph, ByteQuantisation) {
    // The expected bytes agree with 255 times the value rounded to nearest: 0.25 gives 63.75 and
    // so 64, 0.999 gives 254.745 and so 255, and the tie 127.5 goes up to 128. Values below the
    // range and NaN become 0.
    EXPECT_EQ(msdf_float_to_byte(1.0f), 255);
    EXPECT_EQ(msdf_float_to_byte(0.5f), 128);
    EXPECT_EQ(msdf_float_to_byte(-0.2f), 0);
    EXPECT_EQ(msdf_float_to_byte(NAN), 0);
    EXPECT_EQ(msdf_float_to_byte(0.999f), 255);
    EXPECT_EQ(msdf_float_to_byte(0.25f), 64);
}

TEST(MsdfGlyph, SpaceEmptyAndSizeRules) {
    TestArena arena;
    Allocator* a = &arena.allocator;
    PathSource space = {{}, 600};
    FontSource src = path_source(&space);
    MsdfGlyphGeometry g = {};
    // Starts as a non-null dummy so that the check below proves the generator itself stored the
    // null.
    u8* image = (u8*)1;
    // A glyph without an outline counts as success: the result is 1, the image is null and only
    // the advance is filled in.
    EXPECT_EQ(msdf_glyph_generate(&src, ' ', 1.0 / 1000, &g, &image, a), 1);
    EXPECT_EQ(image, nullptr);
    EXPECT_DOUBLE_EQ(g.advance, 0.6);
    // The bitwise or is 0 only when both sizes are 0.
    EXPECT_EQ(g.width | g.height, 0);
    EXPECT_EQ(g.has_shape, 0u);

    // A lone move: an outline without edges.
    PathSource lone = {{cmd(MSDF_PATH_MOVE, 0, 0)}, 500};
    src = path_source(&lone);
    g = {};
    EXPECT_EQ(msdf_glyph_generate(&src, 'x', 1.0 / 1000, &g, &image, a), 1);
    EXPECT_EQ(image, nullptr);
    // The outline exists, so has_shape is set although there is nothing to draw. The space above
    // differs in exactly this flag.
    EXPECT_EQ(g.has_shape, 1u);
    EXPECT_EQ(g.width, 0);

    // Width rule at 32 px/em with units_per_em 1000: box width = ceil(w) + 1 where w = (r - l + 12 px) in px.
    // A glyph 50 px wide plus the range (12) gives ceil(62) + 1 = 63... choose widths around the limit.
    struct Case {
        f64 width_units;
        bool shrinks;
    } cases[] = {{1000.0 * 51 / 32, false}, {1000.0 * 52.5 / 32, true}};
    // 51 px plus 12 is 63, and one more makes 64, which still fits. 52.5 px plus 12 is 64.5,
    // rounded up to 65 and one more makes 66, which is over the limit.
    for (const Case& c : cases) {
        PathSource r = {rect_cmds(0, 0, c.width_units, 300, false), 1000};
        src = path_source(&r);
        g = {};
        ASSERT_EQ(msdf_glyph_generate(&src, 'r', 1.0 / 1000, &g, &image, a), 1);
        EXPECT_LE(g.width, 64);
        // The scale starts at 32 px per em, or 32 / 1000 per unit, and is lower only if the box
        // had to shrink.
        EXPECT_EQ(g.box_scale < 32.0 / 1000, c.shrinks) << g.width;
        // Rows span whole pixels around the baseline.
        EXPECT_DOUBLE_EQ(g.translate_y * g.box_scale, round(g.translate_y * g.box_scale));
    }
    // A glyph 65 px wide at the first size shrinks once, to 32 * 62 / 65.
    {
        const f64 w_px = 65 - 1 - 12;  // width = ceil(w_px + 12) + 1 = 65
        PathSource r = {rect_cmds(0, 0, w_px * 1000 / 32, 300, false), 1000};
        MsdfGlyphGeometry fit = {};
        // The steps are called one by one here, because msdf_glyph_generate would only show the
        // box after shrinking.
        msdf_glyph_load_shape(&fit, &(src = path_source(&r)), 'r', 1.0 / 1000, a);
        // The return value of the load is not stored by the call, so the flag is set by hand.
        fit.has_shape = 1;
        msdf_glyph_wrap_box(&fit, 32, 12, 1, 0);
        ASSERT_EQ(fit.width, 65);
        ASSERT_EQ(msdf_glyph_fits(&fit, 32), 1);
        // After the shrink the 52 px outline measures 49.6 px. With the range that is 61.6,
        // rounded up to 62 and one more gives 63, so a single step is enough.
        EXPECT_NEAR(fit.box_scale, 32.0 * 62 / 65 / 1000, 1e-12);
    }
    // However wide, the shrinks bring the outline to about 62 px plus the fixed range: it fits.
    PathSource wide = {rect_cmds(0, 0, 1e9, 1, false), 1000};
    src = path_source(&wide);
    g = {};
    EXPECT_EQ(msdf_glyph_generate(&src, 'w', 1.0 / 1000, &g, &image, a), 1);
    // The outline would be 32 million pixels wide at the first size. Only the outline scales while
    // the 12 px range stays, so the width must still end up within the limit.
    EXPECT_LE(g.width, 64);
}

TEST(MsdfGlyph, SquareFieldAndReversedOutline) {
    // The outline's direction must not matter: both windings have to give high values inside and
    // low values outside.
    for (bool clockwise : {false, true}) {
        TestArena arena;
        PathSource sq = {rect_cmds(0, 0, 1000, 1000, clockwise), 1000};
        FontSource src = path_source(&sq);
        MsdfGlyphGeometry g = {};
        u8* image = nullptr;
        ASSERT_EQ(msdf_glyph_generate(&src, 's', 1.0 / 1000, &g, &image, &arena.allocator), 1);
        ASSERT_NE(image, nullptr);
        // Pixels are stored row by row with 4 bytes each.
        auto px = [&](i32 x, i32 y) { return image + ((size_t)y * g.width + x) * 4; };
        const u8* centre = px(g.width / 2, g.height / 2);
        // 128 is the byte of a point on the outline, so above it is inside and below it outside,
        // for the fourth channel as well.
        for (i32 c = 0; c < 4; ++c) EXPECT_GT(centre[c], 128) << "inside, channel " << c << " cw " << clockwise;
        const u8* corner = px(0, 0);
        for (i32 c = 0; c < 4; ++c) EXPECT_LT(corner[c], 128) << "outside, channel " << c;
        f64 l, b, r, t;
        msdf_glyph_plane_bounds(&g, &l, &b, &r, &t);
        // Plane bounds are in em. The square covers 0 to 1, and the box reaches past it on both
        // sides because of the range.
        EXPECT_LT(l, 0);
        EXPECT_GT(r, 1);
        // The atlas position is set by hand in place of a packer. The bounds then run through the
        // centres of the border texels, half a texel inside the box: 64 + 0.5 on the left.
        g.atlas_x = 64, g.atlas_y = 128;
        msdf_glyph_atlas_bounds(&g, &l, &b, &r, &t);
        EXPECT_DOUBLE_EQ(l, 64.5);
        EXPECT_DOUBLE_EQ(t, 128 + g.height - 0.5);
    }
}

// Coverage of the decoded field (median > 0.5 at pixel centres) against a plain rasterisation of the
// same outline: the non-zero winding of the pixel centre against the outline flattened into segments.
namespace {

// The order of the end points matters, since inside takes the sign of the winding from it.
struct Seg {
    f64 x0, y0, x1, y1;
};

std::vector<Seg> flatten(const stbtt_fontinfo* info, int glyph) {
    stbtt_vertex* v = nullptr;
    const int n = stbtt_GetGlyphShape(info, glyph, &v);
    std::vector<Seg> segs;
    f64 cx = 0, cy = 0, sx = 0, sy = 0;
    bool open = false;
    // Adds the missing last segment of a contour that does not end where it began. The open flag
    // keeps the first move from closing a contour that never started.
    auto close = [&] {
        if (open && (cx != sx || cy != sy)) segs.push_back({cx, cy, sx, sy});
    };
    for (int i = 0; i < n; ++i) {
        const f64 x = v[i].x, y = v[i].y;
        if (v[i].type == STBTT_vmove) {
            close();
            open = true;
            sx = cx = x, sy = cy = y;
            continue;
        }
        // A line needs one segment, while curves are approximated by 64 chords.
        const int steps = v[i].type == STBTT_vline ? 1 : 64;
        for (int k = 1; k <= steps; ++k) {
            const f64 t = (f64)k / steps, u = 1 - t;
            f64 px, py;
            if (v[i].type == STBTT_vline) px = x, py = y;
            else if (v[i].type == STBTT_vcurve) {
                // The Bernstein form of the curve. The start cx, cy must stay fixed for all steps,
                // so the pen moves only after the loop.
                px = u * u * cx + 2 * u * t * v[i].cx + t * t * x;
                py = u * u * cy + 2 * u * t * v[i].cy + t * t * y;
            } else {
                px = u * u * u * cx + 3 * u * u * t * v[i].cx + 3 * u * t * t * v[i].cx1 + t * t * t * x;
                py = u * u * u * cy + 3 * u * u * t * v[i].cy + 3 * u * t * t * v[i].cy1 + t * t * t * y;
            }
            // Each chord begins at the exact end of the previous one, which leaves no gaps for a
            // ray to slip through. The first chord takes the pen position, because the last stored
            // segment may belong to another contour.
            const f64 lx = k == 1 ? cx : segs.back().x1, ly = k == 1 ? cy : segs.back().y1;
            segs.push_back({lx, ly, px, py});
        }
        cx = x, cy = y;
    }
    // No move follows the last contour, so it has to be closed here.
    close();
    stbtt_FreeShape(info, v);
    return segs;
}

// Sends a ray to the right and adds 1 for each segment crossing it upwards and -1 for each
// downwards. For a counter-clockwise square only the right side counts, giving 1.
bool inside(const std::vector<Seg>& segs, f64 x, f64 y) {
    int wind = 0;
    for (const Seg& s : segs) {
        // The half-open comparison counts a vertex shared by two segments of one direction only
        // once. It also skips horizontal segments, so the division below never has a zero divisor.
        if ((s.y0 <= y) != (s.y1 <= y)) {
            const f64 t = (y - s.y0) / (s.y1 - s.y0);
            if (s.x0 + t * (s.x1 - s.x0) > x) wind += s.y1 > s.y0 ? 1 : -1;
        }
    }
    return wind != 0;
}

}  // namespace

TEST(MsdfGlyph, AsciiCoverageMatchesPlainRasterisation) {
    for (const char* path : {FONT_DEJAVU_SANS, FONT_DEJAVU_SERIF}) {
        std::vector<uint8_t> f = font_system_file(path);
        // The fonts are required: a missing file fails the test instead of skipping it.
        ASSERT_FALSE(f.empty()) << path;
        stbtt_fontinfo info = {};  // userdata null: the decoder uses the C heap
        ASSERT_TRUE(stbtt_InitFont(&info, f.data(), 0));
        const f64 scale = 1.0 / msdf_read_u16_be(f.data() + info.head + 18);  // em per font unit
        FontSource src;
        msdf_ttf_font_source(&src, &info);
        size_t mismatched = 0, pixels = 0;
        // Starts after the space, which has no image and would fail the null check.
        for (u32 cp = 33; cp < 127; ++cp) {
            TestArena arena;
            MsdfGlyphGeometry g = {};
            u8* image = nullptr;
            ASSERT_EQ(msdf_glyph_generate(&src, cp, scale, &g, &image, &arena.allocator), 1) << cp;
            ASSERT_NE(image, nullptr) << cp;
            const std::vector<Seg> segs = flatten(&info, stbtt_FindGlyphIndex(&info, (int)cp));
            size_t glyph_bad = 0;
            for (i32 y = 0; y < g.height; ++y)
                for (i32 x = 0; x < g.width; ++x) {
                    const u8* p = image + ((size_t)y * g.width + x) * 4;
                    // The median of three bytes. For 200, 50 and 130 the smaller of the first two
                    // is 50, the larger 200 is cut to 130, and the result is 130.
                    const u8 m = std::max(std::min(p[0], p[1]), std::min(std::max(p[0], p[1]), p[2]));
                    const bool field = m >= 128;
                    // Maps the pixel centre back to font units, the space of the flattened
                    // segments, by undoing scale and translation. Row 0 is the lowest one, as y
                    // points up in both.
                    const bool truth = inside(segs, (x + 0.5) / g.box_scale - g.translate_x,
                                              (y + 0.5) / g.box_scale - g.translate_y);
                    const bool alpha = p[3] >= 128;
                    // A centre on the outline itself (byte 128, distance 0) is a tie either way.
                    glyph_bad += field != truth && m != 128;
                    glyph_bad += alpha != truth && p[3] != 128;
                }
            // Allows 2 percent of the pixels plus 2, for example 26 in a box of 30 by 40. The
            // constant keeps tiny glyphs from failing over a pixel or two at their edges.
            EXPECT_LE(glyph_bad, (size_t)(g.width * g.height) / 50 + 2) << path << " U+" << cp;
            mismatched += glyph_bad;
            // Each pixel is tested twice, once for the median and once for the fourth channel. The
            // face as a whole is held to a stricter 0.5 percent.
            pixels += 2 * (size_t)g.width * g.height;
        }
        EXPECT_LT((double)mismatched / pixels, 0.005) << path;
    }
}

TEST(MsdfColoring, SeedIsTakenABitOrADigitAtATime) {
    struct Case {
        u64 seed;
        i32 bit;
        u64 after_bit;
        i32 three;
        u64 after_three;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, 1, 0, 1, 0},
        {5, 1, 2, 2, 1},
        {6, 0, 3, 0, 2},
        {~0ull, 1, ~0ull >> 1, (i32)(~0ull % 3), ~0ull / 3},
    };
    // The seed works as a number that is used up digit by digit: 5 gives the bit 5 mod 2 = 1 and
    // leaves 2, or gives 5 mod 3 = 2 and leaves 1.
    for (const Case& c : cases) {
        u64 s = c.seed;
        EXPECT_EQ(msdf_seed_take_bit(&s), c.bit) << c.seed;
        EXPECT_EQ(s, c.after_bit) << c.seed;
        // Starts over from the full seed, since the first call has already changed s.
        s = c.seed;
        EXPECT_EQ(msdf_seed_take_three(&s), c.three) << c.seed;
        EXPECT_EQ(s, c.after_three) << c.seed;
    }
    // The colour steps consume the seed through these: seed 7 picks entry 7 mod 3 = 1 (magenta)
    // and leaves 2, whose low bit 0 shifts magenta by one channel.
    u64 seed = 7;
    i32 color = msdf_color_init(&seed);
    EXPECT_EQ(color, MSDF_COLOR_MAGENTA);
    EXPECT_EQ(seed, 2u);
    msdf_color_switch(&color, &seed);
    // Rotates the three channel bits by one place: the bit pushed out at the top comes back at the
    // bottom, and the mask drops the rest.
    EXPECT_EQ(color, ((MSDF_COLOR_MAGENTA << 1) | (MSDF_COLOR_MAGENTA << 1) >> 3) & 7);
    EXPECT_EQ(seed, 1u);
}

TEST(MsdfErrorCorrection, ApplyAndInterpolatedMedians) {
    // Three texels of four channels: marked error, marked protected only, and unmarked.
    f32 image[12] = {0.9f, 0.1f, 0.4f, 0.7f, 0.9f, 0.1f, 0.4f, 0.7f, 0.2f, 0.8f, 0.6f, 0.3f};
    // The first texel carries both flags. It must still be corrected, so the protected flag has no
    // effect at this stage.
    const u8 stencil[3] = {MSDF_STENCIL_ERROR | MSDF_STENCIL_PROTECTED, MSDF_STENCIL_PROTECTED, 0};
    f32 before[12];
    memcpy(before, image, sizeof image);
    msdf_apply_error_correction(stencil, image, 3, 1, 4);
    for (i32 c = 0; c < 3; ++c) EXPECT_EQ(image[c], 0.4f) << "the marked texel becomes its median";
    EXPECT_EQ(image[3], 0.7f) << "the fourth channel is never changed";
    // Compares the eight floats of the second and third texel, the protected one and the one
    // without flags.
    EXPECT_EQ(memcmp(image + 4, before + 4, 8 * sizeof(f32)), 0) << "unmarked texels stay";
    // Three channels per texel: the stride follows the channel count.
    f32 rgb[6] = {0.9f, 0.1f, 0.4f, 0.2f, 0.8f, 0.6f};
    const u8 second[2] = {0, MSDF_STENCIL_ERROR};
    // Here the texels lie one above the other. The median of 0.2, 0.8 and 0.6 is 0.6, while the
    // first texel keeps its values.
    msdf_apply_error_correction(second, rgb, 1, 2, 3);
    EXPECT_EQ(rgb[0], 0.9f);
    EXPECT_EQ(rgb[3], 0.6f);
    EXPECT_EQ(rgb[5], 0.6f);

    const f32 a[3] = {0.9f, 0.1f, 0.4f}, b[3] = {0.1f, 0.9f, 0.6f};
    struct Linear {
        f64 t;
        f32 median;
    };
    // Channels are interpolated first and the median is taken afterwards. At 0.25 they are 0.7,
    // 0.3 and 0.45, so the median is 0.45.
    const Linear lin[] = {{0, 0.4f}, {1, 0.6f}, {0.5, 0.5f}, {0.25, msdf_median_f32(0.7f, 0.3f, 0.45f)}};
    for (const Linear& c : lin) EXPECT_FLOAT_EQ(msdf_interpolated_median(a, b, c.t), c.median) << c.t;
    // Along a diagonal: value = q t^2 + l t + a per channel.
    const f64 l[3] = {-1.0, 1.0, 0.0}, q[3] = {0.2, -0.2, 0.4};
    EXPECT_FLOAT_EQ(msdf_interpolated_median(a, l, q, 0.0), 0.4f);
    // At 0.5 the square is 0.25, so the channels are 0.45, 0.55 and 0.5 and the median is 0.5.
    EXPECT_FLOAT_EQ(msdf_interpolated_median(a, l, q, 0.5),
                    msdf_median_f32((f32)(0.9 - 0.5 + 0.05), (f32)(0.1 + 0.5 - 0.05), (f32)(0.4 + 0.1)));
}

TEST(MsdfField, TrueDistanceOfASelectorAndProjections) {
    struct Case {
        f64 red, green, blue;  // true distances (dot 0)
        f64 expected;
    };
    const Case cases[] = {
        {2.0, -1.0, 3.0, -1.0},
        {1.0, -1.0, 1.0, 1.0},  // a tie keeps the earlier channel
        {-1e240, -1e240, 0.5, 0.5},
        {-1e240, -1e240, -1e240, -1e240},  // nothing found
    };
    // The smallest magnitude wins and keeps its sign, so -1 beats 2 and 3. The value -1e240 marks
    // a channel that has found no edge and loses to any real distance.
    for (const Case& c : cases) {
        MsdfMultiSelector s;
        // The true distances are written after the initialisation, which would otherwise overwrite
        // them.
        msdf_multi_init(&s);
        s.red.min_true = MsdfSignedDistance{c.red, 0};
        s.green.min_true = MsdfSignedDistance{c.green, 0};
        s.blue.min_true = MsdfSignedDistance{c.blue, 0};
        EXPECT_EQ(msdf_multi_true_distance(&s).distance, c.expected) << c.red << " " << c.green << " " << c.blue;
    }
    // A closer distance with a larger dot loses to an equal one within its edge.
    MsdfMultiSelector s;
    msdf_multi_init(&s);
    // Both magnitudes are 1, so the dot decides: green with 0 beats red with 0.5, although red
    // comes earlier.
    s.red.min_true = MsdfSignedDistance{1.0, 0.5};
    s.green.min_true = MsdfSignedDistance{-1.0, 0.0};
    EXPECT_EQ(msdf_multi_true_distance(&s).distance, -1.0);

    const MsdfVec2 scale = {2, 4}, translate = {1, -0.5};
    // Translation comes before scaling: (3 + 1) * 2 and (2.5 - 0.5) * 4 both give 8.
    const MsdfVec2 p = msdf_project(msdf_v2(3, 2.5), scale, translate);
    EXPECT_EQ(p.x, 8.0);
    EXPECT_EQ(p.y, 8.0);
    const MsdfVec2 back = msdf_unproject(p, scale, translate);
    EXPECT_EQ(back.x, 3.0);
    EXPECT_EQ(back.y, 2.5);
    // 0.5 / 2 - 1 gives -0.75, the same inverse as above for x alone.
    EXPECT_EQ(msdf_unproject_x(0.5, scale, translate), -0.75) << "a pixel centre of column 0";
}
