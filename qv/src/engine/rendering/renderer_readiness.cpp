// Readiness queries (are the pipelines compiled, are a row's external buffers there) and two
// small start-up choices: the alpha-coverage mode and the jitter sequence length.
#include <math.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"

// Looks in the same order as renderer_resolve_storage_buffers, material first and then published
// buffers, so a caller can hold back a draw that would hit the fatal assertion there. An unknown
// row has nothing to wait for and counts as ready.
b32 renderer_external_buffers_ready(Renderer* r, u32 pipeline_row, const RendererMaterial* material) {
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    if (!row) return 1;
    for (u32 i = 0; i < row->srv_slot_count; ++i) {
        if (row->srv_semantics[i] != MAT_SRV_EXTERNAL) continue;
        const u32 hash = row->srv_name_hashes[i];
        b32 found = 0;
        // A null material skips the loop. An entry whose handle has generation 0 counts as absent,
        // and the search continues past it.
        for (u32 e = 0; material && e < material->ext_buf_count && !found; ++e)
            found = material->ext_bufs[e].name_hash == hash && gpu_handle_generation(material->ext_bufs[e].buffer) != 0;
        if (!found) found = renderer_find_storage_buffer(r, hash) != 0;
        if (!found) return 0;
    }
    return 1;
}

// The row and the extra-pass rows of the material behind it.
static b32 passes_buffers_ready(Renderer* r, u32 pipeline_row, u64 material) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    if (!renderer_external_buffers_ready(r, pipeline_row, m)) return 0;
    for (u32 l = 0; m && l < m->extra_pass_count; ++l)
        if (!renderer_external_buffers_ready(r, m->extra_pipeline[l], m)) return 0;
    return 1;
}

b32 renderer_draw_templates_buffers_ready(Renderer* r) {
    for (u32 i = 0; i < r->templates.count; ++i) {
        const RendererDrawTemplate* t = &r->templates.items[i];
        // A template nobody references will not be drawn, so its missing buffers must not hold up
        // the rest.
        if (!t->references) continue;
        if (!passes_buffers_ready(r, t->pipeline_row, t->material)) return 0;
        // The shadow row is optional and is not among the extra passes, so it needs its own check
        // against the same material.
        if (t->shadow_row != RENDERER_MATERIAL_NO_INDEX &&
            !renderer_external_buffers_ready(r, t->shadow_row, renderer_material_shared(&r->materials, t->material)))
            return 0;
    }
    return 1;
}

// An empty request is ready. Instances or templates that no longer resolve are skipped rather than
// reported as missing, and shadow rows are not looked at here.
b32 renderer_draw_instances_buffers_ready(Renderer* r, const RendererDrawInstancesDesc* d) {
    if (!d || !d->instances) return 1;
    for (u32 i = 0; i < d->instance_count; ++i) {
        const RendererInstance* inst = renderer_instance_get(r->geometry, d->instances[i]);
        if (!inst) continue;
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, inst->draw_template);
        if (t && !passes_buffers_ready(r, t->pipeline_row, t->material)) return 0;
    }
    return 1;
}

static b32 feature_pipeline_ready(const RendererFeatureRegistry* reg, u64 pipeline, b32 compute) {
    // When set, the registry's own status function decides alone, and the GPU layer is not asked.
    if (reg->pipeline_status) return reg->pipeline_status(pipeline, compute) == GPU_PIPELINE_READY;
    // A required pipeline that was never made counts as not ready, so it keeps
    // renderer_pipelines_ready at 0.
    if (!gpu_handle_generation(pipeline)) return 0;
    const u32 st = compute ? gpu_compute_pipeline_status(GpuComputePipeline{pipeline})
                           : gpu_pipeline_status(gpu_pipeline_from_id(pipeline));
    return st == GPU_PIPELINE_READY;
}

b32 renderer_pipelines_ready(Renderer* r) {
    const RendererFrameSettings* s = r->settings;
    if (s && !renderer_pipeline_ready_or_none(s->view_composite)) return 0;
    if (s && !renderer_pipeline_ready_or_none(s->prepass_pipeline)) return 0;
    if (const RendererVisibility* v = r->visibility)
        for (u32 k = 0; k < v->depth_variant_count; ++k)
            if (!renderer_pipeline_ready_or_none(v->depth_variants[k].pipeline)) return 0;
    const RendererPipelineRegistry* reg = &r->pipelines;
    for (u32 i = 0; i < reg->count; ++i) {
        const RendererPipelineRecord* row = &reg->rows[i];
        // The test is for READY itself, so a row whose pipeline is in another state, a failed one
        // included, keeps the answer at 0.
        if (gpu_pipeline_status(row->pipeline) != GPU_PIPELINE_READY) return 0;
        for (u32 k = 0; k < row->variant_count; ++k)
            if (!renderer_pipeline_ready_or_none(row->variants[k].pipeline)) return 0;
    }
    const RendererFeatureRegistry* f = &r->features;
    for (u32 i = 0; i < f->slot_count; ++i) {
        const RendererFeatureSlot* slot = &f->slots[i];
        // Free slots and disabled features are passed over, so their pipelines cannot delay the
        // answer.
        if (!slot->in_use || slot->disabled) continue;
        // Checked before the pipeline lists: a pending quality change makes the feature not ready
        // even if the pipelines listed now are.
        if (slot->quality_pending) return 0;
        for (u32 k = 0; k < slot->required_graphics_count; ++k)
            if (!feature_pipeline_ready(f, slot->required_graphics[k], 0)) return 0;
        for (u32 k = 0; k < slot->required_compute_count; ++k)
            if (!feature_pipeline_ready(f, slot->required_compute[k], 1)) return 0;
    }
    return 1;
}

// Any other request, and a hardware request on a device without the format, ends as MASK, so
// callers should use the result and not what they asked for.
u32 renderer_alpha_coverage_mode(u32 requested) {
    // Hardware alpha-to-coverage needs a multisampled HDR target of the packed float format.
    if (requested == RENDERER_ALPHA_COVERAGE_HW && gpu_supports_texture_format(GPU_TEXTURE_FORMAT_R11G11B10F))
        return RENDERER_ALPHA_COVERAGE_HW;
    return RENDERER_ALPHA_COVERAGE_MASK;
}

u32 renderer_jitter_phase_count(RendererJitterPhases* state, u32 render_width, u32 output_width) {
    const f32 ratio = output_width ? (f32)render_width / (f32)output_width : 1.0f;
    // Stores the ratio as computed, even when the next line replaces it with 1 for the length.
    state->ratio = ratio;
    // A ratio of 0 would divide by zero below, and one above 1 would give fewer than 8 phases;
    // both count as 1.
    const f32 rr = ratio > 0.0f && ratio <= 1.0f ? ratio : 1.0f;
    // The length grows with the number of output pixels per rendered pixel. Width 960 for 1920
    // gives ratio 0.5 and 8 / 0.25 = 32 phases; equal widths give 8. Adding 0.5 makes the cast
    // round to nearest.
    const u32 length = (u32)(8.0f / (rr * rr) + 0.5f);
    state->length = length > 8 ? length : 8;
    return state->length;
}
