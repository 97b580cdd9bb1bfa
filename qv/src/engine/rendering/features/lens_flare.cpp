// Lens flare: the parameters, the projection and fade of the sources, the occlusion pass and the
// element draw after the resolve, and the feature that hands the flare to the final composite.
#include "qv/src/engine/rendering/features/lens_flare.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/lib/thread_context.h"

// The memset leaves element_count at 0, so lens_flare_active reports a feature with these defaults
// as inactive until elements are added.
void lens_flare_params_default(LensFlareParams* out) {
    memset(out, 0, sizeof *out);
    out->intensity = 1.0f;
    out->occlusion_radius = 0.018f;
    out->edge_fade_start = 1.1f;
    out->edge_fade_end = 1.8f;
}

void lens_flare_copy_params(LensFlareParams* dst, const LensFlareParams* params) {
    *dst = *params;
    // lens_flare_draw multiplies the stored element_count straight into its instance count, so
    // params must reach the state through this clamp. A count of 40 is logged and stored as 32.
    if (dst->element_count > LENS_FLARE_MAX_ELEMENTS) {
        QV_ERROR("features", LENS_FLARE_MSG_ELEMENTS, dst->element_count, LENS_FLARE_MAX_ELEMENTS);
        dst->element_count = LENS_FLARE_MAX_ELEMENTS;
    }
}

// A downsample of 0 counts as 1, and the division truncates: 1921 at downsample 2 gives 960. A
// side of 1 at downsample 4 would give 0, so it is raised to 1 to keep the target valid.
void lens_flare_target_size(u32 width, u32 height, u32 downsample, u32* out_width, u32* out_height) {
    const u32 d = downsample ? downsample : 1u;
    *out_width = width / d ? width / d : 1u;
    *out_height = height / d ? height / d : 1u;
}

// Used for both the off-screen test in lens_flare_project and the radius sent to the occlusion
// pass, so the two agree on the size of the disc.
static f32 occlusion_radius(const LensFlareParams* p) { return p->occlusion_radius > 0.0f ? p->occlusion_radius : 0.018f; }

// Each rejection returns a slot with visible 0 and zero colour, so callers only need to test
// visible. The checks run from cheap to specific: behind the camera, past the edge fade, disc off
// the screen, then no light left.
LensFlareSlot lens_flare_project(const LensFlareParams* p, const mat4* m, vec4 point, const f32 color[3],
                                 u32 view_width, u32 view_height) {
    LensFlareSlot s = {};
    const f32 in[4] = {point.x, point.y, point.z, point.w};
    f32 c[4];
    for (u32 row = 0; row < 4; ++row) {
        // The matrix is stored by column: element 4 * col + row, so m[12] to m[14] hold the
        // translation and count only when point.w is not 0.
        c[row] = 0.0f;
        for (u32 col = 0; col < 4; ++col) c[row] += m->m[4 * col + row] * in[col];
    }
    // A clip w at or below zero lies on or behind the camera plane. Dividing by it would blow up
    // or mirror the source onto the screen.
    if (c[3] <= 1e-6f) return s;
    const f32 x = c[0] / c[3], y = c[1] / c[3];
    f32 start = p->edge_fade_start, end = p->edge_fade_end;
    // Written as a negation so that a NaN bound also falls back to the defaults. It guarantees a
    // positive divisor for the fade below.
    if (!(end > start)) {
        start = 1.1f;
        end = 1.8f;
    }
    // The fade uses the larger of the two axis distances, so its contours are squares in NDC. With
    // 1.1 and 1.8, x = 1.45 and y = 0.2 give k = 0.35 / 0.7 = 0.5; the smoothstep keeps 0.5 and
    // the fade is 0.5.
    f32 k = (fmaxf(fabsf(x), fabsf(y)) - start) / (end - start);
    k = k < 0.0f ? 0.0f : k > 1.0f ? 1.0f : k;
    k = k * k * (3.0f - 2.0f * k);
    if (k >= 1.0f) return s;
    const f32 fade = 1.0f - k;
    // The radius is in units of the view height, which spans 2 in NDC, hence the doubling: 0.018
    // becomes 0.036. On x it shrinks by height / width, so at 1920x1080 the margin is 0.02025 and
    // a source at x = 1.02 still counts as on screen.
    const f32 r = 2.0f * occlusion_radius(p);
    const f32 w = (f32)(view_width ? view_width : 1u), h = (f32)(view_height ? view_height : 1u);
    const b32 off_screen = fabsf(x) - r * h / w >= 1.0f || fabsf(y) - r >= 1.0f;
    if (off_screen && !p->allow_off_screen) return s;
    b32 lit = 0;
    for (u32 i = 0; i < 3; ++i) {
        s.color[i] = color[i] * fade;
        if (s.color[i] > 0.0f) lit = 1;
    }
    // A fresh slot is returned because s.color may already hold zero or negative values.
    if (!lit) return LensFlareSlot{};
    s.visible = 1;
    s.ndc[0] = x;
    s.ndc[1] = y;
    // A direction is infinitely far away, which is depth 0 under reversed depth. A point keeps its
    // own depth for the comparison with the scene.
    s.depth = point.w != 0.0f ? c[2] / c[3] : 0.0f;
    return s;
}

