// Depth clip, desktop form (render size, 8 x 8 groups): taau_depth_clip of taau_common.hlsli with
// the auto-generated reactive mask.
#include "taau_common.hlsli"

cbuffer _Params : register(b0, space0) {
    uint render_width;
    uint render_height;
    float near_plane;
    float far_plane;
    float diagonal;  // sqrt(tan_x^2 + 1 + tan_y^2)
    float output_width;
    float output_height;
    float reset;
};
RWStructuredBuffer<uint> recon_prev_depth : register(u3, space1);
RWStructuredBuffer<float> exposure : register(u4, space1);
RWTexture2D<float4> prepared : register(u0, space0);
RWTexture2D<float4> dilated_reactive : register(u1, space0);
RWTexture2D<float> accumulation : register(u2, space0);
Texture2D current : register(t0, space2);
Texture2D dilated : register(t1, space2);
Texture2D velocity : register(t3, space2);
Texture2D reactive : register(t4, space2);
Texture2D prev_dilated : register(t5, space2);
Texture2D accum_prev : register(t6, space2);
SamplerState linear_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= render_width || id.y >= render_height) return;
    const uint2 size = uint2(render_width, render_height);
    const int2 p = int2(id.xy);
    const int2 q = taau_clip_source(p, size, dilated);
    const uint before = q.x >= 0 ? recon_prev_depth[q.y * render_width + q.x] : 0u;
    const TaauClip c = taau_depth_clip(p, size, diagonal, reset, exposure[1], reactive.Load(int3(p, 0)).x, before,
                                       current, dilated, velocity, prev_dilated, accum_prev, linear_sampler);
    prepared[id.xy] = c.prepared;
    dilated_reactive[id.xy] = c.reactive;
    accumulation[id.xy] = c.trust;
}
