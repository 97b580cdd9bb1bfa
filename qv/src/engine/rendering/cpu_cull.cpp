#include "qv/src/engine/rendering/cpu_cull.h"

#include <string.h>

#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// The farthest corner along each plane normal must lie on the inner side; a NaN fails the compare.
static b32 frustum_passes(const Frustum* f, const aabb* b) {
    for (u32 k = 0; k < 6; ++k) {
        const vec4 p = f->planes[k];
        const f32 x = p.x > 0.0f ? b->max.x : b->min.x;
        const f32 y = p.y > 0.0f ? b->max.y : b->min.y;
        const f32 z = p.z > 0.0f ? b->max.z : b->min.z;
        const f32 s = p.x * x + p.y * y + p.z * z;
        if (!(s >= -p.w)) return 0;
    }
    return 1;
}

u32 cpu_cull_test_aabb(const CpuCullFrusta* frusta, const aabb* box) {
    const u32 n = frusta->view_count < CPU_CULL_MAX_VIEWS ? frusta->view_count : CPU_CULL_MAX_VIEWS;
    u32 mask = 0;
    for (u32 v = 0; v < n; ++v)
        if (frustum_passes(&frusta->views[v], box)) mask |= 1u << v;
    return mask;
}

static void cull_sync(ThreadContext* ctx) {
    if (ctx && ctx->lane_count > 1) lane_sync(ctx, __FILE__, (u32)__LINE__);
}

void cpu_cull_run(const CpuCullJob* job) {
    const u32 views = job->frusta->view_count;
    QV_ASSERT_MSG(views <= CPU_CULL_MAX_VIEWS, CPU_CULL_MSG_TOO_MANY_VIEWS, views, CPU_CULL_MAX_VIEWS);
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0;
    const u32 lane_count = ctx ? ctx->lane_count : 1;
    const LaneRange range = ctx ? lane_range(job->count, __FILE__, (u32)__LINE__) : LaneRange{0, job->count};
    const u32 n = range.max - range.min;

    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    u32* local_count = (u32*)arena_push(scope.arena, CPU_CULL_MAX_VIEWS * 4, 16, 1);
    if (lane_count == 1) {
        // Alone: the lists are the lane's own, and nothing needs compacting.
        for (u32 i = range.min; i < range.max; ++i) {
            const aabb* box = (const aabb*)(job->bounds + (u64)i * job->bounds_stride);
            for (u32 v = 0; v < views; ++v)
                if (frustum_passes(&job->frusta->views[v], box)) job->out_indices[v][local_count[v]++] = i;
        }
        for (u32 v = 0; v < views; ++v) job->out_counts[v] = job->lane_counts[v] = local_count[v];
        arena_temp_end(&scope);
        return;
    }
    u32* local = (u32*)arena_push(scope.arena, (u64)n * (views ? views : 1) * 4 + 4, 16, 0);
    for (u32 i = range.min; i < range.max; ++i) {
        const aabb* box = (const aabb*)(job->bounds + (u64)i * job->bounds_stride);
        for (u32 v = 0; v < views; ++v)
            if (frustum_passes(&job->frusta->views[v], box)) local[(u64)v * n + local_count[v]++] = i;
    }
    for (u32 v = 0; v < views; ++v) job->lane_counts[lane * CPU_CULL_MAX_VIEWS + v] = local_count[v];
    cull_sync(ctx);

    for (u32 v = 0; v < views; ++v) {
        u32 total = 0, offset = 0;
        for (u32 l = 0; l < lane_count; ++l) {
            const u32 c = job->lane_counts[l * CPU_CULL_MAX_VIEWS + v];
            if (l < lane) offset += c;
            total += c;
        }
        if (local_count[v]) memcpy(job->out_indices[v] + offset, local + (u64)v * n, (u64)local_count[v] * 4);
        if (lane == 0) job->out_counts[v] = total;
    }
    arena_temp_end(&scope);
    cull_sync(ctx);
}
