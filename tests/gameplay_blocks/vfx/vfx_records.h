// Test support: the live particles of a table material's pool, read back from the GPU after the
// frames so far: where each is, how fast it flies, its age and life, and its element's row.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "qv/src/lib/handle.h"

struct VfxLiveParticle {
    vec3 position, velocity;
    f32 age, life;
    u32 row;
};

// The records the last frame's simulation stepped (the pool's merged alive list, as long as its
// dispatch's count says) that it kept alive. Records of 36 words: word 16 is the first float of
// the particle's row and word 17 that of the pool's material data.
inline std::vector<VfxLiveParticle> vfx_live_particles(ParticleSystem* ps, u64 pool) {
    constexpr u32 kWords = 36, kTableFirst = 23, kRowFloats = 80;
    std::vector<VfxLiveParticle> out;
    const ParticlePool* p = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), pool);
    EXPECT_NE(p, nullptr);
    if (!p) return out;
    EXPECT_EQ(p->stride, kWords);
    GpuBufferDesc bd = {};
    bd.kind = 3;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = p->capacity * 4 + 16;
    bd.stride = 4;
    bd.allow_readback = 1;
    bd.label = "test: merged alive and dispatch copy";
    const GpuBuffer copy = gpu_make_buffer(&bd);
    EXPECT_NE(copy.id, 0u);
    gpu_begin_frame();
    gpu_copy_buffer_region(copy, 0, p->dispatch_args, 0, 16);
    gpu_copy_buffer_region(copy, 16, p->merged, 0, p->capacity * 4);
    gpu_queue_buffer_read(copy);
    gpu_queue_buffer_read(p->particles);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u32> list(p->capacity + 4), words((size_t)p->capacity * kWords);
    EXPECT_TRUE(gpu_get_buffer_read(copy, 0, list.data(), (u32)(list.size() * 4)));
    EXPECT_TRUE(gpu_get_buffer_read(p->particles, 0, words.data(), (u32)(words.size() * 4)));
    gpu_destroy_buffer(copy);
    const u32 count = list[3] < p->capacity ? list[3] : p->capacity;
    for (u32 i = 0; i < count; ++i) {
        const u32 index = list[4 + i];
        EXPECT_LT(index, p->capacity);
        if (index >= p->capacity) continue;
        const u32* w = &words[(size_t)index * kWords];
        f32 f[9];
        memcpy(f, w, sizeof f);
        if (!(f[8] > 0.0f)) continue;  // retired by that step
        EXPECT_EQ(w[17], p->data_first);
        EXPECT_EQ((w[16] - w[17] - kTableFirst) % kRowFloats, 0u);
        out.push_back({{f[0], f[1], f[2]}, {f[4], f[5], f[6]}, f[7], f[8], (w[16] - w[17] - kTableFirst) / kRowFloats});
    }
    return out;
}
