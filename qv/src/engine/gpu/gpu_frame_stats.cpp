/*
 * Counts draws, triangles and live pipelines in one static record, g_stats. Creating a graphics
 * pipeline stores its primitive by handle slot; applying a pipeline looks that primitive up, and
 * later direct draws add triangles only while it is GPU_PRIMITIVE_TRIANGLES. Indirect draws add no
 * triangles, since no vertex count is passed for them. The rollover copies the running counts into
 * the previous record, which is what the getter returns, so a reader never sees a half-recorded
 * frame.
 */
#include "qv/src/engine/gpu/gpu_frame_stats.h"

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/lib/memory.h"

#define GPU_MSG_FRAME_STATS_ARENA_COULD_NOT_CREATED "gpu frame stats: arena could not be created"

#define FRAME_STATS_ARENA_RESERVE QV_MB(1)
#define FRAME_STATS_FIRST_CAPACITY 256u

struct FrameStatsState {
    u32 draws;
    u32 indirect_draws;
    u64 triangles;
    u32 live_pipelines;
    u8 current_primitive;
    GpuFrameStats previous;
    Arena* arena;         // holds the primitive table; made with the first pipeline
    u8* primitives;       // GpuPrimitiveTopology per graphics-pipeline slot
    u32 primitive_capacity;
};

static FrameStatsState g_stats;

static b32 handle_is_null(u64 handle) { return gpu_handle_generation(handle) == 0; }

void gpu_frame_stats_draw(u32 count, u32 instances) {
    g_stats.draws += 1;
    // Only whole triangles count: 36 indices in 10 instances add 12 * 10 = 120, and 8 vertices add
    // 2 per instance. The cast makes the product 64-bit.
    if (g_stats.current_primitive == GPU_PRIMITIVE_TRIANGLES) g_stats.triangles += (u64)(count / 3) * instances;
}

void gpu_frame_stats_draw_indirect() {
    g_stats.draws += 1;
    g_stats.indirect_draws += 1;
}

void gpu_frame_stats_multi_draw(u32 n) {
    g_stats.draws += n;
    g_stats.indirect_draws += n;
}

void gpu_frame_stats_apply_pipeline(u64 pipeline) {
    u32 slot = gpu_handle_slot(pipeline);
    // Before the first graphics pipeline the capacity is 0, so the range check also keeps the null
    // table from being read.
    g_stats.current_primitive = slot < g_stats.primitive_capacity ? g_stats.primitives[slot] : 0;
}

static void primitive_table_reserve(u32 needed) {
    if (!g_stats.arena) {
        g_stats.arena = arena_create(FRAME_STATS_ARENA_RESERVE, QV_KB(4), __FILE__, (u32)__LINE__);
        QV_ASSERT_MSG(g_stats.arena, GPU_MSG_FRAME_STATS_ARENA_COULD_NOT_CREATED);
        g_stats.arena->name = "gpu: frame stats";
        g_stats.primitives = (u8*)arena_push(g_stats.arena, FRAME_STATS_FIRST_CAPACITY, 16, 1);
        g_stats.primitive_capacity = FRAME_STATS_FIRST_CAPACITY;
    }
    if (needed <= g_stats.primitive_capacity) return;
    // Needing 600 slots takes 256 to 512 to 1024.
    u64 capacity = g_stats.primitive_capacity;
    while (capacity < needed) capacity *= 2;
    // The table is the arena's only allocation, so it grows in place (new bytes zeroed).
    g_stats.primitives = (u8*)arena_realloc(g_stats.arena, g_stats.primitives, capacity, 1);
    g_stats.primitive_capacity = (u32)capacity;
}

void gpu_frame_stats_graphics_pipeline_created(u64 pipeline, u32 primitive) {
    if (handle_is_null(pipeline)) return;
    g_stats.live_pipelines += 1;
    u32 slot = gpu_handle_slot(pipeline);
    primitive_table_reserve(slot + 1);
    g_stats.primitives[slot] = (u8)primitive;
}

void gpu_frame_stats_compute_pipeline_created(u64 pipeline) {
    if (handle_is_null(pipeline)) return;
    g_stats.live_pipelines += 1;
}

void gpu_frame_stats_pipeline_destroyed(u64 pipeline) {
    if (handle_is_null(pipeline) || g_stats.live_pipelines == 0) return;
    g_stats.live_pipelines -= 1;
}

void gpu_frame_stats_rollover() {
    g_stats.previous.draws = g_stats.draws;
    g_stats.previous.indirect_draws = g_stats.indirect_draws;
    g_stats.previous.triangles = g_stats.triangles;
    // A level rather than a per-frame count, so it is copied here but not reset below.
    g_stats.previous.live_pipelines = g_stats.live_pipelines;
    g_stats.draws = 0;
    g_stats.indirect_draws = 0;
    g_stats.triangles = 0;
}

GpuFrameStats gpu_get_frame_stats() { return g_stats.previous; }
