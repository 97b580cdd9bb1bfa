// The temporal feature ("qv_taa" / "qv_taau"): registration, the jitter source, the AFTER_RESOLVE
// driver and its callbacks, and the TAA back end (history ping-pong, the `taa` resolve and the
// optional `cas` sharpen).
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/renderer.h"

// ---------------------------------------------------------------------------
// Jitter

void temporal_halton(u32 i, f32* hx, f32* hy) {
    // Mirrors the binary digits of i behind the point: each set bit adds the weight f, which
    // halves per digit. i = 6 (110) gives 0.25 + 0.125 = 0.375, i = 1 gives 0.5 and i = 0 gives 0.
    f32 x = 0.0f, f = 0.5f;
    for (u32 k = i; k; k >>= 1, f *= 0.5f)
        if (k & 1) x += f;
    // The same in base 3, where a digit can be 0, 1 or 2: i = 6 (20) gives 0/3 + 2/9, about 0.222.
    // The two bases share no factor, which keeps x and y from falling into step.
    f32 y = 0.0f;
    f = 0.33333334f;
    for (u32 k = i; k; k /= 3, f *= 0.33333334f) y += f * (f32)(k % 3);
    *hx = x;
    *hy = y;
}

// ---------------------------------------------------------------------------
// TAA back end

static b32 live(u64 id) { return gpu_handle_generation(id) != 0; }

// Colour only, with no depth format set. R11G11B10F has neither sign nor alpha, so the history
// cannot hold negative colours or a fourth value. The format must match the one taa_init gives the
// pipeline.
static GpuRenderTarget make_history(u32 width, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = TAA_HISTORY_NAME;
    d.width = width;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    return gpu_make_render_target(&d);
}

static GpuTexture make_sharpen_output(u32 width, u32 height) {
    return render_storage_texture(TAA_SHARPEN_NAME, GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1);
}

// Reads width, height and sharpen from the state, so they must be set first. The two history
// targets take turns as source and destination.
static void taa_create_targets(TaaState* s) {
    for (u32 i = 0; i < 2; ++i) s->history[i] = make_history(s->width, s->height);
    if (s->sharpen) s->sharpen_output = make_sharpen_output(s->width, s->height);
}

// Empty slots are skipped and each handle is cleared after its destroy, so a repeated call does
// nothing.
static void taa_destroy_targets(TaaState* s) {
    for (u32 i = 0; i < 2; ++i) {
        if (s->history[i].id) gpu_destroy_render_target(s->history[i]);
        s->history[i] = GpuRenderTarget{};
    }
    if (s->sharpen_output.generation) gpu_destroy_texture(s->sharpen_output);
    s->sharpen_output = GpuTexture{};
}

// Input and output have the same size, so the upscaler accumulates without scaling. hardware
// follows from whether the handle is live, and that flag steers the other taa_ functions.
static b32 taa_create_hw_upscaler(TaaState* s) {
    GpuTemporalUpscalerDesc d = {};
    d.input_width = d.output_width = s->width;
    d.input_height = d.output_height = s->height;
    d.color_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.motion_format = GPU_TEXTURE_FORMAT_RG16F;
    d.output_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.options = 3;
    d.depth_inverted = 1;
    // Half the size, as suits motion in clip units, where the screen is two units wide. At 1920 x
    // 1080 the factors are -960 and 540, so a motion of (0.1, 0.1) becomes -96 and 54 pixels.
    d.motion_scale_x = -0.5f * (f32)s->width;
    d.motion_scale_y = 0.5f * (f32)s->height;
    s->upscaler = gpu_make_temporal_upscaler(&d);
    s->hardware = live(s->upscaler.id);
    return s->hardware;
}

