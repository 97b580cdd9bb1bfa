// Standard materials: pipelines and the lit model on the CPU.
#include "qv/src/engine/rendering/standard_material.h"

#include <math.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv_shaders.h"

// A change that shifts a checked size or offset stops the build, so the struct and the layout
// expected of it have to be changed together.
static_assert(sizeof(StandardSceneParams) == STANDARD_SCENE_PARAMS_SIZE, "scene block layout");
static_assert(offsetof(StandardSceneParams, lights) == 336 && offsetof(StandardSceneParams, ambient_color) == 464 &&
                  offsetof(StandardSceneParams, light_count) == 480 &&
                  offsetof(StandardSceneParams, camera_position) == 256,
              "scene block layout");
static_assert(sizeof(StandardFinalParams) == STANDARD_FINAL_PARAMS_SIZE, "final block layout");
static_assert(offsetof(StandardFinalParams, post_exposure) == 28 && offsetof(StandardFinalParams, gamma) == 80 &&
                  offsetof(StandardFinalParams, flash) == 96 && offsetof(StandardFinalParams, fade) == 176 &&
                  offsetof(StandardFinalParams, edge_tint2) == 192 && offsetof(StandardFinalParams, dither) == 224,
              "final block layout");

// Writes only the first two elements of output_size and leaves the rest to the empty initialiser,
// so a field whose neutral value is anything else has to be set here.
StandardFinalParams standard_final_params_neutral(u32 width, u32 height) {
    StandardFinalParams p = {};
    p.output_size[0] = (f32)width;
    p.output_size[1] = (f32)height;
    return p;
}

// A material's pipeline from its built-in variant blob, with the render state of its passes.
static GpuPipelineDesc from_variant(const ShaderVariantBlobAsset* blob, const char* name,
                                    ShaderPipelineStateBlob state) {
    GpuPipelineDesc d;
    const b32 ok = renderer_pipeline_desc_from_blob(blob, name, &state, &d);
    // Callers receive the description by value and have no failure path, so an unreadable built-in
    // blob is treated as a programming error.
    QV_ASSERT_MSG(ok, "built-in variant '%' does not read", name);
    return d;
}

// Skips the device check that standard_lit_desc makes. Even where both pick the same blob they
// return different objects, so a change made through one pointer does not show in the other.
GpuPipelineDesc* standard_lit_bindless_desc() {
    static GpuPipelineDesc d =
        from_variant(standard_static_bindless_variant_blob(), "standard_static", {GPU_CULL_BACK, 1, 1});
    return &d;
}

// A lit material's record: its bindless variant where the device has the tables, else its
// per-binding twin.
static GpuPipelineDesc lit_variant(const ShaderVariantBlobAsset* bindless, const ShaderVariantBlobAsset* per_binding,
                                   const char* name) {
    // Callers keep the result in a static, so the device's answer at the first request holds for
    // the rest of the run.
    return from_variant(gpu_bindless_supported() ? bindless : per_binding, name, {GPU_CULL_BACK, 1, 1});
}

GpuPipelineDesc* standard_lit_desc() {
    static GpuPipelineDesc d =
        lit_variant(standard_static_bindless_variant_blob(), standard_static_variant_blob(), "standard_static");
    return &d;
}

GpuPipelineDesc* standard_skinned_desc() {
    static GpuPipelineDesc d = lit_variant(standard_skinned_bindless_variant_blob(), standard_skinned_variant_blob(),
                                           "standard_skinned");
    return &d;
}

GpuPipelineDesc* standard_blendshape_gbuffer_desc() {
    static GpuPipelineDesc d = lit_variant(standard_blendshape_gbuffer_bindless_variant_blob(),
                                           standard_blendshape_gbuffer_variant_blob(), "standard_blendshape_gbuffer");
    return &d;
}

