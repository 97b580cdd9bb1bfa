// Splat composite, plain: the splat layer (premultiplied colour, coverage) over the HDR image;
// the blend multiplies the image by the returned alpha, the transmittance 1 − coverage.
Texture2D splat_layer : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float4 s = splat_layer.SampleLevel(linear_sampler, uv, 0.0);
    return float4(s.rgb, 1.0 - s.a);
}
