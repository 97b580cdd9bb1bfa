// A bloom level blended with the tent-filtered next smaller one by the scatter factor (bloom.h).
cbuffer _Params : register(b0, space0) {
    float params_scatter;
    float3 params_pad;
};
Texture2D highTexture : register(t0, space2);
Texture2D lowTexture : register(t1, space2);
SamplerState linear_sampler : register(s2, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    uint w, h;
    lowTexture.GetDimensions(w, h);
    float2 t = 1.0 / float2(w, h);
    float3 low = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            low += lowTexture.SampleLevel(linear_sampler, uv + float2(x, y) * t, 0.0).rgb * float((2 - abs(x)) * (2 - abs(y)));
    float3 high = highTexture.SampleLevel(linear_sampler, uv, 0.0).rgb;
    return float4(lerp(high, low / 16.0, params_scatter), 1.0);
}
