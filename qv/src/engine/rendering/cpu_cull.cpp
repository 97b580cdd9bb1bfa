#include "qv/src/engine/rendering/cpu_cull.h"

#include <string.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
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

static const aabb* box_at(const CpuCullJob* job, u32 i) {
    return (const aabb*)(job->bounds + (u64)i * job->bounds_stride);
}

// Appends i + bit to list for every set bit of mask, lowest first.
static u32 append_bits(u32* list, u32 c, u32 i, u32 mask) {
    while (mask) {
        list[c++] = i + (u32)__builtin_ctz(mask);
        mask &= mask - 1;
    }
    return c;
}

#if defined(__SSE2__)
// The planes of a run of boxes, for groups of boxes tested side by side with the same products, sums
// and compares as frustum_passes (so the lists are exactly the ones it gives): per plane its three
// factors and its bound, and where its corner's coordinates sit among a group's six coordinate rows
// (min x, y, z, then max x, y, z) -- the corner frustum_passes picks by the sign of each factor.
struct CullPlanes {
    f32 factor[CPU_CULL_MAX_VIEWS][6][4];
    u32 corner[CPU_CULL_MAX_VIEWS][6][3];
};

static void cull_planes(const CpuCullFrusta* frusta, u32 views, CullPlanes* out) {
    for (u32 v = 0; v < views; ++v) {
        for (u32 k = 0; k < 6; ++k) {
            const vec4 p = frusta->views[v].planes[k];
            out->factor[v][k][0] = p.x;
            out->factor[v][k][1] = p.y;
            out->factor[v][k][2] = p.z;
            out->factor[v][k][3] = -p.w;
            out->corner[v][k][0] = p.x > 0.0f ? 3 : 0;
            out->corner[v][k][1] = p.y > 0.0f ? 4 : 1;
            out->corner[v][k][2] = p.z > 0.0f ? 5 : 2;
        }
    }
}

// The six coordinate rows of boxes i .. i + 3. Each record's first 24 bytes are min.xyz max.xyz: the
// loads at 0 and 8 stay inside them. Always inlined: called out of line from the 256-bit groups
// (whose target differs), it made their cull three times slower than one box at a time.
static inline __attribute__((always_inline)) void load_rows4(const CpuCullJob* job, u32 i, __m128 rows[6]) {
    const f32* b0 = (const f32*)box_at(job, i);
    const f32* b1 = (const f32*)box_at(job, i + 1);
    const f32* b2 = (const f32*)box_at(job, i + 2);
    const f32* b3 = (const f32*)box_at(job, i + 3);
    __m128 r0 = _mm_loadu_ps(b0), r1 = _mm_loadu_ps(b1), r2 = _mm_loadu_ps(b2), r3 = _mm_loadu_ps(b3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    rows[0] = r0;
    rows[1] = r1;
    rows[2] = r2;
    rows[3] = r3;
    r0 = _mm_loadu_ps(b0 + 2), r1 = _mm_loadu_ps(b1 + 2), r2 = _mm_loadu_ps(b2 + 2), r3 = _mm_loadu_ps(b3 + 2);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    rows[4] = r2;
    rows[5] = r3;
}

// Boxes [begin, end) four at a time; returns where it stopped (end rounded down to a group).
static u32 cull_groups4(const CpuCullJob* job, const CullPlanes* cp, u32 views, u32 begin, u32 end,
                        u32* const* lists, u32* counts) {
    u32 i = begin;
    for (; i + 4 <= end; i += 4) {
        __m128 rows[6];
        load_rows4(job, i, rows);
        for (u32 v = 0; v < views; ++v) {
            __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
#pragma GCC unroll 6
            for (u32 k = 0; k < 6; ++k) {
                const f32* f = cp->factor[v][k];
                const u32* c = cp->corner[v][k];
                const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(f[0]), rows[c[0]]),
                                                       _mm_mul_ps(_mm_set1_ps(f[1]), rows[c[1]])),
                                            _mm_mul_ps(_mm_set1_ps(f[2]), rows[c[2]]));
                inside = _mm_and_ps(inside, _mm_cmpge_ps(s, _mm_set1_ps(f[3])));
            }
            counts[v] = append_bits(lists[v], counts[v], i, (u32)_mm_movemask_ps(inside));
        }
    }
    return i;
}

