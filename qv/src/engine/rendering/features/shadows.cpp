// The "qv_shadows" feature: the renderer's shadow provider over the shadow atlas and its static
// cache, the "_QvShadowInput" lighting slot and the "_QvShadowPcss" block, and its public setters.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/memory.h"

// Registers shadow mapping with the renderer as a feature, and keeps the state behind it in one
// heap block that the callbacks receive as their user pointer. Per frame, fit turns the camera and
// main light into cascade matrices, biases and cache masks and leaves them in scratch; apply then
// commits that scratch to the system, the soft shadow terms and the static cache;
// record_after_shadows uploads the result as two uniform blocks. Setters find the same state by
// feature name, and those that alter cascades, fit mode or caching go through refresh, which keeps
// the atlas, the cache target and the installed provider in step.
struct ShadowFeatureState {
    u32 enabled;  // first word: "rperf shadows=N" writes it
    Allocator* allocator;
    Renderer* renderer;
    RendererFeatureHandle handle;
    ShadowSystem system;
    ShadowStaticCache cache;
    ShadowFilterQuality filter;
    u32 static_mask;        // the cascades the game or the quality caches
    u32 cache_all;
    f32 cache_all_distance;
    u32 fit_bounds_on;
    aabb fit_bounds;
    f32 light_angle;        // tan of half the light's angular size
    vec4 pcss[4];
    GpuRenderTarget cache_target;
    // Bit j stands for cascade j. fit reads this, not static_mask, because fit bounds and
    // cache_all override the requested mask.
    u32 cached_mask;        // in effect after the last refresh
    u32 view_count;         // views the atlas holds
    u32 zero_light_warned;
    u32 frame_index;
};

namespace {

// What fit hands to apply through the renderer's scratch.
struct ShadowFrameScratch {
    ShadowCascades cascades;
    // Mask of the cascades whose cached depth is redrawn this frame; apply stores exactly these in
    // the cache.
    u32 rebuild;
    i32 origin[3];
    // One row per cascade: depth bias in element 0, normal bias in element 1, the rest zero.
    f32 bias[4][4];
};

// Returns null when the feature was never added, which is why the public setters turn into no-ops
// in that case.
ShadowFeatureState* state_of(Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "qv_shadows");
    return h ? (ShadowFeatureState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// Both output names point at the same depth texture. This has to run again whenever the atlas is
// remade, or readers keep the old texture id.
void publish(ShadowFeatureState* f) {
    const u64 depth = gpu_texture_id(shadow_atlas_depth_texture(&f->system));
    renderer_feature_set_output(&f->renderer->features, f->handle, "qv_shadow", depth);
    renderer_feature_set_output(&f->renderer->features, f->handle, "qv_shadow_raw", depth);
}

void fit(void* user, const Camera* camera, const RendererMainLight* light, RendererShadowViews* out, void* scratch);
void apply(void* user, void* scratch);

void invalidate_bounds(void* user, const f32 bounds[6]) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    const i32 zero[3] = {};
    shadow_cache_invalidate_bounds(&f->cache, bounds, zero);
}

void invalidate(void* user, i32 view) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    // A negative view marks all four cascades. Otherwise the & 3 keeps the shift within the four
    // bits, so view 2 gives mask 4 and view 5 wraps to cascade 1, mask 2.
    shadow_cache_mark_dirty(&f->cache, view < 0 ? 15u : 1u << (view & 3));
}

// The descriptor holds target ids by value, so it must be installed again after either the atlas
// or the cache target is replaced. static_target is 0 while nothing is cached.
void install(ShadowFeatureState* f) {
    RendererShadowProviderDesc p = {};
    p.user = f;
    p.atlas_target = f->system.atlas.id;
    p.atlas_depth_format = f->system.depth16 ? GPU_DEPTH_FORMAT_D16_UNORM : GPU_DEPTH_FORMAT_D32_FLOAT;
    p.view_count = f->system.configured_count;
    p.scratch_size = sizeof(ShadowFrameScratch);
    p.fit = fit;
    p.apply = apply;
    p.static_target = f->cache_target.id;
    p.caster_bounds_changed = invalidate_bounds;
    p.invalidate_all = invalidate;
    renderer_set_shadow_provider(f->renderer, f->handle, &p);
}