// With consecutive frames, a visible mask of 0b0110 after 0b0011 resets only 0b0100. Any gap in
// the frame index means the kept shares are stale, so all slots restart. The unsigned addition
// also holds when the frame counter wraps to 0.
u32 lens_flare_reset_mask(b32 history_valid, u32 prev_frame_index, u32 frame_index, u32 visible_mask,
                          u32 prev_visible_mask) {
    if (history_valid && frame_index == prev_frame_index + 1) return visible_mask & ~prev_visible_mask;
    return 0xFFFFFFFFu;
}

void lens_flare_fill_draw(LensFlareDrawBlock* out, const LensFlareParams* p, const LensFlareSlot* slots,
                          u32 slot_count, f32 aspect) {
    memset(out, 0, sizeof *out);
    // Slots keep their index even when hidden, since the draw issues instances for the whole
    // range. A hidden slot is written black and so adds nothing to the target.
    for (u32 i = 0; i < slot_count && i < LENS_FLARE_SLOTS; ++i)
        for (u32 c = 0; c < 3; ++c) out->source_color[i][c] = slots[i].visible ? slots[i].color[c] : 0.0f;
    const u32 n = p->element_count < LENS_FLARE_MAX_ELEMENTS ? p->element_count : LENS_FLARE_MAX_ELEMENTS;
    for (u32 e = 0; e < n; ++e) {
        const LensFlareElement* el = &p->elements[e];
        // A negative strength would subtract light in the additive draw, so it is clamped to 0.
        const f32 strength = fmaxf(el->intensity, 0.0f);
        out->elem_color[e][0] = renderer_srgb_to_linear(el->color.r) * strength;
        out->elem_color[e][1] = renderer_srgb_to_linear(el->color.g) * strength;
        out->elem_color[e][2] = renderer_srgb_to_linear(el->color.b) * strength;
        // Degrees to radians: 90 becomes about 1.5708.
        out->elem_color[e][3] = el->rotation * 0.017453292f;
        const f32 elem_aspect = el->aspect > 0.0f ? el->aspect : 1.0f;
        out->elem_place[e][0] = el->position;
        out->elem_place[e][1] = el->size * elem_aspect;
        out->elem_place[e][2] = el->size;
        // A rim reaches past the circle's edge, so the quad has to grow by a tenth or the rim
        // would be cut off at its border.
        out->elem_place[e][3] = el->shape == LENS_FLARE_SHAPE_CIRCLE && el->rim > 0.0f ? 1.1f : 1.0f;
        const f32 falloff = el->falloff < 0.0f ? 0.0f : el->falloff > 1.0f ? 1.0f : el->falloff;
        // Stopping at 0.999 keeps the divisor 1 - edge_offset in the shape formula at 0.001 or
        // more.
        out->elem_shape[e][0] = fminf(fmaxf(el->edge_offset, 0.0f), 0.999f);
        // Hardness falls as falloff rises: 0 gives exp(4), about 54.6, 0.5 gives about 7.39 and 1
        // gives 1.
        out->elem_shape[e][1] = expf((1.0f - falloff) * 4.0f);
        // The meaning of these two values depends on the shape stored in elem_kind, so this switch
        // and the shader must change together.
        f32 a = 0.0f, b = 0.0f;
        switch (el->shape) {
            case LENS_FLARE_SHAPE_CIRCLE: a = el->rim; break;
            case LENS_FLARE_SHAPE_RING: a = el->thickness; break;
            case LENS_FLARE_SHAPE_POLYGON:
                a = fminf(fmaxf(el->roundness, 0.0f), 1.0f);
                // Fewer than 3 sides is no polygon, so an unset count of 0 draws a hexagon.
                b = el->sides < 3 ? 6.0f : (f32)el->sides;
                break;
            case LENS_FLARE_SHAPE_STREAK:
                a = el->thickness;
                b = el->streak_falloff;
                break;
            default: break;
        }
        out->elem_shape[e][2] = a;
        out->elem_shape[e][3] = b;
        out->elem_kind[e][0] = (u32)el->shape;
        out->elem_kind[e][1] = el->auto_rotate ? 1u : 0u;
    }
    out->screen[0] = aspect;
    out->screen[2] = (f32)slot_count;
    out->screen[3] = (f32)n;
}

