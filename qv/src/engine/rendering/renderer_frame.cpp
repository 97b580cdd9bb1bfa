// The renderer's frame: feature preparation, the geometry drain and the draw frame's fixed
// sequence of passes with the twelve feature phases.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/gpu_tier.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Each noted scope closes the GPU timing scope before it and opens its own (a no-op while GPU
// profiling is off); the frame's last scope is closed after the output pass. Names are cached by
// their callers, so the timing module can keep them by pointer.
void renderer_note_scope(Renderer* r, const char* name) {
    perf_gpu_scope_end();
    perf_gpu_scope_begin(name);
    if (r->frame_scope_count >= RENDERER_FRAME_SCOPES_MAX) return;
    char* text = r->frame_scope_text[r->frame_scope_count];
    format_to_bufferf(text, sizeof r->frame_scope_text[0], "%", name);
    r->frame_scopes[r->frame_scope_count++] = text;
}

static void note_scope(Renderer* r, const char* name) { renderer_note_scope(r, name); }

static f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// A feature's scope name ("f.<name>" or "p.<name>"), formatted once into its slot.
static const char* feature_scope(char* cached, u64 size, const char* prefix, const char* name) {
    if (!cached[0]) format_to_bufferf(cached, size, "%%", prefix, name);
    return cached;
}

// The phases recorded outside the renderer's own passes get a timing scope per feature.
static b32 phase_outside_passes(u32 phase) {
    return phase == RENDERER_PHASE_BEFORE_TRANSPARENT || phase == RENDERER_PHASE_AFTER_RESOLVE ||
           phase == RENDERER_PHASE_AFTER_SHADOWS || phase == RENDERER_PHASE_AFTER_DEPTH_PREPASS ||
           phase == RENDERER_PHASE_BEFORE_RESOLVE || phase == RENDERER_PHASE_BEFORE_SHADOWS;
}

void renderer_run_phase(Renderer* r, u32 phase, RendererPhaseParams* params) {
    QV_ASSERT_MSG(phase < RENDERER_PHASE_COUNT, RENDERER_MSG_PHASE_INVALID);
    RendererFeatureRegistry* reg = &r->features;
    r->current_phase = phase;
    r->view_pass.phase = phase;
    for (u32 i = 0; i < reg->phase_counts[phase]; ++i) {
        const u32 index = reg->phase_lists[phase][i];
        RendererFeatureSlot* s = &reg->slots[index];
        if (!s->in_use || !s->active || !s->record[phase]) continue;
        if (s->view_mask && !(s->view_mask & r->active_render_lists)) continue;
        if (r->gpu_profiling) {
            const char* scope = feature_scope(s->record_scope, sizeof s->record_scope, "f.", s->name);
            if (phase_outside_passes(phase)) note_scope(r, scope);
            else if (phase == RENDERER_PHASE_HDR_OPAQUE && r->opaque_profiled) renderer_restart_pass_scope(r, scope);
            else if (phase == RENDERER_PHASE_OVERLAY && r->overlay_profiled) renderer_overlay_scope(r, scope);
        }
        RendererPhaseParams copy = *params;  // every feature gets its own
        copy.phase = phase;
        copy.frame_counter = r->frame_counter;
        if (phase == RENDERER_PHASE_AFTER_RESOLVE) copy.post_color = r->settings->post_color;
        reg->current_feature = (i32)index;
        r->view_pass.in_record_fn = 1;
        s->record[phase](r, &copy, s->user_data);
        r->view_pass.in_record_fn = 0;
        reg->current_feature = -1;
    }
}

void renderer_resolve_depth_once(Renderer* r) {
    if (r->sample_count <= 1 || r->depth_resolved) return;
    gpu_resolve_render_target_depth(r->hdr_target);
    r->depth_resolved = 1;
    ++r->depth_resolve_count;
    r->depth_resolve_phase = r->current_phase;
}

u32 renderer_overlay_suspend(Renderer* r, u64* out_target) {
    const b32 open = r->view_pass.in_draw_frame && r->current_phase == RENDERER_PHASE_OVERLAY;
    if (!open || r->overlay_suspended) return 0;
    gpu_end_pass();
    r->overlay_suspended = 1;
    if (out_target) *out_target = r->output_target.id;
    return 1;
}