// After a change of cascades, fit mode or caching: the atlas, the cache and the provider follow.
void refresh(ShadowFeatureState* f) {
    ShadowSystem* s = &f->system;
    const u32 count = shadow_cascade_count(s);
    // Fit bounds use a single view, so only bit 0 can be cached. With cache_all every cascade is
    // cached: count 3 gives (1 << 3) - 1 = 7. Otherwise the requested mask applies, cut to four
    // bits.
    const u32 mask = f->fit_bounds_on ? 1u : f->cache_all ? (1u << count) - 1u : f->static_mask & 15u;
    const u32 views = f->fit_bounds_on ? 1u : s->configured_count;
    // The ids are taken before anything is remade, so the comparison at the end can tell whether
    // the provider is out of date.
    const u64 atlas_before = s->atlas.id, cache_before = f->cache_target.id;
    if (shadow_atlas_ensure(s, views)) {
        // The cache target is dropped along with the old atlas and made again further down from
        // the updated system. Its contents go with it, so every cascade is marked dirty too.
        if (f->cache_target.id) gpu_destroy_render_target(f->cache_target);
        f->cache_target = GpuRenderTarget{};
        shadow_cache_mark_dirty(&f->cache, 15u);
        shadow_cache_invalidate_all(&f->cache);
        publish(f);
    }
    f->view_count = views;
    if (mask != f->cache.cached_mask) shadow_cache_configure(&f->cache, mask, 0);
    s->static_cache_mask = mask;
    f->cached_mask = mask;
    // The target exists only while some cascade is cached: it is made on the first non-zero mask
    // and freed once the mask drops to 0.
    if (mask && !f->cache_target.id) f->cache_target = shadow_static_cache_target_make(s, "shadow static cache");
    if (!mask && f->cache_target.id) {
        gpu_destroy_render_target(f->cache_target);
        f->cache_target = GpuRenderTarget{};
    }
    // install passes f->handle on, so it must wait until the feature has one.
    if (f->handle && (s->atlas.id != atlas_before || f->cache_target.id != cache_before)) install(f);
}

