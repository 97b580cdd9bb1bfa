// The reflection probes' octahedral maps. A direction d (y up) maps to p = (d.x, d.z) / (|d.x| +
// |d.y| + |d.z|); below the horizon (d.y < 0) p folds to (1 - |p.y|, 1 - |p.x|) x sign(p); the
// map point is p / 2 + 0.5 in [0, 1]^2. A tile holds the map inside a border: tile point =
// border / tile + map point x (1 - 2 border / tile). Border texels fold back over the map's edges
// (u < 0 reads (-u, 1 - v), and so on), so bilinear reads and smaller mips stay seamless.
#ifndef PROBE_OCT_HLSLI
#define PROBE_OCT_HLSLI

float2 probe_oct_encode(float3 d) {
    float3 a = abs(d);
    float2 p = float2(d.x, d.z) / max(a.x + a.y + a.z, 1e-20);
    if (d.y < 0.0) {
        float2 s = float2(p.x >= 0.0 ? 1.0 : -1.0, p.y >= 0.0 ? 1.0 : -1.0);
        p = (1.0 - abs(p.yx)) * s;
    }
    return p * 0.5 + 0.5;
}

float3 probe_oct_decode(float2 uv) {
    if (uv.x < 0.0) uv = float2(-uv.x, 1.0 - uv.y);
    if (uv.x > 1.0) uv = float2(2.0 - uv.x, 1.0 - uv.y);
    if (uv.y < 0.0) uv = float2(1.0 - uv.x, -uv.y);
    if (uv.y > 1.0) uv = float2(1.0 - uv.x, 2.0 - uv.y);
    float2 p = uv * 2.0 - 1.0;
    float y = 1.0 - abs(p.x) - abs(p.y);
    if (y < 0.0) {
        float2 s = float2(p.x >= 0.0 ? 1.0 : -1.0, p.y >= 0.0 ? 1.0 : -1.0);
        p = (1.0 - abs(p.yx)) * s;
    }
    return normalize(float3(p.x, y, p.y));
}

#endif
