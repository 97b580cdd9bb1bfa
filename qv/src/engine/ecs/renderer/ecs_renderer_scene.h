// Scene-wide rendering state and light sources as components: directional, point and spot
// lights, the scene settings and the post-processing block. The bridge's systems hand them to
// the renderer each frame their tables change:
//
//   EcsPointLight p = {{1, 0.8f, 0.6f, 1}, 6, 20};        // colour, radius, intensity
//   ecs_set(w, lamp, ecs_scene_ids(w).point_light, &p);   // with WorldTransform
//   // after the next flush the lamp holds EcsLocalLightInstance {light}
//
// Local lights are objects of the lights feature, owned through EcsLocalLightInstance (released
// with it). Directional lights, scene settings (with their distance fog) and post-processing
// replace the renderer's whole record with each call and stay when their entities go. Without the lights feature a light
// handle is 0 and its updates change nothing.
#pragma once

#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"

#define ECS_MAX_DIRECTIONAL_LIGHTS 4u
#define ECS_DEG_TO_RAD 0.017453292f
#define ECS_SPOT_MIN_OUTER_DEG 0.001f

#define ECS_RENDERER_MSG_POINT_AND_SPOT "ecs renderer: entity % has an EcsPointLight and an EcsSpotLight; the spot is drawn"
#define ECS_RENDERER_MSG_ENV_TYPE \
    "ecs renderer: entity %'s scene environment is of type %, not HdrEnvironmentBlobAsset; drawn without it"

// ---------------------------------------------------------------------------
// Stored components (scenes keep their rows as they are)

// The direction comes from the entity's rotation (+Z turned by it). 40 bytes.
QV_REFLECT() struct EcsDirectionalLight {
    ColorF32 color;
    f32 intensity;
    b32 cast_shadow;
    f32 shadow_strength;
    f32 shadow_bias;
    f32 shadow_normal_bias;
    f32 source_angle_deg;
};
// 24 bytes.
QV_REFLECT() struct EcsPointLight {
    ColorF32 color;
    f32 radius;
    f32 intensity;
};
// 32 bytes; the axis comes from the entity's rotation.
QV_REFLECT() struct EcsSpotLight {
    ColorF32 color;
    f32 radius;
    f32 intensity;
    f32 outer_angle_deg;
    f32 inner_angle_deg;
};

// 176 bytes.
QV_REFLECT() struct EcsSceneSettings {
    ColorF32 ambient_color;
    f32 ambient_intensity;
    ColorF32 shadow_color;
    f32 max_shadow_distance;
    BlobAssetRef env;  // an HdrEnvironmentBlobAsset
    f32 env_intensity;
    b32 skybox;
    RendererFogMode fog_mode;
    ColorF32 fog_color;
    f32 fog_density;
    f32 fog_start;
    f32 fog_end;
    ColorF32 clear_color;  // not read by the bridge
    b32 env_specular_override;
    f32 env_specular_intensity;
    f32 skybox_intensity;
    u32 shadow_cascade_count;
    vec3 shadow_cascade_splits;
    ShadowFilterQuality shadow_filter;
    aabb shadow_fit_bounds;  // all zero: no fit
};

// PostProcessingParams with every colour a ColorF32 and no canvas texture. 472 bytes.
QV_REFLECT() struct EcsPostProcessing {
    f32 exposure, contrast, brightness, saturation, gamma;
    TonemapMode tonemap_mode;
    f32 post_exposure, hue_shift;
    ColorF32 color_filter;
    f32 white_balance_temperature, white_balance_tint;
    ColorF32 vignette_color;
    vec2 vignette_center;
    f32 vignette_intensity, vignette_smoothness;
    b32 vignette_rounded;
    f32 bloom_intensity, bloom_threshold, bloom_scatter, bloom_clamp;
    ColorF32 bloom_tint;
    vec3 split_shadows, split_highlights;
    f32 split_balance;
    vec3 mixer_red, mixer_green, mixer_blue;
    f32 display_saturation;
    vec3 display_shadow_tint;
    f32 display_shadow_range;
    vec3 display_highlight_tint;
    f32 display_highlight_start, display_s_curve;
    VignetteMode vignette_mode;
    f32 vignette_inner, vignette_outer, chromatic_aberration, canvas_strength, canvas_tile_px;
    ColorF32 edge_tint_color;
    f32 edge_tint_amount, edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
    f32 desaturate;
    ColorF32 desaturate_tint;
    f32 flash;
    ColorF32 flash_color;
    f32 fade, grain;
    DofMode dof_mode;
    f32 dof_focus_distance, dof_focal_length, dof_aperture;
    u32 dof_blade_count;
    f32 dof_blade_curvature, dof_blade_rotation, dof_max_coc_pixels, dof_range_start, dof_range_end,
        dof_range_max_radius;
    DofQuality dof_quality;
    u32 dof_debug_view;
    vec3 display_gain, display_lift, display_midtone_tint;
    f32 dither, speed_blur;
    ColorF32 edge_tint2_color;
    f32 edge_tint2_amount, edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
    b32 debug_nan;
};

