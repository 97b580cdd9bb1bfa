/*
 * Runs the mesh simplifier on small generated shapes and checks which vertices survive, how many
 * indices remain and what error is reported. Most tests go through one wrapper that supplies a
 * fresh arena and tightly packed positions, then compare a run with a second one that differs in a
 * flag, an option or the attribute weights. Expected vertex numbers follow from the order in which
 * the shape builders add vertices, so a change to those builders changes the numbers here. Broken
 * arguments are tested as process deaths with a matching message.
 */
#include <math.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/simplify/mesh_simplify.h"
#include "tests/qv/engine/rendering/simplify/mesh_test_shapes.h"
#include "tests/support/test_arena.h"

namespace {

struct Result {
    std::vector<u32> indices;
    // Starts at a value outside the valid range, so a call that never writes the error cannot pass
    // for an error of 0.
    f32 error = -1.f;
};

// The output buffer starts as large as the input, since the target is only a goal and the result
// may stay at full size, and is then cut to the returned count. Strides are in bytes: 12 is three
// packed floats.
Result simplify(const TestMesh& m, u32 target, f32 target_error, u32 options = 0, const u8* flags = nullptr,
                const f32* attrs = nullptr, u32 attr_stride = 0, const f32* weights = nullptr, u32 attr_count = 0) {
    TestArena arena;
    Result r;
    r.indices.resize(m.indices.size());
    const u32 n = ms_simplify(r.indices.data(), m.indices.data(), (u32)m.indices.size(), m.positions.data(),
                              m.vertex_count(), 12, attrs, attr_stride, weights, attr_count, flags, target,
                              target_error, options, &r.error, &arena.allocator);
    r.indices.resize(n);
    return r;
}

std::set<u32> used_vertices(const std::vector<u32>& idx) { return std::set<u32>(idx.begin(), idx.end()); }

TEST(MsSimplify, TargetEqualToTheInputReturnsItUnchanged) {
    const TestMesh m = test_grid(4);
    const Result r = simplify(m, (u32)m.indices.size(), 1.f);
    EXPECT_EQ(r.indices, m.indices);
    EXPECT_EQ(r.error, 0.f);
    // In place: the destination may be the input array.
    TestArena arena;
    std::vector<u32> idx = m.indices;
    // The null before the arena is the error output, so this call also covers a caller that does
    // not ask for the error.
    const u32 n = ms_simplify(idx.data(), idx.data(), (u32)idx.size(), m.positions.data(), m.vertex_count(), 12,
                              nullptr, 0, nullptr, 0, nullptr, 6, 1.f, 0, nullptr, &arena.allocator);
    EXPECT_EQ(n, 6u);
}

TEST(MsSimplify, FlatGridKeepsItsFourCorners) {
    const TestMesh m = test_grid(8);
    const Result r = simplify(m, 6, 1.f);
    ASSERT_EQ(r.indices.size(), 6u);
    // A grid of 8 cells has 9 vertices per row, so the corners are 0, 8, 8 * 9 = 72 and 80. Two
    // triangles over them cover the flat square exactly.
    const std::set<u32> corners = {0, 8, 72, 80};
    EXPECT_EQ(used_vertices(r.indices), corners);
    // With borders kept no border vertex moves: every one of them is still used.
    const Result kept = simplify(m, 6, 1.f, MS_KEEP_BORDERS);
    const std::set<u32> used = used_vertices(kept.indices);
    // The four checks walk the bottom row, the top row, the left column and the right column.
    for (u32 i = 0; i <= 8; ++i) {
        EXPECT_TRUE(used.count(i)) << i;
        EXPECT_TRUE(used.count(72 + i)) << 72 + i;
        EXPECT_TRUE(used.count(i * 9)) << i * 9;
        EXPECT_TRUE(used.count(i * 9 + 8)) << i * 9 + 8;
    }
    EXPECT_GT(kept.indices.size(), 6u);
}

TEST(MsSimplify, ClosedTorusReachesTheTargetWithASmallError) {
    const TestMesh m = test_torus(48, 24);
    // Rounded down to whole triangles. Here 48 * 24 * 6 = 6912 indices give a target of 1728.
    const u32 target = (u32)m.indices.size() / 4 / 3 * 3;
    const Result r = simplify(m, target, 0.05f);
    EXPECT_LE(r.indices.size(), target);
    EXPECT_GT(r.indices.size(), 0u);
    EXPECT_GT(r.error, 0.f);
    EXPECT_LE(r.error, 0.05f);
    // Absolute mode reports in position units: the extent is 2.8.
    EXPECT_NEAR(ms_mesh_scale(m.positions.data(), m.vertex_count(), 12), 2.8f, 1e-5f);
    // The relative limit times the extent, 2 * (1 + 0.4) = 2.8, is the same limit in position
    // units, 0.14, so both runs should stop at the same size.
    const Result abs = simplify(m, target, 0.05f * 2.8f, MS_ABSOLUTE_ERROR);
    EXPECT_EQ(abs.indices.size(), r.indices.size());
    EXPECT_NEAR(abs.error, r.error * 2.8f, 1e-4f);
}

TEST(MsSimplify, ZeroTargetErrorAllowsNothing) {
    const TestMesh m = test_torus(16, 8);
    // A curved surface has no collapse free of error, so the limit of 0 holds back the run
    // although the target of 3 is far below the input.
    const Result r = simplify(m, 3, 0.f);
    EXPECT_EQ(r.indices.size(), m.indices.size());
}

TEST(MsSimplify, LockedVertexStays) {
    const TestMesh m = test_grid(6);
    std::vector<u8> flags(m.vertex_count(), 0);
    flags[24] = MS_VERTEX_LOCKED;  // interior vertex (3, 3)
    const Result r = simplify(m, 6, 1.f, 0, flags.data());
    EXPECT_TRUE(used_vertices(r.indices).count(24));
    // The control run: without the lock the same vertex goes, so the lock is what kept it above.
    const Result free = simplify(m, 6, 1.f);
    EXPECT_FALSE(used_vertices(free.indices).count(24));
}

TEST(MsSimplify, WeightZeroAttributeChangesNothing) {
    const TestMesh m = test_torus(24, 12);
    std::vector<f32> attrs(m.vertex_count() * 2);
    for (u32 i = 0; i < m.vertex_count(); ++i) {
        attrs[i * 2] = (f32)(i * 7 % 13);  // noisy values that would matter if weighed
        attrs[i * 2 + 1] = 1.f;
    }
    const f32 weights[2] = {0.f, 0.f};
    const u32 target = (u32)m.indices.size() / 2 / 3 * 3;
    const Result plain = simplify(m, target, 0.1f);
    // The stride need not cover an attribute that is not used.
    const Result weighed = simplify(m, target, 0.1f, 0, nullptr, attrs.data(), 4, weights, 2);
    EXPECT_EQ(plain.indices, weighed.indices);
    EXPECT_EQ(plain.error, weighed.error);
    // The same values weighed in hold the simplification back.
    const f32 heavy[2] = {1.f, 0.f};
    // With attribute 0 weighed the stride must cover both floats, hence 8.
    const Result held = simplify(m, target, 0.1f, 0, nullptr, attrs.data(), 8, heavy, 2);
    EXPECT_GT(held.indices.size(), plain.indices.size());
}

TEST(MsSimplify, DropComponentsRemovesATinyPieceWhole) {
    TestMesh m = test_torus(24, 12, 1.f, 0.4f);
    const u32 torus_indices = (u32)m.indices.size();
    test_cube(&m, 3.f, 0.f, 0.f, 0.01f);  // a far, tiny floating piece
    // Its vertices are locked, so no edge collapse can make it vanish: only the component pass can.
    std::vector<u8> flags(m.vertex_count(), 0);
    // test_cube appended its 8 vertices last, so they are the final 8 of the mesh.
    for (u32 v = m.vertex_count() - 8; v < m.vertex_count(); ++v) flags[v] = MS_VERTEX_LOCKED;
    const u32 target = torus_indices / 2 / 3 * 3;
    const Result r = simplify(m, target, 0.2f, MS_DROP_COMPONENTS, flags.data());
    // The same locks without the option show that the cube disappears through the component pass
    // alone.
    const Result kept = simplify(m, target, 0.2f, 0, flags.data());
    const std::set<u32> used = used_vertices(r.indices), kept_used = used_vertices(kept.indices);
    for (u32 v = m.vertex_count() - 8; v < m.vertex_count(); ++v) {
        EXPECT_FALSE(used.count(v)) << v;
        EXPECT_TRUE(kept_used.count(v)) << v;
    }
    // The torus, far larger than the error, stays.
    EXPECT_GT(r.indices.size(), torus_indices / 4);
    // It stays with a broken vertex too: that one is measured as nothing, not the torus.
    m.positions[5 * 3] = NAN;
    const Result broken = simplify(m, target, 0.2f, MS_DROP_COMPONENTS, flags.data());
    EXPECT_GT(broken.indices.size(), torus_indices / 4);
    EXPECT_TRUE(used_vertices(broken.indices).count(5));
}

TEST(MsSimplify, NonFinitePositionIsLockedAndIgnoredByTheScale) {
    TestMesh m = test_grid(6);
    // Only z is broken. The remaining vertices still span the unit square, so the scale stays 1.
    m.positions[24 * 3 + 2] = NAN;  // interior vertex (3, 3)
    EXPECT_NEAR(ms_mesh_scale(m.positions.data(), m.vertex_count(), 12), 1.f, 1e-6f);
    const Result r = simplify(m, 6, 1.f);
    EXPECT_TRUE(used_vertices(r.indices).count(24));
    EXPECT_LT(r.indices.size(), m.indices.size());
    EXPECT_TRUE(isfinite(r.error));
    m.positions[24 * 3 + 2] = INFINITY;
    EXPECT_NEAR(ms_mesh_scale(m.positions.data(), m.vertex_count(), 12), 1.f, 1e-6f);
    EXPECT_TRUE(used_vertices(simplify(m, 6, 1.f).indices).count(24));
}

TEST(MsSimplify, DegenerateInputTriangleKeepsItsVertices) {
    TestMesh m = test_grid(4);
    // Vertex 12 is the centre of the 5 x 5 vertices (2 * 5 + 2), which a flat grid would otherwise
    // give up at a target of 6.
    m.tri(12, 12, 13);  // interior vertices
    const Result r = simplify(m, 6, 1.f);
    const std::set<u32> used = used_vertices(r.indices);
    EXPECT_TRUE(used.count(12));
}

TEST(MsSimplifyDeathTest, ContractViolations) {
    // The threadsafe style starts the test binary again for each death check instead of continuing
    // in a bare fork, so the code before the check runs again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TestMesh m = test_grid(1);
    struct Case {
        u32 index_count, stride, target;
        f32 error;
        u32 attr_count;
        f32 weight;
        u32 attr_stride;
        const char* message;
    } cases[] = {
        {5, 12, 3, 0.f, 0, 0.f, 0, MS_MSG_INDEX_MULTIPLE},
        {6, 8, 3, 0.f, 0, 0.f, 0, MS_MSG_POSITION_STRIDE},
        {6, 260, 3, 0.f, 0, 0.f, 0, MS_MSG_POSITION_STRIDE},
        {6, 14, 3, 0.f, 0, 0.f, 0, MS_MSG_POSITION_ALIGN},
        {6, 12, 9, 0.f, 0, 0.f, 0, MS_MSG_TARGET_ABOVE},
        {6, 12, 3, -1.f, 0, 0.f, 0, MS_MSG_NEGATIVE_ERROR},
        {6, 12, 3, 0.f, 33, 0.f, 4, MS_MSG_TOO_MANY_ATTRIBUTES},
        {6, 12, 3, 0.f, 1, -1.f, 4, MS_MSG_NEGATIVE_WEIGHT},
        {6, 12, 3, 0.f, 2, 1.f, 4, MS_MSG_ATTRIBUTE_STRIDE},
        {6, 12, 3, 0.f, 1, 1.f, 6, MS_MSG_ATTRIBUTE_ALIGN},
    };
    // Each row breaks one rule on a mesh of 4 vertices and 6 indices; a target of 9, for example,
    // exceeds the 6 available. The row's message must match what the dying process prints.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = [&] {
            TestArena arena;
            // Room for 4 vertices at the largest stride tried: 260 bytes are 65 floats. The 40
            // weights likewise cover the case with 33 attributes.
            std::vector<f32> pos(4 * 65, 0.f);
            std::vector<f32> attrs(4 * 8, 0.f), weights(40, c.weight);
            u32 dst[6];
            ms_simplify(dst, m.indices.data(), c.index_count, pos.data(), 4, c.stride, attrs.data(), c.attr_stride,
                        weights.data(), c.attr_count, nullptr, c.target, c.error, 0, nullptr, &arena.allocator);
        };
        EXPECT_DEATH(run(), c.message);
    }
}

}  // namespace

