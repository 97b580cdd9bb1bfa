// The renderer's shadow passes: once per frame the shadow provider (the "qv_shadows" feature)
// fits up to four shadow views; the renderer collects the instances that cast into each view,
// groups them into shadow buckets (one value per caster and view in "_ShadowIndices": draw-data
// slot << 4 | view), and draws them into the provider's atlas. Static casters of cached views are
// drawn into a second target only when the provider rebuilds the view; the atlas is restored from
// it and only what dynamic casters dirtied last frame is copied back.
//
//   renderer_shadow_frame(r, frame);   // draw frame, between BEFORE_SHADOWS and AFTER_SHADOWS
//
// Views are drawn in one pass with a viewport per view where the device selects the viewport per
// draw (gpu_supports_viewport_index), else one pass per view.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/draw_buckets.h"
#include "qv/src/engine/rendering/renderer_settings.h"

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
    u32 drawn_values[2];                // values drawn [dynamic, static]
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
// the ceiling. pipeline_row ~0u = the default shadow pipeline.
u16 renderer_shadow_bucket_get(RendererShadowFrame* f, u32 first_index, u32 index_count, u32 pipeline_row, u32 view,
                               u32 static_flag, u64 material, u64 binding_id);
u16 renderer_shadow_bucket_find(const RendererShadowFrame* f, u32 first_index, u32 index_count, u32 pipeline_row,
                                u32 view, u32 static_flag, u64 binding_id);
// The table a (view, static) key lives in: view 0's when one pass draws every view.
RendererDrawBuckets* renderer_shadow_table(RendererShadowFrame* f, u32 view, u32 static_flag);
// Collects the casters of the frame's views into the buckets and the index values (main lane).
// Returns the number of values; 0 also when the reserve is short (logged).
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
// Runs fit outside the frame; the views are zeroed when no provider is ready.
void renderer_shadow_fit_views(Renderer* r, const Camera* camera, RendererShadowViews* out);
const RendererShadowViews* renderer_shadow_views_get(Renderer* r);
GpuTexture renderer_shadow_atlas_depth(Renderer* r);
void renderer_shadow_frame_destroy(Renderer* r);