void fit(void* user, const Camera* camera, const RendererMainLight* light, RendererShadowViews* out, void* scratch) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    ShadowSystem* s = &f->system;
    ShadowFrameScratch* x = (ShadowFrameScratch*)scratch;
    // Cleared before the light test, so that the early return leaves view_count at 0.
    memset(out, 0, sizeof *out);
    const vec3 dir = {light->direction[0], light->direction[1], light->direction[2]};
    if (!(dir.x != 0.0f || dir.y != 0.0f || dir.z != 0.0f)) {
        // A zero direction has no light space: no shadow views this frame rather than casters
        // drawn through zero matrices.
        if (!f->zero_light_warned) QV_WARN("rendering", SHADOW_MSG_ZERO_LIGHT);
        f->zero_light_warned = 1;
        return;
    }
    // Clears rebuild and the bias rows; with caching off rebuild stays 0 and apply stores nothing.
    memset(x, 0, sizeof *x);
    if (f->fit_bounds_on) {
        const vec3 e = {f->fit_bounds.max.x - f->fit_bounds.min.x, f->fit_bounds.max.y - f->fit_bounds.min.y,
                        f->fit_bounds.max.z - f->fit_bounds.min.z};
        const f32 l = sqrtf(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        // Length of the box measured along the light: the extents weighted by the direction,
        // divided by its length since it need not be normalised. Extents (10, 4, 2) with direction
        // (0, -2, 0) give 8 / 2 = 4. Multiplied by light_angle below, this is how far a soft edge
        // can spread across the box.
        const f32 along = (fabsf(e.x * dir.x) + fabsf(e.y * dir.y) + fabsf(e.z * dir.z)) / l;
        shadow_fit_bounds(s, dir, &f->fit_bounds, x->origin, 4.0f, along * f->light_angle, &x->cascades);
    } else {
        RendererView view;
        renderer_view_from_camera(&view, camera, &camera->proj, 0, 0, 1, nullptr);
        if (s->sticky_mask) {
            // The fit runs on a copy so that the longer depth extension, 50 for a max distance of
            // 100, lasts for this fit only. Just the sticky centres and origins are copied back,
            // as the next frame has to compare against them.
            ShadowSystem copy = *s;
            copy.sticky_depth_extension = 0.5f * s->max_distance;
            const u32 moved = shadow_sticky_cascades_moved(&copy, &view);
            // Recentring comes before the fit, which then works from the new centres.
            shadow_sticky_cascades_recentre(&copy, moved, &view);
            shadow_fit_cascades(&copy, dir, &view, shadow_cascade_count(s), &x->cascades);
            memcpy(s->sticky_centre, copy.sticky_centre, sizeof s->sticky_centre);
            memcpy(s->sticky_origin, copy.sticky_origin, sizeof s->sticky_origin);
        } else {
            shadow_fit_cascades(s, dir, &view, shadow_cascade_count(s), &x->cascades);
        }
        // The biases and matrices go to the cache together with this origin, in select here and in
        // store later, so both calls must see the same value.
        memcpy(x->origin, view.origin, sizeof x->origin);
    }
    const ShadowCascades* c = &x->cascades;
    for (u32 j = 0; j < c->count; ++j) {
        // Depth bias in the cascade's depth units, pushing casters away from the light (depth
        // falls with distance from it); normal bias in world units.
        const f32 texel = c->texel_size[j];
        // The fallback radius of 1 avoids a division by zero. With texel 0.02, bias 1, scale 1 and
        // radius 10 the span is 80 and the depth bias -0.00025.
        const f32 span = 8.0f * (c->radius[j] > 0.0f ? c->radius[j] : 1.0f);
        x->bias[j][0] = -(texel * s->bias * s->bias_scale) / span;
        x->bias[j][1] = texel * s->normal_bias * s->bias_scale;
    }
    u32 valid = 0;
    if (f->cached_mask && f->cache_target.id) {
        x->rebuild = shadow_cache_select(&f->cache, &x->cascades, x->origin, x->bias);
        // Cascades that are cached, in use and not being rebuilt. Cached mask 1110 with four
        // cascades and rebuild 0010 leaves 1100.
        valid = f->cached_mask & ((1u << c->count) - 1u) & ~x->rebuild;
    }
    out->view_count = c->count;
    out->cell_size = s->cell_size;
    for (u32 j = 0; j < c->count; ++j) {
        out->view_proj[j] = c->cascade_matrix[j];
        memcpy(out->frustum[j], c->caster_planes[j], sizeof out->frustum[j]);
        shadow_cascade_viewport(s, j, out->viewport[j]);
        out->bias[j] = vec4{x->bias[j][0], x->bias[j][1], 0.0f, 0.0f};
        out->world_size[j] = c->radius[j];
        out->resolution[j] = c->resolution[j];
    }
    out->light_basis = c->light_basis;
    memcpy(out->inner_rects, c->inner_rect, sizeof out->inner_rects);
    out->inner_mask = c->inner_mask;
    out->valid_cached = valid;
    out->rebuilt_cached = x->rebuild;
}

void apply(void* user, void* scratch) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    ShadowSystem* s = &f->system;
    // Without scratch there is no fit to commit, so the cascade count goes to 0 and the rest of
    // the input stays as it was.
    if (!scratch) {
        s->input.cascade_count = 0;
        return;
    }
    ShadowFrameScratch* x = (ShadowFrameScratch*)scratch;
    const ShadowCascades* c = &x->cascades;
    shadow_apply_cascades(s, c);
    for (u32 j = 0; j < 4; ++j) {
        // Per cascade: world size of a texel, the light angle term over it, the reference depth.
        f->pcss[j] = j < c->count ? vec4{c->texel_size[j], f->light_angle / fmaxf(c->texel_size[j], 1e-6f),
                                         c->reference_depth[j], 0.0f}
                                  : vec4{1.0f, 1.0f, 1.0f, 0.0f};
    }
    // The cache takes the same matrices, origin and biases that fit chose, limited to the rebuilt
    // cascades.
    if (x->rebuild) shadow_cache_store(&f->cache, c, x->origin, x->bias, x->rebuild);
}

