// Screen-space reflections: sizing, textures, the six passes, the kept last frame and the feature.
#include "qv/src/engine/rendering/features/ssr.h"

#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/lib/base.h"

// Records the compute passes that turn pre-pass depth and normals, together with the previous
// frame's colour, into a reflection texture, and hands it to the lighting through a uniform block.
// ssr_sync builds or rebuilds the resources through ssr_create when the size or quality changes.
// In each frame ssr_record traces first, and ssr_store_last_frame_record later saves the colour,
// camera and exposure that the next trace reads. history_valid joins the two: the store sets it,
// while a rebuild, a camera cut or an enable change clears it. One SsrFeature holds all of this,
// made by renderer_ssr_add and freed by the destroy callback.
#define SSR_FEATURE_NAME "qv_ssr"
#define SSR_STORAGE_LABEL "ssr: ssr_storage"

SsrParams ssr_params_defaults() {
    SsrParams p = {};
    p.max_steps = 64;
    p.fade_in = 0.15f;
    p.fade_out = 2.0f;
    p.depth_tolerance = 0.5f;
    p.roughness_cutoff = 0.7f;
    p.max_distance = 100.0f;
    return p;
}

// The low mode divides as integers, so 5 becomes 2, and 1 becomes 0, which is raised to 1. A
// max_steps of 0 also gives 1 in either mode.
u32 ssr_step_count(u32 max_steps, u32 mode) {
    const u32 n = mode ? max_steps : max_steps / 2;
    return n ? n : 1u;
}

// Counting stops as soon as the shorter side reaches 1, so a long image gets fewer levels than a
// full chain: 8 x 2 goes to 4 x 1 and stops at 2 levels. Both sides therefore stay at least 1 at
// every counted level.
u32 ssr_mip_count(u32 width, u32 height) {
    u32 mips = 1;
    while (width > 1 && height > 1) {
        width >>= 1;
        height >>= 1;
        ++mips;
    }
    return mips;
}

// Handles are cleared after release, so a second call finds nothing to destroy. Textures that were
// not made, such as the chain in the low mode, are skipped by their zero generation.
static void destroy_textures(SsrState* s) {
    for (GpuTexture& t : s->textures) {
        if (t.generation) gpu_destroy_texture(t);
        t = GpuTexture{};
    }
    if (s->last_frame.id) gpu_destroy_render_target(s->last_frame);
    s->last_frame = GpuRenderTarget{};
}

// Textures rest in read usage between passes. Each pass moves what it writes to write usage and
// back again, so a new texture has to start in the same state.
static GpuTexture storage(u32 format, u32 w, u32 h, u32 mips) {
    const GpuTexture t = render_storage_texture(SSR_STORAGE_LABEL, GPU_TEXTURE_KIND_2D, format, w, h, mips);
    if (t.generation) gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ);
    return t;
}

// An existing pipeline is kept, so a resize or a quality change does not build it again. The
// description is fetched through a function pointer, only when it is needed.
static void make_pipeline(GpuComputePipeline* p, GpuComputePipelineDesc* (*record)()) {
    if (!p->id) *p = gpu_make_compute_pipeline_counted(record());
}

