// Reconstruct and dilate (render size, 8 x 8 groups): the dilated texture and the scattered
// previous depth described in taau_common.hlsli.
#include "taau_common.hlsli"

cbuffer _Params : register(b0, space0) {
    uint render_width;
    uint render_height;
    float output_width;
    float output_height;
};
RWStructuredBuffer<uint> recon_prev_depth : register(u1, space1);
RWTexture2D<float4> dilated : register(u0, space0);
Texture2D<float> depth : register(t0, space2);
Texture2D velocity : register(t1, space2);
SamplerState linear_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= render_width || id.y >= render_height) return;
    const int2 p = int2(id.xy);
    const int2 last = int2((int)render_width - 1, (int)render_height - 1);
    float nearest = 1e30;
    int2 at = p;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int2 q = clamp(p + int2(dx, dy), int2(0, 0), last);
            const float d = depth.Load(int3(q, 0));
            if (d > 0.0 && d < nearest) {
                nearest = d;
                at = q;
            }
        }
    const bool found = nearest < 1e30;
    const float2 v = velocity.Load(int3(at, 0)).xy;
    dilated[p] = float4(found ? v : float2(0.0, 0.0), found ? nearest : 0.0, found ? 1.0 : 0.0);
    const float own = depth.Load(int3(p, 0));
    if (own <= 0.0) return;
    const float2 size = float2((float)render_width, (float)render_height);
    const float2 own_v = velocity.SampleLevel(linear_sampler, (float2(p) + 0.5) / size, 0.0).xy;
    const int2 prev = int2((float2(p) + 0.5) - own_v * size);
    if (any(prev < int2(0, 0)) || any(prev > last)) return;
    uint before;
    InterlockedMax(recon_prev_depth[prev.y * render_width + prev.x], taau_depth_key(own), before);
}
