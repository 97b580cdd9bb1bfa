// The UI's paint record (144 bytes) and its four-stop gradients, shared by quads and text fills.
struct UIPaint {
    float4 g[9];
};

float srgb_to_linear(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// A gradient record at box coordinates uv (0..1) of a box of size extent pixels.
float4 gradient(UIPaint p, float2 uv, float2 extent) {
    float kind = p.g[6].x;
    float t = 0.0;
    if (kind < 1.5) {
        float a = radians(p.g[6].y);
        float2 dir = float2(sin(a), -cos(a));
        float2 local = (uv - 0.5) * extent;
        float span = abs(extent.x * dir.x) + abs(extent.y * dir.y);
        t = span > 0.0 ? dot(local, dir) / span + 0.5 : 0.0;
    } else if (kind < 2.5) {
        t = length((uv - p.g[7].xy) * 2.0);
    } else {
        float2 d = (uv - p.g[7].xy) * extent;
        float turn = atan2(d.x, -d.y) / 6.2831853 - p.g[6].y / 360.0;
        t = turn - floor(turn);
    }
    if (p.g[7].z > 0.5) t = t - floor(t);
    uint n = (uint)p.g[6].z;
    float4 pos = p.g[4];
    float4 c = p.g[0];
    for (uint i = 1u; i < 4u; ++i) {
        if (i >= n) break;
        float a0 = pos[i - 1u];
        float a1 = pos[i];
        if (t >= a1) {
            c = p.g[i];
        } else if (t > a0) {
            c = lerp(p.g[i - 1u], p.g[i], (t - a0) / max(a1 - a0, 1e-6));
            break;
        } else {
            break;
        }
    }
    return float4(srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), c.a);
}
