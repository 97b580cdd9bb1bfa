// One mip of a probe's octahedral tile in the atlas (probe_oct.hlsli): each texel of the
// `size` x `size` square at `origin` takes the direction of its tile point (border texels fold
// over the map's edges). Mip 0 (`direct`) copies the scratch cube in that direction; the others
// GGX-prefilter it for `roughness` with `samples` samples (env_ggx.hlsli).
#include "probe_oct.hlsli"

cbuffer _ProbeOctParams : register(b0, space0) {
    uint2 origin;
    uint size;
    uint samples;
    float2 border;     // border / tile, 1 - 2 border / tile
    float roughness;
    uint face_size;
    uint direct;
    uint3 pad;
};
RWTexture2D<float4> dst : register(u0, space0);
TextureCube<float4> src : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

#define ENV_GGX_SOURCE src
#define ENV_GGX_SAMPLER linear_sampler
#include "env_ggx.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= size || id.y >= size) return;
    float2 tile_uv = (float2(id.xy) + 0.5) / (float)size;
    float3 n = probe_oct_decode((tile_uv - border.x) / border.y);
    float3 c = direct != 0u ? src.SampleLevel(linear_sampler, n, 0.0).rgb : env_ggx_prefilter(n, roughness, samples);
    dst[origin + id.xy] = float4(c, 1.0);
}