void taa_init(TaaState* s, const TaaDesc* desc) {
    const TaaDesc zero = {};
    const TaaDesc* d = desc ? desc : &zero;
    memset(s, 0, sizeof *s);
    s->width = d->width;
    s->height = d->height;
    // Zero picks the default and larger counts are cut to the maximum, so an unset count does not
    // reach the modulo in taa_jitter.
    s->phases = d->phases == 0 ? TAA_DEFAULT_PHASES : d->phases > TAA_MAX_PHASES ? TAA_MAX_PHASES : d->phases;
    s->sharpness = d->sharpness > 0.0f ? d->sharpness : TAA_DEFAULT_SHARPNESS;
    s->sharpen = d->sharpen_off == 0;
    const f32 constants[6] = {1.5f, 1.0f, 64.0f, 0.005f, 0.03125f, 0.125f};
    memcpy(s->constants, constants, sizeof constants);
    // With the hardware upscaler made, the state has no history targets or pipelines of its own.
    // If creating it fails, hardware is 0 and the set-up goes on to the resolve below.
    if (!d->no_hardware && gpu_supports_temporal_upscale() && taa_create_hw_upscaler(s)) return;
    taa_create_targets(s);
    GpuPipelineDesc g = *taa_desc();
    g.cull_mode = GPU_CULL_NONE;
    g.depth_test = 0;
    g.depth_write = 0;
    g.color_attachment_count = 1;
    g.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    g.sample_count = 1;
    s->taa_pipeline = gpu_make_pipeline(&g);
    // Made even with sharpening off, so taa_set_sharpen has only the output texture to add later.
    s->cas_pipeline = gpu_make_compute_pipeline(cas_desc());
}

void taa_destroy(TaaState* s) {
    // The hardware path owns just the upscaler, so it leaves before the resolve's resources.
    if (s->hardware) {
        gpu_destroy_temporal_upscaler(s->upscaler);
        s->upscaler = GpuTemporalUpscaler{};
        s->hardware = 0;
        return;
    }
    taa_destroy_targets(s);
    if (s->taa_pipeline.generation) gpu_destroy_pipeline(s->taa_pipeline);
    if (live(s->cas_pipeline.id)) gpu_destroy_compute_pipeline(s->cas_pipeline);
    s->taa_pipeline = GpuPipeline{};
    s->cas_pipeline = GpuComputePipeline{};
}

void taa_resize(TaaState* s, u32 width, u32 height) {
    // An unchanged size keeps the history. Otherwise the old resources go, the new size is stored,
    // and only then are new ones made, because the creation functions read the size from the
    // state.
    if (width == s->width && height == s->height) return;
    if (s->hardware) {
        gpu_destroy_temporal_upscaler(s->upscaler);
        s->width = width;
        s->height = height;
        taa_create_hw_upscaler(s);
    } else {
        taa_destroy_targets(s);
        s->width = width;
        s->height = height;
        taa_create_targets(s);
    }
    // The new resources hold no earlier frame. frame_counter is left alone, so the jitter sequence
    // carries on.
    s->history_valid = 0;
}

// Must run before taa_render in a frame, because it picks the history slot and the sub-pixel
// offset that the render uses.
void taa_jitter(TaaState* s, f32 projection[16]) {
    f32 hx, hy;
    // Index 0 would give (0, 0), the pixel's corner, so the sequence starts at 1. With 8 phases,
    // frames 0 to 7 use indices 1 to 8 and frame 8 is back at 1.
    temporal_halton(s->frame_counter % s->phases + 1, &hx, &hy);
    s->jitter_x = hx - 0.5f;
    s->jitter_y = hy - 0.5f;
    // Frame 5 writes slot 1 and reads slot 0, which frame 4 wrote.
    s->history_index = s->frame_counter & 1;
    // The pixel offset hx - 0.5 becomes 2 * (hx - 0.5) / width in clip space: hx = 0.75 at width
    // 1920 gives 0.5 / 1920, about 0.00026. Elements 8 and 9 scale with view depth in a
    // column-major perspective matrix, so after the divide near and far points shift alike.
    projection[8] -= (2.0f * hx - 1.0f) / (f32)s->width;
    projection[9] -= (2.0f * hy - 1.0f) / (f32)s->height;
}

// Makes the texture on first use and keeps it when sharpening is turned off. The hardware path
// needs none, since taa_render returns there before the sharpen step.
void taa_set_sharpen(TaaState* s, u32 on) {
    s->sharpen = on != 0;
    if (s->sharpen && !s->hardware && !s->sharpen_output.generation)
        s->sharpen_output = make_sharpen_output(s->width, s->height);
}

void taa_set_sharpness(TaaState* s, f32 sharpness) { s->sharpness = sharpness; }

