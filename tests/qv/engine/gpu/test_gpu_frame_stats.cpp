// Frame statistics, without a device: the hooks the draw and pipeline modules
// call, and the roll-over that gpu_begin_frame does.
#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_frame_stats.h"

namespace {

// Live pipelines are process-wide: bring them back to zero first.
void reset_live_pipelines() {
    // gpu_get_frame_stats returns the figures published by the last roll-over, so one is needed
    // before reading the live count and another before checking it. The same handle serves for
    // each destroy call, because the count drops without checking which pipeline it was.
    gpu_frame_stats_rollover();
    for (u32 n = gpu_get_frame_stats().live_pipelines; n > 0; --n) gpu_frame_stats_pipeline_destroyed(gpu_handle_make(0, 1));
    gpu_frame_stats_rollover();
    ASSERT_EQ(gpu_get_frame_stats().live_pipelines, 0u);
}

TEST(GpuFrameStats, DrawsAndTrianglesFollowTheAppliedPrimitive) {
    reset_live_pipelines();
    const u64 triangles = gpu_handle_make(3, 1);
    const u64 lines = gpu_handle_make(4, 1);
    const u64 beyond = gpu_handle_make(100000, 1);  // slot past the primitive table
    gpu_frame_stats_graphics_pipeline_created(triangles, GPU_PRIMITIVE_TRIANGLES);
    gpu_frame_stats_graphics_pipeline_created(lines, GPU_PRIMITIVE_LINES);

    struct Case {
        u64 pipeline;
        u32 count, instances;
        u64 triangles;
    } cases[] = {
        {triangles, 100, 3, 99},  // (100 / 3) * 3
        {lines, 100, 3, 0},
        {triangles, 2, 5, 0},
        {beyond, 9, 1, 3},        // unknown slots count as triangles
    };
    // The roll-over at the top discards earlier draws and the one after the draw publishes this
    // case alone. Whole triangles are counted for one instance and then multiplied: 2 vertices
    // with 5 instances give (2 / 3) * 5 = 0, not 10 / 3 = 3.
    for (const Case& c : cases) {
        gpu_frame_stats_rollover();
        gpu_frame_stats_apply_pipeline(c.pipeline);
        gpu_frame_stats_draw(c.count, c.instances);
        gpu_frame_stats_rollover();
        GpuFrameStats s = gpu_get_frame_stats();
        EXPECT_EQ(s.draws, 1u);
        EXPECT_EQ(s.triangles, c.triangles) << c.count << "x" << c.instances;
    }

    // A triangle pipeline is applied, so the zero triangle count comes from the draws being
    // indirect and not from the primitive. One indirect draw and a multi-draw of 4 add up to 5 in
    // both counters.
    gpu_frame_stats_apply_pipeline(triangles);
    gpu_frame_stats_draw_indirect();
    gpu_frame_stats_multi_draw(4);
    gpu_frame_stats_rollover();
    GpuFrameStats s = gpu_get_frame_stats();
    EXPECT_EQ(s.draws, 5u);
    EXPECT_EQ(s.indirect_draws, 5u);
    EXPECT_EQ(s.triangles, 0u);
    EXPECT_EQ(s.live_pipelines, 2u);
    reset_live_pipelines();
}

TEST(GpuFrameStats, RolloverRestartsCountsButKeepsLivePipelines) {
    reset_live_pipelines();
    gpu_frame_stats_compute_pipeline_created(gpu_handle_make(0, 1));
    gpu_frame_stats_compute_pipeline_created(gpu_handle_make(0, 0));  // null: not counted
    gpu_frame_stats_draw(3, 1);
    gpu_frame_stats_rollover();
    EXPECT_EQ(gpu_get_frame_stats().draws, 1u);
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, 1u);
    gpu_frame_stats_rollover();
    EXPECT_EQ(gpu_get_frame_stats().draws, 0u);
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, 1u);

    gpu_frame_stats_pipeline_destroyed(gpu_handle_make(5, 0));  // null handle
    gpu_frame_stats_rollover();
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, 1u);
    gpu_frame_stats_pipeline_destroyed(gpu_handle_make(0, 1));
    // The count stops at zero; an unsigned counter would otherwise wrap to a huge value.
    gpu_frame_stats_pipeline_destroyed(gpu_handle_make(0, 1));  // more than were made
    gpu_frame_stats_rollover();
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, 0u);
}

}  // namespace
