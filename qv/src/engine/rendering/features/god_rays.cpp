// God rays: the sun's screen position and fade, the four passes after the resolve and the
// feature that hands the shafts to the final composite.
#include "qv/src/engine/rendering/features/god_rays.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/thread_context.h"

// Zeroes the struct first, so sky_distance, luma_min and luma_max stay 0: the far depth alone
// counts as sky, and the luma ramp is off because it needs luma_max above luma_min.
void god_rays_params_default(GodRaysParams* out) {
    *out = GodRaysParams{};
    out->intensity = 1.0f;
    out->density = 0.85f;
    out->decay = 0.96f;
    out->samples = 32;
    out->falloff_radius = 0.75f;
    out->clamp_max = 12.0f;
}

// Callers clamp to 0..1 first; outside that range the cubic runs away, for example x = 2 gives -4.
static f32 smooth01(f32 x) { return x * x * (3.0f - 2.0f * x); }
static f32 clamp01(f32 x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// Column-major m (element (row, col) at m[4 col + row]) times v.
static vec4 transform(const mat4* m, vec4 v) {
    const f32 in[4] = {v.x, v.y, v.z, v.w};
    f32 o[4];
    for (u32 row = 0; row < 4; ++row) {
        o[row] = 0.0f;
        for (u32 col = 0; col < 4; ++col) o[row] += m->m[4 * col + row] * in[col];
    }
    return vec4{o[0], o[1], o[2], o[3]};
}

GodRaysSun god_rays_project_sun(const mat4* view_proj, vec3 toward_sun) {
    GodRaysSun s = {};
    // With w = 0 the vector is a direction, so the camera's translation drops out and the sun
    // behaves as if infinitely far.
    const vec4 c = transform(view_proj, vec4{toward_sun.x, toward_sun.y, toward_sun.z, 0.0f});
    // Returns the zeroed result, hence visible 0, for a sun behind or exactly beside the camera,
    // and keeps the divisions below away from a tiny w.
    if (fabsf(c.w) <= 1e-6f || c.w <= 0.0f) return s;
    // Half of the normalised device coordinates: the screen spans -0.5..0.5 on both axes. v is
    // flipped because texture rows grow downward.
    const f32 x = 0.5f * c.x / c.w, y = 0.5f * c.y / c.w;
    s.u = x + 0.5f;
    s.v = 0.5f - y;
    const f32 e = fmaxf(fabsf(x), fabsf(y));
    // The factor is 1 / 0.35, so a runs from 0 at e = 0.55 to 1 at e = 0.9. The screen edge is e =
    // 0.5, so a sun just outside still casts full rays; e = 0.725 gives a = 0.5 and half the fade.
    const f32 a = clamp01((e - 0.55f) * 2.8571432f);
    // Fades in while c.w goes from 0.05 to 0.25, so the rays don't pop as the sun crosses the
    // camera plane.
    const f32 b = clamp01((c.w - 0.05f) * 5.0f);
    s.fade = (1.0f - smooth01(a)) * smooth01(b);
    s.visible = s.fade > 0.001f;
    return s;
}

u32 god_rays_samples_per_pass(u32 samples, u32 divisor) {
    // 32 samples with divisor 2 give 16; 10 with divisor 2 give 5, which is raised to 8. A zero
    // sample count means 32 and a zero divisor means 1.
    const u32 n = (samples ? samples : 32u) / (divisor ? divisor : 1u);
    return n < 9 ? 8u : n;
}

void god_rays_target_size(u32 width, u32 height, u32 downsample, u32* out_width, u32* out_height) {
    // Rounds up so that a partial block still gets a texel: 1921 / 4 becomes 481. A zero size
    // yields 1, never an empty target.
    const u32 d = downsample ? downsample : 1u;
    *out_width = width ? (width + d - 1) / d : 1u;
    *out_height = height ? (height + d - 1) / d : 1u;
}

f32 god_rays_sky_depth(const mat4* proj, f32 sky_distance) {
    if (sky_distance <= 0.0f) return 0.00001f;
    // Projects a point sky_distance straight ahead (the view looks down -z) and takes its depth.
    // With c.z = 0.1 and c.w = 1000 the threshold is 0.0001. The 0.00001 floor keeps it above a
    // cleared depth of 0.
    const vec4 c = transform(proj, vec4{0.0f, 0.0f, -sky_distance, 1.0f});
    return c.w > 1e-6f ? fmaxf(c.z / c.w, 0.00001f) : 0.00001f;
}

// ---------------------------------------------------------------------------
// Back end

static GpuRenderTarget make_target(const char* name, u32 width, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = width;
    d.height = height;
    // Half floats let the mask hold sky colours above 1, up to clamp_max. The pipelines are built
    // for this same format in renderer_god_rays_add, so change both together.
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.sample_count = 1;
    return gpu_make_render_target(&d);
}

// Call after changing render_width, render_height or downsample. The two blur targets must keep
// equal sizes because the passes alternate between them; sun_target stays 1 x 1.
static void size_targets(GodRaysState* s) {
    u32 w, h;
    god_rays_target_size(s->render_width, s->render_height, s->downsample, &w, &h);
    gpu_resize_render_target(s->target_a, w, h);
    gpu_resize_render_target(s->target_b, w, h);
}

// Shared by the failed-registration path and god_rays_destroy. Handles are checked and then
// cleared, so a repeated call finds nothing to destroy. The state's own memory is left to the
// caller.
static void destroy_resources(GodRaysState* s) {
    GpuRenderTarget* targets[3] = {&s->target_a, &s->target_b, &s->sun_target};
    for (GpuRenderTarget* t : targets) {
        if (t->id) gpu_destroy_render_target(*t);
        *t = GpuRenderTarget{};
    }
    for (GpuPipeline& p : s->pipelines) {
        if (gpu_handle_generation(gpu_pipeline_id(p))) gpu_destroy_pipeline_counted(p);
        p = GpuPipeline{};
    }
}

static GpuTexture colour_of(GpuRenderTarget t) { return gpu_get_render_target_color_texture(t, 0); }

static b32 ready(GpuPipeline p) { return gpu_pipeline_status(p) == GPU_PIPELINE_READY; }

// One full-screen triangle into `target`, without clearing it.
static void pass(GpuRenderTarget target, GpuPipeline pipeline, const GodRaysBlock* block, GpuTexture t0, GpuTexture t1,
                 u32 texture_count) {
    // Inputs are put into the read state before the pass opens. With texture_count 1, t1 is an
    // empty handle and must not be transitioned.
    gpu_texture_transition(t0, GPU_RESOURCE_USAGE_READ);
    if (texture_count > 1) gpu_texture_transition(t1, GPU_RESOURCE_USAGE_READ);
    GpuPassDesc p = {};
    p.render_target = target;
    gpu_begin_pass(&p);
    gpu_apply_pipeline(pipeline);
    // Applied anew for every pass, which lets god_rays_draw change b between the two blurs.
    gpu_apply_uniform_data(0, block, sizeof *block);
    GpuBindings bind = {};
    bind.texture_count = texture_count;
    bind.textures[0] = t0;
    bind.textures[1] = t1;
    gpu_apply_bindings(&bind);
    gpu_draw(3, 1);
    gpu_end_pass();
}

// The four passes; 1 when the rays were drawn.
static b32 god_rays_draw(GodRaysState* s, const Camera* cam, vec3 toward_sun, GpuTexture color, GpuTexture depth,
                         b32 r32f, u32 view_width, u32 view_height) {
    const GodRaysParams* p = &s->params;
    // The mask and sun passes sample depth, so they come in two variants picked by r32f; the blur
    // reads only this feature's own targets and needs one.
    const GpuPipeline mask = s->pipelines[r32f ? GOD_RAYS_MASK_R32F : GOD_RAYS_MASK];
    const GpuPipeline sun = s->pipelines[r32f ? GOD_RAYS_SUN_R32F : GOD_RAYS_SUN];
    const GpuPipeline blur = s->pipelines[GOD_RAYS_BLUR];
    if (p->intensity <= 0.0f || !color.generation || !depth.generation) return 0;
    // All three are checked before anything is recorded, so the chain is drawn whole or not at
    // all.
    if (!ready(mask) || !ready(sun) || !ready(blur)) return 0;
    const GodRaysSun at = god_rays_project_sun(&cam->view_proj, toward_sun);
    if (!at.visible) return 0;
    GodRaysBlock b = {};
    b.sun[0] = at.u;
    b.sun[1] = at.v;
    // Aspect ratio, used to measure distances in view heights: 1920 x 1080 gives about 1.78. Zero
    // sizes count as 1 to avoid a division by zero.
    b.sun[2] = (f32)(view_width ? view_width : 1u) / (f32)(view_height ? view_height : 1u);
    b.sun[3] = 1.0f;
    // The fallbacks are applied here, on use, because renderer_set_god_rays_params stores the
    // caller's values unchecked.
    b.blur[0] = p->density > 0.0f ? p->density : 0.85f;
    b.blur[1] = p->decay > 0.0f ? p->decay : 0.96f;
    b.blur[2] = (f32)god_rays_samples_per_pass(p->samples, s->sample_divisor);
    // User intensity and screen fade are merged into one factor; the sun's visible share comes
    // from sun_target.
    b.blur[3] = p->intensity * at.fade;
    b.mask[0] = god_rays_sky_depth(&cam->proj, p->sky_distance);
    b.mask[1] = p->falloff_radius > 0.0f ? p->falloff_radius : 0.75f;
    b.mask[2] = p->luma_min;
    b.mask[3] = p->luma_max;
    b.comp[0] = p->clamp_max > 0.0f ? p->clamp_max : 12.0f;
    // Must precede the blurs, which bind sun_target as their second texture. It needs only the
    // depth.
    pass(s->sun_target, sun, &b, depth, GpuTexture{}, 1);
    // The mask's record lists its depth first (t1), then the colour (t0).
    pass(s->target_a, mask, &b, depth, color, 2);
    // The first blur goes from a to b and the second from b back to a, so the finished rays land
    // in target_a, the texture that publish and god_rays_record hand out.
    pass(s->target_b, blur, &b, colour_of(s->target_a), colour_of(s->sun_target), 2);
    // The second blur takes steps 0.3 times as long, filling the gaps left between the first
    // pass's taps. comp[1] tells it apart from the first, where it is 0, so that the intensity
    // scale is applied once.
    b.sun[3] = 0.3f;
    b.comp[1] = 1.0f;
    pass(s->target_a, blur, &b, colour_of(s->target_b), colour_of(s->sun_target), 2);
    gpu_texture_transition(colour_of(s->target_a), GPU_RESOURCE_USAGE_READ);
    return 1;
}

// ---------------------------------------------------------------------------
// Feature

static GodRaysState* find(const Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, GOD_RAYS_FEATURE_NAME);
    return h ? (GodRaysState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// Needs s->handle, so it can run only after registration. It is repeated after every resize and
// quality change because the id of target_a may then differ.
static void publish(Renderer* r, GodRaysState* s) {
    renderer_feature_set_output(&r->features, s->handle, GOD_RAYS_FEATURE_NAME, gpu_texture_id(colour_of(s->target_a)));
}

static void god_rays_record(Renderer* r, void* context, void* user) {
    GodRaysState* s = (GodRaysState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    QvGodRaysInput in = {};
    // Starts as "no rays" and is uploaded on every path below, so a frame that draws nothing
    // cannot leave an earlier frame's texture index in the slot.
    in.rays_idx = -1;
    const RendererMainLight light = renderer_get_main_light(r);
    if (p->camera && light.valid) {
        const f32 l = sqrtf(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                            light.direction[2] * light.direction[2]);
        if (l > 0.0f) {
            // The light direction points away from the sun, so it is normalised and negated: (0,
            // -2, 0) has length 2 and becomes (0, 1, 0). A zero-length direction is skipped above.
            const vec3 toward = {-light.direction[0] / l, -light.direction[1] / l, -light.direction[2] / l};
            const GpuTexture color = p->scene_color.generation ? p->scene_color : p->post_color;
            if (god_rays_draw(s, p->camera, toward, color, p->scene_depth, 0, p->width, p->height)) {
                // Stays 1 because the second blur has already applied the user's intensity;
                // passing it here too would apply it twice.
                in.intensity = 1.0f;
                in.rays_idx = (i32)gpu_get_texture_srv_index(colour_of(s->target_a));
            }
        }
    }
    renderer_set_uniforms(r, s->handle, "_QvGodRaysInput", &in, sizeof in);
}

static void god_rays_resize(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    GodRaysState* s = (GodRaysState*)user;
    if (sizes->render_width != s->render_width || sizes->render_height != s->render_height) {
        s->render_width = sizes->render_width;
        s->render_height = sizes->render_height;
        size_targets(s);
    }
    publish(r, s);
}

static void god_rays_quality(Renderer* r, u32 level, void* user) {
    GodRaysState* s = (GodRaysState*)user;
    // Level 0 only sets the flag that god_rays_active reads; sizes still follow the low setting.
    // With 32 samples, levels 1 and 2 take 16 per pass at a quarter of the size, and 3 and up take
    // 32 at half.
    s->disabled_by_quality = level == 0;
    const u32 downsample = level >= 3 ? 2u : 4u;
    s->sample_divisor = level >= 3 ? 1u : 2u;
    // The sample divisor affects only the uniforms, so the targets are resized only when
    // downsample changes.
    if (downsample != s->downsample) {
        s->downsample = downsample;
        size_targets(s);
    }
    publish(r, s);
}

static b32 god_rays_active(void* user) {
    const GodRaysState* s = (const GodRaysState*)user;
    return s->params.intensity > 0.0f && !s->disabled_by_quality;
}

static void god_rays_destroy(Renderer*, void* user) {
    GodRaysState* s = (GodRaysState*)user;
    destroy_resources(s);
    s->allocator->free(s->allocator->user, s);
}

RendererFeatureHandle renderer_god_rays_add(Renderer* r, Allocator* allocator, const GodRaysParams* params) {
    QV_ASSERT_MSG(is_main_thread(), GOD_RAYS_MSG_MAIN_THREAD);
    // disabled_by_quality is not assigned below and so relies on this memory being cleared.
    GodRaysState* s = (GodRaysState*)allocator->alloc(allocator->user, sizeof(GodRaysState), 16, 1);
    if (!s) return 0;
    // Kept as a pointer, so the allocator must outlive the feature: god_rays_destroy frees the
    // state through it.
    s->allocator = allocator;
    if (params) s->params = *params;
    else god_rays_params_default(&s->params);
    s->downsample = 4;
    s->sample_divisor = 2;
    // Fetched here because the targets are created before any resize callback can arrive.
    renderer_get_render_size(r, &s->render_width, &s->render_height);
    u32 w, h;
    god_rays_target_size(s->render_width, s->render_height, s->downsample, &w, &h);
    s->target_a = make_target("god rays a", w, h);
    s->target_b = make_target("god rays b", w, h);
    s->sun_target = make_target("god rays sun visibility", 1, 1);
    // The order must match the GodRaysPipeline enum, as s->pipelines is indexed with those
    // constants.
    const GpuPipelineDesc* records[GOD_RAYS_PIPELINE_COUNT] = {god_rays_mask_desc(), god_rays_mask_r32f_desc(),
                                                               god_rays_blur_desc(), god_rays_sun_desc(),
                                                               god_rays_sun_r32f_desc()};
    for (u32 i = 0; i < GOD_RAYS_PIPELINE_COUNT; ++i) {
        GpuPipelineDesc d = render_fullscreen_desc(records[i], GPU_TEXTURE_FORMAT_RGBA16F);
        s->pipelines[i] = gpu_make_pipeline_counted(&d);
    }
    RendererFeatureDesc d = {};
    d.name = GOD_RAYS_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = god_rays_record;
    d.resize = god_rays_resize;
    d.destroy = god_rays_destroy;
    d.set_quality = god_rays_quality;
    d.is_active = god_rays_active;
    d.reads = RENDERER_READS_DEPTH | RENDERER_READS_SCENE_COLOR;
    d.outputs[0] = RendererFeatureOutputDesc{GOD_RAYS_FEATURE_NAME, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.order = 1000001;
    s->handle = renderer_add_feature(&r->features, &d);
    // Nothing was registered, so the resources and the state are released here, in that order.
    if (!s->handle) {
        destroy_resources(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    u64 required[GOD_RAYS_PIPELINE_COUNT];
    for (u32 i = 0; i < GOD_RAYS_PIPELINE_COUNT; ++i) required[i] = gpu_pipeline_id(s->pipelines[i]);
    renderer_feature_require(&r->features, s->handle, required, GOD_RAYS_PIPELINE_COUNT, nullptr, 0);
    publish(r, s);
    return s->handle;
}

void renderer_get_god_rays_params(GodRaysParams* out, const Renderer* r) {
    const GodRaysState* s = find(r);
    if (s) *out = s->params;
    else god_rays_params_default(out);
}

void renderer_set_god_rays_params(Renderer* r, const GodRaysParams* params) {
    GodRaysState* s = find(r);
    // Takes effect the next time the feature records; no parameter changes a target's size, so
    // nothing is rebuilt.
    if (s && params) s->params = *params;
}

const GodRaysState* renderer_god_rays_state(const Renderer* r) { return find(r); }