namespace {

// Two n x n grids side by side whose shared column is split (a texture seam): u jumps there.
TEST(MsSimplify, SeamCollapsesStayConsistentOnBothSides) {
    const u32 n = 8;
    TestMesh m;
    std::vector<f32> uv;
    for (u32 half = 0; half < 2; ++half) {
        const u32 base = m.vertex_count();
        for (u32 y = 0; y <= n; ++y)
            for (u32 x = 0; x <= n; ++x) {
                // The last column of the first half and the first column of the second both get px
                // = 1, so seam vertices coincide in position while u goes from 1 to 6.
                const f32 px = (f32)half + (f32)x / (f32)n, py = (f32)y / (f32)n;
                m.add(px, py, 0.1f * sinf(3.f * px) * cosf(2.f * py));
                uv.push_back(half ? px + 5.f : px);
                uv.push_back(py);
            }
        for (u32 y = 0; y < n; ++y)
            for (u32 x = 0; x < n; ++x) {
                const u32 a = base + y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                m.tri(a, b, d);
                m.tri(a, d, c);
            }
    }
    const f32 weights[2] = {1.f, 1.f};
    const Result r = simplify(m, (u32)m.indices.size() / 4 / 3 * 3, 0.5f, 0, nullptr, uv.data(), 8, weights, 2);
    ASSERT_LT(r.indices.size(), m.indices.size());
    const u32 half_verts = (n + 1) * (n + 1);
    std::set<f32> left, right;
    for (u32 v : r.indices) {
        // Collects the y of the seam vertices still in use: column 8 of the left half, column 0 of
        // the right. Exact float comparison works because both halves compute y from the same
        // expression.
        if (v < half_verts && v % (n + 1) == n) left.insert(m.positions[v * 3 + 1]);
        if (v >= half_verts && (v - half_verts) % (n + 1) == 0) right.insert(m.positions[v * 3 + 1]);
    }
    EXPECT_EQ(left, right);
    // An untouched seam would keep all 9 heights.
    EXPECT_LT(left.size(), n + 1u);  // the seam itself was simplified
}

}  // namespace