GpuPipelineDesc* standard_material_variant_desc(u32 material, u32 variant) {
    // Material indexes arrays of three entries in the order static, skinned, blend shape; anything
    // outside the material or variant range yields null instead of a read past them.
    if (material > STANDARD_MATERIAL_BLENDSHAPE || variant >= STANDARD_VARIANT_COUNT) return nullptr;
    if (variant == STANDARD_VARIANT_PLAIN) {
        // Plain variants reuse the descriptions of the single-purpose functions, so this returns
        // the same pointer as, for example, standard_lit_desc().
        GpuPipelineDesc* (*plain[])() = {standard_lit_desc, standard_skinned_desc, standard_blendshape_gbuffer_desc};
        return plain[material]();
    }
    // Bindless and per-binding blobs of the variants: G-buffer, temporal upscaler, and each of
    // the three with view modes.
    struct Blobs {
        const ShaderVariantBlobAsset* (*bindless)();
        const ShaderVariantBlobAsset* (*per_binding)();
    };
    const Blobs gbuffer[3] = {
        {standard_static_gbuffer_bindless_variant_blob, standard_static_gbuffer_variant_blob},
        {standard_skinned_gbuffer_bindless_variant_blob, standard_skinned_gbuffer_variant_blob},
        {standard_blendshape_gbuffer_gbuffer_bindless_variant_blob, standard_blendshape_gbuffer_gbuffer_variant_blob},
    };
    const Blobs taau[3] = {
        {standard_static_taau_bindless_variant_blob, standard_static_taau_variant_blob},
        {standard_skinned_taau_bindless_variant_blob, standard_skinned_taau_variant_blob},
        {standard_blendshape_gbuffer_taau_bindless_variant_blob, standard_blendshape_gbuffer_taau_variant_blob},
    };
    const Blobs view_modes[3] = {
        {standard_static_view_modes_bindless_variant_blob, standard_static_view_modes_variant_blob},
        {standard_skinned_view_modes_bindless_variant_blob, standard_skinned_view_modes_variant_blob},
        {standard_blendshape_gbuffer_view_modes_bindless_variant_blob, standard_blendshape_gbuffer_view_modes_variant_blob},
    };
    const Blobs gbuffer_view_modes[3] = {
        {standard_static_gbuffer_view_modes_bindless_variant_blob, standard_static_gbuffer_view_modes_variant_blob},
        {standard_skinned_gbuffer_view_modes_bindless_variant_blob, standard_skinned_gbuffer_view_modes_variant_blob},
        {standard_blendshape_gbuffer_gbuffer_view_modes_bindless_variant_blob,
         standard_blendshape_gbuffer_gbuffer_view_modes_variant_blob},
    };
    const Blobs taau_view_modes[3] = {
        {standard_static_taau_view_modes_bindless_variant_blob, standard_static_taau_view_modes_variant_blob},
        {standard_skinned_taau_view_modes_bindless_variant_blob, standard_skinned_taau_view_modes_variant_blob},
        {standard_blendshape_gbuffer_taau_view_modes_bindless_variant_blob,
         standard_blendshape_gbuffer_taau_view_modes_variant_blob},
    };
    // Rows must stay in the order of the STANDARD_VARIANT values. The first is null because the
    // plain variant has already returned.
    const Blobs* table[STANDARD_VARIANT_COUNT] = {nullptr,    gbuffer,           taau,
                                                  view_modes, gbuffer_view_modes, taau_view_modes};
    static const char* names[3] = {"standard_static", "standard_skinned", "standard_blendshape_gbuffer"};
    static GpuPipelineDesc made[STANDARD_VARIANT_COUNT][3];
    static b32 built[STANDARD_VARIANT_COUNT][3] = {};
    // Each pair is built on its first request and then served from the static array, so its
    // pointer stays the same. Variant 4 with material 1 reads gbuffer_view_modes[1] and is named
    // "standard_skinned"; the name does not tell variants apart.
    if (!built[variant][material]) {
        const Blobs& b = table[variant][material];
        made[variant][material] = lit_variant(b.bindless(), b.per_binding(), names[material]);
        built[variant][material] = 1;
    }
    return &made[variant][material];
}

GpuPipelineDesc* standard_flat_desc() {
    // The lit variant's vertex stage and tables with the flat-colour fragment stage.
    static GpuPipelineDesc d = [] {
        // Works on a copy, so the lit description keeps its own fragment stage and bindings.
        GpuPipelineDesc r = *standard_lit_desc();
        r.name = "standard_flat";
        r.fs_code = qv_shaders_flat_color_ps;
        // The copied length belongs to the lit fragment code and must not stay with the
        // replacement.
        r.fs_code_len = 0;
        r.texture_binding_count = 0;
        r.sampler_binding_count = 0;
        return r;
    }();
    return &d;
}

GpuPipelineDesc* standard_final_desc() {
    static GpuPipelineDesc d = from_variant(standard_final_variant_blob(), "standard_final", {GPU_CULL_NONE, 0, 0});
    return &d;
}

GpuPipelineDesc* standard_final_fx_desc() {
    static GpuPipelineDesc d =
        from_variant(standard_final_fx_variant_blob(), "standard_final_fx", {GPU_CULL_NONE, 0, 0});
    return &d;
}

// The first call builds both descriptions whatever bloom is, so both blobs have to read.
GpuPipelineDesc* standard_final_plain_desc(b32 bloom) {
    static GpuPipelineDesc plain =
        from_variant(standard_final_plain_variant_blob(), "standard_final_plain", {GPU_CULL_NONE, 0, 0});
    static GpuPipelineDesc with_bloom =
        from_variant(standard_final_plain_bloom_variant_blob(), "standard_final_plain_bloom", {GPU_CULL_NONE, 0, 0});
    return bloom ? &with_bloom : &plain;
}