// Does nothing when size and mode are unchanged, so callers may call it freely. Any change drops
// all textures and the history with them, but keeps the pipelines already made.
void ssr_create(SsrState* s, u32 width, u32 height, u32 mode) {
    if (width == s->width && height == s->height && mode == s->mode) return;
    destroy_textures(s);
    s->mode = mode;
    // Zero marks the state as not created, and the render and store paths test it. The real size
    // is written only once it is known to be non-zero, so a 0 x 0 request ends here without
    // textures.
    s->width = s->height = 0;
    s->history_valid = 0;
    if (!width || !height) return;
    GpuComputePipeline* P = s->pipelines;
    make_pipeline(&P[SSR_PIPE_DOWNSAMPLE], ssr_downsample_desc);
    make_pipeline(&P[SSR_PIPE_TRACE], ssr_trace_desc);
    make_pipeline(&P[SSR_PIPE_RESOLVE], ssr_resolve_desc);
    if (mode) {
        make_pipeline(&P[SSR_PIPE_HIZ], ssr_hiz_desc);
        make_pipeline(&P[SSR_PIPE_FILTER], ssr_filter_desc);
        make_pipeline(&P[SSR_PIPE_COMPOSITE], ssr_composite_desc);
    }
    s->width = width;
    s->height = height;
    // Rounds down but not below 1: 1919 gives 959, and 1 gives 1 instead of 0.
    s->half_width = width >> 1 ? width >> 1 : 1u;
    s->half_height = height >> 1 ? height >> 1 : 1u;
    // At 1920 x 1080 the high mode gets 10 levels for the 960 x 540 pyramid and 11 for the
    // full-size chain. The low mode has no pass that fills further levels, so it keeps one.
    s->half_mips = mode ? ssr_mip_count(s->half_width, s->half_height) : 1u;
    s->full_mips = mode ? ssr_mip_count(width, height) : 1u;
    const u32 hw = s->half_width, hh = s->half_height;
    GpuTexture* t = s->textures;
    t[SSR_TEX_HIZ] = storage(GPU_TEXTURE_FORMAT_R32F, hw, hh, s->half_mips);
    t[SSR_TEX_SURFACE] = storage(GPU_TEXTURE_FORMAT_RGBA8, hw, hh, 1);
    t[SSR_TEX_TRACE_COLOR] = storage(GPU_TEXTURE_FORMAT_RGBA16F, hw, hh, 1);
    t[SSR_TEX_TRACE_VALUE] = storage(GPU_TEXTURE_FORMAT_R32F, hw, hh, 1);
    if (mode) t[SSR_TEX_CHAIN] = storage(GPU_TEXTURE_FORMAT_RGBA16F, width, height, s->full_mips);
    t[SSR_TEX_OUTPUT] = storage(GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1);
    GpuRenderTargetDesc d = {};
    d.name = "ssr last frame";
    d.width = width;
    d.height = height;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    s->last_frame = gpu_make_render_target(&d);
}

// Besides the textures this releases the pipelines, which ssr_create leaves alone. Setting the
// size to 0 makes the next ssr_create with a real size build everything instead of returning
// early.
void ssr_destroy(SsrState* s) {
    destroy_textures(s);
    for (GpuComputePipeline& p : s->pipelines) {
        if (p.id) gpu_destroy_compute_pipeline_counted(p);
        p = GpuComputePipeline{};
    }
    s->width = s->height = 0;
}

// The translation column of m moved by m's first three columns weighted by d: m x translate(d).
static void translate_by(mat4* m, const f32 d[3]) {
    // Row 3 is included because a projection's bottom row is not (0, 0, 0, 1), so the shift
    // changes w as well.
    for (u32 r = 0; r < 4; ++r) m->m[12 + r] += m->m[r] * d[0] + m->m[4 + r] * d[1] + m->m[8 + r] * d[2];
}

// The result takes a current clip position back to a position relative to the current camera, then
// forward through last frame's matrix. With the camera going from x = 1000 to 1000.5, the last
// matrix is shifted by the small difference 0.5, so points relative to the current camera fit it.
void ssr_reprojection(f32 out[16], const f32 last_view_proj[16], const f32 last_camera[3], const f32 view_proj[16],
                      const f32 camera[3]) {
    // The view-projections hold the camera position; taken relative to their cameras they stay
    // small far from the origin. Last frame's then moves by the camera's movement.
    mat4 last, current, inv;
    memcpy(last.m, last_view_proj, 64);
    memcpy(current.m, view_proj, 64);
    translate_by(&last, last_camera);
    translate_by(&current, camera);
    const f32 moved[3] = {camera[0] - last_camera[0], camera[1] - last_camera[1], camera[2] - last_camera[2]};
    translate_by(&last, moved);
    // With no inverse there is no mapping, so the output is all zeros rather than left unset.
    if (!mat4_inverse(&inv, &current)) {
        memset(out, 0, 64);
        return;
    }
    // The right-hand factor applies first: the inverse undoes the current projection before last
    // frame's is applied.
    const mat4 r = mat4_mul(&last, &inv);
    memcpy(out, r.m, 64);
}

// Device depth ends at 1, so the fallback of 2 is a boundary no pixel lies above. Zero and
// negative values count as no boundary.
static f32 view_k(f32 view_param0) { return view_param0 > 0.0f ? view_param0 : 2.0f; }