// The same eight at a time where the processor has 256-bit vectors (no fused multiply-add: a product
// and a sum stay two roundings, as in frustum_passes).
__attribute__((target("avx"))) static u32 cull_groups8(const CpuCullJob* job, const CullPlanes* cp, u32 views,
                                                       u32 begin, u32 end, u32* const* lists, u32* counts) {
    u32 i = begin;
    for (; i + 8 <= end; i += 8) {
        __m128 lo[6], hi[6];
        load_rows4(job, i, lo);
        load_rows4(job, i + 4, hi);
        __m256 rows[6];
        for (u32 r = 0; r < 6; ++r) rows[r] = _mm256_insertf128_ps(_mm256_castps128_ps256(lo[r]), hi[r], 1);
        for (u32 v = 0; v < views; ++v) {
            __m256 inside = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
#pragma GCC unroll 6
            for (u32 k = 0; k < 6; ++k) {
                const f32* f = cp->factor[v][k];
                const u32* c = cp->corner[v][k];
                const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f[0]), rows[c[0]]),
                                                             _mm256_mul_ps(_mm256_set1_ps(f[1]), rows[c[1]])),
                                               _mm256_mul_ps(_mm256_set1_ps(f[2]), rows[c[2]]));
                inside = _mm256_and_ps(inside, _mm256_cmp_ps(s, _mm256_set1_ps(f[3]), _CMP_GE_OQ));
            }
            counts[v] = append_bits(lists[v], counts[v], i, (u32)_mm256_movemask_ps(inside));
        }
    }
    return i;
}
#endif

// Appends every box of [begin, end) that view v sees to lists[v] (counts[v] entries so far), in
// ascending order.
static void cull_boxes(const CpuCullJob* job, u32 views, u32 begin, u32 end, u32* const* lists, u32* counts) {
    u32 i = begin;
#if defined(__SSE2__)
    CullPlanes cp;
    cull_planes(job->frusta, views, &cp);
    static const b32 has_avx = __builtin_cpu_supports("avx");
    if (has_avx) i = cull_groups8(job, &cp, views, i, end, lists, counts);
    i = cull_groups4(job, &cp, views, i, end, lists, counts);
#endif
    for (; i < end; ++i) {
        const aabb* box = box_at(job, i);
        for (u32 v = 0; v < views; ++v)
            if (frustum_passes(&job->frusta->views[v], box)) lists[v][counts[v]++] = i;
    }
}

// A lane's least share of box tests (boxes x views): well above what waking a lane costs, and small
// enough that a large cull still spreads (bench_rendering_cull's 1-, 4- and 16-lane figures).
#define CPU_CULL_MIN_TESTS_PER_LANE 32768u

// Every lane of the current scope: its slice of the boxes, then the lists compacted in lane order.
// end_sync: the lanes meet once the lists are whole (a lane job's end is that meeting already).
static void cull_lanes(const CpuCullJob* job, b32 end_sync) {
    const u32 views = job->frusta->view_count;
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
        cull_boxes(job, views, range.min, range.max, job->out_indices, local_count);
        for (u32 v = 0; v < views; ++v) job->out_counts[v] = job->lane_counts[v] = local_count[v];
        arena_temp_end(&scope);
        return;
    }
    u32* local = (u32*)arena_push(scope.arena, (u64)n * (views ? views : 1) * 4 + 4, 16, 0);
    u32* local_lists[CPU_CULL_MAX_VIEWS] = {};
    for (u32 v = 0; v < views; ++v) local_lists[v] = local + (u64)v * n;
    cull_boxes(job, views, range.min, range.max, local_lists, local_count);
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
    if (end_sync) cull_sync(ctx);
}

u32 cpu_cull_range(const CpuCullFrusta* frusta, const u8* bounds, u32 bounds_stride, u32 begin, u32 end, u32* out) {
    if (!frusta->view_count || begin >= end) return 0;
    CpuCullFrusta one = {};
    one.views[0] = frusta->views[0];
    one.view_count = 1;
    CpuCullJob job = {};
    job.frusta = &one;
    job.bounds = bounds;
    job.bounds_stride = bounds_stride;
    job.count = end;
    u32* lists[1] = {out};
    u32 count = 0;
    cull_boxes(&job, 1, begin, end, lists, &count);
    return count;
}

static void cull_job(void* user) { cull_lanes((const CpuCullJob*)user, 0); }

void cpu_cull_run(const CpuCullJob* job) {
    const u32 views = job->frusta->view_count;
    QV_ASSERT_MSG(views <= CPU_CULL_MAX_VIEWS, CPU_CULL_MSG_TOO_MANY_VIEWS, views, CPU_CULL_MAX_VIEWS);
    const ThreadContext* ctx = tctx_get();
    if (ctx && ctx->lane_count == 1 && job->lane_rows > 1) {
        u32 width = lane_job_width((u64)job->count * (views ? views : 1), CPU_CULL_MIN_TESTS_PER_LANE);
        if (width > job->lane_rows) width = job->lane_rows;
        if (width > 1) {
            lane_job_run(width, cull_job, (void*)job);
            return;
        }
    }
    cull_lanes(job, 1);
}
