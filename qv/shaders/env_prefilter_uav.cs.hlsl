// GGX prefilter of one IBL mip (all six faces, z = face) from a cube with a full mip chain
// (env_ggx.hlsli gives the filter). The block is LightingSkyboxPrefilterParams
// (qv/src/engine/rendering/lighting_skybox.h).
#include "env_cube.hlsli"

cbuffer _Params : register(b0, space0) {
    float roughness;
    uint face_size;
    uint samples;
    uint ibl_size;
};
RWTexture2DArray<float4> dst : register(u0, space0);
TextureCube<float4> src_cubemap : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

#define ENV_GGX_SOURCE src_cubemap
#define ENV_GGX_SAMPLER linear_sampler
#include "env_ggx.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= face_size || id.y >= face_size || id.z >= 6) return;
    float3 n = normalize(env_cube_direction(id.z, float2(id.xy), (float)face_size));
    dst[id] = float4(env_ggx_prefilter(n, roughness, samples), 1.0);
}
