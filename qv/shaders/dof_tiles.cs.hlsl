// CoC min and max over 2 x 2 texels of the level above (half -> quarter -> tiles).
RWTexture2D<float2> out_tex : register(u0, space0);
Texture2D<float2> minmax_in : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h, iw, ih;
    out_tex.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    minmax_in.GetDimensions(iw, ih);
    float2 r = float2(1e9, -1e9);
    for (uint k = 0u; k < 4u; ++k) {
        uint2 p = min(id.xy * 2u + uint2(k & 1u, k >> 1), uint2(iw - 1u, ih - 1u));
        float2 v = minmax_in.SampleLevel(point_sampler, (float2(p) + 0.5) / float2(iw, ih), 0.0);
        r = float2(min(r.x, v.x), max(r.y, v.y));
    }
    out_tex[id.xy] = r;
}