static_assert(sizeof(EcsDirectionalLight) == 40 && sizeof(EcsPointLight) == 24 && sizeof(EcsSpotLight) == 32,
              "light component sizes");
static_assert(sizeof(EcsSceneSettings) == 176 && offsetof(EcsSceneSettings, env) == 40 &&
                  offsetof(EcsSceneSettings, fog_mode) == 72 && offsetof(EcsSceneSettings, shadow_fit_bounds) == 152,
              "EcsSceneSettings is 176 bytes");
static_assert(sizeof(EcsPostProcessing) == 472 && offsetof(EcsPostProcessing, dof_mode) == 336 &&
                  offsetof(EcsPostProcessing, debug_nan) == 468,
              "EcsPostProcessing is 472 bytes");

struct EcsSceneIds {
    u64 directional_light, point_light, spot_light, scene_settings, post_processing;
};
EcsSceneIds ecs_scene_ids(EcsWorld* world);

// The direction an entity's rotation gives +Z: (2(xz + wy), 2(yz - wx), w² - x² - y² + z²) of
// the normalised quaternion; all zeros for a zero quaternion.
vec3 ecs_rotation_direction(EcsQuat q);
// What the lights feature is given for a point light (no direction, no cone) and a spot light
// (the outer angle at least 0.001 degrees), both in radians.
RendererLocalLightDesc ecs_point_light_desc(const EcsPointLight* light, const WorldTransform* at);
RendererLocalLightDesc ecs_spot_light_desc(const EcsSpotLight* light, const WorldTransform* at);
// Same-named fields copied, every colour's alpha 1, canvas_texture dropped.
EcsPostProcessing ecs_post_processing_from_params(const PostProcessingParams* params);

// ---------------------------------------------------------------------------
// Systems (queued by ecs_renderer_update after the materials)


inline const EcsTerm kPointLightTerms[] = {EcsIn(EcsPointLight), EcsIn(WorldTransform), EcsNot(EcsSpotLight),
                                           EcsOptional(EcsLocalLightInstance), EcsResInOut(RendererState)};
inline const EcsTerm kSpotLightTerms[] = {EcsIn(EcsSpotLight), EcsIn(WorldTransform),
                                          EcsOptional(EcsLocalLightInstance), EcsOptional(EcsPointLight),
                                          EcsResInOut(RendererState)};
inline const EcsTerm kDirectionalLightTerms[] = {EcsIn(EcsDirectionalLight), EcsIn(WorldTransform),
                                                 EcsResInOut(RendererState)};
inline const EcsTerm kSceneSettingsTerms[] = {EcsIn(EcsSceneSettings), EcsOptional(EcsSceneSettingsRuntime),
                                              EcsResInOut(RendererState), EcsResIn(AssetSystem)};
inline const EcsTerm kPostProcessingTerms[] = {EcsIn(EcsPostProcessing), EcsResInOut(RendererState)};

// Releases the cubemaps of EcsSceneSettingsRuntime rows (the component's destructor).
void ecs_scene_settings_runtime_dtor(void* element, u32 count, const EcsComponentInfo* info, EcsWorld* world);

void sync_point_lights_system(EcsIter* it);
void sync_spot_lights_system(EcsIter* it);
void sync_directional_lights_system(EcsIter* it);
void sync_scene_settings_system(EcsIter* it);
void sync_post_processing_system(EcsIter* it);
