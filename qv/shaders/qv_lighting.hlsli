// The shared lighting block _QvLighting (1328 bytes) as far as the built-in shaders read it:
// fourteen slots that render features fill (the renderer's lighting block,
// qv/src/engine/rendering/renderer_uniforms.cpp); the standard materials bind it at b2, other
// pipelines where QV_LIGHTING_REGISTER says.
#ifndef QV_LIGHTING_HLSLI
#define QV_LIGHTING_HLSLI

// The lighting terms a pipeline may compile out: fragment specialisation constant 0. A clear bit
// says the term's own test below would skip it for every draw of that pipeline (the renderer
// makes such pipelines from the block it binds, renderer_lit_terms); the default, every bit set,
// keeps the run-time tests alone. On a driver without uniform branches a skipped term still
// costs its reads on every pixel; a compiled-out one costs nothing.
[[vk::constant_id(0)]] const uint QV_LIT_TERMS = 0xFFFFFFFFu;
#define QV_LIT_DECALS 1u        // decals.count and decals.words
#define QV_LIT_SHADOW 2u        // shadow.cascade_count
#define QV_LIT_AO 4u            // ao.ao_index >= 0 and ao.intensity > 0
#define QV_LIT_CLOUD_SHADOW 8u  // cloud_shadow[0].w
#define QV_LIT_CLOUDS 16u       // clouds[24].w == 2 and clouds[27].y
#define QV_LIT_SSR 32u          // reflection_input[0].x
#define QV_LIT_CLUSTERS 64u     // the clusters' grid and bitmask words
#define QV_LIT_FOG 128u         // fog_input.mode
#define QV_LIT_ENV 256u         // ambient.cubemap_idx != 0xFFFFFFFF
#define QV_LIT_SKY_SH 512u      // ambient.irradiance_sh != 0: the sky's harmonics give the diffuse
#define QV_LIT_NO_SKY_SH 1024u  // ambient.irradiance_sh == 0: the environment or the scene ambient does
#define QV_LIT_ON(term) ((QV_LIT_TERMS & (term)) != 0u)

// The clustered lights' grid (slot "_QvClusters", 48 bytes at 192).
struct QvClusters {
    uint tiles_x;
    uint tiles_y;
    uint z_slices;
    float near_plane;
    float far_plane;      // the clamped far
    uint screen_width;
    uint screen_height;
    uint bitmask_words;   // words in use per cluster; 0 = no local lights
    float dpr;
    uint reserved0, reserved1, reserved2;
};

// The decals' tile grid (slot "_QvDecals", 16 bytes at 240).
struct DecalParams {
    uint tiles_x;
    uint tiles_y;
    uint words;   // bitmask words per tile
    uint count;
};

// The sky's ambient and environment light (slot "_QvAmbientInput", 32 bytes at 256; the record
// SkyAmbientInput in qv/src/engine/rendering/features/sky.h).
struct QvAmbientInput {
    uint cubemap_idx;          // 0xFFFFFFFF: no environment
    float intensity;           // exposure x ambient intensity
    float specular_intensity;
    uint irradiance_sh;        // 1: the sky supplies irradiance (irradiance_scale applies)
    float3 irradiance_scale;
    uint pad0;
};

// The directional shadow (slot "_QvShadowInput", 384 bytes at 768; qv_shadow_read.hlsli).
struct QvShadowInput {
    float4x4 shadow_view_proj[4];        // world -> cascade clip (mul(float4(p, 1), m))
    float4 cascade_splits;               // far distance of each cascade
    float4 cascade_atlas_mulAdd[4];      // atlas uv = cascade uv * xy + zw
    float2 shadow_atlas_resolution_rcp;
    uint cascade_count;                  // 0: no shadow
    uint shadow_map_idx;
    float3 shadow_color;                 // linear
    float shadow_strength;
    float shadow_bias_scale;
    uint shadow_filter;
    float shadow_light_angle;            // tan of half the light's angular size
    uint shadow_light_index;             // the directional light the shadow belongs to
};

// The ambient-occlusion slot (QvAoInput in qv/src/engine/rendering/features/gtao.h).
struct QvAoInput {
    int ao_index;           // the AO texture's entry in the texture table; -1 when switched off
    float intensity;        // 0 when the feature is absent
    float direct_strength;  // how much of the occlusion direct light takes
    uint inline_upsample;
    float2 depth_unpack;
    float2 view_params;
    float2 ao_size;
    float divisor;
    float zero;
};

// The fog (slot "_QvFogInput", 160 bytes at 0; qv_fog_read.hlsli, the record QvFogInput in
// qv/src/engine/rendering/features/fog.h).
struct QvFogInput {
    float3 color;                 // linear
    float density;
    float start;
    float end;
    uint mode;                    // 0 off, 1 linear, 2 exp, 3 exp2, 4 height fog
    uint volume;
    float4x4 inv_view_proj_rot;
    float3 camera_forward;
    float base_height;
    float height_falloff;
    float anisotropy;
    float max_distance;
    float max_opacity;
    float4 volume_encode;
    float volume_far;
    uint volume_idx;
    float2 volume_texel;
};

struct QvLightingBlock {
    QvFogInput fog_input;         // 0    _QvFogInput
    float4 aerial_perspective[2]; // 160  _QvAerialPerspective
    QvClusters clusters;          // 192  _QvClusters
    DecalParams decals;           // 240  _QvDecals
    QvAmbientInput ambient;       // 256  _QvAmbientInput
    float4 reflection_input[2];   // 288  _QvReflectionInput
    float4 clouds[28];            // 320  _QvClouds
    QvShadowInput shadow;         // 768  _QvShadowInput
    float4 cloud_shadow[3];       // 1152 _QvCloudShadow
    QvAoInput ao;                 // 1200 _QvAoInput
    float4 bloom_input[2];        // 1248 _QvBloomInput
    float4 exposure_input;        // 1280 _QvExposureInput
    float4 lens_flare_input;      // 1296 _QvLensFlareInput
    float4 god_rays_input;        // 1312 _QvGodRaysInput
};
#ifndef QV_LIGHTING_REGISTER
#define QV_LIGHTING_REGISTER b2
#endif
ConstantBuffer<QvLightingBlock> _QvLighting : register(QV_LIGHTING_REGISTER, space0);

#endif