void ssr_fill_trace_params(SsrTraceParams* c, const SsrState* s, const SsrParams* p, const SsrInputs* in) {
    // Clears the padding and any field not set below, so the uploaded block holds no stray stack
    // bytes.
    memset(c, 0, sizeof *c);
    const RendererView* v = in->view;
    mat4 inv;
    memcpy(c->proj, v->proj_jittered.m, 64);
    mat4_inverse(&inv, &v->proj_jittered);  // zero when singular
    memcpy(c->inv_proj, inv.m, 64);
    memcpy(c->view, v->view.m, 64);
    const f32 camera[3] = {v->position.x, v->position.y, v->position.z};
    const f32* last_vp = in->previous_view_proj_given ? in->previous_view_proj : s->last_view_proj;
    ssr_reprojection(c->reprojection, last_vp, s->last_camera_position, v->view_proj_jittered.m, camera);
    c->half_width = s->half_width;
    c->half_height = s->half_height;
    c->half_mips = s->half_mips;
    c->high_mode = s->mode;
    c->max_steps = ssr_step_count(p->max_steps, s->mode);
    c->depth_tolerance = p->depth_tolerance;
    c->fade_in = p->fade_in;
    c->fade_out = p->fade_out;
    const f32 last = in->previous_view_proj_given ? in->previous_exposure : s->last_exposure;
    // Scales last frame's colour to the present exposure: 0.5 then and 1.0 now gives 2. Without
    // history, or with a stored exposure of 0, the ratio is 1, which also avoids a division by
    // zero.
    c->exposure_ratio = s->history_valid && last > 0.0f ? in->exposure / last : 1.0f;
    c->max_distance = p->max_distance;
    c->last_frame_valid = s->history_valid;
    c->four = 4;
    c->debug = s->debug;
    c->roughness_cutoff = p->roughness_cutoff;
}

static void to_read(GpuTexture t) { gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ); }
static void to_write(GpuTexture t) { gpu_texture_transition(t, GPU_RESOURCE_USAGE_WRITE); }
// Rounds up to whole groups of 8 so that the last partial group is covered: 960 needs 120 groups,
// 540 needs 68.
static u32 groups(u32 n) { return (n + 7) / 8; }
static u32 level_size(u32 n, u32 level) { return n >> level ? n >> level : 1u; }

