// Fog: the distance fog "qv_fog" and the height fog "qv_height_fog", both owners of the
// `_QvFogInput` lighting slot; the lit shaders evaluate the block (qv_fog_read.hlsli).
#include "qv/src/engine/rendering/features/fog.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/renderer.h"

void height_fog_params_default(HeightFogParams* out) {
    *out = HeightFogParams{};
    out->density = 0.0025f;
    out->base_height = 0.0f;
    const u32 falloff_bits = 0x3e0d787du;  // 0.13815494: the density halves every ~5 units
    memcpy(&out->height_falloff, &falloff_bits, 4);
    out->albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
    out->anisotropy = 0.0f;
    out->start_distance = 0.0f;
    out->max_opacity = 1.0f;
    out->max_distance = 5000.0f;
    out->volume_distance = 64.0f;
    out->slice_uniformity = 0.75f;
}

QvFogInput fog_input_from_desc(const RendererFogDesc* desc) {
    QvFogInput in = {};
    in.color[0] = renderer_srgb_to_linear(desc->color.r);
    in.color[1] = renderer_srgb_to_linear(desc->color.g);
    in.color[2] = renderer_srgb_to_linear(desc->color.b);
    in.density = desc->density;
    in.start = desc->start;
    in.end = desc->end;
    in.mode = (u32)desc->mode;
    return in;
}

QvFogInput fog_input_from_height(const HeightFogParams* p, vec3 camera_forward) {
    QvFogInput in = {};
    in.color[0] = renderer_srgb_to_linear(p->albedo.r);
    in.color[1] = renderer_srgb_to_linear(p->albedo.g);
    in.color[2] = renderer_srgb_to_linear(p->albedo.b);
    in.density = p->density;
    in.start = p->start_distance;
    in.mode = RENDERER_FOG_HEIGHT;
    in.camera_forward[0] = camera_forward.x;
    in.camera_forward[1] = camera_forward.y;
    in.camera_forward[2] = camera_forward.z;
    in.base_height = p->base_height;
    in.height_falloff = p->height_falloff;
    in.anisotropy = p->anisotropy;
    in.max_distance = p->max_distance;
    in.max_opacity = p->max_opacity;
    return in;
}

f32 height_fog_optical_depth(const HeightFogParams* p, f32 y0, f32 u, f32 s) {
    const f32 y1 = y0 + u * s;
    const f32 y_low = fminf(y0, y1);
    const f32 au = fabsf(u);
    f32 below = 0.0f;
    if (p->base_height > y_low) below = au >= 1e-6f ? fminf(fmaxf((p->base_height - y_low) / au, 0.0f), s) : s;
    const f32 above = s - below;
    const f32 m = expf(-p->height_falloff * fmaxf(y_low - p->base_height, 0.0f));
    const f32 o = p->height_falloff * au * above;
    const f32 f = o >= 0.001f ? (1.0f - expf(-o)) / o : 1.0f - (0.5f - o / 6.0f) * o;
    return p->density * (below + m * above * f);
}

f32 height_fog_transmittance_from(const HeightFogParams* p, f32 camera_y, vec3 direction) {
    const f32 s0 = fmaxf(p->start_distance, 0.0f);
    const f32 s = fmaxf(p->max_distance - s0, 0.0f);
    const f32 y0 = camera_y + direction.y * s0;
    return fmaxf(1.0f - p->max_opacity, expf(-height_fog_optical_depth(p, y0, direction.y, s)));
}

f32 height_fog_phase(f32 g, f32 cos_theta) {
    const f32 g2 = g * g;
    const f32 base = fmaxf(1.0f + g2 - 2.0f * g * cos_theta, 1e-6f);
    return 3.0f * (1.0f - g2) * (1.0f + cos_theta * cos_theta) /
           (8.0f * 3.14159265f * (2.0f + g2) * base * sqrtf(base));
}

HeightFogSlices height_fog_slices(f32 near_plane, f32 far_plane, f32 volume_distance, f32 slice_uniformity) {
    HeightFogSlices s = {};
    const f32 n = near_plane;
    s.far_distance = fminf(n + volume_distance, far_plane);
    s.k = fmaxf(2.0f - 2.0f * slice_uniformity, 0.001f);
    const f32 l = log2f((s.far_distance - n) * s.k + 1.0f);
    const f32 inv_l = l > 0.0f ? 1.0f / l : 0.0f;
    s.encode[0] = log2f(s.k) * inv_l;
    s.encode[1] = inv_l;
    s.encode[2] = n - 1.0f / s.k;
    s.decode[0] = 1.0f / s.k;
    s.decode[1] = l;
    s.decode[2] = n - 1.0f / s.k;
    return s;
}

