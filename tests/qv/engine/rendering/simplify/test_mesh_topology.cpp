#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/simplify/mesh_topology.h"
#include "tests/qv/engine/rendering/simplify/mesh_test_shapes.h"
#include "tests/support/test_arena.h"

namespace {

// Remap, wedge, open edges and classes of a mesh.
struct Topology {
    TestArena arena;
    std::vector<u32> remap, wedge, loop, loopback;
    std::vector<u8> cls;
    MsAdjacency adj;
    Topology(const TestMesh& m, const u8* flags = nullptr, u32 options = 0) {
        const u32 n = m.vertex_count();
        remap.resize(n);
        wedge.resize(n);
        loop.resize(n);
        loopback.resize(n);
        cls.resize(n);
        adj = ms_alloc_adjacency(n, (u32)m.indices.size(), &arena.allocator);
        ms_build_adjacency(&adj, m.indices.data(), (u32)m.indices.size(), n, nullptr);
        ms_build_position_remap(remap.data(), wedge.data(), m.positions.data(), n, 12, &arena.allocator);
        ms_classify_vertices(cls.data(), loop.data(), loopback.data(), n, &adj, remap.data(), wedge.data(), flags,
                             options);
    }
};

TEST(MsTopology, SingleTriangleHasThreeBorderVerticesLinkedAround) {
    TestMesh m;
    m.add(0, 0, 0);
    m.add(1, 0, 0);
    m.add(0, 1, 0);
    m.tri(0, 1, 2);
    Topology t(m);
    for (u32 v = 0; v < 3; ++v) {
        EXPECT_EQ(t.cls[v], MS_CLASS_BORDER);
        EXPECT_EQ(t.loop[v], (v + 1) % 3);
        EXPECT_EQ(t.loopback[v], (v + 2) % 3);
    }
    // The corner at b of (a, b, c) is {c, a}.
    EXPECT_EQ(t.adj.offsets[3], 3u);
    EXPECT_EQ(t.adj.entries[1].next, 2u);
    EXPECT_EQ(t.adj.entries[1].prev, 0u);
    EXPECT_TRUE(ms_has_edge(&t.adj, 1, 2));
    EXPECT_FALSE(ms_has_edge(&t.adj, 2, 1));
    // Keeping borders locks them.
    Topology kept(m, nullptr, MS_KEEP_BORDERS);
    for (u32 v = 0; v < 3; ++v) EXPECT_EQ(kept.cls[v], MS_CLASS_LOCKED);
}

TEST(MsTopology, CubeIsManifoldWithSharedCornersAndLockedWithSplitOnes) {
    TestMesh shared;
    test_cube(&shared, 0, 0, 0);
    Topology t(shared);
    for (u32 v = 0; v < 8; ++v) EXPECT_EQ(t.cls[v], MS_CLASS_MANIFOLD) << v;

    // One vertex per face corner: three vertices at every position.
    TestMesh split;
    for (u32 t3 = 0; t3 < shared.indices.size(); t3 += 6) {
        const u32 q[4] = {shared.indices[t3], shared.indices[t3 + 1], shared.indices[t3 + 2], shared.indices[t3 + 5]};
        u32 v[4];
        for (u32 k = 0; k < 4; ++k)
            v[k] = split.add(shared.positions[q[k] * 3], shared.positions[q[k] * 3 + 1], shared.positions[q[k] * 3 + 2]);
        split.tri(v[0], v[1], v[2]);
        split.tri(v[0], v[2], v[3]);
    }
    Topology s(split);
    for (u32 v = 0; v < split.vertex_count(); ++v) {
        EXPECT_EQ(s.cls[v], MS_CLASS_LOCKED) << v;
        EXPECT_LE(s.remap[v], v);
        // Every wedge is a circle of three.
        EXPECT_EQ(s.wedge[s.wedge[s.wedge[v]]], v);
        EXPECT_NE(s.wedge[v], v);
    }
}

// A 2 x 2 grid whose middle column is split: two vertices per seam position.
TestMesh seam_grid() {
    TestMesh m;
    for (u32 half = 0; half < 2; ++half) {
        const u32 base = m.vertex_count();
        for (u32 y = 0; y <= 2; ++y)
            for (u32 x = 0; x <= 1; ++x) m.add((f32)(x + half), (f32)y, 0);
        for (u32 y = 0; y < 2; ++y) {
            const u32 a = base + y * 2, b = a + 1, c = a + 2, d = a + 3;
            m.tri(a, b, d);
            m.tri(a, d, c);
        }
    }
    return m;
}

TEST(MsTopology, UvSeamVerticesAreSeamAndOuterCornersOfTheSeamLocked) {
    const TestMesh m = seam_grid();
    Topology t(m);
    // Vertex 3 (left half, (1, 1)) and vertex 8 (right half, (1, 1)).
    EXPECT_EQ(t.remap[8], 3u);
    EXPECT_EQ(t.wedge[3], 8u);
    EXPECT_EQ(t.wedge[8], 3u);
    EXPECT_EQ(t.cls[3], MS_CLASS_SEAM);
    EXPECT_EQ(t.cls[8], MS_CLASS_SEAM);
    // Where the seam meets the outer border the open edges do not mirror.
    EXPECT_EQ(t.cls[1], MS_CLASS_LOCKED);
    EXPECT_EQ(t.cls[0], MS_CLASS_BORDER);
    // A lock flag on one vertex locks its whole position.
    std::vector<u8> flags(m.vertex_count(), 0);
    flags[8] = MS_VERTEX_LOCKED;
    Topology locked(m, flags.data());
    EXPECT_EQ(locked.cls[3], MS_CLASS_LOCKED);
    EXPECT_EQ(locked.cls[8], MS_CLASS_LOCKED);
}

TEST(MsTopology, DegenerateTriangleLocksItsDoubledVertex) {
    TestMesh m;
    m.add(0, 0, 0);
    m.add(1, 0, 0);
    m.tri(0, 0, 1);
    Topology t(m);
    EXPECT_EQ(t.loop[0], 0u);
    EXPECT_EQ(t.loopback[0], 0u);
    EXPECT_EQ(t.cls[0], MS_CLASS_LOCKED);
}

TEST(MsTopology, NegativeZeroWeldsWithZero) {
    TestArena arena;
    const f32 p[6] = {0.f, 1.f, -0.f, -0.f, 1.f, 0.f};
    u32 remap[2], wedge[2];
    ms_build_position_remap(remap, wedge, p, 2, 12, &arena.allocator);
    EXPECT_EQ(remap[1], 0u);
    EXPECT_EQ(wedge[0], 1u);
    // A position stride wider than the position skips the rest of the record.
    const f32 q[8] = {1, 2, 3, 99, 1, 2, 3, -5};
    ms_build_position_remap(remap, wedge, q, 2, 16, &arena.allocator);
    EXPECT_EQ(remap[1], 0u);
}

TEST(MsTopology, CrossSeamsMakesClosedSeamsComplexUnlessKept) {
    // A tetrahedron whose apex D is split in two: closed by position, seams by index.
    TestMesh m;
    const u32 a = m.add(0, 0, 0), b = m.add(1, 0, 0), c = m.add(0, 1, 0), d1 = m.add(0.3f, 0.3f, 1), d2 = m.add(0.3f, 0.3f, 1);
    m.tri(a, c, b);
    m.tri(a, b, d1);
    m.tri(b, c, d2);
    m.tri(c, a, d2);
    Topology plain(m);
    EXPECT_EQ(plain.cls[d1], MS_CLASS_SEAM);
    EXPECT_EQ(plain.cls[a], MS_CLASS_SEAM);
    EXPECT_EQ(plain.cls[c], MS_CLASS_MANIFOLD);
    Topology crossed(m, nullptr, MS_CROSS_SEAMS);
    EXPECT_EQ(crossed.cls[d1], MS_CLASS_COMPLEX);
    EXPECT_EQ(crossed.cls[d2], MS_CLASS_COMPLEX);
    EXPECT_EQ(crossed.cls[a], MS_CLASS_COMPLEX);
    std::vector<u8> flags(m.vertex_count(), 0);
    flags[d2] = MS_VERTEX_KEEP_SEAM;
    Topology kept(m, flags.data(), MS_CROSS_SEAMS);
    EXPECT_EQ(kept.cls[d1], MS_CLASS_SEAM);
    EXPECT_EQ(kept.cls[d2], MS_CLASS_SEAM);
    EXPECT_EQ(kept.cls[a], MS_CLASS_COMPLEX);
    // The complex target of d2 toward a follows d2's open edge that ends at a's position.
    EXPECT_EQ(ms_complex_target(d2, a, crossed.remap.data(), crossed.loop.data(), crossed.loopback.data()), a);
    EXPECT_EQ(ms_complex_target(d2, b, crossed.remap.data(), crossed.loop.data(), crossed.loopback.data()), b);
}

TEST(MsTopology, TwoCubesAreTwoComponentsMeasuredAroundTheirMeans) {
    TestMesh m;
    test_cube(&m, 0, 0, 0);
    test_cube(&m, 5, 0, 0, 2.f);
    TestArena arena;
    std::vector<u32> remap(m.vertex_count()), wedge(m.vertex_count()), comp(m.vertex_count());
    ms_build_position_remap(remap.data(), wedge.data(), m.positions.data(), m.vertex_count(), 12, &arena.allocator);
    const u32 n = ms_build_components(comp.data(), m.vertex_count(), m.indices.data(), (u32)m.indices.size(), remap.data());
    ASSERT_EQ(n, 2u);
    for (u32 v = 0; v < 8; ++v) EXPECT_EQ(comp[v], 0u);
    for (u32 v = 8; v < 16; ++v) EXPECT_EQ(comp[v], 1u);
    f32 errors[8];
    ms_measure_components(errors, n, comp.data(), m.positions.data(), m.vertex_count());
    EXPECT_NEAR(errors[0], 0.75f, 1e-6f);
    EXPECT_NEAR(errors[1], 3.f, 1e-5f);
    // A position that is not finite is left out of the measure.
    m.positions[7 * 3] = NAN;
    ms_measure_components(errors, n, comp.data(), m.positions.data(), m.vertex_count());
    EXPECT_GT(errors[0], 0.5f);
    EXPECT_TRUE(isfinite(errors[0]));
}

TEST(MsTopologyDeathTest, IndexOutOfRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestArena arena;
            u32 idx[3];
            idx[0] = 0;
            idx[1] = 1;
            idx[2] = 3;
            MsAdjacency adj = ms_alloc_adjacency(3, 3, &arena.allocator);
            ms_build_adjacency(&adj, idx, 3, 3, nullptr);
        },
        MS_MSG_INDEX_RANGE);
}

}  // namespace
