// Transient render targets the frame borrows (the scene-colour copy among them): a pool of targets
// matched by size, format and samples, each handed to one user per frame and destroyed after 120
// frames without use.
//
//   GpuRenderTarget t = renderer_scene_copy_target(&copy, &pool, &features, w, h, frame);
//   renderer_prune_transient_targets(&pool, &copy, frame);
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"

#define RENDERER_MSG_TRANSIENT_MAIN_THREAD "renderer_transient_target: main thread only"
#define RENDERER_SCENE_COPY_NAME "renderer: scene color copy"
#define RENDERER_TRANSIENT_PRUNE_FRAMES 121u

struct RendererTransientTarget {
    u32 width, height, format, sample_count;
    const char* name;
    GpuRenderTarget target;
    u64 last_used;
    b32 in_use;
};

struct RendererTransientPool {
    Allocator* allocator;
    RendererTransientTarget* items;
    u32 count;
    u32 capacity;
};

struct RendererSceneCopy {
    b32 enabled;       // the scene-copy switch ("rperf scenecopy")
    b32 requested;     // renderer_set_scene_color_copy
    f32 copy_scale;
    GpuRenderTarget slot;  // this frame's copy, 0 = none
};

void renderer_transients_init(RendererTransientPool* pool, Allocator* allocator);
// Destroys every target.
void renderer_transients_release(RendererTransientPool* pool);
// A free matching entry (marked in use) or a new target appended to the pool.
GpuRenderTarget renderer_transient_target(RendererTransientPool* pool, u32 width, u32 height, u32 format,
                                          u32 sample_count, const char* name, u64 frame);
// End of the frame: every entry free again, those unused for 121 frames or more destroyed (the
// last entry swapped into their place), and the frame's scene-copy target forgotten.
void renderer_prune_transient_targets(RendererTransientPool* pool, RendererSceneCopy* copy, u64 frame);
// This frame's scene-colour copy when the switch is on and a copy is asked for or read by a live
// transparent-phase feature (reads RENDERER_READS_SCENE_COLOR); else 0.
GpuRenderTarget renderer_scene_copy_target(RendererSceneCopy* copy, RendererTransientPool* pool,
                                           const RendererFeatureRegistry* features, u32 render_width,
                                           u32 render_height, u64 frame);
