// GPU culling of a fixed list of instanced indexed draws for up to max_views views, with an
// optional Hi-Z occlusion test, drawn with GPU-written indirect arguments.
//
//   GpuCullDraw draws[2] = {{36, 0, 0, 1000}, {240, 36, 8, 50}};
//   GpuCullDesc d = {draws, 2, 1};
//   GpuCull* cull = gpu_cull_create(&d, &allocator);            // every resource, once
//   gpu_cull_hiz_build(hiz, depth, w, h);                        // optional, last frame's depth
//   GpuCullView v = {camera.frustum, 0, hiz, camera.view_proj};
//   gpu_cull_run(cull, instance_buffer, n, &v, 1, 0);            // outside any pass
//   ... inside view 0's pass, pipeline, bindings and index buffer applied:
//   gpu_cull_draw(cull, 0);                                      // the shader reads visible[instance]
//
// The CPU never learns what is visible (gpu_cull_read_counters for statistics). Everything here
// records GPU work on the renderer's submission thread. The Hi-Z pyramid keeps, per texel, the
// smallest depth below it; depth grows toward the viewer (compare greater).
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/lib/memory.h"

#define GPU_CULL_MSG_NO_DRAWS "gpu_cull_create: no draws or views"
#define GPU_CULL_MSG_MULTI_DRAW_LIMIT "gpu_cull_create: % draws exceed this device's multi-draw limit %"
#define GPU_CULL_MSG_RUN_VIEWS "gpu_cull_run: views % .. % past max_views %"
#define GPU_CULL_MSG_DRAW_VIEW "gpu_cull_draw: view % past max_views %"
#define GPU_CULL_MSG_UNSUPPORTED "gpu_cull_draw: unsupported here (gpu_cull_supported)"

#define GPU_CULL_HIZ_MAX_MIPS 16u
#define GPU_CULL_COMMAND_BYTES 24u
#define GPU_CULL_DRAW_RECORD_BYTES 32u

// One draw: a piece of indexed geometry with a number of instances.
struct GpuCullDraw {
    u32 index_count;     // per instance
    u32 first_index;     // in the bound index buffer
    i32 base_vertex;
    u32 instance_count;  // room in the visible list; excess visible instances are counted, not drawn
};

struct GpuCullDesc {
    const GpuCullDraw* draws;
    u32 draw_count;  // at least 1
    u32 max_views;   // at least 1; the view slots every buffer is sized for
};

// The caller's instance record, as the culling pass reads it (32 bytes).
struct GpuCullInstance {
    vec3 min;
    u32 draw;     // below draw_count
    vec3 max;
    u32 payload;  // written to the visible list, OR-ed with the view's view_bits
};
static_assert(sizeof(GpuCullInstance) == 32, "GpuCullInstance is the pass's 32-byte record");

// The Hi-Z context: the pyramid of the last build.
struct GpuCullHiz {
    Allocator allocator;
    GpuComputePipeline depth_pass;  // gpu_cull_hiz_depth
    GpuComputePipeline down_pass;   // gpu_cull_hiz_down
    GpuTexture pyramid;             // R32F "gpu_cull: pyramid"; absent until the first build
    u32 src_width, src_height;      // depth size of the last build
    u32 width, height;              // mip 0
    u32 mips;
};

struct GpuCullView {
    Frustum frustum;
    u32 view_bits;    // OR-ed into every visible entry of this view
    GpuCullHiz* hiz;  // null, or never built: frustum test only
    mat4 view_proj;
};

struct GpuCull {
    Allocator allocator;
    u32 draw_count, max_views;
    u32 total_instances;
    u32* draw_instance_counts;  // draw_count entries
    b32 count_supported;        // GPU_DRAW_CAP_MULTI_DRAW_COUNT at creation
    GpuComputePipeline clear, objects, finalize;
    GpuBuffer draws;               // "gpu_cull draws": per draw 8 words
    GpuBuffer counters;            // "gpu_cull counters": view x draw_count + draw
    GpuBuffer commands;            // "gpu_cull commands": 24 bytes per view and draw
    GpuBuffer compacted_commands;  // "gpu_cull compacted commands"
    GpuBuffer counts;              // "gpu_cull counts": compacted commands per view
    GpuBuffer visible;             // "gpu_cull visible": view x total_instances words
    GpuTexture no_hiz;             // "gpu_cull: no_hiz", bound for views without a pyramid
};

// The mip-0 size and level count of the pyramid built from a width x height depth buffer.
void gpu_cull_hiz_size(u32 width, u32 height, u32* out_width, u32* out_height, u32* out_mips);
// The last source column (row) that destination column (row) `at` of a dst-sized level covers.
u32 gpu_cull_hiz_footprint_end(u32 at, u32 dst_size, u32 src_size);

// Cleared context from the allocator (freed through it) with its two pipelines; no texture yet.
GpuCullHiz* gpu_cull_hiz_create(Allocator* allocator);
// Null allowed.
void gpu_cull_hiz_destroy(GpuCullHiz* hiz);
// Inside a frame, outside a pass: (re)builds the pyramid from a depth texture of that size.
void gpu_cull_hiz_build(GpuCullHiz* hiz, GpuTexture depth_texture, u32 width, u32 height);
// The pyramid (absent before the first build); *out_mips its level count when out_mips is set.
GpuTexture gpu_cull_hiz_texture(const GpuCullHiz* hiz, u32* out_mips);

// The context and every GPU resource; contract violations are fatal assertions.
GpuCull* gpu_cull_create(const GpuCullDesc* desc, Allocator* allocator);
// Null allowed.
void gpu_cull_destroy(GpuCull* cull);
// The device offers indirect draws at all.
b32 gpu_cull_supported();
// Inside a frame, outside a pass: culls views[i] into view slot first_view + i.
void gpu_cull_run(GpuCull* cull, GpuBuffer instances, u32 instance_count, const GpuCullView* views, u32 view_count,
                  u32 first_view);
// Inside the view's pass with the caller's pipeline (with the base-instance constant), bindings
// and index buffer applied: the view's draws.
void gpu_cull_draw(GpuCull* cull, u32 view);
// The list the vertex stage reads: visible[instance index] (which counts from the draw's start).
GpuBuffer gpu_cull_visible_buffer(const GpuCull* cull);
// Inside a frame: queues a read-back of the whole counters buffer (gpu_get_buffer_read).
void gpu_cull_read_counters(GpuCull* cull);
// A compute pipeline from a copy of desc that compiles off the main thread.
GpuComputePipeline gpu_cull_make_compute_pipeline(const GpuComputePipelineDesc* desc);