// ---------------------------------------------------------------------------
// Distance fog

void renderer_set_fog(Renderer* r, const RendererFogDesc* desc) {
    if (!desc) return;
    RendererFeatureHandle h = renderer_find_feature(&r->features, FOG_FEATURE_NAME);
    if (!h) {
        if (renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_FOG)) return;
        RendererFeatureDesc d = {};
        d.name = FOG_FEATURE_NAME;
        d.lighting_slots = RENDERER_LIGHTING_FOG;
        d.order = -1000000;
        h = renderer_add_feature(&r->features, &d);
        if (!h) return;
    }
    const QvFogInput in = fog_input_from_desc(desc);
    renderer_set_uniforms(r, h, FOG_INPUT_BLOCK, &in, sizeof in);
}

// ---------------------------------------------------------------------------
// Height fog

static HeightFogState* find_height(const Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, HEIGHT_FOG_FEATURE_NAME);
    return h ? (HeightFogState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// The block carries everything the lit shaders need, so it is written whenever the parameters
// change rather than per frame.
static void height_fog_write(Renderer* r, HeightFogState* s) {
    const QvFogInput in = fog_input_from_height(&s->params, vec3{0.0f, 0.0f, -1.0f});
    if (s->enabled) {
        renderer_set_uniforms(r, s->handle, FOG_INPUT_BLOCK, &in, sizeof in);
    } else {
        const QvFogInput off = {};
        renderer_set_uniforms(r, s->handle, FOG_INPUT_BLOCK, &off, sizeof off);
    }
}

static b32 height_fog_is_active(void* user) { return ((HeightFogState*)user)->enabled; }

static void height_fog_destroy(Renderer*, void* user) {
    HeightFogState* s = (HeightFogState*)user;
    const Allocator a = s->allocator;
    a.free(a.user, s);
}

RendererFeatureHandle renderer_height_fog_add(Renderer* r, Allocator* allocator, const HeightFogParams* params) {
    const RendererFeatureHandle old = renderer_find_feature(&r->features, FOG_FEATURE_NAME);
    if (old) renderer_remove_feature(&r->features, old);
    HeightFogState* s = (HeightFogState*)allocator->alloc(allocator->user, sizeof(HeightFogState), 16, 1);
    if (!s) return 0;
    if (params) s->params = *params;
    else height_fog_params_default(&s->params);
    s->allocator = *allocator;
    s->enabled = 1;
    RendererFeatureDesc d = {};
    d.name = HEIGHT_FOG_FEATURE_NAME;
    d.user_data = s;
    d.destroy = height_fog_destroy;
    d.is_active = height_fog_is_active;
    d.lighting_slots = RENDERER_LIGHTING_FOG;
    d.order = -1000000;
    s->handle = renderer_add_feature(&r->features, &d);
    if (!s->handle) {
        allocator->free(allocator->user, s);
        return 0;
    }
    height_fog_write(r, s);
    return s->handle;
}

void renderer_get_height_fog_params(HeightFogParams* out, const Renderer* r) {
    const HeightFogState* s = find_height(r);
    if (s) *out = s->params;
    else height_fog_params_default(out);
}

void renderer_set_height_fog_params(Renderer* r, const HeightFogParams* params) {
    HeightFogState* s = find_height(r);
    if (!s || !params) return;
    s->params = *params;
    height_fog_write(r, s);
}

b32 renderer_height_fog_active(const Renderer* r) {
    const HeightFogState* s = find_height(r);
    return s && s->enabled;
}

void renderer_height_fog_set_enabled(Renderer* r, b32 enabled) {
    HeightFogState* s = find_height(r);
    if (!s) return;
    s->enabled = enabled ? 1 : 0;
    height_fog_write(r, s);
}

f32 renderer_height_fog_transmittance(const Renderer* r, f32 camera_y, vec3 direction) {
    const HeightFogState* s = find_height(r);
    if (!s || !s->enabled) return 1.0f;
    return height_fog_transmittance_from(&s->params, camera_y, direction);
}
