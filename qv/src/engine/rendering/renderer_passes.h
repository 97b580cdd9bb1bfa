// The renderer's pass layout as pipelines see it, and the view passes features open between the
// renderer's own passes.
//
//   renderer_pipeline_desc_set_targets(&layout, &desc, gbuffer, taau, blended, depth_write);
//   renderer_begin_view_pass(&frame, &pass, &layout); // from a feature's record function
//   ...renderer_draw_instances...
//   renderer_end_view_pass(&frame);
//
// Main thread.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_target_layout.h"

#define RENDERER_MSG_VIEW_PASS_CALLER "renderer_begin_view_pass: main thread, from a record fn"
#define RENDERER_MSG_VIEW_PASS_PHASE "renderer_begin_view_pass: the renderer's pass is open at this stage"
#define RENDERER_MSG_VIEW_PASS_OPEN "renderer_begin_view_pass: a view pass is already open"
#define RENDERER_MSG_VIEW_PASS_NOT_OPEN "renderer_end_view_pass: no view pass open"

struct RendererPassLayout {
    b32 depth_prepass;  // the main pass follows a depth pre-pass
    b32 has_output_target;
    u32 output_format;  // GpuTextureFormat of the output target
    b32 output_has_depth;
};

// The frame state view passes check (owned by the renderer record).
struct RendererViewPassState {
    b32 in_draw_frame;
    b32 in_record_fn;
    u32 phase;          // RendererPhase being recorded
    b32 open;
    RendererTargetLayout layout;  // the open pass's targets, which renderer_draw_instances draws for
};

// Colour targets of the main pass layout, blend of the auxiliary targets, depth rules.
void renderer_pipeline_desc_set_targets(const RendererPassLayout* layout, GpuPipelineDesc* desc, b32 gbuffer, b32 taau,
                                        b32 blended, b32 depth_write);
// The description for drawing into the output target; 1 when that target has no depth.
b32 renderer_pipeline_desc_for_output(const RendererPassLayout* layout, GpuPipelineDesc* desc);
// Fatal outside a feature's record function on the main thread, in a phase whose renderer pass is
// open, or with a view pass open; else keeps a copy of the layout of the pass's targets (required)
// and begins the GPU pass.
void renderer_begin_view_pass(RendererViewPassState* s, const GpuPassDesc* pass, const RendererTargetLayout* layout);
// Fatal when no view pass is open; else ends the GPU pass.
void renderer_end_view_pass(RendererViewPassState* s);