// The output (the swap chain without an output target), keeping its colour and depth.
static void begin_output_pass(Renderer* r) {
    GpuPassDesc pass = {};
    pass.render_target = r->output_target;
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
}

void renderer_overlay_resume(Renderer* r) {
    QV_ASSERT_MSG(r->overlay_suspended, RENDERER_MSG_OVERLAY_NOT_SUSPENDED);
    begin_output_pass(r);
    r->overlay_suspended = 0;
}

void renderer_overlay_scope(Renderer* r, const char* name) {
    gpu_end_pass();
    note_scope(r, name);
    begin_output_pass(r);
}

// AFTER_RESOLVE and OVERLAY see the camera's view-projection (the main view's without a camera).
static void view_proj_block(const Renderer* r, RendererPhaseParams* p) {
    const mat4* m = p->camera ? &p->camera->view_proj : &r->settings->main_view.view_proj;
    memcpy(p->camera_block, m, sizeof p->camera_block);
}

// A phase outside the renderer's passes: nothing unless an active feature records in it.
static void run_outside(Renderer* r, u32 phase, const RendererPhaseParams* base, GpuTexture depth) {
    if (!r->active_counts[phase]) return;
    r->current_phase = phase;
    RendererPhaseParams p = *base;
    if (r->depth_reader_mask & (1u << phase)) renderer_resolve_depth_once(r);
    p.scene_depth = depth;
    if (phase == RENDERER_PHASE_BEFORE_RESOLVE) p.scene_color = gpu_get_render_target_color_texture(r->hdr_target, 0);
    if (phase == RENDERER_PHASE_AFTER_RESOLVE) {
        view_proj_block(r, &p);
        p.post_color = gpu_get_render_target_color_texture(r->hdr_target, 0);
        if (r->gbuffer) {
            p.gbuffer_color1 = gpu_get_render_target_color_texture(r->hdr_target, 1);
            p.gbuffer_color2 = gpu_get_render_target_color_texture(r->hdr_target, r->temporal_upscaler_active ? 4 : 2);
        }
        if (r->temporal_upscaler_active) {
            p.upscaler_color5 = gpu_get_render_target_color_texture(r->hdr_target, 5);
            p.upscaler_color3 = gpu_get_render_target_color_texture(r->hdr_target, 3);
            if (r->desc.upscale_extra_input) p.extra_input = gpu_get_render_target_color_texture(r->hdr_target, 3);
            p.width = r->view.output_width;
            p.height = r->view.output_height;
        }
    }
    renderer_run_phase(r, phase, &p);
}

static void clear_pass(GpuPassDesc* pass, const Renderer* r, const f32 clear[4], b32 load_color, b32 load_depth) {
    pass->load_color = load_color;
    pass->load_depth = load_depth;
    pass->clear_depth = 0.0f;
    if (r->gbuffer) {
        pass->per_target_clear = 1;
        memcpy(pass->clear_colors[0], clear, 16);  // the auxiliary attachments clear to 0
    }
    memcpy(pass->clear_color, clear, 16);
}

// An active HDR_TRANSPARENT feature whose phase test (phase_extra, when set) says it has work.
static b32 transparent_feature_work(const Renderer* r) {
    const RendererFeatureRegistry* reg = &r->features;
    const u32 phase = RENDERER_PHASE_HDR_TRANSPARENT;
    for (u32 i = 0; i < reg->phase_counts[phase]; ++i) {
        const RendererFeatureSlot* s = &reg->slots[reg->phase_lists[phase][i]];
        if (!s->in_use || !s->active) continue;
        const RendererFeatureActiveFn has_work = (RendererFeatureActiveFn)s->phase_extra[phase];
        if (!has_work || has_work(s->user_data)) return 1;
    }
    return 0;
}

void renderer_run_transparent_phase(Renderer* r, const RendererFrameDesc* frame) {
    if (!r->active_counts[RENDERER_PHASE_HDR_TRANSPARENT]) return;
    RendererPhaseParams p = {};
    p.camera = frame->camera;
    memcpy(p.camera_block, &r->settings->main_view, sizeof p.camera_block);
    p.width = r->view.render_width;
    p.height = r->view.render_height;
    p.frame_time = frame->frame_time;
    renderer_run_phase(r, RENDERER_PHASE_HDR_TRANSPARENT, &p);
}