// One level of a texture's own chain from the level above it: b's storage texture 0 is `level`
// and its sampled texture 0 shows level - 1 alone.
static void level_pass(GpuTexture t, u32 level, GpuComputeBindings* b, const void* params, u32 size, u32 gx, u32 gy) {
    // Only the written level changes usage. The level above stays readable, which lets one
    // dispatch read and write the same texture, and the return to read usage afterwards lets the
    // next level use this one as its source.
    gpu_texture_transition_subresource(t, level, 1, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_uniforms(0, params, size);
    b->storage_textures[0].mip = level;
    b->texture_mips[0] = level;
    gpu_apply_compute_bindings(b);
    gpu_dispatch(gx, gy, 1);
    gpu_texture_transition_subresource(t, level, 1, GPU_RESOURCE_USAGE_READ);
}

// All checks come before the first transition or dispatch, so a return of 0 leaves the textures as
// they were. The pass order follows the data: surface and pyramid, trace, resolve, then the chain
// and composite in the high mode.
b32 ssr_render(SsrState* s, const SsrParams* p, const SsrInputs* in) {
    const u32 needed = s->mode ? SSR_PIPELINE_COUNT : 3u;
    static const u32 low[3] = {SSR_PIPE_DOWNSAMPLE, SSR_PIPE_TRACE, SSR_PIPE_RESOLVE};
    // The three low-mode pipelines are not adjacent in the enum, so the low mode goes through the
    // table while the high mode checks every index directly.
    for (u32 i = 0; i < needed; ++i)
        if (gpu_compute_pipeline_status(s->pipelines[s->mode ? i : low[i]]) != GPU_PIPELINE_READY) return 0;
    if (!in->depth.generation || !in->normals.generation || !s->width || !in->view) return 0;
    GpuTexture* t = s->textures;
    const GpuComputePipeline* P = s->pipelines;
    const GpuTexture hiz = t[SSR_TEX_HIZ], surface = t[SSR_TEX_SURFACE];
    // Without an override the normals texture is bound for both inputs, so the shader bindings
    // have the same shape either way.
    const GpuTexture smoothness = in->normals_override_flag ? in->normals_override : in->normals;
    const f32 k = view_k(in->view_param0);
    const u32 hw = s->half_width, hh = s->half_height;

    // Downsample: pyramid level 0 and the surface data.
    gpu_texture_transition_subresource(hiz, 0, 1, GPU_RESOURCE_USAGE_WRITE);
    to_write(surface);
    to_read(in->depth);
    to_read(in->normals);
    if (in->normals_override_flag) to_read(smoothness);
    const SsrDownsampleParams dp = {hw, hh, s->width, s->height, in->normals_override_flag, 0, k, 0};
    gpu_apply_compute_pipeline(P[SSR_PIPE_DOWNSAMPLE]);
    gpu_apply_compute_uniforms(0, &dp, sizeof dp);
    GpuComputeBindings b;
    ssr_downsample_bindings(&b, ssr_downsample_Bindings{hiz, surface, in->depth, in->normals, smoothness});
    b.storage_textures[0].mip = 0;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(groups(hw), groups(hh), 1);
    gpu_texture_transition_subresource(hiz, 0, 1, GPU_RESOURCE_USAGE_READ);
    to_read(surface);

    // The pyramid: level j from level j - 1.
    if (s->mode) {
        // The low mode skips this and traces against level 0 alone, which matches its half_mips of
        // 1.
        gpu_apply_compute_pipeline(P[SSR_PIPE_HIZ]);
        ssr_hiz_bindings(&b, ssr_hiz_Bindings{hiz, hiz});
        for (u32 j = 1; j < s->half_mips; ++j) {
            const SsrHizParams hp = {j - 1, {0, 0, 0}};
            const u32 lw = hw >> j, lh = hh >> j;
            // For a 960 x 540 pyramid, level 3 is 120 x 67 and takes 15 x 9 groups.
            level_pass(hiz, j, &b, &hp, sizeof hp, lw < 2 ? 1u : groups(lw), lh < 2 ? 1u : groups(lh));
        }
    }

    // Trace at half size against last frame's colour.
    SsrTraceParams tp;
    ssr_fill_trace_params(&tp, s, p, in);
    const GpuTexture last = in->previous_color_override.generation
                                ? in->previous_color_override
                                : gpu_get_render_target_color_texture(s->last_frame, 0);
    to_write(t[SSR_TEX_TRACE_COLOR]);
    to_write(t[SSR_TEX_TRACE_VALUE]);
    // The store step returns only the scene colour to read usage after its copy, so the kept
    // target has to be moved here before the trace samples it.
    to_read(last);
    gpu_apply_compute_pipeline(P[SSR_PIPE_TRACE]);
    gpu_apply_compute_uniforms(0, &tp, sizeof tp);
    ssr_trace_apply_bindings(ssr_trace_Bindings{t[SSR_TEX_TRACE_COLOR], t[SSR_TEX_TRACE_VALUE], last, hiz, surface});
    gpu_dispatch(groups(hw), groups(hh), 1);
    to_read(t[SSR_TEX_TRACE_COLOR]);
    to_read(t[SSR_TEX_TRACE_VALUE]);

    // Resolve to full size: the chain's first level, or the output itself in the low mode.
    const GpuTexture target = s->mode ? t[SSR_TEX_CHAIN] : t[SSR_TEX_OUTPUT];
    const SsrResolveParams rp = {s->width, s->height, hw, hh, k, {0, 0, 0}};
    // Just level 0 is made writable; the chain's smaller levels are written later, one at a time,
    // by the filter.
    gpu_texture_transition_subresource(target, 0, 1, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(P[SSR_PIPE_RESOLVE]);
    gpu_apply_compute_uniforms(0, &rp, sizeof rp);
    ssr_resolve_bindings(&b,
                         ssr_resolve_Bindings{target, in->depth, in->normals, hiz, surface, t[SSR_TEX_TRACE_COLOR]});
    b.storage_textures[0].mip = 0;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(groups(s->width), groups(s->height), 1);
    gpu_texture_transition_subresource(target, 0, 1, GPU_RESOURCE_USAGE_READ);
    // In the low mode the resolve has already written the output texture, so nothing remains to be
    // done.
    if (!s->mode) return 1;

    // The blur chain, then the output at each pixel's cone footprint.
    const GpuTexture chain = t[SSR_TEX_CHAIN];
    gpu_apply_compute_pipeline(P[SSR_PIPE_FILTER]);
    ssr_filter_bindings(&b, ssr_filter_Bindings{chain, chain});
    // Each level is filtered from the one just finished, so the loop has to run upwards. At 1920 x
    // 1080 it covers levels 1 to 10, the last being 1 x 1.
    for (u32 m = 1; m < s->full_mips; ++m) {
        const u32 w = level_size(s->width, m), h = level_size(s->height, m);
        const SsrFilterParams fp = {w, h, m, 0};
        level_pass(chain, m, &b, &fp, sizeof fp, groups(w), groups(h));
    }
    const SsrCompositeParams cp = {s->width, s->height, in->normals_override_flag, s->full_mips - 1,
                                   p->roughness_cutoff, k, {0, 0}};
    to_write(t[SSR_TEX_OUTPUT]);
    gpu_apply_compute_pipeline(P[SSR_PIPE_COMPOSITE]);
    gpu_apply_compute_uniforms(0, &cp, sizeof cp);
    ssr_composite_apply_bindings(
        ssr_composite_Bindings{t[SSR_TEX_OUTPUT], chain, t[SSR_TEX_TRACE_VALUE], in->normals, smoothness, in->depth});
    gpu_dispatch(groups(s->width), groups(s->height), 1);
    to_read(t[SSR_TEX_OUTPUT]);
    return 1;
}

// Without a created size the block stays all zero, which also keeps the divisions below from
// dividing by zero.
void ssr_reflection_input(QvReflectionInput* out, const SsrState* s, const SsrParams* p) {
    memset(out, 0, sizeof *out);
    if (!s->width || !s->height) return;
    out->last_frame_valid = s->history_valid;
    out->output_index = gpu_get_texture_srv_index(s->textures[SSR_TEX_OUTPUT]);
    out->inv_width = 1.0f / (f32)s->width;
    out->inv_height = 1.0f / (f32)s->height;
    out->roughness_cutoff = p->roughness_cutoff;
}

// ---------------------------------------------------------------------------
// Feature

static void ssr_sync(Renderer* r, SsrFeature* f) {
    u32 w = 0, h = 0;
    renderer_get_render_size(r, &w, &h);
    ssr_create(&f->state, w, h, f->high_quality ? 1u : 0u);
    // ssr_create may have replaced the output texture, so its id is published again after every
    // sync.
    renderer_feature_set_output(&r->features, f->handle, SSR_FEATURE_NAME,
                                gpu_texture_id(f->state.textures[SSR_TEX_OUTPUT]));
    // The list is rebuilt from the pipelines that exist now, because a first switch to high
    // quality adds three.
    f->required_count = 0;
    for (const GpuComputePipeline& p : f->state.pipelines)
        if (p.id && f->required_count < SSR_PIPELINE_COUNT) f->required[f->required_count++] = p.id;
    renderer_feature_require(&r->features, f->handle, nullptr, 0, f->required, f->required_count);
}

static void ssr_record(Renderer* r, void* context, void* user) {
    SsrFeature* f = (SsrFeature*)user;
    SsrState* s = &f->state;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    // Starts as zeros and is uploaded on every path, so a frame without a rendered reflection does
    // not leave the previous frame's block in use.
    QvReflectionInput block = {};
    if (p->camera && p->scene_depth.generation && p->structure_normals.generation && s->width) {
        SsrInputs in = {};
        in.view = renderer_get_main_view(r);
        in.depth = p->scene_depth;
        in.normals = p->structure_normals;
        in.exposure = renderer_get_exposure(r);
        f32 vp[3];
        renderer_get_view_params(vp, r);
        in.view_param0 = vp[0];
        // While the passes wait for their pipelines the output holds nothing: the lighting reads none.
        if (ssr_render(s, &f->params, &in)) ssr_reflection_input(&block, s, &f->params);
        if (s->debug) renderer_set_debug_view(r, s->textures[SSR_TEX_TRACE_COLOR]);
    }
    renderer_set_uniforms(r, f->handle, "_QvReflectionInput", &block, sizeof block);
}

static void ssr_store_last_frame_record(Renderer* r, void* context, void* user) {
    SsrState* s = &((SsrFeature*)user)->state;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    if (!s->width || !p->scene_color.generation) return;
    // By this phase ssr_record has already traced with the older copy, so overwriting it now is
    // what gives the one-frame lag.
    gpu_copy_texture(gpu_get_render_target_color_texture(s->last_frame, 0), p->scene_color);
    to_read(p->scene_color);
    const RendererView* v = renderer_get_main_view(r);
    // The jittered matrix is kept because ssr_fill_trace_params pairs it with the next frame's
    // jittered matrix; both ends of the reprojection must be of the same kind.
    memcpy(s->last_view_proj, v->view_proj_jittered.m, 64);
    s->last_camera_position[0] = v->position.x;
    s->last_camera_position[1] = v->position.y;
    s->last_camera_position[2] = v->position.z;
    s->last_exposure = renderer_get_exposure(r);
    // Set last, once colour, matrix, position and exposure all belong to the same frame.
    s->history_valid = 1;
}

static void ssr_resize_callback(Renderer* r, const RendererFeatureSizes*, void* user) {
    ssr_sync(r, (SsrFeature*)user);
}

// The textures stay; the next store makes the history valid again, so a cut costs one frame of
// reflections.
static void ssr_camera_cut(Renderer*, u32, void* user) { ((SsrFeature*)user)->state.history_valid = 0; }

static void ssr_destroy_callback(Renderer*, void* user) {
    SsrFeature* f = (SsrFeature*)user;
    ssr_destroy(&f->state);
    f->allocator->free(f->allocator->user, f);
}

static void ssr_set_quality(Renderer* r, u32 level, void* user) {
    SsrFeature* f = (SsrFeature*)user;
    // Levels 0 and 1 select the low mode, 2 and above the high mode. Moving between 0 and 1
    // changes nothing in ssr_create and keeps the history.
    f->high_quality = level > 1;
    ssr_sync(r, f);
}

static b32 ssr_is_active(void* user) { return ((SsrFeature*)user)->enabled; }

// Returns 0 when the renderer lacks the G-buffer or pre-pass normals, or when registration fails.
// The allocator is kept in the feature and used to free it, so it must outlive the feature.
u32 renderer_ssr_add(Renderer* r, Allocator* allocator, const SsrParams* params) {
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_DEPTH_PREPASS);
    if (!renderer_gbuffer_enabled(r) || !layout.normals_prepass) {
        QV_ERROR("features", SSR_MSG_NEEDS_GBUFFER);
        return 0;
    }
    SsrFeature* f = feature_alloc<SsrFeature>(allocator);
    f->allocator = allocator;
    f->enabled = 1;
    f->params = params ? *params : ssr_params_defaults();
    RendererFeatureDesc d = {};
    d.name = SSR_FEATURE_NAME;
    d.user_data = f;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = ssr_record;
    d.record[RENDERER_PHASE_BEFORE_RESOLVE] = ssr_store_last_frame_record;
    d.reads = RENDERER_READS_DEPTH | RENDERER_READS_NORMALS | RENDERER_READS_SCENE_COLOR;
    d.outputs[0] = {SSR_FEATURE_NAME, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.lighting_slots = 64u;
    d.resize = ssr_resize_callback;
    d.camera_cut = ssr_camera_cut;
    d.destroy = ssr_destroy_callback;
    d.set_quality = ssr_set_quality;
    d.is_active = ssr_is_active;
    d.order = -1000000;
    f->handle = renderer_add_feature(&r->features, &d);
    // No callback will free a feature that was not registered, so it is released here.
    if (!f->handle) {
        ssr_destroy(&f->state);
        allocator->free(allocator->user, f);
        return 0;
    }
    // Must follow registration, since publishing the output and the required pipelines needs the
    // handle.
    ssr_sync(r, f);
    return f->handle;
}

void renderer_get_ssr_params(SsrParams* out, Renderer* r) {
    const SsrFeature* f = feature_state<SsrFeature>(r, SSR_FEATURE_NAME);
    *out = f ? f->params : ssr_params_defaults();
}

void renderer_set_ssr_params(Renderer* r, const SsrParams* params) {
    SsrFeature* f = feature_state<SsrFeature>(r, SSR_FEATURE_NAME);
    // Replaces the whole set, so callers changing one value should read the current ones first.
    // The values are read at each record, so no resources are rebuilt.
    if (f && params) f->params = *params;
}

void renderer_ssr_set_enabled(Renderer* r, u32 enabled) {
    SsrFeature* f = feature_state<SsrFeature>(r, SSR_FEATURE_NAME);
    // Both sides are reduced to true or false, so passing 2 while already enabled is no change and
    // keeps the history.
    if (!f || (enabled != 0) == (f->enabled != 0)) return;
    f->enabled = enabled != 0;
    // Frames pass while the feature is off, so the colour and camera kept from before no longer
    // describe the previous frame.
    f->state.history_valid = 0;
}

void renderer_ssr_set_debug(Renderer* r, u32 debug) {
    SsrFeature* f = feature_state<SsrFeature>(r, SSR_FEATURE_NAME);
    if (f) f->state.debug = debug;
}

// The pointer refers into the feature itself and becomes invalid when the destroy callback frees
// it.
SsrState* renderer_ssr_state(Renderer* r) {
    SsrFeature* f = feature_state<SsrFeature>(r, SSR_FEATURE_NAME);
    return f ? &f->state : nullptr;
}