// ---------------------------------------------------------------------------
// The lit model

static f32 dot3(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static f32 saturate(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Sums GGX specular and Lambert diffuse over the directional lights, then adds ambient and
// emissive light. The normal and to_eye must be unit length, as they are not normalised here. The
// result is linear in the light intensities and is not clamped to 1.
void standard_lit_shade(const StandardShadeInput* in, const StandardSceneParams* scene, f32 out[3]) {
    const f32 PI = 3.14159265f;
    const f32 metallic = saturate(in->metallic);
    // Smoothness 1 would otherwise give a2 = 0, and with nh = 1 the distribution below would
    // become 0 / 0. Smoothness 0.5 gives r = 0.5, a = 0.25 and a2 = 0.0625.
    const f32 r = fmaxf(1.0f - saturate(in->smoothness), 0.045f);
    const f32 a = r * r;
    const f32 a2 = a * a;
    const f32* n = in->normal;
    const f32* v = in->to_eye;
    // The floor covers normals turned away from the eye: a negative value could cancel the
    // denominator of vis and push e5 above 1.
    const f32 nv = fmaxf(dot3(n, v), 1e-4f);
    f32 f0[3], c[3];
    for (int k = 0; k < 3; ++k) {
        // Metals tint their reflection and lose their diffuse part. Base colour 0.8 at metallic
        // 0.5 gives f0 = 0.42 and c = 0.4.
        f0[k] = 0.04f + (in->base_color[k] - 0.04f) * metallic;
        c[k] = in->base_color[k] * (1.0f - metallic);
        out[k] = 0.0f;
    }
    const u32 count = scene->light_count < 4 ? scene->light_count : 4;
    for (u32 i = 0; i < count; ++i) {
        const StandardDirectionalLight* light = &scene->lights[i];
        // The stored direction is the way the light travels, so it is negated to point at the
        // light. It may have any length except zero, which cannot be normalised.
        f32 l[3] = {-light->direction[0], -light->direction[1], -light->direction[2]};
        const f32 ll = sqrtf(dot3(l, l));
        for (f32& x : l) x /= ll;
        const f32 nl = saturate(dot3(n, l));
        if (nl <= 0.0f) continue;
        f32 h[3] = {v[0] + l[0], v[1] + l[1], v[2] + l[2]};
        const f32 hl = sqrtf(dot3(h, h));
        for (f32& x : h) x /= hl;
        const f32 nh = saturate(dot3(n, h));
        const f32 vh = saturate(dot3(v, h));
        const f32 d_den = nh * nh * (a2 - 1.0f) + 1.0f;
        const f32 d = a2 / (PI * d_den * d_den);
        // The Smith visibility term already contains the 1 / (4 nl nv) of the specular formula, so
        // no further division follows. At nl = nv = 1 it is 0.25. The skip of nl = 0 above keeps
        // the denominator positive.
        const f32 vis = 0.5f / (nl * sqrtf(nv * nv * (1.0f - a2) + a2) + nv * sqrtf(nl * nl * (1.0f - a2) + a2));
        const f32 k5 = powf(1.0f - vh, 5.0f);
        for (int k = 0; k < 3; ++k) {
            const f32 f = f0[k] + (1.0f - f0[k]) * k5;
            // Diffuse carries no 1 / PI, and the PI here scales specular to match. With base
            // colour 0.5, metallic 0, smoothness 0.5 and all vectors aligned, PI * d = 16, so a
            // unit light adds 0.5 + 16 * 0.25 * 0.04 = 0.66.
            out[k] += (c[k] + PI * d * vis * f) * light->color[k] * light->intensity * nl;
        }
    }
    const f32 e5 = powf(1.0f - nv, 5.0f);
    for (int k = 0; k < 3; ++k) {
        const f32 ambient = scene->ambient_color[k] * scene->ambient_intensity;
        // Roughness limits the rise of reflection at grazing angles: with f0 = 0.04 and r = 0.5 it
        // approaches 0.5 instead of 1, and the fmaxf keeps it from falling below f0 on very rough
        // surfaces.
        const f32 fa = f0[k] + (fmaxf(1.0f - r, f0[k]) - f0[k]) * e5;
        // One ambient colour serves as both diffuse and reflected surroundings; what fa reflects
        // is taken from the diffuse share.
        out[k] += c[k] * (1.0f - fa) * ambient + fa * ambient + in->emissive[k];
    }
}
