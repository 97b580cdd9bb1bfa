// Transparency and reactive masks from the colour before (opaque) and after the transparent draws
// (render size, 8 x 8 groups). With diff = the largest channel of |colour - opaque| and prev_diff
// the same of last frame's pair at the reprojected position:
//   gen_reactive = (min(max_reactive, saturate((diff - threshold) x scale)),
//                   min(max_reactive, saturate(|diff - prev_diff| x change_scale)), 0, 1)
// and this frame's opaque and final colours are kept for the next frame.
cbuffer _Params : register(b0, space0) {
    float threshold;     // 0.05
    float scale;         // 1.0
    float change_scale;  // 1.0
    float max_reactive;  // 0.9
};
RWTexture2D<float4> gen_reactive : register(u0, space0);
RWTexture2D<float4> pre_alpha : register(u1, space0);
RWTexture2D<float4> post_alpha : register(u2, space0);
Texture2D opaque : register(t0, space2);
Texture2D color : register(t1, space2);
Texture2D velocity : register(t2, space2);
Texture2D prev_pre_alpha : register(t3, space2);
Texture2D prev_post_alpha : register(t4, space2);
SamplerState linear_sampler : register(s5, space2);

float largest(float3 v) { return max(v.x, max(v.y, v.z)); }

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    color.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    const int3 p = int3(id.xy, 0);
    const float3 o = opaque.Load(p).rgb, c = color.Load(p).rgb;
    const float diff = largest(abs(c - o));
    const float2 uv = (float2(id.xy) + 0.5) / float2((float)w, (float)h);
    const float2 prev_uv = uv - velocity.Load(p).xy;
    const float prev_diff =
        largest(abs(prev_post_alpha.SampleLevel(linear_sampler, prev_uv, 0.0).rgb - prev_pre_alpha.SampleLevel(linear_sampler, prev_uv, 0.0).rgb));
    const float reactive = min(max_reactive, saturate((diff - threshold) * scale));
    const float change = min(max_reactive, saturate(abs(diff - prev_diff) * change_scale));
    gen_reactive[id.xy] = float4(reactive, change, 0.0, 1.0);
    pre_alpha[id.xy] = float4(o, 1.0);
    post_alpha[id.xy] = float4(c, 1.0);
}
