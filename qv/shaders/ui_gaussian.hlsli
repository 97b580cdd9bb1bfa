// One separable Gaussian pass over texels of `source`, reading only inside a clamp rectangle
// (texel coordinates, inclusive) so neighbouring atlas regions never bleed into each other.
float4 ui_gaussian(Texture2D source, SamplerState point_at, int2 texel, int2 lo, int2 hi, float2 direction, float sigma, int taps) {
    float inv = 1.0 / (2.0 * sigma * sigma);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    float weight = 0.0;
    int2 step = int2(direction);
    float2 size;
    source.GetDimensions(size.x, size.y);
    for (int i = -taps; i <= taps; ++i) {
        float w = exp(-(float)(i * i) * inv);
        int2 at = clamp(texel + step * i, lo, hi);
        sum += source.SampleLevel(point_at, ((float2)at + 0.5) / size, 0.0) * w;  // texel centres
        weight += w;
    }
    return sum / max(weight, 1e-6);
}