// The grade, the final pass's inputs and the transitions its textures need before the output
// pass opens.
static void final_inputs(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    const GradeLutParams grade = grade_lut_params_from_post(&s->post);
    renderer_bake_grade_lut(&s->grade, &grade);
    gpu_texture_transition(s->grade.lut, GPU_RESOURCE_USAGE_READ);
    if (!r->temporal_upscaler_active && r->view.render_scale < 1.0f) s->sharpen_mode = 0;
    renderer_final_depth_input(r);
    s->final_scene_color = s->debug_view.generation ? s->debug_view : s->post_color;
    const u32 mode = renderer_view_mode_shader_mode(r);
    s->final_debug_flag = s->debug_view.generation || mode != 0;
    gpu_texture_transition(s->final_scene_color, GPU_RESOURCE_USAGE_READ);
}

// The HDR colour blitted into this frame's scene-colour copy target, which the transparent draws
// and features then sample.
static void scene_colour_copy(Renderer* r) {
    const GpuRenderTarget copy = r->scene_copy.slot;
    if (!copy.id) return;
    RendererFrameSettings* s = r->settings;
    if (!gpu_handle_generation(gpu_pipeline_id(s->scene_copy_pipeline))) {
        GpuPipelineDesc d = render_fullscreen_desc(blit_simple_desc(), gpu_get_render_target_format(copy, 0));
        s->scene_copy_pipeline = gpu_make_pipeline_counted(&d);
    }
    note_scope(r, "g.scene_copy");
    const GpuTexture colour = gpu_get_render_target_color_texture(r->hdr_target, 0);
    gpu_texture_transition(colour, GPU_RESOURCE_USAGE_READ);
    GpuPassDesc pass = {};
    pass.render_target = copy;
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    if (gpu_pipeline_status(s->scene_copy_pipeline) == 1) {
        gpu_apply_pipeline(s->scene_copy_pipeline);
        blit_simple_Bindings b = {};
        b.source_texture = colour;
        blit_simple_apply_bindings(b);
        gpu_draw(3, 1);
    }
    gpu_end_pass();
    gpu_texture_transition(gpu_get_render_target_color_texture(copy, 0), GPU_RESOURCE_USAGE_READ);
}

void renderer_geometry_drain(Renderer* r) {
    geometry_pool_drain(r->geometry->pool);
}

static void prepare_features(Renderer* r, const RendererFrameDesc* frame) {
    renderer_dispatch_quality(&r->view);
    renderer_features_update(r);
    r->prepared = 1;
    RendererPrepareParams pp = {frame->camera, r->view.output_width, r->view.output_height, frame->frame_time};
    RendererFeatureRegistry* reg = &r->features;
    for (u32 i = 0; i < reg->slot_count; ++i) {
        RendererFeatureSlot* s = &reg->slots[i];
        if (!s->in_use || !s->active || !s->prepare) continue;
        if (r->gpu_profiling) note_scope(r, feature_scope(s->prepare_scope, sizeof s->prepare_scope, "p.", s->name));
        s->prepare(r, &pp, s->user_data);
    }
}

// The renderer's profiling follows the "gpu_profile" level when that level changes (a level set
// on the renderer itself stands until then).
static void follow_profile_level(Renderer* r) {
    const u32 level = perf_gpu_profile_level();
    if (level == r->profile_level_seen) return;
    r->profile_level_seen = level;
    r->gpu_profiling = level;
}

// The frame's camera is kept; an override camera replaces it for the whole frame, on every lane.
// The main lane prepares the features. Returns the frame to draw (frame or overridden).
static const RendererFrameDesc* prepare_update(Renderer* r, const RendererFrameDesc* frame,
                                               RendererFrameDesc* overridden) {
    if (frame->camera && is_main_thread()) r->camera_block.app_camera = *frame->camera;
    if (r->camera_block.override_active) {
        *overridden = *frame;
        overridden->camera = &r->camera_block.override_camera;
        frame = overridden;
    }
    if (is_main_thread()) {
        follow_profile_level(r);
        r->frame_scope_count = 0;
        renderer_merge_idle_materials(r);
        prepare_features(r, frame);
    }
    return frame;
}

