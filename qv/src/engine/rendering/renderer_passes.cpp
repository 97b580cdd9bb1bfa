/*
 * Fits pipeline descriptions to the targets they will draw into, and guards the opening and
 * closing of view passes. The two description functions edit a caller's GpuPipelineDesc in place
 * and make no pipeline themselves. The begin and end functions share a RendererViewPassState:
 * begin checks the caller and the phase, stores the target layout and raises `open`, and end
 * lowers it, so calls must come in pairs and cannot nest.
 */
#include "qv/src/engine/rendering/renderer_passes.h"

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/thread_context.h"

static GpuBlendState keep_blend(u32 src, u32 dst, u32 src_alpha, u32 dst_alpha) {
    GpuBlendState b = {};
    b.enabled = 1;
    b.src_factor = src;
    b.dst_factor = dst;
    b.src_factor_alpha = src_alpha;
    b.dst_factor_alpha = dst_alpha;
    return b;
}

void renderer_pipeline_desc_set_targets(const RendererPassLayout* layout, GpuPipelineDesc* d, b32 gbuffer, b32 taau,
                                        b32 blended, b32 depth_write) {
    static const u32 three[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8};
    static const u32 six[6] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8,
                               GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,   GPU_TEXTURE_FORMAT_R11G11B10F};
    // Without a gbuffer `taau` has no effect and one format is used, the first of `three`. The
    // gbuffer layouts agree on their first two formats and differ from the third on.
    const u32* formats = !gbuffer ? three : taau ? six : three;
    const u32 count = !gbuffer ? 1 : taau ? 6 : 3;
    d->color_attachment_count = count;
    for (u32 i = 0; i < count; ++i) d->color_formats[i] = formats[i];
    if (blended && gbuffer) {
        // The auxiliary targets keep what the opaque pass wrote.
        d->independent_blend = 1;
        // Attachment 0 keeps the pipeline's own blend; independent blending lets the attachments
        // after it differ.
        d->blend_attachments[0] = d->blend;
        if (taau) {
            const GpuBlendState keep = keep_blend(GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_ZERO, GPU_BLEND_ONE);
            d->blend_attachments[1] = d->blend_attachments[2] = d->blend_attachments[3] = d->blend_attachments[5] = keep;
            // Factors ONE and ONE accumulate: with an additive operation, 0.25 drawn over 0.5
            // stores 0.75.
            d->blend_attachments[4] = keep_blend(GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE);
        } else {
            d->blend_attachments[1] = GpuBlendState{};
            d->blend_attachments[2] = keep_blend(GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE);
        }
    }
    if (layout->depth_prepass) {
        // Equality has to pass, since a surface meets the depth it laid down itself in the
        // pre-pass.
        d->depth_compare = GPU_COMPARE_GREATER_EQUAL;
        d->depth_write = depth_write;
    }
    // Must come after the pre-pass block, which would otherwise turn depth writes back on for a
    // blended pipeline.
    if (blended) d->depth_write = 0;
    for (u32 i = 0; i < d->texture_binding_count; ++i)
        if (d->texture_bindings[i].stage & GPU_STAGE_VERTEX) d->vs_uses_bindless = 1;
}

b32 renderer_pipeline_desc_for_output(const RendererPassLayout* layout, GpuPipelineDesc* d) {
    d->cull_mode = GPU_CULL_NONE;
    d->depth_test = 0;
    d->sample_count = 1;
    // With no output target this stays 0, and the colour formats already in the description are
    // left alone.
    d->no_depth = layout->has_output_target && !layout->output_has_depth;
    if (layout->has_output_target) {
        d->color_attachment_count = 1;
        d->color_formats[0] = layout->output_format;
    }
    return d->no_depth;
}

void renderer_begin_view_pass(RendererViewPassState* s, const GpuPassDesc* pass, const RendererTargetLayout* layout) {
    QV_ASSERT_MSG(is_main_thread() && s->in_draw_frame && s->in_record_fn, RENDERER_MSG_VIEW_PASS_CALLER);
    const u32 p = s->phase;
    const b32 closed = p == RENDERER_PHASE_BEFORE_TRANSPARENT || p == RENDERER_PHASE_AFTER_RESOLVE ||
                       p == RENDERER_PHASE_AFTER_SHADOWS || p == RENDERER_PHASE_AFTER_DEPTH_PREPASS ||
                       p == RENDERER_PHASE_BEFORE_RESOLVE || p == RENDERER_PHASE_BEFORE_SHADOWS;
    // Begin is accepted in the listed phases alone; a phase added to the renderer is refused until
    // it is listed here.
    QV_ASSERT_MSG(closed, RENDERER_MSG_VIEW_PASS_PHASE);
    QV_ASSERT_MSG(!s->open, RENDERER_MSG_VIEW_PASS_OPEN);
    s->layout = *layout;
    s->open = 1;
    gpu_begin_pass(pass);
}

void renderer_end_view_pass(RendererViewPassState* s) {
    QV_ASSERT_MSG(s->open, RENDERER_MSG_VIEW_PASS_NOT_OPEN);
    gpu_end_pass();
    // The stored layout is not cleared, so `open` is what tells whether it is current.
    s->open = 0;
}