// Gives the factor that takes colours stored at the last exposure to the current one: last 0.5 and
// now 1.0 give 2. Without a valid history it is 1. An exposure of 0 or less counts as 1, so the
// value stored for the next call is above 0.
f32 temporal_exposure_ratio(f32 exposure, u32 history_valid, f32* last_exposure) {
    const f32 e = exposure > 0.0f ? exposure : 1.0f;
    const f32 ratio = history_valid && *last_exposure > 0.0f ? e / *last_exposure : 1.0f;
    *last_exposure = e;
    return ratio;
}

// The empty pass does the clearing, since load_color is left at 0. load_depth is set because the
// history targets are made without depth.
static void clear_target(GpuRenderTarget target) {
    GpuPassDesc pass = {};
    pass.render_target = target;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    gpu_end_pass();
}

// Blends the frame with the history and returns the image to show. While the resolve pipeline is
// not ready it returns an empty texture and leaves frame_counter alone, so the next frame repeats
// the same jitter.
GpuTexture taa_render(TaaState* s, const TaaInputs* in) {
    const f32 ratio = temporal_exposure_ratio(in->exposure, s->history_valid, &s->last_exposure);
    const f32 e = s->last_exposure;
    if (s->hardware) {
        // Keeps the exposure of the frame that starts a history, and pre_exposure is given
        // relative to it: a start at 2.0 and a later 3.0 give 1.5. It is 0 after taa_init, so it
        // must be set before that division.
        if (!s->history_valid) s->reset_exposure = e;
        GpuTemporalUpscaleParams p = {};
        p.color = in->scene_color;
        p.depth = in->depth;
        p.motion = in->motion_vectors;
        p.jitter_x = s->jitter_x;
        p.jitter_y = s->jitter_y;
        p.reset = !s->history_valid;
        p.pre_exposure = e / s->reset_exposure;
        gpu_temporal_upscale(s->upscaler, &p);
        ++s->frame_counter;
        s->history_valid = 1;
        return gpu_temporal_upscaler_output(s->upscaler);
    }
    if (gpu_pipeline_status(s->taa_pipeline) != GPU_PIPELINE_READY) return GpuTexture{};
    const GpuRenderTarget prev = s->history[s->history_index ^ 1], cur = s->history[s->history_index];
    // The previous target is cleared before it is bound, so the resolve does not read undefined or
    // outdated texels, and the count of blended frames starts over.
    if (!s->history_valid) {
        clear_target(prev);
        s->frames_blended = 0;
    }
    const GpuTexture prev_color = gpu_get_render_target_color_texture(prev, 0);
    const GpuTexture inputs[5] = {in->scene_color, prev_color, in->motion_vectors, in->depth, in->gbuffer2};
    for (const GpuTexture& t : inputs) gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ);

    GpuPassDesc pass = {};
    pass.render_target = cur;
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(s->taa_pipeline);
    TaaUniforms u = {};
    u.reset = s->history_valid ? 0.0f : 1.0f;
    // Upload order 0.03125, 0.125, 1.5, 1.0, 64.0, 0.005 from the creation order.
    const u32 order[6] = {4, 5, 0, 1, 2, 3};
    for (u32 i = 0; i < 6; ++i) u.constants[i] = s->constants[order[i]];
    u.exposure_ratio = ratio;
    // The phase taa_jitter used for this frame, because frame_counter moves on only after the
    // draw.
    u.jitter_index = s->frame_counter % s->phases;
    u.frames = s->frames_blended;
    taa_apply_uniforms(&u);
    taa_Bindings b = {};
    b.current = in->scene_color;
    b.history = prev_color;
    b.velocity = in->motion_vectors;
    b.depth = in->depth;
    b.reactive = in->gbuffer2;
    taa_apply_bindings(b);
    gpu_draw(3, 1);
    gpu_end_pass();

    ++s->frame_counter;
    ++s->frames_blended;
    s->history_valid = 1;
    GpuTexture result = gpu_get_render_target_color_texture(cur, 0);
    // Sharpening writes to its own texture and the history keeps the plain resolve; otherwise it
    // would feed back and build up from frame to frame. While the pipeline is not ready, the
    // unsharpened image is returned.
    if (s->sharpen && s->sharpen_output.generation && gpu_compute_pipeline_status(s->cas_pipeline) == GPU_PIPELINE_READY) {
        gpu_texture_transition(result, GPU_RESOURCE_USAGE_READ);
        gpu_apply_compute_pipeline(s->cas_pipeline);
        const f32 cu[4] = {s->sharpness, 0.0f, 0.0f, 0.0f};
        cas_apply_uniforms(cu);
        cas_Bindings cb = {};
        cb.storage_u0 = s->sharpen_output;
        cb.source = result;
        cas_apply_bindings(cb);
        cas_dispatch(s->width, s->height);
        result = s->sharpen_output;
    }
    return result;
}