void record_after_shadows(Renderer* r, void*, void* user) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    ShadowSystem* s = &f->system;
    ShadowInput* in = &s->input;
    in->atlas_index = gpu_get_texture_srv_index(shadow_atlas_depth_texture(s));
    memcpy(in->color, s->shadow_color, sizeof in->color);
    in->strength = s->strength;
    in->bias_scale = s->bias_scale;
    in->light_angle = f->light_angle;
    // A negative setting falls back to light 0 instead of wrapping to a huge unsigned index.
    in->light_index = r->settings->shadow_light > 0 ? (u32)r->settings->shadow_light : 0u;
    // The shaders read matrices rows first, as the scene block writes them.
    ShadowInput gpu = *in;
    for (u32 j = 0; j < 4; ++j) renderer_scene_write_matrix((u32*)&gpu.cascade_matrix[j], 0, &in->cascade_matrix[j]);
    renderer_set_uniforms(r, f->handle, "_QvShadowInput", &gpu, sizeof gpu);
    struct {
        vec4 cascades[4];
        f32 light_angle, rotation;
        u32 zero[2];
    } pcss = {};
    memcpy(pcss.cascades, f->pcss, sizeof pcss.cascades);
    pcss.light_angle = f->light_angle;
    // Turns the sample pattern by a different angle each frame, kept below 6.2831853. Frame 3
    // gives 7.1999 - 6.2832 = 0.9167.
    pcss.rotation = fmodf((f32)f->frame_index * 2.3999631f, 6.2831853f);
    ++f->frame_index;
    renderer_set_uniforms(r, f->handle, "_QvShadowPcss", &pcss, sizeof pcss);
}

b32 is_active(void* user) { return ((ShadowFeatureState*)user)->enabled != 0; }

// Replaces both the static mask and the filter, so values set earlier through the public setters
// are lost.
void set_quality(Renderer*, u32 level, void* user) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    ShadowSystem* s = &f->system;
    shadow_set_cascade_override(s, level == 0 ? 2u : 0u);
    const u32 n = shadow_cascade_count(s);
    // The count is read after the override because the mask depends on it. Level 0 with two
    // cascades caches only the last, mask 10; higher levels with four cascades cache all but the
    // nearest, mask 1110; a single cascade is not cached.
    f->static_mask = n < 2 ? 0u : level == 0 ? 1u << (n - 1) : ((1u << n) - 1u) & ~1u;
    f->filter = level == 0 ? SHADOW_FILTER_HARD : level == 1 ? SHADOW_FILTER_LOW : SHADOW_FILTER_HIGH;
    shadow_set_filter_mode(s, f->filter);
    refresh(f);
}

void destroy(Renderer*, void* user) {
    ShadowFeatureState* f = (ShadowFeatureState*)user;
    if (f->cache_target.id) gpu_destroy_render_target(f->cache_target);
    shadow_atlas_destroy(&f->system);
    // The state block is freed last, since both targets are reached through it.
    Allocator* a = f->allocator;
    a->free(a->user, f);
}

}  // namespace