void renderer_prepare_undrawn(Renderer* r, const RendererFrameDesc* frame) {
    QV_ASSERT(frame && is_main_thread());
    RendererFrameDesc overridden;
    prepare_update(r, frame, &overridden);
    perf_gpu_scope_end();
    r->prepared = 0;  // the next draw frame prepares its own
}

void renderer_update(Renderer* r, const RendererFrameDesc* frame) {
    QV_ASSERT(frame);
    const char* previous = lane_activity_push("renderer_update");
    RendererFrameDesc overridden;
    frame = prepare_update(r, frame, &overridden);
    renderer_prepare_frame_drained(r, frame);  // the drain and the culling share one lane job
    renderer_draw_frame(r, frame);
    if (is_main_thread()) {
        ++r->frame_counter;
        renderer_geometry_set_frame(r->geometry, r->frame_counter);
    }
    lane_activity_push(previous);
}

static void flush_buffers(Renderer* r) {
    RendererGeometry* g = r->geometry;
    geometry_pool_retire(g->pool);
    gpu_staged_buffer_flush(&r->materials.data);
    gpu_staged_buffer_flush(&g->gpu_instances);
    renderer_geometry_write_previous_transforms(g);
    gpu_staged_buffer_flush(&g->gpu_transforms);
    gpu_staged_buffer_flush(&g->bones.buffer);
    blendshapes_flush(g->blendshapes);  // nothing until the system has its buffers
    // The blendshape tables of the materials that displace vertices: the neutral block until the
    // first mesh with targets makes the system's buffers.
    r->pipelines.buffers[MAT_SRV_BS_DATA] = blendshapes_data_buffer(g->blendshapes);
    r->pipelines.buffers[MAT_SRV_BS_WEIGHTS] = blendshapes_weights_buffer(g->blendshapes);
}

// The lanes meet here; a single lane has nobody to wait for.
static void frame_sync() {
    ThreadContext* ctx = tctx_get();
    if (ctx && ctx->lane_count > 1) lane_sync(ctx, __FILE__, (u32)__LINE__);
}

// Without an output target the frame follows the window: a new logical size or pixel ratio resizes
// the swap chain now and the renderer's own targets at the next frame.
static void follow_window(Renderer* r) {
    const WindowInfo w = window_info();
    if (!w.width || !w.height || !(w.dpr > 0.0f)) return;
    if (w.width == r->window_width && w.height == r->window_height &&
        fabsf(w.dpr - r->window_pixel_ratio) <= 1.1920929e-7f) {
        return;
    }
    r->window_width = w.width;
    r->window_height = w.height;
    r->window_pixel_ratio = w.dpr;
    const f32 pw = (f32)w.width * w.dpr, ph = (f32)w.height * w.dpr;
    gpu_resize_swapchain(pw < 1.0f ? 1u : (u32)pw, ph < 1.0f ? 1u : (u32)ph);
    r->view.output_width = w.width;
    r->view.output_height = w.height;
    r->pixel_ratio = w.dpr;
    r->view.resize_pending = 1;
}

