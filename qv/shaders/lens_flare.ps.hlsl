// Lens flare element shapes (the model in qv/src/engine/rendering/features/lens_flare.h), added
// into the flare target.
#include "lens_flare_vertex.hlsli"

// 1 inside edge offset, fading to 0 at radius 1 by the hardness.
float fade_to_edge(float r, float edge_offset, float hardness) {
    return saturate((1.0 - r) / max(1.0 - edge_offset, 1e-3) * hardness);
}

float4 main(LensFlareVertex v) : SV_Target0 {
    float2 q = v.q;
    float r = length(q);
    float e0 = v.shape.x, hardness = v.shape.y, a = v.shape.z, b = v.shape.w;
    float m = 0.0;
    if (v.kind == 0u) {
        m = fade_to_edge(r, e0, hardness) + a * saturate(1.0 - abs(r - 1.0) / 0.1);
    } else if (v.kind == 1u) {
        float half_band = max(a, 1e-3) * 0.5;
        m = saturate((1.0 - abs(r - (1.0 - half_band)) / half_band) * hardness);
    } else if (v.kind == 2u) {
        float n = max(b, 3.0);
        float sector = 6.2831853 / n;
        float theta = atan2(q.y, q.x) + 6.2831853;
        float phi = fmod(theta, sector) - sector * 0.5;
        float polygon = r * cos(phi) / cos(3.14159265 / n);
        m = fade_to_edge(lerp(polygon, r, a), e0, hardness);
    } else if (v.kind == 3u) {
        float across = saturate(1.0 - abs(q.y) / max(a, 1e-3));
        m = pow(saturate(1.0 - abs(q.x)), max(b, 1e-3)) * across;
    }
    return float4(v.color.rgb * m, 0.0);
}