// ---------------------------------------------------------------------------
// Back end

static GpuRenderTarget make_target(u32 width, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = "lens flare";
    d.width = width;
    d.height = height;
    // The flare pipeline is created for this same colour format; changing one requires changing
    // the other.
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    return gpu_make_render_target(&d);
}

// Callers publish the output again afterwards, so the registered texture id follows the resized
// target.
static void size_target(LensFlareState* s) {
    u32 w, h;
    lens_flare_target_size(s->render_width, s->render_height, s->downsample, &w, &h);
    gpu_resize_render_target(s->target, w, h);
}

static GpuTexture flare_texture(const LensFlareState* s) { return gpu_get_render_target_color_texture(s->target, 0); }

// Handles are tested before release and cleared after it, so this also works on a state whose
// creation was incomplete, and a second call does nothing.
static void destroy_resources(LensFlareState* s) {
    if (s->target.id) gpu_destroy_render_target(s->target);
    if (s->state_buffer.id) gpu_destroy_buffer(s->state_buffer);
    for (GpuComputePipeline& p : s->occlusion) {
        if (p.id) gpu_destroy_compute_pipeline_counted(p);
        p = GpuComputePipeline{};
    }
    if (gpu_handle_generation(gpu_pipeline_id(s->flare))) gpu_destroy_pipeline_counted(s->flare);
    s->target = GpuRenderTarget{};
    s->state_buffer = GpuBuffer{};
    s->flare = GpuPipeline{};
}

// The inputs of one frame's flare.
struct LensFlareFrame {
    const mat4* view_proj;
    const i32* origin;  // the view's integer world offset
    GpuTexture depth;
    b32 r32f;
    b32 gbuffer;
    u32 frame_index;
    u32 view_width, view_height;
    u32 slot_count;
    vec4 points[LENS_FLARE_SLOTS];
    f32 colors[LENS_FLARE_SLOTS][3];
};

