// "qv_sky": environment light and skybox (sky.h).
#include "qv/src/engine/rendering/features/sky.h"

#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/ibl_precompute.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/reflect.h"

namespace {

// Keeps one prefiltered environment cube current from a static or a dynamic source, and feeds it
// with its intensities to the ambient lighting uniforms and the skybox draw. Setters record ids
// and intensities in the shared SkyState; sky_prepare later turns a pending static source into the
// cube, while a dynamic source is built at once if possible and otherwise retried there. An active
// dynamic source holds static builds back until it is dropped. A descriptor of -1 means there is
// no environment. renderer_sky_add must come first, because the setters and getters look the state
// up by feature name.
b32 live(GpuTexture t) { return t.generation != 0; }

SkyState* sky_of(Renderer* r) { return feature_state<SkyState>(r, SKY_FEATURE_NAME); }

// Ambient and specular are plain state that sky_ambient_input reads each frame; the skybox value
// lives in the default material instead. A custom skybox material is therefore not affected by it.
void set_intensities(Renderer* r, SkyState* s, f32 ambient, f32 specular, f32 skybox) {
    s->ambient_intensity = ambient;
    s->specular_intensity = specular;
    if (s->default_material) material_set_float(&r->materials, s->default_material, "intensity", skybox);
}

void publish_env(Renderer* r, SkyState* s, u64 value) { renderer_feature_set_output(&r->features, s->handle, "qv_env", value); }

// Builds the prefiltered cube from a source (inside a frame); 1 when it holds the source.
b32 rebuild(SkyState* s, u64 source, u32 flags, b32 force) {
    // Clearing the built mark makes the update run even for a source handle it has already
    // processed, as when a dynamic cube is redrawn in place.
    if (force) s->ibl.built = 0;
    if (!lighting_skybox_update(&s->ibl, LightingSkyboxSource{source, (b32)(flags & 1u)})) return 0;
    // Reached only after a successful update, so a source that is not ready leaves the previous
    // descriptor in use.
    s->descriptor = (i32)lighting_skybox_cube_descriptor(&s->ibl);
    return 1;
}

void drop_asset_cube(SkyState* s) {
    if (!live(s->asset_cube)) return;
    const u64 id = gpu_texture_id(s->asset_cube);
    // The ids must be forgotten before the texture is destroyed: last_static is queued again when
    // a dynamic source goes, and pending_static is read by sky_prepare, so either could otherwise
    // name a dead texture.
    if (s->last_static == id) s->last_static = 0;
    if (s->pending_static == id) s->pending_static = 0;
    gpu_destroy_texture(s->asset_cube);
    s->asset_cube = {};
}

// The default skybox material's description: the built-in record (its per-binding twin on devices
// without bindless tables), finalized for a skybox, with its three properties, the clouds laid
// over it ("qv_clouds", bound by the clouds feature) and the height fog's volume in front.
MaterialDesc skybox_material_desc() {
    MaterialDesc d = {};
    d.pipeline = *standard_skybox_desc();
    renderer_finalize_skybox_material_pipeline(&d.pipeline);
    // The offsets below fill these 8 slots without gaps: tint takes 0 to 3, intensity 4, cubemap
    // 5, qv_clouds 6 and the fog volume 7. A new property needs a larger size as well as its own
    // offset.
    d.material_data_size = 8;
    MaterialPropertyDesc* p = d.properties;
    p[0] = {};
    p[0].name = "tint";
    p[0].type = MAT_PROP_COLOR4;
    p[1] = {};
    p[1].name = "intensity";
    p[1].type = MAT_PROP_FLOAT;
    p[1].offset = 4;
    p[2] = {};
    p[2].name = "cubemap";
    p[2].type = MAT_PROP_TEXTURE;
    p[2].offset = 5;
    p[2].default_texture = TEX_DEFAULT_WHITE;
    p[2].texture_kind = MAT_TEXTURE_CUBE;
    p[3] = {};
    p[3].name = "qv_clouds";
    p[3].type = MAT_PROP_TEXTURE;
    p[3].offset = 6;
    p[3].default_texture = TEX_DEFAULT_BLACK;
    d.property_count = 4;
    feature_fog_volume_property(&d, 7);
    d.texture_count = 3;
    d.textures[0] = {"cubemap", 0, 0, 0};
    d.textures[1] = {"qv_clouds", 1, 0, 0};
    d.textures[2] = {FOG_VOLUME_OUTPUT, 2, 0, 0};
    return d;
}

// The split-sum table as an RGBA16F texture: (scale, bias, 0, 1).
GpuTexture make_brdf_table() {
    // The three arrays sit on the stack: at size 32 they take 8 KB, 16 KB and 8 KB. Raising
    // SKY_BRDF_SIZE grows that with its square.
    f32 table[SKY_BRDF_SIZE * SKY_BRDF_SIZE * 2];
    ibl_integrate_brdf_lut(table, SKY_BRDF_SIZE, SKY_BRDF_SAMPLES);
    f32 rgba[SKY_BRDF_SIZE * SKY_BRDF_SIZE * 4];
    for (u32 i = 0; i < SKY_BRDF_SIZE * SKY_BRDF_SIZE; ++i) {
        // Widens two floats per texel to four. Texel 5, for example, reads table[10] and table[11]
        // and writes rgba[20] to rgba[23].
        rgba[4 * i + 0] = table[2 * i];
        rgba[4 * i + 1] = table[2 * i + 1];
        rgba[4 * i + 2] = 0.0f;
        rgba[4 * i + 3] = 1.0f;
    }
    u16 halves[SKY_BRDF_SIZE * SKY_BRDF_SIZE * 4];
    ibl_float_to_half_rgba(rgba, halves, SKY_BRDF_SIZE * SKY_BRDF_SIZE);
    GpuTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_2D;
    d.format = GPU_TEXTURE_FORMAT_RGBA16F;
    d.width = d.height = SKY_BRDF_SIZE;
    d.data = halves;
    d.data_size = sizeof halves;
    d.name = "sky: brdf_table";
    return gpu_make_texture_mips(&d);
}

void asset_hook(AssetSystem* assets, AssetHandle handle, void* user) {
    Renderer* r = (Renderer*)user;
    SkyState* s = sky_of(r);
    // Only the asset now in use matters; a null description takes the clearing path, which drops
    // its cube, the pending build and the skybox material.
    if (s && handle && handle == s->env_asset) renderer_set_environment(r, assets, nullptr);
}

void sky_prepare(Renderer* r, void*, void* user) {
    SkyState* s = (SkyState*)user;
    // A dynamic source returns early even when nothing is pending, so a queued static source stays
    // queued and is built once the dynamic one has been dropped.
    if (s->dynamic_source) {
        if (s->dynamic_pending && gpu_texture_is_ready(gpu_texture_from_id(s->dynamic_source)) &&
            rebuild(s, s->dynamic_source, 0, 1))
            s->dynamic_pending = 0;
        return;
    }
    // Both early exits keep pending_static set, so a texture still uploading or a build that fails
    // is tried again at the next prepare.
    if (!s->pending_static || !gpu_texture_is_ready(gpu_texture_from_id(s->pending_static))) return;
    if (!rebuild(s, s->pending_static, s->pending_flags, 0)) return;
    publish_env(r, s, gpu_texture_id(lighting_skybox_cube(&s->ibl)));
    renderer_note_lighting_change(r);  // a new sky and its light, all at once
    s->last_static = s->pending_static;
    // With an asset environment, a finished static build selects the default skybox, replacing any
    // material set before. A source given as a plain cubemap, with no asset set, leaves the choice
    // alone.
    if (s->env_asset) s->skybox_material = s->default_material;
    s->pending_static = 0;
}

void sky_record(Renderer* r, void* phase_context, void* user) {
    SkyState* s = (SkyState*)user;
    // Uploaded before the early return below, because lighting needs the ambient values even when
    // no skybox is drawn.
    const SkyAmbientInput in = sky_ambient_input(s, r->exposure_multiplier);
    renderer_set_uniforms(r, s->handle, "_QvAmbientInput", &in, sizeof in);
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    if (!s->skybox_material || !p || !p->camera) return;
    f32 view[16];
    feature_sky_view_matrix(r, view);
    renderer_set_uniforms(r, s->handle, "_QvSkyView", view, sizeof view);
    GpuBindings b = {};
    if (renderer_bind_material(r, s->skybox_material, &b)) gpu_draw(3, 1);
}

void sky_destroy(Renderer* r, void* user) {
    SkyState* s = (SkyState*)user;
    // The hook is registered with r as its user value, so removal passes the same pair. It goes
    // first, before the state it looks up is torn down.
    if (s->assets) asset_type_hooks_remove(s->assets, asset_hook, r);
    lighting_skybox_destroy(&s->ibl);
    drop_asset_cube(s);
    if (live(s->brdf)) gpu_destroy_texture(s->brdf);
    // The allocator pointer is copied out because the memset wipes the one in the state. An
    // allocator without a free function is allowed.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

}  // namespace

// Builds the uniform block without touching the state. With exposure 0.5, ambient intensity 2 and
// red irradiance 3, intensity becomes 1 and irradiance_scale[0] becomes 1.5; with the flag off the
// scales stay zero from the initializer.
SkyAmbientInput sky_ambient_input(const SkyState* s, f32 exposure) {
    SkyAmbientInput in = {};
    in.cubemap_idx = s->descriptor >= 0 ? (u32)s->descriptor : SKY_NO_ENVIRONMENT;
    in.intensity = exposure * s->ambient_intensity;
    // Follows dynamic_source itself, so the dynamic strength applies from the moment the source is
    // set, even while its cube is still pending.
    in.specular_intensity = exposure * (s->dynamic_source ? s->dynamic_specular : s->specular_intensity);
    in.irradiance_sh = s->irradiance_on ? 1u : 0u;
    if (s->irradiance_on)
        for (u32 c = 0; c < 3; ++c) in.irradiance_scale[c] = exposure * s->irradiance[c];
    return in;
}

RendererFeatureHandle renderer_sky_add(Renderer* r, Allocator* allocator) {
    SkyState* s = feature_alloc<SkyState>(allocator);
    s->allocator = allocator;
    // Zero is a valid descriptor index, so "no environment" has to be set explicitly as -1.
    s->descriptor = -1;
    LightingSkyboxDesc ibl = {};
    ibl.no_preview = 1;
    lighting_skybox_init(&s->ibl, &ibl);
    s->brdf = make_brdf_table();
    if (r->gbuffer) {
        QV_INFO("features", SKY_MSG_NO_GBUFFER_SKYBOX);
    } else {
        const MaterialDesc md = skybox_material_desc();
        s->default_material = renderer_create_material(r, &md);
        const ColorF32 white = {1, 1, 1, 1};
        material_set_color4(&r->materials, s->default_material, "tint", &white);
    }
    set_intensities(r, s, SKY_DEFAULT_INTENSITY, SKY_DEFAULT_INTENSITY, SKY_DEFAULT_INTENSITY);

    RendererFeatureDesc d = {};
    d.name = SKY_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_HDR_BACKGROUND] = sky_record;
    d.prepare = sky_prepare;
    d.destroy = sky_destroy;
    d.outputs[0] = {"qv_env", MAT_TEXTURE_CUBE, TEX_DEFAULT_WHITE};
    d.outputs[1] = {"qv_brdf", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.lighting_slots = 8u | 16u;
    d.order = -1000000;
    // Publishing outputs needs the handle returned here, which is why qv_env and qv_brdf are set
    // further down.
    s->handle = renderer_add_feature(&r->features, &d);
    if (!s->handle) {
        lighting_skybox_destroy(&s->ibl);
        if (live(s->brdf)) gpu_destroy_texture(s->brdf);
        if (allocator->free) allocator->free(allocator->user, s);
        return 0;
    }
    const GpuTexture cube = lighting_skybox_cube(&s->ibl);
    if (s->default_material) material_set_texture(&r->materials, s->default_material, "cubemap", cube);
    // The cube is published while the descriptor is still -1, so the ambient input reports no
    // environment until a first build succeeds.
    publish_env(r, s, gpu_texture_id(cube));
    renderer_feature_set_output(&r->features, s->handle, "qv_brdf", gpu_texture_id(s->brdf));
    s->assets = r->settings->assets;
    if (s->assets) asset_type_hooks_add(s->assets, reflect_type_hash("HdrEnvironmentBlobAsset"), asset_hook, r);
    return s->handle;
}

b32 renderer_set_environment(Renderer* r, AssetSystem* assets, const RendererEnvironmentDesc* desc) {
    SkyState* s = sky_of(r);
    if (!s) return 0;
    const RendererEnvironmentDesc e = desc ? *desc : RendererEnvironmentDesc{};
    // A null description arrives here as asset 0. An active dynamic source keeps its descriptor
    // and published cube; the static ids and the skybox material are cleared either way.
    if (!e.asset) {
        drop_asset_cube(s);
        s->pending_static = 0;
        s->env_asset = 0;
        s->last_static = 0;
        if (!s->dynamic_source) {
            s->descriptor = -1;
            publish_env(r, s, 0);
        }
        s->skybox_material = 0;
        return 1;
    }
    f32 intensity = e.intensity;
    if (e.asset != s->env_asset) {
        QV_ASSERT_MSG(assets && asset_is_ready(assets, e.asset), SKY_MSG_ASSET_NOT_LOADED);
        const HdrEnvironmentBlobAsset* blob = (const HdrEnvironmentBlobAsset*)asset_get_data(assets, e.asset);
        u32 size = 0;
        const void* payload = asset_ref_get_payload(assets, &blob->cubemap, &size);
        // Tested before the old cube is dropped, so an asset without a payload leaves the current
        // environment as it was.
        if (!payload || !size) return 0;
        drop_asset_cube(s);
        s->asset_cube = gpu_make_cubemap_ktx(payload, size);
        if (!live(s->asset_cube)) return 0;
        s->pending_static = gpu_texture_id(s->asset_cube);
        s->pending_flags = 0;
        s->env_asset = e.asset;
        // Written as a negated comparison so that NaN, like zero or a negative value, falls back
        // to the asset's own intensity.
        if (!(intensity > 0.0f)) intensity = blob->intensity;
    } else if (!(intensity > 0.0f)) {
        return 1;
    }
    set_intensities(r, s, intensity, intensity, intensity);
    return 1;
}

void renderer_set_environment_cubemap(Renderer* r, GpuTexture cube, f32 intensity, f32 specular_intensity,
                                      f32 skybox_intensity) {
    SkyState* s = sky_of(r);
    if (!s || !live(cube)) return;
    // Only the id is kept and ownership stays with the caller. The build happens in sky_prepare,
    // and the id may be used again after a dynamic source is dropped, so the texture has to live
    // that long.
    s->pending_static = gpu_texture_id(cube);
    s->pending_flags = 0;
    set_intensities(r, s, intensity, specular_intensity, skybox_intensity);
}

void renderer_set_skybox_material(Renderer* r, u64 material) {
    SkyState* s = sky_of(r);
    if (!s) return;
    if (material) {
        const MaterialPipelineState st = renderer_material_pipeline_state(r, material);
        // A pipeline whose state cannot be read passes the check, and material 0, which turns the
        // skybox off, skips it.
        QV_ASSERT_MSG(!st.valid || (!st.depth_test && !st.depth_write && st.cull_mode == GPU_CULL_NONE),
                      SKY_MSG_SKYBOX_STATE);
    }
    if (material != s->skybox_material) renderer_note_lighting_change(r);
    s->skybox_material = material;
}

void renderer_finalize_skybox_material_pipeline(GpuPipelineDesc* desc) {
    desc->cull_mode = GPU_CULL_NONE;
    desc->depth_test = 0;
    desc->depth_write = 0;
}

u64 renderer_get_default_skybox_material(Renderer* r) {
    SkyState* s = sky_of(r);
    return s ? s->default_material : 0;
}

RendererEnvironment renderer_get_environment(Renderer* r) {
    SkyState* s = sky_of(r);
    if (!s || s->descriptor < 0) return RendererEnvironment{};
    return RendererEnvironment{gpu_texture_id(lighting_skybox_cube(&s->ibl)),
                               s->dynamic_source ? s->dynamic_specular : s->specular_intensity};
}

u64 renderer_get_environment_asset(Renderer* r) {
    SkyState* s = sky_of(r);
    return s ? s->env_asset : 0;
}

void renderer_set_sky_irradiance(Renderer* r, b32 enabled, const f32 rgb[3]) {
    SkyState* s = sky_of(r);
    if (!s) return;
    s->irradiance_on = enabled ? 1u : 0u;
    // Disabling zeroes the stored colour. Enabling with a null rgb keeps the flag on with a colour
    // of zero.
    for (u32 c = 0; c < 3; ++c) s->irradiance[c] = enabled && rgb ? rgb[c] : 0.0f;
}

void renderer_sky_set_dynamic_environment(Renderer* r, u64 source, f32 specular_intensity, b32 force) {
    SkyState* s = sky_of(r);
    if (!s) return;
    // Stored before the early returns, so repeating the same source still updates its specular
    // strength.
    s->dynamic_specular = specular_intensity;
    if (gpu_handle_generation(source)) {
        if (!force && source == s->dynamic_source) return;
        s->dynamic_source = source;
        // A failed build is not lost: the pending mark makes sky_prepare retry it once the texture
        // is ready.
        s->dynamic_pending = !rebuild(s, source, 0, 1);
        if (!s->dynamic_pending) publish_env(r, s, gpu_texture_id(lighting_skybox_cube(&s->ibl)));
        return;
    }
    if (!s->dynamic_source) return;
    s->dynamic_source = 0;
    s->dynamic_pending = 0;
    // On dropping the dynamic source, a static source already waiting wins; otherwise the last one
    // built is queued again. With neither, the descriptor returns to -1 and the output is cleared.
    if (s->last_static && !s->pending_static) {
        s->pending_static = s->last_static;
    } else if (!s->last_static && !s->pending_static) {
        s->descriptor = -1;
        publish_env(r, s, 0);
    }
}
