// Box-downsamples the copied target region into its atlas region: each atlas texel averages the
// d x d target pixels it stands for, read with bilinear taps between pixel pairs.
struct FSUniforms {
    float4 region;        // target x, y, width, height
    float2 atlas_origin;  // atlas x, y
    float downsample;
    float pad0;
};
ConstantBuffer<FSUniforms> _FSUniforms : register(b1, space0);
Texture2D source : register(t0, space2);
SamplerState linear_clamp_sampler : register(s1, space2);

float4 main(float4 position : SV_Position) : SV_Target0 {
    float d = max(_FSUniforms.downsample, 1.0);
    float2 size;
    source.GetDimensions(size.x, size.y);
    float2 base = _FSUniforms.region.xy + (floor(position.xy) - _FSUniforms.atlas_origin) * d;
    float2 lo = _FSUniforms.region.xy + 0.5;
    float2 hi = _FSUniforms.region.xy + _FSUniforms.region.zw - 0.5;
    if (d < 1.5) return source.SampleLevel(linear_clamp_sampler, clamp(base + 0.5, lo, hi) / size, 0.0);
    int n = (int)(d * 0.5);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            float2 at = clamp(base + float2(x, y) * 2.0 + 1.0, lo, hi);
            sum += source.SampleLevel(linear_clamp_sampler, at / size, 0.0);
        }
    }
    return sum / (float)(n * n);
}
