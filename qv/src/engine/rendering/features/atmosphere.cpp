// "qv_atmosphere": the sky atmosphere feature (atmosphere.h).
#include "qv/src/engine/rendering/features/atmosphere.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"

namespace {

// The lookup goes by feature name on each call, and callers take a null result to mean that the
// feature was never added.
AtmosphereState* atmosphere_of(Renderer* r) { return feature_state<AtmosphereState>(r, ATMOSPHERE_FEATURE_NAME); }

// The comparison is strict, so equal radii are refused, and a NaN in either radius fails it too.
b32 radii_valid(const SkyAtmosphereParams* p) { return p->bottom_radius_km < p->top_radius_km; }

// Names the current textures and the SH buffer under this feature's handle, so it needs s->handle
// to be set. set_quality calls it again after changing the LUTs, which keeps the outputs pointing
// at the live textures.
void publish(Renderer* r, AtmosphereState* s) {
    RendererFeatureRegistry* f = &r->features;
    renderer_feature_set_output(f, s->handle, "qv_sky_view_lut", gpu_texture_id(s->sky.sky_view));
    renderer_feature_set_output(f, s->handle, "qv_sky_transmittance_lut", gpu_texture_id(s->sky.transmittance));
    renderer_feature_set_output(f, s->handle, "qv_sky_multi_scattering_lut", gpu_texture_id(s->sky.multi_scattering));
    renderer_feature_set_output(f, s->handle, "qv_sky_aerial", gpu_texture_id(s->sky.aerial));
    renderer_feature_publish_buffer(f, s->handle, "_QvSkySh", s->sky.sh.id);
}

// The sun's colour factor at radius r for a light travelling along `direction`.
void sun_factor(f32 out[3], const SkyAtmosphere* sky, f32 r, const f32 direction[3]) {
    const f32 len = sqrtf(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    // The light's direction points away from the sun, so the negated y over the length is the
    // cosine between up and the sun: a light travelling along (0, -2, 0) gives 1, the zenith. A
    // zero vector also counts as overhead, which avoids a division by zero.
    const f32 c = len > 0.0f ? -direction[1] / len : 1.0f;
    sky_atmosphere_transmittance(out, sky, r, c, ATMOSPHERE_SUN_SAMPLES);
    const f32 v = sky_atmosphere_sun_visibility(sky, r, c);
    for (u32 k = 0; k < 3; ++k) out[k] *= v;
}

// The callback that renderer_atmosphere_add registers as the main light's source. It takes the
// camera's height as the altitude, or 0 without a camera, so the sun's tint follows the viewer and
// not the lit point.
void main_light(void* user, const RendererMainLight* light, const Camera* camera, f32 out[3]) {
    const AtmosphereState* s = (const AtmosphereState*)user;
    const f32 r = sky_atmosphere_altitude_to_radius(&s->sky, camera ? camera->pos.y : 0.0f);
    sun_factor(out, &s->sky, r, light->direction);
}

// Runs once per frame before the shadows: it stores the sun for background, updates the sky, sets
// both uniform blocks, and then refreshes the captured environment if there is a cube.
void before_shadows(Renderer* r, void* phase_context, void* user) {
    AtmosphereState* s = (AtmosphereState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    const RendererMainLight light = renderer_get_main_light(r);
    // Without a valid light the vector toward the sun points straight down with zero illuminance,
    // so the sun sits below the ground and adds no light. A light with a zero-length direction
    // keeps this vector too, but has its own illuminance.
    f32 sun[3] = {0.0f, -1.0f, 0.0f};
    f32 illuminance[3] = {0.0f, 0.0f, 0.0f};
    if (light.valid) {
        const f32* d = light.direction;
        const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 0.0f)
            for (u32 k = 0; k < 3; ++k) sun[k] = -d[k] / len;
        for (u32 k = 0; k < 3; ++k) illuminance[k] = light.color[k] * light.intensity;
    }
    memcpy(s->sun_direction, sun, sizeof sun);
    memcpy(s->sun_illuminance, illuminance, sizeof illuminance);
    const Camera* cam = p ? p->camera : nullptr;
    SkyAtmosphereInputs in = {};
    memcpy(in.sun_direction, sun, sizeof sun);
    if (cam) {
        // The viewer position is in kilometres and altitude_m stays in metres: a camera at y =
        // 1500 gives 1.5 here and 1500 below.
        in.viewer_position[0] = cam->pos.x * 0.001f;
        in.viewer_position[1] = cam->pos.y * 0.001f;
        in.viewer_position[2] = cam->pos.z * 0.001f;
        in.altitude_m = cam->pos.y;
        in.view = &r->settings->main_view;
    }
    in.want_sh = 1;
    const b32 changed = sky_atmosphere_update(&s->sky, &in);
    // The constants are read after sky_atmosphere_update, so that the block matches the sun and
    // viewer of this frame.
    renderer_set_uniforms(r, s->handle, "_QvAtmosphere", &s->sky.constants, sizeof s->sky.constants);
    // The block is set even without a camera, then all zero, so that no values from an earlier
    // frame stay in the slot.
    SkyAerialParams aerial = {};
    if (cam) sky_atmosphere_aerial_params(&aerial, &s->sky, r->exposure_multiplier, illuminance);
    renderer_set_uniforms(r, s->handle, "_QvAerialPerspective", &aerial, sizeof aerial);
    renderer_set_sky_irradiance(r, 1, illuminance);
    // With no capture cube the frame's work ends here. set_quality turns the capture on at level 2
    // and above.
    if (!s->sky.capture.generation) return;
    b32 captured_now = 0;
    // The illuminance is not among the inputs of sky_atmosphere_update, so `changed` cannot report
    // a light that only grew brighter or changed colour. The byte comparison with the last
    // captured value catches that case.
    if (changed || !s->captured || memcmp(illuminance, s->captured_illuminance, sizeof illuminance) != 0) {
        if (sky_atmosphere_capture(&s->sky, in.viewer_position)) {
            // Recorded only once the capture has succeeded, so a new illuminance whose capture
            // failed still differs next frame and is tried again.
            memcpy(s->captured_illuminance, illuminance, sizeof illuminance);
            s->captured = 1;
            s->captures++;
            captured_now = 1;
        }
    }
    // The environment is handed over each frame while a capture exists, since the light's
    // intensity may differ; captured_now tells whether the cube was rendered in this frame.
    if (s->captured)
        renderer_sky_set_dynamic_environment(r, gpu_texture_id(s->sky.capture), light.valid ? light.intensity : 0.0f,
                                             captured_now);
}

void background(Renderer* r, void* phase_context, void* user) {
    AtmosphereState* s = (AtmosphereState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    // The override wins over the built-in material. With the G-buffer on the built-in one is 0, so
    // the sky is drawn here only if an override is set.
    const u64 material = s->override_material ? s->override_material : s->material;
    if (!p || !p->camera || !material) return;
    AtmosphereSkyBlock block = {};
    feature_sky_view_matrix(r, block.inv_view_proj_rot);
    // Exposure is applied here and not in before_shadows, so s->sun_illuminance and the value
    // compared for the capture stay free of it, and an exposure change alone does not make that
    // comparison fail.
    for (u32 k = 0; k < 3; ++k) block.sun_illuminance[k] = s->sun_illuminance[k] * r->exposure_multiplier;
    renderer_set_uniforms(r, s->handle, "_QvAtmosphereSky", &block, sizeof block);
    GpuBindings b = {};
    // Three vertices make one triangle covering the screen; if the material cannot be bound,
    // nothing is drawn.
    if (renderer_bind_material(r, material, &b)) gpu_draw(3, 1);
}

// Takes the captured cube away from the sky feature, and does nothing if none was handed over.
// Clearing `captured` also forces a new capture the next time before_shadows runs with a cube.
void detach(Renderer* r, AtmosphereState* s) {
    if (!s->captured) return;
    renderer_sky_set_dynamic_environment(r, 0, 0.0f, 0);
    s->captured = 0;
}

void set_quality(Renderer* r, u32 level, void* user) {
    AtmosphereState* s = (AtmosphereState*)user;
    if (level == 0) sky_atmosphere_set_sky_lut_size(&s->sky, 96, 50, 4.0f, 8.0f);
    else sky_atmosphere_set_sky_lut_size(&s->sky, 192, 108, 4.0f, 14.0f);
    // Level 1 has the larger sky LUT size of the upper levels but, like level 0, neither the
    // capture nor the sky LUT enabled.
    const b32 full = level >= 2;
    // Must come before the capture is disabled, so that the sky feature lets go of the cube's id
    // first.
    if (!full) detach(r, s);
    sky_atmosphere_enable_capture(&s->sky, full);
    sky_atmosphere_enable_sky_lut(&s->sky, full);
    // The old capture no longer counts after a quality change, so the next before_shadows renders
    // a new one if the cube is enabled.
    s->captured = 0;
    publish(r, s);
}

// Neither before_shadows nor background tests `enabled`, so the switch reaches them through this
// answer.
b32 is_active(void* user) { return ((const AtmosphereState*)user)->enabled; }

void destroy(Renderer* r, void* user) {
    AtmosphereState* s = (AtmosphereState*)user;
    // Detaching comes first, while the state is intact and the cube still exists.
    detach(r, s);
    sky_atmosphere_destroy(&s->sky);
    // Kept in a local because the memset below clears s->allocator, which the free still needs.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

// The "sky_atmosphere" material: the built-in record (its per-binding twin without bindless
// tables), drawn behind the scene without depth or culling, its two LUT properties, the clouds and
// the height fog's volume fed by name.
MaterialDesc sky_material_desc() {
    MaterialDesc d = {};
    d.pipeline = *sky_atmosphere_desc();
    renderer_finalize_skybox_material_pipeline(&d.pipeline);
    d.material_data_size = 4;
    d.properties[0] = {};
    // The property names must equal the output names used in publish, since the textures are
    // matched by name.
    d.properties[0].name = "qv_sky_view_lut";
    d.properties[0].type = MAT_PROP_TEXTURE;
    d.properties[0].default_texture = TEX_DEFAULT_BLACK;
    d.properties[1] = {};
    d.properties[1].name = "qv_sky_transmittance_lut";
    d.properties[1].type = MAT_PROP_TEXTURE;
    d.properties[1].offset = 1;
    d.properties[1].default_texture = TEX_DEFAULT_WHITE;
    d.properties[2] = {};
    d.properties[2].name = "qv_clouds";  // the clouds over the sky (black with no clouds)
    d.properties[2].type = MAT_PROP_TEXTURE;
    d.properties[2].offset = 2;
    d.properties[2].default_texture = TEX_DEFAULT_BLACK;
    d.property_count = 3;
    feature_fog_volume_property(&d, 3);
    return d;
}

}  // namespace

RendererFeatureHandle renderer_atmosphere_add(Renderer* r, Allocator* allocator, const SkyAtmosphereParams* params) {
    // A null params means the defaults. Bad radii are replaced by the defaults as well, whereas
    // renderer_set_atmosphere_params keeps the values already in use.
    SkyAtmosphereParams p = params ? *params : sky_atmosphere_default_params();
    if (!radii_valid(&p)) {
        QV_WARN("features", ATMOSPHERE_MSG_BAD_INIT_RADII, p.bottom_radius_km, p.top_radius_km);
        p = sky_atmosphere_default_params();
    }
    AtmosphereState* s = feature_alloc<AtmosphereState>(allocator);
    s->allocator = allocator;
    s->enabled = 1;
    sky_atmosphere_init(&s->sky, &p);
    if (r->gbuffer) {
        QV_INFO("features", ATMOSPHERE_MSG_NO_GBUFFER_SKY);
    } else {
        const MaterialDesc md = sky_material_desc();
        s->material = renderer_create_material(r, &md);
    }
    RendererFeatureDesc d = {};
    d.name = ATMOSPHERE_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = before_shadows;
    d.record[RENDERER_PHASE_HDR_BACKGROUND] = background;
    d.destroy = destroy;
    d.set_quality = set_quality;
    d.is_active = is_active;
    d.outputs[0] = {"qv_sky_view_lut", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.outputs[1] = {"qv_sky_transmittance_lut", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    d.outputs[2] = {"qv_sky_multi_scattering_lut", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.outputs[3] = {"qv_sky_aerial", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.lighting_slots = RENDERER_LIGHTING_MAIN_LIGHT;
    d.order = -999999;
    s->handle = renderer_add_feature(&r->features, &d);
    // Without a handle the sky and the state are released here and the caller gets 0; the steps
    // below all need a valid handle.
    if (!s->handle) {
        sky_atmosphere_destroy(&s->sky);
        if (allocator->free) allocator->free(allocator->user, s);
        return 0;
    }
    // The ids of the sky's compute pipelines are registered as required by this feature.
    u64 compute[SKY_PIPELINE_COUNT];
    for (u32 i = 0; i < SKY_PIPELINE_COUNT; ++i) compute[i] = s->sky.pipelines[i].id;
    renderer_feature_require(&r->features, s->handle, nullptr, 0, compute, SKY_PIPELINE_COUNT);
    // The state pointer goes along as user data, so main_light reads the same sky that
    // before_shadows updates.
    renderer_set_main_light_source(r, s->handle, main_light, s);
    publish(r, s);
    return s->handle;
}

void renderer_get_atmosphere_params(SkyAtmosphereParams* out, Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    *out = s ? s->sky.params : sky_atmosphere_default_params();
}

void renderer_set_atmosphere_params(Renderer* r, const SkyAtmosphereParams* params) {
    AtmosphereState* s = atmosphere_of(r);
    if (!s || !params) return;
    // A planet whose ground is not below its top boundary has no atmosphere to integrate: its LUTs
    // would be NaN and spread to everything that reads them.
    if (!radii_valid(params)) {
        QV_WARN("features", ATMOSPHERE_MSG_BAD_RADII, params->bottom_radius_km, params->top_radius_km);
        return;
    }
    // The comparison has to precede the set, after which both sides would be equal. Setting
    // identical parameters therefore notes no lighting change.
    if (memcmp(&s->sky.params, params, sizeof *params) != 0) renderer_note_lighting_change(r);
    sky_atmosphere_set_params(&s->sky, params);
}

void renderer_set_atmosphere_enabled(Renderer* r, b32 on) {
    AtmosphereState* s = atmosphere_of(r);
    if (!s) return;
    // `on` may be any non-zero value, so it is reduced to 0 or 1 before the comparison; switching
    // to the current state notes no change.
    if (s->enabled != (on ? 1u : 0u)) renderer_note_lighting_change(r);
    s->enabled = on ? 1u : 0u;
    if (on) return;
    // Switching off withdraws the irradiance and the environment, which would otherwise stay in
    // use. Switching on needs no counterpart, as before_shadows sets both again.
    renderer_set_sky_irradiance(r, 0, nullptr);
    detach(r, s);
}

b32 renderer_atmosphere_enabled(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s ? s->enabled : 0;
}

// Passing 0 returns to the built-in sky material. The handle is stored as given and is first used
// when background binds it.
void renderer_set_atmosphere_material(Renderer* r, u64 material) {
    AtmosphereState* s = atmosphere_of(r);
    if (s) s->override_material = material;
}

// This getter and the next two answer the texture's id even while the atmosphere is disabled; the
// aerial LUT and the SH buffer answer 0 then.
u64 renderer_get_atmosphere_transmittance_lut(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s ? gpu_texture_id(s->sky.transmittance) : 0;
}

u64 renderer_get_atmosphere_multi_scattering_lut(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s ? gpu_texture_id(s->sky.multi_scattering) : 0;
}

u64 renderer_get_atmosphere_sky_view_lut(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s ? gpu_texture_id(s->sky.sky_view) : 0;
}

u64 renderer_get_atmosphere_aerial_lut(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s && s->enabled ? gpu_texture_id(s->sky.aerial) : 0;
}

u64 renderer_get_atmosphere_sh_buffer(Renderer* r) {
    const AtmosphereState* s = atmosphere_of(r);
    return s && s->enabled ? s->sky.sh.id : 0;
}

void renderer_atmosphere_sun_transmittance(f32 out[3], Renderer* r, f32 altitude_m, const RendererDirectionalLight* light) {
    // Set first, so that each early return leaves a factor of 1, which does not change the light's
    // colour.
    out[0] = out[1] = out[2] = 1.0f;
    const AtmosphereState* s = atmosphere_of(r);
    if (!s || !s->enabled || !light) return;
    // Uses the same calculation as main_light, but for a light and an altitude chosen by the
    // caller.
    sun_factor(out, &s->sky, sky_atmosphere_altitude_to_radius(&s->sky, altitude_m), light->direction);
}
