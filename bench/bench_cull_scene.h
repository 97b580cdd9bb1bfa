// The culling benchmarks' scene: view frusta looking down -z from spread-out positions and boxes
// scattered through them by a fixed xorshift sequence, so that CPU and GPU culling see the same.
#pragma once

#include <vector>

#include "qv/src/engine/rendering/cpu_cull.h"

inline void bench_cull_scene(CpuCullFrusta* frusta, u32 views, std::vector<aabb>* boxes, u32 count) {
    frusta->view_count = views;
    for (u32 v = 0; v < views; ++v) {
        const f32 cx = (f32)v * 40.0f - 60.0f;
        Frustum& f = frusta->views[v];
        f.planes[0] = vec4{0.8f, 0, -0.6f, -0.8f * cx};   // left: x - cx >= 0.75 z
        f.planes[1] = vec4{-0.8f, 0, -0.6f, 0.8f * cx};   // right
        f.planes[2] = vec4{0, 0.8f, -0.6f, 0};            // bottom
        f.planes[3] = vec4{0, -0.8f, -0.6f, 0};           // top
        f.planes[4] = vec4{0, 0, -1, -0.3f};              // near: z <= -0.3
        f.planes[5] = vec4{0, 0, 1, 200.0f};              // far: z >= -200
    }
    boxes->resize(count);
    u64 x = 0x9E3779B97F4A7C15ull;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (f32)(x >> 40) / (f32)(1u << 24);
    };
    for (aabb& b : *boxes) {
        const f32 c[3] = {next() * 300.0f - 150.0f, next() * 200.0f - 100.0f, -next() * 250.0f};
        const f32 h = 0.2f + next() * 2.0f;
        b = aabb{{c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h}};
    }
}
