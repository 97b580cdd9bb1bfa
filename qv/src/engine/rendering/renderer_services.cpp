// Plain services of the renderer: the target layout of each phase, phase readiness, the phase
// depth with its one MSAA resolve, and accessors.
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/renderer.h"

// Answers questions the rest of the renderer asks about a phase: which target formats it draws
// into, whether an active feature has work in it, and which depth texture it may read. The answers
// come from the renderer's current state, so a layout obtained earlier can go stale when the
// temporal upscaler, the sample count or the output target changes. Size queries apply a pending
// resize before they read the view.
void renderer_get_phase_target_layout(RendererTargetLayout* out, const Renderer* r, u32 phase) {
    // An unknown phase leaves through the default case with this zeroed layout: no colour targets
    // and no depth.
    memset(out, 0, sizeof *out);
    switch (phase) {
    case RENDERER_PHASE_SHADOW:
        out->sample_count = 1;
        out->depth_enabled = 1;
        out->depth_format = r->settings->shadow_atlas_format;
        return;
    // With normals the prepass has its own single-sampled layout; without them it shares the HDR
    // layout below, so the order of the cases matters.
    case RENDERER_PHASE_DEPTH_PREPASS:
        if (r->prepass_normals) {
            out->color_count = 1;
            out->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
            out->sample_count = 1;
            out->depth_enabled = 1;
            out->normals_prepass = 1;
            out->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
            return;
        }
        [[fallthrough]];
    case RENDERER_PHASE_HDR_OPAQUE:
    case RENDERER_PHASE_HDR_TRANSPARENT:
    case RENDERER_PHASE_HDR_BACKGROUND: {
        static const u32 upscaled[] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8,
                                       GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,   GPU_TEXTURE_FORMAT_R11G11B10F};
        static const u32 plain[] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8};
        const u32* formats = r->temporal_upscaler_active ? upscaled : plain;
        // The count cuts the table short: without the upscaler, the first plain format is the
        // colour target alone and all three make up the gbuffer.
        out->color_count = r->temporal_upscaler_active ? 6 : r->gbuffer ? 3 : 1;
        for (u32 i = 0; i < out->color_count; ++i) out->color_formats[i] = formats[i];
        out->sample_count = r->sample_count;
        // The prepass gets depth here just when it really runs; the other HDR phases have it
        // regardless.
        out->depth_enabled = phase != RENDERER_PHASE_DEPTH_PREPASS || r->prepass_runs;
        out->transparent = phase == RENDERER_PHASE_HDR_TRANSPARENT;
        out->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        return;
    }
    case RENDERER_PHASE_OVERLAY:
        out->color_count = 1;
        out->color_formats[0] = r->has_output_target ? gpu_get_render_target_format(r->output_target, 0)
                                                     : (u32)GPU_TEXTURE_FORMAT_RGBA8;
        out->sample_count = 1;
        return;
    default: return;
    }
}

b32 renderer_phase_has_work(const Renderer* r, u32 phase) {
    const RendererFeatureRegistry* reg = &r->features;
    if (phase >= RENDERER_PHASE_COUNT) return 0;
    for (u32 i = 0; i < reg->phase_counts[phase]; ++i) {
        const RendererFeatureSlot* s = &reg->slots[reg->phase_lists[phase][i]];
        if (!s->in_use || !s->active) continue;
        // A view mask of 0 means the feature belongs to every render list.
        if (s->view_mask && !(s->view_mask & r->active_render_lists)) continue;
        const RendererFeatureActiveFn enabled = (RendererFeatureActiveFn)s->phase_extra[phase];
        // A feature without a callback for the phase counts as work; one callback that returns
        // true is enough to stop the search.
        if (!enabled || enabled(s->user_data)) return 1;
    }
    return 0;
}

GpuTexture renderer_phase_depth_texture(Renderer* r, u32 phase) {
    // The range test comes first because it also guards the shift. Phases not registered as depth
    // readers do not trigger the resolve.
    if (phase < RENDERER_PHASE_COUNT && (r->depth_reader_mask & (1u << phase))) renderer_resolve_depth_once(r);
    return gpu_get_render_target_depth_texture(r->hdr_target);
}

b32 renderer_pipeline_ready_or_none(GpuPipeline pipeline) {
    // An empty handle counts as ready, so an optional pipeline that was not made does not hold
    // anything back.
    return !pipeline.generation || gpu_pipeline_status(pipeline) == GPU_PIPELINE_READY;
}

b32 render_target_lacks_depth(GpuRenderTarget target) {
    return target.id && gpu_handle_generation(target.id) && !gpu_get_render_target_depth_texture(target).generation;
}

void renderer_get_resolved_size(Renderer* r, u32* width, u32* height) {
    renderer_apply_pending_resize(&r->view);
    if (r->temporal_upscaler_active) {
        *width = r->view.output_width;
        *height = r->view.output_height;
        return;
    }
    *width = r->view.render_width;
    *height = r->view.render_height;
}

b32 renderer_taau_enabled(const Renderer* r) { return r->temporal_upscaler_active; }

RendererMaterial* renderer_get_material(Renderer* r, u64 material) {
    return renderer_material_shared(&r->materials, material);
}
