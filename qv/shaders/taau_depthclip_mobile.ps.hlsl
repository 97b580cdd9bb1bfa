// Depth clip, mobile form (a full-screen draw at render size): taau_depth_clip of
// taau_common.hlsli with the G-buffer's reactive mask. Targets: 0 the prepared colour (RGBA16F);
// 1 (reactive, disocclusion, history trust, 1) (RGBA8), read back as last frame's trust.
#include "taau_common.hlsli"

cbuffer _Params : register(b0, space0) {
    uint render_width;
    uint render_height;
    float near_plane;
    float far_plane;
    float diagonal;
    float output_width;
    float output_height;
    float reset;
};
StructuredBuffer<uint> recon_prev_depth : register(t0, space1);
StructuredBuffer<float> exposure : register(t1, space1);
Texture2D current : register(t0, space2);
Texture2D dilated : register(t1, space2);
Texture2D velocity : register(t3, space2);
Texture2D reactive : register(t4, space2);
Texture2D prev_dilated : register(t5, space2);
Texture2D accum_prev : register(t6, space2);
SamplerState linear_sampler : register(s2, space2);

struct Out {
    float4 prepared : SV_Target0;
    float4 reactive : SV_Target1;
};

Out main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const uint2 size = uint2(render_width, render_height);
    const int2 p = min(int2(uv * float2(size)), int2(size) - 1);
    const int2 q = taau_clip_source(p, size, dilated);
    const uint before = q.x >= 0 ? recon_prev_depth[q.y * render_width + q.x] : 0u;
    const TaauClip c = taau_depth_clip(p, size, diagonal, reset, exposure[1], reactive.Load(int3(p, 0)).x, before,
                                       current, dilated, velocity, prev_dilated, accum_prev, linear_sampler);
    Out o;
    o.prepared = c.prepared;
    o.reactive = c.reactive;
    return o;
}
