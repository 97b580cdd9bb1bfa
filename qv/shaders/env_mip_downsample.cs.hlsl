// One level of an environment cube (all six faces, z = face). Two modes (word `box`):
//   0: texel = the bound cube sampled bilinearly in the texel's direction, at the source mip
//      whose faces are nearest the target's size (max(log2(source size / face size), 0));
//   1: texel = the mean of the 2 x 2 texels of the previous level (bound as storage at u1).
// The block is LightingSkyboxDownsampleParams (qv/src/engine/rendering/lighting_skybox.h).
#include "env_cube.hlsli"

cbuffer _Params : register(b0, space0) {
    uint face_size;
    uint source_mip;
    uint box;
    uint zero;
};
RWTexture2DArray<float4> dst : register(u0, space0);
RWTexture2DArray<float4> prev : register(u1, space0);
TextureCube<float4> src_cubemap : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= face_size || id.y >= face_size || id.z >= 6) return;
    float4 c;
    if (box != 0) {
        uint2 p = id.xy * 2;
        c = 0.25 * (prev[uint3(p, id.z)] + prev[uint3(p + uint2(1, 0), id.z)] + prev[uint3(p + uint2(0, 1), id.z)] +
                    prev[uint3(p + uint2(1, 1), id.z)]);
    } else {
        uint w, h, levels;
        src_cubemap.GetDimensions(0, w, h, levels);
        float lod = min(max(log2((float)w / (float)face_size), 0.0), (float)(levels - 1));
        float3 dir = normalize(env_cube_direction(id.z, float2(id.xy), (float)face_size));
        c = float4(src_cubemap.SampleLevel(linear_sampler, dir, lod + (float)source_mip).rgb, 1.0);
    }
    dst[id] = c;
}
