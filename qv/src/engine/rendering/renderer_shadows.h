// The renderer's shadow passes: once per frame the shadow provider (the "qv_shadows" feature)
// fits up to four shadow views; the renderer collects the instances that cast into each view,
// groups them into shadow buckets (one value per caster and view in "_ShadowIndices": draw-data
// slot << 4 | view), and draws them into the provider's atlas. Static casters of cached views are
// drawn into a second target only when the provider rebuilds the view; the atlas is restored from
// it and only what dynamic casters dirtied last frame is copied back.
//
//   renderer_shadow_frame(r, frame);   // draw frame, between BEFORE_SHADOWS and AFTER_SHADOWS
//
// The frame's shadow stage fits the views, collects the casters and runs three steps:
//   rebuild:  renderer_shadow_clear_tiles(static target, rebuilt views), then
//             renderer_shadow_draw_casters(static flag 1) into the static target;
//   restore:  renderer_shadow_restore(atlas from the static target) and renderer_shadow_clear_tiles
//             for the views that are not cached (or one clearing pass on the atlas without a cache);
//   casters:  renderer_shadow_draw_casters(static flag 0) into the atlas, with the SHADOW phase.
//
// Views are drawn in one pass with a viewport per view where the device selects the viewport per
// draw (gpu_supports_viewport_index), else one pass per view.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/draw_buckets.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/renderer_settings.h"

struct Camera;
struct Renderer;
struct RendererFrameDesc;
struct RendererInstanceBatch;

#define RENDERER_MSG_SHADOW_RESERVE \
    "renderer: shadow casters need % indices but the reserve holds % -- raise max_shadow_caster_instances. no shadow casters drawn this frame"

// Dirty rectangle of a view in atlas pixels; empty when max <= min.
struct RendererShadowRect {
    i32 x0, y0, x1, y1;
};

struct RendererShadowFrame {
    RendererShadowViews views;
    b32 one_pass;                       // every view in one pass (viewport per draw)
    RendererDrawBuckets tables[2][4];   // [static][view]; view 0 only when one_pass
    u32* values;                        // this frame's shadow index values
    void* entries;                      // the collection's per-value bucket records
    u32 value_capacity;
    GpuStreamBuffer indices;            // "_ShadowIndices"
    b32 indices_made;
    u32 pipeline_format;                // depth format the default pipelines were made for
    GpuPipeline default_pipeline;       // standard_shadow (one pass: the viewport-index form)
    GpuPipeline clear_pipeline;
    GpuPipeline restore_pipeline;
    u8* scratch;                        // the provider's fit-to-apply scratch
    u32 scratch_size;
    // Static cache bookkeeping, between frames
    u32 prev_cached;
    u64 prev_atlas, prev_static;
    f32 prev_viewport[4][6];
    RendererShadowRect prev_dirty[4];
    RendererShadowRect dirty[4];        // this frame's, merged from the casters
    // This frame's masks (for tests and tools)
    u32 all_views, cached_views, rebuilt_views;
    u32 restore_rects;                  // rectangles the last restore drew (a whole copy counts one)
    RendererShadowRect restored[4];     // those rectangles, in atlas pixels
    u32 drawn_values[2];                // values drawn [dynamic, static]
};

// The pipeline row of buckets drawn with the renderer's default shadow pipeline.
#define RENDERER_SHADOW_DEFAULT_ROW 0xFFFFFFFFu

// What every shadow draw of a frame shares; the draw frame fills it once per frame.
struct RendererShadowPassContext {
    Renderer* renderer;
    const Camera* camera;       // the main view's camera
    f32 frame_time;
    ShadowPassParams params;    // "_ShadowPassParams"
    GpuBindings base_bindings;  // the default shadow pipeline's bindings (geometry tables, "_ShadowIndices")
};

// 1 when shadows were enabled at creation, a provider with a fit fn is installed and its feature
// is enabled this frame.
b32 renderer_shadow_provider_ready(Renderer* r);
// The mask of shadow views (bit j = view j) a batch casts into: its cascade mask (15 when 0);
// 0 when shadows are off or the batch casts none.
u32 renderer_shadow_cascade_mask(Renderer* r, const RendererInstanceBatch* batch);
// Views whose frustum the world box meets.
u32 renderer_shadow_views_cull_box(const RendererShadowViews* views, const aabb* box);
// Merges the box's footprint in each view of the mask into rects[view] (atlas pixels).
void renderer_shadow_dirty_rects(const RendererShadowViews* views, const aabb* box, u32 view_mask,
                                 RendererShadowRect rects[4]);
