// Drawing renderer instances into a feature's own view pass: the caller names the instances and
// the view; they are culled against the caller's planes, sorted (opaque by pass order, pipeline
// row and template; blended after them, priority then far to near) and drawn in runs of
// consecutive slots that share a key and geometry, one instanced draw per run. The pipelines are
// the rows' own adapted to the layout the pass was opened with (made once per layout and kept);
// the depth mode draws depth alone, with the shared "standard_static_depth" pipeline or, for a
// material that skips the depth pre-pass, its own pipeline with colour writes off.
//
//   renderer_begin_view_pass(&r->view_pass, &pass, &layout);  // from a record function
//   RendererDrawInstancesDesc d = {};  d.view = &view;  d.instances = handles;  d.instance_count = n;
//   renderer_draw_instances(r, &d);
//   renderer_end_view_pass(&r->view_pass);
//
// Main thread, inside the draw frame.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer_target_layout.h"

struct Renderer;
struct GpuPipelineDesc;

#define RENDERER_MSG_DRAW_INSTANCES_CALLER "renderer_draw_instances: main thread, from a record fn"
#define RENDERER_MSG_DRAW_INSTANCES_NO_PASS "renderer_draw_instances: no view pass open (renderer_begin_view_pass)"
#define RENDERER_MSG_DRAW_INSTANCES_NO_OVERRIDE \
    "renderer_draw_instances: the override pipeline was not made by renderer_make_override_pipeline"
#define RENDERER_MSG_DRAW_READY_CALLER "renderer_draw_instances_ready: main thread, outside a view pass"
#define RENDERER_MSG_OVERRIDE_IN_FRAME "renderer_make_override_pipeline: outside draw_frame"
#define RENDERER_OVERRIDE_ROW_KEY 0xFE11DEull

enum RendererDrawMode : u32 {
    RENDERER_DRAW_MATERIALS = 0,
    RENDERER_DRAW_DEPTH = 1,
    RENDERER_DRAW_OVERRIDE = 2,
};

// Fixed lighting for a view pass in place of the frame's: lights and ambient colour in sRGB.
struct RendererViewLighting {
    struct Light {
        vec3 direction;  // the way the light travels; a zero vector stays zero
        vec3 color;
        f32 intensity;
    } lights[4];
    u32 light_count;  // the first four are used
    vec3 ambient_color;
    f32 ambient_intensity;
    f32 ev100;
};

struct RendererDrawInstancesDesc {
    const RendererView* view;  // required
    const u64* instances;      // required
    u32 instance_count;        // required nonzero
    u32 mode;                  // RendererDrawMode
    u64 override_pipeline;     // mode 2 only: from renderer_make_override_pipeline
    u32 no_shadow_input;
    u32 no_ambient_input;
    u8 view_mask;              // render-list mask; 0 means 1
    const RendererViewLighting* lighting;  // fixed lighting for the view; null = the frame's
    const vec4* planes;        // culling planes (normal xyz, distance w); may be null
    u32 plane_count;           // 0 = no culling
};

// One pass of one instance.
struct RendererDrawItem {
    u64 key;
    u32 slot;
    i32 row;          // pipeline row; -1 = the shared depth pipeline
    u32 first_index;
    u32 index_count;
    u64 material;
    u32 variant;      // 1 = the material pipeline with colour writes off (mode 1)
};

// A run of sorted items drawn as one instanced draw.
struct RendererDrawRun {
    u32 first_item;
    u32 count;
};

// The items of desc's instances (room for instance_count x 5 in mode 0, x 1 otherwise), unsorted.
u32 renderer_draw_items_build(Renderer* r, const RendererDrawInstancesDesc* desc, RendererDrawItem* out);
// By key, ties by ascending slot (two stable radix passes through the scratch arena).
void renderer_sort_draw_items(RendererDrawItem* items, u32 count);
// Runs of sorted items: same key, slot one above the previous, same first index. Returns the runs.
u32 renderer_draw_item_runs(const RendererDrawItem* items, u32 count, RendererDrawRun* runs);
void renderer_draw_instances(Renderer* r, const RendererDrawInstancesDesc* desc);

// Pipelines for a view pass's layout. The layout hash is FNV-1a 64 over the kind, the colour count,
// the sample count (0 read as 1), the depth flag, the depth format and the colour formats (six at
// most). Kinds: the shared depth pipeline, a row's material pipeline, a row's pipeline with colour
// writes off.
enum RendererLayoutKind : u32 {
    RENDERER_LAYOUT_KIND_DEPTH = 1,
    RENDERER_LAYOUT_KIND_ROW = 2,
    RENDERER_LAYOUT_KIND_ROW_NO_COLOR = 3,
};
u64 renderer_layout_hash(const RendererTargetLayout* layout, u32 kind);
// Targets, sample count and depth of the layout onto desc; variant nonzero (or a layout without a
// colour target) turns colour writes off. A layout without depth also turns the depth test off.
void renderer_pipeline_desc_apply_layout(GpuPipelineDesc* desc, const RendererTargetLayout* layout, u32 variant);
// The built-in "standard_static_depth" pipeline for the open view pass's layout: colour writes off,
// depth test and write on, compare greater. Made on first use and cached for the renderer's life.
GpuPipeline renderer_default_depth_pipeline(Renderer* r);
// The row's pipeline adapted to the open view pass's layout (variant 1: colour writes off), made
// on first use and cached in the row; a null handle when the row does not exist.
GpuPipeline renderer_pipeline_for_layout(Renderer* r, u32 pipeline_row, u32 variant);

// 1 when every pipeline the desc's instances need for a pass of that layout (base pass and the
// material's extra passes their pass masks select) is compiled; asking makes them. Main thread,
// no view pass open.
b32 renderer_draw_instances_ready(Renderer* r, const RendererTargetLayout* layout, const RendererDrawInstancesDesc* desc);
// 1 when, for each live instance of the desc, its template's row and its material's extra-pass
// rows have all their external storage buffers; 0 at the first that has not.
b32 renderer_draw_instances_buffers_ready(Renderer* r, const RendererDrawInstancesDesc* desc);

// An override pipeline for RENDERER_DRAW_OVERRIDE: a pipeline row under a fixed key (equal
// requests share the row); returns its GPU pipeline handle. Outside the draw frame only.
u64 renderer_make_override_pipeline(Renderer* r, const GpuPipelineDesc* desc);
// The pipeline row whose GPU pipeline is `pipeline`; -1 when none.
i32 renderer_override_row(Renderer* r, u64 pipeline);
// Writes a view's fixed lighting into copies of the scene block and the lighting block: lights,
// ambient and exposure from its EV100, the shader view mode 0, and no exposure history, ambient
// probe, shadow, cloud shadow or fog input.
void renderer_view_lighting_apply(u32* scene, u32* lighting, const RendererViewLighting* view_lighting);
// 1 when the view's jittered and plain view-projections are the frame's main view's.
b32 renderer_is_main_view(Renderer* r, const RendererView* view);
// The scene and lighting blocks of a view pass, in this frame's uniform memory: the frame's blocks
// with the view's matrices, position, size and planes, without the frame's temporal and
// screen-space inputs (and without shadow or ambient input when the desc says so).
struct RendererViewUniforms renderer_view_pass_uniforms(Renderer* r, const RendererDrawInstancesDesc* d);
// The frame's main view (from the frame's camera; zero before the first frame with one).
const RendererView* renderer_get_main_view(const Renderer* r);
