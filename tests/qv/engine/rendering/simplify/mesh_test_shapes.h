// Small indexed meshes for the simplifier's tests: grids, a torus, cubes.
#pragma once

#include <math.h>

#include <vector>

#include "qv/src/lib/base.h"

struct TestMesh {
    std::vector<f32> positions;  // x, y, z per vertex
    std::vector<u32> indices;
    u32 vertex_count() const { return (u32)(positions.size() / 3); }
    u32 add(f32 x, f32 y, f32 z) {
        positions.push_back(x);
        positions.push_back(y);
        positions.push_back(z);
        return vertex_count() - 1;
    }
    void tri(u32 a, u32 b, u32 c) { indices.insert(indices.end(), {a, b, c}); }
};

// A flat grid of n x n cells over [0, size]^2 at z = 0, counter-clockwise seen from +z.
inline TestMesh test_grid(u32 n, f32 size = 1.f, f32 x0 = 0.f) {
    TestMesh m;
    for (u32 y = 0; y <= n; ++y)
        for (u32 x = 0; x <= n; ++x) m.add(x0 + size * (f32)x / (f32)n, size * (f32)y / (f32)n, 0.f);
    for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x) {
            const u32 a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            m.tri(a, b, d);
            m.tri(a, d, c);
        }
    return m;
}

// A closed torus (shared vertices, no seams) around the z axis.
inline TestMesh test_torus(u32 rings, u32 sides, f32 major = 1.f, f32 minor = 0.4f) {
    TestMesh m;
    for (u32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < sides; ++j) {
            const f32 u = 6.2831853f * (f32)i / (f32)rings, v = 6.2831853f * (f32)j / (f32)sides;
            const f32 r = major + minor * cosf(v);
            m.add(r * cosf(u), r * sinf(u), minor * sinf(v));
        }
    for (u32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < sides; ++j) {
            const u32 a = i * sides + j, b = ((i + 1) % rings) * sides + j, c = i * sides + (j + 1) % sides,
                      d = ((i + 1) % rings) * sides + (j + 1) % sides;
            m.tri(a, b, d);
            m.tri(a, d, c);
        }
    return m;
}

// A closed unit cube with shared corners, offset by (ox, oy, oz) and scaled.
inline void test_cube(TestMesh* m, f32 ox, f32 oy, f32 oz, f32 s = 1.f) {
    const u32 base = m->vertex_count();
    for (u32 i = 0; i < 8; ++i) m->add(ox + s * (f32)(i & 1), oy + s * (f32)((i >> 1) & 1), oz + s * (f32)((i >> 2) & 1));
    const u32 faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        m->tri(base + f[0], base + f[1], base + f[2]);
        m->tri(base + f[0], base + f[2], base + f[3]);
    }
}
