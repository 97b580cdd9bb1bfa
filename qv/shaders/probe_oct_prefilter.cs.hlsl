// One mip of a probe's octahedral tile in the atlas (probe_oct.hlsli): the `size` x `size` square
// at `origin`, `border` texels a side (border.x x size) around the map. Mip 0 (`direct`) copies
// the scratch cube in each texel's direction; the others GGX-prefilter it for `roughness` with
// `samples` samples (env_ggx.hlsli). Border texels are the map's own texels folded over its edges
// (exactly, as the border is whole texels at every mip), so one thread a map texel (the dispatch
// covers the map, thread (0, 0) at its first texel) writes its result to the border texels that
// fold onto it as well.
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

// The texel and the border texels that fold onto it: the map's edge folds take u < 0 to
// (-u, 1 - v) and v < 0 to (1 - u, -v) (likewise past 1), the u fold first.
void store_folded(int2 p, int s, int b, float4 c) {
    int e = s - b;  // one past the map's last texel
    int2 q1[3];
    uint n = 1;
    q1[0] = p;
    if (p.y < 2 * b) q1[n++] = int2(s - 1 - p.x, 2 * b - 1 - p.y);
    if (p.y >= e - b) q1[n++] = int2(s - 1 - p.x, 2 * e - 1 - p.y);
    for (uint i = 0; i < n; ++i) {
        int2 q = q1[i];
        if (q.x >= b && q.x < e) dst[(int2)origin + q] = c;
        if (q.x >= b && q.x < 2 * b) dst[(int2)origin + int2(2 * b - 1 - q.x, s - 1 - q.y)] = c;
        if (q.x >= e - b && q.x < e) dst[(int2)origin + int2(2 * e - 1 - q.x, s - 1 - q.y)] = c;
    }
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    int s = (int)size;
    int b = (int)(border.x * (float)size + 0.5);
    int2 p = int2(id.xy) + b;
    if (p.x >= s - b || p.y >= s - b) return;
    float2 tile_uv = (float2(p) + 0.5) / (float)size;
    float3 n = probe_oct_decode((tile_uv - border.x) / border.y);
    float3 c = direct != 0u ? src.SampleLevel(linear_sampler, n, 0.0).rgb : env_ggx_prefilter(n, roughness, samples);
    store_folded(p, s, b, float4(c, 1.0));
}
