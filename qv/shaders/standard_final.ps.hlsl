// Final pass: the HDR colour to the output.
//
// With x the HDR colour and the settings of _FinalParams:
//   x = x * exposure                                      (exposure multiplier, 1 neutral)
//   x = tonemap(x): mode 0 none; mode 1 x / (1 + x) (Reinhard); mode 2 the fitted filmic curve
//       (x (2.51 x + 0.03)) / (x (2.43 x + 0.59) + 0.14)
//   y = dot(x, (0.2126, 0.7152, 0.0722));  x = y + (x - y) * saturation   (1 neutral)
//   x = (x - 0.5) * contrast + 0.5                        (contrast, 1 neutral)
//   x = x * gain + lift                                   (gain 1, lift 0 neutral)
//   x = saturate(x); with encode_srgb 1 the sRGB transfer curve is applied, else the target
//   format does it (an sRGB target) or the value is written linear.
//   Alpha passes through.
// At neutral settings (exposure 1, mode 0, saturation 1, contrast 1, gain 1, lift 0,
// encode_srgb 0) the output equals the input clamped to 0..1.
struct FinalParams {
    float exposure;
    uint tonemap;
    float saturation;
    float contrast;
    float3 gain;
    uint encode_srgb;
    float3 lift;
    float reserved;
};
ConstantBuffer<FinalParams> _FinalParams : register(b0, space0);
Texture2D hdr_color : register(t0, space2);  // read texel for pixel: the output has its size

float3 srgb_encode(float3 c) {
    float3 lo = c * 12.92;
    float3 hi = 1.055 * pow(max(c, 1e-7), 1.0 / 2.4) - 0.055;
    return float3(c.r <= 0.0031308 ? lo.r : hi.r, c.g <= 0.0031308 ? lo.g : hi.g, c.b <= 0.0031308 ? lo.b : hi.b);
}

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 src = hdr_color.Load(int3(int2(position.xy), 0));
    float3 x = src.rgb * _FinalParams.exposure;
    if (_FinalParams.tonemap == 1u) {
        x = x / (1.0 + x);
    } else if (_FinalParams.tonemap == 2u) {
        x = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    }
    float y = dot(x, float3(0.2126, 0.7152, 0.0722));
    x = y + (x - y) * _FinalParams.saturation;
    x = (x - 0.5) * _FinalParams.contrast + 0.5;
    x = x * _FinalParams.gain + _FinalParams.lift;
    x = saturate(x);
    if (_FinalParams.encode_srgb != 0u) x = srgb_encode(x);
    return float4(x, src.a);
}