// The shadow bucket of a key in the frame's tables (made when absent); RENDERER_BUCKET_NONE past
// the ceiling or before the first shadow frame. The view takes no part in the key when one pass
// draws every view.
u16 renderer_shadow_bucket_get(Renderer* r, u32 first_index, u32 index_count, u32 pipeline_row, u32 view,
                               u32 static_flag, u64 material, u64 binding_id);
u16 renderer_shadow_bucket_find(Renderer* r, u32 first_index, u32 index_count, u32 pipeline_row, u32 view,
                                u32 static_flag, u64 binding_id);
// Collects the casters of the frame's views into the buckets and the index values (main lane):
// the shadow-casting instances the views' frusta meet, and every instance of each batch the
// frame drew in the views of its cascade mask. Returns the number of values; 0 also when the
// reserve is short (logged).
u32 renderer_shadow_collect(Renderer* r);
// Shadow level of detail of a model instance with two or more LOD rows: each view of the mask
// picks a row one or two below the camera row by its texels over the instance's size (texel
// scale = 1 / output height in pixels); every row's instances get the row's shadow byte (bits 0-3
// the views that use it, bit 7 when shadows alone draw it).
struct RendererModelInstance;
void renderer_shadow_lod_select(Renderer* r, RendererModelInstance* mi, const RendererShadowViews* views, u32 view_mask,
                                f32 texel_scale);
// Every row back to the neutral byte 15 (all views, the camera's row only).
void renderer_shadow_mark_all_dirty(Renderer* r, RendererModelInstance* mi);
// Writes one LOD row's shadow byte into each of its submesh instances.
void renderer_lod_row_set_shadow_byte(Renderer* r, const RendererModelInstance* mi, u32 row, u8 byte);
// Runs fit, collection, the three shadow steps and apply (draw frame, main lane, no pass open).
void renderer_shadow_frame(Renderer* r, const RendererFrameDesc* frame);

// The draw frame's shadow steps (main lane, inside a frame, no pass open).
// Clears each view tile of the mask to the far depth, a pass per tile.
void renderer_shadow_clear_tiles(Renderer* r, GpuRenderTarget target, const RendererShadowViews* views, u32 view_mask);
// Copies the cached views back from the static target into the atlas: only the rectangles dynamic
// casters dirtied last frame, a view's whole tile when it was not cached last frame, is rebuilt or
// moved, and the whole static depth when every cached view is whole or the targets changed.
void renderer_shadow_restore(Renderer* r, GpuRenderTarget atlas, GpuRenderTarget static_target,
                             const RendererShadowViews* views, u32 cached_views);
// Draws the frame's shadow buckets of the static flag into the target for the views of the mask,
// then the SHADOW phase: without the static flag when run_dynamic_phase, with it for
// static_phase_mask. Opens no pass when there is nothing to draw.
void renderer_shadow_draw_casters(Renderer* r, const RendererShadowPassContext* ctx, GpuRenderTarget target,
                                  u32 static_flag, u32 view_mask, b32 run_dynamic_phase, u32 static_phase_mask);
// Runs the SHADOW record functions (inside the caster pass): view -1 = every view in one pass,
// size = the cell size then, else the view's resolution.
void renderer_shadow_run_phase(const RendererShadowPassContext* ctx, i32 view, u32 size, u32 static_flag,
                               u32 view_mask);
// The bindings of a bucket draw: the base bindings for the default pipeline, else `scratch` filled
// with the row's tables and the material's resources; null when the row or material is gone.
const GpuBindings* renderer_shadow_bucket_bindings(Renderer* r, u32 pipeline_row, u64 material,
                                                   const GpuBindings* base, GpuBindings* scratch);
// Runs fit outside the frame; the views are zeroed when no provider is ready.
void renderer_shadow_fit_views(Renderer* r, const Camera* camera, RendererShadowViews* out);
const RendererShadowViews* renderer_shadow_views_get(Renderer* r);
GpuTexture renderer_shadow_atlas_depth(Renderer* r);
void renderer_shadow_frame_destroy(Renderer* r);
