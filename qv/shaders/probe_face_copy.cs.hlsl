// One captured face into slice `face` of the probe's scratch cube (mip 0). Each cube texel's
// direction d (env_cube.hlsli) is the point capture position + d, projected through the face's
// view-projection to the captured image (row 0 at the top), read there with the nearest texel and
// multiplied by `scale` (face 0's exposure over this face's), so that all six faces share one
// exposure. The face's 90-degree view centres every cube texel on an image texel.
#include "env_cube.hlsli"

cbuffer _ProbeFaceCopyParams : register(b0, space0) {
    float4x4 view_proj;
    float3 capture_position;
    uint face;
    uint face_size;
    float scale;
    uint2 pad;
};
RWTexture2DArray<float4> dst : register(u0, space0);
Texture2D<float4> face_color : register(t0, space2);
SamplerState nearest_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= face_size || id.y >= face_size) return;
    float3 d = env_cube_direction(face, float2(id.xy), (float)face_size);
    float4 clip = mul(float4(capture_position + d, 1.0), view_proj);
    float2 uv = clip.xy / max(clip.w, 1e-20) * float2(0.5, -0.5) + 0.5;
    float3 c = face_color.SampleLevel(nearest_sampler, uv, 0.0).rgb;
    dst[uint3(id.xy, face)] = float4(c * scale, 1.0);
}