RendererFeatureHandle renderer_shadows_add(Renderer* r, Allocator* a, const ShadowSystemDesc* settings) {
    ShadowFeatureState* f = (ShadowFeatureState*)a->alloc(a->user, sizeof(ShadowFeatureState), 16, 1);
    f->allocator = a;
    f->renderer = r;
    f->enabled = 1;
    shadow_system_init(&f->system, settings);
    f->filter = settings ? settings->filter_quality : SHADOW_FILTER_DEFAULT;
    f->view_count = f->system.configured_count;
    RendererFeatureDesc d = {};
    d.name = "qv_shadows";
    d.user_data = f;
    d.record[RENDERER_PHASE_AFTER_SHADOWS] = record_after_shadows;
    d.destroy = destroy;
    d.set_quality = set_quality;
    d.is_active = is_active;
    d.outputs[0] = {"qv_shadow", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    d.outputs[1] = {"qv_shadow_raw", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    d.lighting_slots = RENDERER_LIGHTING_SHADOW;
    d.order = -1000000;
    f->handle = renderer_add_feature(&r->features, &d);
    // Registration failed: the atlas and the state are released here and the caller gets 0.
    if (!f->handle) {
        shadow_atlas_destroy(&f->system);
        a->free(a->user, f);
        return 0;
    }
    publish(f);
    refresh(f);
    // refresh installs only when a target id changed, so this call makes sure the provider is set
    // even if none did.
    install(f);
    return f->handle;
}

ShadowFeatureState* renderer_shadows_state(Renderer* r) { return state_of(r); }
// Unlike the setters, these accessors do not check for null, so the result of
// renderer_shadows_state has to be tested first.
ShadowSystem* shadow_feature_system(ShadowFeatureState* f) { return &f->system; }
ShadowStaticCache* shadow_feature_cache(ShadowFeatureState* f) { return &f->cache; }
u32 shadow_feature_cached_mask(const ShadowFeatureState* f) { return f->cached_mask; }

void renderer_set_shadows_enabled(Renderer* r, u32 on) {
    if (ShadowFeatureState* f = state_of(r)) f->enabled = on != 0;
}

void renderer_set_shadow_filter(Renderer* r, ShadowFilterQuality filter) {
    ShadowFeatureState* f = state_of(r);
    if (!f) return;
    f->filter = filter;
    shadow_set_filter_mode(&f->system, filter);
}

ShadowFilterQuality renderer_get_shadow_filter(Renderer* r) {
    const ShadowFeatureState* f = state_of(r);
    return f ? f->filter : SHADOW_FILTER_DEFAULT;
}

// Zero or negative arguments leave the current value alone, so a caller can change one parameter
// by passing 0 for the others.
void renderer_set_shadow_light_params(Renderer* r, f32 strength, f32 bias, f32 normal_bias) {
    ShadowFeatureState* f = state_of(r);
    if (!f) return;
    if (strength > 0.0f) f->system.strength = strength;
    if (bias > 0.0f) f->system.bias = bias;
    if (normal_bias > 0.0f) f->system.normal_bias = normal_bias;
}

void renderer_set_shadow_light_angle(Renderer* r, f32 degrees) {
    ShadowFeatureState* f = state_of(r);
    // The factor is pi / 360, which halves the angle and converts it to radians in one step: 2
    // degrees becomes tan(0.01745), about 0.01746. Zero or less gives a light with no spread.
    if (f) f->light_angle = degrees > 0.0f ? tanf(degrees * 0.008726646f) : 0.0f;
}

void renderer_set_shadow_scene(Renderer* r, const f32 color[4], u32 cascade_count, const f32 splits[3],
                               f32 max_distance) {
    ShadowFeatureState* f = state_of(r);
    if (!f) return;
    memcpy(f->system.shadow_color, color, sizeof f->system.shadow_color);
    shadow_set_cascade_splits(&f->system, cascade_count, splits);
    shadow_set_max_distance(&f->system, max_distance);
    // Runs after the new count and splits are in place, because the cache mask and atlas are
    // worked out from them.
    refresh(f);
}

void renderer_set_shadow_fit_bounds(Renderer* r, const aabb* b) {
    ShadowFeatureState* f = state_of(r);
    if (!f || !b) return;
    // Reads the box as six floats in a row, which relies on max directly following min in aabb.
    const f32* v = &b->min.x;
    b32 any = 0;
    // An all-zero box means fit bounds are off; one non-zero coordinate is enough to turn them on.
    // A null box is ignored and does not turn them off.
    for (u32 i = 0; i < 6; ++i) any |= v[i] != 0.0f;
    // Skips repeated calls with the same box, or with none while already off. Otherwise a caller
    // setting it every frame would dirty all cached cascades each time.
    if (any == (b32)f->fit_bounds_on && (!any || memcmp(&f->fit_bounds, b, sizeof *b) == 0)) return;
    f->fit_bounds_on = any;
    f->fit_bounds = any ? *b : aabb{};
    shadow_cache_mark_dirty(&f->cache, 15u);
    refresh(f);
}

// Gives a zero box when fit bounds are off or the feature is missing; passing that back to the
// setter keeps them off.
void renderer_get_shadow_fit_bounds(aabb* out, Renderer* r) {
    const ShadowFeatureState* f = state_of(r);
    *out = f && f->fit_bounds_on ? f->fit_bounds : aabb{};
}

void renderer_set_shadow_static_cascades(Renderer* r, u32 mask) {
    ShadowFeatureState* f = state_of(r);
    if (!f) return;
    // The request is kept even while fit bounds or cache_all override it, and refresh returns to
    // it when they end.
    f->static_mask = mask & 15u;
    refresh(f);
}

void renderer_set_shadow_static_distance(Renderer* r, f32 distance) {
    ShadowFeatureState* f = state_of(r);
    if (!f) return;
    // A positive distance caches every cascade and also becomes the shadow distance; zero or less
    // goes back to static_mask.
    f->cache_all = distance > 0.0f;
    f->cache_all_distance = distance > 0.0f ? distance : 0.0f;
    if (f->cache_all) shadow_set_max_distance(&f->system, distance);
    shadow_cache_mark_dirty(&f->cache, 15u);
    refresh(f);
}

GpuTexture renderer_get_shadow_atlas(Renderer* r) {
    const ShadowFeatureState* f = state_of(r);
    return f ? shadow_atlas_depth_texture(&f->system) : GpuTexture{};
}