// The occlusion pass and the element draw; 1 when the flare was drawn.
static b32 lens_flare_draw(LensFlareState* s, const LensFlareFrame* f) {
    const LensFlareParams* p = &s->params;
    const GpuComputePipeline occlusion = s->occlusion[f->r32f ? LENS_FLARE_OCCLUSION_R32F : LENS_FLARE_OCCLUSION];
    if (p->intensity <= 0.0f || p->element_count == 0 || !f->depth.generation) return 0;
    // Both pipelines must be ready, because the draw reads the state that the occlusion dispatch
    // writes.
    if (gpu_compute_pipeline_status(occlusion) != GPU_PIPELINE_READY ||
        gpu_pipeline_status(s->flare) != GPU_PIPELINE_READY)
        return 0;
    LensFlareSlot slots[LENS_FLARE_SLOTS] = {};
    u32 visible = 0;
    for (u32 i = 0; i < f->slot_count; ++i) {
        vec4 pt = f->points[i];
        // view_proj works relative to the view's origin, so points are shifted into that space:
        // world x 1030 with origin 1024 becomes 6. Directions have no position and stay as they
        // are.
        if (pt.w != 0.0f) {
            pt.x -= (f32)f->origin[0];
            pt.y -= (f32)f->origin[1];
            pt.z -= (f32)f->origin[2];
        }
        slots[i] = lens_flare_project(p, f->view_proj, pt, f->colors[i], f->view_width, f->view_height);
        if (slots[i].visible) visible |= 1u << i;
    }
    if (!visible) return 0;
    const f32 aspect = (f32)(f->view_width ? f->view_width : 1u) / (f32)(f->view_height ? f->view_height : 1u);

    LensFlareOcclusionBlock ob = {};
    // Hidden slots pass zeros here; the visible mask in reset[1] tells them apart from a real
    // source at the screen centre.
    for (u32 i = 0; i < f->slot_count; ++i) {
        ob.sources[i][0] = slots[i].ndc[0];
        ob.sources[i][1] = slots[i].ndc[1];
        ob.sources[i][2] = slots[i].depth;
    }
    ob.counts[0] = f->slot_count;
    ob.counts[1] = s->occlusion_samples;
    ob.counts[2] = f->frame_index & 7u;
    ob.counts[3] = (f->gbuffer ? 1u : 0u) | (p->allow_off_screen ? 2u : 0u);
    ob.reset[0] = lens_flare_reset_mask(s->history_valid, s->prev_frame_index, f->frame_index, visible,
                                        s->prev_visible_mask);
    ob.reset[1] = visible;
    ob.screen[0] = aspect;
    ob.screen[1] = occlusion_radius(p);
    // The buffer goes to write for the dispatch and back to read before the pass, because the
    // flare draw reads the shares this dispatch has just produced.
    gpu_buffer_transition(s->state_buffer, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(f->depth, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(occlusion);
    // The bindings must be those of the pipeline variant picked at the top of the function.
    if (f->r32f) lens_flare_occlusion_r32f_apply_bindings(lens_flare_occlusion_r32f_Bindings{s->state_buffer, f->depth});
    else lens_flare_occlusion_apply_bindings(lens_flare_occlusion_Bindings{s->state_buffer, f->depth});
    gpu_apply_compute_uniforms(0, &ob, sizeof ob);
    // Rounds up to groups of eight slots. The count runs from 1 to 8, so this is one group.
    gpu_dispatch((f->slot_count + 7) / 8, 1, 1);
    gpu_buffer_transition(s->state_buffer, GPU_RESOURCE_USAGE_READ);

    LensFlareDrawBlock db;
    lens_flare_fill_draw(&db, p, slots, f->slot_count, aspect);
    GpuPassDesc pass = {};
    pass.render_target = s->target;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(s->flare);
    gpu_apply_uniform_data(0, &db, sizeof db);
    lens_flare_apply_bindings(lens_flare_Bindings{GpuBuffer{}, GpuBuffer{}, 0, s->state_buffer});
    // Six vertices make one quad, with one instance per element and slot: 3 elements and 2 slots
    // give 6 instances. Hidden slots are included, so the instance index maps regularly to both.
    gpu_draw(6, p->element_count * f->slot_count);
    gpu_end_pass();
    gpu_texture_transition(flare_texture(s), GPU_RESOURCE_USAGE_READ);

    // History is recorded only once the flare has been drawn, which is what lets
    // lens_flare_reset_mask treat the previous frame index as the last one with valid shares.
    s->prev_visible_mask = visible;
    s->prev_frame_index = f->frame_index;
    s->history_valid = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Feature

static LensFlareState* find(const Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, LENS_FLARE_FEATURE_NAME);
    return h ? (LensFlareState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

static void publish(Renderer* r, LensFlareState* s) {
    renderer_feature_set_output(&r->features, s->handle, LENS_FLARE_FEATURE_NAME, gpu_texture_id(flare_texture(s)));
}

static void lens_flare_record(Renderer* r, void* context, void* user) {
    LensFlareState* s = (LensFlareState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    QvLensFlareInput in = {};
    // 0 could be a real texture index, so -1 marks no flare. The uniforms are set on every path,
    // which keeps the composite from using an earlier frame's values.
    in.flare_idx = -1;
    if (p->camera) {
        const RendererView* view = renderer_get_main_view(r);
        LensFlareFrame f = {};
        f.view_proj = &p->camera->view_proj;
        f.origin = view->origin;
        const RendererMainLight light = renderer_get_main_light_disk(r);
        const f32 l = sqrtf(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                            light.direction[2] * light.direction[2]);
        // When the sun is skipped, point 0 stays all zero, its clip w comes out as 0 and
        // lens_flare_project drops it. The slot is still counted, so the other sources keep their
        // indices and their history.
        if (!s->params.sun_disabled && light.valid && l > 0.0f) {
            // The light direction points away from the sun, so it is negated, and normalised by
            // the length tested above.
            const vec3 toward = {-light.direction[0] / l, -light.direction[1] / l, -light.direction[2] / l};
            f.points[0] = vec4{toward.x, toward.y, toward.z, 0.0f};
            // The camera position is relative to the integer origin; the fog needs the world
            // height, so the origin's y is added back.
            const f32 camera_y = (f32)view->origin[1] + p->camera->pos.y;
            const f32 t = renderer_height_fog_transmittance(r, camera_y, toward);
            for (u32 c = 0; c < 3; ++c) f.colors[0][c] = light.color[c] * light.intensity * t;
        }
        for (u32 i = 0; i < s->source_count; ++i) {
            const LensFlareSource* src = &s->sources[i];
            f.points[i + 1] = vec4{src->position.x, src->position.y, src->position.z, 1.0f};
            f.colors[i + 1][0] = src->color.x * src->intensity;
            f.colors[i + 1][1] = src->color.y * src->intensity;
            f.colors[i + 1][2] = src->color.z * src->intensity;
        }
        f.slot_count = s->source_count + 1;
        // The phase context carries the resolved depth itself, never an R32F copy of it.
        f.depth = p->scene_depth;
        f.r32f = 0;
        f.gbuffer = r->gbuffer ? 1 : 0;
        f.frame_index = p->frame_counter;
        f.view_width = p->width;
        f.view_height = p->height;
        if (lens_flare_draw(s, &f)) {
            in.intensity = s->params.intensity;
            in.flare_idx = (i32)gpu_get_texture_srv_index(flare_texture(s));
        }
    }
    renderer_set_uniforms(r, s->handle, "_QvLensFlareInput", &in, sizeof in);
}

static void lens_flare_resize(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    LensFlareState* s = (LensFlareState*)user;
    // The target is touched only on a real change of size, but the output is published either way.
    if (sizes->render_width != s->render_width || sizes->render_height != s->render_height) {
        s->render_width = sizes->render_width;
        s->render_height = sizes->render_height;
        size_target(s);
    }
    publish(r, s);
}

// Level 0 uses a quarter-size target and 16 taps, levels 1 and 2 half size and 32 taps, and level
// 3 upward half size and 64 taps. At 1920x1080 that is 480x270 against 960x540.
static void lens_flare_quality(Renderer* r, u32 level, void* user) {
    LensFlareState* s = (LensFlareState*)user;
    const u32 downsample = level == 0 ? 4u : 2u;
    s->occlusion_samples = level == 0 ? 16u : level >= 3 ? 64u : 32u;
    if (downsample != s->downsample) {
        s->downsample = downsample;
        size_target(s);
    }
    publish(r, s);
}

// After a cut the kept shares belong to another view, so the next draw resets every slot instead
// of blending from them.
static void lens_flare_camera_cut(Renderer*, u32, void* user) { ((LensFlareState*)user)->history_valid = 0; }

// Matches the intensity and element tests in lens_flare_draw; keep the two in step.
static b32 lens_flare_active(void* user) {
    const LensFlareState* s = (const LensFlareState*)user;
    return s->params.intensity > 0.0f && s->params.element_count != 0;
}

static void lens_flare_destroy(Renderer*, void* user) {
    LensFlareState* s = (LensFlareState*)user;
    destroy_resources(s);
    s->allocator->free(s->allocator->user, s);
}

// Returns 0 when the allocation or the registration fails, with nothing left allocated. On success
// the feature owns the state and lens_flare_destroy frees it with the same allocator, which must
// therefore outlive the feature.
RendererFeatureHandle renderer_lens_flare_add(Renderer* r, Allocator* allocator, const LensFlareParams* params) {
    QV_ASSERT_MSG(is_main_thread(), LENS_FLARE_MSG_MAIN_THREAD);
    LensFlareState* s = feature_alloc<LensFlareState>(allocator);
    if (!s) return 0;
    s->allocator = allocator;
    if (params) lens_flare_copy_params(&s->params, params);
    else lens_flare_params_default(&s->params);
    // These equal what lens_flare_quality sets for levels 1 and 2, so a later call with either
    // level does not resize the target.
    s->downsample = 2;
    s->occlusion_samples = 32;
    renderer_get_render_size(r, &s->render_width, &s->render_height);
    u32 w, h;
    lens_flare_target_size(s->render_width, s->render_height, s->downsample, &w, &h);
    s->target = make_target(w, h);
    s->state_buffer = render_storage_buffer(LENS_FLARE_SLOTS * LENS_FLARE_STATE_STRIDE, LENS_FLARE_STATE_STRIDE,
                                            nullptr, 1, "lens flare state");
    GpuComputePipelineDesc occ = *lens_flare_occlusion_desc();
    s->occlusion[LENS_FLARE_OCCLUSION] = gpu_make_compute_pipeline_counted(&occ);
    GpuComputePipelineDesc occ32 = *lens_flare_occlusion_r32f_desc();
    s->occlusion[LENS_FLARE_OCCLUSION_R32F] = gpu_make_compute_pipeline_counted(&occ32);
    GpuPipelineDesc d = render_fullscreen_desc(lens_flare_desc(), GPU_TEXTURE_FORMAT_R11G11B10F);
    // One plus one blending sums overlapping elements, so the result does not depend on their
    // order.
    d.blend.enabled = 1;
    d.blend.src_factor = d.blend.dst_factor = GPU_BLEND_ONE;
    d.blend.op = GPU_BLEND_OP_ADD;
    d.blend.src_factor_alpha = d.blend.dst_factor_alpha = GPU_BLEND_ONE;
    d.blend.op_alpha = GPU_BLEND_OP_ADD;
    s->flare = gpu_make_pipeline_counted(&d);
    s->required[0] = s->occlusion[0];
    s->required[1] = s->occlusion[1];

    RendererFeatureDesc fd = {};
    fd.name = LENS_FLARE_FEATURE_NAME;
    fd.user_data = s;
    fd.record[RENDERER_PHASE_AFTER_RESOLVE] = lens_flare_record;
    fd.resize = lens_flare_resize;
    fd.camera_cut = lens_flare_camera_cut;
    fd.destroy = lens_flare_destroy;
    fd.set_quality = lens_flare_quality;
    fd.is_active = lens_flare_active;
    fd.reads = RENDERER_READS_DEPTH;
    fd.outputs[0] = RendererFeatureOutputDesc{LENS_FLARE_FEATURE_NAME, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    fd.order = 1000003;
    s->handle = renderer_add_feature(&r->features, &fd);
    // Without a registration the destroy callback will not run for this state, so its resources
    // and memory are released here.
    if (!s->handle) {
        destroy_resources(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    const u64 graphics = gpu_pipeline_id(s->flare);
    const u64 compute[2] = {s->required[0].id, s->required[1].id};
    renderer_feature_require(&r->features, s->handle, &graphics, 1, compute, 2);
    publish(r, s);
    return s->handle;
}

// out is filled in either case, so callers can read, edit and set the params without checking for
// the feature.
void renderer_get_lens_flare_params(LensFlareParams* out, const Renderer* r) {
    const LensFlareState* s = find(r);
    if (s) *out = s->params;
    else lens_flare_params_default(out);
}

void renderer_set_lens_flare_params(Renderer* r, const LensFlareParams* params) {
    LensFlareState* s = find(r);
    if (s && params) lens_flare_copy_params(&s->params, params);
}

void renderer_lens_flare_set_sources(Renderer* r, const LensFlareSource* sources, u32 count) {
    LensFlareState* s = find(r);
    if (!s) return;
    if (count > LENS_FLARE_MAX_SOURCES) QV_ERROR("features", LENS_FLARE_MSG_SOURCES, count, LENS_FLARE_MAX_SOURCES);
    // The sources are copied and stay in use until the next call. History follows the slot index
    // and resets on visibility alone, so a source moved to another index inherits the share kept
    // there; keep indices stable between calls.
    s->source_count = sources ? (count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES) : 0u;
    if (s->source_count) memcpy(s->sources, sources, s->source_count * sizeof *sources);
}

GpuBuffer renderer_lens_flare_state_buffer(const Renderer* r) {
    const LensFlareState* s = find(r);
    return s ? s->state_buffer : GpuBuffer{};
}

// The pointer refers to the live state and is valid only while the feature exists.
const LensFlareState* renderer_lens_flare_state(const Renderer* r) { return find(r); }
