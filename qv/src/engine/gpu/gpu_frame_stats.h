// Per-frame draw statistics of the GPU layer. The draw and pipeline modules
// call these hooks while recording; gpu_begin_frame rolls the counts over and
// gpu_get_frame_stats (gpu.h) returns the previous frame's. Process-wide, they
// exist before and without a device. Main thread only.
#pragma once

#include "qv/src/lib/base.h"

// A direct or indexed draw of `count` vertices or indices, `instances` times.
void gpu_frame_stats_draw(u32 count, u32 instances);
// One indirect draw.
void gpu_frame_stats_draw_indirect();
// A multi-draw of n draws.
void gpu_frame_stats_multi_draw(u32 n);
// The applied graphics pipeline: its primitive decides whether draws count triangles.
void gpu_frame_stats_apply_pipeline(u64 pipeline);
// A graphics pipeline was created (null handles are ignored); primitive: GpuPrimitiveTopology.
void gpu_frame_stats_graphics_pipeline_created(u64 pipeline, u32 primitive);
// A compute pipeline was created (null handles are ignored).
void gpu_frame_stats_compute_pipeline_created(u64 pipeline);
// A graphics or compute pipeline was destroyed (null handles are ignored; the count stops at 0).
void gpu_frame_stats_pipeline_destroyed(u64 pipeline);
// Copies the counts into the previous-frame record and restarts draws, indirect draws and triangles.
void gpu_frame_stats_rollover();
