// The shared lighting block `_QvLighting` (1328 bytes): fourteen slots that features fill through
// renderer_set_uniforms (offsets in qv/src/engine/rendering/renderer_uniforms.cpp). Slots are
// raw rows here; a reader declares its own view of the slot it reads. The register is
// QV_LIGHTING_REGISTER (b1 unless the including pipeline says otherwise).
#ifndef QV_LIGHTING_HLSLI
#define QV_LIGHTING_HLSLI

#ifndef QV_LIGHTING_REGISTER
#define QV_LIGHTING_REGISTER b1
#endif

cbuffer _QvLighting : register(QV_LIGHTING_REGISTER, space0) {
    float4 qv_fog_input[10];          // 0
    float4 qv_aerial_perspective[2];  // 160
    float4 qv_clusters[3];            // 192
    float4 qv_decals[1];              // 240
    // _QvAmbientInput, 256 (SkyAmbientInput in qv/src/engine/rendering/features/sky.h)
    uint qv_ambient_cubemap_idx;      // 0xFFFFFFFF: no environment
    float qv_ambient_intensity;       // exposure x ambient intensity
    float qv_ambient_specular_intensity;
    uint qv_ambient_irradiance_sh;
    float3 qv_ambient_irradiance_scale;
    uint qv_ambient_pad0;
    float4 qv_reflection_input[2];    // 288
    float4 qv_clouds[28];             // 320
    float4 qv_shadow_input[24];       // 768
    float4 qv_cloud_shadow[3];        // 1152
    float4 qv_ao_input[3];            // 1200
    float4 qv_bloom_input[2];         // 1248
    float4 qv_exposure_input[1];      // 1280
    float4 qv_lens_flare_input[1];    // 1296
    float4 qv_god_rays_input[1];      // 1312
};

#endif
