// The render size relative to the output: the upscale ratio table, the render scale, the hardware
// upscaler's input range and the clamp to the output; the per-frame words of the scene block.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/gpu_tier.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"

// Works out the size the scene is rendered at from the output size and the upscaling settings,
// then writes that size and the camera matrices into the scene block at the start of a frame.
// renderer_compute_render_size gathers renderer state into a RendererSizeInput, and
// renderer_render_size_for does the arithmetic on that input alone. At frame begin the view
// constants go in before the exposure and light words. The prev_valid flag links frames: it is set
// once the matrices have been saved and cleared by a camera cut, and while it is clear the current
// matrices stand in for the previous ones.
static u32 at_least_1(u32 v) { return v ? v : 1; }

void renderer_render_size_for(const RendererSizeInput* in, u32* out_width, u32* out_height) {
    const u32 W = at_least_1(in->output_width), H = at_least_1(in->output_height);
    u32 w, h;
    // The upscaler's own optimal size wins over the ratio table, and the table wins over the free
    // render scale.
    if (in->upscaling && in->optimal_width) {
        w = in->optimal_width;
        h = in->optimal_height;
    } else if (in->upscaling && in->upscale_quality != RENDERER_SCALE_MODE_CUSTOM) {
        const f32 k = renderer_upscale_scale(in->upscale_quality);
        // Rounds to nearest, while the render scale branch below truncates: 1921 at 0.5 gives 961
        // here and 960 there.
        w = (u32)((f32)W * k + 0.5f);
        h = (u32)((f32)H * k + 0.5f);
    } else {
        w = (u32)((f32)W * in->render_scale);
        h = (u32)((f32)H * in->render_scale);
    }
    if (in->upscaling && in->upscaler_range) {
        const RendererSizeRange* g = in->upscaler_range;
        // Each axis is clamped on its own, so the aspect ratio can shift slightly when just one of
        // them is out of range.
        const u32 cw = w < g->min_width ? g->min_width : w > g->max_width ? g->max_width : w;
        const u32 ch = h < g->min_height ? g->min_height : h > g->max_height ? g->max_height : h;
        if (cw != w || ch != h)
            QV_WARN("rendering", RENDERER_MSG_UPSCALER_CLAMP, w, h, g->min_width, g->min_height, g->max_width,
                    g->max_height, W, H, cw, ch);
        w = cw;
        h = ch;
    }
    // If either axis is too large both fall back to the output, which keeps the output's aspect
    // ratio. The temporal path may render above the output size.
    if (in->clamp_to_output && !in->temporal_path && (w > W || h > H)) {
        w = W;
        h = H;
    }
    *out_width = at_least_1(w);
    *out_height = at_least_1(h);
}

// The hardware upscaler's input range for the output, when it is requested, loaded and supported.
static b32 hardware_range(const Renderer* r, u32 W, u32 H, RendererSizeRange* out) {
    if (!r->upscaling || !r->hardware_upscaler || gpu_temporal_upscaler_loading() || !gpu_supports_temporal_upscale())
        return 0;
    if (gpu_upscaler_input_size_range(W, H, &out->min_width, &out->min_height, &out->max_width, &out->max_height))
        return 1;
    // Without a direct answer, the range is the union of what quality modes 0 to 4 report. The
    // first mode that answers seeds all four bounds, since a minimum compared with the initial
    // zero would never rise.
    b32 any = 0;
    for (u32 q = 0; q <= 4; ++q) {
        GpuTemporalUpscaleSettings o = {};
        if (!gpu_temporal_upscale_optimal_settings(q, W, H, &o) || !o.min_width) continue;
        if (!any || o.min_width < out->min_width) out->min_width = o.min_width;
        if (!any || o.min_height < out->min_height) out->min_height = o.min_height;
        if (!any || o.max_width > out->max_width) out->max_width = o.max_width;
        if (!any || o.max_height > out->max_height) out->max_height = o.max_height;
        any = 1;
    }
    return any;
}

void renderer_compute_render_size(Renderer* r) {
    RendererViewSettings* v = &r->view;
    RendererSizeInput in = {};
    in.output_width = v->output_width;
    in.output_height = v->output_height;
    in.upscaling = r->upscaling;
    in.upscale_quality = r->upscaling ? r->upscale_quality : RENDERER_SCALE_MODE_CUSTOM;
    in.render_scale = v->custom_scale > 0.0f ? v->custom_scale : 1.0f;
    in.clamp_to_output = 1;
    in.temporal_path = r->temporal_upscaler_active;
    const u32 W = at_least_1(v->output_width), H = at_least_1(v->output_height);
    RendererSizeRange range = {};
    // The input points at this local, which is enough because it is read within this call. Left
    // null, it skips the range clamp.
    if (hardware_range(r, W, H, &range)) in.upscaler_range = &range;
    u32 w = 0, h = 0;
    GpuTemporalUpscaleSettings opt = {};
    // A custom scale must not ask for an optimal size, because that size would take precedence
    // over the scale.
    if (r->upscaling && r->upscale_quality < RENDERER_SCALE_MODE_CUSTOM && r->hardware_upscaler &&
        !gpu_temporal_upscaler_loading() && gpu_temporal_upscale_optimal_settings(r->upscale_quality, W, H, &opt) &&
        opt.optimal_width) {
        in.optimal_width = opt.optimal_width;
        in.optimal_height = opt.optimal_height;
    }
    renderer_render_size_for(&in, &w, &h);
    v->render_width = w;
    v->render_height = h;
    // Taken from the final width, so it includes rounding and clamps: 1281 at 0.5 renders 640
    // wide, a scale of about 0.4996.
    v->render_scale = (f32)w / (f32)W;
    renderer_update_mip_bias(v);
}