void renderer_draw_frame(Renderer* r, const RendererFrameDesc* in) {
    frame_sync();
    if (!is_main_thread()) return;
    const RendererFrameDesc zero = {};
    const RendererFrameDesc* frame = in ? in : &zero;
    if (!r->prepared) renderer_dispatch_quality(&r->view);
    renderer_apply_pending_resize(&r->view);
    renderer_update_mip_bias(&r->view);
    renderer_settings_frame_begin(r, frame->camera);
    if (!r->has_output_target) follow_window(r);

    // Enter the frame
    r->features.in_draw_frame = 1;
    r->view.in_draw_frame = 1;
    r->view_pass.in_draw_frame = 1;
    r->features.current_feature = -1;
    r->depth_resolved = 0;
    r->depth_resolve_phase = RENDERER_PHASE_COUNT;
    if (!r->prepared) {
        follow_profile_level(r);
        r->frame_scope_count = 0;
        renderer_features_update(r);
    }
    r->prepared = 0;
    renderer_bind_feature_outputs(&r->materials);
    flush_buffers(r);

    // Scene uniforms of the frame: the time, the depth descriptors and the camera's planes (the size
    // is written at the frame's start).
    {
        u32* scene = renderer_scene_block(r);
        memcpy(&scene[RENDERER_SCENE_WORD_TIME], &frame->frame_time, 4);
        const GpuTexture copy_depth = r->scene_copy.slot.id ? gpu_get_render_target_depth_texture(r->scene_copy.slot)
                                                            : GpuTexture{};
        scene[RENDERER_SCENE_WORD_COPY_DEPTH] = copy_depth.generation ? gpu_get_texture_srv_index(copy_depth) : 0xFFFFFFFFu;
        scene[RENDERER_SCENE_WORD_DEPTH] = gpu_get_texture_srv_index(gpu_get_render_target_depth_texture(r->hdr_target));
        // The halves of the bone palette and the blendshape weights this frame writes and reads.
        const RendererGeometry* g = r->geometry;
        scene[RENDERER_SCENE_WORD_HALVES] = renderer_bones_offset(&g->bones);
        scene[RENDERER_SCENE_WORD_HALVES + 1] = renderer_prev_bones_offset(&g->bones);
        scene[RENDERER_SCENE_WORD_HALVES + 2] = blendshapes_current_base(g->blendshapes);
        scene[RENDERER_SCENE_WORD_HALVES + 3] = blendshapes_previous_base(g->blendshapes);
        if (frame->camera) {
            memcpy(&scene[RENDERER_SCENE_WORD_PLANES], &frame->camera->near_plane, 4);
            memcpy(&scene[RENDERER_SCENE_WORD_PLANES + 1], &frame->camera->far_plane, 4);
        }
    }

    f32 clear[4] = {srgb_to_linear(frame->clear_color[0]), srgb_to_linear(frame->clear_color[1]),
                    srgb_to_linear(frame->clear_color[2]), frame->clear_alpha};
    if (frame->no_clear) memset(clear, 0, sizeof clear);

    RendererPhaseParams base = {};
    base.camera = frame->camera;
    base.width = r->view.render_width;
    base.height = r->view.render_height;
    base.frame_time = frame->frame_time;
    memcpy(base.camera_block, &r->settings->main_view, sizeof base.camera_block);
    const GpuTexture hdr_depth = gpu_get_render_target_depth_texture(r->hdr_target);

    run_outside(r, RENDERER_PHASE_BEFORE_SHADOWS, &base, GpuTexture{});
    renderer_shadow_frame(r, frame);
    run_outside(r, RENDERER_PHASE_AFTER_SHADOWS, &base, GpuTexture{});

    // Depth pre-pass
    b32 colour_cleared = 0;
    if (r->prepass_runs) {
        note_scope(r, "g.prepass");
        GpuPassDesc pass = {};
        if (r->prepass_normals) {
            const f32 none[4] = {};
            clear_pass(&pass, r, none, frame->no_clear, frame->no_clear);
            pass.per_target_clear = 0;
            pass.render_target = r->structure_target;
            if (!r->structure_separate) pass.depth_target = r->hdr_target;
        } else {
            clear_pass(&pass, r, clear, frame->no_clear, frame->no_clear);
            pass.render_target = r->hdr_target;
            colour_cleared = !frame->no_clear;
        }
        gpu_begin_pass(&pass);
        renderer_draw_prepass_instances(r, r->settings->prepass_pipeline);
        if (r->active_counts[RENDERER_PHASE_DEPTH_PREPASS]) {
            RendererPhaseParams p = base;
            p.prepass_normals = r->prepass_normals;
            renderer_run_phase(r, RENDERER_PHASE_DEPTH_PREPASS, &p);
        }
        gpu_end_pass();
    }
    {
        RendererPhaseParams p = base;
        if (r->prepass_normals) p.structure_normals = gpu_get_render_target_color_texture(r->structure_target, 0);
        const GpuTexture depth = r->structure_separate ? gpu_get_render_target_depth_texture(r->structure_target)
                                 : (r->prepass_runs && r->sample_count == 1) ? hdr_depth : GpuTexture{};
        run_outside(r, RENDERER_PHASE_AFTER_DEPTH_PREPASS, &p, depth);
    }

    if (r->gpu_profiling == 2 && !r->settings->draw_stats_logged) {
        r->settings->draw_stats_logged = 1;
        renderer_log_draw_stats(r);
    }

    // Opaque pass. Its MSAA resolve waits for the pass that follows when profiling closes it
    // separately or when the transparent pass comes next with nothing reading the colour between.
    const b32 transparent_work = !r->view.skip_transparent && (r->transparent_draw_count || transparent_feature_work(r));
    const b32 nothing_between =
        transparent_work && !r->scene_copy.slot.id && !r->active_counts[RENDERER_PHASE_BEFORE_TRANSPARENT];
    r->opaque_profiled = r->gpu_profiling != 0;
    note_scope(r, r->opaque_profiled ? "g.opaque.sky" : "g.opaque");
    {
        GpuPassDesc pass = {};
        clear_pass(&pass, r, clear, frame->no_clear || colour_cleared, frame->no_clear || r->depth_primed);
        pass.render_target = r->hdr_target;
        pass.skip_resolve = r->opaque_profiled || nothing_between;
        gpu_begin_pass(&pass);
        if (r->active_counts[RENDERER_PHASE_HDR_BACKGROUND]) renderer_run_phase(r, RENDERER_PHASE_HDR_BACKGROUND, &base);
        renderer_draw_opaque_instances(r);
        if (r->active_counts[RENDERER_PHASE_HDR_OPAQUE]) renderer_run_phase(r, RENDERER_PHASE_HDR_OPAQUE, &base);
        gpu_end_pass();
        if (r->opaque_profiled) {
            note_scope(r, "g.opaque.close");
            GpuPassDesc close = {};
            close.render_target = r->hdr_target;
            close.load_color = 1;
            close.load_depth = 1;
            close.skip_resolve = nothing_between;
            gpu_begin_pass(&close);
            gpu_end_pass();
        }
        r->opaque_profiled = 0;
    }
    run_outside(r, RENDERER_PHASE_BEFORE_TRANSPARENT, &base, hdr_depth);
    scene_colour_copy(r);

    // Transparent pass
    if (transparent_work) {
        note_scope(r, "g.transparent");
        // Multisampled depth is resolved once for the transparent draws and features that sample it.
        if ((r->depth_reader_mask & (1u << RENDERER_PHASE_HDR_TRANSPARENT)) || renderer_transparent_reads_depth(r)) {
            r->current_phase = RENDERER_PHASE_HDR_TRANSPARENT;
            renderer_resolve_depth_once(r);
        }
        GpuPassDesc pass = {};
        pass.render_target = r->hdr_target;
        pass.load_color = 1;
        pass.load_depth = 1;
        gpu_begin_pass(&pass);
        renderer_draw_transparent_instances(r, frame);
        gpu_end_pass();
    }
    run_outside(r, RENDERER_PHASE_BEFORE_RESOLVE, &base, hdr_depth);
    run_outside(r, RENDERER_PHASE_AFTER_RESOLVE, &base, hdr_depth);
    final_inputs(r);

    // Final pass and overlay into the output
    note_scope(r, "g.final+overlay");
    {
        begin_output_pass(r);
        RendererPhaseParams p = base;
        view_proj_block(r, &p);
        p.width = (u32)((f32)r->view.output_width * r->pixel_ratio);
        p.height = (u32)((f32)r->view.output_height * r->pixel_ratio);
        if (r->active_counts[RENDERER_PHASE_OVERLAY]) {
            r->overlay_profiled = r->gpu_profiling >= 2;
            renderer_run_phase(r, RENDERER_PHASE_OVERLAY, &p);
            r->overlay_profiled = 0;
        }
        QV_ASSERT_MSG(!r->overlay_suspended, RENDERER_MSG_OVERLAY_SUSPENDED);
        gpu_end_pass();
        perf_gpu_scope_end();
    }

    renderer_prune_transient_targets(&r->transients, &r->scene_copy, r->frame_counter);
    r->features.in_draw_frame = 0;
    r->view.in_draw_frame = 0;
    r->view_pass.in_draw_frame = 0;
}
