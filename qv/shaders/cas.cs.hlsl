// Contrast-adaptive sharpening of the anti-aliased image (8 x 8 groups over the image).
//
// With e the pixel, b, d, f, h its four neighbours and mn, mx the smallest and largest of the
// five (per channel): amount = sqrt(saturate(mn / mx)) (weak where local contrast is high),
// w = -amount / lerp(8, 5, sharpness), result = max((e + w (b + d + f + h)) / (1 + 4 w), 0).
cbuffer _Params : register(b0, space0) {
    float sharpness;  // 0..1
    float3 reserved;
};
RWTexture2D<float4> result : register(u0, space0);
Texture2D source : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    source.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    const int2 p = int2(id.xy);
    const int2 last = int2((int)w - 1, (int)h - 1);
    const float3 e = source.SampleLevel(linear_sampler, (float2(id.xy) + 0.5) / float2((float)w, (float)h), 0.0).rgb;
    const float3 b = source.Load(int3(clamp(p + int2(0, -1), int2(0, 0), last), 0)).rgb;
    const float3 d = source.Load(int3(clamp(p + int2(-1, 0), int2(0, 0), last), 0)).rgb;
    const float3 f = source.Load(int3(clamp(p + int2(1, 0), int2(0, 0), last), 0)).rgb;
    const float3 hh = source.Load(int3(clamp(p + int2(0, 1), int2(0, 0), last), 0)).rgb;
    const float3 mn = min(min(min(b, d), min(f, hh)), e);
    const float3 mx = max(max(max(b, d), max(f, hh)), e);
    const float3 amount = sqrt(saturate(mn / max(mx, 1e-5)));
    const float3 wgt = -amount / lerp(8.0, 5.0, saturate(sharpness));
    const float3 o = (e + wgt * (b + d + f + hh)) / (1.0 + 4.0 * wgt);
    result[id.xy] = float4(max(o, 0.0), 1.0);
}