void renderer_get_render_size(Renderer* r, u32* width, u32* height) {
    renderer_apply_pending_resize(&r->view);
    *width = r->view.render_width;
    *height = r->view.render_height;
}

f32 renderer_get_render_scale(const Renderer* r) { return r->view.render_scale; }

void renderer_settings_frame_begin(Renderer* r, const Camera* camera) {
    RendererFrameSettings* s = r->settings;
    // These values last one frame: a feature that wants a debug view, its own post colour or
    // sharpening has to set it again while recording.
    s->debug_view = GpuTexture{};
    s->post_color = gpu_get_render_target_color_texture(r->hdr_target, 0);
    s->sharpen_amount = 0.0f;
    s->sharpen_mode = 0;
    u32* scene = renderer_scene_block(r);
    scene[77] = r->view.render_width;
    scene[78] = r->view.render_height;
    scene[RENDERER_SCENE_WORD_VIEW_MODE] = renderer_view_mode_shader_mode(r);
    if (camera) {
        // The main view and the view constants, from the camera's projection offset by the jitter.
        const mat4 jittered = renderer_jittered_projection(r, camera);
        // Must run before renderer_view_constants, which sets prev_valid; afterwards the first
        // frame following a cut would no longer be reported as one without history.
        renderer_view_from_camera(&s->main_view, camera, &jittered, r->view.render_width, r->view.render_height,
                                  !s->prev_valid, &s->main_history);
        renderer_view_constants(r, camera, &jittered);
    }
    renderer_update_exposure_lights(r, camera);
}

// ---------------------------------------------------------------------------
// View constants

void renderer_scene_write_matrix(u32* scene, u32 word, const mat4* m) {
    // mat4 keeps columns together and the block keeps rows together, so m[12] lands in rows[3].
    f32 rows[16];
    for (u32 row = 0; row < 4; ++row)
        for (u32 col = 0; col < 4; ++col) rows[row * 4 + col] = m->m[col * 4 + row];
    memcpy(&scene[word], rows, sizeof rows);
}

static void scene_mat(Renderer* r, u32 word, const mat4* m) { renderer_scene_write_matrix(renderer_scene_block(r), word, m); }

mat4 renderer_jittered_projection(Renderer* r, const Camera* camera) {
    return renderer_jitter_projection(&r->settings->jitter, &camera->proj);
}

void renderer_view_constants(Renderer* r, const Camera* camera, const mat4* jittered_proj) {
    RendererFrameSettings* s = r->settings;
    const mat4 jittered_vp = mat4_mul(jittered_proj, &camera->view);
    scene_mat(r, 0, &jittered_vp);
    scene_mat(r, 16, &camera->view);
    scene_mat(r, 32, &camera->view_proj);
    // Last frame's matrix has to be written before the next line replaces it with this frame's.
    // Both are free of jitter.
    scene_mat(r, 48, s->prev_valid ? &s->saved_view_proj : &camera->view_proj);
    s->saved_view_proj = camera->view_proj;
    u32* scene = renderer_scene_block(r);
    memcpy(&scene[64], &camera->pos, 12);

    // The projection override (equal to the camera's projection when off).
    f32 b = 1.0f, range = 0.0f;
    const b32 on = s->override_on != 0;
    if (on) {
        range = s->override_depth_range;
        // The angle times pi / 360 is half the field of view in radians. With m[5] = 1 (90
        // degrees) and an override of 45, b is about 0.414, and dividing by it raises m[5] to
        // about 2.414. An angle of 0 leaves b at 1.
        if (s->override_fov_degrees > 0.0f) b = tanf(s->override_fov_degrees * 3.14159265f / 360.0f) * fabsf(camera->proj.m[5]);
    }
    mat4 op = camera->proj, ojp = *jittered_proj;
    op.m[0] /= b;
    op.m[5] /= b;
    ojp.m[0] /= b;
    ojp.m[5] /= b;
    const mat4 override_jittered_vp = mat4_mul(&ojp, &camera->view);
    const mat4 override_vp = mat4_mul(&op, &camera->view);
    scene_mat(r, RENDERER_SCENE_WORD_OVERRIDE, &override_jittered_vp);
    scene_mat(r, RENDERER_SCENE_WORD_OVERRIDE + 16, &override_vp);
    scene_mat(r, RENDERER_SCENE_WORD_OVERRIDE + 32, s->prev_valid ? &s->saved_override_view_proj : &override_vp);
    s->saved_override_view_proj = override_vp;
    // With m[8] and m[9] at 0, params 4 and 5 are the middle of the render size, 960 and 540 at
    // 1920 by 1080; jitter shifts them.
    const f32 w = (f32)r->view.render_width, h = (f32)r->view.render_height;
    // The framebuffer's y axis points down.
    const f32 params[8] = {on ? 1.0f - range : 2.0f, on ? range : 1.0f, b, 0.0f,
                           (0.5f - 0.5f * ojp.m[8]) * w, (0.5f * ojp.m[9] + 0.5f) * h, 0.0f, 0.0f};
    memcpy(&scene[RENDERER_SCENE_WORD_OVERRIDE_PARAMS], params, sizeof params);
    s->view_params[0] = params[0];
    // Stores the reciprocal of the depth range, so 0.25 gives 4; a range of 0 gives 1 rather than
    // a division by zero.
    s->view_params[1] = on && range > 0.0f ? 1.0f / range : 1.0f;
    s->view_params[2] = b;
    s->prev_valid = 1;
}

void renderer_get_view_params(f32 out[3], const Renderer* r) { memcpy(out, r->settings->view_params, 12); }

void renderer_settings_camera_cut(Renderer* r) {
    r->settings->prev_valid = 0;
    renderer_camera_cut(&r->features, &r->settings->main_history);
}
