// Test support of the procedural geometry tests: a mesh over its own arena with the lane
// context installed (the operations take scratch from the lane's temporary arenas), and a few
// measures of a built mesh; pi in single precision.
#pragma once

#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

inline constexpr f32 kPi = 3.14159265f;

struct PgTestMesh {
    TestLaneScope lane;
    TestArena arena{QV_MB(512)};
    PgMesh mesh;
    PgTestMesh() { pg_mesh_init(&mesh, arena.arena, 0, 0); }
    PgMesh* operator->() { return &mesh; }
    PgMesh* get() { return &mesh; }
};

inline vec3 pg_test_face(const PgMesh* m, u32 tri) {
    const vec3 a = m->positions.data[m->indices.data[tri * 3]], b = m->positions.data[m->indices.data[tri * 3 + 1]],
               c = m->positions.data[m->indices.data[tri * 3 + 2]];
    const vec3 e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
    return vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

// Six times the signed volume enclosed by the triangles from first_tri on (positive when they
// wind counter-clockwise seen from outside).
inline double pg_test_signed_volume6(const PgMesh* m, u32 first_tri = 0) {
    double v = 0;
    for (u32 t = first_tri; t < m->indices.count / 3; ++t) {
        const vec3 a = m->positions.data[m->indices.data[t * 3]], b = m->positions.data[m->indices.data[t * 3 + 1]],
                   c = m->positions.data[m->indices.data[t * 3 + 2]];
        v += (double)a.x * ((double)b.y * c.z - (double)b.z * c.y) - (double)a.y * ((double)b.x * c.z - (double)b.z * c.x) +
             (double)a.z * ((double)b.x * c.y - (double)b.y * c.x);
    }
    return v;
}

#define EXPECT_VEC3_NEAR(v, ex, ey, ez, tol)   \
    do {                                       \
        const vec3 pg_v_ = (v);                \
        EXPECT_NEAR(pg_v_.x, (ex), (tol));     \
        EXPECT_NEAR(pg_v_.y, (ey), (tol));     \
        EXPECT_NEAR(pg_v_.z, (ez), (tol));     \
    } while (0)
