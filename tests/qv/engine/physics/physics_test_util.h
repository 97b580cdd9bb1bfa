// Shared fixtures of the physics tests: bodies, an arena-backed allocator and layer builds on lanes.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/lib/lane_test_util.h"

// The rotation that leaves a body as it is.
inline constexpr quat kId = {0, 0, 0, 1};

// One step at sixty steps a second.
inline constexpr f32 kDt = 1.0f / 60;

inline quat physics_test_axis_angle(vec3 axis, f32 radians) {
    const f32 s = sinf(radians * 0.5f);
    return quat{axis.x * s, axis.y * s, axis.z * s, cosf(radians * 0.5f)};
}

inline void physics_test_expect_vec(vec3 v, f32 x, f32 y, f32 z, f32 tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

inline f32 physics_test_dist(vec3 a, vec3 b) { return pv3_len(pv3_sub(a, b)); }

inline Collider physics_test_sphere(vec3 c, f32 r) {
    Collider k = {};
    k.type = ColliderType_Sphere;
    k.sphere.center = c;
    k.sphere.radius = r;
    return k;
}

inline Collider physics_test_capsule(vec3 a, vec3 b, f32 r) {
    Collider k = {};
    k.type = ColliderType_Capsule;
    k.capsule.point_a = a;
    k.capsule.point_b = b;
    k.capsule.radius = r;
    return k;
}

inline Collider physics_test_box(vec3 c, vec3 h) {
    Collider k = {};
    k.type = ColliderType_Box;
    k.box.center = c;
    k.box.half_size = h;
    return k;
}

inline Collider physics_test_triangle(vec3 a, vec3 b, vec3 c) {
    Collider k;
    collider_make_triangle(&k, a, b, c);
    return k;
}

// A unit-scaled, unrotated box body with the given centre and half extents.
inline ColliderBody physics_test_box_body(vec3 centre, vec3 half, PhysicsFilter filter = {}) {
    ColliderBody b;
    memset(&b, 0, sizeof(b));
    b.collider.type = ColliderType_Box;
    b.collider.box.half_size = half;
    b.pos = centre;
    b.rot = quat{0, 0, 0, 1};
    b.scale = 1.0f;
    b.filter = filter;
    return b;
}

// A body whose world box is NaN (a terrain without samples).
inline ColliderBody physics_test_nan_body() {
    ColliderBody b;
    memset(&b, 0, sizeof(b));
    b.collider.type = ColliderType_Terrain;
    b.collider.terrain.scale = {1, 1, 1};
    b.rot = quat{0, 0, 0, 1};
    b.scale = 1.0f;
    return b;
}

inline CollisionLayerDesc physics_test_desc(aabb bounds, i32 cx, i32 cy, i32 cz) {
    CollisionLayerDesc d = {};
    d.bounds = bounds;
    d.cells[0] = cx;
    d.cells[1] = cy;
    d.cells[2] = cz;
    return d;
}

// An arena and an allocator over it for one test's layers.
struct PhysicsTestArena {
    PhysicsTestArena() {
        arena = QV_ARENA_CREATE(QV_MB(512), 0);
        arena_allocator(&allocator, arena);
    }
    ~PhysicsTestArena() { arena_destroy(arena); }
    PhysicsTestArena(const PhysicsTestArena&) = delete;
    PhysicsTestArena& operator=(const PhysicsTestArena&) = delete;
    Arena* arena;
    Allocator allocator;
};

// Builds the layer with collision_layer_build on `lanes` lanes.
inline void physics_test_build(CollisionLayer* layer, const std::vector<ColliderBody>& bodies,
                               const CollisionLayerDesc& desc, Allocator* allocator, u32 lanes) {
    *layer = CollisionLayer{};
    run_lanes(lanes, lanes,
              [&](u32) { collision_layer_build(layer, bodies.data(), (i32)bodies.size(), &desc, allocator); },
              QV_MB(64));
}

// A small deterministic generator of floats in [lo, hi).
struct PhysicsTestRng {
    u32 s;
    f32 next(f32 lo, f32 hi) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return lo + (hi - lo) * (f32)(s & 0xFFFFFF) / (f32)0x1000000;
    }
};

// Random boxes inside [lo, hi]^3 (a few of them large), deterministic for a seed.
inline std::vector<ColliderBody> physics_test_random_boxes(u32 n, u32 seed, f32 lo, f32 hi) {
    std::vector<ColliderBody> out;
    PhysicsTestRng rng{seed * 2654435761u + 1};
    auto next = [&]() { return rng.next(0.0f, 1.0f); };
    for (u32 i = 0; i < n; ++i) {
        const vec3 c = {lo + (hi - lo) * next(), lo + (hi - lo) * next(), lo + (hi - lo) * next()};
        const f32 size = (i % 17 == 0) ? 4.0f : 0.6f;
        const vec3 h = {size * next() + 0.01f, size * next() + 0.01f, size * next() + 0.01f};
        out.push_back(physics_test_box_body(c, h));
    }
    return out;
}

// The exact distance of two separated boxes (A's half size ha at the origin, B's hb at t turned
// by q): the nearest of every corner against the other box and every pair of edges.
inline f32 physics_test_box_distance(vec3 ha, vec3 hb, vec3 t, quat q) {
    const quat n = pq_normalize(q);
    auto b_to_a = [&](vec3 p) { return pv3_add(pq_rotate_n(n, p), t); };
    auto a_to_b = [&](vec3 p) { return pq_rotate_n(pq_conj(n), pv3_sub(p, t)); };
    auto corner = [](vec3 h, i32 bits) {
        return vec3{(bits & 1) ? -h.x : h.x, (bits & 2) ? -h.y : h.y, (bits & 4) ? -h.z : h.z};
    };
    auto to_box = [](vec3 p, vec3 h) { return physics_test_dist(p, pv3_max(pv3_neg(h), pv3_min(h, p))); };
    f32 best = INFINITY;
    for (i32 c = 0; c < 8; ++c) {
        best = fminf(best, to_box(b_to_a(corner(hb, c)), ha));
        best = fminf(best, to_box(a_to_b(corner(ha, c)), hb));
    }
    // Edges: corner pairs that differ in one bit.
    for (i32 c0 = 0; c0 < 8; ++c0)
        for (i32 bit0 = 1; bit0 < 8; bit0 <<= 1) {
            if (c0 & bit0) continue;
            const vec3 a0 = corner(ha, c0), a1 = corner(ha, c0 | bit0);
            for (i32 c1 = 0; c1 < 8; ++c1)
                for (i32 bit1 = 1; bit1 < 8; bit1 <<= 1) {
                    if (c1 & bit1) continue;
                    vec3 p, r;
                    physics_segments_closest_points(a0, a1, b_to_a(corner(hb, c1)), b_to_a(corner(hb, c1 | bit1)), &p, &r);
                    best = fminf(best, physics_test_dist(p, r));
                }
        }
    return best;
}
