// Frustum culling of axis-aligned boxes against up to eight views at once on the CPU: one box
// against a frusta set (one bit per view), or a whole array of boxes on the lanes of the current
// lane group (or of a lane job as wide as the array calls for) into compact, ascending per-view
// index lists.
//
//   CpuCullFrusta f = {};  f.views[0] = camera.frustum;  f.view_count = 1;
//   u32 mask = cpu_cull_test_aabb(&f, &box);              // bit v: visible in view v
//
//   CpuCullJob job = {&f, (const u8*)records, sizeof(Record), n, lists, counts, lane_counts, rows};
//   cpu_cull_run(&job);                                    // every lane of the scope, same job
//
// The test is pure and runs anywhere; cpu_cull_run on several lanes meets their barrier twice.
#pragma once

#include "qv/src/engine/rendering/camera.h"

#define CPU_CULL_MAX_VIEWS 8u
#define CPU_CULL_MSG_TOO_MANY_VIEWS "cpu_cull_run: % views, the most is %"

struct CpuCullFrusta {
    Frustum views[CPU_CULL_MAX_VIEWS];
    u32 view_count;  // 0..8; views past it are ignored
};

struct CpuCullJob {
    const CpuCullFrusta* frusta;
    const u8* bounds;      // records that each begin with an aabb (only those 24 bytes are read)
    u32 bounds_stride;     // bytes from one record to the next
    u32 count;
    u32** out_indices;     // view_count lists with room for count entries each
    u32* out_counts;       // view_count visible counts
    u32* lane_counts;      // lane_count x 8 scratch shared by the lanes (row l starts at l * 8)
    u32 lane_rows = 0;     // rows of lane_counts a job started from a scope of one lane may use (0: 1)
};

// Bit v (v < view_count) is set when the box is inside or meets view v's frustum. A box with a NaN
// is never visible; a box whose farthest corner lies exactly on a plane is.
u32 cpu_cull_test_aabb(const CpuCullFrusta* frusta, const aabb* box);
// Every lane of the current lane group with the same job (a thread without a lane context runs it
// alone). A scope of one lane runs it as a lane job as wide as the boxes call for, at most
// lane_rows lanes (alone below a lane's minimum share, waking none). On return,
// out_indices[v][0 .. out_counts[v]) holds the visible items in ascending order.
void cpu_cull_run(const CpuCullJob* job);
// On the calling thread alone: the indices i of [begin, end) whose box (at bounds + i * bounds_stride,
// its first 24 bytes) view 0 sees, ascending into out (room for end - begin); returns their count.
// The same boxes as cpu_cull_test_aabb's bit 0, tested several side by side.
u32 cpu_cull_range(const CpuCullFrusta* frusta, const u8* bounds, u32 bounds_stride, u32 begin, u32 end, u32* out);