// ---------------------------------------------------------------------------
// The feature

static TemporalFeature* feature_data(Renderer* r, const char* name) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, name);
    return h ? (TemporalFeature*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// The registered name depends on the back end chosen in renderer_taa_add, so both are tried. The
// result is null when neither was added.
TemporalFeature* temporal_find(Renderer* r) {
    TemporalFeature* f = feature_data(r, "qv_taa");
    return f ? f : feature_data(r, "qv_taau");
}

void renderer_taa_set_enabled(Renderer* r, u32 enabled) {
    TemporalFeature* f = temporal_find(r);
    // Only the flag changes; targets and pipelines stay, and upscale returns early while it is 0.
    if (f) f->enabled = enabled != 0;
}

u32 renderer_taa_uses_hardware(Renderer* r) {
    const TemporalFeature* f = temporal_find(r);
    if (!f) return 0;
    return f->taau ? f->upscaler.hardware : f->taa.hardware;
}

// Changes the projection in place and reports the offset through out; for the taa back end it is
// in pixels, from -0.5 up to 0.5.
static void temporal_jitter(void* user, mat4* projection, f32 out[2]) {
    TemporalFeature* f = (TemporalFeature*)user;
    if (f->taau) {
        taau_jitter(&f->upscaler, projection->m, out);
        return;
    }
    taa_jitter(&f->taa, projection->m);
    out[0] = f->taa.jitter_x;
    out[1] = f->taa.jitter_y;
}

static void upscale_with_upscaler(Renderer* r, const RendererPhaseParams* p, TemporalFeature* f) {
    TaauState* s = &f->upscaler;
    // Tries the hardware once its loading has ended. The flag is cleared before the try, so a
    // failure is not repeated every frame; a success also asks for the render size to be worked
    // out again.
    if (f->promotion_pending && !gpu_temporal_upscaler_loading()) {
        f->promotion_pending = 0;
        if (taau_try_hardware(s)) {
            QV_INFO("features", TEMPORAL_MSG_PROMOTED);
            renderer_request_render_size_update(r);
        }
    }
    TaauInputs in = {};
    if (p->camera) {
        f32 l = 0.0f, rt = 0.0f, b = 0.0f, t = 0.0f;
        // An aspect of 0 or less falls back to 1. The larger absolute side is taken for off-centre
        // frustums: -0.5 and 0.7 give 0.7.
        camera_compute_frustum_extents(p->camera, p->camera->aspect > 0.0f ? p->camera->aspect : 1.0f, &l, &rt, &b, &t);
        in.tan_half_x = fmaxf(fabsf(l), fabsf(rt));
        in.tan_half_y = fmaxf(fabsf(b), fabsf(t));
        in.near_plane = p->camera->near_plane;
        in.far_plane = p->camera->far_plane;
    }
    // Called on the first frame too, so that the stored clock is set. There is no earlier frame to
    // measure from then, and 16.6 ms stands in for the step.
    const f32 step = feature_time_step(&f->previous_time, p->frame_time);
    f->frame_ms = f->has_previous_time ? step * 1000.0f : 16.6f;
    f->has_previous_time = 1;
    in.frame_time_ms = f->frame_ms;
    in.scene_color = gpu_get_render_target_color_texture(r->hdr_target, 0);
    in.motion_vectors = p->gbuffer_color1;
    in.linear_depth = p->upscaler_color3;
    in.reactive_mask = p->gbuffer_color2;
    in.opaque_color = p->upscaler_color5;
    in.depth = p->scene_depth;
    in.exposure = renderer_get_exposure(r);
    const GpuTexture out = taau_render(s, &in);
    // With no image this frame, the post colour and the final sharpen are not touched.
    if (!out.generation) return;
    renderer_set_post_color(r, out);
    renderer_set_final_sharpen(r, s->sharpness, s->hardware ? 1u : 2u);
}

// A change of the global lighting drops the history: blended in, it would show for a second.
// The jitter sequence goes on.
static void drop_history_after_lighting_change(Renderer* r, TemporalFeature* f) {
    // Compares a counter instead of a flag, so several changes between two frames cost one
    // restart.
    const u32 changes = renderer_lighting_changes(r);
    if (changes == f->lighting_seen) return;
    f->lighting_seen = changes;
    if (f->taau) f->upscaler.history_valid = 0;
    else f->taa.history_valid = 0;
}

// AFTER_RESOLVE: the accumulated image becomes the post colour.
static void upscale(Renderer* r, void* params, void* user) {
    TemporalFeature* f = (TemporalFeature*)user;
    // Comes before the enabled test, so a lighting change made while the feature is off still
    // invalidates the history.
    drop_history_after_lighting_change(r, f);
    if (!f->enabled) return;
    const RendererPhaseParams* p = (const RendererPhaseParams*)params;
    if (f->taau) {
        upscale_with_upscaler(r, p, f);
        return;
    }
    TaaInputs in = {};
    in.scene_color = gpu_get_render_target_color_texture(r->hdr_target, 0);
    in.motion_vectors = p->gbuffer_color1;
    in.gbuffer2 = p->gbuffer_color2;
    in.depth = p->scene_depth;
    in.exposure = renderer_get_exposure(r);
    const GpuTexture out = taa_render(&f->taa, &in);
    if (!out.generation) return;
    renderer_set_post_color(r, out);
    renderer_set_final_sharpen(r, f->taa.sharpness, 1);
}

static void temporal_resize(Renderer*, const RendererFeatureSizes* sizes, void* user) {
    TemporalFeature* f = (TemporalFeature*)user;
    // The upscaler needs both the render and the final size; the taa back end keeps one size for
    // input and output and takes the render size.
    if (f->taau)
        taau_resize(&f->upscaler, sizes->render_width, sizes->render_height, sizes->final_width, sizes->final_height);
    else
        taa_resize(&f->taa, sizes->render_width, sizes->render_height);
}

// A cut asked for by the application restarts the history and the jitter sequence; the cut that
// follows a resize is ignored (the resize already dropped the history, the sequence goes on).
static void temporal_camera_cut(Renderer*, u32 kind, void* user) {
    if (kind != RENDERER_CAMERA_CUT_CALL) return;
    TemporalFeature* f = (TemporalFeature*)user;
    if (f->taau) {
        f->upscaler.history_valid = 0;
        f->upscaler.frame_counter = 0;
    } else {
        f->taa.history_valid = 0;
        f->taa.frame_counter = 0;
    }
}

static void destroy_back_end(TemporalFeature* f) {
    if (f->taau) taau_destroy(&f->upscaler);
    else taa_destroy(&f->taa);
}

static void temporal_destroy(Renderer*, void* user) {
    TemporalFeature* f = (TemporalFeature*)user;
    destroy_back_end(f);
    // Copied out because f, which holds the pointer, is itself what gets freed. The back end lives
    // inside f, so it is destroyed first.
    Allocator* a = f->allocator;
    a->free(a->user, f);
}

// The back end's pipelines, so that the registry holds the feature back while they compile.
static void require_pipelines(Renderer* r, const TemporalFeature* f) {
    // Sized for the larger case, the upscaler's seven compute pipelines. On a hardware path both
    // counts stay 0 and no pipeline is listed.
    u64 graphics[3] = {}, compute[7] = {};
    u32 ng = 0, nc = 0;
    if (!f->taau && !f->taa.hardware) {
        graphics[ng++] = gpu_pipeline_id(f->taa.taa_pipeline);
        compute[nc++] = f->taa.cas_pipeline.id;
    } else if (f->taau && !f->upscaler.hardware) {
        const TaauState* s = &f->upscaler;
        const GpuComputePipeline cs[7] = {s->scatter, s->tcr_autogen, s->luma_pyramid, s->luma_downsample,
                                          s->exposure_pass, s->depth_clip, s->lock};
        // Handles that are not live are left out, so only pipelines that exist are waited for.
        for (const GpuComputePipeline& c : cs)
            if (live(c.id)) compute[nc++] = c.id;
        const GpuPipeline gs[2] = {s->resolve_pipeline, s->depth_clip_mobile};
        for (const GpuPipeline& g : gs)
            if (g.generation) graphics[ng++] = gpu_pipeline_id(g);
    }
    renderer_feature_require(&r->features, f->handle, graphics, ng, compute, nc);
}

RendererTemporalSettings renderer_temporal_settings(const Renderer* r) {
    // Wanted but still loading gives no_hardware 1 and promote_when_loaded 1, so the feature
    // starts without the hardware and can switch later. Wanted and loaded gives 0 and 0; not
    // wanted gives 1 and 0.
    const b32 wanted = r->hardware_upscaler, loading = gpu_temporal_upscaler_loading();
    RendererTemporalSettings t = {};
    t.no_hardware = !wanted || loading;
    t.prefer_mobile = r->desc.upscale_mobile != 0;
    t.force_desktop = r->desc.upscale_desktop != 0;
    t.upscaler_linear_depth = r->desc.upscale_extra_input != 0;
    t.promote_when_loaded = wanted && loading;
    return t;
}

RendererFeatureHandle renderer_taa_add(Renderer* r, Allocator* allocator, const RendererTemporalSettings* settings) {
    const RendererTemporalSettings none = {};
    const RendererTemporalSettings* t = settings ? settings : &none;
    TemporalFeature* f = (TemporalFeature*)allocator->alloc(allocator->user, sizeof(TemporalFeature), 16, 1);
    f->allocator = allocator;
    f->enabled = 1;
    f->flags = TEMPORAL_FLAG_ACCUMULATES;
    f->taau = renderer_taau_enabled(r) ? 1u : 0u;
    f->promotion_pending = t->promote_when_loaded;
    // Taken now, so lighting changes made before the add do not count as new in the first upscale.
    f->lighting_seen = renderer_lighting_changes(r);
    u32 w = 0, h = 0;
    renderer_get_render_size(r, &w, &h);
    if (!f->taau) {
        TaaDesc d = {};
        d.width = w;
        d.height = h;
        // The back end's own sharpen stays off, and upscale passes the sharpness to the renderer's
        // final sharpen instead. d.sharpness is left at 0, so taa_init fills in the default.
        d.sharpen_off = 1;
        d.no_hardware = t->no_hardware;
        taa_init(&f->taa, &d);
    } else {
        TaauDesc d = {};
        d.render_width = w;
        d.render_height = h;
        renderer_get_resolved_size(r, &d.output_width, &d.output_height);
        d.render_scale = renderer_get_render_scale(r);
        d.sharpness = TAAU_DEFAULT_SHARPNESS;
        d.no_hardware = t->no_hardware;
        d.prefer_mobile = t->prefer_mobile;
        d.force_desktop = t->force_desktop;
        d.upscaler_linear_depth = t->upscaler_linear_depth;
        taau_init(&f->upscaler, &d);
    }
    RendererFeatureDesc d = {};
    // temporal_find looks for exactly these two names, so they must change together.
    d.name = f->taau ? "qv_taau" : "qv_taa";
    d.user_data = f;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = upscale;
    d.reads = TEMPORAL_READS;
    d.reads_extra = TEMPORAL_READS_EXTRA;
    d.resize = temporal_resize;
    d.camera_cut = temporal_camera_cut;
    d.destroy = temporal_destroy;
    d.order = -1000000;
    f->handle = renderer_add_feature(&r->features, &d);
    if (!f->handle) {
        // Without a handle the back end and the memory are released here, and f must not be used
        // afterwards.
        destroy_back_end(f);
        allocator->free(allocator->user, f);
        return 0;
    }
    // Uses f->handle, so it has to follow the registration.
    require_pipelines(r, f);
    // Comes after the failure exit, so a refused add does not leave the renderer with a jitter
    // callback that points at freed memory.
    renderer_set_jitter_source(r, f->handle, temporal_jitter, f);
    return f->handle;
}
